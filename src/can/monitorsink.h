#ifndef MONITORSINK_H
#define MONITORSINK_H

#include "can/monitorfeed.h"

// A consumer of the traffic the window takes from the traffic core at each refresh of the monitors
// (at most 25 times a second): the per-identifier overview, the J1939 transport view, a recording,
// a signal decoder. Every row of both channels comes through, whether a table is paused or not, in the
// order the router handed them on (per channel), after the channel's ID filter. A sink runs on the
// window's thread and must be quick; heavy work (files) goes to a thread of its own.
class MonitorSink
{
public:
    virtual ~MonitorSink() = default;
    virtual void takeBatch(const MonitorFeed::Batch &batch) = 0;
};

#endif // MONITORSINK_H
