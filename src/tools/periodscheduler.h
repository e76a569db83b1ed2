#ifndef PERIODSCHEDULER_H
#define PERIODSCHEDULER_H

#include <array>

// The eight periodic sending rows counted in nominal 10 ms ticks: a row's counter grows by one
// tick while the row runs and fires (then restarts from 0) once it reaches the row's period.
// A period that is not a multiple of the tick fires at the next multiple; a stopped row keeps
// its partial count.
class PeriodScheduler
{
public:
    static constexpr int RowCount = 8;
    static constexpr int TickMs = 10;

    // One tick for a running row; true when the row sends now.
    bool tick(int row, int periodMs);
    int elapsedMs(int row) const;

private:
    std::array<int, RowCount> elapsed{};
};

#endif // PERIODSCHEDULER_H
