/*
 * Simulates the ECU side of the KangMingSi lock. frameReceived answers a bind or seed request on
 * the bind identifier with a fresh seven-value seed and records the handshake step. Later frames
 * on the lock identifier go through handshake, which leads to finishActivation (three frames, two
 * enciphered blocks) or to command (one block). A non-empty gpsid in st marks the bound state, and
 * power and ecuTimeout use it to run the 100 ms status rounds. The seed must go out before the
 * enciphered frames, because both decipher paths derive their chaining value from it.
 */
#include "features/kangmingsilocklogic.h"

#include "can/canframetext.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcKangMingSi, "kestrel.lock.kangmingsi")

namespace
{
// One answer byte plus seven seed bytes fill one eight-byte frame, and the first CheckBytes of the
// seed come back deciphered as the activation check.
constexpr int SeedBytes = 7;
constexpr int CheckBytes = 4;
// Rewritten into status[0] before each activation or command reply; the status array also starts
// with this value.
constexpr quint8 StatusLeadByte = 0xB1;

// Copies the eight status bytes into a frame payload in order.
QByteArray bytesOf(const std::array<quint8, 8> &a)
{
    return QByteArray(reinterpret_cast<const char *>(a.data()), int(a.size()));
}

QString upperHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}
} // namespace

// Any vendor change drops the binding. With gpsid empty, power starts no status rounds and seed
// requests are refused.
void KangMingSiLockLogic::vendorChanged(const QString &vehicleVendor)
{
    Q_UNUSED(vehicleVendor)
    st.gpsid.clear();
}

void KangMingSiLockLogic::clearTerminalId()
{
    st.gpsid.clear();
}

void KangMingSiLockLogic::power(bool on)
{
    // Power-off does nothing here; the controller stops every timer itself when power goes.
    if (!on)
        return;
    const LockSettings &s = settings();
    // The key is read again at each power-on, so a changed encryptionKey takes effect at the next
    // power cycle.
    lockKey = TeaCipher::parseKeyText(s.encryptionKey);
    qCDebug(lcKangMingSi, "securitykey 0x%08X 0x%08X 0x%08X 0x%08X", lockKey[0], lockKey[1], lockKey[2],
            lockKey[3]);
    if (!st.gpsid.isEmpty()) {
        setLockBits(st.status[1], 6, 2, 3);
        // Speeds of 3500 rpm and above are no limit, as for the speed command itself: a bound
        // ECU that never got a speed command starts unlimited.
        if (st.speedLimit < LockNoLimitRpm) {
            ctx.setLockStatus(8);
            // A limit equal to passiveLimit() is the passive lock set by ecuTimeout, and it gets
            // field value 2 instead of 1.
            const bool passive = st.speedLimit == passiveLimit();
            setLockBits(st.status[1], 4, 2, passive ? 2 : 1);
            ctx.reportEvent(lockedAtPowerOnText(st.speedLimit, s.passiveLockRpm));
        } else {
            setLockBits(st.status[1], 4, 4, 0xF);
        }
        // The count restarts, so the terminal gets the full SilentRoundsBeforeLock rounds after
        // each power-on.
        st.silentRounds = 0;
        sendStatus();
        ctx.startTimer(LockTimer::Ecu, RoundMs);
    }
    // Reported even when unbound; the controller clamps it into 0..LockNoLimitRpm.
    ctx.reportMaxRpm(st.speedLimit);
}

// Runs every RoundMs while bound, and each call counts one silent round and sends one status
// frame. The lock fires on the call that finds the count equal to SilentRoundsBeforeLock, which is
// the 21st call after a reset to 0. That call stops the timer, so its status frame is the last one
// sent until a frame arrives.
void KangMingSiLockLogic::ecuTimeout()
{
    if (st.gpsid.isEmpty())
        return;
    if (st.silentRounds == SilentRoundsBeforeLock) {
        ctx.setLockStatus(8);
        setLockBits(st.status[1], 2, 4, 0x9);
        ctx.stopTimer(LockTimer::Ecu);
        st.speedLimit = passiveLimit();
        ctx.reportEvent(QStringLiteral("被动锁车 - 限速%1rpm").arg(settings().passiveLockRpm));
    }
    ++st.silentRounds;
    sendStatus();
}

QVector<quint32> KangMingSiLockLogic::receiveIds() const
{
    // The controller drops every frame that is not on these two configured identifiers before
    // frameReceived sees it.
    QVector<quint32> ids;
    appendReceiveId(ids, BindRecvCanid);
    appendReceiveId(ids, LockRecvCanid);
    return ids;
}

void KangMingSiLockLogic::frameReceived(const QString &canid, const QString &data)
{
    const LockSettings &s = settings();
    if (sameCanid(canid, s[BindRecvCanid])) {
        int step = 0;
        // The bind pattern is tested first, so data matching both patterns starts an activation.
        if (containsPattern(data, s[BindRecvData])) {
            step = HandshakeActivation;
        } else if (containsPattern(data, s[SeedRecvData])) {
            // A command needs a bound terminal ID to check against, so an unbound ECU only reports
            // the request.
            if (st.gpsid.isEmpty()) {
                ctx.reportEvent(QStringLiteral("未绑定"));
                return;
            }
            step = HandshakeCommand;
        }
        if (step != 0) {
            ctx.setHandshakeStep(step);
            // Any request pauses the status rounds, and nothing in this logic restarts them before
            // the next power-on.
            ctx.stopTimer(LockTimer::Ecu);
            // A new seed for each request: the chaining value comes from it, and the activation
            // check compares against its first four bytes.
            st.kmsseed.clear();
            for (int i = 0; i < SeedBytes; ++i)
                st.kmsseed.append(char(randomNibble()));
            ctx.sendLockFrame(s[BindSendCanid], char(SeedAnswerByte) + st.kmsseed);
            return;
        }
        // Neither request: the frame may still be enciphered data when both share an identifier.
    }
    // Not an else: when both identifiers are the same, a frame matching neither request falls
    // through to here.
    if (sameCanid(canid, s[LockRecvCanid])) {
        ctx.stopTimer(LockTimer::Ecu);
        handshake(CanFrameText::parseHexBytes(data));
    }
}

// Any frame on the lock identifier counts as the terminal speaking. It resets the silent rounds
// and lifts a passive lock (status 8 with the passive limit) to status 10, and only then is the
// frame read according to the current handshake step.
void KangMingSiLockLogic::handshake(const QByteArray &bytes)
{
    st.silentRounds = 0;
    if (ctx.lockStatus() == 8 && st.speedLimit == passiveLimit()) {
        st.speedLimit = LockNoLimitRpm;
        ctx.setLockStatus(10);
        ctx.reportEvent(QStringLiteral("被动锁车 - 解除限速"));
    }
    switch (ctx.handshakeStep()) {
    case HandshakeActivation:
        if (bytes.isEmpty())
            return;
        // The first byte numbers the frame. Frame 1 starts the buffer, 2 appends seven bytes, and
        // 3 appends two and deciphers, giving 7 + 7 + 2 = 16. Any other number is ignored.
        switch (quint8(bytes.at(0))) {
        case 1:
            activation = bytes.mid(1, 7);
            break;
        case 2:
            activation += bytes.mid(1, 7);
            break;
        case 3:
            activation += bytes.mid(1, 2);
            finishActivation();
            break;
        default:
            break;
        }
        break;
    case HandshakeCommand:
        command(bytes);
        break;
    default:
        break;
    }
}

// The deciphered 16 bytes split into 8 key bytes, 4 terminal ID bytes and 4 check bytes. The check
// must equal the first four seed bytes; otherwise the earlier binding stays as it was. Either way
// one status frame is sent.
void KangMingSiLockLogic::finishActivation()
{
    st.status[0] = StatusLeadByte;
    const QByteArray iv = TeaCipher::chainingValue(st.kmsseed);
    if (activation.size() < ActivationBytes || iv.isEmpty()) {
        // Frame 3 before frames 1 and 2 delivered their 14 bytes: nothing to decipher.
        st.status[1] &= 0x3C;
        ctx.reportEvent(QStringLiteral("激活解密错误 - 数据不足16字节(%1字节)").arg(activation.size()));
        sendStatus();
        return;
    }
    const QByteArray plain = TeaCipher::decipherTwoBlocks(activation.left(ActivationBytes), iv, lockKey);
    const QByteArray check = plain.mid(12, CheckBytes);
    if (check == st.kmsseed.left(CheckBytes)) {
        st.mkey = plain.left(8);
        st.gpsid = plain.mid(8, 4);
        st.status[1] = 0x71;
        setLockBits(st.status[2], 0, 4, 4);
        setLockBits(st.status[5], 0, 3, 4);
        ctx.setLockStatus(6);
        ctx.reportEvent(QStringLiteral("已绑定"));
        qCDebug(lcKangMingSi).noquote()
            << QStringLiteral("mkey:0x%1, gpsid:0x%2").arg(upperHex(st.mkey), upperHex(st.gpsid)) << "kmsseed"
            << upperHex(st.kmsseed) << "deseed" << upperHex(check);
    } else {
        st.status[1] &= 0x3C;
        ctx.reportEvent(QStringLiteral("激活解密错误 - SEED 0x%1 0x%2")
                            .arg(upperHex(st.kmsseed.left(CheckBytes)), upperHex(check)));
    }
    sendStatus();
}

// Deciphers one block. Byte 0 is the command, bytes 1 to 4 must match the bound terminal ID, and
// bytes 5 and 6 hold a little-endian value. Command 0 sets the speed limit, command 1 unbinds, and
// any other command only confirms the ID check.
void KangMingSiLockLogic::command(const QByteArray &bytes)
{
    st.status[0] = StatusLeadByte;
    const QByteArray iv = TeaCipher::chainingValue(st.kmsseed);
    if (bytes.size() < TeaCipher::BlockSize || iv.isEmpty()) {
        setLockBits(st.status[1], 6, 2, 0);
        ctx.reportEvent(QStringLiteral("握手解密错误 - 数据不足8字节(%1字节)").arg(bytes.size()));
        sendStatus();
        return;
    }
    const QByteArray plain = TeaCipher::decipherChained(bytes.left(TeaCipher::BlockSize), iv, lockKey);
    const quint8 cmd = quint8(plain.at(0));
    const QByteArray received = plain.mid(1, 4);
    const int value = quint8(plain.at(5)) | (quint8(plain.at(6)) << 8);
    qCDebug(lcKangMingSi, "deratespeed:0x%04X", value);
    qCDebug(lcKangMingSi) << "data" << upperHex(bytes) << "bKangMingSiLock.gpsid" << upperHex(st.gpsid)
                          << "bagpsid" << upperHex(received);
    // Rejected both when unbound and on a mismatch; the limit and the binding stay unchanged.
    if (st.gpsid.isEmpty() || received != st.gpsid) {
        setLockBits(st.status[1], 6, 2, 0);
        ctx.reportEvent(
            QStringLiteral("握手解密错误 - GPSID 0x%1 0x%2").arg(upperHex(st.gpsid), upperHex(received)));
        sendStatus();
        return;
    }
    setLockBits(st.status[1], 6, 2, 1);
    if (cmd == 0) {
        // The low three bits are dropped, so the echoed value is exactly limit × 8. For example,
        // 0x2EE5 stores bytes 0xE0 and 0x2E and sets a limit of 12005 / 8 = 1500 rpm.
        const int stored = value & ~0x7;
        st.status[3] = quint8(stored & 0xFF);
        st.status[4] = quint8(stored >> 8);
        st.speedLimit = value / 8;
        if (st.speedLimit < LockNoLimitRpm) {
            ctx.setLockStatus(8);
            setLockBits(st.status[1], 4, 2, 1);
            // A limit of 0 is reported as engine stop.
            ctx.reportEvent(st.speedLimit == 0 ? QStringLiteral("锁车配置 - 发动机熄火")
                                               : QStringLiteral("锁车配置 - 限速%1rpm").arg(st.speedLimit));
        } else {
            ctx.setLockStatus(10);
            setLockBits(st.status[1], 4, 2, 0);
            ctx.reportEvent(QStringLiteral("锁车配置 - 解锁配置"));
        }
    } else if (cmd == 1) {
        ctx.setLockStatus(4);
        setLockBits(st.status[5], 0, 3, 0);
        st.status[1] &= 0xCC;
        setLockBits(st.status[2], 0, 4, 0);
        st.status[3] = 0xFF;
        st.status[4] = 0xFF;
        ctx.reportEvent(QStringLiteral("已解绑"));
        st.gpsid.clear();
        // An unbound ECU limits nothing: an ordered limit ends with the binding.
        st.speedLimit = LockNoLimitRpm;
    }
    sendStatus();
}

// Status goes out on the bind send identifier, the same identifier as the seed answer.
void KangMingSiLockLogic::sendStatus()
{
    ctx.sendLockFrame(settings()[BindSendCanid], bytesOf(st.status));
}
