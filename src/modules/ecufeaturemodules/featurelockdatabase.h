#ifndef FEATURELOCKDATABASE_H
#define FEATURELOCKDATABASE_H

#include "features/lockconfigdatabase.h"

#include <QDialog>

class QSortFilterProxyModel;
class QSqlQueryModel;

namespace Ui
{
class FeatureLockDatabase;
}

// "%1_%2_LOCKCFG 表预览": browses one lock configuration table, sorts by clicking headers,
// deletes rows and picks a vehicle vendor for the lock dialog.
class FeatureLockDatabase : public QDialog
{
    Q_OBJECT
public:
    explicit FeatureLockDatabase(QWidget *parent = nullptr);
    ~FeatureLockDatabase() override;

    void setBrandVendor(const QString &brand, const QString &vendor);
    QString brand() const { return ecuBrand; }
    QString vendor() const { return engineVendor; }
    // Sets the title, reloads the table and shows the dialog (not modal).
    void showTable();
    void reload();
    QSqlQueryModel *model() const { return queryModel; }

signals:
    void signalsVehicleVendor(QString vehicleVendor);

public slots:
    void on_deleteButton_clicked();
    void on_okButton_clicked();
    void on_cancelButton_clicked();

private:
    // Column of the current row in the query model, or an invalid variant without one.
    QVariant currentValue(int column) const;

    Ui::FeatureLockDatabase *ui;
    QSqlQueryModel *queryModel;
    QSortFilterProxyModel *proxy;
    LockConfigDatabase database;
    QString ecuBrand;
    QString engineVendor;
};

#endif // FEATURELOCKDATABASE_H
