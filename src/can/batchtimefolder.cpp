/*
 * Turns adapter time stamps into millisecond offsets from a batch's first frame, folded into one
 * second and never decreasing.
 */
#include "can/batchtimefolder.h"

namespace
{
constexpr int MsPerSecond = 1000;
constexpr quint32 TicksPerMs = 10; // adapter time stamps count 0.1 ms
} // namespace

int BatchTimeFolder::next(quint32 timeStamp)
{
    const int ms = int((timeStamp / TicksPerMs) % MsPerSecond);
    if (firstMs < 0) {
        firstMs = ms;
        maxOffset = 0;
        return 0;
    }
    int d = ms - firstMs;
    // A wrap past the second is undone: a first value of 990 and then 5 gives 15.
    if (ms < firstMs)
        d += MsPerSecond;
    if (d < maxOffset)
        d = maxOffset;
    maxOffset = d;
    return d;
}
