#ifndef WEICHAILOCKLOGIC_H
#define WEICHAILOCKLOGIC_H

#include "features/locklogic.h"

#include <array>
#include <optional>

// What the WeiChai logic remembers for the whole run, across power cycles and logic changes.
struct WeiChaiLockState {
    int roundCount = 0; // handshake rounds since power-on
    int seedCount = 0;  // seeds since the last accepted key
    int speedLimit = LockNoLimitRpm;
    QString gpsid;    // 6 hex digits from the bind frame
    QString solidKey; // 6 hex digits from the bind frame; empty = not bound
    QString md5Key;   // 16 upper-case hex digits expected for the current seed
    std::array<quint8, 8> status{};
};

// Bosch / WeiChai: bind with terminal ID and fixed key, a seed/key handshake after every
// power-on (key = first 8 bytes of MD5 over fixed key and seed), lock commands at 0.125 rpm per
// bit, passive lock after three unanswered seeds, periodic state and identify frames.
class WeiChaiLockLogic : public LockLogic
{
public:
    using LockLogic::LockLogic;

    static constexpr int FirstRoundMs = 1270;
    static constexpr int EarlyRoundMs = 2000;
    static constexpr int LateRoundMs = 20000;
    static constexpr int ReleaseAbove = 0x6D5F; // speed values above this release the limit

    void vendorChanged(const QString &vehicleVendor) override;
    void power(bool on) override;
    void ecuTimeout() override;
    void stateTimeout() override;
    void identifyTimeout() override;
    void frameReceived(const QString &canid, const QString &data) override;
    QVector<quint32> receiveIds() const override;

    // Sends a seed (5 random bytes and bytes 5..7 of the seed template) and computes its key.
    void seed(const QString &vehicleVendor, const QString &solidkey);

    // Key of a seed: first 16 hex digits (upper case) of MD5 over the first 8 bytes of
    // fixed key text followed by seed text.
    static QString md5KeyFor(const QString &solidKey, const QString &seedText);

    const WeiChaiLockState &state() const { return st; }

private:
    bool keyCheck(const QString &canid, const QString &data);
    void bind(const QString &data);
    void unbind(const QString &data);
    void lockCommand(const QString &data);
    void sendStatus(LockFrameField canidField);
    void storeStateContent();

    WeiChaiLockState st;
    std::optional<std::array<quint8, 8>> storedStatus;
};

#endif // WEICHAILOCKLOGIC_H
