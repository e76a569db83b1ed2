/*
 * Runs the virtual bus hub in this process. A per-port registry guarded by registryMutex records
 * hubs that are created on one shared hub thread. Each hub accepts clients, tracks which
 * interfaces each client joined, and relays every frame line to the other members of that
 * interface. Relayed lines are collected per client during one read and then written in one go.
 */
#include "can/virtualcanhub.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>

#include <functional>

namespace
{

constexpr int ReadChunk = 64 * 1024;
// A client that stops reading is cut off rather than letting its backlog grow without bound.
constexpr qint64 MaxClientBacklog = 8 * 1024 * 1024;

QMutex registryMutex;

QHash<quint16, QPointer<VirtualCanHub>> &hubRegistry()
{
    static QHash<quint16, QPointer<VirtualCanHub>> hubs;
    return hubs;
}

// Hubs relay on a thread of their own, so a busy window in the hosting process never delays the
// other programs on the bus. The thread lives until the application object is destroyed.
QThread *hubThread = nullptr;
QObject *hubThreadContext = nullptr;

void stopHubThread()
{
    if (!hubThread)
        return;
    QMetaObject::invokeMethod(
        hubThreadContext,
        [] {
            // This runs on the hub thread, where the hubs and their sockets live, so they are
            // deleted on their own thread.
            QMutexLocker lock(&registryMutex);
            for (const QPointer<VirtualCanHub> &hub : qAsConst(hubRegistry()))
                delete hub.data();
            hubRegistry().clear();
            delete hubThreadContext;
            hubThreadContext = nullptr;
        },
        Qt::BlockingQueuedConnection);
    hubThread->quit();
    hubThread->wait();
    delete hubThread;
    hubThread = nullptr;
}

void runOnHubThread(const std::function<void()> &work)
{
    if (!hubThread) {
        hubThread = new QThread;
        hubThread->setObjectName(QStringLiteral("virtual CAN hub"));
        hubThreadContext = new QObject;
        hubThreadContext->moveToThread(hubThread);
        hubThread->start();
        qAddPostRoutine(stopHubThread);
    }
    // When already on the hub thread, work runs directly, because a blocking queued call there
    // would never return.
    if (QThread::currentThread() == hubThread)
        work();
    else
        QMetaObject::invokeMethod(hubThreadContext, work, Qt::BlockingQueuedConnection);
}

} // namespace

VirtualCanHub::VirtualCanHub(QObject *parent) : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &VirtualCanHub::doNewConnection);
}

bool VirtualCanHub::ensureRunning(const QHostAddress &host, quint16 port)
{
    // The lock is held through creation, so two callers cannot both start a hub on one port. The
    // QPointer reads as null once its hub is deleted, so a new hub is then started.
    QMutexLocker lock(&registryMutex);
    if (hubRegistry().value(port))
        return true;
    // Hubs are started only on loopback addresses; any other host is never hosted here.
    if (!host.isLoopback())
        return false;
    VirtualCanHub *hub = nullptr;
    // The hub is created on the hub thread, so its server and client sockets run on that thread's
    // event loop.
    runOnHubThread([&] {
        hub = new VirtualCanHub(nullptr);
        if (!hub->listen(host, port)) {
            delete hub;
            hub = nullptr;
        }
    });
    if (!hub)
        return false;
    hubRegistry().insert(port, hub);
    qInfo() << "virtual CAN hub listening on" << host.toString() << port;
    return true;
}

VirtualCanHub *VirtualCanHub::running(quint16 port)
{
    QMutexLocker lock(&registryMutex);
    return hubRegistry().value(port).data();
}

bool VirtualCanHub::listen(const QHostAddress &host, quint16 port)
{
    return server.listen(host, port);
}

void VirtualCanHub::doNewConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        clients.insert(socket, Client());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { doClientReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { doClientDisconnected(socket); });
    }
}

void VirtualCanHub::doClientDisconnected(QTcpSocket *socket)
{
    // Only a socket that is still registered is deleted, so a repeated disconnected signal does
    // nothing.
    if (clients.remove(socket))
        socket->deleteLater();
}

void VirtualCanHub::doClientReadyRead(QTcpSocket *socket)
{
    auto it = clients.find(socket);
    if (it == clients.end())
        return;

    bool relayed = false;
    bool leaving = false;
    char buffer[ReadChunk];
    qint64 got;
    while ((got = socket->read(buffer, sizeof buffer)) > 0) {
        it->reader.feed(buffer, int(got), [&](const char *text, int length) {
            int iface = 0;
            int bodyOffset = 0;
            switch (VirtualCanLine::parseClientLine(text, length, &iface, &bodyOffset)) {
            case VirtualCanLine::ClientLineKind::Connect:
                // interfaces is a bit set with bit n standing for can<n>. parseClientLine accepts
                // only can0 and can1, so iface is 0 or 1 here.
                it->interfaces |= quint8(1u << iface);
                break;
            case VirtualCanLine::ClientLineKind::Disconnect:
                it->interfaces &= quint8(~(1u << iface));
                // A leave line closes the whole connection after this read, even if the client
                // still holds another interface.
                leaving = true;
                break;
            case VirtualCanLine::ClientLineKind::Frame:
                for (auto other = clients.begin(); other != clients.end(); ++other) {
                    // The sender never receives its own frame, and only clients joined to that
                    // interface get it. The line is forwarded without its "canN:" prefix.
                    if (other.key() == socket || !(other->interfaces & (1u << iface)))
                        continue;
                    other->outgoing.append(text + bodyOffset, length - bodyOffset);
                    other->outgoing.append('\n');
                    relayed = true;
                }
                break;
            case VirtualCanLine::ClientLineKind::Invalid:
                ++dropped;
                qWarning() << "virtual CAN hub dropped a malformed line:"
                           << QByteArray(text, qMin(length, 64));
                break;
            }
        });
    }

    if (relayed) {
        QList<QTcpSocket *> cutOff;
        for (auto other = clients.begin(); other != clients.end(); ++other) {
            if (other->outgoing.isEmpty())
                continue;
            // Aborting is deferred until after the loop, because a disconnect can remove entries
            // from clients while the hash is being iterated.
            if (other.key()->bytesToWrite() > MaxClientBacklog) {
                qWarning() << "virtual CAN hub: a client stopped reading, disconnecting it";
                cutOff.append(other.key());
            } else {
                other.key()->write(other->outgoing);
            }
            other->outgoing.clear();
        }
        for (QTcpSocket *s : cutOff)
            s->abort();
    }
    // disconnectFromHost lets queued bytes go out before closing; doClientDisconnected then
    // removes the client.
    if (leaving)
        socket->disconnectFromHost();
}
