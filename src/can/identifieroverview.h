#ifndef IDENTIFIEROVERVIEW_H
#define IDENTIFIEROVERVIEW_H

#include "can/monitorrecord.h"

#include <QHash>
#include <QVector>

// The per-identifier summary of one channel's traffic: one entry per identifier, frame type and
// direction, with its frame count, cycle time (last and mean, on the adapter's 0.1 ms clock), the last
// data and the bytes that changed against the frame before it. Entries keep the index they were
// created with; the owner asks which entries are new or changed since it last looked, so a view
// repaints only those. Fed with monitor rows, a few hundred at a time, far faster than any bus.
class IdentifierOverview
{
public:
    struct Entry {
        quint32 canid = 0;
        quint8 flags = 0; // MonitorRecord::Sent and Extended; Remote of the last frame
        quint8 length = 0;
        quint8 data[MonitorRecord::MaxData] = {};
        quint8 changedMask = 0; // bytes of the last frame that differ from the frame before (or new)
        quint64 count = 0;
        quint32 lastTimeStamp = 0;
        qint32 lastCycle = -1; // 0.1 ms; -1 until two frames are seen
        qint64 cycleSum = 0;   // of the cycles counted
        quint32 cycles = 0;
        qint64 lastLocalMs = 0;
        qint64 changedAtMs[MonitorRecord::MaxData] = {}; // display time each byte last changed

        bool isSent() const { return flags & MonitorRecord::Sent; }
        bool isExtended() const { return flags & MonitorRecord::Extended; }
        bool isRemote() const { return flags & MonitorRecord::Remote; }
        // Mean cycle in 0.1 ms; negative while no cycle is known.
        double meanCycle() const { return cycles ? double(cycleSum) / cycles : -1.0; }
        // Sort key: identifier first, then standard before extended, received before sent.
        quint64 key() const { return keyOf(canid, flags); }
    };

    static quint64 keyOf(quint32 canid, quint8 flags)
    {
        return quint64(canid) << 2 | ((flags & MonitorRecord::Extended) ? 2 : 0) |
               ((flags & MonitorRecord::Sent) ? 1 : 0);
    }

    void addRecords(const MonitorRecord *rows, int count);
    void clear();

    int size() const { return entries.size(); }
    const Entry &entry(int index) const { return entries.at(index); }
    int indexOf(quint32 canid, quint8 flags) const { return index.value(keyOf(canid, flags), -1); }

    // Entries created since the last call (in creation order) and entries updated since the last call
    // (in no particular order, without the new ones); both lists are emptied.
    QVector<int> takeNewEntries();
    QVector<int> takeChangedEntries();

private:
    QVector<Entry> entries;
    QHash<quint64, int> index;
    QVector<int> created;
    QVector<int> changed;
    QVector<quint8> listed; // per entry: ListedNew, ListedChanged
};

#endif // IDENTIFIEROVERVIEW_H
