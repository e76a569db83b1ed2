// The traffic router on its own: filters, dispatch to the frame handlers, row order, counts, send path.
#include "can/canbusdevice.h"
#include "can/canframehandler.h"
#include "can/canframetext.h"
#include "can/cantrafficrouter.h"
#include "can/monitorfeed.h"
#include "can/trafficthread.h"

#include <QSignalSpy>
#include <QtTest>

namespace
{
// Builds a test frame carrying the bytes 01 02 for the given identifier, with a time stamp that
// defaults to 0.
CanBusData frame(quint32 id, quint32 timeStamp = 0)
{
    CanBusData f = CanFrameText::buildFrame(id, QByteArray::fromHex("0102"));
    f.timeStamp = timeStamp;
    return f;
}

// Folds the direction into the identifier, so a single list comparison checks both order and which
// rows were sent. For example, a sent 0x7E8 becomes 0x800007E8.
QList<quint32> idsOf(const QVector<MonitorRecord> &rows)
{
    QList<quint32> out;
    for (const MonitorRecord &r : rows)
        out << (r.canid | (r.isSent() ? 0x80000000u : 0u)); // sent rows marked in the top bit
    return out;
}

constexpr quint32 Sent = 0x80000000u;

// A feature that answers some frames at once, as the OTA server does.
struct Responder : CanFrameHandler {
    CanTrafficRouter *router = nullptr;
    QList<quint32> seen;
    void handleFrame(const CanBusData &f) override
    {
        seen << f.canid;
        if (f.canid == 0x7E0)
            router->send(0, CanFrameText::buildFrame(0x7E8, QByteArray::fromHex("0250")));
    }
};
} // namespace

class TestTrafficRouter : public QObject
{
    Q_OBJECT
private slots:
    void answersFollowTheirRequest();
    void filtersPerChannel_data();
    void filtersPerChannel();
    void countsForTheBusLoad();
    void refusedSendIsNamedAndShown();
    void feedIsBoundedWhenNobodyTakes();
    void trafficThreadRunsAndEnds();
};

void TestTrafficRouter::answersFollowTheirRequest()
{
    // The device is not open: sends are refused, but rows and order are what matters here.
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    MonitorFeed feed;
    CanTrafficRouter router(&device, &feed);
    Responder responder;
    responder.router = &router;
    router.addChannel0Handler(&responder);
    QSignalSpy ready(&router, &CanTrafficRouter::monitorDataReady);

    // The reply to 0x7E0 is expected between 0x7E0 and 0x200 in the channel 0 rows below. A send
    // made while a frame is handled is therefore recorded before the rest of the batch.
    router.receiveFrames(0, {frame(0x100), frame(0x7E0), frame(0x200)});
    router.receiveFrames(1, {frame(0x7E0)}); // channel 1 reaches no feature
    QCOMPARE(responder.seen, (QList<quint32>{0x100, 0x7E0, 0x200}));
    // The second receive call adds rows but emits no second signal while the feed is still
    // untaken. After take(), the next receive emits again.
    QCOMPARE(ready.count(), 1); // told once until the window takes the rows
    const MonitorFeed::Batch batch = feed.take();
    QCOMPARE(idsOf(batch.records[0]), (QList<quint32>{0x100, 0x7E0, Sent | 0x7E8, 0x200}));
    // Channel 1 rows are still shown even though no handler sees them.
    QCOMPARE(idsOf(batch.records[1]), QList<quint32>{0x7E0});
    router.receiveFrames(0, {frame(0x300)});
    QCOMPARE(ready.count(), 2);
}

void TestTrafficRouter::filtersPerChannel_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("ranges"); // "low-high"
    QTest::addColumn<QList<quint32>>("passed");

    const QList<quint32> all{0xFF, 0x100, 0x1FF, 0x200};
    QTest::newRow("disabled") << int(CanIdFilter::Disabled) << QStringList{"100-1FF"} << all;
    // Ranges include both ends: 0x100 and 0x1FF are dropped here, 0xFF and 0x200 pass.
    QTest::newRow("drop listed") << int(CanIdFilter::DropListed) << QStringList{"100-1FF"}
                                 << QList<quint32>{0xFF, 0x200};
    QTest::newRow("keep listed") << int(CanIdFilter::KeepListed) << QStringList{"100-1FF", "200-200"}
                                 << QList<quint32>{0x100, 0x1FF, 0x200};
    // Keep mode with no ranges passes nothing, unlike Disabled, which passes everything.
    QTest::newRow("keep with an empty list drops all") << int(CanIdFilter::KeepListed) << QStringList{}
                                                        << QList<quint32>{};
    // A range whose low end is above its high end matches no identifier.
    QTest::newRow("low above high keeps nothing") << int(CanIdFilter::KeepListed) << QStringList{"1FF-100"}
                                                  << QList<quint32>{};
}

void TestTrafficRouter::filtersPerChannel()
{
    QFETCH(int, mode);
    QFETCH(QStringList, ranges);
    QFETCH(QList<quint32>, passed);

    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    MonitorFeed feed;
    CanTrafficRouter router(&device, &feed);
    Responder features;
    features.router = &router;
    router.addChannel0Handler(&features);
    QList<CanIdRange> list;
    for (const QString &r : ranges)
        list << CanIdRange{r.section('-', 0, 0), r.section('-', 1, 1), {}};
    router.setIdFilter(0, mode, list);

    const QList<CanBusData> batch{frame(0xFF), frame(0x100), frame(0x1FF), frame(0x200)};
    router.receiveFrames(0, batch);
    router.receiveFrames(1, batch); // channel 1 keeps its own filter: none
    QCOMPARE(features.seen, passed);
    const MonitorFeed::Batch rows = feed.take();
    QCOMPARE(idsOf(rows.records[0]), passed);
    // Channel 1 shows all four frames, because the filter was set on channel 0 only.
    QCOMPARE(rows.records[1].size(), 4);
    // Filtered frames still count for the bus load.
    QCOMPARE(rows.frameCounts[0], 4);
}

void TestTrafficRouter::countsForTheBusLoad()
{
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    MonitorFeed feed;
    CanTrafficRouter router(&device, &feed);
    router.receiveFrames(0, {frame(1), frame(2)});
    router.send(0, frame(3));
    router.send(1, frame(4));
    router.countError(1);
    router.receiveFrames(5, {frame(1)}); // no such channel: neither rows nor counts
    const MonitorFeed::Batch batch = feed.take();
    // Channel 0 counts two received frames plus one send, giving 3. Channel 1 counts one send plus
    // one countError, giving 2. Sends count even though the closed device refuses them.
    QCOMPARE(batch.frameCounts[0], 3);
    QCOMPARE(batch.frameCounts[1], 2);
    // take() empties the feed, so a second take right after finds nothing.
    QVERIFY(feed.take().isEmpty());
}

void TestTrafficRouter::refusedSendIsNamedAndShown()
{
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    MonitorFeed feed;
    CanTrafficRouter router(&device, &feed);
    QSignalSpy failed(&router, &CanTrafficRouter::sendFailed);
    // The device was never opened, so the send is refused. sendFailed then carries the channel and
    // a reason text.
    router.send(1, frame(0x123));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toInt(), 1);
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("设备未打开"));
    const MonitorFeed::Batch batch = feed.take();
    // A refused send still appears as a sent row on its channel.
    QCOMPARE(idsOf(batch.records[1]), QList<quint32>{Sent | 0x123});
}

void TestTrafficRouter::feedIsBoundedWhenNobodyTakes()
{
    // The feed is created to hold at most 5 rows per channel.
    MonitorFeed feed(5);
    QVector<MonitorRecord> rows;
    for (quint32 i = 0; i < 4; ++i)
        rows << MonitorRecord::fromFrame(frame(i), 0, false);
    QVERIFY(feed.append(0, rows.constData(), rows.size(), 4));
    // The first append into an empty feed returns true. The second, made while rows are still
    // waiting to be taken, returns false.
    QVERIFY(!feed.append(0, rows.constData(), rows.size(), 4));
    const MonitorFeed::Batch batch = feed.take();
    // Eight rows were appended against a limit of 5, so the first three (0, 1, 2) are discarded
    // and counted in dropped. The frame count is the sum of the last append argument, 4 + 4 = 8.
    QCOMPARE(idsOf(batch.records[0]), (QList<quint32>{3, 0, 1, 2, 3})); // the oldest three gave way
    QCOMPARE(batch.dropped[0], 3);
    QCOMPARE(batch.frameCounts[0], 8);
}

void TestTrafficRouter::trafficThreadRunsAndEnds()
{
    TrafficThread traffic;
    // A child of root() is created before start() and is expected to live on the traffic thread
    // afterwards.
    auto *child = new QObject(traffic.root());
    QPointer<QObject> watch(child);
    traffic.start();
    QVERIFY(traffic.isRunning());
    QThread *seen = nullptr;
    // runAndWait runs the lambda on the traffic thread and returns only after it finishes, so
    // `seen` is set by the time of the comparison.
    traffic.runAndWait([&] { seen = QThread::currentThread(); });
    QCOMPARE(seen, traffic.qthread());
    QCOMPARE(child->thread(), traffic.qthread());
    traffic.stop();
    QVERIFY(!traffic.isRunning());
    QVERIFY(watch.isNull()); // the tree was deleted on its own thread
}

QTEST_GUILESS_MAIN(TestTrafficRouter)
#include "test_trafficrouter.moc"
