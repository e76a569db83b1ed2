// The feature hub inside the real main window: the menu action, the group boxes and labels that
// follow the features, the event log, the engine ceiling and fatigue display in the engine step,
// and a tester flashing an image through the window's receive and send paths on a private bus.
#include "can/canbusdevice.h"
#include "isotptester.h"
#include "mainwindow/eventlogtable.h"
#include "mainwindow/mainwindow.h"
#include "modules/ecufeaturemodules/ecufeatureassemble.h"
#include "modules/ecufeaturemodules/eolconfigtable.h"
#include "modules/ecutypeparameter/ecutypeparameter.h"
#include "testsupport.h"

#include <QAction>
#include <QCanBus>
#include <QCanBusDevice>
#include <QCheckBox>
#include <QDial>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QtTest>

#include <memory>

namespace
{
// Drives a full MainWindow as a user would: checkboxes in the feature hub show, hide and retitle
// the window's group boxes, ticks of doSecTimeout are driven by hand to check the rpm ceiling and
// the fatigue counters, and two tests open the window's CAN device on a virtualcan bus and talk to
// it from a second QCanBusDevice. Every test builds its window inside a ScopedWorkDir, and the
// flash and trigger tests share busPort, picked once in initTestCase. The flash test runs a whole
// UDS download through IsoTpTester and then checks the stored packet file and the event-log row
// count.
constexpr quint32 RequestId = 0x18DAF4F9;
constexpr quint32 ResponseId = 0x18DAF9F4;
} // namespace

// Each slot builds its own MainWindow, so checkbox state and counters never carry from one test to
// the next.
class TestFeaturesMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void groupBoxesFollowFeatures();
    void sharedBoxStaysWithFeatureSwitchedOn();
    void engineStepReadsCeilingAndFatigue();
    void flashThroughWindow_data();
    void flashThroughWindow();
    void triggerThroughWindow();

private:
    // Looks a widget up by object name anywhere under o; qFatal aborts the whole test process on a
    // missing name, so a renamed widget stops the run instead of dereferencing null.
    template <typename T> static T *child(QObject *o, const char *name)
    {
        T *c = o->findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("missing widget %s", name);
        return c;
    }
    // Chosen by initTestCase before any slot runs; the flash and trigger tests point the window's
    // device and their peer device at this port.
    quint16 busPort = 0; // one virtual bus per test process
};

void TestFeaturesMainWindow::initTestCase()
{
    // Turns off the kestrel.* categories and the virtualcan plugin's logging so that only test
    // results reach the output.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false\nqt.canbus.plugins.virtualcan=false"));
    busPort = TestSupport::freeTcpPort();
}

void TestFeaturesMainWindow::groupBoxesFollowFeatures()
{
    TestSupport::ScopedWorkDir work;
    MainWindow window;
    EcuFeatureAssemble *hub = window.ecuFeatureAssemble();
    QVERIFY(hub);
    // The hub starts hidden and only funcConfigAction brings it up.
    QVERIFY(hub->isHidden());
    child<QAction>(&window, "funcConfigAction")->trigger();
    QVERIFY(hub->isVisible());

    QGroupBox *ota = child<QGroupBox>(&window, "otaGroupBox");
    // The tab indices used below line up with the checkboxes clicked after them: 0 lock, 1
    // fatigue, 2 OTA, 3 conditional trigger, 4 EOL.
    hub->tabWidget()->setCurrentIndex(2);
    child<QCheckBox>(hub, "otaFuncCheckBox")->click();
    QVERIFY(!ota->isHidden());
    QCOMPARE(ota->title(), QStringLiteral("OTA升级"));
    // The summary lists the default request ids, the response id and the version that the flash
    // test later reads back through 22F195.
    QCOMPARE(child<QLabel>(&window, "otaLabel")->text(),
             QStringLiteral("请求ID:(18DBFFF9;18DAF4F9)\n响应ID:(18DAF9F4)\n版本:(A0BMUC6F5D11BT30)"));
    hub->tabWidget()->setCurrentIndex(4);
    child<QCheckBox>(hub, "eolFuncCheckBox")->click();
    // OTA and EOL share otaGroupBox: switching EOL on retitles it, and switching EOL off again
    // leaves it hidden.
    QCOMPARE(ota->title(), QStringLiteral("EOL终端"));
    child<QCheckBox>(hub, "eolFuncCheckBox")->click();
    QVERIFY(ota->isHidden());

    hub->tabWidget()->setCurrentIndex(3);
    child<QCheckBox>(hub, "condTrigCheckBox")->click();
    QVERIFY(!child<QGroupBox>(&window, "condTrigsGroupBox")->isHidden());
    // With no groups configured the class label holds only its heading and a newline.
    QCOMPARE(child<QLabel>(&window, "condTrigClassLabel")->text(), QStringLiteral("组别:\n"));

    hub->tabWidget()->setCurrentIndex(1);
    child<QCheckBox>(hub, "tiredFuncCheckBox")->click();
    QVERIFY(!child<QGroupBox>(&window, "tiredGroupBox")->isHidden());
    hub->tabWidget()->setCurrentIndex(0);
    child<QCheckBox>(hub, "lockFuncCheckBox")->click();
    QVERIFY(!child<QGroupBox>(&window, "lockGroupBox")->isHidden());

    // An ECU type change hides the lock and fatigue boxes and unchecks both features.
    emit window.ecuTypeParameter()->ecuTypeChanged(QStringLiteral("BOSCH"), QStringLiteral("WEICHAI"));
    // The signal is emitted straight from the test, so only the window's reaction to a type change
    // is exercised.
    QVERIFY(child<QGroupBox>(&window, "tiredGroupBox")->isHidden());
    QVERIFY(child<QGroupBox>(&window, "lockGroupBox")->isHidden());
    QVERIFY(!child<QCheckBox>(hub, "tiredFuncCheckBox")->isChecked());
    QVERIFY(!child<QCheckBox>(hub, "lockFuncCheckBox")->isChecked());
}

void TestFeaturesMainWindow::sharedBoxStaysWithFeatureSwitchedOn()
{
    // OTA and EOL share one box: editing the summary of the feature that is off leaves it alone.
    TestSupport::ScopedWorkDir work;
    MainWindow window;
    EcuFeatureAssemble *hub = window.ecuFeatureAssemble();
    QGroupBox *box = child<QGroupBox>(&window, "otaGroupBox");
    QLabel *label = child<QLabel>(&window, "otaLabel");
    hub->tabWidget()->setCurrentWidget(child<QWidget>(hub, "otaTab"));
    child<QCheckBox>(hub, "otaFuncCheckBox")->click();
    // Captured while OTA owns the box, so that the EOL edit below can be shown to leave it
    // untouched.
    const QString otaSummary = label->text();
    QLineEdit *eolRequestId = child<QLineEdit>(hub->eolConfigTableDialog(), "reqCanidsLineEdit_UDS");
    eolRequestId->setText(QStringLiteral("18DA10F1"));
    // isVisibleTo is used because the window itself is never shown, so isVisible would be false
    // throughout.
    QVERIFY(box->isVisibleTo(&window));
    QCOMPARE(box->title(), QStringLiteral("OTA升级"));
    QCOMPARE(label->text(), otaSummary);

    child<QCheckBox>(hub, "otaFuncCheckBox")->click();
    QVERIFY(!box->isVisibleTo(&window));
    hub->tabWidget()->setCurrentWidget(child<QWidget>(hub, "eolTab"));
    child<QCheckBox>(hub, "eolFuncCheckBox")->click();
    // The request id typed while EOL was off is taken up once EOL goes on.
    const QString eolSummary = QStringLiteral("请求ID:(18DA10F1)\n响应ID:(18FF7225)\n支持:[ 触发 ]");
    QCOMPARE(label->text(), eolSummary);
    // versionLineEdit is checked here as an edit that must not change the summary while EOL owns
    // the box.
    child<QLineEdit>(hub, "versionLineEdit")->setText(QStringLiteral("V2"));
    QVERIFY(box->isVisibleTo(&window));
    QCOMPARE(box->title(), QStringLiteral("EOL终端"));
    QCOMPARE(label->text(), eolSummary);
    // The owner's own edits still show.
    eolRequestId->setText(QStringLiteral("18DA10F2"));
    QCOMPARE(label->text(), QStringLiteral("请求ID:(18DA10F2)\n响应ID:(18FF7225)\n支持:[ 触发 ]"));
    child<QCheckBox>(hub, "eolFuncCheckBox")->click();
    QVERIFY(!box->isVisibleTo(&window));
}

void TestFeaturesMainWindow::engineStepReadsCeilingAndFatigue()
{
    TestSupport::ScopedWorkDir work;
    MainWindow window;
    EcuFeatureAssemble *hub = window.ecuFeatureAssemble();
    // With an 800 ceiling, none of 20 ticks may move the dial past 800; doSecTimeout is called
    // directly instead of waiting on a timer.
    hub->doMaxRpmChanged(800);
    for (int i = 0; i < 20; ++i) {
        window.doSecTimeout();
        QVERIFY(child<QDial>(&window, "rpmDial")->value() <= 800);
    }
    // Puts the ceiling back to 3500 before the fatigue part of the test.
    hub->doMaxRpmChanged(3500);

    // The fatigue counters run only while the fatigue box is shown.
    window.doSecTimeout();
    // One tick with the fatigue box still hidden leaves the run time at zero.
    QCOMPARE(hub->runTimeText(), QStringLiteral("000 00:00:00"));
    child<QCheckBox>(hub, "tiredFuncCheckBox")->click();
    child<QCheckBox>(&window, "speedCheckBox")->setChecked(true);
    window.doSecTimeout();
    window.doSecTimeout();
    // Two ticks with speed output on give 2 seconds of run and none of rest.
    QCOMPARE(child<QLabel>(&window, "runTimeLabel")->text(), QStringLiteral("运行：000 00:00:02"));
    QCOMPARE(child<QLabel>(&window, "restTimeLabel")->text(), QStringLiteral("休息：000 00:00:00"));
    // Speed output off counts as rest.
    child<QCheckBox>(&window, "speedCheckBox")->setChecked(false);
    window.doSecTimeout();
    // One tick with speed output off moves rest from 0 to 1 second.
    QCOMPARE(child<QLabel>(&window, "restTimeLabel")->text(), QStringLiteral("休息：000 00:00:01"));
}

void TestFeaturesMainWindow::flashThroughWindow_data()
{
    // Each row runs the whole flash once: without padding, then with the tester padding to 0x00
    // and the window expected to pad to 0x55.
    QTest::addColumn<bool>("padding");
    QTest::newRow("padding off") << false;
    QTest::newRow("padding on") << true;
}

void TestFeaturesMainWindow::flashThroughWindow()
{
    QFETCH(bool, padding);
    TestSupport::ScopedWorkDir work;
    MainWindow window;
    window.canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, busPort);
    EcuFeatureAssemble *hub = window.ecuFeatureAssemble();
    // Block size 256 goes out as BS 0 (one flow control per request) and STmin 0: the window's
    // batching of received frames would make a BS 8 run of 64 KiB slow for a test.
    child<QSpinBox>(hub, "streamCountSpinBox")->setValue(256);
    child<QSpinBox>(hub, "streamIntervalSpinBox")->setValue(0);
    // The auto file option is what makes the window write the received image under Record, which
    // is checked after the reset.
    child<QCheckBox>(hub, "autoSlaveFileCheckBox")->setChecked(true);
    child<QCheckBox>(hub, "securityAccessCheckBox")->setChecked(true);
    // An empty text leaves the window's frames unpadded, matching expectServerPadding(nullopt)
    // below.
    child<QLineEdit>(hub, "defaultPaddingLineEdit")->setText(padding ? QStringLiteral("55") : QString());
    child<QCheckBox>(hub, "otaFuncCheckBox")->click();
    // The ACC button opens the window's CAN device; a second click at the end closes it.
    QTest::mouseClick(child<QPushButton>(&window, "accSwitchButton"), Qt::LeftButton);
    QVERIFY(window.canBusDevice()->isOpen());

    std::unique_ptr<QCanBusDevice> peer(QCanBus::instance()->createDevice(
        QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(busPort)));
    QVERIFY(peer && peer->connectDevice());
    QTRY_COMPARE(peer->state(), QCanBusDevice::ConnectedState);
    // The short wait gives the virtual bus time to link both devices before the first request goes
    // out.
    QTest::qWait(50);
    QCanBusDevice *p = peer.get();
    // Every tester frame goes out in 29-bit format with RequestId; the tester is given ResponseId
    // for the window's answers.
    IsoTpTester tester(RequestId, ResponseId, [p](quint32 id, const QByteArray &d) {
        QCanBusFrame f(id, d);
        f.setExtendedFrameFormat(true);
        p->writeFrame(f);
    });
    tester.setPadding(padding ? std::optional<quint8>(0x00) : std::nullopt);
    tester.expectServerPadding(padding ? std::optional<quint8>(0x55) : std::nullopt);
    // Each frame the peer receives is handed to the tester in bus order, which is how its request
    // calls see the answers.
    connect(p, &QCanBusDevice::framesReceived, &tester, [p, &tester] {
        while (p->framesAvailable()) {
            const QCanBusFrame f = p->readFrame();
            tester.onFrame(f.frameId(), f.payload());
        }
    });
    auto ask = [&](const QByteArray &req) {
        const std::optional<QByteArray> a = tester.request(req);
        return a ? *a : QByteArray("<none: ") + tester.lastError().toUtf8() + '>';
    };

    // Taken before the first request so that only rows written during the flash are counted.
    const int rowsBefore = window.eventLogTable()->model()->rowCount();
    QCOMPARE(ask(QByteArray::fromHex("1002")), QByteArray::fromHex("5002003201F4"));
    QCOMPARE(ask(QByteArray::fromHex("2701")), QByteArray::fromHex("67013C9A51E7"));
    QCOMPARE(ask(QByteArray::fromHex("2702B40D6F28")), QByteArray::fromHex("6702"));
    // The last four bytes give the size as 0x00010000, that is 65536 bytes, matching the 64 KiB
    // image sent below.
    QCOMPARE(ask(QByteArray::fromHex("34004400000000") + QByteArray::fromHex("00010000")),
             QByteArray::fromHex("74200402"));
    QByteArray image(64 * 1024, Qt::Uninitialized);
    // A different seed per row gives each row its own image contents.
    QRandomGenerator rng(padding ? 3 : 5);
    for (char &c : image)
        c = char(rng.bounded(256));
    quint8 counter = 1;
    // 65536 / 1024 gives 64 transfers with counters 1 to 64, so the one-byte counter never wraps
    // here.
    for (int offset = 0; offset < image.size(); offset += 1024, ++counter) {
        const QByteArray req = QByteArray(1, '\x36') + QByteArray(1, char(counter)) + image.mid(offset, 1024);
        // Compared as hex text so that a wrong answer prints readably.
        QCOMPARE(ask(req).toHex(), QByteArray(1, '\x76').toHex() + QByteArray(1, char(counter)).toHex());
    }
    QCOMPARE(ask(QByteArray::fromHex("37")), QByteArray::fromHex("77"));
    QCOMPARE(ask(QByteArray::fromHex("22F195")),
             QByteArray::fromHex("62F195") + QByteArray("A0BMUC6F5D11BT30"));
    QCOMPARE(ask(QByteArray::fromHex("1101")), QByteArray::fromHex("5101"));

    const QStringList packets =
        QDir(QStringLiteral("Record")).entryList(QStringList{QStringLiteral("ORN-OTA-UPDATEPACKET-*.bin")});
    // Exactly one packet file must exist, which ScopedWorkDir makes possible by giving each run
    // its own directory.
    QCOMPARE(packets.size(), 1);
    QFile stored(QStringLiteral("Record/") + packets.first());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == image);
    // Session, seed, key, download, 64 transfers, exit, reset: one event-log row each.
    QCOMPARE(window.eventLogTable()->model()->rowCount() - rowsBefore, 3 + 1 + 64 + 1 + 1);

    QTest::mouseClick(child<QPushButton>(&window, "accSwitchButton"), Qt::LeftButton);
    QVERIFY(!window.canBusDevice()->isOpen());
}

void TestFeaturesMainWindow::triggerThroughWindow()
{
    TestSupport::ScopedWorkDir work;
    QFile trig(work.filePath(QStringLiteral("trigger.csv")));
    QVERIFY(trig.open(QIODevice::WriteOnly));
    // The first line is an extended id with space-separated data; the second is an 11-bit id with
    // its data written without spaces, and it must go out in standard format.
    trig.write("0x18FF0017,A1 B2 C3 D4 E5 F6 07 18,AA BB CC DD EE FF 00 12\n0x7E8,0102030405060708\n");
    trig.close();
    MainWindow window;
    window.canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, busPort);
    EcuFeatureAssemble *hub = window.ecuFeatureAssemble();
    child<QLineEdit>(hub, "cond2CanidLineEdit")->setText(QStringLiteral("18FEF100"));
    // With this pattern the payload 0177 fires the trigger and 0178 does not, as the two frames
    // below check.
    child<QLineEdit>(hub, "cond2DataLineEdit")->setText(QStringLiteral("01 X 7"));
    child<QLineEdit>(hub, "trig2PathLineEdit")->setText(trig.fileName());
    // The interval between sent frames; the span check at the end relies on it.
    const int gapMs = 40;
    child<QSpinBox>(hub, "sendIntervalMsSpinBox")->setValue(gapMs);
    child<QCheckBox>(hub, "condTrigCheckBox")->click();
    QTest::mouseClick(child<QPushButton>(&window, "accSwitchButton"), Qt::LeftButton);
    QVERIFY(window.canBusDevice()->isOpen());

    std::unique_ptr<QCanBusDevice> peer(QCanBus::instance()->createDevice(
        QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(busPort)));
    QVERIFY(peer && peer->connectDevice());
    QTRY_COMPARE(peer->state(), QCanBusDevice::ConnectedState);
    QTest::qWait(50);
    QList<QCanBusFrame> seen;
    QList<qint64> at;
    QElapsedTimer clock;
    clock.start();
    QCanBusDevice *p = peer.get();
    connect(p, &QCanBusDevice::framesReceived, this, [&] {
        while (p->framesAvailable()) {
            seen << p->readFrame();
            at << clock.elapsed();
        }
    });
    QCanBusFrame miss(0x18FEF100, QByteArray::fromHex("0178"));
    miss.setExtendedFrameFormat(true);
    p->writeFrame(miss);
    // 200 ms with nothing seen shows that the non-matching frame fired nothing.
    QTest::qWait(200);
    QCOMPARE(seen.size(), 0);
    QCanBusFrame hit(0x18FEF100, QByteArray::fromHex("0177"));
    hit.setExtendedFrameFormat(true);
    p->writeFrame(hit);
    // All three frames from the file must arrive within 5 seconds of the matching frame.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, 5000);
    QCOMPARE(seen.at(0).frameId(), 0x18FF0017u);
    QCOMPARE(seen.at(1).payload(), QByteArray::fromHex("AABBCCDDEEFF0012"));
    QCOMPARE(seen.at(2).frameId(), 0x7E8u);
    QVERIFY(!seen.at(2).hasExtendedFrameFormat());
    // Two gaps separate the three frames; delivery may delay the first one, so one must show.
    QVERIFY2(at.last() - at.first() >= gapMs,
             qPrintable(QStringLiteral("span %1 ms").arg(at.last() - at.first())));
    // Closes the device while peer and the lambda's captured locals are still alive.
    QTest::mouseClick(child<QPushButton>(&window, "accSwitchButton"), Qt::LeftButton);
}

QTEST_MAIN(TestFeaturesMainWindow)
#include "test_features_mainwindow.moc"
