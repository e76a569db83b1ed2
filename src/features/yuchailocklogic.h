#ifndef YUCHAILOCKLOGIC_H
#define YUCHAILOCKLOGIC_H

#include "features/locklogic.h"

#include <array>

// What the YuChai logic remembers for the whole run.
struct YuChaiLockState {
    int speedLimit = LockNoLimitRpm;
    QString gpsid; // 8 upper-case hex digits; empty = not bound
    quint8 lockCmd = 0;
    QString md5pwd;    // 16 hex digits of the current seed's digest
    QString handpwd;   // expected handshake key; empty = a new seed is needed
    QString unbindpwd; // 4 hex digits
    QString lockpwd;   // 8 hex digits
    QString unlockpwd; // 4 hex digits from the bind frame; stored only
    std::array<quint8, 8> status{0x00, 0x00, 0x00, 0x00, 0x33, 0x30, 0xF2, 0xFC};
};

// Passwords of one seed.
struct YuChaiPasswords {
    QString md5pwd;
    QString handpwd;
    QString unbindpwd;
    QString lockpwd;
};

// Bosch / YuChai: the terminal binds with its 4-byte ID and asks for a handshake with the J1939
// request 18EA0021 / PGN FD01; the seed frame carries four random bytes and the status bits;
// handshake, unbind and lock passwords come from MD5 over the seed and a fixed salt, mapped to
// a 62-character alphabet, interleaved with the terminal ID.
class YuChaiLockLogic : public LockLogic
{
public:
    using LockLogic::LockLogic;

    static constexpr quint32 RequestCanid = 0x18EA0021;
    static constexpr quint32 Salt = 0x5C0F92D6; // appended little-endian
    static constexpr int RoundMs = 3000;
    static constexpr int KeyRoundMs = 1000;
    static constexpr int BoundRoundMs = 20000;
    static constexpr int SeedLifetimeMs = 20000;

    void vendorChanged(const QString &vehicleVendor) override;
    void power(bool on) override;
    void ecuTimeout() override;
    void frameReceived(const QString &canid, const QString &data) override;
    QVector<quint32> receiveIds() const override;
    void clearTerminalId() override;

    // Sends the seed and status frame, drawing a new seed when none is pending.
    void seed(const QString &vehicleVendor, const QString &gpsid);

    // The 8 characters the digest is taken over, and the passwords of a 4-byte seed.
    static QByteArray digestInput(const QByteArray &seed);
    static YuChaiPasswords derivePasswords(const QByteArray &seed, const QString &gpsid);

    const YuChaiLockState &state() const { return st; }
    int requestWait() const { return waitMs; }

private:
    bool keyCheck(const QString &data);
    void request();
    void bindFamily(const QString &data);
    void lockCommand(const QString &data);
    void passiveLock();
    void sendStatus(LockFrameField canidField);
    bool handshakePassed() const;

    YuChaiLockState st;
    int waitMs = 0;
};

#endif // YUCHAILOCKLOGIC_H
