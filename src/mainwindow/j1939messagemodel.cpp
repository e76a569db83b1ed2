/*
 * A table model listing J1939 transport messages in arrival order, capped at MaxMessages rows by
 * dropping the oldest. Each row keeps a message and a running number in parallel vectors. The
 * number keeps counting when rows are trimmed and starts again at 1 on clear. The data column
 * shows payload only for completed messages, shortened to MaxDataTextBytes, with the full hex in
 * the tooltip.
 */
#include "mainwindow/j1939messagemodel.h"

#include "can/monitortime.h"
#include "mainwindow/monitorformat.h"
#include "protocols/j1939id.h"

J1939MessageModel::J1939MessageModel(QObject *parent) : QAbstractTableModel(parent) {}

void J1939MessageModel::addMessages(const QVector<Message> &added)
{
    if (added.isEmpty())
        return;
    // How far the list would go over the cap: with a cap of N, N-2 rows held and 5 added, 3 of the
    // oldest go.
    const int drop = qMax(0, messages.size() + added.size() - MaxMessages);
    if (drop > 0) {
        // A batch larger than the cap can ask for more than the list holds; then the whole list
        // goes, and the rest is skipped from the batch below.
        const int fromList = qMin(drop, messages.size());
        beginRemoveRows(QModelIndex(), 0, fromList - 1);
        messages.remove(0, fromList);
        numbers.remove(0, fromList);
        endRemoveRows();
    }
    // The oldest entries of a batch that alone exceeds the cap are never shown, but their numbers
    // are still used, so numbers count every message added.
    const int skip = qMax(0, added.size() - MaxMessages);
    nextNumber += quint32(skip);
    const int first = messages.size();
    // The insert range covers only the kept entries of the batch.
    beginInsertRows(QModelIndex(), first, first + added.size() - skip - 1);
    for (int i = skip; i < added.size(); ++i) {
        messages.append(added.at(i));
        numbers.append(nextNumber++);
    }
    endInsertRows();
}

void J1939MessageModel::clear()
{
    beginResetModel();
    messages.clear();
    numbers.clear();
    nextNumber = 1;
    endResetModel();
}

int J1939MessageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : messages.size();
}

int J1939MessageModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant J1939MessageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= messages.size())
        return QVariant();
    const Message &m = messages.at(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case NumberColumn:
            return MonitorFormat::numberText(int(numbers.at(index.row())));
        case TimeColumn:
            return MonitorTime::text(m.localMs).mid(11);
        case KindColumn:
            return J1939TransportReassembler::kindText(m.kind);
        // Aborted messages show their abort reason and complete ones their plain status; any other
        // status adds received/total packets.
        case StatusColumn:
            if (m.status == J1939TransportReassembler::Aborted)
                return QStringLiteral("中止(原因 %1)").arg(m.abortReason);
            if (m.status == J1939TransportReassembler::Complete)
                return J1939TransportReassembler::statusText(m.status);
            return QStringLiteral("%1(%2/%3 包)")
                .arg(J1939TransportReassembler::statusText(m.status))
                .arg(m.packetsReceived)
                .arg(m.packets);
        case PriorityColumn:
            return QString::number(m.priority);
        case PgnColumn:
            return J1939Id::pgnText(m.pgn);
        case SourceColumn:
            return J1939Id::addressText(m.source);
        case DestinationColumn:
            return J1939Id::addressText(m.destination);
        case LengthColumn:
            return QString::number(m.size);
        case DataColumn: {
            // Incomplete messages show no data, since their payload is not whole.
            if (m.status != J1939TransportReassembler::Complete)
                return QString();
            const QString text = MonitorFormat::dataText(m.data.left(MaxDataTextBytes));
            return m.data.size() > MaxDataTextBytes ? text + QStringLiteral("…") : text;
        }
        default:
            return QVariant();
        }
    }
    if (role == Qt::ToolTipRole && index.column() == DataColumn && m.status == J1939TransportReassembler::Complete)
        return MonitorFormat::dataText(m.data);
    // Every column but the data is centred.
    if (role == Qt::TextAlignmentRole && index.column() != DataColumn)
        return int(MonitorFormat::CentredCell);
    return QVariant();
}

QVariant J1939MessageModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList headers = {
        QStringLiteral("序号"),   QStringLiteral("时间"), QStringLiteral("传输"),   QStringLiteral("状态"),
        QStringLiteral("优先级"), QStringLiteral("PGN"),  QStringLiteral("源地址"), QStringLiteral("目标地址"),
        QStringLiteral("长度"),   QStringLiteral("数据(十六进制)")};
    // Only horizontal display headers in range come from the list; everything else falls back to
    // the base class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}
