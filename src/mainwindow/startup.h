#ifndef STARTUP_H
#define STARTUP_H

// Opens the one SQLite connection the program shares; shows the "数据库" warning when it fails.
bool createConnection();

// Last-chance handler for exceptions that escape everything: logs a standard exception's text.
void unhandledExceptionHandler();

#endif // STARTUP_H
