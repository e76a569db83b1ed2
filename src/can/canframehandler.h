#ifndef CANFRAMEHANDLER_H
#define CANFRAMEHANDLER_H

#include "can/canbusdata.h"

// A consumer of received channel-0 frames, called by the traffic router in dispatch order on the
// traffic thread. It must return quickly: the next frame, and every answer, waits for it.
class CanFrameHandler
{
public:
    virtual ~CanFrameHandler() = default;
    virtual void handleFrame(const CanBusData &frame) = 0;
};

#endif // CANFRAMEHANDLER_H
