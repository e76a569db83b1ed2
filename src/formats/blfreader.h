#ifndef BLFREADER_H
#define BLFREADER_H

#include <QByteArray>
#include <QFile>
#include <QString>

// Reading layer for Vector BLF logs, written from the public description of the container format.
// A file is a "LOGG" statistics header followed by "LOBJ" objects; LOG_CONTAINER objects carry
// further objects, stored or zlib-compressed, and an object may continue in the next container.
// The free functions below give the seven operations the conversion calls; the class holds the state.

struct BlfSystemTime {
    quint16 wYear = 0;
    quint16 wMonth = 0;
    quint16 wDayOfWeek = 0;
    quint16 wDay = 0;
    quint16 wHour = 0;
    quint16 wMinute = 0;
    quint16 wSecond = 0;
    quint16 wMilliseconds = 0;
};

struct VBLFileStatisticsEx {
    quint32 mStatisticsSize = 0; // set by the caller before BLGetFileStatisticsEx
    quint8 mApplicationID = 0;
    quint8 mApplicationMajor = 0;
    quint8 mApplicationMinor = 0;
    quint8 mApplicationBuild = 0;
    quint64 mFileSize = 0;
    quint64 mUncompressedFileSize = 0;
    quint32 mObjectCount = 0;
    quint32 mObjectsRead = 0;
    BlfSystemTime mMeasurementStartTime;
    BlfSystemTime mLastObjectTime;
    quint32 mReserved[18] = {};
};

struct VBLObjectHeaderBase {
    quint32 mSignature = 0;
    quint16 mHeaderSize = 0;
    quint16 mHeaderVersion = 0;
    quint32 mObjectSize = 0;
    quint32 mObjectType = 0;
};

// Object header as handed out for both stored header versions (1 and 2).
struct VBLObjectHeader {
    VBLObjectHeaderBase mBase;
    quint32 mObjectFlags = 0; // BL_OBJ_FLAG_TIME_TEN_MICS or BL_OBJ_FLAG_TIME_ONE_NANS
    quint16 mClientIndex = 0;
    quint16 mObjectVersion = 0;
    quint64 mObjectTimeStamp = 0;
};

struct VBLCANMessage {
    VBLObjectHeader mHeader;
    quint16 mChannel = 0;
    quint8 mFlags = 0; // low 4 bits: direction (0 receive), 0x80 remote
    quint8 mDLC = 0;
    quint32 mID = 0; // bit 31 marks an extended identifier
    quint8 mData[8] = {};
};

struct VBLCANMessage2 {
    VBLObjectHeader mHeader;
    quint16 mChannel = 0;
    quint8 mFlags = 0;
    quint8 mDLC = 0;
    quint32 mID = 0;
    quint8 mData[8] = {};
    quint32 mFrameLength = 0;
    quint8 mBitCount = 0;
    quint8 mReserved1 = 0;
    quint16 mReserved2 = 0;
};

namespace BlfFormat
{
constexpr quint32 StatisticsSize = 136;
constexpr quint32 ObjectSignature = 0x4A424F4C; // "LOBJ"
constexpr quint32 CanMessage = 1;
constexpr quint32 LogContainer = 10;
constexpr quint32 CanMessage2 = 86;
constexpr quint32 TimeTenMics = 0x00000001;
constexpr quint32 TimeOneNans = 0x00000002;
constexpr quint32 GenericRead = 0x80000000;
} // namespace BlfFormat

static_assert(sizeof(VBLFileStatisticsEx) == BlfFormat::StatisticsSize, "statistics record size");
static_assert(sizeof(VBLObjectHeaderBase) == 16, "object header base size");
static_assert(sizeof(VBLObjectHeader) == 32, "object header size");
static_assert(sizeof(VBLCANMessage) == 48, "CAN message size");
static_assert(sizeof(VBLCANMessage2) == 56, "CAN message 2 size");

class BlfReader
{
public:
    BlfReader() = default;
    BlfReader(const BlfReader &) = delete;
    BlfReader &operator=(const BlfReader &) = delete;

    bool open(const QString &path);
    bool statistics(VBLFileStatisticsEx *stats) const;
    bool peekObject(VBLObjectHeaderBase *base);
    bool skipObject(const VBLObjectHeaderBase *base);
    bool readObject(VBLObjectHeaderBase *object, size_t size);
    bool close();

    // Why reading stopped early; empty while the file reads cleanly.
    QString errorString() const { return error; }
    bool hasError() const { return !error.isEmpty(); }

private:
    bool fail(const QString &why);
    bool ensure(qint64 count);  // at least count bytes buffered after pos
    bool loadNextObject();      // appends the next top-level object's content to the stream
    bool discard(qint64 count); // drops count stream bytes, loading containers as needed
    bool finishObject(quint32 objectSize, qint64 consumed);

    QFile file;
    qint64 fileLength = 0;
    VBLFileStatisticsEx stats;
    QByteArray buffer; // uncompressed object stream
    qint64 pos = 0;    // next unread byte in buffer
    bool peeked = false;
    VBLObjectHeaderBase current;
    bool fileDone = false;
    QString error;
};

// The operations the conversion relies on, named as in the Vector binlog API.
using HBLFILE = BlfReader *;
constexpr HBLFILE BL_INVALID_HANDLE_VALUE = nullptr;

// The path is taken as a QString: file names are Unicode here, no code page round trip.
HBLFILE BLCreateFile(const QString &path, quint32 access);
bool BLGetFileStatisticsEx(HBLFILE handle, VBLFileStatisticsEx *stats);
bool BLPeekObject(HBLFILE handle, VBLObjectHeaderBase *base);
bool BLSkipObject(HBLFILE handle, VBLObjectHeaderBase *base);
bool BLReadObjectSecure(HBLFILE handle, VBLObjectHeaderBase *object, size_t size);
bool BLFreeObject(HBLFILE handle, VBLObjectHeaderBase *object);
bool BLCloseHandle(HBLFILE handle);

#endif // BLFREADER_H
