#include "formats/dbccsvwriter.h"

#include "formats/dbcparser.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QTextCodec>
#include <QVector>

#include <algorithm>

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

QString withoutQuotesAndBlanks(QString text)
{
    text.remove(QLatin1Char('"'));
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('\t'));
    return text;
}

// Raw lines of a file, without their line ends, with the byte count read after each.
struct RawLines {
    QByteArray data;
    QVector<QPair<int, int>> spans; // start, length (without "\n" / "\r\n")
};

bool readLines(const QString &path, RawLines *out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "cannot open" << path;
        return false;
    }
    out->data = file.readAll();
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
    bool open()
    {
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return true;
        qWarning() << "cannot open" << file.fileName();
        return false;
    }
    void write(const QString &text)
    {
        pending += text;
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
        pending.clear();
    }
    bool close()
    {
        flush();
        file.close();
        if (!ok || file.error() != QFileDevice::NoError) {
            qWarning() << "cannot write" << file.fileName();
            return false;
        }
        return true;
    }

private:
    QFile file;
    QTextCodec *codec;
    QString pending;
    bool ok = true;
};

struct MessageGroup {
    QString messageLine;
    QStringList signalLines;
    QVector<QStringList> signalComments;
    QVector<QStringList> valueTables;
    QVector<QStringList> startValues;
    QVector<QStringList> sendTypes;
    QVector<QStringList> cycleTimes;
};

double toNumber(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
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
                              const Progress &progress)
{
    QTextCodec *codec = codecFor(options.codec);
    // The input is read before the output is opened: an unreadable DBC leaves an earlier CSV as it was.
    RawLines raw;
    if (!readLines(inPath, &raw))
        return -1;
    CsvOutput out(outPath, codec);
    if (!out.open())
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
        const int dlc = qMax(0, f.at(3).toInt());
        const QDateTime now = options.fixedTime.isValid() ? options.fixedTime : QDateTime::currentDateTime();
        out.write(QStringLiteral("%1,%2,数据帧,%3,%4,%5,%6,%7,%8,%9\n")
                      .arg(now.toString(QLatin1String(TimeFormat)), DbcParser::identifierText(id),
                           DbcParser::isExtended(id) ? QStringLiteral("扩展帧") : QStringLiteral("标准帧"),
                           f.at(3), fill.left(2 * dlc), name, f.at(4), receivers, comments.value(f.at(1))));
    }
    if (progress)
        progress(total, total);
    return out.close() ? 0 : -1;
}

int DbcCsvWriter::convertDetail(const QString &inPath, const QString &outPath, const Options &options,
                                const Progress &progress)
{
    QTextCodec *codec = codecFor(options.codec);
    RawLines raw;
    if (!readLines(inPath, &raw))
        return -1;

    // First pass: the lines of each message, keyed by its identifier text (map order: as text).
    QMap<QString, MessageGroup> groups;
    QString defaultStartValue;
    QString defaultSendType;
    QString defaultCycleTime;
    QString key;
    MessageGroup *group = nullptr;
    for (const auto &span : raw.spans) {
        QString line = codec->toUnicode(raw.data.constData() + span.first, span.second);
        const DbcParser::LineKind kind = DbcParser::lineKind(line);
        line.remove(QLatin1Char(';'));
        const QStringList f = DbcParser::fields(line);
        if (kind == DbcParser::DefaultStartValue || kind == DbcParser::DefaultSendType ||
            kind == DbcParser::DefaultCycleTime) {
            QString value = f.size() >= 3 ? f.last() : QString();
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
        if (kind != DbcParser::SignalLine && f.size() >= 2) {
            int keyField = 1;
            if (kind == DbcParser::SignalComment)
                keyField = 2;
            else if (kind == DbcParser::SignalStartValue || kind == DbcParser::MessageSendType ||
                     kind == DbcParser::MessageCycleTime)
                keyField = 3;
            const QString newKey = f.value(keyField);
            if (newKey != key) {
                key = newKey;
                bool numeric = false;
                key.toULongLong(&numeric);
                if (numeric) {
                    group = &groups[key];
                } else {
                    group = nullptr;
                    if (kind != DbcParser::OtherLine)
                        qCritical() << "dbcMapping Error: line" << line << "key" << key;
                }
            }
        }
        if (!group)
            continue;
        switch (kind) {
        case DbcParser::MessageLine:
            if (group->messageLine.isEmpty())
                group->messageLine = line;
            break;
        case DbcParser::SignalLine:
            group->signalLines.append(line);
            break;
        case DbcParser::SignalComment:
            group->signalComments.append(f);
            break;
        case DbcParser::ValueTable:
            group->valueTables.append(f);
            break;
        case DbcParser::SignalStartValue:
            group->startValues.append(f);
            break;
        case DbcParser::MessageSendType:
            group->sendTypes.append(f);
            break;
        case DbcParser::MessageCycleTime:
            group->cycleTimes.append(f);
            break;
        default:
            break;
        }
    }
    qDebug() << "dbcMapping Size" << groups.size();
    const qint64 total = groups.size();
    if (progress)
        progress(0, total);

    CsvOutput out(outPath, codec);
    if (!out.open())
        return -1;
    out.write(detailHeader());

    qint64 rowNumber = 0;
    qint64 done = 0;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const MessageGroup &g = it.value();
        if (progress)
            progress(++done, total);
        DbcMessage message;
        if (g.messageLine.isEmpty() || !DbcParser::parseMessage(g.messageLine, &message))
            continue;
        const QString idText = DbcParser::identifierText(message.id);
        const int dlc = message.dlc.toInt();
        QString sendType;
        if (!g.sendTypes.isEmpty())
            sendType = withoutQuotesAndBlanks(DbcParser::joinFrom(g.sendTypes.first(), 4));
        if (sendType.isEmpty())
            sendType = defaultSendType;
        QString cycleTime;
        if (!g.cycleTimes.isEmpty())
            cycleTime = withoutQuotesAndBlanks(DbcParser::joinFrom(g.cycleTimes.first(), 4));
        if (cycleTime.isEmpty())
            cycleTime = defaultCycleTime;

        QVector<QPair<int, QString>> rows;
        for (const QString &signalLine : g.signalLines) {
            DbcSignal s;
            if (!DbcParser::parseSignal(signalLine, &s)) {
                qDebug() << "signal skipped:" << signalLine;
                continue;
            }
            QString comment;
            for (const QStringList &c : g.signalComments) {
                if (c.value(3) == s.name) {
                    comment = csvSafe(withoutQuotesAndBlanks(DbcParser::joinFrom(c, 4)));
                    break;
                }
            }
            QString valueTable;
            for (const QStringList &v : g.valueTables) {
                if (v.value(2) == s.name) {
                    valueTable = DbcParser::joinFrom(v, 3);
                    valueTable.remove(QLatin1Char(' '));
                    valueTable = csvSafe(valueTable);
                    break;
                }
            }
            QString rawStart = defaultStartValue;
            for (const QStringList &v : g.startValues) {
                if (v.value(4) == s.name) {
                    rawStart = DbcParser::joinFrom(v, 5);
                    break;
                }
            }
            const double initial = toNumber(s.offset) + toNumber(s.factor) * toNumber(rawStart);
            const int startBit =
                s.intel ? s.startBit : DbcParser::motorolaLsbStartBit(s.startBit, s.length, dlc);
            const QString partA =
                QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9")
                    .arg(message.name, s.intel ? QStringLiteral("Intel") : QStringLiteral("Motorola"), idText,
                         message.dlc, message.transmitter, sendType, cycleTime, s.name,
                         QString::number(startBit));
            const QString partB = QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9")
                                      .arg(QString::number(s.length), s.factor, s.offset,
                                           QString::number(initial, 'g', InitialValueDigits), csvSafe(s.unit),
                                           s.minimum, s.maximum, s.receivers, comment);
            rows.append(
                qMakePair(startBit, QStringLiteral("%1,%2,%3,%4,%5")
                                        .arg(partA, partB, valueTable, s.multiplexIndicator, QString())));
        }
        // Signals sharing a start bit (multiplexed) keep their file order.
        std::stable_sort(
            rows.begin(), rows.end(),
            [](const QPair<int, QString> &a, const QPair<int, QString> &b) { return a.first < b.first; });
        for (const auto &row : rows)
            out.write(QStringLiteral("%1,%2\n").arg(++rowNumber).arg(row.second));
    }
    return out.close() ? 0 : -1;
}
