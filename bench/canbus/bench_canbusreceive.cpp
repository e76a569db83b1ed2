// Receive throughput of CanBusDevice on the virtual bus. A child process (this program with
// --flood) joins the hub as a raw line-protocol client and floods both interfaces; the device
// receives, and a consumer drains the batches exactly like the main window (one batch per 5 ms
// tick). Baseline: the same flood received by Qt's own virtualcan devices on the same hub.
//   bench_canbusreceive [frames]
#include "can/canbusdevice.h"
#include "can/virtualcanline.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{

constexpr int DefaultFrames = 200000;
constexpr int ConsumerTickMs = 5;
constexpr int TimeoutMs = 120000;
// Identifiers count up separately on each interface: frame i carries FirstId + i/2 and goes to
// interface i % 2, so frames 4 and 5 both carry FirstId + 2, one on can0 and one on can1.
constexpr quint32 FirstId = 0x10000000;
// The flooder buffers this many lines and then blocks until the socket has drained, so at most one
// chunk is in flight; 200000 frames make 100 writes.
constexpr int WriteChunkFrames = 2000;
// A 500 kbit/s bus full of short frames, on each channel.
constexpr int BusLoadFramesPerSecond = 7400;
// The paced run sends 2 * 7400 * 2 = 29600 frames at 14800 frames/s over both channels together.
constexpr int BusLoadSeconds = 2;
// Fifty single frames, each sent after 20 ms without traffic, so the receiver has been idle before
// every sample.
constexpr int LatencySamples = 50;
constexpr int LatencySpacingMs = 20;

// Binding port 0 lets the system pick a free port; the probe closes when it goes out of scope, and
// the caller then reuses that number for the bus.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Child: frames alternate between can0 and can1; identifiers count up per interface.
int flood(quint16 port, int frames, int rate)
{
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The child exits with 1 if it cannot connect within 3 s; the parent notices only that
    // progress stalls.
    if (!socket.waitForConnected(3000))
        return 1;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray chunk;
    for (int i = 0; i < frames; ++i) {
        CanBusData f;
        f.canid = FirstId + quint32(i / 2);
        f.frameType = CanBusTypes::ExtendedFrame;
        f.frameFormat = CanBusTypes::DataFrame;
        f.data = QByteArray::fromHex("0011223344556677");
        VirtualCanLine::appendClientFrameLine(chunk, i % 2, f);
        if (rate > 0) {
            // Paced: write what is due every millisecond or so.
            const qint64 dueAtNs = qint64(i + 1) * 1000000000LL / rate;
            if (clock.nsecsElapsed() < dueAtNs) {
                socket.write(chunk);
                chunk.clear();
                socket.flush();
                while (clock.nsecsElapsed() < dueAtNs)
                    QThread::usleep(200);
            }
        }
        // The condition i + 1 == frames also writes the final partial chunk.
        if ((i + 1) % WriteChunkFrames == 0 || i + 1 == frames) {
            socket.write(chunk);
            chunk.clear();
            while (socket.bytesToWrite() > 0)
                socket.waitForBytesWritten(3000);
        }
    }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(3000);
    return 0;
}

QProcess *startFlood(quint16 port, int frames, int rate)
{
    // The caller owns the returned process; runFlood wraps it in a unique_ptr. Forwarded channels
    // let the child's output reach this terminal.
    auto *child = new QProcess;
    child->setProcessChannelMode(QProcess::ForwardedChannels);
    // The arguments match what main parses in --flood mode: port, frame count, rate.
    child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--flood"), QString::number(port),
                                                           QString::number(frames), QString::number(rate)});
    child->waitForStarted();
    return child;
}

// received counts frames when they arrive and consumed counts them after the consumer; in the
// device run the difference is the queued backlog, while the baseline sets both to the same value.
struct Result {
    qint64 received = 0;
    qint64 consumed = 0;
    qint64 outOfOrder = 0;
    qint64 batches = 0;
    int maxBatch = 0;
    int maxQueue = 0;
    // seconds spans first to last arrival.
    double seconds = 0;
};

// Runs the flood and waits until `frames` arrived or the flow stalls after the flooder is done.
void runFlood(quint16 port, int frames, int rate, const std::function<qint64()> &progress)
{
    std::unique_ptr<QProcess> child(startFlood(port, frames, rate));
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    qint64 last = -1;
    QElapsedTimer total;
    total.start();
    // The loop ends when every frame is counted, after 120 s in total, or once the child has
    // exited and the count has not moved for 2 s, which leaves the shortfall as loss.
    while (progress() < frames && total.elapsed() < TimeoutMs) {
        // The 50 ms cap on waiting lets the stall and timeout checks run even when no events come.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (progress() != last) {
            last = progress();
            sinceProgress.restart();
        }
        if (child->state() == QProcess::NotRunning && sinceProgress.elapsed() > 2000)
            break;
    }
    // The child is reaped here before the unique_ptr deletes it.
    child->waitForFinished(5000);
}

Result runDevice(int frames, int rate)
{
    const quint16 port = freePort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    device.setVirtualBusAddress(QHostAddress::LocalHost, port);
    if (!device.open(CanBusDevice::VirtualCanType, 0)) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(device.errorString()));
        return Result();
    }

    Result r;
    // This holds the next expected identifier per channel. A mismatch counts once as out of order,
    // and the expectation then resynchronises to the received id + 1.
    std::array<quint32, 2> next{FirstId, FirstId};
    // Each entry is a copy of a batch together with its channel.
    QQueue<QPair<int, QList<CanBusData>>> queue;
    QElapsedTimer clock;
    qint64 lastArrivalNs = 0;

    // The main window's receive queue: one batch per tick.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(ConsumerTickMs);
    // Each timeout takes one batch and stops the timer when the queue is empty; a new arrival
    // restarts it. Batches that arrive faster than one per 5 ms therefore build up the queue that
    // maxQueue records.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (queue.isEmpty()) {
            tick.stop();
            return;
        }
        const auto batch = queue.dequeue();
        for (const CanBusData &f : batch.second) {
            if (f.canid != next[batch.first])
                ++r.outOfOrder;
            next[batch.first] = f.canid + 1;
            ++r.consumed;
        }
    });
    QObject::connect(&device, &CanBusDevice::detailedData, [&](int channel, QList<CanBusData> &batch) {
        // The clock starts at the first arrival, so connection and process start-up stay out of
        // the measured time.
        if (!clock.isValid())
            clock.start();
        lastArrivalNs = clock.nsecsElapsed();
        r.received += batch.size();
        ++r.batches;
        r.maxBatch = qMax(r.maxBatch, batch.size());
        queue.enqueue(qMakePair(channel, batch));
        r.maxQueue = qMax(r.maxQueue, queue.size());
        if (!tick.isActive())
            tick.start();
    });

    // Progress is the consumed count, so the run also waits for the consumer to drain the backlog.
    runFlood(port, frames, rate, [&] { return r.consumed; });
    // Ending at the last arrival rather than the last consumption measures receiving, not the
    // consumer's tick rate.
    r.seconds = lastArrivalNs / 1e9;
    return r;
}

// Qt's own virtualcan devices as receivers of the same flood (one per interface).
Result runQtBaseline(int frames, int rate)
{
    const quint16 port = freePort();
    // Our hub relays (Qt's process-wide hub could serve only one port per process).
    CanBusDevice hubHost(QStringLiteral("./ControlCAN.dll"));
    hubHost.setVirtualBusAddress(QHostAddress::LocalHost, port);
    if (!hubHost.open(CanBusDevice::VirtualCanType, 0))
        return Result();
    hubHost.close();

    Result r;
    std::array<quint32, 2> next{FirstId, FirstId};
    std::vector<std::unique_ptr<QCanBusDevice>> peers;
    QElapsedTimer clock;
    qint64 lastArrivalNs = 0;
    // There is one peer per interface: i selects the URL suffix can0 or can1 and the matching
    // entry of next.
    for (int i = 0; i < 2; ++i) {
        peers.emplace_back(QCanBus::instance()->createDevice(
            QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can%2").arg(port).arg(i)));
        QCanBusDevice *peer = peers.back().get();
        // Every signal reads all pending frames as one batch. There is no queue here, so consumed
        // simply follows received.
        QObject::connect(peer, &QCanBusDevice::framesReceived, [&, peer, i] {
            if (!clock.isValid())
                clock.start();
            lastArrivalNs = clock.nsecsElapsed();
            const QVector<QCanBusFrame> got = peer->readAllFrames();
            ++r.batches;
            r.maxBatch = qMax(r.maxBatch, got.size());
            for (const QCanBusFrame &f : got) {
                if (f.frameId() != next[i])
                    ++r.outOfOrder;
                next[i] = f.frameId() + 1;
                ++r.received;
            }
            r.consumed = r.received;
        });
        peer->connectDevice();
        QElapsedTimer t;
        t.start();
        // This waits at most 3 s for the connection; a peer still unconnected simply receives
        // nothing.
        while (peer->state() != QCanBusDevice::ConnectedState && t.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QElapsedTimer settle;
    settle.start();
    // 100 ms of event processing before the flood starts.
    while (settle.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);

    runFlood(port, frames, rate, [&] { return r.consumed; });
    r.seconds = lastArrivalNs / 1e9;
    return r;
}

struct Latency {
    int samples = 0;
    double medianMs = 0;
    double maxMs = 0;
};

// A request/response protocol sends one frame and waits: it must not wait for a batch interval.
Latency measureLatency()
{
    const quint16 port = freePort();
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    device.setVirtualBusAddress(QHostAddress::LocalHost, port);
    if (!device.open(CanBusDevice::VirtualCanType, 0))
        return Latency();
    std::unique_ptr<QCanBusDevice> peer(QCanBus::instance()->createDevice(
        QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port)));
    peer->connectDevice();
    QElapsedTimer t;
    t.start();
    while (peer->state() != QCanBusDevice::ConnectedState && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    QElapsedTimer sent;
    std::vector<double> samples;
    QObject::connect(&device, &CanBusDevice::detailedData,
                     [&](int, QList<CanBusData> &) { samples.push_back(sent.nsecsElapsed() / 1e6); });
    for (int i = 0; i < LatencySamples; ++i) {
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < LatencySpacingMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        sent.start();
        peer->writeFrame(QCanBusFrame(0x7E0, QByteArray::fromHex("0210")));
        QElapsedTimer wait;
        wait.start();
        // This waits up to 1 s for a sample; a frame that never arrives leaves samples short, and
        // the reported sample count shows it.
        while (int(samples.size()) <= i && wait.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    Latency l;
    l.samples = int(samples.size());
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        // With an even count this takes the upper middle value: 50 samples give index 25.
        l.medianMs = samples[samples.size() / 2];
        l.maxMs = samples.back();
    }
    return l;
}

void print(const char *name, const Result &r, int frames)
{
    // Loss is the requested count minus consumed; the rate uses received over seconds and prints 0
    // when no time was measured.
    std::printf("%-26s %7lld frames in %6.3f s = %8.0f frames/s  batches %6lld  max batch %5d  "
                "max queue %4d  loss %lld  out of order %lld\n",
                name, r.consumed, r.seconds, r.seconds > 0 ? r.received / r.seconds : 0.0, r.batches,
                r.maxBatch, r.maxQueue, qint64(frames) - r.consumed, r.outOfOrder);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // In child mode the process only floods and exits with flood's result.
    if (args.value(1) == QLatin1String("--flood"))
        return flood(quint16(args.value(2).toUInt()), args.value(3).toInt(), args.value(4).toInt());
    // A given count is raised to at least 2 so that both interfaces get a frame.
    const int frames = args.size() > 1 ? qMax(2, args.value(1).toInt()) : DefaultFrames;

    std::printf("flood of %d frames over can0 and can1, consumer takes one batch per %d ms tick\n", frames,
                ConsumerTickMs);
    // A rate of 0 sends without pacing.
    const Result baseline = runQtBaseline(frames, 0);
    print("Qt virtualcan (baseline)", baseline, frames);
    const Result ours = runDevice(frames, 0);
    print("CanBusDevice", ours, frames);
    // The ratio is printed only when both runs saw at least one frame.
    if (baseline.seconds > 0 && ours.seconds > 0)
        std::printf("ratio CanBusDevice / Qt virtualcan: %.2f\n",
                    (ours.received / ours.seconds) / (baseline.received / baseline.seconds));

    std::printf("full bus load on both channels: %d frames/s each for %d s\n", BusLoadFramesPerSecond,
                BusLoadSeconds);
    const int paced = 2 * BusLoadFramesPerSecond * BusLoadSeconds;
    const Result busLoad = runDevice(paced, 2 * BusLoadFramesPerSecond);
    print("CanBusDevice at bus load", busLoad, paced);

    const Latency latency = measureLatency();
    std::printf(
        "single-frame latency (Qt peer -> detailedData) over %d quiet frames: median %.2f ms, max %.2f ms\n",
        latency.samples, latency.medianMs, latency.maxMs);
    // The exit code depends only on the two CanBusDevice runs; the baseline and latency figures
    // are informational.
    const bool ok = ours.consumed == frames && ours.outOfOrder == 0 && busLoad.consumed == paced &&
                    busLoad.outOfOrder == 0;
    return ok ? 0 : 1;
}
