/*
 * Qt Test suite that drives a MainWindow's receive and send paths and checks what reaches the
 * frame handlers against what the monitor tables show. Received batches go through the traffic
 * router on the traffic thread via runInTrafficThread, and then refreshMonitors or settleMonitors
 * moves the resulting rows into the tables. In init, an OfferedFrames handler is registered on
 * channel 0 to record which frame identifiers the router passes on. Each test gets a fresh window
 * and scoped work directory, and cleanup takes the handler off the router before destroying both.
 * The tests cover the CAN ID range filter, pausing, batch timestamps, counts and row limits,
 * refused sends, the event log, and a virtual CAN peer over TCP.
 */
#include "can/canbusdevice.h"
#include "can/canframehandler.h"
#include "can/cantrafficrouter.h"
#include "mainwindow/canmonitormodel.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/eventlogtable.h"
#include "mainwindow/mainwindow.h"
#include "modules/canbusparameter/canbusparameter.h"
#include "modules/canbusstatus/canbusstatus.h"
#include "modules/canidfiltrator/canidfiltrator.h"
#include "testsupport.h"
#include "windowtraffic.h"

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
// Builds an extended data frame with the fixed payload 11 22; timeStamp is in the adapter's units,
// where 1234 stands for 123.4 ms in batchTimesAndSentRows.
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

// Collects the display text of column c for every row in row order, giving an empty list for an
// empty model.
QStringList column(const QAbstractItemModel *model, int c)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, c).data().toString();
    return out;
}

// The identifiers of the channel-0 frames the router hands to the frame handlers (features, upgrade).
struct OfferedFrames : CanFrameHandler {
    // Appended on the traffic thread by the router and read back only through offeredIds, so
    // access stays on that thread.
    QList<quint32> ids;
    void handleFrame(const CanBusData &frame) override { ids << frame.canid; }
};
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
    // Finds a descendant of the window by objectName, giving null if no child of type T has that
    // name.
    template <typename T> T *child(const char *name) { return window->findChild<T *>(QLatin1String(name)); }
    // The mode slot is invoked by hand because setCurrentIndex does not emit QComboBox::activated.
    // The range is inclusive: with 00000100 to 000001FF, 0xFF and 0x200 pass while 0x100 and 0x1FF
    // are dropped.
    void dropRange(CanIdFiltrator *filter, const QString &low, const QString &high);
    // A batch through the router on the traffic thread, then the window's refresh of the tables.
    void receive(int channel, const QList<CanBusData> &batch);
    void send(int channel, const CanBusData &frame);
    // Waits for what is queued to the traffic thread, then shows the rows handed over.
    void sync();
    // Copies the list on the traffic thread, and the copy is read after the call returns, so the
    // test relies on runInTrafficThread finishing the lambda first.
    QList<quint32> offeredIds();

    // Reset after the window in cleanup, so the window is destroyed while its work directory still
    // exists.
    std::unique_ptr<TestSupport::ScopedWorkDir> workDir;
    std::unique_ptr<MainWindow> window;
    OfferedFrames offered;
};

void TestMonitorPath::init()
{
    // Registers CanBusData with Qt's meta-type system, which queued connections and QVariant need
    // for this type.
    qRegisterMetaType<CanBusData>();
    workDir = std::make_unique<TestSupport::ScopedWorkDir>();
    window = std::make_unique<MainWindow>();
    offered.ids.clear();
    // The handler is added on the traffic thread, where the router runs.
    window->runInTrafficThread([this] { window->trafficRouter()->addChannel0Handler(&offered); });
}

void TestMonitorPath::cleanup()
{
    // Removing the handler on the router's own thread comes before window.reset, so the router
    // never holds a pointer to it after this test.
    window->runInTrafficThread([this] { window->trafficRouter()->removeChannel0Handler(&offered); });
    window.reset();
    workDir.reset();
}

void TestMonitorPath::receive(int channel, const QList<CanBusData> &batch)
{
    // The lambda captures channel and batch by reference.
    window->runInTrafficThread([&] { window->trafficRouter()->receiveFrames(channel, batch); });
    window->refreshMonitors();
}

void TestMonitorPath::send(int channel, const CanBusData &frame)
{
    window->doProcessSendData(channel, frame);
    sync();
}

void TestMonitorPath::sync()
{
    TestSupport::settleMonitors(window.get());
}

QList<quint32> TestMonitorPath::offeredIds()
{
    QList<quint32> out;
    window->runInTrafficThread([&] { out = offered.ids; });
    return out;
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

    // Traced against the dropped range 0x100 to 0x1FF: 0xFF and 0x200 are kept, and the two
    // boundary identifiers are filtered out.
    receive(0, {frame(0xFF), frame(0x100), frame(0x1FF), frame(0x200)});
    QCOMPARE(offeredIds(), QList<quint32>({0xFF, 0x200}));
    // Column 3 shows the identifier as 0x plus eight hex digits.
    QCOMPARE(column(window->monitorTable(0)->model(), 3), QStringList({"0x000000FF", "0x00000200"}));

    // Channel 1 has its own filter (none) and never reaches the features.
    receive(1, {frame(0x100)});
    QCOMPARE(window->monitorTable(1)->model()->rowCount(), 1);
    // Still two, because channel 1 frames are not offered to the channel-0 handlers.
    QCOMPARE(offeredIds().size(), 2);

    // Sent frames are never filtered.
    send(0, frame(0x150));
    // Column 2 holds the direction, and the sent 0x150 lies inside the dropped range yet still
    // gets a row.
    QCOMPARE(column(window->monitorTable(0)->model(), 2), QStringList({"接收", "接收", "发送"}));

    // Back to "禁用": everything passes again.
    auto *mode = window->canIdFiltrator(0)->findChild<QComboBox *>("modeComboBox");
    mode->setCurrentIndex(0);
    // Index 0 turns the filter off, so 0x100, dropped earlier, is now offered.
    QMetaObject::invokeMethod(window->canIdFiltrator(0), "on_modeComboBox_activated", Q_ARG(int, 0));
    receive(0, {frame(0x100)});
    QCOMPARE(offeredIds().size(), 3);
}

void TestMonitorPath::pausedTableStillPassesFramesOn()
{
    auto *pause = child<QPushButton>("can0DataPauseButton");
    // The pause button's text switches to 继续 while the table is paused.
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QStringLiteral("继续"));
    const QList<CanBusData> batch = {frame(0x18FEF100), frame(0x0CF00400)};
    receive(0, batch);
    send(0, frame(0x7E8));
    // Neither the received batch nor the sent frame adds a row to the paused table.
    QCOMPARE(window->monitorTable(0)->model()->rowCount(), 0);
    QCOMPARE(offeredIds(), QList<quint32>({0x18FEF100, 0x0CF00400}));

    // Table 1 runs on while table 0 is paused.
    receive(1, batch);
    QCOMPARE(window->monitorTable(1)->model()->rowCount(), 2);

    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QStringLiteral("暂停"));
    receive(0, batch);
    QCOMPARE(window->monitorTable(0)->model()->rowCount(), 2);
    // Column 0 of the first row after resuming reads 000001, so the frames seen while paused left
    // no numbered rows.
    QCOMPARE(window->monitorTable(0)->model()->index(0, 0).data().toString(), QStringLiteral("000001"));
}

void TestMonitorPath::batchTimesAndSentRows()
{
    // Adapter times 123.4, 125.0 and 124.0 ms: t0, t0 + 2 ms, t0 + 2 ms.
    const QDateTime before = QDateTime::currentDateTime();
    // The third frame's adapter time is earlier than the second's, yet its row is expected at the
    // same time as the second.
    receive(0, {frame(1, 1234), frame(2, 1250), frame(3, 1240)});
    const CanMonitorModel *model = window->monitorTable(0)->model();
    QList<QDateTime> times;
    for (const QString &t : column(model, 1))
        times << QDateTime::fromString(t, "yyyy-MM-ddThh:mm:ss.zzz");
    QCOMPARE(times.size(), 3);
    // Allows one millisecond of slack against the clock reading taken before the batch.
    QVERIFY(times.at(0) >= before.addMSecs(-1));
    QCOMPARE(times.at(0).msecsTo(times.at(1)), 2);
    QCOMPARE(times.at(0).msecsTo(times.at(2)), 2);

    QTest::mouseClick(child<QPushButton>("can0DataClearButton"), Qt::LeftButton);
    QCOMPARE(model->rowCount(), 0);
    send(1, frame(0x123));
    QCOMPARE(window->monitorTable(1)->model()->index(0, 2).data().toString(), QStringLiteral("发送"));
    // The visible table view shows the same model object as the monitor table.
    QCOMPARE(child<QTableView>("can1DataTableView")->model(), window->monitorTable(1)->model());
}

void TestMonitorPath::sendRefusedByTheDeviceIsNamed()
{
    // Bus stopped: the row still shows what a module asked to send, the status bar says it failed.
    QVERIFY(!window->canBusDevice()->isOpen());
    // No ACC switch was pressed, so the device is closed and the send is refused.
    send(0, frame(0x321));
    QCOMPARE(window->monitorTable(0)->model()->rowCount(), 1);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("CAN0 发送失败：设备未打开"));
}

void TestMonitorPath::countsAndRowLimit()
{
    CanBusStatus *status = window->canBusStatus();
    // Dropping 00000000 to FFFFFFFF filters every received identifier out of table 0.
    dropRange(window->canIdFiltrator(0), "00000000", "FFFFFFFF");
    sync();
    receive(0, {frame(1), frame(2), frame(3)}); // filtered frames are counted too
    send(0, frame(4));
    window->runInTrafficThread([this] { window->trafficRouter()->countError(1); });
    sync();
    // Four is three filtered received frames plus one sent frame.
    QCOMPARE(status->load().channel(0).count, 4);
    // The single countError on channel 1 appears as its count of 1.
    QCOMPARE(status->load().channel(1).count, 1);
    QCOMPARE(window->monitorTable(0)->model()->rowCount(), 1); // only the sent one

    // The row limit follows the CAN parameter dialog's spin box.
    window->canBusParameter()->findChild<QSpinBox *>("maxRowsSpinBox")->setValue(2);
    QCOMPARE(window->maxRows(), 2);
    QCOMPARE(window->monitorTable(1)->maxRows(), 2);
    QCOMPARE(window->eventLogTable()->maxRows(), 2);
    receive(1, {frame(1), frame(2), frame(3)});
    // With the limit at 2, the three frames are expected to leave a single row.
    QCOMPARE(window->monitorTable(1)->model()->rowCount(), 1);
    QTest::mouseClick(child<QPushButton>("can1DataClearButton"), Qt::LeftButton);
    QCOMPARE(window->monitorTable(1)->model()->rowCount(), 0);
}

void TestMonitorPath::eventLogButtons()
{
    auto *visible = child<QPushButton>("eventVisibleButton");
    auto *group = child<QGroupBox>("eventGroupBox");
    // The event group starts hidden, and the visibility button's text flips between 事件隐藏 and 事件显示.
    QVERIFY(group->isHidden());
    QTest::mouseClick(visible, Qt::LeftButton);
    QCOMPARE(visible->text(), QStringLiteral("事件隐藏"));
    QVERIFY(!group->isHidden());
    QTest::mouseClick(visible, Qt::LeftButton);
    QCOMPARE(visible->text(), QStringLiteral("事件显示"));
    QVERIFY(group->isHidden());

    // Each event both updates its status label, with a fixed prefix, and adds one row to the event
    // table.
    window->doEventInfo(FTypeTiredDriver, QStringLiteral("驾驶员已疲劳"));
    window->doEventInfo(FTypeLoanLock, QStringLiteral("终端绑定成功"));
    QCOMPARE(child<QLabel>("tiredStatusLabel")->text(), QStringLiteral("状态：已疲劳"));
    QCOMPARE(child<QLabel>("lockStatusLabel")->text(), QStringLiteral("ECU状态：终端绑定成功"));
    QCOMPARE(child<QTableView>("eventTableView")->model()->rowCount(), 2);
    QTest::mouseClick(child<QPushButton>("eventInfoClearButton"), Qt::LeftButton);
    QCOMPARE(child<QTableView>("eventTableView")->model()->rowCount(), 0);
    // Pausing the event log switches the button's text to 继续, as on the monitor tables.
    QTest::mouseClick(child<QPushButton>("eventInfoPauseButton"), Qt::LeftButton);
    QCOMPARE(child<QPushButton>("eventInfoPauseButton")->text(), QStringLiteral("继续"));
}

void TestMonitorPath::peerFramesThroughTheBus()
{
    // A free local port for the virtual bus, so the window's device and the peer below meet on it.
    const quint16 port = TestSupport::freeTcpPort();
    window->canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, port);
    dropRange(window->canIdFiltrator(0), "00000100", "000001FF");
    // The ACC switch opens the bus; the start button then reads CAN停止.
    QTest::mouseClick(child<QPushButton>("accSwitchButton"), Qt::LeftButton);
    QCOMPARE(child<QPushButton>("canStartButton")->text(), QStringLiteral("CAN停止"));

    CanBusStatus *status = window->canBusStatus();
    // Once open, each channel's maxCount should equal its per-second ceiling from the parameter
    // dialog.
    const int ceiling = window->canBusParameter()->maxFrameCountInSecond(0);
    QVERIFY(status->load().channel(0).open);
    QCOMPARE(status->load().channel(0).maxCount, ceiling);
    QCOMPARE(status->load().channel(1).maxCount, window->canBusParameter()->maxFrameCountInSecond(1));
    QVERIFY(status->displayTimer()->isActive());

    QString error;
    // A second client on the same virtual bus, built from Qt's virtualcan plugin, on channel can0.
    std::unique_ptr<QCanBusDevice> peer(QCanBus::instance()->createDevice(
        "virtualcan", QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port), &error));
    QVERIFY2(peer, qPrintable(error));
    QVERIFY(peer->connectDevice());
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QCanBusDevice::ConnectedState, 3000);
    QCanBusFrame dropped(0x150, QByteArray::fromHex("01"));
    dropped.setExtendedFrameFormat(true);
    QCanBusFrame kept(0x18FEF100, QByteArray::fromHex("0102030405060708"));
    kept.setExtendedFrameFormat(true);
    // Gives the connection a short pause before the peer writes.
    QTest::qWait(100);
    QVERIFY(peer->writeFrame(dropped));
    QVERIFY(peer->writeFrame(kept));
    // Waits up to three seconds for a frame to be offered, then 50 ms more so that a late frame
    // would show up before the exact comparison.
    QTRY_VERIFY_WITH_TIMEOUT(offeredIds().size() >= 1, 3000);
    QTest::qWait(50);
    // 0x150 lies in the dropped range, so only 0x18FEF100 reaches the handlers.
    QCOMPARE(offeredIds(), QList<quint32>{0x18FEF100});
    sync();
    const CanMonitorModel *model = window->monitorTable(0)->model();
    QStringList received;
    // Only received rows are kept, pairing column 3 (identifier) with column 7 (data bytes, each
    // followed by a space).
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->index(r, 2).data().toString() == QStringLiteral("接收"))
            received << model->index(r, 3).data().toString() + "|" + model->index(r, 7).data().toString();
    }
    QCOMPARE(received, QStringList{"0x18FEF100|01 02 03 04 05 06 07 08 "});
    send(0, frame(0x18FEF200));
    // With the bus open, the write goes through and the status bar stays empty.
    QVERIFY(window->statusBar()->currentMessage().isEmpty()); // written: no failure named

    QTest::mouseClick(child<QPushButton>("accSwitchButton"), Qt::LeftButton);
    QCOMPARE(child<QPushButton>("canStartButton")->text(), QStringLiteral("CAN启动"));
    QVERIFY(!status->load().channel(0).open);
    // After stopping, channel 0 is closed, its maxCount reads 100, and the display timer stops.
    QCOMPARE(status->load().channel(0).maxCount, 100);
    QVERIFY(!status->displayTimer()->isActive());
    peer->disconnectDevice();
}

// QTEST_MAIN creates the application object and runs each private slot, with init before it and
// cleanup after it.
QTEST_MAIN(TestMonitorPath)
#include "test_monitorpath.moc"
