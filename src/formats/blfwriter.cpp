/*
 * Writes CAN frames to a BLF file in three stages: open truncates the file and writes a
 * provisional header, write encodes each frame as a 48-byte CAN_MESSAGE appended to the in-memory
 * container buffer, and flushContainer deflates that buffer into one LOG_CONTAINER object whenever
 * the next message would not fit. close flushes what is left and rewrites the header in place with
 * the final sizes, object count and last object time. written tracks bytes on disk, while
 * uncompressed sums the header and every container's uncompressed size. Calls go open, any number
 * of write, then close; the destructor closes a file left open.
 */
#include "formats/blfwriter.h"

#include "formats/blfreader.h"

#include <QtEndian>

#include <zlib.h>

#include <cstring>

namespace
{
constexpr quint32 FileSignature = 0x47474F4C; // "LOGG"
constexpr quint16 ObjectHeaderSize = 32;      // base header + version 1 header
constexpr quint16 ObjectHeaderVersion = 1;
constexpr quint16 BaseHeaderSize = 16;
constexpr int ContainerHeaderSize = 32; // base header + compression method, reserved, sizes
constexpr quint16 ZlibDeflate = 2;
constexpr quint32 ExtendedIdFlag = 0x80000000;
constexpr quint8 TransmitFlag = 0x01;
constexpr quint8 RemoteFlag = 0x80;
constexpr quint64 TenMicsInNs = 10000;
// Binary log format version written in the header (major, minor, build, patch).
constexpr quint8 BinLogVersion[4] = {4, 1, 0, 0};

// Stores value little-endian at p whatever the host byte order; callers pass byte offsets into
// fixed-size records.
template <typename T> void put(char *p, T value)
{
    qToLittleEndian<T>(value, reinterpret_cast<uchar *>(p));
}

// Fills a 16-byte record of eight 16-bit fields; the weekday maps Qt's Sunday 7 to 7 % 7 = 0, and
// Monday 1 stays 1.
void putSystemTime(char *p, const QDateTime &time)
{
    if (!time.isValid())
        return; // all zero: unknown
    const QDate d = time.date();
    const QTime t = time.time();
    put<quint16>(p, quint16(d.year()));
    put<quint16>(p + 2, quint16(d.month()));
    put<quint16>(p + 4, quint16(d.dayOfWeek() % 7)); // SYSTEMTIME: 0 is Sunday
    put<quint16>(p + 6, quint16(d.day()));
    put<quint16>(p + 8, quint16(t.hour()));
    put<quint16>(p + 10, quint16(t.minute()));
    put<quint16>(p + 12, quint16(t.second()));
    put<quint16>(p + 14, quint16(t.msec()));
}
} // namespace

BlfWriter::~BlfWriter()
{
    if (file.isOpen())
        close();
}

// Every byte of output passes here, so written always equals the file length; a short write
// becomes a failure and written is left unchanged.
bool BlfWriter::writeBytes(const char *data, qint64 size)
{
    if (file.write(data, size) != size)
        return fail(file.errorString());
    written += size;
    return true;
}

// Resets every counter so one writer can be reused; uncompressed starts at FileHeaderSize because
// the header counts toward the uncompressed size.
bool BlfWriter::open(const QString &path, const QDateTime &measurementStart)
{
    error.clear();
    frames = 0;
    written = 0;
    uncompressed = FileHeaderSize;
    lastTimeNs = 0;
    start = measurementStart;
    container.clear();
    container.reserve(ContainerBytes);
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(file.errorString());
    // The header written now has zero counts, so a file cut short still opens with a valid header.
    return writeHeader();
}

bool BlfWriter::writeHeader()
{
    char header[FileHeaderSize] = {};
    put<quint32>(header, FileSignature);
    put<quint32>(header + 4, FileHeaderSize);
    header[8] = 0; // application: unknown to Vector's list
    header[9] = char(ApplicationMajor);
    header[10] = char(ApplicationMinor);
    header[11] = char(ApplicationBuild);
    std::memcpy(header + 12, BinLogVersion, sizeof(BinLogVersion));
    // On the first call written is 0, so qMax reports 144; at close written covers the header and
    // all containers.
    put<quint64>(header + 16, quint64(qMax(written, qint64(FileHeaderSize))));
    put<quint64>(header + 24, uncompressed);
    put<quint32>(header + 32, quint32(frames));
    put<quint32>(header + 36, quint32(frames));
    putSystemTime(header + 40, start);
    // The last object time is start plus lastTimeNs truncated to whole milliseconds, e.g.
    // 2,500,000,123 ns adds 2500 ms.
    if (frames > 0 && start.isValid())
        putSystemTime(header + 56, start.addMSecs(qint64(lastTimeNs / 1000000)));
    // A nonzero position means this is the close-time rewrite; it bypasses writeBytes so written
    // is not counted twice.
    if (file.pos() != 0) {
        // The final header over the first one; the file keeps its size.
        const qint64 end = file.pos();
        if (!file.seek(0) || file.write(header, FileHeaderSize) != FileHeaderSize || !file.seek(end))
            return fail(file.errorString());
        return true;
    }
    return writeBytes(header, FileHeaderSize);
}

bool BlfWriter::write(const LogFrame *in, int count)
{
    if (!file.isOpen())
        return fail(QStringLiteral("file not open"));
    for (int i = 0; i < count; ++i) {
        const LogFrame &f = in[i];
        // Flushing before the append keeps each container within ContainerBytes and never splits a
        // message; 2730 messages (131040 bytes) fit, and the 2731st triggers a flush.
        if (container.size() + CanMessageSize > ContainerBytes && !flushContainer())
            return false;
        char o[CanMessageSize] = {};
        put<quint32>(o, BlfFormat::ObjectSignature);
        put<quint16>(o + 4, ObjectHeaderSize);
        put<quint16>(o + 6, ObjectHeaderVersion);
        put<quint32>(o + 8, CanMessageSize);
        put<quint32>(o + 12, BlfFormat::CanMessage);
        // 1,230,000 ns is a multiple of 10 µs and is stored as 123 with the ten-microsecond flag;
        // 1,230,005 ns is stored as is with the nanosecond flag.
        const bool tenMics = f.timeNs % TenMicsInNs == 0;
        put<quint32>(o + 16, tenMics ? BlfFormat::TimeTenMics : BlfFormat::TimeOneNans);
        put<quint64>(o + 24, tenMics ? f.timeNs / TenMicsInNs : f.timeNs);
        // Frame channels count from 0, BLF channels from 1.
        put<quint16>(o + 32, quint16(f.channel + 1));
        o[34] = char((f.sent ? TransmitFlag : 0) | (f.remote ? RemoteFlag : 0));
        // The copy is clamped to MaxData so memcpy stays inside the 8-byte data field at offset
        // 40.
        const int length = qMin<int>(f.length, LogFrame::MaxData);
        o[35] = char(f.length);
        // The identifier is masked to 29 bits, and bit 31 marks an extended frame.
        put<quint32>(o + 36, (f.canid & 0x1FFFFFFF) | (f.extended ? ExtendedIdFlag : 0));
        std::memcpy(o + 40, f.data, size_t(length));
        container.append(o, CanMessageSize);
        lastTimeNs = f.timeNs;
        ++frames;
    }
    return true;
}

// An empty buffer writes nothing, so calling this at close after a flush adds no empty container.
bool BlfWriter::flushContainer()
{
    if (container.isEmpty())
        return true;
    // compressBound gives the worst-case size; compress2 then overwrites bound with the actual
    // compressed length.
    uLongf bound = compressBound(uLong(container.size()));
    compressed.resize(int(ContainerHeaderSize + bound));
    const int rc = compress2(reinterpret_cast<Bytef *>(compressed.data() + ContainerHeaderSize), &bound,
                             reinterpret_cast<const Bytef *>(container.constData()), uLong(container.size()),
                             level);
    if (rc != Z_OK)
        return fail(QStringLiteral("zlib error %1").arg(rc));
    // The object size covers the 32-byte container header and the compressed bytes, not the
    // padding.
    const quint32 objectSize = quint32(ContainerHeaderSize + bound);
    char h[ContainerHeaderSize] = {};
    put<quint32>(h, BlfFormat::ObjectSignature);
    put<quint16>(h + 4, BaseHeaderSize);
    put<quint16>(h + 6, ObjectHeaderVersion);
    put<quint32>(h + 8, objectSize);
    put<quint32>(h + 12, BlfFormat::LogContainer);
    put<quint16>(h + 16, ZlibDeflate);
    put<quint32>(h + 24, quint32(container.size()));
    std::memcpy(compressed.data(), h, ContainerHeaderSize);
    // Containers are followed by (size mod 4) zero bytes, as the format's readers expect.
    const int padding = int(objectSize % 4);
    // For example, an objectSize of 1002 gets 2 zero bytes, 1004 bytes in all.
    compressed.resize(int(objectSize) + padding);
    std::memset(compressed.data() + objectSize, 0, size_t(padding));
    if (!writeBytes(compressed.constData(), compressed.size()))
        return false;
    // A full container of 131040 raw bytes adds 131072 here, its header included.
    uncompressed += ContainerHeaderSize + quint64(container.size());
    container.clear();
    return true;
}

bool BlfWriter::close()
{
    // Closing twice, or without opening, just reports whether an earlier error occurred.
    if (!file.isOpen())
        return error.isEmpty();
    // After an earlier error the flush and header rewrite are skipped, but the file is still
    // closed.
    bool ok = error.isEmpty() && flushContainer();
    ok = ok && writeHeader();
    file.close();
    if (file.error() != QFileDevice::NoError)
        ok = fail(file.errorString());
    return ok && error.isEmpty();
}
