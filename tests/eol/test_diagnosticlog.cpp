// The EOL traffic log: line format, day folders, rotation past 20 MiB and unwritable folders.
#include "platform/diagnosticlog.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

namespace
{
// The log's base name: logFilePath puts it under Record/<yyyy-MM-dd>/ with a .log suffix, as
// linesReachTheFileAtOnce checks.
const QString Name = QStringLiteral("EOLConfigTable");

QByteArray readAll(const QString &path)
{
    return TestSupport::readFile(path);
}
} // namespace

class TestDiagnosticLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void formatLine_data();
    void formatLine();
    void linesReachTheFileAtOnce();
    void dayFolderFollowsTheClock();
    void stampsFollowLocalTime_data();
    void stampsFollowLocalTime();
    void rotation_data();
    void rotation();
    void unwritableFolderSaidOnceAndRetried();
};

void TestDiagnosticLog::initTestCase()
{
    // Silences the program's kestrel logging categories so the test output stays readable.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false"));
    // A zone 8 hours east of UTC, so local and UTC days differ in the evening.
    qputenv("TZ", "CST-8");
    // tzset makes the C library pick up the new TZ before any local conversion. The check proves
    // the +8 h offset is active, without which the UTC-midnight row would not separate local and
    // UTC days.
    tzset();
    QCOMPARE(QDateTime(QDate(2024, 2, 28), QTime(12, 0)).offsetFromUtc(), 8 * 3600);
}

void TestDiagnosticLog::formatLine_data()
{
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("line");
    // Line layout is "[(PID:<pid>)(hh:mm:ss.zzz)] <tag>: <hex>\n". QTime(9, 5, 7, 8) shows every
    // field zero-padded, giving 09:05:07.008.
    QTest::newRow("transmitted frame") << QByteArray("TX") << QByteArray::fromHex("0210030000000000")
                                       << QByteArray("[(PID:4242)(09:05:07.008)] TX: 0210030000000000\n");
    QTest::newRow("received, upper-case hex")
        << QByteArray("RX") << QByteArray::fromHex("065003003201f4aa")
        << QByteArray("[(PID:4242)(09:05:07.008)] RX: 065003003201F4AA\n");
    // An empty payload still keeps the space after the colon before the newline.
    QTest::newRow("empty payload") << QByteArray("RX") << QByteArray()
                                   << QByteArray("[(PID:4242)(09:05:07.008)] RX: \n");
    QTest::newRow("short frame") << QByteArray("RX") << QByteArray::fromHex("30")
                                 << QByteArray("[(PID:4242)(09:05:07.008)] RX: 30\n");
}

void TestDiagnosticLog::formatLine()
{
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, line);
    // The pid and time are passed in, so the line does not depend on the process or the clock.
    QCOMPARE(DiagnosticLog::formatLine(4242, QTime(9, 5, 7, 8), tag, data), line);
}

void TestDiagnosticLog::linesReachTheFileAtOnce()
{
    QTemporaryDir dir;
    DiagnosticLog log(dir.path());
    const QDateTime when(QDate(2024, 3, 9), QTime(14, 30, 0, 123));
    // The injected clock decides both the day folder and the stamp of every line.
    log.setClock([when] { return when; });
    QVERIFY(log.writeLogFile(Name, "TX", QByteArray::fromHex("0210030000000000")));
    const QString path = dir.path() + QStringLiteral("/Record/2024-03-09/EOLConfigTable.log");
    QCOMPARE(DiagnosticLog::logFilePath(dir.path(), when.date(), Name), path);
    // writeLogFile stamps the real process id, so the expected text is built from it.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    // The file stays open between lines, yet every line is in the file as soon as it is written.
    QCOMPARE(readAll(path), "[(PID:" + pid + ")(14:30:00.123)] TX: 0210030000000000\n");
    QVERIFY(log.writeLogFile(Name, "RX", QByteArray::fromHex("065003")));
    QCOMPARE(readAll(path), "[(PID:" + pid + ")(14:30:00.123)] TX: 0210030000000000\n[(PID:" + pid +
                                ")(14:30:00.123)] RX: 065003\n");
    // Another instance (a restart) appends to the same file.
    log.close();
    // The new instance appends rather than truncates: two earlier lines plus one gives three
    // newlines.
    DiagnosticLog again(dir.path());
    again.setClock([when] { return when; });
    QVERIFY(again.writeLogFile(Name, "TX", QByteArray()));
    QCOMPARE(readAll(path).count('\n'), 3);
}

void TestDiagnosticLog::dayFolderFollowsTheClock()
{
    QTemporaryDir dir;
    DiagnosticLog log(dir.path());
    // The last millisecond of a year, so the next write crosses day, month and year at once.
    QDateTime now(QDate(2024, 12, 31), QTime(23, 59, 59, 999));
    // Captured by reference, so reassigning now moves the clock between writes.
    log.setClock([&now] { return now; });
    QVERIFY(log.writeLogFile(Name, "TX", QByteArray::fromHex("01")));
    now = QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0, 1));
    QVERIFY(log.writeLogFile(Name, "RX", QByteArray::fromHex("02")));
    const QByteArray before = readAll(dir.path() + QStringLiteral("/Record/2024-12-31/EOLConfigTable.log"));
    const QByteArray after = readAll(dir.path() + QStringLiteral("/Record/2025-01-01/EOLConfigTable.log"));
    // Each day file holds exactly one line, because the folder is chosen on every write from the
    // clock, not once per instance.
    QVERIFY2(before.endsWith("(23:59:59.999)] TX: 01\n") && before.count('\n') == 1, before.constData());
    QVERIFY2(after.endsWith("(00:00:00.001)] RX: 02\n") && after.count('\n') == 1, after.constData());
}

void TestDiagnosticLog::stampsFollowLocalTime_data()
{
    // Instants written by the system clock path (time captured when the frame was handled).
    QTest::addColumn<QDateTime>("first");
    QTest::addColumn<QDateTime>("second");
    const QDate day(2024, 2, 28);
    QTest::newRow("around local midnight")
        << QDateTime(day, QTime(23, 59, 59, 999)) << QDateTime(day.addDays(1), QTime(0, 0, 0, 0));
    QTest::newRow("leap day to March") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 998))
                                       << QDateTime(QDate(2024, 3, 1), QTime(0, 0, 0, 2));
    // Under CST-8, local 07:59:59.999 is 23:59:59.999 UTC of the previous day and 08:00 is UTC
    // midnight. Both stay on one local date, so one folder and local stamps are expected.
    QTest::newRow("UTC midnight is 08:00 here")
        << QDateTime(day, QTime(7, 59, 59, 999)) << QDateTime(day, QTime(8, 0, 0, 0));
    QTest::newRow("hours apart, same day")
        << QDateTime(day, QTime(1, 2, 3, 4)) << QDateTime(day, QTime(21, 0, 0, 5));
}

void TestDiagnosticLog::stampsFollowLocalTime()
{
    QFETCH(QDateTime, first);
    QFETCH(QDateTime, second);
    QTemporaryDir dir;
    DiagnosticLog log(dir.path());
    for (const QDateTime &when : {first, second}) {
        // writeLogFileAt takes milliseconds since the epoch. The expected folder and stamp are the
        // local date and time of that same instant.
        QVERIFY(log.writeLogFileAt(Name, "TX", QByteArray::fromHex("01"), when.toMSecsSinceEpoch()));
        const QByteArray text = readAll(DiagnosticLog::logFilePath(dir.path(), when.date(), Name));
        const QByteArray stamp = "(" + when.time().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + ")]";
        QVERIFY2(text.contains(stamp), (text + " lacks " + stamp).constData());
    }
    // Only rows whose instants fall on two local dates must leave two day folders.
    if (first.date() != second.date())
        QCOMPARE(
            QDir(dir.path() + QStringLiteral("/Record")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
            2);
}

void TestDiagnosticLog::rotation_data()
{
    QTest::addColumn<qint64>("startSize");
    QTest::addColumn<bool>("backupExists");
    QTest::addColumn<bool>("rotated");
    // A 36-byte line written onto SizeLimit - 36 bytes ends exactly at the limit, which is kept.
    // Starting at SizeLimit - 35 ends one byte past it, which rotates.
    QTest::newRow("ends at the limit: kept") << DiagnosticLog::SizeLimit - 36 << false << false;
    QTest::newRow("one byte past the limit: rotated") << DiagnosticLog::SizeLimit - 35 << false << true;
    QTest::newRow("already at the limit: rotated") << DiagnosticLog::SizeLimit << false << true;
    // When the day's -bak file already exists, no rotation happens. The log grows past the limit
    // and the old backup stays as it was.
    QTest::newRow("backup of the day exists: keeps growing") << DiagnosticLog::SizeLimit << true << false;
}

void TestDiagnosticLog::rotation()
{
    QFETCH(qint64, startSize);
    QFETCH(bool, backupExists);
    QFETCH(bool, rotated);
    QTemporaryDir dir;
    const QDateTime when(QDate(2024, 5, 6), QTime(8, 0, 0, 0));
    const QString path = DiagnosticLog::logFilePath(dir.path(), when.date(), Name);
    const QString backup = path + QStringLiteral("-bak");
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(startSize)); // sparse: no 20 MiB written
    }
    if (backupExists) {
        QFile b(backup);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write("old\n");
    }
    DiagnosticLog log(dir.path());
    log.setClock([when] { return when; });
    // "[(PID:n)(08:00:00.000)] TX: 00\n" is 36 bytes with a 5-digit pid; size it exactly.
    const QByteArray line =
        DiagnosticLog::formatLine(QCoreApplication::applicationPid(), when.time(), "TX", QByteArray(1, '\0'));
    // The 36 bytes assume a 5-digit pid. With a 7-digit pid the line is 38 bytes, so slack is 2
    // and the start file shrinks by 2, keeping start plus line at the same distance from the
    // limit.
    const qint64 pidSlack = line.size() - 36;
    if (pidSlack != 0) {
        QFile f(path);
        QVERIFY(f.resize(startSize - pidSlack));
        startSize -= pidSlack;
    }
    // A single zero byte logs as "00", making the line the size computed above.
    QVERIFY(log.writeLogFile(Name, "TX", QByteArray(1, '\0')));
    if (rotated) {
        // Rotation happens after the line is written: the backup holds the old content plus this
        // line, and no current file remains.
        QCOMPARE(QFileInfo(backup).size(), startSize + line.size());
        QVERIFY(!QFile::exists(path));
        // The next line starts a fresh log.
        QVERIFY(log.writeLogFile(Name, "RX", QByteArray::fromHex("AB")));
        QVERIFY(readAll(path).endsWith("RX: AB\n"));
        // "RX: AB" is as long as "TX: 00", so the fresh file is exactly one line long.
        QCOMPARE(QFileInfo(path).size(), line.size());
    } else {
        QCOMPARE(QFileInfo(path).size(), startSize + line.size());
        if (backupExists) {
            QCOMPARE(readAll(backup), QByteArray("old\n"));
            QVERIFY(log.writeLogFile(Name, "RX", QByteArray::fromHex("AB")));
            // The second write appends too, so with a backup present the file only keeps growing.
            QCOMPARE(QFileInfo(path).size(), startSize + 2 * line.size());
        }
    }
}

void TestDiagnosticLog::unwritableFolderSaidOnceAndRetried()
{
    QTemporaryDir dir;
    // "Record" is a file: the day folder cannot be created (works for any user, root included).
    const QString record = dir.filePath(QStringLiteral("Record"));
    {
        QFile blocker(record);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    DiagnosticLog log(dir.path());
    const QDateTime when(QDate(2024, 5, 6), QTime(8, 0, 0, 0));
    log.setClock([when] { return when; });
    QSignalSpy failed(&log, &DiagnosticLog::writeFailed);
    QVERIFY(!log.writeLogFile(Name, "TX", QByteArray::fromHex("01")));
    QVERIFY(!log.writeLogFile(Name, "RX", QByteArray::fromHex("02")));
    QVERIFY(!log.writeLogFile(Name, "TX", QByteArray::fromHex("03")));
    // Three failed writes raise writeFailed once: repeated failures are not reported again.
    QCOMPARE(failed.count(), 1);
    // The message names the blocked Record path.
    QVERIFY2(failed.at(0).at(0).toString().contains(QLatin1String("Record")),
             qPrintable(failed.at(0).at(0).toString()));

    // Once the folder can be written the log goes on by itself.
    QVERIFY(QFile::remove(record));
    // Nothing is reset by hand: the next write creates the folder itself and succeeds without a
    // new signal.
    QVERIFY(log.writeLogFile(Name, "TX", QByteArray::fromHex("04")));
    const QString path = DiagnosticLog::logFilePath(dir.path(), when.date(), Name);
    QVERIFY(readAll(path).endsWith("TX: 04\n"));
    QCOMPARE(failed.count(), 1);

    // A later failure (the file replaced by a folder, so it cannot be reopened) is said again.
    log.close();
    QVERIFY(QFile::remove(path));
    // The log path becomes a directory, so opening it as a file fails.
    QVERIFY(QDir().mkpath(path));
    QVERIFY(!log.writeLogFile(Name, "TX", QByteArray::fromHex("05")));
    // A failure after a success is reported again: a successful write re-arms the once-only
    // report.
    QCOMPARE(failed.count(), 2);
}

QTEST_GUILESS_MAIN(TestDiagnosticLog)
#include "test_diagnosticlog.moc"
