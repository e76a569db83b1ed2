#ifndef LOCKFRAMECONFIG_H
#define LOCKFRAMECONFIG_H

#include <QString>
#include <QStringList>

#include <array>

// The 22 frame fields of one vehicle vendor's lock configuration, in the column order of the
// lock configuration tables (column 2 onwards).
enum LockFrameField : int {
    SeedRecvCanid,
    SeedSendCanid,
    SeedRecvData,
    SeedSendData,
    KeyRecvData,
    KeySendData,
    BindRecvCanid,
    BindSendCanid,
    BindRecvData,
    BindSendData,
    UnbindRecvData,
    UnbindSendData,
    LockRecvCanid,
    LockSendCanid,
    LockRecvData,
    LockSendData,
    UnlockRecvData,
    UnlockSendData,
    HeartbeatRecvCanid,
    HeartbeatSendCanid,
    HeartbeatRecvData,
    HeartbeatSendData,
    LockFrameFieldCount
};

// The texts as typed in the lock dialog: identifiers as up to 8 hex digits, data as blank
// separated byte pairs.
struct LockFrameConfig {
    std::array<QString, LockFrameFieldCount> fields;

    const QString &operator[](LockFrameField f) const { return fields[size_t(f)]; }
    QString &operator[](LockFrameField f) { return fields[size_t(f)]; }
    bool operator==(const LockFrameConfig &o) const { return fields == o.fields; }
    bool operator!=(const LockFrameConfig &o) const { return !(*this == o); }

    // The form's defaults: receive identifiers 18FF011C, send identifiers 18FF0100 and the
    // default patterns.
    static LockFrameConfig defaults();
    // Column names (vehicleVendor excluded), in field order.
    static const QStringList &columnNames();
    // Object names of the lock dialog's fields, in field order.
    static const QStringList &widgetNames();
    static bool isCanidField(LockFrameField f);
};

#endif // LOCKFRAMECONFIG_H
