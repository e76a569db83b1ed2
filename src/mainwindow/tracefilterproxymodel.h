#ifndef TRACEFILTERPROXYMODEL_H
#define TRACEFILTERPROXYMODEL_H

#include "can/tracefilter.h"

#include <QAbstractProxyModel>
#include <QPersistentModelIndex>
#include <QVector>

class CanMonitorModel;

// The rows of a monitor table that the quick filter lets through, as a list of source rows: new rows
// at the end of the table are checked once when they arrive, a new filter or a sort goes through the
// table once. Sorting is the table's own (the view's header click sorts the table itself). The table,
// its numbering, saving and limit are untouched: the filter only changes what the view shows.
class TraceFilterProxyModel : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit TraceFilterProxyModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *model) override;
    void setFilter(const TraceFilter &filter);
    const TraceFilter &filter() const { return traceFilter; }

    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // The table's headers, also while no row passes the filter.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void rebuild();
    void sourceRowsInserted(const QModelIndex &parent, int first, int last);
    void sourceLayoutAboutToBeChanged();
    void sourceLayoutChanged();

    CanMonitorModel *table = nullptr;
    TraceFilter traceFilter;
    QVector<int> rows; // source rows shown, ascending
    QList<QPersistentModelIndex> layoutSource;
    QModelIndexList layoutProxy;
};

#endif // TRACEFILTERPROXYMODEL_H
