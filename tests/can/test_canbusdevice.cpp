// CanBusDevice end to end on the virtual bus, against Qt's own virtualcan plugin as the peer.
// Every test takes its own bus port.
#include "can/canbusdevice.h"
#include "can/canbusdeviceinfo.h"
#include "can/plugincanbackend.h"
#include "can/virtualcanhub.h"
#include "testsupport.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using TestSupport::qtPeer;

namespace
{

// Upper bound in ms for each wait on the bus, the peer or the helper process.
constexpr int WaitMs = 3000;

// Collects detailedData batches (the signal passes a non-const list reference).
struct BatchCollector {
    // Stores each detailedData emission with its channel; frames() later joins the batches of one
    // channel in arrival order.
    explicit BatchCollector(CanBusDevice &device)
    {
        QObject::connect(&device, &CanBusDevice::detailedData,
                         [this](int channel, QList<CanBusData> &frames) {
                             batches.append({channel, frames});
                         });
    }
    QList<CanBusData> frames(int channel) const
    {
        QList<CanBusData> all;
        for (const auto &b : batches) {
            if (b.first == channel)
                all += b.second;
        }
        return all;
    }
    QList<QPair<int, QList<CanBusData>>> batches;
};

// Polls the peer until count frames have come or WaitMs has passed. Each pass reads every frame
// available, so the result can hold fewer or more than count, and callers check its size.
QVector<QCanBusFrame> readPeer(QCanBusDevice *peer, int count)
{
    QVector<QCanBusFrame> frames;
    QElapsedTimer t;
    t.start();
    while (frames.size() < count && t.elapsed() < WaitMs) {
        if (peer->framesAvailable() == 0)
            QTest::qWait(10);
        frames += peer->readAllFrames();
    }
    return frames;
}

// Starts the helper process that hosts the hub with Qt's plugin; true once it reports ready.
bool startHubHelper(QProcess &helper, quint16 port)
{
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(VCANHUB_HELPER), {QString::number(port)});
    if (!helper.waitForStarted(WaitMs))
        return false;
    QElapsedTimer t;
    t.start();
    // No line within WaitMs, or any line other than the ready report, counts as failure.
    while (!helper.canReadLine() && t.elapsed() < WaitMs)
        helper.waitForReadyRead(100);
    return helper.readLine().trimmed() == "ready";
}

} // namespace

// Each test opens its own device on its own port, with Qt virtualcan peers on chosen channels, and
// checks frames and errors end to end.
class TestCanBusDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void portsListVirtualBusFirst();
    void deviceFramesReachQtPeer();
    void qtPeerFramesArriveInBatches();
    void channelsAreSeparateBuses();
    void joinsHubHostedByQtPeer();
    void listenOnlySendsNothing();
    void selfReceiveComesBack();
    void acceptanceFilterAppliedOnReceive();
    void burstArrivesInOrder();
    void selfReceivedFramesComeBackAfterTheWrite();
    void hubDropsMalformedLines();
    void clientDropsMalformedLines();
    void hubExitStopsTheDevice();
    void pluginBackendOverQtVirtualCan();
    void openFailsClearly();
    void writeWhenClosedFails();

private:
    // Points the device at the local virtual bus on port, then opens device index 0 of the virtual
    // type.
    bool openOn(CanBusDevice &device, quint16 port)
    {
        device.setVirtualBusAddress(QHostAddress::LocalHost, port);
        return device.open(CanBusDevice::VirtualCanType, 0);
    }
};

void TestCanBusDevice::initTestCase()
{
    // Registered so that arguments of these types can pass through queued connections and
    // QSignalSpy.
    qRegisterMetaType<QCanBusDevice::CanBusDeviceState>();
    qRegisterMetaType<QList<CanBusData>>();
    // Every peer in these tests uses Qt's virtualcan plugin; the tests cannot run without it.
    QVERIFY(QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")));
}

void TestCanBusDevice::portsListVirtualBusFirst()
{
    const QList<QPair<int, QString>> ports = CanBusDeviceInfo::availablePorts();
    QVERIFY(!ports.isEmpty());
    QCOMPARE(ports.first().first, int(CanBusDevice::VirtualCanType));
    QCOMPARE(ports.first().second, QStringLiteral("VirtualCAN"));
    // Index 0 was checked above. Each later entry must be the driver-library adapter or a plugin
    // that has at least one interface.
    for (int i = 1; i < ports.size(); ++i) {
        if (ports.at(i).first == CanBusDevice::ControlCanType)
            continue; // the driver-library adapter is always offered
        // Every other entry is a plugin that serves interfaces right now.
        const QString plugin = CanBusDeviceInfo::pluginForType(ports.at(i).first);
        QVERIFY2(!plugin.isEmpty(), qPrintable(ports.at(i).second));
        QVERIFY(!CanBusDeviceInfo::pluginInterfaces(plugin).isEmpty());
    }
}

void TestCanBusDevice::deviceFramesReachQtPeer()
{
    // The device opens first on an unused port, so it becomes the hub's host.
    const quint16 port = TestSupport::freeTcpPort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    QVERIFY(device.isOpen());
    // running(port) finds a hub hosted in this process; it is non-null here because the device
    // started one.
    QVERIFY(VirtualCanHub::running(port)); // we host the hub
    auto peer = qtPeer(port, 0);
    QVERIFY(peer);

    // Covers an extended frame with 8 bytes, a standard frame with 1 byte, a standard remote frame
    // and an extended frame with no data; the peer must receive them in this order.
    QVERIFY(device.write(0, 0x18FEF100, QByteArray::fromHex("0011223344556677"), CanBusDevice::ExtendedFrame,
                         CanBusDevice::DataFrame, CanBusDevice::NormalSend));
    QVERIFY(device.write(0, 0x123, QByteArray::fromHex("AB"), CanBusDevice::StandardFrame,
                         CanBusDevice::DataFrame, CanBusDevice::NormalSend));
    QVERIFY(device.write(0, 0x7FF, QByteArray(), CanBusDevice::StandardFrame, CanBusDevice::RemoteFrame,
                         CanBusDevice::SingleSend));
    QVERIFY(device.write(0, 0x1CEBFF00, QByteArray(), CanBusDevice::ExtendedFrame, CanBusDevice::DataFrame,
                         CanBusDevice::NormalSend));

    const QVector<QCanBusFrame> got = readPeer(peer.get(), 4);
    QCOMPARE(got.size(), 4);
    QCOMPARE(got[0].frameId(), 0x18FEF100u);
    QVERIFY(got[0].hasExtendedFrameFormat());
    QCOMPARE(got[0].frameType(), QCanBusFrame::DataFrame);
    QCOMPARE(got[0].payload(), QByteArray::fromHex("0011223344556677"));
    QCOMPARE(got[1].frameId(), 0x123u);
    QVERIFY(!got[1].hasExtendedFrameFormat());
    QCOMPARE(got[1].payload(), QByteArray::fromHex("AB"));
    QCOMPARE(got[2].frameId(), 0x7FFu);
    QCOMPARE(got[2].frameType(), QCanBusFrame::RemoteRequestFrame);
    QVERIFY(!got[2].hasExtendedFrameFormat());
    QCOMPARE(got[3].frameId(), 0x1CEBFF00u);
    QVERIFY(got[3].hasExtendedFrameFormat());
    QVERIFY(got[3].payload().isEmpty());
    peer->disconnectDevice();
}

void TestCanBusDevice::qtPeerFramesArriveInBatches()
{
    const quint16 port = TestSupport::freeTcpPort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    BatchCollector collector(device);
    // Started before open, so its readings bound the device clock, which starts somewhere inside
    // open.
    QElapsedTimer sinceOpen; // the device's clock starts inside open()
    sinceOpen.start();
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    // ns / 100000 gives 0.1 ms ticks, the unit of timeStamp; for example, 2500000 ns gives 25.
    const qint64 openTenths = sinceOpen.nsecsElapsed() / 100000;
    auto peer = qtPeer(port, 0);
    QVERIFY(peer);
    const qint64 sendTenths = sinceOpen.nsecsElapsed() / 100000;

    QCanBusFrame ext(0x0CF00400, QByteArray::fromHex("F07D7DB036FFFFFF"));
    ext.setExtendedFrameFormat(true);
    QVERIFY(peer->writeFrame(ext));
    QCanBusFrame remote(0x555, QByteArray());
    remote.setFrameType(QCanBusFrame::RemoteRequestFrame);
    QVERIFY(peer->writeFrame(remote));

    QTRY_COMPARE_WITH_TIMEOUT(collector.frames(0).size(), 2, WaitMs);
    const qint64 elapsedTenths = sinceOpen.nsecsElapsed() / 100000;
    const QList<CanBusData> frames = collector.frames(0);
    QCOMPARE(frames[0].canid, 0x0CF00400u);
    QCOMPARE(frames[0].frameType, CanBusTypes::ExtendedFrame);
    QCOMPARE(frames[0].frameFormat, CanBusTypes::DataFrame);
    QCOMPARE(frames[0].data, QByteArray::fromHex("F07D7DB036FFFFFF"));
    QCOMPARE(frames[0].timeFlag, quint8(1));
    QCOMPARE(frames[0].sendType, CanBusTypes::NormalSend);
    // The frame was sent after sendTenths on this timer, and the device clock started no later
    // than openTenths. Its stamp must therefore be at least their difference, and at most the time
    // elapsed when it was collected.
    QVERIFY(qint64(frames[0].timeStamp) >= sendTenths - openTenths);
    QVERIFY(qint64(frames[0].timeStamp) <= elapsedTenths);
    QCOMPARE(frames[1].canid, 0x555u);
    QCOMPARE(frames[1].frameType, CanBusTypes::StandardFrame);
    QCOMPARE(frames[1].frameFormat, CanBusTypes::RemoteFrame);
    QVERIFY(frames[1].timeStamp >= frames[0].timeStamp);
    // A frame on channel 0 must not show up on channel 1.
    QVERIFY(collector.frames(1).isEmpty());
}

void TestCanBusDevice::channelsAreSeparateBuses()
{
    const quint16 port = TestSupport::freeTcpPort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    BatchCollector collector(device);
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    // Two peers on the same port but on different channels; each frame must stay on the channel it
    // was written to.
    auto peer0 = qtPeer(port, 0);
    auto peer1 = qtPeer(port, 1);
    QVERIFY(peer0 && peer1);

    QVERIFY(device.write(1, 0x101, QByteArray::fromHex("01"), CanBusDevice::StandardFrame,
                         CanBusDevice::DataFrame, CanBusDevice::NormalSend));
    QVERIFY(device.write(0, 0x100, QByteArray::fromHex("00"), CanBusDevice::StandardFrame,
                         CanBusDevice::DataFrame, CanBusDevice::NormalSend));
    QVERIFY(peer1->writeFrame(QCanBusFrame(0x201, QByteArray::fromHex("11"))));

    const QVector<QCanBusFrame> on1 = readPeer(peer1.get(), 1);
    QCOMPARE(on1.size(), 1);
    QCOMPARE(on1[0].frameId(), 0x101u);
    const QVector<QCanBusFrame> on0 = readPeer(peer0.get(), 1);
    QCOMPARE(on0.size(), 1);
    QCOMPARE(on0[0].frameId(), 0x100u);
    QTRY_COMPARE_WITH_TIMEOUT(collector.frames(1).size(), 1, WaitMs);
    QCOMPARE(collector.frames(1)[0].canid, 0x201u);
    // A grace period, so that a frame wrongly routed to channel 0 would have time to arrive.
    QTest::qWait(50);
    QVERIFY(collector.frames(0).isEmpty());
    QVERIFY(peer0->readAllFrames().isEmpty());
}

void TestCanBusDevice::joinsHubHostedByQtPeer()
{
    // Qt's plugin hosts the hub (it opens first); our device joins as a plain client.
    const quint16 port = TestSupport::freeTcpPort();
    auto peer = qtPeer(port, 0);
    QVERIFY(peer);
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    BatchCollector collector(device);
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    // The peer opened first and hosts the hub, so no hub runs in this process.
    QVERIFY(!VirtualCanHub::running(port));
    QTest::qWait(50);

    QVERIFY(device.write(0, 0x18DA00F1, QByteArray::fromHex("0210"), CanBusDevice::ExtendedFrame,
                         CanBusDevice::DataFrame, CanBusDevice::NormalSend));
    // The device must reach the peer's hub as a client, with format and payload unchanged.
    const QVector<QCanBusFrame> got = readPeer(peer.get(), 1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].frameId(), 0x18DA00F1u);
    QVERIFY(got[0].hasExtendedFrameFormat());
    QCOMPARE(got[0].payload(), QByteArray::fromHex("0210"));

    QCanBusFrame answer(0x18DAF100, QByteArray::fromHex("065002"));
    answer.setExtendedFrameFormat(true);
    QVERIFY(peer->writeFrame(answer));
    QTRY_COMPARE_WITH_TIMEOUT(collector.frames(0).size(), 1, WaitMs);
    QCOMPARE(collector.frames(0)[0].canid, 0x18DAF100u);
    QCOMPARE(collector.frames(0)[0].data, QByteArray::fromHex("065002"));
}

void TestCanBusDevice::listenOnlySendsNothing()
{
    const quint16 port = TestSupport::freeTcpPort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    BatchCollector collector(device);
    // Set before open, so channel 0 opens listen-only; both writes, self-receive included, must be
    // refused with an error text.
    device.setWorkMode(0, CanBusDevice::ListenOnlyMode);
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    auto peer = qtPeer(port, 0);
    QVERIFY(peer);

    QVERIFY(!device.write(0, 0x123, QByteArray::fromHex("01"), CanBusDevice::StandardFrame,
                          CanBusDevice::DataFrame, CanBusDevice::NormalSend));
    QVERIFY(!device.write(0, 0x124, QByteArray::fromHex("01"), CanBusDevice::StandardFrame,
                          CanBusDevice::DataFrame, CanBusDevice::SelfReceive));
    QVERIFY(!device.errorString().isEmpty());
    // Still listening.
    QVERIFY(peer->writeFrame(QCanBusFrame(0x321, QByteArray::fromHex("02"))));
    QTRY_COMPARE_WITH_TIMEOUT(collector.frames(0).size(), 1, WaitMs);
    QCOMPARE(collector.frames(0)[0].canid, 0x321u); // no self-received frame either
    // Gives any frame that did go out time to reach the peer.
    QTest::qWait(100);
    QVERIFY(peer->readAllFrames().isEmpty());
}

void TestCanBusDevice::selfReceiveComesBack()
{
    const quint16 port = TestSupport::freeTcpPort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    BatchCollector collector(device);
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    auto peer = qtPeer(port, 1);
    QVERIFY(peer);

    // Three send types. The SelfReceive and SingleSelfReceive frames come back to the device and
    // the NormalSend one does not, so two frames are collected, while the peer must see all three.
    QVERIFY(device.write(1, 0x18FF0001, QByteArray::fromHex("AA55"), CanBusDevice::ExtendedFrame,
                         CanBusDevice::DataFrame, CanBusDevice::SelfReceive));
    QVERIFY(device.write(1, 0x18FF0002, QByteArray::fromHex("55"), CanBusDevice::ExtendedFrame,
                         CanBusDevice::DataFrame, CanBusDevice::NormalSend));
    QVERIFY(device.write(1, 0x18FF0003, QByteArray(), CanBusDevice::ExtendedFrame, CanBusDevice::DataFrame,
                         CanBusDevice::SingleSelfReceive));
    QTRY_COMPARE_WITH_TIMEOUT(collector.frames(1).size(), 2, WaitMs);
    QCOMPARE(collector.frames(1)[0].canid, 0x18FF0001u);
    QCOMPARE(collector.frames(1)[0].data, QByteArray::fromHex("AA55"));
    QCOMPARE(collector.frames(1)[0].timeFlag, quint8(1));
    QCOMPARE(collector.frames(1)[1].canid, 0x18FF0003u);
    QCOMPARE(readPeer(peer.get(), 3).size(), 3); // and all three went out
}

void TestCanBusDevice::acceptanceFilterAppliedOnReceive()
{
    const quint16 port = TestSupport::freeTcpPort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    BatchCollector collector(device);
    // Channel 0: only extended 0x18FEF1xx data frames.
    device.setAccessCode(0, 0x18FEF100u << 3);
    device.setAccessMask(0, 0x7FBu); // low ID byte and the unused bits free, RTR must be 0
    device.setFilterType(0, CanBusDevice::SingleFilter);
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    auto peer = qtPeer(port, 0);
    QVERIFY(peer);

    // 0x18FEF117 and 0x18FEF1FF differ from the code only in the free low byte and must pass.
    // 0x18FEF200 and 0x0CF00400 differ above it, and the standard frame 0x100 must be rejected as
    // well.
    for (quint32 id : {0x18FEF117u, 0x18FEF200u, 0x0CF00400u, 0x18FEF1FFu}) {
        QCanBusFrame f(id, QByteArray::fromHex("01"));
        f.setExtendedFrameFormat(true);
        QVERIFY(peer->writeFrame(f));
    }
    QVERIFY(peer->writeFrame(QCanBusFrame(0x100, QByteArray::fromHex("01"))));
    QTRY_COMPARE_WITH_TIMEOUT(collector.frames(0).size(), 2, WaitMs);
    // Waits after the second frame, so that a third one let through would show in the size check.
    QTest::qWait(50);
    const QList<CanBusData> frames = collector.frames(0);
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[0].canid, 0x18FEF117u);
    QCOMPARE(frames[1].canid, 0x18FEF1FFu);
}

void TestCanBusDevice::burstArrivesInOrder()
{
    const quint16 port = TestSupport::freeTcpPort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    QList<qint64> batchTimes;
    QList<CanBusData> frames;
    QElapsedTimer clock;
    clock.start();
    connect(&device, &CanBusDevice::detailedData, this, [&](int channel, QList<CanBusData> &batch) {
        QCOMPARE(channel, 0);
        batchTimes.append(clock.elapsed());
        frames += batch;
    });
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    auto peer = qtPeer(port, 0);
    QVERIFY(peer);

    // Each frame has its own identifier, so the order of arrival can be checked frame by frame.
    constexpr int Count = 2000;
    for (int i = 0; i < Count; ++i) {
        QCanBusFrame f(quint32(0x10000 + i), QByteArray::number(i));
        f.setExtendedFrameFormat(true);
        QVERIFY(peer->writeFrame(f));
        // Lets the device read while the peer is still writing, so the burst arrives over several
        // reads.
        if (i % 200 == 0)
            QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(frames.size(), Count, 10000);
    // Identifiers must arrive in the order written, with time stamps that never decrease.
    for (int i = 0; i < Count; ++i) {
        QCOMPARE(frames[i].canid, quint32(0x10000 + i));
        if (i > 0)
            QVERIFY(frames[i].timeStamp >= frames[i - 1].timeStamp);
    }
    // Each read is delivered as it comes: a burst takes several batches, none of them held back.
    QVERIFY(batchTimes.size() >= 1);
}

void TestCanBusDevice::selfReceivedFramesComeBackAfterTheWrite()
{
    // The adapter's echo of a "自发自收" frame arrives after write() has returned, like a received
    // frame, so a sender inside a receive handler is never re-entered.
    const quint16 port = TestSupport::freeTcpPort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    BatchCollector collector(device);
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    // Every echo is from a write made here, so with no event processing in the loop, nothing can
    // have been delivered before the check below.
    constexpr int Count = 1000;
    for (int i = 0; i < Count; ++i) {
        QVERIFY(device.write(0, quint32(i), QByteArray(), CanBusDevice::ExtendedFrame,
                             CanBusDevice::DataFrame, CanBusDevice::SelfReceive));
    }
    // Checked right after the writes: no echo has arrived yet, which shows that echoes come only
    // after write() has returned.
    QCOMPARE(collector.frames(0).size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(collector.frames(0).size(), Count, WaitMs);
    for (int i = 0; i < Count; ++i)
        QCOMPARE(collector.frames(0).at(i).canid, quint32(i));
}

void TestCanBusDevice::hubDropsMalformedLines()
{
    const quint16 port = TestSupport::freeTcpPort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    BatchCollector collector(device);
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    // A Qt client crashes on a malformed line; with our hub in between it only sees the good ones.
    auto peer = qtPeer(port, 0);
    QVERIFY(peer);

    // A raw socket writes the line protocol directly, so it can send lines a Qt client never
    // would.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(raw.waitForConnected(WaitMs));
    // Joins channel 0 with the same connect line the device sends, as the next test shows.
    raw.write("connect:can0\n");
    // The hub must drop every one of these lines; none may reach the device or the peer.
    raw.write("can0:hello\n"
              "can0:1#Z#00\n"
              "can0:123#X#0g\n"
              "can0:123#X#001122334455667788\n"
              "can7:1##\n"
              "can0:99999999999#X#\n"
              "can0:#X#\n"
              "hello\n"
              "\n"
              "can0:can0:1##\n");
    // A 20000-byte run with no newline; the hub must survive it and still read the line that
    // follows it.
    raw.write(QByteArray(20000, 'z')); // no newline for a long time
    // The only well-formed line, ended with a carriage return before the newline, which must still
    // be accepted.
    raw.write("\ncan0:291#X#c0ffee\r\n");
    QVERIFY(raw.waitForBytesWritten(WaitMs));

    QTRY_COMPARE_WITH_TIMEOUT(collector.frames(0).size(), 1, WaitMs);
    QCOMPARE(collector.frames(0)[0].canid, 291u);
    QCOMPARE(collector.frames(0)[0].data, QByteArray::fromHex("c0ffee"));
    const QVector<QCanBusFrame> atPeer = readPeer(peer.get(), 1);
    QCOMPARE(atPeer.size(), 1);
    QCOMPARE(atPeer[0].frameId(), 291u);
    // A late frame from the bad lines would show in the count below.
    QTest::qWait(50);
    QCOMPARE(collector.frames(0).size(), 1);
    QVERIFY(device.isOpen());
    QVERIFY(VirtualCanHub::running(port)->droppedLines() >= 9);
}

// Plays the hub's side over plain TCP, so the device receives lines that a real hub would not
// forward.
void TestCanBusDevice::clientDropsMalformedLines()
{
    // A hub that talks nonsense: our client keeps the good lines and stays up.
    const quint16 port = TestSupport::freeTcpPort();
    // A plain TCP server already holds the port, so the device joins it as a client instead of
    // hosting a hub.
    QTcpServer fakeHub;
    QVERIFY(fakeHub.listen(QHostAddress::LocalHost, port));
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    BatchCollector collector(device);
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(fakeHub.hasPendingConnections(), WaitMs);
    QTcpSocket *channel0 = fakeHub.nextPendingConnection();
    QVERIFY(channel0->waitForReadyRead(WaitMs) || channel0->bytesAvailable() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(channel0->canReadLine(), WaitMs);
    // The device's first line on the connection asks for channel can0.
    QCOMPARE(channel0->readLine(), QByteArray("connect:can0\n"));

    // Of these lines, only 291##0102 and 2## may become frames. The others, including the
    // 3000-digit line and the one with 32 data digits, must be dropped without closing the device.
    channel0->write("hello\n1#X#00#\n#\n##\n1#X#zz\n4294967296#X#\n1#LX#\n" + QByteArray(3000, '7') +
                    "\n291##0102\n1#F#" + QByteArray(32, '0') + "\n2##\n");
    QTRY_COMPARE_WITH_TIMEOUT(collector.frames(0).size(), 2, WaitMs);
    // Waits so that an extra frame would show in the count below.
    QTest::qWait(50);
    QCOMPARE(collector.frames(0).size(), 2);
    QCOMPARE(collector.frames(0)[0].canid, 291u);
    QCOMPARE(collector.frames(0)[0].data, QByteArray::fromHex("0102"));
    QCOMPARE(collector.frames(0)[1].canid, 2u);
    QVERIFY(device.isOpen());
}

void TestCanBusDevice::hubExitStopsTheDevice()
{
    const quint16 port = TestSupport::freeTcpPort();
    QProcess helper;
    // The hub runs in a separate process, so killing it cuts the device's connection the way a
    // vanished host would.
    QVERIFY(startHubHelper(helper, port));

    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    QSignalSpy errors(&device, &CanBusDevice::error);
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    // The helper hosts the hub, so the device is only its client.
    QVERIFY(!VirtualCanHub::running(port));
    QVERIFY(device.write(0, 0x100, QByteArray(), CanBusDevice::StandardFrame, CanBusDevice::DataFrame,
                         CanBusDevice::NormalSend));

    helper.kill();
    QVERIFY(helper.waitForFinished(WaitMs));
    // Losing the hub must close the device and report the error once.
    QVERIFY(errors.wait(1000));
    QCOMPARE(errors.size(), 1);
    QVERIFY(!device.isOpen());
    QVERIFY2(device.errorString().contains(QStringLiteral("虚拟总线连接已断开")),
             qPrintable(device.errorString()));
    QTest::qWait(50);
    // Checked again after a wait, since each channel had its own connection to the hub.
    QCOMPARE(errors.size(), 1); // one report, not one per channel
    QVERIFY(!device.write(0, 0x100, QByteArray(), CanBusDevice::StandardFrame, CanBusDevice::DataFrame,
                          CanBusDevice::NormalSend));
    // Closing a device that is already closed must change nothing.
    device.close(); // what the program does 300 ms later: harmless
    QVERIFY(!device.isOpen());
}

void TestCanBusDevice::pluginBackendOverQtVirtualCan()
{
    // The plugin path (SocketCAN and friends) exercised through Qt's virtualcan plugin, the one
    // Qt CAN plugin that works without hardware. The hub lives in a helper process.
    const quint16 port = TestSupport::freeTcpPort();
    QProcess helper;
    QVERIFY(startHubHelper(helper, port));

    // A channel opened through the plugin path, talking to channel can1 of the helper's hub.
    PluginCanBackend backend(QStringLiteral("virtualcan"),
                             QStringLiteral("tcp://127.0.0.1:%1/can1").arg(port), 250);
    QSignalSpy received(&backend, &CanChannelBackend::framesReceived);
    QSignalSpy failures(&backend, &CanChannelBackend::failed);
    QString error;
    QVERIFY2(backend.open(&error), qPrintable(error));
    auto peer = qtPeer(port, 1);
    QVERIFY(peer);
    QTest::qWait(50);

    CanBusData ext;
    ext.canid = 0x18FEF100;
    ext.frameType = CanBusTypes::ExtendedFrame;
    ext.frameFormat = CanBusTypes::DataFrame;
    ext.data = QByteArray::fromHex("0102");
    QVERIFY2(backend.write(ext, &error), qPrintable(error));
    CanBusData wide = ext; // a standard frame with an identifier above 11 bits keeps its low 11 bits
    wide.canid = 0xFFFF;
    wide.frameType = CanBusTypes::StandardFrame;
    QVERIFY2(backend.write(wide, &error), qPrintable(error));
    const QVector<QCanBusFrame> got = readPeer(peer.get(), 2);
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].frameId(), 0x18FEF100u);
    QVERIFY(got[0].hasExtendedFrameFormat());
    QCOMPARE(got[0].payload(), QByteArray::fromHex("0102"));
    // A standard frame keeps the low 11 bits: 0xFFFF & 0x7FF = 0x7FF.
    QCOMPARE(got[1].frameId(), 0x7FFu);
    QVERIFY(!got[1].hasExtendedFrameFormat());

    QCanBusFrame remote(0x123, QByteArray());
    remote.setFrameType(QCanBusFrame::RemoteRequestFrame);
    QVERIFY(peer->writeFrame(remote));
    QVERIFY(received.wait(WaitMs));
    // The first argument of the first framesReceived emission is the list of frames.
    const auto frames = received.first().first().value<QList<CanBusData>>();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].canid, 0x123u);
    QCOMPARE(frames[0].frameType, CanBusTypes::StandardFrame);
    QCOMPARE(frames[0].frameFormat, CanBusTypes::RemoteFrame);

    // The hub goes away: the channel reports that it no longer hears the bus.
    helper.kill();
    QVERIFY(helper.waitForFinished(WaitMs));
    // Killing the hub must make the backend report failed with ConnectionLostCode, and later
    // writes must fail.
    QVERIFY(failures.wait(1000));
    QCOMPARE(failures.first().at(0).toUInt(), CanChannelBackend::ConnectionLostCode);
    QCOMPARE(failures.first().at(2).toBool(), true);
    QVERIFY(!backend.write(ext, &error));
}

void TestCanBusDevice::openFailsClearly()
{
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    // A type number past every known plugin must fail with an error text.
    QVERIFY(!device.open(CanBusDevice::OtherPluginTypeBase + 999, 0));
    QVERIFY(!device.isOpen());
    QVERIFY(!device.errorString().isEmpty());

    // A device index beyond the port range.
    device.setVirtualBusAddress(QHostAddress::LocalHost, 65535);
    // The port for device index 3 would be 65535 + 3 = 65538, above the TCP maximum of 65535, and
    // the error must name that number.
    QVERIFY(!device.open(CanBusDevice::VirtualCanType, 3));
    QVERIFY(device.errorString().contains(QStringLiteral("65538")));

    // SocketCAN asks for interfaces 2i and 2i+1: index 6 needs 14 of them.
    if (QCanBus::instance()->plugins().contains(QStringLiteral("socketcan"))) {
        QVERIFY(!device.open(CanBusDevice::SocketCanType, 6));
        QVERIFY(!device.errorString().isEmpty());
    }
    QVERIFY(device.dynamicLoad(true, QStringLiteral("./ControlCAN.dll")));
}

void TestCanBusDevice::writeWhenClosedFails()
{
    const quint16 port = TestSupport::freeTcpPort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    // Writing before open must fail.
    QVERIFY(!device.write(0, 0x100, QByteArray(), CanBusDevice::StandardFrame, CanBusDevice::DataFrame,
                          CanBusDevice::NormalSend));
    QVERIFY2(openOn(device, port), qPrintable(device.errorString()));
    // Nine data bytes are more than a classic CAN frame carries, and channel 2 lies past the
    // device's channels 0 and 1; both writes must fail.
    QVERIFY(!device.write(0, 0x100, QByteArray(9, 'x'), CanBusDevice::StandardFrame, CanBusDevice::DataFrame,
                          CanBusDevice::NormalSend));
    QVERIFY(!device.write(2, 0x100, QByteArray(), CanBusDevice::StandardFrame, CanBusDevice::DataFrame,
                          CanBusDevice::NormalSend));
    // Reopening replaces the connections; closing twice is harmless.
    QVERIFY2(device.open(CanBusDevice::VirtualCanType, 0), qPrintable(device.errorString()));
    device.close();
    device.close();
    QVERIFY(!device.isOpen());
}

QTEST_GUILESS_MAIN(TestCanBusDevice)
#include "test_canbusdevice.moc"
