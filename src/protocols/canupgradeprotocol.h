#ifndef CANUPGRADEPROTOCOL_H
#define CANUPGRADEPROTOCOL_H

#include <QByteArray>
#include <QString>

// Messages of the terminal upgrade protocol (request / data packet / acknowledge) for the S32 and
// SIMCOM device families. The tool's source address is 0xF9, the device's 0x4A; all identifiers are
// extended. Multi-byte numbers are big-endian.
namespace CanUpgradeProtocol
{

constexpr quint32 S32RequestId = 0x18F2F1F9;
constexpr quint32 S32RequestAnswerId = 0x18F2F24A;
constexpr quint32 S32PacketId = 0x18F2F3F9;
constexpr quint32 S32PacketAnswerId = 0x18F2F44A;
constexpr quint32 SimcomRequestId = 0x18F2F5F9;
constexpr quint32 SimcomRequestAnswerId = 0x18F2F64A;
constexpr quint32 SimcomPacketId = 0x18F2F7F9;
constexpr quint32 SimcomPacketAnswerId = 0x18F2F84A;

constexpr quint8 S32Purpose = 0x0F; // "MCU程序"
constexpr quint8 DataPacketCode = 0x01;
constexpr quint8 S32FinishCode = 0x02;
constexpr quint8 SimcomFinishCode = 0x03;
// The version travels as Latin-1 text behind a one-byte length.
constexpr int MaxVersionLength = 255;

// 16-bit file checksum; an empty file gives 0x0101.
quint16 checksum(const QByteArray &bytes);
// 2 for a file whose suffix contains "bin", 1 otherwise.
quint8 fileTypeForPath(const QString &path);
// Number of data packets for a file of this size at this packet length (at least 1 byte each).
qint64 totalPackets(qint64 fileSize, int packetLen);

QByteArray s32Request(quint8 fileType, const QString &version, quint16 sum, quint32 fileSize);
QByteArray simcomRequest(quint8 purpose, quint8 fileType, quint32 fileSize, const QString &version);
QByteArray dataPacket(qint64 totalPackets, quint16 index, const QByteArray &chunk);
QByteArray s32Finish(qint64 totalPackets, quint16 index);
QByteArray simcomFinish(quint16 sum, quint16 index);

} // namespace CanUpgradeProtocol

#endif // CANUPGRADEPROTOCOL_H
