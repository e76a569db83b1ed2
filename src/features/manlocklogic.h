#ifndef MANLOCKLOGIC_H
#define MANLOCKLOGIC_H

#include "features/locklogic.h"

// What the MAN logic remembers for the whole run.
struct ManLockState {
    int seedCount = 0; // seeds since the last accepted key
    int speedLimit = LockNoLimitRpm;
    QByteArray manSeed; // 4 bytes, each 0x00 .. 0x0F
};

// Bosch / MAN: table-driven. A seed request gets four random bytes in the seed template, the
// key is a byte formula of the seed, and only between an accepted key and the next seed request
// are bind, unbind, lock (modes AF 1200 rpm, C3 1500 rpm, 7D stop) and unlock requests acted on,
// each answered with its configured frame.
class ManLockLogic : public LockLogic
{
public:
    using LockLogic::LockLogic;

    // Coefficients of the key formula (a terminal must use the same ones).
    static constexpr quint8 C1 = 7;
    static constexpr quint8 C2 = 13;
    static constexpr quint8 C3 = 5;
    static constexpr quint8 C4 = 3;
    static constexpr quint8 C5 = 11;
    static constexpr quint8 C6 = 17;

    static constexpr int PowerRoundMs = 5000;
    static constexpr int SeedRoundMs = 100;

    void vendorChanged(const QString &vehicleVendor) override;
    void power(bool on) override;
    void ecuTimeout() override;
    void frameReceived(const QString &canid, const QString &data) override;
    QVector<quint32> receiveIds() const override;

    // Key of a 4-byte seed s0..s3, every product and sum modulo 256:
    //   k0 = s0 (c1 s0 + c2 s1) - c3 s1 s1     k1 = s0 (c1 - c4 s1) - c3 s1
    //   k2 = -s3 (c5 s2 + c3 s3)               k3 = s3 (c6 s2 - c3)
    // Empty for a seed that is not 4 bytes.
    static QByteArray keyCheck(const QString &vehicleVendor, const QByteArray &seed);

    const ManLockState &state() const { return st; }

private:
    void seedRequest();
    void keyFrame(const QString &data);
    void command(const QString &canid, const QString &data);
    bool passiveLockInForce() const;

    ManLockState st;
};

#endif // MANLOCKLOGIC_H
