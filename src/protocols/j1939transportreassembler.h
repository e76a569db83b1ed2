#ifndef J1939TRANSPORTREASSEMBLER_H
#define J1939TRANSPORTREASSEMBLER_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <bitset>

// A passive observer of the J1939-21 transport protocol on one channel: it watches connection
// management (TP.CM, PF 0xEC) and data transfer (TP.DT, PF 0xEB) frames and rebuilds every
// multi-packet message as one, from broadcasts (BAM) and from RTS/CTS connections alike. It never
// sends; it only listens to both sides. Packets may come out of order or twice (a CTS that asks again);
// a message ends complete, aborted (TP.Conn_Abort from either side), timed out (no frame of the
// session for T1 750 ms in a broadcast, T3 1250 ms in a connection, on the adapter's clock), replaced
// by a new announcement between the same two nodes, or invalid (an announcement whose size and packet
// count disagree or lie outside 1..1785 bytes and 1..255 packets).
// Times are adapter time stamps in 0.1 ms; the owner calls expire() with the newest time it saw so a
// session that falls silent ends even when nothing else follows it.
class J1939TransportReassembler
{
public:
    static constexpr quint8 ConnectionManagementPf = 0xEC;
    static constexpr quint8 DataTransferPf = 0xEB;
    static constexpr quint8 RtsControl = 0x10;
    static constexpr quint8 CtsControl = 0x11;
    static constexpr quint8 EndOfMsgAckControl = 0x13;
    static constexpr quint8 BamControl = 0x20;
    static constexpr quint8 AbortControl = 0xFF;
    static constexpr int BytesPerPacket = 7;
    static constexpr int MaxPackets = 255;
    static constexpr int MaxSize = MaxPackets * BytesPerPacket; // 1785
    static constexpr quint32 BamTimeout = 7500;                 // T1, 0.1 ms
    static constexpr quint32 ConnectionTimeout = 12500;         // T3, 0.1 ms

    enum Kind { Broadcast, Connection };
    enum Status { Complete, Aborted, TimedOut, Replaced, Invalid };

    struct Message {
        Kind kind = Broadcast;
        Status status = Complete;
        quint32 pgn = 0;
        quint8 priority = 0; // of the announcement
        quint8 source = 0;   // the node that sends the data
        quint8 destination = 0xFF;
        int size = 0;        // announced
        int packets = 0;     // announced
        int packetsReceived = 0;
        QByteArray data;     // the announced size when complete; what came so far otherwise (0xFF gaps)
        quint8 abortReason = 0;
        bool sent = false;   // the data packets were our own sent frames
        quint32 startTimeStamp = 0;
        quint32 endTimeStamp = 0;
        qint64 localMs = 0;  // display time of the frame that ended the message
    };

    // One frame of the channel. Frames that are not 29-bit TP.CM or TP.DT frames are ignored.
    void addFrame(quint32 canid, bool extended, const quint8 *data, int length, quint32 timeStamp,
                  qint64 localMs = 0, bool sent = false);
    // Ends sessions that have been silent for longer than their timeout at time now.
    void expire(quint32 now, qint64 localMs = 0);
    // Ends every open session (the bus stopped); they are reported as timed out.
    void clear();

    // Messages ended since the last call, in the order they ended.
    QVector<Message> takeMessages();
    bool hasMessages() const { return !finished.isEmpty(); }
    int openSessions() const { return sessions.size(); }

    static QString statusText(Status status);
    static QString kindText(Kind kind);

private:
    struct Session {
        Message message;
        std::bitset<MaxPackets> received;
        quint32 lastTimeStamp = 0;
    };
    static quint16 key(quint8 source, quint8 destination) { return quint16(source << 8 | destination); }

    void connectionManagement(quint8 source, quint8 destination, quint8 priority, const quint8 *data,
                              int length, quint32 timeStamp, qint64 localMs, bool sent);
    void dataTransfer(quint8 source, quint8 destination, const quint8 *data, int length, quint32 timeStamp,
                      qint64 localMs, bool sent);
    void announce(Kind kind, quint8 source, quint8 destination, quint8 priority, const quint8 *data,
                  quint32 timeStamp, qint64 localMs, bool sent);
    void finish(quint16 sessionKey, Status status, quint32 timeStamp, qint64 localMs);

    QHash<quint16, Session> sessions; // by (data sender, data receiver); broadcasts to 0xFF
    QVector<Message> finished;
};

#endif // J1939TRANSPORTREASSEMBLER_H
