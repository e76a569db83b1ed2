#ifndef LOCKCONFIGDATABASE_H
#define LOCKCONFIGDATABASE_H

#include "features/lockframeconfig.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

// The lock configuration tables "<BRAND>_<VENDOR>_LOCKCFG": one row per vehicle vendor with the
// 22 frame fields. Table names are only ever built from the fixed brand and vendor code lists;
// every value travels as a bound parameter, so any vendor name or field text is stored as it is.
// Works on the application's default connection unless another connection name is given.
class LockConfigDatabase
{
public:
    explicit LockConfigDatabase(
        const QString &connectionName = QString::fromLatin1(QSqlDatabase::defaultConnection));

    // "%1_%2_LOCKCFG" when brand and vendor are codes of the ECU type lists, otherwise empty.
    static QString tableName(const QString &brand, const QString &vendor);
    // True for a name tableName() can produce.
    static bool isKnownTable(const QString &table);
    // The column list of the create statement, as files made by earlier versions have it.
    static QString columnDefinitions();
    // Header texts of the 24 columns ("序列ID", "车厂产商", ...).
    static const QStringList &headerTexts();

    // Creates the table of every row of the lock-logic table that does not exist yet.
    void createTables() const;

    // "select vehicleVendor from <table>" / "select * from <table> order by id asc" for query
    // models; empty when the table is not a known one.
    static QString vendorListQuery(const QString &table);
    static QString browseQuery(const QString &brand, const QString &vendor);

    QStringList vehicleVendors(const QString &table) const;
    // The row of this vehicle vendor; nothing when there is none or the select fails.
    std::optional<LockFrameConfig> readRow(const QString &table, const QString &vehicleVendor) const;

    struct SaveResult {
        enum Kind { Inserted, Updated, Failed } kind = Failed;
        int id = 0;    // id of the inserted row
        QString error; // why it failed
    };
    // Inserts the vendor's row (id = row count + 1, or one above the highest id when that one is
    // taken) or updates its 22 fields in a transaction, keeping its id.
    SaveResult save(const QString &table, const QString &vehicleVendor, const LockFrameConfig &config) const;

    // Deletes the row with this id; false with a reason when the statement fails.
    bool deleteRow(const QString &table, int id, QString *error = nullptr) const;

    int rowCount(const QString &table) const;

private:
    QSqlDatabase database() const;

    QString connection;
};

#endif // LOCKCONFIGDATABASE_H
