/*
 * Owns one logic per maker and points active at the one setEcuLockLogics chooses. Received frames,
 * power changes and the three timer timeouts are forwarded to that logic, which calls back through
 * the LockLogicContext methods to send frames, drive timers and report status. The powered flag
 * gates both frame sending and timer starts, so a logic acting while unpowered sends nothing.
 * Changing the logic stops all timers and refreshes the listened identifiers, which receiveCanData
 * checks before building any text.
 */
#include "features/lockcontroller.h"

#include "can/canframetext.h"
#include "features/kangmingsilocklogic.h"
#include "features/manlocklogic.h"
#include "features/weichailocklogic.h"
#include "features/yuchailocklogic.h"
#include "features/yunneilocklogic.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>

Q_LOGGING_CATEGORY(lcLock, "kestrel.lock")

namespace
{
const char HexDigits[] = "0123456789abcdef";

// The received identifier as the logics compare it: 8 lower-case hex digits.
QString canidText(quint32 canid)
{
    // Fills from the last digit backwards, four bits per step, so exactly eight digits come out;
    // for example, 0x123 becomes 00000123.
    QString text(8, QLatin1Char('0'));
    QChar *out = text.data();
    for (int i = 7; i >= 0; --i, canid >>= 4)
        out[i] = QLatin1Char(HexDigits[canid & 0xF]);
    return text;
}

const char *boolText(bool b)
{
    return b ? "true" : "false";
}
} // namespace

// Each logic gets this object as its context. Only the identify and state intervals are preset
// from the default settings, and the Ecu timer gets its period when a logic starts it.
LockController::LockController(QObject *parent)
    : QObject(parent), weiChaiLogic(new WeiChaiLockLogic(*this)), yuChaiLogic(new YuChaiLockLogic(*this)),
      kangMingSiLogic(new KangMingSiLockLogic(*this)), manLogic(new ManLockLogic(*this)),
      yunNeiLogic(new YunNeiLockLogic(*this)), ecuTimer(new QTimer(this)), stateTimer(new QTimer(this)),
      identifyTimer(new QTimer(this))
{
    qRegisterMetaType<CanBusData>("CanBusData");
    ecuTimer->setObjectName(QStringLiteral("ecuTimer"));
    stateTimer->setObjectName(QStringLiteral("stateTimer"));
    identifyTimer->setObjectName(QStringLiteral("identifyTimer"));
    identifyTimer->setInterval(current.identifyPeriod);
    stateTimer->setInterval(current.statePeriod);
    connect(ecuTimer, &QTimer::timeout, this, &LockController::doEcuTimeout);
    connect(stateTimer, &QTimer::timeout, this, &LockController::doEcuStateTimeout);
    connect(identifyTimer, &QTimer::timeout, this, &LockController::doEcuIdentifyTimeout);
}

LockController::~LockController() = default;

QTimer *LockController::timer(LockTimer which) const
{
    switch (which) {
    case LockTimer::Ecu:
        return ecuTimer;
    case LockTimer::State:
        return stateTimer;
    case LockTimer::Identify:
        return identifyTimer;
    }
    // Reached only by a value outside the three enumerators.
    return ecuTimer;
}

void LockController::setEcuLockLogics(const QString &ecuBrand, const QString &engineVendor)
{
    qCDebug(lcLock) << "[EcuLock]ecuBrand" << ecuBrand << "engineVendor" << engineVendor;
    const LockLogicTable::Entry &row =
        LockLogicTable::rows().at(LockLogicTable::findRow(ecuBrand, engineVendor));
    brand = row.brand;
    vendor = row.vendor;
    kind = row.kind;
    switch (kind) {
    case LockLogicKind::WeiChai:
        active = weiChaiLogic.get();
        break;
    case LockLogicKind::YuChai:
        active = yuChaiLogic.get();
        break;
    case LockLogicKind::KangMingSi:
        active = kangMingSiLogic.get();
        break;
    case LockLogicKind::Man:
        active = manLogic.get();
        break;
    case LockLogicKind::YunNei:
        active = yunNeiLogic.get();
        break;
    case LockLogicKind::None:
        active = nullptr;
        break;
    }
    // The previous logic's rounds end here; the new one starts its own at the next power-on.
    stopAllTimers();
    updateListenedCanids();
    emit lockLogicsChanged(ecuBrand, engineVendor, brand, vendor);
}

// Only a changed enable flag starts or stops the timer, and it starts only while powered with a
// positive period. With the flag unchanged, a new period is applied without starting a stopped
// timer.
void LockController::applyPeriodic(QTimer *t, bool wasEnabled, int oldPeriod, bool enabled, int period)
{
    if (enabled != wasEnabled) {
        if (powered && enabled && period > 0)
            t->start(period);
        else
            t->stop();
    } else if (period != oldPeriod) {
        // A running timer restarts with the new period; a zero period would fire without pause.
        if (period > 0)
            t->setInterval(period);
        else
            t->stop();
    }
}

void LockController::setSettings(const LockSettings &settings)
{
    // The old record is kept so that only real changes act on the timers.
    const LockSettings old = current;
    current = settings;
    applyPeriodic(identifyTimer, old.identifyEnabled, old.identifyPeriod, current.identifyEnabled,
                  current.identifyPeriod);
    applyPeriodic(stateTimer, old.stateEnabled, old.statePeriod, current.stateEnabled, current.statePeriod);
    // The logic's identifiers may come from the settings, so a new record can change what is
    // listened to.
    updateListenedCanids();
}

void LockController::vendorChanged(const QString &vehicleVendor)
{
    current.vehicleVendor = vehicleVendor;
    if (active)
        active->vendorChanged(vehicleVendor);
}

void LockController::controlStateChanged(bool opened, bool channelsOpened, bool ready)
{
    qCDebug(lcLock) << "controlStateChanged" << boolText(opened) << boolText(channelsOpened)
                    << boolText(ready);
    // channelsOpened plays no part in power.
    powered = opened && ready;
    // The logic hears power-off too, before the timers stop.
    if (active)
        active->power(powered);
    if (!powered)
        stopAllTimers();
}

void LockController::receiveCanData(const CanBusData &frame)
{
    // Most traffic is for someone else: one look at a handful of identifiers, nothing built.
    if (!active || !listenIds.contains(frame.canid))
        return;
    // The data goes out as lower-case hex without separators, and the identifier as eight
    // lower-case digits.
    active->frameReceived(canidText(frame.canid), QString::fromLatin1(frame.data.toHex()));
}

void LockController::clearTerminalId()
{
    clearTerminalIds();
}

void LockController::doEcuTimeout()
{
    if (active)
        active->ecuTimeout();
}

void LockController::doEcuStateTimeout()
{
    if (active)
        active->stateTimeout();
}

void LockController::doEcuIdentifyTimeout()
{
    if (active)
        active->identifyTimeout();
}

void LockController::sendLockFrame(const QString &canidText, const QByteArray &data)
{
    // Sends while unpowered are dropped without notice.
    if (!powered)
        return;
    emit sendData(0, CanFrameText::buildFrame(CanFrameText::parseCanId(canidText), data));
}

void LockController::sendHexFrame(const QString &canidText, const QString &dataText)
{
    // Only the first eight parsed bytes are sent.
    sendLockFrame(canidText, CanFrameText::parseHexBytes(dataText).left(8));
}

void LockController::reportEvent(const QString &text)
{
    emit eventInfo(text);
}

void LockController::reportMaxRpm(int rpm)
{
    // Limits of 3500 rpm and above (KangMingSi keeps up to 8191) all mean no limit.
    emit maxRpmChanged(qBound(0, rpm, LockNoLimitRpm));
}

void LockController::startTimer(LockTimer which, int ms)
{
    QTimer *t = timer(which);
    // The timers run only while powered, and never without a period.
    if (!powered || ms <= 0) {
        t->stop();
        return;
    }
    t->start(ms);
}

void LockController::stopTimer(LockTimer which)
{
    timer(which)->stop();
}

void LockController::setTimerInterval(LockTimer which, int ms)
{
    QTimer *t = timer(which);
    if (ms <= 0) {
        t->stop();
        return;
    }
    t->setInterval(ms);
}

int LockController::timerInterval(LockTimer which) const
{
    return timer(which)->interval();
}

void LockController::setLockStatus(int status)
{
    // Only a change emits, so repeating the same status is silent.
    if (status == lockState)
        return;
    lockState = status;
    emit lockStatusChanged(status);
}

void LockController::writeStateContent(const QString &text)
{
    // Also stored in the settings record, so a later setSettings replaces it.
    current.stateData = text;
    emit stateContentChanged(text);
}

void LockController::writeTerminalId(const QString &text)
{
    emit terminalIdChanged(text);
}

// Clears the IDs of both logics that keep one, whichever logic is active, then resets the lock
// status to 0.
void LockController::clearTerminalIds()
{
    yuChaiLogic->clearTerminalId();
    kangMingSiLogic->clearTerminalId();
    setLockStatus(0);
    emit terminalIdChanged(QString());
}

quint32 LockController::random32()
{
    // A test source makes the seeds repeatable.
    return randomSource ? randomSource() : QRandomGenerator::global()->generate();
}

void LockController::stopAllTimers()
{
    ecuTimer->stop();
    stateTimer->stop();
    identifyTimer->stop();
}

void LockController::updateListenedCanids()
{
    listenIds = active ? active->receiveIds() : QVector<quint32>();
}
