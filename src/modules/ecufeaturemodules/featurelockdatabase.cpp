/*
 * Browses the lock configuration table of one brand and vendor pair through a sort proxy over an
 * SQL query model, deletes the selected row and hands the selected row's vendor to the caller.
 * setBrandVendor must come before showTable or reload, since both build the table name and the
 * query from the stored pair. The view only sees the proxy, so every read maps back to the query
 * model before taking a column.
 */
#include "modules/ecufeaturemodules/featurelockdatabase.h"

#include "ui_featurelockdatabase.h"

#include <QHeaderView>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QSqlQueryModel>

Q_LOGGING_CATEGORY(lcLockBrowser, "kestrel.lock.browser")

namespace
{
// Pixel widths of the first seven columns in display order; reload sets them again after each
// query.
const int ColumnWidths[] = {60, 80, 160, 200, 160, 110, 240};
} // namespace

FeatureLockDatabase::FeatureLockDatabase(QWidget *parent)
    : QDialog(parent), ui(new Ui::FeatureLockDatabase), queryModel(new QSqlQueryModel(this)),
      proxy(new QSortFilterProxyModel(this))
{
    ui->setupUi(this);
    proxy->setSourceModel(queryModel);
    QTableView *view = ui->tableView;
    view->setModel(proxy);
    view->setSortingEnabled(true);
    // Sorting on starts from the header's default indicator (descending): show the rows by id as
    // the query orders them until a header is clicked.
    view->sortByColumn(0, Qt::AscendingOrder);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
}

FeatureLockDatabase::~FeatureLockDatabase()
{
    delete ui;
}

void FeatureLockDatabase::setBrandVendor(const QString &brand, const QString &vendor)
{
    ecuBrand = brand;
    engineVendor = vendor;
}

void FeatureLockDatabase::showTable()
{
    setWindowTitle(tr("%1_%2_LOCKCFG 表预览").arg(ecuBrand, engineVendor));
    reload();
    show();
    raise();
    activateWindow();
}

void FeatureLockDatabase::reload()
{
    // A pair without a table of its own shows an empty list.
    queryModel->setQuery(LockConfigDatabase::browseQuery(ecuBrand, engineVendor));
    // The query model fetches rows in batches; fetching them all here lets the proxy sort the
    // whole result rather than only the first batch.
    while (queryModel->canFetchMore())
        queryModel->fetchMore();
    const QStringList &headers = LockConfigDatabase::headerTexts();
    // Header texts are set after the query, once the model has its columns.
    for (int c = 0; c < headers.size(); ++c)
        queryModel->setHeaderData(c, Qt::Horizontal, headers.at(c));
    for (int c = 0; c < int(sizeof(ColumnWidths) / sizeof(ColumnWidths[0])); ++c)
        ui->tableView->setColumnWidth(c, ColumnWidths[c]);
}

QVariant FeatureLockDatabase::currentValue(int column) const
{
    const QModelIndex current = ui->tableView->currentIndex();
    if (!current.isValid())
        return {};
    // The view shows sorted rows, so the proxy index is mapped to its source row; the requested
    // column is then read from that row, whichever cell of it is current.
    const QModelIndex source = proxy->mapToSource(current);
    return queryModel->index(source.row(), column).data();
}

void FeatureLockDatabase::on_deleteButton_clicked()
{
    if (QMessageBox::question(this, tr("删除"), tr("确定要删除该条目？\t"), QMessageBox::Ok | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Ok)
        return;
    // Column 0 holds the row id that the delete works by.
    const QVariant id = currentValue(0);
    if (!id.isValid())
        return;
    qCDebug(lcLockBrowser) << "row" << ui->tableView->currentIndex().row() << "modelIndex" << id.toInt();
    QString error;
    if (!database.deleteRow(LockConfigDatabase::tableName(ecuBrand, engineVendor), id.toInt(), &error))
        QMessageBox::warning(this, tr("错误"), tr("删除失败：%1").arg(error));
    // Reloaded even after a failed delete, so the list shows what the table holds.
    reload();
}

void FeatureLockDatabase::on_okButton_clicked()
{
    // Column 1 is read as the vendor; with no current row this is an empty string, which is still
    // emitted before the dialog closes.
    const QString vendor = currentValue(1).toString();
    qCDebug(lcLockBrowser) << "vehicleVendor" << vendor;
    emit signalsVehicleVendor(vendor);
    accept();
}

void FeatureLockDatabase::on_cancelButton_clicked()
{
    reject();
}
