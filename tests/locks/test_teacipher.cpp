// TEA decipher: published vectors with big-endian packing, the key-text rule and the two
// chaining forms against an encipher written in the test support from the algorithm.
#include "lockterminals.h"
#include "protocols/teacipher.h"

#include <QRandomGenerator>
#include <QtTest>

// Registering TeaCipher::Key as a metatype lets keyText_data use it as a typed column and lets
// QFETCH read it back out.
Q_DECLARE_METATYPE(TeaCipher::Key)

namespace
{
QByteArray hex(const char *t)
{
    return QByteArray::fromHex(t);
}

// Builds the cipher's four-word key from the support's key, so the decipher under test and the
// test's own encipher read the same 16 bytes into words one way.
TeaCipher::Key keyOf(const QByteArray &bytes16)
{
    const LockTerminals::TeaKey k = LockTerminals::teaKeyFromBytes(bytes16);
    return {k[0], k[1], k[2], k[3]};
}
} // namespace

class TestTeaCipher : public QObject
{
    Q_OBJECT
private slots:
    void standardVectors_data();
    void standardVectors();
    void decipherUndoesEncipher();
    void keyText_data();
    void keyText();
    void oneBlockChaining();
    void activationFromIndependentEncipher();
    void wrongSizesGiveNothing();
};

void TestTeaCipher::standardVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");
    const QByteArray zeroKey(16, '\0');
    const QByteArray key = hex("0123456712345678234567893456789A");
    QTest::newRow("zero key, zero block") << zeroKey << hex("0000000000000000") << hex("41EA3A0A94BAA940");
    QTest::newRow("zero key, 01..08") << zeroKey << hex("0102030405060708") << hex("6A2F9CF3FCCF3C55");
    QTest::newRow("key 01234567.., zero block") << key << hex("0000000000000000") << hex("34E943B0900F5DCB");
    QTest::newRow("key 01234567.., 01..08") << key << hex("0102030405060708") << hex("773DC179878A81C0");
}

void TestTeaCipher::standardVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);
    // Deciphering works in place on a copy, so the row's cipher is still there for the second pass
    // with the key given as text.
    QByteArray block = cipher;
    QVERIFY(TeaCipher::decryptBlock(block, keyOf(key)));
    QCOMPARE(block.toHex(), plain.toHex());
    // The same key typed as text.
    QString text;
    // Writes two lowercase hex digits per byte, separated by single spaces: bytes 01 and 23 give
    // "01 23", and 16 bytes give 47 characters. This checks that parseKeyText reads the form a
    // user types.
    for (int i = 0; i < key.size(); ++i)
        text += (i ? QStringLiteral(" ") : QString()) + QString::fromLatin1(key.mid(i, 1).toHex());
    block = cipher;
    QVERIFY(TeaCipher::decryptBlock(block, TeaCipher::parseKeyText(text)));
    QCOMPARE(block.toHex(), plain.toHex());
    // The test's encipher agrees with the published vector too.
    QCOMPARE(LockTerminals::teaEncipher(plain, LockTerminals::teaKeyFromBytes(key)).toHex(), cipher.toHex());
}

void TestTeaCipher::decipherUndoesEncipher()
{
    // The fixed seed makes the same 200 keys and blocks come out on every run, so a failing case
    // can be reproduced.
    QRandomGenerator rng(77);
    for (int i = 0; i < 200; ++i) {
        QByteArray key(16, '\0'), plain(8, '\0');
        for (char &c : key)
            c = char(rng.bounded(256));
        for (char &c : plain)
            c = char(rng.bounded(256));
        QByteArray block = LockTerminals::teaEncipher(plain, LockTerminals::teaKeyFromBytes(key));
        QVERIFY(TeaCipher::decryptBlock(block, keyOf(key)));
        QCOMPARE(block, plain);
    }
}

void TestTeaCipher::keyText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<TeaCipher::Key>("expected");
    // These are the words the default text yields. In the rows below, every word whose group is
    // absent or blank keeps its value from def.
    const TeaCipher::Key def{0x5A17C3E8, 0x09B46D21, 0xF08E3C47, 0xA912D56B};
    QTest::newRow("default text") << TeaCipher::defaultKeyText() << def;
    QTest::newRow("empty: default key") << QString() << def;
    QTest::newRow("all zero") << QStringLiteral("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")
                              << TeaCipher::Key{0, 0, 0, 0};
    // Each word is read from a 12-character group of four pairs and their blanks, so 24 characters
    // fill k0 and k1 only.
    QTest::newRow("first 24 characters: k0, k1 only")
        << QStringLiteral("00 11 22 33 44 55 66 77 ")
        << TeaCipher::Key{0x00112233, 0x44556677, def[2], def[3]};
    // The blanks are dropped and the digits left are read as one number, so "AB CD E" gives
    // 0xABCDE.
    QTest::newRow("group cut short reads what is there")
        << QStringLiteral("AB CD E") << TeaCipher::Key{0xABCDE, def[1], def[2], def[3]};
    QTest::newRow("invalid group reads 0")
        << QStringLiteral("GG 11 22 33 01 02 03 04") << TeaCipher::Key{0, 0x01020304, def[2], def[3]};
    QTest::newRow("lower case") << QStringLiteral("ab cd ef 01")
                                << TeaCipher::Key{0xABCDEF01, def[1], def[2], def[3]};
    // 47 blanks span all four groups. A group holding only blanks keeps the default word instead
    // of reading 0.
    QTest::newRow("emptied masked field: blanks only")
        << QStringLiteral("                                               ") << def;
    QTest::newRow("masked field, two pairs typed")
        << QStringLiteral("00 11                                          ")
        << TeaCipher::Key{0x0011, def[1], def[2], def[3]};
    QTest::newRow("one character") << QStringLiteral("7") << TeaCipher::Key{0x7, def[1], def[2], def[3]};
}

void TestTeaCipher::keyText()
{
    QFETCH(QString, text);
    QFETCH(TeaCipher::Key, expected);
    QCOMPARE(TeaCipher::parseKeyText(text), expected);
}

void TestTeaCipher::oneBlockChaining()
{
    const TeaCipher::Key key = TeaCipher::defaultKey();
    const QByteArray seed = hex("01020304050607");
    // A 7-byte seed is padded at the end with 0xFF to make the 8-byte chaining value.
    const QByteArray iv = TeaCipher::chainingValue(seed);
    QCOMPARE(iv, hex("01020304050607FF"));
    const QByteArray c1 = hex("8899AABBCCDDEEFF");
    const QByteArray c2 = hex("0011223344556677");
    const QByteArray one = TeaCipher::decipherChained(c1, iv, key);
    const QByteArray two = TeaCipher::decipherTwoBlocks(c1 + c2, iv, key);
    QCOMPARE(one.size(), 8);
    // The one-block form must match the first half of the two-block form, since both start from
    // the same chaining value.
    QCOMPARE(two.left(8), one);
    // Second block: chained with C1 XOR D(C1), neither with P1 nor with C1 alone.
    QByteArray d1 = c1, d2 = c2;
    TeaCipher::decryptBlock(d1, key);
    TeaCipher::decryptBlock(d2, key);
    QByteArray expected(8, '\0');
    for (int i = 0; i < 8; ++i)
        expected[i] = char(d2.at(i) ^ c1.at(i) ^ d1.at(i));
    QCOMPARE(two.mid(8), expected);
}

void TestTeaCipher::activationFromIndependentEncipher()
{
    const QByteArray seedAnswer = hex("A1030A070E010C05");
    const QByteArray mkey = hex("1122334455667788");
    const QByteArray gpsid = hex("0A0B0C0D");
    const LockTerminals::TeaKey tk = LockTerminals::teaKeyFromBytes(hex("5A17C3E809B46D21F08E3C47A912D56B"));
    const QList<QByteArray> frames = LockTerminals::kangMingSiActivationFrames(seedAnswer, mkey, gpsid, tk);
    QCOMPARE(frames.size(), 3);
    // Each frame carries payload from its second byte on: 7 + 7 + 2 = 16 bytes, which is two
    // cipher blocks.
    const QByteArray joined = frames[0].mid(1, 7) + frames[1].mid(1, 7) + frames[2].mid(1, 2);
    const QByteArray plain =
        TeaCipher::decipherTwoBlocks(joined, TeaCipher::chainingValue(seedAnswer.mid(1)),
                                     TeaCipher::parseKeyText(TeaCipher::defaultKeyText()));
    // The recovered 16 bytes are the 8-byte mkey, the 4-byte gpsid and seed-answer bytes 1 to 4.
    QCOMPARE(plain.toHex(), (mkey + gpsid + seedAnswer.mid(1, 4)).toHex());

    // The chaining value comes from the seed answer without its first byte. Those 7 bytes are
    // padded to 8 as shown in oneBlockChaining.
    const QByteArray command = LockTerminals::kangMingSiCommandFrame(seedAnswer, 0, gpsid, 0x1F40, tk);
    const QByteArray p = TeaCipher::decipherChained(command, TeaCipher::chainingValue(seedAnswer.mid(1)),
                                                    TeaCipher::defaultKey());
    // Reading the plaintext: the 0 argument comes first, then the gpsid, then 0x1F40 with its low
    // byte first (40 1F), then a 0xFF filler byte.
    QCOMPARE(p.toHex(), hex("000A0B0C0D401FFF").toHex());
}

void TestTeaCipher::wrongSizesGiveNothing()
{
    const TeaCipher::Key key = TeaCipher::defaultKey();
    QByteArray seven = hex("01020304050607");
    // A block that is not 8 bytes is refused, and the buffer is left untouched.
    QVERIFY(!TeaCipher::decryptBlock(seven, key));
    QCOMPARE(seven, hex("01020304050607"));
    QVERIFY(TeaCipher::decipherChained(seven, hex("0000000000000000"), key).isEmpty());
    // A 15-byte input or a 1-byte chaining value yields an empty result, not a partial one.
    QVERIFY(TeaCipher::decipherTwoBlocks(QByteArray(15, '\1'), hex("0000000000000000"), key).isEmpty());
    QVERIFY(TeaCipher::decipherTwoBlocks(QByteArray(16, '\1'), hex("00"), key).isEmpty());
    QVERIFY(TeaCipher::chainingValue(hex("010203")).isEmpty());
}

// The cipher needs no widgets, so the test runs on a core application without a GUI.
QTEST_GUILESS_MAIN(TestTeaCipher)
#include "test_teacipher.moc"
