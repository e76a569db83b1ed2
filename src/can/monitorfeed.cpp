/*
 * Producers on the traffic thread add rows, frame counts and bus errors per channel into one
 * pending batch under a mutex, and the window swaps the whole batch out with take(). Each adding
 * call returns whether the batch was empty before it, so the producer needs to signal the taker
 * only for the first addition after a take. Rows beyond maxRecords per channel push out the oldest
 * ones, and the loss is counted in dropped.
 */
#include "can/monitorfeed.h"

#include <cstring>

bool MonitorFeed::Batch::isEmpty() const
{
    for (int ch = 0; ch < ChannelCount; ++ch) {
        if (!records[ch].isEmpty() || frameCounts[ch] != 0 || dropped[ch] != 0 || !busErrors[ch].isEmpty())
            return false;
    }
    return true;
}

void MonitorFeed::BusErrors::add(const BusErrors &more)
{
    errors += more.errors;
    errorFrames += more.errorFrames;
    stateChanges += more.stateChanges;
    // A state of -1 means the added report carried none, so the state already held is kept.
    if (more.state >= 0)
        state = more.state;
    if (more.lastErrorCode != 0)
        lastErrorCode = more.lastErrorCode;
}

bool MonitorFeed::wasEmptyLocked() const
{
    return pending.isEmpty();
}

bool MonitorFeed::append(int channel, const MonitorRecord *records, int count, int frameCount)
{
    if (channel < 0 || channel >= ChannelCount)
        return false;
    QMutexLocker lock(&mutex);
    const bool wasEmpty = wasEmptyLocked();
    QVector<MonitorRecord> &list = pending.records[channel];
    // Example with maxRecords 10: 8 queued and 5 arriving gives overflow 3, which removes the 3
    // oldest queued rows. With 2 queued and 15 arriving, overflow 7 removes both queued rows and
    // skips the first 5 new ones, leaving 10.
    const int overflow = list.size() + count - maxRecords;
    if (overflow > 0) {
        const int fromList = qMin(overflow, list.size());
        list.remove(0, fromList);
        pending.dropped[channel] += overflow;
        records += overflow - fromList;
        count -= overflow - fromList;
    }
    if (count > 0) {
        const int old = list.size();
        list.resize(old + count);
        std::memcpy(list.data() + old, records, size_t(count) * sizeof(MonitorRecord));
    }
    pending.frameCounts[channel] += frameCount;
    return wasEmpty;
}

bool MonitorFeed::countFrames(int channel, int frameCount)
{
    return append(channel, nullptr, 0, frameCount);
}

bool MonitorFeed::addBusErrors(int channel, const BusErrors &errors)
{
    if (channel < 0 || channel >= ChannelCount)
        return false;
    QMutexLocker lock(&mutex);
    const bool wasEmpty = wasEmptyLocked();
    pending.busErrors[size_t(channel)].add(errors);
    return wasEmpty;
}

MonitorFeed::Batch MonitorFeed::take()
{
    QMutexLocker lock(&mutex);
    Batch out;
    std::swap(out, pending);
    return out;
}
