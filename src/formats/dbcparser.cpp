#include "formats/dbcparser.h"

#include <QRegularExpression>

namespace
{
constexpr quint64 ExtendedMarker = 0x80000000;
constexpr int MaxSignalBits = 64;

const QString MessagePrefix = QStringLiteral("BO_ ");
const QString SignalPrefix = QStringLiteral("SG_ ");
const QString SignalCommentPrefix = QStringLiteral("CM_ SG_ ");
const QString MessageCommentPrefix = QStringLiteral("CM_ BO_ ");
const QString ValueTablePrefix = QStringLiteral("VAL_ ");
const QString StartValuePrefix = QStringLiteral("BA_ \"GenSigStartValue\" SG_");
const QString SendTypePrefix = QStringLiteral("BA_ \"GenMsgSendType\" BO_");
const QString CycleTimePrefix = QStringLiteral("BA_ \"GenMsgCycleTime\" BO_");
const QString DefaultPrefix = QStringLiteral("BA_DEF_DEF_");
} // namespace

DbcParser::LineKind DbcParser::lineKind(const QString &line)
{
    if (line.startsWith(MessagePrefix))
        return MessageLine;
    if (line.startsWith(SignalCommentPrefix))
        return SignalComment;
    if (line.startsWith(MessageCommentPrefix))
        return MessageComment;
    if (line.startsWith(ValueTablePrefix))
        return ValueTable;
    if (line.startsWith(StartValuePrefix))
        return SignalStartValue;
    if (line.startsWith(SendTypePrefix))
        return MessageSendType;
    if (line.startsWith(CycleTimePrefix))
        return MessageCycleTime;
    if (line.startsWith(DefaultPrefix)) {
        // Files write one or two blanks after the keyword.
        const QString rest = line.mid(DefaultPrefix.size()).trimmed();
        if (rest.startsWith(QLatin1String("\"GenSigStartValue\"")))
            return DefaultStartValue;
        if (rest.startsWith(QLatin1String("\"GenMsgSendType\"")))
            return DefaultSendType;
        if (rest.startsWith(QLatin1String("\"GenMsgCycleTime\"")))
            return DefaultCycleTime;
        return OtherLine;
    }
    // Signal lines are indented by a blank (some writers use a tab or more blanks).
    if (!line.isEmpty() && line.at(0).isSpace()) {
        int i = 0;
        while (i < line.size() && line.at(i).isSpace())
            ++i;
        if (line.midRef(i).startsWith(SignalPrefix))
            return SignalLine;
    }
    return OtherLine;
}

QStringList DbcParser::fields(const QString &line)
{
    QStringList out;
    const int n = line.size();
    int i = 0;
    while (i < n) {
        while (i < n && (line.at(i) == QLatin1Char(' ') || line.at(i) == QLatin1Char('\t') ||
                         line.at(i) == QLatin1Char('\r') || line.at(i) == QLatin1Char('\n')))
            ++i;
        const int start = i;
        while (i < n && line.at(i) != QLatin1Char(' ') && line.at(i) != QLatin1Char('\t') &&
               line.at(i) != QLatin1Char('\r') && line.at(i) != QLatin1Char('\n'))
            ++i;
        if (i > start)
            out.append(line.mid(start, i - start));
    }
    return out;
}

QString DbcParser::joinFrom(const QStringList &fields, int first)
{
    return fields.mid(first).join(QLatin1Char(' '));
}

bool DbcParser::parseMessage(const QString &line, DbcMessage *message)
{
    static const QRegularExpression re(
        QStringLiteral("^BO_\\s+(\\d+)\\s+([^\\s:]+)\\s*:\\s*(\\S+)\\s+([^\\s;]+)"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    message->id = m.captured(1).toULongLong(&ok);
    if (!ok)
        return false;
    message->name = m.captured(2);
    message->dlc = m.captured(3);
    message->transmitter = m.captured(4);
    return true;
}

bool DbcParser::parseSignal(const QString &line, DbcSignal *signal)
{
    // SG_ name [M|mN|mNM] : start|length@order sign (factor,offset) [min|max] "unit" receivers
    static const QRegularExpression re(
        QStringLiteral("^\\s*SG_\\s+([^\\s:]+)(?:\\s+(M|m\\d+M?))?\\s*:\\s*(\\d+)\\s*\\|\\s*(\\d+)\\s*@\\s*(["
                       "01])\\s*([+-])\\s*"
                       "\\(([^,()]*),([^,()]*)\\)\\s*\\[([^|\\]]*)\\|([^\\]]*)\\]\\s*\"([^\"]*)\"\\s*(.*)$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return false;
    signal->name = m.captured(1);
    signal->multiplexIndicator = m.captured(2);
    signal->startBit = m.captured(3).toInt();
    signal->length = m.captured(4).toInt();
    signal->intel = m.captured(5) == QLatin1String("1");
    signal->valueSign = m.captured(6);
    signal->factor = m.captured(7).trimmed();
    signal->offset = m.captured(8).trimmed();
    signal->minimum = m.captured(9).trimmed();
    signal->maximum = m.captured(10).trimmed();
    signal->unit = m.captured(11);
    QString receivers = m.captured(12);
    receivers.remove(QLatin1Char(';'));
    receivers.remove(QLatin1Char(' '));
    receivers.remove(QLatin1Char('\t'));
    receivers.remove(QLatin1Char('\r'));
    receivers.replace(QLatin1Char(','), QLatin1Char('|'));
    signal->receivers = receivers;
    return true;
}

QString DbcParser::identifierText(quint64 dbcId)
{
    quint64 id = dbcId & 0xFFFFFFFFull;
    if (isExtended(dbcId))
        id &= ~ExtendedMarker;
    return QStringLiteral("0x%1").arg(id, 8, 16, QLatin1Char('0')).toUpper();
}

int DbcParser::motorolaLsbStartBit(int msbStartBit, int length, int dlc)
{
    if (length < 1 || length > MaxSignalBits)
        return msbStartBit;
    int position = msbStartBit;
    for (int step = 0; step < length - 1; ++step) {
        if (position % 8 != 0)
            position -= 1;
        else if (position >= 8 * dlc - 8)
            position = 7;
        else
            position += 15;
    }
    return position;
}
