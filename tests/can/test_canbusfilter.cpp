// Widget-free logic of the device layer: SJA1000 acceptance filtering, bus timing bytes and the
// virtual bus line protocol.
#include "can/canbusdevice.h"
#include "can/virtualcanline.h"
#include "can/virtualcanlinereader.h"

#include <QtTest>

namespace
{

// Builds a CanBusData for the tests. The extended and remote flags pick the frame type and format,
// and the data stays empty unless given, so frames built without data carry no data bytes for the
// filter or the line format.
CanBusData frame(quint32 id, bool extended, bool remote, const QByteArray &data = QByteArray())
{
    CanBusData f;
    f.canid = id;
    f.frameType = extended ? CanBusTypes::ExtendedFrame : CanBusTypes::StandardFrame;
    f.frameFormat = remote ? CanBusTypes::RemoteFrame : CanBusTypes::DataFrame;
    f.data = data;
    return f;
}

} // namespace

// Test cases for the device logic that needs no widgets. Each slot that ends in _data fills a
// table, and the slot of the same name without that suffix runs once per row, fetching the columns
// in the order they were added.
class TestCanBusFilter : public QObject
{
    Q_OBJECT
private slots:
    void acceptanceFilter_data();
    void acceptanceFilter();
    void defaultsPassEverything();
    void timerBytes_data();
    void timerBytes();
    void virtualBusAddressFromEnvironment_data();
    void virtualBusAddressFromEnvironment();
    void frameBody_data();
    void frameBody();
    void clientLine_data();
    void clientLine();
    void formatLines();
    void lineReaderDropsOverlongLines();
};

// Each row gives the 32-bit acceptance code and mask, the filter mode and a frame. A set mask bit
// means "don't care", and a clear bit means the code bit must match the frame bit at that
// position.
void TestCanBusFilter::acceptanceFilter_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<int>("filterType");
    QTest::addColumn<CanBusData>("frame");
    QTest::addColumn<bool>("passes");

    const int single = CanBusTypes::SingleFilter;
    const int dual = CanBusTypes::DualFilter;
    const QByteArray some = QByteArray::fromHex("1122");

    // Single filter, extended: ID << 3 | RTR << 2, bits 1..0 unused.
    const uint ext = 0x18FEF100u << 3;
    QTest::newRow("single ext exact")
        << ext << 0x3u << single << frame(0x18FEF100, true, false, some) << true;
    QTest::newRow("single ext other id")
        << ext << 0x3u << single << frame(0x18FEF101, true, false, some) << false;
    QTest::newRow("single ext remote compared")
        << ext << 0x3u << single << frame(0x18FEF100, true, true) << false;
    QTest::newRow("single ext rtr don't care")
        << ext << 0x7u << single << frame(0x18FEF100, true, true) << true;
    QTest::newRow("single ext low byte don't care")
        << ext << 0x7FFu << single << frame(0x18FEF1AB, true, false) << true;
    QTest::newRow("single ext low byte, other byte differs")
        << ext << 0x7FFu << single << frame(0x18FEF2AB, true, false) << false;
    // The code has bits 1..0 set while the mask compares everything, and the frame still passes,
    // so these two bits are never compared in extended single mode.
    QTest::newRow("single ext unused bits ignored")
        << (ext | 0x3u) << 0x0u << single << frame(0x18FEF100, true, false) << true;
    // An extended-layout code does not accept a standard frame, even though the standard ID 0x100
    // has the same low byte.
    QTest::newRow("single ext filter, standard frame")
        << ext << 0x3u << single << frame(0x100, false, false) << false;

    // Single filter, standard: ID << 21 | RTR << 20, bits 19..16 unused, data 1 and 2 below.
    const uint std123 = 0x123u << 21;
    QTest::newRow("single std exact, data don't care")
        << std123 << 0x000FFFFFu << single << frame(0x123, false, false, some) << true;
    QTest::newRow("single std other id")
        << std123 << 0x000FFFFFu << single << frame(0x124, false, false) << false;
    QTest::newRow("single std filter, extended frame 0x123")
        << std123 << 0x000FFFFFu << single << frame(0x123, true, false) << false;
    QTest::newRow("single std data1 match")
        << (std123 | 0xAB00u) << 0x000F00FFu << single
        << frame(0x123, false, false, QByteArray::fromHex("AB77")) << true;
    QTest::newRow("single std data1 differs")
        << (std123 | 0xAB00u) << 0x000F00FFu << single
        << frame(0x123, false, false, QByteArray::fromHex("AC77")) << false;
    // The filter wants data 1 = 0xAB but the frame has no data bytes. A byte the frame lacks is
    // not compared, so the frame passes.
    QTest::newRow("single std data1 missing passes")
        << (std123 | 0xAB00u) << 0x000F00FFu << single << frame(0x123, false, false) << true;
    QTest::newRow("single std data2 match")
        << (std123 | 0x00CDu) << 0x000FFF00u << single
        << frame(0x123, false, false, QByteArray::fromHex("11CD")) << true;
    QTest::newRow("single std data2 differs")
        << (std123 | 0x00CDu) << 0x000FFF00u << single
        << frame(0x123, false, false, QByteArray::fromHex("11CE")) << false;
    // The frame has only data 1, so data 2 (wanted 0xCD) is not compared.
    QTest::newRow("single std data2 missing passes")
        << (std123 | 0x00CDu) << 0x000FFF00u << single
        << frame(0x123, false, false, QByteArray::fromHex("11")) << true;
    QTest::newRow("single std remote wanted")
        << (std123 | (1u << 20)) << 0x000FFFFFu << single << frame(0x123, false, true) << true;
    QTest::newRow("single std remote wanted, data frame")
        << (std123 | (1u << 20)) << 0x000FFFFFu << single << frame(0x123, false, false) << false;
    // The mask compares the data bytes (0xABCD) against frame data 0000, yet the remote frame
    // passes. Data bytes are not compared for remote frames.
    QTest::newRow("single std remote ignores data bytes")
        << (std123 | (1u << 20) | 0xABCDu) << 0x000F0000u << single
        << frame(0x123, false, true, QByteArray::fromHex("0000")) << true;

    // Dual filter, extended: ID.28..ID.13 against ACR0/ACR1 or ACR2/ACR3.
    const uint extDual = (0x18FEF100u >> 13) << 16; // filter 2 wants ID.28..13 == 0
    QTest::newRow("dual ext filter 1") << extDual << 0x0u << dual << frame(0x18FEF100, true, false) << true;
    // 0x18FEFFFF differs from 0x18FEF100 only in ID.12..0, which dual extended mode never
    // compares.
    QTest::newRow("dual ext low 13 bits free")
        << extDual << 0x0u << dual << frame(0x18FEFFFF, true, false) << true;
    QTest::newRow("dual ext filter 2") << extDual << 0x0u << dual << frame(0x00001FFF, true, false) << true;
    QTest::newRow("dual ext neither") << extDual << 0x0u << dual << frame(0x0CF00400, true, false) << false;
    // Mask 0x0000FFFF makes every bit of filter 2 don't care, so a frame that fails filter 1 still
    // passes.
    QTest::newRow("dual ext filter 2 open")
        << extDual << 0x0000FFFFu << dual << frame(0x0CF00400, true, false) << true;

    // Dual filter, standard. Filter 1: ID 0x123, RTR 0, data 1 = 0x5A (high nibble in ACR1, low in
    // ACR3's low nibble). Filter 2: ID 0x456, RTR 0 (ACR2 and ACR3's high nibble).
    const uint stdDual = (((0x123u << 5) | 0x5u) << 16) | (((0x456u << 5) & 0xFFF0u) | 0xAu);
    QTest::newRow("dual std filter 1 with data")
        << stdDual << 0x0u << dual << frame(0x123, false, false, QByteArray::fromHex("5A00")) << true;
    QTest::newRow("dual std filter 1 data low nibble differs")
        << stdDual << 0x0u << dual << frame(0x123, false, false, QByteArray::fromHex("5B")) << false;
    QTest::newRow("dual std filter 1 data high nibble differs")
        << stdDual << 0x0u << dual << frame(0x123, false, false, QByteArray::fromHex("4A")) << false;
    // A frame without data still matches filter 1, because the missing data byte is not compared.
    QTest::newRow("dual std filter 1 no data")
        << stdDual << 0x0u << dual << frame(0x123, false, false) << true;
    QTest::newRow("dual std filter 2 any data")
        << stdDual << 0x0u << dual << frame(0x456, false, false, QByteArray::fromHex("FFFF")) << true;
    // Both filters want RTR = 0, so remote frames with IDs 0x456 and 0x123 are rejected.
    QTest::newRow("dual std filter 2 remote")
        << stdDual << 0x0u << dual << frame(0x456, false, true) << false;
    QTest::newRow("dual std filter 1 remote")
        << stdDual << 0x0u << dual << frame(0x123, false, true) << false;
    QTest::newRow("dual std neither") << stdDual << 0x0u << dual << frame(0x457, false, false) << false;
    // Mask 0x000F000F frees both data nibbles of filter 1, so data 00 passes.
    QTest::newRow("dual std data don't care")
        << stdDual << 0x000F000Fu << dual << frame(0x123, false, false, QByteArray::fromHex("00")) << true;
}

void TestCanBusFilter::acceptanceFilter()
{
    QFETCH(uint, code);
    QFETCH(uint, mask);
    QFETCH(int, filterType);
    QFETCH(CanBusData, frame);
    QFETCH(bool, passes);
    QCOMPARE(CanBusDevice::acceptanceFilterPasses(code, mask, CanBusTypes::FilterType(filterType), frame),
             passes);
}

// A zero code with an all-ones mask is the pass-everything setting. It must hold in both modes for
// standard, extended, remote, empty and full frames, including the ID extremes 0, 0x7FF and
// 0x1FFFFFFF.
void TestCanBusFilter::defaultsPassEverything()
{
    const QList<CanBusData> frames = {frame(0, false, false),
                                      frame(0x7FF, false, true),
                                      frame(0x123, false, false, QByteArray(8, '\xFF')),
                                      frame(0x1FFFFFFF, true, false, QByteArray(8, '\x55')),
                                      frame(0x18FEF100, true, true),
                                      frame(1, true, false)};
    for (const auto type : {CanBusTypes::SingleFilter, CanBusTypes::DualFilter}) {
        for (const CanBusData &f : frames)
            QVERIFY(CanBusDevice::acceptanceFilterPasses(0x00000000, 0xFFFFFFFF, type, f));
    }
}

// Each row maps a rate in kbit/s to the two timing bytes as hex strings. A rate missing from the
// table, such as 333, gives two empty strings.
void TestCanBusFilter::timerBytes_data()
{
    QTest::addColumn<int>("kbps");
    QTest::addColumn<QString>("btr0");
    QTest::addColumn<QString>("btr1");
    QTest::newRow("1000k") << 1000 << "00"
                           << "14";
    QTest::newRow("800k") << 800 << "00"
                          << "16";
    QTest::newRow("500k") << 500 << "00"
                          << "1C";
    QTest::newRow("250k") << 250 << "01"
                          << "1C";
    QTest::newRow("125k") << 125 << "03"
                          << "1C";
    QTest::newRow("100k") << 100 << "04"
                          << "1C";
    QTest::newRow("50k") << 50 << "09"
                         << "1C";
    QTest::newRow("20k") << 20 << "18"
                         << "1C";
    QTest::newRow("10k") << 10 << "31"
                         << "1C";
    QTest::newRow("5k") << 5 << "BF"
                        << "FF";
    QTest::newRow("unknown rate") << 333 << ""
                                  << "";
}

// Besides the timing bytes, the test checks that the rate stored per channel through setBaudRate
// is read back unchanged by baudRate, even when the rate has no timing bytes.
void TestCanBusFilter::timerBytes()
{
    QFETCH(int, kbps);
    QFETCH(QString, btr0);
    QFETCH(QString, btr1);
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    QCOMPARE(device.timer0(kbps), btr0);
    QCOMPARE(device.timer1(kbps), btr1);
    device.setBaudRate(1, kbps);
    QCOMPARE(device.baudRate(1), kbps);
}

void TestCanBusFilter::virtualBusAddressFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("hostEnv");
    QTest::addColumn<QByteArray>("portEnv");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("defaults") << QByteArray() << QByteArray() << "127.0.0.1" << 35468;
    QTest::newRow("both set") << QByteArray("10.1.2.3") << QByteArray("40000") << "10.1.2.3" << 40000;
    QTest::newRow("blanks trimmed") << QByteArray(" 127.0.0.2 ") << QByteArray(" 1 ") << "127.0.0.2" << 1;
    QTest::newRow("host name is not an IP")
        << QByteArray("localhost") << QByteArray() << "127.0.0.1" << 35468;
    QTest::newRow("port 0") << QByteArray() << QByteArray("0") << "127.0.0.1" << 35468;
    QTest::newRow("port too big") << QByteArray() << QByteArray("65536") << "127.0.0.1" << 35468;
    QTest::newRow("port not a number") << QByteArray() << QByteArray("35468x") << "127.0.0.1" << 35468;
}

void TestCanBusFilter::virtualBusAddressFromEnvironment()
{
    QFETCH(QByteArray, hostEnv);
    QFETCH(QByteArray, portEnv);
    QFETCH(QString, host);
    QFETCH(int, port);
    // The variables are set before the device is built and unset right after it, yet the checks
    // still see the values. So the device reads the environment when it is constructed, and the
    // unset keeps one row from leaking into the next.
    qputenv("KESTREL_VCAN_HOST", hostEnv);
    qputenv("KESTREL_VCAN_PORT", portEnv);
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    qunsetenv("KESTREL_VCAN_HOST");
    qunsetenv("KESTREL_VCAN_PORT");
    QCOMPARE(device.virtualBusHost().toString(), host);
    QCOMPARE(int(device.virtualBusBasePort()), port);
}

// A frame body has the form "decimal ID#flags#hex data". Flag R marks remote and X marks extended,
// and F lets data grow to 64 bytes without making the frame extended. The good rows show 419361024
// parsing to 0x18FEF100 and case-insensitive hex.
void TestCanBusFilter::frameBody_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("extended data") << QByteArray("419361024#X#1122") << true << 0x18FEF100u << true << false
                                   << QByteArray::fromHex("1122");
    QTest::newRow("standard empty") << QByteArray("291##") << true << 0x123u << false << false
                                    << QByteArray();
    QTest::newRow("remote") << QByteArray("291#R#") << true << 0x123u << false << true << QByteArray();
    QTest::newRow("remote extended, upper hex")
        << QByteArray("1#RX#AbCd") << true << 1u << true << true << QByteArray::fromHex("abcd");
    // The flags R, X, F, B, E and L are all accepted when they appear in this order. The bad rows
    // reject "XR" and "RR", so flags must be in order and each may appear only once.
    QTest::newRow("all flags in order")
        << QByteArray("5#RXFBEL#00") << true << 5u << true << true << QByteArray(1, '\0');
    QTest::newRow("largest id") << QByteArray("536870911#X#") << true << 0x1FFFFFFFu << true << false
                                << QByteArray();
    QTest::newRow("eight bytes") << QByteArray("7#X#0011223344556677") << true << 7u << true << false
                                 << QByteArray::fromHex("0011223344556677");
    // 128 'a' characters decode to 64 bytes of 0xAA, which is the most an F frame allows. 130
    // characters (65 bytes) appear in the bad list.
    QTest::newRow("fd 64 bytes") << QByteArray("7#F#") + QByteArray(128, 'a') << true << 7u << false << false
                                 << QByteArray(64, '\xAA');

    // Rejected inputs include: an ID above 0x1FFFFFFF or one that overflows, a sign or leading
    // blank, an unknown flag, an odd or non-hex digit count, more than 8 bytes without F, and a
    // missing or extra '#'.
    const QByteArray bad[] = {"",
                              "hello",
                              "#X#00",
                              "536870912#X#",
                              "99999999999##",
                              "-1##",
                              "+1##",
                              " 1##",
                              "12#Q#00",
                              "12#XR#00",
                              "12#RR#",
                              "12#X#0",
                              "12#X#0g",
                              "12#X#00 11",
                              "12#X#001122334455667788",
                              "12#X#00#",
                              "12#X",
                              "12",
                              "7#F#" + QByteArray(130, 'a')};
    // Row names are cut to 24 bytes so the long F lines give short names. The expected fields are
    // dummies, since frameBody returns before fetching them for invalid rows.
    for (const QByteArray &line : bad)
        QTest::newRow(("bad: " + line.left(24)).constData())
            << line << false << 0u << false << false << QByteArray();
}

void TestCanBusFilter::frameBody()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, valid);
    CanBusData f;
    QCOMPARE(VirtualCanLine::parseFrameBody(line.constData(), line.size(), &f), valid);
    if (!valid)
        return;
    QFETCH(uint, id);
    QFETCH(bool, extended);
    QFETCH(bool, remote);
    QFETCH(QByteArray, data);
    QCOMPARE(f.canid, id);
    QCOMPARE(f.isExtended(), extended);
    QCOMPARE(f.isRemote(), remote);
    QCOMPARE(f.data, data);
}

// Client lines are "connect:canN", "disconnect:canN" or "canN:body". Only interfaces 0 and 1 are
// valid, and a frame line whose body does not parse, or that holds a second interface prefix, is
// Invalid.
void TestCanBusFilter::clientLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("interfaceIndex");

    using K = VirtualCanLine::ClientLineKind;
    QTest::newRow("connect can0") << QByteArray("connect:can0") << int(K::Connect) << 0;
    QTest::newRow("connect can1") << QByteArray("connect:can1") << int(K::Connect) << 1;
    QTest::newRow("disconnect can1") << QByteArray("disconnect:can1") << int(K::Disconnect) << 1;
    QTest::newRow("frame can1") << QByteArray("can1:5##") << int(K::Frame) << 1;
    QTest::newRow("connect can2") << QByteArray("connect:can2") << int(K::Invalid) << -1;
    QTest::newRow("connect vcan0") << QByteArray("connect:vcan0") << int(K::Invalid) << -1;
    QTest::newRow("connect empty") << QByteArray("connect:") << int(K::Invalid) << -1;
    QTest::newRow("can0:hello") << QByteArray("can0:hello") << int(K::Invalid) << -1;
    QTest::newRow("can2 frame") << QByteArray("can2:5##") << int(K::Invalid) << -1;
    QTest::newRow("no interface") << QByteArray("5##") << int(K::Invalid) << -1;
    QTest::newRow("bare can0") << QByteArray("can0") << int(K::Invalid) << -1;
    QTest::newRow("two colons") << QByteArray("can0:can0:5##") << int(K::Invalid) << -1;
}

void TestCanBusFilter::clientLine()
{
    QFETCH(QByteArray, line);
    QFETCH(int, kind);
    QFETCH(int, interfaceIndex);
    // The interface index is only compared for valid kinds. For Frame lines, bodyOffset must point
    // just past the colon so that the slice is exactly the body "5##".
    int iface = -1;
    int bodyOffset = -1;
    QCOMPARE(int(VirtualCanLine::parseClientLine(line.constData(), line.size(), &iface, &bodyOffset)), kind);
    if (kind != int(VirtualCanLine::ClientLineKind::Invalid))
        QCOMPARE(iface, interfaceIndex);
    if (kind == int(VirtualCanLine::ClientLineKind::Frame))
        QCOMPARE(line.mid(bodyOffset), QByteArray("5##"));
}

// The formatter writes IDs in decimal (0x18FEF100 becomes 419361024, and 0x7FF becomes 2047) and
// data in lowercase hex. Each line ends with '\n', and the frame lines are appended to the buffer
// passed in.
void TestCanBusFilter::formatLines()
{
    QByteArray out;
    VirtualCanLine::appendClientFrameLine(out, 0,
                                          frame(0x18FEF100, true, false, QByteArray::fromHex("11AA")));
    VirtualCanLine::appendClientFrameLine(out, 1, frame(0x7FF, false, true));
    QCOMPARE(out, QByteArray("can0:419361024#X#11aa\ncan1:2047#R#\n"));
    QCOMPARE(VirtualCanLine::connectLine(1), QByteArray("connect:can1\n"));
    QCOMPARE(VirtualCanLine::disconnectLine(0), QByteArray("disconnect:can0\n"));
}

// The reader keeps a partial line across feed calls and strips the CR of a CRLF line. It drops
// empty and blank-only lines, which is why the line holding only two spaces is not delivered.
void TestCanBusFilter::lineReaderDropsOverlongLines()
{
    VirtualCanLineReader reader;
    QList<QByteArray> lines;
    auto collect = [&](const char *text, int length) { lines.append(QByteArray(text, length)); };
    // A line split over reads, a CRLF line, blank lines, then a flood without newline.
    reader.feed("12#X#", 5, collect);
    reader.feed("00\r\n\n  \n3##\n", 12, collect);
    const QByteArray flood(100000, 'x');
    // The two floods make one 200000-byte line with no newline. It counts once as too long, and
    // the rest of it up to the next newline ("tail") is dropped as well, so "4##" is the next line
    // delivered.
    reader.feed(flood.constData(), flood.size(), collect);
    reader.feed(flood.constData(), flood.size(), collect);
    reader.feed("tail\n4##\n", 9, collect);
    QCOMPARE(lines, (QList<QByteArray>{"12#X#00", "3##", "4##"}));
    QCOMPARE(reader.tooLongLines(), 1);
}

// Runs the tests with a non-GUI application object, since none of the tested code needs widgets.
QTEST_GUILESS_MAIN(TestCanBusFilter)
#include "test_canbusfilter.moc"
