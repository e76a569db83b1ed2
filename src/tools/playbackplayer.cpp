/*
 * Drives playback from one precise timer. start only arms a 1 ms tick, and the first
 * doFileSendTimeout opens the file as BLF or text, resets the counters and sets the pacing. Each
 * later tick dispatches to one of four play routines. The sequential routines send a fixed count
 * per tick. The timed routines send frames until frameDueNow finds one not yet due and re-arms the
 * timer for it. end forces a last progress report, stops and emits finished. A text file's lines
 * are counted on a one-thread pool, guarded by a shared cancel flag that stop sets.
 */
#include "tools/playbackplayer.h"

#include "can/canframetext.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>
#include <limits>

// One warning line per played frame, as the play log; QT_LOGGING_RULES can switch it off.
Q_LOGGING_CATEGORY(lcPlayback, "kestrel.playback")

namespace
{
// These are the failure texts passed to finished: the first takes the path, the second the path
// and the reader's error string.
const QString OpenFailedText = QStringLiteral("打开失败: %1");
const QString BlfDamagedText = QStringLiteral("BLF文件读取中断: %1 (%2)");
// Bit 31 of a stored BLF message ID marks an extended frame. The identifier is the low 29 bits.
constexpr quint32 ExtendedIdFlag = 0x80000000;
constexpr quint32 IdentifierMask = 0x1FFFFFFF;
// This is the remote-frame bit in the stored message flags.
constexpr quint8 RemoteFlag = 0x80;
constexpr int MaxDataBytes = 8;
// Stamps flagged as 10 µs units are multiplied by this to give nanoseconds.
constexpr quint64 TenMicsInNs = 10000;
constexpr int PlayStartDelayMs = 1;
// Line counting reads the file 1 MiB at a time.
constexpr int CountChunkBytes = 1 << 20;
// A frame due within this many µs goes now: closer than a timer can wait.
constexpr qint64 SpinThresholdUs = 200;
} // namespace

// With the pool limited to one thread, a new count queues behind an older one, which stop has
// already cancelled. The default clock turns the monotonic timer's nanoseconds into microseconds.
PlaybackPlayer::PlaybackPlayer(QObject *parent) : QObject(parent)
{
    // Registered so that Settings can be carried by queued calls to the start slot.
    qRegisterMetaType<PlaybackPlayer::Settings>();
    playTimer.setTimerType(Qt::PreciseTimer);
    playTimer.setObjectName(QStringLiteral("playTimer"));
    connect(&playTimer, &QTimer::timeout, this, &PlaybackPlayer::doFileSendTimeout);
    counterPool.setMaxThreadCount(1);
    monotonic.start();
    clock = [this] { return monotonic.nsecsElapsed() / 1000; };
}

void PlaybackPlayer::setClock(std::function<qint64()> nowUs)
{
    // Timed play compares this clock with playStartUs, taken when the file opens. Both readings
    // must therefore come from the same clock, so set it before start.
    clock = std::move(nowUs);
}

PlaybackPlayer::~PlaybackPlayer()
{
    // Cancels a running count and waits for it, because the task captures this and must not
    // outlive it.
    if (countCancel)
        *countCancel = true;
    counterPool.waitForDone();
}

void PlaybackPlayer::start(const Settings &s)
{
    // Stopping first closes any earlier file and cancels its count.
    stop();
    if (s.path.isEmpty())
        return;
    // The settings are copied, so setFramesPerTick and setChannelIndex can change this copy during
    // play.
    settings = s;
    parser.setPlayChannel(s.channelIndex);
    playing = true;
    playTimer.start(PlayStartDelayMs); // the file opens on the first tick
}

void PlaybackPlayer::stop()
{
    playing = false;
    playTimer.stop();
    playFile.close();
    playLine.clear();
    // With neither playFile open nor blf set, the next tick after a start opens the file again
    // from its beginning.
    blf.reset();
    blfFrameReady = false;
    // The counting task shares this flag and drops its result once the flag is set.
    if (countCancel)
        *countCancel = true;
}

void PlaybackPlayer::end(const QString &failure)
{
    // Forcing the report before stop delivers the final line index even inside the 50 ms throttle.
    reportProgress(true);
    stop();
    emit finished(failure);
}

void PlaybackPlayer::setFramesPerTick(int frames)
{
    settings.framesPerTick = frames;
}

void PlaybackPlayer::setChannelIndex(int index)
{
    settings.channelIndex = index;
    // The parser picks the channel for text lines. BLF frames read settings.channelIndex in
    // sendBlfFrame.
    parser.setPlayChannel(index);
}

void PlaybackPlayer::countLinesInBackground(const QString &path)
{
    // Counting a large capture must not hold up the traffic: it runs beside the playback, which
    // starts at once; the count only sets the progress maximum.
    countCancel = std::make_shared<std::atomic<bool>>(false);
    // The task keeps its own pointer to its flag, so replacing countCancel for a later file still
    // leaves this task's flag set by stop.
    auto cancel = countCancel;
    counterPool.start([this, path, cancel] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        int lines = 0;
        QByteArray chunk;
        // Starting at '\n' means an empty file counts zero lines. For "a\nb" there is one '\n' and
        // the last byte is 'b', so it counts 2.
        char last = '\n';
        while (!*cancel) {
            chunk = file.read(CountChunkBytes);
            if (chunk.isEmpty())
                break;
            lines += int(std::count(chunk.cbegin(), chunk.cend(), '\n'));
            last = chunk.back();
        }
        if (last != '\n')
            ++lines; // a last line without its line end
        // A count cancelled while reading is never posted.
        if (*cancel)
            return;
        // The result is queued to the player's thread, so lineCount is only written there. The
        // check repeats inside because a stop can fall between posting and running.
        QMetaObject::invokeMethod(
            this,
            [this, lines, cancel] {
                if (*cancel)
                    return;
                lineCount = lines;
                qDebug() << "filepath" << settings.path << "maxcount" << lines;
                emit lineCountKnown(lines);
            },
            Qt::QueuedConnection);
    });
}

bool PlaybackPlayer::readPlayLine()
{
    // An empty playLine marks the end for playTimed, whose loop runs only while a line is held.
    if (!playFile.isOpen() || playFile.atEnd()) {
        playLine.clear();
        return false;
    }
    // One line (or a MaxPlayLineBytes piece of a longer run) into the reused buffer.
    playLine.resize(int(MaxPlayLineBytes));
    // readLine stops after a line break or after MaxPlayLineBytes - 1 bytes, keeping room for its
    // terminating zero. The buffer is then cut to the bytes read.
    const qint64 n = playFile.readLine(playLine.data(), MaxPlayLineBytes);
    playLine.resize(n > 0 ? int(n) : 0);
    // A newly read line has not yet added its gap to the file clock.
    lineTimed = false;
    return n > 0;
}

void PlaybackPlayer::countPlayLine()
{
    // Before the count is known the index grows freely. Once it is known, the index stops at
    // lineCount + 1, so progress never runs past its maximum by more than one.
    if (lineCount == 0 || playLineIndex <= lineCount)
        ++playLineIndex;
}

void PlaybackPlayer::reportProgress(bool now)
{
    // Emits at most once per ProgressIntervalMs unless forced. The first call always emits because
    // progressClock starts invalid.
    if (!now && progressClock.isValid() && progressClock.elapsed() < ProgressIntervalMs)
        return;
    progressClock.start();
    emit progressChanged(playLineIndex);
}

void PlaybackPlayer::sendPlayLine(const QString &typeText)
{
    int channel = 0;
    QString canid;
    QString data;
    // A line the parser rejects sends nothing. The caller has already counted it.
    if (!parser.isCanDataValid(playLine, channel, canid, data))
        return;
    qCWarning(lcPlayback) << typeText << QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz"))
                          << "count" << playLineIndex << channel << canid << "candata" << data;
    emit sendData(channel, CanFrameText::buildFrame(CanFrameText::parseCanId(canid),
                                                    CanFrameText::parseHexBytes(data)));
}

void PlaybackPlayer::doFileSendTimeout()
{
    if (!playing) { // a tick left over after a stop
        playTimer.stop();
        return;
    }
    // A path ending in ".blf" in any case goes to the BLF reader. Both open branches run only
    // while nothing is open, so opening happens once per start.
    if (!playFile.isOpen() && !isBlf() &&
        settings.path.endsWith(QLatin1String(".blf"), Qt::CaseInsensitive)) {
        if (!openBlf())
            return;
    } else if (!playFile.isOpen() && !isBlf()) {
        playFile.setFileName(settings.path);
        // Text mode translates line ends to '\n' before the parser sees them.
        if (!playFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
            end(OpenFailedText.arg(settings.path));
            return;
        }
        parser.setFileType(PlaybackLineParser::fileTypeForPath(settings.path));
        countLinesInBackground(settings.path);
        // These reset before the queued count result can arrive, so the line count set later is
        // not overwritten.
        lineCount = 0;
        playCount = 0;
        playLineIndex = 0;
        emit progressChanged(0);
        // Every playback paces from time 0, not from the last stamp of the playback before it.
        parser.setPreviousTimeMs(0);
        // Timed play reads its first line ahead and takes the start time. The other modes switch
        // the 1 ms start tick to their own interval.
        if (settings.playType == TimedPlay) {
            readPlayLine();
            playStartUs = clock();
            fileClockUs = 0;
        } else {
            playTimer.start(settings.intervalMs);
        }
    }
    if (isBlf() && settings.playType == TimedPlay)
        playBlfTimed();
    else if (isBlf())
        playBlfSequential(settings.playType == LoopPlay);
    else if (settings.playType == TimedPlay)
        playTimed();
    else
        playSequential(settings.playType == LoopPlay);
    // When a routine ended play, end has already forced progress out.
    if (playing)
        reportProgress(false);
}

bool PlaybackPlayer::openBlf()
{
    // If the open fails, end resets blf, so the next start chooses between text and BLF again.
    blf = std::make_unique<BlfReader>();
    if (!blf->open(settings.path)) {
        end(OpenFailedText.arg(settings.path));
        return false;
    }
    VBLFileStatisticsEx stats;
    // The reader is told the size of the statistics structure it fills.
    stats.mStatisticsSize = BlfFormat::StatisticsSize;
    blf->statistics(&stats);
    // The object count, clamped to int, becomes the progress maximum.
    lineCount = int(qMin<quint32>(stats.mObjectCount, quint32(std::numeric_limits<int>::max())));
    playCount = 0;
    playLineIndex = 0;
    blfError.clear();
    blfFrameReady = false;
    emit progressChanged(0);
    // A zero count leaves the maximum unknown.
    if (lineCount > 0)
        emit lineCountKnown(lineCount);
    if (settings.playType == TimedPlay) {
        // The first frame is read ahead, and its own stamp becomes the previous one, so it plays
        // with no wait.
        blfFrameReady = readBlfFrame();
        blfPreviousNs = blfFrame.timeNs;
        playStartUs = clock();
        fileClockUs = 0;
        lineTimed = false;
    } else {
        playTimer.start(settings.intervalMs);
    }
    return true;
}

bool PlaybackPlayer::readBlfFrame()
{
    VBLObjectHeaderBase base;
    // Objects other than the two CAN message types are skipped. A failed skip or read ends the
    // loop, and hasError then separates damage from the end of the log.
    while (blf->peekObject(&base)) {
        if (base.mObjectType != BlfFormat::CanMessage && base.mObjectType != BlfFormat::CanMessage2) {
            if (!blf->skipObject(&base))
                break;
            continue;
        }
        VBLCANMessage2 m;
        m.mHeader.mBase = base;
        const bool second = base.mObjectType == BlfFormat::CanMessage2;
        // Each message type is read with its own size into the larger CAN_MESSAGE2 structure.
        if (!blf->readObject(&m.mHeader.mBase, second ? sizeof(VBLCANMessage2) : sizeof(VBLCANMessage)))
            break;
        quint64 ns = m.mHeader.mObjectTimeStamp;
        // Stamps in 10 µs units become nanoseconds, saturating at the largest quint64 instead of
        // wrapping.
        if (m.mHeader.mObjectFlags & BlfFormat::TimeTenMics)
            ns = ns > std::numeric_limits<quint64>::max() / TenMicsInNs ? std::numeric_limits<quint64>::max()
                                                                         : ns * TenMicsInNs;
        blfFrame.recordedChannel = m.mChannel;
        blfFrame.timeNs = ns;
        CanBusData &f = blfFrame.frame;
        // Clearing the frame first keeps nothing from the previous frame, such as data that would
        // otherwise stay on a remote frame.
        f = CanBusData();
        f.canid = m.mID & IdentifierMask;
        f.frameType = (m.mID & ExtendedIdFlag) ? CanBusTypes::ExtendedFrame : CanBusTypes::StandardFrame;
        f.frameFormat = (m.mFlags & RemoteFlag) ? CanBusTypes::RemoteFrame : CanBusTypes::DataFrame;
        f.sendType = CanBusTypes::NormalSend;
        if (f.frameFormat == CanBusTypes::DataFrame)
            f.data = QByteArray(reinterpret_cast<const char *>(m.mData), qMin<int>(m.mDLC, MaxDataBytes));
        return true;
    }
    if (blf->hasError())
        blfError = blf->errorString();
    return false;
}

void PlaybackPlayer::sendBlfFrame(const QString &typeText)
{
    // "自动": recorded channel 1 on channel 0, later ones on channel 1; a chosen channel overrides.
    const int channel = settings.channelIndex > 0 ? settings.channelIndex - 1
                                                   : (blfFrame.recordedChannel <= 1 ? 0 : 1);
    qCWarning(lcPlayback) << typeText << QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz"))
                          << "count" << playLineIndex << channel << QString::number(blfFrame.frame.canid, 16)
                          << "candata" << blfFrame.frame.data.toHex(' ');
    emit sendData(channel, blfFrame.frame);
}

void PlaybackPlayer::playBlfSequential(bool loop)
{
    // The parser's helper gives the frames per tick from framesPerTick and the timer's current
    // interval.
    const int frames = PlaybackLineParser::linesPerTick(settings.framesPerTick, playTimer.interval());
    for (int i = 0; i < frames; ++i) {
        if (!readBlfFrame()) {
            if (!blfError.isEmpty()) {
                end(BlfDamagedText.arg(settings.path, blfError));
                return;
            }
            if (!loop) {
                end(QString());
                return;
            }
            // Reopening starts the log over, and the new reader's first frame is read on the next
            // tick.
            blf = std::make_unique<BlfReader>();
            if (!blf->open(settings.path)) {
                end(OpenFailedText.arg(settings.path));
                return;
            }
            // The rest of this tick's share is not sent; the new round begins on the next tick.
            loopRestarted();
            return;
        }
        countPlayLine();
        sendBlfFrame(settings.playTypeText);
    }
}

void PlaybackPlayer::playBlfTimed()
{
    int framesThisTick = 0;
    while (blfFrameReady) {
        if (!lineTimed) {
            // The whole gap between the recorded times (the first frame plays at once).
            const quint64 ns = blfFrame.timeNs;
            // A stamp earlier than the previous one adds no gap and still becomes the new
            // reference. Example: stamps at 1 ms then 3 ms add 2000 µs.
            if (ns > blfPreviousNs)
                fileClockUs += qint64((ns - blfPreviousNs) / 1000);
            blfPreviousNs = ns;
            lineTimed = true;
        }
        // Returning leaves lineTimed set, so the next tick does not add the same gap a second
        // time.
        if (!frameDueNow(&framesThisTick))
            return;
        countPlayLine();
        sendBlfFrame(settings.playTypeText);
        lineTimed = false;
        blfFrameReady = readBlfFrame();
    }
    // Reached when no frame is left: either the end of the log, or damage named in blfError.
    end(blfError.isEmpty() ? QString() : BlfDamagedText.arg(settings.path, blfError));
}

void PlaybackPlayer::loopRestarted()
{
    // playCount counts finished rounds, and the index restarts so progress follows the new round.
    ++playCount;
    playLineIndex = 0;
    emit loopCompleted(playCount);
    reportProgress(true);
}

bool PlaybackPlayer::frameDueNow(int *framesThisTick)
{
    // Positive while the frame's place on the file clock is still ahead of the time played.
    // Example: fileClockUs 5000 at 1200 µs elapsed gives 3800. The timer waits 3 ms; the roughly
    // 800 µs left then runs zero-length timers until under 200 µs, when the frame goes.
    const qint64 waitUs = fileClockUs - (clock() - playStartUs);
    if (waitUs >= SpinThresholdUs) {
        // Timers count whole milliseconds: wait the whole ones, then the rest on the next ticks (a
        // zero timer runs again as soon as the thread is free).
        playTimer.start(int(qMin<qint64>(waitUs / 1000, std::numeric_limits<int>::max())));
        return false;
    }
    // After MaxFramesPerTimedTick frames in one tick, the rest wait for a 1 ms timer. This keeps a
    // run of overdue frames from holding the thread in one call.
    if (*framesThisTick == MaxFramesPerTimedTick) {
        playTimer.start(1);
        return false;
    }
    ++*framesThisTick;
    return true;
}

void PlaybackPlayer::playSequential(bool loop)
{
    // The count per tick is the same as in BLF sequential play.
    const int lines = PlaybackLineParser::linesPerTick(settings.framesPerTick, playTimer.interval());
    for (int i = 0; i < lines; ++i) {
        if (!readPlayLine()) {
            if (!loop) {
                end(QString());
                return;
            }
            // The file seeks back to its start and the round is counted; its first line is read on
            // the next tick.
            playFile.seek(0);
            loopRestarted();
            return;
        }
        countPlayLine();
        sendPlayLine(settings.playTypeText);
    }
}

void PlaybackPlayer::playTimed()
{
    if (playLine.isEmpty()) { // nothing (left) to play
        end(QString());
        return;
    }
    int framesThisTick = 0;
    while (!playLine.isEmpty()) {
        int delay = 0;
        bool timed = lineTimed;
        // A line's gap is added only once. If the timer returns before the line is due, lineTimed
        // keeps the gap from being added again.
        if (!lineTimed) {
            timed = parser.isTimeoutValid(playLine, delay);
            if (timed) {
                fileClockUs += qint64(delay) * 1000; // the line's place on the file's clock, taken once
                lineTimed = true;
            }
        }
        if (!timed) {
            countPlayLine(); // no time stamp: skipped
        } else {
            if (!frameDueNow(&framesThisTick))
                return;
            countPlayLine();
            sendPlayLine(settings.playTypeText);
        }
        // The next line is read before its time is tested. When no line is left, play ends.
        if (!readPlayLine()) {
            end(QString());
            return;
        }
    }
}
