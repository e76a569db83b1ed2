/*
 * Covers the bus-load figures: CanBusLoad's per-channel frame counts and percent math, and the
 * status dialog that displays them. Frames can be added to a channel at any time. At each display
 * tick, driven here by calling doFluxSecTimeout directly, the counts of open channels become a
 * flux label and a progress bar, and then every count is zeroed. The display timer runs only while
 * at least one channel is open. Closing the last channel resets both displays.
 */
#include "can/canbusload.h"
#include "modules/canbusstatus/canbusstatus.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>

class TestCanBusStatus : public QObject
{
    Q_OBJECT
private slots:
    void loadPercent_data();
    void loadPercent();
    void counting();
    void initialTexts();
    void periodsAndCeilings_data();
    void periodsAndCeilings();
    void closedChannelKeepsFiguresUntilBothClose();

private:
    // Both helpers use findChild's result directly, so a missing or renamed widget crashes the
    // test instead of failing it.
    static QString text(CanBusStatus &d, const char *name) { return d.findChild<QLabel *>(name)->text(); }
    static int bar(CanBusStatus &d, const char *name) { return d.findChild<QProgressBar *>(name)->value(); }
};

void TestCanBusStatus::loadPercent_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("maxCount");
    QTest::addColumn<int>("percent");

    QTest::newRow("250k half") << 919 << 1838 << 50;
    QTest::newRow("250k full") << 1838 << 1838 << 100;
    // The results match count × 100 / maxCount in integer math, so 1837 of 1838 gives 99 rather
    // than rounding up to 100.
    QTest::newRow("truncated not rounded") << 1837 << 1838 << 99;
    QTest::newRow("500k ceiling") << 1838 << 3676 << 50;
    // Results above 100 come back as they are; any cap is left to the display.
    QTest::newRow("over the ceiling") << 3676 << 1838 << 200;
    QTest::newRow("idle ceiling") << 7 << 100 << 7;
    QTest::newRow("nothing") << 0 << 1838 << 0;
    // A zero ceiling returns 0 instead of dividing by zero.
    QTest::newRow("no ceiling gives 0, not a division by zero") << 50 << 0 << 0;
}

void TestCanBusStatus::loadPercent()
{
    QFETCH(int, count);
    QFETCH(int, maxCount);
    QFETCH(int, percent);
    QCOMPARE(CanBusLoad::loadPercent(count, maxCount), percent);
}

void TestCanBusStatus::counting()
{
    CanBusLoad load;
    // Channel 0's counts add up across calls, 37 + 1 = 38, and channel indexes other than 0 and 1
    // are dropped silently.
    load.addFrameCount(0, 37); // a received batch
    load.addFrameCount(0, 1);  // a sent frame
    load.addFrameCount(1, 1);  // a device error
    load.addFrameCount(2, 5);  // no such channel
    load.addFrameCount(-1, 5);
    QCOMPARE(load.channel(0).count, 38);
    QCOMPARE(load.channel(1).count, 1);
    // Channel 2 cannot be opened, so no channel is open, and a channel that was never opened keeps
    // a ceiling of 100.
    QVERIFY(!load.setChannelState(2, true, 1838));
    QVERIFY(!load.anyOpen());
    QCOMPARE(load.channel(0).maxCount, 100);
}

void TestCanBusStatus::initialTexts()
{
    CanBusStatus dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("总线状态"));
    for (const char *name : {"can0FluxLabel", "can1FluxLabel"})
        QCOMPARE(text(dialog, name), QStringLiteral("当前流量：0 fr/s"));
    for (const char *name : {"can0StatusLabel", "can1StatusLabel"})
        QCOMPARE(text(dialog, name), QStringLiteral("通道状态：  <font color='blue'><b>关</b></font>"));
    QCOMPARE(dialog.findChild<QProgressBar *>("can0ProgressBar")->maximum(), 100);
    QCOMPARE(bar(dialog, "can1ProgressBar"), 0);
    // The timer stays stopped until a channel is opened.
    QVERIFY(!dialog.displayTimer()->isActive());
}

void TestCanBusStatus::periodsAndCeilings_data()
{
    QTest::addColumn<int>("maxCount");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("percent");

    QTest::newRow("919 of 1838") << 1838 << 919 << 50;
    // 4000 of 1838 works out above 200 percent, but the bar is held at its maximum of 100.
    QTest::newRow("overload shows a full bar") << 1838 << 4000 << 100;
    QTest::newRow("zero ceiling") << 0 << 10 << 0;
}

void TestCanBusStatus::periodsAndCeilings()
{
    QFETCH(int, maxCount);
    QFETCH(int, frames);
    QFETCH(int, percent);

    CanBusStatus dialog;
    dialog.setChannelState(0, true, maxCount);
    QCOMPARE(text(dialog, "can0StatusLabel"),
             QStringLiteral("通道状态：  <font color='blue'><b>开</b></font>"));
    QVERIFY(dialog.displayTimer()->isActive());
    QCOMPARE(dialog.displayTimer()->interval(), 1050);

    dialog.addFrameCount(0, frames);
    // Frames counted on a closed channel are dropped at the tick: its label keeps the initial text
    // and its count is zeroed as well.
    dialog.addFrameCount(1, 3); // closed channel: counted, never shown
    dialog.doFluxSecTimeout();
    // After a tick the flux label switches to the padded period format, which differs from the
    // initial text.
    QCOMPARE(text(dialog, "can0FluxLabel"), QStringLiteral("当前流量： %1   fr/s").arg(frames));
    QCOMPARE(bar(dialog, "can0ProgressBar"), percent);
    QCOMPARE(text(dialog, "can1FluxLabel"), QStringLiteral("当前流量：0 fr/s"));
    QCOMPARE(dialog.load().channel(0).count, 0);
    QCOMPARE(dialog.load().channel(1).count, 0);

    // The previous tick zeroed the counts, so this period shows no frames.
    dialog.doFluxSecTimeout(); // an idle period shows 0
    QCOMPARE(text(dialog, "can0FluxLabel"), QStringLiteral("当前流量： 0   fr/s"));
    QCOMPARE(bar(dialog, "can0ProgressBar"), 0);
}

void TestCanBusStatus::closedChannelKeepsFiguresUntilBothClose()
{
    CanBusStatus dialog;
    dialog.setChannelState(0, true, 1838);
    dialog.setChannelState(1, true, 3676);
    dialog.setChannelState(5, true, 1); // ignored
    dialog.addFrameCount(0, 919);
    dialog.addFrameCount(1, 919);
    dialog.doFluxSecTimeout();
    // 919 against channel 1's ceiling of 3676 gives 25.
    QCOMPARE(bar(dialog, "can1ProgressBar"), 25);

    // Closing channel 1 keeps the timer running for channel 0, and channel 1's label and bar
    // freeze at the last period's figures without showing the 50 new frames.
    dialog.setChannelState(1, false, 100);
    QVERIFY(dialog.displayTimer()->isActive());
    dialog.addFrameCount(1, 50);
    dialog.doFluxSecTimeout();
    QCOMPARE(text(dialog, "can1FluxLabel"), QStringLiteral("当前流量： 919   fr/s"));
    QCOMPARE(bar(dialog, "can1ProgressBar"), 25);
    QCOMPARE(text(dialog, "can1StatusLabel"),
             QStringLiteral("通道状态：  <font color='blue'><b>关</b></font>"));

    dialog.addFrameCount(0, 10);
    // Closing the last channel stops the timer, zeroes the pending counts and resets both labels
    // and bars to 0, in the period format.
    dialog.setChannelState(0, false, 100);
    QVERIFY(!dialog.displayTimer()->isActive());
    QCOMPARE(dialog.load().channel(0).count, 0);
    for (const char *name : {"can0FluxLabel", "can1FluxLabel"})
        QCOMPARE(text(dialog, name), QStringLiteral("当前流量： 0   fr/s"));
    QCOMPARE(bar(dialog, "can0ProgressBar"), 0);
    QCOMPARE(bar(dialog, "can1ProgressBar"), 0);
}

QTEST_MAIN(TestCanBusStatus)
#include "test_canbusstatus.moc"
