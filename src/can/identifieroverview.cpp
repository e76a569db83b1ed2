/*
 * Folds monitor rows into one entry per identifier, frame type and direction. Each row finds or
 * creates its entry through the hash index, then updates the entry's cycle statistics, marks the
 * bytes that differ and notes the entry in the new or changed list. The per-entry listed flags
 * keep each index at most once in those lists until the matching take call clears the flag and
 * hands the list over.
 */
#include "can/identifieroverview.h"

#include <algorithm>

namespace
{
// Remote is not part of the key, so remote and data frames with the same identifier share one
// entry.
constexpr quint8 KeyFlags = MonitorRecord::Sent | MonitorRecord::Extended;
constexpr quint8 ListedNew = 0x01;
constexpr quint8 ListedChanged = 0x02;
} // namespace

void IdentifierOverview::addRecords(const MonitorRecord *rows, int count)
{
    // Traffic repeats few identifiers: the last entry found is the likeliest next one.
    int last = -1;
    // keyOf never yields this value: even canid 0xFFFFFFFF with both flags gives 0x3FFFFFFFF.
    quint64 lastKey = ~quint64(0);
    for (int i = 0; i < count; ++i) {
        const MonitorRecord &r = rows[i];
        const quint64 k = keyOf(r.canid, r.flags & KeyFlags);
        int at;
        if (k == lastKey) {
            at = last;
        } else {
            auto it = index.constFind(k);
            if (it == index.constEnd()) {
                at = entries.size();
                index.insert(k, at);
                entries.append(Entry());
                // The new flag also keeps the entry out of the changed list until takeNewEntries
                // clears it.
                listed.append(ListedNew); // reported as new until taken, not as changed
                created.append(at);
                Entry &e = entries.last();
                e.canid = r.canid;
            } else {
                at = it.value();
            }
            last = at;
            lastKey = k;
        }
        Entry &e = entries[at];
        if (e.count > 0) {
            // The unsigned difference handles clock wrap: a last stamp of 0xFFFFFFF0 and a new one
            // of 0x10 give a cycle of 32.
            const qint32 cycle = qint32(r.timeStamp - e.lastTimeStamp);
            if (cycle >= 0) {
                e.lastCycle = cycle;
                e.cycleSum += cycle;
                ++e.cycles;
            } else {
                e.lastCycle = -1; // the adapter clock went back (bus restarted): no cycle across it
            }
        }
        quint8 mask = 0;
        const int n = qMax(e.length, r.length);
        for (int b = 0; b < n; ++b) {
            // A byte is marked only if the new frame holds it. From length 2 to length 4, bytes 2
            // and 3 are marked; from 8 to 3, only differing bytes among 0 to 2 can be marked. The
            // first frame marks all of its bytes.
            const bool differs = e.count == 0 || b >= e.length || b >= r.length || e.data[b] != r.data[b];
            if (differs && b < r.length) {
                mask |= quint8(1u << b);
                e.changedAtMs[b] = r.localMs;
            }
        }
        e.changedMask = mask;
        std::copy(r.data, r.data + MonitorRecord::MaxData, e.data);
        e.length = r.length;
        e.flags = r.flags & (KeyFlags | MonitorRecord::Remote);
        e.lastTimeStamp = r.timeStamp;
        e.lastLocalMs = r.localMs;
        ++e.count;
        if (!listed.at(at)) {
            listed[at] = ListedChanged;
            changed.append(at);
        }
    }
}

void IdentifierOverview::clear()
{
    // Indexes restart at 0 after this, so any view holding old indexes has to rebuild.
    entries.clear();
    index.clear();
    created.clear();
    changed.clear();
    listed.clear();
}

QVector<int> IdentifierOverview::takeNewEntries()
{
    // Each flag is cleared before the list is handed over, so the next update lists the entry
    // again.
    for (const int i : qAsConst(created))
        listed[i] &= quint8(~ListedNew);
    QVector<int> out;
    out.swap(created);
    return out;
}

QVector<int> IdentifierOverview::takeChangedEntries()
{
    for (const int i : qAsConst(changed))
        listed[i] &= quint8(~ListedChanged);
    QVector<int> out;
    out.swap(changed);
    return out;
}
