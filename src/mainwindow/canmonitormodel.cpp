/*
 * Serves monitor records to Qt views. Cell texts are built on demand from each 32-byte record
 * through MonitorFormat. The optional J1939 columns decode the extended identifier each time they
 * are shown. Sorting reorders the records themselves and moves persistent indexes to the rows' new
 * places. appendRows numbers new rows after the last one, and takeRows hands all rows over with a
 * model reset.
 */
#include "mainwindow/canmonitormodel.h"

#include "can/monitortime.h"
#include "mainwindow/monitorformat.h"
#include "protocols/j1939id.h"

#include <algorithm>
#include <cstring>

namespace
{
// Keys that order rows as their texts would: "发送" < "接收", "扩展帧" < "标准帧", "数据帧" < "远程帧".
int directionKey(const MonitorRecord &r)
{
    return r.isSent() ? 0 : 1;
}
int typeKey(const MonitorRecord &r)
{
    return r.isExtended() ? 0 : 1;
}
int formatKey(const MonitorRecord &r)
{
    return r.isRemote() ? 1 : 0;
}
// "XX XX " texts compare like the bytes, a shorter payload that is a prefix first.
bool dataLess(const MonitorRecord &a, const MonitorRecord &b)
{
    // memcmp compares the shared prefix as unsigned bytes; for 01 02 against 01 02 03 the prefix
    // is equal, so the shorter payload sorts first.
    const int n = qMin(a.length, b.length);
    const int c = std::memcmp(a.data, b.data, size_t(n));
    return c != 0 ? c < 0 : a.length < b.length;
}

// J1939 fields in the extra columns; 11-bit identifiers have none and sort first.
quint32 j1939Key(const MonitorRecord &r, int column)
{
    // Extended keys are 1 plus the field, so an extended frame whose field is 0 still sorts after
    // every standard frame with key 0.
    if (!r.isExtended())
        return 0;
    const J1939Id id = J1939Id::decode(r.canid);
    // Offsets 0 to 3 are priority, PGN, source and destination; any larger offset falls to
    // destination.
    switch (column - MonitorFormat::CanColumnCount) {
    case 0:
        return 1u + id.priority;
    case 1:
        return 1u + id.pgn;
    case 2:
        return 1u + id.source;
    default:
        return 1u + id.destination;
    }
}

bool lessInColumn(const MonitorRecord &a, const MonitorRecord &b, int column)
{
    if (column >= MonitorFormat::CanColumnCount)
        return j1939Key(a, column) < j1939Key(b, column);
    switch (column) {
    case 0:
        // Columns compare the record fields behind each cell text, so no text is built while
        // sorting.
        return a.number < b.number;
    case 1:
        return a.localMs < b.localMs;
    case 2:
        return directionKey(a) < directionKey(b);
    case 3:
        return a.canid < b.canid;
    case 4:
        return typeKey(a) < typeKey(b);
    case 5:
        return formatKey(a) < formatKey(b);
    case 6:
        return a.length < b.length;
    default:
        return dataLess(a, b);
    }
}
} // namespace

CanMonitorModel::CanMonitorModel(QObject *parent) : QAbstractTableModel(parent) {}

int CanMonitorModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows and columns.
    return parent.isValid() ? 0 : records.size();
}

int CanMonitorModel::columnCount(const QModelIndex &parent) const
{
    // The J1939 columns are added after the CanColumnCount columns only while switched on.
    return parent.isValid() ? 0 : MonitorFormat::CanColumnCount + (j1939Columns ? J1939ColumnCount : 0);
}

const QStringList &CanMonitorModel::j1939Headers()
{
    static const QStringList headers = {QStringLiteral("优先级"), QStringLiteral("PGN"), QStringLiteral("源地址"),
                                        QStringLiteral("目标地址")};
    return headers;
}

void CanMonitorModel::setJ1939Columns(bool on)
{
    // Without this, a repeated call would announce the insertion or removal of columns that
    // already exist or are already gone.
    if (on == j1939Columns)
        return;
    const int first = MonitorFormat::CanColumnCount;
    const int last = first + J1939ColumnCount - 1;
    if (on) {
        // The flag flips between begin and end, so columnCount gives the old count while views
        // prepare and the new count afterwards.
        beginInsertColumns(QModelIndex(), first, last);
        j1939Columns = true;
        endInsertColumns();
    } else {
        beginRemoveColumns(QModelIndex(), first, last);
        j1939Columns = false;
        endRemoveColumns();
    }
}

QString CanMonitorModel::cellText(const MonitorRecord &r, int column)
{
    switch (column) {
    case 0:
        // Column order here must match lessInColumn and the headers, which use the same indexes.
        return MonitorFormat::numberText(int(r.number));
    case 1:
        return MonitorTime::text(r.localMs);
    case 2:
        return MonitorFormat::directionText(r.isSent());
    case 3:
        return MonitorFormat::idText(r.canid);
    case 4:
        return MonitorFormat::frameTypeText(r.isExtended() ? CanBusTypes::ExtendedFrame
                                                           : CanBusTypes::StandardFrame);
    case 5:
        return MonitorFormat::frameFormatText(r.isRemote() ? CanBusTypes::RemoteFrame : CanBusTypes::DataFrame);
    case 6:
        return MonitorFormat::lengthText(r.length);
    case 7:
        return MonitorFormat::dataText(r.payload());
    default:
        return QString();
    }
}

QVariant CanMonitorModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= records.size())
        return QVariant();
    // J1939 cells are answered here because cellText has no text past its columns; standard
    // identifiers show an empty cell.
    if (role == Qt::DisplayRole && index.column() >= MonitorFormat::CanColumnCount) {
        const MonitorRecord &r = records.at(index.row());
        if (!r.isExtended())
            return QString();
        const J1939Id id = J1939Id::decode(r.canid);
        switch (index.column() - MonitorFormat::CanColumnCount) {
        case 0:
            return QString::number(id.priority);
        case 1:
            return J1939Id::pgnText(id.pgn);
        case 2:
            return J1939Id::addressText(id.source);
        default:
            return J1939Id::addressText(id.destination);
        }
    }
    if (role == Qt::DisplayRole)
        return cellText(records.at(index.row()), index.column());
    // Every column except the data column is centred, the J1939 columns included.
    if (role == Qt::TextAlignmentRole && index.column() != MonitorFormat::DataColumn)
        return int(MonitorFormat::CentredCell);
    return QVariant();
}

QVariant CanMonitorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < MonitorFormat::CanColumnCount)
        return MonitorFormat::canHeaders().at(section);
    // J1939 headers are given only while the columns exist; other sections fall back to the base
    // class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && j1939Columns &&
        section >= MonitorFormat::CanColumnCount && section < columnCount())
        return j1939Headers().at(section - MonitorFormat::CanColumnCount);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void CanMonitorModel::sort(int column, Qt::SortOrder order)
{
    // Invalid columns are ignored, and with no row or one row there is nothing to reorder.
    if (column < 0 || column >= columnCount() || records.size() < 2)
        return;
    // Announced before any record moves, so views can record their persistent indexes; the hint
    // says only rows move.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // A permutation of row indexes is sorted instead of the records; the stable sort keeps rows
    // with equal keys in their current order.
    QVector<int> order_(records.size());
    for (int i = 0; i < order_.size(); ++i)
        order_[i] = i;
    const QVector<MonitorRecord> &r = records;
    if (order == Qt::AscendingOrder)
        std::stable_sort(order_.begin(), order_.end(),
                         [&](int a, int b) { return lessInColumn(r.at(a), r.at(b), column); });
    else
        std::stable_sort(order_.begin(), order_.end(),
                         [&](int a, int b) { return lessInColumn(r.at(b), r.at(a), column); });
    QVector<MonitorRecord> sorted;
    sorted.reserve(records.size());
    // newRowOf maps each old row to its new one: for the permutation {2, 0, 1}, old row 2 becomes
    // row 0, old row 0 becomes row 1 and old row 1 becomes row 2.
    QVector<int> newRowOf(records.size());
    for (int i = 0; i < order_.size(); ++i) {
        sorted.append(records.at(order_.at(i)));
        newRowOf[order_.at(i)] = i;
    }
    records.swap(sorted);
    // Persistent indexes still point at the old rows; each one moves to its row's new place in the
    // same column.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before)
        after.append(index(newRowOf.at(i.row()), i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CanMonitorModel::appendRows(const MonitorRecord *rows, int count)
{
    if (count <= 0)
        return;
    // New rows start after the last existing row, so after takeRows numbering restarts at 1.
    const int first = records.size();
    beginInsertRows(QModelIndex(), first, first + count - 1);
    records.resize(first + count);
    MonitorRecord *out = records.data() + first;
    // The records are copied as raw bytes, so MonitorRecord must stay trivially copyable.
    std::memcpy(out, rows, size_t(count) * sizeof(MonitorRecord));
    // Any number the caller put in the record is replaced: the row at index i is numbered i + 1.
    for (int i = 0; i < count; ++i)
        out[i].number = quint32(first + i + 1);
    endInsertRows();
}

QVector<MonitorRecord> CanMonitorModel::takeRows()
{
    QVector<MonitorRecord> out;
    // A single reset tells views that every row is gone, and the old vector moves out without a
    // copy.
    beginResetModel();
    out.swap(records);
    endResetModel();
    return out;
}
