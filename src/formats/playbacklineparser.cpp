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

        if (dlcSeen && field.size() == 2) {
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

    const QString head = text.left(dirPos);
    QString channelMarker;
    if (head.contains(AscChannelMarkers[0])) {
        channel = autoChannel(0);
        channelMarker = AscChannelMarkers[0];
    } else {
        channel = autoChannel(1);
        for (int i = 1; i < 4 && channelMarker.isEmpty(); ++i) {
            if (head.contains(AscChannelMarkers[i]))
                channelMarker = AscChannelMarkers[i];
        }
        if (channelMarker.isEmpty())
            return false;
    }

    const int idStart = head.indexOf(channelMarker) + channelMarker.size();
    QString id = text.mid(idStart, dirPos - idStart);
    id.remove(QLatin1Char(' ')).remove(QLatin1Char('x')).remove(QLatin1Char('\t'));
    if (id.size() <= 1 || !isHex32(id))
        return false;

    const int dPos = text.indexOf(AscDataMarker);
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
    int delay = ms - prevTimeMs;
    if (ms < prevTimeMs)
        delay += MillisecondsPerSecond;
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
        QString part;
        if (parts.size() == 2)
            part = parts.at(1);
        else if (parts.size() > 2)
            part = parts.at(1);
        else
            part = field;
        if (part.size() < 4 && isDecimalDigits(part)) {
            delayMs = takeTimeMs(part.toInt());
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
    const QString head = text.left(dirPos);
    const int dot = head.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    int end = -1;
    for (const QString &m : AscChannelMarkers) {
        end = head.indexOf(m, dot);
        if (end >= 0)
            break;
    }
    if (end < 0)
        return false;
    QString stamp = head.mid(dot, end - dot);
    stamp.remove(QLatin1Char(' '));
    const QString micros = stamp.mid(stamp.lastIndexOf(QLatin1Char('.')) + 1);
    if (!isDecimalDigits(micros) || micros.size() > 9)
        return false;
    const qint64 u = micros.toLongLong();
    qDebug() << "timems" << micros << "curtimems" << u / 1000;
    const int m = int(u / 1000);
    const int previous = prevTimeMs;
    delayMs = takeTimeMs(m);
    qDebug() << "asc pretimems" << previous << "curtimems" << m << "val" << delayMs;
    return true;
}
