#ifndef CANBUSLOAD_H
#define CANBUSLOAD_H

#include <array>

// Frame counting of both channels for the bus status display. A display period takes the counts as
// they are (the period is 1.05 s while the ceiling is per second) and starts counting afresh.
class CanBusLoad
{
public:
    static constexpr int ChannelCount = 2;
    static constexpr int IdleMaxCount = 100;

    struct Channel {
        int count = 0;
        int maxCount = IdleMaxCount;
        bool open = false;
    };

    // count += n for channel 0 or 1; other channels are ignored.
    void addFrameCount(int channel, int n);
    // Stores state and ceiling of a channel (channels above 1 are ignored); returns false when ignored.
    bool setChannelState(int channel, bool open, int maxCount);
    bool anyOpen() const;
    // Both channels closed: the counts start from 0 again.
    void resetCounts();

    // Load in percent of the ceiling, truncated; may exceed 100. A ceiling of 0 or less gives 0.
    static int loadPercent(int count, int maxCount);

    const Channel &channel(int index) const { return channels.at(index); }

private:
    std::array<Channel, ChannelCount> channels{};
};

#endif // CANBUSLOAD_H
