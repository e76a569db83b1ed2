/*
 * Shows a monitor table filtered by a TraceFilter. `rows` holds the ascending source row numbers
 * whose records pass, and every index and header mapping goes through it. `rebuild` scans the
 * whole table and runs on a new source, a new filter, a source reset, any data change and a source
 * layout change. `sourceRowsInserted` checks only the newly appended rows. Columns, column headers
 * and sorting pass through to the source unchanged, and persistent indexes are carried across a
 * source layout change by way of their source indexes.
 */
#include "mainwindow/tracefilterproxymodel.h"

#include "mainwindow/canmonitormodel.h"

#include <algorithm>

TraceFilterProxyModel::TraceFilterProxyModel(QObject *parent) : QAbstractProxyModel(parent) {}

void TraceFilterProxyModel::setSourceModel(QAbstractItemModel *model)
{
    // The reset brackets the whole switch so that no view reads a row number taken from the old
    // model; it is paired with endResetModel at the end.
    beginResetModel();
    // Cuts every connection from the old source, so its signals no longer reach this proxy after
    // the switch.
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(model);
    // `table` is null when the model is not a CanMonitorModel. In that case `rebuild` and
    // `sourceRowsInserted` leave `rows` empty, so the proxy shows columns but no rows.
    table = qobject_cast<CanMonitorModel *>(model);
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &TraceFilterProxyModel::sourceRowsInserted);
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            rows.clear();
            rebuild();
            endResetModel();
        });
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
                &TraceFilterProxyModel::sourceLayoutAboutToBeChanged);
        connect(model, &QAbstractItemModel::layoutChanged, this, &TraceFilterProxyModel::sourceLayoutChanged);
        // Columns map one to one, so column insertions and removals are forwarded with the same
        // numbers under the root, since the proxy is flat.
        connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this,
                [this](const QModelIndex &, int first, int last) { beginInsertColumns({}, first, last); });
        connect(model, &QAbstractItemModel::columnsInserted, this, [this] { endInsertColumns(); });
        connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this,
                [this](const QModelIndex &, int first, int last) { beginRemoveColumns({}, first, last); });
        connect(model, &QAbstractItemModel::columnsRemoved, this, [this] { endRemoveColumns(); });
        connect(model, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
        // The layout signals around the rebuild let views keep their geometry while any number of
        // rows join or leave the filtered list.
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &, const QModelIndex &) {
                    // Rows of a monitor table never change once added; a change means a new layout.
                    emit layoutAboutToBeChanged();
                    rebuild();
                    emit layoutChanged();
                });
    }
    rebuild();
    endResetModel();
}

// A new filter can add or drop any rows, so the whole model is reset rather than patched.
void TraceFilterProxyModel::setFilter(const TraceFilter &filter)
{
    beginResetModel();
    traceFilter = filter;
    rebuild();
    endResetModel();
}

// Scans in source order, so `rows` stays ascending, which the binary search in mapFromSource
// depends on. Example: five records of which 1 and 3 match give rows {1, 3}.
void TraceFilterProxyModel::rebuild()
{
    rows.clear();
    if (!table)
        return;
    const QVector<MonitorRecord> &records = table->rows();
    for (int r = 0; r < records.size(); ++r) {
        if (traceFilter.matches(records.at(r)))
            rows.append(r);
    }
}

void TraceFilterProxyModel::sourceRowsInserted(const QModelIndex &, int first, int last)
{
    if (!table)
        return;
    // Tables grow only at the end.
    const QVector<MonitorRecord> &records = table->rows();
    QVector<int> added;
    // The `r < records.size()` bound keeps the loop inside the records the table actually holds,
    // even if the signalled range reaches past them.
    for (int r = first; r <= last && r < records.size(); ++r) {
        if (traceFilter.matches(records.at(r)))
            added.append(r);
    }
    if (added.isEmpty())
        return;
    // Matches go after all existing proxy rows. Example: rows {1, 3} plus added {5, 6} gives
    // beginInsertRows(2, 3) and rows {1, 3, 5, 6}.
    const int at = rows.size();
    beginInsertRows({}, at, at + added.size() - 1);
    rows += added;
    endInsertRows();
}

// Before the source reorders, each persistent proxy index is paired with its source index. Those
// source indexes are kept as QPersistentModelIndex so the source model updates them during its own
// layout change.
void TraceFilterProxyModel::sourceLayoutAboutToBeChanged()
{
    emit layoutAboutToBeChanged();
    layoutProxy = persistentIndexList();
    layoutSource.clear();
    for (const QModelIndex &i : qAsConst(layoutProxy))
        layoutSource.append(mapToSource(i));
}

// After rebuilding, the updated source indexes are mapped back to their new proxy rows. A row that
// no longer passes the filter maps to an invalid index, and changePersistentIndexList then
// invalidates the matching persistent index.
void TraceFilterProxyModel::sourceLayoutChanged()
{
    rebuild();
    QModelIndexList moved;
    moved.reserve(layoutSource.size());
    for (const QPersistentModelIndex &s : qAsConst(layoutSource))
        moved.append(mapFromSource(s));
    changePersistentIndexList(layoutProxy, moved);
    layoutProxy.clear();
    layoutSource.clear();
    emit layoutChanged();
}

QModelIndex TraceFilterProxyModel::mapToSource(const QModelIndex &proxyIndex) const
{
    // Returns invalid for rows past the list; the column is carried over unchanged.
    if (!sourceModel() || !proxyIndex.isValid() || proxyIndex.row() >= rows.size())
        return QModelIndex();
    return sourceModel()->index(rows.at(proxyIndex.row()), proxyIndex.column());
}

QModelIndex TraceFilterProxyModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid())
        return QModelIndex();
    // Binary search over the ascending list. With rows {1, 3, 7}, source row 3 lands at offset 1
    // and gives proxy row 1. Source row 4 lands on 7, does not match, and gives an invalid index.
    const auto it = std::lower_bound(rows.cbegin(), rows.cend(), sourceIndex.row());
    if (it == rows.cend() || *it != sourceIndex.row())
        return QModelIndex();
    return index(int(it - rows.cbegin()), sourceIndex.column());
}

QModelIndex TraceFilterProxyModel::index(int row, int column, const QModelIndex &parent) const
{
    // Flat model: any valid parent, or a row or column outside the current counts, gives an
    // invalid index.
    if (parent.isValid() || row < 0 || row >= rows.size() || column < 0 || column >= columnCount())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex TraceFilterProxyModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int TraceFilterProxyModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows.size();
}

int TraceFilterProxyModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

void TraceFilterProxyModel::sort(int column, Qt::SortOrder order)
{
    // Sorting is left to the source. Its resulting layout signals reach
    // sourceLayoutAboutToBeChanged and sourceLayoutChanged, which rebuild `rows`.
    if (sourceModel())
        sourceModel()->sort(column, order);
}

QVariant TraceFilterProxyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!sourceModel())
        return QVariant();
    // Vertical headers come from the source row a proxy row stands for, so row labels keep the
    // table's numbering. With rows {1, 3}, section 1 asks the source for section 3.
    if (orientation == Qt::Vertical) {
        if (section < 0 || section >= rows.size())
            return QVariant();
        return sourceModel()->headerData(rows.at(section), orientation, role);
    }
    // Horizontal headers pass straight through, so they show even while `rows` is empty.
    return sourceModel()->headerData(section, orientation, role);
}
