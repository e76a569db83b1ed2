#ifndef KANGMINGSILOCKLOGIC_H
#define KANGMINGSILOCKLOGIC_H

#include "features/locklogic.h"
#include "protocols/teacipher.h"

#include <array>

// What the KangMingSi logic remembers for the whole run.
struct KangMingSiLockState {
    int silentRounds = 0; // status rounds since power-on or the last frame on the lock identifier
    int speedLimit = LockNoLimitRpm;
    QByteArray gpsid;   // 4 bytes; empty = not bound
    QByteArray mkey;    // 8 bytes from the activation; stored only
    QByteArray kmsseed; // 7 bytes, each 0x00 .. 0x0F
    std::array<quint8, 8> status{0xB1, 0xF7, 0x00, 0xFF, 0xFF, 0xF8, 0xFF, 0xFF};
};

// Bosch / KangMingSi: the terminal's data is TEA-enciphered under the configured key. An
// activation (bind) is a seed request answered with A1 and seven random bytes, then 16
// enciphered bytes in three frames (two-block chaining) carrying key value, terminal ID and the
// first four seed bytes as a check; each command is one enciphered frame after a new seed.
// While bound the ECU sends its status every 100 ms after power-on until the terminal speaks,
// and locks passively after 20 silent rounds.
class KangMingSiLockLogic : public LockLogic
{
public:
    using LockLogic::LockLogic;

    static constexpr int RoundMs = 100;
    static constexpr int SilentRoundsBeforeLock = 20;
    static constexpr quint8 SeedAnswerByte = 0xA1;
    static constexpr int ActivationBytes = 16;
    static constexpr int HandshakeActivation = 12;
    static constexpr int HandshakeCommand = 13;

    void vendorChanged(const QString &vehicleVendor) override;
    void power(bool on) override;
    void ecuTimeout() override;
    void frameReceived(const QString &canid, const QString &data) override;
    QVector<quint32> receiveIds() const override;
    void clearTerminalId() override;

    const KangMingSiLockState &state() const { return st; }
    const TeaCipher::Key &key() const { return lockKey; }
    const QByteArray &activationBuffer() const { return activation; }

private:
    void handshake(const QByteArray &bytes);
    void finishActivation();
    void command(const QByteArray &bytes);
    void sendStatus();

    KangMingSiLockState st;
    QByteArray activation;
    TeaCipher::Key lockKey = TeaCipher::defaultKey();
};

#endif // KANGMINGSILOCKLOGIC_H
