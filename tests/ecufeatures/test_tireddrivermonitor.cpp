// Fatigue counting: driving and resting seconds, the thrice-given warnings, the rest reset.
#include "features/tireddrivermonitor.h"

#include <QtTest>

// Each tick() counts as one second in these tests. Its first argument says whether speed output is
// on, the second is the speed, and the returned list holds that second's messages.
class TestTiredDriverMonitor : public QObject
{
    Q_OBJECT
private slots:
    void secondsToText_data();
    void secondsToText();
    void limitFromText();
    void continuousDrivingTimeline();
    void shortStopAddsToDrivingTime();
    void longStopResets();
    void parkedVehicleRepeatsRestMessage();
    void speedOutputOffCountsAsRest();
    void restAtStartIsDropped();
    void warningsContinueWhileStoppedInWindow();
    void maxRunBelowPreWarnWarnsFromStart();
};

void TestTiredDriverMonitor::secondsToText_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    // The text is the day count in three digits, then hh:mm:ss.
    QTest::newRow("zero") << 0 << QStringLiteral("000 00:00:00");
    QTest::newRow("four hours") << 14400 << QStringLiteral("000 04:00:00");
    QTest::newRow("3.5 hours") << 12600 << QStringLiteral("000 03:30:00");
    QTest::newRow("1:10:01") << 4201 << QStringLiteral("000 01:10:01");
    // 2 * 86400 + 3661 is two days plus 1 h 1 min 1 s.
    QTest::newRow("days") << 2 * 86400 + 3661 << QStringLiteral("002 01:01:01");
}

void TestTiredDriverMonitor::secondsToText()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(TiredDriverMonitor::secondsToText(seconds), text);
}

void TestTiredDriverMonitor::limitFromText()
{
    QCOMPARE(TiredDriverMonitor::limitFromText(QStringLiteral("14400")), 14400);
    // Any text that is not a whole number gives 0, decimals included.
    QCOMPARE(TiredDriverMonitor::limitFromText(QStringLiteral("abc")), 0);
    QCOMPARE(TiredDriverMonitor::limitFromText(QString()), 0);
    QCOMPARE(TiredDriverMonitor::limitFromText(QStringLiteral("12.5")), 0);
}

void TestTiredDriverMonitor::continuousDrivingTimeline()
{
    TiredDriverMonitor m;
    const TiredDriverLimits limits;
    QMap<int, QString> messages;
    for (int s = 1; s <= 15000; ++s) {
        const QStringList out = m.tick(true, 60.0, limits);
        // At most one message comes per tick.
        QVERIFY(out.size() <= 1);
        if (!out.isEmpty())
            messages.insert(s, out.first());
    }
    const QString pre = QStringLiteral("您即将疲劳行驶 - %1");
    const QString tired = QStringLiteral("您已疲劳行驶 - %1");
    QMap<int, QString> expected;
    // Default limits give the pre-warning at 12600 s and the tired warning at 14400 s. Each is
    // repeated three times, three seconds apart, with the time text of that moment.
    expected.insert(12600, pre.arg(QStringLiteral("000 03:30:00")));
    expected.insert(12603, pre.arg(QStringLiteral("000 03:30:03")));
    expected.insert(12606, pre.arg(QStringLiteral("000 03:30:06")));
    expected.insert(14400, tired.arg(QStringLiteral("000 04:00:00")));
    expected.insert(14403, tired.arg(QStringLiteral("000 04:00:03")));
    expected.insert(14406, tired.arg(QStringLiteral("000 04:00:06")));
    QCOMPARE(messages, expected);
    // 15000 s is 4 h 10 min, and rest stays 0 while moving.
    QCOMPARE(m.runTimeText(), QStringLiteral("000 04:10:00"));
    QCOMPARE(m.restTimeText(), QStringLiteral("000 00:00:00"));
}

void TestTiredDriverMonitor::shortStopAddsToDrivingTime()
{
    TiredDriverMonitor m;
    const TiredDriverLimits limits;
    for (int s = 0; s < 3600; ++s)
        m.tick(true, 50.0, limits);
    // A short stop with speed output on gives no message and leaves driving time alone.
    for (int s = 0; s < 600; ++s)
        QVERIFY(m.tick(true, 0.0, limits).isEmpty());
    QCOMPARE(m.restSeconds(), 600);
    QCOMPARE(m.runSeconds(), 3600);
    // One moving tick folds the 600 rest seconds into driving time: 3600 + 600 + 1 = 4201 s, which
    // is 01:10:01. Rest then returns to 0.
    m.tick(true, 50.0, limits);
    QCOMPARE(m.runTimeText(), QStringLiteral("000 01:10:01"));
    QCOMPARE(m.restSeconds(), 0);
}

void TestTiredDriverMonitor::longStopResets()
{
    TiredDriverMonitor m;
    const TiredDriverLimits limits;
    for (int s = 0; s < 3600; ++s)
        m.tick(true, 50.0, limits);
    for (int s = 1; s <= 1200; ++s)
        QVERIFY(m.tick(true, 0.0, limits).isEmpty());
    // The 1201st stopped second brings the rest message and resets both counters.
    QCOMPARE(m.tick(true, 0.0, limits), QStringList{QStringLiteral("您已休息满20分钟")});
    QCOMPARE(m.runSeconds(), 0);
    QCOMPARE(m.restSeconds(), 0);
    m.tick(true, 50.0, limits);
    QCOMPARE(m.runSeconds(), 1);
}

void TestTiredDriverMonitor::parkedVehicleRepeatsRestMessage()
{
    TiredDriverMonitor m;
    const TiredDriverLimits limits;
    QList<int> at;
    // With speed output off the counters keep cycling: every 1201 ticks give one rest message and
    // then start over.
    for (int s = 1; s <= 3 * 1201; ++s) {
        if (!m.tick(false, 0.0, limits).isEmpty())
            at << s;
    }
    QCOMPARE(at, (QList<int>{1201, 2402, 3603}));
}

void TestTiredDriverMonitor::speedOutputOffCountsAsRest()
{
    TiredDriverMonitor m;
    const TiredDriverLimits limits;
    for (int s = 0; s < 100; ++s)
        m.tick(true, 80.0, limits);
    // Speed output off counts as rest, whatever the speed value says.
    for (int s = 0; s < 50; ++s)
        m.tick(false, 80.0, limits);
    QCOMPARE(m.runSeconds(), 100);
    QCOMPARE(m.restSeconds(), 50);
}

void TestTiredDriverMonitor::restAtStartIsDropped()
{
    TiredDriverMonitor m;
    const TiredDriverLimits limits;
    for (int s = 0; s < 300; ++s)
        m.tick(true, 0.0, limits);
    // Rest before any driving is dropped when driving starts, so only the one moving second
    // counts.
    m.tick(true, 10.0, limits);
    QCOMPARE(m.runSeconds(), 1);
    QCOMPARE(m.restSeconds(), 0);
}

void TestTiredDriverMonitor::warningsContinueWhileStoppedInWindow()
{
    TiredDriverMonitor m;
    const TiredDriverLimits limits;
    for (int s = 1; s < 12600; ++s)
        m.tick(true, 10.0, limits);
    QCOMPARE(m.tick(true, 10.0, limits).size(), 1); // 12600
    QStringList later;
    for (int s = 0; s < 10; ++s)
        later += m.tick(true, 0.0, limits);
    // Stopped: driving time stays 12600, the remaining two repetitions still come.
    QCOMPARE(later, (QStringList{QStringLiteral("您即将疲劳行驶 - 000 03:30:00"),
                                 QStringLiteral("您即将疲劳行驶 - 000 03:30:00")}));
}

void TestTiredDriverMonitor::maxRunBelowPreWarnWarnsFromStart()
{
    TiredDriverMonitor m;
    TiredDriverLimits limits;
    limits.maxRun = 100;
    limits.preWarn = 200;
    // With maxRun below preWarn, the very first moving second already gives the pre-warning.
    QCOMPARE(m.tick(true, 10.0, limits), QStringList{QStringLiteral("您即将疲劳行驶 - 000 00:00:01")});
}

QTEST_GUILESS_MAIN(TestTiredDriverMonitor)
#include "test_tireddrivermonitor.moc"
