/*
 * Keeps frame counts, open state and ceiling for each channel of the bus load display; loadPercent
 * turns a count into percent of its ceiling.
 */
#include "can/canbusload.h"

void CanBusLoad::addFrameCount(int channel, int n)
{
    if (channel < 0 || channel >= ChannelCount)
        return;
    channels[channel].count += n;
}

bool CanBusLoad::setChannelState(int channel, bool open, int maxCount)
{
    if (channel < 0 || channel >= ChannelCount)
        return false;
    channels[channel].open = open;
    channels[channel].maxCount = maxCount;
    return true;
}

bool CanBusLoad::anyOpen() const
{
    for (const Channel &c : channels) {
        if (c.open)
            return true;
    }
    return false;
}

void CanBusLoad::resetCounts()
{
    for (Channel &c : channels)
        c.count = 0;
}

// Float division, then truncation: 150 of 200 gives 75, 250 of 200 gives 125, and 1 of 300 gives
// 0.
int CanBusLoad::loadPercent(int count, int maxCount)
{
    if (maxCount <= 0)
        return 0;
    return int(float(count) / float(maxCount) * 100);
}
