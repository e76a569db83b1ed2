#include "can/canbusdevice.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/eventlogtable.h"
#include "mainwindow/mainwindow.h"
#include "modules/canbusparameter/canbusparameter.h"
#include "modules/canbusstatus/canbusstatus.h"
#include "modules/canidfiltrator/canidfiltrator.h"
#include "testsupport.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QtTest>

namespace
{
CanBusData frame(quint32 id, quint32 timeStamp = 0)
{
    CanBusData f;
    f.canid = id;
    f.timeStamp = timeStamp;
    f.timeFlag = 1;
    f.frameType = CanBusTypes::ExtendedFrame;
    f.frameFormat = CanBusTypes::DataFrame;
    f.data = QByteArray::fromHex("1122");
    return f;
}

QStringList column(const QStandardItemModel *model, int c)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->item(r, c)->text();
    return out;
}

QList<quint32> ids(const QSignalSpy &spy)
{
    QList<quint32> out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).value<CanBusData>().canid;
    return out;
}
} // namespace

// Frames handed to the main window's receive path: ID filter, monitor rows, pause, features, counting.
class TestMonitorPath : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void filteredFrameReachesNoFeatureAndNoTable();
    void pausedTableStillPassesFramesOn();
    void batchTimesAndSentRows();
    void countsAndRowLimit();
    void sendRefusedByTheDeviceIsNamed();
    void eventLogButtons();
    void peerFramesThroughTheBus();

private:
    template <typename T> T *child(const char *name) { return window->findChild<T *>(QLatin1String(name)); }
    void dropRange(CanIdFiltrator *filter, const QString &low, const QString &high);

    std::unique_ptr<TestSupport::ScopedWorkDir> workDir;
    std::unique_ptr<MainWindow> window;
};

void TestMonitorPath::init()
{
    qRegisterMetaType<CanBusData>();
    workDir = std::make_unique<TestSupport::ScopedWorkDir>();
    window = std::make_unique<MainWindow>();
}

void TestMonitorPath::cleanup()
{
    window.reset();
    workDir.reset();
}

void TestMonitorPath::dropRange(CanIdFiltrator *filter, const QString &low, const QString &high)
{
    filter->findChild<QComboBox *>("modeComboBox")->setCurrentIndex(1);
    QMetaObject::invokeMethod(filter, "on_modeComboBox_activated", Q_ARG(int, 1));
    filter->findChild<QLineEdit *>("lowCanidLineEdit")->setText(low);
    filter->findChild<QLineEdit *>("highCanidLineEdit")->setText(high);
    QTest::mouseClick(filter->findChild<QPushButton *>("addButton"), Qt::LeftButton);
}

void TestMonitorPath::filteredFrameReachesNoFeatureAndNoTable()
{
    QTest::mouseClick(child<QPushButton>("can0DataFilterButton"), Qt::LeftButton);
    QVERIFY(window->canIdFiltrator(0)->isVisible());
    QCOMPARE(window->canIdFiltrator(0)->windowTitle(), QStringLiteral("CANID过滤"));
    dropRange(window->canIdFiltrator(0), "00000100", "000001FF");

    QSignalSpy offered(window.get(), &MainWindow::channel0FrameOffered);
    QList<CanBusData> batch = {frame(0xFF), frame(0x100), frame(0x1FF), frame(0x200)};
    window->processReceivedData(0, batch);
    QCOMPARE(ids(offered), QList<quint32>({0xFF, 0x200}));
    QCOMPARE(column(window->monitorTable(0)->model(), 3), QStringList({"0x000000FF", "0x00000200"}));

    // Channel 1 has its own filter (none) and never reaches the features.
    QList<CanBusData> batch1 = {frame(0x100)};
    window->processReceivedData(1, batch1);
    QCOMPARE(window->monitorTable(1)->model()->rowCount(), 1);
    QCOMPARE(offered.count(), 2);

    // Sent frames are never filtered.
    window->doProcessSendData(0, frame(0x150));
    QCOMPARE(column(window->monitorTable(0)->model(), 2), QStringList({"接收", "接收", "发送"}));
}

void TestMonitorPath::pausedTableStillPassesFramesOn()
{
    auto *pause = child<QPushButton>("can0DataPauseButton");
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QStringLiteral("继续"));
    QSignalSpy offered(window.get(), &MainWindow::channel0FrameOffered);
    QList<CanBusData> batch = {frame(0x18FEF100), frame(0x0CF00400)};
    window->processReceivedData(0, batch);
    window->doProcessSendData(0, frame(0x7E8));
    QCOMPARE(window->monitorTable(0)->model()->rowCount(), 0);
    QCOMPARE(ids(offered), QList<quint32>({0x18FEF100, 0x0CF00400}));

    // Table 1 runs on while table 0 is paused.
    window->processReceivedData(1, batch);
    QCOMPARE(window->monitorTable(1)->model()->rowCount(), 2);

    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QStringLiteral("暂停"));
    window->processReceivedData(0, batch);
    QCOMPARE(window->monitorTable(0)->model()->rowCount(), 2);
    QCOMPARE(window->monitorTable(0)->model()->item(0, 0)->text(), QStringLiteral("000001"));
}

void TestMonitorPath::batchTimesAndSentRows()
{
    // Adapter times 123.4, 125.0 and 124.0 ms: t0, t0 + 2 ms, t0 + 2 ms.
    QList<CanBusData> batch = {frame(1, 1234), frame(2, 1250), frame(3, 1240)};
    const QDateTime before = QDateTime::currentDateTime();
    window->processReceivedData(0, batch);
    const QStandardItemModel *model = window->monitorTable(0)->model();
    QList<QDateTime> times;
    for (const QString &t : column(model, 1))
        times << QDateTime::fromString(t, "yyyy-MM-ddThh:mm:ss.zzz");
    QCOMPARE(times.size(), 3);
    QVERIFY(times.at(0) >= before.addMSecs(-1));
    QCOMPARE(times.at(0).msecsTo(times.at(1)), 2);
    QCOMPARE(times.at(0).msecsTo(times.at(2)), 2);

    QTest::mouseClick(child<QPushButton>("can0DataClearButton"), Qt::LeftButton);
    QCOMPARE(model->rowCount(), 0);
    window->doProcessSendData(1, frame(0x123));
    QCOMPARE(window->monitorTable(1)->model()->item(0, 2)->text(), QStringLiteral("发送"));
    QCOMPARE(child<QTableView>("can1DataTableView")->model(), window->monitorTable(1)->model());
}

void TestMonitorPath::sendRefusedByTheDeviceIsNamed()
{
    // Bus stopped: the row still shows what a module asked to send, the status bar says it failed.
    QVERIFY(!window->canBusDevice()->isOpen());
    window->doProcessSendData(0, frame(0x321));
    QCOMPARE(window->monitorTable(0)->model()->rowCount(), 1);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("CAN0 发送失败：设备未打开"));
}

void TestMonitorPath::countsAndRowLimit()
{
    CanBusStatus *status = window->canBusStatus();
    dropRange(window->canIdFiltrator(0), "00000000", "FFFFFFFF");
    QList<CanBusData> batch = {frame(1), frame(2), frame(3)};
    window->processReceivedData(0, batch); // filtered frames are counted too
    window->doProcessSendData(0, frame(4));
    window->doProcessErrorData(1, 0x400, QByteArray(3, '\0'), 0);
    QCOMPARE(status->load().channel(0).count, 4);
    QCOMPARE(status->load().channel(1).count, 1);
    QCOMPARE(window->monitorTable(0)->model()->rowCount(), 1); // only the sent one

    // The row limit follows the CAN parameter dialog's spin box.
    window->canBusParameter()->findChild<QSpinBox *>("maxRowsSpinBox")->setValue(2);
    QCOMPARE(window->maxRows(), 2);
    QCOMPARE(window->monitorTable(1)->maxRows(), 2);
    QCOMPARE(window->eventLogTable()->maxRows(), 2);
    QList<CanBusData> three = {frame(1), frame(2), frame(3)};
    window->processReceivedData(1, three);
    QCOMPARE(window->monitorTable(1)->model()->rowCount(), 1);
    QTest::mouseClick(child<QPushButton>("can1DataClearButton"), Qt::LeftButton);
    QCOMPARE(window->monitorTable(1)->model()->rowCount(), 0);
}

void TestMonitorPath::eventLogButtons()
{
    auto *visible = child<QPushButton>("eventVisibleButton");
    auto *group = child<QGroupBox>("eventGroupBox");
    QVERIFY(group->isHidden());
    QTest::mouseClick(visible, Qt::LeftButton);
    QCOMPARE(visible->text(), QStringLiteral("事件隐藏"));
    QVERIFY(!group->isHidden());
    QTest::mouseClick(visible, Qt::LeftButton);
    QCOMPARE(visible->text(), QStringLiteral("事件显示"));
    QVERIFY(group->isHidden());

    window->doEventInfo(FTypeTiredDriver, QStringLiteral("驾驶员已疲劳"));
    window->doEventInfo(FTypeLoanLock, QStringLiteral("终端绑定成功"));
    QCOMPARE(child<QLabel>("tiredStatusLabel")->text(), QStringLiteral("状态：已疲劳"));
    QCOMPARE(child<QLabel>("lockStatusLabel")->text(), QStringLiteral("ECU状态：终端绑定成功"));
    QCOMPARE(child<QTableView>("eventTableView")->model()->rowCount(), 2);
    QTest::mouseClick(child<QPushButton>("eventInfoClearButton"), Qt::LeftButton);
    QCOMPARE(child<QTableView>("eventTableView")->model()->rowCount(), 0);
    QTest::mouseClick(child<QPushButton>("eventInfoPauseButton"), Qt::LeftButton);
    QCOMPARE(child<QPushButton>("eventInfoPauseButton")->text(), QStringLiteral("继续"));
}

void TestMonitorPath::peerFramesThroughTheBus()
{
    const quint16 port = TestSupport::freeTcpPort();
    window->canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, port);
    dropRange(window->canIdFiltrator(0), "00000100", "000001FF");
    QTest::mouseClick(child<QPushButton>("accSwitchButton"), Qt::LeftButton);
    QCOMPARE(child<QPushButton>("canStartButton")->text(), QStringLiteral("CAN停止"));

    CanBusStatus *status = window->canBusStatus();
    const int ceiling = window->canBusParameter()->maxFrameCountInSecond(0);
    QVERIFY(status->load().channel(0).open);
    QCOMPARE(status->load().channel(0).maxCount, ceiling);
    QCOMPARE(status->load().channel(1).maxCount, window->canBusParameter()->maxFrameCountInSecond(1));
    QVERIFY(status->displayTimer()->isActive());

    QString error;
    std::unique_ptr<QCanBusDevice> peer(QCanBus::instance()->createDevice(
        "virtualcan", QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port), &error));
    QVERIFY2(peer, qPrintable(error));
    QVERIFY(peer->connectDevice());
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QCanBusDevice::ConnectedState, 3000);
    QSignalSpy offered(window.get(), &MainWindow::channel0FrameOffered);
    QCanBusFrame dropped(0x150, QByteArray::fromHex("01"));
    dropped.setExtendedFrameFormat(true);
    QCanBusFrame kept(0x18FEF100, QByteArray::fromHex("0102030405060708"));
    kept.setExtendedFrameFormat(true);
    QTest::qWait(100);
    QVERIFY(peer->writeFrame(dropped));
    QVERIFY(peer->writeFrame(kept));
    QTRY_VERIFY_WITH_TIMEOUT(offered.count() >= 1, 3000);
    QTest::qWait(50);
    QCOMPARE(ids(offered), QList<quint32>{0x18FEF100});
    const QStandardItemModel *model = window->monitorTable(0)->model();
    QStringList received;
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->item(r, 2)->text() == QStringLiteral("接收"))
            received << model->item(r, 3)->text() + "|" + model->item(r, 7)->text();
    }
    QCOMPARE(received, QStringList{"0x18FEF100|01 02 03 04 05 06 07 08 "});
    window->doProcessSendData(0, frame(0x18FEF200));
    QVERIFY(window->statusBar()->currentMessage().isEmpty()); // written: no failure named

    QTest::mouseClick(child<QPushButton>("accSwitchButton"), Qt::LeftButton);
    QCOMPARE(child<QPushButton>("canStartButton")->text(), QStringLiteral("CAN启动"));
    QVERIFY(!status->load().channel(0).open);
    QCOMPARE(status->load().channel(0).maxCount, 100);
    QVERIFY(!status->displayTimer()->isActive());
    peer->disconnectDevice();
}

QTEST_MAIN(TestMonitorPath)
#include "test_monitorpath.moc"
