#ifndef BATCHTIMEFOLDER_H
#define BATCHTIMEFOLDER_H

#include <QtGlobal>

// Display times of the frames of one received batch. The batch is stamped when its handling starts
// (t0, local ms); each frame adds the millisecond part of its adapter time stamp (0.1 ms units)
// relative to the first frame, with one wrap of the millisecond counter allowed. Offsets never
// decrease, so a batch spanning more than one second of adapter time is folded into one second.
class BatchTimeFolder
{
public:
    explicit BatchTimeFolder(qint64 t0LocalMs) : t0(t0LocalMs) {}

    // Offset in ms of the next frame of the batch; call once per frame, in order.
    int next(quint32 timeStamp);
    // Display time (local ms) of the next frame of the batch.
    qint64 nextTime(quint32 timeStamp) { return t0 + next(timeStamp); }

    qint64 start() const { return t0; }

private:
    qint64 t0;
    int firstMs = -1;  // millisecond part of frame 0
    int maxOffset = 0; // running maximum
};

#endif // BATCHTIMEFOLDER_H
