/*
 * Keeps one counter per row: tick advances or resets it, and elapsedMs reads it. Rows outside 0 to
 * 7 are ignored.
 */
#include "tools/periodscheduler.h"

bool PeriodScheduler::tick(int row, int periodMs)
{
    if (row < 0 || row >= RowCount)
        return false;
    elapsed[row] += TickMs;
    if (elapsed[row] >= periodMs) {
        elapsed[row] = 0;
        return true;
    }
    return false;
}

int PeriodScheduler::elapsedMs(int row) const
{
    return row >= 0 && row < RowCount ? elapsed[row] : 0;
}
