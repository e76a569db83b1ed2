/*
 * Converts CAN frames to and from the collector's QDataStream messages. encodeMessage nests a
 * record byte array inside a channel-prefixed envelope, and encodeFrame puts the key in front.
 * messageLength sizes a message from its 8-byte header alone, so a stream can be cut without
 * decoding. decodeMessage reads every field bounded by the bytes present: a truncated record gives
 * defaults for what is missing, and an oversize length field is refused.
 */
#include "can/ipcmessagecodec.h"

#include <QDataStream>
#include <QtEndian>

namespace
{

const char ServerName[] = "OrnVehicleCollector->Kestrel";
// Writer and reader must both set this version.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_5_15;

void writeArray(QDataStream &out, const QByteArray &bytes)
{
    // Written by hand so a frame with no payload goes out as an empty (not null) array, as
    // QDataStream writes a QByteArray() built from a frame's empty data.
    out << quint32(bytes.size());
    // For an empty array, writeRawData writes nothing, so the reader sees length 0: a complete
    // empty array rather than NullArrayLength.
    out.writeRawData(bytes.constData(), bytes.size());
}

// Reads a length-prefixed array of at most maxBytes. Fewer bytes than announced give an empty
// array (the field could not be read); more than maxBytes announced is refused.
bool readArray(QDataStream &in, int maxBytes, QByteArray *out, bool *complete)
{
    // out is cleared first, so every early return leaves it empty.
    out->clear();
    *complete = false;
    quint32 length = 0;
    in >> length;
    // For example, with only two bytes left, the stream reports a read past the end; the result is
    // true with complete still false.
    if (in.status() != QDataStream::Ok)
        return true; // length itself missing: field reads as empty
    if (length == IpcMessageCodec::NullArrayLength) {
        *complete = true;
        return true;
    }
    // This is the only refusal. A data length of 9 against a cap of 8 returns false.
    if (length > quint32(maxBytes))
        return false;
    QByteArray bytes(int(length), Qt::Uninitialized);
    // A short read leaves out empty and complete false.
    const int got = in.readRawData(bytes.data(), int(length));
    if (got == int(length)) {
        *out = bytes;
        *complete = true;
    }
    return true;
}

template <typename Enum> Enum enumFromByte(qint8 value, Enum low, Enum high, Enum unknown)
{
    // A byte of 0xFF arrives as -1. Any value outside [low, high] becomes the unknown value.
    const int v = value; // sign-extended
    return v >= int(low) && v <= int(high) ? Enum(v) : unknown;
}

} // namespace

QString IpcMessageCodec::defaultServerName()
{
    return QString::fromLatin1(ServerName);
}

QByteArray IpcMessageCodec::encodeMessage(int channel, const CanBusData &frame)
{
    QByteArray record;
    {
        QDataStream out(&record, QIODevice::WriteOnly);
        out.setVersion(StreamVersion);
        // The record takes 4+4+1+1+1+1 bytes, then a 4-byte length and the data: 16 plus the data
        // length, so 24 for eight data bytes, matching MaxRecordBytes.
        out << qint32(frame.canid) << qint32(frame.timeStamp) << qint8(frame.timeFlag)
            << qint8(frame.sendType) << qint8(frame.frameType) << qint8(frame.frameFormat);
        writeArray(out, frame.data);
    }
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << qint32(channel);
    writeArray(out, record);
    // For a frame with two data bytes, the record is 18 bytes and the message is 8+18=26.
    return message;
}

QByteArray IpcMessageCodec::encodeFrame(const QByteArray &key, int channel, const CanBusData &frame)
{
    return key + encodeMessage(channel, frame);
}

IpcMessageCodec::Length IpcMessageCodec::messageLength(const QByteArray &buffer, int offset, int *total)
{
    // Eight bytes are needed: the channel, then the big-endian record length at offset+4.
    if (offset < 0 || buffer.size() - offset < HeaderBytes)
        return Length::Incomplete;
    const quint32 recordLength = qFromBigEndian<quint32>(buffer.constData() + offset + 4);
    // A null record is the header alone.
    if (recordLength == NullArrayLength) {
        *total = HeaderBytes;
        return Length::Known;
    }
    // For example, a record length of 25 is Invalid.
    if (recordLength > quint32(MaxRecordBytes))
        return Length::Invalid;
    *total = HeaderBytes + int(recordLength);
    return Length::Known;
}

bool IpcMessageCodec::decodeMessage(const QByteArray &message, int *channel, CanBusData *frame,
                                    QString *error)
{
    *frame = CanBusData();
    frame->sendType = CanBusTypes::NormalSend; // zeros for what the message does not carry
    frame->frameType = CanBusTypes::StandardFrame;
    frame->frameFormat = CanBusTypes::DataFrame;
    *channel = 0;

    QDataStream in(message);
    in.setVersion(StreamVersion);
    // A message shorter than four bytes leaves the channel at 0.
    qint32 ch = 0;
    in >> ch;
    *channel = ch;

    QByteArray record;
    bool complete = false;
    if (!readArray(in, MaxRecordBytes, &record, &complete)) {
        if (error)
            *error = QStringLiteral("record length above %1 bytes").arg(MaxRecordBytes);
        return false;
    }
    // Here the header announced more bytes than follow, for example 24 announced with 20 present.
    // The bytes after the header, capped at 24, are read for as many fields as fit.
    if (!complete && message.size() > HeaderBytes) {
        // The record is cut short: read the fields that are there.
        record = message.mid(HeaderBytes, MaxRecordBytes);
    }

    QDataStream rec(record);
    rec.setVersion(StreamVersion);
    qint32 canid = 0;
    qint32 timeStamp = 0;
    qint8 timeFlag = 0;
    qint8 sendType = 0;
    qint8 frameType = 0;
    qint8 frameFormat = 0;
    // Fields past the end of the record stay 0, because reads past the end yield zeros.
    rec >> canid >> timeStamp >> timeFlag >> sendType >> frameType >> frameFormat;
    QByteArray data;
    bool dataComplete = false;
    // The data is refused only when its announced length exceeds 8; truncated data simply reads as
    // empty.
    if (!readArray(rec, MaxDataBytes, &data, &dataComplete)) {
        if (error)
            *error = QStringLiteral("data field longer than %1 bytes").arg(MaxDataBytes);
        return false;
    }
    frame->canid = quint32(canid);
    frame->timeStamp = quint32(timeStamp);
    frame->timeFlag = quint8(timeFlag);
    // A byte out of range maps to the matching Unknown value instead of an undeclared enum value.
    frame->sendType = enumFromByte(sendType, CanBusTypes::UnknownSendType, CanBusTypes::SingleSelfReceive,
                                   CanBusTypes::UnknownSendType);
    frame->frameType = enumFromByte(frameType, CanBusTypes::UnknownFrameType, CanBusTypes::ExtendedFrame,
                                    CanBusTypes::UnknownFrameType);
    frame->frameFormat = enumFromByte(frameFormat, CanBusTypes::UnknownFrameFormat, CanBusTypes::RemoteFrame,
                                      CanBusTypes::UnknownFrameFormat);
    frame->data = data;
    return true;
}
