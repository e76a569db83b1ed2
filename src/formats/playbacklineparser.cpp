#include "formats/playbacklineparser.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTextCodec>

namespace
{

const QString DlcMarkerField = QStringLiteral("0x08");
const QString AscDataMarker = QStringLiteral(" d ");
const QString AscChannelMarkers[] = {QStringLiteral(" 1 "), QStringLiteral(" 2 "), QStringLiteral(" 3 "),
                                     QStringLiteral(" 4 ")};
constexpr int DataHexLength = 16; // eight byte pairs
constexpr int MaxClassicDlc = 8;
constexpr int MillisecondsPerSecond = 1000;

QString decodeLine(const QByteArray &line)
{
    static QTextCodec *gbk = QTextCodec::codecForName("GBK");
    return gbk ? gbk->toUnicode(line) : QString::fromLocal8Bit(line);
}

bool isHex64(const QString &text)
{
    if (text.isEmpty() || text.size() > DataHexLength)
        return false;
    bool ok = false;
    text.toULongLong(&ok, 16);
    return ok;
}

bool isHex32(const QString &text)
{
    bool ok = false;
    text.toUInt(&ok, 16);
    return ok;
}

// "01 02 03 " as the monitor exports and the BLF conversion's CSV write payloads shorter than 8 bytes.
bool isSpacedByteList(const QString &raw)
{
    static const QRegularExpression pairs(QStringLiteral("^[0-9A-Fa-f]{2}( [0-9A-Fa-f]{2}){0,7}$"));
    return raw.contains(QLatin1Char(' ')) && pairs.match(raw.trimmed()).hasMatch();
}

bool isDecimalDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar ch : text) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The common shape test of an ASC record line; gives the direction marker and where it starts.
bool ascShape(const QString &text, QString &dirMarker, int &dirPos)
{
    dirMarker = text.contains(QLatin1String("Rx "), Qt::CaseInsensitive) ? QStringLiteral("Rx ")
                                                                         : QStringLiteral("Tx ");
    if (!text.contains(dirMarker, Qt::CaseInsensitive) || !text.contains(AscDataMarker, Qt::CaseInsensitive))
        return false;
    bool channelMarker = false;
    for (const QString &m : AscChannelMarkers)
        channelMarker = channelMarker || text.contains(m);
    if (!channelMarker || !text.contains(QLatin1Char('.')))
        return false;
    dirPos = text.indexOf(dirMarker, 0, Qt::CaseInsensitive);
    return dirPos >= 0;
}

// The head of an ASC record (the text before the direction) read field by field: the time stamp (the
// first field holding a "."), the channel right after it (1 to 4) and the identifier after that. Reading
// fields keeps a channel marker from matching inside the identifier ("2  1  Rx" is channel 2, id 1).
struct AscHead {
    QString fraction;   // digits after the time stamp's last "."
    int channel = 0;    // as recorded, 1 to 4
    QString identifier; // the remaining fields, "x" removed
};

bool readAscHead(const QString &head, AscHead &out)
{
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    const QStringList fields = head.split(blanks, Qt::SkipEmptyParts);
    int time = 0;
    while (time < fields.size() && !fields.at(time).contains(QLatin1Char('.')))
        ++time;
    if (time + 1 >= fields.size())
        return false;
    const QString &channel = fields.at(time + 1);
    if (channel.size() != 1 || channel.at(0) < QLatin1Char('1') || channel.at(0) > QLatin1Char('4'))
        return false;
    const QString &stamp = fields.at(time);
    out.fraction = stamp.mid(stamp.lastIndexOf(QLatin1Char('.')) + 1);
    out.channel = channel.at(0).digitValue();
    out.identifier = fields.mid(time + 2).join(QString());
    out.identifier.remove(QLatin1Char('x'));
    return true;
}

// A decimal fraction of a second ("25" of "1.25", "123456789" of "0.123456789") in whole milliseconds,
// whatever its length; -1 for text that is not all digits.
int fractionMs(const QString &digits)
{
    if (!isDecimalDigits(digits))
        return -1;
    int ms = 0;
    for (int i = 0; i < 3; ++i)
        ms = ms * 10 + (i < digits.size() ? digits.at(i).digitValue() : 0);
    return ms;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// One data byte field: exactly two hex digits ("0x" alone is not a byte).
bool isHexByte(const QString &text)
{
    return text.size() == 2 && isHexDigit(text.at(0)) && isHexDigit(text.at(1));
}

} // namespace

int PlaybackLineParser::fileTypeForPath(const QString &path)
{
    if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return CsvFile;
    if (path.endsWith(QLatin1String(".asc"), Qt::CaseInsensitive))
        return AscFile;
    if (path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
        return TxtFile;
    return OtherFile;
}

int PlaybackLineParser::linesPerTick(int frameNum, int intervalMs)
{
    if (intervalMs <= 0)
        return frameNum;
    if (frameNum / intervalMs > MaxLinesPerMs)
        return MaxLinesPerMs * intervalMs;
    return frameNum;
}

int PlaybackLineParser::autoChannel(int recorded) const
{
    return playChannel == AutoChannel ? recorded : playChannel - 1;
}

bool PlaybackLineParser::isCanDataValid(const QByteArray &line, int &channel, QString &canid,
                                        QString &data) const
{
    QString text = decodeLine(line);
    text.remove(QLatin1Char('\r'));
    if (fileType != AscFile && fieldScan(text, channel, canid, data))
        return true;
    if (ascScan(text, channel, canid, data))
        return true;
    // python-can's CSV log carries its payload in base64, which neither scan reads.
    return fileType != AscFile && pythonCanCsvScan(text, channel, canid, data);
}

bool PlaybackLineParser::fieldScan(const QString &text, int &channel, QString &canid, QString &data) const
{
    QStringList fields = text.split(QLatin1Char('\t'));
    if (fields.size() < 5)
        fields = text.split(QLatin1Char(','));
    const bool spaceSplit = fields.size() < 5;
    if (spaceSplit) {
        fields = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.isEmpty())
            return false;
    }

    int found = 0;
    bool idFound = false;
    bool dataFound = false;
    bool dlcSeen = false;
    QString accumulator;
    for (QString field : qAsConst(fields)) {
        if (field.isEmpty())
            continue;
        const QString raw = QString(field).remove(QLatin1Char('\n'));
        if (field.contains(QLatin1Char('x')) &&
            (field.contains(QLatin1String("1 ")) || field.contains(QLatin1String("2 ")) ||
             field.contains(QLatin1String("3 ")) || field.contains(QLatin1String("4 ")))) {
            const QStringList tokens = field.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            field = tokens.isEmpty() ? QString() : tokens.last();
        } else {
            field.remove(QLatin1Char(' '));
        }
        field.remove(QLatin1Char('\n'));

        if (field == DlcMarkerField) {
            dlcSeen = true;
        } else if (!spaceSplit && idFound && !dlcSeen && field.size() != DataHexLength &&
                   isSpacedByteList(raw)) {
            // A payload of 1 to 7 bytes after the identifier (8 bytes take the rule below).
            data = field;
            dataFound = true;
            ++found;
            break;
        } else if (!field.contains(QLatin1Char('x'), Qt::CaseInsensitive) &&
                   (field.size() < 7 || field.size() > 10)) {
            if (field.size() == DataHexLength && isHex64(field)) {
                data = field;
                dataFound = true;
                ++found;
                break;
            }
        } else {
            QString id = field;
            id.remove(QLatin1String("0x")).remove(QLatin1String("0X"));
            id.remove(QLatin1Char('x')).remove(QLatin1Char('X')).remove(QLatin1Char('\t'));
            if (id.size() > 6 && isHex32(id)) {
                canid = id;
                channel = autoChannel(0);
                idFound = true;
                ++found;
            }
        }

        if (dlcSeen && isHexByte(field)) {
            accumulator.append(field);
            if (accumulator.size() == DataHexLength && isHex64(accumulator)) {
                data = accumulator;
                dataFound = true;
                ++found;
                break;
            }
        }
    }
    // Two identifiers and no data is not a frame, even though two things were found.
    return found == 2 && idFound && dataFound;
}

bool PlaybackLineParser::ascScan(const QString &text, int &channel, QString &canid, QString &data) const
{
    QString dirMarker;
    int dirPos = -1;
    if (!ascShape(text, dirMarker, dirPos))
        return false;

    AscHead head;
    if (!readAscHead(text.left(dirPos), head))
        return false;
    // Recorded channel 1 plays on channel 0 and channels 2 to 4 on channel 1, unless a channel is chosen.
    channel = autoChannel(head.channel == 1 ? 0 : 1);
    const QString &id = head.identifier;
    if (id.isEmpty() || !isHex32(id))
        return false;

    // The data marker after the direction: an identifier "d" is not it.
    const int dPos = text.indexOf(AscDataMarker, dirPos);
    if (dPos < 0 || dPos + 3 >= text.size())
        return false;
    const QChar dlcChar = text.at(dPos + 3);
    if (!dlcChar.isDigit())
        return false;
    const int dlc = dlcChar.digitValue();
    if (dlc > MaxClassicDlc) {
        qInfo() << "asc len" << dlc << "invalid canid" << id;
        return false;
    }

    QString bytes;
    if (dlc > 0) {
        const int dataStart = dPos + 3 + 2;
        int dataEnd = text.indexOf(QLatin1String("  //"), dataStart);
        if (dataEnd < 0)
            dataEnd = text.indexOf(QLatin1String("Length"), dataStart);
        if (dataEnd < 0)
            dataEnd = text.indexOf(QLatin1String("ID"), dataStart);
        if (dataEnd < 0)
            dataEnd = text.indexOf(QLatin1Char('\n'), dataStart);
        if (dataEnd < 0)
            dataEnd = text.size();
        bytes = text.mid(dataStart, dataEnd - dataStart);
        bytes.remove(QLatin1Char(' '));
        // The whole data text is one 64-bit number; the frame takes the bytes its DLC names.
        if (!isHex64(bytes))
            return false;
        bytes = bytes.left(2 * dlc);
        // A line with fewer bytes than its DLC announces is truncated, not a shorter frame.
        if (bytes.size() != 2 * dlc)
            return false;
    }
    canid = id;
    data = bytes;
    return true;
}

bool PlaybackLineParser::pythonCanCsvScan(const QString &text, int &channel, QString &canid,
                                          QString &data) const
{
    // timestamp,arbitration_id,extended,remote,error,dlc,data (data in base64)
    QString line = text;
    line.remove(QLatin1Char('\n'));
    const QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() != 7 || !fields.at(1).startsWith(QLatin1String("0x")))
        return false;
    for (int i = 2; i <= 4; ++i) {
        if (fields.at(i) != QLatin1String("0") && fields.at(i) != QLatin1String("1"))
            return false;
    }
    if (fields.at(3) == QLatin1String("1") || fields.at(4) == QLatin1String("1"))
        return false; // remote and error frames are not replayed as data
    bool ok = false;
    const uint id = fields.at(1).mid(2).toUInt(&ok, 16);
    const int dlc = fields.at(5).toInt(&ok);
    if (!ok || dlc < 0 || dlc > MaxClassicDlc)
        return false;
    const auto decoded =
        QByteArray::fromBase64Encoding(fields.at(6).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != dlc)
        return false;
    canid = QString::number(id, 16).toUpper();
    data = QString::fromLatin1(decoded.decoded.toHex().toUpper());
    channel = autoChannel(0);
    return true;
}

int PlaybackLineParser::takeTimeMs(int ms)
{
    // Both values are milliseconds within a second, so the gap is 0 to 999 ms (a wrap adds one second).
    ms = qBound(0, ms, MillisecondsPerSecond - 1);
    const int delay =
        ((ms - prevTimeMs) % MillisecondsPerSecond + MillisecondsPerSecond) % MillisecondsPerSecond;
    prevTimeMs = ms;
    return delay;
}

bool PlaybackLineParser::isTimeoutValid(const QByteArray &line, int &delayMs)
{
    QString text = decodeLine(line);
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    if (fieldTimeScan(text, delayMs))
        return true;
    return ascTimeScan(text, delayMs);
}

bool PlaybackLineParser::fieldTimeScan(const QString &text, int &delayMs)
{
    QStringList fields = text.split(QLatin1Char('\t'));
    if (fields.size() < 3)
        fields = text.split(QLatin1Char(','));
    if (fields.isEmpty())
        return false;
    bool found = false;
    for (QString field : qAsConst(fields)) {
        field.remove(QLatin1Char(' '));
        if (!field.contains(QLatin1Char('.')) && !field.contains(QLatin1Char(':')))
            continue;
        const QStringList parts = field.split(QLatin1Char('.'));
        // The part after the one "."; with several, the part between the first and the second.
        const QString part = parts.size() >= 2 ? parts.at(1) : field;
        const int ms = fractionMs(part);
        if (ms >= 0) {
            delayMs = takeTimeMs(ms);
            found = true;
        }
    }
    return found;
}

bool PlaybackLineParser::ascTimeScan(const QString &text, int &delayMs)
{
    QString dirMarker;
    int dirPos = -1;
    if (!ascShape(text, dirMarker, dirPos))
        return false;
    AscHead head;
    if (!readAscHead(text.left(dirPos), head))
        return false;
    const int m = fractionMs(head.fraction);
    if (m < 0)
        return false;
    qDebug() << "timems" << head.fraction << "curtimems" << m;
    const int previous = prevTimeMs;
    delayMs = takeTimeMs(m);
    qDebug() << "asc pretimems" << previous << "curtimems" << m << "val" << delayMs;
    return true;
}
