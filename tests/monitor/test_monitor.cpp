/*
 * Tests the CAN monitor and event log parts without a main window: BatchTimeFolder and MonitorTime
 * turn device stamps into wall-clock times, MonitorFormat and CanMonitorTable turn frames into
 * numbered, sortable rows, and EventLogTable turns event strings into rows and status labels. Row
 * limits, manual saves and background auto-saves into ./Record are observed through the
 * rowsDropped and autoSaveFinished signals, and finishRetiring waits for background writes. Tests
 * that write files run in a scoped work directory, and ModalBoxCatcher closes error boxes so
 * failing saves do not block. Times derive from the fixed T0.
 */
#include "can/batchtimefolder.h"
#include "can/monitortime.h"
#include "mainwindow/canmonitormodel.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/eventlogtable.h"
#include "mainwindow/monitorformat.h"
#include "modalboxcatcher.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

using TestSupport::readFile;

namespace
{
// Builds a frame for the tables; type and format are plain ints so a test can pass values outside
// the enums, such as -1.
CanBusData frame(quint32 id, const QByteArray &data, int type = CanBusTypes::ExtendedFrame,
                 int format = CanBusTypes::DataFrame, quint32 timeStamp = 0)
{
    CanBusData f;
    f.canid = id;
    f.data = data;
    f.frameType = CanBusTypes::FrameType(type);
    f.frameFormat = CanBusTypes::FrameFormat(format);
    f.timeStamp = timeStamp;
    return f;
}

// Display text of every column of one row, in column order.
QStringList rowTexts(const QAbstractItemModel *model, int row)
{
    QStringList out;
    for (int c = 0; c < model->columnCount(); ++c)
        out << model->data(model->index(row, c)).toString();
    return out;
}

// Fixed local reference time; rows built from it show 2024-03-05T08:09:10.120.
const QDateTime T0(QDate(2024, 3, 5), QTime(8, 9, 10, 120));

QString cell(const QAbstractItemModel *model, int row, int column)
{
    return model->index(row, column).data().toString();
}

// A monitor record timed at T0, received unless sent is given, whose frame carries time stamp 0.
MonitorRecord record(quint32 id, const QByteArray &data, bool sent = false)
{
    return MonitorRecord::fromFrame(frame(id, data), MonitorTime::localMs(T0), sent);
}
} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT
private slots:
    void timeFolding_data();
    void timeFolding();
    void timeTextAcrossMidnight();

    void rowFormatting_data();
    void rowFormatting();
    void numberAndLengthTexts_data();
    void numberAndLengthTexts();
    void clearRestartsNumbering();
    void pauseToggles();
    void rowsOfARefreshGoInTogether();
    void sortingByHeader();
    void followedViewRepaintsAgain();

    void saveFormats_data();
    void saveFormats();
    void unwritableSaveKeepsRows();

    void rowLimit_data();
    void rowLimit();
    void autoSaveFailureDropsRowsWithoutModalLoop();
    void fullTableDroppedAtOnceAndSavedInBackground();
    void autoSaveFinishesOnDestruction();
    void autoSavesOfOneSecondReplaceEachOther();
    void saveDialogSuffixFollowsFilter_data();
    void saveDialogSuffixFollowsFilter();

    void eventLabels_data();
    void eventLabels();
    void eventRowsAndLimit();
    void eventPauseDisconnects();
    void eventSaveFormat();
};

// ---------------------------------------------------------------- time stamps

void TestMonitor::timeFolding_data()
{
    // 1234 is 123.4 ms; the offsets are the expected whole milliseconds after the first frame.
    QTest::addColumn<QList<quint32>>("stamps"); // 0.1 ms units
    QTest::addColumn<QList<int>>("offsets");

    QTest::newRow("single frame") << QList<quint32>{12345} << QList<int>{0};
    // Only whole milliseconds count: 123, 125 and 124 ms give 0, then +2, then 2 again, because
    // the small step back is not taken.
    QTest::newRow("123.4 125.0 124.0 never go back")
        << QList<quint32>{1234, 1250, 1240} << QList<int>{0, 2, 2};
    // 999 ms followed by 1 ms is read as crossing into the next second: 1000 + 1 - 999 = 2.
    QTest::newRow("999.0 then 1.0 wraps once") << QList<quint32>{9990, 10} << QList<int>{0, 2};
    // 123.9 ms counts as 123, and 124.0 and 124.9 both count as 124, so the offsets are 0, 1, 1.
    QTest::newRow("sub-ms part ignored") << QList<quint32>{1239, 1240, 1249} << QList<int>{0, 1, 1};
    // 10005 ms and 25007 ms keep only 5 and 7 within their second, so the offset is 2.
    QTest::newRow("seconds ignored") << QList<quint32>{100000 + 50, 250000 + 70} << QList<int>{0, 2};
    // 100, then 900, then 50 ms: the 50 is taken as the next second, 1050 - 100 = 950.
    QTest::newRow("later smaller ms folds onto the running maximum")
        << QList<quint32>{1000, 9000, 500} << QList<int>{0, 800, 950};
    // 0, 500, 1500 and 2500 ms are 0 or 500 within their second, so every later frame stays at
    // 500.
    QTest::newRow("more than a second folded")
        << QList<quint32>{0, 5000, 15000, 25000} << QList<int>{0, 500, 500, 500};
}

void TestMonitor::timeFolding()
{
    QFETCH(QList<quint32>, stamps);
    QFETCH(QList<int>, offsets);

    const qint64 t0 = MonitorTime::localMs(T0);
    // Two folders fed the same stamps: one returns offsets, the other absolute times, and the two
    // must agree.
    BatchTimeFolder folder(t0);
    BatchTimeFolder again(t0);
    QList<int> got;
    for (quint32 s : stamps) {
        got << folder.next(s);
        // nextTime must equal T0 plus the offset the first folder gave, in the monitor's text
        // format.
        QCOMPARE(MonitorTime::text(again.nextTime(s)), T0.addMSecs(got.last()).toString("yyyy-MM-ddThh:mm:ss.zzz"));
    }
    QCOMPARE(got, offsets);
}

void TestMonitor::timeTextAcrossMidnight()
{
    const QDateTime late(QDate(2024, 12, 31), QTime(23, 59, 59, 999));
    const qint64 t = MonitorTime::localMs(late);
    QCOMPARE(MonitorTime::text(t), QStringLiteral("2024-12-31T23:59:59.999"));
    // Two milliseconds past the last millisecond of the year roll day, month and year over.
    QCOMPARE(MonitorTime::text(t + 2), QStringLiteral("2025-01-01T00:00:00.001"));
    QCOMPARE(MonitorFormat::timeText(T0), QStringLiteral("2024-03-05T08:09:10.120"));
    // localMs and toDateTime convert T0 there and back without loss.
    QCOMPARE(MonitorTime::toDateTime(MonitorTime::localMs(T0)), T0);
    // The clock of the receive path gives today's local time.
    const qint64 now = MonitorTime::nowLocalMs();
    QVERIFY(qAbs(now - MonitorTime::localMs(QDateTime::currentDateTime())) < 1000);
}

// ---------------------------------------------------------------- rows

void TestMonitor::rowFormatting_data()
{
    QTest::addColumn<bool>("sent");
    QTest::addColumn<CanBusData>("f");
    QTest::addColumn<QStringList>("texts"); // columns 2..7

    QTest::newRow("received extended 8 bytes")
        << false << frame(0x0CF00400, QByteArray::fromHex("0102030405060708"))
        << QStringList{"接收", "0x0CF00400", "扩展帧", "数据帧", "8", "01 02 03 04 05 06 07 08 "};
    QTest::newRow("sent standard lower-case hex up")
        << true << frame(0x7ab, QByteArray::fromHex("abcdef"), CanBusTypes::StandardFrame)
        << QStringList{"发送", "0x000007AB", "标准帧", "数据帧", "3", "AB CD EF "};
    QTest::newRow("remote without data")
        << false << frame(0x18FEF100, QByteArray(), CanBusTypes::ExtendedFrame, CanBusTypes::RemoteFrame)
        << QStringList{"接收", "0x18FEF100", "扩展帧", "远程帧", "0", ""};
    // Unknown values show as extended and remote; the single zero byte still prints as "00 ".
    QTest::newRow("unknown type and format count as extended and remote")
        << false << frame(0x1FFFFFFF, QByteArray(1, '\0'), -1, -1)
        << QStringList{"接收", "0x1FFFFFFF", "扩展帧", "远程帧", "1", "00 "};
}

void TestMonitor::rowFormatting()
{
    QFETCH(bool, sent);
    QFETCH(CanBusData, f);
    QFETCH(QStringList, texts);

    // Channel 0 table with a real view attached, so widths and the current index can be checked.
    CanMonitorTable table(0);
    QTableView view;
    table.setupView(&view);
    table.addCanRow(T0, sent, f);

    CanMonitorModel *model = table.model();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(rowTexts(model, 0), QStringList({"000001", "2024-03-05T08:09:10.120"}) + texts);
    // 0x84 is Qt::AlignHCenter | Qt::AlignVCenter, expected on every column but the data column.
    for (int c = 0; c < 7; ++c)
        QCOMPARE(model->index(0, c).data(Qt::TextAlignmentRole).toInt(), 0x84);
    QVERIFY(!model->index(0, 7).data(Qt::TextAlignmentRole).isValid()); // data column is not centred
    // Adding a row makes its data cell current.
    QCOMPARE(view.currentIndex(), model->index(0, 7));

    const QStringList headers = {"序号",   "时间",   "方向", "帧ID",
                                 "帧类型", "帧格式", "长度", "数据(十六进制)"};
    const QList<int> widths = {70, 165, 55, 80, 55, 55, 50, 170};
    for (int c = 0; c < 8; ++c) {
        QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), headers.at(c));
        // The widths are lower bounds, since the font may call for more.
        QVERIFY2(view.columnWidth(c) >= widths.at(c), qPrintable(QString::number(c)));
    }
    // Wide enough for the widest identifier, time and data in the view's font: never cut to "…".
    const QFontMetrics fm = view.fontMetrics();
    QVERIFY(view.columnWidth(1) > fm.horizontalAdvance(QStringLiteral("2024-12-31T23:59:59.999")));
    QVERIFY(view.columnWidth(3) > fm.horizontalAdvance(QStringLiteral("0x1FFFFFFF")));
    QVERIFY(view.columnWidth(7) > fm.horizontalAdvance(QStringLiteral("FF FF FF FF FF FF FF FF ")));
    QVERIFY(view.isSortingEnabled());
    QVERIFY(view.verticalHeader()->isHidden());
}

void TestMonitor::numberAndLengthTexts_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("texts"); // number, length

    // Numbers are decimal, zero-padded to at least six digits; lengths are upper-case hex without
    // padding, so 15 gives "F" and 300000 gives "493E0".
    QTest::newRow("0") << 0 << QStringList{"000000", "0"};
    QTest::newRow("8") << 8 << QStringList{"000008", "8"};
    QTest::newRow("15") << 15 << QStringList{"000015", "F"};
    QTest::newRow("16") << 16 << QStringList{"000016", "10"};
    QTest::newRow("64") << 64 << QStringList{"000064", "40"};
    QTest::newRow("300000") << 300000 << QStringList{"300000", "493E0"};
    QTest::newRow("999999") << 999999 << QStringList{"999999", "F423F"};
    // Padding never truncates: a seven-digit number keeps all seven digits.
    QTest::newRow("1000000 takes a seventh digit") << 1000000 << QStringList{"1000000", "F4240"};
    QTest::newRow("12345678") << 12345678 << QStringList{"12345678", "BC614E"};
}

void TestMonitor::numberAndLengthTexts()
{
    QFETCH(int, value);
    QFETCH(QStringList, texts);
    QCOMPARE(MonitorFormat::numberText(value), texts.at(0));
    QCOMPARE(MonitorFormat::lengthText(value), texts.at(1));
}

void TestMonitor::clearRestartsNumbering()
{
    CanMonitorTable table(1);
    for (int i = 0; i < 3; ++i)
        table.addCanRow(T0, false, frame(i, QByteArray()));
    QCOMPARE(cell(table.model(), 2, 0), QStringLiteral("000003"));
    // Clearing drops the rows and restarts numbering at 000001.
    table.doClear();
    QCOMPARE(table.model()->rowCount(), 0);
    table.addCanRow(T0, true, frame(9, QByteArray()));
    QCOMPARE(cell(table.model(), 0, 0), QStringLiteral("000001"));
}

void TestMonitor::pauseToggles()
{
    CanMonitorTable table(0);
    QPushButton button;
    // The button is labelled for the running state as soon as it is attached.
    table.setPauseButton(&button);
    QCOMPARE(button.text(), QStringLiteral("暂停"));
    QVERIFY(!table.isPaused());
    // Each call flips the state and the button text.
    table.doPause();
    QCOMPARE(button.text(), QStringLiteral("继续"));
    QVERIFY(table.isPaused());
    table.doPause();
    QCOMPARE(button.text(), QStringLiteral("暂停"));
    QVERIFY(!table.isPaused());
}

void TestMonitor::rowsOfARefreshGoInTogether()
{
    // The rows a refresh takes from the router go in with one insertion, numbered in order.
    CanMonitorTable table(0);
    // Counts rowsInserted signals; the three rows must arrive in one of them.
    QSignalSpy inserted(table.model(), &QAbstractItemModel::rowsInserted);
    const MonitorRecord rows[] = {record(1, {}), record(2, {}, true), record(3, {})};
    // Rows are numbered 000001 to 000003 in array order, and the second keeps its sent direction.
    table.addRows(rows, 3);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(table.model()->rowCount(), 3);
    QCOMPARE(cell(table.model(), 0, 3), QStringLiteral("0x00000001"));
    QCOMPARE(cell(table.model(), 1, 2), QStringLiteral("发送"));
    QCOMPARE(cell(table.model(), 2, 0), QStringLiteral("000003"));
}

void TestMonitor::sortingByHeader()
{
    // Sorting orders rows by what the cells read; new rows then come at the end, numbered on.
    CanMonitorTable table(0);
    QTableView view;
    table.setupView(&view);
    table.addCanRow(T0.addMSecs(5), false, frame(0x300, QByteArray::fromHex("0102")));
    table.addCanRow(T0.addMSecs(1), true, frame(0x100, QByteArray::fromHex("01"), CanBusTypes::StandardFrame));
    table.addCanRow(T0.addMSecs(3), false, frame(0x200, QByteArray::fromHex("00FF")));
    // The current index is put on row 0 (id 0x300) to see that it follows its row through the
    // sort.
    view.setCurrentIndex(table.model()->index(0, 3)); // on 0x300
    view.sortByColumn(3, Qt::AscendingOrder);
    QCOMPARE(cell(table.model(), 0, 3), QStringLiteral("0x00000100"));
    QCOMPARE(cell(table.model(), 0, 0), QStringLiteral("000002")); // numbers move with their rows
    // 0x300 sorts last of the three, so the current row is now row 2.
    QCOMPARE(view.currentIndex().row(), 2);                        // the current row moved along
    view.sortByColumn(7, Qt::AscendingOrder);                      // "00 FF " < "01 " < "01 02 "
    QCOMPARE(cell(table.model(), 0, 3), QStringLiteral("0x00000200"));
    QCOMPARE(cell(table.model(), 2, 3), QStringLiteral("0x00000300"));
    // Latest time first: the row at T0 plus 5 ms.
    view.sortByColumn(1, Qt::DescendingOrder);
    QCOMPARE(cell(table.model(), 0, 1), T0.addMSecs(5).toString("yyyy-MM-ddThh:mm:ss.zzz"));
    view.sortByColumn(2, Qt::AscendingOrder); // "发送" before "接收"
    QCOMPARE(cell(table.model(), 0, 2), QStringLiteral("发送"));
    // Text order puts the standard frame last.
    view.sortByColumn(4, Qt::AscendingOrder); // "扩展帧" before "标准帧"
    QCOMPARE(cell(table.model(), 2, 4), QStringLiteral("标准帧"));
    // A row added after sorting goes at the end, not into sort order, and is numbered 000004.
    table.addCanRow(T0, false, frame(0x50, QByteArray()));
    QCOMPARE(cell(table.model(), 3, 3), QStringLiteral("0x00000050"));
    QCOMPARE(cell(table.model(), 3, 0), QStringLiteral("000004"));
}

void TestMonitor::followedViewRepaintsAgain()
{
    // Batches that come quickly after each other hold the view's repaint for a moment; it must come back.
    CanMonitorTable table(0);
    QTableView view;
    table.setupView(&view);
    view.show();
    // The view is shown and exposed before rows are added.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    table.addCanRow(T0, false, frame(1, QByteArray()));
    QVERIFY(view.viewport()->updatesEnabled()); // the first batch of a period paints at once
    table.addCanRow(T0, false, frame(2, QByteArray()));
    // A second batch within the period turns viewport updates off.
    QVERIFY(!view.viewport()->updatesEnabled());
    // The current index still follows the newest row while painting is held.
    QCOMPARE(view.currentIndex(), table.model()->index(1, 7));
    // Updates must come back on within a second without any further row.
    QTRY_VERIFY_WITH_TIMEOUT(view.viewport()->updatesEnabled(), 1000);

    // A hidden view is never held.
    view.hide();
    table.addCanRow(T0, false, frame(3, QByteArray()));
    table.addCanRow(T0, false, frame(4, QByteArray()));
    // Both rows went in, and updates stayed on.
    QVERIFY(view.viewport()->updatesEnabled());
}

// ---------------------------------------------------------------- saving

void TestMonitor::saveFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");

    // CSV uses commas without header padding; a remote frame without data ends after its length,
    // with no empty data field.
    const QByteArray csv = "序号,时间,方向,帧ID,帧类型,帧格式,长度,数据(十六进制)\n"
                           "000001,2024-03-05T08:09:10.120,接收,0x0CF00400,扩展帧,数据帧,2,0A FF \n"
                           "000002,2024-03-05T08:09:10.120,发送,0x000007FF,标准帧,远程帧,0\n";
    // The text header pads the number and time columns with extra tabs; data lines use one tab per
    // field.
    const QByteArray text = "序号\t\t\t时间\t\t\t方向\t\t帧ID\t帧类型\t帧格式\t长度\t数据(十六进制)\n"
                            "000001\t2024-03-05T08:09:10.120\t接收\t0x0CF00400\t扩展帧\t数据帧\t2\t0A FF \n"
                            "000002\t2024-03-05T08:09:10.120\t发送\t0x000007FF\t标准帧\t远程帧\t0\n";
    QTest::newRow(".csv is comma separated") << "a.csv" << csv;
    // Only a lower-case ".csv" selects the comma format; ".CSV" and every other name get tab text.
    QTest::newRow(".CSV is text") << "a.CSV" << text;
    QTest::newRow(".txt is text") << "a.txt" << text;
    QTest::newRow("no extension is text") << "ORN-CAN0-DATA-x" << text;
}

void TestMonitor::saveFormats()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);

    TestSupport::ScopedWorkDir dir;
    CanMonitorTable table(0);
    table.addCanRow(T0, false, frame(0x0CF00400, QByteArray::fromHex("0aff")));
    table.addCanRow(T0, true,
                    frame(0x7FF, QByteArray(), CanBusTypes::StandardFrame, CanBusTypes::RemoteFrame));
    // Saving leaves the rows in the table.
    QVERIFY(table.saveModel(dir.filePath(name)));
    QCOMPARE(readFile(dir.filePath(name)), content);
    QCOMPARE(table.model()->rowCount(), 2);
}

void TestMonitor::unwritableSaveKeepsRows()
{
    TestSupport::ScopedWorkDir dir;
    CanMonitorTable table(0);
    table.addCanRow(T0, false, frame(1, QByteArray()));
    // The folder does not exist, so the file cannot be opened.
    const QString bad = dir.filePath("missing-folder/x.csv");
    // Catches the error box so saveModel can return.
    ModalBoxCatcher boxes;
    QVERIFY(!table.saveModel(bad));
    QCOMPARE(boxes.titles, QStringList{"错误"});
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("%1 文件保存失败 !").arg(bad)});
    QCOMPARE(table.model()->rowCount(), 1);
    QVERIFY(!table.saveModel(QString())); // empty name: nothing, no box
    QCOMPARE(boxes.texts.size(), 1);
}

void TestMonitor::rowLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("autoSave");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("batched");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("drops");
    QTest::addColumn<int>("savedRows"); // rows in the last auto-save file, -1 none

    QTest::newRow("below limit") << 5 << true << 4 << false << 4 << 0 << -1;
    QTest::newRow("at limit, saved") << 5 << true << 5 << false << 0 << 1 << 5;
    QTest::newRow("at limit, not saved") << 5 << false << 5 << false << 0 << 1 << -1;
    // Limit 5 with 7 rows: rows 1 to 5 reach the limit and are dropped and saved, and rows 6 and 7
    // remain, numbered 000001 and 000002.
    QTest::newRow("past limit continues numbering anew") << 5 << true << 7 << false << 2 << 1 << 5;
    // 12 rows in one batch: drops at rows 5 and 10, 2 rows left; the last drop's file holds 5
    // rows.
    QTest::newRow("batch across limit twice") << 5 << true << 12 << true << 2 << 2 << 5;
    // Limit 0: each row is dropped as it arrives, and nothing is kept.
    QTest::newRow("limit 0 keeps nothing") << 0 << false << 3 << false << 0 << 3 << -1;
    // With auto-save on, each single-row drop writes a file of one row.
    QTest::newRow("limit 0 saves every row") << 0 << true << 3 << true << 0 << 3 << 1;
}

void TestMonitor::rowLimit()
{
    QFETCH(int, limit);
    QFETCH(bool, autoSave);
    QFETCH(int, rows);
    QFETCH(bool, batched);
    QFETCH(int, left);
    QFETCH(int, drops);
    QFETCH(int, savedRows);

    TestSupport::ScopedWorkDir dir;
    QVERIFY(QDir().mkpath("Record"));
    CanMonitorTable table(1);
    QCheckBox box;
    box.setChecked(autoSave);
    table.setAutoSaveCheckBox(&box);
    table.setMaxRows(limit);
    // Each rowsDropped carries the dropped row count and the auto-save file path.
    QSignalSpy dropped(&table, &CanMonitorTable::rowsDropped);

    if (batched) {
        QVector<MonitorRecord> batch;
        for (int i = 0; i < rows; ++i)
            batch << record(quint32(i), QByteArray(1, char(i)));
        table.addRows(batch.constData(), batch.size());
    } else {
        for (int i = 0; i < rows; ++i)
            table.addCanRow(T0, false, frame(i, QByteArray(1, char(i))));
    }

    QCOMPARE(table.model()->rowCount(), left);
    QCOMPARE(dropped.count(), drops);
    // Whatever remains was numbered anew from 000001 after the last drop.
    if (left > 0)
        QCOMPARE(cell(table.model(), 0, 0), QStringLiteral("000001"));
    table.finishRetiring(); // auto-saves are written in the background
    const QStringList files = QDir("Record").entryList(QDir::Files);
    if (savedRows < 0) {
        QVERIFY(files.isEmpty());
        return;
    }
    // Files written within one second share a name and overwrite each other.
    QVERIFY(!files.isEmpty());
    for (const QString &f : files)
        QVERIFY2(QRegularExpression("^ORN-CAN1-Auto-DATA-\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.txt$")
                     .match(f)
                     .hasMatch(),
                 qPrintable(f));
    // Path written for the last drop, taken from its second argument.
    const QString lastFile = dropped.last().at(1).toString();
    QVERIFY(lastFile.startsWith("./Record/ORN-CAN1-Auto-DATA-"));
    const QList<QByteArray> lines = readFile(lastFile).split('\n');
    QCOMPARE(lines.size(), savedRows + 2); // header, rows, empty tail after the last "\n"
    QVERIFY(lines.first().startsWith("序号\t\t\t时间"));
}

void TestMonitor::autoSaveFailureDropsRowsWithoutModalLoop()
{
    TestSupport::ScopedWorkDir dir; // no "Record" folder: auto-save cannot write
    CanMonitorTable table(0);
    QCheckBox box;
    box.setChecked(true);
    table.setAutoSaveCheckBox(&box);
    // Limit 2 with 5 rows: drops after rows 2 and 4, leaving one row.
    table.setMaxRows(2);
    ModalBoxCatcher boxes;
    QVector<MonitorRecord> batch;
    for (int i = 0; i < 5; ++i)
        batch << record(quint32(i), QByteArray());
    table.addRows(batch.constData(), batch.size()); // returns without waiting for the file or a click
    QCOMPARE(table.model()->rowCount(), 1);
    // The spy is made after addRows; both finish signals must still come during finishRetiring.
    QSignalSpy finished(&table, &CanMonitorTable::autoSaveFinished);
    table.finishRetiring();
    QCOMPARE(finished.count(), 2);
    // The second argument is the success flag, false here.
    QCOMPARE(finished.at(0).at(1).toBool(), false);
    // Collects the error boxes now rather than waiting for the catcher's timer.
    boxes.sweep();
    // The box names the auto-save path under ./Record.
    QCOMPARE(boxes.titles.value(0), QStringLiteral("错误"));
    QVERIFY(boxes.texts.value(0).startsWith("./Record/ORN-CAN0-Auto-DATA-"));
    QVERIFY(boxes.texts.value(0).endsWith(".txt 文件保存失败 !"));
}

void TestMonitor::fullTableDroppedAtOnceAndSavedInBackground()
{
    // At the limit the view is empty at once; the old rows are written by a background thread, and
    // the file is the one a direct save would have written.
    TestSupport::ScopedWorkDir dir;
    QVERIFY(QDir().mkpath("Record"));
    // 2006 rows go in first, then one more reaches the limit.
    const int limit = 2007;
    CanMonitorTable table(0);
    QTableView view;
    table.setupView(&view);
    view.setColumnWidth(7, 321);
    const int timeWidth = view.columnWidth(1);
    view.show();
    QCheckBox box;
    box.setChecked(true);
    table.setAutoSaveCheckBox(&box);
    table.setMaxRows(limit);
    QSignalSpy dropped(&table, &CanMonitorTable::rowsDropped);

    QVector<MonitorRecord> batch;
    for (int i = 0; i < limit - 1; ++i)
        batch << record(quint32(i), QByteArray(i % 9, char(i)), i % 2);
    table.addRows(batch.constData(), batch.size());
    // Direct save of the first 2006 rows, to compare with the auto-save later.
    QVERIFY(table.saveModel(dir.filePath("direct.txt")));
    CanMonitorModel *model = table.model();
    table.addCanRow(T0, false, frame(0x7FF, QByteArray(), CanBusTypes::StandardFrame, CanBusTypes::RemoteFrame));

    QCOMPARE(dropped.count(), 1);
    // The drop reports all 2007 rows.
    QCOMPARE(dropped.at(0).at(0).toInt(), limit);
    // The same model object is emptied rather than swapped, so the view stays attached and keeps
    // its column widths.
    QCOMPARE(table.model(), model);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(view.model(), model);
    QCOMPARE(view.columnWidth(7), 321); // the user's widths stay
    QCOMPARE(view.columnWidth(1), timeWidth);

    table.addCanRow(T0, true, frame(5, QByteArray())); // traffic goes on meanwhile
    // New traffic is numbered from 000001 while the old rows are still being written.
    QCOMPARE(cell(model, 0, 0), QStringLiteral("000001"));
    table.finishRetiring();
    QCOMPARE(table.pendingAutoSaves(), 0);

    const QByteArray direct = readFile(dir.filePath("direct.txt"));
    const QByteArray autoSaved = readFile(dropped.at(0).at(1).toString());
    QVERIFY(autoSaved.startsWith(direct));
    // The auto-save is the direct file plus one line for row 2007, numbered 002007.
    QCOMPARE(autoSaved.mid(direct.size()),
             QByteArray("%1\t2024-03-05T08:09:10.120\t接收\t0x000007FF\t标准帧\t远程帧\t0\n")
                 .replace("%1", MonitorFormat::numberText(limit).toLatin1()));

    // "清除" empties the table the same way, without a file.
    table.doClear();
    QCOMPARE(model->rowCount(), 0);
    table.finishRetiring();
    // Still only the one auto-save file: clearing wrote none.
    QCOMPARE(QDir("Record").entryList(QDir::Files).size(), 1);
}

void TestMonitor::autoSaveFinishesOnDestruction()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(QDir().mkpath("Record"));
    const int limit = 3000;
    QString fileName;
    {
        // The table lives in an inner scope, so it is destroyed before the file is read.
        CanMonitorTable table(1);
        QCheckBox box;
        box.setChecked(true);
        table.setAutoSaveCheckBox(&box);
        table.setMaxRows(limit);
        QSignalSpy dropped(&table, &CanMonitorTable::rowsDropped);
        QVector<MonitorRecord> batch;
        for (int i = 0; i < limit; ++i)
            batch << record(quint32(i), QByteArray(8, 'x'));
        table.addRows(batch.constData(), batch.size());
        // File name taken from the drop before the table goes away.
        fileName = dropped.at(0).at(1).toString();
    } // closing the program must not leave a half-written auto-save
    // 3000 rows plus the header line, so destruction waited for the whole file.
    QCOMPARE(readFile(fileName).count('\n'), limit + 1);

    // An unwritable auto-save of a large table: one box, rows gone, nothing left behind.
    TestSupport::ScopedWorkDir noRecord;
    CanMonitorTable table(0);
    QCheckBox box;
    box.setChecked(true);
    table.setAutoSaveCheckBox(&box);
    table.setMaxRows(limit);
    ModalBoxCatcher boxes;
    QVector<MonitorRecord> batch;
    for (int i = 0; i < limit; ++i)
        batch << record(quint32(i), QByteArray());
    table.addRows(batch.constData(), batch.size());
    // The rows are gone at once, even though writing them will fail.
    QCOMPARE(table.model()->rowCount(), 0);
    table.finishRetiring();
    boxes.sweep();
    // Exactly one box for the one failed save.
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY(boxes.texts.first().endsWith(".txt 文件保存失败 !"));
    QCOMPARE(table.pendingAutoSaves(), 0);
}

void TestMonitor::autoSavesOfOneSecondReplaceEachOther()
{
    // A table still being written when the next save of the same second starts: the file must end
    // up as the newer save, not as a mix of both.
    TestSupport::ScopedWorkDir dir;
    QVERIFY(QDir().mkpath("Record"));
    const int limit = 2001;
    CanMonitorTable table(0);
    QCheckBox box;
    box.setChecked(true);
    table.setAutoSaveCheckBox(&box);
    table.setMaxRows(limit);
    QSignalSpy dropped(&table, &CanMonitorTable::rowsDropped);
    // Waits for the first half of a second so both fills probably fall in the same second; if they
    // do not, the test is skipped below.
    QTRY_VERIFY_WITH_TIMEOUT(QTime::currentTime().msec() < 500, 2000); // all saves within one second

    // Adds count identical rows in one batch; a count equal to the limit drops them all at once.
    auto fill = [&](quint32 id, const QByteArray &data, int count) {
        QVector<MonitorRecord> batch;
        for (int i = 0; i < count; ++i)
            batch << record(id, data);
        table.addRows(batch.constData(), batch.size());
    };
    fill(0x100, QByteArray(8, 'x'), limit);
    fill(0x200, QByteArray(1, 'y'), limit); // shorter lines than the first
    QCOMPARE(dropped.count(), 2);
    const QString name = dropped.at(0).at(1).toString();
    if (dropped.at(1).at(1).toString() != name)
        QSKIP("the saves fell into two seconds");
    table.finishRetiring();
    QByteArray saved = readFile(name);
    // Header plus 2001 lines, all from the second fill.
    QCOMPARE(saved.count('\n'), limit + 1);
    QCOMPARE(saved.count("0x00000200"), limit);
    QVERIFY(!saved.contains("0x00000100"));

    // A small table saved after a large one of the same second.
    fill(0x300, QByteArray(8, 'x'), limit);
    // The limit is lowered to 3, so the next save is much smaller than the one before it.
    table.setMaxRows(3);
    fill(0x400, QByteArray(), 3);
    QCOMPARE(dropped.count(), 4);
    if (dropped.at(3).at(1).toString() != name)
        QSKIP("the saves fell into two seconds");
    table.finishRetiring();
    saved = readFile(name);
    // Header plus three rows: the larger earlier file left no tail behind.
    QCOMPARE(saved.count('\n'), 4);
    QCOMPARE(saved.count("0x00000400"), 3);
    QVERIFY(!saved.contains("0x00000300"));
}

void TestMonitor::saveDialogSuffixFollowsFilter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("saved");

    // A suffix taken from the chosen filter is added only when none was typed.
    QTest::newRow("csv filter, no suffix") << "a" << "CSV文件 (*.csv)" << "a.csv";
    QTest::newRow("text filter, no suffix") << "a" << "文本文件 (*.txt)" << "a.txt";
    // The all-files filter "*.*" adds nothing.
    QTest::newRow("all files, no suffix") << "ORN-CAN0-DATA-x" << "所有文件 (*.*)" << "ORN-CAN0-DATA-x";
    QTest::newRow("typed suffix wins") << "a.txt" << "CSV文件 (*.csv)" << "a.txt";
    // An empty name, as from a cancelled dialog, stays empty.
    QTest::newRow("cancelled") << "" << "CSV文件 (*.csv)" << "";
}

void TestMonitor::saveDialogSuffixFollowsFilter()
{
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    QFETCH(QString, saved);
    QCOMPARE(CanMonitorTable::withFilterSuffix(typed, filter), saved);
}

// ---------------------------------------------------------------- event log

void TestMonitor::eventLabels_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("tired");
    QTest::addColumn<QString>("lock");

    // Starting label texts, so a row can show that a label was left untouched.
    const QString t0 = "tired-before", l0 = "lock-before";
    // Type 1 always sets the tired label from the info; type 0 sets the lock label only for some
    // infos.
    QTest::newRow("tired already") << 1 << "驾驶员已疲劳，请休息"
                                   << "疲劳驾驶"
                                   << "状态：已疲劳" << l0;
    QTest::newRow("tired soon") << 1 << "即将疲劳驾驶"
                                << "疲劳驾驶"
                                << "状态：即将疲劳" << l0;
    QTest::newRow("tired other") << 1 << "休息完成"
                                 << "疲劳驾驶"
                                 << "状态：未疲劳" << l0;
    QTest::newRow("lock bind") << 0 << "终端绑定成功"
                               << "销贷锁车" << t0 << "ECU状态：终端绑定成功";
    QTest::newRow("lock lock") << 0 << "锁车(限速)"
                               << "销贷锁车" << t0 << "ECU状态：锁车(限速)";
    QTest::newRow("lock unbind") << 0 << "解绑"
                                 << "销贷锁车" << t0 << "ECU状态：解绑";
    QTest::newRow("lock other leaves label") << 0 << "握手超时"
                                             << "销贷锁车" << t0 << l0;
    QTest::newRow("ota") << 2 << "诊断会话控制(02)"
                         << "OTA升级" << t0 << l0;
    // Type 3 leaves both labels, even when its text contains words that types 0 and 1 react to.
    QTest::newRow("triggers have no category") << 3 << "已疲劳 绑定"
                                               << "" << t0 << l0;
    QTest::newRow("eol has no category") << 4 << "x"
                                         << "" << t0 << l0;
}

void TestMonitor::eventLabels()
{
    QFETCH(int, type);
    QFETCH(QString, info);
    QFETCH(QString, category);
    QFETCH(QString, tired);
    QFETCH(QString, lock);

    EventLogTable log;
    // The labels start with the texts the data rows expect for "left untouched".
    QLabel tiredLabel("tired-before"), lockLabel("lock-before");
    log.setStatusLabels(&tiredLabel, &lockLabel);
    // Given an explicit time, so the row shows T0.
    log.addEvent(type, info, T0);
    QCOMPARE(tiredLabel.text(), tired);
    QCOMPARE(lockLabel.text(), lock);
    QCOMPARE(rowTexts(log.model(), 0), QStringList({"000001", "2024-03-05T08:09:10.120", category, info}));
    // Every column, the content too, is centred.
    for (int c = 0; c < 4; ++c)
        QCOMPARE(log.model()->item(0, c)->textAlignment(), Qt::Alignment(0x84));
}

void TestMonitor::eventRowsAndLimit()
{
    EventLogTable log;
    QTableView view;
    // Setting the view up turns the grid off and makes the content column 400 wide.
    log.setupView(&view);
    QVERIFY(!view.showGrid());
    QCOMPARE(view.columnWidth(3), 400);
    // Limit 3 for this log.
    log.setMaxRows(3);
    log.addEvent(2, "a", T0);
    log.addEvent(2, "b", T0);
    QCOMPARE(log.model()->item(1, 0)->text(), QStringLiteral("000002"));
    // The newest row's content cell becomes current.
    QCOMPARE(view.currentIndex(), log.model()->index(1, 3));
    log.addEvent(2, "c", T0); // reaches the limit: dropped, never saved
    QCOMPARE(log.model()->rowCount(), 0);
    log.addEvent(2, "d", T0);
    // Numbering restarts after the drop.
    QCOMPARE(log.model()->item(0, 0)->text(), QStringLiteral("000001"));
    log.doClear();
    QCOMPARE(log.model()->rowCount(), 0);
}

// A minimal QObject with the signal shape this test connects to the log.
class EventSource : public QObject
{
    Q_OBJECT
signals:
    void eventInfo(int type, QString info);
};

void TestMonitor::eventPauseDisconnects()
{
    EventSource source;
    EventLogTable log;
    QLabel tiredLabel("-"), lockLabel("-");
    QPushButton pause(QStringLiteral("暂停"));
    log.setStatusLabels(&tiredLabel, &lockLabel);
    log.setPauseButton(&pause);
    // The log is given a function that makes the connection, so it can disconnect on pause and
    // call the function again on resume.
    log.setEventSource([&] {
        return connect(&source, &EventSource::eventInfo, &log,
                       [&](int type, const QString &info) { log.addEvent(type, info); });
    });

    emit source.eventInfo(1, "已疲劳");
    QCOMPARE(log.model()->rowCount(), 1);
    // While paused, events neither add rows nor change labels.
    log.doPause();
    QCOMPARE(pause.text(), QStringLiteral("继续"));
    emit source.eventInfo(1, "即将疲劳");
    emit source.eventInfo(0, "绑定");
    QCOMPARE(log.model()->rowCount(), 1);
    QCOMPARE(tiredLabel.text(), QStringLiteral("状态：已疲劳"));
    QCOMPARE(lockLabel.text(), QStringLiteral("-"));
    log.doPause();
    QCOMPARE(pause.text(), QStringLiteral("暂停"));
    emit source.eventInfo(0, "绑定");
    QCOMPARE(log.model()->rowCount(), 2);
    QCOMPARE(lockLabel.text(), QStringLiteral("ECU状态：绑定"));
    // Pause and resume again; one event must then add exactly one row.
    log.doPause();
    log.doPause(); // a second resume must not connect twice
    emit source.eventInfo(2, "x");
    QCOMPARE(log.model()->rowCount(), 3);
}

void TestMonitor::eventSaveFormat()
{
    TestSupport::ScopedWorkDir dir;
    EventLogTable log;
    log.addEvent(0, "绑定", T0);
    log.addEvent(3, "触发", T0);
    // The name is built from the given time, under ./Record.
    QCOMPARE(log.saveFileName(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))),
             QStringLiteral("./Record/ORN-EVENTINFO-2024-01-02 03-04-05.txt"));
    QVERIFY(log.saveModel(dir.filePath("e.txt")));
    // The header has four tabs after the first title and two after the second, every line ends
    // with a tab, and type 3 gives an empty category.
    QCOMPARE(readFile(dir.filePath("e.txt")), QByteArray("序号\t\t\t\t时间\t\t类型\t内容\t\n"
                                                         "000001\t2024-03-05T08:09:10.120\t销贷锁车\t绑定\t\n"
                                                         "000002\t2024-03-05T08:09:10.120\t\t触发\t\n"));
    ModalBoxCatcher boxes;
    // A missing folder makes the save fail with one error box, and the rows are kept.
    QVERIFY(!log.saveModel(dir.filePath("no/such/dir.txt")));
    QCOMPARE(boxes.texts,
             QStringList{QStringLiteral("%1 文件保存失败 !").arg(dir.filePath("no/such/dir.txt"))});
    QCOMPARE(log.model()->rowCount(), 2);
}

QTEST_MAIN(TestMonitor)
#include "test_monitor.moc"
