#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QString>
#include <QTemporaryDir>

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

} // namespace TestSupport

#endif // TESTSUPPORT_H
