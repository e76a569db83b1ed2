// The collector link's receiver: the key framing of the local-socket stream, message by message, with
// messages built here from the layout (QDataStream, Qt 5.15 version), not by the program's encoder.

#include "can/ipcmessagereassembler.h"
#include "can/ipcmonitorreceiver.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// Receiver log lines starting with "[IPCMonitor]", held back from the normal output; init clears
// them before each test.
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

// Lines with the prefix are kept and not passed on; every other message goes to the handler that
// was installed before.
void collectLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("[IPCMonitor]")))
        logLines.append(text);
    else if (previousHandler)
        previousHandler(type, context, text);
}

struct Frame {
    int channel;
    quint32 canid;
    quint32 timeStamp;
    qint8 frameType;
    qint8 frameFormat;
    QByteArray data;
};

// Layout: canid and timeStamp as qint32, the constant bytes 1 and 0, frameType, frameFormat, then
// data, written by QDataStream as a 32-bit length followed by the bytes (0xFFFFFFFF for a null
// array). The fixed part is 12 bytes, so m1 gives 12 + 4 + 8 = 24.
QByteArray record(const Frame &f)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_15);
    out << qint32(f.canid) << qint32(f.timeStamp) << qint8(1) << qint8(0) << f.frameType << f.frameFormat
        << f.data;
    return bytes;
}

// The record is written as a QByteArray, so it gets its own length prefix: channel 4 + length 4 +
// record; m1 gives 32 bytes, m2 26 and m3 (null data) 24.
QByteArray message(const Frame &f)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_15);
    out << qint32(f.channel) << record(f);
    return bytes;
}

// QDataStream writes big-endian by default, which matches what record and message produce, so the
// hand-made bodies below line up with them.
QByteArray be32(quint32 v)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << v;
    return bytes;
}

// The three frames differ in channel, canid, type, format and data length, with m3's data null, so
// a field mixed up in decoding shows in framing.
const Frame m1{0, 0x18FEF100, 1234, 1, 0, QByteArray::fromHex("0102030405060708")};
const Frame m2{1, 0x123, 99, 0, 0, QByteArray::fromHex("AABB")};
const Frame m3{0, 0x7E0, 7, 0, 1, QByteArray()};

} // namespace

// One step of a table row: bytes written as one read, or polls of the receiver.
struct Step {
    // Non-empty bytes are written as one write and then settled; polls is the number of extra
    // doPollTimeout calls made afterwards.
    QByteArray bytes;
    int polls = 0;
};
// Required so that QFETCH can take QList<Step> out of the test data.
Q_DECLARE_METATYPE(QList<Step>)

class TestIpcMonitorReceiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void framing_data();
    void framing();
    void shortAndHostileMessages_data();
    void shortAndHostileMessages();
    void connectionsDoNotMixTheirMessages();
    void messagesOnlyWhileMonitoring();
    void reassemblerHoldsAtMostItsCap();
    void closedConnectionDeliversWhatItWrote();
    void secondReceiverLeavesTheFirstAlone();
    void staleSocketFileIsReplaced();
    void worksOnTheTrafficThread();

private:
    void settle(IPCMonitorReceiver &receiver);
    // The socket name in UTF-8 is used as the key that starts each message sent in these tests.
    QByteArray key;
    QString name;
};

void TestIpcMonitorReceiver::initTestCase()
{
    qRegisterMetaType<QList<CanBusData>>();
    // Installed once for the run and restored in cleanupTestCase.
    previousHandler = qInstallMessageHandler(collectLog);
    // One name for the whole run: each test's receiver closes (and removes) its socket when it ends.
    name = QStringLiteral("kestrel-test-%1->Kestrel").arg(QCoreApplication::applicationPid());
    key = name.toUtf8();
}

void TestIpcMonitorReceiver::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void TestIpcMonitorReceiver::init()
{
    logLines.clear();
}

void TestIpcMonitorReceiver::settle(IPCMonitorReceiver &receiver)
{
    // Let the bytes cross the socket and be read; then poll once as the timer would.
    QTest::qWait(30);
    // Called directly so the tests decide when the idle counting moves forward.
    receiver.doPollTimeout();
}

void TestIpcMonitorReceiver::framing_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QList<int>>("emittedAfterStep"); // messages seen after each step
    QTest::addColumn<QString>("logged");              // a log line that must appear ("" none)

    auto s = [](const QByteArray &bytes) { return Step{bytes, 0}; };
    auto polls = [](int n) { return Step{QByteArray(), n}; };
    const QByteArray K = key;
    QTest::newRow("two messages in one read")
        << QList<Step>{s(K + message(m1) + K + message(m2))} << QList<int>{2} << QString();
    // The first part holds the key, the channel, the record length and 3 record bytes; nothing may
    // be emitted until the rest arrives.
    QTest::newRow("split message waits for its tail")
        << QList<Step>{s(K + message(m1).left(11)), s(message(m1).mid(11))} << QList<int>{0, 1} << QString();
    QTest::newRow("key split across reads")
        << QList<Step>{s(K.left(3)), s(K.mid(3) + message(m2))} << QList<int>{0, 1} << QString();
    QTest::newRow("message then next key split")
        << QList<Step>{s(K + message(m1) + K.left(4)), s(K.mid(4) + message(m2))} << QList<int>{1, 2}
        << QString();
    // Only the first 12 bytes of the key arrive with m1, and the key is longer than that, so the
    // rest has to be joined with the next read.
    QTest::newRow("next key split after its first header's worth")
        << QList<Step>{s(K + message(m1) + K.left(12)), s(K.mid(12) + message(m2))} << QList<int>{1, 2}
        << QString();
    // Even 250 polls must not log a key with nothing after it or drop it; m3 following it still
    // decodes.
    QTest::newRow("lone key stays silently")
        << QList<Step>{s(K), polls(250), s(message(m3))} << QList<int>{0, 0, 1} << QString();
    // Bytes without a key never become frames; after 202 polls they are discarded with a Timeout
    // log line, and a fresh key with m3 then goes through.
    QTest::newRow("keyless stream discarded")
        << QList<Step>{s(message(m1) + message(m2)), polls(199), polls(3), s(K + message(m3))}
        << QList<int>{0, 0, 0, 1} << QStringLiteral("[IPCMonitor] Timeout Message:");
    // Key, channel, length and one byte, then an idle discard; the tail sent afterwards has no key
    // of its own and also never becomes a frame.
    QTest::newRow("incomplete message dropped at the idle discard")
        << QList<Step>{s(K + message(m1).left(9)), polls(205), s(message(m1).mid(9)), polls(205)}
        << QList<int>{0, 0, 0, 0} << QStringLiteral("[IPCMonitor] Incomplete message dropped:");
    QTest::newRow("garbage before a key")
        << QList<Step>{s(QByteArray("noise") + K + message(m2))} << QList<int>{1}
        << QStringLiteral("[IPCMonitor] Garbage before key dropped:");
    // Several messages may follow a single key.
    QTest::newRow("messages after one key")
        << QList<Step>{s(K + message(m1) + message(m2) + message(m3))} << QList<int>{3} << QString();
    // Two keys in a row make an empty message, which must emit nothing and log nothing.
    QTest::newRow("empty message between keys")
        << QList<Step>{s(K + K + message(m2))} << QList<int>{1} << QString();
}

void TestIpcMonitorReceiver::framing()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QList<int>, emittedAfterStep);
    QFETCH(QString, logged);

    IPCMonitorReceiver receiver(name);
    QVERIFY(receiver.isListening());
    receiver.setMonitoringEnabled(true);
    QSignalSpy frames(&receiver, &IPCMonitorReceiver::framesReceived);
    QSignalSpy messages(&receiver, &IPCMonitorReceiver::receivedData);
    QLocalSocket client;
    client.connectToServer(name);
    QVERIFY(client.waitForConnected(2000));
    QTest::qWait(10);

    // emittedAfterStep holds running totals, checked after each step's write and polls.
    for (int i = 0; i < steps.size(); ++i) {
        Step step = steps.at(i);
        if (!step.bytes.isEmpty()) {
            client.write(step.bytes);
            QVERIFY(client.waitForBytesWritten(2000));
            settle(receiver);
        }
        for (int p = 0; p < step.polls; ++p)
            receiver.doPollTimeout();
        QCOMPARE(frames.size(), emittedAfterStep.at(i));
    }
    // receivedData fires once for each message and framesReceived once for each frame, so with
    // monitoring on the two counts must match.
    QCOMPARE(messages.size(), frames.size());

    // What arrived is the frames in stream order, field for field.
    const QList<Frame> order = {m1, m2, m3};
    int next = 0;
    for (const QList<QVariant> &args : qAsConst(frames)) {
        const auto list = args.at(1).value<QList<CanBusData>>();
        QCOMPARE(list.size(), 1);
        const CanBusData &f = list.first();
        // Skipping forward over order lets rows that drop m1 still match m2 and m3, while a frame
        // that is unknown or comes back out of order runs off the end.
        while (next < order.size() && order[next].canid != f.canid)
            ++next;
        QVERIFY2(next < order.size(), "frame out of order or unknown");
        QCOMPARE(args.at(0).toInt(), order[next].channel);
        QCOMPARE(f.timeStamp, order[next].timeStamp);
        QCOMPARE(int(f.frameType), int(order[next].frameType));
        QCOMPARE(int(f.frameFormat), int(order[next].frameFormat));
        QCOMPARE(f.data, order[next].data);
        QCOMPARE(int(f.timeFlag), 1);
    }
    if (!logged.isEmpty()) {
        bool found = false;
        for (const QString &line : qAsConst(logLines))
            found = found || line.startsWith(logged);
        QVERIFY2(found, qPrintable(logLines.join(QLatin1Char('\n'))));
    } else {
        // When a row expects no log line, nothing may report a drop or a timeout.
        for (const QString &line : qAsConst(logLines))
            QVERIFY2(!line.contains(QLatin1String("dropped")) && !line.contains(QLatin1String("Timeout")),
                     qPrintable(line));
    }
}

void TestIpcMonitorReceiver::shortAndHostileMessages_data()
{
    // Whatever the body holds, the key + m2 after it must still decode, which shows a bad body
    // does not throw the stream out of step.
    QTest::addColumn<QByteArray>("body");    // after the key, followed by key + m2
    QTest::addColumn<int>("framesBeforeM2"); // frames delivered ahead of m2
    QTest::addColumn<quint32>("canid");      // canid of that frame
    QTest::addColumn<QByteArray>("data");

    const QByteArray rec = record(m1);
    // The value 1 is taken as the channel and no record follows; one frame of zeros and empty data
    // still comes out.
    QTest::newRow("channel only: zeros") << be32(1) << 1 << 0u << QByteArray();
    // The declared record length covers all of m1, but only the 4 canid bytes are there: a frame
    // with canid 0x18FEF100 and no data.
    QTest::newRow("record cut after canid")
        << be32(0) + be32(quint32(rec.size())) + rec.left(4) << 1 << 0x18FEF100u << QByteArray();
    // 0xFFFFFFFF is QDataStream's null array, which decodes as an empty record and gives a zero
    // frame.
    QTest::newRow("null record") << be32(0) + be32(0xFFFFFFFFu) << 1 << 0u << QByteArray();
    // A record length of 0xFFFFFFFE with only 16 bytes behind it yields no frame at all.
    QTest::newRow("record length 4 GiB")
        << be32(0) + be32(0xFFFFFFFEu) + QByteArray(16, '\x55') << 0 << 0u << QByteArray();
    // The 24-byte record claims 0xFFFFFFF0 data bytes; no frame results.
    QTest::newRow("data length 4 GiB") << be32(0) + be32(24) + be32(0x100) + be32(0) + QByteArray(4, '\0') +
                                              be32(0xFFFFFFF0u) + QByteArray(8, 0)
                                       << 0 << 0u << QByteArray();
    // Nine data bytes (the record length 25 is 16 + 9) are refused; eight is the most that passes.
    QTest::newRow("data longer than 8 bytes")
        << be32(0) + be32(16 + 9) + be32(0x100) + be32(0) + QByteArray(4, '\0') + be32(9) + QByteArray(9, 1)
        << 0 << 0u << QByteArray();
    // Extra bytes after a complete record are ignored, and m1 still decodes in full.
    QTest::newRow("trailing bytes after the record")
        << message(m1) + QByteArray("tail") << 1 << 0x18FEF100u << m1.data;
}

void TestIpcMonitorReceiver::shortAndHostileMessages()
{
    QFETCH(QByteArray, body);
    QFETCH(int, framesBeforeM2);
    QFETCH(quint32, canid);
    QFETCH(QByteArray, data);

    IPCMonitorReceiver receiver(name);
    receiver.setMonitoringEnabled(true);
    QSignalSpy frames(&receiver, &IPCMonitorReceiver::framesReceived);
    QLocalSocket client;
    client.connectToServer(name);
    QVERIFY(client.waitForConnected(2000));
    client.write(key + body + key + message(m2));
    QVERIFY(client.waitForBytesWritten(2000));
    QTRY_COMPARE(frames.size(), framesBeforeM2 + 1);
    if (framesBeforeM2) {
        const CanBusData f = frames.at(0).at(1).value<QList<CanBusData>>().first();
        QCOMPARE(f.canid, canid);
        QCOMPARE(f.data, data);
    }
    const CanBusData last = frames.last().at(1).value<QList<CanBusData>>().first();
    QCOMPARE(last.canid, m2.canid);
    QCOMPARE(last.data, m2.data);
}

void TestIpcMonitorReceiver::connectionsDoNotMixTheirMessages()
{
    IPCMonitorReceiver receiver(name);
    receiver.setMonitoringEnabled(true);
    QSignalSpy frames(&receiver, &IPCMonitorReceiver::framesReceived);
    QLocalSocket a;
    QLocalSocket b;
    a.connectToServer(name);
    b.connectToServer(name);
    QVERIFY(a.waitForConnected(2000) && b.waitForConnected(2000));
    // Collector A's message is split around a whole message of collector B.
    a.write(key + message(m1).left(10));
    QVERIFY(a.waitForBytesWritten(2000));
    settle(receiver);
    b.write(key + message(m2));
    QVERIFY(b.waitForBytesWritten(2000));
    settle(receiver);
    a.write(message(m1).mid(10));
    QVERIFY(a.waitForBytesWritten(2000));
    // The receiver buffers each connection separately: B's m2 comes out first, then A's m1 whole,
    // unmixed with B's bytes.
    QTRY_COMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0).at(1).value<QList<CanBusData>>().first().canid, m2.canid);
    QCOMPARE(frames.at(1).at(1).value<QList<CanBusData>>().first().canid, m1.canid);
    QCOMPARE(frames.at(1).at(1).value<QList<CanBusData>>().first().data, m1.data);
}

void TestIpcMonitorReceiver::messagesOnlyWhileMonitoring()
{
    IPCMonitorReceiver receiver(name);
    QSignalSpy frames(&receiver, &IPCMonitorReceiver::framesReceived);
    QSignalSpy messages(&receiver, &IPCMonitorReceiver::receivedData);
    QLocalSocket client;
    client.connectToServer(name);
    QVERIFY(client.waitForConnected(2000));
    client.write(key + message(m1));
    QVERIFY(client.waitForBytesWritten(2000));
    // receivedData counts the message read while monitoring is off, but no frame is emitted for
    // it.
    QTRY_COMPARE(messages.size(), 1); // read and dropped while off
    QCOMPARE(frames.size(), 0);
    receiver.setMonitoringEnabled(true);
    client.write(key + message(m2));
    QVERIFY(client.waitForBytesWritten(2000));
    QTRY_COMPARE(frames.size(), 1);
    // m2 is on channel 1, so this shows the frame came from the message sent after monitoring was
    // turned on.
    QCOMPARE(frames.at(0).at(0).toInt(), 1);
}

void TestIpcMonitorReceiver::reassemblerHoldsAtMostItsCap()
{
    IpcMessageReassembler reassembler(key);
    // Eight appends of a quarter of the cap add twice the cap: the buffer keeps exactly one cap's
    // worth, and the dropped count equals the other four quarters.
    const QByteArray junk(IpcMessageReassembler::MaxBufferBytes / 4, 'j');
    for (int i = 0; i < 8; ++i)
        reassembler.append(junk);
    QCOMPARE(reassembler.pending().size(), IpcMessageReassembler::MaxBufferBytes);
    QCOMPARE(reassembler.droppedBytes(), qint64(4) * junk.size());
    // IdlePollLimit + 1 empty polls clear what is held and leave the reassembler idle.
    for (int i = 0; i <= IpcMessageReassembler::IdlePollLimit; ++i)
        QVERIFY(reassembler.poll().isEmpty());
    QVERIFY(reassembler.pending().isEmpty());
    QVERIFY(reassembler.isIdle());
}

void TestIpcMonitorReceiver::closedConnectionDeliversWhatItWrote()
{
    IPCMonitorReceiver receiver(name);
    receiver.setMonitoringEnabled(true);
    QSignalSpy frames(&receiver, &IPCMonitorReceiver::framesReceived);
    {
        QLocalSocket client;
        client.connectToServer(name);
        QVERIFY(client.waitForConnected(2000));
        QByteArray burst;
        for (int i = 0; i < 5000; ++i) {
            Frame f = m1;
            // A separate canid for each message lets the loop below check that the order was kept.
            f.canid = 0x18000000u + quint32(i);
            burst += key + message(f);
        }
        // Five bytes is less than the channel and length, so this message can never be completed.
        burst += key + message(m2).left(5); // cut short by the exit
        client.write(burst);
        // Same thread as the receiver: let the event loop carry the burst across.
        QTRY_COMPARE_WITH_TIMEOUT(client.bytesToWrite(), qint64(0), 10000);
        client.disconnectFromServer();
    }
    // All 5000 whole messages must still arrive after the client has disconnected.
    QTRY_COMPARE(frames.size(), 5000);
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(frames.at(i).at(1).value<QList<CanBusData>>().first().canid, 0x18000000u + quint32(i));
    QTRY_VERIFY(std::any_of(logLines.cbegin(), logLines.cend(), [](const QString &line) {
        return line.startsWith(QLatin1String("[IPCMonitor] Connection closed, incomplete message dropped:"));
    }));
}

void TestIpcMonitorReceiver::secondReceiverLeavesTheFirstAlone()
{
    IPCMonitorReceiver first(name);
    QVERIFY(first.isListening());
    first.setMonitoringEnabled(true);
    QSignalSpy frames(&first, &IPCMonitorReceiver::framesReceived);
    {
        IPCMonitorReceiver second(name);
        // The second receiver fails to listen on a name already in use and reports an error.
        QVERIFY(!second.isListening());
        QVERIFY(!second.listenError().isEmpty());
        QVERIFY(logLines.contains(QStringLiteral("[IPCMonitor] Unable to start server")));
    } // the second one's end must not remove the first one's socket either
    // Connecting afterwards shows that the first receiver's socket is still there and served.
    QLocalSocket client;
    client.connectToServer(name);
    QVERIFY(client.waitForConnected(2000));
    client.write(key + message(m2));
    QVERIFY(client.waitForBytesWritten(2000));
    QTRY_COMPARE(frames.size(), 1);
}

void TestIpcMonitorReceiver::staleSocketFileIsReplaced()
{
    // A socket file left behind by a program that crashed: nobody listens on it.
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // The address is zeroed first, so the path copied in stays NUL-terminated; the size check
    // leaves room for that NUL.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    QVERIFY(size_t(encoded.size()) < sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, encoded.constData(), size_t(encoded.size()));
    // Binding without listen leaves a socket file on which nobody accepts connections.
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(path));

    IPCMonitorReceiver receiver(name);
    // The receiver must take over the name despite the leftover file and be reachable as usual.
    QVERIFY2(receiver.isListening(), qPrintable(receiver.listenError()));
    receiver.setMonitoringEnabled(true);
    QSignalSpy frames(&receiver, &IPCMonitorReceiver::framesReceived);
    QLocalSocket client;
    client.connectToServer(name);
    QVERIFY(client.waitForConnected(2000));
    client.write(key + message(m1));
    QTRY_COMPARE(frames.size(), 1);
}

void TestIpcMonitorReceiver::worksOnTheTrafficThread()
{
    // Built on this thread, then moved with its server and timer, as the window does with the core.
    QThread traffic;
    auto *receiver = new IPCMonitorReceiver(name);
    QVERIFY(receiver->isListening());
    receiver->setMonitoringEnabled(true);
    QList<int> channels;
    connect(
        receiver, &IPCMonitorReceiver::framesReceived, this,
        [&](int channel, const QList<CanBusData> &) { channels.append(channel); }, Qt::QueuedConnection);
    receiver->moveToThread(&traffic);
    traffic.start();
    QLocalSocket client;
    client.connectToServer(name);
    QVERIFY(client.waitForConnected(2000));
    // m2 is split at 7 bytes around a pause, so the partial message is held on the traffic thread.
    client.write(key + message(m1) + key + message(m2).left(7));
    QVERIFY(client.waitForBytesWritten(2000));
    QTest::qWait(30);
    client.write(message(m2).mid(7));
    QVERIFY(client.waitForBytesWritten(2000));
    QTRY_COMPARE(channels, (QList<int>{0, 1}));
    // The receiver lives on the traffic thread, so it is deleted there and this call waits for
    // that before the thread is told to quit.
    QMetaObject::invokeMethod(
        receiver, [receiver] { delete receiver; }, Qt::BlockingQueuedConnection);
    traffic.quit();
    traffic.wait();
}

QTEST_GUILESS_MAIN(TestIpcMonitorReceiver)
#include "test_ipcmonitorreceiver.moc"
