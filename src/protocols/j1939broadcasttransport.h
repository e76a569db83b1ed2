#ifndef J1939BROADCASTTRANSPORT_H
#define J1939BROADCASTTRANSPORT_H

#include "can/canbusdata.h"

#include <QByteArray>
#include <QList>

// Broadcast multi-packet transfer in the J1939-21 manner, used for every upgrade message however
// short: a connection-management announcement (control byte 0x20) on xxECFFxx, then numbered data
// packets of up to 7 bytes on xxEBFFxx. The last packet carries only the bytes left (no padding).
// Ticks are driven by the owner's timer; an unanswered message is resent from a backup copy, each
// time at half the packet rate.
class J1939BroadcastTransport
{
public:
    static constexpr int RetryLimit = 10;
    static constexpr quint32 AnnouncementPf = 0x00ECFF00;
    static constexpr quint32 DataPf = 0x00EBFF00;
    static constexpr quint8 BroadcastControl = 0x20;
    static constexpr int BytesPerPacket = 7;

    enum class TickResult {
        Idle,           // nothing to send
        Announced,      // the announcement went out; data packets follow on the next ticks
        Sending,        // data packets went out, more remain
        LastPacketSent, // the message is complete; the owner now waits for the answer
    };

    // Hands a new message to the transport: backup copy, fresh retry budget, announcement first.
    void send(quint32 canid, const QByteArray &data);
    // One tick: frames to put on the bus are appended to out.
    TickResult tick(QList<CanBusData> &out);
    // The answer did not come: resend the backup at half the rate. False when no retries are left.
    bool retry();
    void clear();

    bool pending() const { return txCanId != 0 && !txData.isEmpty(); }
    quint32 framesPerTick() const { return perTick; }
    void setFramesPerTick(quint32 n) { perTick = n ? n : 1; }
    int retriesLeft() const { return retryCount; }
    QByteArray backupData() const { return backup; }

    // ceil(packet length / 7): data packets per tick at the start of an upgrade.
    static quint32 framesPerTickFor(int packetLen);
    // Half the rate, never below one packet per tick.
    static quint32 halved(quint32 framesPerTick);
    static quint32 baseId(quint32 canid) { return canid & 0xFF0000FF; }
    static quint32 announcementId(quint32 canid) { return baseId(canid) | AnnouncementPf; }
    static quint32 dataId(quint32 canid) { return baseId(canid) | DataPf; }
    // The 8 announcement bytes for a message of this size to this identifier's PGN.
    static QByteArray announcement(quint32 canid, int size);

private:
    quint32 txCanId = 0;
    QByteArray txData;
    quint8 txSeq = 0;
    quint32 perTick = 1;
    quint32 backupCanId = 0;
    QByteArray backup;
    int retryCount = 0;
};

#endif // J1939BROADCASTTRANSPORT_H
