// Monitor benchmark: both channels at the 1 Mbit/s frame-rate limit (7400 frames/s each) through the
// traffic router on its own thread (time folding, ID filter with ten ranges, rows, counting) into the
// two tables shown in a tab widget as in the main window.
//
// 1. memory per 100 000 rows of the compact table model;
// 2. real time, from an empty table and from a table close to the limit (the run crosses it and the
//    table is dropped and auto-saved): CPU per 1000 frames, refreshes, the longest refresh, and the
//    longest turn of the window's event loop;
// 3. time to drop a full table shown in a view, with and without auto-save.
//
//   bench_monitor [rowsPerTable=300000] [secondsPerRealTimeRun=8]

#include "can/canbusdevice.h"
#include "can/cantrafficrouter.h"
#include "can/monitorfeed.h"
#include "can/monitortime.h"
#include "can/trafficthread.h"
#include "mainwindow/canmonitormodel.h"
#include "mainwindow/canmonitortable.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

namespace
{
constexpr int FramesPerSecondPerChannel = 7400; // 1 Mbit/s, 136 bits per extended frame
constexpr int RefreshMs = 40; // as the window: the refresh cycle, at most 25 refreshes a second

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double rssMiB()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.value(1).toLongLong() * 4096.0 / (1024 * 1024);
}

CanBusData benchFrame(int channel, quint64 n)
{
    static const quint32 ids[] = {0x0CF00400, 0x18FEF100, 0x18FEEE00, 0x18FEF200, 0x0C000003, 0x18FECA00};
    CanBusData f;
    f.canid = ids[(n + quint64(channel)) % 6] + quint32(n % 4);
    f.frameType = CanBusTypes::ExtendedFrame;
    f.frameFormat = CanBusTypes::DataFrame;
    f.timeStamp = quint32(n * 135 / 100); // 0.135 ms apart, as at 7400 frames/s
    f.timeFlag = 1;
    f.data = QByteArray::fromHex("0102030405060708");
    f.data[0] = char(n);
    return f;
}

// The traffic core and the two tables as the main window holds them.
struct Rig {
    TrafficThread traffic;
    MonitorFeed feed;
    CanBusDevice *device;
    CanTrafficRouter *router;
    QTimer *source; // on the traffic thread: one burst of frames per millisecond and channel
    QTabWidget tabs;
    std::unique_ptr<CanMonitorTable> table[2];
    QCheckBox autoSave;
    QTimer refresh;
    std::atomic<quint64> fed{0};
    quint64 sent[2] = {0, 0};
    QElapsedTimer clock;
    int refreshes = 0;
    double longestRefreshMs = 0;

    explicit Rig(int maxRows)
        : device(new CanBusDevice(QStringLiteral("./ControlCAN.dll"), traffic.root())),
          router(new CanTrafficRouter(device, &feed, traffic.root())), source(new QTimer(traffic.root()))
    {
        QList<CanIdRange> ranges;
        for (int i = 0; i < 10; ++i)
            ranges << CanIdRange{CanIdFilter::idText(0x100 + 16 * i), CanIdFilter::idText(0x10F + 16 * i), {}};
        router->setIdFilter(0, CanIdFilter::DropListed, ranges);
        router->setIdFilter(1, CanIdFilter::DropListed, ranges);
        source->setTimerType(Qt::PreciseTimer);
        source->setInterval(1);
        QObject::connect(source, &QTimer::timeout, source, [this] { feedDue(); });
        for (int ch = 0; ch < 2; ++ch) {
            auto *view = new QTableView;
            tabs.addTab(view, QStringLiteral("通道 %1").arg(ch));
            table[ch] = std::make_unique<CanMonitorTable>(ch);
            table[ch]->setupView(view);
            table[ch]->setMaxRows(maxRows);
            table[ch]->setAutoSaveCheckBox(&autoSave);
        }
        refresh.setSingleShot(true);
        QObject::connect(router, &CanTrafficRouter::monitorDataReady, &refresh, [this] {
            if (!refresh.isActive())
                refresh.start(RefreshMs);
        });
        QObject::connect(&refresh, &QTimer::timeout, &refresh, [this] { drain(); });
        tabs.resize(900, 600);
        tabs.show();
        QCoreApplication::processEvents();
        traffic.start();
    }

    // On the traffic thread: every frame due by now, in reads of at most 8 frames, like a socket.
    void feedDue()
    {
        const qint64 due = clock.nsecsElapsed() * FramesPerSecondPerChannel / 1000000000;
        for (int ch = 0; ch < 2; ++ch) {
            while (qint64(sent[ch]) < due) {
                QList<CanBusData> batch;
                for (int i = 0; i < 8 && qint64(sent[ch]) < due; ++i)
                    batch << benchFrame(ch, sent[ch]++);
                router->receiveBatch(ch, batch);
                fed += quint64(batch.size());
            }
        }
    }

    void drain()
    {
        QElapsedTimer t;
        t.start();
        const MonitorFeed::Batch batch = feed.take();
        for (int ch = 0; ch < 2; ++ch)
            table[ch]->addRows(batch.records[size_t(ch)].constData(), batch.records[size_t(ch)].size());
        ++refreshes;
        longestRefreshMs = std::max(longestRefreshMs, t.nsecsElapsed() / 1e6);
    }

    void run(int seconds, double *longestTurnMs)
    {
        clock.start();
        sent[0] = sent[1] = 0;
        QMetaObject::invokeMethod(source, [this] { source->start(); });
        // A probe timer on the window's thread: the longest gap between its ticks, less its period,
        // is the longest the window was busy in one go.
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QElapsedTimer sinceTick;
        sinceTick.start();
        *longestTurnMs = 0;
        QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
            *longestTurnMs = std::max(*longestTurnMs, sinceTick.nsecsElapsed() / 1e6 - 1.0);
            sinceTick.start();
        });
        probe.start(1);
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        probe.stop();
        traffic.runAndWait([this] { source->stop(); });
        QCoreApplication::processEvents();
        drain();
    }
};

void memoryPerRows()
{
    const int rows = 1000000;
    const double before = rssMiB();
    auto *model = new CanMonitorModel;
    std::vector<MonitorRecord> batch(1000);
    for (int i = 0; i < rows; i += int(batch.size())) {
        for (size_t j = 0; j < batch.size(); ++j)
            batch[j] = MonitorRecord::fromFrame(benchFrame(0, quint64(i) + j), MonitorTime::nowLocalMs(), false);
        model->appendRows(batch.data(), int(batch.size()));
    }
    const double after = rssMiB();
    std::printf("memory: %.2f MiB per 100 000 rows (%zu bytes a row, vector growth included)\n",
                (after - before) / (rows / 100000.0), sizeof(MonitorRecord));
    delete model;
}

void realTime(int maxRows, int seconds, bool nearLimit)
{
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir().mkpath("Record");
    Rig rig(maxRows);
    rig.autoSave.setChecked(true);
    if (nearLimit) {
        // Start a few seconds' worth of frames below the limit, so the run drops and saves the table.
        const int start = std::max(0, maxRows - FramesPerSecondPerChannel * seconds / 2);
        std::vector<MonitorRecord> rows;
        rows.reserve(size_t(start));
        for (int i = 0; i < start; ++i)
            rows.push_back(MonitorRecord::fromFrame(benchFrame(0, quint64(i)), MonitorTime::nowLocalMs(), false));
        for (int ch = 0; ch < 2; ++ch)
            rig.table[ch]->addRows(rows.data(), start);
    }
    const double cpu0 = cpuSeconds();
    double longestTurn = 0;
    rig.run(seconds, &longestTurn);
    const double cpu = cpuSeconds() - cpu0;
    const quint64 frames = rig.fed;
    std::printf("real time %s: %.0f fr/s handled, CPU %.1f %% of a core, %.3f ms CPU/1000 fr, %d refreshes, "
                "longest refresh %.2f ms, longest event-loop turn %.2f ms, rows %d + %d\n",
                nearLimit ? "(crossing the row limit, auto-save on)" : "(from empty tables)",
                frames / double(seconds), 100.0 * cpu / seconds, cpu * 1000.0 / (frames / 1000.0),
                rig.refreshes, rig.longestRefreshMs, longestTurn, rig.table[0]->model()->rowCount(),
                rig.table[1]->model()->rowCount());
    for (int ch = 0; ch < 2; ++ch)
        rig.table[ch]->finishRetiring();
}

void dropFullTable(int maxRows)
{
    for (bool save : {false, true}) {
        QTemporaryDir dir;
        QDir::setCurrent(dir.path());
        QDir().mkpath("Record");
        QTableView view;
        CanMonitorTable table(0);
        table.setupView(&view);
        view.resize(900, 600);
        view.show();
        QCheckBox box;
        box.setChecked(save);
        table.setAutoSaveCheckBox(&box);
        table.setMaxRows(maxRows);
        std::vector<MonitorRecord> rows(size_t(maxRows - 1));
        for (int i = 0; i < maxRows - 1; ++i)
            rows[size_t(i)] = MonitorRecord::fromFrame(benchFrame(0, quint64(i)), MonitorTime::nowLocalMs(), false);
        table.addRows(rows.data(), int(rows.size()));
        QCoreApplication::processEvents();
        const MonitorRecord last = rows.back();
        QElapsedTimer timer;
        timer.start();
        table.addRows(&last, 1); // reaches the limit: dropped (and handed to the auto-save thread)
        const double dropMs = timer.nsecsElapsed() / 1e6;
        timer.start();
        QCoreApplication::processEvents();
        const double repaintMs = timer.nsecsElapsed() / 1e6;
        timer.start();
        table.finishRetiring();
        std::printf("drop a full table of %d rows%s: %.2f ms in the window, next event-loop turn %.2f ms%s\n",
                    maxRows, save ? " with auto-save" : "", dropMs, repaintMs,
                    save ? qPrintable(QStringLiteral(", file written in the background in %1 ms")
                                          .arg(timer.nsecsElapsed() / 1e6, 0, 'f', 0))
                         : "");
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int maxRows = args.size() > 1 ? args.at(1).toInt() : 300000;
    const int seconds = args.size() > 2 ? args.at(2).toInt() : 8;
    std::printf("monitor: 2 channels x %d fr/s through the router on the traffic thread, refresh every %d ms, "
                "row limit %d\n",
                FramesPerSecondPerChannel, RefreshMs, maxRows);
    memoryPerRows();
    realTime(maxRows, seconds, false);
    realTime(maxRows, seconds, true);
    dropFullTable(maxRows);
    return 0;
}
