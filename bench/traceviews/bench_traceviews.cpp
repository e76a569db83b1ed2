// Trace views benchmark.
//
// 1. Overview and J1939 transport view at full load on both channels (2 x 7400 frames/s): the window's
//    refresh (25 a second) hands each batch to the two tables and to the trace views, with the overview
//    shown. Printed: CPU per 1000 frames with and without the trace views, the longest refresh, and
//    whether every frame due was handled by the end (no backlog).
// 2. The same work without a window or timer, as fast as it goes: frames/s the views can take.
// 3. BLF and ASC logging: frames/s and MiB/s of the writers, the recorder end to end (batches in, file
//    complete), and reading the BLF back with the program's converter (objects/s).
//
//   bench_traceviews [secondsPerRealTimeRun=6] [logFrames=2000000]

#include "can/monitortime.h"
#include "formats/ascwriter.h"
#include "formats/blfconverter.h"
#include "formats/blfwriter.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/canoverviewmodel.h"
#include "mainwindow/channeltraceview.h"
#include "mainwindow/j1939messagemodel.h"
#include "mainwindow/traceviews.h"
#include "tools/trafficrecorder.h"

#include "loadedbus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
using LoadedBus::FramesPerSecondPerChannel;
using LoadedBus::RefreshMs;
// With id % 40 and id / 40 below, 120 ids give 40 values for the second byte of the identifier and
// 3 for its lowest byte.
constexpr int Identifiers = 120; // a busy truck bus: engine, transmission, brakes, body, cab

// Frame n of a channel: periodic PGNs from several source addresses, every 50th a BAM step.
MonitorRecord benchRecord(int channel, quint64 n, qint64 localMs)
{
    MonitorRecord r;
    r.localMs = localMs;
    // Ticks of 0.1 ms spaced evenly at the channel's rate. At the 7400 frames/s of the header,
    // frame 7400 lands at 10000 ticks, one second.
    r.timeStamp = quint32(n * 10000 / FramesPerSecondPerChannel);
    r.flags = MonitorRecord::Extended;
    r.length = 8;
    // The first four of every 50 frames form one transport sequence. The other 46 are periodic
    // frames.
    const int step = int(n % 50);
    if (step < 4) { // BAM of 21 bytes: announcement and three packets
        // The source address moves on once every 50 frames through eight values, 0x30 to 0x37, and
        // repeats after 400 frames.
        const quint8 sa = quint8(0x30 + (n / 50) % 8);
        if (step == 0) {
            r.canid = 0x1CECFF00u | sa;
            const quint8 d[8] = {0x20, 21, 0, 3, 0xFF, 0xCA, 0xFE, 0x00};
            std::copy(d, d + 8, r.data);
        } else {
            // Data packets carry their sequence number 1 to 3 in byte 0 and bytes that change with
            // n.
            r.canid = 0x1CEBFF00u | sa;
            r.data[0] = quint8(step);
            for (int i = 1; i < 8; ++i)
                r.data[i] = quint8(n + i);
        }
        return r;
    }
    // Because 7 and 120 share no factor, any 120 consecutive n visit every id. The channel shifts
    // the id, so the two channels differ at the same n.
    const int id = int((n * 7 + quint64(channel)) % Identifiers);
    // Example: id 85 gives 85 % 40 = 5 and 85 / 40 = 2, so canid 0x18FF0502.
    r.canid = 0x18FF0000u | quint32(id % 40) << 8 | quint32(id / 40);
    for (int i = 0; i < 8; ++i)
        r.data[i] = quint8(i == 0 ? n / Identifiers : id);
    return r;
}

// Two tabs, one per channel, each with a trace table view and an empty button row for the trace
// views. The widgets are parented to window, and the tables are owned here.
struct Views {
    QWidget window;
    std::unique_ptr<CanMonitorTable> table[2];
    QTableView *traces[2];
    TraceViews views;
    bool withViews;

    explicit Views(bool with) : withViews(with)
    {
        auto *tabs = new QTabWidget(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(tabs);
        for (int ch = 0; ch < 2; ++ch) {
            auto *page = new QWidget;
            auto *pageLayout = new QVBoxLayout(page);
            traces[ch] = new QTableView(page);
            pageLayout->addWidget(traces[ch]);
            auto *buttons = new QWidget(page);
            buttons->setLayout(new QHBoxLayout);
            pageLayout->addWidget(buttons);
            tabs->addTab(page, QStringLiteral("通道 %1").arg(ch));
            table[ch] = std::make_unique<CanMonitorTable>(ch);
            table[ch]->setupView(traces[ch]);
            table[ch]->setMaxRows(300000);
            if (with) {
                views.install(ch, table[ch].get(), traces[ch], buttons);
                views.channelView(ch)->setJ1939(true);
                views.channelView(ch)->setPage(ChannelTraceView::OverviewPage);
            }
        }
        window.resize(1100, 700);
        window.show();
        // Lets the shown window handle its pending events before any timing starts.
        QCoreApplication::processEvents();
    }

    // The tables always get the batch, and the trace views only when enabled, so the baseline run
    // measures the tables alone.
    void take(const MonitorFeed::Batch &batch)
    {
        for (int ch = 0; ch < 2; ++ch)
            table[ch]->addRows(batch.records[size_t(ch)].constData(), batch.records[size_t(ch)].size());
        if (withViews)
            views.takeBatch(batch);
    }
};

void realTime(bool withViews, int seconds)
{
    Views v(withViews);
    // Taken once, so every generated record carries the same local time.
    const qint64 now = MonitorTime::nowLocalMs();
    const LoadedBus::Run run = LoadedBus::run(
        seconds, [now](int ch, quint64 n) { return benchRecord(ch, n, now); },
        [&v](const MonitorFeed::Batch &batch, int) { v.take(batch); });
    std::printf("%-28s %6.1f s: %8llu frames handled of %8llu due (%s), %5.3f ms CPU per 1000 frames, "
                "%d refreshes, longest %.1f ms\n",
                withViews ? "tables + overview + J1939:" : "tables only (baseline):", run.seconds,
                static_cast<unsigned long long>(run.handled), static_cast<unsigned long long>(run.due),
                run.keptUp() ? "no backlog" : "BACKLOG", run.cpuMsPerThousandFrames(), run.refreshes,
                run.longestRefreshMs);
    // Row counts of channel 0's overview and transport models show that the views really received
    // traffic.
    if (withViews)
        std::printf("    overview rows channel 0: %d, transport messages channel 0: %d\n",
                    v.views.channelView(0)->overviewModel()->rowCount(),
                    v.views.channelView(0)->messageModel()->rowCount());
}

// No window refresh or timer: batches are built and fed one after another as fast as they go, to
// the trace views only.
void flatOut()
{
    Views v(true);
    const int frames = 2000000;
    // Frames of both channels in one refresh. At 7400 frames/s and 25 refreshes a second, 2 * 7400
    // * 40 / 1000 = 592, that is 296 per channel.
    const int perBatch = 2 * FramesPerSecondPerChannel * RefreshMs / 1000;
    QElapsedTimer t;
    const double cpu0 = LoadedBus::cpuSeconds();
    t.start();
    quint64 n[2] = {0, 0};
    for (int done = 0; done < frames; done += perBatch) {
        MonitorFeed::Batch batch;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < perBatch / 2; ++i)
                batch.records[size_t(ch)].append(benchRecord(ch, n[ch]++, 0));
        v.views.takeBatch(batch); // the views alone, no table
    }
    // Wall time gives frames/s. The CPU figure is CPU seconds * 1000 for ms, divided by frames /
    // 1000, hence * 1e6 / frames.
    const double s = t.nsecsElapsed() / 1e9;
    std::printf("views alone, flat out: %.0f frames/s (%.1fx the 14 800 frames/s of two loaded channels), "
                "%.3f ms CPU per 1000 frames\n",
                frames / s, frames / s / (2.0 * FramesPerSecondPerChannel), (LoadedBus::cpuSeconds() - cpu0) * 1e6 / frames);
}

// Alternates the channels: even i goes to channel 0 and odd i to channel 1, and each channel
// counts its frames as i / 2.
QVector<LogFrame> logFrames(int count)
{
    QVector<LogFrame> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const MonitorRecord r = benchRecord(i % 2, quint64(i / 2), 0);
        LogFrame f;
        // Ticks of 0.1 ms are 100000 ns each.
        f.timeNs = quint64(r.timeStamp) * 100000;
        f.channel = quint16(i % 2);
        f.canid = r.canid;
        f.extended = true;
        f.length = 8;
        std::memcpy(f.data, r.data, sizeof(f.data));
        out.append(f);
    }
    return out;
}

void logging(int count)
{
    QTemporaryDir dir;
    const QVector<LogFrame> frames = logFrames(count);
    // Both writers get the same frames and their own file in the temporary folder. The time runs
    // from open through close, so flushing is counted.
    for (const TrafficLogWriter::LogFormat format : {TrafficLogWriter::BlfLog, TrafficLogWriter::AscLog}) {
        const QString path = dir.filePath(format == TrafficLogWriter::BlfLog ? "w.blf" : "w.asc");
        auto writer = TrafficLogWriter::create(format);
        QElapsedTimer t;
        t.start();
        writer->open(path, QDateTime::currentDateTime());
        // Chunks of 8192 frames, with the rest at the end: a count of 10000 writes 8192 and then
        // 1808.
        for (int i = 0; i < count; i += 8192)
            writer->write(frames.constData() + i, std::min(8192, count - i));
        // A failed close adds " FAILED" to the line but does not stop the benchmark.
        const bool ok = writer->close();
        const double s = t.nsecsElapsed() / 1e9;
        // The size is read after close, so it is the finished file.
        const double mib = QFileInfo(path).size() / (1024.0 * 1024.0);
        std::printf("%s writer: %d frames in %.2f s: %.2f M frames/s, %.1f MiB (%.1f bytes a frame), %.0fx a "
                    "fully loaded pair of channels%s\n",
                    format == TrafficLogWriter::BlfLog ? "BLF" : "ASC", count, s, count / s / 1e6, mib,
                    mib * 1024 * 1024 / count, count / s / (2.0 * FramesPerSecondPerChannel), ok ? "" : " FAILED");
    }

    // The recorder end to end: batches of one refresh each, the file complete at the end.
    {
        TrafficRecorder recorder;
        TrafficRecorder::Settings s;
        s.path = dir.filePath("rec.blf");
        recorder.start(s);
        // Counted per channel here, so each batch holds 2 * perBatch frames and the loop steps by
        // that much.
        const int perBatch = FramesPerSecondPerChannel * RefreshMs / 1000;
        QElapsedTimer t;
        t.start();
        double longestTake = 0;
        quint64 n = 0;
        for (int done = 0; done < count; done += 2 * perBatch) {
            MonitorFeed::Batch batch;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < perBatch; ++i)
                    batch.records[size_t(ch)].append(benchRecord(ch, n + quint64(i), 0));
            n += quint64(perBatch);
            QElapsedTimer take;
            take.start();
            recorder.takeBatch(batch);
            // The longest single hand-over to the recorder on this thread, in ms.
            longestTake = std::max(longestTake, take.nsecsElapsed() / 1e6);
        }
        // fed is the time until every batch is handed over. s2, taken after stop and waiting for
        // the writer, is the time until the file is complete.
        const double fed = t.nsecsElapsed() / 1e9;
        recorder.stop();
        recorder.waitForWriter();
        const double s2 = t.nsecsElapsed() / 1e9;
        std::printf("recorder: %lld frames handed over in %.2f s (longest hand-over %.2f ms on the window's "
                    "thread), file complete after %.2f s: %.2f M frames/s, lost %lld\n",
                    static_cast<long long>(recorder.frameCount()), fed, longestTake, s2,
                    recorder.frameCount() / s2 / 1e6, static_cast<long long>(recorder.lostFrames()));
    }

    QElapsedTimer t;
    t.start();
    // Converts w.blf from the writer loop, not rec.blf, so count is the number of objects read
    // back.
    const int rc = BlfConverter::run(BlfConverter::AscFormat, dir.filePath("w.blf"), dir.filePath("back.asc"));
    const double s = t.nsecsElapsed() / 1e9;
    std::printf("reading the BLF back with the converter (to ASC): %.2f s, %.2f M objects/s, result %d\n", s,
                count / s / 1e6, rc);
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A number below 1, or text that atoi reads as 0, becomes 1 second. The frame count is at
    // least 10000.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 6;
    const int count = argc > 2 ? std::max(10000, atoi(argv[2])) : 2000000;
    QTemporaryDir work;
    // The runs work inside a temporary folder made the current directory, with a "Record" folder
    // created in it beforehand.
    QDir::setCurrent(work.path());
    QDir().mkpath("Record");
    // The baseline runs first, then the same load with the trace views, then the flat-out run,
    // then logging.
    realTime(false, seconds);
    realTime(true, seconds);
    flatOut();
    logging(count);
    return 0;
}
