/*
 * Writes CAN frames as ASC text lines, buffered in memory and written to the file in chunks of
 * about 1 MiB. open truncates the file and resets the counters. The header is built once by
 * addHeader, on the first write or at close, from the measurement start given to open. write
 * appends one line per frame and flushes whenever the buffer reaches WriteChunk. close adds the
 * header even when no frame came, flushes and closes the file.
 */
#include "formats/ascwriter.h"

#include "formats/blfconverter.h"
#include "formats/logtext.h"

using namespace LogText;

AscWriter::~AscWriter()
{
    if (file.isOpen())
        close();
}

void AscWriter::appendLine(QByteArray &out, const LogFrame &f)
{
    // The identifier is cut to 29 bits, and the channel is written counting from 1, so channel 0
    // prints "1".
    const quint32 id = f.canid & 0x1FFFFFFF;
    appendSeconds(out, f.timeNs);
    out.append(' ');
    appendUnsigned(out, quint64(f.channel) + 1);
    out.append("  ", 2);
    appendHex(out, id);
    if (f.extended)
        out.append('x');
    out.append(' ');
    out.append(f.sent ? "\tTx" : "\tRx", 3);
    out.append(f.remote ? "  r " : "  d ", 4);
    appendUnsigned(out, f.length);
    out.append(' ');
    // A remote frame keeps its DLC but prints no bytes; data frames print at most MaxData bytes,
    // even when the length says more.
    if (!f.remote)
        appendDataBytes(out, f.data, qMin<int>(f.length, LogFrame::MaxData));
    out.append("ID = ", 5);
    appendUnsigned(out, id);
    out.append("dec\n", 4);
}

bool AscWriter::open(const QString &path, const QDateTime &measurementStart)
{
    error.clear();
    frames = 0;
    written = 0;
    text.clear();
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(file.errorString());
    start = measurementStart;
    headerDone = false;
    return true;
}

void AscWriter::addHeader()
{
    // Written with the first frames (or at close), when the owner knows the time zero.
    if (headerDone)
        return;
    // Set first, so later writes and close leave the header alone.
    headerDone = true;
    const QDateTime &measurementStart = start;
    VBLFileStatisticsEx stats;
    stats.mStatisticsSize = BlfFormat::StatisticsSize;
    // These become the "// version 5.0.5" line of the header.
    stats.mApplicationMajor = 5;
    stats.mApplicationMinor = 0;
    stats.mApplicationBuild = 5;
    // Without a valid start, the time fields keep the values VBLFileStatisticsEx is constructed
    // with.
    if (measurementStart.isValid()) {
        BlfSystemTime &t = stats.mMeasurementStartTime;
        const QDate d = measurementStart.date();
        const QTime tm = measurementStart.time();
        t.wYear = quint16(d.year());
        t.wMonth = quint16(d.month());
        t.wDayOfWeek = quint16(d.dayOfWeek()); // the header's day names count Monday as 1
        t.wDay = quint16(d.day());
        t.wHour = quint16(tm.hour());
        t.wMinute = quint16(tm.minute());
        t.wSecond = quint16(tm.second());
        t.wMilliseconds = quint16(tm.msec());
    }
    // Prepended, so the header lands ahead of any line already waiting in the buffer.
    text.prepend(BlfConverter::ascHeader(stats));
}

bool AscWriter::write(const LogFrame *in, int count)
{
    if (!file.isOpen())
        return fail(QStringLiteral("file not open"));
    addHeader();
    for (int i = 0; i < count; ++i) {
        appendLine(text, in[i]);
        // Flushes in the middle of a batch; on failure the batch is not added to the frame count.
        if (text.size() >= WriteChunk && !flush())
            return false;
    }
    frames += count;
    return true;
}

bool AscWriter::flush()
{
    if (text.isEmpty())
        return true;
    // A short write counts as a failure, and the text is kept rather than cleared.
    if (file.write(text) != text.size())
        return fail(file.errorString());
    // written counts the bytes handed to the file and is what fileSize reports.
    written += text.size();
    text.clear();
    return true;
}

bool AscWriter::close()
{
    // A second close only reports whether an error was recorded.
    if (!file.isOpen())
        return error.isEmpty();
    addHeader();
    // The final flush is skipped once an error is already set, but the file is still closed.
    bool ok = error.isEmpty() && flush();
    file.close();
    if (file.error() != QFileDevice::NoError)
        ok = fail(file.errorString());
    return ok && error.isEmpty();
}
