#ifndef LOADEDBUS_H
#define LOADEDBUS_H

// Shared by the monitor-side benchmarks: both channels at the 1 Mbit/s frame-rate limit, handed to the
// window's consumers in one batch per refresh as the window's refresh timer does.

#include "can/monitorfeed.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <functional>

namespace LoadedBus
{
constexpr int FramesPerSecondPerChannel = 7400;
constexpr int RefreshMs = 40;

// Processor time of this process so far (user and system), in seconds.
inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
    double longestRefreshMs = 0;
    quint64 handled = 0; // frames of both channels handed over
    quint64 due = 0;     // frames both channels sent in that time
    int refreshes = 0;

    double cpuMsPerThousandFrames() const { return handled ? cpuSeconds * 1e6 / double(handled) : 0; }
    // Everything due was handled, give or take the refresh in progress when the run ended.
    bool keptUp() const { return handled + 2 * FramesPerSecondPerChannel * RefreshMs / 1000 >= due; }
};

// Runs the event loop for the given seconds; every refresh, the frames due since the last one on each
// channel (record(channel, n) makes frame n) go to take() in one batch, with the refresh's number.
inline Run run(int seconds, const std::function<MonitorRecord(int channel, quint64 n)> &record,
               const std::function<void(const MonitorFeed::Batch &batch, int refresh)> &take)
{
    Run result;
    QElapsedTimer clock;
    quint64 sent[2] = {0, 0};
    QTimer refresh;
    refresh.setTimerType(Qt::PreciseTimer);
    QObject::connect(&refresh, &QTimer::timeout, &refresh, [&] {
        QElapsedTimer t;
        t.start();
        const quint64 due = quint64(clock.nsecsElapsed() * FramesPerSecondPerChannel / 1000000000);
        MonitorFeed::Batch batch;
        for (int ch = 0; ch < 2; ++ch) {
            batch.records[size_t(ch)].reserve(int(due - sent[ch]));
            while (sent[ch] < due)
                batch.records[size_t(ch)].append(record(ch, sent[ch]++));
        }
        take(batch, result.refreshes++);
        result.longestRefreshMs = std::max(result.longestRefreshMs, t.nsecsElapsed() / 1e6);
    });
    const double cpu0 = cpuSeconds();
    clock.start();
    refresh.start(RefreshMs);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    refresh.stop();
    result.cpuSeconds = cpuSeconds() - cpu0;
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.due = quint64(result.seconds * FramesPerSecondPerChannel) * 2;
    result.handled = sent[0] + sent[1];
    return result;
}
} // namespace LoadedBus

#endif // LOADEDBUS_H
