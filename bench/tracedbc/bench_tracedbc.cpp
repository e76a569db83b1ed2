// DBC decoding and signal plots benchmark.
//
// 1. Full load on both channels (2 x 7400 frames/s of J1939 traffic that a DBC of 40 messages decodes):
//    the window's refresh (25 a second) hands each batch to the two tables, the overview (shown, with its
//    message column), the decoding of both channels (the detail pane showing a selected row) and the signal
//    plot (shown, four curves following the newest data, redrawn on its timer). Printed: CPU per 1000
//    frames, the longest refresh, and whether every frame due was handled by the end (no backlog).
// 2. Flat out, no window: frames/s the decoder takes (every signal of every frame) and frames/s the plot's
//    sampler takes (four curves).
// 3. The plot with 1 000 000 samples (one curve, and four curves of 1 000 000): frame time while panning
//    by 1 % of the visible span, with nine tenths and one tenth of the data visible.
//
//   bench_tracedbc [secondsPerRealTimeRun=6] [points=1000000]

#include "formats/dbcdatabase.h"
#include "formats/dbcdecoder.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/channeltraceview.h"
#include "mainwindow/traceviews.h"
#include "mainwindow/tracedecoding.h"
#include "modules/signalplot/signalplotdialog.h"
#include "tools/signalsampler.h"

#include "loadedbus.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
using LoadedBus::FramesPerSecondPerChannel;
using LoadedBus::RefreshMs;
// The message count drives the DBC, the order in which records cycle through messages, and the
// arithmetic that makes panning pick Msg0.
constexpr int Messages = 40;

// 40 proprietary-B PGNs (FF00..FF27), each with six signals of both byte orders, scaled, one signed.
QByteArray benchDbc()
{
    // Minimal DBC header; the node list declares the sender ECU and receiver CAB used by every
    // message and signal.
    QByteArray dbc = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU CAB\n\n";
    for (int m = 0; m < Messages; ++m) {
        // Example: m = 3 gives 0x98FF03FE, so message IDs in the DBC carry source address 0xFE.
        const quint32 id = 0x98FF0000u | quint32(m) << 8 | 0xFE; // bit 31: extended
        dbc += QStringLiteral("BO_ %1 Msg%2: 8 ECU\n").arg(id).arg(m).toLatin1();
        // Each signal reads start|length@order sign (factor,offset); @1 is little-endian and @0
        // big-endian.
        dbc += " SG_ Counter : 0|8@1+ (1,0) [0|255] \"\" CAB\n";
        // Bytes 1 and 2 of benchRecord's data hold the speed little-endian. A raw value of 12000
        // decodes to 1500 rpm, and the generated range 8000..16000 gives 1000..2000 rpm.
        dbc += " SG_ Speed : 8|16@1+ (0.125,0) [0|8031.875] \"rpm\" CAB\n";
        dbc += " SG_ Temp : 24|8@1- (1,-40) [-40|210] \"degC\" CAB\n";
        // The only big-endian signal, so both byte orders are decoded on every frame.
        dbc += " SG_ Pressure : 39|16@0+ (0.5,0) [0|1000] \"kPa\" CAB\n";
        dbc += " SG_ Flag : 48|2@1+ (1,0) [0|3] \"\" CAB\n";
        dbc += " SG_ Level : 50|14@1+ (0.01,0) [0|100] \"%\" CAB\n\n";
    }
    dbc += "BA_DEF_ \"ProtocolType\" STRING ;\nBA_ \"ProtocolType\" \"J1939\";\n";
    // 2566848766 is 0x98FF00FE, so this value table belongs to Msg0's Flag only.
    dbc += "VAL_ 2566848766 Flag 0 \"Off\" 1 \"On\" 2 \"Error\" 3 \"Not available\" ;\n";
    return dbc;
}

// Frame n of a channel: the 40 messages in turn, from source addresses 00..02, changing data.
MonitorRecord benchRecord(int channel, quint64 n, qint64 localMs)
{
    MonitorRecord r;
    r.localMs = localMs;
    // 7400 frames make 10000 units, i.e. one unit per 0.1 ms. This matches panning, where 10 units
    // are 1 ms.
    r.timeStamp = quint32(n * 10000 / FramesPerSecondPerChannel);
    r.flags = MonitorRecord::Extended;
    r.length = 8;
    // 7 and 40 share no factor, so each channel visits all 40 messages every 40 frames, and
    // channel 1 is one message ahead. Example: n = 1 on channel 0 is Msg7.
    const int m = int((n * 7 + quint64(channel)) % Messages);
    // The ID has no bit 31, and its source address is n % 3, never the 0xFE written in the DBC.
    r.canid = 0x18FF0000u | quint32(m) << 8 | quint32(n % 3);
    // The speed swings slowly, one cycle about every 18850 frames, so plotted curves show a shape
    // rather than noise.
    const quint16 speed = quint16(12000 + 4000 * std::sin(double(n) / 3000.0));
    // Bytes 0 and 5 are both the low byte of n, so the Counter signal counts frames.
    const quint8 d[8] = {quint8(n), quint8(speed), quint8(speed >> 8), quint8(n / 100), quint8(n / 7),
                         quint8(n), quint8(n >> 3), quint8(n >> 5)};
    std::copy(d, d + 8, r.data);
    return r;
}

// Members are destroyed in reverse order: plot first, then decoding before the views it was given,
// then the views before the tables installed in them.
struct Window {
    QWidget window;
    std::unique_ptr<CanMonitorTable> table[2];
    TraceViews views;
    std::unique_ptr<TraceDecoding> decoding;
    SignalPlotDialog plot;

    explicit Window(const QString &dbcPath)
    {
        auto *tabs = new QTabWidget(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(tabs);
        for (int ch = 0; ch < 2; ++ch) {
            auto *page = new QWidget;
            auto *pageLayout = new QVBoxLayout(page);
            auto *trace = new QTableView(page);
            pageLayout->addWidget(trace);
            auto *buttons = new QWidget(page);
            buttons->setLayout(new QHBoxLayout);
            pageLayout->addWidget(buttons);
            tabs->addTab(page, QStringLiteral("通道 %1").arg(ch));
            table[ch] = std::make_unique<CanMonitorTable>(ch);
            table[ch]->setupView(trace);
            // Caps each channel table at 300000 rows, so a long run does not grow without limit.
            table[ch]->setMaxRows(300000);
            // Puts the table, its trace view and the button bar under the trace views for channel
            // ch, then shows that channel's J1939 overview page.
            views.install(ch, table[ch].get(), trace, buttons);
            views.channelView(ch)->setJ1939(true);
            views.channelView(ch)->setPage(ChannelTraceView::OverviewPage);
        }
        decoding = std::make_unique<TraceDecoding>(&views);
        // Connected before the databases are loaded, so the plot receives the databases loaded
        // just below.
        QObject::connect(decoding.get(), &TraceDecoding::databaseChanged, &plot, &SignalPlotDialog::setDatabase);
        for (int ch = 0; ch < 2; ++ch) {
            QString error;
            if (!decoding->loadDatabase(ch, dbcPath, &error, true))
                std::printf("DBC not loaded: %s\n", qPrintable(error));
        }
        window.resize(1100, 700);
        window.show();
        plot.resize(1200, 700);
        plot.show();
        // Four curves, all from Msg3 on channel 0.
        for (const char *signal : {"Speed", "Temp", "Pressure", "Level"})
            plot.addSignal(0, QStringLiteral("Msg3"), QString::fromLatin1(signal));
        plot.setFollow(true);
        // Lets both windows show and lay out before the timed run begins.
        QCoreApplication::processEvents();
    }

    void take(const MonitorFeed::Batch &batch)
    {
        // Each refresh feeds the tables, the views, the decoding and the plot, in that order, with
        // the same batch.
        for (int ch = 0; ch < 2; ++ch)
            table[ch]->addRows(batch.records[size_t(ch)].constData(), batch.records[size_t(ch)].size());
        views.takeBatch(batch);
        decoding->takeBatch(batch);
        plot.takeBatch(batch);
    }
};

void realTime(const QString &dbcPath, int seconds)
{
    Window w(dbcPath);
    const LoadedBus::Run run = LoadedBus::run(
        seconds, [](int ch, quint64 n) { return benchRecord(ch, n, 0); },
        [&w](const MonitorFeed::Batch &batch, int refresh) {
            w.take(batch);
            // The refresh counter starts at 0, so rows are selected at the third refresh, once the
            // tables have rows.
            if (refresh == 2) // a frame selected: the detail pane decodes it at every refresh
                for (int ch = 0; ch < 2; ++ch)
                    w.views.channelView(ch)->overviewView()->selectRow(0);
        });
    // The sample count assumes all four curves hold as many samples as curve 0.
    std::printf("tables + overview + decoding + plot of 4 curves, %.1f s: %llu frames handled of %llu due (%s), "
                "%.3f ms CPU per 1000 frames, %d refreshes, longest %.1f ms, %d samples plotted\n",
                run.seconds, static_cast<unsigned long long>(run.handled), static_cast<unsigned long long>(run.due),
                run.keptUp() ? "no backlog" : "BACKLOG", run.cpuMsPerThousandFrames(), run.refreshes,
                run.longestRefreshMs, w.plot.sampler().series(0).times.size() * 4);
}

void flatOut(const QString &dbcPath)
{
    QString error;
    auto db = std::make_shared<DbcDatabase>();
    if (!db->load(dbcPath, &error)) {
        std::printf("DBC not loaded: %s\n", qPrintable(error));
        return;
    }
    // All two million channel-0 records are built before the clock starts, so building them is not
    // timed.
    const int frames = 2000000;
    QVector<MonitorRecord> records;
    records.reserve(frames);
    for (int i = 0; i < frames; ++i)
        records.append(benchRecord(0, quint64(i), 0));

    QElapsedTimer t;
    t.start();
    qint64 signalsDecoded = 0;
    for (const MonitorRecord &r : qAsConst(records)) {
        const int m = db->findMessage(r.canid, true);
        // Records whose ID the lookup does not find add no signals but still count in the frames/s
        // figure.
        if (m >= 0)
            signalsDecoded += DbcDecoder::decode(db->message(m), r.data, r.length).size();
    }
    double s = t.nsecsElapsed() / 1e9;
    // The last figure compares against 2 x 7400 = 14800 frames/s. For example, 5 M frames/s prints
    // about 338x.
    std::printf("decoder, every signal of every frame: %.2f M frames/s (%.1f M signals/s), %.0fx two loaded "
                "channels\n",
                frames / s / 1e6, signalsDecoded / s / 1e6, frames / s / (2.0 * FramesPerSecondPerChannel));

    SignalSampler sampler;
    sampler.setDatabase(0, db);
    for (const char *signal : {"Speed", "Temp", "Pressure", "Level"}) {
        SignalSource source;
        source.message = QStringLiteral("Msg3");
        source.signal = QString::fromLatin1(signal);
        sampler.addSeries(source);
    }
    t.restart();
    int samples = 0;
    // 7400 x 40 / 1000 = 296 records per call, one channel's share of a refresh. 6756 full batches
    // cover 1999776 records, and a final call takes the remaining 224.
    const int perBatch = FramesPerSecondPerChannel * RefreshMs / 1000;
    for (int i = 0; i < frames; i += perBatch)
        samples += sampler.takeRecords(0, records.constData() + i, std::min(perBatch, frames - i));
    s = t.nsecsElapsed() / 1e9;
    std::printf("plot sampler, 4 curves: %.2f M frames/s, %d samples\n", frames / s / 1e6, samples);
}

struct Stats {
    double median = 0, p95 = 0, max = 0;
};

// Example: 60 frame times give the median at sorted index 30 and the 95th percentile at index 57.
// An empty list leaves all three values at 0.
Stats stats(QVector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    Stats s;
    if (!ms.isEmpty()) {
        s.median = ms.at(ms.size() / 2);
        s.p95 = ms.at(std::min(ms.size() - 1, int(ms.size() * 0.95)));
        s.max = ms.last();
    }
    return s;
}

void panning(const QString &dbcPath, int points, int curves)
{
    QString error;
    auto db = std::make_shared<DbcDatabase>();
    if (!db->load(dbcPath, &error))
        return;
    SignalPlotDialog plot;
    plot.setDatabase(0, db);
    const char *names[] = {"Speed", "Temp", "Pressure", "Level"};
    for (int c = 0; c < curves; ++c)
        plot.addSignal(0, QStringLiteral("Msg0"), QString::fromLatin1(names[c]));
    plot.resize(1200, 700);
    plot.show();
    // Following is off, so the view stays where setTimeRange puts it instead of tracking the
    // newest data.
    plot.setFollow(false);
    QElapsedTimer load;
    load.start();
    // Every frame is Msg0 from now on, 1 ms apart: 1000 s of data.
    const int perBatch = 10000;
    for (int i = 0; i < points; i += perBatch) {
        MonitorFeed::Batch batch;
        auto &records = batch.records[0];
        records.reserve(perBatch);
        for (int k = i; k < std::min(points, i + perBatch); ++k) {
            MonitorRecord r = benchRecord(0, quint64(k) * 7 * Messages, 0); // n*7 % 40 == 0: Msg0
            // Overrides the generated time stamp so samples lie 1 ms apart, making the data span
            // match total below.
            r.timeStamp = quint32(k) * 10;
            records.append(r);
        }
        plot.takeBatch(batch);
    }
    // One full replot and event pass before loadMs is read, so the load time includes the first
    // drawing.
    plot.replotNow();
    QCoreApplication::processEvents();
    const double loadMs = load.nsecsElapsed() / 1e6;
    // Time of the last sample. For 1000000 points this is 999.999 s.
    const double total = (points - 1) * 0.001;
    for (const double part : {0.9, 0.1}) {
        const double span = total * part;
        QVector<double> ms;
        double lower = 0;
        for (int frame = 0; frame < 60; ++frame) {
            // Example: with nine tenths visible, each step is 0.009 of the total. Frames 1..11
            // move the view, and frame 12 would pass the end (0.108 + 0.9 > 1), so it returns to
            // 0. With one tenth visible, 60 steps reach only 0.06 and never wrap.
            lower += span / 100;
            if (lower + span > total)
                lower = 0;
            QElapsedTimer t;
            t.start();
            plot.setTimeRange(lower, lower + span);
            plot.replotNow();
            QCoreApplication::processEvents();
            ms.append(t.nsecsElapsed() / 1e6);
        }
        const Stats st = stats(ms);
        // The median is floored at 0.001 ms in the frames/s figure so a zero median cannot divide
        // by zero.
        std::printf("plot, %d curve%s of %d samples, %s visible: load %.0f ms, pan frame median %.1f ms, p95 %.1f "
                    "ms, max %.1f ms (%.0f frames/s)\n",
                    curves, curves > 1 ? "s" : "", points, part > 0.5 ? "9/10" : "1/10", loadMs, st.median,
                    st.p95, st.max, 1000.0 / std::max(st.median, 0.001));
    }
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Runs last at least 1 second and use at least 1000 points, whatever the arguments say.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    const int points = argc > 2 ? std::max(1000, std::atoi(argv[2])) : 1000000;
    // The DBC is written into a temporary directory removed at exit; the program returns 1 if the
    // file cannot be opened or written.
    QTemporaryDir dir;
    const QString dbcPath = dir.filePath("bench.dbc");
    QFile file(dbcPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(benchDbc()) < 0)
        return 1;
    file.close();
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    realTime(dbcPath, seconds);
    flatOut(dbcPath);
    // Panning runs once with one curve and once with four curves of the same length.
    panning(dbcPath, points, 1);
    panning(dbcPath, points, 4);
    return 0;
}
