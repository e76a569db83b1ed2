/*
 * Turns frame bytes into signal values using the byte spans and switches that DbcDatabase
 * prepared. extractBits collects a signal's raw bits. decodeSignal checks the span against the
 * message length and the frame's data length before reading, then reads the bits as an integer
 * (sign-extended when signed), a float or a double, scales them and looks up their value text.
 * presence() follows a multiplexed signal's chain of switches, decoding each one. decode() returns
 * the decoded signals present in one frame, and the text helpers format them for display.
 */
#include "formats/dbcdecoder.h"

#include <cmath>
#include <cstring>

namespace
{
// Whole numbers up to this size are shown without a fraction.
constexpr double IntegralLimit = 1e15;
constexpr int SignificantDigits = 10;

quint64 lowMask(int bits)
{
    // 64 bits is a separate case because shifting a 64-bit value by 64 is undefined.
    return bits >= 64 ? ~quint64(0) : (quint64(1) << bits) - 1;
}
} // namespace

// This needs a valid span within the data, which decodeSignal checks first. Intel, start bit 12,
// length 10: byte 1 is shifted right 4, byte 2 left 4, and the mask keeps 10 bits. Motorola, start
// bit 7, length 16: byte 0 goes to place 8 and byte 1 to place 0.
quint64 DbcDecoder::extractBits(const DbcDatabase::Signal &s, const quint8 *data)
{
    // Each byte of the span adds its bits at the place its bit 0 has in the value (negative places
    // drop the bits below the signal).
    quint64 v = 0;
    if (s.intel) {
        for (int b = s.firstByte; b <= s.lastByte; ++b) {
            const int place = b * 8 - s.startBit;
            if (place < 0)
                v |= quint64(data[b]) >> -place;
            else if (place < 64)
                v |= quint64(data[b]) << place;
        }
    } else {
        // Motorola: bits counted from the most significant bit of byte 0; the signal's least significant
        // bit is the last of its run.
        const int msb = (s.startBit / 8) * 8 + 7 - s.startBit % 8;
        const int lsb = msb + s.length - 1;
        for (int b = s.firstByte; b <= s.lastByte; ++b) {
            const int place = lsb - (b * 8 + 7);
            if (place < 0)
                v |= quint64(data[b]) >> -place;
            else if (place < 64)
                v |= quint64(data[b]) << place;
        }
    }
    // The mask drops the bits of the span's first and last bytes that lie outside the signal.
    return v & lowMask(s.length);
}

DbcDecodedSignal DbcDecoder::decodeSignal(const DbcDatabase::Message &message, int index, const quint8 *data,
                                          int length)
{
    DbcDecodedSignal d;
    d.index = index;
    if (index < 0 || index >= message.signalList.size())
        return d;
    const DbcDatabase::Signal &s = message.signalList.at(index);
    // Checks run in order: a bad definition first, then a span beyond the message's DLC, then
    // missing data or a frame shorter than the span.
    if (!s.isValid()) {
        d.status = DbcDecodedSignal::InvalidDefinition;
        return d;
    }
    if (s.lastByte >= message.dlc) {
        d.status = DbcDecodedSignal::BeyondMessage;
        return d;
    }
    if (!data || s.lastByte >= length) {
        d.status = DbcDecodedSignal::BeyondDlc;
        return d;
    }
    d.status = DbcDecodedSignal::Valid;
    d.bits = extractBits(s, data);
    switch (s.valueType) {
    case DbcDatabase::FloatValue: {
        // The bits are reinterpreted as an IEEE value; raw holds the bit pattern and no
        // value-table text is looked up.
        const quint32 word = quint32(d.bits);
        float f = 0;
        std::memcpy(&f, &word, sizeof f);
        d.raw = qint64(word);
        d.value = double(f) * s.factor + s.offset;
        return d;
    }
    case DbcDatabase::DoubleValue: {
        double f = 0;
        std::memcpy(&f, &d.bits, sizeof f);
        d.raw = qint64(d.bits);
        d.value = f * s.factor + s.offset;
        return d;
    }
    case DbcDatabase::IntegerValue:
        break;
    }
    // Sign extension: a signed 4-bit value 0xE gives raw -2. A 64-bit signed value needs no
    // extension.
    if (s.isSigned && s.length < 64 && (d.bits >> (s.length - 1)) & 1)
        d.raw = qint64(d.bits | ~lowMask(s.length));
    else
        d.raw = qint64(d.bits);
    const double rawValue = s.isSigned ? double(d.raw) : double(d.bits);
    d.value = rawValue * s.factor + s.offset;
    if (!s.valueTexts.isEmpty())
        d.valueText = s.valueTexts.value(d.raw);
    return d;
}

DbcDecoder::Presence DbcDecoder::presence(const DbcDatabase::Message &message, int index, const quint8 *data,
                                          int length)
{
    // The chain of switches has no loop (the database cut them); bounded anyway.
    int at = index;
    // Starting from the signal itself, each multiplexed link decodes its switch and needs the
    // switch's raw value inside one of the inclusive ranges. The walk ends Present at the first
    // signal without a switch.
    for (int steps = 0; steps <= message.signalList.size(); ++steps) {
        if (at < 0 || at >= message.signalList.size())
            return Absent;
        const DbcDatabase::Signal &s = message.signalList.at(at);
        if (!s.isMultiplexed())
            return Present;
        const DbcDecodedSignal sw = decodeSignal(message, s.switchIndex, data, length);
        if (!sw.isValid())
            return SwitchUnreadable;
        bool selected = false;
        for (const auto &range : s.switchRanges) {
            if (sw.raw >= range.first && sw.raw <= range.second) {
                selected = true;
                break;
            }
        }
        if (!selected)
            return Absent;
        at = s.switchIndex;
    }
    return Absent;
}

QVector<DbcDecodedSignal> DbcDecoder::decode(const DbcDatabase::Message &message, const quint8 *data,
                                             int length)
{
    QVector<DbcDecodedSignal> out;
    out.reserve(message.signalList.size());
    for (int i = 0; i < message.signalList.size(); ++i) {
        const DbcDatabase::Signal &s = message.signalList.at(i);
        // Signals without a switch are always returned, invalid ones with their status;
        // multiplexed signals only when their switch chain selects them.
        if (s.isMultiplexed() && presence(message, i, data, length) != Present)
            continue;
        out.append(decodeSignal(message, i, data, length));
    }
    return out;
}

QString DbcDecoder::valueString(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // 12.0 gives "12", 0.1 gives "0.1" and 1e16 gives "1e+16", since whole numbers of 1e15 and
    // above use the 10-digit 'g' form.
    if (value == std::floor(value) && std::fabs(value) < IntegralLimit)
        return QString::number(qint64(value));
    return QString::number(value, 'g', SignificantDigits);
}

QString DbcDecoder::statusText(DbcDecodedSignal::Status status)
{
    switch (status) {
    case DbcDecodedSignal::Valid:
        return QString();
    case DbcDecodedSignal::BeyondDlc:
        return QStringLiteral("超出DLC");
    case DbcDecodedSignal::BeyondMessage:
        return QStringLiteral("超出报文长度");
    case DbcDecodedSignal::InvalidDefinition:
        return QStringLiteral("定义无效");
    }
    return QString();
}

QString DbcDecoder::displayText(const DbcDatabase::Signal &signal, const DbcDecodedSignal &decoded)
{
    // An invalid signal shows only its status text. A valid one shows its value, then the unit and
    // any value-table text in parentheses.
    if (!decoded.isValid())
        return statusText(decoded.status);
    QString text = valueString(decoded.value);
    if (!signal.unit.isEmpty())
        text += QLatin1Char(' ') + signal.unit;
    if (!decoded.valueText.isEmpty())
        text += QStringLiteral(" (%1)").arg(decoded.valueText);
    return text;
}
