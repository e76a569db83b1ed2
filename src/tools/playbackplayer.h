#ifndef PLAYBACKPLAYER_H
#define PLAYBACKPLAYER_H

#include "can/canbusdata.h"
#include "formats/blfreader.h"
#include "formats/playbacklineparser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

// Plays a text capture or a BLF log onto the bus from the traffic thread: in file order at a fixed
// rate, in a loop, or following the time stamps in the file. Timed play keeps its deadlines against the
// file's own clock (start of play + the sum of the recorded gaps), so work elsewhere never pushes a
// frame late: a late tick sends what is due at once. Every frame leaves through sendData.
// A BLF log (".blf", any case) plays its CAN_MESSAGE and CAN_MESSAGE2 objects with their recorded frame
// type; timed play follows the whole gaps between their time stamps; under "自动" recorded channel 1
// plays on channel 0 and every later channel on channel 1, as with ASC files.
class PlaybackPlayer : public QObject
{
    Q_OBJECT
public:
    enum PlayType { SequentialPlay = 0, TimedPlay = 1, LoopPlay = 2 };
    static constexpr int MaxFramesPerTimedTick = 4;
    // No record line is this long; longer runs (binary files) are read in pieces and skipped.
    static constexpr qint64 MaxPlayLineBytes = 64 * 1024;
    static constexpr int ProgressIntervalMs = 50;

    struct Settings {
        QString path;
        int playType = SequentialPlay;
        int intervalMs = 10;    // tick of sequential and loop play
        int framesPerTick = 1;  // lines per tick of sequential and loop play
        int channelIndex = 0;   // 0 "自动", 1 "通道 0", 2 "通道 1"
        QString playTypeText;   // for the log lines
    };

    explicit PlaybackPlayer(QObject *parent = nullptr);
    ~PlaybackPlayer() override;

    bool isPlaying() const { return playing; }
    int lineIndex() const { return playLineIndex; }
    // The clock timed play keeps its deadlines on, in µs from any fixed point (a monotonic clock by
    // default); scripted runs supply their own to step through a file without waiting.
    void setClock(std::function<qint64()> nowUs);

public slots:
    void start(const PlaybackPlayer::Settings &settings);
    void stop();
    // May change during play; the frame count takes effect on the next tick, the channel on the next line.
    void setFramesPerTick(int frames);
    void setChannelIndex(int index);
    void doFileSendTimeout();

signals:
    void sendData(int channel, CanBusData canData);
    // The file's line count, known shortly after the start (counted in the background).
    void lineCountKnown(int lines);
    void progressChanged(int lineIndex);
    void loopCompleted(int playCount);
    // Playback ended by itself (end of file) or could not start; text is the failure or empty.
    void finished(QString failure);

private:
    bool readPlayLine();
    bool isBlf() const { return blf != nullptr; }
    bool openBlf();
    // The next CAN frame of the BLF log into blfFrame; false at the end (or damage: blfError says why).
    bool readBlfFrame();
    void sendBlfFrame(const QString &typeText);
    void playBlfSequential(bool loop);
    void playBlfTimed();
    void countPlayLine();
    void sendPlayLine(const QString &typeText);
    void playSequential(bool loop);
    void playTimed();
    // Whether the frame at fileClockUs on the file's clock goes now; if not, the play timer is started
    // for it (also once this tick has sent its share of frames).
    bool frameDueNow(int *framesThisTick);
    // The file was opened again from its start for the next round of a loop.
    void loopRestarted();
    void end(const QString &failure);
    void reportProgress(bool now);
    void countLinesInBackground(const QString &path);

    Settings settings;
    PlaybackLineParser parser;
    QFile playFile;
    QByteArray playLine;
    QTimer playTimer{this};
    bool playing = false;
    int playLineIndex = 0;
    int playCount = 0;
    int lineCount = 0;
    // Timed play: when play started (µs on the clock) and where the file's clock stands.
    std::function<qint64()> clock;
    QElapsedTimer monotonic;
    qint64 playStartUs = 0;
    qint64 fileClockUs = 0;
    bool lineTimed = false; // the current line's gap is already on the file clock
    QElapsedTimer progressClock;
    std::unique_ptr<BlfReader> blf;
    struct BlfFrame {
        int recordedChannel = 0; // as stored: from 1
        quint64 timeNs = 0;
        CanBusData frame;
    } blfFrame;
    bool blfFrameReady = false;
    quint64 blfPreviousNs = 0;
    QString blfError;
    QThreadPool counterPool;
    std::shared_ptr<std::atomic<bool>> countCancel;
};

Q_DECLARE_METATYPE(PlaybackPlayer::Settings)

#endif // PLAYBACKPLAYER_H
