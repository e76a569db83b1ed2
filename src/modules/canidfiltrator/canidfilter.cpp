/*
 * Parses filter ranges from hex text and decides, for a CAN identifier, whether the current mode
 * filters it out.
 */
#include "canidfilter.h"

quint32 CanIdFilter::parseId(const QString &hexText)
{
    bool ok = false;
    // Text that is empty or not hex gives 0.
    const quint32 v = hexText.trimmed().toUInt(&ok, 16);
    return ok ? v : 0;
}

QString CanIdFilter::idText(quint32 id)
{
    // Eight upper-case hex digits, zero-padded: 0x1AB gives "000001AB".
    return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper();
}

void CanIdFilter::setRanges(const QList<CanIdRange> &ranges)
{
    bounds.clear();
    bounds.reserve(ranges.size());
    for (const CanIdRange &r : ranges)
        bounds.append({parseId(r.lowId), parseId(r.highId)});
}

bool CanIdFilter::inRange(quint32 id) const
{
    for (const Bounds &b : bounds) {
        // Both ends are inclusive; a range whose low is above its high matches nothing.
        if (b.low <= id && id <= b.high)
            return true;
    }
    return false;
}

bool CanIdFilter::isFiltered(quint32 id) const
{
    // DropListed filters identifiers inside any range, KeepListed those outside all ranges, and
    // any other mode filters nothing.
    switch (currentMode) {
    case DropListed:
        return inRange(id);
    case KeepListed:
        return !inRange(id);
    default:
        return false;
    }
}
