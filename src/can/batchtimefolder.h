#ifndef BATCHTIMEFOLDER_H
#define BATCHTIMEFOLDER_H

#include <QDateTime>
#include <QString>

// Display times of the frames of one received batch. The batch is stamped when its handling starts
// (t0); each frame adds the millisecond part of its adapter time stamp (0.1 ms units) relative to the
// first frame, with one wrap of the millisecond counter allowed. Offsets never decrease, so a batch
// spanning more than one second of adapter time is folded into one second.
class BatchTimeFolder
{
public:
    explicit BatchTimeFolder(const QDateTime &t0);

    // Offset in ms of the next frame of the batch; call once per frame, in order.
    int next(quint32 timeStamp);

    const QDateTime &start() const { return t0; }
    QDateTime time(int offsetMs) const;
    // "yyyy-MM-ddThh:mm:ss.zzz" of t0 + offset, without a time-zone conversion per frame. Frames of
    // one device read share a time stamp: the text of a repeated offset is the same shared string.
    QString timeText(int offsetMs) const;

private:
    QDateTime t0;
    QString dateText;  // "yyyy-MM-ddT" of t0
    int startMsOfDay;  // t0's time of day in ms
    int firstMs = -1;  // millisecond part of frame 0
    int maxOffset = 0; // running maximum
    mutable int lastTextOffset = 0; // offset of lastText, once it is set
    mutable QString lastText;
};

#endif // BATCHTIMEFOLDER_H
