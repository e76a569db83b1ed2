/*
 * Simulates a WeiChai lock ECU through LockLogic's hooks. power starts the timers. Each ECU
 * timeout while lockStatus is above 5 sends a seed and sets handshake step 3. frameReceived then
 * checks the key before reading the frame as bind, unbind or lock command. Every answer is the
 * 8-byte st.status, with flags in byte 2 and an answer code in byte 5.
 */
#include "features/weichailocklogic.h"

#include "can/canframetext.h"

#include <QCryptographicHash>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWeiChai, "kestrel.lock.weichai")

namespace
{
// The seed frame starts with this many random bytes (10 hex digits); its remaining digits come
// from the seed template.
constexpr int SeedRandomBytes = 5;
constexpr int FrameDigits = 16;
constexpr int IdDigits = 6;
constexpr int GpsidDigit = 4;     // bind frame: bytes 2..4
constexpr int SolidKeyDigit = 10; // bind/unbind frame: bytes 5..7; lock frame: terminal ID there
constexpr int StatusByteFlags = 2;
constexpr int StatusByteAnswer = 5;
constexpr quint8 BitBound = 0x01;
constexpr quint8 BitLimited = 0x02;
constexpr quint8 BitHandshake = 0x04;
constexpr quint8 BitBindAnswer = 0x08;

QByteArray bytesOf(const std::array<quint8, 8> &a)
{
    return QByteArray(reinterpret_cast<const char *>(a.data()), int(a.size()));
}

QString upperHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}
} // namespace

// The 6-digit fixed key plus the seed text is cut to 16 hex digits, so 8 bytes are hashed: the
// fixed key and the seed's 5 random bytes. The first 8 digest bytes become the 16-digit key.
QString WeiChaiLockLogic::md5KeyFor(const QString &solidKey, const QString &seedText)
{
    const QByteArray input = CanFrameText::parseHexBytes((solidKey + seedText).left(FrameDigits));
    return upperHex(QCryptographicHash::hash(input, QCryptographicHash::Md5).left(8));
}

// Clearing the fixed key makes seed treat the unit as unbound, so unanswered seeds no longer apply
// the passive limit.
void WeiChaiLockLogic::vendorChanged(const QString &vehicleVendor)
{
    Q_UNUSED(vehicleVendor)
    st.solidKey.clear();
}

void WeiChaiLockLogic::power(bool on)
{
    if (!on)
        return;
    const LockSettings &s = settings();
    ctx.startTimer(LockTimer::Ecu, FirstRoundMs);
    if (s.stateEnabled)
        ctx.startTimer(LockTimer::State, s.statePeriod);
    if (s.identifyEnabled)
        ctx.startTimer(LockTimer::Identify, s.identifyPeriod);
    // Resetting the round count gives the new power cycle three more EarlyRoundMs rounds and a new
    // four-round window for the passive lock in seed.
    st.roundCount = 0;
    // A limit kept from before power-off is applied again: lock status 8 plus the limited flag in
    // the status.
    if (st.speedLimit < LockNoLimitRpm) {
        ctx.setLockStatus(8);
        ctx.reportEvent(lockedAtPowerOnText(st.speedLimit, s.passiveLockRpm));
        st.status[StatusByteFlags] |= BitLimited;
    } else {
        st.status[StatusByteFlags] &= quint8(~BitLimited);
    }
    ctx.reportMaxRpm(st.speedLimit);
}

void WeiChaiLockLogic::ecuTimeout()
{
    // Lock status 5 and below means not bound: no seed is sent and the timer is not restarted
    // here.
    if (ctx.lockStatus() <= 5)
        return;
    ++st.roundCount;
    // Rounds 1 to 3 follow each other at 2000 ms, later rounds at 20000 ms.
    ctx.startTimer(LockTimer::Ecu, st.roundCount <= 3 ? EarlyRoundMs : LateRoundMs);
    seed(settings().vehicleVendor, st.solidKey.toUpper());
    ctx.setHandshakeStep(3);
}

void WeiChaiLockLogic::seed(const QString &vehicleVendor, const QString &solidkey)
{
    Q_UNUSED(vehicleVendor)
    const LockSettings &s = settings();
    QString random;
    for (int i = 0; i < SeedRandomBytes; ++i)
        random += QStringLiteral("%1").arg(randomNibble(), 2, 16, QLatin1Char('0')).toUpper();
    // The template's first 10 digits are replaced by the random ones, and the key is computed over
    // exactly the text that was sent.
    const QString seedText = random + compact(s[SeedSendData]).mid(2 * SeedRandomBytes);
    sendHexFrame(s[SeedSendCanid], seedText);
    ctx.reportEvent(QStringLiteral("握手中 - 随机值：0x%1, 固定密钥：0x%2").arg(random, solidkey));
    st.md5Key = md5KeyFor(solidkey, seedText);
    qCDebug(lcWeiChai) << "solidkey" << solidkey << "seedSendData" << seedText << "bWeiCaiLock.md5key"
                       << st.md5Key;

    ++st.seedCount;
    // seedCount is reset only by an accepted key. So once a fixed key is known, the third seed
    // since the last accepted key applies the passive limit, as long as it is sent within the
    // first four rounds of a power cycle.
    if (!st.solidKey.isEmpty() && st.roundCount <= 4 && st.seedCount > 2) {
        st.speedLimit = passiveLimit();
        ctx.setLockStatus(8);
        ctx.reportEvent(QStringLiteral("被动锁车 - 限速%1rpm").arg(s.passiveLockRpm));
    }
}

void WeiChaiLockLogic::stateTimeout()
{
    ctx.sendLockFrame(settings().stateCanid, bytesOf(st.status));
}

void WeiChaiLockLogic::identifyTimeout()
{
    sendHexFrame(settings().identifyCanid, settings().identifyData);
}

QVector<quint32> WeiChaiLockLogic::receiveIds() const
{
    QVector<quint32> ids;
    appendReceiveId(ids, SeedRecvCanid);
    appendReceiveId(ids, BindRecvCanid);
    appendReceiveId(ids, LockRecvCanid);
    return ids;
}

void WeiChaiLockLogic::frameReceived(const QString &canid, const QString &data)
{
    const LockSettings &s = settings();
    // The state frame follows each lock frame by a full period; with the state frame off or
    // without a period there is nothing to restart.
    if (s.stateEnabled && s.statePeriod > 0)
        ctx.startTimer(LockTimer::State, s.statePeriod);

    bool keyAccepted = false;
    // Only a frame that arrives while the handshake waits for a key (step 3) is checked. Any such
    // frame, on whatever CAN ID, moves the step to 5 or 4.
    if (ctx.handshakeStep() == 3) {
        keyAccepted = keyCheck(canid, data);
        ctx.setHandshakeStep(keyAccepted ? 5 : 4);
    }
    // A frame accepted as the key is not parsed again. On the bind CAN ID the bind pattern is
    // tested before the unbind pattern.
    if (!keyAccepted) {
        const bool onBind = sameCanid(canid, s[BindRecvCanid]);
        if (onBind && containsPattern(data, s[BindRecvData]))
            bind(data);
        else if (onBind && containsPattern(data, s[UnbindRecvData]))
            unbind(data);
        else if (sameCanid(canid, s[LockRecvCanid]))
            lockCommand(data);
    }
    storeStateContent();
}

bool WeiChaiLockLogic::keyCheck(const QString &canid, const QString &data)
{
    if (!sameCanid(canid, settings()[SeedRecvCanid]))
        return false;
    // A short frame, a different key or no computed key yet all count as a mismatch, answered with
    // code 4 on the bind CAN ID.
    if (data.size() < FrameDigits || data.left(FrameDigits).compare(st.md5Key, Qt::CaseInsensitive) != 0 ||
        st.md5Key.isEmpty()) {
        ctx.reportEvent(QStringLiteral("握手失败 - 密钥不匹配"));
        st.status[StatusByteFlags] &= quint8(~BitHandshake);
        st.status[StatusByteAnswer] = 4;
        sendStatus(BindSendCanid);
        return false;
    }
    ctx.setTimerInterval(LockTimer::Ecu, LateRoundMs);
    st.status[StatusByteFlags] |= BitHandshake;
    st.status[StatusByteAnswer] = 3;
    ctx.reportEvent(QStringLiteral("握手成功 - 密钥：0x%1").arg(data.toUpper()));
    st.seedCount = 0;
    // Only the passive limit is lifted; a limit set by a lock command stays.
    if (ctx.lockStatus() == 8 && st.speedLimit == passiveLimit()) {
        st.speedLimit = LockNoLimitRpm;
        ctx.setLockStatus(10);
        ctx.reportEvent(QStringLiteral("被动锁车 - 解除限速"));
    }
    return true;
}

void WeiChaiLockLogic::bind(const QString &data)
{
    if (data.size() < FrameDigits) {
        ctx.reportEvent(QStringLiteral("绑定失败 - 数据不足8字节"));
        return;
    }
    // The terminal ID comes from digits 4..9 of the frame text and the fixed key from digits
    // 10..15.
    st.gpsid = data.mid(GpsidDigit, IdDigits).toUpper();
    st.solidKey = data.mid(SolidKeyDigit, IdDigits).toUpper();
    st.status[StatusByteFlags] |= BitHandshake | BitBindAnswer;
    st.status[StatusByteAnswer] = 1;
    ctx.setLockStatus(6);
    // The bind answer goes out with code 1 before the bound flag is set. The flag and code 0
    // travel with later frames.
    sendStatus(BindSendCanid);
    st.status[StatusByteFlags] |= BitBound;
    st.status[StatusByteAnswer] = 0;
    ctx.reportEvent(QStringLiteral("已绑定"));
}

void WeiChaiLockLogic::unbind(const QString &data)
{
    // A frame too short to carry the fixed key is refused like a wrong key.
    if (data.size() < FrameDigits || st.solidKey.isEmpty() ||
        data.mid(SolidKeyDigit, IdDigits).compare(st.solidKey, Qt::CaseInsensitive) != 0) {
        st.status[StatusByteFlags] &= quint8(~BitBindAnswer);
        sendStatus(BindSendCanid);
        ctx.reportEvent(QStringLiteral("解绑失败"));
        return;
    }
    // Stopping the ECU timer ends the seed rounds. The answer with code 2 still carries the bound
    // flag, which is cleared just after it.
    ctx.stopTimer(LockTimer::Ecu);
    st.status[StatusByteAnswer] = 2;
    sendStatus(BindSendCanid);
    st.status[StatusByteFlags] &= quint8(~BitBound);
    st.status[StatusByteAnswer] = 0;
    st.speedLimit = LockNoLimitRpm;
    ctx.setLockStatus(4);
    ctx.reportEvent(QStringLiteral("已解绑"));
}

void WeiChaiLockLogic::lockCommand(const QString &data)
{
    if (ctx.lockStatus() <= 5) {
        ctx.reportEvent(QStringLiteral("未绑定"));
        sendStatus(LockSendCanid);
        return;
    }
    if (data.size() < FrameDigits) {
        ctx.reportEvent(QStringLiteral("锁车错误 - 数据不足8字节"));
        return;
    }
    // The lock frame carries the terminal ID in the digits where the bind frame carries the fixed
    // key.
    const QString received = data.mid(SolidKeyDigit, IdDigits);
    if (received.compare(st.gpsid, Qt::CaseInsensitive) != 0) {
        ctx.reportEvent(
            QStringLiteral("锁车错误 GPSID不一致 - 0x%1 0x%2").arg(received.toUpper(), st.gpsid.toUpper()));
        return;
    }
    const QByteArray bytes = CanFrameText::parseHexBytes(data.left(4));
    // The first two bytes are read little-endian at 8 per rpm: "E803" gives 1000, a 125 rpm limit.
    // Any value above ReleaseAbove (27999) lifts the limit.
    const int value = quint8(bytes.at(0)) | (quint8(bytes.at(1)) << 8);
    qCDebug(lcWeiChai) << "mode" << value << "lockRpm" << value / 8;
    if (value > ReleaseAbove) {
        st.speedLimit = LockNoLimitRpm;
        ctx.setLockStatus(10);
    } else {
        st.speedLimit = value / 8;
        ctx.setLockStatus(8);
    }
    sendStatus(LockSendCanid);
    if (st.speedLimit == 0)
        ctx.reportEvent(QStringLiteral("锁车配置 - 发动机熄火"));
    else if (st.speedLimit < LockNoLimitRpm)
        ctx.reportEvent(QStringLiteral("锁车配置 - 限速%1rpm").arg(st.speedLimit));
    else
        ctx.reportEvent(QStringLiteral("锁车配置 - 解除限制"));
}

void WeiChaiLockLogic::sendStatus(LockFrameField canidField)
{
    ctx.sendLockFrame(settings()[canidField], bytesOf(st.status));
}

void WeiChaiLockLogic::storeStateContent()
{
    // The optional stays empty until the first write, so the first frame always stores the status;
    // after that only changes are written.
    if (storedStatus && *storedStatus == st.status)
        return;
    storedStatus = st.status;
    ctx.writeStateContent(CanFrameText::toHexText(bytesOf(st.status)));
}
