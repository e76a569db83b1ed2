// kestrel-convert: exit codes, one-line reasons, and output files byte for byte those of the conversion
// classes the GUI tabs call.

#include "formats/blfconverter.h"
#include "formats/ccodegenerator.h"
#include "formats/dbccsvwriter.h"
#include "formats/udspackageextractor.h"
#include "testsupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Drives the kestrel-convert program through QProcess and checks its exit codes, its single-line
// messages on standard error and the files it writes. initTestCase first creates a BLF log with a
// Python peer script, a UTF-8 DBC and a frame capture in the shared temporary directory, and the
// later tests use those files. sameBytesAsTheCore runs each command once through the program and
// once through the matching library class (BlfConverter, DbcCsvWriter, CCodeGenerator or
// UdsPackageExtractor). It then compares the two outputs with time-dependent lines removed.
struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program with a limit of 120 seconds; an abnormal end such as a crash is reported as
// code -1, so it never counts as success.
Result convert(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(KESTREL_CONVERT), args);
    p.waitForFinished(120000);
    Result r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Returns MISSING, seven bytes long, when the file cannot be opened.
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

// Drops every line that contains marker, so run-dependent lines such as timestamps cannot spoil a
// byte-for-byte comparison; the remaining lines are rejoined with the same newlines.
QByteArray withoutLinesContaining(const QByteArray &text, const QByteArray &marker)
{
    QList<QByteArray> lines = text.split('\n');
    QList<QByteArray> kept;
    for (const QByteArray &l : lines)
        if (!l.contains(marker))
            kept << l;
    return kept.join('\n');
}

// Shared DBC with a Chinese signal comment, so GBK and UTF-8 outputs differ; its message id has
// bit 31 set.
const char Dbc[] = "BO_ 2364539904 EEC1: 8 ECU1\n SG_ Speed : 7|16@0+ (0.5,0) [0|100] \"km/h\" ECU2\n"
                   " SG_ Rpm : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" ECU2\n"
                   "CM_ SG_ 2364539904 Rpm \"转速\";\n";
} // namespace

class TestKestrelConvert : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void usage();
    void badArguments_data();
    void badArguments();
    void sameBytesAsTheCore_data();
    void sameBytesAsTheCore();
    void udsBreaks();
    void damagedBlf();
    void outputDirectoryAndWarnings();

private:
    QTemporaryDir dir;
    QString blf;
};

// Builds the shared inputs: a BLF log generated by the peer script, car.dbc written as UTF-8, and
// a two-frame capture for uds-extract.
void TestKestrelConvert::initTestCase()
{
    blf = dir.filePath("log.blf");
    QProcess p;
    p.start(TestSupport::debianPython(),
            {QStringLiteral(KESTREL_TEST_SOURCE_DIR "/blf_peer.py"), "write", blf, "mixed", "3000"});
    QVERIFY(p.waitForFinished(120000));
    // A nonzero exit of the script fails the whole test case, and every test after it depends on
    // the log.
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(writeAll(dir.filePath("car.dbc"), QString::fromUtf8(Dbc).toUtf8()));
    QVERIFY(writeAll(dir.filePath("cap.csv"),
                     "1,1,0x1,接收,8,10 0A 36 01 AA BB CC DD \n1,1,0x1,接收,8,21 EE FF 11 22 \n"));
}

// --help must exit 0 and mention every command and option, plus the overwrite and
// directory-creation notes; running with no arguments must fail.
void TestKestrelConvert::usage()
{
    const Result r = convert({"--help"});
    QCOMPARE(r.code, 0);
    for (const char *word : {"blf2asc", "blf2csv", "dbc2csv", "--detail", "--fill", "--codec", "struct-code",
                             "msgv2-code", "uds-extract", "--ignore-breaks", "overwritten without asking",
                             "missing output directory is created"})
        QVERIFY2(r.out.contains(word), word);
    QVERIFY(convert({}).code != 0);
}

// Each row's reason must appear in the single error line; BLF and DBC are placeholders that
// badArguments replaces with real paths.
void TestKestrelConvert::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("unknown command") << QStringList{"asc2blf", "x"} << QByteArray("unknown command");
    QTest::newRow("missing input") << QStringList{"blf2asc", "/no/such/file.blf"}
                                   << QByteArray("does not exist");
    QTest::newRow("no input") << QStringList{"dbc2csv"} << QByteArray("needs an input");
    QTest::newRow("bad codec") << QStringList{"dbc2csv", "x.dbc", "--codec", "latin9"}
                               << QByteArray("unknown codec");
    QTest::newRow("unknown option") << QStringList{"blf2csv", "x.blf", "--fast"}
                                    << QByteArray("unknown option");
    // A file stands where the output directory would be made.
    QTest::newRow("unwritable directory")
        << QStringList{"blf2csv", "BLF", "-d", "DBC/sub"} << QByteArray("cannot create the output directory");
    // The --fill value is checked like isFillPattern: a half pair and an empty string are both
    // rejected.
    QTest::newRow("half typed fill") << QStringList{"dbc2csv", "DBC", "--fill", "01 0"}
                                     << QByteArray("--fill needs whole hex byte pairs");
    QTest::newRow("empty fill") << QStringList{"dbc2csv", "DBC", "--fill", ""}
                                << QByteArray("--fill needs whole hex byte pairs");
    QTest::newRow("dbc unwritable") << QStringList{"dbc2csv", "DBC", "--detail", "-d", "DBC/sub"}
                                    << QByteArray("cannot create the output directory");
    // The DBC text file, given as BLF input, counts as damaged.
    QTest::newRow("damaged blf") << QStringList{"blf2asc", "DBC"} << QByteArray("damaged input");
}

void TestKestrelConvert::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, reason);
    // replaceInStrings swaps substrings, so DBC/sub becomes a path below the car.dbc file.
    args.replaceInStrings("BLF", blf);
    args.replaceInStrings("DBC", dir.filePath("car.dbc"));
    const Result r = convert(args);
    QVERIFY(r.code != 0);
    QVERIFY2(r.err.contains(reason), r.err.constData());
    // Exactly one newline means one reason line and nothing more.
    QCOMPARE(r.err.count('\n'), 1); // one line
    QVERIFY(r.err.startsWith("kestrel-convert: "));
}

// The rows cover every command; GBK is used wherever no UTF-8 codec option is given.
void TestKestrelConvert::sameBytesAsTheCore_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("blf2asc") << "blf2asc" << QStringList();
    QTest::newRow("blf2csv") << "blf2csv" << QStringList();
    QTest::newRow("dbc2csv detail utf-8") << "dbc2csv" << QStringList{"--detail", "--codec", "UTF-8"};
    QTest::newRow("dbc2csv detail gbk") << "dbc2csv" << QStringList{"--detail"};
    QTest::newRow("dbc2csv play") << "dbc2csv"
                                  << QStringList{"--fill", "11 22 33 44 55 66 77 88", "--codec", "utf-8"};
    QTest::newRow("struct-code") << "struct-code" << QStringList{"--codec", "UTF-8"};
    QTest::newRow("msgv2-code") << "msgv2-code" << QStringList{"--codec", "UTF-8"};
    QTest::newRow("uds-extract") << "uds-extract" << QStringList();
}

void TestKestrelConvert::sameBytesAsTheCore()
{
    QFETCH(QString, command);
    QFETCH(QStringList, options);
    const QString cliDir = dir.filePath("cli-" + command);
    const QString coreDir = dir.filePath("core-" + command);
    QVERIFY(QDir().mkpath(cliDir) && QDir().mkpath(coreDir));
    // Either spelling of the codec option counts; the core side always gets UTF-8 or GBK in that
    // exact spelling.
    const QByteArray codec = options.contains("UTF-8") || options.contains("utf-8") ? "UTF-8" : "GBK";
    QString input;
    QString coreOut;
    // Lines to drop before comparing; only commands whose output holds the run time change it.
    QByteArray volatileMarker = "\x01"; // lines holding the time of the run
    if (command.startsWith("blf")) {
        input = blf;
        // 0 selects the ASC output of BlfConverter and 1 the CSV, matching blf2asc and blf2csv.
        const int format = command == "blf2asc" ? 0 : 1;
        coreOut = BlfConverter::outputPath(format, input, coreDir);
        QCOMPARE(BlfConverter::run(format, input, coreOut), 0);
    } else if (command == "dbc2csv") {
        input = dir.filePath("car.dbc");
        DbcCsvWriter::Options o;
        o.codec = codec;
        if (options.contains("--detail")) {
            coreOut = DbcCsvWriter::detailOutputPath(input, coreDir);
            QCOMPARE(DbcCsvWriter::convertDetail(input, coreOut, o), 0);
        } else {
            o.fillPattern = "11 22 33 44 55 66 77 88";
            coreOut = DbcCsvWriter::playOutputPath(input, coreDir);
            QCOMPARE(DbcCsvWriter::convertPlay(input, coreOut, o), 0);
            // Play rows carry the current time, and the only message has this id, so its rows are
            // dropped here and checked separately below.
            volatileMarker = "0X0CF00400";
        }
    } else if (command.endsWith("-code")) {
        DbcCsvWriter::Options d;
        d.codec = "UTF-8";
        // The code generators read a detailed CSV, made here from car.dbc in UTF-8 whatever the
        // output codec; the program gets the same file as its input.
        input = dir.filePath("car.dbc-Detail.csv");
        QCOMPARE(DbcCsvWriter::convertDetail(dir.filePath("car.dbc"), input, d), 0);
        CCodeGenerator::Options o;
        o.codec = codec;
        if (command == "struct-code") {
            coreOut = CCodeGenerator::structOutputPath(input, coreDir);
            QVERIFY(CCodeGenerator::structCode(input, coreOut, o));
        } else {
            coreOut = CCodeGenerator::msgv2OutputPath(input, coreDir);
            QVERIFY(CCodeGenerator::msgv2Code(input, coreOut, o));
        }
        volatileMarker = "Created on";
    } else {
        input = dir.filePath("cap.csv");
        coreOut = UdsPackageExtractor::outputPath(input, coreDir);
        QVERIFY(UdsPackageExtractor::extract(input, coreOut));
    }
    const Result r = convert(QStringList{command, input, "-d", cliDir} + options);
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY2(r.err.isEmpty(), r.err.constData()); // no progress when standard error is not a terminal
    // The program's output path is the core's path with the folder swapped, and the program must
    // print that path on standard output.
    const QString cliOut = cliDir + coreOut.mid(coreDir.size());
    QCOMPARE(QString::fromLocal8Bit(r.out.trimmed()), cliOut);
    const QByteArray a = readAll(cliOut);
    const QByteArray b = readAll(coreOut);
    // Requiring eight bytes rejects both an empty core output and the seven-byte MISSING text,
    // either of which could match a broken program output.
    QVERIFY(b.size() >= 8);
    QCOMPARE(withoutLinesContaining(a, volatileMarker), withoutLinesContaining(b, volatileMarker));
    // The play row dropped from the comparison is checked here: without a fixed time, its content
    // after the time column must still follow the fill pattern.
    if (command == "dbc2csv" && !options.contains("--detail"))
        QVERIFY(a.contains(",0X0CF00400,数据帧,扩展帧,8,1122334455667788,EEC1,ECU1,ECU2,"));
}

// The middle frame of this capture is a break. Without --ignore-breaks the program fails with one
// line that names the frame as ( 230000 ) and points at the option, yet it still writes the bytes
// gathered before the break. With the option it goes on and appends the bytes of the last frame.
void TestKestrelConvert::udsBreaks()
{
    const QString capture = dir.filePath("broken.csv");
    QVERIFY(writeAll(capture, "1,1,0x1,接收,8,10 14 36 01 01 02 03 04 \n1,1,0x1,接收,8,23 00 00 \n"
                              "1,1,0x1,接收,8,21 05 06 07 08 09 0A 0B \n"));
    Result r = convert({"uds-extract", capture, "-d", dir.path()});
    QVERIFY(r.code != 0);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains("( 230000 )") && r.err.contains("--ignore-breaks"), r.err.constData());
    // The reason names the break; the dialog's hint about its Cancel button has no place here.
    QVERIFY2(!r.err.contains("Cancel"), r.err.constData());
    QCOMPARE(readAll(dir.filePath("broken.csv-UDS_UPG.bin")), QByteArray::fromHex("01020304"));
    r = convert({"uds-extract", capture, "-d", dir.path(), "--ignore-breaks"});
    QCOMPARE(r.code, 0);
    QCOMPARE(readAll(dir.filePath("broken.csv-UDS_UPG.bin")), QByteArray::fromHex("0102030405060708090A0B"));
}

// Cuts 100 bytes off the generated log; the program must fail with a single line yet keep the
// lines it converted before the damage.
void TestKestrelConvert::damagedBlf()
{
    QByteArray bytes = readAll(blf);
    bytes.truncate(bytes.size() - 100);
    const QString cut = dir.filePath("cut.blf");
    QVERIFY(writeAll(cut, bytes));
    const Result r = convert({"blf2asc", cut, "-d", dir.path()});
    QVERIFY(r.code != 0);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(readAll(dir.filePath("cut.asc")).count('\n') > 1000); // the lines before the damage stay
}

void TestKestrelConvert::outputDirectoryAndWarnings()
{
    // A missing output directory is made, an existing file is overwritten, left-out input is a warning.
    const QString dbc = dir.filePath("dlc.dbc");
    // DLC 2000000000 is outside 0 to 64, so Bad is left out with a warning while Good is
    // converted.
    QVERIFY(writeAll(dbc, "BO_ 100 Bad: 2000000000 ECU\n SG_ A : 7|8@0+ (1,0) [0|255] \"\" B\n\n"
                          "BO_ 200 Good: 8 ECU\n SG_ G : 0|8@1+ (1,0) [0|255] \"\" B\n"));
    const QString out = dir.filePath("made/here/dlc.dbc-Detail.csv");
    // The first run creates made/here and the second overwrites the file; both runs must give the
    // same result.
    for (int run = 0; run < 2; ++run) {
        const Result r =
            convert({"dbc2csv", dbc, "--detail", "--codec", "UTF-8", "-d", dir.filePath("made/here")});
        QCOMPARE(r.code, 0);
        QCOMPARE(QString::fromLocal8Bit(r.out.trimmed()), out);
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.startsWith("kestrel-convert: warning: ") && r.err.contains("2000000000"),
                 r.err.constData());
        QVERIFY(readAll(out).contains(",Good,Intel,"));
        QVERIFY(!readAll(out).contains(",Bad,"));
    }
}

QTEST_GUILESS_MAIN(TestKestrelConvert)
#include "test_kestrelconvert.moc"
