#ifndef IPCMONITORRECEIVER_H
#define IPCMONITORRECEIVER_H

#include "can/canbusdata.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class IpcMessageReassembler;
class QLocalServer;
class QLocalSocket;

// The local socket server a companion collector pushes captured frames into. Every connection's bytes
// are cut into key-delimited messages (IpcMessageReassembler) on a 5 ms poll; each message becomes a
// one-frame batch on its channel, so collector traffic enters the receive path like an adapter batch.
// Lives on the traffic thread beside the router: no widget, its timer and server are its children.
class IPCMonitorReceiver : public QObject
{
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 5;
    // Connections beyond this are refused (closed at once).
    static constexpr int MaxConnections = 16;

    IPCMonitorReceiver(const QString &ipcName, QObject *parent = nullptr);
    ~IPCMonitorReceiver() override;

    QString ipcName() const { return name; }
    // False when another program already serves the name (or the name cannot be used): monitoring is
    // then unavailable for this process, and listenError() says why.
    bool isListening() const;
    QString listenError() const { return listenFailure; }

    // Frames go out through framesReceived only while monitoring is on; messages that arrive while it
    // is off are still read and dropped, so a collector never stalls.
    void setMonitoringEnabled(bool on) { monitoring = on; }
    bool isMonitoringEnabled() const { return monitoring; }

    qint64 messageCount() const { return messages; }
    qint64 refusedMessageCount() const { return refused; }
    qint64 droppedByteCount() const;

public slots:
    void doNewConnection();
    // The 5 ms poll step; public so tests can drive it.
    void doPollTimeout();

signals:
    // One message, without its key.
    void receivedData(const QString &ipcName, const QByteArray &data);
    // The frame of one message as a one-frame batch of its channel (while monitoring is on).
    void framesReceived(int channel, const QList<CanBusData> &frames);

private:
    struct Connection;

    bool listenOn(const QString &serverName);
    int pull(Connection &connection);
    void service(Connection &connection);
    void deliver(const QList<QByteArray> &messageList);
    void doDisconnected(QLocalSocket *socket);

    QString name;
    QByteArray key;
    QLocalServer *server = nullptr;
    QTimer *pollTimer = nullptr;
    std::vector<std::unique_ptr<Connection>> connections;
    QString listenFailure;
    qint64 messages = 0;
    qint64 refused = 0;
    qint64 droppedClosed = 0;
    bool monitoring = false;
};

#endif // IPCMONITORRECEIVER_H
