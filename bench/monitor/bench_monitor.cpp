// Receive-path benchmark of the monitor tables: both channels at the 1 Mbit/s frame-rate limit
// (7400 frames/s each), through the receive queue, ID filter, time folding, rows and bus-status
// counting, into the two tables shown in a tab widget as in the main window.
//
// 1. memory per 100 000 rows;
// 2. real time: device batches every 15 ms per channel, the 5 ms queue timer handling one batch per
//    tick; CPU share, CPU per 1000 frames, queue length and tick latency, from an empty table and
//    from a table close to the limit (the run crosses it and drops the table), with and without the
//    repaint throttle of the followed view;
// 3. as fast as possible (headroom), batch insertion against one model insertion per row;
// 4. time to drop a full table, with and without auto-save.
//
//   bench_monitor [rowsPerTable=300000] [secondsPerRealTimeRun=8]

#include "can/batchtimefolder.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/monitorformat.h"
#include "modules/canbusstatus/canbusstatus.h"
#include "modules/canidfiltrator/canidfiltrator.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QQueue>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int FramesPerSecondPerChannel = 7400; // 1 Mbit/s, 136 bits per extended frame
constexpr int BatchIntervalMs = 15;             // the device delivers at most one batch per channel per 15 ms
constexpr int FramesPerBatch = FramesPerSecondPerChannel * BatchIntervalMs / 1000; // 111
constexpr int QueueTickMs = 5;                                                     // default refresh cycle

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

QList<CanBusData> makeBatch(int channel, int index)
{
    static const quint32 ids[] = {0x0CF00400, 0x18FEF100, 0x18FEEE00, 0x18FEF200, 0x0C000003, 0x18FECA00};
    QList<CanBusData> batch;
    batch.reserve(FramesPerBatch);
    const quint32 batchStamp = quint32(index) * BatchIntervalMs * 10; // 0.1 ms units
    for (int i = 0; i < FramesPerBatch; ++i) {
        CanBusData f;
        f.canid = ids[(i + channel) % 6] + quint32(i % 4);
        f.frameType = CanBusTypes::ExtendedFrame;
        f.frameFormat = CanBusTypes::DataFrame;
        // 7400 frames/s: 0.135 ms (1.35 adapter ticks) per frame, so several frames share a millisecond.
        f.timeStamp = batchStamp + quint32(i) * 135 / 100;
        f.data = QByteArray::fromHex("0102030405060708");
        f.data[0] = char(i);
        batch.append(f);
    }
    return batch;
}

// One model insertion per row, as a straightforward implementation would do it.
void appendRowBaseline(QStandardItemModel *model, const QString &time, const CanBusData &f)
{
    const QStringList texts = MonitorFormat::canRowTexts(model->rowCount() + 1, time, false, f);
    QList<QStandardItem *> cells;
    for (int c = 0; c < texts.size(); ++c) {
        auto *item = new QStandardItem(texts.at(c));
        if (c < 7)
            item->setTextAlignment(MonitorFormat::CentredCell);
        cells.append(item);
    }
    model->appendRow(cells);
}

// The two tables, filters and bus status as the main window holds them.
struct Monitors {
    QTabWidget tabs;
    QTableView *view[2];
    std::unique_ptr<CanMonitorTable> table[2];
    std::unique_ptr<CanIdFiltrator> filter[2];
    CanBusStatus status;
    bool perRowBaseline = false;
    quint64 passed = 0;

    explicit Monitors(int maxRows)
    {
        for (int ch = 0; ch < 2; ++ch) {
            view[ch] = new QTableView;
            tabs.addTab(view[ch], QStringLiteral("通道 %1").arg(ch));
            table[ch] = std::make_unique<CanMonitorTable>(ch);
            table[ch]->setupView(view[ch]);
            table[ch]->setMaxRows(maxRows);
            filter[ch] = std::make_unique<CanIdFiltrator>();
            // Ten drop ranges in force, so the filter does its work on every frame.
            for (int i = 0; i < 10; ++i)
                filter[ch]->dropList()->appendRow({new QStandardItem(CanIdFilter::idText(0x100 + 16 * i)),
                                                   new QStandardItem(CanIdFilter::idText(0x10F + 16 * i)),
                                                   new QStandardItem(), new QStandardItem("[Del]")});
            filter[ch]->findChild<QComboBox *>("modeComboBox")->setCurrentIndex(1);
            QMetaObject::invokeMethod(filter[ch].get(), "on_modeComboBox_activated", Q_ARG(int, 1));
            status.setChannelState(ch, true, 7352);
        }
        tabs.resize(900, 600);
        tabs.show();
        QCoreApplication::processEvents();
    }

    // What the main window does with one batch.
    void process(int channel, const QList<CanBusData> &batch)
    {
        status.addFrameCount(channel, batch.size());
        BatchTimeFolder clock(QDateTime::currentDateTime());
        CanMonitorTable *t = table[channel].get();
        if (!perRowBaseline)
            t->beginBatch();
        for (const CanBusData &f : batch) {
            const int offset = clock.next(f.timeStamp);
            if (filter[channel]->isFiltered(f.canid))
                continue;
            ++passed;
            if (!t->isPaused()) {
                if (perRowBaseline)
                    appendRowBaseline(t->model(), clock.timeText(offset), f);
                else
                    t->addCanRow(clock.timeText(offset), false, f);
            }
        }
        if (!perRowBaseline)
            t->endBatch();
    }

    void prefill(int rows)
    {
        for (int ch = 0; ch < 2; ++ch) {
            int index = 0;
            while (table[ch]->model()->rowCount() + FramesPerBatch < rows)
                process(ch, makeBatch(ch, index++));
        }
        QCoreApplication::processEvents();
    }
};

void realTime(const char *name, int maxRows, int prefillRows, int seconds, int repaintMs)
{
    Monitors m(maxRows);
    for (auto &t : m.table)
        t->setRepaintInterval(repaintMs);
    m.prefill(prefillRows);

    QQueue<int> channels;
    QQueue<QList<CanBusData>> batches;
    int index = 0, maxQueue = 0, drops = 0;
    QVector<double> tickMs;
    for (auto &t : m.table)
        QObject::connect(t.get(), &CanMonitorTable::rowsDropped, [&] { ++drops; });

    QTimer feed[2];
    for (int ch = 0; ch < 2; ++ch) {
        feed[ch].setTimerType(Qt::PreciseTimer);
        QObject::connect(&feed[ch], &QTimer::timeout, [&, ch] {
            channels.enqueue(ch);
            batches.enqueue(makeBatch(ch, index++));
            maxQueue = std::max(maxQueue, int(batches.size()));
        });
        feed[ch].start(BatchIntervalMs);
    }
    QTimer queueTimer;
    queueTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&queueTimer, &QTimer::timeout, [&] {
        if (batches.isEmpty())
            return;
        QElapsedTimer one;
        one.start();
        m.process(channels.dequeue(), batches.dequeue());
        tickMs.append(one.nsecsElapsed() / 1e6);
    });
    queueTimer.start(QueueTickMs);

    const quint64 frames0 = m.passed;
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuSeconds() - cpu0;
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const double frames = double(m.passed - frames0);
    std::sort(tickMs.begin(), tickMs.end());
    std::printf("%-52s %6.0f fr/s handled  CPU %5.1f %% of a core  %5.2f ms CPU/1000 fr  queue max %d  "
                "tick p99 %5.2f ms worst %6.1f ms  rows now %d  drops %d\n",
                name, frames / elapsed, cpu / elapsed * 100, cpu * 1000 / (frames / 1000), maxQueue,
                tickMs.isEmpty() ? 0 : tickMs.at(int(tickMs.size() * 0.99)),
                tickMs.isEmpty() ? 0 : tickMs.last(), m.table[0]->model()->rowCount(), drops);
}

void asFastAsPossible(const char *name, bool baseline, int fromRows, int toRows)
{
    Monitors m(toRows + 1000);
    m.perRowBaseline = baseline;
    m.prefill(fromRows);
    int index = 0;
    const quint64 frames0 = m.passed;
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    while (m.table[1]->model()->rowCount() + FramesPerBatch <= toRows) {
        for (int ch = 0; ch < 2; ++ch) {
            m.process(ch, makeBatch(ch, index));
            QCoreApplication::processEvents();
        }
        ++index;
    }
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const double frames = double(m.passed - frames0);
    std::printf("%-52s %7.0f fr/s  %5.2f ms CPU/1000 fr  (%.1f x the 14800 fr/s of two full buses)\n", name,
                frames / elapsed, (cpuSeconds() - cpu0) * 1000 / (frames / 1000), frames / elapsed / 14800);
}
} // namespace

// Where the time of a drop goes: the same rows removed with and without a view, or by a model reset.
void dropVariants(int rows)
{
    for (int variant = 0; variant < 4; ++variant) {
        QTableView view;
        CanMonitorTable table(0);
        table.setMaxRows(rows + 1000);
        if (variant == 0 || variant == 3) {
            table.setupView(&view);
            view.resize(900, 500);
            view.show();
        }
        int index = 0;
        while (table.model()->rowCount() + FramesPerBatch <= rows) {
            BatchTimeFolder clock(QDateTime::currentDateTime());
            table.beginBatch();
            for (const CanBusData &f : makeBatch(0, index++))
                table.addCanRow(clock.timeText(clock.next(f.timeStamp)), false, f);
            table.endBatch();
        }
        QCoreApplication::processEvents();
        const int n = table.model()->rowCount();
        QElapsedTimer timer;
        timer.start();
        QStandardItemModel empty;
        if (variant == 3)
            view.setModel(&empty);
        if (variant == 2)
            table.model()->clear();
        else
            table.model()->removeRows(0, n);
        QCoreApplication::processEvents();
        static const char *names[] = {"removeRows, shown view", "removeRows, no view", "clear(), no view",
                                      "removeRows after the view moved to another model"};
        std::printf("drop %d rows by %-24s %6.0f ms\n", n, names[variant], timer.nsecsElapsed() / 1e6);
    }
}

// The alternative for 300 000 rows per table: a table model over compact frame records (24 bytes a row)
// whose cell texts are made when the view asks for them. Measured here beside QStandardItemModel.
class CompactRowsModel : public QAbstractTableModel
{
public:
    struct Row {
        qint64 msecs; // display time, ms since the epoch
        quint32 canid;
        quint8 flags; // 1 sent, 2 extended, 4 remote
        quint8 length;
        quint8 data[8];
    };
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(rows.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : MonitorFormat::CanColumnCount;
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole)
            return MonitorFormat::canHeaders().value(section);
        return QVariant();
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return QVariant();
        if (role == Qt::TextAlignmentRole)
            return index.column() < MonitorFormat::DataColumn ? QVariant(int(MonitorFormat::CentredCell))
                                                              : QVariant();
        if (role != Qt::DisplayRole)
            return QVariant();
        const Row &r = rows[size_t(index.row())];
        switch (index.column()) {
        case 0:
            return MonitorFormat::numberText(index.row() + 1);
        case 1:
            return MonitorFormat::timeText(QDateTime::fromMSecsSinceEpoch(r.msecs));
        case 2:
            return MonitorFormat::directionText(r.flags & 1);
        case 3:
            return MonitorFormat::idText(r.canid);
        case 4:
            return MonitorFormat::frameTypeText((r.flags & 2) ? CanBusTypes::ExtendedFrame
                                                              : CanBusTypes::StandardFrame);
        case 5:
            return MonitorFormat::frameFormatText((r.flags & 4) ? CanBusTypes::RemoteFrame
                                                                : CanBusTypes::DataFrame);
        case 6:
            return MonitorFormat::lengthText(r.length);
        default:
            return MonitorFormat::dataText(QByteArray(reinterpret_cast<const char *>(r.data), r.length));
        }
    }
    void append(qint64 t0, const QList<CanBusData> &batch)
    {
        const int first = int(rows.size());
        beginInsertRows(QModelIndex(), first, first + batch.size() - 1);
        BatchTimeFolder clock{QDateTime::fromMSecsSinceEpoch(t0)};
        for (const CanBusData &f : batch) {
            Row r{t0 + clock.next(f.timeStamp),
                  f.canid,
                  quint8(f.isExtended() ? 2 : 0),
                  quint8(std::min(8, int(f.data.size()))),
                  {}};
            std::memcpy(r.data, f.data.constData(), r.length);
            rows.push_back(r);
        }
        endInsertRows();
    }
    size_t capacityBytes() const { return rows.capacity() * sizeof(Row); }
    void drop()
    {
        beginResetModel();
        std::vector<Row>().swap(rows);
        endResetModel();
    }

private:
    std::vector<Row> rows;
};

void compactModelFigures(int maxRows)
{
    {
        // Heap pages freed by the tables before are reused, so count the records' own storage.
        CompactRowsModel model;
        int index = 0;
        while (model.rowCount() < 100000)
            model.append(QDateTime::currentMSecsSinceEpoch(), makeBatch(0, index++));
        const double perRow = double(model.capacityBytes()) / model.rowCount();
        std::printf("compact model: memory %.1f MiB per 100 000 rows (%.0f bytes per row, vector growth "
                    "included)\n",
                    perRow * 100000 / 1048576, perRow);
    }
    QTableView view;
    CompactRowsModel model;
    view.setModel(&model);
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.resize(900, 500);
    view.show();
    QCoreApplication::processEvents();
    int index = 0;
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    while (model.rowCount() + FramesPerBatch <= maxRows) {
        model.append(QDateTime::currentMSecsSinceEpoch(), makeBatch(0, index++));
        view.setCurrentIndex(model.index(model.rowCount() - 1, MonitorFormat::DataColumn));
        if (index % 10 == 0)
            QCoreApplication::processEvents(); // a repaint every ten batches, like the 40 ms throttle
    }
    const double elapsed = wall.nsecsElapsed() / 1e9;
    std::printf("compact model: filled to %d rows with a shown view at %.0f fr/s, %.2f ms CPU/1000 fr\n",
                model.rowCount(), model.rowCount() / elapsed,
                (cpuSeconds() - cpu0) * 1000 / (model.rowCount() / 1000.0));
    QElapsedTimer timer;
    timer.start();
    model.drop();
    QCoreApplication::processEvents();
    std::printf("compact model: drop %d rows: %.1f ms\n", maxRows, timer.nsecsElapsed() / 1e6);
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 300000;
    const int seconds = argc > 2 ? QByteArray(argv[2]).toInt() : 8;
    std::printf("monitor receive path: 2 channels x %d fr/s, device batches of %d frames every %d ms, "
                "queue tick %d ms, row limit %d\n",
                FramesPerSecondPerChannel, FramesPerBatch, BatchIntervalMs, QueueTickMs, rows);

    const bool dropOnlyRun = argc > 3 && QByteArray(argv[3]) == "drop";
    if (!dropOnlyRun) {
        CanMonitorTable table(0);
        table.setMaxRows(1000000);
        const double before = rssMiB();
        int index = 0;
        while (table.model()->rowCount() < 100000) {
            BatchTimeFolder clock(QDateTime::currentDateTime());
            table.beginBatch();
            for (const CanBusData &f : makeBatch(0, index++))
                table.addCanRow(clock.timeText(clock.next(f.timeStamp)), false, f);
            table.endBatch();
        }
        const double after = rssMiB();
        const double perRow = (after - before) * 1024 * 1024 / table.model()->rowCount();
        std::printf(
            "memory: %.0f MiB per 100 000 rows (%.0f bytes per row); two tables at %d rows: %.0f MiB\n",
            perRow * 100000 / 1048576, perRow, rows, perRow * rows * 2 / 1048576);
    }

    compactModelFigures(rows);
    dropVariants(std::min(rows, 100000));
    if (!dropOnlyRun) {
        realTime("real time, empty tables, repaint throttled", rows, 0, seconds,
                 CanMonitorTable::RepaintIntervalMs);
        realTime("real time, empty tables, repaint every batch", rows, 0, seconds, 0);
        const int nearLimit = std::max(0, rows - FramesPerSecondPerChannel * seconds / 2);
        realTime("real time, near the limit (crosses it), throttled", rows, nearLimit, seconds,
                 CanMonitorTable::RepaintIntervalMs);

        const int window = std::min(30000, rows);
        asFastAsPossible("fastest, batch insertion, first rows", false, 0, window);
        asFastAsPossible("fastest, one insertion per row, first rows", true, 0, window);
        asFastAsPossible("fastest, batch insertion, last rows", false, rows - window, rows);
        asFastAsPossible("fastest, one insertion per row, last rows", true, rows - window, rows);
    }

    {
        Monitors m(rows);
        m.prefill(rows - FramesPerBatch);
        QTemporaryDir dir;
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QDir().mkpath("Record");
        QCheckBox autoSave;
        autoSave.setChecked(true);
        m.table[0]->setAutoSaveCheckBox(&autoSave);
        m.table[0]->setMaxRows(m.table[0]->model()->rowCount() + 1);
        m.table[1]->setMaxRows(m.table[1]->model()->rowCount() + 1);
        const int full = m.table[1]->model()->rowCount() + 1;
        // The table empties at once; the old rows are saved and freed slice by slice between events.
        // Reported: the stall of the row that hits the limit, the longest event-loop turn while the
        // old rows retire, and the total time until they are gone.
        const auto dropAt = [&](CanMonitorTable *table, int channel, double &stall, double &worstTurn) {
            QElapsedTimer timer;
            timer.start();
            table->addCanRow(QDateTime::currentDateTime(), true, makeBatch(channel, 0).first());
            stall = timer.nsecsElapsed() / 1e6;
            worstTurn = 0;
            QVector<double> turns;
            while (table->retiringTables() > 0) {
                QElapsedTimer turn;
                turn.start();
                QCoreApplication::processEvents();
                turns << turn.nsecsElapsed() / 1e6;
                worstTurn = std::max(worstTurn, turns.last());
            }
            if (qEnvironmentVariableIsSet("BENCH_TURNS")) {
                for (int i = 0; i < turns.size(); ++i)
                    if (turns[i] > 20)
                        std::printf("  turn %d of %d: %.1f ms\n", i, int(turns.size()), turns[i]);
            }
            return timer.nsecsElapsed() / 1e6;
        };
        double stall1 = 0, turn1 = 0, stall0 = 0, turn0 = 0;
        const double total1 = dropAt(m.table[1].get(), 1, stall1, turn1);
        const double total0 = dropAt(m.table[0].get(), 0, stall0, turn0);
        const QStringList files = QDir("Record").entryList(QDir::Files);
        const qint64 size = files.isEmpty() ? 0 : QFileInfo("Record/" + files.first()).size();
        std::printf("drop a full table of %d rows: stall %.1f ms, longest event-loop turn after it %.1f ms, "
                    "freed after %.0f ms\n",
                    full, stall1, turn1, total1);
        std::printf(
            "auto-save (%.1f MiB file) and drop: stall %.1f ms, longest turn %.1f ms, written and freed "
            "after %.0f ms\n",
            size / 1048576.0, stall0, turn0, total0);
        QDir::setCurrent(old);
    }
    return 0;
}
