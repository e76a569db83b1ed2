#ifndef CANUPGRADECONTROLLER_H
#define CANUPGRADECONTROLLER_H

#include "can/canbusdata.h"
#include "can/canframehandler.h"
#include "protocols/canupgradesession.h"
#include "protocols/j1939broadcasttransport.h"

#include <QObject>
#include <QTimer>

// One terminal upgrade over CAN on the traffic thread: the session (request, packets, finish)
// over the J1939-21 broadcast transport, paced by its own timers, with the device's answers coming
// straight from the router. An unanswered message is resent up to ten times, each time at half the
// packet rate; then the upgrade fails with a timeout. Every frame leaves through sendData (channel 0).
class CanUpgradeController : public QObject, public CanFrameHandler
{
    Q_OBJECT
public:
    enum class State { Idle, Running, Complete, Failed };
    Q_ENUM(State)

    struct Request {
        quint8 purpose = 0;
        QString path;
        QString version;
        int packetLen = 0;
    };

    static constexpr int TransportStartMs = 2;
    static constexpr int TransportPacketMs = 1;
    static constexpr int TransportRetryMs = 10;
    static constexpr int AnswerTimeoutMs = 2000;

    explicit CanUpgradeController(QObject *parent = nullptr);

    State state() const { return currentState; }
    const CanUpgradeSession &upgradeSession() const { return session; }
    const J1939BroadcastTransport &broadcastTransport() const { return transport; }

    void handleFrame(const CanBusData &frame) override;

public slots:
    // Starts an upgrade; a request the session refuses (unreadable file, unusable version) is
    // reported through refused and nothing is sent.
    void start(const CanUpgradeController::Request &request);
    // User stop or bus stop: the transfer ends quietly.
    void stop();
    void doJ1939_21ChannelTimeout();
    void doUpgradeTimeout();

signals:
    void sendData(int channel, CanBusData canData);
    void stateTextChanged(QString text, bool failure);
    void progressChanged(qint64 value, qint64 maximum);
    void refused(QString text);
    // The upgrade ended: complete (failure empty) or failed (failure is the text for the user).
    void finished(CanUpgradeController::State state, QString failure);

private:
    void sendMessage(quint32 canid, const QByteArray &data);
    void end(State state, const QString &failure);

    CanUpgradeSession session{this};
    J1939BroadcastTransport transport;
    QTimer j1939Timer{this};
    QTimer upgradeTimeoutTimer{this};
    State currentState = State::Idle;
    QString currentPath;
};

Q_DECLARE_METATYPE(CanUpgradeController::Request)

#endif // CANUPGRADECONTROLLER_H
