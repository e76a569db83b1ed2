/*
 * Drives one upgrade by connecting a CanUpgradeSession to a J1939BroadcastTransport and two
 * timers. Each session message goes into the transport and starts the pacing timer. Each tick
 * emits the transport's frames and, after the last packet of a message, arms the answer timeout.
 * Device answers reach handleFrame, which passes them to the session. Session failure, exhausted
 * retries and completion all go through end, which stops everything and emits finished.
 */
#include "protocols/canupgradecontroller.h"

#include "can/canframetext.h"

namespace
{
constexpr int UpgradeChannel = 0;
const QString TimeoutText = QStringLiteral("升级超时：%1");
} // namespace

CanUpgradeController::CanUpgradeController(QObject *parent) : QObject(parent)
{
    // Registered so Request and State can travel through queued signal-slot connections.
    qRegisterMetaType<CanUpgradeController::Request>();
    qRegisterMetaType<CanUpgradeController::State>();
    j1939Timer.setTimerType(Qt::PreciseTimer);
    j1939Timer.setObjectName(QStringLiteral("j1939Timer"));
    upgradeTimeoutTimer.setSingleShot(true);
    upgradeTimeoutTimer.setObjectName(QStringLiteral("upgradeTimeoutTimer"));
    connect(&j1939Timer, &QTimer::timeout, this, &CanUpgradeController::doJ1939_21ChannelTimeout);
    connect(&upgradeTimeoutTimer, &QTimer::timeout, this, &CanUpgradeController::doUpgradeTimeout);
    connect(&session, &CanUpgradeSession::messageReady, this, &CanUpgradeController::sendMessage);
    connect(&session, &CanUpgradeSession::stateChanged, this, &CanUpgradeController::stateTextChanged);
    connect(&session, &CanUpgradeSession::progressChanged, this, &CanUpgradeController::progressChanged);
    connect(&session, &CanUpgradeSession::failed, this,
            [this](const QString &text) { end(State::Failed, text); });
}

void CanUpgradeController::start(const Request &request)
{
    stop();
    currentPath = request.path;
    transport.clear();
    transport.setFramesPerTick(J1939BroadcastTransport::framesPerTickFor(request.packetLen));
    // Set before session.start, which emits its request synchronously into sendMessage and starts
    // the pacing timer, so ticks find the controller Running.
    currentState = State::Running;
    QString error;
    if (!session.start(request.purpose, request.path, request.version, request.packetLen, &error)) {
        // A refusal is not an end: finished is not emitted, and state() returns to Idle.
        currentState = State::Idle;
        emit refused(error);
    }
}

void CanUpgradeController::stop()
{
    j1939Timer.stop();
    upgradeTimeoutTimer.stop();
    transport.clear();
    session.stop();
    currentState = State::Idle;
}

void CanUpgradeController::end(State state, const QString &failure)
{
    stop();
    // stop leaves Idle, and the outcome then overwrites it, so state() reports Complete or Failed
    // until the next start.
    currentState = state;
    emit finished(state, failure);
}

void CanUpgradeController::sendMessage(quint32 canid, const QByteArray &data)
{
    transport.send(canid, data);
    // Starting a running timer restarts it, so each new message begins with a 2 ms wait. The timer
    // repeats until a tick result changes or stops it.
    j1939Timer.start(TransportStartMs);
}

void CanUpgradeController::doJ1939_21ChannelTimeout()
{
    if (currentState != State::Running) {
        j1939Timer.stop();
        upgradeTimeoutTimer.stop();
        return;
    }
    QList<CanBusData> frames;
    const auto result = transport.tick(frames);
    for (const CanBusData &frame : qAsConst(frames))
        emit sendData(UpgradeChannel, CanFrameText::buildFrame(frame.canid, frame.data));
    switch (result) {
    case J1939BroadcastTransport::TickResult::Idle:
        j1939Timer.stop();
        break;
    case J1939BroadcastTransport::TickResult::Announced:
        j1939Timer.start(TransportPacketMs);
        break;
    case J1939BroadcastTransport::TickResult::Sending:
        break;
    case J1939BroadcastTransport::TickResult::LastPacketSent:
        upgradeTimeoutTimer.start(AnswerTimeoutMs);
        break;
    }
}

void CanUpgradeController::doUpgradeTimeout()
{
    upgradeTimeoutTimer.stop();
    if (currentState != State::Running)
        return;
    if (transport.retry()) {
        j1939Timer.start(TransportRetryMs);
        return;
    }
    emit stateTextChanged(CanUpgradeSession::StateFailed, true);
    end(State::Failed, TimeoutText.arg(currentPath));
}

void CanUpgradeController::handleFrame(const CanBusData &frame)
{
    if (currentState != State::Running || !CanUpgradeSession::isAnswerId(frame.canid))
        return;
    // Any answer id stops the timeout, even for a frame the session then ignores.
    upgradeTimeoutTimer.stop();
    session.handleFrame(frame);
    // State is checked again because session.handleFrame may have failed and already run end. The
    // finish message sent on the last acknowledgement is still pending in the transport at that
    // point, so completion is declared on a later answer, once the transport has nothing pending.
    if (currentState == State::Running && session.phase() == CanUpgradeSession::Phase::Complete &&
        !transport.pending())
        end(State::Complete, QString());
}
