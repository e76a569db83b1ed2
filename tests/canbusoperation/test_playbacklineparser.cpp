/*
 * Checks PlaybackLineParser, which reads a recorded CAN log one line at a time for replay. It
 * picks a file type from the path suffix, pulls channel, identifier and hex data out of several
 * log layouts, and turns each line's time stamp into a wait since the previous line. The timing
 * state is previousTimeMs, the millisecond within the second of the last stamp read. Calls to
 * isTimeoutValid therefore depend on order, and a line read twice gives 0 the second time.
 * isCanDataValid uses the file type and play channel set beforehand, and linesPerTick caps how
 * many lines one timer tick may replay.
 */
#include "formats/playbacklineparser.h"

#include <QtTest>

// Each data slot's columns are fetched by name in its partner slot, so names and types must match
// within the pair.
class TestPlaybackLineParser : public QObject
{
    Q_OBJECT
private slots:
    void fileTypes_data();
    void fileTypes();
    void canData_data();
    void canData();
    void timeStamps_data();
    void timeStamps();
    void timedSequence();
    void delayStaysWithinASecond();
    void linesPerTick_data();
    void linesPerTick();
};

void TestPlaybackLineParser::fileTypes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("type");
    // The type comes from the suffix alone, compared without regard to case; any other suffix, or
    // none, gives OtherFile.
    QTest::newRow("csv") << "a/b.csv" << int(PlaybackLineParser::CsvFile);
    QTest::newRow("CSV upper") << "a/b.CSV" << int(PlaybackLineParser::CsvFile);
    QTest::newRow("asc") << "x.Asc" << int(PlaybackLineParser::AscFile);
    QTest::newRow("txt") << "x.txt" << int(PlaybackLineParser::TxtFile);
    QTest::newRow("no suffix") << "ORN-CAN0-DATA-2026" << int(PlaybackLineParser::OtherFile);
    QTest::newRow("log") << "x.log" << int(PlaybackLineParser::OtherFile);
}

void TestPlaybackLineParser::fileTypes()
{
    QFETCH(QString, path);
    QFETCH(int, type);
    QCOMPARE(PlaybackLineParser::fileTypeForPath(path), type);
}

void TestPlaybackLineParser::canData_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<int>("playChannel");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("canid");
    QTest::addColumn<QString>("data");

    const int csv = PlaybackLineParser::CsvFile;
    const int asc = PlaybackLineParser::AscFile;
    const int txt = PlaybackLineParser::TxtFile;
    // AutoChannel keeps the mapping from the recorded channel, while Channel0 and Channel1 force
    // every accepted frame onto that channel.
    const int autoCh = PlaybackLineParser::AutoChannel;
    const int ch0 = PlaybackLineParser::Channel0;
    const int ch1 = PlaybackLineParser::Channel1;
    const QString d8 = QStringLiteral("0102030405060708");

    // The program's own monitor exports.
    QTest::newRow("monitor csv") << csv << autoCh
                                 << QByteArray(
                                        "000001,2026-12-12T12:30:45.250,发送,0x18FEF100,扩展帧,数据帧,8,"
                                        "01 02 03 04 05 06 07 08 \n")
                                 << true << 0 << "18FEF100" << d8;
    // Monitor rows give the identifier as 0x-prefixed hex and the bytes space-separated after the
    // length; data comes back as unspaced hex, 16 digits for 8 bytes, on channel 0 unless a
    // channel is chosen.
    QTest::newRow("monitor txt")
        << txt << autoCh
        << QByteArray("000002\t2026-12-12T12:30:45.250\t接收\t0x0CF00400\t扩展帧\t数据帧\t8\t"
                      "01 02 03 04 05 06 07 08 \n")
        << true << 0 << "0CF00400" << d8;
    QTest::newRow("monitor csv on channel 1")
        << csv << ch1
        << QByteArray(
               "000001,2026-12-12T12:30:45.250,发送,0x18FEF100,扩展帧,数据帧,8,A1 B2 C3 D4 E5 F6 07 18 ")
        << true << 1 << "18FEF100"
        << "A1B2C3D4E5F60718";
    // A 0x08 field marks the DLC, and the bytes then follow in separate fields.
    QTest::newRow("csv 0x08 dlc form")
        << csv << autoCh << QByteArray("1,0x18FEF100,0x08,01,02,03,04,05,06,07,08\r\n") << true << 0
        << "18FEF100" << d8;
    // Part of the conversion's CSV: only eight-byte lines carry a 16-digit data field.
    QTest::newRow("conversion csv 8 bytes")
        << csv << autoCh << QByteArray("1.500000,1,0x18FEF100,接收,8,01 02 03 04 05 06 07 08 \n") << true << 0
        << "18FEF100" << d8;

    // ASC records.
    QTest::newRow("asc ch1 auto") << asc << autoCh
                                  << QByteArray(
                                         "   1.234567 1  18FEF100x       Rx   d 8 01 02 03 04 05 06 07 08\n")
                                  << true << 0 << "18FEF100" << d8;
    // With AutoChannel, ASC channel 1 maps to 0 and channels 2, 3 and 4 map to 1; channel 5 is
    // refused further down.
    QTest::newRow("asc ch2 auto") << asc << autoCh
                                  << QByteArray(
                                         "   1.234567 2  18FEF100x       Rx   d 8 01 02 03 04 05 06 07 08\n")
                                  << true << 1 << "18FEF100" << d8;
    // A chosen channel overrides the recorded one.
    QTest::newRow("asc ch2 chosen ch0")
        << asc << ch0 << QByteArray("   1.234567 2  18FEF100x       Rx   d 8 01 02 03 04 05 06 07 08\n")
        << true << 0 << "18FEF100" << d8;
    QTest::newRow("asc ch1 chosen ch1")
        << asc << ch1 << QByteArray("   1.234567 1  18FEF100x       Rx   d 8 01 02 03 04 05 06 07 08\n")
        << true << 1 << "18FEF100" << d8;
    QTest::newRow("asc ch3 tx auto")
        << asc << autoCh << QByteArray("   2.000100 3  0CF00400x       Tx   d 8 11 22 33 44 55 66 77 88\n")
        << true << 1 << "0CF00400"
        << "1122334455667788";
    // A standard identifier without the x suffix is taken as written, 7E0.
    QTest::newRow("asc ch4 auto") << asc << autoCh
                                  << QByteArray("   2.000100 4  7E0             Rx   d 2 10 02\n") << true
                                  << 1 << "7E0"
                                  << "1002";
    // The DLC decides how many bytes are taken: 0 to 8 pass, 9 is refused, too few bytes refuse
    // the line, and one extra byte after a short DLC is dropped.
    QTest::newRow("asc dlc 4") << asc << autoCh
                               << QByteArray("   0.500000 1  18FEF100x       Rx   d 4 01 02 03 04\n") << true
                               << 0 << "18FEF100"
                               << "01020304";
    QTest::newRow("asc dlc 0") << asc << autoCh << QByteArray("   0.500000 1  18FEF100x       Rx   d 0\n")
                               << true << 0 << "18FEF100"
                               << "";
    QTest::newRow("asc dlc 9 rejected")
        << asc << autoCh << QByteArray("   0.500000 1  18FEF100x       Rx   d 9 01 02 03 04 05 06 07 08 09\n")
        << false << 0 << ""
        << "";
    QTest::newRow("asc truncated data rejected")
        << asc << autoCh << QByteArray("   0.500000 1  18FEF100x       Rx   d 8 01 02 03\n") << false << 0
        << ""
        << "";
    QTest::newRow("asc dlc 2 with 3 bytes")
        << asc << autoCh << QByteArray("   0.500000 1  18FEF100x       Rx   d 2 01 02 03\n") << true << 0
        << "18FEF100"
        << "0102";
    // Extra bytes are dropped only while the data still fits 64 bits; nine bytes after DLC 8
    // refuse the line.
    QTest::newRow("asc data wider than 64 bits rejected")
        << asc << autoCh << QByteArray("   0.500000 1  18FEF100x       Rx   d 8 01 02 03 04 05 06 07 08 09\n")
        << false << 0 << ""
        << "";
    // Trailing text refuses the line unless it is a // comment or one of the conversion tool's
    // suffixes below.
    QTest::newRow("asc data followed by text rejected")
        << asc << autoCh << QByteArray("   0.500000 1  18FEF100x       Rx   d 2 01 02 note\n") << false << 0
        << ""
        << "";
    QTest::newRow("asc with comment")
        << asc << autoCh << QByteArray("   0.500000 1  18FEF100x       Rx   d 2 01 02  // note\n") << true
        << 0 << "18FEF100"
        << "0102";
    // The conversion tool appends ID = or Length = text, which is ignored.
    QTest::newRow("conversion asc type 1")
        << asc << autoCh
        << QByteArray("1.500000 1  18FEF100x \tRx  d 8 01 02 03 04 05 06 07 08 ID = 419361024dec\n") << true
        << 0 << "18FEF100" << d8;
    QTest::newRow("conversion asc type 86")
        << asc << autoCh
        << QByteArray("1.500000 2  18FEF100x \tTx  d 2 01 02 Length = 123BitCount = 64ID = 419361024x\n")
        << true << 1 << "18FEF100"
        << "0102";
    // The channel is the field after the time stamp: a channel marker inside the identifier is not it.
    QTest::newRow("asc ch2 identifier 1")
        << asc << autoCh << QByteArray("   1.234567 2  1               Rx   d 2 01 02\n") << true << 1 << "1"
        << "0102";
    QTest::newRow("asc ch1 identifier 2")
        << asc << autoCh << QByteArray("   1.234567 1  2               Tx   d 1 0A\n") << true << 0 << "2"
        << "0A";
    // A lone d as identifier is read as hex, not as the marker before the DLC.
    QTest::newRow("asc identifier d")
        << asc << autoCh << QByteArray("   1.234567 3  d               Rx   d 1 0A\n") << true << 1 << "D"
        << "0A";
    QTest::newRow("asc channel 5 rejected")
        << asc << autoCh << QByteArray("   1.234567 5  1 2 3           Rx   d 1 0A\n") << false << 0 << ""
        << "";
    // With the identifier right after the time stamp there is no channel field, and the line is
    // refused.
    QTest::newRow("asc no channel field rejected")
        << asc << autoCh << QByteArray("   1.234567 18FEF100x 1        Rx   d 1 0A\n") << false << 0 << ""
        << "";
    // TXT files also accept ASC records, while an ASC file does not try the CSV field scan.
    QTest::newRow("asc line in txt file")
        << txt << autoCh << QByteArray("   1.234567 2  18FEF100x       Rx   d 8 01 02 03 04 05 06 07 08\n")
        << true << 1 << "18FEF100" << d8;
    QTest::newRow("csv line in asc file skips field scan")
        << asc << autoCh << QByteArray("1,0x18FEF100,0x08,01,02,03,04,05,06,07,08\n") << false << 0 << ""
        << "";

    // A lone "0x" after the DLC marker is no data byte: seven bytes are left, no frame.
    QTest::newRow("csv lone 0x field")
        << csv << autoCh << QByteArray("1,0x18FEF100,0x08,0x,02,03,04,05,06,07,08\n") << false << 0 << ""
        << "";
    // With the empty 0x field skipped, eight real bytes remain and the frame passes.
    QTest::newRow("csv lone 0x field then 8 bytes")
        << csv << autoCh << QByteArray("1,0x18FEF100,0x08,0x,02,03,04,05,06,07,08,09\n") << true << 0
        << "18FEF100"
        << "0203040506070809";

    // python-can's CSV log (base64 payload).
    QTest::newRow("python-can csv") << csv << autoCh
                                    << QByteArray("1702388445.123456,0x18fef100,1,0,0,8,AQIDBAUGBwg=\n")
                                    << true << 0 << "18FEF100" << d8;
    // The base64 payload is decoded to bytes; a set remote flag, or a decoded length that differs
    // from the DLC column, refuses the line.
    QTest::newRow("python-can csv dlc 3 on ch 1")
        << csv << ch1 << QByteArray("0.25,0x123,0,0,0,3,AQID\n") << true << 1 << "123"
        << "010203";
    QTest::newRow("python-can csv remote")
        << csv << autoCh << QByteArray("0.25,0x123,0,1,0,3,\n") << false << 0 << ""
        << "";
    QTest::newRow("python-can csv dlc mismatch")
        << csv << autoCh << QByteArray("0.25,0x123,0,0,0,8,AQID\n") << false << 0 << ""
        << "";

    // Lines that are not frames.
    QTest::newRow("empty") << csv << autoCh << QByteArray("") << false << 0 << ""
                           << "";
    QTest::newRow("newline") << txt << autoCh << QByteArray("\n") << false << 0 << ""
                             << "";
    // Headers, measurement markers, plain text and binary all fail without a frame.
    QTest::newRow("monitor header")
        << txt << autoCh
        << QByteArray("序号\t\t\t时间\t\t\t方向\t\t帧ID\t帧类型\t帧格式\t长度\t数据(十六进制)\n") << false
        << 0 << ""
        << "";
    QTest::newRow("csv header") << csv << autoCh << QByteArray("时间,通道,帧ID,方向,长度,数据(十六进制)\n")
                                << false << 0 << ""
                                << "";
    QTest::newRow("asc date") << asc << autoCh << QByteArray("date Sat Dec 12 05:30:45.250 pm 2026\n")
                              << false << 0 << ""
                              << "";
    QTest::newRow("asc start") << asc << autoCh << QByteArray("   0.000000 Start of measurement\n") << false
                               << 0 << ""
                               << "";
    QTest::newRow("garbage") << txt << autoCh << QByteArray("hello, world, this, is, not, can\n") << false
                             << 0 << ""
                             << "";
    // The explicit length of 12 keeps the embedded zero byte inside the line.
    QTest::newRow("binary") << txt << autoCh << QByteArray("\x01\x02\xff\xfe\x00 d 1 .", 12) << false << 0
                            << ""
                            << "";
    // Shorter monitor rows carry only as many hex digits as the length says.
    QTest::newRow("monitor csv 3 bytes")
        << csv << autoCh
        << QByteArray("000001,2026-12-12T12:30:45.250,发送,0x18FEF100,扩展帧,数据帧,3,01 02 03 \n") << true
        << 0 << "18FEF100"
        << "010203";
    QTest::newRow("monitor txt 4 bytes")
        << txt << ch1
        << QByteArray("000001\t2026-12-12T12:30:45.250\t接收\t0x00000700\t标准帧\t数据帧\t4\tA1 B2 C3 D4 \n")
        << true << 1 << "00000700"
        << "A1B2C3D4";
    QTest::newRow("monitor txt 1 byte")
        << txt << autoCh
        << QByteArray("000009\t2026-12-12T12:30:45.250\t接收\t0x18FEF100\t扩展帧\t数据帧\t1\t7F \n") << true
        << 0 << "18FEF100"
        << "7F";
    // A monitor row with length 0 and no byte field is refused, unlike the ASC dlc 0 row.
    QTest::newRow("monitor row without data")
        << csv << autoCh << QByteArray("000001,2026-12-12T12:30:45.250,发送,0x18FEF100,扩展帧,数据帧,0\n")
        << false << 0 << ""
        << "";
    QTest::newRow("conversion csv 2 bytes")
        << csv << autoCh << QByteArray("1.500000,1,0x18FEF100,接收,2,01 02 \n") << true << 0 << "18FEF100"
        << "0102";
    // A byte list is taken only after the identifier, and more than eight byte pairs refuse the
    // line.
    QTest::newRow("byte list before the identifier")
        << csv << autoCh << QByteArray("01 02,x,y,0x18FEF100,z\n") << false << 0 << ""
        << "";
    QTest::newRow("nine byte pairs") << csv << autoCh
                                     << QByteArray("1,0x18FEF100,a,b,01 02 03 04 05 06 07 08 09\n") << false
                                     << 0 << ""
                                     << "";
}

void TestPlaybackLineParser::canData()
{
    QFETCH(int, fileType);
    QFETCH(int, playChannel);
    QFETCH(QByteArray, line);
    QFETCH(bool, ok);
    QFETCH(int, channel);
    QFETCH(QString, canid);
    QFETCH(QString, data);

    PlaybackLineParser parser;
    parser.setFileType(fileType);
    parser.setPlayChannel(playChannel);
    // Starting from -1 shows whether an accepted line really writes the channel.
    int gotChannel = -1;
    QString gotCanid;
    QString gotData;
    QCOMPARE(parser.isCanDataValid(line, gotChannel, gotCanid, gotData), ok);
    if (!ok)
        return;
    QCOMPARE(gotChannel, channel);
    // Identifier and data are compared in upper case, so the parser may return either case.
    QCOMPARE(gotCanid.toUpper(), canid);
    QCOMPARE(gotData.toUpper(), data);
}

void TestPlaybackLineParser::timeStamps_data()
{
    QTest::addColumn<int>("previousMs");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("nowMs");

    const QByteArray asc135("   1.350000 1  18FEF100x       Rx   d 8 01 02 03 04 05 06 07 08\n");
    // Only the millisecond within the second counts: 1.35 gives 350, the wait from 100 is 250, and
    // previousTimeMs becomes 350.
    QTest::newRow("asc 250 ms later") << 100 << asc135 << true << 250 << 350;
    // Across a second boundary the wait wraps: from 900 to .100 is 100 - 900 + 1000 = 200.
    QTest::newRow("asc wraps the second")
        << 900 << QByteArray("   2.100000 2  18FEF100x       Rx   d 1 01\n") << true << 200 << 100;
    QTest::newRow("asc same millisecond")
        << 100 << QByteArray("   3.100000 1  18FEF100x       Rx   d 1 01\n") << true << 0 << 100;
    // Fractions are cut, not rounded, to whole milliseconds: 0.000999 gives 0.
    QTest::newRow("asc sub-millisecond")
        << 0 << QByteArray("   0.000999 1  123x       Rx   d 1 01\n") << true << 0 << 0;
    // Clock fields and monitor date-times yield their milliseconds the same way: 45.250 after 200
    // is a wait of 50.
    QTest::newRow("clock field") << 0 << QByteArray("12:30:45.250\tRx\t0x18FEF100\t8\t01 02\n") << true << 250
                                 << 250;
    QTest::newRow("monitor time")
        << 200
        << QByteArray("000001\t2026-12-12T12:30:45.250\t发送\t0x18FEF100\t扩展帧\t数据帧\t8\t"
                      "01 02 03 04 05 06 07 08 \n")
        << true << 50 << 250;
    QTest::newRow("monitor csv time")
        << 0
        << QByteArray("000001,2026-12-12T12:30:45.007,发送,0x18FEF100,扩展帧,数据帧,8,"
                      "01 02 03 04 05 06 07 08 \n")
        << true << 7 << 7;
    // Fractions of any length are the part of a second they write.
    QTest::newRow("csv 6 decimals") << 0
                                    << QByteArray("1.500000,1,0x18FEF100,接收,8,01 02 03 04 05 06 07 08 \n")
                                    << true << 500 << 500;
    // 1.2345 cuts to 234, a wait of 229 after 5; the python-can stamp .123456 gives 123, a wait of
    // 118.
    QTest::newRow("four decimals") << 5 << QByteArray("1.2345,0x18FEF100,x,y,z\n") << true << 229 << 234;
    QTest::newRow("python-can csv") << 5 << QByteArray("1702388445.123456,0x18fef100,1,0,0,8,AQIDBAUGBwg=\n")
                                    << true << 118 << 123;
    // Short fractions are scaled up: .1 is 100 ms and .25 is 250 ms.
    QTest::newRow("clock one decimal")
        << 0 << QByteArray("12:30:45.1\tRx\t0x18FEF100\t8\t01 02\n") << true << 100 << 100;
    QTest::newRow("clock two decimals")
        << 0 << QByteArray("12:30:45.25\tRx\t0x18FEF100\t8\t01 02\n") << true << 250 << 250;
    QTest::newRow("asc one decimal") << 0 << QByteArray("   1.1 1  123x       Rx   d 1 01\n") << true << 100
                                     << 100;
    QTest::newRow("asc another one decimal")
        << 100 << QByteArray("   1.2 1  123x       Rx   d 1 01\n") << true << 100 << 200;
    // Nine decimals are cut to milliseconds as well: .350250000 is 350, and .100999999 is 100, so
    // from 900 the wait wraps to 200.
    QTest::newRow("asc nanoseconds") << 100 << QByteArray("   0.350250000 1  123x       Rx   d 1 01\n")
                                     << true << 250 << 350;
    QTest::newRow("asc nanoseconds wrap")
        << 900 << QByteArray("   1.100999999 1  123x       Rx   d 1 01\n") << true << 200 << 100;
    // Thirty nines stay at 999 rather than carrying into the next second.
    QTest::newRow("asc 30 decimals") << 0
                                     << QByteArray(
                                            "   1.999999999999999999999999999999 1  123x       Rx   d 1 01\n")
                                     << true << 999 << 999;
    QTest::newRow("asc ch2 identifier 1")
        << 0 << QByteArray("   1.250000 2  1               Rx   d 1 01\n") << true << 250 << 250;
    // A fraction with non-digits refuses the stamp, and a failed read leaves previousTimeMs at its
    // old value of 5.
    QTest::newRow("asc fraction not digits")
        << 5 << QByteArray("   1.25e3 1  123x       Rx   d 1 01\n") << false << 0 << 5;
    QTest::newRow("no time") << 5 << QByteArray("hello\n") << false << 0 << 5;
    QTest::newRow("asc start") << 5 << QByteArray("   0.000000 Start of measurement\n") << false << 0 << 5;
}

void TestPlaybackLineParser::timeStamps()
{
    QFETCH(int, previousMs);
    QFETCH(QByteArray, line);
    QFETCH(bool, ok);
    QFETCH(int, delay);
    QFETCH(int, nowMs);

    PlaybackLineParser parser;
    parser.setPreviousTimeMs(previousMs);
    int got = -1;
    QCOMPARE(parser.isTimeoutValid(line, got), ok);
    if (ok)
        QCOMPARE(got, delay);
    QCOMPARE(parser.previousTimeMs(), nowMs);
}

void TestPlaybackLineParser::timedSequence()
{
    // Two reads of the same line: the second gives 0, which is how a held line is sent after its wait.
    PlaybackLineParser parser;
    int delay = -1;
    // A fresh parser measures the first stamp from 0, so .100 gives 100.
    QVERIFY(parser.isTimeoutValid("   1.100000 1  123x       Rx   d 1 01\n", delay));
    QCOMPARE(delay, 100);
    QVERIFY(parser.isTimeoutValid("   1.350000 1  123x       Rx   d 1 01\n", delay));
    QCOMPARE(delay, 250);
    QVERIFY(parser.isTimeoutValid("   1.350000 1  123x       Rx   d 1 01\n", delay));
    QCOMPARE(delay, 0);
    // From 1.9 to 2.1 crosses the second, and the wait is 200 rather than a negative gap.
    QVERIFY(parser.isTimeoutValid("   1.900000 1  123x       Rx   d 1 01\n", delay));
    QVERIFY(parser.isTimeoutValid("   2.100000 1  123x       Rx   d 1 01\n", delay));
    QCOMPARE(delay, 200);
}

void TestPlaybackLineParser::delayStaysWithinASecond()
{
    // Whatever the lines hold and whatever was read before, a gap is 0 to 999 ms.
    const QByteArray lines[] = {"   0.999999999 1  123x       Rx   d 1 01\n",
                                "   5.000000001 2  1x         Rx   d 1 01\n",
                                "   1.123456789123456789 1  123x  Rx   d 1 01\n",
                                "1.9999999999999,0x1,x,y,z\n",
                                "12:30:45.0\tRx\t0x18FEF100\t8\t01 02\n",
                                "   1.000000 4  7FFx         Tx   d 0\n",
                                "2026-12-12T12:30:45.999,0x1,x,y,z\n"};
    // Even previous values outside 0 to 999, negative or huge, must give a wait and a stored
    // millisecond within range.
    for (int previous : {-100000, -1, 0, 1, 500, 999, 1000, 123456789}) {
        for (const QByteArray &line : lines) {
            // A fresh parser per pair keeps each case free of stamps read before it.
            PlaybackLineParser parser;
            parser.setPreviousTimeMs(previous);
            int delay = -1;
            QVERIFY2(parser.isTimeoutValid(line, delay), line.constData());
            QVERIFY2(delay >= 0 && delay <= 999,
                     qPrintable(
                         QString("%1 after %2: %3").arg(QString::fromLatin1(line)).arg(previous).arg(delay)));
            QVERIFY(parser.previousTimeMs() >= 0 && parser.previousTimeMs() <= 999);
        }
    }
}

void TestPlaybackLineParser::linesPerTick_data()
{
    QTest::addColumn<int>("frameNum");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("lines");
    // The rows pin the cap at both interval sizes: at 10 ms, 169 lines pass while 170 become 160;
    // at 1 ms, 16 pass while 17 become 16.
    QTest::newRow("1000 per 10 ms capped") << 1000 << 10 << 160;
    QTest::newRow("169 per 10 ms kept") << 169 << 10 << 169;
    QTest::newRow("170 per 10 ms capped") << 170 << 10 << 160;
    QTest::newRow("16 per 1 ms kept") << 16 << 1 << 16;
    QTest::newRow("17 per 1 ms capped") << 17 << 1 << 16;
    QTest::newRow("1 per 10 ms") << 1 << 10 << 1;
    // A 300000 ms interval leaves all 1000 lines under the cap.
    QTest::newRow("1000 per 300000 ms") << 1000 << 300000 << 1000;
}

void TestPlaybackLineParser::linesPerTick()
{
    QFETCH(int, frameNum);
    QFETCH(int, interval);
    QFETCH(int, lines);
    QCOMPARE(PlaybackLineParser::linesPerTick(frameNum, interval), lines);
}

// The parser tests need no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestPlaybackLineParser)
#include "test_playbacklineparser.moc"
