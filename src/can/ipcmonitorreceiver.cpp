#include "can/ipcmonitorreceiver.h"

#include "can/ipcmessagecodec.h"
#include "can/ipcmessagereassembler.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

// One line per received message is too much for the log at collector rates; enable with
// QT_LOGGING_RULES="kestrel.ipcmonitor.messages.debug=true".
Q_LOGGING_CATEGORY(ipcMessages, "kestrel.ipcmonitor.messages", QtWarningMsg)

namespace
{

// How long the check for another server on the same name waits for its answer.
constexpr int ProbeTimeoutMs = 500;

// Whether a server answers on the name now (another program, or another Kestrel, is using it).
bool serverAnswers(const QString &serverName)
{
    QLocalSocket probe;
    probe.connectToServer(serverName);
    const bool answered = probe.waitForConnected(ProbeTimeoutMs);
    probe.abort();
    return answered;
}

} // namespace

struct IPCMonitorReceiver::Connection {
    Connection(QLocalSocket *socket, const QByteArray &key) : socket(socket), reassembler(key) {}
    QLocalSocket *socket;
    IpcMessageReassembler reassembler;
};

IPCMonitorReceiver::IPCMonitorReceiver(const QString &ipcName, QObject *parent)
    : QObject(parent), name(ipcName), key(ipcName.toUtf8()), server(new QLocalServer(this)),
      pollTimer(new QTimer(this))
{
    qRegisterMetaType<CanBusData>();
    qRegisterMetaType<QList<CanBusData>>();

    connect(server, &QLocalServer::newConnection, this, &IPCMonitorReceiver::doNewConnection);
    if (!listenOn(ipcName)) {
        qDebug() << "[IPCMonitor] Unable to start server";
        qWarning().noquote() << "[IPCMonitor]" << ipcName << listenFailure;
    }
    pollTimer->setInterval(PollIntervalMs);
    connect(pollTimer, &QTimer::timeout, this, &IPCMonitorReceiver::doPollTimeout);
}

IPCMonitorReceiver::~IPCMonitorReceiver()
{
    for (auto &c : connections)
        disconnect(c->socket, nullptr, this, nullptr);
}

bool IPCMonitorReceiver::listenOn(const QString &serverName)
{
    if (serverName.isEmpty()) {
        listenFailure = QStringLiteral("服务名为空");
        return false;
    }
#ifdef Q_OS_WIN
    // A second pipe instance of the same name would silently share the first program's clients.
    if (serverAnswers(serverName)) {
        listenFailure = QStringLiteral("另一个程序已在接收 %1 的数据").arg(serverName);
        return false;
    }
#endif
    // Default socket options on purpose: with access options Qt binds in a temporary folder and
    // renames the socket over the name, which would take the name from a program listening on it.
    if (server->listen(serverName))
        return true;
    if (server->serverError() == QAbstractSocket::AddressInUseError) {
        if (serverAnswers(serverName)) {
            listenFailure = QStringLiteral("另一个程序已在接收 %1 的数据").arg(serverName);
            return false;
        }
        // Nobody answers: a socket file left behind by a program that ended without closing it.
        qInfo().noquote() << "[IPCMonitor] Removing stale socket" << serverName;
        QLocalServer::removeServer(serverName);
        if (server->listen(serverName))
            return true;
    }
    listenFailure = server->errorString();
    return false;
}

bool IPCMonitorReceiver::isListening() const
{
    return server->isListening();
}

qint64 IPCMonitorReceiver::droppedByteCount() const
{
    qint64 total = droppedClosed;
    for (const auto &c : connections)
        total += c->reassembler.droppedBytes();
    return total;
}

void IPCMonitorReceiver::doNewConnection()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        if (int(connections.size()) >= MaxConnections) {
            qWarning() << "[IPCMonitor] Connection refused: already" << MaxConnections << "collectors";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        qDebug() << "[IPCMonitor] New connection.";
        socket->setParent(this);
        // Unread bytes stay in the kernel beyond this, so a fast collector is slowed, never dropped.
        socket->setReadBufferSize(IpcMessageReassembler::MaxBufferBytes);
        connections.push_back(std::make_unique<Connection>(socket, key));
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            for (auto &c : connections) {
                if (c->socket == socket) {
                    pull(*c);
                    break;
                }
            }
            if (!pollTimer->isActive())
                pollTimer->start();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { doDisconnected(socket); });
        if (socket->bytesAvailable() > 0 && !pollTimer->isActive())
            pollTimer->start();
    }
}

int IPCMonitorReceiver::pull(Connection &connection)
{
    const int room = connection.reassembler.room();
    const qint64 available = connection.socket->bytesAvailable();
    if (room <= 0 || available <= 0)
        return 0;
    const QByteArray bytes = connection.socket->read(qMin<qint64>(room, available));
    connection.reassembler.append(bytes);
    return bytes.size();
}

void IPCMonitorReceiver::service(Connection &connection)
{
    // Cut what is there; while that frees room and the socket holds more, go on in the same poll.
    for (;;) {
        pull(connection);
        const QList<QByteArray> cut = connection.reassembler.poll();
        deliver(cut);
        if (cut.isEmpty() || connection.socket->bytesAvailable() <= 0)
            break;
    }
}

void IPCMonitorReceiver::doPollTimeout()
{
    bool busy = false;
    for (size_t i = 0; i < connections.size(); ++i) {
        Connection &c = *connections[i];
        service(c);
        busy = busy || !c.reassembler.isIdle() || c.socket->bytesAvailable() > 0;
    }
    if (!busy)
        pollTimer->stop();
}

void IPCMonitorReceiver::deliver(const QList<QByteArray> &messageList)
{
    for (const QByteArray &message : messageList) {
        ++messages;
        qCDebug(ipcMessages).noquote()
            << "[IPCMonitor] Received (" + name + "):" << message.toHex().toUpper();
        emit receivedData(name, message);
        int channel = 0;
        CanBusData frame;
        QString why;
        if (!IpcMessageCodec::decodeMessage(message, &channel, &frame, &why)) {
            ++refused;
            qWarning().noquote() << "[IPCMonitor] Message dropped:" << why
                                 << message.left(64).toHex().toUpper();
            continue;
        }
        if (monitoring)
            emit framesReceived(channel, QList<CanBusData>{frame});
    }
}

void IPCMonitorReceiver::doDisconnected(QLocalSocket *socket)
{
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        Connection &c = **it;
        if (c.socket != socket)
            continue;
        // Whatever the collector wrote before it left is still delivered.
        while (socket->bytesAvailable() > 0 && c.reassembler.room() > 0)
            service(c);
        service(c);
        c.reassembler.discardRest("Connection closed, incomplete message dropped:");
        droppedClosed += c.reassembler.droppedBytes();
        disconnect(socket, nullptr, this, nullptr);
        socket->deleteLater();
        connections.erase(it);
        qDebug() << "[IPCMonitor] Connection closed.";
        return;
    }
}
