/*
 * Drives a full `MainWindow` against traffic on a virtual bus reached through a free local TCP
 * port. `TruckPeer` plays several J1939 nodes on two peer devices: it writes periodic frames, a
 * BAM broadcast and an RTS/CTS transfer it answers itself, and counts what it wrote. The tests
 * compare those counts with the channel's overview, reassembled transport messages and trace
 * table, then read the BLF recording back through an external Python script. Other tests drive the
 * filter line edits, page buttons and J1939 checkbox, and inject error signals on the traffic
 * thread. `init`/`cleanup` give each test a fresh working directory and window.
 */
#include "can/canbusdevice.h"
#include "can/cantrafficrouter.h"
#include "mainwindow/canmonitormodel.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/canoverviewmodel.h"
#include "mainwindow/channeltraceview.h"
#include "mainwindow/j1939messagemodel.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/traceviews.h"
#include "protocols/j1939id.h"
#include "tools/trafficrecorder.h"
#include "testsupport.h"
#include "windowtraffic.h"

#include <QCanBusDevice>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <map>

namespace
{
// The script is run with "frames" and the BLF path, and prints one line per frame in the format
// the recording test builds from the table.
const QString PeerScript = QStringLiteral(KESTREL_TEST_SOURCE_DIR "/log_peer.py");
constexpr quint8 EngineAddress = 0x00;
constexpr quint8 CabAddress = 0x17;
constexpr quint8 BrakeAddress = 0x0B;
constexpr quint32 Dm1Pgn = 0xFECA;   // BAM of 3 x 7 bytes
constexpr quint32 ProprietaryPgn = 0xEF00; // RTS/CTS session of 100 bytes to the cab (PDU1)
// 100 bytes need 15 packets of 7 bytes: 14 × 7 = 98 is short and 15 × 7 = 105 covers them.
constexpr int RtsSize = 100;
constexpr int RtsPackets = 15;
// With 15 packets and blocks of 5, CTS frames ask for packets 1–5, 6–10 and 11–15.
constexpr int PacketsPerCts = 5;

// Packs priority, PGN, source and destination into the identifier and marks the frame extended.
QCanBusFrame j1939Frame(quint8 priority, quint32 pgn, quint8 source, quint8 destination, const QByteArray &data)
{
    QCanBusFrame f(J1939Id::encode(priority, pgn, source, destination), data);
    f.setExtendedFrameFormat(true);
    return f;
}
// Three PGN bytes, least significant first, as they close the TP.CM frames; 0xFECA gives CA FE 00.
QByteArray tpPgn(quint32 pgn)
{
    return QByteArray() + char(pgn & 0xFF) + char((pgn >> 8) & 0xFF) + char((pgn >> 16) & 0xFF);
}
// Consecutive byte values from `base`: `counting(21, 0x40)` runs 0x40 to 0x54, giving known data
// to compare after reassembly.
QByteArray counting(int size, int base)
{
    QByteArray out;
    for (int i = 0; i < size; ++i)
        out.append(char(base + i));
    return out;
}

// A J1939 truck written from J1939-21: engine (00), brakes (0B) and cab (17) send their periodic PGNs
// on a deadline schedule; the engine broadcasts a DM1 of 21 bytes (BAM, 50 ms between packets) and
// sends 100 bytes to the cab by RTS/CTS. The cab is a second device on the bus that answers as the
// receiving side does: a CTS for up to 5 packets, the next CTS when they came, the end-of-message ack.
class TruckPeer : public QObject
{
public:
    struct Periodic {
        quint8 priority;
        quint32 pgn;
        quint8 source;
        int periodMs;
    };
    // The two FEF1 entries differ only in source, so they appear as two identifiers in the
    // overview.
    const QList<Periodic> periodic = {{3, 0xF004, EngineAddress, 20},
                                      {6, 0xFEF1, EngineAddress, 100},
                                      {6, 0xFEF1, CabAddress, 100},
                                      {6, 0xFEEE, EngineAddress, 50},
                                      {6, 0xF001, BrakeAddress, 100}};
    // Periodic frames are only scheduled before this many ms of the peer's clock.
    static constexpr int RunMs = 1500;

    // Both devices join the same port as separate nodes. A 1 ms precise timer drives `step()`, and
    // the receive handlers are connected only when both joined.
    TruckPeer(quint16 port)
        : engine(TestSupport::qtPeer(port, 0)), cab(TestSupport::qtPeer(port, 0))
    {
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        connect(&tick, &QTimer::timeout, this, [this] { step(); });
        if (engine && cab) {
            connect(engine.get(), &QCanBusDevice::framesReceived, this, [this] { engineReceived(); });
            connect(cab.get(), &QCanBusDevice::framesReceived, this, [this] { cabReceived(); });
        }
    }
    bool joined() const { return engine && cab; }
    void start()
    {
        clock.start();
        tick.start();
    }
    // The run ends only once the time has passed and the cab's end-of-message ack has reached the
    // engine.
    bool done() const { return finished && rtsDone; }
    int framesWritten() const { return written; }
    // Only frames that `writeFrame` accepted are counted, and these counts are the expected
    // per-identifier totals.
    std::map<quint32, int> counts; // frames per identifier

private:
    void write(QCanBusDevice *d, const QCanBusFrame &f)
    {
        if (d->writeFrame(f)) {
            ++written;
            ++counts[f.frameId()];
        }
    }
    // Each tick writes every frame whose deadline has passed, and deadlines advance by the period
    // rather than from `now`. A late tick therefore catches up, and the frame count and mean cycle
    // still follow the period.
    void step()
    {
        const qint64 now = clock.elapsed();
        for (int i = 0; i < periodic.size(); ++i) {
            const Periodic &p = periodic.at(i);
            while (next[i] <= now && next[i] < RunMs) {
                // The leading sequence byte makes successive payloads differ; it wraps after 255.
                const QByteArray data = QByteArray(1, char(sequence++)) + QByteArray(7, char(0xFF));
                write(p.source == CabAddress ? cab.get() : engine.get(),
                      j1939Frame(p.priority, p.pgn, p.source, 0xFF, data));
                next[i] += p.periodMs;
            }
        }
        // DM1 by BAM at 300 ms, packets 50 ms apart.
        const QByteArray dm1 = counting(21, 0x40);
        // The announcement goes out once at 300 ms. `bamStep` 1 to 3 then sends data packet n at
        // 300 + 50n ms (350, 400, 450), carrying sequence n and the nth 7-byte slice of `dm1`.
        if (bamStep == 0 && now >= 300) {
            write(engine.get(), j1939Frame(7, 0xEC00, EngineAddress, 0xFF,
                                           QByteArray::fromHex("20150003ff") + tpPgn(Dm1Pgn)));
            ++bamStep;
        } else if (bamStep >= 1 && bamStep <= 3 && now >= 300 + 50 * bamStep) {
            write(engine.get(), j1939Frame(7, 0xEB00, EngineAddress, 0xFF,
                                           QByteArray(1, char(bamStep)) + dm1.mid((bamStep - 1) * 7, 7)));
            ++bamStep;
        }
        // RTS to the cab at 600 ms.
        if (!rtsSent && now >= 600) {
            rtsSent = true;
            QByteArray rts = QByteArray::fromHex("10") + char(RtsSize) + char(0) + char(RtsPackets) +
                             char(PacketsPerCts) + tpPgn(ProprietaryPgn);
            write(engine.get(), j1939Frame(7, 0xEC00, EngineAddress, CabAddress, rts));
        }
        // The timer keeps running past `RunMs` until the RTS/CTS transfer has closed.
        if (now >= RunMs)
            finished = true;
        if (done())
            tick.stop();
    }
    // The engine sends the packets a CTS asks for.
    void engineReceived()
    {
        // Only TP.CM frames from the cab to the engine matter here. The size check keeps `d[1]`
        // and `d[2]` in range before they are read.
        for (const QCanBusFrame &f : engine->readAllFrames()) {
            const J1939Id id = J1939Id::decode(f.frameId());
            const QByteArray d = f.payload();
            if (id.pf != 0xEC || id.destination != EngineAddress || id.source != CabAddress || d.size() < 8)
                continue;
            // On a CTS, `d[1]` packets are sent starting at sequence `d[2]`, never beyond packet
            // 15. The last packet carries bytes 98–99 and is padded with five 0xFF.
            if (quint8(d[0]) == 0x11) {
                const int count = quint8(d[1]);
                const int first = quint8(d[2]);
                const QByteArray message = counting(RtsSize, 0x80);
                for (int seq = first; seq < first + count && seq <= RtsPackets; ++seq) {
                    QByteArray chunk = message.mid((seq - 1) * 7, 7);
                    chunk.append(QByteArray(7 - chunk.size(), char(0xFF)));
                    write(engine.get(), j1939Frame(7, 0xEB00, EngineAddress, CabAddress, char(seq) + chunk));
                }
            } else if (quint8(d[0]) == 0x13) {
                rtsDone = true;
            }
        }
    }
    // The cab receives: CTS after the RTS and after each block, end-of-message ack at the end.
    void cabReceived()
    {
        // The cab reacts only to frames the engine addresses to it: broadcasts with destination FF
        // are skipped.
        for (const QCanBusFrame &f : cab->readAllFrames()) {
            const J1939Id id = J1939Id::decode(f.frameId());
            const QByteArray d = f.payload();
            if (id.destination != CabAddress || id.source != EngineAddress)
                continue;
            // Asks for the next block of at most five packets, fewer near the end: `nextSeq` 11
            // gives min(5, 15 - 11 + 1) = 5.
            auto cts = [this](int nextSeq) {
                const int count = qMin(PacketsPerCts, RtsPackets - nextSeq + 1);
                write(cab.get(), j1939Frame(7, 0xEC00, CabAddress, EngineAddress,
                                            QByteArray::fromHex("11") + char(count) + char(nextSeq) +
                                                QByteArray::fromHex("ffff") + tpPgn(ProprietaryPgn)));
            };
            // An RTS gets the first CTS. Each packet ending a block (5, 10) asks for the next
            // block, and packet 15 gets the end-of-message ack instead.
            if (id.pf == 0xEC && quint8(d[0]) == 0x10) {
                cts(1);
            } else if (id.pf == 0xEB) {
                const int seq = quint8(d[0]);
                if (seq == RtsPackets)
                    write(cab.get(), j1939Frame(7, 0xEC00, CabAddress, EngineAddress,
                                                QByteArray::fromHex("13") + char(RtsSize) + char(0) +
                                                    char(RtsPackets) + char(0xFF) + tpPgn(ProprietaryPgn)));
                else if (seq % PacketsPerCts == 0)
                    cts(seq + 1);
            }
        }
    }

    std::unique_ptr<QCanBusDevice> engine;
    std::unique_ptr<QCanBusDevice> cab;
    QTimer tick;
    QElapsedTimer clock;
    // First deadline in ms for each entry of `periodic`, by index.
    qint64 next[5] = {0, 5, 7, 3, 9};
    quint8 sequence = 0;
    int bamStep = 0;
    bool rtsSent = false;
    bool rtsDone = false;
    bool finished = false;
    int written = 0;
};
} // namespace

class TestTraceViewsEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void truckTrafficOverviewTransportAndRecording();
    void quickFilterAndViewsThroughTheWidgets();
    void busErrorsAreCountedPerChannel();

private:
    // Finds a window widget by its object name; returns null if none matches.
    template <typename T> T *child(const QString &name) { return window->findChild<T *>(name); }
    // Called before reading table, overview or label state, so that traffic already handed to the
    // window is shown in them.
    void sync() { TestSupport::settleMonitors(window.get()); }
    void receive(int channel, const QList<CanBusData> &frames)
    {
        TestSupport::receiveInWindow(window.get(), channel, frames);
    }

    std::unique_ptr<TestSupport::ScopedWorkDir> workDir;
    std::unique_ptr<MainWindow> window;
};

// Each test starts with a fresh working directory and window. `cleanup` destroys the window while
// the directory still exists.
void TestTraceViewsEndToEnd::init()
{
    workDir = std::make_unique<TestSupport::ScopedWorkDir>();
    window = std::make_unique<MainWindow>();
}

void TestTraceViewsEndToEnd::cleanup()
{
    window.reset();
    workDir.reset();
}

// Clicking the ACC switch starts the bus on the virtual address, as the start button's text shows.
// Recording mask 0x3 turns on recording for channels 0 and 1, and both record buttons change.
void TestTraceViewsEndToEnd::truckTrafficOverviewTransportAndRecording()
{
    const quint16 port = TestSupport::freeTcpPort();
    window->canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, port);
    QTest::mouseClick(child<QPushButton>("accSwitchButton"), Qt::LeftButton);
    QCOMPARE(child<QPushButton>("canStartButton")->text(), QStringLiteral("CAN停止"));

    const QString blf = workDir->filePath("Record/truck.blf");
    QVERIFY(window->traceViews()->startRecording(blf, 0x3));
    QCOMPARE(child<QToolButton>("can0RecordButton")->text(), QStringLiteral("停止记录"));
    QCOMPARE(child<QToolButton>("can1RecordButton")->text(), QStringLiteral("停止记录"));

    TruckPeer truck(port);
    QVERIFY(truck.joined());
    truck.start();
    QTRY_VERIFY_WITH_TIMEOUT(truck.done(), 10000);
    const CanMonitorModel *table = window->monitorTable(0)->model();
    // Counts received rows only; every frame the truck wrote arrives on channel 0 as received.
    auto receivedRows = [table] {
        int n = 0;
        for (const MonitorRecord &r : table->rows())
            n += r.isSent() ? 0 : 1;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT((sync(), receivedRows() == truck.framesWritten()), 5000);
    QVERIFY(child<QLabel>("can0RecordLabel")->text().contains(QStringLiteral("记录中")));

    // Overview: one row per identifier with its count and cycle on the adapter's clock.
    ChannelTraceView *view = window->traceViews()->channelView(0);
    CanOverviewModel *overview = view->overviewModel();
    // Each periodic identifier must have the truck's exact frame count. Its mean cycle, in 0.1 ms
    // units, divided by 10 must lie within 1 ms of the period, and its row must show the count,
    // PGN and source.
    for (const TruckPeer::Periodic &p : truck.periodic) {
        const quint32 canid = J1939Id::encode(p.priority, p.pgn, p.source);
        const int entry = overview->overview().indexOf(canid, MonitorRecord::Extended);
        QVERIFY2(entry >= 0, qPrintable(QString::number(canid, 16)));
        const IdentifierOverview::Entry &e = overview->overview().entry(entry);
        QCOMPARE(int(e.count), truck.counts[canid]);
        QVERIFY2(qAbs(e.meanCycle() / 10.0 - p.periodMs) <= 1.0,
                 qPrintable(QStringLiteral("%1: mean %2 ms").arg(canid, 0, 16).arg(e.meanCycle() / 10.0)));
        const int row = overview->rowOfEntry(entry);
        QCOMPARE(overview->index(row, CanOverviewModel::CountColumn).data().toString(),
                 QString::number(truck.counts[canid]));
        QCOMPARE(overview->index(row, CanOverviewModel::PgnColumn).data().toString(), J1939Id::pgnText(p.pgn));
        QCOMPARE(overview->index(row, CanOverviewModel::SourceColumn).data().toString(),
                 J1939Id::addressText(p.source));
    }
    // Rows in identifier order.
    QStringList ids;
    for (int r = 0; r < overview->rowCount(); ++r)
        ids << overview->index(r, CanOverviewModel::IdColumn).data().toString();
    QStringList sorted = ids;
    // Because IDs have a fixed width, sorting the strings gives numeric order, so this checks that
    // rows are kept in identifier order.
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(ids, sorted);

    // Transport: the DM1 and the 100-byte message, each as one message with its data.
    J1939MessageModel *messages = view->messageModel();
    QCOMPARE(messages->rowCount(), 2);
    const J1939MessageModel::Message &bam = messages->message(0);
    QCOMPARE(bam.kind, J1939TransportReassembler::Broadcast);
    QCOMPARE(bam.status, J1939TransportReassembler::Complete);
    QCOMPARE(bam.pgn, Dm1Pgn);
    QCOMPARE(bam.data, counting(21, 0x40));
    const J1939MessageModel::Message &rts = messages->message(1);
    QCOMPARE(rts.kind, J1939TransportReassembler::Connection);
    QCOMPARE(rts.status, J1939TransportReassembler::Complete);
    QCOMPARE(rts.pgn, ProprietaryPgn);
    QCOMPARE(int(rts.source), int(EngineAddress));
    QCOMPARE(int(rts.destination), int(CabAddress));
    QCOMPARE(rts.data, counting(RtsSize, 0x80));
    QCOMPARE(messages->index(1, J1939MessageModel::LengthColumn).data().toString(), QStringLiteral("100"));
    QCOMPARE(messages->index(0, J1939MessageModel::PgnColumn).data().toString(), QStringLiteral("FECA"));

    // Stopping the bus completes the recording; python-can reads every row of the trace back.
    TrafficRecorder *recorder = window->traceViews()->recorder();
    // Clicking the switch again stops the bus and the recording. `waitForWriter` lets the file be
    // finished before the script reads it.
    QTest::mouseClick(child<QPushButton>("accSwitchButton"), Qt::LeftButton);
    QVERIFY(!recorder->isRecording());
    recorder->waitForWriter();
    QCOMPARE(child<QToolButton>("can0RecordButton")->text(), QStringLiteral("记录"));
    QVERIFY(child<QLabel>("can0RecordLabel")->text().startsWith(QStringLiteral("已记录")));
    QStringList expected;
    // Each table row is expected back as one line from the script: timestamp, channel 0, T or R,
    // uppercase hex identifier, frame flags, length and payload hex.
    for (const MonitorRecord &r : table->rows())
        expected << QStringLiteral("%1 0 %2 %3 X D %4 %5")
                        .arg(r.timeStamp)
                        .arg(r.isSent() ? "T" : "R")
                        .arg(QString::number(r.canid, 16).toUpper())
                        .arg(r.length)
                        .arg(QString::fromLatin1(r.payload().toHex().toUpper()));
    // Channel 1 saw no traffic, so the recording holds only channel 0 frames.
    QCOMPARE(window->monitorTable(1)->model()->rowCount(), 0);
    QProcess p;
    p.start(TestSupport::debianPython(), {PeerScript, "frames", blf});
    QVERIFY(p.waitForFinished(60000));
    const QStringList got = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\n');
    QCOMPARE(got.size(), expected.size());
    QCOMPARE(got, expected);
}

void TestTraceViewsEndToEnd::quickFilterAndViewsThroughTheWidgets()
{
    // Frames above 0x7FF are made extended and the rest standard.
    const auto f = [](quint32 id, const char *hex, quint32 ts) {
        CanBusData d;
        d.canid = id;
        d.timeStamp = ts;
        d.frameType = id > 0x7FF ? CanBusTypes::ExtendedFrame : CanBusTypes::StandardFrame;
        d.frameFormat = CanBusTypes::DataFrame;
        d.data = QByteArray::fromHex(hex);
        return d;
    };
    // The trace is paused: the overview still counts.
    QTest::mouseClick(child<QPushButton>("can0DataPauseButton"), Qt::LeftButton);
    // While paused, the table takes no rows but the overview still counts all four identifiers;
    // the second batch after unpausing fills the table with four rows.
    receive(0, {f(0x18FEF100, "11", 0), f(0x0CF00400, "22", 10), f(0x18FEF117, "11 33", 20), f(0x7E8, "02 50", 30)});
    QCOMPARE(window->monitorTable(0)->model()->rowCount(), 0);
    ChannelTraceView *view = window->traceViews()->channelView(0);
    QCOMPARE(view->overviewModel()->rowCount(), 4);
    QTest::mouseClick(child<QPushButton>("can0DataPauseButton"), Qt::LeftButton);
    receive(0, {f(0x18FEF100, "11", 1000), f(0x0CF00400, "22", 1010), f(0x18FEF117, "11 33", 1020), f(0x7E8, "02 50", 1030)});

    auto *trace = child<QTableView>("can0DataTableView");
    // With no filter set, the trace view shows the table's model directly rather than a proxy.
    QCOMPARE(trace->model(), window->monitorTable(0)->model());
    QTest::mouseClick(child<QToolButton>("can0OverviewButton"), Qt::LeftButton);
    QCOMPARE(view->page(), ChannelTraceView::OverviewPage);
    QTest::mouseClick(child<QToolButton>("can0TraceButton"), Qt::LeftButton);
    QCOMPARE(view->page(), ChannelTraceView::TracePage);

    // Typing a PGN filters the trace, the overview and nothing else.
    auto *pgn = child<QLineEdit>("can0PgnLineEdit");
    // FEF1 matches 0x18FEF100 and 0x18FEF117 in both the trace and the overview view.
    QTest::keyClicks(pgn, "FEF1");
    QTest::keyClick(pgn, Qt::Key_Return);
    QCOMPARE(trace->model()->rowCount(), 2);
    QCOMPARE(view->overviewView()->model()->rowCount(), 2);
    // Adding source 17 leaves 0x18FEF117, which keeps its number as the third table row.
    QVERIFY(view->setFilterText(TraceFilter::SourceField, "17"));
    QCOMPARE(trace->model()->rowCount(), 1);
    QCOMPARE(trace->model()->index(0, 3).data().toString(), QStringLiteral("0x18FEF117"));
    QCOMPARE(trace->model()->index(0, 0).data().toString(), QStringLiteral("000003")); // the table's number
    // Both new frames have PGN FEF1, but only 0x18FEF117 has source 17, so the trace grows to two
    // rows while the table holds six.
    receive(0, {f(0x18FEF117, "44", 2000), f(0x18FEF100, "55", 2010)});
    QCOMPARE(trace->model()->rowCount(), 2);
    QCOMPARE(window->monitorTable(0)->model()->rowCount(), 6);
    QVERIFY(!view->setFilterText(TraceFilter::IdField, "zz")); // marked, last readable filter kept
    QCOMPARE(trace->model()->rowCount(), 2);
    // Once every field is empty, the view goes back to the table's own model.
    QVERIFY(view->setFilterText(TraceFilter::IdField, ""));
    QVERIFY(view->setFilterText(TraceFilter::SourceField, ""));
    QVERIFY(view->setFilterText(TraceFilter::PgnField, ""));
    QCOMPARE(trace->model(), window->monitorTable(0)->model());
    // 02 50 of 0x7E8 is the only payload matching "02 5X".
    QVERIFY(view->setFilterText(TraceFilter::DataField, "02 5X"));
    QCOMPARE(trace->model()->rowCount(), 1);
    QVERIFY(view->setFilterText(TraceFilter::DataField, ""));

    // J1939 columns in the trace only while switched on; saving keeps eight columns.
    QTest::mouseClick(child<QCheckBox>("can0J1939CheckBox"), Qt::LeftButton);
    // With the filter cleared, trace row 0 is 0x18FEF100, whose PGN FEF1 sits in column 9.
    QCOMPARE(trace->model()->columnCount(), 12);
    QCOMPARE(trace->model()->index(0, 9).data().toString(), QStringLiteral("FEF1"));
    QVERIFY(!view->overviewView()->isColumnHidden(CanOverviewModel::PgnColumn));
    QVERIFY(window->monitorTable(0)->saveModel(workDir->filePath("t.csv")));
    QCOMPARE(TestSupport::readFile(workDir->filePath("t.csv")).split('\n').at(1).split(',').size(), 8);
    QTest::mouseClick(child<QCheckBox>("can0J1939CheckBox"), Qt::LeftButton);
    QCOMPARE(trace->model()->columnCount(), 8);
    QVERIFY(view->overviewView()->isColumnHidden(CanOverviewModel::PgnColumn));

    // "清除" empties the overview with the table.
    QTest::mouseClick(child<QPushButton>("can0DataClearButton"), Qt::LeftButton);
    QCOMPARE(view->overviewModel()->rowCount(), 0);
    QCOMPARE(window->traceViews()->channelView(1)->overviewModel()->rowCount(), 0);
}

// Error signals are emitted on the traffic thread, and `sync()` is needed before the label shows
// them. The two error-frame signals add 3 + 2 = 5 on channel 1, and channel 0's label stays
// unchanged.
void TestTraceViewsEndToEnd::busErrorsAreCountedPerChannel()
{
    auto *label1 = child<QLabel>("can1BusErrorLabel");
    QCOMPARE(label1->text(), QStringLiteral("总线错误：无"));
    CanBusDevice *device = window->canBusDevice();
    window->runInTrafficThread([device] {
        emit device->errorFrames(1, 3, 0);
        emit device->busStateChanged(1, 3);
        emit device->errorFrames(1, 2, 0);
    });
    sync();
    QCOMPARE(label1->text(), QStringLiteral("错误帧 5 · 设备错误 0 · 状态变化 1（被动错误）"));
    QCOMPARE(child<QLabel>("can0BusErrorLabel")->text(), QStringLiteral("总线错误：无"));
    QCOMPARE(window->traceViews()->channelView(1)->busErrors().errorFrames, 5);
    // A device error counts too (and, as before, in the load).
    window->runInTrafficThread([this] { window->trafficRouter()->countError(1, 0x1000); });
    sync();
    QCOMPARE(window->traceViews()->channelView(1)->busErrors().errors, 1);
    QVERIFY(label1->text().contains(QStringLiteral("设备错误 1")));
}

QTEST_MAIN(TestTraceViewsEndToEnd)
#include "test_traceviews_endtoend.moc"
