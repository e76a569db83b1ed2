/*
 * Checks the DBC reader and the signal decoder against canmatrix, which runs as a Python peer on
 * the same fixture, and against expectations written by hand. initTestCase writes the fixture and
 * loads it into db. It then sends every frame of canmatrixFrames to the peer in one run and stores
 * each answer under its frame line in peer. decodesLikeCanmatrix decodes the same frames itself
 * and compares the message name, the signals present, raw and physical values and value texts. The
 * other slots parse the fixture plus extra messages into copies of db to check J1939 matching by
 * PGN, status marks for unreadable signals, the statements around signals, load errors and display
 * formatting.
 */
#include "formats/dbcdatabase.h"
#include "formats/dbcdecoder.h"
#include "testsupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <cmath>

namespace
{
// Adjacent string literals join at compile time, so the macro must expand to a string literal.
const QString PeerScript = QStringLiteral(KESTREL_TEST_SOURCE_DIR "/dbc_peer.py");

// Intel and Motorola signals at and across byte borders, signed and unsigned, scaled, with value
// tables, floats, simple and extended multiplexing, J1939 messages (two of the same PGN from different
// source addresses) and a short message. canmatrix reads every line of it.
const char Fixture[] = R"DBC(VERSION ""


NS_ :
	CM_
	BA_DEF_
	BA_
	VAL_
	SIG_VALTYPE_

BS_:

BU_: ENGINE CAB TESTER


BO_ 2364540158 EEC1: 8 ENGINE
 SG_ EngTorqueMode : 0|4@1+ (1,0) [0|15] "" CAB
 SG_ DriverDemandTorque : 8|8@1+ (1,-125) [-125|125] "%" CAB
 SG_ EngSpeed : 24|16@1+ (0.125,0) [0|8031.875] "rpm" CAB,TESTER

BO_ 2566844926 CCVS1: 8 ENGINE
 SG_ WheelSpeed : 8|16@1+ (0.00390625,0) [0|250.996] "km/h" CAB
 SG_ BrakeSwitch : 28|2@1+ (1,0) [0|3] "" CAB

BO_ 2566865920 PropB_00: 8 ENGINE
 SG_ Counter : 0|8@1+ (1,0) [0|255] "" CAB

BO_ 2566865943 PropB_17: 8 CAB
 SG_ CabTemp : 0|8@1- (1,-40) [-40|215] "degC" ENGINE

BO_ 100 IntelMsg: 8 ENGINE
 SG_ U8 : 0|8@1+ (1,0) [0|255] "" TESTER
 SG_ U12 : 8|12@1+ (0.5,-10) [-10|2037.5] "km/h" TESTER
 SG_ S12 : 20|12@1- (1,0) [-2048|2047] "" TESTER
 SG_ Odd : 35|7@1+ (1,0) [0|127] "" TESTER
 SG_ Wide : 42|22@1- (0.01,100) [0|0] "V" TESTER

BO_ 200 MotoMsg: 8 ENGINE
 SG_ M16 : 7|16@0+ (1,0) [0|65535] "" TESTER
 SG_ M12 : 19|12@0- (0.25,0) [-512|511.75] "Nm" TESTER
 SG_ M3 : 34|3@0+ (1,0) [0|7] "" TESTER
 SG_ M21 : 45|21@0- (1,5) [0|0] "" TESTER
 SG_ Top : 63|1@0+ (1,0) [0|1] "" TESTER

BO_ 300 MuxMsg: 8 ENGINE
 SG_ Mode M : 0|4@1+ (1,0) [0|15] "" TESTER
 SG_ Common : 8|8@1+ (1,0) [0|255] "" TESTER
 SG_ A m0 : 16|16@1+ (0.1,0) [0|6553.5] "bar" TESTER
 SG_ B m1 : 16|16@1- (1,0) [-32768|32767] "" TESTER
 SG_ C m1 : 32|8@1+ (1,0) [0|255] "" TESTER
 SG_ D m2 : 23|8@0+ (2,1) [1|511] "" TESTER

BO_ 700 ExtMux: 8 ENGINE
 SG_ Top M : 0|8@1+ (1,0) [0|255] "" TESTER
 SG_ Sub m1M : 8|8@1+ (1,0) [0|255] "" TESTER
 SG_ X m2 : 16|16@1+ (1,0) [0|65535] "" TESTER
 SG_ Y m5 : 16|8@1+ (1,0) [0|255] "" TESTER
 SG_ Z m3 : 32|8@1+ (1,0) [0|255] "" TESTER

BO_ 400 Floats: 8 ENGINE
 SG_ F32 : 0|32@1- (1,0) [0|0] "" TESTER
 SG_ FM : 39|32@0- (2,1) [0|0] "" TESTER

BO_ 500 Dbl: 8 ENGINE
 SG_ D64 : 0|64@1- (1,0) [0|0] "" TESTER

BO_ 600 Short: 4 ENGINE
 SG_ S0 : 0|8@1+ (1,0) [0|255] "" TESTER
 SG_ S1 : 16|16@1+ (1,0) [0|65535] "" TESTER

CM_ SG_ 2364540158 EngSpeed "Actual engine speed";
CM_ BO_ 300 "A multiplexed
message over two lines";
BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN","reserved","J1939PG";
BA_DEF_ "ProtocolType" STRING ;
BA_DEF_DEF_ "VFrameFormat" "StandardCAN";
BA_DEF_DEF_ "ProtocolType" "";
BA_ "ProtocolType" "J1939";
BA_ "VFrameFormat" BO_ 2364540158 3;
BA_ "VFrameFormat" BO_ 2566844926 3;
BA_ "VFrameFormat" BO_ 2566865920 3;
BA_ "VFrameFormat" BO_ 2566865943 3;
VAL_ 2364540158 EngTorqueMode 0 "Low idle governor" 1 "Accelerator pedal" 15 "Not available" ;
VAL_ 2566844926 BrakeSwitch 0 "released" 1 "pressed" 2 "error" 3 "n/a" ;
VAL_ 300 Mode 0 "Zero" 1 "One" 2 "Two" ;
SIG_VALTYPE_ 400 F32 : 1;
SG_MUL_VAL_ 700 Sub Top 1-1;
SG_MUL_VAL_ 700 X Top 2-4, 8-9;
SG_MUL_VAL_ 700 Y Sub 5-7;
SG_MUL_VAL_ 700 Z Sub 3-3;
SIG_VALTYPE_ 400 FM : 1;
SIG_VALTYPE_ 500 D64 : 2;
)DBC";

// A frame as the peer and the table use it; the payload may have any length, including none.
struct Frame {
    quint32 id = 0;
    bool extended = false;
    QByteArray data;
};

// This string is the key shared by the peer's input and the peer map: the identifier in lower-case
// hex, x or s for extended or standard, then the payload in lower-case hex. For example, standard
// 0x64 with bytes 01 02 gives "64 s 0102", and an empty payload leaves a trailing space.
QString frameLine(const Frame &f)
{
    return QStringLiteral("%1 %2 %3")
        .arg(f.id, 0, 16)
        .arg(f.extended ? "x" : "s")
        .arg(QString::fromLatin1(f.data.toHex()));
}

// Our decoding in the peer's form: name, then "|signal=raw;physical;text" per signal present.
struct Decoded {
    // Message name; the lists below run in parallel, one entry per signal in the peer's order.
    QString name;
    QStringList names;
    QStringList raws;
    // A missing or non-numeric physical field parses as 0.
    QVector<double> values;
    QStringList texts;
};

// Splits on '|', then splits each part at its first '='. For example, "M|A=3;0.3;" gives name M,
// names [A], raws [3], values [0.3] and texts [""]. The peer's "-" yields just the name "-" and no
// signals.
Decoded parsePeerLine(const QString &line)
{
    Decoded d;
    const QStringList parts = line.split(QLatin1Char('|'));
    d.name = parts.value(0);
    for (int i = 1; i < parts.size(); ++i) {
        const int eq = parts.at(i).indexOf(QLatin1Char('='));
        const QStringList fields = parts.at(i).mid(eq + 1).split(QLatin1Char(';'));
        d.names << parts.at(i).left(eq);
        d.raws << fields.value(0);
        d.values << fields.value(1).toDouble();
        d.texts << fields.value(2);
    }
    return d;
}
} // namespace

// QTest runs initTestCase once before any other slot, so db and peer are ready for every test.
// Each _data slot fills the table for the slot of the same name.
class TestDbcDecoder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void decodesLikeCanmatrix_data();
    void decodesLikeCanmatrix();
    void j1939MatchesByPgn_data();
    void j1939MatchesByPgn();
    void j1939OnlyWhereTheDatabaseAsks_data();
    void j1939OnlyWhereTheDatabaseAsks();
    void bitsOutsideTheFrameAreMarked_data();
    void bitsOutsideTheFrameAreMarked();
    void readsTheStatementsAroundSignals();
    void badFilesSayWhy_data();
    void badFilesSayWhy();
    void displayTexts();

private:
    // Lives for the whole run and holds the fixture and every file that later slots write.
    QTemporaryDir dir;
    QString fixturePath;
    // Loaded once from the fixture. Slots that add messages parse into copies, so later slots
    // still see it as loaded.
    DbcDatabase db;
    QHash<QString, QString> peer; // frame line -> canmatrix's line
};

namespace
{
// One list feeds both the peer's input and decodesLikeCanmatrix's rows, so every row has an answer
// in peer. The extended rows cover exact J1939 identifiers, matches by PGN from another source or
// priority, and a PGN that no message has. The standard rows cover both byte orders, plain and
// nested multiplexers, floats, a double, a 4-byte message and an unknown identifier.
QList<QPair<QString, Frame>> canmatrixFrames()
{
    auto f = [](quint32 id, bool ext, const char *hex) { return Frame{id, ext, QByteArray::fromHex(hex)}; };
    return {
        {"EEC1 exact", f(0x0CF004FE, true, "F1FF00401F0000FF")},
        {"EEC1 by PGN, source 00", f(0x0CF00400, true, "01823CB0360000FF")},
        {"EEC1 by PGN, priority 7", f(0x1CF00400, true, "00000000204E0000")},
        {"CCVS1 by PGN, source 17", f(0x18FEF117, true, "00002D1A04000000")},
        {"PropB_00 exact", f(0x18FF4400, true, "0700000000000000")},
        {"PropB_17 exact", f(0x18FF4417, true, "0500000000000000")},
        {"PropB unknown source: first of the PGN", f(0x18FF4403, true, "0900000000000000")},
        {"no message of the PGN", f(0x18FEF200, true, "0000000000000000")},
        {"Intel unsigned, signed, scaled, odd", f(0x64, false, "0123456789ABCDEF")},
        {"Intel all ones", f(0x64, false, "FFFFFFFFFFFFFFFF")},
        {"Intel all zero", f(0x64, false, "0000000000000000")},
        {"Motorola", f(0xC8, false, "0123456789ABCDEF")},
        {"Motorola negative", f(0xC8, false, "FEDCBA9876543210")},
        {"Motorola all ones", f(0xC8, false, "FFFFFFFFFFFFFFFF")},
        {"multiplexer 0", f(0x12C, false, "00AA3412FF000000")},
        {"multiplexer 1", f(0x12C, false, "01AA3412FF000000")},
        {"multiplexer 2 (Motorola)", f(0x12C, false, "02AA3412FF000000")},
        {"multiplexer without signals", f(0x12C, false, "03AA3412FF000000")},
        {"nested: top 1, sub 6", f(0x2BC, false, "0106AABB11000000")},
        {"nested: top 1, sub 3", f(0x2BC, false, "0103AABB11000000")},
        {"ranges: top 3", f(0x2BC, false, "0303AABB11000000")},
        {"ranges: top 9", f(0x2BC, false, "0903AABB11000000")},
        {"ranges: top 5 selects nothing", f(0x2BC, false, "0503AABB11000000")},
        {"float Intel, float Motorola", f(0x190, false, "0000C03F40490FDB")},
        {"float negative", f(0x190, false, "000020C1C0490FDB")},
        {"double", f(0x1F4, false, "182D4454FB210940")},
        {"short message", f(0x258, false, "01020304")},
        {"standard identifier of no message", f(0x65, false, "00")},
    };
}
} // namespace

void TestDbcDecoder::initTestCase()
{
    QVERIFY(dir.isValid());
    fixturePath = dir.filePath("fixture.dbc");
    QVERIFY(TestSupport::writeFile(fixturePath, QByteArray(Fixture)));
    QString error;
    QVERIFY2(db.load(fixturePath, &error), qPrintable(error));
    // The fixture must load with no warnings, so a statement that the reader skips fails here, not
    // in a single row.
    QVERIFY2(db.warnings().isEmpty(), qPrintable(db.warnings().join('\n')));

    // canmatrix decodes every frame of the table in one run.
    QStringList lines;
    for (const auto &row : canmatrixFrames())
        lines << frameLine(row.second);
    // Every frame goes to one peer process, one line each. Closing the write channel gives the
    // script end of input so it can finish.
    QProcess p;
    p.start(TestSupport::debianPython(), {PeerScript, fixturePath});
    QVERIFY(p.waitForStarted());
    p.write(lines.join('\n').toUtf8() + '\n');
    p.closeWriteChannel();
    // A failed verify in initTestCase stops all test functions, so a missing peer or a count
    // mismatch fails the whole case.
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    // Output is trimmed and split, so answer i belongs to line i; this holds only if the peer
    // prints exactly one line per frame, in input order.
    const QStringList answers = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\n');
    QCOMPARE(answers.size(), lines.size());
    // Every frame line in the table is distinct, so no answer overwrites another.
    for (int i = 0; i < lines.size(); ++i)
        peer.insert(lines.at(i), answers.at(i));
}

void TestDbcDecoder::decodesLikeCanmatrix_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QByteArray>("data");
    for (const auto &row : canmatrixFrames())
        QTest::newRow(qPrintable(row.first)) << row.second.id << row.second.extended << row.second.data;
}

void TestDbcDecoder::decodesLikeCanmatrix()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(QByteArray, data);
    // If the key were missing, theirs would be empty and the test would fail at the name check
    // rather than here.
    const QString theirs = peer.value(frameLine({id, extended, data}));
    const int index = db.findMessage(id, extended);
    // The peer prints "-" when it finds no message. Our lookup must then find none either, as in
    // the rows "no message of the PGN" and "standard identifier of no message".
    if (theirs == QLatin1String("-")) {
        QCOMPARE(index, -1);
        return;
    }
    QVERIFY2(index >= 0, qPrintable(theirs));
    const DbcDatabase::Message &m = db.message(index);
    const Decoded expected = parsePeerLine(theirs);
    QCOMPARE(m.name, expected.name);
    // decode returns only the signals present for this payload, so comparing the name lists checks
    // both the multiplexer selection and the order against canmatrix.
    const QVector<DbcDecodedSignal> ours =
        DbcDecoder::decode(m, reinterpret_cast<const quint8 *>(data.constData()), data.size());
    QStringList names;
    for (const DbcDecodedSignal &s : ours)
        names << m.signalList.at(s.index).name;
    QCOMPARE(names, expected.names);
    for (int i = 0; i < ours.size(); ++i) {
        const DbcDecodedSignal &s = ours.at(i);
        const DbcDatabase::Signal &def = m.signalList.at(s.index);
        QVERIFY2(s.isValid(), qPrintable(def.name));
        // For float signals the peer writes "float" instead of a raw integer, so only the physical
        // value is compared.
        if (expected.raws.at(i) != QLatin1String("float"))
            QCOMPARE(QString::number(s.raw), expected.raws.at(i));
        const double want = expected.values.at(i);
        // This is a relative tolerance of 1e-9 with a floor of 1. Near zero the bound is an
        // absolute 1e-9, and for a wanted 8031.875 it is about 8e-6. Values print with 17
        // significant digits on failure so that rounding differences show.
        QVERIFY2(std::fabs(s.value - want) <= 1e-9 * qMax(1.0, std::fabs(want)),
                 qPrintable(QStringLiteral("%1: %2, canmatrix %3")
                                .arg(def.name)
                                .arg(s.value, 0, 'g', 17)
                                .arg(want, 0, 'g', 17)));
        QCOMPARE(s.valueText, expected.texts.at(i));
    }
}

// An empty message means no match is expected. The ProprietaryA rows use a message the test slot
// appends. Its PDU format 0xEF is below 0xF0, so the following byte is a destination and is not
// part of the PGN. Data page and group extension are part of the PGN, so the rows that change them
// must find nothing.
void TestDbcDecoder::j1939MatchesByPgn_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("message");
    QTest::newRow("exact identifier") << 0x18FF4417u << true << "PropB_17";
    QTest::newRow("same source, another priority") << 0x1CFF4417u << true << "PropB_17";
    QTest::newRow("unknown source: first of the PGN") << 0x18FF4403u << true << "PropB_00";
    QTest::newRow("PDU2 group extension is part of the PGN") << 0x18FF4500u << true << "";
    QTest::newRow("data page is part of the PGN") << 0x19FF4400u << true << "";
    QTest::newRow("PDU1: destination is not part of the PGN") << 0x18EF17FEu << true << "ProprietaryA";
    QTest::newRow("PDU1: another sender and destination") << 0x18EF2133u << true << "ProprietaryA";
    QTest::newRow("standard frame never by PGN") << 0x4FEu << false << "";
    QTest::newRow("standard frame of a standard message") << 0x64u << false << "IntelMsg";
    QTest::newRow("extended frame of a standard message's identifier") << 0x64u << true << "";
}

void TestDbcDecoder::j1939MatchesByPgn()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(QString, message);
    // The parse goes into a copy, so db stays as loaded for later slots.
    DbcDatabase j = db;
    QString error;
    // 2565800190 is 0x98EF00FE. Bit 31 marks an extended identifier in DBC, which leaves
    // 0x18EF00FE; the appended BA_ gives it VFrameFormat 3, the J1939PG entry of the enum.
    QVERIFY(j.parse(
        QString::fromLatin1(Fixture) +
            QStringLiteral("\nBO_ 2565800190 ProprietaryA: 8 ENGINE\n SG_ P : 0|8@1+ (1,0) [0|0] \"\" CAB\n"
                           "BA_ \"VFrameFormat\" BO_ 2565800190 3;\n"),
        &error));
    const int index = j.findMessage(id, extended);
    // An empty string stands for no match, so one column covers both outcomes.
    QCOMPARE(index < 0 ? QString() : j.message(index).name, message);
}

// Each row adds statements to a single EEC1, and byPgn says whether it must be matched by PGN. The
// enum definition goes with every VFrameFormat row, because index 3 means J1939PG and index 1
// means ExtendedCAN only through it. The ExtendedCAN row expects the message's own format to
// outweigh a database-wide ProtocolType J1939.
void TestDbcDecoder::j1939OnlyWhereTheDatabaseAsks_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<bool>("byPgn");
    const QString def = QStringLiteral(
        "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n");
    QTest::newRow("plain extended message") << QString() << false;
    QTest::newRow("ProtocolType J1939") << QStringLiteral("BA_ \"ProtocolType\" \"J1939\";\n") << true;
    QTest::newRow("VFrameFormat J1939PG by index")
        << def + QStringLiteral("BA_ \"VFrameFormat\" BO_ 2364540158 3;\n") << true;
    QTest::newRow("VFrameFormat J1939PG as default")
        << def + QStringLiteral("BA_DEF_DEF_  \"VFrameFormat\" \"J1939PG\";\n") << true;
    QTest::newRow("ProtocolType J1939, message says ExtendedCAN")
        << def + QStringLiteral("BA_ \"ProtocolType\" \"J1939\";\nBA_ \"VFrameFormat\" BO_ 2364540158 1;\n")
        << false;
    QTest::newRow("ProtocolType other") << QStringLiteral("BA_ \"ProtocolType\" \"CANopen\";\n") << false;
}

void TestDbcDecoder::j1939OnlyWhereTheDatabaseAsks()
{
    QFETCH(QString, attributes);
    QFETCH(bool, byPgn);
    DbcDatabase j;
    QString error;
    QVERIFY(j.parse(
        QStringLiteral(
            "BO_ 2364540158 EEC1: 8 ENGINE\n SG_ EngSpeed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" CAB\n") +
            attributes,
        &error));
    // The exact identifier matches in every row. Only the same PGN from source 00 depends on J1939
    // handling, and the j1939 flag must agree with that.
    QCOMPARE(j.findMessage(0x0CF004FE, true), 0);
    QCOMPARE(j.findMessage(0x0CF00400, true), byPgn ? 0 : -1);
    QCOMPARE(j.message(0).j1939, byPgn);
}

// Valid signals print through valueString and the others through statusText, so the marks are the
// decoder's own status texts. For example, S1 of Short starts at bit 16 and is 16 bits long, so it
// needs bytes 2 and 3: with four bytes it reads 0x0403 = 1027, and with three it gets the
// beyond-frame mark. Broken declares 2 bytes, so Outside and MotoOutside are marked as beyond the
// message even in an 8-byte frame. The 0-bit, 16-bit float and 65-bit signals are marked as
// invalid definitions whatever the data.
void TestDbcDecoder::bitsOutsideTheFrameAreMarked_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("expected"); // signal=value or signal=mark, signals present only
    QTest::newRow("short message, whole frame")
        << "Short" << QByteArray::fromHex("01020304") << QStringList{"S0=1", "S1=1027"};
    QTest::newRow("short message, 3 bytes")
        << "Short" << QByteArray::fromHex("010203") << QStringList{"S0=1", "S1=超出DLC"};
    QTest::newRow("engine speed beyond a 4-byte frame")
        << "EEC1" << QByteArray::fromHex("01823CB0")
        << QStringList{"EngTorqueMode=1", "DriverDemandTorque=5", "EngSpeed=超出DLC"};
    QTest::newRow("empty frame") << "EEC1" << QByteArray()
                                 << QStringList{"EngTorqueMode=超出DLC", "DriverDemandTorque=超出DLC",
                                                "EngSpeed=超出DLC"};
    QTest::newRow("multiplexed signals need their multiplexer")
        << "MuxMsg" << QByteArray() << QStringList{"Mode=超出DLC", "Common=超出DLC"};
    QTest::newRow("multiplexed signal beyond the frame")
        << "MuxMsg" << QByteArray::fromHex("01AA3412")
        << QStringList{"Mode=1", "Common=170", "B=4660", "C=超出DLC"};
    QTest::newRow("Motorola signal ending in the last byte")
        << "MotoMsg" << QByteArray::fromHex("0123456789ABCD")
        << QStringList{"M16=291", "M12=345.75", "M3=1", "M21=超出DLC", "Top=超出DLC"};
    QTest::newRow("beyond the message's length, frame long enough")
        << "Broken" << QByteArray::fromHex("0102030405060708")
        << QStringList{"Inside=1",       "Outside=超出报文长度", "MotoOutside=超出报文长度",
                       "Empty=定义无效", "HalfFloat=定义无效",   "TooLong=定义无效"};
}

void TestDbcDecoder::bitsOutsideTheFrameAreMarked()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, data);
    QFETCH(QStringList, expected);
    // The fixture plus Broken is parsed into a copy, and findMessage by name then picks the row's
    // message.
    DbcDatabase d = db;
    QString error;
    QVERIFY(d.parse(QString::fromLatin1(Fixture) + QStringLiteral(R"(
BO_ 800 Broken: 2 ENGINE
 SG_ Inside : 0|8@1+ (1,0) [0|0] "" TESTER
 SG_ Outside : 8|16@1+ (1,0) [0|0] "" TESTER
 SG_ MotoOutside : 15|9@0+ (1,0) [0|0] "" TESTER
 SG_ Empty : 0|0@1+ (1,0) [0|0] "" TESTER
 SG_ HalfFloat : 0|16@1+ (1,0) [0|0] "" TESTER
 SG_ TooLong : 0|65@1+ (1,0) [0|0] "" TESTER
SIG_VALTYPE_ 800 HalfFloat : 1;
)"),
                    &error));
    const int index = d.findMessage(message);
    QVERIFY(index >= 0);
    const DbcDatabase::Message &m = d.message(index);
    QStringList got;
    for (const DbcDecodedSignal &s :
         DbcDecoder::decode(m, reinterpret_cast<const quint8 *>(data.constData()), data.size()))
        got << m.signalList.at(s.index).name + QLatin1Char('=') +
                   (s.isValid() ? DbcDecoder::valueString(s.value) : DbcDecoder::statusText(s.status));
    QCOMPARE(got, expected);
}

void TestDbcDecoder::readsTheStatementsAroundSignals()
{
    const DbcDatabase::Message &eec1 = db.message(db.findMessage("EEC1"));
    // The file gives 2364540158, which is 0x8CF004FE; the reader must drop bit 31 and set extended
    // instead. The PGN 0xF004 has PDU format F0, which is PDU2, so 04 is a group extension and
    // stays in the PGN.
    QCOMPARE(eec1.id, 0x0CF004FEu);
    QVERIFY(eec1.extended);
    QVERIFY(eec1.j1939);
    QCOMPARE(eec1.pgn(), 0xF004u);
    const DbcDatabase::Signal &speed = eec1.signalList.at(eec1.signalIndex("EngSpeed"));
    QCOMPARE(speed.comment, QStringLiteral("Actual engine speed"));
    QCOMPARE(speed.unit, QStringLiteral("rpm"));
    QCOMPARE(speed.factor, 0.125);
    QCOMPARE(speed.maximum, 8031.875);
    // Receivers are joined with '|' in file order.
    QCOMPARE(speed.receivers, QStringLiteral("CAB|TESTER"));
    // Signal 0 is EngTorqueMode, the first SG_ of EEC1; 15 is one of its VAL_ entries.
    QCOMPARE(eec1.signalList.at(0).valueTexts.value(15), QStringLiteral("Not available"));
    const DbcDatabase::Message &mux = db.message(db.findMessage("MuxMsg"));
    // The comment spans two lines in the file and must keep its newline.
    QCOMPARE(mux.comment, QStringLiteral("A multiplexed\nmessage over two lines"));
    QVERIFY(mux.signalList.at(0).isMultiplexer);
    // D is m2, and 0 is the index of Mode, the multiplexer it depends on.
    QCOMPARE(mux.signalList.at(mux.signalIndex("D")).switchIndex, 0);
    QVERIFY(!db.message(db.findMessage("IntelMsg")).extended);
    QVERIFY(!db.message(db.findMessage("IntelMsg")).j1939);
    // The fixture has eleven BO_ statements: four J1939 messages and seven standard ones.
    QCOMPARE(db.messageCount(), 11);

    // What canmatrix refuses, read as a user expects: an identifier above 11 bits without the marker is
    // extended, Vector's container of unused signals is no message, doubles and bad lengths are named.
    // The unit is GBK here; the file is read as GBK because it is not UTF-8.
    QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(
        QStringLiteral("BO_ 2180 Grid: 8 ENGINE\n SG_ Speed : 0|8@1+ (1,0) [0|0] \"转/分\" CAB\n"
                       "BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n SG_ Unused : 0|8@1+ "
                       "(1,0) [0|0] \"\" CAB\n"
                       "BO_ 2180 Again: 8 ENGINE\n"
                       "BO_ 12 TooLong: 65 ENGINE\n SG_ Lost : 0|8@1+ (1,0) [0|0] \"\" CAB\n"
                       "BO_ 13 Fine: 8 ENGINE\n SG_ Bad line\n"));
    const QString path = dir.filePath("gbk.dbc");
    QVERIFY(TestSupport::writeFile(path, gbk));
    DbcDatabase other;
    QString error;
    QVERIFY2(other.load(path, &error), qPrintable(error));
    // Two messages survive: Grid and Fine. The container is skipped, Again repeats 2180 and
    // TooLong declares 65 bytes, so both are dropped with a warning. Fine keeps no signals because
    // its SG_ line cannot be read.
    QCOMPARE(other.messageCount(), 2);
    // 2180 is 0x884, above 0x7FF, so it is read as extended without bit 31.
    QCOMPARE(other.findMessage(0x884, true), 0);
    // The unit comes back intact only if the file was decoded as GBK.
    QCOMPARE(other.message(0).signalList.at(0).unit, QStringLiteral("转/分"));
    QCOMPARE(other.findMessage("VECTOR__INDEPENDENT_SIG_MSG"), -1);
    QCOMPARE(other.message(1).signalList.size(), 0);
    QCOMPARE(other.warnings().size(), 3);
    // The first warning names the fifth line of that file, where Again repeats 2180.
    QVERIFY(other.warnings().at(0).startsWith(QStringLiteral("第 5 行：")));
    QVERIFY(other.warnings().at(1).contains(QStringLiteral("65")));
    QVERIFY(other.warnings().at(2).contains(QStringLiteral("信号定义无法读取")));
}

void TestDbcDecoder::badFilesSayWhy_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    // A null array means no file is written at all; the empty row's array is empty but not null.
    // The binary row's explicit length keeps the bytes after the NUL.
    QTest::newRow("missing") << QByteArray() << QStringLiteral("无法打开文件");
    QTest::newRow("empty") << QByteArray("") << QStringLiteral("没有找到报文定义");
    QTest::newRow("a CSV") << QByteArray("a,b,c\n1,2,3\n") << QStringLiteral("没有找到报文定义");
    QTest::newRow("binary") << QByteArray("BO_ 1 A: 8 X\n\0\x01\x02", 17) << QStringLiteral("不是文本文件");
}

void TestDbcDecoder::badFilesSayWhy()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    // Each row gets a file named after its data tag, so the missing row's path is never created.
    const QString path = dir.filePath(QStringLiteral("%1.dbc").arg(QTest::currentDataTag()));
    if (!content.isNull())
        QVERIFY(TestSupport::writeFile(path, content));
    DbcDatabase d;
    QString reason;
    QVERIFY(!d.load(path, &reason));
    // Only the start of the reason is fixed, so detail may follow it.
    QVERIFY2(reason.startsWith(error), qPrintable(reason));
    QCOMPARE(d.messageCount(), 0);
}

void TestDbcDecoder::displayTexts()
{
    const DbcDatabase::Message &eec1 = db.message(db.findMessage("EEC1"));
    const QByteArray data = QByteArray::fromHex("01823CB0360000FF");
    const QVector<DbcDecodedSignal> s =
        DbcDecoder::decode(eec1, reinterpret_cast<const quint8 *>(data.constData()), 8);
    // The expectations want the value-table text in parentheses when there is one, and otherwise
    // the unit after a space.
    QCOMPARE(DbcDecoder::displayText(eec1.signalList.at(0), s.at(0)),
             QStringLiteral("1 (Accelerator pedal)"));
    QCOMPARE(DbcDecoder::displayText(eec1.signalList.at(1), s.at(1)), QStringLiteral("5 %"));
    QCOMPARE(DbcDecoder::displayText(eec1.signalList.at(2), s.at(2)), QStringLiteral("1750 rpm"));
    // In double precision 0.1 * 3 is 0.30000000000000004, so valueString must print fewer digits
    // than full precision to give 0.3.
    QCOMPARE(DbcDecoder::valueString(0.1 * 3), QStringLiteral("0.3"));
    QCOMPARE(DbcDecoder::valueString(-2553.66), QStringLiteral("-2553.66"));
}

// QTEST_GUILESS_MAIN supplies a main with a QCoreApplication, which QProcess and the event loop
// need.
QTEST_GUILESS_MAIN(TestDbcDecoder)
#include "test_dbcdecoder.moc"
