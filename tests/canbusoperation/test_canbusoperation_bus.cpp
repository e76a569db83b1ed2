// The CAN tools end to end on a private virtual bus: the tool side is the program's CanBusDevice
// wired as the main window wires it (sendData -> write, channel-0 frames -> handleUpgradeFrame);
// the peers are Qt virtualcan devices. Playback files come from python-can and from the monitor's
// own save format; the upgrade terminal below is written from the protocol description.
#include "can/canbusdevice.h"
#include "mainwindow/canmonitormodel.h"
#include "mainwindow/canmonitortable.h"
#include "modules/canbusoperation/canbusoperation.h"

#include "testsupport.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTimer>
#include <QtTest>

#include <memory>

using TestSupport::qtPeer;

namespace
{

// Shared time limit in milliseconds for readPeer's polling and for the silent-terminal waits in
// upgrade().
constexpr int WaitMs = 5000;

// A frame as the peers see it, reduced to what the comparisons check: channel index on the virtual
// bus, identifier, extended flag and payload. Timestamps and direction are left out, so played
// frames can be compared with the source list.
struct Frame {
    int channel;
    quint32 id;
    bool extended;
    QByteArray data;
    // Field-by-field equality lets QCOMPARE compare whole QList<Frame> values in order.
    bool operator==(const Frame &o) const
    {
        return channel == o.channel && id == o.id && extended == o.extended && data == o.data;
    }
};

// QTest picks up this overload to print a Frame when a QCOMPARE fails, and releases the string
// with delete[], hence qstrdup. Example: channel 1, extended id 0x18FEF504, bytes 01 02 prints as
// "ch1 18fef504x [01 02]".
char *toString(const Frame &f)
{
    return qstrdup(QStringLiteral("ch%1 %2%3 [%4]")
                       .arg(f.channel)
                       .arg(f.id, 0, 16)
                       .arg(f.extended ? "x" : "")
                       .arg(QString::fromLatin1(f.data.toHex(' ')))
                       .toLatin1()
                       .constData());
}

// The tool side: the program's device and the tools dialog, connected as in the main window.
struct ToolSide {
    CanBusDevice device{QStringLiteral("./ControlCAN.dll")};
    CanBusOperation op;
    // Qt virtualcan peers on channels 0 and 1 of the same bus, created by open(); they read what
    // the tool writes, and peers[0] can answer the upgrade.
    std::unique_ptr<QCanBusDevice> peers[2];

    // Call once, before any playback or upgrade. The address has to be set before device.open, and
    // the peers are created afterwards on the same port. A second call would connect both lambdas
    // again and duplicate every frame.
    bool open(quint16 port)
    {
        device.setVirtualBusAddress(QHostAddress::LocalHost, port);
        if (!device.open(CanBusDevice::VirtualCanType, 0))
            return false;
        // The dialog's outgoing frames go straight to the device with all their send fields, as
        // the main window wires them.
        QObject::connect(&op, &CanBusOperation::sendData, &device, [this](int channel, CanBusData f) {
            device.write(channel, f.canid, f.data, f.frameType, f.frameFormat, f.sendType);
        });
        QObject::connect(&device, &CanBusDevice::detailedData, &op,
                         [this](int channel, QList<CanBusData> &frames) {
                             // Only channel 0 feeds the upgrade controller, so the simulated
                             // terminal has to sit on peers[0]; frames on channel 1 are dropped
                             // here.
                             if (channel != 0)
                                 return;
                             for (const CanBusData &f : qAsConst(frames))
                                 op.upgradeController()->handleFrame(f);
                         });
        // Keeps failures from opening modal boxes that would block the test; they still arrive
        // through messageShown, which upgrade() counts.
        op.setMessageBoxesShown(false);
        op.setCanState(true, true, true);
        peers[0] = qtPeer(port, 0);
        peers[1] = qtPeer(port, 1);
        // qtPeer yields null on failure, so this reports whether both peers exist.
        return peers[0] && peers[1];
    }
};

// Collects frames from one peer until count have arrived or WaitMs runs out, tagging each with the
// given channel. It then waits 50 ms more and drains again, so any surplus frame lands in the list
// and fails the comparison. With count 0 only that drain runs, which is how the tests check that a
// peer got nothing.
QList<Frame> readPeer(QCanBusDevice *peer, int channel, int count)
{
    QList<Frame> frames;
    QElapsedTimer t;
    t.start();
    while (frames.size() < count && t.elapsed() < WaitMs) {
        // Sleeps only when the queue is empty, so a burst that is already queued is read without
        // delay.
        if (peer->framesAvailable() == 0)
            QTest::qWait(10);
        for (const QCanBusFrame &f : peer->readAllFrames())
            frames.append({channel, f.frameId(), f.hasExtendedFrameFormat(), f.payload()});
    }
    QTest::qWait(50);
    for (const QCanBusFrame &f : peer->readAllFrames()) // nothing more may come
        frames.append({channel, f.frameId(), f.hasExtendedFrameFormat(), f.payload()});
    return frames;
}

// Random payload of size bytes from the global generator; size 0 gives an empty array, used for
// zero-length frames.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// ---- the simulated terminal ------------------------------------------------------------------

// Fletcher-like 16-bit sum as the terminal family documents it: a starts at the first byte, b at its
// complement; every later byte x adds x to a and 255 - x to b, an overflow past 255 wraps with +1;
// the result is (a + 1, b + 1) modulo 256. An empty file sums to 0x0101.
quint16 terminalChecksum(const QByteArray &bytes)
{
    // The empty case can't take the first-byte start below.
    if (bytes.isEmpty())
        return 0x0101;
    // Example with bytes 01 02: a starts at 1 and b at 254. The second byte makes a 3 and b 254 +
    // 253 = 507, which wraps to 252. The result is (4, 253), that is 0x04FD.
    int a = quint8(bytes[0]);
    int b = 255 - quint8(bytes[0]);
    for (int i = 1; i < bytes.size(); ++i) {
        a += quint8(bytes[i]);
        if (a > 255)
            a = a - 256 + 1;
        b += 255 - quint8(bytes[i]);
        if (b > 255)
            b = b - 256 + 1;
    }
    return quint16(((a + 1) % 256) << 8 | ((b + 1) % 256));
}

// Reads a 16-bit big-endian value from at and at + 1, e.g. bytes 12 34 give 0x1234. The caller has
// to keep at + 1 inside m.
int big16(const QByteArray &m, int at)
{
    return quint8(m[at]) << 8 | quint8(m[at + 1]);
}

// Simulated upgrade terminal on one peer. onFrame reassembles multi-packet broadcasts, message()
// interprets each complete message, and answer() replies on the bus. The public fields record what
// the tool sent so upgrade() can check it after the run. Protocol deviations are collected in
// errors instead of failing at once.
class Terminal : public QObject
{
public:
    // Answering acknowledges everything with success. Silent never replies, so the tool runs into
    // its timeouts. FailStatus3 acknowledges data packets with status 3, while requests and finish
    // messages are still answered normally.
    enum Behaviour { Answering, Silent, FailStatus3 };

    Terminal(QCanBusDevice *bus, Behaviour behaviour) : bus(bus), behaviour(behaviour)
    {
        // Reads all queued frames on each notification, because one framesReceived can cover
        // several frames.
        connect(bus, &QCanBusDevice::framesReceived, this, [this] {
            for (const QCanBusFrame &f : this->bus->readAllFrames())
                onFrame(f);
        });
    }

    QByteArray image;          // reassembled file
    // Counts every request, resends included, so the silent case reaches 11 and an answered run
    // exactly 1.
    int requests = 0;          // complete request messages seen
    quint16 requestedSum = 0;  // S32: checksum announced in the request
    quint32 requestedSize = 0; // from the request
    QString version;
    // -1 until a request arrives; both request forms store their byte 0 here.
    int purpose = -1;
    bool finished = false;
    quint16 finishSum = 0; // SIMCOM: checksum in the finish message
    // Packet index carried by the finish message; a complete run expects the packet count plus
    // one.
    int finishIndex = -1;
    QStringList errors;

private:
    // Handles only extended frames whose bits 8..15 are 0xFF; bits 16..23 select announcement or
    // data. For id 0x18EBFF00, pf is 0xEB and ps is 0xFF.
    void onFrame(const QCanBusFrame &f)
    {
        const quint32 id = f.frameId();
        const QByteArray p = f.payload();
        const int pf = (id >> 16) & 0xFF;
        const int ps = (id >> 8) & 0xFF;
        if (!f.hasExtendedFrameFormat() || ps != 0xFF)
            return;
        if (pf == 0xEC) { // connection management: broadcast announcement
            if (p.size() != 8 || quint8(p[0]) != 0x20 || quint8(p[4]) != 0xFF) {
                errors << QStringLiteral("bad announcement %1").arg(QString::fromLatin1(p.toHex()));
                return;
            }
            // The size is little-endian in bytes 1-2 and the message number in bytes 5-7. For
            // example, bytes 5 to 7 of F3 F2 00 give 0xF2F3.
            bamSize = quint8(p[1]) | quint8(p[2]) << 8;
            bamPackets = quint8(p[3]);
            bamPgn = quint8(p[5]) | quint8(p[6]) << 8 | quint8(p[7]) << 16;
            // Each data packet carries 7 bytes, so 20 bytes need (20 + 6) / 7 = 3 packets. A
            // mismatch is logged, but the transfer still runs.
            if (bamPackets != (bamSize + 6) / 7)
                errors << QStringLiteral("packet count %1 for %2 bytes").arg(bamPackets).arg(bamSize);
            // A new announcement discards any unfinished transfer and expects sequence 1 next.
            bamData.clear();
            bamNext = 1;
        } else if (pf == 0xEB && bamNext > 0) { // data transfer
            // A wrong or missing sequence number aborts the transfer. Setting bamNext to 0 makes
            // every further data packet be ignored until the next announcement.
            if (p.isEmpty() || quint8(p[0]) != bamNext) {
                errors << QStringLiteral("sequence %1, expected %2")
                              .arg(p.isEmpty() ? -1 : int(quint8(p[0])))
                              .arg(bamNext);
                bamNext = 0;
                return;
            }
            // Drops the sequence byte and keeps the data bytes.
            bamData += p.mid(1);
            if (bamNext == bamPackets) {
                bamNext = 0;
                if (bamData.size() != bamSize)
                    errors << QStringLiteral("reassembled %1 of %2 bytes").arg(bamData.size()).arg(bamSize);
                // The last packet is padded, so only the announced size is passed on: 20 bytes in
                // 3 packets arrive as 21 and are cut to 20.
                message(bamPgn, bamData.left(bamSize));
            } else {
                ++bamNext;
            }
        }
    }

    void answer(quint32 id, const QByteArray &data)
    {
        // Silent suppresses every reply, request answers included, so the tool sees no
        // acknowledgement at all.
        if (behaviour == Silent)
            return;
        QCanBusFrame frame(id, data);
        frame.setExtendedFrameFormat(true);
        bus->writeFrame(frame);
    }

    // Dispatches a reassembled message by its number. Either request form resets the image and the
    // expected index, then answers. Data and finish messages of either form get an acknowledgement
    // whose status sits in byte 5 for S32 and in byte 3 for SIMCOM.
    void message(int pgn, const QByteArray &m)
    {
        if (pgn == 0xF2F1 && m.size() >= 3) { // S32 request
            ++requests;
            // Layout: purpose in byte 0, version length in byte 2, version from byte 3, then a
            // big-endian checksum and a 32-bit size sent as two big-endian halves. With the
            // 7-character version used in upgrade(), the checksum is at 10-11 and the size at
            // 12-15.
            const int verLen = quint8(m[2]);
            version = QString::fromLatin1(m.mid(3, verLen));
            requestedSum = quint16(big16(m, 3 + verLen));
            requestedSize = quint32(big16(m, 5 + verLen)) << 16 | quint32(big16(m, 7 + verLen));
            purpose = quint8(m[0]);
            image.clear();
            expectedIndex = 1;
            answer(0x18F2F24A, QByteArray::fromHex("0100000000000000"));
        } else if (pgn == 0xF2F5 && m.size() >= 7) { // SIMCOM request
            ++requests;
            purpose = quint8(m[0]);
            // Size in bytes 2-5, version length in byte 6, version from byte 7. This form carries
            // no checksum; it comes later in the finish message.
            requestedSize = quint32(big16(m, 2)) << 16 | quint32(big16(m, 4));
            version = QString::fromLatin1(m.mid(7, quint8(m[6])));
            image.clear();
            expectedIndex = 1;
            answer(0x18F2F64A, QByteArray::fromHex("0000010000000000"));
        } else if (pgn == 0xF2F3 || pgn == 0xF2F7) {
            const bool s32 = pgn == 0xF2F3;
            const quint32 answerId = s32 ? 0x18F2F44A : 0x18F2F84A;
            QByteArray ack(8, 0);
            const int statusByte = s32 ? 5 : 3;
            if (quint8(m[0]) == 0x01) { // data packet
                // Data packet: total count in bytes 1-2, index in 3-4, payload length in 5-6 and
                // the payload from 7. Indices start at 1 and must rise by one.
                const int index = big16(m, 3);
                const int len = big16(m, 5);
                if (index != expectedIndex || m.size() != 7 + len)
                    errors << QStringLiteral("packet %1 (expected %2), %3 bytes")
                                  .arg(index)
                                  .arg(expectedIndex)
                                  .arg(len);
                if (big16(m, 1) != int((requestedSize + 127) / 128) && big16(m, 1) <= 0)
                    errors << QStringLiteral("total packets %1").arg(big16(m, 1));
                // The payload is appended even when the index or length is off, so a mismatch
                // shows up both in errors and in the image comparison.
                image += m.mid(7, len);
                ++expectedIndex;
                // FailStatus3 answers every data packet with status 3, which upgrade_data expects
                // as the code in the tool's message.
                ack[statusByte] = char(behaviour == FailStatus3 ? 3 : 1);
            } else if (s32 && quint8(m[0]) == 0x02) { // S32 finish
                // The S32 finish carries no checksum, because the request already announced it.
                finished = true;
                finishIndex = big16(m, 3);
                ack[statusByte] = 1;
            } else if (!s32 && quint8(m[0]) == 0x03) { // SIMCOM finish
                finished = true;
                finishSum = quint16(big16(m, 1));
                finishIndex = big16(m, 3);
                ack[statusByte] = 1;
            }
            // Every data or finish message gets an answer; one with an unknown byte 0 keeps status
            // 0.
            answer(answerId, ack);
        }
    }

    QCanBusDevice *bus;
    Behaviour behaviour;
    int bamSize = 0;
    int bamPackets = 0;
    int bamPgn = 0;
    int bamNext = 0;
    QByteArray bamData;
    int expectedIndex = 1;
};

// 36 frames covering each payload length 0..8 four times, both channels and both id formats, in an
// order the playback has to reproduce. Example: i = 3 is standard id 0x100 + 3 * 0x31 = 0x193 on
// channel 1 with 3 bytes. i = 4 is extended 0x18FEF100 + 4 * 0x101 = 0x18FEF504 on channel 0 with
// 4 bytes. The largest standard id, at i = 33, is 0x751.
QList<Frame> sampleFrames()
{
    QList<Frame> frames;
    for (int i = 0; i < 36; ++i) {
        const bool extended = i % 3 != 0;
        const quint32 id = extended ? 0x18FEF100u + quint32(i) * 0x101 : 0x100u + quint32(i) * 0x31;
        frames.append({i % 2, id, extended, randomBytes(i % 9)});
    }
    return frames;
}

} // namespace

class TestCanBusOperationBus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void playPythonCanAsc();
    void playPythonCanCsv();
    void playMonitorFiles_data();
    void playMonitorFiles();
    void upgrade_data();
    void upgrade();

private:
    bool writeWithPythonCan(const QList<Frame> &frames, const QString &asc, const QString &csv);
    bool playToEnd(ToolSide &side, const QString &path, int channelIndex);
};

void TestCanBusOperationBus::initTestCase()
{
    // Queued signals carrying CanBusData need the metatype registered.
    qRegisterMetaType<CanBusData>();
    // Every test here builds its peers from Qt's virtualcan plugin.
    QVERIFY(QCanBus::instance()->plugins().contains(QStringLiteral("virtualcan")));
}

bool TestCanBusOperationBus::writeWithPythonCan(const QList<Frame> &frames, const QString &asc,
                                                const QString &csv)
{
    // The frames reach python-can through a JSON file, with ids as integers and payloads as hex.
    QJsonArray list;
    for (const Frame &f : frames) {
        list.append(QJsonObject{{"ch", f.channel},
                                {"id", qint64(f.id)},
                                {"ext", f.extended},
                                {"data", QString::fromLatin1(f.data.toHex())}});
    }
    const QString jsonPath = QDir::current().filePath(QStringLiteral("frames.json"));
    QFile json(jsonPath);
    if (!json.open(QIODevice::WriteOnly))
        return false;
    json.write(QJsonDocument(list).toJson());
    json.close();
    // The script builds messages 4 ms apart with alternating receive flags. It writes the same
    // list once as ASC and once as CSV, so both playback tests use one source.
    const QString script = QStringLiteral(
        "import can, json, sys\n"
        "frames = json.load(open(sys.argv[1]))\n"
        "msgs = [can.Message(timestamp=1700000000.0 + i * 0.004, arbitration_id=f['id'],\n"
        "                    is_extended_id=f['ext'], data=bytes.fromhex(f['data']), channel=f['ch'],\n"
        "                    is_rx=(i % 2 == 0)) for i, f in enumerate(frames)]\n"
        "with can.ASCWriter(sys.argv[2]) as w:\n"
        "    for m in msgs: w.on_message_received(m)\n"
        "with can.CSVWriter(sys.argv[3]) as w:\n"
        "    for m in msgs: w.on_message_received(m)\n");
    QProcess python;
    python.start(TestSupport::debianPython(), {QStringLiteral("-c"), script, jsonPath, asc, csv});
    // A timeout or a non-zero exit fails the helper and prints python's stderr to the log.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return false;
    }
    return QFile::exists(asc) && QFile::exists(csv);
}

bool TestCanBusOperationBus::playToEnd(ToolSide &side, const QString &path, int channelIndex)
{
    CanBusOperation &op = side.op;
    // Play type 0, frame number 4 and interval 2 are fixed for every run. Callers pass
    // channelIndex 0 to keep the file's channels and 2 to put everything on channel 1.
    op.findChild<QComboBox *>("playTypeComboBox")->setCurrentIndex(0);
    op.findChild<QComboBox *>("channelComboBox")->setCurrentIndex(channelIndex);
    op.findChild<QSpinBox *>("frameNumSpinBox")->setValue(4);
    op.findChild<QSpinBox *>("timeIntervalSpinBox")->setValue(2);
    op.findChild<QLineEdit *>("filepathLineEdit")->setText(path);
    auto *play = op.findChild<QPushButton *>("playButton");
    QTest::mouseClick(play, Qt::LeftButton);
    // The stop label shows that playback started; otherwise the file was rejected.
    if (play->text() != QStringLiteral("停止"))
        return false;
    QElapsedTimer t;
    t.start();
    // Playback is over when the label returns to play; 20 s bounds a run of the sample frames.
    while (play->text() != QStringLiteral("播放") && t.elapsed() < 20000)
        QTest::qWait(10);
    return play->text() == QStringLiteral("播放");
}

void TestCanBusOperationBus::playPythonCanAsc()
{
    TestSupport::ScopedWorkDir dir;
    const QList<Frame> frames = sampleFrames();
    QVERIFY(writeWithPythonCan(frames, dir.filePath("log.asc"), dir.filePath("log.csv")));
    ToolSide side;
    QVERIFY(side.open(TestSupport::freeTcpPort()));
    QVERIFY(playToEnd(side, dir.filePath("log.asc"), 0)); // "自动": recorded channels 1 and 2
    // Each peer must receive exactly its channel's frames, in file order.
    for (int ch = 0; ch < 2; ++ch) {
        QList<Frame> expected;
        for (const Frame &f : frames) {
            if (f.channel == ch)
                expected << f;
        }
        QCOMPARE(readPeer(side.peers[ch].get(), ch, expected.size()), expected);
    }

    // A chosen channel overrides the file: everything on channel 1.
    QVERIFY(playToEnd(side, dir.filePath("log.asc"), 2));
    QList<Frame> all;
    for (Frame f : frames) {
        f.channel = 1;
        all << f;
    }
    QCOMPARE(readPeer(side.peers[1].get(), 1, all.size()), all);
    // Count 0 only drains after 50 ms, which shows channel 0 stayed silent.
    QCOMPARE(readPeer(side.peers[0].get(), 0, 0).size(), 0);
}

void TestCanBusOperationBus::playPythonCanCsv()
{
    TestSupport::ScopedWorkDir dir;
    const QList<Frame> frames = sampleFrames();
    QVERIFY(writeWithPythonCan(frames, dir.filePath("log.asc"), dir.filePath("log.csv")));
    ToolSide side;
    QVERIFY(side.open(TestSupport::freeTcpPort()));
    QVERIFY(playToEnd(side, dir.filePath("log.csv"), 0)); // the CSV log has no channel: channel 0
    QList<Frame> expected;
    for (Frame f : frames) {
        f.channel = 0;
        expected << f;
    }
    QCOMPARE(readPeer(side.peers[0].get(), 0, expected.size()), expected);
    // Nothing may arrive on channel 1.
    QCOMPARE(readPeer(side.peers[1].get(), 1, 0).size(), 0);
}

void TestCanBusOperationBus::playMonitorFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("tab-aligned text") << "ORN-CAN0-DATA-2026-12-12 10-00-00.txt";
    QTest::newRow("csv") << "ORN-CAN0-DATA-2026-12-12 10-00-00.csv";
    QTest::newRow("no extension") << "ORN-CAN0-DATA-2026-12-12 10-00-00";
}

void TestCanBusOperationBus::playMonitorFiles()
{
    QFETCH(QString, fileName);
    TestSupport::ScopedWorkDir dir;
    // A monitor table saved by the program itself: sent and received frames of 1 to 8 bytes.
    CanMonitorTable table(0);
    QList<Frame> expected;
    const QDateTime t0 = QDateTime::currentDateTime();
    // 20 rows alternate a standard id (even i) and an extended one (odd i), with payloads of 1 to
    // 8 bytes. For example, i = 3 gives 0x0CF00403 with 4 bytes.
    for (int i = 0; i < 20; ++i) {
        CanBusData f;
        f.canid = i % 2 ? 0x0CF00400u + quint32(i) : 0x700u + quint32(i);
        // The frame type and the expected extended flag use the same test on the id, so the two
        // stay in step.
        f.frameType = f.canid > 0xFFFF ? CanBusTypes::ExtendedFrame : CanBusTypes::StandardFrame;
        f.frameFormat = CanBusTypes::DataFrame;
        f.data = randomBytes(1 + i % 8);
        table.addCanRow(t0.addMSecs(i * 10), i % 3 == 0, f);
        // Channel 1 in the expectation because the playback below uses channel index 2.
        expected.append({1, f.canid, f.canid > 0xFFFF, f.data});
    }
    QCOMPARE(table.model()->rowCount(), 20);
    QVERIFY(table.saveModel(dir.filePath(fileName)));

    ToolSide side;
    QVERIFY(side.open(TestSupport::freeTcpPort()));
    QVERIFY(playToEnd(side, dir.filePath(fileName), 2)); // "通道 1"
    QCOMPARE(readPeer(side.peers[1].get(), 1, expected.size()), expected);
}

void TestCanBusOperationBus::upgrade_data()
{
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<int>("purposeIndex");
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("failure");
    // 1000 bytes give 8 packets of 128 bytes, the last one 104 bytes. 5 bytes fit in one short
    // packet. 777 bytes give 7 packets, the last one 9 bytes.
    QTest::newRow("S32 complete") << 0 << 0 << int(Terminal::Answering) << 1000 << QString();
    QTest::newRow("S32 one short packet") << 0 << 0 << int(Terminal::Answering) << 5 << QString();
    QTest::newRow("SIMCOM complete") << 1 << 1 << int(Terminal::Answering) << 777 << QString();
    QTest::newRow("S32 status 3") << 0 << 0 << int(Terminal::FailStatus3) << 300 << "升级异常代码: 0x03";
    QTest::newRow("SIMCOM status 3") << 1 << 4 << int(Terminal::FailStatus3) << 300 << "升级异常代码: 0x03";
    // The failure text holds a %1 that upgrade() fills with the file path.
    QTest::newRow("silent terminal") << 0 << 0 << int(Terminal::Silent) << 300 << "升级超时：%1";
}

void TestCanBusOperationBus::upgrade()
{
    QFETCH(int, typeIndex);
    QFETCH(int, purposeIndex);
    QFETCH(int, behaviour);
    QFETCH(int, size);
    QFETCH(QString, failure);

    TestSupport::ScopedWorkDir dir;
    // The image is random on each run, so image equality shows that every byte travelled.
    const QByteArray source = randomBytes(size);
    const QString path = dir.filePath(QStringLiteral("terminal-fw.bin"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(source);
    }
    ToolSide side;
    QVERIFY(side.open(TestSupport::freeTcpPort()));
    // The terminal listens on peer 0 because ToolSide hands only channel-0 frames to the upgrade
    // controller.
    Terminal terminal(side.peers[0].get(), Terminal::Behaviour(behaviour));
    CanBusOperation &op = side.op;
    QSignalSpy messages(&op, &CanBusOperation::messageShown);
    op.findChild<QComboBox *>("upgradeTypeComboBox")->setCurrentIndex(typeIndex);
    op.findChild<QComboBox *>("filePurposeComboBox")->setCurrentIndex(purposeIndex);
    // A packet length of 128 matches the (size + 127) / 128 packet counts checked below.
    op.findChild<QSpinBox *>("packetLenSpinBox")->setValue(128);
    op.findChild<QLineEdit *>("upgradePathLineEdit")->setText(path);
    op.findChild<QLineEdit *>("upgradeVersionLineEdit")->setText(QStringLiteral("T-2.0.1"));
    auto *start = op.findChild<QPushButton *>("upgradeStartButton");
    auto *state = op.findChild<QLabel *>("upgradeStateLabel");
    auto *timeout = op.findChild<QTimer *>("upgradeTimeoutTimer");
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(start->text(), QStringLiteral("停止"));

    if (behaviour == Terminal::Silent) {
        // Each unanswered message is resent ten times; the 2 s answer wait is cut short here.
        for (int attempt = 0; attempt <= 10; ++attempt) {
            // Attempt 0 is the first request and 1 to 10 are the resends. Each round waits until
            // the timeout timer is running and the terminal has counted that request.
            QTRY_VERIFY_WITH_TIMEOUT(timeout->isActive(), WaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(terminal.requests, attempt + 1, WaitMs);
            QMetaObject::invokeMethod(&op, "doUpgradeTimeout");
        }
        QCOMPARE(start->text(), QStringLiteral("开始"));
        QCOMPARE(state->text(), QStringLiteral("升级失败"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.last().at(1).toString(), failure.arg(path));
        QTest::qWait(100);
        // Still 11 requests after 100 ms, so no resend follows the failure.
        QCOMPARE(terminal.requests, 11);
        QVERIFY2(terminal.errors.isEmpty(), qPrintable(terminal.errors.join("; ")));
        return;
    }

    QTRY_COMPARE_WITH_TIMEOUT(start->text(), QStringLiteral("开始"), 20000);
    QVERIFY2(terminal.errors.isEmpty(), qPrintable(terminal.errors.join("; ")));
    // One request means the answer was accepted without a resend.
    QCOMPARE(terminal.requests, 1);
    QCOMPARE(terminal.version, QStringLiteral("T-2.0.1"));
    QCOMPARE(terminal.requestedSize, quint32(size));
    // Failure rows must end with exactly one message and no finish message at the terminal.
    if (!failure.isEmpty()) {
        QCOMPARE(state->text(), QStringLiteral("升级失败"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.last().at(1).toString(), failure);
        QVERIFY(!terminal.finished);
        return;
    }
    QCOMPARE(messages.count(), 0);
    QCOMPARE(state->text(), QStringLiteral("升级完成"));
    QVERIFY(terminal.finished);
    QCOMPARE(terminal.image.size(), source.size());
    QVERIFY(terminal.image == source);
    // For example, 1000 bytes give 8 packets and a finish index of 9; 5 bytes give 1 packet and
    // index 2.
    const int packets = (size + 127) / 128;
    if (typeIndex == 0) {
        // The S32 row expects purpose 0x0F with purposeIndex 0, and the checksum travels in the
        // request.
        QCOMPARE(terminal.purpose, 0x0F);
        QCOMPARE(terminal.requestedSum, terminalChecksum(source));
        QCOMPARE(terminal.finishIndex, packets + 1);
    } else {
        // SIMCOM sends the combo index plus one as purpose and carries the checksum in the finish
        // message.
        QCOMPARE(terminal.purpose, purposeIndex + 1);
        QCOMPARE(terminal.finishSum, terminalChecksum(source));
        QCOMPARE(terminal.finishIndex, packets + 1);
    }
}

QTEST_MAIN(TestCanBusOperationBus)
#include "test_canbusoperation_bus.moc"
