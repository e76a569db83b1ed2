#ifndef VIRTUALCANCLIENT_H
#define VIRTUALCANCLIENT_H

#include "can/canchannelbackend.h"
#include "can/virtualcanlinereader.h"

#include <QHostAddress>
#include <QTcpSocket>

// One channel on the virtual bus: joins interface can<n> of the hub at host:port, starting the hub in
// this process when nobody listens there yet. Reports the loss of the connection while open.
class VirtualCanClient : public CanChannelBackend
{
    Q_OBJECT
public:
    static constexpr int ConnectTimeoutMs = 2500;

    VirtualCanClient(const QHostAddress &host, quint16 port, int interfaceIndex, QObject *parent = nullptr);
    ~VirtualCanClient() override;

    void startOpen() override;
    bool open(QString *errorText) override;
    void close() override;
    bool write(const CanBusData &frame, QString *errorText) override;

    qint64 droppedLines() const { return dropped; }

private:
    void doReadyRead();
    void doStateChanged(QAbstractSocket::SocketState state);

    QHostAddress host;
    quint16 port;
    int interfaceIndex;
    QTcpSocket socket;
    VirtualCanLineReader reader;
    QList<CanBusData> received;
    bool joined = false;
    bool connecting = false;
    qint64 dropped = 0;
};

#endif // VIRTUALCANCLIENT_H
