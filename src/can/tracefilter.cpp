/*
 * Parses the filter texts for identifier, PGN, source address and data, and tests rows against
 * them. Each of the first three fields becomes a TermList of values, ranges, masks or X/? wildcard
 * patterns, and any term can be negated with "!". The data field becomes per-byte value and mask
 * arrays. matches() checks the identifier terms first, then the PGN and source of the decoded
 * extended identifier, then the data prefix. A text that fails to parse leaves that field's
 * previous terms and text in place.
 */
#include "can/tracefilter.h"

#include "protocols/j1939id.h"

#include <QRegularExpression>

#include <algorithm>

namespace
{
constexpr quint32 MaxIdentifier = 0x1FFFFFFF;
constexpr quint32 MaxPgn = 0x3FFFF;
constexpr quint32 MaxAddress = 0xFF;

bool isWildcard(QChar c)
{
    return c == QLatin1Char('x') || c == QLatin1Char('X') || c == QLatin1Char('?');
}

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

QString withoutHexPrefix(const QString &text)
{
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return text.mid(2);
    return text;
}

// Hex digits with X/? wildcards into a value and the mask of the digits given.
bool parsePattern(const QString &text, quint32 *value, quint32 *mask)
{
    // At most eight characters, one per nibble of a 32-bit value.
    if (text.isEmpty() || text.size() > 8)
        return false;
    quint32 v = 0;
    quint32 m = 0;
    for (const QChar c : text) {
        // Each character shifts in one nibble, and a wildcard leaves zero in both value and mask.
        // Example: "1X5" gives value 0x105 and, counting the unwritten high digits, mask
        // 0xFFFFFF0F.
        v <<= 4;
        m <<= 4;
        if (isWildcard(c))
            continue;
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        v |= quint32(d);
        m |= 0xF;
    }
    // The digits not written are leading zeros, and compared: "1XX" is 100 to 1FF, not any ..1XX.
    if (text.size() < 8)
        m |= ~((quint32(1) << (4 * text.size())) - 1);
    *value = v;
    *mask = m;
    return true;
}

bool parseHex(const QString &text, quint32 *value)
{
    bool ok = false;
    const QString digits = withoutHexPrefix(text.trimmed());
    // Empty text and text longer than eight digits are refused before toUInt, so the value always
    // fits 32 bits.
    if (digits.isEmpty() || digits.size() > 8)
        return false;
    *value = digits.toUInt(&ok, 16);
    return ok;
}
} // namespace

bool TraceFilter::TermList::matches(quint32 v) const
{
    // With no include terms everything passes unless an exclude term matches. A matching exclude
    // term wins over any include, whatever their order: "100-1FF !150" passes 0x120 and refuses
    // 0x150.
    bool included = !hasIncludes;
    for (const Term &t : terms) {
        if (!t.matches(v))
            continue;
        if (t.exclude)
            return false;
        included = true;
    }
    return included;
}

bool TraceFilter::parseTerms(const QString &text, quint32 maxValue, bool allowMasks, TermList *out,
                             QString *error)
{
    // The full-width comma and semicolon separate terms, as do their ASCII forms and whitespace.
    static const QRegularExpression separators(QStringLiteral("[,;\\s，；]+"));
    // Terms collect in a local list, so a part that fails leaves *out unchanged.
    TermList list;
    const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    for (QString part : parts) {
        Term t;
        if (part.startsWith(QLatin1Char('!')) || part.startsWith(QChar(0xFF01))) { // "!" or full-width "！"
            t.exclude = true;
            part = part.mid(1);
        }
        // A dash or slash in first place does not count as a range or mask separator.
        const int dash = part.indexOf(QLatin1Char('-'));
        const int slash = part.indexOf(QLatin1Char('/'));
        bool ok = false;
        if (dash > 0) {
            t.range = true;
            ok = parseHex(part.left(dash), &t.low) && parseHex(part.mid(dash + 1), &t.high) && t.low <= t.high &&
                 t.high <= maxValue;
        } else if (slash > 0 && allowMasks) {
            // In the ID field, "18FF/FF00" is a value with an explicit mask; a part without a dash
            // or slash is read as a wildcard pattern.
            ok = parseHex(part.left(slash), &t.low) && parseHex(part.mid(slash + 1), &t.mask) && t.low <= maxValue;
        } else if (allowMasks) {
            ok = parsePattern(withoutHexPrefix(part), &t.low, &t.mask) && t.low <= maxValue;
        } else {
            ok = parseHex(part, &t.low) && t.low <= maxValue;
        }
        if (!ok) {
            if (error)
                *error = QStringLiteral("无法识别：%1").arg(part);
            return false;
        }
        list.hasIncludes = list.hasIncludes || !t.exclude;
        list.terms.append(t);
    }
    *out = list;
    return true;
}

bool TraceFilter::setText(Field field, const QString &text, QString *error)
{
    switch (field) {
    case IdField:
        if (!parseTerms(text, MaxIdentifier, true, &ids, error))
            return false;
        break;
    case PgnField:
        if (!parseTerms(text, MaxPgn, false, &pgns, error))
            return false;
        break;
    case SourceField:
        if (!parseTerms(text, MaxAddress, false, &sources, error))
            return false;
        break;
    case DataField: {
        QString digits = text;
        digits.remove(QRegularExpression(QStringLiteral("\\s")));
        // Whitespace is removed first, so "12 34" and "1234" give the same two bytes. An empty
        // text gives length 0, which clears the data filter.
        if (digits.size() % 2 != 0 || digits.size() > 2 * MonitorRecord::MaxData) {
            if (error)
                *error = QStringLiteral("数据须为 1 到 8 个字节的十六进制（X 或 ? 表示任意）：%1").arg(text);
            return false;
        }
        quint8 value[MonitorRecord::MaxData] = {};
        quint8 mask[MonitorRecord::MaxData] = {};
        for (int i = 0; i < digits.size(); ++i) {
            const QChar c = digits.at(i);
            // The first digit of each pair is the high nibble: "1X" gives value 0x10 and mask
            // 0xF0.
            const int shift = i % 2 == 0 ? 4 : 0;
            if (isWildcard(c))
                continue;
            const int d = hexDigit(c);
            if (d < 0) {
                if (error)
                    *error = QStringLiteral("无法识别：%1").arg(text);
                return false;
            }
            value[i / 2] |= quint8(d << shift);
            mask[i / 2] |= quint8(0xF << shift);
        }
        std::copy(value, value + MonitorRecord::MaxData, dataValue);
        std::copy(mask, mask + MonitorRecord::MaxData, dataMask);
        dataLength = digits.size() / 2;
        break;
    }
    }
    texts[field] = text;
    return true;
}

bool TraceFilter::isEmpty() const
{
    return ids.isEmpty() && pgns.isEmpty() && sources.isEmpty() && dataLength == 0;
}

bool TraceFilter::matchesJ1939(quint32 pgn, quint8 source) const
{
    return pgns.matches(pgn) && sources.matches(source);
}

bool TraceFilter::matchesIdentifier(quint32 canid, bool extended) const
{
    if (!ids.isEmpty() && !ids.matches(canid))
        return false;
    if (pgns.isEmpty() && sources.isEmpty())
        return true;
    // When PGN or source terms exist, a standard frame passes only if those fields hold exclusions
    // alone.
    if (!extended) // no PGN or source address in an 11-bit identifier
        return !pgns.hasIncludes && !sources.hasIncludes;
    const J1939Id id = J1939Id::decode(canid);
    return matchesJ1939(id.pgn, id.source);
}

bool TraceFilter::matches(quint32 canid, bool extended, const quint8 *data, int length) const
{
    if (!matchesIdentifier(canid, extended))
        return false;
    if (dataLength == 0)
        return true;
    // A row shorter than the pattern fails; a longer row is compared on its first dataLength bytes
    // only.
    if (length < dataLength)
        return false;
    for (int i = 0; i < dataLength; ++i) {
        if ((data[i] & dataMask[i]) != dataValue[i])
            return false;
    }
    return true;
}
