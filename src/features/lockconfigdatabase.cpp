/*
 * Keeps lock configuration rows in SQL tables named from the brand and vendor code lists. Each
 * table name is checked with isKnownTable before it is pasted into a statement, while vendor names
 * and field texts travel as bound parameters. A row holds an id, the vehicle vendor and then the
 * frame fields in LockFrameField order; readRow reads them from column 2 on and save writes them
 * in the same order. save inserts a new vendor under a newly chosen id, or updates an existing
 * vendor's fields inside a transaction.
 */
#include "features/lockconfigdatabase.h"

#include "features/ecutypecatalog.h"
#include "features/locklogictable.h"

#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

Q_LOGGING_CATEGORY(lcLockDb, "kestrel.lock.database")

namespace
{
// readRow and the column-less insert depend on this order: id at 0, vehicleVendor at 1, and the
// frame fields from 2 on in LockFrameField order.
const char ColumnDefinitions[] =
    "id int primary key, vehicleVendor varchar, seedRecvCanid varchar, seedSendCanid varchar, "
    "seedRecvData varchar, seedSendData varchar, keyRecvData varchar, keySendData varchar, "
    "bindRecvCanid varchar, bindSendCanid varchar, bindRecvData varchar, bindSendData varchar, "
    "unbindRecvData varchar, unbindSendData varchar, lockRecvCanid varchar, lockSendCanid varchar, "
    "lockRecvData varchar, lockSendData varchar, unlockRecvData varchar, unlockSendData varchar, "
    "heartbeatRecvCanid varchar, heartbeatSendCanid varchar, heartbeatRecvData varchar, "
    "heartbeatSendData varchar";

// True only for an exact, case-sensitive match of the code.
bool isCode(const QVector<EcuTypeCatalog::Entry> &list, const QString &code)
{
    for (const EcuTypeCatalog::Entry &e : list) {
        if (e.code == code)
            return true;
    }
    return false;
}

QString errorText(const QSqlQuery &q)
{
    return q.lastError().text();
}
} // namespace

LockConfigDatabase::LockConfigDatabase(const QString &connectionName) : connection(connectionName) {}

QSqlDatabase LockConfigDatabase::database() const
{
    // Passing false fetches the named connection without opening it, so it must already be open
    // for any query here to work.
    return QSqlDatabase::database(connection, false);
}

// Both parts must be known codes. An empty result tells the callers to build no statement at all.
QString LockConfigDatabase::tableName(const QString &brand, const QString &vendor)
{
    if (!isCode(EcuTypeCatalog::brands(), brand) || !isCode(EcuTypeCatalog::vendors(), vendor))
        return {};
    return QStringLiteral("%1_%2_LOCKCFG").arg(brand, vendor);
}

// Tries every brand and vendor pair, so the work grows with the product of the two list sizes. A
// name counts only if it exactly matches one that tableName() builds.
bool LockConfigDatabase::isKnownTable(const QString &table)
{
    for (const EcuTypeCatalog::Entry &b : EcuTypeCatalog::brands()) {
        for (const EcuTypeCatalog::Entry &v : EcuTypeCatalog::vendors()) {
            if (table == tableName(b.code, v.code))
                return true;
        }
    }
    return false;
}

QString LockConfigDatabase::columnDefinitions()
{
    return QString::fromLatin1(ColumnDefinitions);
}

const QStringList &LockConfigDatabase::headerTexts()
{
    // The 24 texts follow the columns of ColumnDefinitions in order, id first.
    static const QStringList texts = {
        QStringLiteral("序列ID"),        QStringLiteral("车厂产商"),     QStringLiteral("SEED接收CANID"),
        QStringLiteral("SEED发送CANID"), QStringLiteral("SEED接收数据"), QStringLiteral("SEED发送数据"),
        QStringLiteral("KEY接收数据"),   QStringLiteral("KEY发送数据"),  QStringLiteral("绑定接收CANID"),
        QStringLiteral("绑定发送CANID"), QStringLiteral("绑定接收数据"), QStringLiteral("绑定发送数据"),
        QStringLiteral("解绑接收数据"),  QStringLiteral("解绑发送数据"), QStringLiteral("锁车接收CANID"),
        QStringLiteral("锁车发送CANID"), QStringLiteral("锁车接收数据"), QStringLiteral("锁车发送数据"),
        QStringLiteral("解锁接收数据"),  QStringLiteral("解锁发送数据"), QStringLiteral("心跳接收CANID"),
        QStringLiteral("心跳发送CANID"), QStringLiteral("心跳接收数据"), QStringLiteral("心跳发送数据"),
    };
    return texts;
}

void LockConfigDatabase::createTables() const
{
    QSqlDatabase db = database();
    // Tables are created for the lock-logic rows, not for every brand and vendor pair. A failure
    // is logged and the remaining tables are still tried.
    for (const LockLogicTable::Entry &row : LockLogicTable::rows()) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("create table if not exists %1(%2)")
                        .arg(LockLogicTable::tableName(row), columnDefinitions())))
            qCWarning(lcLockDb) << "create" << LockLogicTable::tableName(row) << errorText(q);
    }
}

QString LockConfigDatabase::vendorListQuery(const QString &table)
{
    return isKnownTable(table) ? QStringLiteral("select vehicleVendor from %1").arg(table) : QString();
}

QString LockConfigDatabase::browseQuery(const QString &brand, const QString &vendor)
{
    const QString table = tableName(brand, vendor);
    return table.isEmpty() ? QString() : QStringLiteral("select * from %1 order by id asc").arg(table);
}

QStringList LockConfigDatabase::vehicleVendors(const QString &table) const
{
    QStringList names;
    // An unknown table gives an empty list, and so does a failing select.
    const QString sql = vendorListQuery(table);
    if (sql.isEmpty())
        return names;
    QSqlQuery q(database());
    if (!q.exec(sql))
        return names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

std::optional<LockFrameConfig> LockConfigDatabase::readRow(const QString &table,
                                                           const QString &vehicleVendor) const
{
    if (!isKnownTable(table))
        return std::nullopt;
    QSqlQuery q(database());
    // If the vendor has several rows, only the first one returned is read.
    q.prepare(QStringLiteral("select * from %1 where vehicleVendor=?").arg(table));
    q.addBindValue(vehicleVendor);
    if (!q.exec()) {
        qCWarning(lcLockDb) << "select" << table << errorText(q);
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    LockFrameConfig config;
    for (int f = 0; f < LockFrameFieldCount; ++f)
        config[LockFrameField(f)] = q.value(f + 2).toString();
    return config;
}

int LockConfigDatabase::rowCount(const QString &table) const
{
    if (!isKnownTable(table))
        return 0;
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("select count (*) from %1").arg(table)) || !q.next())
        return 0;
    return q.value(0).toInt();
}

LockConfigDatabase::SaveResult LockConfigDatabase::save(const QString &table, const QString &vehicleVendor,
                                                        const LockFrameConfig &config) const
{
    SaveResult result;
    if (!isKnownTable(table)) {
        result.error = QStringLiteral("未知的锁车配置表 %1").arg(table);
        return result;
    }
    QSqlDatabase db = database();
    QSqlQuery find(db);
    find.prepare(QStringLiteral("select id from %1 where vehicleVendor=?").arg(table));
    find.addBindValue(vehicleVendor);
    if (!find.exec()) {
        result.error = errorText(find);
        return result;
    }
    const QStringList columns = LockFrameConfig::columnNames();
    if (!find.next()) {
        // New vendor: id = row count + 1; when deletions left that id taken, one above the highest.
        int id = rowCount(table) + 1;
        QSqlQuery taken(db);
        taken.prepare(QStringLiteral("select count (*) from %1 where id=?").arg(table));
        taken.addBindValue(id);
        // Example: ids 1, 2 and 4 remain after deleting 3. The count of 3 proposes id 4, which is
        // taken, so the id becomes max 4 + 1 = 5.
        if (taken.exec() && taken.next() && taken.value(0).toInt() > 0) {
            QSqlQuery top(db);
            if (top.exec(QStringLiteral("select max(id) from %1").arg(table)) && top.next())
                id = top.value(0).toInt() + 1;
        }
        QStringList marks;
        // Two extra marks for id and vehicleVendor ahead of the frame fields.
        for (int i = 0; i < LockFrameFieldCount + 2; ++i)
            marks << QStringLiteral("?");
        QSqlQuery insert(db);
        insert.prepare(
            QStringLiteral("insert into %1 values(%2)").arg(table, marks.join(QStringLiteral(", "))));
        insert.addBindValue(id);
        insert.addBindValue(vehicleVendor);
        for (int f = 0; f < LockFrameFieldCount; ++f)
            insert.addBindValue(config[LockFrameField(f)]);
        if (!insert.exec()) {
            result.error = errorText(insert);
            qCWarning(lcLockDb) << "insert" << table << result.error;
            return result;
        }
        result.kind = SaveResult::Inserted;
        result.id = id;
        return result;
    }

    // The column names come from columnNames() but are bound in LockFrameField order, so both must
    // list the fields in the same order.
    QStringList sets;
    for (const QString &c : columns)
        sets << c + QStringLiteral("=?");
    // The update runs in a transaction, so every row of the vendor changes or none does. The
    // insert path runs without one.
    if (!db.transaction()) {
        result.error = db.lastError().text();
        return result;
    }
    QSqlQuery update(db);
    update.prepare(
        QStringLiteral("update %1 set %2 where vehicleVendor=?").arg(table, sets.join(QStringLiteral(", "))));
    for (int f = 0; f < LockFrameFieldCount; ++f)
        update.addBindValue(config[LockFrameField(f)]);
    // The vendor is bound last, for the where clause.
    update.addBindValue(vehicleVendor);
    if (!update.exec()) {
        result.error = errorText(update);
        qCWarning(lcLockDb) << "update" << table << result.error;
        db.rollback();
        return result;
    }
    if (!db.commit()) {
        result.error = db.lastError().text();
        db.rollback();
        return result;
    }
    result.kind = SaveResult::Updated;
    return result;
}

// true only means the statement ran; deleting an id that does not exist also returns true.
bool LockConfigDatabase::deleteRow(const QString &table, int id, QString *error) const
{
    if (!isKnownTable(table)) {
        if (error)
            *error = QStringLiteral("未知的锁车配置表 %1").arg(table);
        return false;
    }
    QSqlQuery q(database());
    q.prepare(QStringLiteral("delete from %1 where id=?").arg(table));
    q.addBindValue(id);
    if (!q.exec()) {
        if (error)
            *error = errorText(q);
        return false;
    }
    return true;
}
