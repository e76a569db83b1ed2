// The CAN tools inside the real main window: dock, bus start and stop, the send path to the device,
// the channel-0 receive path to the upgrade answers, and the settings saved at close.
#include "can/canbusdevice.h"
#include "mainwindow/mainwindow.h"
#include "modules/canbusoperation/canbusoperation.h"

#include "testsupport.h"

#include <QAction>
#include <QCanBus>
#include <QCanBusDevice>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include <memory>

class TestCanBusOperationMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void toolsLiveInTheDockAndFollowTheBus();
};

// Runs one MainWindow through the tools' whole life: dock placement, bus start enabling the tools,
// a periodic send on channel 1, a refused upgrade answered on channel 0, bus stop and the save at
// close. Each step depends on the state left by the one before, so they stay in one test.
void TestCanBusOperationMainWindow::toolsLiveInTheDockAndFollowTheBus()
{
    TestSupport::ScopedWorkDir dir;
    const quint16 port = TestSupport::freeTcpPort();
    auto window = std::make_unique<MainWindow>();
    // The port has to be set before accSwitchButton opens the bus, so the peers below meet the
    // window's device on the same bus.
    window->canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, port);
    CanBusOperation *op = window->canBusOperation();
    QVERIFY(op);
    auto *dock = window->findChild<QDockWidget *>(QStringLiteral("canOperateDockWidget"));
    QVERIFY(dock);
    QVERIFY(dock->widget()->isAncestorOf(op)); // inside a scroll area: reachable on a short screen
    QCOMPARE(dock->height(), 200);
    QVERIFY(!op->isWindow());
    window->findChild<QAction *>(QStringLiteral("canOperateAction"))->trigger();
    QVERIFY(!dock->isHidden());

    auto *list = op->findChild<QListWidget *>(QStringLiteral("periodListWidget"));
    // With the bus closed the periodic rows are disabled; opening it enables them and the upgrade
    // start.
    QVERIFY(!list->isEnabled());
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("accSwitchButton")), Qt::LeftButton);
    QVERIFY(window->canBusDevice()->isOpen());
    QVERIFY(list->isEnabled());
    QVERIFY(op->findChild<QPushButton *>(QStringLiteral("upgradeStartButton"))->isEnabled());

    QString error;
    // Peer on channel 1 of the virtual bus, which reads what the periodic row sends.
    std::unique_ptr<QCanBusDevice> peer(QCanBus::instance()->createDevice(
        QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can1").arg(port), &error));
    QVERIFY(peer && peer->connectDevice());
    QTRY_COMPARE(peer->state(), QCanBusDevice::ConnectedState);
    QTest::qWait(50);

    // A periodic row on channel 1 goes out through the window's write.
    QWidget *row = list->itemWidget(list->item(0));
    // Combo index 1 selects channel 1, which the saved CANCH_0 confirms at the end.
    row->findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentIndex(1);
    row->findChild<QLineEdit *>(QStringLiteral("canidLineEdit"))->setText(QStringLiteral("18FF0017"));
    row->findChild<QLineEdit *>(QStringLiteral("dataLineEdit"))
        ->setText(QStringLiteral("A1 B2 C3 D4 E5 F6 07 18"));
    row->findChild<QSpinBox *>(QStringLiteral("periodSpinBox"))->setValue(20);
    auto *check = row->findChild<QCheckBox *>();
    QTest::mouseClick(check, Qt::LeftButton);
    QVector<QCanBusFrame> frames;
    // The comma expression appends newly read frames on each retry; two frames show that the 20 ms
    // period repeats.
    QTRY_VERIFY_WITH_TIMEOUT((frames += peer->readAllFrames(), frames.size() >= 2), 3000);
    QCOMPARE(frames.first().frameId(), 0x18FF0017u);
    QVERIFY(frames.first().hasExtendedFrameFormat());
    QCOMPARE(frames.first().payload(), QByteArray::fromHex("A1B2C3D4E5F60718"));

    // An upgrade whose request the terminal refuses: the answer comes in on channel 0 through the
    // window's receive path.
    std::unique_ptr<QCanBusDevice> terminal(QCanBus::instance()->createDevice(
        QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port), &error));
    QVERIFY(terminal && terminal->connectDevice());
    QTRY_COMPARE(terminal->state(), QCanBusDevice::ConnectedState);
    QTest::qWait(50);
    QFile fw(dir.filePath(QStringLiteral("fw.bin")));
    QVERIFY(fw.open(QIODevice::WriteOnly));
    fw.write(QByteArray(64, 'a'));
    fw.close();
    op->setMessageBoxesShown(false);
    QSignalSpy messages(op, &CanBusOperation::messageShown);
    op->findChild<QLineEdit *>(QStringLiteral("upgradePathLineEdit"))->setText(fw.fileName());
    op->findChild<QLineEdit *>(QStringLiteral("upgradeVersionLineEdit"))->setText(QStringLiteral("V1"));
    auto *start = op->findChild<QPushButton *>(QStringLiteral("upgradeStartButton"));
    QTest::mouseClick(start, Qt::LeftButton);
    // Waits for the tool's first request frames before answering, so the refusal follows the
    // request.
    QTRY_VERIFY_WITH_TIMEOUT(terminal->framesAvailable() > 0, 3000);
    // Uses the same request-answer id as the simulated terminal in the bus test. The tool must
    // report the code from this frame and return the button to its start label.
    QCanBusFrame refusal(0x18F2F24A, QByteArray::fromHex("0000070000000000"));
    refusal.setExtendedFrameFormat(true);
    QVERIFY(terminal->writeFrame(refusal));
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 3000);
    QCOMPARE(messages.last().at(1).toString(), QStringLiteral("CAN升级请求失败: 0x07"));
    QCOMPARE(start->text(), QStringLiteral("开始"));

    // Stopping the bus stops the row and disables the tools.
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("accSwitchButton")), Qt::LeftButton);
    QVERIFY(!window->canBusDevice()->isOpen());
    // Stopping the bus also unchecks the row, so it stops sending.
    QVERIFY(!check->isChecked());
    QVERIFY(!list->isEnabled());

    // Closing the window saves the rows.
    QCloseEvent close;
    // The close event runs the window's close handling, which writes the row settings. The INI
    // path is relative, so it is read from the scoped work dir.
    QCoreApplication::sendEvent(window.get(), &close);
    QSettings ini(QStringLiteral("Configs/CanBusOperation.ini"), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("CanPeriodParams/CANID_0")).toString(), QStringLiteral("18FF0017"));
    QCOMPARE(ini.value(QStringLiteral("CanPeriodParams/CANCH_0")).toInt(), 1);
    QCOMPARE(ini.value(QStringLiteral("CanPeriodParams/CANPERIOD_0")).toInt(), 20);
    window.reset();
}

QTEST_MAIN(TestCanBusOperationMainWindow)
#include "test_canbusoperation_mainwindow.moc"
