/*
 * Simulates a YuChai lock ECU through LockLogic's hooks, with every answer being the 8-byte
 * st.status. A request frame leads either to a seed, when a terminal ID is known, or to an unbound
 * answer. A seed puts 4 random bytes into status bytes 0..3 and derives the handshake, unbind and
 * lock passwords from them and the terminal ID. Key, bind-family and lock frames are checked
 * against those passwords, and ECU timeouts expire old seeds or apply the passive limit.
 */
#include "features/yuchailocklogic.h"

#include "can/canframetext.h"

#include <QCryptographicHash>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcYuChai, "kestrel.lock.yuchai")

namespace
{
const char Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Each digest input byte picks a character by its value modulo 62: a byte of 65 gives index 3, the
// character '3'.
constexpr int AlphabetSize = 62;
constexpr int SeedBytes = 4;
constexpr int FrameDigits = 16;
const char RequestPgnPattern[] = "01FD";
const char RequestCanidText[] = "18EA0021";
const char ZeroKey[] = "0000000000000000";

QByteArray bytesOf(const std::array<quint8, 8> &a)
{
    return QByteArray(reinterpret_cast<const char *>(a.data()), int(a.size()));
}

// Extracts width bits starting at bit low: bitsOf(0x30, 4, 2) is 3.
unsigned bitsOf(quint8 byte, int low, int width)
{
    return (byte >> low) & ((1u << width) - 1u);
}
} // namespace

QByteArray YuChaiLockLogic::digestInput(const QByteArray &seed)
{
    // Takes four seed bytes, then the four Salt bytes lowest first, and turns each into one
    // Alphabet character, so eight characters are hashed.
    QByteArray bytes = seed.left(SeedBytes);
    for (int i = 0; i < 4; ++i)
        bytes.append(char((Salt >> (8 * i)) & 0xFF));
    QByteArray chars;
    for (const char b : bytes)
        chars.append(Alphabet[quint8(b) % AlphabetSize]);
    return chars;
}

YuChaiPasswords YuChaiLockLogic::derivePasswords(const QByteArray &seed, const QString &gpsid)
{
    YuChaiPasswords p;
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(digestInput(seed), QCryptographicHash::Md5).toHex().toUpper());
    // md5pwd is hex digits 8..23 of the 32-digit digest, and the other passwords are cut from it.
    p.md5pwd = digest.mid(8, 16);
    const QString pairs = p.md5pwd.mid(4, 8);
    const QString g = gpsid.toUpper();
    // Digits 4..11 of md5pwd alternate in pairs with the terminal ID's digits: "11223344" and ID
    // "AABBCCDD" give "11AA22BB33CC44DD". A terminal ID shorter than 8 digits gives a shorter
    // password, which keyCheck's 16-digit length test never accepts.
    for (int i = 0; i < 4; ++i)
        p.handpwd += pairs.mid(2 * i, 2) + g.mid(2 * i, 2);
    p.unbindpwd = p.md5pwd.right(4);
    p.lockpwd = p.md5pwd.left(8);
    return p;
}

void YuChaiLockLogic::vendorChanged(const QString &vehicleVendor)
{
    Q_UNUSED(vehicleVendor)
    st.gpsid.clear();
}

void YuChaiLockLogic::clearTerminalId()
{
    st.gpsid.clear();
}

bool YuChaiLockLogic::handshakePassed() const
{
    // True only when bits 4..5 of status byte 5 hold 1, the value keyCheck writes for an accepted
    // key.
    return bitsOf(st.status[5], 4, 2) == 1;
}

void YuChaiLockLogic::power(bool on)
{
    if (!on)
        return;
    if (st.speedLimit < LockNoLimitRpm) {
        ctx.setLockStatus(8);
        ctx.reportEvent(lockedAtPowerOnText(st.speedLimit, settings().passiveLockRpm));
    }
    // Each power cycle starts without a passed handshake and repeats the last accepted lock
    // command in bits 6..7 of byte 4.
    setLockBits(st.status[5], 4, 2, 3);
    setLockBits(st.status[7], 0, 2, 0);
    setLockBits(st.status[4], 6, 2, st.lockCmd);
    ctx.startTimer(LockTimer::Ecu, RoundMs);
    ctx.reportMaxRpm(st.speedLimit);
}

void YuChaiLockLogic::seed(const QString &vehicleVendor, const QString &gpsid)
{
    Q_UNUSED(vehicleVendor)
    if (!handshakePassed() && st.handpwd.isEmpty()) {
        ctx.setHandshakeStep(2);
        ctx.startTimer(LockTimer::Ecu, RoundMs);
        QByteArray seedBytes;
        for (int i = 0; i < SeedBytes; ++i)
            seedBytes.append(char(randomNibble()));
        const YuChaiPasswords p = derivePasswords(seedBytes, gpsid);
        st.md5pwd = p.md5pwd;
        st.handpwd = p.handpwd;
        st.unbindpwd = p.unbindpwd;
        st.lockpwd = p.lockpwd;
        for (int i = 0; i < SeedBytes; ++i)
            st.status[size_t(i)] = quint8(seedBytes.at(i));
        qCDebug(lcYuChai) << "gpsid" << gpsid << "md5pwd" << p.md5pwd << "handpwd" << p.handpwd << "unbindpwd"
                          << p.unbindpwd << "lockpwd" << p.lockpwd;
        ctx.reportEvent(QStringLiteral("握手中 - 随机值：0x%1, 终端ID：0x%2")
                            .arg(QString::fromLatin1(seedBytes.toHex().toUpper()), gpsid.toUpper()));
    }
    sendStatus(SeedSendCanid);
    // Written after sending, so it first appears in the next status frame.
    setLockBits(st.status[7], 0, 2, 1);
}

QVector<quint32> YuChaiLockLogic::receiveIds() const
{
    QVector<quint32> ids;
    appendReceiveId(ids, SeedRecvCanid);
    ids.append(RequestCanid);
    appendReceiveId(ids, BindRecvCanid);
    appendReceiveId(ids, LockRecvCanid);
    return ids;
}

void YuChaiLockLogic::frameReceived(const QString &canid, const QString &data)
{
    const LockSettings &s = settings();
    // The first matching rule decides. A frame on the seed-receive ID is always treated as a key
    // and nothing else.
    if (sameCanid(canid, s[SeedRecvCanid])) {
        ctx.setHandshakeStep(keyCheck(data) ? 5 : 4);
        return;
    }
    if (sameCanid(canid, QLatin1String(RequestCanidText)) &&
        containsPattern(data, QLatin1String(RequestPgnPattern))) {
        request();
        return;
    }
    if (sameCanid(canid, s[BindRecvCanid]) && containsPattern(data, s[BindRecvData])) {
        bindFamily(data);
        return;
    }
    if (sameCanid(canid, s[LockRecvCanid]))
        lockCommand(data);
}

void YuChaiLockLogic::request()
{
    // With a terminal ID known, a request is answered with a seed. Without one, the unbound status
    // goes out on the bind CAN ID and handshake step 1 starts.
    if (!st.gpsid.isEmpty()) {
        seed(settings().vehicleVendor, st.gpsid);
        return;
    }
    ctx.setHandshakeStep(1);
    ctx.setLockStatus(4);
    setLockBits(st.status[5], 4, 2, 3);
    setLockBits(st.status[5], 6, 2, 0);
    setLockBits(st.status[7], 2, 2, 3);
    sendStatus(BindSendCanid);
    setLockBits(st.status[7], 0, 2, 1);
    ctx.startTimer(LockTimer::Ecu, RoundMs);
}

bool YuChaiLockLogic::keyCheck(const QString &data)
{
    if (data.contains(QLatin1String(ZeroKey))) {
        st.handpwd.clear(); // the next request draws a new seed
        return handshakePassed();
    }
    ctx.startTimer(LockTimer::Ecu, KeyRoundMs);
    setLockBits(st.status[7], 0, 2, 1);
    // The whole 8-byte key must equal the expected one: a shorter frame is a wrong key, not a
    // piece of the right one.
    if (data.size() == FrameDigits && !st.handpwd.isEmpty() &&
        data.compare(st.handpwd, Qt::CaseInsensitive) == 0) {
        setLockBits(st.status[5], 4, 2, 1);
        setLockBits(st.status[7], 2, 2, 3);
        ctx.reportEvent(QStringLiteral("握手成功 - 密钥：0x%1").arg(data.toUpper()));
    } else {
        setLockBits(st.status[5], 4, 2, 0);
        setLockBits(st.status[7], 2, 2, 3);
        ctx.reportEvent(
            QStringLiteral("握手失败 - 密钥不匹配 0x%1 0x%2").arg(data.toUpper(), st.handpwd.toUpper()));
    }
    sendStatus(BindSendCanid);
    const bool passed = handshakePassed();
    // Only the passive limit is lifted; limits set by lock commands stay.
    if (passed && ctx.lockStatus() == 8 && st.speedLimit == passiveLimit()) {
        st.speedLimit = LockNoLimitRpm;
        ctx.setLockStatus(10);
        ctx.reportEvent(QStringLiteral("被动锁车 - 解除限速"));
    }
    return passed;
}

void YuChaiLockLogic::bindFamily(const QString &data)
{
    if (data.size() < FrameDigits) {
        ctx.reportEvent(QStringLiteral("绑定失败 - 数据不足8字节"));
        return;
    }
    // Splits the text at digits 0..3, 4..11 and 12..15. "1234AABBCCDD5678" gives a = 1234, g =
    // AABBCCDD and u = 5678, which falls through to the bind case.
    const QString a = data.mid(0, 4).toUpper();
    const QString g = data.mid(4, 8).toUpper();
    const QString u = data.mid(12, 4).toUpper();
    qCDebug(lcYuChai) << "unbindpwd" << a << "gpsid" << g << "unlockpwd" << u;
    const QString zeroId = QStringLiteral("00000000");

    // A terminal ID change is allowed after an accepted key (step 5), or when the ID sent is the
    // one already held.
    if (a == QLatin1String("0000") && g != zeroId) {
        if (ctx.handshakeStep() == 5 || g == st.gpsid) {
            st.gpsid = g;
            st.unlockpwd = u;
            ctx.writeTerminalId(g);
            setLockBits(st.status[7], 2, 2, 3);
            ctx.reportEvent(QStringLiteral("更换终端ID - GPSID 0x%1 成功").arg(g));
        } else {
            setLockBits(st.status[7], 2, 2, 2);
            ctx.reportEvent(QStringLiteral("更换终端ID - GPSID 0x%1 失败").arg(g));
        }
        sendStatus(BindSendCanid);
        return;
    }
    // Unbinding is refused below status 6 and in the locked status 8. Otherwise a must equal the
    // unbind password of the current seed.
    if (g == zeroId && u == QLatin1String("0000")) {
        const int status = ctx.lockStatus();
        if (status < 6 || status == 8) {
            ctx.reportEvent(QStringLiteral("解绑失败 - 不在解锁状态"));
        } else if (st.unbindpwd.isEmpty() || a.compare(st.unbindpwd, Qt::CaseInsensitive) != 0) {
            ctx.reportEvent(
                QStringLiteral("解绑失败 - 解绑密码错误 0x%1 0x%2").arg(a, st.unbindpwd.toUpper()));
        } else {
            ctx.stopTimer(LockTimer::Ecu);
            ctx.clearTerminalIds();
            ctx.setLockStatus(4);
            setLockBits(st.status[5], 6, 2, 0);
            st.gpsid.clear();
            ctx.reportEvent(QStringLiteral("已解绑"));
            sendStatus(BindSendCanid);
        }
        return;
    }
    // Any other frame binds, but only when no ID is held or the same ID is sent again.
    if (st.gpsid.isEmpty() || g == st.gpsid) {
        st.gpsid = g;
        st.unlockpwd = u;
        ctx.writeTerminalId(g);
        setLockBits(st.status[5], 6, 2, 1);
        ctx.setLockStatus(6);
        ctx.startTimer(LockTimer::Ecu, BoundRoundMs);
        ctx.reportEvent(QStringLiteral("已绑定"));
        sendStatus(BindSendCanid);
    } else {
        ctx.reportEvent(QStringLiteral("绑定失败 - 已绑定 -> GPSID 0x%1").arg(st.gpsid));
    }
}

void YuChaiLockLogic::lockCommand(const QString &data)
{
    if (ctx.lockStatus() <= 5) {
        ctx.reportEvent(QStringLiteral("锁车配置 - 未绑定"));
        return;
    }
    if (data.size() < FrameDigits) {
        ctx.reportEvent(QStringLiteral("锁车配置 - 数据不足8字节"));
        return;
    }
    const QByteArray bytes = CanFrameText::parseHexBytes(data);
    // The command is the low two bits of byte 0 and the value is bytes 1..2 little-endian at 8 per
    // rpm (E8 03 gives 1000, so 125 rpm). The password is digits 8..15.
    const quint8 command = quint8(bytes.at(0)) & 0x03;
    const int value = quint8(bytes.at(1)) | (quint8(bytes.at(2)) << 8);
    const QString password = data.mid(8, 8).toUpper();
    qCDebug(lcYuChai, "lockcmd:0x%02x, lockRpm:%drpm", command, value / 8);
    if (st.lockpwd.isEmpty() || password.compare(st.lockpwd, Qt::CaseInsensitive) != 0) {
        ctx.reportEvent(QStringLiteral("锁车配置 - 密码错误 0x%1 0x%2").arg(st.lockpwd.toUpper(), password));
        return;
    }
    // Command 3 is stored and answered but changes neither the lock status nor the limit.
    st.lockCmd = command;
    switch (command) {
    case 0:
        ctx.setLockStatus(10);
        st.speedLimit = LockNoLimitRpm;
        ctx.reportEvent(QStringLiteral("锁车配置 - 解除限制"));
        break;
    case 1:
        ctx.setLockStatus(8);
        st.speedLimit = 0;
        ctx.reportEvent(QStringLiteral("锁车配置 - 停机"));
        break;
    case 2:
        ctx.setLockStatus(8);
        st.speedLimit = value / 8;
        ctx.reportEvent(QStringLiteral("锁车配置 - 限速或扭矩%1rpm").arg(st.speedLimit));
        break;
    default:
        break;
    }
    sendStatus(LockSendCanid);
}

void YuChaiLockLogic::ecuTimeout()
{
    if (st.gpsid.isEmpty())
        return;
    // waitMs adds up the intervals of the ECU timeouts. Past SeedLifetimeMs the seed is dropped:
    // the handshake field goes back to 3 and the handshake password is cleared, so the next seed
    // call draws a new one.
    waitMs += ctx.timerInterval(LockTimer::Ecu);
    if (waitMs > SeedLifetimeMs) {
        waitMs = 0;
        setLockBits(st.status[5], 4, 2, 3);
        st.handpwd.clear();
        return;
    }
    // Timeouts are handled only once bit 3 of byte 7 is set, which request and keyCheck do by
    // writing 3 at bits 2..3.
    if (!(st.status[7] & 0x08))
        return;
    // Step 1 (request answered without a terminal ID) and step 2 (seed sent, no key yet) both time
    // out into the passive limit.
    switch (ctx.handshakeStep()) {
    case 1:
        setLockBits(st.status[4], 2, 2, 2);
        setLockBits(st.status[5], 4, 4, 0x4);
        setLockBits(st.status[7], 0, 4, 0x0);
        ctx.reportEvent(QStringLiteral("请求信号超时"));
        passiveLock();
        break;
    case 2:
        setLockBits(st.status[4], 2, 2, 2);
        setLockBits(st.status[5], 6, 2, 1);
        setLockBits(st.status[7], 0, 4, 0x5);
        ctx.reportEvent(QStringLiteral("握手超时"));
        passiveLock();
        break;
    default:
        break;
    }
}

// Setting status 8 with exactly passiveLimit() lets a later accepted key lift the limit in
// keyCheck.
void YuChaiLockLogic::passiveLock()
{
    ctx.setLockStatus(8);
    st.speedLimit = passiveLimit();
    ctx.reportEvent(QStringLiteral("被动锁车 - 限速%1rpm").arg(settings().passiveLockRpm));
    sendStatus(BindSendCanid);
}

void YuChaiLockLogic::sendStatus(LockFrameField canidField)
{
    ctx.sendLockFrame(settings()[canidField], bytesOf(st.status));
}
