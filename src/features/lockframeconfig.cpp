/*
 * Supplies the fixed tables behind LockFrameConfig: the default texts a new form starts with, the
 * database column names and the dialog object names. Both name lists are in LockFrameField order,
 * so entry f of either list belongs to field f. isCanidField tells the identifier fields apart
 * from the data pattern fields, and defaults() uses it to fill the eight identifier fields before
 * giving every data field its own pattern text.
 */
#include "features/lockframeconfig.h"

namespace
{
// Written into every receive identifier field; every send identifier field gets the constant
// below.
const char DefaultRecvCanid[] = "18FF011C";
const char DefaultSendCanid[] = "18FF0100";
} // namespace

LockFrameConfig LockFrameConfig::defaults()
{
    LockFrameConfig c;
    // Identifier fields come in (receive, send) pairs, the receive one at an even index.
    for (int f = 0; f < LockFrameFieldCount; ++f) {
        // Counting an int and casting it back works because the enum values run from 0 to
        // LockFrameFieldCount - 1 with no gaps.
        const auto field = LockFrameField(f);
        // Only 8 of the 22 fields are identifiers; the data fields are set one by one below.
        if (isCanidField(field))
            c[field] = QString::fromLatin1(f % 2 == 0 ? DefaultRecvCanid : DefaultSendCanid);
    }
    c[SeedRecvData] = QStringLiteral("7F FF FF FF FF FF FF FF");
    c[SeedSendData] = QStringLiteral("DF FF AA BB CC DD FF FF");
    // A pattern need not be eight bytes long. containsPattern looks for it anywhere in a received
    // payload, so this two-byte text matches any payload whose hex text contains it.
    c[KeyRecvData] = QStringLiteral("DF FF");
    c[KeySendData] = QStringLiteral("7F FF FF FF FF FF FF FF");
    c[BindRecvData] = QStringLiteral("FC FF FF FF FF FF FF FF");
    c[BindSendData] = QStringLiteral("F4 FF FF FF FF FF FF FF");
    c[UnbindRecvData] = QStringLiteral("FD FF FF FF FF FF FF FF");
    c[UnbindSendData] = QStringLiteral("F5 FF FF FF FF FF FF FF");
    c[LockRecvData] = QStringLiteral("FE");
    c[LockSendData] = QStringLiteral("F6 FF FF FF FF FF FF FF");
    c[UnlockRecvData] = QStringLiteral("FF FF FF FF FF FF FF FF");
    c[UnlockSendData] = QStringLiteral("F7 FF FF FF FF FF FF FF");
    c[HeartbeatRecvData] = QStringLiteral("FF FF FF FF FF FF FF FF");
    c[HeartbeatSendData] = QStringLiteral("FF FF FF FF FF FF FF FF");
    return c;
}

const QStringList &LockFrameConfig::columnNames()
{
    // Built once, on the first call, and returned by reference. The entries must keep the enum's
    // order and count (22), because callers index the list by field.
    static const QStringList names = {
        QStringLiteral("seedRecvCanid"),      QStringLiteral("seedSendCanid"),
        QStringLiteral("seedRecvData"),       QStringLiteral("seedSendData"),
        QStringLiteral("keyRecvData"),        QStringLiteral("keySendData"),
        QStringLiteral("bindRecvCanid"),      QStringLiteral("bindSendCanid"),
        QStringLiteral("bindRecvData"),       QStringLiteral("bindSendData"),
        QStringLiteral("unbindRecvData"),     QStringLiteral("unbindSendData"),
        QStringLiteral("lockRecvCanid"),      QStringLiteral("lockSendCanid"),
        QStringLiteral("lockRecvData"),       QStringLiteral("lockSendData"),
        QStringLiteral("unlockRecvData"),     QStringLiteral("unlockSendData"),
        QStringLiteral("heartbeatRecvCanid"), QStringLiteral("heartbeatSendCanid"),
        QStringLiteral("heartbeatRecvData"),  QStringLiteral("heartbeatSendData"),
    };
    return names;
}

const QStringList &LockFrameConfig::widgetNames()
{
    // The two seed identifier fields map to the handshake line edits; every other name follows its
    // own field's name.
    static const QStringList names = {
        QStringLiteral("handshakeRecvCanidLineEdit"), QStringLiteral("handshakeSendCanidLineEdit"),
        QStringLiteral("seedRecvDataLineEdit"),       QStringLiteral("seedSendDataLineEdit"),
        QStringLiteral("keyRecvDataLineEdit"),        QStringLiteral("keySendDataLineEdit"),
        QStringLiteral("bindRecvCanidLineEdit"),      QStringLiteral("bindSendCanidLineEdit"),
        QStringLiteral("bindRecvDataLineEdit"),       QStringLiteral("bindSendDataLineEdit"),
        QStringLiteral("unbindRecvDataLineEdit"),     QStringLiteral("unbindSendDataLineEdit"),
        QStringLiteral("lockRecvCanidLineEdit"),      QStringLiteral("lockSendCanidLineEdit"),
        QStringLiteral("lockRecvDataLineEdit"),       QStringLiteral("lockSendDataLineEdit"),
        QStringLiteral("unlockRecvDataLineEdit"),     QStringLiteral("unlockSendDataLineEdit"),
        QStringLiteral("heartbeatRecvCanidLineEdit"), QStringLiteral("heartbeatSendCanidLineEdit"),
        QStringLiteral("heartbeatRecvDataLineEdit"),  QStringLiteral("heartbeatSendDataLineEdit"),
    };
    return names;
}

bool LockFrameConfig::isCanidField(LockFrameField f)
{
    // True for exactly the eight identifier fields; every data pattern field, and
    // LockFrameFieldCount, gives false.
    switch (f) {
    case SeedRecvCanid:
    case SeedSendCanid:
    case BindRecvCanid:
    case BindSendCanid:
    case LockRecvCanid:
    case LockSendCanid:
    case HeartbeatRecvCanid:
    case HeartbeatSendCanid:
        return true;
    default:
        return false;
    }
}
