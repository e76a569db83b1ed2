/*
 * Drives the main window end to end with a J1939 DBC written into a scoped work directory. It
 * covers loading a DBC per channel, decoding frames in the trace pane, the overview and
 * reassembled transport messages, plotting DBC signals and raw bytes, CSV export, and remembering
 * the choice across restarts. init builds a fresh directory, DBC file and MainWindow before every
 * test, and cleanup destroys them. Frames enter either from the simulator over a virtual bus or
 * through receiveInWindow, and sync settles the monitor models before rows are read.
 */
#include "can/canbusdevice.h"
#include "can/cantrafficrouter.h"
#include "formats/dbcdatabase.h"
#include "mainwindow/canmonitormodel.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/canoverviewmodel.h"
#include "mainwindow/channeltraceview.h"
#include "mainwindow/decodedsignalpane.h"
#include "mainwindow/j1939messagemodel.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tracedecoding.h"
#include "mainwindow/traceviews.h"
#include "modules/signalplot/signalplotdialog.h"
#include "testsupport.h"
#include "windowtraffic.h"

#include <qcustomplot.h>

#include <QAction>
#include <QCheckBox>
#include <QDial>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

namespace
{
// The engine as J1939 describes it, written for the test: EEC1 from source FE (the program sends it from
// 00: it decodes by PGN), the vehicle speed with the brake bit, and a 21-byte message that arrives by BAM.
const char EngineDbc[] = R"DBC(VERSION ""

NS_ :

BS_:

BU_: ENGINE CAB

BO_ 2364540158 EEC1: 8 ENGINE
 SG_ EngTorqueMode : 0|4@1+ (1,0) [0|15] "" CAB
 SG_ EngSpeed : 24|16@1+ (0.125,0) [0|8031.875] "rpm" CAB

BO_ 2566844926 CCVS1: 8 ENGINE
 SG_ Brake : 2|1@1+ (1,0) [0|1] "" CAB
 SG_ WheelSpeed : 8|16@1+ (0.00390625,0) [0|250.996] "km/h" CAB

BO_ 2566852862 LongStatus: 21 ENGINE
 SG_ Counter : 0|8@1+ (1,0) [0|255] "" CAB
 SG_ Late : 128|16@1+ (0.5,0) [0|0] "V" CAB

CM_ SG_ 2364540158 EngSpeed "Actual engine speed";
BA_DEF_ "ProtocolType" STRING ;
BA_ "ProtocolType" "J1939";
VAL_ 2364540158 EngTorqueMode 0 "Low idle governor" 1 "Accelerator pedal" 15 "Not available" ;
)DBC";

// EEC1 as the program sends it: priority 3, PGN F004, source 00. The DBC defines EEC1 from source
// FE, so the message is only found if matching goes by PGN.
constexpr quint32 EngineSpeedId = 0x0CF00400;

CanBusData frame(quint32 id, const char *hex, quint32 ts)
{
    CanBusData d;
    d.canid = id;
    d.timeStamp = ts;
    // Identifiers above the 11-bit range are marked extended. Timestamps count 0.1 ms, as the plot
    // test shows: 1000 becomes 0.1 s.
    d.frameType = id > 0x7FF ? CanBusTypes::ExtendedFrame : CanBusTypes::StandardFrame;
    d.frameFormat = CanBusTypes::DataFrame;
    d.data = QByteArray::fromHex(hex);
    return d;
}

QStringList csvLines(const QString &path)
{
    // SkipEmptyParts drops the empty piece after a trailing newline, so the count is the header
    // plus one line per data row.
    return QString::fromUtf8(TestSupport::readFile(path)).split('\n', Qt::SkipEmptyParts);
}
} // namespace

class TestTraceDbcEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void engineSpeedDecodedAndPlotted();
    void overviewPaneAndTransportMessages();
    void choiceRememberedAndFailuresSayWhy();
    void plotOfRawBytesCursorsAndLargeData();

private:
    // Looks a window child up by type and object name; the result is null when none matches.
    template <typename T> T *child(const QString &name) { return window->findChild<T *>(name); }
    void sync() { TestSupport::settleMonitors(window.get()); }
    void receive(int channel, const QList<CanBusData> &frames)
    {
        TestSupport::receiveInWindow(window.get(), channel, frames);
    }
    // Returns the checkable tree item of a signal in the plot dialog, or null when the channel's
    // tree lacks it.
    QTreeWidgetItem *signalItem(int channel, const QString &message, const QString &signal);

    std::unique_ptr<TestSupport::ScopedWorkDir> workDir;
    std::unique_ptr<MainWindow> window;
    QString dbcPath;
};

void TestTraceDbcEndToEnd::init()
{
    // Each test gets a fresh directory, so the settings file one test writes there cannot reach
    // the next.
    workDir = std::make_unique<TestSupport::ScopedWorkDir>();
    dbcPath = workDir->filePath("engine.dbc");
    QVERIFY(TestSupport::writeFile(dbcPath, QByteArray(EngineDbc)));
    window = std::make_unique<MainWindow>();
}

void TestTraceDbcEndToEnd::cleanup()
{
    // The window is destroyed before the directory that holds its DBC and settings files.
    window.reset();
    workDir.reset();
}

QTreeWidgetItem *TestTraceDbcEndToEnd::signalItem(int channel, const QString &message, const QString &signal)
{
    // The tree has one top-level item per channel, in channel order.
    auto *tree = window->signalPlotDialog()->findChild<QTreeWidget *>("signalTreeWidget");
    QTreeWidgetItem *top = tree->topLevelItem(channel);
    for (int i = 0; i < top->childCount(); ++i) {
        // Message items are matched by their name followed by two spaces, which keeps EEC1 from
        // matching a longer name that starts the same way.
        if (!top->child(i)->text(0).startsWith(message + "  "))
            continue;
        for (int j = 0; j < top->child(i)->childCount(); ++j) {
            QTreeWidgetItem *item = top->child(i)->child(j);
            // A signal item's text is its name alone, or its name followed by " [" and more.
            if (item->text(0) == signal || item->text(0).startsWith(signal + " ["))
                return item;
        }
    }
    return nullptr;
}

void TestTraceDbcEndToEnd::engineSpeedDecodedAndPlotted()
{
    // The simulator's virtual bus is given a port that is currently free on localhost.
    const quint16 port = TestSupport::freeTcpPort();
    window->canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, port);
    TraceDecoding *decoding = window->traceDecoding();
    QVERIFY(decoding->loadDatabase(0, dbcPath));
    // Only channel 0 has a DBC loaded. Channel 1 keeps the no-DBC label and a hidden decoding
    // pane.
    QCOMPARE(decoding->label(0)->text(), QStringLiteral("engine.dbc"));
    QCOMPARE(decoding->label(1)->text(), QStringLiteral("无DBC"));
    QVERIFY(decoding->pane(0)->isVisibleTo(window.get()));
    QVERIFY(!decoding->pane(1)->isVisibleTo(window.get()));

    // The plot: engine speed checked in the dialog's tree of channel 0's DBC.
    QTest::mouseClick(child<QToolButton>("can0PlotButton"), Qt::LeftButton);
    SignalPlotDialog *plot = window->signalPlotDialog();
    QVERIFY(plot->isVisible());
    QTreeWidgetItem *speedItem = signalItem(0, "EEC1", "EngSpeed");
    QVERIFY(speedItem);
    speedItem->setCheckState(0, Qt::Checked);
    // Checking one signal adds exactly one series. Its title is channel, message.signal and unit.
    QCOMPARE(plot->sampler().seriesCount(), 1);
    QCOMPARE(plot->sampler().series(0).title(), QStringLiteral("CAN0 EEC1.EngSpeed (rpm)"));

    // The ACC switch starts the CAN side, and the start button then reads as the stop button.
    QTest::mouseClick(child<QPushButton>("accSwitchButton"), Qt::LeftButton);
    QCOMPARE(child<QPushButton>("canStartButton")->text(), QStringLiteral("CAN停止"));
    child<QCheckBox>("rpmCheckBox")->setChecked(true);
    const CanMonitorModel *table = window->monitorTable(0)->model();
    DecodedSignalPane *pane = decoding->pane(0);
    ChannelTraceView *view = window->traceViews()->channelView(0);
    QList<double> sent;
    // Six one-second ticks each send one EEC1 carrying the dial's current value. That value is
    // kept in sent so the plot and the export can be compared with it.
    for (int step = 0; step < 6; ++step) {
        const int before = table->rowCount();
        window->doSecTimeout();
        const int rpm = child<QDial>("rpmDial")->value();
        sent << rpm;
        // The comma operator runs sync before each check, and QTRY repeats the pair for up to 5 s
        // until a new row appears.
        QTRY_VERIFY_WITH_TIMEOUT((sync(), table->rowCount() > before), 5000);
        const MonitorRecord &row = table->row(table->rowCount() - 1);
        QCOMPARE(row.canid, EngineSpeedId);
        QVERIFY(row.isSent());

        // The trace follows its newest row: the pane decodes it by the PGN of EEC1.
        QVERIFY2(pane->rowTexts().contains(QStringLiteral("EngSpeed = %1 rpm").arg(rpm)),
                 qPrintable(pane->rowTexts().join(", ")));
        QVERIFY(pane->titleLabel()->text().contains(QStringLiteral("EEC1")));
        // The pane title must say the message was matched by PGN F004, since the sent identifier's
        // source differs from the DBC's.
        QVERIFY(pane->titleLabel()->text().contains(QStringLiteral("按PGN F004 匹配")));
        // The first row is EngTorqueMode; its value 0 is shown by its VAL_ text.
        QCOMPARE(pane->table()->item(0, DecodedSignalPane::TextColumn)->text(),
                 QStringLiteral("Low idle governor"));

        // The plot's data follows the simulator.
        plot->replotNow();
        QCOMPARE(plot->sampler().series(0).values.size(), step + 1);
        QCOMPARE(plot->sampler().series(0).values.constLast(), double(rpm));
        QCOMPARE(plot->graph(0)->data()->size(), step + 1);
        QCOMPARE((plot->graph(0)->data()->constEnd() - 1)->value, double(rpm));
        // Following: the newest sample is at the right edge of the time axis.
        QCOMPARE(plot->timeRange().second, plot->sampler().series(0).times.constLast());
    }
    QCOMPARE(plot->sampler().series(0).values.toList(), sent);
    const QVector<double> &times = plot->sampler().series(0).times;
    // Sample times are strictly increasing across the six sends.
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(times.at(i) > times.at(i - 1));

    // The overview names the message; its tooltip decodes the last frame.
    CanOverviewModel *overview = view->overviewModel();
    QVERIFY(!view->overviewView()->isColumnHidden(CanOverviewModel::MessageColumn));
    // Overview entries are keyed by identifier together with the extended and sent flags.
    const int entry =
        overview->overview().indexOf(EngineSpeedId, MonitorRecord::Extended | MonitorRecord::Sent);
    QVERIFY(entry >= 0);
    const QModelIndex name = overview->index(overview->rowOfEntry(entry), CanOverviewModel::MessageColumn);
    QCOMPARE(name.data().toString(), QStringLiteral("EEC1"));
    QVERIFY(
        name.data(Qt::ToolTipRole).toString().contains(QStringLiteral("EngSpeed = %1 rpm").arg(sent.last())));
    QCOMPARE(overview->headerData(CanOverviewModel::MessageColumn, Qt::Horizontal).toString(),
             QStringLiteral("报文"));

    // The specified table keeps its eight columns and its save format.
    QCOMPARE(table->columnCount(), 8);

    // Export: every sample, times on the adapter clock.
    const QString csv = workDir->filePath("Record/plot.csv");
    QString error;
    qint64 rows = 0;
    // rows counts data lines without the header. Times are written with four decimals and match
    // the sampler's times on the adapter clock.
    QVERIFY2(plot->exportCsv(csv, &error, &rows), qPrintable(error));
    QCOMPARE(rows, qint64(sent.size()));
    const QStringList lines = csvLines(csv);
    QCOMPARE(lines.size(), sent.size() + 1);
    QCOMPARE(lines.at(0), QStringLiteral("时间(s),CAN0 EEC1.EngSpeed (rpm)"));
    for (int i = 0; i < sent.size(); ++i) {
        const QStringList cells = lines.at(i + 1).split(',');
        QCOMPARE(cells.size(), 2);
        QCOMPARE(cells.at(0), QString::number(times.at(i), 'f', 4));
        QCOMPARE(cells.at(1).toDouble(), sent.at(i));
    }

    // Unchecking the signal removes the curve.
    speedItem->setCheckState(0, Qt::Checked);
    signalItem(0, "EEC1", "EngSpeed")->setCheckState(0, Qt::Unchecked);
    QCOMPARE(plot->sampler().seriesCount(), 0);
    QCOMPARE(plot->plotWidget()->graphCount(), 0);
    // Stops the CAN side again through the same ACC switch.
    QTest::mouseClick(child<QPushButton>("accSwitchButton"), Qt::LeftButton);
}

void TestTraceDbcEndToEnd::overviewPaneAndTransportMessages()
{
    // Only channel 1 has the DBC in this test.
    TraceDecoding *decoding = window->traceDecoding();
    QVERIFY(decoding->loadDatabase(1, dbcPath));
    ChannelTraceView *view = window->traceViews()->channelView(1);
    DecodedSignalPane *pane = decoding->pane(1);
    // EEC1 from two other engines, a short frame, the speed with the brake bit, then a BAM of 21 bytes
    // for the long message (PGN FF10 from 00).
    receive(1, {frame(0x0CF00403, "010000803E000000", 10), frame(0x0CF00417, "0F000000", 20),
                frame(0x18FEF100, "04002D0000000000", 30), frame(0x1CECFF00, "20150003FF10FF00", 40),
                frame(0x1CEBFF00, "0105010203040506", 50), frame(0x1CEBFF00, "0207080910111213", 60),
                frame(0x1CEBFF00, "031415E803161718", 70)});

    // Trace rows: the selected row decodes; a frame too short for a signal marks it.
    QTableView *trace = view->traceView();
    // Row 0 is 0x0CF00403 with data 01 00 00 80 3E. Byte 0 gives torque mode 1, and bytes 3-4 read
    // little-endian give 0x3E80 = 16000; 16000 × 0.125 = 2000 rpm.
    trace->setCurrentIndex(trace->model()->index(0, 0));
    QCOMPARE(pane->rowTexts(), (QStringList{"EngTorqueMode = 1", "EngSpeed = 2000 rpm"}));
    trace->setCurrentIndex(trace->model()->index(1, 0));
    // The four-byte frame holds torque mode 0F but not bytes 3-4. EngSpeed is therefore reported
    // as beyond the DLC, with an empty raw cell.
    QCOMPARE(pane->rowTexts(), (QStringList{"EngTorqueMode = 15", "EngSpeed = 超出DLC"}));
    QCOMPARE(pane->table()->item(0, DecodedSignalPane::TextColumn)->text(), QStringLiteral("Not available"));
    QCOMPARE(pane->table()->item(1, DecodedSignalPane::RawColumn)->text(), QString());
    trace->setCurrentIndex(trace->model()->index(2, 0));
    // In 04 00 2D, bit 2 of byte 0 is the brake. Bytes 1-2 give 0x2D00 = 11520, and 11520 ×
    // 0.00390625 = 45 km/h.
    QCOMPARE(pane->rowTexts(), (QStringList{"Brake = 1", "WheelSpeed = 45 km/h"}));
    QCOMPARE(pane->table()->item(1, DecodedSignalPane::RawColumn)->text(), QStringLiteral("11520 (0x2D00)"));

    // The overview: the message column names what the DBC knows, by PGN whatever the source.
    view->setPage(ChannelTraceView::OverviewPage);
    CanOverviewModel *overview = view->overviewModel();
    QMap<quint32, QString> names;
    // Maps each entry's identifier to its message-column text.
    for (int r = 0; r < overview->rowCount(); ++r)
        names.insert(overview->overview().entry(overview->entryAt(r)).canid,
                     overview->index(r, CanOverviewModel::MessageColumn).data().toString());
    QCOMPARE(names.value(0x0CF00403), QStringLiteral("EEC1"));
    QCOMPARE(names.value(0x0CF00417), QStringLiteral("EEC1"));
    QCOMPARE(names.value(0x18FEF100), QStringLiteral("CCVS1"));
    // The TP.CM identifier matches no DBC message, so its name stays empty.
    QCOMPARE(names.value(0x1CECFF00), QString());
    // Selecting an overview row decodes that identifier's last frame, also as more frames come.
    QTableView *overviewTable = view->overviewView();
    // Selects the overview row of 0x0CF00403 by the text of its identifier column.
    for (int r = 0; r < overviewTable->model()->rowCount(); ++r) {
        if (overviewTable->model()->index(r, CanOverviewModel::IdColumn).data().toString() == "0x0CF00403")
            overviewTable->setCurrentIndex(overviewTable->model()->index(r, 0));
    }
    QCOMPARE(pane->rowTexts(), (QStringList{"EngTorqueMode = 1", "EngSpeed = 2000 rpm"}));
    // A newer frame for the selected identifier must redecode at once. Bytes 3-4 are 40 06, giving
    // 0x0640 = 1600, and 1600 × 0.125 = 200 rpm.
    receive(1, {frame(0x0CF00403, "0000004006000000", 1010)});
    QCOMPARE(pane->rowTexts(), (QStringList{"EngTorqueMode = 0", "EngSpeed = 200 rpm"}));

    // The reassembled BAM message decodes with the 21-byte DBC message of its PGN.
    view->setJ1939(true);
    J1939MessageModel *messages = view->messageModel();
    QCOMPARE(messages->rowCount(), 1);
    view->messageView()->setCurrentIndex(view->messageView()->model()->index(0, 0));
    QVERIFY(pane->titleLabel()->text().contains(QStringLiteral("LongStatus")));
    QVERIFY(pane->titleLabel()->text().contains(QStringLiteral("传输协议消息")));
    // Counter is message byte 0, which is 05. Late starts at bit 128, so it reads bytes 16-17.
    // Those bytes come from the third packet as E8 03, giving 0x03E8 = 1000, and 1000 × 0.5 = 500
    // V.
    QCOMPARE(pane->rowTexts(), (QStringList{"Counter = 5", "Late = 500 V"}));

    // Unloading hides the pane and the column.
    child<QAction>("can1UnloadDbcAction")->trigger();
    QVERIFY(!decoding->database(1));
    QVERIFY(!pane->isVisibleTo(window.get()));
    QVERIFY(view->overviewView()->isColumnHidden(CanOverviewModel::MessageColumn));
    QCOMPARE(decoding->label(1)->text(), QStringLiteral("无DBC"));
}

void TestTraceDbcEndToEnd::choiceRememberedAndFailuresSayWhy()
{
    TraceDecoding *decoding = window->traceDecoding();
    // A working DBC is loaded first so the failed load below has something to keep.
    QVERIFY(decoding->loadDatabase(1, dbcPath));
    // A file that is no DBC: the box says why and channel 1 keeps its database.
    const QString notDbc = workDir->filePath("notes.txt");
    QVERIFY(TestSupport::writeFile(notDbc, "just some notes\n"));
    QString error;
    // A file without message definitions fails to load, and the error text says so.
    QVERIFY(!decoding->loadDatabase(1, notDbc, &error));
    QVERIFY(error.contains(QStringLiteral("没有找到报文定义")));
    QVERIFY(decoding->messageBox()->isVisible());
    QCOMPARE(decoding->messageBox()->windowTitle(), QStringLiteral("错误"));
    QVERIFY(decoding->messageBox()->text().contains(error));
    // The error box is shown without being modal, so the test continues while it is open.
    QVERIFY(!decoding->messageBox()->isModal());
    // The earlier database stays in use, stored under its absolute path, while the label reports
    // the failure.
    QCOMPARE(decoding->database(1)->path(), QFileInfo(dbcPath).absoluteFilePath());
    QCOMPARE(decoding->label(1)->text(), QStringLiteral("DBC加载失败"));
    QVERIFY(decoding->label(1)->toolTip().contains(QStringLiteral("仍在使用")));

    // The choice is remembered in the settings file and loaded at the next start.
    QVERIFY(TestSupport::readFile(workDir->filePath(TraceDecoding::SettingsFile)).contains("Channel1Dbc"));
    // A new window stands in for the next start: it loads channel 1's remembered DBC and leaves
    // channel 0 empty.
    window.reset();
    window = std::make_unique<MainWindow>();
    QVERIFY(!window->traceDecoding()->database(0));
    QVERIFY(window->traceDecoding()->database(1));
    // The DBC defines three messages: EEC1, CCVS1 and LongStatus.
    QCOMPARE(window->traceDecoding()->database(1)->messageCount(), 3);
    QCOMPARE(window->traceDecoding()->label(1)->text(), QStringLiteral("engine.dbc"));
    // The plot's sampler holds the same database object as the decoding side, and its tree lists
    // the signals.
    QCOMPARE(window->signalPlotDialog()->sampler().database(1), window->traceDecoding()->database(1));
    QVERIFY(signalItem(1, "EEC1", "EngSpeed"));

    // A remembered DBC that is gone by the next start says so.
    QVERIFY(QFile::remove(dbcPath));
    window.reset();
    window = std::make_unique<MainWindow>();
    decoding = window->traceDecoding();
    QVERIFY(!decoding->database(1));
    QCOMPARE(decoding->label(1)->text(), QStringLiteral("DBC加载失败"));
    QVERIFY(decoding->label(1)->toolTip().contains(QStringLiteral("无法打开文件")));
    QVERIFY(decoding->messageBox() &&
            decoding->messageBox()->text().contains(QStringLiteral("无法打开文件")));
}

void TestTraceDbcEndToEnd::plotOfRawBytesCursorsAndLargeData()
{
    SignalPlotDialog *plot = window->signalPlotDialog();
    plot->show();
    // Raw bytes 3-4 of the engine frame (Intel), typed into the dialog.
    plot->findChild<QComboBox *>("rawChannelComboBox")->setCurrentIndex(1);
    plot->findChild<QLineEdit *>("rawIdLineEdit")->setText("0CF00400");
    plot->findChild<QSpinBox *>("rawStartSpinBox")->setValue(3);
    plot->findChild<QSpinBox *>("rawCountSpinBox")->setValue(2);
    QTest::mouseClick(plot->findChild<QPushButton *>("rawAddButton"), Qt::LeftButton);
    QCOMPARE(plot->sampler().seriesCount(), 1);
    QCOMPARE(plot->sampler().series(0).title(), QStringLiteral("CAN1 0x0CF00400 字节3-4"));
    // The same curve again is refused with a message.
    QTest::mouseClick(plot->findChild<QPushButton *>("rawAddButton"), Qt::LeftButton);
    QCOMPARE(plot->sampler().seriesCount(), 1);
    QVERIFY(plot->findChild<QMessageBox *>("signalPlotMessageBox")->isVisible());

    // Frames at 0.1 s, 0.2 s, 0.3 s; a 3-byte frame has no bytes 3-4 and adds no point.
    receive(1, {frame(EngineSpeedId, "000000B036", 1000), frame(EngineSpeedId, "0000000040", 2000),
                frame(EngineSpeedId, "000000", 2500), frame(EngineSpeedId, "0000000001", 3000)});
    const SignalSeries &s = plot->sampler().series(0);
    // The values are read Intel, low byte first. B0 36 gives 0x36B0 = 14000, 00 40 gives 0x4000,
    // and 00 01 gives 0x0100 = 256. The three-byte frame at 0.25 s adds nothing.
    QCOMPARE(s.values, (QVector<double>{14000, 0x4000, 0x0100}));
    QCOMPARE(s.times, (QVector<double>{0.1, 0.2, 0.3}));

    // Cursors read the value in force at their time and the difference.
    plot->setCursorsVisible(true);
    // A cursor shows the last sample at or before its time. At 0.15 that is 14000 from 0.1 s, and
    // at 0.35 it is 256 from 0.3 s. The delta is B minus A, 256 − 14000 = −13744, and ΔT is 0.35 −
    // 0.15 = 0.2.
    plot->setCursorTimes(0.15, 0.35);
    auto *table = plot->findChild<QTableWidget *>("seriesTableWidget");
    QCOMPARE(table->item(0, SignalPlotDialog::CursorAColumn)->text(), QStringLiteral("14000"));
    QCOMPARE(table->item(0, SignalPlotDialog::CursorBColumn)->text(), QStringLiteral("256"));
    QCOMPARE(table->item(0, SignalPlotDialog::DeltaColumn)->text(), QStringLiteral("-13744"));
    QVERIFY(plot->findChild<QLabel *>("cursorLabel")->text().contains(QStringLiteral("ΔT = 0.2000 s")));
    double before = 0;
    // At 0.05 no sample precedes cursor A, so there is no value. The comma operator moves the
    // cursors before the query.
    QVERIFY(!(plot->setCursorTimes(0.05, 0.2), plot->valueAtCursor(0, 0, &before)));

    // Dragging a cursor with the mouse moves it; dragging elsewhere pans and stops following.
    plot->setFollow(false);
    plot->setTimeRange(0, 1);
    plot->setCursorTimes(0.5, 0.8);
    plot->replotNow();
    QCustomPlot *w = plot->plotWidget();
    const int y = w->axisRect()->center().y();
    const QPoint grab(int(w->xAxis->coordToPixel(0.5)), y);
    const QPoint drop(int(w->xAxis->coordToPixel(0.25)), y);
    // The press lands on cursor A. The move is sent as a QMouseEvent with the left button held,
    // and the release is at 0.25.
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, grab);
    QMouseEvent move(QEvent::MouseMove, drop, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, drop);
    // The cursor moved, and the time range did not.
    QVERIFY(qAbs(plot->cursorTime(0) - 0.25) < 0.01);
    QCOMPARE(plot->timeRange().first, 0.0);
    plot->setFollow(true);
    // Dragging from 0.6 to 0.4 grabs no cursor, so it pans: the range moves right by 0.2 and
    // following switches off.
    const QPoint from(int(w->xAxis->coordToPixel(0.6)), y);
    const QPoint to(int(w->xAxis->coordToPixel(0.4)), y);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent pan(QEvent::MouseMove, to, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &pan);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
    QVERIFY(!plot->isFollowing());
    QVERIFY(qAbs(plot->timeRange().first - 0.2) < 0.01);

    // Hundreds of thousands of points: all kept for the export, the plot draws them.
    const int points = 300000;
    QList<CanBusData> burst;
    for (int i = 0; i < points; ++i) {
        burst << frame(
            EngineSpeedId,
            QByteArray("000000" + QByteArray::number(i % 256, 16).rightJustified(2, '0') + "00").constData(),
            quint32(10000 + i));
        if (burst.size() == 20000) {
            receive(1, burst);
            burst.clear();
        }
    }
    // Every burst sample is kept, plus the three samples from earlier.
    QCOMPARE(plot->sampler().series(0).values.size(), points + 3);
    plot->findChild<QPushButton *>("fitButton")->click();
    QCOMPARE(plot->graph(0)->data()->size(), points + 3);
    // Fit spans from the first sample at 0.1 s to the last at 1.0 + 299999 / 10000 s.
    QCOMPARE(plot->timeRange().first, 0.1);
    QCOMPARE(plot->timeRange().second, 1.0 + (points - 1) / 10000.0);
    // The curve's own Y axis fits what is visible, with a margin of a twentieth on each side.
    QCOMPARE(plot->graph(0)->valueAxis()->range().lower, -0x4000 * 0.05);
    QCOMPARE(plot->graph(0)->valueAxis()->range().upper, 0x4000 * 1.05);
    // This window holds burst samples i = 0 to 255, whose values are 0 to 255, so the axis becomes
    // −12.75 to 267.75.
    plot->setTimeRange(1.0, 1.0 + 255.5 / 10000.0);
    plot->replotNow();
    QCOMPARE(plot->graph(0)->valueAxis()->range().lower, -255 * 0.05);
    QCOMPARE(plot->graph(0)->valueAxis()->range().upper, 255 * 1.05);
    const QString csv = workDir->filePath("raw.csv");
    qint64 rows = 0;
    // A null error pointer is accepted.
    QVERIFY(plot->exportCsv(csv, nullptr, &rows));
    QCOMPARE(rows, qint64(points + 3));
    const QStringList lines = csvLines(csv);
    // The file has a header line plus one line per sample. The last line is the last burst sample,
    // 299999 % 256 = 255.
    QCOMPARE(lines.size(), points + 4);
    QCOMPARE(lines.last(),
             QStringLiteral("%1,%2").arg(1.0 + (points - 1) / 10000.0, 0, 'f', 4).arg((points - 1) % 256));

    // "清除数据" keeps the curve, drops its samples; an unwritable export says why.
    plot->findChild<QPushButton *>("clearButton")->click();
    QCOMPARE(plot->sampler().seriesCount(), 1);
    QCOMPARE(plot->graph(0)->data()->size(), 0);
    QString error;
    // A path in a directory that does not exist makes the export fail with a non-empty error.
    QVERIFY(!plot->exportCsv(workDir->filePath("missing/dir/raw.csv"), &error));
    QVERIFY(!error.isEmpty());
}

QTEST_MAIN(TestTraceDbcEndToEnd)
#include "test_tracedbc_endtoend.moc"
