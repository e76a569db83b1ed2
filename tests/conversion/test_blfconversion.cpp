// BLF to ASC/CSV: the line shapes, the header, python-can as the independent writer and reader of the logs,
// and damaged files.

#include "formats/blfconverter.h"
#include "formats/blfreader.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// Registers the type so that it can serve as a QTest data column in messageLine_data.
Q_DECLARE_METATYPE(VBLCANMessage2)

namespace
{
// The Python peer writes BLF logs with python-can and prints the lines, header and frames it
// expects.
const QString PeerScript = QStringLiteral(KESTREL_TEST_SOURCE_DIR "/blf_peer.py");

// Runs the peer with a 300 s limit and returns its stdout. On a timeout, a crash or a nonzero exit
// it logs stderr and returns the marker "PEER FAILED", which callers compare against.
QByteArray runPeer(const QStringList &args)
{
    QProcess p;
    p.start(TestSupport::debianPython(), QStringList{PeerScript} + args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << "peer failed" << args << p.readAllStandardError();
        return QByteArray("PEER FAILED");
    }
    return p.readAllStandardOutput();
}

// Returns an empty array when the file cannot be opened, so a missing output compares as empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the value little-endian over four existing bytes. For example, 0xFFFFFFF0 becomes F0 FF
// FF FF.
void putLe32(QByteArray &bytes, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}

// True only if the file opened and every byte was written.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Splits at newlines, drops the empty element that a final newline leaves and skips the header
// lines. For example, "h\na\nb\n" with 1 header line gives [a, b].
QList<QByteArray> recordLines(const QByteArray &text, int headerLines)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.mid(headerLines);
}

// The ASC record line up to its identifier tail ("ID = ..." or "Length = ...").
QByteArray ascPrefix(const QByteArray &line)
{
    // "Length = " is searched first because second-form lines also contain "ID = " after it, and
    // the prefix must end before Length.
    int cut = line.indexOf("Length = ");
    if (cut < 0)
        cut = line.indexOf("ID = ");
    return cut < 0 ? line : line.left(cut);
}

// Sets the time stamp flag to nanoseconds and copies at most 8 data bytes. The DLC is set apart
// from the data size, so a DLC above 8 can be tried.
VBLCANMessage2 message(quint64 ns, quint16 channel, quint8 flags, quint32 id, const QByteArray &data,
                       quint8 dlc)
{
    VBLCANMessage2 m;
    m.mHeader.mObjectFlags = BlfFormat::TimeOneNans;
    m.mHeader.mObjectTimeStamp = ns;
    m.mChannel = channel;
    m.mFlags = flags;
    m.mID = id;
    m.mDLC = dlc;
    for (int i = 0; i < data.size() && i < 8; ++i)
        m.mData[i] = quint8(data.at(i));
    return m;
}
} // namespace

class TestBlfConversion : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void messageLine_data();
    void messageLine();
    void ascHeader_data();
    void ascHeader();
    void outputPath_data();
    void outputPath();
    void peerLog_data();
    void peerLog();
    void ascReadBackByPeer();
    void zeroObjectCountProgress();
    void onlyOtherObjects();
    void damagedFile_data();
    void damagedFile();
    void outputFolder();
    void tenMicrosecondOverflow();

private:
    // Holds every log and output file; QTemporaryDir removes it when the object is destroyed.
    QTemporaryDir dir;
    // These two peer logs are written once in initTestCase and shared by peerLog,
    // ascReadBackByPeer, damagedFile and outputFolder.
    QString mixedPath;
    QString storedPath;
};

// QTest runs this before every other slot, so the shared logs exist when the rows need them.
void TestBlfConversion::initTestCase()
{
    QVERIFY(dir.isValid());
    mixedPath = dir.filePath("mixed.blf");
    storedPath = dir.filePath("stored.blf");
    QVERIFY(runPeer({"write", mixedPath, "mixed", "6000"}) != "PEER FAILED");
    QVERIFY(runPeer({"write", storedPath, "stored", "6000"}) != "PEER FAILED");
}

// The format column is 0 for ASC and 1 for CSV. The second column picks the second message form,
// which in ASC adds the Length and BitCount tail.
void TestBlfConversion::messageLine_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("second");
    QTest::addColumn<VBLCANMessage2>("msg");
    QTest::addColumn<QByteArray>("line");

    const QByteArray two("\x01\x02", 2);
    // 1500000000 ns prints as 1.500000 s. Bit 31 of 0x98FEF100 is the extended flag and is dropped
    // to 0x18FEF100.
    QTest::newRow("csv receive 18FEF100") << 1 << false << message(1500000000, 1, 0, 0x98FEF100, two, 2)
                                          << QByteArray("1.500000,1,0x18FEF100,接收,2,01 02 \n");
    QTest::newRow("csv transmit") << 1 << false << message(2000, 2, 1, 0x7FF, two, 2)
                                  << QByteArray("0.000002,2,0x7FF,发送,2,01 02 \n");
    QTest::newRow("csv DLC 0 ends after fifth comma")
        << 1 << false << message(0, 1, 0, 0x123, QByteArray(), 0) << QByteArray("0.000000,1,0x123,接收,0,\n");
    QTest::newRow("csv second form same shape")
        << 1 << true << message(1000, 1, 0, 0x100, two, 1) << QByteArray("0.000001,1,0x100,接收,1,01 \n");
    // The tail gives the identifier in decimal: 0x18FEF100 = 419361024.
    QTest::newRow("asc type 1 extended bit 31 dropped")
        << 0 << false << message(1500000000, 1, 0, 0x98FEF100, two, 2)
        << QByteArray("1.500000 1  18FEF100x \tRx  d 2 01 02 ID = 419361024dec\n");
    // Standard identifiers also get the x suffix; 0x123 = 291 in the tail.
    QTest::newRow("asc standard id gets x") << 0 << false << message(250000, 2, 1, 0x123, two, 2)
                                            << QByteArray("0.000250 2  123x \tTx  d 2 01 02 ID = 291dec\n");
    QTest::newRow("asc DLC 0 no data bytes") << 0 << false << message(0, 1, 0, 0x123, QByteArray(), 0)
                                             << QByteArray("0.000000 1  123x \tRx  d 0 ID = 291dec\n");
    // The second form ends with "x" instead of "dec", with its parts run together. Here 0xCF00400
    // = 217056256 after bit 31 of 0x8CF00400 is dropped.
    VBLCANMessage2 second = message(3000000, 1, 0, 0x8CF00400, QByteArray::fromHex("0102030405060708"), 8);
    second.mFrameLength = 250000;
    second.mBitCount = 125;
    QTest::newRow("asc type 86") << 0 << true << second
                                 << QByteArray("0.003000 1  CF00400x \tRx  d 8 01 02 03 04 05 06 07 08 "
                                               "Length = 250000BitCount = 125ID = 217056256x\n");
    // With 10 us stamps, 150 ticks are 1500 us, printed as 0.001500.
    VBLCANMessage2 tenMicros = message(150, 1, 0, 0x10, two, 1);
    tenMicros.mHeader.mObjectFlags = BlfFormat::TimeTenMics;
    QTest::newRow("10 us time stamps")
        << 0 << false << tenMicros << QByteArray("0.001500 1  10x \tRx  d 1 01 ID = 16dec\n");
    // 999999500 ns is 0.9999995 s, which rounds half up to 1.000000.
    QTest::newRow("rounding half up") << 1 << false << message(999999500, 1, 0, 0x1, QByteArray(), 0)
                                      << QByteArray("1.000000,1,0x1,接收,0,\n");
    // The DLC prints as 15, but only the 8 stored bytes follow.
    QTest::newRow("DLC above 8 writes 8 bytes")
        << 1 << false << message(0, 1, 0, 0x1, QByteArray::fromHex("0102030405060708"), 15)
        << QByteArray("0.000000,1,0x1,接收,15,01 02 03 04 05 06 07 08 \n");
}

void TestBlfConversion::messageLine()
{
    QFETCH(int, format);
    QFETCH(bool, second);
    QFETCH(VBLCANMessage2, msg);
    QFETCH(QByteArray, line);
    QByteArray out;
    // Appends to an empty buffer, so the comparison covers the whole line including its newline.
    BlfConverter::appendMessageLine(out, format, msg, second);
    QCOMPARE(out, line);
}

// Day of week 4 prints Thur, 7 Sun and 1 Mon. Month 13, day 8 and zero print "Unknown". The hour
// stays in 24-hour form with am before 12 and pm from 12 on.
void TestBlfConversion::ascHeader_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("dayOfWeek");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<QByteArray>("dateLine");

    QTest::newRow("Thur Sept afternoon")
        << 2024 << 9 << 4 << 5 << 13 << QByteArray("date Sept Thur 5 13:7:9.45 pm 2024");
    QTest::newRow("Sun Jan morning") << 2023 << 1 << 7 << 1 << 0
                                     << QByteArray("date Jan Sun 1 0:7:9.45 am 2023");
    QTest::newRow("noon is pm") << 2023 << 12 << 1 << 31 << 12
                                << QByteArray("date Dec Mon 31 12:7:9.45 pm 2023");
    QTest::newRow("out of range names")
        << 2023 << 13 << 8 << 2 << 11 << QByteArray("date Unknown Unknown 2 11:7:9.45 am 2023");
    QTest::newRow("zero fields") << 0 << 0 << 0 << 0 << 0
                                 << QByteArray("date Unknown Unknown 0 0:7:9.45 am 0");
}

void TestBlfConversion::ascHeader()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, dayOfWeek);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(QByteArray, dateLine);
    // Fields not set here keep their default values. Minute 7, second 9 and millisecond 45 print
    // unpadded as "7:9.45".
    VBLFileStatisticsEx stats;
    stats.mMeasurementStartTime.wYear = quint16(year);
    stats.mMeasurementStartTime.wMonth = quint16(month);
    stats.mMeasurementStartTime.wDayOfWeek = quint16(dayOfWeek);
    stats.mMeasurementStartTime.wDay = quint16(day);
    stats.mMeasurementStartTime.wHour = quint16(hour);
    stats.mMeasurementStartTime.wMinute = 7;
    stats.mMeasurementStartTime.wSecond = 9;
    stats.mMeasurementStartTime.wMilliseconds = 45;
    stats.mApplicationMajor = 4;
    stats.mApplicationMinor = 12;
    stats.mApplicationBuild = 3;
    // Four header lines, which is why peerLog skips 4 lines of ASC output. The version line comes
    // from the application major, minor and build numbers.
    QCOMPARE(BlfConverter::ascHeader(stats),
             dateLine + "\nbase hex  timestamps absolute\ninternal events logged\n// version 4.12.3\n");
}

// The output goes into folder "D" under the log's base name. Each lowercase ".blf" suffix is
// removed, while an uppercase one stays and gets the new suffix after it.
void TestBlfConversion::outputPath_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("blf");
    QTest::addColumn<QString>("expected");
    QTest::newRow("asc") << 0 << "/logs/run.blf"
                         << "D/run.asc";
    QTest::newRow("csv") << 1 << "/logs/run.blf"
                         << "D/run.csv";
    QTest::newRow("every .blf removed") << 0 << "/x/a.blf.blf"
                                        << "D/a.asc";
    QTest::newRow("upper case kept") << 1 << "/x/RUN.BLF"
                                     << "D/RUN.BLF.csv";
}

void TestBlfConversion::outputPath()
{
    QFETCH(int, format);
    QFETCH(QString, blf);
    QFETCH(QString, expected);
    QCOMPARE(BlfConverter::outputPath(format, blf, "D"), expected);
}

// The scenario names a log shape the peer can write, and count is its number of objects.
void TestBlfConversion::peerLog_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("format");
    QTest::newRow("mixed compressed asc") << "mixed" << 6000 << 0;
    QTest::newRow("mixed compressed csv") << "mixed" << 6000 << 1;
    QTest::newRow("stored containers asc") << "stored" << 6000 << 0;
    QTest::newRow("stored containers csv") << "stored" << 6000 << 1;
    QTest::newRow("many containers asc") << "large" << 20000 << 0;
    QTest::newRow("many containers csv") << "large" << 20000 << 1;
    QTest::newRow("dated asc") << "dated" << 50 << 0;
}

// mixed and stored reuse the logs from initTestCase. Other scenarios are written once and then
// reused by the second row through QFile::exists.
void TestBlfConversion::peerLog()
{
    QFETCH(QString, scenario);
    QFETCH(int, count);
    QFETCH(int, format);
    QString blf = dir.filePath(scenario + ".blf");
    if (scenario == "mixed")
        blf = mixedPath;
    else if (scenario == "stored")
        blf = storedPath;
    else if (!QFile::exists(blf))
        QVERIFY(runPeer({"write", blf, scenario, QString::number(count)}) != "PEER FAILED");
    const QString out = dir.filePath(scenario + (format ? ".csv" : ".asc"));
    // run returns 0 on a complete conversion.
    QCOMPARE(BlfConverter::run(format, blf, out), 0);
    const QByteArray text = readAll(out);
    // The peer prints only record lines without a header, and for ASC it prints them without the
    // identifier tail, hence ascPrefix below.
    const QList<QByteArray> expected = recordLines(runPeer({"expect", blf, format ? "csv" : "asc"}), 0);
    // CSV output has 1 header line and ASC output has 4.
    QList<QByteArray> got = recordLines(text, format ? 1 : 4);
    QCOMPARE(got.size(), expected.size());
    // At least nine tenths of the objects must become lines, for example 5400 of 6000. This keeps
    // both sides from agreeing on an almost empty result.
    QVERIFY(got.size() >= count * 9 / 10);
    for (int i = 0; i < got.size(); ++i) {
        const QByteArray line = format ? got.at(i) : ascPrefix(got.at(i));
        if (line != expected.at(i))
            QFAIL(qPrintable(QStringLiteral("line %1: got \"%2\" expected \"%3\"")
                                 .arg(i)
                                 .arg(QString::fromUtf8(line), QString::fromUtf8(expected.at(i)))));
        if (!format) {
            // The tail names the identifier in decimal: "ID = <dec>dec" or, for CAN_MESSAGE2, "...ID =
            // <dec>x".
            const QByteArray tail = got.at(i).mid(line.size());
            // The double space splits into an empty field. So "1.500000 1  18FEF100x" gives the
            // fields ["1.500000", "1", "", "18FEF100x", ...]; the x is chopped and the rest is
            // parsed as hex.
            const quint32 id = line.split(' ').at(3).chopped(1).toUInt(nullptr, 16);
            QVERIFY2(
                tail == "ID = " + QByteArray::number(id) + "dec" ||
                    (tail.startsWith("Length = ") && tail.endsWith("ID = " + QByteArray::number(id) + "x")),
                tail.constData());
        }
    }
    // The ASC header is compared with what the peer derives from the log's statistics.
    if (format)
        QVERIFY(text.startsWith(BlfConverter::csvHeader()));
    else
        QVERIFY(text.startsWith(runPeer({"header", blf})));
}

// python-can reads both the log and the converted ASC; equal frame lists show the ASC reads back
// the same. More than 300 lines keep the comparison from being trivial.
void TestBlfConversion::ascReadBackByPeer()
{
    const QString out = dir.filePath("readback.asc");
    QCOMPARE(BlfConverter::run(0, mixedPath, out), 0);
    const QByteArray fromBlf = runPeer({"frames", mixedPath});
    const QByteArray fromAsc = runPeer({"readasc", out});
    QVERIFY(fromBlf.count('\n') > 300);
    QCOMPARE(fromAsc, fromBlf);
}

void TestBlfConversion::zeroObjectCountProgress()
{
    const QString blf = dir.filePath("zero.blf");
    QVERIFY(runPeer({"write", blf, "large", "3500"}) != "PEER FAILED");
    QByteArray bytes = readAll(blf);
    // Offset 32 of the file header holds the object count. With it zeroed, the converter must
    // estimate the total while it works.
    putLe32(bytes, 32, 0); // object count
    QVERIFY(writeAll(blf, bytes));
    QList<QPair<qint64, qint64>> calls;
    QCOMPARE(BlfConverter::run(1, blf, dir.filePath("zero.csv"),
                               [&](qint64 done, qint64 total) { calls.append(qMakePair(done, total)); }),
             0);
    // The total stays above done until the last call, which sets it to the true count. Objects of
    // 3750 would make the call before last report 3000 + 1100 = 4100.
    QVERIFY(calls.size() >= 3);
    QCOMPARE(calls.first(), qMakePair(qint64(0), qint64(2000)));
    QCOMPARE(calls.at(1), qMakePair(qint64(1000), qint64(2100)));
    const qint64 objects = calls.last().first;
    QCOMPARE(calls.last().second, objects); // ends at exactly the count
    QVERIFY(objects > 3500);                // CAN FD objects are counted too
    QCOMPARE(calls.at(calls.size() - 2).second, (objects / 1000) * 1000 + 1100);
}

// A log with no CAN frames still converts. The CSV holds only its header line and the ASC only its
// four header lines.
void TestBlfConversion::onlyOtherObjects()
{
    const QString blf = dir.filePath("nocan.blf");
    QVERIFY(runPeer({"write", blf, "nocan", "100"}) != "PEER FAILED");
    QCOMPARE(BlfConverter::run(1, blf, dir.filePath("nocan.csv")), 0);
    QCOMPARE(readAll(dir.filePath("nocan.csv")), BlfConverter::csvHeader());
    QCOMPARE(BlfConverter::run(0, blf, dir.filePath("nocan.asc")), 0);
    QCOMPARE(readAll(dir.filePath("nocan.asc")).count('\n'), 4);
}

// someLines is true where the damage lies past the first container, so that container's lines are
// written before the conversion stops.
void TestBlfConversion::damagedFile_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("someLines");
    QTest::newRow("wrong file signature") << "signature" << false;
    QTest::newRow("cut mid-container") << "cut" << true;
    QTest::newRow("bad zlib data") << "zlib" << true;
    QTest::newRow("absurd container size") << "containersize" << true;
    QTest::newRow("absurd object size") << "objectsize" << true;
    QTest::newRow("object signature destroyed") << "objectsignature" << true;
    QTest::newRow("header only") << "headeronly" << false;
    QTest::newRow("empty file") << "empty" << false;
}

void TestBlfConversion::damagedFile()
{
    QFETCH(QString, damage);
    QFETCH(bool, someLines);
    // The inner-object damage searches the raw bytes for "LOBJ", so it uses the stored-container
    // log.
    const bool stored = damage == "objectsize" || damage == "objectsignature";
    QByteArray bytes = readAll(stored ? storedPath : mixedPath);
    QVERIFY(bytes.size() > 2000);
    // Bytes 4..7 of the file header give its size, and the first container starts right after it.
    const int headerSize = qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData() + 4));
    // The second top-level container, so that the first one converts.
    const int first = headerSize;
    // The object size sits at offset 8 of an object header.
    const int firstSize =
        qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData() + first + 8));
    // The next object starts after the size plus size % 4 bytes. For example, a first container at
    // 144 of size 1002 puts the second at 144 + 1002 + 2 = 1148.
    const int second = first + firstSize + firstSize % 4;
    // Leaves room for the writes up to 60 bytes into the second container.
    QVERIFY(second + 64 < bytes.size());
    if (damage == "signature") {
        bytes[0] = 'X';
    } else if (damage == "cut") {
        bytes.truncate(second + 100);
    } else if (damage == "zlib") {
        // Twenty bytes inside the second container's data are overwritten.
        for (int i = second + 40; i < second + 60; ++i)
            bytes[i] = char(0x5A);
    } else if (damage == "containersize") {
        // A container size close to 4 GiB sits at offset 24 of the second container.
        putLe32(bytes, second + 24, 0xFFFFFFF0u);
    } else if (damage == "objectsize") {
        // Stored container: the third inner object of the second container claims almost 4 GiB.
        const int inner = bytes.indexOf("LOBJ", second + 32 + 100);
        QVERIFY(inner > 0);
        putLe32(bytes, inner + 8, 0xFFFFFF00u);
    } else if (damage == "objectsignature") {
        const int inner = bytes.indexOf("LOBJ", second + 32 + 100);
        QVERIFY(inner > 0);
        bytes.replace(inner, 4, "XXXX");
    } else if (damage == "headeronly") {
        // Ten bytes short of the header size, so not even the header is complete.
        bytes.truncate(headerSize - 10);
    } else if (damage == "empty") {
        bytes.clear();
    }
    const QString blf = dir.filePath("damaged-" + damage + ".blf");
    QVERIFY(writeAll(blf, bytes));
    const QString out = dir.filePath("damaged-" + damage + ".asc");
    // Any text read afterwards must then come from this run.
    QFile::remove(out);
    // Each kind of damage reports -1, even when lines were written.
    QCOMPARE(BlfConverter::run(0, blf, out), -1);
    const QByteArray text = readAll(out);
    if (someLines) {
        QVERIFY2(text.count('\n') > 20, text.left(200).constData());
        // What was written is intact: every record line is complete.
        QVERIFY(text.endsWith('\n'));
    } else {
        // At most the four lines of the ASC header.
        QVERIFY(text.count('\n') <= 4);
    }
}

void TestBlfConversion::outputFolder()
{
    // A missing output folder is made; one that cannot be (a file stands in its way) is named.
    const QString deep = dir.filePath("made/for/it/out.asc");
    ConversionReport made;
    // {} means no progress callback. The report records the outcome.
    QCOMPARE(BlfConverter::run(0, mixedPath, deep, {}, &made), 0);
    QVERIFY(!made.failed());
    QVERIFY(QFileInfo(deep).size() > 1000);

    QVERIFY(writeAll(dir.filePath("plainfile"), "x"));
    ConversionReport blocked;
    // plainfile is a file, so the folder plainfile/sub cannot be made. The report names that
    // folder, and its text names the file in the way.
    QCOMPARE(BlfConverter::run(0, mixedPath, dir.filePath("plainfile/sub/out.asc"), {}, &blocked), -1);
    QCOMPARE(blocked.failure(), ConversionReport::OutputFolder);
    QCOMPARE(blocked.path(), dir.filePath("plainfile/sub"));
    QVERIFY2(blocked.failureText().contains(dir.filePath("plainfile") + " 不是目录"),
             qPrintable(blocked.failureText()));

    ConversionReport missing;
    // For an input that cannot be read, no output file is created.
    QCOMPARE(BlfConverter::run(0, dir.filePath("missing.blf"), dir.filePath("x.asc"), {}, &missing), -1);
    QCOMPARE(missing.failure(), ConversionReport::InputUnreadable);
    QVERIFY(!QFile::exists(dir.filePath("x.asc")));
    ConversionReport notBlf;
    // A one-byte file that is not a BLF counts as damaged input.
    QCOMPARE(BlfConverter::run(0, dir.filePath("plainfile"), dir.filePath("y.asc"), {}, &notBlf), -1);
    QCOMPARE(notBlf.failure(), ConversionReport::InputDamaged);
}

void TestBlfConversion::tenMicrosecondOverflow()
{
    // A 10 us time stamp whose nanoseconds need more than 64 bits would wrap around to a small time: the
    // conversion stops there as at other damage, the lines before it stay.
    const QString path = dir.filePath("hugetime.blf");
    QProcess p;
    // The peer writes 30 frames in the hugetime scenario.
    p.start(TestSupport::debianPython(), {PeerScript, "write", path, "hugetime", "30"});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    for (const int format : {0, 1}) {
        const QString out = dir.filePath(format ? "hugetime.csv" : "hugetime.asc");
        ConversionReport report;
        // Both formats stop with the same failure.
        QCOMPARE(BlfConverter::run(format, path, out, {}, &report), -1);
        QCOMPARE(report.failure(), ConversionReport::InputDamaged);
        // The failure text must contain these digits, which also lead the time of frame 10.
        QVERIFY2(report.failureText().contains("1844674407370956"), qPrintable(report.failureText()));
        const QList<QByteArray> lines = readAll(out).split('\n');
        // Header lines, frames 0 to 19 (frame 10 at the largest time that fits), nothing after.
        QByteArray frame10;
        int frames = 0;
        for (const QByteArray &line : lines) {
            // Frame 10 is found by its identifier 0x10A, written as ",0x10A," in CSV and as "
            // 10Ax " in ASC.
            if (line.contains(format ? ",0x10A," : "  10Ax "))
                frame10 = line;
            // Frame lines are counted by their identifier markers, which header lines do not
            // contain.
            frames += line.contains(format ? ",0x" : "x \t") ? 1 : 0;
        }
        QCOMPARE(frames, 20);
        QVERIFY2(frame10.startsWith("18446744073.709550"), frame10.constData());
        QVERIFY(!readAll(out).contains(format ? ",0x114," : "  114x "));
    }
}

QTEST_GUILESS_MAIN(TestBlfConversion)
#include "test_blfconversion.moc"
