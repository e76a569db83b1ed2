// C headers from the detailed signal CSV: the layout of both forms, and the generated code compiled with
// gcc -std=c99 -Wall -Werror, run, and its packing checked against canmatrix.

#include "formats/ccodegenerator.h"
#include "formats/dbccsvwriter.h"
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace
{
// The folder with the C programs and codegen_peer.py.
const QString SourceDir = QStringLiteral(KESTREL_TEST_SOURCE_DIR);
// The columns of the detailed signal CSV, ending with four empty ones.
const QByteArray CsvHeader =
    "No,MsgName,Order,MsgID(Hex),DLC,Sender,Tx,CycleTime(ms),SignalName,Startbit,Length,"
    "Factor,Offset,InitialValue,Unit,Min,Max,Receiver,Comment,VALTable,Multiplexor,"
    "Vtype,,,,\n";

QByteArray row(const char *msg, const char *sig, int start, int length, const char *factor = "1",
               const char *offset = "0", const char *comment = "")
{
    return QByteArray("1,") + msg + ",Intel,0X00000100,8,A,,100," + sig + ',' + QByteArray::number(start) +
           ',' + QByteArray::number(length) + ',' + factor + ',' + offset + ",0,,0,255,B," + comment +
           ",,,\n";
}

const char RoundTripDbc[] = "BO_ 1024 MotoMsg: 8 A\n"
                            " SG_ M1 : 7|8@0+ (1,0) [0|255] \"\" B\n"
                            " SG_ M2 : 15|24@0+ (1,0) [0|16777215] \"\" B\n"
                            " SG_ M3 : 39|5@0+ (1,0) [0|31] \"\" B\n"
                            " SG_ M4 : 55|16@0+ (1,0) [0|65535] \"\" B\n\n"
                            "BO_ 2566848766 IntelMsg: 8 B\n"
                            " SG_ I1 : 0|1@1+ (1,0) [0|1] \"\" A\n"
                            " SG_ I2 : 1|31@1+ (1,0) [0|2147483647] \"\" A\n"
                            " SG_ I3 : 32|12@1+ (0.5,-40) [-40|2007.5] \"degC\" A\n"
                            " SG_ I4 : 44|20@1+ (1,0) [0|1048575] \"\" A\n\n"
                            "BO_ 1536 Single: 2 A\n"
                            " SG_ Z1 : 7|12@0+ (1,0) [0|4095] \"\" B\n\n"
                            "CM_ SG_ 1024 M1 \"first */ byte\";\n"
                            "BA_ \"GenSigStartValue\" SG_ 2566848766 I3 100;\n";

// Returns "MISSING" when the file cannot be opened, so contains() checks fail instead of matching
// an empty text.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("MISSING");
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The shapes of real DBC files that broke the headers: a signal name two messages share, limits of 2^64 - 1
// and -2^63, infinite and NaN limits, names that are C keywords, a message of 300 (multiplexed) signals.
QByteArray shapesDbc()
{
    // Speed appears in both EngineA and EngineB, which forces message-qualified names in the
    // structure header.
    QByteArray dbc = "VERSION \"\"\n\nBU_: ECU TESTER\n\n"
                     "BO_ 256 EngineA: 8 ECU\n"
                     " SG_ Speed : 0|16@1+ (0.125,0) [0|8031.875] \"rpm\" TESTER\n"
                     " SG_ Temp : 16|8@1+ (1,-40) [-40|215] \"degC\" TESTER\n\n"
                     "BO_ 257 EngineB: 8 ECU\n"
                     " SG_ Speed : 7|16@0+ (0.5,0) [0|100] \"km/h\" TESTER\n"
                     " SG_ OnlyHere : 24|8@1+ (1,0) [0|255] \"\" TESTER\n\n"
                     "BO_ 2364539904 Huge: 8 ECU\n"
                     " SG_ Counter : 0|32@1+ (1,0) [0|18446744073709551615] \"\" TESTER\n"
                     " SG_ Wide : 32|32@1+ (1,0) [-9223372036854775808|9223372036854775807] \"\" TESTER\n\n"
                     "BO_ 512 Limits: 8 ECU\n"
                     " SG_ Level : 0|8@1+ (1,0) [0|inf] \"%\" TESTER\n"
                     " SG_ Other : 8|8@1+ (1,0) [-inf|nan] \"\" TESTER\n\n"
                     "BO_ 513 default: 8 ECU\n"
                     " SG_ x : 0|8@1+ (1,0) [0|255] \"\" TESTER\n\n"
                     "BO_ 514 Keywords: 8 ECU\n"
                     " SG_ int : 0|8@1+ (1,0) [0|255] \"\" TESTER\n"
                     " SG_ switch : 8|8@1+ (1,0) [0|255] \"\" TESTER\n"
                     " SG_ fine : 16|8@1+ (1,0) [0|255] \"\" TESTER\n\n"
                     "BO_ 768 Many: 8 ECU\n"
                     " SG_ Mux M : 0|8@1+ (1,0) [0|255] \"\" TESTER\n";
    // 299 multiplexed signals at the same bit 8 plus Mux make 300. roundtrip.c skips Many because
    // it has more than 64 signals.
    for (int k = 0; k < 299; ++k)
        dbc += QByteArray(" SG_ Many%1 m%1 : 8|8@1+ (1,0) [0|255] \"\" TESTER\n")
                   .replace("%1", QByteArray::number(k));
    return dbc;
}

// Writes any input and closes stdin so a reader waiting for EOF can finish. A crash gives exit
// code -1. Stdout followed by stderr is returned for failure messages.
QString run(const QString &program, const QStringList &args, int *exitCode, const QByteArray &input = {})
{
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty()) {
        p.write(input);
    }
    p.closeWriteChannel();
    p.waitForFinished(120000);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}
} // namespace

class TestCodeGeneration : public QObject
{
    Q_OBJECT
private slots:
    void structPadding_data();
    void structPadding();
    void tableForm();
    void banner();
    void fileMatchesText_data();
    void fileMatchesText();
    void compileAndRoundTrip();
    void realDbcShapes();
    void anyCsvCompiles_data();
    void anyCsvCompiles();
    void failures();

private:
    QTemporaryDir dir;
};

// Each row lists the field lines expected inside VECTOR__M. A 40-bit gap becomes padding fields of
// 32 and 8 bits, and each padding comment names its start byte and bit.
void TestCodeGeneration::structPadding_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("gap of 8 bits")
        << (CsvHeader + row("M", "A", 0, 8) + row("M", "B", 16, 8))
        << QStringList{"    uint64_t A                               : 8;    /**< (Byte0:0) */",
                       "    uint32_t ____padding_0____               : 8;    /**< (Byte1:8)填充位 */",
                       "    uint64_t B                               : 8;    /**< (Byte2:16) */"};
    QTest::newRow("gap of 40 bits")
        << (CsvHeader + row("M", "A", 0, 8) + row("M", "B", 48, 16, "1", "0", "late"))
        << QStringList{"    uint64_t A                               : 8;    /**< (Byte0:0) */",
                       "    uint32_t ____padding_0____               : 32;    /**< (Byte1:8)填充位 */",
                       "    uint32_t ____padding_1____               : 8;    /**< (Byte5:40)填充位 */",
                       "    uint64_t B                               : 16;    /**< (Byte6:48)late */"};
    // Big (65 bits) is left out, so C at bit 4 gets 4 bits of padding before it.
    QTest::newRow("leading gap, longer than 64 left out")
        << (CsvHeader + row("M", "Big", 0, 65) + row("M", "C", 4, 4))
        << QStringList{"    uint32_t ____padding_0____               : 4;    /**< (Byte0:0)填充位 */",
                       "    uint64_t C                               : 4;    /**< (Byte0:4) */"};
    // A start bit past the 8 bytes is left out without padding up to it.
    QTest::newRow("start bit beyond the 8 bytes left out, not padded up to")
        << (CsvHeader + row("M", "A", 0, 8) + row("M", "Far", 2000000000, 8))
        << QStringList{"    uint64_t A                               : 8;    /**< (Byte0:0) */"};
}

void TestCodeGeneration::structPadding()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, fields);
    // A null QDateTime gives a fixed banner, so only the struct matters here.
    const QString text =
        CCodeGenerator::structText(CCodeGenerator::readMessages(QString::fromUtf8(csv)), QDateTime());
    const int begin = text.indexOf("typedef struct VECTOR__M {\n");
    QVERIFY(begin > 0);
    const int end = text.indexOf("} VECTOR__M_T;\n", begin);
    // Slices from the typedef up to the closing line and drops the typedef line itself.
    const QStringList got = text.mid(begin, end - begin).split('\n', Qt::SkipEmptyParts).mid(1);
    QCOMPARE(got, fields);
    // "    uint64_t " is 13 characters, and the name field after it is 32 wide. For B this asks
    // for "    MAP_SB_B" padded to 32 characters, then "= ".
    QVERIFY(text.contains("    MAP_SB_" + fields.last().mid(13, 32).trimmed().leftJustified(32) + "= "));
    // Every message gets a type, an extern and an initialised variable. The identifier text comes
    // from the CSV, and 1 marks Intel order.
    QVERIFY(text.contains("CANMSG_SOP_TYPE_DECL(M, VECTOR__M_T);\nCANMSG_SOP_VAR_EXTERN(M);\n"
                          "CANMSG_SOP_VAR_INIT(M, 0X00000100, 1);\n\n"));
}

// Factor and offset appear as written, and quotes in comments are escaped.
void TestCodeGeneration::tableForm()
{
    const QByteArray csv = CsvHeader + row("First", "A", 0, 8, "0.5", "-40") + row("First", "B", 8, 8) +
                           row("Last", "Only", 3, 5, "0.001", "2.5", "the \"one\"");
    const auto messages = CCodeGenerator::readMessages(QString::fromUtf8(csv));
    QCOMPARE(messages.size(), 2);
    const QString text = CCodeGenerator::msgv2Text(messages, QDateTime());
    QVERIFY(text.contains("__CANMSGV2_CODE static CAN_SIGNAL_T sg_can_signals__First[] = {\n"
                          "    CAN_SIGNAL_DECL(A, \"\", \"\", 0, 8, 0.5, -40, 0, 255, 0),\n"
                          "    CAN_SIGNAL_DECL(B, \"\", \"\", 8, 8, 1, 0, 0, 255, 0),\n};\n\n"));
    // A single signal still gets its array, and the last message of the file is present.
    QVERIFY(text.contains(
        "__CANMSGV2_CODE static CAN_SIGNAL_T sg_can_signals__Last[] = {\n"
        "    CAN_SIGNAL_DECL(Only, \"\", \"the \\\"one\\\"\", 3, 5, 0.001, 2.5, 0, 255, 0),\n};\n\n"));
    // CANID(2) counts the messages. Each declaration lists name, identifier, byte order, signal
    // count and signal array.
    QVERIFY(text.contains("/**\n * CAN MESSAGES CANID(2)\n * Intel(1) Motorola(0) \n*/\n"
                          "__CANMSGV2_CODE static CAN_MESSAGE_T sg_can_messages[] = {\n"
                          "    CAN_MESSAGE_DECL(First, 0X00000100, 1, 2, sg_can_signals__First),\n"
                          "    CAN_MESSAGE_DECL(Last, 0X00000100, 1, 1, sg_can_signals__Last),\n};\n\n"));
    QVERIFY(text.endsWith("////////////////////////////// CANMSG_SOPV2 END //////////////////////////////\n\n"
                          "\n#endif /* __ORN_CAN_MSGV2_H__ */\n"));
    const QString structText = CCodeGenerator::structText(messages, QDateTime());
    QVERIFY(structText.contains(
        "enum MAP_STARTBIT__Last {\n    MAP_SB_Only                            = 3,\n};\n"));
    QVERIFY(structText.endsWith("\n#endif /* __ORN_CAN_SIGNALS_H__ */\n"));
}

// A fixed time makes the "Created on" line predictable, and an empty message list leaves only
// banner and guards.
void TestCodeGeneration::banner()
{
    const QDateTime when = QDateTime::fromString("2024-01-02T03:04:05", Qt::ISODate);
    const QString s = CCodeGenerator::structText({}, when);
    QVERIFY(
        s.startsWith("/*\n * File name    : orn_can_signals.h\n *\n * Created on   : 2024-01-02T03:04:05\n"));
    QVERIFY(s.contains(" * Version      : 1.0\n * Language     : C\n"));
    QVERIFY(s.contains(" * Description  : Automatically generated by the Kestrel tool.\n */\n"
                       "#ifndef __ORN_CAN_SIGNALS_H__\n#define __ORN_CAN_SIGNALS_H__\n\n"));
    const QString t = CCodeGenerator::msgv2Text({}, when);
    QVERIFY(t.startsWith("/*\n * File name    : orn_can_msgv2.h\n"));
    QVERIFY(t.contains("#ifndef __ORN_CAN_MSGV2_H__\n#define __ORN_CAN_MSGV2_H__\n\n"
                       "////////////////////////////// CANMSG_SOPV2 START //////////////////////////////\n\n"
                       "#define __CANMSGV2_CODE\n\n"));
}

// The codec is used both to write the CSV and by the generator. lineEnd replaces each \n,
// finalLineEnd false drops the last one, and lead prepends an optional UTF-8 BOM.
void TestCodeGeneration::fileMatchesText_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<bool>("finalLineEnd");
    QTest::addColumn<QByteArray>("lead");
    QTest::newRow("GBK LF") << QByteArray("GBK") << QByteArray("\n") << true << QByteArray();
    QTest::newRow("GBK CRLF, last line open")
        << QByteArray("GBK") << QByteArray("\r\n") << false << QByteArray();
    QTest::newRow("UTF-8 CRLF") << QByteArray("UTF-8") << QByteArray("\r\n") << true << QByteArray();
    QTest::newRow("UTF-8 with BOM") << QByteArray("UTF-8") << QByteArray("\n") << false
                                    << QByteArray("\xEF\xBB\xBF");
}

// The headers written from a file are those of its decoded text: same messages, same signals, whatever
// the encoding and line ends.
void TestCodeGeneration::fileMatchesText()
{
    QFETCH(QByteArray, codec);
    QFETCH(QByteArray, lineEnd);
    QFETCH(bool, finalLineEnd);
    QFETCH(QByteArray, lead);
    // Chinese names and comments, a blank line between rows, and M2 before M1 give 3 messages.
    QByteArray text = CsvHeader + row("发动机", "转速", 0, 16, "0.125", "0", "发动机转速") +
                      row("发动机", "T", 16, 8) + "\n" + row("M2", "A", 0, 8, "1", "-40", "温度") +
                      row("M1", "B", 8, 4);
    // Removes the final "\n" before the line ends are replaced.
    if (!finalLineEnd)
        text.chop(1);
    QTextCodec *c = QTextCodec::codecForName(codec);
    QVERIFY(c);
    const QString unicode = QString::fromUtf8(text);
    const QByteArray encoded = lead + c->fromUnicode(unicode).replace("\n", lineEnd);
    const QString csv = dir.filePath("enc.csv");
    QVERIFY(writeAll(csv, encoded));

    CCodeGenerator::Options o;
    o.codec = codec;
    o.createdOn = QDateTime::fromString("2024-01-02T03:04:05", Qt::ISODate);
    // The reference parse comes straight from the Unicode text, so it is independent of the file's
    // encoding.
    const auto messages = CCodeGenerator::readMessages(unicode);
    QCOMPARE(messages.size(), 3);
    QCOMPARE(messages.at(0).signalList.size(), 2);
    QCOMPARE(messages.at(0).signalList.at(0).comment, QString("发动机转速"));
    const QString header = dir.filePath("enc.h");
    QVERIFY(CCodeGenerator::structCode(csv, header, o));
    QFile structFile(header);
    QVERIFY(structFile.open(QIODevice::ReadOnly));
    // The file decoded with its codec must equal the text generated from the reference parse.
    QCOMPARE(c->toUnicode(structFile.readAll()), CCodeGenerator::structText(messages, o.createdOn));
    structFile.close();
    // The table form overwrites the same header path.
    QVERIFY(CCodeGenerator::msgv2Code(csv, header, o));
    QFile tableFile(header);
    QVERIFY(tableFile.open(QIODevice::ReadOnly));
    QCOMPARE(c->toUnicode(tableFile.readAll()),
             CCodeGenerator::msgv2Text(messages, o.createdOn, nullptr, codec));
}

// DBC to detailed CSV to both headers. Each header is compiled alone and both together, then
// structuse.c and roundtrip.c are run, and the canmatrix peer checks the packing.
void TestCodeGeneration::compileAndRoundTrip()
{
    const QString gcc = QStandardPaths::findExecutable("gcc");
    if (gcc.isEmpty())
        QSKIP("gcc is not installed");
    const QString dbc = dir.filePath("rt.dbc");
    QVERIFY(writeAll(dbc, RoundTripDbc));
    const QString csv = DbcCsvWriter::detailOutputPath(dbc, dir.path());
    QCOMPARE(DbcCsvWriter::convertDetail(dbc, csv, DbcCsvWriter::Options()), 0);
    const QString structHeader = CCodeGenerator::structOutputPath(csv, dir.path());
    const QString tableHeader = CCodeGenerator::msgv2OutputPath(csv, dir.path());
    // Each header name is the CSV's file name plus a form suffix; the CSV's name is the DBC name
    // plus "-Detail.csv".
    QCOMPARE(structHeader, dir.filePath("rt.dbc-Detail.csv-STRUCT_CODE.h"));
    QCOMPARE(tableHeader, dir.filePath("rt.dbc-Detail.csv-MSGV2_CODE.h"));
    QVERIFY(CCodeGenerator::structCode(csv, structHeader, CCodeGenerator::Options()));
    QVERIFY(CCodeGenerator::msgv2Code(csv, tableHeader, CCodeGenerator::Options()));

    int rc = 0;
    // -I lets the test programs find the generated headers with #include "...".
    const QStringList strict{"-std=c99", "-Wall", "-Werror", "-I", dir.path()};
    // Each header alone, and both together in one translation unit.
    for (const QString &header : {structHeader, tableHeader}) {
        // -include on an empty C input compiles the header by itself.
        const QString out =
            run(gcc, strict + QStringList{"-fsyntax-only", "-include", header, "-x", "c", "/dev/null"}, &rc);
        QVERIFY2(rc == 0, qPrintable(out));
    }
    const QString both = dir.filePath("both.c");
    QVERIFY(writeAll(
        both, "#include \"rt.dbc-Detail.csv-STRUCT_CODE.h\"\n#include \"rt.dbc-Detail.csv-MSGV2_CODE.h\"\n"
              "int main(void) { return 0; }\n"));
    // Both headers in one translation unit must not clash over names.
    QString out = run(gcc, strict + QStringList{both, "-o", dir.filePath("both")}, &rc);
    QVERIFY2(rc == 0, qPrintable(out));

    // HEADER_STRUCT names the header that structuse.c includes.
    out = run(gcc,
              strict + QStringList{"-DHEADER_STRUCT=\"rt.dbc-Detail.csv-STRUCT_CODE.h\"",
                                   SourceDir + "/structuse.c", "-o", dir.filePath("structuse")},
              &rc);
    QVERIFY2(rc == 0, qPrintable(out));
    out = run(dir.filePath("structuse"), {}, &rc);
    QVERIFY2(rc == 0, qPrintable(out));

    out = run(gcc,
              strict + QStringList{"-DHEADER_MSGV2=\"rt.dbc-Detail.csv-MSGV2_CODE.h\"",
                                   SourceDir + "/roundtrip.c", "-o", dir.filePath("roundtrip")},
              &rc);
    QVERIFY2(rc == 0, qPrintable(out));
    QProcess program;
    program.start(dir.filePath("roundtrip"), QStringList());
    QVERIFY(program.waitForFinished(60000));
    QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
    const QByteArray packed = program.readAllStandardOutput();
    // 3 messages × 20 rounds.
    QVERIFY(packed.count("MSG ") == 60);
    // The peer reads the DBC and the SIG and MSG lines on stdin, then prints "OK" with the number
    // of frames checked.
    out = run(TestSupport::debianPython(), {SourceDir + "/codegen_peer.py", dbc}, &rc, packed);
    QVERIFY2(rc == 0, qPrintable(out));
    QCOMPARE(out.trimmed(), QString("OK 60"));
}

void TestCodeGeneration::realDbcShapes()
{
    const QString gcc = QStandardPaths::findExecutable("gcc");
    if (gcc.isEmpty())
        QSKIP("gcc is not installed");
    const QString dbc = dir.filePath("shapes.dbc");
    QVERIFY(writeAll(dbc, shapesDbc()));
    DbcCsvWriter::Options utf8;
    // UTF-8 is used for both the CSV and the headers.
    utf8.codec = "UTF-8";
    const QString csv = DbcCsvWriter::detailOutputPath(dbc, dir.path());
    QCOMPARE(DbcCsvWriter::convertDetail(dbc, csv, utf8), 0);
    CCodeGenerator::Options o;
    o.codec = "UTF-8";
    ConversionReport structReport;
    ConversionReport tableReport;
    const QString structHeader = CCodeGenerator::structOutputPath(csv, dir.path());
    const QString tableHeader = CCodeGenerator::msgv2OutputPath(csv, dir.path());
    QVERIFY(CCodeGenerator::structCode(csv, structHeader, o, {}, &structReport));
    QVERIFY(CCodeGenerator::msgv2Code(csv, tableHeader, o, {}, &tableReport));
    // The keyword names are left out, each with a warning; nothing else is.
    for (const ConversionReport *report : {&structReport, &tableReport}) {
        // The three warnings are for message default and for signals int and switch, in each form.
        QCOMPARE(report->warningCount(), 3);
        const QString all = report->warnings().join('\n');
        QVERIFY2(all.contains("报文 default") && all.contains("信号 int") && all.contains("信号 switch"),
                 qPrintable(all));
    }

    int rc = 0;
    const QStringList strict{"-std=c99", "-Wall", "-Werror", "-I", dir.path()};
    for (const QString &header : {structHeader, tableHeader}) {
        const QString out =
            run(gcc, strict + QStringList{"-fsyntax-only", "-include", header, "-x", "c", "/dev/null"}, &rc);
        QVERIFY2(rc == 0, qPrintable(out));
    }
    // shapes.c needs both headers in one translation unit.
    QString out = run(gcc,
                      strict + QStringList{"-DHEADER_STRUCT=\"shapes.dbc-Detail.csv-STRUCT_CODE.h\"",
                                           "-DHEADER_MSGV2=\"shapes.dbc-Detail.csv-MSGV2_CODE.h\"",
                                           SourceDir + "/shapes.c", "-o", dir.filePath("shapes")},
                      &rc);
    QVERIFY2(rc == 0, qPrintable(out));
    out = run(dir.filePath("shapes"), {}, &rc);
    QVERIFY2(rc == 0, qPrintable(out));

    // Packing against canmatrix, for the messages it reads in full (not the infinite limits, not the
    // multiplexed one).
    out = run(gcc,
              strict + QStringList{"-DNO_SINGLE_MESSAGE",
                                   "-DHEADER_MSGV2=\"shapes.dbc-Detail.csv-MSGV2_CODE.h\"",
                                   SourceDir + "/roundtrip.c", "-o", dir.filePath("shapesroundtrip")},
              &rc);
    QVERIFY2(rc == 0, qPrintable(out));
    QProcess program;
    program.start(dir.filePath("shapesroundtrip"), QStringList());
    QVERIFY(program.waitForFinished(60000));
    QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
    out = run(TestSupport::debianPython(), {SourceDir + "/codegen_peer.py", dbc}, &rc,
              program.readAllStandardOutput());
    QVERIFY2(rc == 0, qPrintable(out));
    QCOMPARE(out.trimmed(), QString("OK 80")); // EngineA, EngineB, Huge, Keywords, 20 rounds each
}

// Each row set starts with the message Good, which must survive. warnings is the count expected
// from each form.
void TestCodeGeneration::anyCsvCompiles_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<int>("warnings"); // in each form

    const QByteArray good = row("Good", "G", 0, 8);
    QTest::newRow("inf and nan texts")
        << (good + row("M", "A", 0, 8, "inf", "nan") + row("M", "B", 8, 8, "-inf", "1e400")) << 0;
    QTest::newRow("comment closers and trigraphs")
        << (good + row("M", "A", 0, 8, "1", "0", "*/ int x; /* ?\?= ?\?/") +
            row("M", "B", 8, 8, "1", "0", "end\\"))
        << 0;
    QTest::newRow("control characters") << (good + row("M", "A", 0, 8, "1", "0", "a\x01b\x7f\tc")) << 0;
    QTest::newRow("GBK second byte reads as a backslash")
        << (good + row("M", "A", 0, 8, "1", "0", "嘰俓")) << 0;
    // A keyword as a signal name and as a message name together give 3 warnings.
    QTest::newRow("keyword signal and message")
        << (good + row("M", "while", 0, 8) + row("static", "S", 0, 8)) << 3;
    QTest::newRow("signal twice in a message") << (good + row("M", "A", 0, 8) + row("M", "A", 8, 8)) << 1;
    QTest::newRow("message name again later")
        << (good + row("M", "A", 0, 8) + row("N", "B", 0, 8) + row("M", "C", 0, 8)) << 1;
    // Names that the generated header defines itself may not be reused.
    QTest::newRow("header's own names")
        << (good + row("uint8_t", "A", 0, 8) + row("M", "CAN_SIGNAL_T", 0, 8)) << 3;
    // Clashes with the generated padding field names.
    QTest::newRow("padding name") << (good + row("M", "____padding_0____", 16, 8))
                                  << 2; // and the empty message
    QTest::newRow("not a number") << (good + row("M", "A", 0, 8, "x*/", "(1)")) << 0;
    // Names with a space, a leading digit or a dash are not C identifiers.
    QTest::newRow("names not identifiers")
        << (good + row("M", "a b", 0, 8) + row("M", "1a", 8, 8) + row("M-2", "C", 0, 8)) << 4;
    QByteArray badId = row("M", "A", 0, 8);
    // Identifier text that is not plain hex.
    badId.replace("0X00000100", "0X1*/x");
    QByteArray wideId = row("N", "B", 0, 8);
    // Nine hex digits, wider than 32 bits.
    wideId.replace("0X00000100", "0X123456789");
    QTest::newRow("identifier texts") << (good + badId + wideId) << 2;
    QByteArray order = row("M", "A", 0, 8);
    order.replace(",Intel,", ",*/Intel,");
    QTest::newRow("byte order text") << (good + order) << 1;
    QByteArray numbers = row("M", "A", 0, 8);
    // The row's ",0,8,1,0," holds start bit, length, factor and offset. The start bit becomes "x"
    // and the length "9e9".
    numbers.replace(",0,8,1,0,", ",x,9e9,1,0,");
    QTest::newRow("start bit and length not numbers") << (good + numbers) << 2; // and the empty message
}

// Whatever the CSV holds, both headers compile with gcc -std=c99 -Wall -Werror (written in UTF-8 and in
// GBK); what C cannot take is left out with a warning.
void TestCodeGeneration::anyCsvCompiles()
{
    QFETCH(QByteArray, rows);
    QFETCH(int, warnings);
    const QString gcc = QStandardPaths::findExecutable("gcc");
    if (gcc.isEmpty())
        QSKIP("gcc is not installed");
    // The same rows are written in both encodings, and the generator is given the matching codec.
    for (const QByteArray &codec : {QByteArray("UTF-8"), QByteArray("GBK")}) {
        const QString csv = dir.filePath("any.csv");
        QVERIFY(
            writeAll(csv, QTextCodec::codecForName(codec)->fromUnicode(QString::fromUtf8(CsvHeader + rows))));
        CCodeGenerator::Options o;
        o.codec = codec;
        for (const bool structForm : {true, false}) {
            const QString header = dir.filePath(structForm ? "any-struct.h" : "any-table.h");
            ConversionReport report;
            QVERIFY(structForm ? CCodeGenerator::structCode(csv, header, o, {}, &report)
                               : CCodeGenerator::msgv2Code(csv, header, o, {}, &report));
            QVERIFY2(report.warningCount() == warnings, qPrintable(report.warnings().join('\n')));
            int rc = 0;
            const QString out = run(
                gcc,
                {"-std=c99", "-Wall", "-Werror", "-fsyntax-only", "-include", header, "-x", "c", "/dev/null"},
                &rc);
            // The message names the codec and the form that failed.
            QVERIFY2(rc == 0, qPrintable(codec + (structForm ? " struct: " : " table: ") + out));
            // The message every row set keeps is there.
            QVERIFY(readAll(header).contains(
                structForm ? "CANMSG_SOP_VAR_INIT(Good, 0X00000100, 1);"
                           : "CAN_MESSAGE_DECL(Good, 0X00000100, 1, 1, sg_can_signals__Good)"));
        }
    }
}

void TestCodeGeneration::failures()
{
    const QString csv = dir.filePath("ok.csv");
    QVERIFY(writeAll(csv, CsvHeader + row("M", "A", 0, 8)));
    CCodeGenerator::Options o;
    // A CSV that does not exist fails both forms.
    QVERIFY(!CCodeGenerator::structCode(dir.filePath("none.csv"), dir.filePath("o.h"), o));
    QVERIFY(!CCodeGenerator::msgv2Code(dir.filePath("none.csv"), dir.filePath("o.h"), o));
    // A missing output folder is made; one a file stands in the way of is named.
    QVERIFY(CCodeGenerator::structCode(csv, dir.filePath("no/dir/o.h"), o));
    QVERIFY(CCodeGenerator::msgv2Code(csv, dir.filePath("no/dir2/o.h"), o));
    QVERIFY(QFile::exists(dir.filePath("no/dir/o.h")) && QFile::exists(dir.filePath("no/dir2/o.h")));
    ConversionReport blocked;
    // Treating the CSV as a folder makes a file stand in the way of the output folder.
    QVERIFY(!CCodeGenerator::msgv2Code(csv, csv + "/o.h", o, {}, &blocked));
    QCOMPARE(blocked.failure(), ConversionReport::OutputFolder);
    ConversionReport missing;
    QVERIFY(!CCodeGenerator::structCode(dir.filePath("none.csv"), dir.filePath("o.h"), o, {}, &missing));
    QCOMPARE(missing.failure(), ConversionReport::InputUnreadable);
    qint64 done = -1, total = -1;
    QVERIFY(CCodeGenerator::msgv2Code(csv, dir.filePath("o.h"), o, [&](qint64 d, qint64 t) {
        done = d;
        total = t;
    }));
    // Progress is counted in bytes of the CSV, and the last call reports all of them done.
    QCOMPARE(total, QFile(csv).size());
    QCOMPARE(done, total);
}

QTEST_GUILESS_MAIN(TestCodeGeneration)
#include "test_codegeneration.moc"
