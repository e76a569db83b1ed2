/*
 * Converts a BLF log into ASC or CSV text through the BL* handle functions. run opens the handle
 * and writes a header from the file statistics. It then peeks each object: CAN_MESSAGE and
 * CAN_MESSAGE2 objects are read into one record and turned into a line by appendMessageLine, a
 * fixed set of other types is read and dropped, and every other type is skipped. Text is buffered
 * and written in about 1 MiB chunks, checked every thousand objects, with progress reported at the
 * same pace. Failures are described through the optional ConversionReport, and once the handle is
 * open it is closed on every path.
 */
#include "formats/blfconverter.h"
#include "formats/logtext.h"

#include <QDebug>
#include <QFile>
#include <QList>

#include <cstring>
#include <limits>

namespace
{
// Objects between progress calls and between checks of the buffered text against WriteChunk.
constexpr qint64 ProgressStep = 1000;
constexpr qint64 UnknownCountStartMax = 2000;
constexpr qint64 UnknownCountHeadroom = 1100;
constexpr int WriteChunk = 1 << 20;
constexpr quint32 IdentifierMask = 0x1FFFFFFF;
// Low four bits of a message's flags: all zero means received, anything else means sent.
constexpr quint8 DirectionMask = 0x0F;
constexpr int MaxDataBytes = 8;
constexpr int SmallObjectReadSize = 48; // error, overload, statistic and trigger objects
constexpr int LargeObjectReadSize = 64;
// A stamp flagged in 10 µs units times this gives nanoseconds: 150 becomes 1,500,000 ns.
constexpr quint64 TenMicsInNs = 10000;

// Indexed by the header's day of week with Monday as 1; index 0 and anything above 7 give
// "Unknown".
const char *const DayNames[] = {"Unknown", "Mon", "Tue", "Wed", "Thur", "Fri", "Sat", "Sun"};
const char *monthName(quint16 month)
{
    static const char *const names[] = {"Unknown", "Jan", "Feb",  "Mar", "Apr", "May", "Jun",
                                        "Jul",     "Aug", "Sept", "Oct", "Nov", "Dec"};
    // Months 1 to 12 pick their short name; 0 or anything above 12 give "Unknown".
    return month <= 12 ? names[month] : names[0];
}
const char *dayName(quint16 day)
{
    return day <= 7 ? DayNames[day] : DayNames[0];
}

// CSV column titles for time, channel, frame ID, direction, length and hex data; the two words
// below fill the direction column.
const char CsvHeaderText[] = "时间,通道,帧ID,方向,长度,数据(十六进制)";
const char ReceiveText[] = "接收";
const char TransmitText[] = "发送";

inline void appendDataBytes(QByteArray &out, const VBLCANMessage2 &msg)
{
    // A DLC above 8 is capped at 8 bytes, so a damaged length cannot read past mData.
    LogText::appendDataBytes(out, msg.mData, qMin<int>(msg.mDLC, MaxDataBytes));
}
} // namespace

using namespace LogText;

QString BlfConverter::outputPath(int format, const QString &blfPath, const QString &targetDir)
{
    // Example: "/logs/run1.blf" with target "/out" and CsvFormat gives "/out/run1.csv"; any format
    // other than CsvFormat gets ".asc".
    QString name = blfPath.mid(blfPath.lastIndexOf(QLatin1Char('/')) + 1);
    name.remove(QStringLiteral(".blf"));
    return QStringLiteral("%1/%2.%3").arg(targetDir, name, format == CsvFormat ? "csv" : "asc");
}

QByteArray BlfConverter::csvHeader()
{
    return QByteArray(CsvHeaderText) + '\n';
}

QByteArray BlfConverter::ascHeader(const VBLFileStatisticsEx &stats)
{
    const BlfSystemTime &t = stats.mMeasurementStartTime;
    qDebug() << "month" << monthName(t.wMonth) << "week" << dayName(t.wDayOfWeek);
    QByteArray out("date ");
    out += monthName(t.wMonth);
    out += ' ';
    out += dayName(t.wDayOfWeek);
    // Fields are printed without zero padding, and the hour stays in 24-hour form with am/pm
    // added: 14:05:09.007 on day 3 prints "3 14:5:9.7 pm".
    out += ' ' + QByteArray::number(t.wDay) + ' ' + QByteArray::number(t.wHour) + ':' +
           QByteArray::number(t.wMinute) + ':' + QByteArray::number(t.wSecond) + '.' +
           QByteArray::number(t.wMilliseconds) + ' ' + (t.wHour < 12 ? "am" : "pm") + ' ' +
           QByteArray::number(t.wYear);
    out += "\nbase hex  timestamps absolute\ninternal events logged\n";
    out += "// version " + QByteArray::number(stats.mApplicationMajor) + '.' +
           QByteArray::number(stats.mApplicationMinor) + '.' + QByteArray::number(stats.mApplicationBuild) +
           '\n';
    return out;
}

bool BlfConverter::timeStampNs(const VBLObjectHeader &header, quint64 *ns)
{
    *ns = header.mObjectTimeStamp;
    // Without the 10 µs flag the stamp is already in nanoseconds and is returned as it is.
    if (!(header.mObjectFlags & BlfFormat::TimeTenMics))
        return true;
    // Checked before multiplying: a stamp above max / 10,000 would wrap, so it is clamped to the
    // largest value and false is returned.
    if (*ns > std::numeric_limits<quint64>::max() / TenMicsInNs) {
        *ns = std::numeric_limits<quint64>::max();
        return false;
    }
    *ns *= TenMicsInNs;
    return true;
}

void BlfConverter::appendMessageLine(QByteArray &out, int format, const VBLCANMessage2 &msg, bool secondForm)
{
    quint64 ns = 0;
    timeStampNs(msg.mHeader, &ns); // a time beyond 64 bits of nanoseconds is written as the largest one
    const quint32 id = msg.mID & IdentifierMask;
    // Direction comes only from the flag bits, so any nonzero low nibble prints as sent or Tx.
    const bool receive = (msg.mFlags & DirectionMask) == 0;
    // CSV keeps the stored channel number and writes the identifier with a 0x prefix; the ASC form
    // below puts "x" after every identifier.
    if (format == CsvFormat) {
        appendSeconds(out, ns);
        out.append(',');
        appendUnsigned(out, msg.mChannel);
        out.append(",0x", 3);
        appendHex(out, id);
        out.append(',');
        out.append(receive ? ReceiveText : TransmitText);
        out.append(',');
        appendUnsigned(out, msg.mDLC);
        out.append(',');
        appendDataBytes(out, msg);
        out.append('\n');
        return;
    }
    appendSeconds(out, ns);
    out.append(' ');
    appendUnsigned(out, msg.mChannel);
    out.append("  ", 2);
    appendHex(out, id);
    out.append("x ", 2);
    out.append(receive ? "\tRx" : "\tTx", 3);
    out.append("  d ", 4);
    appendUnsigned(out, msg.mDLC);
    out.append(' ');
    appendDataBytes(out, msg);
    // CAN_MESSAGE2 lines add frame length and bit count and end with the identifier followed by
    // "x" in place of "dec".
    if (secondForm) {
        out.append("Length = ", 9);
        appendUnsigned(out, msg.mFrameLength);
        out.append("BitCount = ", 11);
        appendUnsigned(out, msg.mBitCount);
        out.append("ID = ", 5);
        appendUnsigned(out, id);
        out.append("x\n", 2);
    } else {
        out.append("ID = ", 5);
        appendUnsigned(out, id);
        out.append("dec\n", 4);
    }
}

int BlfConverter::run(int format, const QString &inPath, const QString &outPath, const Progress &progress,
                      ConversionReport *report)
{
    // The returned handle is a reader that this function owns until BLCloseHandle.
    HBLFILE handle = BLCreateFile(inPath, BlfFormat::GenericRead);
    if (handle == BL_INVALID_HANDLE_VALUE) {
        qWarning() << "(INVALID_HANDLE_VALUE == hFile)" << inPath;
        if (report) {
            // An invalid handle carries no reason, so the file is probed: if it cannot be opened
            // it is unreadable, and if it opens it is not a valid BLF.
            QFile probe(inPath);
            if (!probe.open(QIODevice::ReadOnly))
                report->fail(ConversionReport::InputUnreadable, inPath, probe.errorString());
            else
                report->fail(ConversionReport::InputDamaged, inPath, QStringLiteral("不是有效的 BLF 文件"));
        }
        return -1;
    }
    VBLFileStatisticsEx stats;
    // The statistics call keeps the caller's size field, so the header test below sees this value
    // and not one from the file.
    stats.mStatisticsSize = BlfFormat::StatisticsSize;
    BLGetFileStatisticsEx(handle, &stats);
    const qint64 objectCount = stats.mObjectCount;
    if (progress)
        progress(0, objectCount ? objectCount : UnknownCountStartMax);

    QFile out(outPath);
    // Opening the output fills the report on failure, and the BLF handle must still be closed
    // here.
    if (!ConversionReport::openOutput(out, report)) {
        BLCloseHandle(handle);
        return -1;
    }
    qDebug() << "数据条目 mObjectCount" << stats.mObjectCount << "数据前缀字节数 mStatisticsSize"
             << stats.mStatisticsSize << "mApplicationID" << stats.mApplicationID << "mApplicationMajor"
             << stats.mApplicationMajor << "mApplicationMinor" << stats.mApplicationMinor
             << "mApplicationBuild" << stats.mApplicationBuild << "mFileSize" << stats.mFileSize
             << "mUncompressedFileSize" << stats.mUncompressedFileSize << "mObjectsRead"
             << stats.mObjectsRead;

    QByteArray text;
    // Room for one chunk plus some overshoot, since the size is only checked every thousand
    // objects.
    text.reserve(WriteChunk + 4096);
    if (stats.mStatisticsSize != 0)
        text += format == CsvFormat ? csvHeader() : ascHeader(stats);

    bool writeOk = true;
    // A short write marks the output bad, yet the text is still dropped; the loop then stops on
    // writeOk.
    auto flushText = [&]() {
        if (!text.isEmpty() && out.write(text) != text.size())
            writeOk = false;
        text.clear();
    };

    // Distinct object types seen, for the closing debug line; lastType avoids the contains() scan
    // while a run of one type continues.
    QList<quint32> types;
    quint32 lastType = 0xFFFFFFFF;
    qint64 processCount = 0;
    bool success = true;
    bool badTime = false;
    VBLObjectHeaderBase base;
    // One record serves every object: message for CAN frames, and raw, 8-aligned, for the other
    // read types viewed as an object header.
    struct {
        VBLCANMessage2 message;
        alignas(8) char raw[LargeObjectReadSize];
    } record;
    while (success && writeOk && BLPeekObject(handle, &base)) {
        if (base.mObjectType != lastType) {
            lastType = base.mObjectType;
            if (!types.contains(lastType))
                types.append(lastType);
        }
        switch (base.mObjectType) {
        case BlfFormat::CanMessage:
        case BlfFormat::CanMessage2: {
            const bool second = base.mObjectType == BlfFormat::CanMessage2;
            // Reset each time, because a CAN_MESSAGE read fills only sizeof(VBLCANMessage) bytes;
            // the later fields of VBLCANMessage2 would otherwise keep values from an earlier
            // object.
            record.message = VBLCANMessage2();
            record.message.mHeader.mBase = base;
            success = BLReadObjectSecure(handle, &record.message.mHeader.mBase,
                                         second ? sizeof(VBLCANMessage2) : sizeof(VBLCANMessage));
            quint64 ns = 0;
            if (success && !timeStampNs(record.message.mHeader, &ns)) {
                // A 10 µs stamp this large would wrap around to a small time: damaged, not converted.
                success = false;
                // badTime stops the closing checks from reporting this failure a second time.
                badTime = true;
                if (report)
                    report->fail(ConversionReport::InputDamaged, inPath,
                                 QStringLiteral("第 %1 个对象的时间戳 %2（10 微秒）超出范围")
                                     .arg(processCount + 1)
                                     .arg(record.message.mHeader.mObjectTimeStamp));
            }
            if (success) {
                appendMessageLine(text, format, record.message, second);
                BLFreeObject(handle, &record.message.mHeader.mBase);
            }
            break;
        }
        // These types are read into raw, 64 bytes for 71 and 48 for the others, and then dropped;
        // they produce no line.
        case 6:
        case 7:
        case 8:
        case 9:
        case 65:
        case 71: {
            std::memset(record.raw, 0, sizeof(record.raw));
            std::memcpy(record.raw, &base, sizeof(base));
            auto *object = reinterpret_cast<VBLObjectHeaderBase *>(record.raw);
            success = BLReadObjectSecure(handle, object,
                                         base.mObjectType == 71 ? LargeObjectReadSize : SmallObjectReadSize);
            if (success)
                BLFreeObject(handle, object);
            break;
        }
        default:
            // Every other type is skipped whole, and a failed skip ends the loop just as a failed
            // read does.
            success = BLSkipObject(handle, &base);
            break;
        }
        // Counts every object, converted or not: with no object count, after 3000 objects the
        // total shown is 3000 + 1100 = 4100.
        ++processCount;
        if (processCount % ProgressStep == 0) {
            if (text.size() >= WriteChunk)
                flushText();
            if (progress)
                progress(processCount, objectCount ? objectCount : processCount + UnknownCountHeadroom);
        }
    }
    QStringList typeTexts;
    for (quint32 t : types)
        typeTexts << QString::number(t);
    qDebug() << "End processCount" << processCount << "mObjectTypes" << typeTexts << "bSuccess" << success;
    // The last call reports done equal to total; when the file gave no count, both are the number
    // of objects processed.
    if (progress)
        progress(objectCount ? objectCount : processCount, objectCount ? objectCount : processCount);
    flushText();
    out.close();
    // The output's state after closing can still turn writeOk false and fill the report.
    writeOk = ConversionReport::checkOutput(out, writeOk, report);
    // Taken before BLCloseHandle deletes the reader.
    const QString readError = handle->errorString();
    const bool closed = BLCloseHandle(handle);
    // A failed close means the reader recorded an error; it is reported only when no bad time
    // stamp already was.
    if (report && !closed && !badTime)
        report->fail(ConversionReport::InputDamaged, inPath, readError);
    // A read that failed while the reader closed without an error still gets a generic
    // damaged-input reason.
    if (report && closed && !success && !badTime)
        report->fail(ConversionReport::InputDamaged, inPath, QStringLiteral("对象读取失败"));
    return closed && success && writeOk ? 0 : -1;
}
