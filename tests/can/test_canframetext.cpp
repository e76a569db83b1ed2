/*
 * Tests CanFrameText's text conversions: turning an identifier string and a data string into a
 * CanBusData frame, formatting bytes and identifiers as hex, and parsing an identifier while
 * reporting whether the text was readable. The two data-driven slots pair a `_data` table with a
 * check that fetches each row.
 */
#include "can/canframetext.h"

#include <QtTest>

class TestCanFrameText : public QObject
{
    Q_OBJECT
private slots:
    void frameFromText_data();
    void frameFromText();
    void hexText();
    void parseCanIdReportsUnreadableText_data();
    void parseCanIdReportsUnreadableText();
};

void TestCanFrameText::frameFromText_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("data");
    QTest::addColumn<quint32>("canid");
    QTest::addColumn<int>("frameType");
    QTest::addColumn<QByteArray>("bytes");

    // The frame type in these rows depends on the identifier's value. Up to 0xFFFF gives 0
    // (standard), and 0x10000 and above gives 1 (extended), so 0x800 still counts as standard.
    QTest::newRow("7FF standard") << "7FF" << "01 02" << 0x7FFu << 0 << QByteArray("\x01\x02", 2);
    QTest::newRow("800 still standard") << "800" << "" << 0x800u << 0 << QByteArray();
    QTest::newRow("FFFF standard") << "FFFF" << "AA" << 0xFFFFu << 0 << QByteArray("\xAA", 1);
    QTest::newRow("10000 extended") << "10000" << "aa bb" << 0x10000u << 1 << QByteArray("\xAA\xBB", 2);
    // Data made only of blanks yields no bytes rather than a failure.
    QTest::newRow("0CF00400 extended") << "0CF00400" << "  " << 0x0CF00400u << 1 << QByteArray();
    // An unreadable identifier becomes 0 and stays standard. The data "1 2 3" is expected as the
    // single byte 0x12: blanks are ignored, digits are paired in order, and the unpaired last
    // digit is dropped.
    QTest::newRow("garbage id reads 0") << "xyz" << "1 2 3" << 0u << 0 << QByteArray("\x12", 1);
    QTest::newRow("mask blanks skipped") << "18FEF100" << "00 11 22 33 44 55 66 77" << 0x18FEF100u << 1
                                         << QByteArray::fromHex("0011223344556677");
}

void TestCanFrameText::frameFromText()
{
    QFETCH(QString, id);
    QFETCH(QString, data);
    QFETCH(quint32, canid);
    QFETCH(int, frameType);
    QFETCH(QByteArray, bytes);

    // Besides the identifier, type and bytes, every built frame is expected to be a normal-send
    // data frame with time stamp 0.
    const CanBusData frame = CanFrameText::frameFromText(id, data);
    QCOMPARE(frame.canid, canid);
    QCOMPARE(int(frame.frameType), frameType);
    QCOMPARE(frame.frameFormat, CanBusTypes::DataFrame);
    QCOMPARE(frame.sendType, CanBusTypes::NormalSend);
    QCOMPARE(frame.timeStamp, 0u);
    QCOMPARE(frame.data, bytes);
}

void TestCanFrameText::hexText()
{
    // Bytes come out as upper-case hex pairs separated by single blanks. An empty array gives an
    // empty string.
    QCOMPARE(CanFrameText::toHexText(QByteArray::fromHex("00ff0a")), QStringLiteral("00 FF 0A"));
    QCOMPARE(CanFrameText::toHexText(QByteArray()), QString());
    // Identifiers are padded to eight hex digits, so 0xCF00400 becomes 0CF00400. Passing false as
    // the second argument gives lower case.
    QCOMPARE(CanFrameText::canIdText(0xCF00400), QStringLiteral("0CF00400"));
    QCOMPARE(CanFrameText::canIdText(0x18FEF100, false), QStringLiteral("18fef100"));
}

void TestCanFrameText::parseCanIdReportsUnreadableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("canid");
    QTest::addColumn<bool>("ok");

    QTest::newRow("8 digits") << "18FEF100" << 0x18FEF100u << true;
    // Surrounding blanks are trimmed and lower-case digits are accepted.
    QTest::newRow("lower case, blanks around") << " 7ff " << 0x7FFu << true;
    QTest::newRow("0x prefix") << "0x000100" << 0x100u << true;
    QTest::newRow("zero") << "00000000" << 0u << true;
    // Every unreadable case expects 0 together with ok false, so 0 alone cannot tell a failure
    // from the valid "00000000".
    QTest::newRow("empty") << "" << 0u << false;
    QTest::newRow("x inside") << "00x00100" << 0u << false;
    // Nine hex digits exceed 32 bits and are refused rather than truncated.
    QTest::newRow("above 32 bits") << "123456789" << 0u << false;
}

void TestCanFrameText::parseCanIdReportsUnreadableText()
{
    QFETCH(QString, text);
    QFETCH(quint32, canid);
    QFETCH(bool, ok);

    // The flag starts at the opposite of the expected value, so the comparison below proves that
    // parseCanId wrote it.
    bool parsed = !ok;
    QCOMPARE(CanFrameText::parseCanId(text, &parsed), canid);
    QCOMPARE(parsed, ok);
    // Without the flag pointer the returned value must be the same.
    QCOMPARE(CanFrameText::parseCanId(text), canid);
}

QTEST_GUILESS_MAIN(TestCanFrameText)
#include "test_canframetext.moc"
