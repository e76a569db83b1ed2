#ifndef TRAFFICRECORDER_H
#define TRAFFICRECORDER_H

#include "can/monitorsink.h"
#include "formats/trafficlogwriter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <memory>

// Records the traffic of one channel or both to a BLF or ASC log while the monitors run. It takes the
// rows the window hands to its sinks (after the ID filter, paused tables included), merges the channels
// by adapter time and hands them in large chunks to a writer on a thread of its own, so neither the
// window nor the traffic waits for the disk. Every frame keeps its adapter time stamp (0.1 ms since the
// bus started; the log's time zero is that moment's local time), its channel and its direction.
// A failed write ends the recording and says why. When the disk cannot keep up, at most
// MaxPendingFrames wait in memory; frames beyond that are counted as lost, never silently dropped.
class TrafficRecorder : public QObject, public MonitorSink
{
    Q_OBJECT
public:
    static constexpr int ChunkFrames = 8192;
    static constexpr int FlushIntervalMs = 500;
    static constexpr qint64 MaxPendingFrames = 2000000;
    static constexpr quint64 NsPerTimeStamp = 100000; // 0.1 ms

    struct Settings {
        QString path;
        TrafficLogWriter::LogFormat format = TrafficLogWriter::BlfLog;
        quint8 channels = 0x3; // bit 0: channel 0, bit 1: channel 1
    };

    explicit TrafficRecorder(QObject *parent = nullptr);
    ~TrafficRecorder() override;

    // Creates the file; false with the reason when it cannot be created (nothing is recording then).
    bool start(const Settings &settings, QString *error = nullptr);
    // Writes what is left and completes the file; finished() follows when the writer is done.
    void stop();
    bool isRecording() const { return recording; }
    Settings settings() const { return current; }

    qint64 frameCount() const { return accepted; } // frames taken for the file
    qint64 fileSize() const { return bytes; }      // as the writer last reported
    qint64 lostFrames() const { return lost; }
    // Waits until the writer has handled everything handed to it and its reports have arrived (tests).
    void waitForWriter();

    void takeBatch(const MonitorFeed::Batch &batch) override;

signals:
    void progressChanged(qint64 frames, qint64 fileSize, qint64 lost);
    // The recording ended (stop or failure); ok false: error says why the file is incomplete.
    void finished(const QString &path, bool ok, const QString &error);

private:
    void appendRecord(int channel, const MonitorRecord &r);
    void postChunk();
    void writerReport(qint64 written, qint64 fileBytes, bool ok, const QString &error);
    void endRecording(bool ok, const QString &error);

    Settings current;
    bool recording = false;
    bool failed = false;
    std::shared_ptr<TrafficLogWriter> writer;
    QVector<LogFrame> chunk;
    bool startKnown = false;
    qint64 accepted = 0;
    qint64 bytes = 0;
    qint64 lost = 0;
    std::shared_ptr<std::atomic<qint64>> pending; // frames handed to the writer, not yet written
    QTimer flushTimer;
    QThreadPool pool; // one thread: chunks are written in order
};

#endif // TRAFFICRECORDER_H
