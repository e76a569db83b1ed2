/*
 * Reads CAN frames one at a time from a capture file chosen by extension: ".blf" goes through a
 * BlfReader, and any other file is read line by line and checked by a PlaybackLineParser. next
 * dispatches on kind and returns false from then on once error is set. open calls close first, so
 * one reader can be reused. Progress counts objects for BLF and bytes for text. Text frames take
 * their time and extended flag from the decoded line, since the parser returns only channel,
 * identifier and data text.
 */
#include "formats/capturefilereader.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QTextCodec>

namespace
{

constexpr quint32 ExtendedFlag = 0x80000000u;
constexpr quint32 IdentifierMask = 0x1FFFFFFFu;
constexpr quint8 RemoteFlag = 0x80;
constexpr quint32 MaxStandardId = 0x7FF;
constexpr int MaxDataBytes = 8;
constexpr qint64 MaxLineBytes = 64 * 1024;

// Recorded channels 0 and 1 map to 0; 2 and up, e.g. 3, map to 1.
int channelOfBlf(quint16 recorded)
{
    return recorded <= 1 ? 0 : 1; // BLF channels count from 1; 2 and up go to the second channel
}

// The codec is looked up once; without it the line falls back to the local 8-bit encoding.
QString decodeLine(const QByteArray &line)
{
    static QTextCodec *gbk = QTextCodec::codecForName("GBK");
    return gbk ? gbk->toUnicode(line) : QString::fromLocal8Bit(line);
}

// "12.3456789" keeps the first six fraction digits, 345678, giving 12345678 µs; "1.5" pads to
// 500000, giving 1500000 µs.
bool secondsToUs(const QString &token, qint64 *us)
{
    static const QRegularExpression seconds(QStringLiteral("^(\\d{1,12})\\.(\\d{1,9})$"));
    const QRegularExpressionMatch m = seconds.match(token);
    if (!m.hasMatch())
        return false;
    QString fraction = m.captured(2).left(6);
    while (fraction.size() < 6)
        fraction.append(QLatin1Char('0'));
    *us = m.captured(1).toLongLong() * 1000000 + fraction.toLongLong();
    return true;
}

// The regex checks the shape, then character 10, a space or T, is set to T so ISO parsing accepts
// both forms.
bool dateTimeToUs(const QString &token, qint64 *us)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}:\\d{2}(\\.\\d{1,3})?$"));
    if (!stamp.match(token).hasMatch())
        return false;
    QString text = token;
    text[10] = QLatin1Char('T');
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return false;
    *us = time.toMSecsSinceEpoch() * 1000;
    return true;
}

// "01:02:03.5" pads the milliseconds to 500: ((1*60+2)*60+3)*1000+500 = 3723500 ms, i.e.
// 3723500000 µs from midnight, with no date.
bool timeOfDayToUs(const QString &token, qint64 *us)
{
    static const QRegularExpression clock(QStringLiteral("^(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch m = clock.match(token);
    if (!m.hasMatch())
        return false;
    QString ms = m.captured(4);
    while (ms.size() < 3)
        ms.append(QLatin1Char('0'));
    const qint64 msOfDay =
        ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong()) *
            1000 +
        ms.toLongLong();
    *us = msOfDay * 1000;
    return true;
}

// The extended flag as the text form writes it: ASC marks extended identifiers with a trailing x,
// python-can's CSV has an "extended" column, the monitor export names the frame type; otherwise an
// identifier above 11 bits is extended.
bool lineSaysExtended(const QString &text, const QString &canid, quint32 id)
{
    // The CSV form is recognised by exactly seven fields and a second field starting with 0x; its
    // third field decides.
    const QStringList csv = text.split(QLatin1Char(','));
    if (csv.size() == 7 && csv.at(1).startsWith(QLatin1String("0x")))
        return csv.at(2).trimmed() == QLatin1String("1");
    if (text.contains(QStringLiteral("扩展帧")))
        return true;
    if (text.contains(QStringLiteral("标准帧")))
        return false;
    static const QRegularExpression ascId(
        QStringLiteral("^\\s*\\d+\\.\\d+\\s+\\d+\\s+([0-9A-Fa-f]+)(x?)\\s"));
    const QRegularExpressionMatch m = ascId.match(text);
    // The identifier found must equal canid, ignoring case, so that a different hex token in that
    // position is not trusted.
    if (m.hasMatch() && m.captured(1).compare(canid, Qt::CaseInsensitive) == 0)
        return !m.captured(2).isEmpty();
    // Fallback: 0x7FF stays standard, 0x800 is extended.
    return id > MaxStandardId;
}

} // namespace

// The splitter is a tab if any, else a comma, else runs of spaces; the first token that parses in
// any of the three forms wins, so an earlier column shaped like "1.0" is taken as the time.
bool CaptureFileReader::lineTimeUs(const QString &line, qint64 *us)
{
    QStringList tokens;
    if (line.contains(QLatin1Char('\t')))
        tokens = line.split(QLatin1Char('\t'));
    else if (line.contains(QLatin1Char(',')))
        tokens = line.split(QLatin1Char(','));
    else
        tokens = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString token : qAsConst(tokens)) {
        token = token.trimmed();
        if (secondsToUs(token, us) || dateTimeToUs(token, us) || timeOfDayToUs(token, us))
            return true;
    }
    return false;
}

bool CaptureFileReader::open(const QString &path)
{
    close();
    if (path.endsWith(QLatin1String(".blf"), Qt::CaseInsensitive)) {
        kind = Blf;
        blf = std::make_unique<BlfReader>();
        if (!blf->open(path)) {
            // BlfReader can fail without a message, so a generic one is used then.
            error = blf->hasError() ? blf->errorString() : QStringLiteral("cannot open %1").arg(path);
            blf.reset();
            return false;
        }
        // When statistics fail, objectCount stays 0, which total() reports as unknown.
        VBLFileStatisticsEx stats;
        stats.mStatisticsSize = BlfFormat::StatisticsSize;
        if (blf->statistics(&stats))
            objectCount = stats.mObjectCount;
        return true;
    }
    kind = Text;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    parser.setFileType(PlaybackLineParser::fileTypeForPath(path));
    parser.setPlayChannel(PlaybackLineParser::AutoChannel);
    return true;
}

void CaptureFileReader::close()
{
    if (blf)
        blf->close();
    blf.reset();
    file.close();
    error.clear();
    objectCount = 0;
    objectsRead = 0;
    skippedRecords = 0;
}

qint64 CaptureFileReader::done() const
{
    return kind == Blf ? objectsRead : file.pos();
}

qint64 CaptureFileReader::total() const
{
    return kind == Blf ? objectCount : file.size();
}

bool CaptureFileReader::next(CaptureFrame *frame)
{
    // Errors are sticky: after a damaged file, next returns false until close or open clears
    // error.
    if (!error.isEmpty())
        return false;
    return kind == Blf ? nextBlf(frame) : nextText(frame);
}

bool CaptureFileReader::nextBlf(CaptureFrame *frame)
{
    if (!blf)
        return false;
    VBLObjectHeaderBase base;
    // Non-CAN objects are skipped, but every object is counted so done() can reach the statistics
    // total.
    while (blf->peekObject(&base)) {
        ++objectsRead;
        if (base.mObjectType != BlfFormat::CanMessage && base.mObjectType != BlfFormat::CanMessage2) {
            if (!blf->skipObject(&base))
                break;
            continue;
        }
        const bool second = base.mObjectType == BlfFormat::CanMessage2;
        // Both message types are read into VBLCANMessage2, whose leading fields match
        // VBLCANMessage; the size passed decides how many bytes are filled.
        VBLCANMessage2 message;
        message.mHeader.mBase = base;
        if (!blf->readObject(&message.mHeader.mBase, second ? sizeof(VBLCANMessage2) : sizeof(VBLCANMessage)))
            break;
        // A ten-microsecond stamp of 123 becomes 1,230,000 ns, i.e. 1230 µs; nanosecond stamps are
        // truncated to whole microseconds.
        quint64 ns = message.mHeader.mObjectTimeStamp;
        if (message.mHeader.mObjectFlags & BlfFormat::TimeTenMics)
            ns *= 10000;
        frame->timeUs = qint64(ns / 1000);
        frame->channel = channelOfBlf(message.mChannel);
        frame->extended = (message.mID & ExtendedFlag) != 0;
        frame->id = message.mID & IdentifierMask;
        frame->remote = (message.mFlags & RemoteFlag) != 0;
        // Remote frames carry no data, and the DLC is clamped to 8 bytes.
        const int length = frame->remote ? 0 : qMin<int>(message.mDLC, MaxDataBytes);
        frame->data = QByteArray(reinterpret_cast<const char *>(message.mData), length);
        return true;
    }
    // The loop also ends at a clean end of file; only a reader error is recorded.
    if (blf->hasError())
        error = blf->errorString();
    return false;
}

bool CaptureFileReader::nextText(CaptureFrame *frame)
{
    while (!file.atEnd()) {
        // Lines longer than MaxLineBytes come back in pieces, each parsed as its own line.
        const QByteArray line = file.readLine(MaxLineBytes);
        if (line.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                error = file.errorString();
            return false;
        }
        int channel = 0;
        QString canid;
        QString dataText;
        if (!parser.isCanDataValid(line, channel, canid, dataText)) {
            // Blank lines are not counted as skipped records.
            if (!line.trimmed().isEmpty())
                ++skippedRecords;
            continue;
        }
        bool ok = false;
        const quint32 id = canid.toUInt(&ok, 16);
        const QByteArray data = QByteArray::fromHex(dataText.toLatin1());
        // Identifiers above 29 bits and data longer than 8 bytes are rejected as records.
        if (!ok || id > IdentifierMask || data.size() > MaxDataBytes) {
            ++skippedRecords;
            continue;
        }
        QString text = decodeLine(line);
        // Line endings are stripped so the last token parses as a time and the ASC pattern sees
        // the text alone.
        text.remove(QLatin1Char('\r'));
        text.remove(QLatin1Char('\n'));
        qint64 us = -1;
        frame->timeUs = lineTimeUs(text, &us) ? us : -1;
        // Negative channels become 0 and anything above 1 becomes 1.
        frame->channel = channel < 0 ? 0 : qMin(channel, 1);
        frame->id = id;
        frame->extended = lineSaysExtended(text, canid, id);
        frame->remote = false;
        frame->data = data;
        return true;
    }
    return false;
}
