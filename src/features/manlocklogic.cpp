/*
 * Runs the Bosch / MAN lock protocol against the configured frame texts. frameReceived drives a
 * handshake held in the context's step: a seed request sends a random seed and sets step 3, and a
 * key frame then sets step 5 if it matches or step 4 if it does not. From step 6 on, bind, unbind,
 * lock and unlock requests change the lock status and the speed limit held in st. The Ecu timer
 * starts at power-on and is restarted fast after each seed; it applies a passive lock when a bound
 * unit keeps asking for seeds without sending an accepted key.
 */
#include "features/manlocklogic.h"

#include "can/canframetext.h"

namespace
{
constexpr int SeedBytes = 4;
constexpr int SeedFirstByte = 2; // seed in bytes 2..5 of the template, key in bytes 2..5 of the key frame
// These are offsets in hex digits into the received payload text: digits 4 to 11 are payload bytes
// 2 to 5.
constexpr int KeyDigit = 4;
constexpr int KeyDigits = 8;

// Upper case for the reports; comparisons with the lower-case received text ignore case.
QString upperHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}
} // namespace

QByteArray ManLockLogic::keyCheck(const QString &vehicleVendor, const QByteArray &seed)
{
    Q_UNUSED(vehicleVendor)
    if (seed.size() != SeedBytes)
        return {};
    // Each result is computed in int and cut to its low eight bits by the quint8 cast, so negative
    // values wrap. For example, seed 01 02 03 04 gives key 0D F7 2C B8.
    const quint8 s0 = quint8(seed.at(0));
    const quint8 s1 = quint8(seed.at(1));
    const quint8 s2 = quint8(seed.at(2));
    const quint8 s3 = quint8(seed.at(3));
    QByteArray key(SeedBytes, '\0');
    key[0] = char(quint8(s0 * (C1 * s0 + C2 * s1) - C3 * s1 * s1));
    key[1] = char(quint8(s0 * (C1 - C4 * s1) - C3 * s1));
    key[2] = char(quint8(-(s3 * (C5 * s2 + C3 * s3))));
    key[3] = char(quint8(s3 * (C6 * s2 - C3)));
    return key;
}

void ManLockLogic::vendorChanged(const QString &vehicleVendor)
{
    Q_UNUSED(vehicleVendor)
}

bool ManLockLogic::passiveLockInForce() const
{
    // A limit of passiveLockRpm - 1 marks a passive lock. A commanded lock sets 1200, 1500 or 0,
    // so an accepted key never lifts it.
    return ctx.lockStatus() == 8 && st.speedLimit == passiveLimit();
}

void ManLockLogic::power(bool on)
{
    // Power-off leaves the timers, the status and the limit as they are.
    if (!on)
        return;
    ctx.startTimer(LockTimer::Ecu, PowerRoundMs);
    // st outlives power cycles, so a lock set before switching off is reported again at the next
    // power-on.
    if (st.speedLimit < LockNoLimitRpm) {
        ctx.setLockStatus(8);
        ctx.reportEvent(lockedAtPowerOnText(st.speedLimit, settings().passiveLockRpm));
    }
    ctx.reportMaxRpm(st.speedLimit);
}

void ManLockLogic::ecuTimeout()
{
    // The timer keeps running at 100 ms after a seed: a passive lock already in force is not
    // applied (and reported) again on every tick.
    if (ctx.lockStatus() >= 6 && st.seedCount > 3 && !passiveLockInForce()) {
        // Applied only at a status of 6 or more (bind sets 6) and after at least four seeds since
        // the last accepted key. With passiveLockRpm 800, the limit becomes 799 and the report
        // shows 800.
        ctx.setLockStatus(8);
        st.speedLimit = passiveLimit();
        ctx.reportEvent(QStringLiteral("被动锁车 - 限速%1rpm").arg(settings().passiveLockRpm));
    }
}

QVector<quint32> ManLockLogic::receiveIds() const
{
    // Only the seed, bind and lock receive identifiers are listed; frames on the send identifiers
    // are never handed over.
    QVector<quint32> ids;
    appendReceiveId(ids, SeedRecvCanid);
    appendReceiveId(ids, BindRecvCanid);
    appendReceiveId(ids, LockRecvCanid);
    return ids;
}

void ManLockLogic::frameReceived(const QString &canid, const QString &data)
{
    const LockSettings &s = settings();
    const bool onHandshake = sameCanid(canid, s[SeedRecvCanid]);
    if (onHandshake && containsPattern(data, s[SeedRecvData]))
        seedRequest();
    // Checked after the seed test and only at step 3, so after a failed key (step 4) or an
    // accepted one, no further key frame is handled until the next seed.
    if (ctx.handshakeStep() == 3 && onHandshake && containsPattern(data, s[KeyRecvData]))
        keyFrame(data);
    // The step is read again after the handlers, so the frame just accepted as the key moves the
    // step from 5 to 6 here. A new seed request sets step 3 and returns here, which ends command
    // handling.
    const int step = ctx.handshakeStep();
    if (step <= 4)
        return;
    if (step == 5) {
        ctx.setHandshakeStep(6); // the accepted key itself
        return;
    }
    if (step == 6)
        command(canid, data);
}

void ManLockLogic::seedRequest()
{
    const LockSettings &s = settings();
    st.manSeed.clear();
    // Four bytes, each 0x00 to 0x0F, taken from randomNibble.
    for (int i = 0; i < SeedBytes; ++i)
        st.manSeed.append(char(randomNibble()));
    QByteArray frame = CanFrameText::parseHexBytes(s[SeedSendData]).left(8);
    // The template is padded with FF to at least six bytes so the seed always fits bytes 2 to 5.
    // For example, template DF FF AA BB CC DD FF FF and seed 03 0A 00 0F give DF FF 03 0A 00 0F FF
    // FF.
    if (frame.size() < SeedFirstByte + SeedBytes)
        frame.append(QByteArray(SeedFirstByte + SeedBytes - frame.size(), char(0xFF)));
    frame.replace(SeedFirstByte, SeedBytes, st.manSeed);
    ctx.sendLockFrame(s[SeedSendCanid], frame);
    ctx.setHandshakeStep(3);
    // The Ecu timer restarts at 100 ms, so ecuTimeout checks for a passive lock soon after each
    // seed.
    ctx.startTimer(LockTimer::Ecu, SeedRoundMs);
    // Only an accepted key resets this count.
    ++st.seedCount;
    ctx.reportEvent(QStringLiteral("握手中 - 随机值：0x%1").arg(upperHex(st.manSeed)));
}

void ManLockLogic::keyFrame(const QString &data)
{
    const QString expected = upperHex(keyCheck(settings().vehicleVendor, st.manSeed));
    // Eight hex digits from offset 4 of the payload text; a shorter payload gives fewer digits and
    // fails the check.
    const QString received = data.mid(KeyDigit, KeyDigits);
    if (expected.isEmpty() || received.size() != KeyDigits ||
        received.compare(expected, Qt::CaseInsensitive) != 0) {
        // Step 4 stops command handling until the next seed request restarts the handshake.
        ctx.setHandshakeStep(4);
        ctx.reportEvent(QStringLiteral("握手失败 - 密钥不匹配"));
        return;
    }
    // The key answer goes out on the seed send identifier, since there is no key identifier field.
    sendHexFrame(settings()[SeedSendCanid], settings()[KeySendData]);
    ctx.setHandshakeStep(5);
    ctx.reportEvent(QStringLiteral("握手成功 - 密钥：0x%1").arg(expected));
    st.seedCount = 0;
    // Only a passive lock is lifted here; a commanded lock stays.
    if (passiveLockInForce()) {
        st.speedLimit = LockNoLimitRpm;
        ctx.setLockStatus(10);
        ctx.reportEvent(QStringLiteral("被动锁车 - 解除限速"));
    }
}

void ManLockLogic::command(const QString &canid, const QString &data)
{
    const LockSettings &s = settings();
    const bool onBind = sameCanid(canid, s[BindRecvCanid]);
    const bool onLock = sameCanid(canid, s[LockRecvCanid]);
    // The patterns are tried in this order, so a payload matching both the bind and the unbind
    // pattern counts as a bind.
    if (onBind && containsPattern(data, s[BindRecvData])) {
        ctx.setLockStatus(6);
        sendHexFrame(s[BindSendCanid], s[BindSendData]);
        ctx.reportEvent(QStringLiteral("已绑定"));
    } else if (onBind && containsPattern(data, s[UnbindRecvData])) {
        // Unbinding stops the Ecu timer, so no passive lock can follow until the next power-on
        // starts it again.
        ctx.stopTimer(LockTimer::Ecu);
        ctx.setLockStatus(4);
        sendHexFrame(s[BindSendCanid], s[UnbindSendData]);
        st.speedLimit = LockNoLimitRpm;
        ctx.reportEvent(QStringLiteral("已解绑"));
    } else if (onLock && containsPattern(data, s[LockRecvData])) {
        // Lock and unlock need a status above 5, which only a bind (status 6) or a later lock or
        // unlock gives.
        if (ctx.lockStatus() <= 5) {
            ctx.reportEvent(QStringLiteral("未绑定"));
            return;
        }
        // The status and the answer frame are set before the mode is read, so an unknown mode
        // still leaves status 8 with the old limit.
        ctx.setLockStatus(8);
        sendHexFrame(s[LockSendCanid], s[LockSendData]);
        // Hex digits 2 and 3 are payload byte 1; for example, payload "feaf…" selects the 1200 rpm
        // limit.
        const QString mode = data.mid(2, 2).toUpper();
        if (mode == QLatin1String("AF")) {
            st.speedLimit = 1200;
            ctx.reportEvent(QStringLiteral("锁车配置 - 限速1200rpm"));
        } else if (mode == QLatin1String("C3")) {
            st.speedLimit = 1500;
            ctx.reportEvent(QStringLiteral("锁车配置 - 限速1500rpm"));
        } else if (mode == QLatin1String("7D")) {
            st.speedLimit = 0;
            ctx.reportEvent(QStringLiteral("锁车配置 - 发动机熄火"));
        } else if (mode.size() < 2) {
            ctx.reportEvent(QStringLiteral("锁车配置 - 模式错误：缺少模式字节"));
        } else {
            ctx.reportEvent(QStringLiteral("锁车配置 - 模式错误：0x%1").arg(mode));
        }
    } else if (onLock && containsPattern(data, s[UnlockRecvData])) {
        if (ctx.lockStatus() <= 5) {
            ctx.reportEvent(QStringLiteral("未绑定"));
            return;
        }
        ctx.setLockStatus(10);
        sendHexFrame(s[LockSendCanid], s[UnlockSendData]);
        st.speedLimit = LockNoLimitRpm;
        ctx.reportEvent(QStringLiteral("锁车配置 - 解除限制"));
    }
}
