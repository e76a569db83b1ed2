#include "testsupport.h"

#include <QDir>
#include <QTcpServer>

namespace TestSupport {

quint16 freeTcpPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

ScopedWorkDir::ScopedWorkDir() : previous(QDir::currentPath())
{
    QDir::setCurrent(dir.path());
}

ScopedWorkDir::~ScopedWorkDir()
{
    QDir::setCurrent(previous);
}

QString debianPython()
{
    return QStringLiteral("/usr/bin/python3");
}

} // namespace TestSupport
