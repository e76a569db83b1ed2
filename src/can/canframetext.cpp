/*
 * Converts between hex text and frame values: the parsers turn identifier and payload texts into
 * numbers and bytes, buildFrame applies the standard/extended rule, and frameFromText chains them.
 */
#include "can/canframetext.h"

namespace CanFrameText {

quint32 parseCanId(const QString &hexText, bool *ok)
{
    bool parsed = false;
    // Blanks around the text are trimmed first, so a padded cell such as " 1A " still parses.
    const quint32 id = hexText.trimmed().toUInt(&parsed, 16);
    if (ok)
        *ok = parsed;
    return parsed ? id : 0;
}

QByteArray parseHexBytes(const QString &hexText)
{
    QByteArray out;
    out.reserve(hexText.size() / 2);
    int high = -1;
    // A digit fills the high nibble and the next one completes the byte; e.g. "1a-2" gives 1 and
    // A, so 0x1A is appended, and the lone 2 is left in high and dropped.
    for (const QChar ch : hexText) {
        const int digit = ch.isDigit() ? ch.unicode() - '0'
                          : (ch >= 'a' && ch <= 'f') ? ch.unicode() - 'a' + 10
                          : (ch >= 'A' && ch <= 'F') ? ch.unicode() - 'A' + 10
                                                     : -1;
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            out.append(char((high << 4) | digit));
            high = -1;
        }
    }
    return out;
}

QString toHexText(const QByteArray &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        if (i)
            out.append(QLatin1Char(' '));
        // Taken as unsigned so bytes above 0x7F index the table by nibble; 0xA5 gives A then 5.
        const auto b = quint8(bytes.at(i));
        out.append(QLatin1Char(digits[b >> 4]));
        out.append(QLatin1Char(digits[b & 0xF]));
    }
    return out;
}

CanBusData buildFrame(quint32 canid, const QByteArray &data)
{
    CanBusData frame;
    frame.canid = canid;
    // Strict comparison: 0xFFFF stays standard, 0x10000 is extended.
    frame.frameType = canid > ExtendedIdThreshold ? CanBusTypes::ExtendedFrame : CanBusTypes::StandardFrame;
    frame.frameFormat = CanBusTypes::DataFrame;
    frame.sendType = CanBusTypes::NormalSend;
    frame.timeStamp = 0;
    frame.timeFlag = 0;
    frame.data = data;
    return frame;
}

CanBusData frameFromText(const QString &canidHex, const QString &dataHex)
{
    return buildFrame(parseCanId(canidHex), parseHexBytes(dataHex));
}

QString canIdText(quint32 canid, bool upperCase)
{
    const QString text = QStringLiteral("%1").arg(canid, 8, 16, QLatin1Char('0'));
    return upperCase ? text.toUpper() : text;
}

} // namespace CanFrameText
