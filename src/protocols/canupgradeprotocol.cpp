/*
 * Builds the byte layouts of the upgrade messages and the values they carry. These cover the
 * request, data packet and finish messages of each family, the file checksum, the file type and
 * the packet count. Every function returns a new array or value and keeps no state.
 */
#include "protocols/canupgradeprotocol.h"

#include <QFileInfo>

namespace CanUpgradeProtocol
{

namespace
{

void appendBig16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

void appendBig32(QByteArray &out, quint32 value)
{
    out.append(char(value >> 24));
    out.append(char((value >> 16) & 0xFF));
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

// Adds and folds the carry back in, keeping the value in 0..255.
quint32 foldAdd(quint32 sum, quint32 x)
{
    sum += x;
    if (sum > 255)
        sum = (sum & 0xFF) + 1;
    return sum;
}

} // namespace

quint16 checksum(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return 0x0101;
    // Keeps two folded sums, one of the bytes and one of their complements 255 − x, and adds 1 to
    // each modulo 256 at the end. Example: bytes 01 02 give a = 3 and b = 252, so the result is
    // 0x04FD.
    quint32 a = quint8(bytes.at(0));
    quint32 b = 255 - quint8(bytes.at(0));
    for (int i = 1; i < bytes.size(); ++i) {
        const quint32 x = quint8(bytes.at(i));
        a = foldAdd(a, x);
        b = foldAdd(b, 255 - x);
    }
    return quint16((((a + 1) & 0xFF) << 8) | ((b + 1) & 0xFF));
}

quint8 fileTypeForPath(const QString &path)
{
    // QFileInfo::suffix is the text after the last dot, so "fw.bin" gives 2 and "fw.hex" gives 1.
    return QFileInfo(path).suffix().contains(QLatin1String("bin")) ? 2 : 1;
}

qint64 totalPackets(qint64 fileSize, int packetLen)
{
    if (packetLen <= 0 || fileSize <= 0)
        return 0;
    // Rounds up: 1000 bytes at 128 per packet give 8 packets, the last carrying 104 bytes.
    return (fileSize + packetLen - 1) / packetLen;
}

QByteArray s32Request(quint8 fileType, const QString &version, quint16 sum, quint32 fileSize)
{
    const QByteArray ver = version.toLatin1().left(MaxVersionLength);
    QByteArray out;
    out.append(char(S32Purpose));
    out.append(char(fileType));
    // Layout is purpose, type, version length, version, checksum, size: 9 bytes plus the version.
    out.append(char(ver.size()));
    out.append(ver);
    appendBig16(out, sum);
    appendBig32(out, fileSize);
    return out;
}

QByteArray simcomRequest(quint8 purpose, quint8 fileType, quint32 fileSize, const QString &version)
{
    const QByteArray ver = version.toLatin1().left(MaxVersionLength);
    QByteArray out;
    out.append(char(purpose));
    out.append(char(fileType));
    appendBig32(out, fileSize);
    out.append(char(ver.size()));
    out.append(ver);
    return out;
}

QByteArray dataPacket(qint64 total, quint16 index, const QByteArray &chunk)
{
    QByteArray out;
    out.reserve(7 + chunk.size());
    out.append(char(DataPacketCode));
    // Only the low 16 bits of the count travel, so 70000 packets are sent as 0x1170.
    appendBig16(out, quint16(total & 0xFFFF));
    appendBig16(out, index);
    appendBig16(out, quint16(chunk.size()));
    out.append(chunk);
    return out;
}

QByteArray s32Finish(qint64 total, quint16 index)
{
    QByteArray out;
    out.append(char(S32FinishCode));
    appendBig16(out, quint16(total & 0xFFFF));
    appendBig16(out, index);
    out.append(char(0x00));
    out.append(char(0x00));
    return out;
}

QByteArray simcomFinish(quint16 sum, quint16 index)
{
    QByteArray out;
    out.append(char(SimcomFinishCode));
    appendBig16(out, sum);
    appendBig16(out, index);
    return out;
}

} // namespace CanUpgradeProtocol
