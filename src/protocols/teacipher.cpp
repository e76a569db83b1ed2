/*
 * Deciphers 8-byte TEA blocks and builds the chaining values used with them. Key text is split
 * into groups of four byte pairs at a fixed stride. Each group becomes one big-endian key word,
 * and words the text does not reach keep the default key's value. The chained functions run
 * decryptBlock and then XOR the result with an IV, or for a second block with a value derived from
 * the first.
 */
#include "protocols/teacipher.h"

namespace TeaCipher
{

namespace
{
constexpr quint32 Delta = 0x9E3779B9;
constexpr quint32 DecryptSum = 0xC6EF3720; // 32 * Delta mod 2^32
const char DefaultKeyText[] = "5A 17 C3 E8 09 B4 6D 21 F0 8E 3C 47 A9 12 D5 6B";

quint32 readBigEndian(const quint8 *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

void writeBigEndian(quint8 *p, quint32 v)
{
    p[0] = quint8(v >> 24);
    p[1] = quint8(v >> 16);
    p[2] = quint8(v >> 8);
    p[3] = quint8(v);
}

Key parseGroups(const QString &text, const Key &start)
{
    // Starting from a given key lets short texts keep the remaining words of that key.
    Key key = start;
    for (int i = 0, word = 0; i < text.size() && word < 4; i += KeyTextGroupStride, ++word) {
        // Two hex characters each at offsets 0, 3, 6 and 9 skip the separating blanks; text cut
        // short yields shorter groups, and a group that fails to parse becomes 0.
        const QString group = text.mid(i, 2) + text.mid(i + 3, 2) + text.mid(i + 6, 2) + text.mid(i + 9, 2);
        bool ok = false;
        const quint32 value = group.toUInt(&ok, 16);
        key[word] = ok ? value : 0;
    }
    return key;
}
} // namespace

QString defaultKeyText()
{
    return QString::fromLatin1(DefaultKeyText);
}

Key defaultKey()
{
    // Parsed once on first use and reused by every later call.
    static const Key key = parseGroups(QString::fromLatin1(DefaultKeyText), Key{});
    return key;
}

Key parseKeyText(const QString &text)
{
    // A masked field pads what was typed with blanks: they are not part of the key.
    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    // Parsing starts from the default key, so an all-blank text gives the default key unchanged.
    return parseGroups(text.left(end), defaultKey());
}

void decryptBlock(quint8 *block, const Key &key)
{
    quint32 y = readBigEndian(block);
    quint32 z = readBigEndian(block + 4);
    quint32 sum = DecryptSum;
    // The sum falls by Delta from 32 times Delta to zero, giving 32 rounds that undo the
    // encryption rounds in reverse order.
    while (sum != 0) {
        // z is restored with key words 2 and 3 before y with words 0 and 1, the reverse of the
        // enciphering order.
        z -= ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
        y -= ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
        sum -= Delta;
    }
    writeBigEndian(block, y);
    writeBigEndian(block + 4, z);
}

bool decryptBlock(QByteArray &block, const Key &key)
{
    if (block.size() != BlockSize)
        return false;
    decryptBlock(reinterpret_cast<quint8 *>(block.data()), key);
    return true;
}

QByteArray decipherChained(const QByteArray &cipher, const QByteArray &iv, const Key &key)
{
    if (cipher.size() != BlockSize || iv.size() != BlockSize)
        return {};
    QByteArray plain = cipher;
    decryptBlock(plain, key);
    // The XOR with the IV follows the block decryption, matching P = D(C) XOR iv.
    for (int i = 0; i < BlockSize; ++i)
        plain[i] = char(plain.at(i) ^ iv.at(i));
    return plain;
}

QByteArray decipherTwoBlocks(const QByteArray &cipher, const QByteArray &iv, const Key &key)
{
    if (cipher.size() != 2 * BlockSize || iv.size() != BlockSize)
        return {};
    const QByteArray c1 = cipher.left(BlockSize);
    QByteArray d1 = c1;
    decryptBlock(d1, key);
    // The second block's chaining value is built from the first block before that block is
    // overwritten.
    QByteArray v(BlockSize, '\0');
    QByteArray plain(2 * BlockSize, '\0');
    for (int i = 0; i < BlockSize; ++i) {
        plain[i] = char(d1.at(i) ^ iv.at(i));
        v[i] = char(c1.at(i) ^ d1.at(i)); // chained with C1 XOR D1, not with P1
    }
    QByteArray d2 = cipher.mid(BlockSize);
    decryptBlock(d2, key);
    for (int i = 0; i < BlockSize; ++i)
        plain[BlockSize + i] = char(d2.at(i) ^ v.at(i));
    return plain;
}

QByteArray chainingValue(const QByteArray &sevenSeedBytes)
{
    if (sevenSeedBytes.size() < 7)
        return {};
    // The first seven seed bytes plus 0xFF make the 8-byte IV; bytes past the seventh are dropped.
    return sevenSeedBytes.left(7) + char(0xFF);
}

} // namespace TeaCipher
