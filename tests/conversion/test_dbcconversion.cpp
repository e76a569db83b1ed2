// DBC to CSV: the play and detailed formats, their edge cases, and canmatrix as the independent reader.

#include "formats/dbccsvwriter.h"
#include "formats/dbcparser.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace
{
// Tests the DBC-to-CSV conversion of DbcParser and DbcCsvWriter at three levels. The first level
// covers the parser's helpers for identifier text, Motorola start bits, fill patterns and single
// SG_ lines. The second covers whole-file conversions in the detailed and play formats, compared
// byte for byte against the expected header plus rows. The third cross-checks the detailed CSV
// against a Python peer script run through QProcess. Each conversion writes a DBC into the shared
// temporary directory with writeAll, converts it and reads the result back with readAll; damaged
// DLCs and failing paths are judged by the return code and the ConversionReport passed in.
const QString PeerScript = QStringLiteral(KESTREL_TEST_SOURCE_DIR "/dbc_peer.py");
// Expected first line of every detailed CSV; detail compares header plus rows, so a change to any
// column name or to the trailing empty columns breaks every row of that test.
const QByteArray DetailHeader =
    "No,MsgName,Order,MsgID(Hex),DLC,Sender,Tx,CycleTime(ms),SignalName,Startbit,Length,"
    "Factor,Offset,InitialValue,Unit,Min,Max,Receiver,Comment,VALTable,Multiplexor,"
    "Vtype,,,,\n";
// Expected first line of every play-format CSV, with the column names in Chinese exactly as the
// writer emits them.
const QByteArray PlayHeader =
    "时间标识,帧ID,帧格式,帧类型,数据长度,数据,消息名称,发射节点,接收节点,描述,,,\n";
// Text of the fixed time set by utf8Options; it reappears verbatim as the first column of every
// expected play row.
const char Time[] = "2024-05-06T07:08:09.010";

// Returns the file's bytes, or the text MISSING when it cannot be opened, so a missing output
// fails a comparison instead of matching an expected empty result.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("MISSING");
}

// Truncates and writes the whole buffer; true only when the file opened and every byte was
// written, so QVERIFY catches a short write.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Options for byte-exact tests: UTF-8 replaces the default codec that gbkComment relies on, and a
// fixed time makes the play format's time column repeatable.
DbcCsvWriter::Options utf8Options()
{
    DbcCsvWriter::Options o;
    o.codec = "UTF-8";
    // The format string matches Time, so the parsed QDateTime is valid; a mismatch would leave
    // fixedTime invalid.
    o.fixedTime = QDateTime::fromString(Time, "yyyy-MM-ddThh:mm:ss.zzz");
    return o;
}

// The shared fixture of the peer comparison: Intel, Motorola across bytes, signed, multiplexed, units
// with blanks, tabs before SG_, CRLF line ends.
const char PeerDbcA[] = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU1 ECU2\n\n"
                        "BO_ 2364539904 EEC1: 8 ECU1\n"
                        " SG_ EngSpeed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" ECU2\n"
                        " SG_ MotoSig : 7|16@0+ (0.5,10) [10|100] \"km/h\" ECU2,ECU1\n"
                        " SG_ Mux M : 32|8@1+ (1,0) [0|255] \"\" ECU2\n"
                        " SG_ MuxA m3 : 40|8@1- (1,-40) [-40|215] \"deg C\" ECU2\n"
                        " SG_ MuxB m4 : 40|12@1+ (0.1,0) [0|409.5] \"V\" ECU2\n"
                        " SG_ Tail : 53|10@0- (2,-1000) [-2024|1022] \"Nm\" ECU2\n\n"
                        "BO_ 256 Small: 4 ECU2\n"
                        " SG_ S1 : 4|4@1+ (0.5,10) [0|0] \"\" Vector__XXX\n"
                        " SG_ S2 : 23|12@0+ (1,0) [0|4095] \"\" Vector__XXX\n\n"
                        "BA_DEF_DEF_  \"GenMsgCycleTime\" 100;\n";
// Second peer fixture, with CRLF line ends and tab-indented signals: Motorola signals spanning one
// to three bytes, a message id above 2^31, a 32-bit signed Intel signal, and a 12-bit Motorola
// signal in a 2-byte message.
const char PeerDbcB[] = "VERSION \"\"\r\n\r\nBU_: A B\r\n\r\n"
                        "BO_ 1024 Motorola8: 8 A\r\n"
                        "\tSG_ M1 : 7|8@0+ (1,0) [0|255] \"\" B\r\n"
                        "\tSG_ M2 : 15|24@0+ (0.01,0) [0|167772.15] \"km\" B\r\n"
                        "\tSG_ M3 : 43|5@0- (1,0) [-16|15] \"\" B\r\n"
                        "\tSG_ M4 : 55|16@0+ (1,0) [0|65535] \"\" B\r\n\r\n"
                        "BO_ 2566848766 J1939Msg: 8 B\r\n"
                        "\tSG_ I1 : 0|1@1+ (1,0) [0|1] \"\" A\r\n"
                        "\tSG_ I2 : 1|31@1+ (1,0) [0|2147483647] \"\" A\r\n"
                        "\tSG_ I3 : 32|32@1- (0.001,-5) [-2147488.648|2147478.647] \"A\" A\r\n\r\n"
                        "BO_ 1536 Short: 2 A\r\n"
                        "\tSG_ Z1 : 7|12@0+ (1,0) [0|4095] \"\" B\r\n";
} // namespace

// Qt Test class: each private slot without _data is a test, fed rows by its _data partner where
// one exists.
class TestDbcConversion : public QObject
{
    Q_OBJECT
private slots:
    void identifierText_data();
    void identifierText();
    void motorolaStartBit_data();
    void motorolaStartBit();
    void fillPattern_data();
    void fillPattern();
    void signalLine_data();
    void signalLine();
    void detail_data();
    void detail();
    void play_data();
    void play();
    void gbkComment();
    void peerSignals_data();
    void peerSignals();
    void damagedDlc_data();
    void damagedDlc();
    void failures();

private:
    // Shared by all tests and removed with the object; files such as detail.dbc are rewritten for
    // every data row, and the truncation in writeAll keeps earlier content from leaking into a
    // row.
    QTemporaryDir dir;
};

// Identifiers with bit 31 set lose that extended marker: 2364539904 is 0x8CF00400, printed as
// 0X0CF00400, and 0x9FFFFFFF becomes 0X1FFFFFFF. Values without the bit, even ones wider than 11
// bits like 0x12345, are printed as they are, as 0X plus eight uppercase hex digits.
void TestDbcConversion::identifierText_data()
{
    QTest::addColumn<quint64>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("extended marker dropped") << quint64(2364539904u) << "0X0CF00400";
    QTest::newRow("256 standard") << quint64(256) << "0X00000100";
    QTest::newRow("FFFF standard") << quint64(0xFFFF) << "0X0000FFFF";
    QTest::newRow("extended without marker kept") << quint64(0x12345) << "0X00012345";
    QTest::newRow("29-bit max with marker") << quint64(0x9FFFFFFFu) << "0X1FFFFFFF";
}

void TestDbcConversion::identifierText()
{
    QFETCH(quint64, id);
    QFETCH(QString, text);
    QCOMPARE(DbcParser::identifierText(id), text);
}

// Converts the DBC's most significant start bit to the least significant one, counting bits 7 down
// to 0, then 15 down to 8 and so on. So 7|16 ends at bit 8, 39|4 covers bits 39 to 36, 55|16 runs
// through byte 6 and then byte 7 to end at 56, and 15|24 ends at 24. A signal running past the
// last byte yields 0, and a length far beyond the frame leaves the start bit as given.
void TestDbcConversion::motorolaStartBit_data()
{
    QTest::addColumn<int>("msb");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("dlc");
    QTest::addColumn<int>("lsb");
    QTest::newRow("7|16 in 8 bytes") << 7 << 16 << 8 << 8;
    QTest::newRow("one bit") << 7 << 1 << 8 << 7;
    QTest::newRow("within a byte") << 39 << 4 << 8 << 36;
    QTest::newRow("last two bytes") << 55 << 16 << 8 << 56;
    QTest::newRow("24 bits") << 15 << 24 << 8 << 24;
    QTest::newRow("past the last byte wraps to 7") << 63 << 16 << 8 << 0;
    QTest::newRow("absurd length untouched") << 7 << 100000 << 8 << 7;
}

void TestDbcConversion::motorolaStartBit()
{
    QFETCH(int, msb);
    QFETCH(int, length);
    QFETCH(int, dlc);
    QFETCH(int, lsb);
    QCOMPARE(DbcParser::motorolaLsbStartBit(msb, length, dlc), lsb);
}

// A fill pattern is valid when it holds at least one whole hex pair; blanks between or after pairs
// are allowed, but a lone digit anywhere, a non-hex character, or having no pair at all rejects
// it.
void TestDbcConversion::fillPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("valid");
    QTest::newRow("eight pairs") << "01 02 03 04 05 06 07 08" << true;
    QTest::newRow("fewer pairs") << "aa bb" << true;
    QTest::newRow("pairs without blanks") << "0102030405060708" << true;
    QTest::newRow("trailing blanks of a mask") << "01 02 03      " << true;
    QTest::newRow("half typed pair") << "01 0" << false;
    QTest::newRow("half pair inside") << "01 2 03" << false;
    QTest::newRow("odd digits without blanks") << "010" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("only blanks") << "       " << false;
    QTest::newRow("not hex") << "01 0G" << false;
}

void TestDbcConversion::fillPattern()
{
    QFETCH(QString, pattern);
    QFETCH(bool, valid);
    QCOMPARE(DbcCsvWriter::isFillPattern(pattern), valid);
}

// Each row gives one SG_ line and the fields parseSignal must produce; the empty columns of the
// failing rows are never read.
void TestDbcConversion::signalLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mux");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("intel");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("receivers");

    // Receivers separated by commas in the DBC come back joined with '|'.
    QTest::newRow("plain") << " SG_ A : 0|8@1+ (1,0) [0|255] \"km/h\" X,Y" << true << "A"
                           << "" << 0 << 8 << true << "km/h"
                           << "X|Y";
    QTest::newRow("multiplexor") << " SG_ Mux M : 32|8@1+ (1,0) [0|255] \"\" X" << true << "Mux"
                                 << "M" << 32 << 8 << true << ""
                                 << "X";
    // @0 marks Motorola, so intel is false; the m3 token between the name and the colon is kept as
    // the indicator.
    QTest::newRow("multiplexed") << " SG_ MuxA m3 : 40|8@0- (1,-40) [-40|215] \"deg C\" X" << true << "MuxA"
                                 << "m3" << 40 << 8 << false << "deg C"
                                 << "X";
    // Only a separate token before the colon counts as a multiplex indicator, so SigM keeps its
    // whole name and the indicator stays empty.
    QTest::newRow("name ending in M is no indicator")
        << " SG_ SigM : 1|2@1+ (1,0) [0|3] \"\" X" << true << "SigM"
        << "" << 1 << 2 << true << ""
        << "X";
    QTest::newRow("tab indent") << "\tSG_ T : 3|4@1+ (1,0) [0|15] \"\" Vector__XXX" << true << "T"
                                << "" << 3 << 4 << true << ""
                                << "Vector__XXX";
    // Parsing fails when the line stops after the factor and offset group, or when it lacks the
    // start|length@order position.
    QTest::newRow("too few fields") << " SG_ A : 0|8@1+ (1,0)" << false << ""
                                    << "" << 0 << 0 << true << ""
                                    << "";
    QTest::newRow("no position") << " SG_ A : (1,0) [0|1] \"\" X" << false << ""
                                 << "" << 0 << 0 << true << ""
                                 << "";
}

void TestDbcConversion::signalLine()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    DbcSignal s;
    QCOMPARE(DbcParser::parseSignal(line, &s), ok);
    // The fields are compared only when parsing succeeds.
    if (!ok)
        return;
    QTEST(s.name, "name");
    QTEST(s.multiplexIndicator, "mux");
    QTEST(s.startBit, "start");
    QTEST(s.length, "length");
    QTEST(s.intel, "intel");
    QTEST(s.unit, "unit");
    QTEST(s.receivers, "receivers");
}

// Detailed rows hold the row number, message name, byte order, hex id, DLC, sender, send type and
// cycle time. Then come the signal's least significant start bit, length, factor, offset, physical
// initial value, unit, min, max, receivers, comment, value table and multiplex indicator.
void TestDbcConversion::detail_data()
{
    QTest::addColumn<QByteArray>("dbc");
    QTest::addColumn<QByteArray>("rows");

    // Motorola Speed at 7|16 becomes start bit 8, as in motorolaStartBit; Intel Rpm keeps 24.
    QTest::newRow("Motorola 7|16 to 8, Intel kept")
        << QByteArray("BO_ 2364539904 EEC1: 8 ECU1\n"
                      " SG_ Speed : 7|16@0+ (0.5,0) [0|100] \"km/h\" ECU2\n"
                      " SG_ Rpm : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" ECU2\n")
        << QByteArray("1,EEC1,Motorola,0X0CF00400,8,ECU1,,,Speed,8,16,0.5,0,0,km/h,0,100,ECU2,,,,\n"
                      "2,EEC1,Intel,0X0CF00400,8,ECU1,,,Rpm,24,16,0.125,0,0,rpm,0,8031.875,ECU2,,,,\n");
    // InitialValue is physical: the raw start value 4 times factor 0.5, plus offset 10, gives 12.
    QTest::newRow("factor 0.5 offset 10 start value 4 gives 12")
        << QByteArray("BO_ 256 M: 4 A\n SG_ S : 4|4@1+ (0.5,10) [0|0] \"\" B\n"
                      "BA_ \"GenSigStartValue\" SG_ 256 S 4;\n")
        << QByteArray("1,M,Intel,0X00000100,4,A,,,S,4,4,0.5,10,12,,0,0,B,,,,\n");
    // With no per-message or per-signal attribute, the BA_DEF_DEF_ defaults fill Tx and CycleTime,
    // and the default start value 3 becomes 3 x 2 + 1 = 7.
    QTest::newRow("defaults from BA_DEF_DEF_")
        << QByteArray("BO_ 256 M: 8 A\n SG_ S : 0|8@1+ (2,1) [0|0] \"\" B\n"
                      "BA_DEF_DEF_  \"GenMsgCycleTime\" 100;\nBA_DEF_DEF_  \"GenMsgSendType\" \"Cyclic\";\n"
                      "BA_DEF_DEF_  \"GenSigStartValue\" 3;\n")
        << QByteArray("1,M,Intel,0X00000100,8,A,Cyclic,100,S,0,8,2,1,7,,0,0,B,,,,\n");
    // The BA_ lines on message 256 override the default cycle time 100 with 20 and set the send
    // type to Event.
    QTest::newRow("message attributes win over defaults")
        << QByteArray("BO_ 256 M: 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" B\n"
                      "BA_DEF_DEF_  \"GenMsgCycleTime\" 100;\nBA_ \"GenMsgCycleTime\" BO_ 256 20;\n"
                      "BA_ \"GenMsgSendType\" BO_ 256 \"Event\";\n")
        << QByteArray("1,M,Intel,0X00000100,8,A,Event,20,S,0,8,1,0,0,,0,0,B,,,,\n");
    // Hundred (id 100) comes out before Two (id 2), so messages are not in numeric order. Within
    // Two, T0 precedes T1 although it is declared later, and the row number keeps counting across
    // messages.
    QTest::newRow("row numbers across messages, map order as text")
        << QByteArray(
               "BO_ 2 Two: 8 A\n SG_ T1 : 8|8@1+ (1,0) [0|0] \"\" B\n SG_ T0 : 0|8@1+ (1,0) [0|0] \"\" B\n"
               "BO_ 100 Hundred: 8 A\n SG_ H : 0|8@1+ (1,0) [0|0] \"\" B\n")
        << QByteArray("1,Hundred,Intel,0X00000064,8,A,,,H,0,8,1,0,0,,0,0,B,,,,\n"
                      "2,Two,Intel,0X00000002,8,A,,,T0,0,8,1,0,0,,0,0,B,,,,\n"
                      "3,Two,Intel,0X00000002,8,A,,,T1,8,8,1,0,0,,0,0,B,,,,\n");
    // Multiplexed signals sharing start bit 8 each get their own row, with M, m1 or m2 in the
    // Multiplexor column.
    QTest::newRow("shared start bit: every signal its own row")
        << QByteArray("BO_ 5 Mx: 8 A\n SG_ Sel M : 0|8@1+ (1,0) [0|3] \"\" B\n"
                      " SG_ ValA m1 : 8|16@1+ (1,0) [0|0] \"\" B\n SG_ ValB m2 : 8|8@1+ (1,0) [0|0] \"\" B\n")
        << QByteArray("1,Mx,Intel,0X00000005,8,A,,,Sel,0,8,1,0,0,,0,3,B,,,M,\n"
                      "2,Mx,Intel,0X00000005,8,A,,,ValA,8,16,1,0,0,,0,0,B,,,m1,\n"
                      "3,Mx,Intel,0X00000005,8,A,,,ValB,8,8,1,0,0,,0,0,B,,,m2,\n");
    // The Bad line has too few fields and is dropped without taking a row number. In the comment
    // the blanks vanish and the comma becomes a full-width comma, so the CSV keeps its column
    // count; the value table is written as pairs with blanks removed.
    QTest::newRow("comment, value table, too few fields skipped")
        << QByteArray("BO_ 7 C: 8 A\n SG_ Bad : 0|8@1+\n SG_ Good : 8|8@1+ (1,0) [0|1] \"\" B,C\n"
                      "CM_ SG_ 7 Good \"Good signal, really\";\nVAL_ 7 Good 0 \"Off\" 1 \"On\" ;\n")
        << QByteArray(
               "1,C,Intel,0X00000007,8,A,,,Good,8,8,1,0,0,,0,1,B|C,Goodsignal，really,0\"Off\"1\"On\",,\n");
    // A message without signals gives no rows, a non-numeric id drops that message together with
    // its signal X, and a BO_ line with too few fields is ignored, leaving only the header.
    QTest::newRow("message without signals and stray lines")
        << QByteArray(
               "BO_ 9 Empty: 8 A\nBO_ abc Broken: 8 A\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" B\nBO_ 10 Short\n")
        << QByteArray();
}

// Checks both the derived output name, which is the input name plus -Detail.csv in the given
// folder, and the whole CSV; convertDetail returns 0 on success.
void TestDbcConversion::detail()
{
    QFETCH(QByteArray, dbc);
    QFETCH(QByteArray, rows);
    const QString in = dir.filePath("detail.dbc");
    QVERIFY(writeAll(in, dbc));
    const QString out = DbcCsvWriter::detailOutputPath(in, dir.path());
    QCOMPARE(out, dir.filePath("detail.dbc-Detail.csv"));
    QCOMPARE(DbcCsvWriter::convertDetail(in, out, utf8Options()), 0);
    QCOMPARE(QString::fromUtf8(readAll(out)), QString::fromUtf8(DetailHeader + rows));
}

// Play rows hold the fixed time, hex id, data-frame label, standard or extended label, DLC, the
// fill pattern's first DLC bytes without blanks, message name, sender, receivers and description.
void TestDbcConversion::play_data()
{
    QTest::addColumn<QByteArray>("dbc");
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QByteArray>("rows");

    // The id with bit 31 set is labelled 扩展帧 and printed without the marker; the receivers of the
    // message's signals are joined with '|'.
    QTest::newRow("extended 2364539904")
        << QByteArray("BO_ 2364539904 EEC1: 8 ECU1\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" ECU2,ECU3\n")
        << "01 02 03 04 05 06 07 08"
        << QByteArray(
               "2024-05-06T07:08:09.010,0X0CF00400,数据帧,扩展帧,8,0102030405060708,EEC1,ECU1,ECU2|ECU3,\n");
    // DLC 4 takes the first four pairs of the eight-pair pattern, giving 01020304, and id 256 gets
    // the standard label.
    QTest::newRow("256 DLC 4 standard")
        << QByteArray("BO_ 256 Small: 4 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" B\n") << "01 02 03 04 05 06 07 08"
        << QByteArray("2024-05-06T07:08:09.010,0X00000100,数据帧,标准帧,4,"
                      "01020304,Small,A,B,\n");
    // With a three-pair pattern and DLC 2, AABB is written. Only the comment of message 300 is
    // used; its comma becomes a full-width comma while its blank stays, unlike in the detailed
    // format.
    QTest::newRow("fill pattern and comment")
        << QByteArray("BO_ 300 M: 2 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" B\nCM_ BO_ 3000 \"not mine\";\n"
                      "CM_ BO_ 300 \"Brake, front\";\n")
        << "AA BB CC"
        << QByteArray("2024-05-06T07:08:09.010,0X0000012C,数据帧,标准帧,2,AABB,M,A,B,Brake， front\n");
    // First has no signals, so its receiver column is empty, but its row is still written even
    // though another BO_ line follows directly.
    QTest::newRow("message line right after a message line keeps both")
        << QByteArray("BO_ 1 First: 8 A\nBO_ 2 Second: 1 B\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" C\n")
        << "01 02 03 04 05 06 07 08"
        << QByteArray("2024-05-06T07:08:09.010,0X00000001,数据帧,标准帧,8,0102030405060708,First,A,,\n"
                      "2024-05-06T07:08:09.010,0X00000002,数据帧,标准帧,1,01,Second,B,C,\n");
    // A BO_ line without a sender and one with id x5 both produce no rows, so the one-pair fill
    // never reaches the output.
    QTest::newRow("too few fields and non-numeric id skipped")
        << QByteArray("BO_ 5 Short: 8\nBO_ x5 Bad: 8 A\n") << "01" << QByteArray();
}

// Besides the bytes, the progress callback is checked: its last call must report the whole input
// size as both done and total.
void TestDbcConversion::play()
{
    QFETCH(QByteArray, dbc);
    QFETCH(QString, fill);
    QFETCH(QByteArray, rows);
    const QString in = dir.filePath("play.dbc");
    QVERIFY(writeAll(in, dbc));
    const QString out = DbcCsvWriter::playOutputPath(in, dir.path());
    QCOMPARE(out, dir.filePath("play.dbc.csv"));
    DbcCsvWriter::Options o = utf8Options();
    o.fillPattern = fill;
    // Both start at -1, so a callback that is never invoked fails the comparison with dbc.size().
    qint64 lastDone = -1, lastTotal = -1;
    QCOMPARE(DbcCsvWriter::convertPlay(in, out, o,
                                       [&](qint64 d, qint64 t) {
                                           lastDone = d;
                                           lastTotal = t;
                                       }),
             0);
    QCOMPARE(QString::fromUtf8(readAll(out)), QString::fromUtf8(PlayHeader + rows));
    QCOMPARE(lastTotal, qint64(dbc.size()));
    QCOMPARE(lastDone, lastTotal);
}

// Default Options read the input and write the output as GBK, so the DBC is written in GBK and the
// CSV is decoded with the same codec.
void TestDbcConversion::gbkComment()
{
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    // Fails here when the Qt build offers no GBK codec.
    QVERIFY(gbk);
    const QString dbc = QStringLiteral("BO_ 256 M: 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"温度\" B\n"
                                       "CM_ SG_ 256 S \"冷却液 温度\";\n");
    const QString in = dir.filePath("gbk.dbc");
    QVERIFY(writeAll(in, gbk->fromUnicode(dbc)));
    DbcCsvWriter::Options o; // GBK in and out
    const QString out = dir.filePath("gbk.csv");
    QCOMPARE(DbcCsvWriter::convertDetail(in, out, o), 0);
    const QString text = gbk->toUnicode(readAll(out));
    // The unit 温度 passes through unchanged, while the comment loses its blank as in the detailed
    // format's ASCII case.
    QVERIFY2(text.endsWith(QStringLiteral(",温度,0,0,B,冷却液温度,,,\n")), qPrintable(text));
}

// Each fixture is converted, and its signals are compared with those read by the peer script.
void TestDbcConversion::peerSignals_data()
{
    QTest::addColumn<QByteArray>("dbc");
    QTest::newRow("multiplexed, signed, units with blanks") << QByteArray(PeerDbcA);
    QTest::newRow("Motorola across bytes, tabs, CRLF") << QByteArray(PeerDbcB);
}

void TestDbcConversion::peerSignals()
{
    QFETCH(QByteArray, dbc);
    const QString in = dir.filePath("peer.dbc");
    QVERIFY(writeAll(in, dbc));
    const QString out = dir.filePath("peer.csv");
    QCOMPARE(DbcCsvWriter::convertDetail(in, out, utf8Options()), 0);

    QProcess p;
    // The script prints one line per signal: id, name, start bit, length, byte order, factor,
    // offset, min, max and unit. Its id and byte-order text must match the CSV's, because those
    // fields are compared as text.
    p.start(TestSupport::debianPython(), {PeerScript, "signals", in});
    // Waits at most 60 seconds, so a hanging script fails the test instead of blocking it.
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QMap<QString, QStringList> expected; // "id,name" -> fields
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QStringList f = QString::fromUtf8(line).split(',');
        // Keyed by hex id and signal name, so a signal name repeated in another message stays
        // separate.
        expected.insert(f.at(0) + ',' + f.at(1), f);
    }
    // The fixtures hold eight signals each; requiring at least seven stops a script that prints
    // little or nothing from making the row comparison trivial.
    QVERIFY(expected.size() >= 7);

    // Dropping the header line and the empty piece after the final newline leaves one entry per
    // signal row.
    QList<QByteArray> rows = readAll(out).split('\n');
    rows.removeFirst();
    rows.removeAll(QByteArray());
    QCOMPARE(rows.size(), expected.size());
    for (const QByteArray &row : rows) {
        const QStringList c = QString::fromUtf8(row).split(',');
        // Column 3 is MsgID(Hex) and column 8 is SignalName, the same pair that forms the script's
        // key.
        const QString key = c.at(3) + ',' + c.at(8);
        QVERIFY2(expected.contains(key), qPrintable(key));
        const QStringList e = expected.value(key);
        QCOMPARE(c.at(9), e.at(2));  // start bit, least significant bit
        QCOMPARE(c.at(10), e.at(3)); // length
        QCOMPARE(c.at(2), e.at(4));  // byte order
        // Factor, offset, min and max are compared as doubles, so forms such as 10 and 10.0 agree.
        QCOMPARE(c.at(11).toDouble(), e.at(5).toDouble());
        QCOMPARE(c.at(12).toDouble(), e.at(6).toDouble());
        QCOMPARE(c.at(15).toDouble(), e.at(7).toDouble());
        QCOMPARE(c.at(16).toDouble(), e.at(8).toDouble());
        // Units are compared as text, which covers units with blanks such as deg C.
        QCOMPARE(c.at(14), e.at(9));
    }
}

// DLCs from 0 to 64 are kept; 65, a value beyond int range, a negative number and non-digits are
// all damaged.
void TestDbcConversion::damagedDlc_data()
{
    QTest::addColumn<QByteArray>("dlc");
    QTest::addColumn<bool>("kept");
    QTest::newRow("0") << QByteArray("0") << true;
    QTest::newRow("8") << QByteArray("8") << true;
    QTest::newRow("64, CAN FD") << QByteArray("64") << true;
    QTest::newRow("65") << QByteArray("65") << false;
    QTest::newRow("2000000000") << QByteArray("2000000000") << false;
    QTest::newRow("beyond int") << QByteArray("99999999999999999999") << false;
    QTest::newRow("negative") << QByteArray("-1") << false;
    QTest::newRow("not a number") << QByteArray("x") << false;
}

// A DLC outside 0 to 64 bytes is damaged input: the message is left out with a warning, the other messages
// are converted (no overflow at 2 x DLC in the play format nor at 8 x DLC in the Motorola start bits).
void TestDbcConversion::damagedDlc()
{
    QFETCH(QByteArray, dlc);
    QFETCH(bool, kept);
    const QString in = dir.filePath("dlc.dbc");
    // Msg carries a Motorola signal at 7|16, so its start-bit conversion depends on the DLC; Good
    // is valid in every row.
    QVERIFY(writeAll(in, "BO_ 100 Msg: " + dlc +
                             " ECU\n SG_ M : 7|16@0+ (1,0) [0|65535] \"\" B\n\n"
                             "BO_ 200 Good: 8 ECU\n SG_ G : 0|8@1+ (1,0) [0|255] \"\" B\n"));
    // The same input goes through both formats, and each must return 0 and write Good.
    for (const bool detail : {false, true}) {
        const QString out = dir.filePath(detail ? "dlc-Detail.csv" : "dlc.csv");
        ConversionReport report;
        // {} passes no progress callback, and the report collects the warnings.
        const int rc = detail ? DbcCsvWriter::convertDetail(in, out, utf8Options(), {}, &report)
                              : DbcCsvWriter::convertPlay(in, out, utf8Options(), {}, &report);
        QCOMPARE(rc, 0);
        const QByteArray csv = readAll(out);
        // The play row uses the default fill pattern, whose first eight bytes are 01 to 08.
        QVERIFY(csv.contains(detail ? ",Good,Intel,0X000000C8,8,"
                                    : ",0X000000C8,数据帧,标准帧,8,0102030405060708,"));
        QCOMPARE(csv.contains(detail ? ",Msg,Motorola,0X00000064," : ",0X00000064,"), kept);
        // A skipped message gives exactly one warning and a kept one gives none; the warning names
        // the message, its id and the DLC as written.
        QCOMPARE(report.warningCount(), kept ? 0 : 1);
        if (!kept)
            QCOMPARE(
                report.warnings().first(),
                QStringLiteral("报文 Msg（100）的 DLC \"%1\" 不在 0～64 之内：已跳过").arg(QString(dlc)));
    }
}

// In each failure case the converters return -1, and the report, when given, names the kind of
// failure.
void TestDbcConversion::failures()
{
    const QString in = dir.filePath("fail.dbc");
    // A single message without signals is valid input that converts to a header-only file.
    QVERIFY(writeAll(in, "BO_ 1 A: 8 B\n"));
    ConversionReport missing;
    QCOMPARE(DbcCsvWriter::convertDetail(dir.filePath("none.dbc"), dir.filePath("o.csv"), utf8Options(), {},
                                         &missing),
             -1);
    QCOMPARE(missing.failure(), ConversionReport::InputUnreadable);
    // convertPlay also returns -1 for a missing input when no report is passed.
    QCOMPARE(DbcCsvWriter::convertPlay(dir.filePath("none.dbc"), dir.filePath("o.csv"), utf8Options()), -1);
    // A missing output folder is made; one blocked by a file is named.
    QCOMPARE(DbcCsvWriter::convertDetail(in, dir.filePath("no/dir/o.csv"), utf8Options()), 0);
    QCOMPARE(DbcCsvWriter::convertPlay(in, dir.filePath("no/dir2/o.csv"), utf8Options()), 0);
    QVERIFY(QFile::exists(dir.filePath("no/dir/o.csv")) && QFile::exists(dir.filePath("no/dir2/o.csv")));
    for (const bool detail : {false, true}) {
        ConversionReport blocked;
        // in is a regular file, so no folder can be made below it.
        const QString out = in + "/o.csv";
        QCOMPARE(detail ? DbcCsvWriter::convertDetail(in, out, utf8Options(), {}, &blocked)
                        : DbcCsvWriter::convertPlay(in, out, utf8Options(), {}, &blocked),
                 -1);
        QCOMPARE(blocked.failure(), ConversionReport::OutputFolder);
        // The failure text names the blocking path followed by 不是目录.
        QVERIFY2(blocked.failureText().contains(in + " 不是目录"), qPrintable(blocked.failureText()));
    }

    // An unreadable input (here a directory) leaves the CSV of an earlier conversion untouched.
    const QString unreadable = dir.filePath("folder.dbc");
    // A directory named like a DBC cannot be read as one.
    QVERIFY(QDir(dir.path()).mkpath("folder.dbc"));
    for (const QString &out : {DbcCsvWriter::playOutputPath(unreadable, dir.path()),
                               DbcCsvWriter::detailOutputPath(unreadable, dir.path())}) {
        // Seeds each output with known bytes before the failing conversion.
        QVERIFY(writeAll(out, "earlier\n"));
        // The -Detail.csv suffix tells which converter the path belongs to.
        const bool detail = out.endsWith("-Detail.csv");
        QCOMPARE(detail ? DbcCsvWriter::convertDetail(unreadable, out, utf8Options())
                        : DbcCsvWriter::convertPlay(unreadable, out, utf8Options()),
                 -1);
        QFile kept(out);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The conversion must fail before it opens the output for writing, so the earlier bytes
        // remain.
        QCOMPARE(kept.readAll(), QByteArray("earlier\n"));
    }
}

QTEST_GUILESS_MAIN(TestDbcConversion)
#include "test_dbcconversion.moc"
