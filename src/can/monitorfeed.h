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

    // Errors a channel's backend reported, kept apart from the frames (they count in the load too).
    struct BusErrors {
        // The controller's state, as QCanBusDevice::CanBusStatus numbers it.
        enum State { UnknownState = 0, GoodState = 1, WarningState = 2, PassiveState = 3, BusOffState = 4 };
        int errors = 0;       // error reports of the device (each one stops the bus)
        int errorFrames = 0;  // error frames read from the bus
        int stateChanges = 0; // changes of the controller's state
        int state = -1;       // the newest state reported, -1 when none came
        quint32 lastErrorCode = 0;
        bool isEmpty() const { return errors == 0 && errorFrames == 0 && stateChanges == 0; }
        void add(const BusErrors &more);
    };

    struct Batch {
        std::array<QVector<MonitorRecord>, ChannelCount> records;
        std::array<int, ChannelCount> frameCounts{}; // for the bus load
        std::array<qint64, ChannelCount> dropped{};  // rows lost to a stalled window
        std::array<BusErrors, ChannelCount> busErrors{};
        bool isEmpty() const;
    };

    // Returns true when the feed was empty before: the taker needs to be told once.
    bool append(int channel, const MonitorRecord *records, int count, int frameCount);
    bool countFrames(int channel, int frameCount);
    bool addBusErrors(int channel, const BusErrors &errors);
    Batch take();

private:
    bool wasEmptyLocked() const;

    const int maxRecords;
    mutable QMutex mutex;
    Batch pending;
};

#endif // MONITORFEED_H
