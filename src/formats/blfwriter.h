#ifndef BLFWRITER_H
#define BLFWRITER_H

#include "formats/trafficlogwriter.h"

#include <QByteArray>
#include <QFile>

// BLF log writer: a 144-byte "LOGG" file header, then LOG_CONTAINER objects of up to 128 KiB of
// uncompressed objects each, zlib-compressed, holding one CAN_MESSAGE object (48 bytes, header version 1)
// per frame with a 10 µs time stamp (nanoseconds when the time is not a multiple of 10 µs). No object
// is split across containers. The header's sizes, object count and last object time are written at
// close; a file cut short by a crash still reads up to its last whole container.
class BlfWriter : public TrafficLogWriter
{
public:
    static constexpr int ContainerBytes = 128 * 1024;
    static constexpr int FileHeaderSize = 144;
    static constexpr int CanMessageSize = 48;
    static constexpr quint8 ApplicationMajor = 5;
    static constexpr quint8 ApplicationMinor = 0;
    static constexpr quint8 ApplicationBuild = 5;

    explicit BlfWriter(int compressionLevel = 6) : level(compressionLevel) {}
    ~BlfWriter() override;

    bool open(const QString &path, const QDateTime &measurementStart) override;
    bool write(const LogFrame *frames, int count) override;
    bool close() override;
    qint64 fileSize() const override { return written; }

private:
    bool flushContainer();
    bool writeHeader();
    bool writeBytes(const char *data, qint64 size);

    int level;
    QFile file;
    QByteArray container;
    QByteArray compressed;
    qint64 written = 0;
    quint64 uncompressed = 0;
    quint64 lastTimeNs = 0;
};

#endif // BLFWRITER_H
