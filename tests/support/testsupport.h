#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QCanBusDevice;

namespace TestSupport {

// A TCP port on 127.0.0.1 that nobody listens on right now; each test takes its own virtual bus.
quint16 freeTcpPort();

// Makes a fresh temporary folder the working directory for its lifetime, then restores the old one.
class ScopedWorkDir
{
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString previous;
};

// The Debian interpreter that has python3-can and python3-canmatrix.
QString debianPython();

// A whole file, or empty when it cannot be read.
QByteArray readFile(const QString &path);
// Writes a whole file; false when it could not be written completely.
bool writeFile(const QString &path, const QByteArray &bytes);

// "Another program" on the virtual bus at 127.0.0.1:port: a Qt virtualcan device joined to can<iface>
// and connected, or null when it could not join within a few seconds.
std::unique_ptr<QCanBusDevice> qtPeer(quint16 port, int iface);

// One line of a diagnostic traffic log, "[(PID:<pid>)(hh:mm:ss.zzz)] TX: <HEX>\n" (or RX).
struct TrafficLogLine {
    QString direction; // "TX" or "RX"
    QString hex;       // upper-case digits, no separators
};
// Every line of a traffic log written by this process; each must have exactly that form with this
// process's id and a valid time, else error names the first line that does not.
QList<TrafficLogLine> readTrafficLog(const QString &path, QString *error);

} // namespace TestSupport

#endif // TESTSUPPORT_H
