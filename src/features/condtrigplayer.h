#ifndef CONDTRIGPLAYER_H
#define CONDTRIGPLAYER_H

#include "features/condtrigmatcher.h"

#include <QList>
#include <QObject>
#include <QTimer>


// Plays trigger files frame by frame with a gap between frames, driven by a timer so the
// program keeps serving the bus meanwhile. A playback that matches while another one plays is
// queued behind it (first come, first played) instead of nesting inside it; at most
// MaxQueuedPlaybacks wait, further matches are dropped with a warning.
class CondTrigPlayer : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxQueuedPlaybacks = 64;

    explicit CondTrigPlayer(QObject *parent = nullptr);

    // Gap in ms after each frame ("发送间隔(ms)"), pushed when the user changes it.
    void setInterval(int ms) { intervalMs = ms; }
    int interval() const { return intervalMs; }

    // Queues one playback; the first frame goes out at once when nothing is playing.
    // False when the frames are empty or the queue is full.
    bool enqueue(const QList<CondTrigFrame> &frames);
    bool isPlaying() const { return !playbacks.isEmpty() || gapTimer.isActive(); }

public slots:
    // End of a gap: send the next frame.
    void doGapTimeout();

signals:
    void frameDue(quint32 canid, const QByteArray &data);

private:
    void sendFrames();

    int intervalMs = 0;
    QList<QList<CondTrigFrame>> playbacks;
    int position = 0; // next frame of playbacks.first()
    bool sending = false;
    QTimer gapTimer{this};
};

#endif // CONDTRIGPLAYER_H
