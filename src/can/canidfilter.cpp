/*
 * Parses range rows once into numeric bounds and matches each identifier against them under the
 * mode.
 */
#include "can/canidfilter.h"

#include "can/canframetext.h"

quint32 CanIdFilter::parseId(const QString &hexText)
{
    return CanFrameText::parseCanId(hexText);
}

QString CanIdFilter::idText(quint32 id)
{
    return CanFrameText::canIdText(id);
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
        if (b.low <= id && id <= b.high)
            return true;
    }
    return false;
}

bool CanIdFilter::isFiltered(quint32 id) const
{
    switch (currentMode) {
    case DropListed:
        return inRange(id);
    // Keep mode drops identifiers outside every range, so an empty keep list drops all frames;
    // unknown modes drop nothing.
    case KeepListed:
        return !inRange(id);
    default:
        return false;
    }
}
