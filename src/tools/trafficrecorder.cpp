/*
 * Writes the selected channels' monitor rows to a log file through a TrafficLogWriter that runs on
 * a one-thread pool, so the disk never blocks the caller. takeBatch merges the two channels by
 * adapter time into a chunk of LogFrames. postChunk hands the chunk to the pool when it is full,
 * and the flush timer hands over a partial one. The shared pending counter holds the frames handed
 * over but not yet written, and takeBatch refuses any batch that would push the backlog past
 * MaxPendingFrames. Pool tasks report back through queued calls, which are ignored once their
 * writer has been replaced. Both stop and a failed write end in endRecording, which closes the
 * file on the pool and emits finished.
 */
#include "tools/trafficrecorder.h"

#include "can/monitortime.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstring>

TrafficRecorder::TrafficRecorder(QObject *parent) : QObject(parent)
{
    // With one thread, pool tasks run one after another, so chunks reach the writer in the order
    // they were posted and the close comes after the last write.
    pool.setMaxThreadCount(1);
    flushTimer.setInterval(FlushIntervalMs);
    // Slow traffic still reaches the file within FlushIntervalMs instead of waiting for
    // ChunkFrames frames.
    connect(&flushTimer, &QTimer::timeout, this, [this] {
        if (!chunk.isEmpty())
            postChunk();
    });
}

TrafficRecorder::~TrafficRecorder()
{
    if (recording)
        stop();
    // Pool tasks capture this, so every queued write and close must finish before the object goes
    // away.
    pool.waitForDone();
}

bool TrafficRecorder::start(const Settings &settings, QString *error)
{
    if (recording)
        stop();
    pool.waitForDone(); // a file still being completed is done before the next one starts
    // Each pool task holds its own copy of this pointer, so a writer outlives a later start that
    // replaces it.
    std::shared_ptr<TrafficLogWriter> w(TrafficLogWriter::create(settings.format).release());
    if (!w->open(settings.path, QDateTime())) {
        if (error)
            *error = w->errorString();
        return false;
    }
    writer = w;
    current = settings;
    recording = true;
    failed = false;
    startKnown = false;
    accepted = 0;
    bytes = 0;
    lost = 0;
    // A new counter for each recording: tasks of an earlier writer keep the old one and cannot
    // change this recording's backlog.
    pending = std::make_shared<std::atomic<qint64>>(0);
    chunk.clear();
    chunk.reserve(ChunkFrames);
    flushTimer.start();
    emit progressChanged(0, 0, 0);
    return true;
}

void TrafficRecorder::appendRecord(int channel, const MonitorRecord &r)
{
    if (!startKnown) {
        // Time zero of the log: when the adapter clock stood at 0, in local time.
        startKnown = true;
        // timeStamp is in 0.1 ms ticks and /10 turns it into ms. For example, localMs 1000500 with
        // timeStamp 5000 (0.5 s) gives 1000000, the local time when the adapter clock read 0.
        const QDateTime zero = MonitorTime::toDateTime(r.localMs - r.timeStamp / 10);
        const std::shared_ptr<TrafficLogWriter> w = writer;
        // Queued on the pool ahead of the first chunk, so the start is set before any frame is
        // written.
        pool.start([w, zero] { w->setMeasurementStart(zero); });
    }
    LogFrame f;
    // For example, 5000 ticks × 100000 = 500000000 ns, which is 0.5 s.
    f.timeNs = quint64(r.timeStamp) * NsPerTimeStamp;
    f.channel = quint16(channel);
    f.canid = r.canid;
    f.extended = r.isExtended();
    f.remote = r.isRemote();
    f.sent = r.isSent();
    f.length = r.length;
    std::memcpy(f.data, r.data, sizeof(f.data));
    chunk.append(f);
    if (chunk.size() >= ChunkFrames)
        postChunk();
}

void TrafficRecorder::takeBatch(const MonitorFeed::Batch &batch)
{
    if (!recording || failed)
        return;
    // An unselected channel is replaced by an empty list, so the merge below takes only the other
    // channel.
    const bool want0 = current.channels & 0x1;
    const bool want1 = current.channels & 0x2;
    const QVector<MonitorRecord> empty;
    const QVector<MonitorRecord> &a = want0 ? batch.records[0] : empty;
    const QVector<MonitorRecord> &b = want1 ? batch.records[1] : empty;
    const qint64 incoming = a.size() + b.size();
    if (incoming == 0)
        return;
    // The backlog counts frames handed to the writer, frames in the chunk and this batch. A batch
    // that would exceed the limit is counted as lost as a whole, never in part.
    if (pending->load() + chunk.size() + incoming > MaxPendingFrames) {
        lost += incoming;
        qWarning() << "recording" << current.path << "falls behind the disk," << incoming << "frames lost";
        emit progressChanged(accepted, bytes, lost);
        return;
    }
    // Both channels into one time line: each channel's rows are in order, the merge keeps it.
    int i = 0;
    int j = 0;
    while (i < a.size() || j < b.size()) {
        // The difference is read as signed 32 bits, so the order survives a wrap past 2^32. For a
        // = 0xFFFFFFF0 and b = 0x10, the result is -32 and a goes first. On equal stamps, channel
        // 0 goes first.
        const bool takeA =
            j >= b.size() || (i < a.size() && qint32(a.at(i).timeStamp - b.at(j).timeStamp) <= 0);
        if (takeA)
            appendRecord(0, a.at(i++));
        else
            appendRecord(1, b.at(j++));
    }
    accepted += incoming;
}

void TrafficRecorder::postChunk()
{
    if (chunk.isEmpty() || !writer)
        return;
    // The swap hands the filled vector to the task without copying it and leaves chunk empty for
    // new frames.
    QVector<LogFrame> frames;
    frames.swap(chunk);
    chunk.reserve(ChunkFrames);
    const std::shared_ptr<TrafficLogWriter> w = writer;
    const auto waiting = pending;
    // Counted before the task is queued, so takeBatch sees these frames as pending at once.
    waiting->fetch_add(frames.size());
    pool.start([this, w, waiting, frames = std::move(frames)] {
        // Once the writer has reported an error, later chunks are not written and report failure.
        const bool ok = w->errorString().isEmpty() && w->write(frames.constData(), frames.size());
        waiting->fetch_sub(frames.size());
        const qint64 written = w->frameCount();
        const qint64 size = w->fileSize();
        const QString error = w->errorString();
        QMetaObject::invokeMethod(
            this, [this, w, written, size, ok, error] {
                // Reports from a writer that a later start has replaced are dropped.
                if (w == writer)
                    writerReport(written, size, ok, error);
            },
            Qt::QueuedConnection);
    });
}

void TrafficRecorder::writerReport(qint64 written, qint64 fileBytes, bool ok, const QString &error)
{
    Q_UNUSED(written)
    bytes = fileBytes;
    // Only the first failure ends the recording; later reports only update bytes.
    if (!ok && recording && !failed) {
        failed = true;
        qWarning() << "recording" << current.path << "failed:" << error;
        endRecording(false, error);
        return;
    }
    if (recording)
        emit progressChanged(accepted, bytes, lost);
}

void TrafficRecorder::stop()
{
    if (!recording)
        return;
    // The partial chunk is queued before endRecording's close task, so it is written first.
    postChunk();
    endRecording(true, QString());
}

void TrafficRecorder::endRecording(bool ok, const QString &error)
{
    recording = false;
    flushTimer.stop();
    // Frames still here are discarded; stop posts them before it gets here.
    chunk.clear();
    const std::shared_ptr<TrafficLogWriter> w = writer;
    const QString path = current.path;
    const qint64 lostFrames = lost;
    pool.start([this, w, path, ok, error, lostFrames] {
        const bool closed = w->close();
        const qint64 size = w->fileSize();
        QString why = error;
        if (why.isEmpty() && !closed)
            why = w->errorString();
        if (why.isEmpty() && lostFrames > 0)
            why = QStringLiteral("%1 帧因磁盘写入过慢未能记录").arg(lostFrames);
        // good needs a successful write, a successful close and no lost frame. why takes the first
        // reason found among the error passed in, the close error and the lost count.
        const bool good = ok && closed && lostFrames == 0;
        QMetaObject::invokeMethod(
            this, [this, w, path, size, good, why] {
                if (w != writer)
                    return;
                bytes = size;
                emit progressChanged(accepted, bytes, lost);
                emit finished(path, good, why);
            },
            Qt::QueuedConnection);
    });
}

void TrafficRecorder::waitForWriter()
{
    pool.waitForDone();
    // Delivers the queued reports of the finished tasks now, so progressChanged and finished
    // arrive without an event loop.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}
