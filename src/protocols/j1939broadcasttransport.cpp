/*
 * Sends one message as a broadcast announcement followed by numbered data packets, spread over
 * calls to tick. send stores the message with a backup copy and a fresh retry budget. Each tick
 * emits the announcement first, then up to framesPerTick data packets. After LastPacketSent the
 * owner calls retry, which restores the backup at half the rate, or clear.
 */
#include "protocols/j1939broadcasttransport.h"

#include "can/canframetext.h"

#include <QDebug>

void J1939BroadcastTransport::send(quint32 canid, const QByteArray &data)
{
    txCanId = canid;
    txData = data;
    // Sequence 0 makes the next tick send the announcement instead of data.
    txSeq = 0;
    backupCanId = canid;
    backup = data;
    retryCount = RetryLimit;
}

J1939BroadcastTransport::TickResult J1939BroadcastTransport::tick(QList<CanBusData> &out)
{
    if (!pending())
        return TickResult::Idle;
    if (txSeq == 0) {
        out.append(CanFrameText::buildFrame(announcementId(txCanId), announcement(txCanId, txData.size())));
        txSeq = 1;
        return TickResult::Announced;
    }
    const quint32 dataCanId = dataId(txCanId);
    for (quint32 i = 0; i < perTick; ++i) {
        QByteArray payload;
        payload.append(char(txSeq++));
        // Fewer than 8 bytes left fit in this packet, which ends the message: 16 bytes at 3
        // packets per tick go out as 7, 7 and 2 in a single tick.
        if (txData.size() < BytesPerPacket + 1) {
            payload.append(txData);
            out.append(CanFrameText::buildFrame(dataCanId, payload));
            txData.clear();
            // A zero identifier makes pending() false, so later ticks return Idle until send or
            // retry.
            txCanId = 0;
            return TickResult::LastPacketSent;
        }
        payload.append(txData.left(BytesPerPacket));
        txData.remove(0, BytesPerPacket);
        out.append(CanFrameText::buildFrame(dataCanId, payload));
    }
    return TickResult::Sending;
}

bool J1939BroadcastTransport::retry()
{
    if (retryCount <= 0)
        return false;
    --retryCount;
    txSeq = 0;
    // The rate is halved on each retry and is not restored by send.
    perTick = halved(perTick);
    txCanId = backupCanId;
    txData = backup;
    qDebug() << "CANUpgradeRetry: m_J1939_21CycleCount" << perTick << "backupSend"
             << backup.left(BytesPerPacket).toHex().toUpper();
    return true;
}

void J1939BroadcastTransport::clear()
{
    txCanId = 0;
    txData.clear();
    txSeq = 0;
}

quint32 J1939BroadcastTransport::framesPerTickFor(int packetLen)
{
    if (packetLen <= 0)
        return 1;
    // Rounds up: 20 bytes give (20 + 6) / 7 = 3 packets per tick; zero or negative lengths give 1.
    return quint32((packetLen + BytesPerPacket - 1) / BytesPerPacket);
}

quint32 J1939BroadcastTransport::halved(quint32 framesPerTick)
{
    // Rates of 3 or less drop straight to 1, so 8 becomes 4, 5 becomes 2 and 3 becomes 1.
    return framesPerTick <= 3 ? 1 : framesPerTick / 2;
}

QByteArray J1939BroadcastTransport::announcement(quint32 canid, int size)
{
    QByteArray out;
    out.append(char(BroadcastControl));
    // Size low byte then high byte, then the packet count rounded up: 20 bytes give 0x14, 0x00, 3.
    out.append(char(size & 0xFF));
    out.append(char((size >> 8) & 0xFF));
    out.append(char((size + BytesPerPacket - 1) / BytesPerPacket));
    out.append(char(0xFF));
    // Bits 8..15 and then 16..23 of the identifier name the PGN of the transported message.
    out.append(char((canid >> 8) & 0xFF));
    out.append(char((canid >> 16) & 0xFF));
    out.append(char(0x00));
    return out;
}
