/*
 * Reads BLF files directly and serves them through the BL* handle functions, where a handle is a
 * heap BlfReader. open checks the file header and fills the statistics. After that, loadNextObject
 * reads one top-level object at a time and appends its bytes, inflated when it is a zlib
 * container, to one stream buffer, so an object may begin in one container and end in the next.
 * peekObject decodes the base header at the read position pos and caches it in current until
 * readObject or skipObject consumes it; both then discard the object's full size, loading more as
 * needed. The first failure is kept in error, and every later read returns false.
 */
#include "formats/blfreader.h"

#include <QDebug>
#include <QtEndian>

#include <zlib.h>

#include <cstring>

// Caller records are filled by memcpy of the stored bytes and then read as native fields, which
// only matches on a little-endian host.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BLF records are copied as stored (little endian)");

namespace
{
constexpr quint32 FileSignature = 0x47474F4C; // "LOGG"
constexpr qint64 FileHeaderMinSize = 72;      // fields up to the last object time
constexpr qint64 BaseHeaderSize = 16;
constexpr qint64 ContainerHeaderSize = 32; // base header + compression method + sizes
constexpr quint16 NoCompression = 0;
constexpr quint16 ZlibDeflate = 2;
constexpr qint64 MaxContainerContent = 64 * 1024 * 1024; // writers use 128 KiB; refuse absurd claims
constexpr qint64 MaxDeflateRatio = 1032;                 // deflate cannot expand beyond this
constexpr int MaxPaddingBytes = 7;

// Reads from any alignment, as fields sit at arbitrary offsets in the buffer.
template <typename T> T le(const char *p)
{
    return qFromLittleEndian<T>(reinterpret_cast<const uchar *>(p));
}

// Sixteen bytes holding eight 16-bit fields; read at offsets 40 and 56, the second ends at byte
// 72, the minimum header size.
void readSystemTime(const char *p, BlfSystemTime *t)
{
    t->wYear = le<quint16>(p);
    t->wMonth = le<quint16>(p + 2);
    t->wDayOfWeek = le<quint16>(p + 4);
    t->wDay = le<quint16>(p + 6);
    t->wHour = le<quint16>(p + 8);
    t->wMinute = le<quint16>(p + 10);
    t->wSecond = le<quint16>(p + 12);
    t->wMilliseconds = le<quint16>(p + 14);
}
} // namespace

// Only the first reason is kept and logged. Clearing peeked sends any later call back through
// peekObject, which refuses once an error is set. It returns false so callers can return its
// result.
bool BlfReader::fail(const QString &why)
{
    if (error.isEmpty()) {
        error = why;
        qWarning() << "BLF read error:" << why << file.fileName();
    }
    peeked = false;
    return false;
}

bool BlfReader::open(const QString &path)
{
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open file"));
    // fileLength bounds every object size check in loadNextObject.
    fileLength = file.size();
    const QByteArray head = file.read(FileHeaderMinSize);
    if (head.size() < FileHeaderMinSize || le<quint32>(head.constData()) != FileSignature)
        return fail(QStringLiteral("not a BLF file (signature)"));
    const char *p = head.constData();
    // The header may be longer than the 72 bytes parsed; the seek to headerSize below skips the
    // rest, and a size past the file end is refused.
    const quint32 headerSize = le<quint32>(p + 4);
    if (headerSize < FileHeaderMinSize || headerSize > fileLength)
        return fail(QStringLiteral("bad file header size"));
    stats.mApplicationID = quint8(p[8]);
    stats.mApplicationMajor = quint8(p[9]);
    stats.mApplicationMinor = quint8(p[10]);
    stats.mApplicationBuild = quint8(p[11]);
    stats.mFileSize = le<quint64>(p + 16);
    stats.mUncompressedFileSize = le<quint64>(p + 24);
    stats.mObjectCount = le<quint32>(p + 32);
    stats.mObjectsRead = le<quint32>(p + 36);
    readSystemTime(p + 40, &stats.mMeasurementStartTime);
    readSystemTime(p + 56, &stats.mLastObjectTime);
    if (!file.seek(headerSize))
        return fail(QStringLiteral("bad file header size"));
    return true;
}

bool BlfReader::statistics(VBLFileStatisticsEx *out) const
{
    if (!out)
        return false;
    // Only the caller's mStatisticsSize survives; every other field comes from the file header.
    const quint32 size = out->mStatisticsSize;
    *out = stats;
    out->mStatisticsSize = size;
    return true;
}

bool BlfReader::loadNextObject()
{
    if (fileDone || hasError())
        return false;
    const qint64 start = file.pos();
    const QByteArray head = file.read(BaseHeaderSize);
    // Nothing left to read is a normal end, with no error.
    if (head.isEmpty()) {
        fileDone = true;
        return false;
    }
    if (head.size() < BaseHeaderSize) {
        fileDone = true;
        // A short tail of zeros is taken as padding; any other short tail is damage.
        if (head.count('\0') == head.size())
            return false; // trailing padding
        return fail(QStringLiteral("file ends inside an object header"));
    }
    if (le<quint32>(head.constData()) != BlfFormat::ObjectSignature)
        return fail(QStringLiteral("object signature missing at offset %1").arg(start));
    const quint32 objectSize = le<quint32>(head.constData() + 8);
    const quint32 objectType = le<quint32>(head.constData() + 12);
    if (objectSize < BaseHeaderSize)
        return fail(QStringLiteral("bad object size %1 at offset %2").arg(objectSize).arg(start));
    // The size is checked against the bytes left in the file before anything is read or allocated
    // for it.
    if (qint64(objectSize) > fileLength - start)
        return fail(QStringLiteral("file ends inside the object at offset %1").arg(start));

    // Consumed bytes are dropped before appending, so the buffer holds only unread stream starting
    // at pos 0.
    if (pos > 0) {
        buffer.remove(0, int(pos));
        pos = 0;
    }

    if (objectType == BlfFormat::LogContainer) {
        if (objectSize < ContainerHeaderSize)
            return fail(QStringLiteral("bad container size at offset %1").arg(start));
        // The compression method sits at object offset 16 and the declared inflated size at offset
        // 24; the payload is the rest of the object.
        const QByteArray containerHead = file.read(ContainerHeaderSize - BaseHeaderSize);
        const quint16 method = le<quint16>(containerHead.constData());
        const qint64 declared = le<quint32>(containerHead.constData() + 8);
        const qint64 payloadSize = objectSize - ContainerHeaderSize;
        const QByteArray payload = file.read(payloadSize);
        if (containerHead.size() < ContainerHeaderSize - BaseHeaderSize || payload.size() != payloadSize)
            return fail(QStringLiteral("file ends inside the container at offset %1").arg(start));
        if (method == NoCompression) {
            buffer.append(payload);
        } else if (method == ZlibDeflate) {
            // The declared size is capped at 64 MiB and at the deflate bound: a 100-byte payload
            // may claim at most 100 × 1032 + 64 = 103,264 bytes.
            if (declared > MaxContainerContent || declared > payloadSize * MaxDeflateRatio + 64)
                return fail(QStringLiteral("absurd container size %1 at offset %2").arg(declared).arg(start));
            const int oldSize = buffer.size();
            // The buffer grows by the declared size for uncompress to write into. It is then cut
            // to the length actually produced, or back to its old size on error.
            buffer.resize(oldSize + int(declared));
            uLongf outLength = uLongf(declared);
            const int rc =
                uncompress(reinterpret_cast<Bytef *>(buffer.data() + oldSize), &outLength,
                           reinterpret_cast<const Bytef *>(payload.constData()), uLong(payloadSize));
            if (rc != Z_OK) {
                buffer.resize(oldSize);
                return fail(
                    QStringLiteral("bad zlib data (%1) in the container at offset %2").arg(rc).arg(start));
            }
            buffer.resize(oldSize + int(outLength));
        } else {
            return fail(QStringLiteral("unknown compression method %1 at offset %2").arg(method).arg(start));
        }
    } else {
        // An object stored outside any container joins the stream as it is.
        if (objectSize > MaxContainerContent)
            return fail(QStringLiteral("absurd object size %1 at offset %2").arg(objectSize).arg(start));
        const QByteArray rest = file.read(objectSize - BaseHeaderSize);
        if (rest.size() != qint64(objectSize) - BaseHeaderSize)
            return fail(QStringLiteral("file ends inside the object at offset %1").arg(start));
        // Appended with its own header, so peekObject finds its signature just as it would inside
        // a container.
        buffer.append(head);
        buffer.append(rest);
    }
    // After the object, objectSize % 4 bytes are skipped, clamped to the file length: size 30
    // skips 2. peekObject also steps over up to 7 stray bytes in the stream.
    const qint64 padding = objectSize % 4;
    if (padding)
        file.seek(qMin(fileLength, file.pos() + padding));
    return true;
}

// Loads objects until count unread bytes are buffered; it returns false at the end of the file or
// on error.
bool BlfReader::ensure(qint64 count)
{
    while (buffer.size() - pos < count) {
        if (!loadNextObject())
            return false;
    }
    return true;
}

// Moves pos forward by count even past what is loaded: the loaded part is consumed, the next
// object is read, and the remainder is counted from there. Running out of file in the middle of an
// object becomes an error.
bool BlfReader::discard(qint64 count)
{
    while (count > 0) {
        const qint64 available = buffer.size() - pos;
        if (available >= count) {
            pos += count;
            return true;
        }
        count -= available;
        // With pos at the end, loadNextObject drops the whole buffer and pos restarts at 0.
        pos = buffer.size();
        if (!loadNextObject()) {
            if (!hasError())
                fail(QStringLiteral("file ends inside an object"));
            return false;
        }
    }
    return true;
}

bool BlfReader::peekObject(VBLObjectHeaderBase *base)
{
    if (hasError())
        return false;
    // The header is decoded once and cached until readObject or skipObject clears peeked; repeat
    // peeks return the cache.
    if (!peeked) {
        int skipped = 0;
        for (;;) {
            if (!ensure(BaseHeaderSize)) {
                if (hasError())
                    return false;
                // With fewer than 16 bytes left, zeros alone mean a clean end (false with no
                // error); anything else is a truncated object.
                for (qint64 i = pos; i < buffer.size(); ++i) {
                    if (buffer.at(int(i)) != '\0')
                        return fail(QStringLiteral("file ends inside an object"));
                }
                return false; // clean end of the log
            }
            if (le<quint32>(buffer.constData() + pos) == BlfFormat::ObjectSignature)
                break;
            // Writers pad objects to a 4-byte multiple; step over a few padding bytes.
            if (++skipped > MaxPaddingBytes)
                return fail(QStringLiteral("object signature missing"));
            // Each skipped byte is tried again as the start of a signature; the eighth mismatch
            // fails.
            ++pos;
        }
        const char *p = buffer.constData() + pos;
        current.mSignature = le<quint32>(p);
        current.mHeaderSize = le<quint16>(p + 4);
        current.mHeaderVersion = le<quint16>(p + 6);
        current.mObjectSize = le<quint32>(p + 8);
        current.mObjectType = le<quint32>(p + 12);
        // Both sizes must be at least 16 and the header must fit in the object, which keeps
        // readObject's body size from going negative.
        if (current.mObjectSize < BaseHeaderSize || current.mHeaderSize < BaseHeaderSize ||
            current.mHeaderSize > current.mObjectSize)
            return fail(QStringLiteral("bad object size %1 (header %2)")
                            .arg(current.mObjectSize)
                            .arg(current.mHeaderSize));
        peeked = true;
    }
    if (base)
        *base = current;
    return true;
}

// The parameter is ignored: the cached header gives the size, and the whole object from its
// signature is discarded.
bool BlfReader::skipObject(const VBLObjectHeaderBase *)
{
    if (!peeked && !peekObject(nullptr))
        return false;
    peeked = false;
    return discard(current.mObjectSize);
}

bool BlfReader::readObject(VBLObjectHeaderBase *object, size_t size)
{
    // The record must hold a full VBLObjectHeader, and the body is placed right after it in the
    // caller's structure.
    if (!object || size < sizeof(VBLObjectHeader))
        return fail(QStringLiteral("object record too small"));
    if (!peeked && !peekObject(nullptr))
        return false;
    const qint64 headerSize = current.mHeaderSize;
    const qint64 bodySize = qint64(current.mObjectSize) - headerSize;
    // Copies the smaller of the stored body and the room left: a 16-byte body into 24 bytes of
    // room copies 16 and zeroes 8. A longer body is cut to the room, but the whole object is still
    // discarded.
    const qint64 copySize = qMin<qint64>(bodySize, qint64(size) - qint64(sizeof(VBLObjectHeader)));
    if (!ensure(headerSize + copySize)) {
        if (!hasError())
            fail(QStringLiteral("file ends inside an object"));
        return false;
    }
    const char *p = buffer.constData() + pos;
    auto *header = reinterpret_cast<VBLObjectHeader *>(object);
    header->mBase = current;
    header->mObjectFlags = 0;
    header->mClientIndex = 0;
    header->mObjectVersion = 0;
    header->mObjectTimeStamp = 0;
    // Flags, object version and time stamp are read only from a version 1 header of at least 32
    // bytes or a version 2 header of at least 40; otherwise they stay 0. The client index is read
    // for version 1 only.
    if ((current.mHeaderVersion == 1 && headerSize >= 32) ||
        (current.mHeaderVersion == 2 && headerSize >= 40)) {
        header->mObjectFlags = le<quint32>(p + 16);
        if (current.mHeaderVersion == 1)
            header->mClientIndex = le<quint16>(p + 20);
        header->mObjectVersion = le<quint16>(p + 22);
        header->mObjectTimeStamp = le<quint64>(p + 24);
    }
    char *body = reinterpret_cast<char *>(object) + sizeof(VBLObjectHeader);
    const size_t bodyRoom = size - sizeof(VBLObjectHeader);
    if (copySize > 0)
        std::memcpy(body, p + headerSize, size_t(copySize));
    if (bodyRoom > size_t(qMax<qint64>(copySize, 0)))
        std::memset(body + qMax<qint64>(copySize, 0), 0, bodyRoom - size_t(qMax<qint64>(copySize, 0)));
    peeked = false;
    return discard(current.mObjectSize);
}

bool BlfReader::close()
{
    // Returns false when any read failed; the reader stays allocated until BLCloseHandle deletes
    // it.
    file.close();
    buffer.clear();
    pos = 0;
    peeked = false;
    return !hasError();
}

HBLFILE BLCreateFile(const QString &path, quint32 access)
{
    // Only read access is accepted; a reader that fails to open is deleted, so its reason does not
    // reach the caller.
    if (access != BlfFormat::GenericRead)
        return BL_INVALID_HANDLE_VALUE;
    auto *reader = new BlfReader;
    if (!reader->open(path)) {
        delete reader;
        return BL_INVALID_HANDLE_VALUE;
    }
    return reader;
}

bool BLGetFileStatisticsEx(HBLFILE handle, VBLFileStatisticsEx *stats)
{
    // Each wrapper returns false for a null handle.
    return handle && handle->statistics(stats);
}

bool BLPeekObject(HBLFILE handle, VBLObjectHeaderBase *base)
{
    return handle && handle->peekObject(base);
}

bool BLSkipObject(HBLFILE handle, VBLObjectHeaderBase *base)
{
    return handle && handle->skipObject(base);
}

bool BLReadObjectSecure(HBLFILE handle, VBLObjectHeaderBase *object, size_t size)
{
    return handle && handle->readObject(object, size);
}

bool BLFreeObject(HBLFILE handle, VBLObjectHeaderBase *object)
{
    // Records are plain structures owned by the caller; nothing is held for them.
    return handle && object;
}

bool BLCloseHandle(HBLFILE handle)
{
    // Deletes the reader after closing it, so the handle must not be used again; false means a
    // read error was recorded.
    if (!handle)
        return false;
    const bool ok = handle->close();
    delete handle;
    return ok;
}
