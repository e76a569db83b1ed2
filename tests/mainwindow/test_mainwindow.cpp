/*
 * Drives a fully built MainWindow through its widgets, found by object name, and checks both what
 * the user sees and what goes out on the virtual CAN bus. Each test gets a fresh scoped work
 * directory and a free local TCP port. init points the window's device at that port before any
 * test switches ACC on, so tests never share a bus. Peers opened with TestSupport::qtPeer on the
 * same port act as other programs on channel 0 or 1. Timer-driven steps are forced with
 * doSecTimeout and refreshMonitors rather than waited for.
 */
#include "can/canbusdevice.h"
#include "can/canframetext.h"
#include "can/cantrafficrouter.h"
#include "mainwindow/canmonitormodel.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/mainwindow.h"
#include "modules/canbusstatus/canbusstatus.h"
#include "modules/canbusparameter/canbusparameter.h"
#include "modules/ecutypeparameter/ecutypeparameter.h"

#include "testsupport.h"

#include <QAction>
#include <QCanBus>
#include <QCanBusDevice>
#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QGroupBox>
#include <QLCDNumber>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScrollArea>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

// The real main window on a private virtual bus, with a Qt virtualcan peer as "another program".
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startupState();
    void ecuTypeAnnouncedAtStart();
    void accStartsEngineAndStopsBus();
    void fitsASmallScreen();
    void peerFrameReachesMonitor();
    void peerFrameReachesMonitorAfterRestart();
    void batchesHandledAsTheyArrive();
    void openFailureLeavesBusStopped();
    void deviceErrorStopsBusAfterDelay();
    void hubExitStopsBus();
    void parametersPersistAcrossStarts();

private:
    // Looks a widget up among the window's descendants by type and object name; findChild returns
    // null when nothing matches.
    template <typename T> T *child(const char *name) { return window->findChild<T *>(QLatin1String(name)); }
    // Clicks the ACC button, which toggles ACC; in these tests turning ACC on also starts CAN, and
    // turning it off stops it.
    void switchAcc();

    // Held by pointer so cleanup can choose the order in which window and directory are released.
    std::unique_ptr<TestSupport::ScopedWorkDir> workDir;
    std::unique_ptr<MainWindow> window;
    // Base port of this test's virtual bus; peers must be given the same value to share the bus.
    quint16 port = 0;
};

void TestMainWindow::init()
{
    workDir = std::make_unique<TestSupport::ScopedWorkDir>();
    // A new free port for each test keeps the buses of successive tests apart.
    port = TestSupport::freeTcpPort();
    window = std::make_unique<MainWindow>();
    // Set before ACC is ever switched on, so the first open already uses the private port.
    window->canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, port);
}

void TestMainWindow::cleanup()
{
    // The window is destroyed first, while the scoped work directory still exists.
    window.reset();
    workDir.reset();
}

void TestMainWindow::switchAcc()
{
    QTest::mouseClick(child<QPushButton>("accSwitchButton"), Qt::LeftButton);
}

void TestMainWindow::startupState()
{
    // Only the title's fixed prefix and closing parenthesis are checked; what lies between them is
    // not.
    QVERIFY(window->windowTitle().startsWith(QStringLiteral("Orn模拟ECU V5.0.5 (")));
    QVERIFY(window->windowTitle().endsWith(QLatin1Char(')')));

    auto *menu = child<QMenu>("menu");
    QCOMPARE(menu->title(), QStringLiteral("配置"));
    const QList<QAction *> actions = menu->actions();
    // Exactly five actions in this order; the loop below checks each one's text, shortcut and
    // tooltip by index.
    QCOMPARE(actions.size(), 5);
    const QStringList texts{"CAN配置(&Q)", "功能配置(&W)", "ECU配置(&E)", "CAN操作(&O)", "总线状态(&D)"};
    const QStringList keys{"Ctrl+Q", "Ctrl+W", "Ctrl+E", "Ctrl+O", "Ctrl+D"};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(actions.at(i)->text(), texts.at(i));
        QCOMPARE(actions.at(i)->shortcut().toString(), keys.at(i));
        // The tooltip is the action text without its mnemonic: for "CAN配置(&Q)" the pattern removes
        // "(&Q)" and leaves "CAN配置".
        QCOMPARE(actions.at(i)->toolTip(), QString(texts.at(i)).remove(QRegularExpression("\\(&.\\)")));
    }

    // The welcome text may sit in any label of the status bar, so every label is tried.
    bool welcome = false;
    for (auto *label : window->statusBar()->findChildren<QLabel *>())
        welcome |= label->text() == QStringLiteral("  欢迎使用：Kestrel - 模拟ECU软件");
    QVERIFY(welcome);

    auto *tabs = child<QTabWidget>("canTabWidget");
    QCOMPARE(tabs->count(), 2);
    // Tab 0 starts with a placeholder name; the device list renames it later.
    QCOMPARE(tabs->tabText(0), QStringLiteral("未知设备 通道 0"));
    QCOMPARE(child<QPushButton>("accSwitchButton")->text(), QStringLiteral("ACC打开"));
    QCOMPARE(child<QPushButton>("canStartButton")->text(), QStringLiteral("CAN启动"));
    // With ACC off, CAN start, IG and the rpm and speed outputs are all disabled.
    QVERIFY(!child<QPushButton>("canStartButton")->isEnabled());
    QVERIFY(!child<QPushButton>("igSwitchButton")->isEnabled());
    QVERIFY(!child<QCheckBox>("rpmCheckBox")->isEnabled());
    QVERIFY(!child<QCheckBox>("speedCheckBox")->isEnabled());
    for (const char *box :
         {"lockGroupBox", "tiredGroupBox", "eventGroupBox", "otaGroupBox", "condTrigsGroupBox"})
        QVERIFY2(child<QGroupBox>(box)->isHidden(), box);
    // The label stacks one character per line: the digits of the base speed 1750 from the top,
    // then "rpm".
    QCOMPARE(child<QLabel>("baseRpmLabel")->text(), QStringLiteral("1\n7\n5\n0\nr\np\nm"));
    // Either of two limits is accepted; the tooltip must quote whichever one is in force.
    QVERIFY(window->maxRows() == 30000 || window->maxRows() == 300000);
    QCOMPARE(child<QCheckBox>("autoSaveCheckBox")->toolTip(),
             QStringLiteral("当CAN序号大于 %1 自动保存到文件中").arg(window->maxRows()));
    // Constructing the window must create the Record folder in the working directory.
    QVERIFY(QDir(QStringLiteral("Record")).exists());

    // The window shows itself shortly after construction; the device list names the tabs.
    QTRY_VERIFY(window->isVisible());
    // Tab 1 gets its name only once the device list arrives, so QTRY polls until then.
    QTRY_COMPARE(tabs->tabText(1), QStringLiteral("VirtualCAN 设备:0 通道 1"));

    // Moving the base-speed slider writes the new value vertically.
    QMetaObject::invokeMethod(window.get(), "on_baseRpmVerticalSlider_sliderMoved", Q_ARG(int, 800));
    // 800 is padded to four digits, "0800", before being stacked.
    QCOMPARE(child<QLabel>("baseRpmLabel")->text(), QStringLiteral("0\n8\n0\n0\nr\np\nm"));

    // Optional: when the variable names a file, a picture of the window is saved there for
    // inspection.
    if (qEnvironmentVariableIsSet("KESTREL_SCREENSHOT"))
        window->grab().save(qEnvironmentVariable("KESTREL_SCREENSHOT"));
}

void TestMainWindow::ecuTypeAnnouncedAtStart()
{
    auto *label = child<QLabel>("ecuTypeLabel");
    QCOMPARE(label->text(), QStringLiteral("ECU类型："));
    // The type is empty at first and must be filled within three seconds without any user action.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("ECU类型：BOSCH-DEFAULT"), 3000);
}

void TestMainWindow::accStartsEngineAndStopsBus()
{
    auto *acc = child<QPushButton>("accSwitchButton");
    auto *start = child<QPushButton>("canStartButton");
    // ACC on: both buttons become checked, the device opens, the rpm output is enabled, and the
    // monitor switch and the ECU configuration lock while the bus runs.
    switchAcc();
    QCOMPARE(acc->text(), QStringLiteral("ACC关闭"));
    QVERIFY(acc->isChecked());
    QCOMPARE(start->text(), QStringLiteral("CAN停止"));
    QVERIFY(start->isChecked());
    QVERIFY(window->canBusDevice()->isOpen());
    QVERIFY(child<QCheckBox>("rpmCheckBox")->isEnabled());
    QVERIFY(!child<QCheckBox>("canMonitorCheckBox")->isEnabled());
    QVERIFY(!window->ecuTypeParameter()->findChild<QGroupBox *>("ecuConfigGroupBox")->isEnabled());

    // Peer on channel 0 of the same port, to see what the window sends.
    auto peer = TestSupport::qtPeer(port, 0);
    QVERIFY(peer);
    child<QCheckBox>("rpmCheckBox")->setChecked(true);
    child<QCheckBox>("speedCheckBox")->setChecked(true);
    // One step of the engine clock, run directly instead of waiting for the timer.
    window->doSecTimeout();

    const int rpm = child<QDial>("rpmDial")->value();
    QVERIFY(rpm >= 1550 && rpm < 1600); // first step restarts 200 below the base speed
    QCOMPARE(child<QCheckBox>("rpmCheckBox")->text(), QStringLiteral("实时转速：%1 rpm").arg(rpm));
    // Speed is derived from rpm with these fixed factors; the check box text prints it with up to
    // five significant digits.
    const double speed = rpm * 60 * 3.14 * 0.724 / 2474.976;
    QCOMPARE(child<QCheckBox>("speedCheckBox")->text(),
             QStringLiteral("实时车速：%1 km/h").arg(speed, 4, 'g', 5));
    QCOMPARE(child<QLCDNumber>("speedLcdNumber")->value(), speed);

    QVector<QCanBusFrame> frames;
    // Frames may arrive over several reads, so each poll appends whatever is new until at least
    // two are in; the next line then rules out a third.
    QTRY_VERIFY_WITH_TIMEOUT((frames += peer->readAllFrames(), frames.size() >= 2), 3000);
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0).frameId(), 0x0CF00400u);
    QVERIFY(frames.at(0).hasExtendedFrameFormat());
    const QByteArray rpmBytes = frames.at(0).payload();
    QCOMPARE(rpmBytes.size(), 8);
    // Rpm is sent times 8, little endian in bytes 3 and 4: 1560 rpm gives 12480 = 0x30C0, so byte
    // 3 is 0xC0 and byte 4 is 0x30.
    QCOMPARE(quint8(rpmBytes.at(3)) | (quint8(rpmBytes.at(4)) << 8), rpm * 8);
    QCOMPARE(frames.at(1).frameId(), 0x18FEF100u);
    const QByteArray speedBytes = frames.at(1).payload();
    // Speed is sent times 256, truncated to an integer, little endian in bytes 1 and 2.
    QCOMPARE(quint8(speedBytes.at(1)) | (quint8(speedBytes.at(2)) << 8), int(speed * 256));

    // With the outputs off the step still runs but sends nothing.
    child<QCheckBox>("rpmCheckBox")->setChecked(false);
    child<QCheckBox>("speedCheckBox")->setChecked(false);
    window->doSecTimeout();
    // A short wait gives any stray frame time to arrive before asserting that none did.
    QTest::qWait(100);
    QCOMPARE(peer->readAllFrames().size(), 0);

    // ACC off: the bus closes, CAN start is disabled again and every reading drops to zero.
    switchAcc();
    QCOMPARE(acc->text(), QStringLiteral("ACC打开"));
    QCOMPARE(start->text(), QStringLiteral("CAN启动"));
    QVERIFY(!start->isEnabled());
    QVERIFY(!window->canBusDevice()->isOpen());
    QCOMPARE(child<QDial>("rpmDial")->value(), 0);
    QCOMPARE(child<QLCDNumber>("speedLcdNumber")->value(), 0.0);
    QCOMPARE(child<QCheckBox>("rpmCheckBox")->text(), QStringLiteral("实时转速：0 rpm"));
    QCOMPARE(child<QCheckBox>("speedCheckBox")->text(), QStringLiteral("实时车速：0 km/h"));
    QVERIFY(!child<QCheckBox>("rpmCheckBox")->isEnabled());
    QVERIFY(child<QCheckBox>("canMonitorCheckBox")->isEnabled());
    QVERIFY(window->ecuTypeParameter()->findChild<QGroupBox *>("ecuConfigGroupBox")->isEnabled());
}

void TestMainWindow::fitsASmallScreen()
{
    // A 1280 x 720 screen: the window's smallest size fits, and switching every feature's status box
    // on does not make it taller (the left panel scrolls instead).
    const QSize before = window->minimumSizeHint();
    // The bound stays below the 720-pixel screen height with a margin; on failure the message
    // prints the actual size.
    QVERIFY2(before.height() <= 650 && before.width() <= 1280,
             qPrintable(QStringLiteral("%1 x %2").arg(before.width()).arg(before.height())));
    // Switches each of these features on, all with the same sample id text.
    for (FeatureType type : {FTypeLoanLock, FTypeTiredDriver, FTypeEcuOta, FTypeCondTrigs})
        window->doFeatureTypeChanged(type, QStringLiteral("请求ID:(18DBFFF9;18DAF4F9)\n响应ID:(18DAF9F4)"), true);
    // The event box is made visible through its own button.
    QTest::mouseClick(child<QPushButton>("eventVisibleButton"), Qt::LeftButton);
    // The minimum height must not grow at all.
    QCOMPARE(window->minimumSizeHint().height(), before.height());
    auto *left = child<QScrollArea>("leftPanelScrollArea");
    QVERIFY(left);
    // Each feature box must sit inside the scroll area's content widget, which is what keeps the
    // window height unchanged.
    for (const char *box : {"lockGroupBox", "tiredGroupBox", "otaGroupBox", "condTrigsGroupBox"})
        QVERIFY2(left->widget()->isAncestorOf(child<QWidget>(box)), box);
}

void TestMainWindow::peerFrameReachesMonitor()
{
    switchAcc();
    QVERIFY(window->canBusDevice()->isOpen());
    // Peer on channel 1 only.
    auto peer = TestSupport::qtPeer(port, 1);
    QVERIFY(peer);

    // Id 0x123 fits in 11 bits, so Qt builds a standard frame; five data bytes.
    QCanBusFrame frame(0x123, QByteArray::fromHex("0102030405"));
    QVERIFY(peer->writeFrame(frame));
    CanMonitorModel *model = window->monitorTable(1)->model();
    // Receiving is asynchronous, so the row is awaited for up to three seconds.
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, 3000);
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("接收"));
    QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("0x00000123"));
    QCOMPARE(model->index(0, 4).data().toString(), QStringLiteral("标准帧"));
    QCOMPARE(model->index(0, 6).data().toString(), QStringLiteral("5"));
    // Data bytes are upper-case hex, each followed by a space, the last one included.
    QCOMPARE(model->index(0, 7).data().toString(), QStringLiteral("01 02 03 04 05 "));
    // A frame on channel 1 must not appear in channel 0's table.
    QCOMPARE(window->monitorTable(0)->model()->rowCount(), 0);
}

void TestMainWindow::peerFrameReachesMonitorAfterRestart()
{
    // ACC off and on again: what the peer sends is still received.
    switchAcc();
    // The peer joins while the device is open; the next two ACC switches close and reopen the
    // device under it.
    auto peer = TestSupport::qtPeer(port, 0);
    QVERIFY(peer);
    switchAcc();
    QVERIFY(!window->canBusDevice()->isOpen());
    switchAcc();
    QVERIFY(window->canBusDevice()->isOpen());
    // Our own frame seen by the peer: the device has rejoined the bus.
    child<QCheckBox>("rpmCheckBox")->setChecked(true);
    int seen = 0;
    // Counts only rpm frames, so other traffic the peer sees cannot satisfy the check.
    connect(peer.get(), &QCanBusDevice::framesReceived, this, [&] {
        while (peer->framesAvailable())
            seen += peer->readFrame().frameId() == 0x0CF00400u;
    });
    window->doSecTimeout();
    QTRY_VERIFY(seen > 0);

    // The engine's own rows come and go meanwhile: look for the peer's row itself.
    CanMonitorModel *model = window->monitorTable(0)->model();
    // Row of the peer's frame, or -1; searched each time because engine rows keep being added and
    // removed.
    auto receivedRow = [model] {
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->index(r, 3).data().toString() == QStringLiteral("0x00000321"))
                return r;
        }
        return -1;
    };
    QVERIFY(peer->writeFrame(QCanBusFrame(0x321, QByteArray::fromHex("0A0B"))));
    QTRY_VERIFY_WITH_TIMEOUT(receivedRow() >= 0, 3000);
    // Searched again rather than kept, since the row may have moved after the wait ended.
    QCOMPARE(model->index(receivedRow(), 2).data().toString(), QStringLiteral("接收"));
}

void TestMainWindow::batchesHandledAsTheyArrive()
{
    // Batches from any source are handled at once on the traffic thread, in order; the window
    // shows their rows together at its next refresh.
    QList<CanBusData> batch;
    // Three one-byte frames with ids 1 to 3, each carrying its own id as data.
    for (quint32 id = 1; id <= 3; ++id)
        batch << CanFrameText::buildFrame(id, QByteArray(1, char(id)));
    CanTrafficRouter *router = window->trafficRouter();
    // All three calls run on the traffic thread; the refresh below then runs on this thread.
    window->runInTrafficThread([&] {
        router->receiveFrames(0, batch);
        router->receiveFrames(0, batch.mid(0, 1));
        router->receiveFrames(7, batch); // no such channel: counted nowhere, shown nowhere
    });
    // The rows become visible only at this refresh.
    window->refreshMonitors();
    CanMonitorModel *model = window->monitorTable(0)->model();
    // Three rows from the first batch plus one from the second; the batch for channel 7 adds none.
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->index(2, 3).data().toString(), QStringLiteral("0x00000003"));
    // The fourth row is the repeated id-1 frame, numbered on as 000004 rather than restarting.
    QCOMPARE(model->index(3, 0).data().toString(), QStringLiteral("000004"));
    // The bus status counter agrees with the table: four frames on channel 0.
    QCOMPARE(window->canBusStatus()->load().channel(0).count, 4);
}

void TestMainWindow::openFailureLeavesBusStopped()
{
    // Device index 1 on base port 65535 has no valid port: the open fails.
    window->canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, 65535);
    // Waits for the device list on the new address, so the index chosen below is not overwritten
    // by a late load.
    QTRY_COMPARE(child<QTabWidget>("canTabWidget")->tabText(0), QStringLiteral("VirtualCAN 设备:0 通道 0"));
    window->canBusParameter()->findChild<QComboBox *>("indexComboBox")->setCurrentIndex(1);

    QString boxTitle, boxText;
    QStringList buttons;
    // switchAcc blocks while the modal error box is open, so a timer started beforehand reads the
    // box's title, text and buttons and rejects it to let the click return.
    QTimer::singleShot(200, [&]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        boxTitle = box->windowTitle();
        boxText = box->text();
        for (auto *button : box->buttons())
            buttons << button->text();
        box->reject();
    });
    switchAcc();
    // These values were filled in by the timer while the click was blocked.
    QCOMPARE(boxTitle, QStringLiteral("错误"));
    QVERIFY(boxText.startsWith(QStringLiteral("CAN设备打开失败 !")));
    QCOMPARE(buttons.size(), 2);
    // The box offers exactly two buttons: cancel and a plugin update.
    QVERIFY(buttons.contains(QStringLiteral("取消")) && buttons.contains(QStringLiteral("更新插件")));

    // ACC stays on although the bus did not open: the CAN button is unchecked and the rpm output
    // stays disabled.
    QCOMPARE(child<QPushButton>("accSwitchButton")->text(), QStringLiteral("ACC关闭"));
    QCOMPARE(child<QPushButton>("canStartButton")->text(), QStringLiteral("CAN启动"));
    QVERIFY(!child<QPushButton>("canStartButton")->isChecked());
    QVERIFY(!child<QCheckBox>("rpmCheckBox")->isEnabled());
    QVERIFY(!window->canBusDevice()->isOpen());
    // The parameter dialog has its own error box with the failure text; it is hidden here by hand.
    QMessageBox *parameterBox = window->canBusParameter()->errorBox();
    QVERIFY(parameterBox->text().startsWith(QStringLiteral("CAN打开失败：")));
    parameterBox->hide();
    // A failed open writes no settings file, unlike the successful open in
    // parametersPersistAcrossStarts.
    QVERIFY(!QFile::exists(QStringLiteral("configs/CanBusParameter.ini"))); // nothing saved
}

void TestMainWindow::deviceErrorStopsBusAfterDelay()
{
    switchAcc();
    auto *start = child<QPushButton>("canStartButton");
    QCOMPARE(start->text(), QStringLiteral("CAN停止"));
    // Emits the device's error signal directly, as if the driver had reported one.
    emit window->canBusDevice()->error(0, 1, QByteArray(), 0);
    // The stop is deferred: right after the signal the button still reads stop.
    QCOMPARE(start->text(), QStringLiteral("CAN停止")); // not at once
    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("CAN启动"), 2000);
    QVERIFY(!window->canBusDevice()->isOpen());
    QCOMPARE(child<QPushButton>("accSwitchButton")->text(), QStringLiteral("ACC关闭")); // ACC stays on
    QMessageBox *box = window->canBusParameter()->errorBox();
    // The box is shown, and its text names channel 0.
    QVERIFY(box->isVisible());
    QVERIFY(box->text().startsWith(QStringLiteral("CAN(0)错误：")));
    box->hide();
}

void TestMainWindow::hubExitStopsBus()
{
    // A separate process opens the bus first, so it hosts the hub; when it dies the bus is gone.
    QProcess hub;
    // The helper takes the port as its only argument.
    hub.start(QStringLiteral(KESTREL_VCANHUB_HELPER), {QString::number(port)});
    QVERIFY(hub.waitForStarted(3000));
    QVERIFY(hub.waitForReadyRead(5000)); // the helper says when it is listening

    // The window opens the bus after the helper, so it joins the helper's hub.
    switchAcc();
    auto *start = child<QPushButton>("canStartButton");
    QCOMPARE(start->text(), QStringLiteral("CAN停止"));
    hub.kill();
    hub.waitForFinished(3000);
    // Losing the hub must stop the bus within one second.
    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("CAN启动"), 1000);
    QVERIFY(!window->canBusDevice()->isOpen());
    window->canBusParameter()->errorBox()->hide();
}

void TestMainWindow::parametersPersistAcrossStarts()
{
    // A fresh work directory holds no settings file yet.
    QVERIFY(!QFile::exists(QStringLiteral("configs/CanBusParameter.ini")));
    // The dialog loads its settings shortly after start; choose only after that.
    QTRY_COMPARE(child<QTabWidget>("canTabWidget")->tabText(0), QStringLiteral("VirtualCAN 设备:0 通道 0"));
    // Index 3 must read "250 Kbps" once the settings are reloaded.
    window->canBusParameter()->findChild<QComboBox *>("baudrate0ComboBox")->setCurrentIndex(3);
    switchAcc();
    QVERIFY(window->canBusDevice()->isOpen());
    // The settings are written when the bus opens successfully.
    QVERIFY(QFile::exists(QStringLiteral("configs/CanBusParameter.ini")));
    switchAcc();

    // A second window in the same work directory reads the file back.
    window.reset();
    window = std::make_unique<MainWindow>();
    auto *baud = window->canBusParameter()->findChild<QComboBox *>("baudrate0ComboBox");
    // Right after construction the combo still shows the default; the saved value arrives a moment
    // later, hence QTRY on the next line.
    QCOMPARE(baud->currentText(), QStringLiteral("1000 Kbps"));
    QTRY_COMPARE(baud->currentText(), QStringLiteral("250 Kbps"));
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
