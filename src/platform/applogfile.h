#ifndef APPLOGFILE_H
#define APPLOGFILE_H

#include <QString>

// The program's log in a file: every message of Qt's logger still goes to standard error (in the message
// pattern) and is appended to the file as "<date> <time> <level> <file>:<line> <function>: <message>" by a
// writer thread, so a warning on the frame path never waits for the disk. The file starts afresh beside its
// predecessor (".1") when it passes MaxFileBytes. The log manager plug-in finds the file through the
// application property "kestrelLogFile".
namespace AppLogFile
{

constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;
// Lines waiting for the writer beyond this are dropped (and counted in the next line written).
constexpr int MaxPendingBytes = 4 * 1024 * 1024;
constexpr char PropertyName[] = "kestrelLogFile";
// Where the program keeps it, relative to the working directory.
QString defaultPath();

// Starts logging to path (folders are created); false with the reason when the file cannot be opened
// (the log then only goes to standard error). Logging to the file ends when the application object is
// destroyed, after everything logged so far is written.
bool install(const QString &path, QString *errorText = nullptr);
// Writes what is pending and stops writing to the file.
void uninstall();
// The file being written, or empty.
QString currentPath();
// Waits until every line logged so far is in the file (for tests and before exit).
void flush();

} // namespace AppLogFile

#endif // APPLOGFILE_H
