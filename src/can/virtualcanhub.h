#ifndef VIRTUALCANHUB_H
#define VIRTUALCANHUB_H

#include "can/virtualcanlinereader.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// The hub of the virtual bus: relays every frame line a client sends on can0/can1 to every other
// client that joined that interface, exactly as Qt's virtualcan plugin does, so Qt's own devices and
// tools share the bus. Unlike Qt's hub it drops malformed lines instead of trusting them and turns
// off Nagle's algorithm on every connection. Hubs relay on a thread of their own and live until the
// application object is destroyed.
class VirtualCanHub : public QObject
{
    Q_OBJECT
public:
    // Starts a hub on host:port in this process unless one of ours already runs there. Returns
    // false when the port is taken (another process or Qt's plugin hosts the bus) or host is not
    // a loopback address; the caller then simply joins as a client.
    static bool ensureRunning(const QHostAddress &host, quint16 port);
    // Our hub on that port in this process, or null.
    static VirtualCanHub *running(quint16 port);

    quint16 port() const { return server.serverPort(); }
    qint64 droppedLines() const { return dropped; }

private:
    explicit VirtualCanHub(QObject *parent);
    bool listen(const QHostAddress &host, quint16 port);

    struct Client {
        VirtualCanLineReader reader;
        quint8 interfaces = 0; // bit n = joined can<n>
        QByteArray outgoing;   // collected while one read is relayed
    };

    void doNewConnection();
    void doClientReadyRead(QTcpSocket *socket);
    void doClientDisconnected(QTcpSocket *socket);

    QTcpServer server;
    QHash<QTcpSocket *, Client> clients;
    qint64 dropped = 0;
};

#endif // VIRTUALCANHUB_H
