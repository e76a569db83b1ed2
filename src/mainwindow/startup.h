#ifndef STARTUP_H
#define STARTUP_H

// Opens the one SQLite connection the program shares; shows the "数据库" warning when it fails.
bool createConnection();

// Qt's own texts (file dialogs, message box buttons, context menus) in Chinese like the rest of the window,
// from Qt's translations ("qt_zh_CN" in Qt's translations folder); false, with a warning in the log, when
// they are not installed: the program then runs with Qt's English texts.
bool installQtTranslations();

// Last-chance handler for exceptions that escape everything: logs a standard exception's text.
void unhandledExceptionHandler();

#endif // STARTUP_H
