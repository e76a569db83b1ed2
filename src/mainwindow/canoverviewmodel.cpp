/*
 * Keeps a per-identifier summary and shows it as a sortable table, with one row per summary entry
 * held in key order. refresh() is the only place the rows follow the summary: it inserts rows for
 * new entries, takes the entries that changed, and emits dataChanged for those rows only. It also
 * emits dataChanged for rows whose byte highlight has just run out, so the view can remove it. The
 * now member is set by refresh() and read by data() through highlightMask(). A DBC database, when
 * one is set, fills the message column and its decoded-signal tooltip.
 */
#include "mainwindow/canoverviewmodel.h"

#include "can/monitortime.h"
#include "formats/dbcdatabase.h"
#include "formats/dbcdecoder.h"
#include "mainwindow/monitorformat.h"
#include "protocols/j1939id.h"

#include <algorithm>

CanOverviewModel::CanOverviewModel(QObject *parent) : QAbstractTableModel(parent) {}

const QStringList &CanOverviewModel::headers()
{
    static const QStringList texts = {
        QStringLiteral("帧ID"),     QStringLiteral("方向"),     QStringLiteral("帧类型"),
        QStringLiteral("长度"),     QStringLiteral("数据(十六进制)"), QStringLiteral("计数"),
        QStringLiteral("周期(ms)"), QStringLiteral("平均周期(ms)"), QStringLiteral("最后时间"),
        QStringLiteral("优先级"),   QStringLiteral("PGN"),      QStringLiteral("源地址"),
        QStringLiteral("目标地址"), QStringLiteral("报文")};
    return texts;
}

// The value is in tenths of a millisecond and is shown in ms with one decimal. For example, 1005
// becomes "100.5". Any negative value gives an empty cell.
QString CanOverviewModel::cycleText(double tenthsOfMs)
{
    if (tenthsOfMs < 0)
        return QString();
    return QString::number(tenthsOfMs / 10.0, 'f', 1);
}

int CanOverviewModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : order.size();
}

int CanOverviewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Bit b is set when byte b changed less than HighlightMs before the last refresh time. For
// example, with now 5000 and changedAtMs[2] 4500, the gap is 500, which is below 1000, so bit 2 is
// set. Only the first length bytes are looked at.
quint8 CanOverviewModel::highlightMask(const IdentifierOverview::Entry &e) const
{
    quint8 mask = 0;
    for (int b = 0; b < e.length; ++b) {
        if (now - e.changedAtMs[b] < HighlightMs)
            mask |= quint8(1u << b);
    }
    return mask;
}

QVariant CanOverviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= order.size())
        return QVariant();
    const IdentifierOverview::Entry &e = summary.entry(order.at(index.row()));
    const int column = index.column();
    // The message column is handled first because it reads the database rather than the entry's
    // J1939 fields. With no database, or no matching message, only SortRole answers, with an empty
    // string, so such rows sort together.
    if (column == MessageColumn) {
        const int message = dbc ? dbc->findMessage(e.canid, e.isExtended()) : -1;
        if (message < 0)
            return role == SortRole ? QVariant(QString()) : QVariant();
        if (role == Qt::DisplayRole || role == SortRole)
            return dbc->message(message).name;
        if (role == Qt::ToolTipRole)
            return decodedText(e);
        if (role == Qt::TextAlignmentRole)
            return int(MonitorFormat::CentredCell);
        return QVariant();
    }
    const bool j1939 = column >= FirstJ1939Column && column <= LastJ1939Column;
    // Standard (11-bit) identifiers have no J1939 fields. Their cells stay blank and sort as -1,
    // which puts them before every real value in ascending order.
    if (j1939 && !e.isExtended())
        return role == SortRole ? QVariant(-1) : QVariant();
    const J1939Id id = j1939 ? J1939Id::decode(e.canid) : J1939Id();
    if (role == Qt::DisplayRole) {
        switch (column) {
        case IdColumn:
            return MonitorFormat::idText(e.canid);
        case DirectionColumn:
            return MonitorFormat::directionText(e.isSent());
        case TypeColumn:
            return MonitorFormat::frameTypeText(e.isExtended() ? CanBusTypes::ExtendedFrame
                                                               : CanBusTypes::StandardFrame);
        case LengthColumn:
            return MonitorFormat::lengthText(e.length);
        case DataColumn:
            return e.isRemote() ? QStringLiteral("远程帧")
                                : MonitorFormat::dataText(QByteArray(reinterpret_cast<const char *>(e.data), e.length));
        case CountColumn:
            return QString::number(e.count);
        case CycleColumn:
            return cycleText(e.lastCycle);
        case MeanCycleColumn:
            return cycleText(e.meanCycle());
        case TimeColumn:
            return MonitorTime::text(e.lastLocalMs).mid(11); // hh:mm:ss.zzz
        case PriorityColumn:
            return QString::number(id.priority);
        case PgnColumn:
            return J1939Id::pgnText(id.pgn);
        case SourceColumn:
            return J1939Id::addressText(id.source);
        case DestinationColumn:
            return J1939Id::addressText(id.destination);
        default:
            return QVariant();
        }
    }
    // SortRole gives numbers wherever it can, so the proxy orders by value rather than by text.
    // Direction and type map to 0 or 1, which puts sent frames and extended frames first in
    // ascending order.
    if (role == SortRole) {
        switch (column) {
        case IdColumn:
            return e.key();
        case DirectionColumn:
            return e.isSent() ? 0 : 1;
        case TypeColumn:
            return e.isExtended() ? 0 : 1;
        case LengthColumn:
            return e.length;
        case DataColumn:
            return QByteArray(reinterpret_cast<const char *>(e.data), e.length);
        case CountColumn:
            return e.count;
        case CycleColumn:
            return e.lastCycle;
        case MeanCycleColumn:
            return e.meanCycle();
        case TimeColumn:
            return e.lastLocalMs;
        case PriorityColumn:
            return id.priority;
        case PgnColumn:
            return id.pgn;
        case SourceColumn:
            return id.source;
        case DestinationColumn:
            return id.destination;
        default:
            return QVariant();
        }
    }
    if (role == HighlightMaskRole && column == DataColumn)
        return int(highlightMask(e));
    if (role == Qt::TextAlignmentRole && column != DataColumn)
        return int(MonitorFormat::CentredCell);
    // The adapter stamp is divided by 10000 to give seconds with four decimals, which means it
    // counts tenths of a millisecond.
    if (role == Qt::ToolTipRole && column == TimeColumn)
        return QStringLiteral("适配器时间 %1 s").arg(e.lastTimeStamp / 10000.0, 0, 'f', 4);
    if (role == Qt::ToolTipRole && column == PgnColumn)
        return QStringLiteral("PGN %1 (%2)").arg(J1939Id::pgnText(id.pgn)).arg(id.pgn);
    return QVariant();
}

// Only the message column depends on the database, so only that column is reported changed, across
// every row.
void CanOverviewModel::setDatabase(std::shared_ptr<const DbcDatabase> database)
{
    dbc = std::move(database);
    if (!order.isEmpty())
        emit dataChanged(index(0, MessageColumn), index(order.size() - 1, MessageColumn));
}

// The first line names the message and its identifier. A remote frame carries no data, so its text
// stops after a second line. Otherwise there is one line per signal that DbcDecoder::decode
// returns for the stored bytes.
QString CanOverviewModel::decodedText(const IdentifierOverview::Entry &e) const
{
    const int index = dbc ? dbc->findMessage(e.canid, e.isExtended()) : -1;
    if (index < 0)
        return QString();
    const DbcDatabase::Message &m = dbc->message(index);
    QStringList lines;
    lines << QStringLiteral("%1 (%2)").arg(m.name, MonitorFormat::idText(m.id));
    if (e.isRemote())
        return lines.first() + QStringLiteral("\n远程帧");
    for (const DbcDecodedSignal &s : DbcDecoder::decode(m, e.data, e.length)) {
        const DbcDatabase::Signal &def = m.signalList.at(s.index);
        lines << QStringLiteral("%1 = %2").arg(def.name, DbcDecoder::displayText(def, s));
    }
    return lines.join(QLatin1Char('\n'));
}

QVariant CanOverviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return headers().at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The sorted rows are merged into runs. For example, rows {7, 3, 4, 5} sort to {3, 4, 5, 7} and
// give two signals: rows 3–5 and row 7. The loop goes one step past the end so that the last run
// is emitted.
void CanOverviewModel::emitRowsChanged(QVector<int> rows)
{
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    // Runs of neighbouring rows in one signal each.
    int first = rows.first();
    int last = first;
    for (int i = 1; i <= rows.size(); ++i) {
        if (i < rows.size() && rows.at(i) == last + 1) {
            last = rows.at(i);
            continue;
        }
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
        if (i < rows.size())
            first = last = rows.at(i);
    }
}

// Each new entry is placed by lower_bound on its key, so order stays sorted without a full
// re-sort, and each insertion is announced as its own row. An insertion shifts every later row, so
// rowOf is rebuilt in full whenever anything was created, before any row is looked up.
void CanOverviewModel::refresh(qint64 nowMs)
{
    now = nowMs;
    const QVector<int> created = summary.takeNewEntries();
    for (const int entry : created) {
        const quint64 key = summary.entry(entry).key();
        const auto at = std::lower_bound(order.begin(), order.end(), key,
                                         [this](int e, quint64 k) { return summary.entry(e).key() < k; });
        const int row = int(at - order.begin());
        beginInsertRows(QModelIndex(), row, row);
        order.insert(row, entry);
        endInsertRows();
    }
    if (!created.isEmpty()) {
        rowOf.resize(summary.size());
        for (int r = 0; r < order.size(); ++r)
            rowOf[order.at(r)] = r;
        // New entries join the highlight list, so their row is repainted once more when the
        // highlight runs out.
        highlighted += created;
    }
    const QVector<int> changed = summary.takeChangedEntries();
    QVector<int> rows;
    rows.reserve(changed.size());
    // marks is refilled on every refresh at the summary's current size. Changed means the row is
    // already listed for repaint. StillLit means the entry is already in the new highlight list,
    // which keeps duplicates out of it.
    marks.fill(0, summary.size());
    constexpr quint8 Changed = 1, StillLit = 2;
    for (const int entry : changed) {
        rows.append(rowOf.at(entry));
        marks[entry] |= Changed;
    }
    // Highlights that ran out repaint once more; those still on stay listed.
    QVector<int> still;
    for (const int entry : qAsConst(highlighted)) {
        if (marks.at(entry) & StillLit)
            continue;
        if (highlightMask(summary.entry(entry))) {
            still.append(entry);
            marks[entry] |= StillLit;
        } else if (!(marks.at(entry) & Changed)) {
            rows.append(rowOf.at(entry));
        }
    }
    // Changed entries whose changedMask is set start, or carry on, a highlight.
    for (const int entry : changed) {
        if (summary.entry(entry).changedMask && !(marks.at(entry) & StillLit)) {
            still.append(entry);
            marks[entry] |= StillLit;
        }
    }
    // The surviving highlights replace the old list. Rows are emitted only after the model's state
    // is complete.
    highlighted.swap(still);
    emitRowsChanged(rows);
}

void CanOverviewModel::clear()
{
    beginResetModel();
    summary.clear();
    order.clear();
    rowOf.clear();
    highlighted.clear();
    endResetModel();
}
