// Throughput of the collector link: kestrel-collector pushes a python-can BLF (and ASC) as fast as
// possible through the local socket into IPCMonitorReceiver, which decodes every message into a
// one-frame batch. Prints frames/s from the collector's start to the last frame received and the loss
// (must be 0: the receiver leaves what it cannot hold yet in the socket, so the collector waits).
//   bench_collector [frames]
#include "can/ipcmonitorreceiver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace
{

constexpr int DefaultFrames = 200000;
constexpr int TimeoutMs = 300000;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool writeCapture(const QString &path, int frames)
{
    QProcess python;
    python.setStandardOutputFile(QProcess::nullDevice());
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(CAPTURE_PEER), path, QString::number(frames), QStringLiteral("0.0001")});
    return python.waitForFinished(TimeoutMs) && python.exitCode() == 0;
}

void run(const QString &label, const QString &path, int frames)
{
    const QString name = QStringLiteral("kestrel-bench-%1").arg(QCoreApplication::applicationPid());
    IPCMonitorReceiver receiver(name);
    receiver.setMonitoringEnabled(true);
    qint64 received = 0;
    QElapsedTimer clock;
    qint64 lastFrameNs = 0;
    QObject::connect(&receiver, &IPCMonitorReceiver::framesReceived,
                     [&](int, const QList<CanBusData> &batch) {
                         received += batch.size();
                         lastFrameNs = clock.nsecsElapsed();
                     });

    QProcess collector;
    collector.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double cpuBefore = cpuSeconds();
    clock.start();
    collector.start(QStringLiteral(KESTREL_COLLECTOR),
                    {QStringLiteral("--fast"), QStringLiteral("-q"), QStringLiteral("--server"), name, path});
    collector.waitForStarted();
    while (collector.state() != QProcess::NotRunning && clock.elapsed() < TimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The last bytes may still be in the socket when the collector exits.
    QElapsedTimer tail;
    tail.start();
    while (received < frames && tail.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double cpu = cpuSeconds() - cpuBefore;
    const double seconds = lastFrameNs / 1e9;
    std::printf("%-4s %8lld of %d frames in %.3f s: %9.0f frames/s, loss %lld, receiver CPU %.2f us/frame,"
                " exit %d\n",
                qPrintable(label), static_cast<long long>(received), frames, seconds,
                seconds > 0 ? received / seconds : 0.0, static_cast<long long>(frames - received),
                received ? cpu * 1e6 / received : 0.0, collector.exitCode());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? QByteArray(argv[1]).toInt() : DefaultFrames;
    QTemporaryDir dir;
    const QString blf = dir.filePath(QStringLiteral("drive.blf"));
    const QString asc = dir.filePath(QStringLiteral("drive.asc"));
    std::printf("writing %d frames with python-can ...\n", frames);
    std::fflush(stdout);
    if (!writeCapture(blf, frames) || !writeCapture(asc, frames)) {
        std::fprintf(stderr, "python-can could not write the captures\n");
        return 1;
    }
    run(QStringLiteral("BLF"), blf, frames);
    run(QStringLiteral("ASC"), asc, frames);
    return 0;
}
