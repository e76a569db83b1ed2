#ifndef TRAFFICLOGWRITER_H
#define TRAFFICLOGWRITER_H

#include <QDateTime>
#include <QString>

#include <memory>

// One CAN frame as a traffic log stores it.
struct LogFrame {
    static constexpr int MaxData = 8;
    quint64 timeNs = 0;  // since the measurement start (the adapter clock's zero)
    quint16 channel = 0; // 0-based; the files count channels from 1
    quint32 canid = 0;
    bool extended = false;
    bool remote = false;
    bool sent = false;
    quint8 length = 0;
    quint8 data[MaxData] = {};
};

// A traffic log being written: BLF (Vector's binary log, zlib-compressed containers of CAN_MESSAGE
// objects) or ASC (the text lines of the BLF conversion). Frames are handed over in large chunks; the
// writer keeps its own buffers and reports a failed write at once (disk full, folder gone).
class TrafficLogWriter
{
public:
    enum LogFormat { BlfLog, AscLog };

    virtual ~TrafficLogWriter() = default;
    // Creates the file; measurementStart is the local time of the log's time zero.
    virtual bool open(const QString &path, const QDateTime &measurementStart) = 0;
    // A time zero learnt after open(), before the first frame is written.
    void setMeasurementStart(const QDateTime &time) { start = time; }
    virtual bool write(const LogFrame *frames, int count) = 0;
    // Writes what is buffered and completes the file (the BLF header's counts). False when any write failed.
    virtual bool close() = 0;
    // Bytes in the file so far (buffered data not yet written is not counted).
    virtual qint64 fileSize() const = 0;
    qint64 frameCount() const { return frames; }
    QString errorString() const { return error; }

    static std::unique_ptr<TrafficLogWriter> create(LogFormat format);
    // ".asc" (any case) is ASC, everything else BLF.
    static LogFormat formatForPath(const QString &path);

protected:
    bool fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }
    qint64 frames = 0;
    QDateTime start;
    QString error;
};

#endif // TRAFFICLOGWRITER_H
