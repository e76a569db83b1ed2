/*
 * Pushes CAN frames into a running Kestrel over a local socket, either from a recorded file or
 * from a live device in listen-only mode. start() opens the source before connecting. pump() then
 * pulls file frames, paced by their recorded time gaps unless fast is set, while live frames are
 * sent as the device delivers them. Every end goes through finish(), which runs once, flushes what
 * was written, prints a summary and emits finished(code).
 */
#include "collectorsession.h"

#include "can/canbusdevice.h"
#include "can/ipcmessagecodec.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QThread>

#include <cstdio>
#include <limits>

namespace
{

constexpr int ConnectRetryMs = 100;
constexpr int ProgressIntervalMs = 250;
constexpr int FinalFlushMs = 10000;
constexpr int MaxChannel = 1;
// timeStamp counts 100 µs steps in 32 bits, so larger offsets are clamped to this value.
constexpr quint32 MaxTimeStamp = 0xFFFFFFFFu;

} // namespace

CollectorSession::CollectorSession(const CollectorOptions &options, QObject *parent)
    : QObject(parent), options(options), key(options.serverName.toUtf8())
{
    // The pace timer is single-shot and precise; pump() restarts it whenever the pending frame is
    // not yet due.
    paceTimer.setSingleShot(true);
    paceTimer.setTimerType(Qt::PreciseTimer);
    connect(&paceTimer, &QTimer::timeout, this, &CollectorSession::pump);
    progressTimer.setInterval(ProgressIntervalMs);
    connect(&progressTimer, &QTimer::timeout, this, [this] { showProgress(false); });
}

CollectorSession::~CollectorSession()
{
    // The socket's signals are cut first, so tearing down does not run doSocketGone.
    disconnect(&socket, nullptr, this, nullptr);
    if (device) {
        device->close();
        delete device;
    }
}

bool CollectorSession::connectToReceiver()
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        socket.connectToServer(options.serverName);
        // Each attempt waits only for the part of connectTimeoutMs that is left, and at least 1
        // ms. For example, with a 1000 ms timeout and 300 ms already gone, the next wait is 700
        // ms.
        if (socket.waitForConnected(qMax(1, options.connectTimeoutMs - int(waited.elapsed()))))
            return true;
        socket.abort();
        // Kestrel may still be starting: try again until the timeout.
        if (waited.elapsed() + ConnectRetryMs >= options.connectTimeoutMs)
            break;
        QThread::msleep(ConnectRetryMs);
    }
    finish(ExitNoReceiver, QStringLiteral("no Kestrel listens on \"%1\" (%2); start Kestrel first")
                               .arg(options.serverName, socket.errorString()));
    return false;
}

bool CollectorSession::openSource()
{
    if (!options.file.isEmpty()) {
        if (!reader.open(options.file)) {
            finish(ExitNoSource,
                   QStringLiteral("cannot read %1: %2").arg(options.file, reader.errorString()));
            return false;
        }
        return true;
    }
    // An unrecognised backend name leaves type at 0, which is passed to open() unchanged.
    int type = 0;
    if (options.liveBackend == QLatin1String("virtual"))
        type = CanBusDevice::VirtualCanType;
    else if (options.liveBackend == QLatin1String("socketcan"))
        type = CanBusDevice::SocketCanType;
    else if (options.liveBackend == QLatin1String("controlcan"))
        type = CanBusDevice::ControlCanType;
    device = new CanBusDevice(options.driverPath);
    if (options.vcanPort != 0)
        device->setVirtualBusAddress(device->virtualBusHost(), options.vcanPort);
    for (int ch = 0; ch <= MaxChannel; ++ch) {
        device->setWorkMode(ch, CanBusDevice::ListenOnlyMode); // the collector only listens
        device->setBaudRate(ch, options.bitrateKbps);
    }
    if (!device->open(type, options.deviceIndex)) {
        finish(ExitNoSource, QStringLiteral("cannot open %1 device %2: %3")
                                 .arg(options.liveBackend)
                                 .arg(options.deviceIndex)
                                 .arg(device->errorString()));
        return false;
    }
    // An error that leaves the device closed ends the run as failed. An error on a device that is
    // still open is only printed, and not at all when quiet.
    connect(device, &CanBusDevice::error, this, [this](int channel, uint errCode, const QByteArray &, uchar) {
        const QString text = device->errorString();
        if (!device->isOpen())
            finish(ExitFailed, QStringLiteral("CAN channel %1 lost: %2").arg(channel).arg(text));
        else if (!options.quiet)
            std::fprintf(stderr, "\nkestrel-collector: CAN channel %d error 0x%x: %s\n", channel, errCode,
                         text.toLocal8Bit().constData());
    });
    return true;
}

bool CollectorSession::start()
{
    // The source first: a file that cannot be read is reported whether or not Kestrel runs.
    if (!openSource() || !connectToReceiver())
        return false;
    connect(&socket, &QLocalSocket::disconnected, this, &CollectorSession::doSocketGone);
    // When the socket drains, pump() resumes, unless a pacing wait is already pending.
    connect(&socket, &QLocalSocket::bytesWritten, this, [this] {
        if (!paceTimer.isActive())
            pump();
    });
    if (device)
        connect(device, &CanBusDevice::detailedData, this, &CollectorSession::doLiveFrames);
    clock.start();
    if (options.progress)
        progressTimer.start();
    // A negative duration means no time limit. Otherwise stop(false) ends the run with ExitOk
    // after that many seconds.
    if (options.durationS >= 0)
        QTimer::singleShot(int(options.durationS * 1000), this, [this] { stop(false); });
    // A file source starts pumping on the next event-loop pass; a live device pushes its frames
    // through doLiveFrames instead.
    if (device == nullptr)
        QTimer::singleShot(0, this, &CollectorSession::pump);
    return true;
}

void CollectorSession::stop(bool interrupted)
{
    // Only an interrupted file replay reports ExitInterrupted; a live capture that is stopped
    // counts as a normal end.
    if (device == nullptr && interrupted)
        finish(ExitInterrupted, QStringLiteral("interrupted"));
    else
        finish(ExitOk);
}

void CollectorSession::sendFrame(int channel, const CanBusData &frame)
{
    socket.write(IpcMessageCodec::encodeFrame(
        key, options.forcedChannel >= 0 ? options.forcedChannel : channel, frame));
    ++sent;
    // A negative maxFrames means no limit. Reaching the limit finishes with ExitOk once the frame
    // has been written.
    if (options.maxFrames >= 0 && sent >= options.maxFrames)
        finish(ExitOk);
}

void CollectorSession::pump()
{
    if (device)
        return; // a live source pushes as frames arrive
    // Reading pauses while HighWaterBytes or more are waiting in the socket, so a file never
    // queues without bound.
    while (!finishing && socket.bytesToWrite() < HighWaterBytes) {
        if (!havePending) {
            if (!reader.next(&pending)) {
                if (reader.hasError())
                    finish(ExitFailed, QStringLiteral("%1 is damaged after %2 frames: %3")
                                           .arg(options.file)
                                           .arg(sent)
                                           .arg(reader.errorString()));
                else
                    finish(ExitOk);
                return;
            }
            havePending = true;
            // recordedUs adds up only forward steps in the recorded time. For times 1000, 1500,
            // 1200 and 2000 it grows by 500, then by 800; the step back adds nothing.
            if (pending.timeUs >= 0) {
                if (firstUs < 0)
                    firstUs = pending.timeUs;
                if (previousUs >= 0 && pending.timeUs > previousUs)
                    recordedUs += pending.timeUs - previousUs;
                previousUs = pending.timeUs;
            }
        }
        if (!options.fast) {
            // A frame is due once recordedUs divided by speed has passed. At speed 2, a frame
            // recorded 3 s in is sent 1.5 s after the start.
            const qint64 dueUs = qint64(double(recordedUs) / options.speed);
            const qint64 nowUs = clock.nsecsElapsed() / 1000;
            if (dueUs > nowUs) {
                // The timer works in whole milliseconds, so a wait under 1 ms starts it at 0 and
                // pump() checks again on the next pass.
                paceTimer.start(int(qMin<qint64>((dueUs - nowUs) / 1000, std::numeric_limits<int>::max())));
                return;
            }
        }
        CanBusData frame;
        frame.canid = pending.id;
        frame.frameType = pending.extended ? CanBusDevice::ExtendedFrame : CanBusDevice::StandardFrame;
        frame.frameFormat = pending.remote ? CanBusDevice::RemoteFrame : CanBusDevice::DataFrame;
        frame.sendType = CanBusDevice::NormalSend;
        frame.data = pending.data;
        if (pending.timeUs >= 0 && firstUs >= 0) {
            // The timestamp is the offset from the first timed frame, in 100 µs units. timeFlag is
            // 1 only when that offset is zero or more.
            frame.timeStamp = quint32(qMin<qint64>((pending.timeUs - firstUs) / 100, MaxTimeStamp));
            frame.timeFlag = pending.timeUs >= firstUs ? 1 : 0;
        }
        // pending is released before sendFrame, because sendFrame may call finish(), which stops
        // the loop.
        havePending = false;
        sendFrame(pending.channel, frame);
    }
}

void CollectorSession::doLiveFrames(int channel, QList<CanBusData> &frames)
{
    for (const CanBusData &frame : qAsConst(frames)) {
        if (finishing)
            return;
        if (socket.bytesToWrite() > LiveBacklogBytes) {
            ++dropped; // Kestrel does not keep up; a live bus cannot wait
            continue;
        }
        sendFrame(channel, frame);
    }
}

void CollectorSession::doSocketGone()
{
    if (!finishing)
        finish(ExitFailed, QStringLiteral("Kestrel closed the connection after %1 frames").arg(sent));
}

void CollectorSession::finish(int exitCode, const QString &reason)
{
    if (finishing)
        return;
    finishing = true;
    code = exitCode;
    paceTimer.stop();
    progressTimer.stop();
    if (device)
        device->close();
    // Removing the handlers first keeps disconnectFromServer from reaching doSocketGone.
    if (socket.state() == QLocalSocket::ConnectedState) {
        disconnect(&socket, nullptr, this, nullptr);
        // Frames written so far reach Kestrel before the connection closes.
        QElapsedTimer flushing;
        flushing.start();
        // The flush waits at most FinalFlushMs in total. An ExitOk run that still has bytes unsent
        // after that becomes ExitFailed.
        while (socket.bytesToWrite() > 0 && flushing.elapsed() < FinalFlushMs &&
               socket.waitForBytesWritten(int(FinalFlushMs - flushing.elapsed()))) {
        }
        if (socket.bytesToWrite() > 0 && code == ExitOk) {
            code = ExitFailed;
            std::fprintf(stderr, "kestrel-collector: %lld bytes could not be delivered\n",
                         static_cast<long long>(socket.bytesToWrite()));
        }
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
    }
    if (options.progress)
        showProgress(true);
    if (!reason.isEmpty())
        std::fprintf(stderr, "kestrel-collector: %s\n", reason.toLocal8Bit().constData());
    if (!options.quiet && sent > 0) {
        const double seconds = qMax<qint64>(1, clock.isValid() ? clock.nsecsElapsed() : 1) / 1e9;
        QString summary = QStringLiteral("%1 frames pushed in %2 s (%3 frames/s)")
                              .arg(sent)
                              .arg(seconds, 0, 'f', 2)
                              .arg(double(sent) / seconds, 0, 'f', 0);
        if (reader.skipped() > 0)
            summary += QStringLiteral(", %1 lines skipped").arg(reader.skipped());
        if (dropped > 0)
            summary += QStringLiteral(", %1 live frames dropped (Kestrel too slow)").arg(dropped);
        std::fprintf(stderr, "kestrel-collector: %s\n", summary.toLocal8Bit().constData());
    }
    // finished is emitted on a later event-loop pass, so whoever called finish() returns before
    // the receiver reacts.
    QTimer::singleShot(0, this, [this] { emit finished(code); });
}

void CollectorSession::showProgress(bool final)
{
    const double seconds = clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0;
    QString line = QStringLiteral("%1 frames").arg(sent, 9);
    if (device == nullptr && reader.total() > 0)
        line += QStringLiteral("  %1%").arg(qBound<qint64>(0, reader.done() * 100 / reader.total(), 100), 3);
    if (seconds > 0)
        line += QStringLiteral("  %1 frames/s").arg(double(sent) / seconds, 8, 'f', 0);
    if (dropped > 0)
        line += QStringLiteral("  %1 dropped").arg(dropped);
    // The carriage return redraws the same stderr line; the final call ends it with a newline.
    std::fprintf(stderr, "\r%s%s", line.toLocal8Bit().constData(), final ? "\n" : "");
    std::fflush(stderr);
}
