// Service answers of the simulated ECU's UDS server, single-frame and multi-frame paths.
#include "otarig.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Drives OtaRig's UDS server directly. singleDataHandle takes a whole single frame with its PCI
// byte, and multipleRequestHandle takes a reassembled request without it. Answers come back bare,
// and the rig collects event and exception texts.
class TestOtaUdsServer : public QObject
{
    Q_OBJECT
private slots:
    void singleFrame_data();
    void singleFrame();
    void multiFrame_data();
    void multiFrame();
    void keyTextLongerThanFourBytesNeverMatches();
    void updatePacketStoredAndClosed();
    void multiFrameExitKeepsPacketOpen();
    void noPacketWithoutAutoSave();
    void blockSequence_data();
    void blockSequence();
    void unstorablePacketIsReported();
};

// Config tweaks: "check" = key check on, "key6" = six-byte key, "addr" = continue address 12345678,
// "blk4095" = block size 4095.
static OtaUdsConfig configFor(const QString &tweaks)
{
    // Tweaks match by substring, so "check key6" applies both. Anything not named keeps
    // OtaUdsConfig's defaults.
    OtaUdsConfig cfg;
    if (tweaks.contains(QLatin1String("check")))
        cfg.securityCheck = true;
    if (tweaks.contains(QLatin1String("key6")))
        cfg.keyText = QStringLiteral("B4 0D 6F 28 11 22");
    if (tweaks.contains(QLatin1String("addr")))
        cfg.continueAddrText = QStringLiteral("12345678");
    if (tweaks.contains(QLatin1String("blk4095")))
        cfg.blockSize = 4095;
    return cfg;
}

void TestOtaUdsServer::singleFrame_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("tweaks");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("exception");

    // An empty string in the event or exception column means the rig must record none.
    const QString none;
    // The first byte is the ISO 15765-2 single-frame PCI, here the data length. The bytes after
    // the request are padding that the server ignores.
    QTest::newRow("session control") << hex("0210030000000000") << none << hex("5003003201F4")
                                     << QStringLiteral("诊断会话控制(5003)") << none;
    // This frame is only three bytes long: padding is not required when the PCI length is covered.
    QTest::newRow("session control unpadded")
        << hex("021002") << none << hex("5002003201F4") << QStringLiteral("诊断会话控制(5002)") << none;
    QTest::newRow("ecu reset") << hex("0211010000000000") << none << hex("5101")
                               << QStringLiteral("重启 ECU(5101)") << none;
    // With no continue address configured, this DID answers four zero bytes. The "addr" tweak
    // makes it 12345678.
    QTest::newRow("read continue address")
        << hex("0322F08000000000") << none << hex("62F08000000000") << none << none;
    QTest::newRow("read continue address set")
        << hex("0322F080") << QStringLiteral("addr") << hex("62F08012345678") << none << none;
    QTest::newRow("read version") << hex("0322F19500000000") << none
                                  << (hex("62F195") + QByteArray("A0BMUC6F5D11BT30")) << none << none;
    QTest::newRow("seed request") << hex("0227010000000000") << none << hex("67013C9A51E7")
                                  << QStringLiteral("安全访问(67013C9A51E7)") << none;
    QTest::newRow("seed request level 3")
        << hex("022703") << none << hex("67033C9A51E7") << QStringLiteral("安全访问(67033C9A51E7)") << none;
    // With the key check off, any four-byte key is accepted.
    QTest::newRow("key, check off, any key")
        << hex("0627020102030400") << none << hex("6702") << QStringLiteral("安全访问(6702)") << none;
    QTest::newRow("key, check on, right key") << hex("062702B40D6F2800") << QStringLiteral("check")
                                              << hex("6702") << QStringLiteral("安全访问(6702)") << none;
    // A wrong key gets no answer. The event has empty parentheses, and the exception shows the
    // received key next to the expected one.
    QTest::newRow("key, check on, wrong key")
        << hex("062702B40D6F2900") << QStringLiteral("check") << QByteArray() << QStringLiteral("安全访问()")
        << QStringLiteral("OTA功能：KEY: B40D6F29, MKEY: B40D6F28\t");
    // A six-byte key text is refused in the single-frame path, even though its first four bytes
    // equal the key that was sent.
    QTest::newRow("key, check on, key text of six bytes")
        << hex("062702B40D6F2800") << QStringLiteral("check key6") << QByteArray()
        << QStringLiteral("安全访问()") << QStringLiteral("OTA功能：KEY: B40D6F28, MKEY: 00000000\t");
    QTest::newRow("write data by identifier")
        << hex("072EF1900102030A") << none << hex("6EF190") << none << none;
    // Routine control echoes its three parameter bytes and appends 00. The event shows the first
    // four answer bytes.
    QTest::newRow("routine control") << hex("0431010203000000") << none << hex("7101020300")
                                     << QStringLiteral("例程控制(71010203)") << none;
    // In the single-frame path the answer holds the configured block size as it is: 0x0400 by
    // default, 0x0FFF with "blk4095".
    QTest::newRow("request download")
        << hex("0734004400000000") << none << hex("74200400") << QStringLiteral("请求下载(74)") << none;
    QTest::newRow("request download 4095") << hex("0734004400000000") << QStringLiteral("blk4095")
                                           << hex("74200FFF") << QStringLiteral("请求下载(74)") << none;
    QTest::newRow("transfer data") << hex("0736011122334455") << none << hex("7601")
                                   << QStringLiteral("传输数据(7601)") << none;
    QTest::newRow("transfer exit") << hex("0137000000000000") << none << hex("77")
                                   << QStringLiteral("请求传输退出(77)") << none;
    QTest::newRow("tester present") << hex("023E000000000000") << none << hex("7E00") << none << none;
    QTest::newRow("tester present suppressed")
        << hex("023E800000000000") << none << QByteArray() << none << none;
    // An unknown service gets the SID plus 0x40 with the next byte echoed, so 85 02 becomes C5 02.
    QTest::newRow("unknown service") << hex("0285020000000000") << none << hex("C502") << none << none;
    // Frames shorter than the bytes a service reads get no answer.
    QTest::newRow("short: pci only") << hex("02") << none << QByteArray() << none << none;
    QTest::newRow("short: session without sub-function")
        << hex("0210") << none << QByteArray() << none << none;
    // The read service needs two DID bytes after 22, and one is not enough.
    QTest::newRow("short: DID cut") << hex("0322F0") << none << QByteArray() << none << none;
    QTest::newRow("short: key cut") << hex("062702B40D") << QStringLiteral("check") << QByteArray() << none
                                    << none;
    QTest::newRow("short: routine cut") << hex("04310102") << none << QByteArray() << none << none;
    QTest::newRow("short: unknown without parameter") << hex("0185") << none << QByteArray() << none << none;
}

void TestOtaUdsServer::singleFrame()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, tweaks);
    QFETCH(QByteArray, answer);
    QFETCH(QString, event);
    QFETCH(QString, exception);
    TestSupport::ScopedWorkDir work;
    OtaRig rig;
    rig.ucfg = configFor(tweaks);
    rig.push();
    // Comparing spaced hex gives a readable difference when the answer is wrong.
    QCOMPARE(rig.uds.singleDataHandle(frame).toHex(' '), answer.toHex(' '));
    // Each frame may record at most one event and one exception, and an empty column means none.
    QCOMPARE(rig.events, event.isEmpty() ? QStringList() : QStringList{event});
    QCOMPARE(rig.exceptions, exception.isEmpty() ? QStringList() : QStringList{exception});
}

void TestOtaUdsServer::multiFrame_data()
{
    // Requests here are reassembled payloads, so they start with the SID and carry no PCI.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("tweaks");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("exception");

    const QString none;
    // In the multi-frame path the key event shows the whole request, not the answer.
    QTest::newRow("key, check off") << hex("2702010203040506") << none << hex("6702")
                                    << QStringLiteral("安全访问(2702010203040506)") << none;
    QTest::newRow("key, check on, right six-byte key")
        << hex("2702B40D6F281122") << QStringLiteral("check key6") << hex("6702")
        << QStringLiteral("安全访问(2702B40D6F281122)") << none;
    // The six-byte key differs in length from the four-byte key text, so it is refused even though
    // it starts with the expected bytes.
    QTest::newRow("key, check on, length differs")
        << hex("2702B40D6F280000") << QStringLiteral("check") << QByteArray()
        << QStringLiteral("安全访问(2702B40D6F280000)")
        << QStringLiteral("OTA功能：\nKEY: B40D6F280000\nMKEY: B40D6F28\t");
    // A seed request that arrives as multi-frame is answered with only 67 01 and no seed.
    QTest::newRow("seed request as multi-frame, event shows ten request bytes")
        << hex("27010102030405060708") << none << hex("6701")
        << QStringLiteral("安全访问(27010102030405060708)") << none;
    QTest::newRow("write data by identifier")
        << hex("2EF1900102030405060708") << none << hex("6EF190") << none << none;
    QTest::newRow("routine control") << hex("3101FF0044000000") << none << hex("7101FF0000")
                                     << QStringLiteral("例程控制(7101FF00)") << none;
    // Here the answer is the block size plus 2, so 0x0402 for the default 1024. A full
    // TransferData request with SID and counter then fits it.
    QTest::newRow("request download answers block size + 2")
        << hex("3400440000000000010000") << none << hex("74200402") << QStringLiteral("请求下载(74)") << none;
    QTest::newRow("transfer data") << (hex("3601") + QByteArray(1024, '\x5A')) << none << hex("7601")
                                   << QStringLiteral("传输数据(7601)") << none;
    // Services without their own multi-frame handling get the generic answer, the SID plus 0x40
    // and the echoed next byte, and log no event. For example, 37 00 gives 77 00, and 22 F1 95
    // gives 62 F1.
    QTest::newRow("transfer exit is generic")
        << hex("3700000000000000") << none << hex("7700") << none << none;
    QTest::newRow("session control is generic")
        << hex("1002000000000000") << none << hex("5002") << none << none;
    QTest::newRow("ecu reset is generic") << hex("1101000000000000") << none << hex("5101") << none << none;
    QTest::newRow("read DID is generic") << hex("22F1950000000000") << none << hex("62F1") << none << none;
    // The generic path ignores the suppress bit and answers 7E 80.
    QTest::newRow("tester present is generic, no suppress")
        << hex("3E80000000000000") << none << hex("7E80") << none << none;
    QTest::newRow("unknown service") << hex("8502000000000000") << none << hex("C502") << none << none;
}

void TestOtaUdsServer::multiFrame()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, tweaks);
    QFETCH(QByteArray, answer);
    QFETCH(QString, event);
    QFETCH(QString, exception);
    TestSupport::ScopedWorkDir work;
    OtaRig rig;
    rig.ucfg = configFor(tweaks);
    // Applies the tweaked config before the request is handled.
    rig.push();
    QCOMPARE(rig.uds.multipleRequestHandle(request).toHex(' '), answer.toHex(' '));
    QCOMPARE(rig.events, event.isEmpty() ? QStringList() : QStringList{event});
    QCOMPARE(rig.exceptions, exception.isEmpty() ? QStringList() : QStringList{exception});
}

void TestOtaUdsServer::keyTextLongerThanFourBytesNeverMatches()
{
    // A key text that does not fit 32 bits must not read as 0 and accept an all-zero key.
    OtaRig rig;
    // The key check stays on while two key texts are tried, neither of which yields a 32-bit key.
    rig.ucfg.securityCheck = true;
    rig.ucfg.keyText = QStringLiteral("01 02 03 04 05");
    rig.push();
    QVERIFY(rig.uds.singleDataHandle(hex("0627020000000000")).isEmpty());
    rig.ucfg.keyText = QString();
    rig.push();
    QVERIFY(rig.uds.singleDataHandle(hex("0627020000000000")).isEmpty());
    // Each refused key adds one exception, so there are two in all.
    QCOMPARE(rig.exceptions.size(), 2);
}

void TestOtaUdsServer::updatePacketStoredAndClosed()
{
    TestSupport::ScopedWorkDir work;
    OtaRig rig;
    // Packets are stored only with autoSave on; noPacketWithoutAutoSave covers the other case.
    rig.ucfg.autoSave = true;
    rig.push();
    QCOMPARE(rig.uds.singleDataHandle(hex("0734004400000000")), hex("74200400"));
    // The packet file opens at RequestDownload, before any data arrives.
    QVERIFY(rig.uds.packetFileOpen());
    const QString path = rig.uds.packetFilePath();
    // The name is ./Record/ORN-OTA-UPDATEPACKET-, then the date and the time joined by dashes,
    // ending in .bin.
    QVERIFY2(QRegularExpression(
                 QStringLiteral(
                     "^\\./Record/ORN-OTA-UPDATEPACKET-\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.bin$"))
                 .match(path)
                 .hasMatch(),
             qPrintable(path));
    const QByteArray block(1024, '\xC3');
    // A multi-frame TransferData stores everything after the SID and counter, here all 1024 bytes.
    rig.uds.multipleRequestHandle(hex("3601") + block);
    // A single-frame transfer writes d[0] - 2 bytes from d[3].
    rig.uds.singleDataHandle(hex("0536020A0B0C0000"));
    // A single-frame exit closes the file, so its contents can be read back complete.
    QCOMPARE(rig.uds.singleDataHandle(hex("0137")), hex("77"));
    QVERIFY(!rig.uds.packetFileOpen());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), block + hex("0A0B0C"));
}

// The multi-frame exit takes the generic path, which leaves the packet file open.
void TestOtaUdsServer::multiFrameExitKeepsPacketOpen()
{
    TestSupport::ScopedWorkDir work;
    OtaRig rig;
    rig.ucfg.autoSave = true;
    rig.push();
    rig.uds.multipleRequestHandle(hex("3400440000000000010000"));
    QVERIFY(rig.uds.packetFileOpen());
    rig.uds.multipleRequestHandle(hex("3700000000000000"));
    QVERIFY(rig.uds.packetFileOpen());
}

void TestOtaUdsServer::noPacketWithoutAutoSave()
{
    TestSupport::ScopedWorkDir work;
    OtaRig rig;
    // Without autoSave, even a RequestDownload opens no file and creates no Record directory.
    rig.uds.singleDataHandle(hex("0734004400000000"));
    QVERIFY(!rig.uds.packetFileOpen());
    QVERIFY(!QDir(QStringLiteral("Record")).exists());
}

void TestOtaUdsServer::blockSequence_data()
{
    // TransferData block counters after a request download, each with its answer; "x" marks data
    // that must not be stored (a repeat or a wrong counter).
    QTest::addColumn<QStringList>("counters");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("in sequence") << QStringList{"01", "02", "03"} << QStringList{"7601", "7602", "7603"}
                                 << hex("010203");
    QTest::newRow("a repeat of the previous block is answered, stored once")
        << QStringList{"01", "02", "02x", "03"} << QStringList{"7601", "7602", "7602", "7603"} << hex("010203");
    QTest::newRow("a gap gets wrongBlockSequenceCounter")
        << QStringList{"01", "05x", "02"} << QStringList{"7601", "7F3673", "7602"} << hex("0102");
    QTest::newRow("the first block must be 1") << QStringList{"00x", "01"} << QStringList{"7F3673", "7601"}
                                               << hex("01");
}

void TestOtaUdsServer::blockSequence()
{
    QFETCH(QStringList, counters);
    QFETCH(QStringList, answers);
    QFETCH(QByteArray, stored);
    TestSupport::ScopedWorkDir work;
    OtaRig rig;
    rig.ucfg.autoSave = true;
    rig.push();
    rig.uds.multipleRequestHandle(hex("3400440000000000010000"));
    const QString path = rig.uds.packetFilePath();
    for (int i = 0; i < counters.size(); ++i) {
        // Only the first two characters are parsed; the "x" marker is for the reader.
        const quint8 counter = quint8(counters.at(i).left(2).toUInt(nullptr, 16));
        // The one data byte equals the counter, so the file shows which blocks were stored.
        const QByteArray request = QByteArray(1, '\x36') + char(counter) + QByteArray(1, char(counter));
        // Expected answers are written as uppercase hex, so the answer is converted to match.
        QCOMPARE(rig.uds.multipleRequestHandle(request).toHex().toUpper(), answers.at(i).toLatin1());
    }
    // The single-frame exit closes the file before it is read back.
    QCOMPARE(rig.uds.singleDataHandle(hex("0137")), hex("77"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), stored);

    // The counter wraps after FF; a single-frame TransferData is checked the same way.
    OtaRig wrap;
    wrap.uds.singleDataHandle(hex("0734004400000000"));
    // Each frame is PCI 03, SID, counter and one data byte. Block 256 is sent as counter 00, so
    // the counter after FF must be 00.
    for (int block = 1; block <= 256; ++block)
        QCOMPARE(wrap.uds.singleDataHandle(QByteArray::fromHex("0336") + char(quint8(block)) + char(0)),
                 QByteArray::fromHex("76") + char(quint8(block)));
    // After 00 the next expected counter is 01, so 02 is refused with 7F 36 73.
    QCOMPARE(wrap.uds.singleDataHandle(hex("03360200")), hex("7F3673"));
}

void TestOtaUdsServer::unstorablePacketIsReported()
{
    // "Record" is a file: the packet cannot be stored. The transfer goes on, but the user is told.
    TestSupport::ScopedWorkDir work;
    // An empty file named Record stops the server from creating the directory.
    QFile blocker(QStringLiteral("Record"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    OtaRig rig;
    rig.ucfg.autoSave = true;
    rig.push();
    // RequestDownload is still answered normally while the packet cannot be stored.
    QCOMPARE(rig.uds.singleDataHandle(hex("0734004400000000")), hex("74200400"));
    QVERIFY(!rig.uds.packetFileOpen());
    QCOMPARE(rig.exceptions.size(), 1);
    QVERIFY2(rig.exceptions.first().startsWith(QStringLiteral("OTA功能：升级包无法保存：")),
             qPrintable(rig.exceptions.first()));
    // Later data is still acknowledged, and the storage failure is reported only once.
    QCOMPARE(rig.uds.multipleRequestHandle(hex("36010A0B")), hex("7601"));
    QCOMPARE(rig.exceptions.size(), 1);
}

QTEST_GUILESS_MAIN(TestOtaUdsServer)
#include "test_otaudsserver.moc"
