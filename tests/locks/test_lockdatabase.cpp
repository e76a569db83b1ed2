// Lock configuration tables: creation, insert ids, update in place, delete, hostile vendor
// names, and files written by the plain text statements of earlier versions.
#include "features/lockconfigdatabase.h"
#include "testsupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QtTest>

namespace
{
// The logic table most tests here write to. `init` creates it, so tests can insert rows without
// creating it first.
const QString Table = QStringLiteral("BOSCH_WEICHAI_LOCKCFG");

// Builds a config from the defaults with two fields changed, so configs built from different tags
// compare unequal. For example, tag "22222222" sets SeedRecvCanid to "22222222" and LockRecvData
// to "FE 22", taking the last two characters of the tag.
LockFrameConfig sample(const QString &tag)
{
    LockFrameConfig c = LockFrameConfig::defaults();
    c[SeedRecvCanid] = tag;
    c[LockRecvData] = QStringLiteral("FE %1").arg(tag.right(2));
    return c;
}

// Returns the id column in rowid order, which is the order rows went into the table. Tests use it
// to check the ids and also that an update did not move a row. The table name is pasted into the
// statement, and callers pass only `Table`.
QList<int> ids(const QString &table)
{
    QList<int> out;
    QSqlQuery q(QStringLiteral("select id from %1 order by rowid").arg(table));
    while (q.next())
        out << q.value(0).toInt();
    return out;
}

// Writes a row with an explicit id and vendor and every field at its default, without going
// through `LockConfigDatabase`. The column order is id, vendor, then the LockFrameFieldCount
// fields. A failing QVERIFY here records the failure and returns from this helper only.
void insertWithId(int id, const QString &vendor)
{
    // The way files of earlier versions were written: values pasted into the statement text.
    QStringList values;
    // Each default field becomes a single-quoted literal, in field order, so the values line up
    // with the column order the insert expects.
    for (int f = 0; f < LockFrameFieldCount; ++f)
        values << QStringLiteral("'%1'").arg(LockFrameConfig::defaults()[LockFrameField(f)]);
    QSqlQuery q;
    QVERIFY(q.exec(QStringLiteral("insert into %1 values(%2, '%3', %4)")
                       .arg(Table)
                       .arg(id)
                       .arg(vendor, values.join(QStringLiteral(", ")))));
}
} // namespace

// Each slot runs between `init` and `cleanup`, so every test, and every data row, starts from a
// freshly created set of tables.
class TestLockDatabase : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void createsEveryLogicTable();
    void tableNamesOnlyFromTheLists_data();
    void tableNamesOnlyFromTheLists();
    void insertTakesCountPlusOne_data();
    void insertTakesCountPlusOne();
    void updateKeepsIdAndPosition();
    void deleteRemovesTheRow();
    void hostileVendorNameRoundTrips();
    void filesOfTheTextStatementsStillRead();
    void failedInsertIsReported();

private:
    // Recreated in `init` and released in `cleanup`, after the connection has been closed and
    // removed.
    std::unique_ptr<TestSupport::ScopedWorkDir> work;
};

// Opens the default SQLite connection on "database.db" and creates the tables before each test.
// `createsEveryLogicTable` shows this yields 17 tables.
void TestLockDatabase::init()
{
    work.reset(new TestSupport::ScopedWorkDir);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QStringLiteral("database.db"));
    QVERIFY(db.open());
    LockConfigDatabase().createTables();
}

void TestLockDatabase::cleanup()
{
    {
        // The handle lives only in this block, so no QSqlDatabase copy is still alive when
        // `removeDatabase` runs below.
        QSqlDatabase db = QSqlDatabase::database();
        db.close();
    }
    // Removing the default connection lets the next `init` call `addDatabase` again for the same
    // default name.
    QSqlDatabase::removeDatabase(QString::fromLatin1(QSqlDatabase::defaultConnection));
    work.reset();
}

void TestLockDatabase::createsEveryLogicTable()
{
    const QStringList tables = QSqlDatabase::database().tables();
    QCOMPARE(tables.size(), 17);
    QVERIFY(tables.contains(QStringLiteral("BOSCH_DEFAULT_LOCKCFG")));
    QVERIFY(tables.contains(QStringLiteral("VDO_YUNNEI_LOCKCFG")));
    // A brand and vendor pair outside the logic list gets no table of its own.
    QVERIFY(!tables.contains(QStringLiteral("DENSO_KANGMINGSI_LOCKCFG")));
    // Creating again keeps what is there.
    LockConfigDatabase db;
    // One row is saved, then `createTables` runs again. The row count staying at 1 shows that a
    // second creation neither drops nor empties an existing table.
    QCOMPARE(db.save(Table, QStringLiteral("A"), sample(QStringLiteral("11111111"))).kind,
             LockConfigDatabase::SaveResult::Inserted);
    db.createTables();
    QCOMPARE(db.rowCount(Table), 1);
    // 24 header texts, one per column, where the `select *` in `filesOfTheTextStatementsStillRead`
    // reads column 23 as the last.
    QCOMPARE(LockConfigDatabase::headerTexts().size(), 24);
}

void TestLockDatabase::tableNamesOnlyFromTheLists_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("table");
    // Exact upper-case codes give a table name. Lower case, statement text and display text give
    // an empty name. The second row is a name with no created table, so the `if` block in the test
    // skips it.
    QTest::newRow("codes") << "BOSCH"
                           << "WEICHAI"
                           << "BOSCH_WEICHAI_LOCKCFG";
    QTest::newRow("pair outside the logic table") << "DENSO"
                                                  << "KANGMINGSI"
                                                  << "DENSO_KANGMINGSI_LOCKCFG";
    QTest::newRow("lower case") << "bosch"
                                << "WEICHAI"
                                << "";
    QTest::newRow("statement in the brand") << "BOSCH_X; drop table BOSCH_MAN_LOCKCFG; --"
                                            << "MAN"
                                            << "";
    QTest::newRow("display text") << "博世(BOSCH)"
                                  << "WEICHAI"
                                  << "";
}

// For every rejected pair, each database call on a name built by hand must fail or return nothing.
// The table count staying at 17 shows that no statement text in the name ran.
void TestLockDatabase::tableNamesOnlyFromTheLists()
{
    QFETCH(QString, brand);
    QFETCH(QString, vendor);
    QFETCH(QString, table);
    QCOMPARE(LockConfigDatabase::tableName(brand, vendor), table);
    QCOMPARE(LockConfigDatabase::browseQuery(brand, vendor).isEmpty(), table.isEmpty());
    // Built by plain concatenation. For example, the lower-case row gives "bosch_WEICHAI_LOCKCFG",
    // which `tableName` refused above.
    const QString bad = brand + QStringLiteral("_") + vendor + QStringLiteral("_LOCKCFG");
    if (table.isEmpty()) {
        LockConfigDatabase db;
        QCOMPARE(db.save(bad, QStringLiteral("X"), sample(QStringLiteral("1"))).kind,
                 LockConfigDatabase::SaveResult::Failed);
        QVERIFY(!db.readRow(bad, QStringLiteral("X")));
        QVERIFY(!db.deleteRow(bad, 1));
        QVERIFY(LockConfigDatabase::vendorListQuery(bad).isEmpty());
    }
    QCOMPARE(QSqlDatabase::database().tables().size(), 17);
}

// The new id is the row count plus one. If that id is taken, it is one above the highest id. For
// {1, 5, 9}, the count plus one is 4, which is free, so 4 is used. For {1, 2, 4}, 4 is taken, so
// the highest (4) plus one gives 5.
void TestLockDatabase::insertTakesCountPlusOne_data()
{
    QTest::addColumn<QList<int>>("existing");
    QTest::addColumn<int>("newId");
    QTest::newRow("empty table") << QList<int>{} << 1;
    QTest::newRow("ids 1 2 3") << QList<int>{1, 2, 3} << 4;
    QTest::newRow("ids 1 5 9: count + 1 whatever the ids") << QList<int>{1, 5, 9} << 4;
    QTest::newRow("ids 1 2 4: count + 1 taken, one above the highest") << QList<int>{1, 2, 4} << 5;
}

void TestLockDatabase::insertTakesCountPlusOne()
{
    QFETCH(QList<int>, existing);
    QFETCH(int, newId);
    // The seeded rows go in through `insertWithId`, so their ids are exactly the ones listed.
    for (int id : existing)
        insertWithId(id, QStringLiteral("vendor%1").arg(id));
    LockConfigDatabase db;
    const LockConfigDatabase::SaveResult r =
        db.save(Table, QStringLiteral("新车厂"), sample(QStringLiteral("22222222")));
    QCOMPARE(r.kind, LockConfigDatabase::SaveResult::Inserted);
    QCOMPARE(r.id, newId);
    // The new row comes last in rowid order, after all the seeded ones.
    QCOMPARE(ids(Table), existing + QList<int>{newId});
    QCOMPARE(db.readRow(Table, QStringLiteral("新车厂")).value(), sample(QStringLiteral("22222222")));
}

// Saving an existing vendor again updates its row. "B" keeps id 2 and its place between "A" and
// "C", and the neighbouring rows are left unchanged.
void TestLockDatabase::updateKeepsIdAndPosition()
{
    LockConfigDatabase db;
    db.save(Table, QStringLiteral("A"), sample(QStringLiteral("AAAAAAAA")));
    db.save(Table, QStringLiteral("B"), sample(QStringLiteral("BBBBBBBB")));
    db.save(Table, QStringLiteral("C"), sample(QStringLiteral("CCCCCCCC")));
    const LockConfigDatabase::SaveResult r =
        db.save(Table, QStringLiteral("B"), sample(QStringLiteral("12345678")));
    QCOMPARE(r.kind, LockConfigDatabase::SaveResult::Updated);
    QCOMPARE(ids(Table), (QList<int>{1, 2, 3}));
    QCOMPARE(db.vehicleVendors(Table), (QStringList{"A", "B", "C"}));
    QCOMPARE(db.readRow(Table, QStringLiteral("B")).value(), sample(QStringLiteral("12345678")));
    QCOMPARE(db.readRow(Table, QStringLiteral("A")).value(), sample(QStringLiteral("AAAAAAAA")));
    QSqlQuery q(QStringLiteral("select id from %1 where vehicleVendor='B'").arg(Table));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 2);
}

// Deletes by id. Deleting an id that does not exist still returns true and leaves the remaining
// row alone.
void TestLockDatabase::deleteRemovesTheRow()
{
    LockConfigDatabase db;
    db.save(Table, QStringLiteral("A"), sample(QStringLiteral("AAAAAAAA")));
    db.save(Table, QStringLiteral("B"), sample(QStringLiteral("BBBBBBBB")));
    QVERIFY(db.deleteRow(Table, 1));
    QCOMPARE(db.vehicleVendors(Table), QStringList{"B"});
    QVERIFY(!db.readRow(Table, QStringLiteral("A")));
    QVERIFY(db.deleteRow(Table, 42)); // no such row: nothing to do
    QCOMPARE(db.rowCount(Table), 1);
}

void TestLockDatabase::hostileVendorNameRoundTrips()
{
    // The vendor carries a single quote, a double quote, a semicolon and a drop statement naming
    // `Table`. The config field below names another table. Both must round-trip as plain data.
    const QString vendor = QStringLiteral("O'Brien\"; drop table %1; -- 车厂").arg(Table);
    LockConfigDatabase db;
    db.save(Table, QStringLiteral("前一个"), sample(QStringLiteral("00000001")));
    LockFrameConfig config = sample(QStringLiteral("'); drop table BOSCH_MAN_LOCKCFG; --"));
    QCOMPARE(db.save(Table, vendor, config).kind, LockConfigDatabase::SaveResult::Inserted);
    QCOMPARE(db.readRow(Table, vendor).value(), config);
    QVERIFY(db.vehicleVendors(Table).contains(vendor));

    config[KeyRecvData] = QStringLiteral("DF FF 'x'");
    QCOMPARE(db.save(Table, vendor, config).kind, LockConfigDatabase::SaveResult::Updated);
    QCOMPARE(db.readRow(Table, vendor).value(), config);
    QCOMPARE(db.readRow(Table, QStringLiteral("前一个")).value(), sample(QStringLiteral("00000001")));

    // The browse query puts the id in column 0 and the vendor in column 1. The test expects the
    // later row at index 1, and takes its id from there as the browser would.
    QSqlQueryModel browse;
    browse.setQuery(LockConfigDatabase::browseQuery(QStringLiteral("BOSCH"), QStringLiteral("WEICHAI")));
    QCOMPARE(browse.rowCount(), 2);
    QCOMPARE(browse.index(1, 1).data().toString(), vendor);
    const int id = browse.index(1, 0).data().toInt();
    QVERIFY(db.deleteRow(Table, id));
    QVERIFY(!db.readRow(Table, vendor));

    // 17 tables, with both tables named inside the stored text still present, show that none of
    // that text ran as a statement.
    const QStringList tables = QSqlDatabase::database().tables();
    QCOMPARE(tables.size(), 17);
    QVERIFY(tables.contains(Table));
    QVERIFY(tables.contains(QStringLiteral("BOSCH_MAN_LOCKCFG")));
    QCOMPARE(db.vehicleVendors(Table), QStringList{QStringLiteral("前一个")});
}

// The table is dropped and recreated with `columnDefinitions`, then filled the old way. The new
// row's id is 2, the count of 1 plus one. Its SeedRecvCanid sits at column 2, after id and vendor.
void TestLockDatabase::filesOfTheTextStatementsStillRead()
{
    // A table made and filled by the plain statements of earlier versions ...
    QSqlQuery q;
    QVERIFY(q.exec(QStringLiteral("drop table %1").arg(Table)));
    QVERIFY(
        q.exec(QStringLiteral("create table %1(%2)").arg(Table, LockConfigDatabase::columnDefinitions())));
    insertWithId(1, QStringLiteral("老车厂"));
    LockConfigDatabase db;
    QCOMPARE(db.readRow(Table, QStringLiteral("老车厂")).value(), LockFrameConfig::defaults());
    // ... and a row written now reads back with their select.
    db.save(Table, QStringLiteral("新车厂"), sample(QStringLiteral("18FF0A1C")));
    QVERIFY(q.exec(
        QStringLiteral("select * from %1 where vehicleVendor='%2'").arg(Table, QStringLiteral("新车厂"))));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 2);
    QCOMPARE(q.value(2).toString(), QStringLiteral("18FF0A1C"));
    // Column 23 is the last field, which `sample` leaves at its default.
    QCOMPARE(q.value(23).toString(), QStringLiteral("FF FF FF FF FF FF FF FF"));
}

// With the table dropped, `save` must report Failed and carry a non-empty error text rather than
// succeed silently.
void TestLockDatabase::failedInsertIsReported()
{
    QSqlQuery q;
    QVERIFY(q.exec(QStringLiteral("drop table %1").arg(Table)));
    const LockConfigDatabase::SaveResult r =
        LockConfigDatabase().save(Table, QStringLiteral("A"), sample(QStringLiteral("1")));
    QCOMPARE(r.kind, LockConfigDatabase::SaveResult::Failed);
    QVERIFY(!r.error.isEmpty());
}

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestLockDatabase)
#include "test_lockdatabase.moc"
