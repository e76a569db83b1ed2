#ifndef TEACIPHER_H
#define TEACIPHER_H

#include <QByteArray>
#include <QString>

#include <array>

// TEA (32 cycles, 128-bit key) in the deciphering direction only, as the KangMingSi lock
// protocol uses it: blocks are two 32-bit words packed big-endian, and the key is read from
// a blank-separated hex text of 16 byte pairs.
namespace TeaCipher
{

using Key = std::array<quint32, 4>;

constexpr int BlockSize = 8;
constexpr int KeyTextGroupStride = 12; // "HH HH HH HH " holds one key word

// The key both key fields start with.
QString defaultKeyText();
Key defaultKey();

// Reads the key text: each group of four byte pairs at text positions i, i+3, i+6, i+9
// (i = 0, 12, 24, 36) is one big-endian word. Words no group reaches keep the default key's
// value, a group that is not hex reads as 0, and a group cut short by the end of the text is
// read from the characters that are there. Trailing blanks (a masked field's unfilled places)
// are not part of the text, so an emptied field gives the default key.
Key parseKeyText(const QString &text);

// Deciphers the 8 bytes at block in place.
void decryptBlock(quint8 *block, const Key &key);

// One 8-byte block: returns false (and leaves block unchanged) when it is not 8 bytes long.
bool decryptBlock(QByteArray &block, const Key &key);

// One-block chaining: P = D(C) XOR iv. Empty result when cipher or iv is not 8 bytes.
QByteArray decipherChained(const QByteArray &cipher, const QByteArray &iv, const Key &key);

// Two-block chaining of C1 || C2 (activation data): P1 = D(C1) XOR iv,
// P2 = D(C2) XOR (C1 XOR D(C1)). Empty result when cipher is not 16 bytes or iv not 8.
QByteArray decipherTwoBlocks(const QByteArray &cipher, const QByteArray &iv, const Key &key);

// Chaining value of the lock protocol: seven seed bytes followed by 0xFF. Empty when the
// seed has fewer than 7 bytes.
QByteArray chainingValue(const QByteArray &sevenSeedBytes);

} // namespace TeaCipher

#endif // TEACIPHER_H
