// Playback pacing and throughput of the CAN tools.
//  1. Timed play of an ASC capture with gaps of 1 to 200 ms: error between each file gap and the gap
//     between the two sendData emissions (median and 95th percentile, ms).
//  2. Sequential play at "每次帧数" 1000 / 10 ms: sustained frames per second (the 16-lines-per-ms cap
//     makes the nominal rate 16 000 frames/s).
//  Baseline: a bare Qt::PreciseTimer single shot over the first gaps of the same capture (the machine's
//  own timer lateness), so the tool's error reads against what any timer here achieves.
// Usage: bench_canbusoperation [timed lines, default 10000] [sequential seconds, default 10]
//                              [baseline gaps, default 1000]
#include "modules/canbusoperation/canbusoperation.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace
{

// Per-frame trace lines (one warning per played frame) are part of the work but not of the output.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5));
    return values[index];
}

void startPlay(CanBusOperation &op, const QString &path, int playType, int frameNum, int intervalMs)
{
    op.findChild<QComboBox *>("playTypeComboBox")->setCurrentIndex(playType);
    op.findChild<QSpinBox *>("frameNumSpinBox")->setValue(frameNum);
    op.findChild<QSpinBox *>("timeIntervalSpinBox")->setValue(intervalMs);
    op.findChild<QLineEdit *>("filepathLineEdit")->setText(path);
    op.findChild<QPushButton *>("playButton")->click();
}

bool playing(CanBusOperation &op)
{
    return op.findChild<QPushButton *>("playButton")->text() != QStringLiteral("播放");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    const int timedLines = argc > 1 ? std::max(10, atoi(argv[1])) : 10000;
    const int seqSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    const int baselineGaps = argc > 3 ? std::max(1, atoi(argv[3])) : 1000;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    CanBusOperation op;
    op.setMessageBoxesShown(false);
    op.setCanState(true, true, true);

    // ---- 1. timed play pacing ----
    const QString ascPath = dir.filePath("gaps.asc");
    std::vector<int> fileGaps;
    {
        QFile file(ascPath);
        file.open(QIODevice::WriteOnly);
        QTextStream out(&file);
        out << "date Sat Dec 12 10:00:00.000 am 2026\nbase hex  timestamps absolute\n";
        qint64 ms = 0;
        for (int i = 0; i < timedLines; ++i) {
            const int gap = i == 0 ? 0 : 1 + int(QRandomGenerator::global()->bounded(200));
            ms += gap;
            if (i > 0)
                fileGaps.push_back(gap);
            out << QString::asprintf("%11.6f 1  18FEF1%02Xx       Rx   d 8 01 02 03 04 05 06 07 %02X\n",
                                     ms / 1000.0, i % 256, i % 256);
        }
    }
    std::vector<qint64> sentNs;
    sentNs.reserve(timedLines);
    QElapsedTimer clock;
    clock.start();
    auto timedConnection = QObject::connect(&op, &CanBusOperation::sendData,
                                            [&](int, CanBusData) { sentNs.push_back(clock.nsecsElapsed()); });
    startPlay(op, ascPath, 1, 1, 10);
    std::fprintf(stdout, "timed play: %d lines, about %lld s ...\n", timedLines,
                 (long long)(std::accumulate(fileGaps.begin(), fileGaps.end(), 0LL) / 1000));
    std::fflush(stdout);
    while (playing(op))
        app.processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(timedConnection);

    std::vector<double> errors, absErrors;
    std::vector<double> errorsLong; // gaps above 1 ms (the 1 ms gaps are sent without a wait by rule)
    const size_t n = std::min(sentNs.size(), fileGaps.size() + 1);
    for (size_t i = 1; i < n; ++i) {
        const double sentGap = (sentNs[i] - sentNs[i - 1]) / 1e6;
        const double err = sentGap - fileGaps[i - 1];
        errors.push_back(err);
        absErrors.push_back(std::abs(err));
        if (fileGaps[i - 1] > 1)
            errorsLong.push_back(std::abs(err));
        if (qEnvironmentVariableIsSet("KESTREL_BENCH_TRACE") && std::abs(err) > 5)
            std::fprintf(stdout, "  frame %zu: file gap %d ms, sent gap %.3f ms\n", i, fileGaps[i - 1],
                         sentGap);
    }
    std::fprintf(stdout,
                 "timed play pacing: %zu frames sent of %d lines\n"
                 "  |sent gap - file gap| median %.3f ms, p95 %.3f ms, max %.3f ms\n"
                 "  signed error median %+.3f ms, p5 %+.3f ms, p95 %+.3f ms\n"
                 "  gaps > 1 ms only: |error| median %.3f ms, p95 %.3f ms\n",
                 sentNs.size(), timedLines, percentile(absErrors, 0.5), percentile(absErrors, 0.95),
                 percentile(absErrors, 1.0), percentile(errors, 0.5), percentile(errors, 0.05),
                 percentile(errors, 0.95), percentile(errorsLong, 0.5), percentile(errorsLong, 0.95));
    std::fflush(stdout);

    // ---- baseline: bare precise timer over the same gaps ----
    {
        std::vector<double> base;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        size_t index = 0;
        const size_t count = std::min(fileGaps.size(), size_t(baselineGaps));
        qint64 last = 0;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            base.push_back(std::abs((now - last) / 1e6 - fileGaps[index]));
            last = now;
            if (++index < count)
                timer.start(fileGaps[index]);
        });
        last = clock.nsecsElapsed();
        timer.start(fileGaps[0]);
        while (index < count)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        std::fprintf(stdout,
                     "baseline QTimer (PreciseTimer) over the first %zu gaps: |lateness| median %.3f ms, "
                     "p95 %.3f ms, max %.3f ms\n",
                     count, percentile(base, 0.5), percentile(base, 0.95), percentile(base, 1.0));
        std::fflush(stdout);
    }

    // ---- 2. sequential throughput ----
    const QString csvPath = dir.filePath("bulk.csv");
    const int bulkLines = 16000 * seqSeconds + 16000;
    {
        QFile file(csvPath);
        file.open(QIODevice::WriteOnly);
        QTextStream out(&file);
        for (int i = 0; i < bulkLines; ++i)
            out << QString::asprintf("%06d,2026-12-12T10:00:00.%03d,发送,0x%08X,扩展帧,数据帧,8,"
                                     "01 02 03 04 05 06 07 %02X \n",
                                     i + 1, i % 1000, 0x18FEF100 + (i % 256), i % 256);
    }
    qint64 frames = 0;
    QObject::connect(&op, &CanBusOperation::sendData, [&](int, CanBusData) { ++frames; });
    QElapsedTimer firstTick;
    firstTick.start();
    startPlay(op, csvPath, 0, 1000, 10);
    // Skip the first tick (opening and counting the file), then measure.
    while (playing(op) && frames == 0)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    std::fprintf(stdout, "opening and counting %d lines before the first frame: %.1f ms\n", bulkLines,
                 firstTick.nsecsElapsed() / 1e6);
    const qint64 startFrames = frames;
    QElapsedTimer measured;
    measured.start();
    while (playing(op) && measured.elapsed() < seqSeconds * 1000)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = measured.nsecsElapsed() / 1e9;
    const double rate = (frames - startFrames) / seconds;
    if (playing(op))
        op.findChild<QPushButton *>("playButton")->click();
    std::fprintf(stdout,
                 "sequential play, 1000 frames / 10 ms (capped to 160 per tick): %.0f frames/s over %.1f s "
                 "(nominal 16000, %.1f%%)\n",
                 rate, seconds, rate / 160.0);
    return 0;
}
