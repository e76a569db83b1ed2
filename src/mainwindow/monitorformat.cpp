/*
 * Turns monitor records and event-log rows into table texts and writes them out as CSV or
 * tab-aligned text. The column formatters write straight into preallocated strings, since every
 * monitor row passes through them. writeCanFile opens the file, writes the header with
 * writeCanHeader, then the rows with writeCanRows, which takes each cell from
 * CanMonitorModel::cellText, and finally checks both the stream and the file for errors.
 * writeEventModel copies any item model's headers and cells to a stream.
 */
#include "mainwindow/monitorformat.h"

#include "can/monitortime.h"
#include "mainwindow/canmonitormodel.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QTextStream>

#include <array>

namespace MonitorFormat
{

namespace
{
// Indexed by a 4-bit value (0–15) to give its upper-case hexadecimal digit; idText, lengthText and
// dataText rely on it.
const char HexDigits[] = "0123456789ABCDEF";
constexpr int MaxFastNumber = 1000000; // numbers below this fill NumberDigits digits exactly
// Rows written between two flushes of a saved table: the file is the same, with far fewer writes.
constexpr int FlushRows = 512;

// Writes value as exactly digits decimal characters, filling from the right, then advances out
// past them; e.g. 42 with 6 digits gives "000042". A value with more digits than room loses its
// high digits, so callers keep it in range.
void appendDigits(QChar *&out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    out += digits;
}

QString headerText(const QAbstractItemModel *model, int column)
{
    return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}
} // namespace

const QStringList &canHeaders()
{
    static const QStringList headers = {QStringLiteral("序号"),   QStringLiteral("时间"),
                                        QStringLiteral("方向"),   QStringLiteral("帧ID"),
                                        QStringLiteral("帧类型"), QStringLiteral("帧格式"),
                                        QStringLiteral("长度"),   QStringLiteral("数据(十六进制)")};
    return headers;
}

const QList<int> &canColumnWidths()
{
    static const QList<int> widths = {70, 165, 55, 80, 55, 55, 50, 170};
    return widths;
}

const QStringList &eventHeaders()
{
    static const QStringList headers = {QStringLiteral("序号"), QStringLiteral("时间"),
                                        QStringLiteral("类型"), QStringLiteral("内容")};
    return headers;
}

const QList<int> &eventColumnWidths()
{
    static const QList<int> widths = {70, 165, 80, 400};
    return widths;
}

QString timeText(const QDateTime &time)
{
    return MonitorTime::text(MonitorTime::localMs(time));
}

QString numberText(int number)
{
    // Every monitor row is numbered: the usual range is written directly, without QString::arg.
    if (number < 0 || number >= MaxFastNumber)
        return QStringLiteral("%1").arg(number, NumberDigits, 10, QLatin1Char('0'));
    // Uninitialized is enough because appendDigits writes all NumberDigits characters; 1000000 and
    // negative numbers take the arg path above instead.
    QString text(NumberDigits, Qt::Uninitialized);
    QChar *p = text.data();
    appendDigits(p, number, NumberDigits);
    return text;
}

QString directionText(bool sent)
{
    return sent ? QStringLiteral("发送") : QStringLiteral("接收");
}

QString idText(quint32 canid)
{
    // Always 10 characters, "0x" and eight hex digits, most significant first: 0x123 becomes
    // "0x00000123", so every identifier has the same width.
    QString text(10, Qt::Uninitialized);
    QChar *p = text.data();
    p[0] = QLatin1Char('0');
    p[1] = QLatin1Char('x');
    for (int i = 0; i < 8; ++i)
        p[2 + i] = QLatin1Char(HexDigits[(canid >> (28 - 4 * i)) & 0xF]);
    return text;
}

QString frameTypeText(CanBusTypes::FrameType type)
{
    return type == CanBusTypes::StandardFrame ? QStringLiteral("标准帧") : QStringLiteral("扩展帧");
}

QString frameFormatText(CanBusTypes::FrameFormat format)
{
    return format == CanBusTypes::DataFrame ? QStringLiteral("数据帧") : QStringLiteral("远程帧");
}

QString lengthText(int length)
{
    // One shared text per single-digit length instead of a new string per row.
    static const std::array<QString, 16> digits = [] {
        std::array<QString, 16> texts;
        for (int i = 0; i < 16; ++i)
            texts[i] = QString(QLatin1Char(HexDigits[i]));
        return texts;
    }();
    // Lengths 0–15 reuse the shared one-character strings; anything else is formatted on the spot,
    // e.g. 20 gives "14".
    if (length >= 0 && length < 16)
        return digits[length];
    return QString::number(length, 16).toUpper();
}

QString dataText(const QByteArray &data)
{
    // Three characters per byte, all written below, so {0x1A, 0xFF} gives "1A FF " and an empty
    // array gives an empty string.
    QString text(data.size() * 3, Qt::Uninitialized);
    QChar *p = text.data();
    for (const char c : data) {
        const auto b = quint8(c);
        *p++ = QLatin1Char(HexDigits[b >> 4]);
        *p++ = QLatin1Char(HexDigits[b & 0xF]);
        *p++ = QLatin1Char(' ');
    }
    return text;
}

bool isCsvFileName(const QString &fileName)
{
    // Only a lower-case ".csv" ending selects CSV; "LOG.CSV" is written as tab-aligned text.
    return fileName.endsWith(QLatin1String(".csv"), Qt::CaseSensitive);
}

void writeCanHeader(QTextStream &out, bool csv)
{
    const QStringList &headers = canHeaders();
    for (int c = 0; c < headers.size(); ++c) {
        if (c > 0) {
            // In the text form, extra tabs keep the first headers over their wider cells: three
            // before the time and direction headers, two before the identifier, one elsewhere.
            if (csv)
                out << ',';
            else if (c <= 2)
                out << "\t\t\t";
            else if (c == 3)
                out << "\t\t";
            else
                out << '\t';
        }
        out << headers.at(c);
    }
    out << '\n';
}

void writeCanRows(QTextStream &out, const MonitorRecord *rows, int count, bool csv)
{
    const QChar separator = csv ? QLatin1Char(',') : QLatin1Char('\t');
    for (int r = 0; r < count; ++r) {
        bool firstCell = true;
        for (int c = 0; c < CanColumnCount; ++c) {
            const QString cell = CanMonitorModel::cellText(rows[r], c);
            // Empty cells are skipped rather than written as empty fields, so such a row has fewer
            // separators than the header has columns.
            if (cell.isEmpty())
                continue;
            if (!firstCell)
                out << separator;
            out << cell;
            firstCell = false;
        }
        out << '\n';
        // Flushes after every 512th row (r = 511, 1023, …), and once more after the loop for the
        // remainder.
        if (r % FlushRows == FlushRows - 1)
            out.flush();
    }
    out.flush();
}

bool writeCanFile(const QString &fileName, const MonitorRecord *rows, int count, QString *errorText)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    writeCanHeader(out, isCsvFileName(fileName));
    writeCanRows(out, rows, count, isCsvFileName(fileName));
    out.flush();
    // A full disk shows in the stream or in the file's error; a partial file is not a saved table.
    const bool ok = out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError && file.flush();
    if (!ok && errorText)
        *errorText = file.errorString();
    // The file's error is read again after close, because close writes out what is still buffered
    // and can fail there.
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

void writeEventModel(QTextStream &out, const QAbstractItemModel *model)
{
    const int columns = model->columnCount();
    for (int c = 0; c < columns; ++c) {
        // Every header is followed by a tab; the first gets three more and the second one more,
        // lining them up over the wider number and time cells.
        out << headerText(model, c) << '\t';
        if (c == 0)
            out << "\t\t\t";
        else if (c == 1)
            out << '\t';
    }
    out << '\n';
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < columns; ++c)
            out << model->data(model->index(r, c)).toString() << '\t';
        out << '\n';
    }
    out.flush();
}

} // namespace MonitorFormat
