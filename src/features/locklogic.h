#ifndef LOCKLOGIC_H
#define LOCKLOGIC_H

#include "features/lockframeconfig.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

// Settings of the lock feature as the lock dialog holds them; pushed whole whenever a field
// changes, never read from the form on the frame path.
struct LockSettings {
    LockFrameConfig frames = LockFrameConfig::defaults();
    int passiveLockRpm = 800; // "被动锁车转速"
    bool identifyEnabled = false;
    QString identifyCanid;
    QString identifyData;
    int identifyPeriod = 1000; // ms
    bool stateEnabled = false;
    QString stateCanid;
    QString stateData;
    int statePeriod = 100; // ms
    QString encryptionKey; // "加密密钥(大端)" text, 16 blank-separated byte pairs
    QString vehicleVendor; // current text of the vehicle vendor box

    const QString &operator[](LockFrameField f) const { return frames[f]; }
};

enum class LockTimer { Ecu, State, Identify };

// No speed limit, in rpm.
constexpr int LockNoLimitRpm = 3500;

// What a lock logic may do: read the configured texts, send frames, report, run the three
// timers, and read and write the shared handshake step and lock status. The lock controller
// implements it; tests implement it over a plain record.
class LockLogicContext
{
public:
    virtual ~LockLogicContext() = default;

    virtual const LockSettings &settings() const = 0;
    // One frame on channel 0; dropped while the vehicle is not powered.
    virtual void sendLockFrame(const QString &canidText, const QByteArray &data) = 0;
    virtual void reportEvent(const QString &text) = 0;
    virtual void reportMaxRpm(int rpm) = 0;

    virtual void startTimer(LockTimer timer, int ms) = 0;
    virtual void stopTimer(LockTimer timer) = 0;
    // Changes the period; a running timer restarts with it.
    virtual void setTimerInterval(LockTimer timer, int ms) = 0;
    virtual int timerInterval(LockTimer timer) const = 0;

    virtual int lockStatus() const = 0;
    virtual void setLockStatus(int status) = 0;
    virtual int handshakeStep() const = 0;
    virtual void setHandshakeStep(int step) = 0;

    // Write-backs to the lock dialog: the state frame content and the bound terminal ID.
    virtual void writeStateContent(const QString &text) = 0;
    virtual void writeTerminalId(const QString &text) = 0;
    // "清除终端ID": every logic forgets its bound terminal, the lock status goes to 0.
    virtual void clearTerminalIds() = 0;

    virtual quint32 random32() = 0;
};

// One maker's lock protocol; the operations of its row in the lock-logic table. Received
// frames arrive as the identifier in 8 lower-case hex digits and the payload in lower-case hex.
class LockLogic
{
public:
    explicit LockLogic(LockLogicContext &context) : ctx(context) {}
    virtual ~LockLogic() = default;
    LockLogic(const LockLogic &) = delete;
    LockLogic &operator=(const LockLogic &) = delete;

    virtual void vendorChanged(const QString &vehicleVendor) { Q_UNUSED(vehicleVendor) }
    virtual void power(bool on) { Q_UNUSED(on) }
    virtual void ecuTimeout() {}
    virtual void stateTimeout() {}
    virtual void identifyTimeout() {}
    virtual void frameReceived(const QString &canid, const QString &data)
    {
        Q_UNUSED(canid)
        Q_UNUSED(data)
    }
    // The identifiers frameReceived acts on with the current settings; frames on any other
    // identifier are not handed over.
    virtual QVector<quint32> receiveIds() const { return {}; }
    // "清除终端ID".
    virtual void clearTerminalId() {}

    // Shared helpers, public for tests.
    // The field text without blanks (any white space).
    static QString compact(const QString &text);
    // True when the 8-digit identifier text names the same identifier as the field text.
    static bool sameCanid(const QString &canid, const QString &fieldText);
    // The identifier of a field when it can ever match a received one: exactly 8 hex digits.
    static std::optional<quint32> receiveId(const QString &fieldText);
    // True when the pattern text (blanks ignored) occurs in data, ignoring case.
    static bool containsPattern(const QString &data, const QString &patternText);
    // "已锁车 - 限速%1rpm": the passive lock speed when the limit is its marker, else the limit.
    static QString lockedAtPowerOnText(int speedLimit, int passiveLockRpm);
    // The byte of a random 32-bit number's top four bits (0x00 .. 0x0F).
    quint8 randomNibble() { return quint8(ctx.random32() >> 28); }

protected:
    const LockSettings &settings() const { return ctx.settings(); }
    // The data text as up to eight byte values on the identifier.
    void sendHexFrame(const QString &canidText, const QString &dataText);
    int passiveLimit() const { return settings().passiveLockRpm - 1; }
    void appendReceiveId(QVector<quint32> &ids, LockFrameField field) const;

    LockLogicContext &ctx;
};

// Sets `width` bits of `byte` from bit `low` upwards to value.
inline void setLockBits(quint8 &byte, int low, int width, unsigned value)
{
    const unsigned mask = ((1u << width) - 1u) << low;
    byte = quint8((byte & ~mask) | ((value << low) & mask));
}

#endif // LOCKLOGIC_H
