/*
 * Helpers shared by the tests: a free local TCP port, a temporary working directory, whole-file
 * reads and writes, a Qt virtualcan peer joined to the bus, and a reader for diagnostic traffic
 * logs. The helpers do not depend on each other, and only ScopedWorkDir keeps state, restoring the
 * previous directory when it is destroyed.
 */
#include "testsupport.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

namespace TestSupport {

quint16 freeTcpPort()
{
    // Listening on port 0 lets the system pick a port, and the probe closes when it goes out of
    // scope, so the port is free only at the moment of return; 0 means listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// previous is read in the initializer list, before the temporary folder becomes current, so the
// destructor can go back to it.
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

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file and an empty file both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure, even though the file was opened and truncated.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

std::unique_ptr<QCanBusDevice> qtPeer(quint16 port, int iface)
{
    constexpr int JoinTimeoutMs = 5000;
    QString error;
    std::unique_ptr<QCanBusDevice> peer(QCanBus::instance()->createDevice(
        QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can%2").arg(port).arg(iface), &error));
    // connectDevice only starts the join, so the loop polls the state every 10 ms for up to 5 s,
    // and QTest::qWait keeps the event loop running so the state can change.
    if (!peer || !peer->connectDevice())
        return nullptr;
    QElapsedTimer waited;
    waited.start();
    while (peer->state() != QCanBusDevice::ConnectedState && waited.elapsed() < JoinTimeoutMs)
        QTest::qWait(10);
    if (peer->state() != QCanBusDevice::ConnectedState)
        return nullptr;
    QTest::qWait(50); // let the hub read the peer's "connect:" line before anybody sends to it
    return peer;
}

QList<TrafficLogLine> readTrafficLog(const QString &path, QString *error)
{
    QList<TrafficLogLine> lines;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no log at ") + path;
        return lines;
    }
    // The whole line must match, trailing newline included, and the hex may be empty. Captures: 1
    // is the pid, 2 to 4 are hours, minutes and seconds, 5 is milliseconds, 6 is the direction and
    // 7 is the hex digits.
    const QRegularExpression re(
        QStringLiteral("^\\[\\(PID:(\\d+)\\)\\((\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d)\\)\\] "
                       "(TX|RX): ([0-9A-F]*)\n$"));
    while (!f.atEnd()) {
        const QString text = QString::fromLatin1(f.readLine());
        const QRegularExpressionMatch m = re.match(text);
        // Reading stops at the first line that fails, returning the lines read so far with the
        // error. Three-digit milliseconds cannot exceed 999, so they need no range check.
        if (!m.hasMatch() || m.captured(1).toLongLong() != QCoreApplication::applicationPid() ||
            m.captured(2).toInt() > 23 || m.captured(3).toInt() > 59 || m.captured(4).toInt() > 59 ||
            m.captured(7).size() % 2) {
            *error = QStringLiteral("bad line: ") + text;
            return lines;
        }
        lines.append({m.captured(6), m.captured(7)});
    }
    return lines;
}

} // namespace TestSupport
