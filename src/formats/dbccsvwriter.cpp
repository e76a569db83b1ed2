#include "formats/dbccsvwriter.h"

#include "formats/dbcparser.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QTextCodec>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
const char PlayHeader[] = "时间标识,帧ID,帧格式,帧类型,数据长度,数据,消息名称,发射节点,接收节点,描述,,,\n";
const char DetailHeaderA[] = "No,MsgName,Order,MsgID(Hex),DLC,Sender,Tx,CycleTime(ms),";
const char DetailHeaderB[] = "SignalName,Startbit,Length,Factor,Offset,InitialValue,Unit,Min,Max,";
const char DetailHeaderC[] = "Receiver,Comment,VALTable,Multiplexor,Vtype,,,,\n";
const char TimeFormat[] = "yyyy-MM-ddThh:mm:ss.zzz";
constexpr int InitialValueDigits = 6;
constexpr int WriteChunkChars = 1 << 18;

QTextCodec *codecFor(const QByteArray &name)
{
    QTextCodec *codec = QTextCodec::codecForName(name);
    return codec ? codec : QTextCodec::codecForName("UTF-8");
}

// A field text must not open a new CSV column.
QString csvSafe(QString text)
{
    text.replace(QLatin1Char(','), QChar(0xFF0C)); // full-width comma
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

// Raw lines of a file, without their line ends, with the byte count read after each.
struct RawLines {
    QByteArray data;
    QVector<QPair<int, int>> spans; // start, length (without "\n" / "\r\n")
};

bool readLines(const QString &path, RawLines *out, ConversionReport *report)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "cannot open" << path;
        if (report)
            report->fail(ConversionReport::InputUnreadable, path, file.errorString());
        return false;
    }
    out->data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qWarning() << "cannot read" << path;
        if (report)
            report->fail(ConversionReport::InputUnreadable, path, file.errorString());
        return false;
    }
    const char *d = out->data.constData();
    const int n = out->data.size();
    int start = 0;
    while (start < n) {
        const char *nl = static_cast<const char *>(memchr(d + start, '\n', size_t(n - start)));
        const int end = nl ? int(nl - d) : n;
        int len = end - start;
        if (len > 0 && d[start + len - 1] == '\r')
            --len;
        out->spans.append(qMakePair(start, len));
        start = end + 1;
    }
    return true;
}

class CsvOutput
{
public:
    CsvOutput(const QString &path, QTextCodec *codec) : file(path), codec(codec) {}
    bool open(ConversionReport *report) { return ConversionReport::openOutput(file, report); }
    void write(const QString &text)
    {
        pending += text;
        flushIfFull();
    }
    // Text appended here goes out with the next flush.
    QString &buffer() { return pending; }
    void flushIfFull()
    {
        if (pending.size() >= WriteChunkChars)
            flush();
    }
    void flush()
    {
        if (pending.isEmpty())
            return;
        const QByteArray bytes = codec->fromUnicode(pending);
        if (file.write(bytes) != bytes.size())
            ok = false;
        pending.resize(0); // keeps its capacity
    }
    bool close(ConversionReport *report)
    {
        flush();
        file.close();
        return ConversionReport::checkOutput(file, ok, report);
    }

private:
    QFile file;
    QTextCodec *codec;
    QString pending;
    bool ok = true;
};

} // namespace

// ---- detailed format -------------------------------------------------------------------------
//
// The whole file is decoded once into one text (line by line, so that each line decodes as it would
// alone); every later step works on views into that text, without a string per field, and text is
// appended in runs rather than character by character.

namespace
{
using Fields = QVarLengthArray<QStringView, 8>;

inline bool isSeparator(QChar c)
{
    const ushort u = c.unicode();
    return u <= ' ' && (u == ' ' || u == '\t' || u == '\r' || u == '\n');
}

// The first fields of a line (at most maxFields), separated by blanks, tabs or line-end characters (runs of
// them count as one separator); rest is the text after the last field taken.
void splitFields(QStringView line, int maxFields, Fields *out, QStringView *rest = nullptr)
{
    out->clear();
    const QChar *p = line.data();
    const int n = int(line.size());
    int i = 0;
    while (out->size() < maxFields) {
        while (i < n && isSeparator(p[i]))
            ++i;
        if (i >= n)
            break;
        const int start = i;
        while (i < n && !isSeparator(p[i]))
            ++i;
        out->append(line.mid(start, i - start));
    }
    if (rest)
        *rest = line.mid(i);
}

bool hasField(QStringView text)
{
    for (const QChar c : text) {
        if (!isSeparator(c))
            return true;
    }
    return false;
}

// Writes value's decimal digits at the end of digits; returns where they start.
int formatNumber(QChar (&digits)[24], qint64 value)
{
    int n = 24;
    const bool negative = value < 0;
    quint64 v = negative ? quint64(0) - quint64(value) : quint64(value);
    do {
        digits[--n] = QLatin1Char(char('0' + v % 10));
        v /= 10;
    } while (v);
    if (negative)
        digits[--n] = QLatin1Char('-');
    return n;
}

void appendNumber(QString *out, qint64 value)
{
    QChar digits[24];
    const int n = formatNumber(digits, value);
    out->append(digits + n, 24 - n);
}

// The number a text holds as QString::toDouble reads it after trimming, 0 when it holds none. Plain
// decimals ("-40", "0.125") take a quick path with the same correctly rounded result.
double toNumber(QStringView text)
{
    text = text.trimmed();
    const int n = int(text.size());
    if (n > 0 && n < 40) {
        char buffer[40];
        bool digits = false;
        bool plain = true;
        bool dot = false;
        for (int i = 0; i < n && plain; ++i) {
            const ushort u = text.at(i).unicode();
            if (u >= '0' && u <= '9') {
                digits = true;
            } else if (u == '.' && !dot && digits) {
                dot = true;
                digits = false; // a digit must follow the point
            } else if (!((u == '-' || u == '+') && i == 0)) {
                plain = false;
            }
            buffer[i] = char(u);
        }
        if (plain && digits) {
            // Locale-independent and correctly rounded, as QString::toDouble.
            const char *first = buffer[0] == '+' ? buffer + 1 : buffer;
            double v = 0;
            const auto result = std::from_chars(first, buffer + n, v);
            if (result.ec == std::errc() && result.ptr == buffer + n)
                return v;
        }
    }
    bool ok = false;
    const double v = text.toString().toDouble(&ok);
    return ok ? v : 0.0;
}

// QString::number(value, 'g', 6), with integers below a million written directly.
void appendInitialValue(QString *out, double value)
{
    if (value == 0.0) {
        out->append(QLatin1Char('0'));
        return;
    }
    if (value > -999999.5 && value < 999999.5 && value == std::floor(value)) {
        appendNumber(out, qint64(value));
        return;
    }
    out->append(QString::number(value, 'g', InitialValueDigits));
}

// Writes into a QString through a pointer after making room for at most bound characters; the string
// gets its final length when the writer goes.
class RowWriter
{
public:
    RowWriter(QString &text, int bound) : text(text)
    {
        const int begin = text.size();
        text.resize(begin + bound);
        p = text.data() + begin;
    }
    ~RowWriter() { text.resize(int(p - text.constData())); }
    RowWriter(const RowWriter &) = delete;
    RowWriter &operator=(const RowWriter &) = delete;

    void put(QChar c) { *p++ = c; }
    void put(QStringView v)
    {
        if (v.isEmpty())
            return; // an empty view may have no data at all
        std::memcpy(static_cast<void *>(p), v.data(), size_t(v.size()) * sizeof(QChar));
        p += v.size();
    }
    void put(QLatin1String s)
    {
        for (const char c : s)
            *p++ = QLatin1Char(c);
    }
    void number(qint64 value)
    {
        QChar digits[24];
        const int n = formatNumber(digits, value);
        put(QStringView(digits + n, 24 - n));
    }
    // Leaves out the characters drop() accepts and writes the others through map().
    template <typename Drop, typename Map> void mapped(QStringView v, Drop drop, Map map)
    {
        for (const QChar c : v) {
            if (!drop(c))
                *p++ = map(c);
        }
    }

private:
    QString &text;
    QChar *p = nullptr;
};

// Characters written into a CSV field: a comma would open a new column, a line end a new row.
inline QChar csvChar(QChar c)
{
    return c == QLatin1Char(',') ? QChar(0xFF0C) : c;
}

inline bool isLineEnd(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// A decimal group key, as QString::toULongLong reads it.
bool isNumericKey(QStringView key)
{
    if (key.isEmpty())
        return false;
    if (key.size() <= 19) {
        bool digitsOnly = true;
        for (const QChar c : key)
            digitsOnly = digitsOnly && c.unicode() >= '0' && c.unicode() <= '9';
        if (digitsOnly)
            return true;
    }
    bool ok = false;
    key.toString().toULongLong(&ok);
    return ok;
}

// The DBC identifier of a message line (decimal digits); false when it does not fit 64 bits.
bool identifierValue(QStringView digits, quint64 *id)
{
    quint64 v = 0;
    for (const QChar c : digits) {
        const quint64 d = c.unicode() - '0';
        if (v > (std::numeric_limits<quint64>::max() - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *id = v;
    return true;
}

bool isAscii(const char *p, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, p + i, sizeof(word));
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; i < n; ++i) {
        if (uchar(p[i]) >= 0x80)
            return false;
    }
    return true;
}

struct DetailGroup {
    QStringView key;
    int messageLine = -1;
    QVector<int> lines; // signal lines and the signal and message attribute lines, in file order
};

// A signal comment, value table or start value line of a group: the signal it names and what follows.
struct Annotation {
    DbcParser::LineKind kind = DbcParser::OtherLine;
    QStringView name;
    QStringView rest;  // comment, value table: the fields after the name
    QStringView value; // start value: the one field after the name (empty when there are more or none)
};

struct RowSpan {
    int startBit;
    int order;
    int start;
    int length;
};

class DetailReader
{
public:
    DetailReader(QTextCodec *codec, const RawLines &raw) : codec(codec), raw(raw) {}
    void decode();
    void group();
    qint64 groupCount() const { return groups.size(); }
    void write(CsvOutput *out, const DbcCsvWriter::Progress &progress, ConversionReport *report);

private:
    QStringView line(int i) const
    {
        return QStringView(text).mid(lineSpans.at(i).first, lineSpans.at(i).second);
    }
    void writeGroup(const DetailGroup &g, CsvOutput *out, qint64 *rowNumber, ConversionReport *report);

    QTextCodec *codec;
    const RawLines &raw;
    QString text; // every line decoded, ";" removed
    QVector<QPair<int, int>> lineSpans;
    QVector<quint8> kinds; // of each line as read (with its ";")
    QVector<DetailGroup> groups;
    QString defaultStartValue;
    QString defaultSendType;
    QString defaultCycleTime;
    // Reused from group to group.
    QVector<Annotation> annotations;
    QVector<int> signalLines;
    QVector<RowSpan> rowSpans;
    QString rowText;
};

void DetailReader::decode()
{
    const char *data = raw.data.constData();
    text.reserve(raw.data.size());
    lineSpans.reserve(raw.spans.size());
    kinds.reserve(raw.spans.size());
    for (const auto &span : raw.spans) {
        const char *p = data + span.first;
        const int start = text.size();
        if (isAscii(p, span.second))
            text.append(QLatin1String(p, span.second));
        else
            text.append(codec->toUnicode(p, span.second));
        const QStringView decoded = QStringView(text).mid(start);
        kinds.append(quint8(DbcParser::lineKind(decoded)));
        // The fields are read without the ";" that ends attribute and comment lines.
        int kept = int(decoded.indexOf(QLatin1Char(';')));
        if (kept >= 0) {
            QChar *d = text.data() + start;
            for (int k = kept; k < decoded.size(); ++k) {
                if (d[k] != QLatin1Char(';'))
                    d[kept++] = d[k];
            }
            text.resize(start + kept);
        } else {
            kept = int(decoded.size());
        }
        lineSpans.append(qMakePair(start, kept));
    }
}

void DetailReader::group()
{
    QHash<QStringView, int> index;
    QStringView key;
    int current = -1;
    Fields f;
    for (int i = 0; i < lineSpans.size(); ++i) {
        const auto kind = DbcParser::LineKind(kinds.at(i));
        if (kind == DbcParser::SignalLine) {
            if (current >= 0)
                groups[current].lines.append(i);
            continue;
        }
        if (kind == DbcParser::DefaultStartValue || kind == DbcParser::DefaultSendType ||
            kind == DbcParser::DefaultCycleTime) {
            splitFields(line(i), std::numeric_limits<int>::max(), &f);
            QString value = f.size() >= 3 ? f.last().toString() : QString();
            if (kind == DbcParser::DefaultSendType) {
                value.remove(QLatin1Char('"'));
                defaultSendType = value;
            } else if (kind == DbcParser::DefaultStartValue) {
                defaultStartValue = value;
            } else {
                defaultCycleTime = value;
            }
            continue;
        }
        // The key is field 1, 2 or 3: four fields are enough to find it.
        splitFields(line(i), 4, &f);
        if (f.size() >= 2) {
            int keyField = 1;
            if (kind == DbcParser::SignalComment)
                keyField = 2;
            else if (kind == DbcParser::SignalStartValue || kind == DbcParser::MessageSendType ||
                     kind == DbcParser::MessageCycleTime)
                keyField = 3;
            const QStringView newKey = keyField < f.size() ? f.at(keyField) : QStringView();
            if (newKey != key) {
                key = newKey;
                if (isNumericKey(key)) {
                    auto it = index.find(key);
                    if (it == index.end()) {
                        it = index.insert(key, groups.size());
                        DetailGroup g;
                        g.key = key;
                        groups.append(g);
                    }
                    current = it.value();
                } else {
                    current = -1;
                    if (kind != DbcParser::OtherLine)
                        qCritical().noquote() << "dbcMapping Error: line" << line(i) << "key" << key;
                }
            }
        }
        if (current < 0)
            continue;
        switch (kind) {
        case DbcParser::MessageLine:
            if (groups[current].messageLine < 0)
                groups[current].messageLine = i;
            break;
        case DbcParser::SignalComment:
        case DbcParser::ValueTable:
        case DbcParser::SignalStartValue:
        case DbcParser::MessageSendType:
        case DbcParser::MessageCycleTime:
            groups[current].lines.append(i);
            break;
        default:
            break;
        }
    }
    // Groups in the order of their keys as text ("100" before "2").
    std::sort(groups.begin(), groups.end(),
              [](const DetailGroup &a, const DetailGroup &b) { return a.key < b.key; });
    qDebug() << "dbcMapping Size" << groups.size();
}

void DetailReader::write(CsvOutput *out, const DbcCsvWriter::Progress &progress, ConversionReport *report)
{
    const qint64 total = groups.size();
    out->write(DbcCsvWriter::detailHeader());
    qint64 rowNumber = 0;
    qint64 done = 0;
    rowText.reserve(1 << 16);
    for (const DetailGroup &g : qAsConst(groups)) {
        if (progress)
            progress(++done, total);
        writeGroup(g, out, &rowNumber, report);
    }
}

void DetailReader::writeGroup(const DetailGroup &g, CsvOutput *out, qint64 *rowNumber,
                              ConversionReport *report)
{
    if (g.messageLine < 0)
        return;
    DbcMessageFields message;
    quint64 id = 0;
    if (!DbcParser::parseMessageFields(line(g.messageLine), &message) || !identifierValue(message.id, &id))
        return;
    // The DLC decides where Motorola signals wrap: one outside 0 to 64 bytes is damaged input.
    bool dlcOk = !message.dlc.isEmpty();
    for (const QChar c : message.dlc)
        dlcOk = dlcOk && c.unicode() >= '0' && c.unicode() <= '9';
    const int dlc = dlcOk ? message.dlc.toString().toInt(&dlcOk) : -1;
    if (!dlcOk || dlc < 0 || dlc > DbcCsvWriter::MaxDlc) {
        if (report)
            report->warn(QStringLiteral("报文 %1（%2）的 DLC \"%3\" 不在 0～64 之内：已跳过")
                             .arg(message.name.toString(), message.id.toString(), message.dlc.toString()));
        return;
    }

    Fields f;
    QStringView rest;
    QString sendType;
    QString cycleTime;
    bool sendTypeSeen = false;
    bool cycleTimeSeen = false;
    annotations.resize(0);
    signalLines.resize(0);
    const auto quote = [](QChar c) { return isSeparator(c) || c == QLatin1Char('"'); };
    for (const int i : g.lines) {
        const auto kind = DbcParser::LineKind(kinds.at(i));
        switch (kind) {
        case DbcParser::SignalLine:
            signalLines.append(i);
            break;
        case DbcParser::MessageSendType:
        case DbcParser::MessageCycleTime: {
            // The fields after the identifier, one after another, without quotes.
            bool &seen = kind == DbcParser::MessageSendType ? sendTypeSeen : cycleTimeSeen;
            if (!seen) {
                splitFields(line(i), 4, &f, &rest);
                QString &value = kind == DbcParser::MessageSendType ? sendType : cycleTime;
                for (const QChar c : rest) {
                    if (f.size() == 4 && !quote(c))
                        value.append(c);
                }
            }
            seen = true;
            break;
        }
        case DbcParser::SignalComment:
        case DbcParser::ValueTable: {
            const int nameField = kind == DbcParser::SignalComment ? 3 : 2;
            splitFields(line(i), nameField + 1, &f, &rest);
            if (f.size() > nameField)
                annotations.append(Annotation{kind, f.at(nameField), rest, QStringView()});
            break;
        }
        case DbcParser::SignalStartValue:
            splitFields(line(i), 6, &f, &rest);
            if (f.size() > 4)
                annotations.append(Annotation{kind, f.at(4), QStringView(),
                                              f.size() == 6 && !hasField(rest) ? f.at(5) : QStringView()});
            break;
        default:
            break;
        }
    }
    if (sendType.isEmpty())
        sendType = defaultSendType;
    if (cycleTime.isEmpty())
        cycleTime = defaultCycleTime;

    // The columns every row of this message shares: the name, then (after the byte order) the rest.
    QString tail;
    tail.append(QLatin1Char(','));
    tail.append(DbcParser::identifierText(id));
    tail.append(QLatin1Char(','));
    tail.append(message.dlc);
    tail.append(QLatin1Char(','));
    tail.append(message.transmitter);
    tail.append(QLatin1Char(','));
    tail.append(sendType);
    tail.append(QLatin1Char(','));
    tail.append(cycleTime);
    tail.append(QLatin1Char(','));
    const double defaultStart = toNumber(defaultStartValue);

    rowSpans.resize(0);
    rowText.resize(0);
    QString &t = rowText;
    for (const int i : qAsConst(signalLines)) {
        DbcSignalFields s;
        if (!DbcParser::parseSignalFields(line(i), &s)) {
            qDebug() << "signal skipped:" << line(i);
            continue;
        }
        const Annotation *comment = nullptr;
        const Annotation *valueTable = nullptr;
        const Annotation *startValue = nullptr;
        for (const Annotation &a : qAsConst(annotations)) {
            if (a.name != s.name)
                continue;
            if (a.kind == DbcParser::SignalComment && !comment)
                comment = &a;
            else if (a.kind == DbcParser::ValueTable && !valueTable)
                valueTable = &a;
            else if (a.kind == DbcParser::SignalStartValue && !startValue)
                startValue = &a;
        }
        // The start value is the one field after the signal name; more fields do not read as a number.
        const double rawStart = startValue ? toNumber(startValue->value) : defaultStart;
        const double initial = toNumber(s.offset) + toNumber(s.factor) * rawStart;
        const int startBit = s.intel ? s.startBit : DbcParser::motorolaLsbStartBit(s.startBit, s.length, dlc);

        QString initialText;
        if (!(initial == 0.0 ||
              (initial > -999999.5 && initial < 999999.5 && initial == std::floor(initial))))
            appendInitialValue(&initialText, initial);
        const int start = t.size();
        {
            const int bound =
                int(message.name.size() + tail.size() + s.name.size() + s.factor.size() + s.offset.size() +
                    initialText.size() + s.unit.size() + s.minimum.size() + s.maximum.size() +
                    s.receivers.size() + (comment ? comment->rest.size() : 0) +
                    (valueTable ? valueTable->rest.size() : 0) + s.multiplexIndicator.size()) +
                96;
            RowWriter w(t, bound);
            const auto comma = QLatin1Char(',');
            w.put(message.name);
            w.put(comma);
            w.put(s.intel ? QLatin1String("Intel") : QLatin1String("Motorola"));
            w.put(tail);
            w.put(s.name);
            w.put(comma);
            w.number(startBit);
            w.put(comma);
            w.number(s.length);
            w.put(comma);
            w.put(s.factor);
            w.put(comma);
            w.put(s.offset);
            w.put(comma);
            if (initialText.isEmpty())
                w.number(qint64(initial));
            else
                w.put(initialText);
            w.put(comma);
            w.mapped(s.unit, isLineEnd, csvChar);
            w.put(comma);
            w.put(s.minimum);
            w.put(comma);
            w.put(s.maximum);
            w.put(comma);
            w.mapped(
                s.receivers,
                [](QChar c) {
                    const ushort u = c.unicode();
                    return u == ';' || u == ' ' || u == '\t' || u == '\r';
                },
                [](QChar c) { return c == QLatin1Char(',') ? QChar(QLatin1Char('|')) : c; });
            w.put(comma);
            // Fields after the signal name, one after another (the rest of the line without separators).
            if (comment)
                w.mapped(
                    comment->rest, [](QChar c) { return isSeparator(c) || c == QLatin1Char('"'); }, csvChar);
            w.put(comma);
            if (valueTable)
                w.mapped(valueTable->rest, isSeparator, csvChar);
            w.put(comma);
            w.put(s.multiplexIndicator);
            w.put(comma);
        }
        rowSpans.append(RowSpan{startBit, rowSpans.size(), start, t.size() - start});
    }
    // Signals sharing a start bit (multiplexed) keep their file order.
    std::sort(rowSpans.begin(), rowSpans.end(), [](const RowSpan &a, const RowSpan &b) {
        return a.startBit != b.startBit ? a.startBit < b.startBit : a.order < b.order;
    });
    int bound = 0;
    for (const RowSpan &row : qAsConst(rowSpans))
        bound += row.length + 24;
    {
        RowWriter w(out->buffer(), bound);
        for (const RowSpan &row : qAsConst(rowSpans)) {
            w.number(++*rowNumber);
            w.put(QLatin1Char(','));
            w.put(QStringView(t.constData() + row.start, row.length));
            w.put(QLatin1Char('\n'));
        }
    }
    out->flushIfFull();
}
} // namespace

QString DbcCsvWriter::playOutputPath(const QString &dbcPath, const QString &csvDir)
{
    return QStringLiteral("%1/%2.csv").arg(csvDir, dbcPath.mid(dbcPath.lastIndexOf(QLatin1Char('/')) + 1));
}

QString DbcCsvWriter::detailOutputPath(const QString &dbcPath, const QString &csvDir)
{
    return QStringLiteral("%1/%2-Detail.csv")
        .arg(csvDir, dbcPath.mid(dbcPath.lastIndexOf(QLatin1Char('/')) + 1));
}

bool DbcCsvWriter::isFillPattern(const QString &pattern)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?:[0-9A-Fa-f]{2})+(?:\\s+(?:[0-9A-Fa-f]{2})+)*\\s*$"));
    return re.match(pattern).hasMatch();
}

QString DbcCsvWriter::playHeader()
{
    return QString::fromUtf8(PlayHeader);
}

QString DbcCsvWriter::detailHeader()
{
    return QString::fromUtf8(DetailHeaderA) + QString::fromUtf8(DetailHeaderB) +
           QString::fromUtf8(DetailHeaderC);
}

int DbcCsvWriter::convertPlay(const QString &inPath, const QString &outPath, const Options &options,
                              const Progress &progress, ConversionReport *report)
{
    QTextCodec *codec = codecFor(options.codec);
    // The input is read before the output is opened: an unreadable DBC leaves an earlier CSV as it was.
    RawLines raw;
    if (!readLines(inPath, &raw, report))
        return -1;
    CsvOutput out(outPath, codec);
    if (!out.open(report))
        return -1;
    const qint64 total = raw.data.size();
    if (progress)
        progress(0, total);

    QVector<QString> lines;
    lines.reserve(raw.spans.size());
    for (const auto &span : raw.spans)
        lines.append(codec->toUnicode(raw.data.constData() + span.first, span.second));

    // Message comments: the first "CM_ BO_ <id>" line of each identifier.
    QHash<QString, QString> comments;
    for (const QString &line : lines) {
        if (DbcParser::lineKind(line) != DbcParser::MessageComment)
            continue;
        const QStringList f = DbcParser::fields(line);
        if (f.size() < 4 || comments.contains(f.at(2)))
            continue;
        QString text = DbcParser::joinFrom(f, 3);
        text.remove(QLatin1Char(';'));
        text.remove(QLatin1Char('"'));
        comments.insert(f.at(2), csvSafe(text));
    }

    QString fill = options.fillPattern;
    fill.remove(QLatin1Char(' '));
    out.write(playHeader());
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (progress)
            progress(raw.spans.at(i).first + raw.spans.at(i).second, total);
        if (DbcParser::lineKind(line) != DbcParser::MessageLine)
            continue;
        const QStringList f = DbcParser::fields(line);
        if (f.size() < 5)
            continue;
        bool ok = false;
        const quint64 id = f.at(1).toULongLong(&ok);
        qDebug() << "list" << f << "ok" << ok;
        if (!ok)
            continue;
        QString receivers;
        if (i + 1 < lines.size()) {
            const QString &next = lines.at(i + 1);
            const DbcParser::LineKind nextKind = DbcParser::lineKind(next);
            if (nextKind == DbcParser::SignalLine) {
                const QStringList nf = DbcParser::fields(next);
                receivers = nf.isEmpty() ? QString() : nf.last();
                receivers.remove(QLatin1Char(';'));
                receivers.replace(QLatin1Char(','), QLatin1Char('|'));
            }
            // A following message line is a message of its own, not this one's signal line.
            if (nextKind != DbcParser::MessageLine)
                ++i;
        }
        QString name = f.at(2);
        name.remove(QLatin1Char(':'));
        bool dlcOk = false;
        const int dlc = f.at(3).toInt(&dlcOk);
        if (!dlcOk || dlc < 0 || dlc > MaxDlc) {
            // The data column is 2 x DLC characters: a DLC outside 0 to 64 bytes is damaged input.
            if (report)
                report->warn(QStringLiteral("报文 %1（%2）的 DLC \"%3\" 不在 0～64 之内：已跳过")
                                 .arg(name, f.at(1), f.at(3)));
            continue;
        }
        const QDateTime now = options.fixedTime.isValid() ? options.fixedTime : QDateTime::currentDateTime();
        out.write(QStringLiteral("%1,%2,数据帧,%3,%4,%5,%6,%7,%8,%9\n")
                      .arg(now.toString(QLatin1String(TimeFormat)), DbcParser::identifierText(id),
                           DbcParser::isExtended(id) ? QStringLiteral("扩展帧") : QStringLiteral("标准帧"),
                           f.at(3), fill.left(2 * dlc), name, f.at(4), receivers, comments.value(f.at(1))));
    }
    if (progress)
        progress(total, total);
    return out.close(report) ? 0 : -1;
}

int DbcCsvWriter::convertDetail(const QString &inPath, const QString &outPath, const Options &options,
                                const Progress &progress, ConversionReport *report)
{
    QTextCodec *codec = codecFor(options.codec);
    RawLines raw;
    if (!readLines(inPath, &raw, report))
        return -1;
    DetailReader reader(codec, raw);
    reader.decode();
    // First pass: the lines of each message, keyed by its identifier text (in the order of the keys as text).
    reader.group();
    if (progress)
        progress(0, reader.groupCount());
    CsvOutput out(outPath, codec);
    if (!out.open(report))
        return -1;
    reader.write(&out, progress, report);
    return out.close(report) ? 0 : -1;
}
