/*
 * Tests J1939 identifier decoding and encoding and the transport-protocol reassembler. Helpers
 * build text steps of TP.CM and TP.DT frames whose payload bytes count up from 0, so any completed
 * message can be checked against counting(size). reassembly replays the steps in order, feeding
 * frames to addFrame or calling expire. After each step it drains takeMessages into one summary
 * line per finished message, and every scenario must end with no open session.
 */
#include "protocols/j1939id.h"
#include "protocols/j1939transportreassembler.h"

#include <QtTest>

namespace
{
using Tp = J1939TransportReassembler;

// Frames written from J1939-21: TP.CM on PF 0xEC, TP.DT on PF 0xEB, priority 7, PGN little-endian in
// bytes 6..8. Steps are "<id hex>:<data hex>@<time in 0.1 ms>" or "expire@<time>".
QString pgnBytes(quint32 pgn)
{
    // Writes the PGN low byte first: 0xFECA gives "cafe00".
    return QStringLiteral("%1%2%3")
        .arg(pgn & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((pgn >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((pgn >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
}
QString hex2(int v)
{
    // The mask keeps a negative or oversized value to two hex digits.
    return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0'));
}
QString cm(quint8 from, quint8 to, const QString &bytes, int time)
{
    // The identifier is 0x1CEC0000 | to << 8 | from: priority 7, PF EC, the destination in PS and
    // the source in the low byte. From 00 to FF gives 1cecff00. It is padded to eight digits
    // because the steps are later cut with left(8).
    return QStringLiteral("%1:%2@%3").arg(0x1CEC0000u | quint32(to) << 8 | from, 8, 16, QLatin1Char('0')).arg(bytes).arg(time);
}
QString bam(quint8 from, quint32 pgn, int size, int packets, int time)
{
    // BAM control byte 20, then the size low and high, the packet count, a reserved ff and the
    // PGN. For example, 21 bytes in 3 packets start "20150003ff".
    return cm(from, 0xFF, "20" + hex2(size) + hex2(size >> 8) + hex2(packets) + "ff" + pgnBytes(pgn), time);
}
QString rts(quint8 from, quint8 to, quint32 pgn, int size, int packets, int time)
{
    // RTS has the same layout with control byte 10.
    return cm(from, to, "10" + hex2(size) + hex2(size >> 8) + hex2(packets) + "ff" + pgnBytes(pgn), time);
}
QString cts(quint8 from, quint8 to, quint32 pgn, int count, int next, int time)
{
    // CTS control byte 11 carries the number of packets to send and the next sequence number. A
    // count of 0 asks the sender to wait.
    return cm(from, to, "11" + hex2(count) + hex2(next) + "ffff" + pgnBytes(pgn), time);
}
QString eoma(quint8 from, quint8 to, quint32 pgn, int size, int packets, int time)
{
    // EOMA, control byte 13, acknowledges the whole message with its size and packet count.
    return cm(from, to, "13" + hex2(size) + hex2(size >> 8) + hex2(packets) + "ff" + pgnBytes(pgn), time);
}
QString abortMsg(quint8 from, quint8 to, quint32 pgn, int reason, int time)
{
    // Abort, control byte ff, carries the reason in byte 1 and the PGN it applies to.
    return cm(from, to, "ff" + hex2(reason) + "ffffff" + pgnBytes(pgn), time);
}
// Packet seq of a message whose bytes are 0, 1, 2, ... (size bytes, 0xFF padding).
QString dt(quint8 from, quint8 to, int seq, int size, int time, bool pad = true)
{
    QString bytes = hex2(seq);
    for (int i = 0; i < 7; ++i) {
        // Packet seq holds message offsets (seq − 1) × 7 to (seq − 1) × 7 + 6, each byte equal to
        // its offset. Seq 3 of 21 bytes carries 14 to 20. Without padding the last frame is
        // shorter: seq 2 of 10 bytes has only 3 data bytes.
        const int at = (seq - 1) * 7 + i;
        if (at < size)
            bytes += hex2(at);
        else if (pad)
            bytes += "ff";
    }
    return QStringLiteral("%1:%2@%3").arg(0x1CEB0000u | quint32(to) << 8 | from, 8, 16, QLatin1Char('0')).arg(bytes).arg(time);
}
QByteArray counting(int size)
{
    QByteArray out;
    for (int i = 0; i < size; ++i)
        out.append(char(i));
    return out;
}

// What a message ended as, in one text for comparison.
QString summary(const Tp::Message &m)
{
    // The abort reason is appended only for aborted messages, so other summaries end at the packet
    // counts.
    return QStringLiteral("%1 %2 %3 %4>%5 size %6 got %7/%8%9")
        .arg(Tp::kindText(m.kind), Tp::statusText(m.status), J1939Id::pgnText(m.pgn), J1939Id::addressText(m.source),
             J1939Id::addressText(m.destination))
        .arg(m.size)
        .arg(m.packetsReceived)
        .arg(m.packets)
        .arg(m.status == Tp::Aborted ? QStringLiteral(" reason %1").arg(m.abortReason) : QString());
}
} // namespace

class TestJ1939Transport : public QObject
{
    Q_OBJECT
private slots:
    void identifierFields_data();
    void identifierFields();
    void encodeIsDecodeReversed();
    void reassembly_data();
    void reassembly();
    void dataOfOutOfOrderAndRepeatedPackets();
    void standardFramesAndShortFramesAreIgnored();
    void clearEndsOpenSessions();
};

void TestJ1939Transport::identifierFields_data()
{
    // The rows cover the PDU1/PDU2 boundary at PF 240 and both data-page bits. In 0x0CF00400, 0x0C
    // >> 2 gives priority 3. PF F0 is at least 240, so PS 04 joins the PGN as F004, and the
    // destination reads FF.
    QTest::addColumn<quint32>("canid");
    QTest::addColumn<int>("priority");
    QTest::addColumn<quint32>("pgn");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("destination");
    QTest::addColumn<QString>("pgnText");
    QTest::newRow("EEC1 engine speed, PDU2") << 0x0CF00400u << 3 << 0xF004u << 0x00 << 0xFF << "F004";
    QTest::newRow("CCVS vehicle speed from 17") << 0x18FEF117u << 6 << 0xFEF1u << 0x17 << 0xFF << "FEF1";
    QTest::newRow("request to 00, PDU1") << 0x18EA0021u << 6 << 0xEA00u << 0x21 << 0x00 << "EA00";
    QTest::newRow("TP.CM broadcast") << 0x1CECFF00u << 7 << 0xEC00u << 0x00 << 0xFF << "EC00";
    QTest::newRow("TP.DT to 17") << 0x1CEB1700u << 7 << 0xEB00u << 0x00 << 0x17 << "EB00";
    // PF EF is 239, so PS AA is the destination and the PGN's low byte is 00.
    QTest::newRow("PF 239 is still PDU1") << 0x18EFAA55u << 6 << 0xEF00u << 0x55 << 0xAA << "EF00";
    QTest::newRow("PF 240 is PDU2") << 0x18F0AA55u << 6 << 0xF0AAu << 0x55 << 0xFF << "F0AA";
    QTest::newRow("data page") << 0x19FEF100u << 6 << 0x1FEF1u << 0x00 << 0xFF << "1FEF1";
    // Both the extended data page and the data page bit are set, which puts 3 in front of FEF1.
    QTest::newRow("extended data page and data page") << 0x1BFEF100u << 6 << 0x3FEF1u << 0x00 << 0xFF << "3FEF1";
    QTest::newRow("priority 0, PDU1 data page") << 0x01DA17F9u << 0 << 0x1DA00u << 0xF9 << 0x17 << "1DA00";
}

void TestJ1939Transport::identifierFields()
{
    QFETCH(quint32, canid);
    QFETCH(int, priority);
    QFETCH(quint32, pgn);
    QFETCH(int, source);
    QFETCH(int, destination);
    QFETCH(QString, pgnText);
    const J1939Id id = J1939Id::decode(canid);
    QCOMPARE(int(id.priority), priority);
    QCOMPARE(id.pgn, pgn);
    QCOMPARE(int(id.source), source);
    QCOMPARE(int(id.destination), destination);
    QCOMPARE(J1939Id::pgnText(id.pgn), pgnText);
}

void TestJ1939Transport::encodeIsDecodeReversed()
{
    // For each identifier, re-encoding the decoded fields must give back the same identifier.
    for (const quint32 canid : {0x0CF00400u, 0x18FEF117u, 0x18EA0021u, 0x1CEB1700u, 0x1BFEF100u, 0x01DA17F9u}) {
        const J1939Id id = J1939Id::decode(canid);
        QCOMPARE(J1939Id::encode(id.priority, id.pgn, id.source, id.destination), canid);
    }
}

void TestJ1939Transport::reassembly_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QStringList s;
    // 21 bytes in 3 packets of 7, each packet 50 ms after the previous one.
    s << bam(0x00, 0xFECA, 21, 3, 0) << dt(0x00, 0xFF, 1, 21, 500) << dt(0x00, 0xFF, 2, 21, 1000)
      << dt(0x00, 0xFF, 3, 21, 1500);
    QTest::newRow("BAM of 3 x 7 bytes") << s << QStringList{"BAM 完成 FECA 00>FF size 21 got 3/3"};

    s.clear();
    s << bam(0xF9, 0xFF00, 10, 2, 0) << dt(0xF9, 0xFF, 1, 10, 500) << dt(0xF9, 0xFF, 2, 10, 1000, false);
    QTest::newRow("BAM whose last packet is not padded") << s << QStringList{"BAM 完成 FF00 F9>FF size 10 got 2/2"};

    s.clear();
    // 100 bytes need 15 packets. Three CTS blocks of 5 start at packets 1, 6 and 11, and EOMA
    // closes the session.
    s << rts(0x00, 0x17, 0xFEE3, 100, 15, 0);
    for (int block = 0; block < 3; ++block) {
        s << cts(0x17, 0x00, 0xFEE3, 5, block * 5 + 1, 10 + block * 100);
        for (int p = 1; p <= 5; ++p)
            s << dt(0x00, 0x17, block * 5 + p, 100, 20 + block * 100 + p * 10);
    }
    s << eoma(0x17, 0x00, 0xFEE3, 100, 15, 400);
    QTest::newRow("RTS/CTS of 100 bytes in blocks of 5") << s << QStringList{"RTS/CTS 完成 FEE3 00>17 size 100 got 15/15"};

    s.clear();
    // Packet 3 arrives first and still lands at offsets 14 to 19.
    s << rts(0x00, 0x17, 0xFEE3, 20, 3, 0) << cts(0x17, 0x00, 0xFEE3, 3, 1, 10) << dt(0x00, 0x17, 3, 20, 20)
      << dt(0x00, 0x17, 1, 20, 30) << dt(0x00, 0x17, 2, 20, 40);
    QTest::newRow("packets out of order") << s << QStringList{"RTS/CTS 完成 FEE3 00>17 size 20 got 3/3"};

    s.clear();
    s << rts(0x00, 0x17, 0xFEE3, 20, 3, 0) << cts(0x17, 0x00, 0xFEE3, 3, 1, 10) << dt(0x00, 0x17, 1, 20, 20)
      << dt(0x00, 0x17, 2, 20, 30) << abortMsg(0x17, 0x00, 0xFEE3, 3, 40);
    QTest::newRow("receiver aborts (timeout reason 3)") << s
                                                        << QStringList{"RTS/CTS 中止 FEE3 00>17 size 20 got 2/3 reason 3"};

    s.clear();
    s << rts(0x00, 0x17, 0xFEE3, 20, 3, 0) << abortMsg(0x00, 0x17, 0xFEE3, 1, 5);
    QTest::newRow("sender aborts before any packet") << s
                                                     << QStringList{"RTS/CTS 中止 FEE3 00>17 size 20 got 0/3 reason 1"};

    s.clear();
    // The abort names PGN FECA, so the FEE3 session carries on to completion.
    s << rts(0x00, 0x17, 0xFEE3, 20, 3, 0) << abortMsg(0x17, 0x00, 0xFECA, 2, 5) << dt(0x00, 0x17, 1, 20, 20)
      << dt(0x00, 0x17, 2, 20, 30) << dt(0x00, 0x17, 3, 20, 40);
    QTest::newRow("abort of another PGN leaves the session") << s
                                                             << QStringList{"RTS/CTS 完成 FEE3 00>17 size 20 got 3/3"};

    s.clear();
    // The last packet is at 50 ms. At 800 ms exactly 750 ms have passed and the BAM stays open; at
    // 860 ms it has timed out.
    s << bam(0x00, 0xFECA, 21, 3, 0) << dt(0x00, 0xFF, 1, 21, 500) << "expire@8000" << "expire@8600";
    QTest::newRow("BAM silent past T1 (750 ms)") << s << QStringList{"BAM 超时 FECA 00>FF size 21 got 1/3"};

    s.clear();
    // The CTS with count 0 at 1 s holds the connection. Expiry at 2 s does not end it, and the
    // packets from 2.1 s complete it.
    s << rts(0x00, 0x17, 0xFEE3, 20, 3, 0) << cts(0x17, 0x00, 0xFEE3, 0, 1, 10000) << "expire@20000"
      << dt(0x00, 0x17, 1, 20, 21000) << dt(0x00, 0x17, 2, 20, 21100) << dt(0x00, 0x17, 3, 20, 21200);
    QTest::newRow("a CTS holding the connection keeps it open") << s
                                                              << QStringList{"RTS/CTS 完成 FEE3 00>17 size 20 got 3/3"};

    s.clear();
    // The last packet is at 10 ms, and expiry at 1270 ms is 1260 ms later, past 1250.
    s << rts(0x00, 0x17, 0xFEE3, 20, 3, 0) << dt(0x00, 0x17, 1, 20, 100) << "expire@12700";
    QTest::newRow("connection silent past T3 (1250 ms)") << s
                                                         << QStringList{"RTS/CTS 超时 FEE3 00>17 size 20 got 1/3"};

    s.clear();
    // The second BAM from source 00 ends the first, which is reported as replaced before the new
    // one completes.
    s << bam(0x00, 0xFECA, 21, 3, 0) << dt(0x00, 0xFF, 1, 21, 500) << bam(0x00, 0xFEE5, 9, 2, 600)
      << dt(0x00, 0xFF, 1, 9, 1100) << dt(0x00, 0xFF, 2, 9, 1600);
    QTest::newRow("a new BAM from the same node replaces the first")
        << s << QStringList{"BAM 被新传输替代 FECA 00>FF size 21 got 1/3", "BAM 完成 FEE5 00>FF size 9 got 2/2"};

    s.clear();
    // Sessions are kept per source. Source 03's shorter BAM finishes at 101 ms and is reported
    // before source 00's at 150 ms.
    s << bam(0x00, 0xFECA, 21, 3, 0) << bam(0x03, 0xFECA, 14, 2, 10) << dt(0x00, 0xFF, 1, 21, 500)
      << dt(0x03, 0xFF, 1, 14, 510) << dt(0x00, 0xFF, 2, 21, 1000) << dt(0x03, 0xFF, 2, 14, 1010)
      << dt(0x00, 0xFF, 3, 21, 1500);
    QTest::newRow("two senders interleaved")
        << s << QStringList{"BAM 完成 FECA 03>FF size 14 got 2/2", "BAM 完成 FECA 00>FF size 21 got 3/3"};

    s.clear();
    // 21 bytes need 3 packets, not 4, and 0 bytes with 0 packets is empty. 1786 bytes exceed 255 ×
    // 7 = 1785, and 8 bytes need 2 packets, not 1. Each is reported invalid at once and opens no
    // session.
    s << bam(0x00, 0xFECA, 21, 4, 0) << bam(0x01, 0xFECA, 0, 0, 0) << bam(0x02, 0xFECA, 1786, 255, 0)
      << rts(0x03, 0x17, 0xFEE3, 8, 1, 0);
    QTest::newRow("sizes that disagree with the packet count")
        << s
        << QStringList{"BAM 无效 FECA 00>FF size 21 got 0/4", "BAM 无效 FECA 01>FF size 0 got 0/0",
                       "BAM 无效 FECA 02>FF size 1786 got 0/255", "RTS/CTS 无效 FEE3 03>17 size 8 got 0/1"};

    s.clear();
    // 1785 = 255 × 7 is the largest size that 255 packets can carry.
    s << bam(0x00, 0xFECA, 1785, 255, 0);
    for (int p = 1; p <= 255; ++p)
        s << dt(0x00, 0xFF, p, 1785, p * 10);
    QTest::newRow("largest message, 1785 bytes") << s << QStringList{"BAM 完成 FECA 00>FF size 1785 got 255/255"};

    s.clear();
    // The TP.DT before any BAM is ignored, and so are sequence numbers 0 and 3 for a 2-packet
    // message.
    s << dt(0x00, 0xFF, 1, 21, 0) << bam(0x00, 0xFECA, 9, 2, 10) << dt(0x00, 0xFF, 0, 9, 20)
      << dt(0x00, 0xFF, 3, 9, 30) << dt(0x00, 0xFF, 1, 9, 40) << dt(0x00, 0xFF, 2, 9, 50);
    QTest::newRow("packets without announcement or out of range are ignored")
        << s << QStringList{"BAM 完成 FECA 00>FF size 9 got 2/2"};
}

void TestJ1939Transport::reassembly()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    Tp tp;
    QStringList got;
    for (const QString &step : steps) {
        // A step's time follows '@'. A frame step has 8 identifier digits, a ':' at index 9 − 1,
        // and its data digits up to '@'.
        const int at = step.indexOf('@');
        const quint32 time = step.mid(at + 1).toUInt();
        if (step.startsWith("expire")) {
            tp.expire(time);
        } else {
            const quint32 canid = step.left(8).toUInt(nullptr, 16);
            const QByteArray data = QByteArray::fromHex(step.mid(9, at - 9).toLatin1());
            tp.addFrame(canid, true, reinterpret_cast<const quint8 *>(data.constData()), data.size(), time);
        }
        // Draining after every step records messages in the order they finished.
        for (const Tp::Message &m : tp.takeMessages()) {
            got << summary(m);
            if (m.status == Tp::Complete)
                QCOMPARE(m.data, counting(m.size));
        }
    }
    QCOMPARE(got, expected);
    QCOMPARE(tp.openSessions(), 0);
}

void TestJ1939Transport::dataOfOutOfOrderAndRepeatedPackets()
{
    // The receiver asks for packet 2 again with a second CTS; the repeat carries corrected bytes.
    Tp tp;
    // Every frame also carries a local time of 1234 ms and the sent flag, which must come back on
    // the finished message.
    auto feed = [&tp](const QString &step) {
        const int at = step.indexOf('@');
        const QByteArray data = QByteArray::fromHex(step.mid(9, at - 9).toLatin1());
        tp.addFrame(step.left(8).toUInt(nullptr, 16), true, reinterpret_cast<const quint8 *>(data.constData()),
                    data.size(), step.mid(at + 1).toUInt(), 1234, true);
    };
    feed(rts(0x00, 0x17, 0xFEE3, 20, 3, 0));
    feed(dt(0x00, 0x17, 2, 20, 10));
    // The repeat of packet 2 carries 0xAA bytes and replaces the first copy's offsets 7 to 13.
    feed("1ceb1700:02aaaaaaaaaaaaaa@20");
    feed(dt(0x00, 0x17, 1, 20, 30));
    // Two distinct packets out of three do not finish the message.
    QVERIFY(!tp.hasMessages());
    feed(dt(0x00, 0x17, 3, 20, 40));
    const QVector<Tp::Message> done = tp.takeMessages();
    QCOMPARE(done.size(), 1);
    // The repeated packet is counted once.
    QCOMPARE(done.at(0).packetsReceived, 3);
    QByteArray want = counting(20);
    want.replace(7, 7, QByteArray(7, char(0xAA)));
    QCOMPARE(done.at(0).data, want);
    // The start time is the RTS's and the end time is the last packet's.
    QCOMPARE(done.at(0).startTimeStamp, 0u);
    QCOMPARE(done.at(0).endTimeStamp, 40u);
    QCOMPARE(done.at(0).localMs, qint64(1234));
    QVERIFY(done.at(0).sent);
}

void TestJ1939Transport::standardFramesAndShortFramesAreIgnored()
{
    Tp tp;
    const QByteArray announce = QByteArray::fromHex("2015000303ffcafe00");
    // With the extended flag false, the frame is ignored.
    tp.addFrame(0x1CECFF00, false, reinterpret_cast<const quint8 *>(announce.constData()), 8, 0);
    // A 7-byte TP.CM is ignored.
    tp.addFrame(0x1CECFF00, true, reinterpret_cast<const quint8 *>(announce.constData()), 7, 0);
    // Null data of length 0 is ignored.
    tp.addFrame(0x1CECFF00, true, nullptr, 0, 0);
    QCOMPARE(tp.openSessions(), 0);
    QVERIFY(!tp.hasMessages());
}

void TestJ1939Transport::clearEndsOpenSessions()
{
    Tp tp;
    // mid(9, 16) takes the 16 hex digits between ':' and '@', which are the eight BAM bytes.
    const QByteArray a = QByteArray::fromHex(bam(0x00, 0xFECA, 21, 3, 0).mid(9, 16).toLatin1());
    tp.addFrame(0x1CECFF00, true, reinterpret_cast<const quint8 *>(a.constData()), 8, 100);
    QCOMPARE(tp.openSessions(), 1);
    // clear reports each open session as timed out before removing it.
    tp.clear();
    const QVector<Tp::Message> done = tp.takeMessages();
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).status, Tp::TimedOut);
    QCOMPARE(tp.openSessions(), 0);
}

QTEST_GUILESS_MAIN(TestJ1939Transport)
#include "test_j1939transport.moc"
