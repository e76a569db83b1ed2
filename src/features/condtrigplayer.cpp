/*
 * Plays queued frame lists one frame at a time. enqueue appends a list and starts sending when
 * idle. sendFrames emits frameDue for frames until a positive interval arms the single-shot
 * gapTimer, and doGapTimeout then resumes sending. position indexes the head list and goes back to
 * 0 whenever that list is used up.
 */
#include "features/condtrigplayer.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCondTrigPlayer, "kestrel.condtrig.player")

CondTrigPlayer::CondTrigPlayer(QObject *parent) : QObject(parent)
{
    gapTimer.setSingleShot(true);
    gapTimer.setTimerType(Qt::PreciseTimer);
    connect(&gapTimer, &QTimer::timeout, this, &CondTrigPlayer::doGapTimeout);
}

bool CondTrigPlayer::enqueue(const QList<CondTrigFrame> &frames)
{
    if (frames.isEmpty())
        return false;
    if (playbacks.size() >= MaxQueuedPlaybacks) {
        qCWarning(lcCondTrigPlayer) << "[条件触发] playback queue full, trigger dropped";
        return false;
    }
    playbacks.append(frames);
    if (!sending && !gapTimer.isActive())
        sendFrames();
    return true;
}

void CondTrigPlayer::doGapTimeout()
{
    gapTimer.stop();
    if (!sending)
        sendFrames();
}

void CondTrigPlayer::sendFrames()
{
    // While this flag is set, a frameDue handler that calls enqueue only appends, because enqueue
    // tests the flag.
    sending = true;
    while (!playbacks.isEmpty()) {
        const CondTrigFrame frame = playbacks.first().at(position);
        // The frame is copied and the queue advanced before emitting, so the queue is consistent
        // if a handler enqueues.
        if (++position >= playbacks.first().size()) {
            playbacks.removeFirst();
            position = 0;
        }
        qCDebug(lcCondTrigPlayer) << "[condTrig] canid" << frame.idText << "tmp"
                                  << frame.data.toHex().toUpper();
        emit frameDue(frame.canid, frame.data);
        // With an interval of 0 or less, the loop drains every queued playback at once. Otherwise
        // one frame goes out per timeout.
        const int gap = intervalMs;
        if (gap > 0) {
            gapTimer.start(gap);
            break;
        }
    }
    sending = false;
}
