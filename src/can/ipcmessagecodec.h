#ifndef IPCMESSAGECODEC_H
#define IPCMESSAGECODEC_H

#include "can/canbusdata.h"

#include <QByteArray>
#include <QString>

// Layout of one collector message: every message in the local-socket stream starts with the key (the
// server name in UTF-8) followed by, in QDataStream form (big-endian, Qt 5.15 stream version):
//   int32 channel, QByteArray record   (uint32 length then the bytes; 0xFFFFFFFF for a null array)
// and the record itself holds
//   int32 canid, int32 timeStamp, int8 timeFlag, int8 sendType, int8 frameType, int8 frameFormat,
//   QByteArray data.
// Decoding never trusts a length field: every read is bounded by the bytes actually present.
namespace IpcMessageCodec
{

// The server name of Kestrel's collector link; also the key that starts every message.
QString defaultServerName();

// Channel field and record length field in front of the record.
constexpr int HeaderBytes = 8;
// Longest record a frame of up to 8 data bytes needs (4 + 4 + 4 x 1 + 4 + 8 = 24); a record length
// above this is not a collector message.
constexpr int MaxRecordBytes = 24;
constexpr int MaxDataBytes = 8;
constexpr quint32 NullArrayLength = 0xFFFFFFFFu;

// The message after the key, as a collector writes it.
QByteArray encodeMessage(int channel, const CanBusData &frame);
// Key plus message: what goes on the wire for one frame.
QByteArray encodeFrame(const QByteArray &key, int channel, const CanBusData &frame);

enum class Length { Incomplete, Invalid, Known };
// How many bytes the message starting at offset of buffer takes, from its header alone.
Length messageLength(const QByteArray &buffer, int offset, int *total);

// Reads a message. A message shorter than its record gives the fields that could be read and zeros for
// the rest. Returns false (with the reason) for a message that cannot be a frame: a data field longer
// than 8 bytes or a record length above MaxRecordBytes.
bool decodeMessage(const QByteArray &message, int *channel, CanBusData *frame, QString *error = nullptr);

} // namespace IpcMessageCodec

#endif // IPCMESSAGECODEC_H
