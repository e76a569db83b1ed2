#ifndef MONITORRECORD_H
#define MONITORRECORD_H

#include "can/canbusdata.h"

#include <QtGlobal>

#include <cstring>

// One row of a monitor table in 32 bytes: a trace of hundreds of thousands of frames keeps no heap
// object per row. Cell texts are built from it when a view or a file asks for them.
struct MonitorRecord {
    enum Flag : quint8 { Sent = 0x01, Extended = 0x02, Remote = 0x04 };
    static constexpr int MaxData = 8;

    qint64 localMs = 0; // display time: local wall-clock time in ms since 1970-01-01T00:00 local
    quint32 canid = 0;
    quint32 number = 0;    // row number shown (1-based), given by the table
    quint32 timeStamp = 0; // adapter time in 0.1 ms since the bus started (received and sent alike)
    quint8 length = 0;
    quint8 flags = 0;
    quint8 data[MaxData] = {};

    bool isSent() const { return flags & Sent; }
    bool isExtended() const { return flags & Extended; }
    bool isRemote() const { return flags & Remote; }
    QByteArray payload() const { return QByteArray(reinterpret_cast<const char *>(data), length); }

    // A frame's row. The frame type reads "extended" for every value but standard, as the table shows it.
    static MonitorRecord fromFrame(const CanBusData &frame, qint64 localMs, bool sent)
    {
        MonitorRecord r;
        r.localMs = localMs;
        r.canid = frame.canid;
        r.timeStamp = frame.timeStamp;
        r.length = quint8(qMin(frame.data.size(), int(MaxData)));
        std::memcpy(r.data, frame.data.constData(), r.length);
        r.flags = quint8((sent ? Sent : 0) | (frame.frameType != CanBusTypes::StandardFrame ? Extended : 0) |
                         (frame.frameFormat != CanBusTypes::DataFrame ? Remote : 0));
        return r;
    }
};

Q_DECLARE_TYPEINFO(MonitorRecord, Q_PRIMITIVE_TYPE);
static_assert(sizeof(MonitorRecord) == 32, "a monitor row stays 32 bytes");

#endif // MONITORRECORD_H
