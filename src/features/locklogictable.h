#ifndef LOCKLOGICTABLE_H
#define LOCKLOGICTABLE_H

#include <QString>
#include <QVector>

// Which maker protocol a row of the lock-logic table runs.
enum class LockLogicKind { None, Man, WeiChai, YuChai, YunNei, KangMingSi };

// The lock dialog's logic-specific widgets a logic shows.
struct LockLogicWidgets {
    bool terminalId = false;    // gpsidLabel, gpsidLineEdit, clearGpsidButton
    bool identifyState = false; // the identify and state frame rows
    bool encryptionKey = false; // encryptionKeyLabel, encryptionKeyLineEdit
};

// The 17 pairs of ECU brand and engine vendor the simulator knows, searched in order; a pair
// that is not listed runs row 0 (BOSCH / DEFAULT), which answers no lock frame.
namespace LockLogicTable
{

struct Entry {
    QString brand;
    QString vendor;
    LockLogicKind kind;
};

const QVector<Entry> &rows();

// Row of the first entry whose brand and vendor equal the arguments exactly, or 0.
int findRow(const QString &brand, const QString &vendor);

// "%1_%2_LOCKCFG" of a row.
QString tableName(const Entry &row);

LockLogicWidgets widgets(LockLogicKind kind);

} // namespace LockLogicTable

#endif // LOCKLOGICTABLE_H
