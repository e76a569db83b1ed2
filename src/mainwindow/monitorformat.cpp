#include "mainwindow/monitorformat.h"

#include <QAbstractItemModel>
#include <QTextStream>

#include <array>

namespace MonitorFormat
{

namespace
{
const char HexDigits[] = "0123456789ABCDEF";
constexpr int MaxFastNumber = 1000000; // numbers below this fill NumberDigits digits exactly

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

QString timeOfDayText(int msOfDay)
{
    QString text(12, Qt::Uninitialized);
    QChar *p = text.data();
    appendDigits(p, msOfDay / 3600000, 2);
    *p++ = QLatin1Char(':');
    appendDigits(p, msOfDay / 60000 % 60, 2);
    *p++ = QLatin1Char(':');
    appendDigits(p, msOfDay / 1000 % 60, 2);
    *p++ = QLatin1Char('.');
    appendDigits(p, msOfDay % 1000, 3);
    return text;
}

QString timeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
}

QString numberText(int number)
{
    // Every monitor row is numbered: the usual range is written directly, without QString::arg.
    if (number < 0 || number >= MaxFastNumber)
        return QStringLiteral("%1").arg(number, NumberDigits, 10, QLatin1Char('0'));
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
    if (length >= 0 && length < 16)
        return digits[length];
    return QString::number(length, 16).toUpper();
}

QString dataText(const QByteArray &data)
{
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

QStringList canRowTexts(int number, const QString &time, bool sent, const CanBusData &frame)
{
    return {numberText(number),
            time,
            directionText(sent),
            idText(frame.canid),
            frameTypeText(frame.frameType),
            frameFormatText(frame.frameFormat),
            lengthText(frame.data.size()),
            dataText(frame.data)};
}

bool isCsvFileName(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".csv"), Qt::CaseSensitive);
}

void writeCanHeader(QTextStream &out, const QAbstractItemModel *model, bool csv)
{
    const int columns = model->columnCount();
    int written = 0;
    for (int c = 0; c < columns; ++c) {
        const QString header = headerText(model, c);
        if (header.isEmpty())
            continue;
        if (written > 0) {
            if (csv)
                out << ',';
            else if (written <= 2)
                out << "\t\t\t";
            else if (written == 3)
                out << "\t\t";
            else
                out << '\t';
        }
        out << header;
        ++written;
    }
    out << '\n';
}

void writeCanRows(QTextStream &out, const QAbstractItemModel *model, bool csv, int first, int count)
{
    const int columns = model->columnCount();
    const int end = qMin(model->rowCount(), first + count);
    const QChar separator = csv ? QLatin1Char(',') : QLatin1Char('\t');
    for (int r = first; r < end; ++r) {
        bool firstCell = true;
        for (int c = 0; c < columns; ++c) {
            const QString cell = model->data(model->index(r, c)).toString();
            if (cell.isEmpty())
                continue;
            if (!firstCell)
                out << separator;
            out << cell;
            firstCell = false;
        }
        out << '\n';
        out.flush();
    }
}

void writeCanModel(QTextStream &out, const QAbstractItemModel *model, bool csv)
{
    writeCanHeader(out, model, csv);
    writeCanRows(out, model, csv, 0, model->rowCount());
}

void writeEventModel(QTextStream &out, const QAbstractItemModel *model)
{
    const int columns = model->columnCount();
    for (int c = 0; c < columns; ++c) {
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
