/*
 * Sorts DBC text lines by their leading keyword and reads BO_ and SG_ lines with a small cursor
 * that walks each line once. lineKind only classifies; parseMessageFields and parseSignalFields
 * fill structs of views into the caller's line, so those results are valid only while that line
 * lives. parseMessage and parseSignal run the same readers and copy every view into owning strings
 * at once. identifierText and motorolaLsbStartBit turn the numbers read into display text and bit
 * positions.
 */
#include "formats/dbcparser.h"

#include <limits>

namespace
{
// Bit 31 of a DBC identifier; identifierText clears it for extended identifiers.
constexpr quint64 ExtendedMarker = 0x80000000;
constexpr int MaxSignalBits = 64;

const QLatin1String MessagePrefix("BO_ ");
const QLatin1String SignalPrefix("SG_ ");
const QLatin1String SignalCommentPrefix("CM_ SG_ ");
const QLatin1String MessageCommentPrefix("CM_ BO_ ");
const QLatin1String ValueTablePrefix("VAL_ ");
const QLatin1String StartValuePrefix("BA_ \"GenSigStartValue\" SG_");
const QLatin1String SendTypePrefix("BA_ \"GenMsgSendType\" BO_");
const QLatin1String CycleTimePrefix("BA_ \"GenMsgCycleTime\" BO_");
const QLatin1String DefaultPrefix("BA_DEF_DEF_");
} // namespace

namespace
{
// A prefix test on ASCII prefixes without a conversion per call.
inline bool hasPrefix(QStringView line, QLatin1String prefix)
{
    // Without this length test the loop below would read past the end of a short line.
    if (line.size() < prefix.size())
        return false;
    const QChar *p = line.data();
    for (int i = 0; i < prefix.size(); ++i) {
        // Compares UTF-16 code units with Latin-1 bytes, so a non-ASCII character in the line
        // never matches an ASCII prefix.
        if (p[i].unicode() != uchar(prefix.at(i).toLatin1()))
            return false;
    }
    return true;
}
} // namespace

DbcParser::LineKind DbcParser::lineKind(QStringView line)
{
    if (line.isEmpty())
        return OtherLine;
    // Switching on the first character tests only the prefixes that can match. The trailing blank
    // in "BO_ " keeps lines such as "BO_TX_BU_" from counting as messages.
    switch (line.at(0).unicode()) {
    case 'B':
        if (hasPrefix(line, MessagePrefix))
            return MessageLine;
        if (hasPrefix(line, StartValuePrefix))
            return SignalStartValue;
        if (hasPrefix(line, SendTypePrefix))
            return MessageSendType;
        if (hasPrefix(line, CycleTimePrefix))
            return MessageCycleTime;
        // "BA_DEF_DEF_" shares no prefix with the "BA_ \"" attribute lines, since they differ at
        // the fourth character, so the tests above cannot swallow it.
        if (hasPrefix(line, DefaultPrefix)) {
            // Files write one or two blanks after the keyword.
            const QStringView rest = line.mid(DefaultPrefix.size()).trimmed();
            if (hasPrefix(rest, QLatin1String("\"GenSigStartValue\"")))
                return DefaultStartValue;
            if (hasPrefix(rest, QLatin1String("\"GenMsgSendType\"")))
                return DefaultSendType;
            if (hasPrefix(rest, QLatin1String("\"GenMsgCycleTime\"")))
                return DefaultCycleTime;
        }
        return OtherLine;
    case 'C':
        if (hasPrefix(line, SignalCommentPrefix))
            return SignalComment;
        if (hasPrefix(line, MessageCommentPrefix))
            return MessageComment;
        return OtherLine;
    case 'V':
        return hasPrefix(line, ValueTablePrefix) ? ValueTable : OtherLine;
    default:
        break;
    }
    // Signal lines are indented by a blank (some writers use a tab or more blanks).
    if (line.at(0).isSpace()) {
        // Skips the whole indent so "\t SG_ " and "    SG_ " are both found.
        int i = 0;
        while (i < line.size() && line.at(i).isSpace())
            ++i;
        if (hasPrefix(line.mid(i), SignalPrefix))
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
        // Only blank, tab, CR and LF separate fields; a line of nothing but these gives an empty
        // list.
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
    // Runs of blanks inside quoted text collapse to one blank, because fields() has already split
    // them apart.
    return fields.mid(first).join(QLatin1Char(' '));
}

namespace
{
// Blanks as the line grammar knows them: ASCII white space only.
inline bool isBlank(QChar c)
{
    const ushort u = c.unicode();
    // The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage
    // return.
    return u == ' ' || (u >= '\t' && u <= '\r');
}

inline bool isDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// A cursor over one line.
struct Cursor {
    QStringView text;
    int i = 0;

    bool atEnd() const { return i >= text.size(); }
    // At the end this returns a null QChar, which equals none of the characters the readers test
    // for.
    QChar peek() const { return i < text.size() ? text.at(i) : QChar(); }
    bool take(QChar c)
    {
        if (i < text.size() && text.at(i) == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool take(QLatin1String word)
    {
        if (text.mid(i).startsWith(word)) {
            i += word.size();
            return true;
        }
        return false;
    }
    int blanks()
    {
        const int start = i;
        while (i < text.size() && isBlank(text.at(i)))
            ++i;
        return i - start;
    }
    QStringView digits()
    {
        const int start = i;
        while (i < text.size() && isDigit(text.at(i)))
            ++i;
        return text.mid(start, i - start);
    }
    // Characters up to (not including) the first one that stop() accepts.
    template <typename Stop> QStringView until(Stop stop)
    {
        const int start = i;
        while (i < text.size() && !stop(text.at(i)))
            ++i;
        return text.mid(start, i - start);
    }
};

// An int from decimal digits; 0 when it does not fit, as QString::toInt gives.
int digitsToInt(QStringView digits)
{
    qint64 v = 0;
    for (const QChar c : digits) {
        // The check runs after each digit, so v never goes above ten times INT_MAX plus 9 and
        // cannot overflow qint64; for example "2147483648" gives 0.
        v = v * 10 + (c.unicode() - '0');
        if (v > std::numeric_limits<int>::max())
            return 0;
    }
    return int(v);
}
} // namespace

bool DbcParser::parseMessageFields(QStringView line, DbcMessageFields *message)
{
    Cursor c{line};
    // "BO_" must be followed by at least one blank.
    if (!c.take(QLatin1String("BO_")) || c.blanks() == 0)
        return false;
    message->id = c.digits();
    if (message->id.isEmpty() || c.blanks() == 0)
        return false;
    // The name stops at a colon as well, so "Name:" with no blank before the colon is accepted.
    message->name = c.until([](QChar ch) { return isBlank(ch) || ch == QLatin1Char(':'); });
    if (message->name.isEmpty())
        return false;
    c.blanks();
    if (!c.take(QLatin1Char(':')))
        return false;
    c.blanks();
    // The DLC is kept as text and is not checked to be digits.
    message->dlc = c.until(isBlank);
    if (message->dlc.isEmpty() || c.blanks() == 0)
        return false;
    message->transmitter = c.until([](QChar ch) { return isBlank(ch) || ch == QLatin1Char(';'); });
    return !message->transmitter.isEmpty();
}

bool DbcParser::parseMessage(const QString &line, DbcMessage *message)
{
    DbcMessageFields f;
    if (!parseMessageFields(line, &f))
        return false;
    bool ok = false;
    // The text is already all digits, so ok turns false only when the number does not fit in 64
    // bits.
    message->id = f.id.toString().toULongLong(&ok);
    if (!ok)
        return false;
    message->name = f.name.toString();
    message->dlc = f.dlc.toString();
    message->transmitter = f.transmitter.toString();
    return true;
}

bool DbcParser::parseSignalFields(QStringView line, DbcSignalFields *signal)
{
    // SG_ name [M|mN|mNM] : start|length@order sign (factor,offset) [min|max] "unit" receivers
    Cursor c{line};
    c.blanks();
    if (!c.take(QLatin1String("SG_")) || c.blanks() == 0)
        return false;
    signal->name = c.until([](QChar ch) { return isBlank(ch) || ch == QLatin1Char(':'); });
    if (signal->name.isEmpty())
        return false;
    signal->multiplexIndicator = QStringView();
    // Saved so the cursor can go back when the text after the name is not a multiplexer indicator.
    const int afterName = c.i;
    // The indicator needs a blank before it; without one the colon follows (blanks allowed).
    if (c.blanks() > 0) {
        const int start = c.i;
        if (c.take(QLatin1Char('M'))) {
            signal->multiplexIndicator = line.mid(start, 1);
        } else if (c.take(QLatin1Char('m')) && !c.digits().isEmpty()) {
            c.take(QLatin1Char('M'));
            signal->multiplexIndicator = line.mid(start, c.i - start);
        }
        c.blanks();
        if (signal->multiplexIndicator.isEmpty() || c.peek() != QLatin1Char(':')) {
            signal->multiplexIndicator = QStringView();
            c.i = afterName;
        }
    }
    c.blanks();
    if (!c.take(QLatin1Char(':')))
        return false;
    c.blanks();
    const QStringView start = c.digits();
    if (start.isEmpty())
        return false;
    c.blanks();
    if (!c.take(QLatin1Char('|')))
        return false;
    c.blanks();
    const QStringView length = c.digits();
    if (length.isEmpty())
        return false;
    c.blanks();
    if (!c.take(QLatin1Char('@')))
        return false;
    c.blanks();
    // At the end of the line peek() gives a null character, which fails this test.
    const QChar order = c.peek();
    if (order != QLatin1Char('0') && order != QLatin1Char('1'))
        return false;
    ++c.i;
    c.blanks();
    const QChar sign = c.peek();
    if (sign != QLatin1Char('+') && sign != QLatin1Char('-'))
        return false;
    ++c.i;
    c.blanks();
    if (!c.take(QLatin1Char('(')))
        return false;
    // Stopping at parentheses as well means a missing comma fails at the next ')' instead of
    // running on into later fields.
    const auto scaleStop = [](QChar ch) {
        return ch == QLatin1Char(',') || ch == QLatin1Char('(') || ch == QLatin1Char(')');
    };
    signal->factor = c.until(scaleStop).trimmed();
    if (!c.take(QLatin1Char(',')))
        return false;
    signal->offset = c.until(scaleStop).trimmed();
    if (!c.take(QLatin1Char(')')))
        return false;
    c.blanks();
    if (!c.take(QLatin1Char('[')))
        return false;
    signal->minimum =
        c.until([](QChar ch) { return ch == QLatin1Char('|') || ch == QLatin1Char(']'); }).trimmed();
    if (!c.take(QLatin1Char('|')))
        return false;
    signal->maximum = c.until([](QChar ch) { return ch == QLatin1Char(']'); }).trimmed();
    if (!c.take(QLatin1Char(']')))
        return false;
    c.blanks();
    if (!c.take(QLatin1Char('"')))
        return false;
    // The unit may hold blanks; it has no escape for a quote character.
    signal->unit = c.until([](QChar ch) { return ch == QLatin1Char('"'); });
    if (!c.take(QLatin1Char('"')))
        return false;
    c.blanks();
    signal->receivers = line.mid(c.i);
    // The numbers are converted only once the whole line has matched, so a failed line leaves
    // these fields unchanged.
    signal->startBit = digitsToInt(start);
    signal->length = digitsToInt(length);
    signal->intel = order == QLatin1Char('1');
    signal->valueSign = sign;
    return true;
}

bool DbcParser::parseSignal(const QString &line, DbcSignal *signal)
{
    DbcSignalFields f;
    if (!parseSignalFields(line, &f))
        return false;
    signal->name = f.name.toString();
    signal->multiplexIndicator = f.multiplexIndicator.toString();
    signal->startBit = f.startBit;
    signal->length = f.length;
    signal->intel = f.intel;
    signal->valueSign = QString(f.valueSign);
    signal->factor = f.factor.toString();
    signal->offset = f.offset.toString();
    signal->minimum = f.minimum.toString();
    signal->maximum = f.maximum.toString();
    signal->unit = f.unit.toString();
    // A list written as "ECU1,ECU2;" becomes "ECU1|ECU2".
    QString receivers = f.receivers.toString();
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
    // isExtended tests dbcId > 0xFFFF. For example, 0x8CF00400 keeps 32 bits, counts as extended,
    // loses bit 31 and prints as "0X0CF00400"; toUpper also turns the "x" to upper case.
    quint64 id = dbcId & 0xFFFFFFFFull;
    if (isExtended(dbcId))
        id &= ~ExtendedMarker;
    return QStringLiteral("0x%1").arg(id, 8, 16, QLatin1Char('0')).toUpper();
}

int DbcParser::motorolaLsbStartBit(int msbStartBit, int length, int dlc)
{
    // A length outside 1 to 64 leaves the start bit as given.
    if (length < 1 || length > MaxSignalBits)
        return msbStartBit;
    // The loop walks length - 1 bits from the MSB in DBC's Motorola numbering: it moves down
    // within a byte and, from bit 0, jumps to bit 7 of the next byte (+15). For example, start 7,
    // length 16 and dlc 8 gives 7 down to 0, then 15 down to 8, so the result is 8.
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
