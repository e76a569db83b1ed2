// UDS image extraction from captured traffic: frame shapes of the capture files and the ISO-TP sequence
// rules.

#include "formats/udspackageextractor.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Returns the marker text "MISSING" when the file cannot be opened, so a test expecting an empty
// image still fails if the output file was never created.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("MISSING");
}

// Succeeds only when every byte was written; Truncate matters because cancelAtBreak and failures
// rewrite the same cap.csv with shorter content.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One capture line in the CSV shape the BLF conversion writes.
QByteArray csv(const char *hex)
{
    // Builds a capture line with a fixed timestamp, channel, identifier and direction text, and a
    // length field of 8 on every line whatever the hex holds; the hex keeps a trailing blank as in
    // the BLF row of lineData_data.
    return QByteArray("1.000000,1,0x18DA00F1,接收,8,") + hex + " \n";
}
} // namespace

class TestUdsExtraction : public QObject
{
    Q_OBJECT
private slots:
    void lineData_data();
    void lineData();
    void extract_data();
    void extract();
    void cancelAtBreak();
    void failures();
};

// Each row pairs one capture line with the bytes lineData must pull from it; an empty expected
// array means the line carries no frame data.
void TestUdsExtraction::lineData_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("blf csv") << "0.001300,2,0x18DA00F1,接收,3,10 0A 36 " << QByteArray::fromHex("100A36");
    QTest::newRow("monitor csv, data not last")
        << "1,2024-01-01T00:00:00.000,0x7E0,01 02 03,标准帧" << QByteArray::fromHex("010203");
    // The expected bytes are the three after the length 3 and stop before the ID tail, and in the
    // next row before the // comment.
    QTest::newRow("asc receive with ID tail")
        << "0.5 1  18DA00F1x \tRx  d 3 21 EE FF ID = 417988849dec" << QByteArray::fromHex("21EEFF");
    QTest::newRow("asc receive with comment")
        << "0.5 1  7E0 Rx  d 2 02 10 // note" << QByteArray::fromHex("0210");
    // Same tab layout as the receive row above, but a transmit line must yield no bytes.
    QTest::newRow("asc transmit is split at tabs")
        << "0.5 1  7E0x \tTx  d 2 02 10 ID = 2016dec" << QByteArray();
    QTest::newRow("tab separated") << "0.5\t7E0\t02 10 01" << QByteArray::fromHex("021001");
    // A lone one-byte data field is not taken as frame data.
    QTest::newRow("single hex word is no data") << "1.0,1,0x7E0,接收,1,AB" << QByteArray();
    QTest::newRow("not hex") << "x y,p q" << QByteArray();
    QTest::newRow("one field") << "hello" << QByteArray();
}

void TestUdsExtraction::lineData()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, bytes);
    QCOMPARE(UdsPackageExtractor::lineData(line), bytes);
}

// Each row gives a capture, the image expected afterwards and the break prompts expected in order;
// extract() answers every prompt with true, so rows with a break check that extraction carries on
// past it.
void TestUdsExtraction::extract_data()
{
    QTest::addColumn<QByteArray>("capture");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("breaks");

    // The first frame announces 0x00A = 10 bytes, 36 01 plus AA BB CC DD, and frame 21 carries the
    // last four; only the bytes after the service byte and block counter reach the image, and the
    // 30 flow control line adds nothing.
    QTest::newRow("first frame then consecutive frame")
        << (csv("10 0A 36 01 AA BB CC DD") + csv("30 00 00") + csv("21 EE FF 11 22"))
        << QByteArray::fromHex("AABBCCDDEEFF1122") << QStringList();
    // Service 36 with counter 02 where 01 is expected must leave an existing but empty image and
    // raise no prompt.
    QTest::newRow("block counter 02 while 01 expected writes nothing")
        << (csv("10 0A 36 02 AA BB CC DD") + csv("21 EE FF 11 22")) << QByteArray() << QStringList();
    // The first block is 0x0C = 12 bytes, so frame 21 contributes only 05 to 0A and its 0B is
    // dropped; 22 is surplus, 02 76 01 and 03 7F 36 78 are other services, and block 02 adds 11 to
    // 16 from its 8 bytes.
    QTest::newRow("two blocks; flow control, other services, surplus frame ignored")
        << (csv("10 0C 36 01 01 02 03 04") + csv("30 08 0A") + csv("21 05 06 07 08 09 0A 0B") +
            csv("22 0C 0D") + csv("02 76 01") + csv("03 7F 36 78") + csv("10 08 36 02 11 12 13 14") +
            csv("21 15 16"))
        << QByteArray::fromHex("0102030405060708090A111213141516") << QStringList();
    // Length 0x14 = 20 needs frames 21, 22 and 23; 23 arriving right after 21 raises one prompt,
    // compared here letter for letter, and nothing after the break reaches the image.
    QTest::newRow("consecutive 23 where 22 expected")
        << (csv("10 14 36 01 01 02 03 04") + csv("21 05 06 07 08 09 0A 0B") + csv("23 0C 0D 0E 0F 10 11 12"))
        << QByteArray::fromHex("0102030405060708090A0B")
        << QStringList{"产生异常，CAN 数据为( 230C0D0E0F101112 ) 包序号( 02 ) 帧序号( 22 )\n"
                       "选择 [ Cancel ] 按钮则退出本次转换"};
    QTest::newRow("sequence counter wraps after 2F to 20") << [] {
        QByteArray c = csv("11 00 36 01 00 00 00 00"); // 256 bytes: 4 + 36 frames of 7
        for (int i = 0; i < 36; ++i) {
            const int sn = 0x21 + i;
            // Frame i carries 0x20 plus (i + 1) mod 16: i = 14 gives 2F and i = 15 gives 20; the
            // last frame's two surplus bytes fall beyond the 256 announced and are not written.
            const int snByte = 0x20 | (sn - 0x20) % 16;
            c += csv(QByteArray::number(snByte, 16).toUpper() + " 01 01 01 01 01 01 01");
        }
        return c;
    }() << QByteArray(4, '\0') + QByteArray(250, '\x01') << QStringList();
    // Single frame 05 holds 36 01 AA BB CC, so three image bytes.
    QTest::newRow("short last block as a single frame")
        << (csv("05 36 01 AA BB CC")) << QByteArray::fromHex("AABBCC") << QStringList();
    // The ASC header lines and the Tx flow control on another identifier add nothing; the 9-byte
    // message yields AA BB CC DD from the first frame and EE FF 11 from frame 21, although the
    // file still carries the .csv name.
    QTest::newRow("asc capture")
        << QByteArray("date Jan Mon 1 0:0:0.0 am 2024\nbase hex  timestamps absolute\n"
                      "0.1 1  18DA00F1x \tRx  d 8 10 09 36 01 AA BB CC DD ID = 417988849dec\n"
                      "0.2 1  18DAF100x \tTx  d 3 30 00 00 ID = 417992960dec\n"
                      "0.3 1  18DA00F1x \tRx  d 4 21 EE FF 11 ID = 417988849dec\n")
        << QByteArray::fromHex("AABBCCDDEEFF11") << QStringList();
}

void TestUdsExtraction::extract()
{
    QFETCH(QByteArray, capture);
    QFETCH(QByteArray, image);
    QFETCH(QStringList, breaks);
    QTemporaryDir dir;
    const QString in = dir.filePath("cap.csv");
    QVERIFY(writeAll(in, capture));
    // The output name is the input file name with -UDS_UPG.bin appended, placed in the given
    // folder.
    const QString out = UdsPackageExtractor::outputPath(in, dir.path());
    QCOMPARE(out, dir.filePath("cap.csv-UDS_UPG.bin"));
    QStringList asked;
    // Starting at -1 shows whether progress was ever reported; the last report must have done
    // equal to total, and total equal to the capture size in bytes.
    qint64 done = -1, total = -1;
    QVERIFY(UdsPackageExtractor::extract(
        in, out,
        [&](qint64 d, qint64 t) {
            done = d;
            total = t;
        },
        [&](const QString &text) {
            asked << text;
            return true; // Ignore
        }));
    // Comparing spaced hex rather than raw bytes makes a mismatch readable in the test log.
    QCOMPARE(readAll(out).toHex(' '), image.toHex(' '));
    QCOMPARE(asked, breaks);
    QCOMPARE(total, qint64(capture.size()));
    QCOMPARE(done, total);
}

void TestUdsExtraction::cancelAtBreak()
{
    QTemporaryDir dir;
    const QString in = dir.filePath("cap.csv");
    const QString out = dir.filePath("out.bin");
    // Cancel in the middle: false, the bytes so far stay.
    QVERIFY(writeAll(in, csv("10 14 36 01 01 02 03 04") + csv("23 00 00") + csv("21 05 06")));
    int asked = 0;
    // An empty progress callback is accepted.
    QVERIFY(!UdsPackageExtractor::extract(in, out, {}, [&](const QString &) {
        ++asked;
        return false;
    }));
    // One prompt only: the frame 21 after the break is never read, and the image holds just the
    // four bytes of the first frame.
    QCOMPARE(asked, 1);
    QCOMPARE(readAll(out), QByteArray::fromHex("01020304"));
    // Cancel on the last line: the input was at its end, so the extraction counts as complete.
    QVERIFY(writeAll(in, csv("10 14 36 01 01 02 03 04") + csv("23 00 00")));
    QVERIFY(UdsPackageExtractor::extract(in, out, {}, [](const QString &) { return false; }));
}

void TestUdsExtraction::failures()
{
    QTemporaryDir dir;
    ConversionReport missing;
    // The report pointer is optional; the calls below that pass none still return success or
    // failure.
    QVERIFY(!UdsPackageExtractor::extract(dir.filePath("none.csv"), dir.filePath("o.bin"), {}, {}, &missing));
    QCOMPARE(missing.failure(), ConversionReport::InputUnreadable);
    const QString in = dir.filePath("cap.csv");
    QVERIFY(writeAll(in, csv("05 36 01 AA BB CC")));
    // A missing output folder is made; one a file stands in the way of is named.
    QVERIFY(UdsPackageExtractor::extract(in, dir.filePath("no/dir/o.bin")));
    QVERIFY(QFile::exists(dir.filePath("no/dir/o.bin")));
    ConversionReport blocked;
    // Using the input file as a folder gives a path that cannot be created, reported as
    // OutputFolder rather than as a write failure.
    QVERIFY(!UdsPackageExtractor::extract(in, in + "/o.bin", {}, {}, &blocked));
    QCOMPARE(blocked.failure(), ConversionReport::OutputFolder);
    // Stopped at a break before the end: the report says so.
    QVERIFY(writeAll(in, csv("10 14 36 01 01 02 03 04") + csv("23 00 00") + csv("21 05 06")));
    ConversionReport stopped;
    QVERIFY(!UdsPackageExtractor::extract(
        in, dir.filePath("o.bin"), {}, [](const QString &) { return false; }, &stopped));
    QCOMPARE(stopped.failure(), ConversionReport::Stopped);
    // The failure text must name the frame at the break as unspaced hex.
    QVERIFY2(stopped.failureText().contains("230000"), qPrintable(stopped.failureText()));
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestUdsExtraction)
#include "test_udsextraction.moc"
