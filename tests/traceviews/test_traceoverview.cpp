/*
 * Exercises trace filtering and the per-identifier overview without a window or bus. `record()`
 * turns a `CanBusData` frame into the `MonitorRecord` that `TraceFilter`, `IdentifierOverview` and
 * the models consume. `column()` reads one column of any model back as text, so whole columns can
 * be compared. `IdentifierOverview` collects entries and statistics and reports them through
 * `takeNewEntries`/`takeChangedEntries`. `CanOverviewModel` turns those reports into row
 * insertions and `dataChanged` signals on each `refresh(nowMs)`. `TraceFilterProxyModel` and
 * `CanMonitorTable` are checked for row numbering, sorting, J1939 columns and what a saved CSV
 * keeps.
 */
#include "can/identifieroverview.h"
#include "can/tracefilter.h"
#include "mainwindow/canmonitormodel.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/canoverviewmodel.h"
#include "mainwindow/tracefilterproxymodel.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

namespace
{
// Builds a data frame that defaults to extended and received; `timeStamp` is the adapter clock and
// `localMs` the local time passed to `fromFrame`. In the cycle test, stamps 10000 and 11000 give a
// cycle of 1000, which is read as 100 ms, so one unit is 0.1 ms.
MonitorRecord record(quint32 canid, quint32 timeStamp, const QByteArray &data, bool extended = true, bool sent = false,
                     qint64 localMs = 0)
{
    CanBusData f;
    f.canid = canid;
    f.timeStamp = timeStamp;
    f.frameType = extended ? CanBusTypes::ExtendedFrame : CanBusTypes::StandardFrame;
    f.frameFormat = CanBusTypes::DataFrame;
    f.data = data;
    return MonitorRecord::fromFrame(f, localMs, sent);
}

// Collects the display text of column `c` for every top-level row, in view order; an empty model
// gives an empty list.
QStringList column(const QAbstractItemModel *model, int c)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, c).data().toString();
    return out;
}
} // namespace

class TestTraceOverview : public QObject
{
    Q_OBJECT
private slots:
    void filterTexts_data();
    void filterTexts();
    void unreadableFilterKeepsTheField();
    void cycleTimesCountsAndChangedBytes();
    void entriesPerIdentifierTypeAndDirection();
    void modelKeepsIdentifierOrderAndRepaintsOnlyChangedRows();
    void highlightRunsOutOnce();
    void filteredTraceFollowsTheTable();
    void j1939ColumnsStayOutOfSavedFiles();
};

// Each row gives a filter field, the text typed into it and the expected result. The result is the
// digits of the sample rows in `filterTexts()` that pass, joined in index order, so "13" means
// rows 1 and 3 and "" means none.
void TestTraceOverview::filterTexts_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown"); // which of the sample rows pass, by index

    // Rows: 0 0x0CF00400 F0 FF 7D, 1 0x18FEF117 11 22 33, 2 std 0x7E8 02 50 03, 3 0x18FEF100 11 AA,
    //       4 std 0x100 empty
    QTest::newRow("nothing") << int(TraceFilter::IdField) << "" << "01234";
    QTest::newRow("one identifier") << int(TraceFilter::IdField) << "18FEF117" << "1";
    // The "0x" prefix is accepted, and a three-digit value still matches only the 11-bit 0x7E8.
    QTest::newRow("0x prefix, short identifier is exact") << int(TraceFilter::IdField) << "0x7E8" << "2";
    // A range includes both ends and only 0x100 and 0x7E8 fall inside; every 29-bit sample is
    // above 0x7FF.
    QTest::newRow("range") << int(TraceFilter::IdField) << "100-7FF" << "24";
    // Masking keeps the middle two bytes: 0x18FEF117 & 0x00FFFF00 = 0x00FEF100 passes, while
    // 0x0CF00400 gives 0x00F00400 and fails.
    QTest::newRow("value and mask") << int(TraceFilter::IdField) << "00FEF100/00FFFF00" << "13";
    QTest::newRow("wildcard digits") << int(TraceFilter::IdField) << "18FEF1XX" << "13";
    // X stands for exactly one hex digit and the pattern covers the whole identifier, so "1XX"
    // matches the three-digit 0x100 but not 0x18FEF100.
    QTest::newRow("wildcard keeps leading digits") << int(TraceFilter::IdField) << "1XX" << "4";
    // Commas and semicolons separate terms that are ORed together.
    QTest::newRow("several terms") << int(TraceFilter::IdField) << "7E8, 0CF00400;100" << "024";
    // An exclusion with no positive term keeps everything the exclusion does not hit.
    QTest::newRow("exclusion only") << int(TraceFilter::IdField) << "!18FEF1XX" << "024";
    // The full 29-bit range includes everything, and the exclusion then removes only 0x7E8.
    QTest::newRow("range minus one") << int(TraceFilter::IdField) << "0-1FFFFFFF !7E8" << "0134";
    // Data patterns are compared from byte 0, so rows 1 and 3, which start with 11, pass while row
    // 1's 22 33 tail is ignored.
    QTest::newRow("data from the first byte") << int(TraceFilter::DataField) << "11" << "13";
    QTest::newRow("data wildcard byte") << int(TraceFilter::DataField) << "11 XX 33" << "1";
    // ? replaces a single nibble: 02 50 fits "?2 5?".
    QTest::newRow("data wildcard digit") << int(TraceFilter::DataField) << "?2 5?" << "2";
    // A pattern with more bytes than the frame carries never matches; row 3 has only two bytes.
    QTest::newRow("data longer than the frame") << int(TraceFilter::DataField) << "11 AA 00" << "";
    QTest::newRow("PGN") << int(TraceFilter::PgnField) << "FEF1" << "13";
    // 0x0CF00400 carries PGN F004, which lies in the range.
    QTest::newRow("PGN range") << int(TraceFilter::PgnField) << "F000-F0FF" << "0";
    // A PGN exclusion drops only the matching 29-bit rows, so 11-bit rows 2 and 4 stay alongside
    // row 0 (PGN F004).
    QTest::newRow("PGN exclusion keeps 11-bit rows") << int(TraceFilter::PgnField) << "!FEF1" << "024";
    QTest::newRow("source address") << int(TraceFilter::SourceField) << "17" << "1";
    // Rows 0 and 3 have source 0x00; 11-bit rows carry no source address and fail a positive
    // source term.
    QTest::newRow("source range") << int(TraceFilter::SourceField) << "00-10" << "03";
}

// Every text in the data table must be accepted. `isEmpty()` is expected to be true only when the
// text was empty.
void TestTraceOverview::filterTexts()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const QList<MonitorRecord> rows = {record(0x0CF00400, 0, QByteArray::fromHex("F0FF7D")),
                                       record(0x18FEF117, 0, QByteArray::fromHex("112233")),
                                       record(0x7E8, 0, QByteArray::fromHex("025003"), false),
                                       record(0x18FEF100, 0, QByteArray::fromHex("11AA")),
                                       record(0x100, 0, QByteArray(), false)};
    TraceFilter filter;
    QString error;
    QVERIFY2(filter.setText(TraceFilter::Field(field), text, &error), qPrintable(error));
    QString got;
    for (int i = 0; i < rows.size(); ++i) {
        if (filter.matches(rows.at(i)))
            got += QString::number(i);
    }
    QCOMPARE(got, shown);
    QCOMPARE(filter.isEmpty(), text.isEmpty());
}

// A rejected text returns false and fills the error, but leaves the field's previous text and its
// matching in place.
void TestTraceOverview::unreadableFilterKeepsTheField()
{
    TraceFilter filter;
    QVERIFY(filter.setText(TraceFilter::IdField, "7E8"));
    QString error;
    // The texts tried are a range written high-to-low, non-hex digits, nine digits, one past the
    // 1FFFFFFF upper end and a range without an end.
    for (const char *bad : {"7E8-100", "GG", "123456789", "20000000", "1-"}) {
        QVERIFY2(!filter.setText(TraceFilter::IdField, bad, &error), qPrintable(bad));
        QVERIFY(!error.isEmpty());
    }
    QCOMPARE(filter.text(TraceFilter::IdField), QStringLiteral("7E8"));
    QVERIFY(filter.matches(record(0x7E8, 0, QByteArray(), false)));
    // Each field has its own limits: data must be whole bytes and at most eight, the source must
    // fit one byte, and the PGN must not exceed the field's maximum.
    QVERIFY(!filter.setText(TraceFilter::DataField, "1", &error));
    QVERIFY(!filter.setText(TraceFilter::DataField, "11 22 33 44 55 66 77 88 99", &error));
    QVERIFY(!filter.setText(TraceFilter::SourceField, "100", &error));
    QVERIFY(!filter.setText(TraceFilter::PgnField, "40000", &error));
}

void TestTraceOverview::cycleTimesCountsAndChangedBytes()
{
    IdentifierOverview o;
    // 100 ms cycle, then 102.5 ms; the second frame changes byte 1, the third nothing.
    const MonitorRecord rows[] = {record(0x18FEF100, 10000, QByteArray::fromHex("0102"), true, false, 1000),
                                  record(0x18FEF100, 11000, QByteArray::fromHex("0182"), true, false, 1100),
                                  record(0x18FEF100, 12025, QByteArray::fromHex("0182"), true, false, 1202)};
    // The first frame has no predecessor, so no cycle is recorded (-1) and every present byte is
    // flagged.
    o.addRecords(rows, 1);
    QCOMPARE(o.takeNewEntries(), QVector<int>{0});
    const IdentifierOverview::Entry &e = o.entry(0);
    QCOMPARE(e.count, quint64(1));
    QCOMPARE(e.lastCycle, -1);
    QCOMPARE(e.changedMask, quint8(0x3)); // a first frame: every byte is new
    // Second frame: cycle 11000 - 10000 = 1000; only byte 1 changed (02 to 82), and it takes the
    // new local time while byte 0 keeps 1000.
    o.addRecords(rows + 1, 1);
    QCOMPARE(o.takeChangedEntries(), QVector<int>{0});
    QCOMPARE(e.lastCycle, 1000);
    QCOMPARE(e.changedMask, quint8(0x2));
    QCOMPARE(e.changedAtMs[1], qint64(1100));
    QCOMPARE(e.changedAtMs[0], qint64(1000));
    // Third frame: identical data clears the mask; the cycle is 12025 - 11000 = 1025 and the mean
    // is (1000 + 1025) / 2 = 1012.5. `cycleText` shows tenths of that value rounded to one
    // decimal, giving "101.3".
    o.addRecords(rows + 2, 1);
    QCOMPARE(e.count, quint64(3));
    QCOMPARE(e.lastCycle, 1025);
    QCOMPARE(e.meanCycle(), 1012.5);
    QCOMPARE(e.changedMask, quint8(0));
    QCOMPARE(CanOverviewModel::cycleText(e.meanCycle()), QStringLiteral("101.3"));
    // Entry 0 was reported as new once already and is not reported again.
    QVERIFY(o.takeNewEntries().isEmpty());

    // The adapter clock restarts (bus stopped and started): no cycle across it, the mean stays.
    const MonitorRecord restart = record(0x18FEF100, 50, QByteArray::fromHex("0182"));
    o.addRecords(&restart, 1);
    QCOMPARE(e.lastCycle, -1);
    QCOMPARE(e.cycles, 2u);
    // A longer frame: the added byte is new.
    const MonitorRecord longer = record(0x18FEF100, 1050, QByteArray::fromHex("018233"));
    o.addRecords(&longer, 1);
    QCOMPARE(e.changedMask, quint8(0x4));
    QCOMPARE(e.lastCycle, 1000);
}

// Entries are keyed by identifier, extended flag and sent flag. The two received 11-bit 0x100
// frames share one entry with a count of 2, while the extended and sent ones get entries of their
// own.
void TestTraceOverview::entriesPerIdentifierTypeAndDirection()
{
    IdentifierOverview o;
    const MonitorRecord rows[] = {record(0x100, 0, "a", false), record(0x100, 0, "a", true),
                                  record(0x100, 0, "a", false, true), record(0x100, 10, "a", false)};
    o.addRecords(rows, 4);
    QCOMPARE(o.size(), 3);
    QCOMPARE(o.entry(o.indexOf(0x100, 0)).count, quint64(2));
    QCOMPARE(o.entry(o.indexOf(0x100, MonitorRecord::Extended)).count, quint64(1));
    QCOMPARE(o.entry(o.indexOf(0x100, MonitorRecord::Sent)).count, quint64(1));
    // New entries are listed in order of first appearance, and a second frame for an entry in the
    // same batch is not also reported as a change.
    QCOMPARE(o.takeNewEntries(), (QVector<int>{0, 1, 2}));
    QVERIFY(o.takeChangedEntries().isEmpty()); // new entries are reported as new only
}

// Rows are placed by identifier whatever the arrival order. `refresh(nowMs)` turns the overview's
// reports into one `rowsInserted` signal per new row and `dataChanged` only for rows that changed.
void TestTraceOverview::modelKeepsIdentifierOrderAndRepaintsOnlyChangedRows()
{
    CanOverviewModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const MonitorRecord first[] = {record(0x300, 0, "a", false), record(0x100, 0, "a", false),
                                   record(0x200, 0, "a", false), record(0x18FEF100, 0, "a")};
    model.overview().addRecords(first, 4);
    model.refresh(0);
    QCOMPARE(column(&model, CanOverviewModel::IdColumn),
             QStringList({"0x00000100", "0x00000200", "0x00000300", "0x18FEF100"}));
    QCOMPARE(inserted.count(), 4);
    changed.clear();

    // 0x200 again and a new 0x250: one insertion at its place, one changed row.
    const MonitorRecord second[] = {record(0x200, 100, "a", false), record(0x250, 0, "a", false),
                                    record(0x200, 200, "a", false)};
    // 0x250 is inserted between 0x200 and 0x300. Two more 0x200 frames produce a single
    // `dataChanged` whose first and last index are both row 1.
    model.overview().addRecords(second, 3);
    model.refresh(0);
    QCOMPARE(column(&model, CanOverviewModel::IdColumn),
             QStringList({"0x00000100", "0x00000200", "0x00000250", "0x00000300", "0x18FEF100"}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 1);
    // Count 3 is one first-batch frame plus two here; the cycle from stamp 100 to 200 is 100
    // units, shown as "10.0".
    QCOMPARE(model.index(1, CanOverviewModel::CountColumn).data().toString(), QStringLiteral("3"));
    QCOMPARE(model.index(1, CanOverviewModel::CycleColumn).data().toString(), QStringLiteral("10.0"));
    QCOMPARE(model.index(4, CanOverviewModel::PgnColumn).data().toString(), QStringLiteral("FEF1"));
    QVERIFY(!model.index(0, CanOverviewModel::PgnColumn).data().isValid()); // 11-bit: no J1939 fields
    changed.clear();
    // Nothing was added since the last refresh, so no row is repainted.
    model.refresh(0); // nothing new: no signal at all
    QCOMPARE(changed.count(), 0);
}

// A byte stays highlighted for a while after it changed, measured in the local ms passed to
// `refresh`. A row gets a single `dataChanged` when its last highlighted byte runs out, not one
// per byte.
void TestTraceOverview::highlightRunsOutOnce()
{
    CanOverviewModel model;
    const MonitorRecord a[] = {record(0x100, 0, QByteArray::fromHex("0102"), false, false, 1000),
                               record(0x200, 0, QByteArray::fromHex("0102"), false, false, 1000)};
    model.overview().addRecords(a, 2);
    // At 1000 ms both rows have both bytes new, and at 1500 only byte 1 of 0x100 changes (02 to
    // 03).
    model.refresh(1000);
    const MonitorRecord b = record(0x100, 100, QByteArray::fromHex("0103"), false, false, 1500);
    model.overview().addRecords(&b, 1);
    model.refresh(1500);
    QCOMPARE(model.index(0, CanOverviewModel::DataColumn).data(CanOverviewModel::HighlightMaskRole).toInt(), 0x3);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The read-back mask already drops byte 0 of row 0. Yet only row 1 is signalled, because all
    // of its bytes date from 1000 while row 0 still has byte 1 lit.
    model.refresh(2100); // the first frame's bytes are a second old, byte 1 changed 0.6 s ago
    QCOMPARE(model.index(0, CanOverviewModel::DataColumn).data(CanOverviewModel::HighlightMaskRole).toInt(), 0x2);
    QCOMPARE(changed.count(), 1); // row 1 (0x200) runs out
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
    changed.clear();
    // At 2600 byte 1 is 1100 ms old, the same age at which row 1's bytes had run out, so row 0
    // goes dark now.
    model.refresh(2600);
    QCOMPARE(changed.count(), 1); // now row 0
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
    changed.clear();
    model.refresh(5000);
    QCOMPARE(changed.count(), 0);
}

// The proxy passes only rows the filter accepts, keeps the table's row numbers and forwards
// sorting to the table.
void TestTraceOverview::filteredTraceFollowsTheTable()
{
    CanMonitorModel table;
    TraceFilterProxyModel proxy;
    proxy.setSourceModel(&table);
    TraceFilter filter;
    QVERIFY(filter.setText(TraceFilter::PgnField, "FEF1"));
    proxy.setFilter(filter);
    // Column 3's header comes from the table even before any row exists.
    QCOMPARE(proxy.headerData(3, Qt::Horizontal).toString(), QStringLiteral("帧ID")); // no row yet
    QSignalSpy inserted(&proxy, &QAbstractItemModel::rowsInserted);
    const MonitorRecord rows[] = {record(0x18FEF100, 0, "a"), record(0x0CF00400, 0, "b"), record(0x18FEF117, 0, "c")};
    // Of the three rows appended in one call, two pass, and they arrive as a single insertion.
    table.appendRows(rows, 3);
    QCOMPARE(proxy.rowCount(), 2);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(column(&proxy, 0), QStringList({"000001", "000003"})); // numbering is the table's
    // 0x0CF00400 has PGN F004 and stays hidden.
    table.appendRows(rows + 1, 1);
    QCOMPARE(proxy.rowCount(), 2);
    // The header click sorts the table itself; the filter follows.
    proxy.sort(3, Qt::DescendingOrder);
    QCOMPARE(column(&proxy, 3), QStringList({"0x18FEF117", "0x18FEF100"}));
    QCOMPARE(column(&table, 3).first(), QStringLiteral("0x18FEF117"));
    // An empty filter lets all four table rows through.
    proxy.setFilter(TraceFilter());
    QCOMPARE(proxy.rowCount(), 4);
    table.takeRows();
    QCOMPARE(proxy.rowCount(), 0);
}

// J1939 columns add four view columns after the eight base ones, but the CSV file keeps only the
// base eight.
void TestTraceOverview::j1939ColumnsStayOutOfSavedFiles()
{
    TestSupport::ScopedWorkDir dir;
    CanMonitorTable table(0);
    QTableView view;
    table.setupView(&view);
    const MonitorRecord rows[] = {record(0x18EA0021, 0, QByteArray::fromHex("00EE00")), record(0x7E8, 0, "x", false)};
    table.addRows(rows, 2);
    table.model()->setJ1939Columns(true);
    QCOMPARE(table.model()->columnCount(), 12);
    QCOMPARE(table.model()->headerData(9, Qt::Horizontal).toString(), QStringLiteral("PGN"));
    // 0x18EA0021 decodes to priority 6, PGN EA00 with the destination byte taken out, source 21
    // and destination 00; the 11-bit row leaves these columns empty.
    QCOMPARE(table.model()->index(0, 8).data().toString(), QStringLiteral("6"));
    QCOMPARE(table.model()->index(0, 9).data().toString(), QStringLiteral("EA00"));
    QCOMPARE(table.model()->index(0, 10).data().toString(), QStringLiteral("21"));
    QCOMPARE(table.model()->index(0, 11).data().toString(), QStringLiteral("00"));
    QCOMPARE(table.model()->index(1, 9).data().toString(), QString());
    // The 11-bit row has no source address and sorts after the 29-bit row when sorting descending.
    table.model()->sort(10, Qt::DescendingOrder); // by source address: the 11-bit row last
    QCOMPARE(table.model()->index(1, 3).data().toString(), QStringLiteral("0x000007E8"));
    QVERIFY(table.saveModel(dir.filePath("t.csv")));
    const QList<QByteArray> lines = TestSupport::readFile(dir.filePath("t.csv")).split('\n');
    // The CSV header line holds only the eight base column names, and each data line has eight
    // fields.
    QCOMPARE(lines.at(0), QStringLiteral("序号,时间,方向,帧ID,帧类型,帧格式,长度,数据(十六进制)").toUtf8());
    QCOMPARE(lines.at(1).split(',').size(), 8);
    table.model()->setJ1939Columns(false);
    QCOMPARE(table.model()->columnCount(), 8);
}

QTEST_MAIN(TestTraceOverview)
#include "test_traceoverview.moc"
