// kestrel-collector end to end: capture files written by python-can pushed through the local socket
// into the receiver, live traffic from the virtual bus, and the tool's exit codes.

#include "can/canbusdevice.h"
#include "can/ipcmonitorreceiver.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace
{

// One frame as capture_peer.py reports it, one JSON object per stdout line; timeUs is the recorded
// time in seconds turned into whole microseconds, so a frame at 0.0003 s gives 300.
struct Expected {
    int channel;
    quint32 id;
    bool extended;
    bool remote;
    QByteArray data;
    qint64 timeUs;
};

// A frame as framesReceived delivered it, together with the channel the receiver gave it, kept in
// arrival order.
struct Got {
    int channel;
    CanBusData frame;
};

// Counts up across the whole run, so every call to uniqueName yields a new suffix.
int nameCounter = 0;

// The process id keeps names apart between test processes running at once, and the counter keeps
// them apart between receivers within this process.
QString uniqueName()
{
    return QStringLiteral("kestrel-collector-test-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(++nameCounter);
}

} // namespace

class TestCollector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pushesPythonCanCapture_data();
    void pushesPythonCanCapture();
    void recordedPaceIsKept();
    void exitCodes_data();
    void exitCodes();
    void receiverGoneEndsWithFailure();
    void liveVirtualBus();

private:
    // Returns an empty list when the script times out or exits non-zero, which makes the caller's
    // size comparison fail.
    QList<Expected> writeCapture(const QString &path, int count, double step);
    void listen(IPCMonitorReceiver &receiver);
    int run(QProcess &process, const QStringList &args, int timeoutMs = 60000);

    // Filled by the lambda connected in listen and cleared at each listen call; order matters
    // because the tests compare it by index.
    QList<Got> got;
};

void TestCollector::initTestCase()
{
    // Needed so framesReceived's QList<CanBusData> argument can pass through queued connections.
    qRegisterMetaType<QList<CanBusData>>();
    // Fails the whole run early when the collector executable is not there, instead of each test
    // failing with exit code -1.
    QVERIFY(QFile::exists(QStringLiteral(KESTREL_COLLECTOR)));
}

QList<Expected> TestCollector::writeCapture(const QString &path, int count, double step)
{
    QProcess python;
    python.start(TestSupport::debianPython(), {QStringLiteral(KESTREL_TEST_SOURCE_DIR "/capture_peer.py"),
                                               path, QString::number(count), QString::number(step)});
    // stderr is printed only on failure, to explain why the capture came back empty.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    QList<Expected> frames;
    // Blank lines, such as the one after the final newline, are skipped so that they do not turn
    // into zero frames.
    for (const QByteArray &line : python.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // The id is read as a double because JSON numbers are doubles; a 29-bit identifier fits
        // exactly and converts back unchanged.
        frames.append({o.value(QStringLiteral("ch")).toInt(),
                       quint32(o.value(QStringLiteral("id")).toDouble()),
                       o.value(QStringLiteral("ext")).toBool(), o.value(QStringLiteral("rtr")).toBool(),
                       QByteArray::fromHex(o.value(QStringLiteral("data")).toString().toLatin1()),
                       qRound64(o.value(QStringLiteral("t")).toDouble() * 1e6)});
    }
    return frames;
}

void TestCollector::listen(IPCMonitorReceiver &receiver)
{
    got.clear();
    // The receiver emits frames only while monitoring is enabled, so this must come before any
    // traffic.
    receiver.setMonitoringEnabled(true);
    // A new connection is made on each call; every test builds its own receiver, and the
    // connection ends with that receiver.
    connect(&receiver, &IPCMonitorReceiver::framesReceived, this,
            [this](int channel, const QList<CanBusData> &frames) {
                for (const CanBusData &f : frames)
                    got.append({channel, f});
            });
}

// Gives the exit code, or -1 when the tool does not start, outlives timeoutMs (it is then killed),
// or crashes, so none of these can pass as a real code.
int TestCollector::run(QProcess &process, const QStringList &args, int timeoutMs)
{
    process.start(QStringLiteral(KESTREL_COLLECTOR), args);
    if (!process.waitForStarted(5000))
        return -1;
    // The receiver lives on this thread: keep its event loop going while the tool runs.
    QElapsedTimer waited;
    waited.start();
    // This polls with qWait rather than waitForFinished, because blocking would stop the receiver
    // on this thread from reading what the tool writes.
    while (process.state() != QProcess::NotRunning && waited.elapsed() < timeoutMs)
        QTest::qWait(5);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TestCollector::pushesPythonCanCapture_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("count");
    QTest::newRow("BLF") << QStringLiteral("blf") << 20000;
    QTest::newRow("ASC") << QStringLiteral("asc") << 5000;
    QTest::newRow("python-can CSV") << QStringLiteral("csv") << 2000;
}

void TestCollector::pushesPythonCanCapture()
{
    QFETCH(QString, suffix);
    QFETCH(int, count);
    TestSupport::ScopedWorkDir dir;
    const QString path = dir.filePath(QStringLiteral("drive.") + suffix);
    // A step of 0.0001 s equals one 0.1 ms timestamp tick, so consecutive frames should differ by
    // about one tick.
    const QList<Expected> expected = writeCapture(path, count, 0.0001);
    QCOMPARE(expected.size(), count);

    const QString name = uniqueName();
    IPCMonitorReceiver receiver(name);
    QVERIFY(receiver.isListening());
    listen(receiver);
    QProcess collector;
    // Exit code 0 is required here; the run without --fast in recordedPaceIsKept is the one timed
    // against the recorded pace.
    QCOMPARE(run(collector, {QStringLiteral("--fast"), QStringLiteral("--server"), name, path}), 0);
    QVERIFY2(collector.readAllStandardError().contains("frames pushed"), "summary line");
    // The tool may exit before every frame has been read and emitted, so the count is retried
    // rather than checked once.
    QTRY_COMPARE(got.size(), count);

    for (int i = 0; i < count; ++i) {
        const Expected &e = expected.at(i);
        const CanBusData &f = got.at(i).frame;
        QCOMPARE(got.at(i).channel, e.channel);
        QCOMPARE(f.canid, e.id);
        QCOMPARE(f.frameType, e.extended ? CanBusDevice::ExtendedFrame : CanBusDevice::StandardFrame);
        QCOMPARE(f.frameFormat, e.remote ? CanBusDevice::RemoteFrame : CanBusDevice::DataFrame);
        QCOMPARE(f.data, e.data);
        // timeFlag must be set. Below, e.timeUs / 100 converts microseconds to 0.1 ms ticks: 300
        // us expects 3, and 2 to 4 are accepted to absorb rounding on either side.
        QVERIFY(f.timeFlag);
        // Adapter time in 0.1 ms since the first frame.
        QVERIFY2(
            qAbs(qint64(f.timeStamp) - e.timeUs / 100) <= 1,
            qPrintable(QStringLiteral("frame %1: %2 vs %3").arg(i).arg(f.timeStamp).arg(e.timeUs / 100)));
    }
    // Nothing was refused and no byte was discarded, which means every message crossed the socket
    // intact.
    QCOMPARE(receiver.refusedMessageCount(), qint64(0));
    QCOMPARE(receiver.droppedByteCount(), qint64(0));
}

void TestCollector::recordedPaceIsKept()
{
    TestSupport::ScopedWorkDir dir;
    const QString path = dir.filePath(QStringLiteral("slow.asc"));
    // Four frames at 0.1 s steps give three gaps.
    QCOMPARE(writeCapture(path, 4, 0.1).size(), 4); // 0.3 s from first to last frame
    const QString name = uniqueName();
    IPCMonitorReceiver receiver(name);
    listen(receiver);
    QElapsedTimer clock;
    clock.start();
    QProcess collector;
    QCOMPARE(run(collector, {QStringLiteral("--server"), name, path}), 0);
    // This is a lower bound only, since the clock also covers process start-up; 280 ms rather than
    // 300 leaves 20 ms for timer granularity.
    QVERIFY2(clock.elapsed() >= 280, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(got.size(), 4);
}

void TestCollector::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Being readable is all that matters for these rows, because each one fails argument checks
    // before the file's contents are used.
    const QString asc = QStringLiteral(KESTREL_TEST_SOURCE_DIR "/capture_peer.py"); // any readable file
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("Usage:");
    // The codes checked are 0 for help, 2 for usage errors, 4 for an unreadable file and 3 when no
    // receiver listens.
    QTest::newRow("nothing to push") << QStringList{} << 2 << QStringLiteral("give a capture file");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate"), asc} << 2
                                    << QStringLiteral("unknown option");
    QTest::newRow("bad channel") << QStringList{QStringLiteral("--channel"), QStringLiteral("2"), asc} << 2
                                 << QStringLiteral("--channel");
    QTest::newRow("file and live") << QStringList{QStringLiteral("--live"), QStringLiteral("virtual"), asc}
                                   << 2 << QStringLiteral("exclude");
    QTest::newRow("missing file") << QStringList{QStringLiteral("/nonexistent/drive.blf")} << 4
                                  << QStringLiteral("cannot read");
    // The short --connect-timeout keeps this row from waiting long for a server that never
    // appears.
    QTest::newRow("nobody listens") << QStringList{QStringLiteral("--server"),
                                                   QStringLiteral("kestrel-nobody-here"),
                                                   QStringLiteral("--connect-timeout"), QStringLiteral("0.2"),
                                                   asc}
                                    << 3 << QStringLiteral("no Kestrel listens");
}

void TestCollector::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    QProcess collector;
    QCOMPARE(run(collector, args), code);
    // The expected message may be printed on either stream, so both are searched together.
    const QString output =
        QString::fromLocal8Bit(collector.readAllStandardOutput() + collector.readAllStandardError());
    QVERIFY2(output.contains(message), qPrintable(output));
}

void TestCollector::receiverGoneEndsWithFailure()
{
    TestSupport::ScopedWorkDir dir;
    const QString path = dir.filePath(QStringLiteral("long.asc"));
    QCOMPARE(writeCapture(path, 100, 0.05).size(), 100); // about 5 s at the recorded pace
    const QString name = uniqueName();
    // The receiver is created on the heap so that it can be destroyed while the tool is still
    // running.
    auto *receiver = new IPCMonitorReceiver(name);
    listen(*receiver);
    QProcess collector;
    collector.start(QStringLiteral(KESTREL_COLLECTOR), {QStringLiteral("--server"), name, path});
    // At least two frames prove that the connection is established and streaming before the
    // receiver disappears.
    QTRY_VERIFY(got.size() >= 2);
    delete receiver;
    // Blocking here is fine, because nothing on this thread needs to read any more.
    QVERIFY(collector.waitForFinished(10000));
    // A receiver that goes away mid-stream must give exit code 1 and not the success code 0.
    QCOMPARE(collector.exitCode(), 1);
    QVERIFY(collector.readAllStandardError().contains("closed the connection"));
}

void TestCollector::liveVirtualBus()
{
    // The virtual bus and the collector's --vcan-port must name the same port.
    const quint16 port = TestSupport::freeTcpPort();
    CanBusDevice bus(QStringLiteral("./ControlCAN.dll"));
    bus.setVirtualBusAddress(QHostAddress::LocalHost, port);
    QVERIFY2(bus.open(CanBusDevice::VirtualCanType, 0), qPrintable(bus.errorString()));

    const QString name = uniqueName();
    IPCMonitorReceiver receiver(name);
    listen(receiver);
    QProcess collector;
    collector.start(QStringLiteral(KESTREL_COLLECTOR),
                    {QStringLiteral("--live"), QStringLiteral("virtual"), QStringLiteral("--vcan-port"),
                     QString::number(port), QStringLiteral("--server"), name, QStringLiteral("-q")});
    QVERIFY(collector.waitForStarted(5000));
    // Until the collector has joined the bus, frames go nowhere: knock until one comes through.
    QElapsedTimer waited;
    waited.start();
    while (got.isEmpty() && waited.elapsed() < 10000) {
        bus.write(1, 0x7FF, QByteArray("\x01", 1), CanBusDevice::StandardFrame, CanBusDevice::DataFrame,
                  CanBusDevice::NormalSend);
        QTest::qWait(50);
    }
    QVERIFY(!got.isEmpty());
    // Knocks already on their way arrive during this wait and are cleared with the rest, so they
    // are not counted among the 200.
    QTest::qWait(100);
    got.clear();
    // Frame i goes to channel i % 2 with id 0x18DA00F1 + i and i % 9 bytes of value i; for
    // example, i = 10 goes to channel 0 with id 0x18DA00FB and one byte 0x0A.
    for (quint32 i = 0; i < 200; ++i)
        QVERIFY(bus.write(int(i % 2), 0x18DA00F1 + i, QByteArray(int(i % 9), char(i)),
                          CanBusDevice::ExtendedFrame, CanBusDevice::DataFrame, CanBusDevice::NormalSend));
    QTRY_COMPARE(got.size(), 200);
    quint32 last[2] = {0, 0};
    for (int i = 0; i < 200; ++i) {
        // Each channel keeps its order; across channels the batches may interleave.
        const quint32 n = got.at(i).frame.canid - 0x18DA00F1u;
        QCOMPARE(got.at(i).channel, int(n % 2));
        QVERIFY(n >= last[n % 2]);
        last[n % 2] = n;
        QCOMPARE(got.at(i).frame.data, QByteArray(int(n % 9), char(n)));
    }
    collector.terminate(); // SIGTERM: a live session ends cleanly
    QVERIFY(collector.waitForFinished(5000));
    // A crash would fail here even if the exit code read 0.
    QCOMPARE(collector.exitStatus(), QProcess::NormalExit);
    QCOMPARE(collector.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestCollector)
#include "test_collector.moc"
