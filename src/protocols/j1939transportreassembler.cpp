/*
 * Rebuilds J1939 transport messages from frames handed in one by one through addFrame. TP.CM
 * frames open, refresh or abort sessions keyed by the data sender and receiver, and TP.DT frames
 * fill the session's buffer. Each ending goes through finish, which moves the message from the
 * session table into the finished list. The owner drains that list with takeMessages and calls
 * expire or clear to end sessions that fall silent.
 */
#include "protocols/j1939transportreassembler.h"

#include "protocols/j1939id.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr int FrameBytes = 8;

quint32 pgnAt(const quint8 *data)
{
    // Bytes 6 and 7 hold the PF and PS of the PGN, and only the two data page bits of byte 8 are
    // kept.
    return quint32(data[5]) | quint32(data[6]) << 8 | quint32(data[7] & 0x03) << 16;
}

// Time since `since` on the adapter clock; a clock that went back (bus restarted) counts as long ago.
qint64 elapsed(quint32 now, quint32 since)
{
    // Wrapping unsigned subtraction followed by a signed cast: now 5 and since 0xFFFFFFF0 give 21.
    const qint32 d = qint32(now - since);
    return d < 0 ? std::numeric_limits<qint64>::max() : d;
}
} // namespace

void J1939TransportReassembler::addFrame(quint32 canid, bool extended, const quint8 *data, int length,
                                          quint32 timeStamp, qint64 localMs, bool sent)
{
    // 11-bit frames cannot carry a J1939 transport PGN.
    if (!extended || !data)
        return;
    const J1939Id id = J1939Id::decode(canid);
    if (id.pf == ConnectionManagementPf)
        connectionManagement(id.source, id.destination, id.priority, data, length, timeStamp, localMs, sent);
    else if (id.pf == DataTransferPf)
        dataTransfer(id.source, id.destination, data, length, timeStamp, localMs, sent);
}

void J1939TransportReassembler::connectionManagement(quint8 source, quint8 destination, quint8 priority,
                                                     const quint8 *data, int length, quint32 timeStamp,
                                                     qint64 localMs, bool sent)
{
    if (length < FrameBytes)
        return; // every TP.CM carries its PGN in bytes 6..8
    const quint32 pgn = pgnAt(data);
    switch (data[0]) {
    case BamControl:
        announce(Broadcast, source, J1939Id::GlobalAddress, priority, data, timeStamp, localMs, sent);
        break;
    case RtsControl:
        // An RTS to the global address is dropped and does not open a session.
        if (destination != J1939Id::GlobalAddress)
            announce(Connection, source, destination, priority, data, timeStamp, localMs, sent);
        break;
    case CtsControl:
    case EndOfMsgAckControl: {
        // From the receiver: keeps the sender's session alive.
        auto it = sessions.find(key(destination, source));
        if (it != sessions.end() && it->message.pgn == pgn)
            it->lastTimeStamp = timeStamp;
        break;
    }
    case AbortControl: {
        // Either side may abort; the abort names the PGN of the session.
        for (const quint16 k : {key(source, destination), key(destination, source)}) {
            auto it = sessions.find(k);
            if (it != sessions.end() && it->message.kind == Connection && it->message.pgn == pgn) {
                it->message.abortReason = data[1];
                finish(k, Aborted, timeStamp, localMs);
                break;
            }
        }
        break;
    }
    default:
        break;
    }
}

void J1939TransportReassembler::announce(Kind kind, quint8 source, quint8 destination, quint8 priority,
                                         const quint8 *data, quint32 timeStamp, qint64 localMs, bool sent)
{
    const quint16 k = key(source, destination);
    // A new announcement between the same two nodes ends the old session first, so it is reported
    // before the new one.
    if (sessions.contains(k))
        finish(k, Replaced, timeStamp, localMs);
    Message m;
    m.kind = kind;
    m.pgn = pgnAt(data);
    m.priority = priority;
    m.source = source;
    m.destination = destination;
    // Size comes from bytes 2 and 3 (little-endian) and the packet count from byte 4.
    m.size = int(data[1]) | int(data[2]) << 8;
    m.packets = data[3];
    m.sent = sent;
    m.startTimeStamp = timeStamp;
    m.endTimeStamp = timeStamp;
    m.localMs = localMs;
    const int needed = (m.size + BytesPerPacket - 1) / BytesPerPacket;
    // The count must equal the size rounded up to 7-byte packets: 20 bytes need 3 packets, so an
    // announcement of 4 packets is recorded at once as Invalid and opens no session.
    if (m.size < 1 || m.size > MaxSize || m.packets < 1 || m.packets != needed) {
        m.status = Invalid;
        finished.append(m);
        return;
    }
    Session s;
    s.message = m;
    // Bytes that no packet fills stay 0xFF.
    s.message.data = QByteArray(m.size, char(0xFF));
    s.lastTimeStamp = timeStamp;
    sessions.insert(k, s);
}

void J1939TransportReassembler::dataTransfer(quint8 source, quint8 destination, const quint8 *data, int length,
                                             quint32 timeStamp, qint64 localMs, bool sent)
{
    if (length < 2)
        return;
    const quint16 k = key(source, destination);
    auto it = sessions.find(k);
    if (it == sessions.end())
        return; // no announcement seen for these nodes
    Session &s = *it;
    const int sequence = data[0];
    if (sequence < 1 || sequence > s.message.packets)
        return;
    s.lastTimeStamp = timeStamp;
    s.message.sent = s.message.sent || sent;
    const int offset = (sequence - 1) * BytesPerPacket;
    // The last packet is cut to the announced size: in a 20-byte message, sequence 3 starts at
    // offset 14 and copies min(7, 7, 6) = 6 bytes.
    const int count = qMin(qMin(length - 1, BytesPerPacket), s.message.size - offset);
    for (int i = 0; i < count; ++i)
        s.message.data[offset + i] = char(data[1 + i]);
    // A repeated packet overwrites its bytes but is counted once, so the message completes only
    // when every sequence number has arrived.
    if (!s.received.test(size_t(sequence - 1))) {
        s.received.set(size_t(sequence - 1));
        ++s.message.packetsReceived;
    }
    if (s.message.packetsReceived == s.message.packets)
        finish(k, Complete, timeStamp, localMs);
}

void J1939TransportReassembler::finish(quint16 sessionKey, Status status, quint32 timeStamp, qint64 localMs)
{
    auto it = sessions.find(sessionKey);
    if (it == sessions.end())
        return;
    // The message is moved out before the erase that destroys the session.
    Message m = std::move(it->message);
    sessions.erase(it);
    m.status = status;
    m.endTimeStamp = timeStamp;
    m.localMs = localMs;
    finished.append(std::move(m));
}

void J1939TransportReassembler::expire(quint32 now, qint64 localMs)
{
    QVector<quint16> ended;
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
        // Sessions count as timed out only when they have been silent for strictly longer than the
        // limit.
        const quint32 limit = it->message.kind == Broadcast ? BamTimeout : ConnectionTimeout;
        if (elapsed(now, it->lastTimeStamp) > qint64(limit))
            ended.append(it.key());
    }
    // Keys are collected first because finish erases from the table being walked; sorting puts
    // hash order aside, so simultaneous timeouts end in key order.
    std::sort(ended.begin(), ended.end());
    for (const quint16 k : ended)
        finish(k, TimedOut, now, localMs);
}

void J1939TransportReassembler::clear()
{
    QVector<quint16> open = sessions.keys().toVector();
    std::sort(open.begin(), open.end());
    for (const quint16 k : open) {
        const Session &s = sessions.value(k);
        // Each session ends at its own last frame time, not at a common current time.
        finish(k, TimedOut, s.lastTimeStamp, s.message.localMs);
    }
}

QVector<J1939TransportReassembler::Message> J1939TransportReassembler::takeMessages()
{
    QVector<Message> out;
    // Swapping leaves the finished list empty, so each message is returned once.
    out.swap(finished);
    return out;
}

QString J1939TransportReassembler::statusText(Status status)
{
    switch (status) {
    case Complete:
        // User-facing texts for each status; a value outside the enum gives an empty string.
        return QStringLiteral("完成");
    case Aborted:
        return QStringLiteral("中止");
    case TimedOut:
        return QStringLiteral("超时");
    case Replaced:
        return QStringLiteral("被新传输替代");
    case Invalid:
        return QStringLiteral("无效");
    }
    return QString();
}

QString J1939TransportReassembler::kindText(Kind kind)
{
    return kind == Broadcast ? QStringLiteral("BAM") : QStringLiteral("RTS/CTS");
}
