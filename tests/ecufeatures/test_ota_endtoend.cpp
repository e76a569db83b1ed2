// End to end: a flashing tester (ISO 15765-2 / ISO 14229, written here) runs a complete update
// against the feature dialog, once with frames handed over directly and once over a private
// virtual CAN bus; a peer on the bus drives a condition trigger and watches the frames it plays.
#include "can/canbusdevice.h"
#include "can/canframetext.h"
#include "isotptester.h"
#include "features/ecufeaturehub.h"
#include "modules/ecufeaturemodules/ecufeatureassemble.h"
#include "testsupport.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QtTest>

#include <memory>

namespace
{
// The tester sends its requests on RequestId and listens on ResponseId. Both are 29-bit
// identifiers, so every frame the peer writes must be marked as extended.
constexpr quint32 RequestId = 0x18DAF4F9;
constexpr quint32 ResponseId = 0x18DAF9F4;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Glue playing the main window's part until the main window joins: the program's CAN device on
// the virtual bus feeds channel-0 frames to the dialog, and the dialog's frames go out on it.
struct BusBridge {
    std::unique_ptr<CanBusDevice> device;

    // On failure it logs the device error and returns false. On success it wires both directions,
    // so callers only need to check the result.
    bool open(EcuFeatureAssemble *dlg, quint16 port)
    {
        device.reset(new CanBusDevice(QStringLiteral("./ControlCAN.dll")));
        // The program's device and the Qt peer from TestSupport::qtPeer meet on the same local hub
        // only when they are given the same port, which is why each test passes busPort to both.
        device->setVirtualBusAddress(QHostAddress::LocalHost, port);
        if (!device->open(CanBusDevice::VirtualCanType, 0)) {
            qWarning() << device->errorString();
            return false;
        }
        CanBusDevice *dev = device.get();
        // The dialog is this connection's context object, so frame delivery stops once the dialog
        // is destroyed, even if the device still exists.
        QObject::connect(dev, &CanBusDevice::detailedData, dlg,
                         [dlg](int channel, QList<CanBusData> &frames) {
                             // Only channel 0 reaches the feature hub. The peer in each test is
                             // opened on channel 0 too.
                             if (channel != 0)
                                 return;
                             for (const CanBusData &f : frames)
                                 dlg->featureHub()->canDataEntry(f);
                         });
        // Every frame the dialog emits is written unchanged, with its own channel, ID, frame type,
        // format and send type.
        QObject::connect(dlg, &EcuFeatureAssemble::sendData, dev, [dev](int channel, CanBusData f) {
            dev->write(channel, f.canid, f.data, f.frameType, f.frameFormat, f.sendType);
        });
        return true;
    }
};

} // namespace

class TestOtaEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void flash_data();
    void flash();
    void triggerOverBus();

private:
    // Controls are found by object name and used without a null check, so these names must match
    // the dialog's objects.
    void configure(EcuFeatureAssemble &dlg, bool padding);
    // Qt's virtual CAN hub is one per process: every test here shares this private port.
    quint16 busPort = 0;
};

void TestOtaEndToEnd::initTestCase()
{
    // Silences the program's own logging and the virtual CAN plugin so the test output stays
    // readable.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false\nqt.canbus.plugins.virtualcan=false"));
    // Zero means no free port was found, and the whole test case stops here.
    busPort = TestSupport::freeTcpPort();
    QVERIFY(busPort != 0);
}

void TestOtaEndToEnd::configure(EcuFeatureAssemble &dlg, bool padding)
{
    // STmin 0 keeps the test quick.
    dlg.findChild<QSpinBox *>(QStringLiteral("streamIntervalSpinBox"))->setValue(0);
    // With the key check on, the wrong key sent in flash() must get no answer at all.
    dlg.findChild<QCheckBox *>(QStringLiteral("securityAccessCheckBox"))->setChecked(true);
    dlg.findChild<QCheckBox *>(QStringLiteral("autoSlaveFileCheckBox"))->setChecked(true);
    // An empty text turns server padding off. "AA" must match the 0xAA the tester is told to
    // expect in flash().
    dlg.findChild<QLineEdit *>(QStringLiteral("defaultPaddingLineEdit"))
        ->setText(padding ? QStringLiteral("AA") : QString());
    QCheckBox *ota = dlg.findChild<QCheckBox *>(QStringLiteral("otaFuncCheckBox"));
    // click() emits clicked as well as toggling the box, unlike setChecked. So whatever the dialog
    // does on a user click runs here, and the check then confirms the box ended up on.
    ota->click();
    QVERIFY(ota->isChecked());
}

void TestOtaEndToEnd::flash_data()
{
    QTest::addColumn<bool>("overBus");
    QTest::addColumn<bool>("padding");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("direct, padding off") << false << false << 8;
    QTest::newRow("direct, padding on") << false << true << 8;
    // With block size 8 the server sends a flow control after every eighth consecutive frame,
    // which gives 19 per 1026-byte request (see perRequest).
    QTest::newRow("virtual bus, padding off, BS 8") << true << false << 8;
    // 256 is sent as BS 0: one flow control per request, which also keeps this row quick.
    QTest::newRow("virtual bus, padding on, BS 256") << true << true << 256;
}

void TestOtaEndToEnd::flash()
{
    QFETCH(bool, overBus);
    QFETCH(bool, padding);
    QFETCH(int, blockSize);
    // Keeps the relative Record directory, where the update packet is stored, inside a scratch
    // directory for this row.
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    dlg.findChild<QSpinBox *>(QStringLiteral("streamCountSpinBox"))->setValue(blockSize);
    configure(dlg, padding);
    QStringList events;
    // A failing QCOMPARE inside this lambda records the failure but only leaves the lambda. A
    // wrong feature type therefore fails the row while the flash goes on.
    connect(&dlg, &EcuFeatureAssemble::eventInfo, this, [&](FeatureType t, QString info) {
        QCOMPARE(t, FTypeEcuOta);
        events << info;
    });

    BusBridge bridge;
    std::unique_ptr<QCanBusDevice> peer;
    std::unique_ptr<IsoTpTester> tester;
    // Over the bus, the tester talks through a separate Qt peer on the same hub, so frames cross
    // the virtual bus in both directions.
    if (overBus) {
        const quint16 port = busPort;
        QVERIFY(bridge.open(&dlg, port));
        peer = TestSupport::qtPeer(port, 0);
        QVERIFY(peer);
        QCanBusDevice *p = peer.get();
        tester.reset(new IsoTpTester(RequestId, ResponseId, [p](quint32 id, const QByteArray &d) {
            QCanBusFrame f(id, d);
            // Extended format is needed because both IDs are wider than 11 bits.
            f.setExtendedFrameFormat(true);
            p->writeFrame(f);
        }));
        IsoTpTester *t = tester.get();
        // One framesReceived signal may cover several frames, so every pending frame is drained
        // each time.
        connect(p, &QCanBusDevice::framesReceived, this, [p, t] {
            while (p->framesAvailable()) {
                const QCanBusFrame f = p->readFrame();
                t->onFrame(f.frameId(), f.payload());
            }
        });
        QTest::qWait(50); // let both clients join the hub
    } else {
        // In direct mode both hand-overs are queued. A frame from one side is handled only when
        // the event loop runs, never inside the sender's own call.
        EcuFeatureAssemble *d = &dlg;
        tester.reset(new IsoTpTester(RequestId, ResponseId, [d](quint32 id, const QByteArray &data) {
            QMetaObject::invokeMethod(
                d, [d, id, data] { d->featureHub()->canDataEntry(CanFrameText::buildFrame(id, data)); },
                Qt::QueuedConnection);
        }));
        IsoTpTester *t = tester.get();
        connect(&dlg, &EcuFeatureAssemble::sendData, this, [t](int, CanBusData f) {
            QMetaObject::invokeMethod(
                t, [t, f] { t->onFrame(f.canid, f.data); }, Qt::QueuedConnection);
        });
    }
    // In the padding rows the tester pads its own frames with 0xCC and expects the server's frames
    // to carry 0xAA, the value configure() put into the dialog.
    tester->setPadding(padding ? std::optional<quint8>(0xCC) : std::nullopt);
    tester->expectServerPadding(padding ? std::optional<quint8>(0xAA) : std::nullopt);

    auto ask = [&](const QByteArray &req) {
        const std::optional<QByteArray> answer = tester->request(req);
        if (!answer)
            qWarning() << "no answer to" << req.left(4).toHex() << tester->lastError();
        return answer.value_or(QByteArray("<none>"));
    };

    // Each positive answer is the service ID plus 0x40 followed by the echoed parameters; for
    // example, 10 03 is answered by 50 03.
    QCOMPARE(ask(hex("1003")), hex("5003003201F4"));
    QCOMPARE(ask(hex("1002")), hex("5002003201F4"));
    QCOMPARE(ask(hex("2701")), hex("67013C9A51E7"));
    // The wrong key is sent with a 300 ms timeout. The expected result is no answer at all, not a
    // negative response.
    QVERIFY(!tester->request(hex("270200000000"), 300)); // wrong key: silence
    QCOMPARE(ask(hex("2702B40D6F28")), hex("6702"));
    QCOMPARE(ask(hex("22F080")), hex("62F08000000000"));
    QCOMPARE(ask(hex("22F195")), hex("62F195") + QByteArray("A0BMUC6F5D11BT30"));
    QCOMPARE(ask(hex("3101FF00")), hex("7101FF0000"));

    // A fixed seed per row makes the image reproducible. The two padding settings use different
    // seeds, so their rows store different images.
    QByteArray image(64 * 1024, Qt::Uninitialized);
    QRandomGenerator rng(padding ? 7 : 11);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(rng.bounded(256));
    // RequestDownload with data format 00 and address-and-length format 44, meaning a four-byte
    // address and a four-byte size. The address is 0 and the size is 0x00010000, which equals the
    // 64 KiB image.
    const QByteArray download = hex("34004400000000") + QByteArray::fromHex("00010000");
    const QByteArray dlAnswer = ask(download);
    QCOMPARE(dlAnswer, hex("74200402"));
    // The answer's second byte, 0x20, says the block length takes two bytes. 0x0402 is 1026 bytes
    // for a whole TransferData request, so 1024 image bytes fit beside the SID and the counter.
    const int maxBlock = (quint8(dlAnswer.at(2)) << 8) | quint8(dlAnswer.at(3));
    const int chunk = maxBlock - 2; // SID and block counter
    QCOMPARE(chunk, 1024);
    quint8 counter = 1;
    const int fcBefore = tester->flowControlsReceived();
    // 65536 / 1024 gives 64 requests with counters 1 to 64, so the counter never wraps here.
    for (int offset = 0; offset < image.size(); offset += chunk) {
        const QByteArray req =
            QByteArray(1, '\x36') + QByteArray(1, char(counter)) + image.mid(offset, chunk);
        QCOMPARE(ask(req).toHex(), (QByteArray(1, '\x76') + QByteArray(1, char(counter))).toHex());
        ++counter;
    }
    // 64 requests of 1026 bytes: 146 consecutive frames each, flow control after the first frame
    // and after every 8th consecutive frame while the request is incomplete.
    const int perRequest = (blockSize & 0xFF) ? 1 + 146 / (blockSize & 0xFF) : 1;
    QCOMPARE(tester->flowControlsReceived() - fcBefore, 64 * perRequest);
    QCOMPARE(ask(hex("37")), hex("77"));
    QCOMPARE(ask(hex("3101FF01")), hex("7101FF0100"));
    QCOMPARE(ask(hex("3E00")), hex("7E00"));
    // With the suppress bit 0x80 set the server stays silent, and the tester reports that as
    // "timeout".
    QVERIFY(!tester->request(hex("3E80"), 300));
    QCOMPARE(tester->lastError(), QStringLiteral("timeout"));
    QCOMPARE(ask(hex("1101")), hex("5101"));

    // Exactly one packet must exist after the flash. It is read from the scratch work directory
    // and must equal the image byte for byte.
    const QStringList packets =
        QDir(QStringLiteral("Record")).entryList(QStringList{QStringLiteral("ORN-OTA-UPDATEPACKET-*.bin")});
    QCOMPARE(packets.size(), 1);
    QFile stored(QStringLiteral("Record/") + packets.first());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == image);

    // Events carry the answer bytes in parentheses. The first event is the extended-session
    // answer, and the refused key logs empty parentheses.
    QCOMPARE(events.first(), QStringLiteral("诊断会话控制(5003)"));
    QVERIFY(events.contains(QStringLiteral("安全访问(67013C9A51E7)")));
    QVERIFY(events.contains(QStringLiteral("安全访问()")));
    QVERIFY(events.contains(QStringLiteral("请求下载(74)")));
    // There is one event per TransferData request. The event with 7640 is block counter 0x40, the
    // 64th and last.
    QCOMPARE(events.filter(QStringLiteral("传输数据(")).size(), 64);
    QVERIFY(events.contains(QStringLiteral("传输数据(7640)")));
    QVERIFY(events.contains(QStringLiteral("请求传输退出(77)")));
    QCOMPARE(events.last(), QStringLiteral("重启 ECU(5101)"));
}

void TestOtaEndToEnd::triggerOverBus()
{
    TestSupport::ScopedWorkDir work;
    // Each CSV row gives an ID and one or more data fields, and a row with two data fields yields
    // two frames on the same ID. The last row carries data only and adds no frame, as the count of
    // four below shows.
    QFile trig(work.filePath(QStringLiteral("trigger.csv")));
    QVERIFY(trig.open(QIODevice::WriteOnly));
    trig.write("ID,DATA\n"
               "0x18FF0017,A1 B2 C3 D4 E5 F6 07 18,AA BB CC DD EE FF 00 12\n"
               "0x7E8,0102030405060708\n"
               "0x18FF0018,1112131415161718\n"
               "0102030405060708\n");
    trig.close();
    EcuFeatureAssemble dlg;
    // The condition ID is extended. The hit frame below matches "01XX", while a frame whose first
    // byte is 02 does not.
    dlg.findChild<QLineEdit *>(QStringLiteral("cond1CanidLineEdit"))->setText(QStringLiteral("18FEF100"));
    dlg.findChild<QLineEdit *>(QStringLiteral("cond1DataLineEdit"))->setText(QStringLiteral("01XX"));
    dlg.findChild<QLineEdit *>(QStringLiteral("trig1PathLineEdit"))->setText(trig.fileName());
    const int gapMs = 50;
    // This is the gap between played frames, and the span check at the end rests on it.
    dlg.findChild<QSpinBox *>(QStringLiteral("sendIntervalMsSpinBox"))->setValue(gapMs);
    dlg.findChild<QCheckBox *>(QStringLiteral("condTrigCheckBox"))->click();

    const quint16 port = busPort;
    BusBridge bridge;
    QVERIFY(bridge.open(&dlg, port));
    std::unique_ptr<QCanBusDevice> peer = TestSupport::qtPeer(port, 0);
    QVERIFY(peer);
    // Gives both clients time to join the hub before any frame is written.
    QTest::qWait(50);

    QList<QCanBusFrame> seen;
    QList<qint64> at;
    QElapsedTimer clock;
    clock.start();
    QCanBusDevice *p = peer.get();
    // Arrival times are measured from the clock, which is restarted just before the hit frame is
    // written.
    connect(p, &QCanBusDevice::framesReceived, this, [&] {
        while (p->framesAvailable()) {
            seen << p->readFrame();
            at << clock.elapsed();
        }
    });
    QCanBusFrame miss(0x18FEF100, hex("027F"));
    miss.setExtendedFrameFormat(true);
    p->writeFrame(miss);
    // 150 ms without frames shows that the non-matching frame triggered nothing.
    QTest::qWait(150);
    QCOMPARE(seen.size(), 0);
    QCanBusFrame hit(0x18FEF100, hex("017F000000000000"));
    hit.setExtendedFrameFormat(true);
    clock.restart();
    p->writeFrame(hit);
    // Waits up to 5 s for all four frames, then two more gaps to confirm that no fifth frame
    // follows.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 4, 5000);
    QTest::qWait(2 * gapMs);
    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen.at(0).frameId(), 0x18FF0017u);
    QVERIFY(seen.at(0).hasExtendedFrameFormat());
    // Data written with spaces in the CSV is parsed the same way as data written without them.
    QCOMPARE(seen.at(0).payload(), hex("A1B2C3D4E5F60718"));
    QCOMPARE(seen.at(1).payload(), hex("AABBCCDDEEFF0012"));
    QCOMPARE(seen.at(2).frameId(), 0x7E8u);
    // 0x7E8 goes out as a standard frame, while the 29-bit IDs go out extended.
    QVERIFY(!seen.at(2).hasExtendedFrameFormat());
    QCOMPARE(seen.at(3).frameId(), 0x18FF0018u);
    // Three gaps separate the four frames; bus delivery may delay the first frame, so the span
    // must show at least two of them.
    QVERIFY2(at.last() - at.first() >= 2 * gapMs,
             qPrintable(QStringLiteral("span %1 ms").arg(at.last() - at.first())));
}

QTEST_MAIN(TestOtaEndToEnd)
#include "test_ota_endtoend.moc"
