#ifndef MONITORFEED_H
#define MONITORFEED_H

#include "can/monitorrecord.h"

#include <QMutex>
#include <QVector>

#include <array>

// The hand-over of rows from the traffic thread to the window: the router appends the rows and
// frame counts of each channel, the window takes everything there is at its own pace. A window
// that stops taking (a stalled GUI thread) cannot make the feed grow without bound: beyond
// maxRecords per channel the oldest rows are dropped and counted.
class MonitorFeed
{
public:
    static constexpr int ChannelCount = 2;
    static constexpr int DefaultMaxRecords = 1 << 21; // per channel, 64 MiB

    explicit MonitorFeed(int maxRecords = DefaultMaxRecords) : maxRecords(maxRecords) {}

    struct Batch {
        std::array<QVector<MonitorRecord>, ChannelCount> records;
        std::array<int, ChannelCount> frameCounts{}; // for the bus load
        std::array<qint64, ChannelCount> dropped{};  // rows lost to a stalled window
        bool isEmpty() const;
    };

    // Returns true when the feed was empty before: the taker needs to be told once.
    bool append(int channel, const MonitorRecord *records, int count, int frameCount);
    bool countFrames(int channel, int frameCount);
    Batch take();

private:
    bool wasEmptyLocked() const;

    const int maxRecords;
    mutable QMutex mutex;
    Batch pending;
};

#endif // MONITORFEED_H
