/*
 * Exercises the CAN upgrade stack at three levels: the byte builders and arithmetic in
 * CanUpgradeProtocol, the J1939BroadcastTransport that splits one message into an announcement
 * frame and sequenced data frames, and CanUpgradeSession, which opens an image file, emits each
 * outgoing message through messageReady and advances on device answers fed to handleFrame. Session
 * tests play the device by hand. start() emits the request, and an accepting answer on the
 * request-answer identifier triggers the first data packet. Each packet answer then picks the next
 * step, ending in a finish message or the failed signal. Several tests delete or shrink the image
 * mid-run to check that the session stops sending.
 */
#include "protocols/canupgradeprotocol.h"
#include "protocols/canupgradesession.h"
#include "protocols/j1939broadcasttransport.h"

#include "testsupport.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

using TestSupport::writeFile;

using namespace CanUpgradeProtocol;

namespace
{

// Turns a hex literal into bytes, so each expected wire message can be written field by field
// across adjacent string literals, which the compiler joins.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Builds what the device would send: an extended data frame with the given identifier and payload,
// the form handleFrame is fed in every session test.
CanBusData answer(quint32 canid, const QByteArray &data)
{
    CanBusData frame;
    frame.canid = canid;
    frame.frameType = CanBusTypes::ExtendedFrame;
    frame.frameFormat = CanBusTypes::DataFrame;
    frame.data = data;
    return frame;
}

// Each byte comes from bounded(256), so 0 to 255. The content changes every run, so transfer tests
// assert only round trips and lengths, never particular values, and an offset or chunk-boundary
// slip shows as a mismatch.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

} // namespace

// Slots with a _data partner are table-driven: QtTest runs the plain slot once per newRow,
// fetching the columns by name.
class TestCanUpgrade : public QObject
{
    Q_OBJECT
private slots:
    void checksum_data();
    void checksum();
    void packetCount_data();
    void packetCount();
    void messages_data();
    void messages();
    void transportFrames_data();
    void transportFrames();
    void framesPerTickHalving();
    void retryResendsBackup();
    void s32Transfer();
    void simcomResendAndFailure();
    void s32UnknownStatusAdvancesIndex();
    void refusedRequest();
    void unrelatedAnswers();
    void vanishedFile();
    void truncatedFile();
    void missingFileAtStart();
    void unsendableVersion_data();
    void unsendableVersion();
};

// The empty row pins a nonzero result, 0x0101, for no input, so the sum does not start from zero;
// the one- and two-byte rows pin how a carry is folded into each half, as their names say.
void TestCanUpgrade::checksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("sum");
    QTest::newRow("empty file") << QByteArray() << 0x0101;
    QTest::newRow("one zero byte") << hex("00") << 0x0100;
    QTest::newRow("one FF byte") << hex("ff") << 0x0001;
    QTest::newRow("carry folded into b") << hex("0102") << 0x04FD;
    QTest::newRow("carry folded into a") << hex("ffff") << 0x0001;
    QTest::newRow("three bytes") << hex("808080") << 0x827F;
}

void TestCanUpgrade::checksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, sum);
    // The cast gives both sides the same type, which QCOMPARE requires, whatever width checksum
    // returns.
    QCOMPARE(int(CanUpgradeProtocol::checksum(bytes)), sum);
}

void TestCanUpgrade::packetCount_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("packetLen");
    QTest::addColumn<qint64>("packets");
    QTest::addColumn<int>("lastLen");
    // Packets are size divided by packetLen rounded up: 300 at 128 is 3, and the last carries 300
    // - 2*128 = 44 bytes; an exact multiple like 256 gives a full last packet, and an empty file
    // gives 0 packets.
    QTest::newRow("300 at 128") << qint64(300) << 128 << qint64(3) << 44;
    QTest::newRow("256 at 128") << qint64(256) << 128 << qint64(2) << 128;
    QTest::newRow("1 at 8") << qint64(1) << 8 << qint64(1) << 1;
    QTest::newRow("1752 at 1752") << qint64(1752) << 1752 << qint64(1) << 1752;
    QTest::newRow("empty") << qint64(0) << 128 << qint64(0) << 0;
}

void TestCanUpgrade::packetCount()
{
    QFETCH(qint64, size);
    QFETCH(int, packetLen);
    QFETCH(qint64, packets);
    QFETCH(int, lastLen);
    QCOMPARE(totalPackets(size, packetLen), packets);
    // With no packets there is no last one, so the length check is skipped for the empty row.
    if (packets > 0)
        QCOMPARE(int(size - (packets - 1) * packetLen), lastLen);
}

void TestCanUpgrade::messages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");
    // Request layout: 0x0F, purpose, version length in one byte, version bytes, two checksum bytes
    // high first, then four size bytes high first (300 = 0x0000012C).
    QTest::newRow("s32 request") << s32Request(2, QStringLiteral("V1.0"), 0x04FD, 300)
                                 << hex("0f0204"
                                        "56312e30"
                                        "04fd"
                                        "0000012c");
    // Purpose, the second argument, four size bytes high first, a one-byte name length and the
    // name bytes.
    QTest::newRow("simcom request") << simcomRequest(2, 1, 300, QStringLiteral("AB"))
                                    << hex("0201"
                                           "0000012c"
                                           "02"
                                           "4142");
    // Data packet: 0x01, 16-bit packet count, 16-bit index, 16-bit payload length, then payload;
    // that 7-byte header is what the session tests compare with left(7).
    QTest::newRow("data packet") << dataPacket(3, 3, hex("aabb"))
                                 << hex("01"
                                        "0003"
                                        "0003"
                                        "0002"
                                        "aabb");
    // The S32 finish carries 0x02, the packet count, the second argument and two zero bytes;
    // simcomFinish puts its first argument, a checksum in the session tests, right after 0x03.
    QTest::newRow("s32 finish") << s32Finish(3, 4)
                                << hex("02"
                                       "0003"
                                       "0004"
                                       "0000");
    QTest::newRow("simcom finish") << simcomFinish(0x1234, 4)
                                   << hex("03"
                                          "1234"
                                          "0004");
    // A count above 16 bits keeps only its low 16 bits: 0x12345 goes out as 23 45.
    QTest::newRow("packet count low 16 bits") << dataPacket(0x12345, 1, QByteArray())
                                              << hex("01"
                                                     "2345"
                                                     "0001"
                                                     "0000");
}

void TestCanUpgrade::messages()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    // Comparing the spaced hex forms makes a mismatch print as readable byte fields.
    QCOMPARE(message.toHex(' '), expected.toHex(' '));
}

void TestCanUpgrade::transportFrames_data()
{
    QTest::addColumn<quint32>("canid");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("announcement");
    QTest::addColumn<QList<int>>("frameLengths");
    // Announcement: 0x20, message size low byte first (0x000C), frame count, 0xFF, then three
    // bytes that change with the identifier. Each data frame holds a sequence byte and up to seven
    // payload bytes, so 12 bytes need frames of 8 and 6.
    QTest::newRow("12-byte simcom request")
        << quint32(SimcomRequestId) << 12 << hex("200c0002fff5f200") << QList<int>{8, 6};
    QTest::newRow("7 bytes") << quint32(S32PacketId) << 7 << hex("20070001fff3f200") << QList<int>{8};
    // Seven payload bytes fill one frame exactly, while eight spill one byte into a second frame
    // of length 2; the last frame carries only its sequence byte and what remains.
    QTest::newRow("8 bytes") << quint32(S32PacketId) << 8 << hex("20080002fff3f200") << QList<int>{8, 2};
    QTest::newRow("14 bytes") << quint32(S32PacketId) << 14 << hex("200e0002fff3f200") << QList<int>{8, 8};
    // 135 bytes, a 128-byte packet plus its 7-byte header, need 20 frames: 19 full ones carry 133
    // bytes, the last carries 2 plus its sequence byte, and the count byte reads 0x14.
    QTest::newRow("135-byte packet") << quint32(S32PacketId) << 135 << hex("20870014fff3f200")
                                     << (QList<int>() << 8 << 8 << 8 << 8 << 8 << 8 << 8 << 8 << 8 << 8 << 8
                                                      << 8 << 8 << 8 << 8 << 8 << 8 << 8 << 8 << 3);
}

void TestCanUpgrade::transportFrames()
{
    QFETCH(quint32, canid);
    QFETCH(int, size);
    QFETCH(QByteArray, announcement);
    QFETCH(QList<int>, frameLengths);

    const QByteArray message = randomBytes(size);
    J1939BroadcastTransport transport;
    // framesPerTickFor(128) is 19, so the 20-frame row needs two Sending ticks, and frames
    // accumulate in the list across calls.
    transport.setFramesPerTick(J1939BroadcastTransport::framesPerTickFor(128));
    transport.send(canid, message);
    QList<CanBusData> frames;
    // The first tick only announces, with one frame whose identifier keeps the sender's top and
    // low bytes and sets the middle two to EC FF.
    QCOMPARE(transport.tick(frames), J1939BroadcastTransport::TickResult::Announced);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.at(0).canid, (canid & 0xFF0000FF) | 0x00ECFF00);
    QCOMPARE(frames.at(0).frameType, CanBusTypes::ExtendedFrame);
    QCOMPARE(frames.at(0).data.toHex(' '), announcement.toHex(' '));

    frames.clear();
    // Ticks return Sending until the final data frame goes out, then LastPacketSent; after that
    // nothing is pending and tick reports Idle.
    J1939BroadcastTransport::TickResult result = J1939BroadcastTransport::TickResult::Sending;
    while (result == J1939BroadcastTransport::TickResult::Sending)
        result = transport.tick(frames);
    QCOMPARE(result, J1939BroadcastTransport::TickResult::LastPacketSent);
    QCOMPARE(frames.size(), frameLengths.size());
    QByteArray joined;
    for (int i = 0; i < frames.size(); ++i) {
        // Data frames carry EB FF in the middle bytes and number themselves from 1 in byte 0;
        // stripping that byte and joining must give the message back.
        QCOMPARE(frames.at(i).canid, (canid & 0xFF0000FF) | 0x00EBFF00);
        QCOMPARE(frames.at(i).data.size(), frameLengths.at(i));
        QCOMPARE(quint8(frames.at(i).data.at(0)), quint8(i + 1));
        joined += frames.at(i).data.mid(1);
    }
    QCOMPARE(joined, message);
    QVERIFY(!transport.pending());
    QCOMPARE(transport.tick(frames), J1939BroadcastTransport::TickResult::Idle);
}

void TestCanUpgrade::framesPerTickHalving()
{
    J1939BroadcastTransport transport;
    transport.setFramesPerTick(J1939BroadcastTransport::framesPerTickFor(128));
    QCOMPARE(transport.framesPerTick(), 19u);
    transport.send(S32RequestId, hex("0102030405060708090a0b0c"));
    QList<quint32> seen;
    // Each retry halves the frames per tick, dropping the remainder, and stops at 1: 19, 9, 4, 2,
    // 1, 1. Five retries in a row succeed without any tick in between.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(transport.retry());
        seen << transport.framesPerTick();
    }
    QCOMPARE(seen, (QList<quint32>{9, 4, 2, 1, 1}));
    // The per-tick count is the byte count over seven, rounded up: 8 gives 2, 7 gives 1, 1752
    // gives 251.
    QCOMPARE(J1939BroadcastTransport::framesPerTickFor(8), 2u);
    QCOMPARE(J1939BroadcastTransport::framesPerTickFor(7), 1u);
    QCOMPARE(J1939BroadcastTransport::framesPerTickFor(1752), 251u);
}

void TestCanUpgrade::retryResendsBackup()
{
    J1939BroadcastTransport transport;
    // Two frames per tick make the 30-byte message span several ticks, so the replay check covers
    // frames from more than one tick.
    transport.setFramesPerTick(2);
    const QByteArray message = randomBytes(30);
    transport.send(SimcomPacketId, message);
    QList<CanBusData> first;
    while (transport.tick(first) != J1939BroadcastTransport::TickResult::LastPacketSent) {
    }
    // Every allowed retry replays the same data frames byte for byte; once RetryLimit retries are
    // used, retry() returns false.
    for (int attempt = 0; attempt < J1939BroadcastTransport::RetryLimit; ++attempt) {
        QVERIFY(transport.retry());
        QList<CanBusData> again;
        while (transport.tick(again) != J1939BroadcastTransport::TickResult::LastPacketSent) {
        }
        QCOMPARE(again.size(), first.size());
        for (int i = 0; i < again.size(); ++i)
            QCOMPARE(again.at(i).data, first.at(i).data);
    }
    QVERIFY(!transport.retry());
}

void TestCanUpgrade::s32Transfer()
{
    TestSupport::ScopedWorkDir dir;
    const QByteArray image = randomBytes(300);
    QVERIFY(writeFile(dir.filePath("fw.bin"), image));

    CanUpgradeSession session;
    QSignalSpy messages(&session, &CanUpgradeSession::messageReady);
    QSignalSpy states(&session, &CanUpgradeSession::stateChanged);
    QSignalSpy failures(&session, &CanUpgradeSession::failed);
    QString error;
    // start() reads the file for size and checksum and emits the request at once; 128 is the
    // packet length, so 300 bytes make 3 packets.
    QVERIFY(session.start(S32Purpose, dir.filePath("fw.bin"), QStringLiteral("V2"), 128, &error));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).value<quint32>(), S32RequestId);
    QCOMPARE(messages.at(0).at(1).toByteArray(),
             s32Request(2, QStringLiteral("V2"), CanUpgradeProtocol::checksum(image), 300));
    QCOMPARE(states.last().at(0).toString(), QStringLiteral("开始升级"));

    // Byte 0 set to 1 accepts the request, and the session emits packet 1 without further input.
    session.handleFrame(answer(S32RequestAnswerId, hex("0100000000000000")));
    QCOMPARE(states.last().at(0).toString(), QStringLiteral("升级中..."));
    QByteArray received;
    const QList<int> lengths{128, 128, 44};
    // Each packet answer with byte 5 set to 1 makes the session emit the next packet; after the
    // third, the finish message follows instead. The payload starts after the 7-byte header.
    for (int i = 0; i < 3; ++i) {
        const QByteArray packet = messages.last().at(1).toByteArray();
        QCOMPARE(messages.last().at(0).value<quint32>(), S32PacketId);
        // Only headers are compared, built from a zero payload of the right length, because the
        // random payload is checked as a whole afterwards.
        QCOMPARE(packet.left(7), dataPacket(3, quint16(i + 1), QByteArray(lengths.at(i), 0)).left(7));
        received += packet.mid(7);
        session.handleFrame(answer(S32PacketAnswerId, hex("0000000000010000")));
    }
    QCOMPARE(received, image);
    QCOMPARE(messages.last().at(1).toByteArray(), s32Finish(3, 4));
    QCOMPARE(states.last().at(0).toString(), QStringLiteral("升级完成"));
    QCOMPARE(failures.count(), 0);
}

void TestCanUpgrade::simcomResendAndFailure()
{
    TestSupport::ScopedWorkDir dir;
    const QByteArray image = randomBytes(100);
    QVERIFY(writeFile(dir.filePath("rec.wav"), image));
    CanUpgradeSession session;
    QSignalSpy messages(&session, &CanUpgradeSession::messageReady);
    QSignalSpy failures(&session, &CanUpgradeSession::failed);
    QString error;
    // Purpose 5 is not S32Purpose, so the SIMCOM request form is used; 100 bytes at 64 make 2
    // packets, the last one 36 (0x24) bytes long.
    QVERIFY(session.start(5, dir.filePath("rec.wav"), QStringLiteral("R1"), 64, &error));
    QCOMPARE(messages.last().at(1).toByteArray(), simcomRequest(5, 1, 100, QStringLiteral("R1")));
    // SIMCOM answers use other byte positions: byte 2 set to 1 accepts the request, and byte 3
    // holds each packet's status.
    session.handleFrame(answer(SimcomRequestAnswerId, hex("0000010000000000")));
    const QByteArray first = messages.last().at(1).toByteArray();
    QCOMPARE(first.left(7), hex("01"
                                "0002"
                                "0001"
                                "0040"));

    session.handleFrame(answer(SimcomPacketAnswerId, hex("0000000200000000"))); // please resend
    // The resent packet matches the first byte for byte, header included.
    QCOMPARE(messages.last().at(1).toByteArray(), first);
    // The resend answer still advanced the index: the second chunk goes out as packet 3.
    session.handleFrame(answer(SimcomPacketAnswerId, hex("0000000100000000")));
    QCOMPARE(messages.last().at(1).toByteArray().left(7), hex("01"
                                                              "0002"
                                                              "0003"
                                                              "0024"));
    session.handleFrame(answer(SimcomPacketAnswerId, hex("0000000100000000")));
    // Status 1 after the last packet yields the finish message carrying the image checksum.
    QCOMPARE(messages.last().at(1).toByteArray(), simcomFinish(CanUpgradeProtocol::checksum(image), 4));

    // A second run that the device aborts with status 3.
    QVERIFY(session.start(5, dir.filePath("rec.wav"), QStringLiteral("R1"), 64, &error));
    // The same session object restarts after a completed run and is accepted as before.
    session.handleFrame(answer(SimcomRequestAnswerId, hex("0000010000000000")));
    // Status 3 ends the run: failed carries the code as two hex digits, and the phase becomes
    // Failed.
    session.handleFrame(answer(SimcomPacketAnswerId, hex("0000000300000000")));
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.last().at(0).toString(), QStringLiteral("升级异常代码: 0x03"));
    QCOMPARE(session.phase(), CanUpgradeSession::Phase::Failed);
}

void TestCanUpgrade::s32UnknownStatusAdvancesIndex()
{
    TestSupport::ScopedWorkDir dir;
    const QByteArray image = randomBytes(200);
    QVERIFY(writeFile(dir.filePath("fw.bin"), image));
    CanUpgradeSession session;
    QSignalSpy messages(&session, &CanUpgradeSession::messageReady);
    QString error;
    QVERIFY(session.start(S32Purpose, dir.filePath("fw.bin"), QStringLiteral("V"), 128, &error));
    session.handleFrame(answer(S32RequestAnswerId, hex("0100000000000000")));
    // After acceptance the request and packet 1 have been emitted.
    QCOMPARE(messages.count(), 2);
    // A status the tool does not act on sends nothing but still counts as an answer.
    session.handleFrame(answer(S32PacketAnswerId, hex("0000000000000000")));
    QCOMPARE(messages.count(), 2);
    // Status 2 sends the bytes from offset 128 under index 3, so the index counted the status-0
    // answer while the data position moved by one chunk only.
    session.handleFrame(answer(S32PacketAnswerId, hex("0000000000020000")));
    QCOMPARE(messages.count(), 3);
    QCOMPARE(messages.last().at(1).toByteArray(), dataPacket(2, 3, image.mid(128)));
    session.handleFrame(answer(S32PacketAnswerId, hex("0000000000010000")));
    // 200 bytes at 128 make 2 packets, so the finish carries a count of 2.
    QCOMPARE(messages.last().at(1).toByteArray(), s32Finish(2, 4));
}

void TestCanUpgrade::refusedRequest()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(writeFile(dir.filePath("fw.bin"), randomBytes(10)));
    CanUpgradeSession session;
    QSignalSpy failures(&session, &CanUpgradeSession::failed);
    QString error;
    QVERIFY(session.start(S32Purpose, dir.filePath("fw.bin"), QStringLiteral("V"), 128, &error));
    // Byte 0 set to 0 refuses the request, and the failure text carries byte 2 as two hex digits.
    session.handleFrame(answer(S32RequestAnswerId, hex("0000050000000000")));
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.last().at(0).toString(), QStringLiteral("CAN升级请求失败: 0x05"));
}

void TestCanUpgrade::unrelatedAnswers()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(writeFile(dir.filePath("fw.bin"), randomBytes(10)));
    CanUpgradeSession session;
    QSignalSpy messages(&session, &CanUpgradeSession::messageReady);
    // Idle: nothing reacts.
    session.handleFrame(answer(S32RequestAnswerId, hex("01")));
    QCOMPARE(messages.count(), 0);
    QString error;
    QVERIFY(session.start(S32Purpose, dir.filePath("fw.bin"), QStringLiteral("V"), 128, &error));
    // SIMCOM answers while no SIMCOM file is open, short answers and other identifiers change nothing.
    session.handleFrame(answer(SimcomPacketAnswerId, hex("0000000100000000")));
    session.handleFrame(answer(SimcomRequestAnswerId, hex("000001")));
    session.handleFrame(answer(S32PacketAnswerId, hex("000000000001")));
    session.handleFrame(answer(S32RequestAnswerId, QByteArray()));
    session.handleFrame(answer(0x18F2F2FF, hex("01")));
    // A count of 1 is the request alone, and phase Requesting shows that none of these frames
    // moved the session on.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(session.phase(), CanUpgradeSession::Phase::Requesting);
}

void TestCanUpgrade::vanishedFile()
{
    TestSupport::ScopedWorkDir dir;
    const QString path = dir.filePath("fw.bin");
    QVERIFY(writeFile(path, randomBytes(200)));
    CanUpgradeSession session;
    QSignalSpy failures(&session, &CanUpgradeSession::failed);
    QString error;
    QVERIFY(session.start(S32Purpose, path, QStringLiteral("V"), 128, &error));
    // The file vanishes between start() and acceptance, so the open at acceptance fails with the
    // open-error text.
    QVERIFY(QFile::remove(path));
    session.handleFrame(answer(S32RequestAnswerId, hex("0100000000000000")));
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.last().at(0).toString(), QStringLiteral("打开失败: %1").arg(path));
    QCOMPARE(session.phase(), CanUpgradeSession::Phase::Failed);

    // Deleted while the transfer runs: the watcher ends the upgrade and the next packet is not sent,
    // for either family.
    for (const quint8 purpose : {quint8(S32Purpose), quint8(2)}) {
        QVERIFY(writeFile(path, randomBytes(300)));
        // A fresh spy per pass counts only this run's messages, while the same session is reused
        // after each failure.
        QSignalSpy messages(&session, &CanUpgradeSession::messageReady);
        QVERIFY(session.start(purpose, path, QStringLiteral("V"), 128, &error));
        const bool s32 = purpose == S32Purpose;
        session.handleFrame(s32 ? answer(S32RequestAnswerId, hex("0100000000000000"))
                                : answer(SimcomRequestAnswerId, hex("0000010000000000")));
        QCOMPARE(messages.count(), 2);
        const int failed = failures.count();
        QVERIFY(QFile::remove(path));
        // Removal is noticed asynchronously, so QTRY_COMPARE spins the event loop until the
        // failure arrives.
        QTRY_COMPARE(failures.count(), failed + 1);
        // An answer after the failure must not produce a packet, and the text is the read-error
        // form rather than the open-error form.
        session.handleFrame(s32 ? answer(S32PacketAnswerId, hex("0000000000010000"))
                                : answer(SimcomPacketAnswerId, hex("0000000100000000")));
        QCOMPARE(messages.count(), 2);
        QCOMPARE(failures.last().at(0).toString(), QStringLiteral("升级文件读取失败: %1").arg(path));
        QCOMPARE(session.phase(), CanUpgradeSession::Phase::Failed);
    }
    // One failure from the first part plus one per family.
    QCOMPARE(failures.count(), 3);

    // SIMCOM: deleted after the last packet went out, before the finish message is built.
    QVERIFY(writeFile(path, randomBytes(100)));
    QSignalSpy messages(&session, &CanUpgradeSession::messageReady);
    // Purpose 1 with 100 bytes at 128 is a single packet, so the only answer left would trigger
    // the finish.
    QVERIFY(session.start(1, path, QStringLiteral("V"), 128, &error));
    session.handleFrame(answer(SimcomRequestAnswerId, hex("0000010000000000")));
    QVERIFY(QFile::remove(path));
    QTRY_COMPARE(failures.count(), 4);
    session.handleFrame(answer(SimcomPacketAnswerId, hex("0000000100000000")));
    QCOMPARE(messages.count(), 2);
    // The late answer sends no finish and raises no second failure.
    QCOMPARE(failures.count(), 4);
}

void TestCanUpgrade::truncatedFile()
{
    TestSupport::ScopedWorkDir dir;
    const QString path = dir.filePath("fw.bin");
    QVERIFY(writeFile(path, randomBytes(400)));
    CanUpgradeSession session;
    QSignalSpy messages(&session, &CanUpgradeSession::messageReady);
    QSignalSpy failures(&session, &CanUpgradeSession::failed);
    QString error;
    QVERIFY(session.start(S32Purpose, path, QStringLiteral("V"), 128, &error));
    session.handleFrame(answer(S32RequestAnswerId, hex("0100000000000000")));
    // At 150 bytes the file no longer holds the 400 announced in the request.
    QVERIFY(QFile::resize(path, 150)); // cut while the transfer runs
    QTRY_COMPARE(failures.count(), 1);
    session.handleFrame(answer(S32PacketAnswerId, hex("0000000000010000")));
    // The next answer neither sends a packet nor repeats the failure.
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.last().at(0).toString(), QStringLiteral("升级文件读取失败: %1").arg(path));
    const int sent = messages.count();
    session.handleFrame(answer(S32PacketAnswerId, hex("0000000000010000")));
    QCOMPARE(messages.count(), sent);

    // Changed between the request and its answer: the size no longer matches the announced one.
    QVERIFY(writeFile(path, randomBytes(400)));
    QVERIFY(session.start(S32Purpose, path, QStringLiteral("V"), 128, &error));
    // Shrinking before acceptance makes the size differ from the 400 announced; the failure comes
    // inside handleFrame, with no waiting on the event loop.
    QVERIFY(QFile::resize(path, 10));
    session.handleFrame(answer(S32RequestAnswerId, hex("0100000000000000")));
    QCOMPARE(failures.count(), 2);
}

void TestCanUpgrade::missingFileAtStart()
{
    CanUpgradeSession session;
    QSignalSpy messages(&session, &CanUpgradeSession::messageReady);
    QString error;
    // A file that cannot be opened fails start() itself, with the open-error text in error, before
    // anything is sent; purpose 3 fails the same way.
    QVERIFY(
        !session.start(S32Purpose, QStringLiteral("/nonexistent/fw.bin"), QStringLiteral("V"), 128, &error));
    QCOMPARE(error, QStringLiteral("打开失败: /nonexistent/fw.bin"));
    QVERIFY(!session.start(3, QStringLiteral("/nonexistent/gps.bin"), QStringLiteral("V"), 128, &error));
    QCOMPARE(messages.count(), 0);
    QVERIFY(!session.isRunning());
}

void TestCanUpgrade::unsendableVersion_data()
{
    QTest::addColumn<quint8>("purpose");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("accepted");
    // The version must encode as Latin-1 and fit the request's one-byte length: Chinese text fails
    // for both families, 256 characters fail, 255 pass, and é passes because Latin-1 holds it.
    QTest::newRow("s32 chinese") << S32Purpose << QStringLiteral("版本1") << false;
    QTest::newRow("simcom chinese") << quint8(2) << QStringLiteral("V1.0正式") << false;
    QTest::newRow("s32 256 chars") << S32Purpose << QString(256, QLatin1Char('v')) << false;
    QTest::newRow("simcom 255 chars") << quint8(2) << QString(255, QLatin1Char('v')) << true;
    QTest::newRow("latin-1 accent") << S32Purpose << QStringLiteral("V1.0-\u00e9") << true;
}

void TestCanUpgrade::unsendableVersion()
{
    QFETCH(quint8, purpose);
    QFETCH(QString, version);
    QFETCH(bool, accepted);
    TestSupport::ScopedWorkDir dir;
    QVERIFY(writeFile(dir.filePath("fw.bin"), QByteArray(20, 'f')));
    CanUpgradeSession session;
    QSignalSpy messages(&session, &CanUpgradeSession::messageReady);
    QString error;
    QCOMPARE(session.start(purpose, dir.filePath("fw.bin"), version, 128, &error), accepted);
    if (accepted) {
        QCOMPARE(messages.count(), 1);
        // An accepted version appears in the request as its Latin-1 bytes.
        QVERIFY(messages.first().at(1).toByteArray().contains(version.toLatin1()));
        return;
    }
    // A rejected version leaves the session idle with nothing sent, and error names the value.
    QCOMPARE(
        error,
        QStringLiteral("升级包版本号无效: %1（只能使用英文字母、数字和符号，最多 255 个）").arg(version));
    QCOMPARE(messages.count(), 0);
    QVERIFY(!session.isRunning());
}

// QTEST_GUILESS_MAIN runs the tests under a core application, whose event loop serves the
// QTRY_COMPARE waits.
QTEST_GUILESS_MAIN(TestCanUpgrade)
#include "test_canupgrade.moc"
