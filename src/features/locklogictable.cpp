/*
 * Holds the lock-logic table, which pairs each ECU brand and engine vendor with the protocol it
 * runs. It also provides a lookup that falls back to row 0, the database table name derived from a
 * row, and the logic-specific dialog widgets each protocol shows.
 */
#include "features/locklogictable.h"

namespace LockLogicTable
{

const QVector<Entry> &rows()
{
    // The lambda runs once, on the first call, and the table is shared from then on. The seven
    // BOSCH rows come first, so BOSCH / DEFAULT is row 0.
    static const QVector<Entry> table = [] {
        const QString bosch = QStringLiteral("BOSCH");
        QVector<Entry> t{
            {bosch, QStringLiteral("DEFAULT"), LockLogicKind::None},
            {bosch, QStringLiteral("MAN"), LockLogicKind::Man},
            {bosch, QStringLiteral("WEICHAI"), LockLogicKind::WeiChai},
            {bosch, QStringLiteral("YUCHAI"), LockLogicKind::YuChai},
            {bosch, QStringLiteral("XICHAI"), LockLogicKind::None},
            {bosch, QStringLiteral("YUNNEI"), LockLogicKind::YunNei},
            {bosch, QStringLiteral("KANGMINGSI"), LockLogicKind::KangMingSi},
        };
        // Adds ten rows, DENSO then VDO, each with five vendors and no protocol, which brings the
        // table to 17 rows.
        for (const QString &brand : {QStringLiteral("DENSO"), QStringLiteral("VDO")}) {
            for (const QString &vendor :
                 {QStringLiteral("MAN"), QStringLiteral("WEICHAI"), QStringLiteral("YUCHAI"),
                  QStringLiteral("XICHAI"), QStringLiteral("YUNNEI")})
                t.append({brand, vendor, LockLogicKind::None});
        }
        return t;
    }();
    return table;
}

int findRow(const QString &brand, const QString &vendor)
{
    const QVector<Entry> &t = rows();
    for (int i = 0; i < t.size(); ++i) {
        // The comparison is case-sensitive and the first match wins, so a duplicate pair could
        // never reach a later row.
        if (t.at(i).brand == brand && t.at(i).vendor == vendor)
            return i;
    }
    return 0;
}

QString tableName(const Entry &row)
{
    // For example, BOSCH / MAN gives "BOSCH_MAN_LOCKCFG".
    return QStringLiteral("%1_%2_LOCKCFG").arg(row.brand, row.vendor);
}

LockLogicWidgets widgets(LockLogicKind kind)
{
    switch (kind) {
    case LockLogicKind::WeiChai:
        // The values are in declaration order (terminalId, identifyState, encryptionKey), so
        // WeiChai shows only the identify and state rows.
        return {false, true, false};
    case LockLogicKind::YuChai:
        return {true, false, false};
    case LockLogicKind::KangMingSi:
        return {false, false, true};
    default:
        // None, Man and YunNei show none of the logic-specific widgets.
        return {};
    }
}

} // namespace LockLogicTable
