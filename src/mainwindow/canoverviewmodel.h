#ifndef CANOVERVIEWMODEL_H
#define CANOVERVIEWMODEL_H

#include "can/identifieroverview.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

#include <memory>

class DbcDatabase;

// The per-identifier overview of one channel as a table: one row per identifier, frame type and
// direction, kept in identifier order as rows appear. At each refresh only the rows whose identifier
// was seen again (and rows whose change highlight runs out) are reported changed, so a view repaints
// only those. The data cell tells which bytes changed within the last HighlightMs.
class CanOverviewModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        IdColumn,
        DirectionColumn,
        TypeColumn,
        LengthColumn,
        DataColumn,
        CountColumn,
        CycleColumn,
        MeanCycleColumn,
        TimeColumn,
        PriorityColumn,
        PgnColumn,
        SourceColumn,
        DestinationColumn,
        MessageColumn, // the DBC message's name; its tooltip holds the decoded signals of the last frame
        ColumnCount
    };
    enum Role {
        HighlightMaskRole = Qt::UserRole + 1, // data column: bit n = byte n changed recently
        SortRole                              // a number (or text) that orders the column
    };
    static constexpr int FirstJ1939Column = PriorityColumn;
    static constexpr int LastJ1939Column = DestinationColumn;
    static constexpr qint64 HighlightMs = 1000;

    explicit CanOverviewModel(QObject *parent = nullptr);

    // The summary shown; the model reads it at each refresh.
    IdentifierOverview &overview() { return summary; }
    const IdentifierOverview &overview() const { return summary; }

    // The database the message column reads from (none: the column stays empty).
    void setDatabase(std::shared_ptr<const DbcDatabase> database);
    const std::shared_ptr<const DbcDatabase> &database() const { return dbc; }
    // The decoded signals of an entry's last frame, one "name = value unit" line each.
    QString decodedText(const IdentifierOverview::Entry &entry) const;

    // Brings the rows up to date with the summary; nowMs (local display time) ends highlights.
    void refresh(qint64 nowMs);
    void clear();
    // The entry of the summary a row shows.
    int entryAt(int row) const { return order.value(row, -1); }
    int rowOfEntry(int entry) const { return rowOf.value(entry, -1); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static const QStringList &headers();
    static QString cycleText(double tenthsOfMs);

private:
    quint8 highlightMask(const IdentifierOverview::Entry &e) const;
    void emitRowsChanged(QVector<int> rows);

    IdentifierOverview summary;
    QVector<int> order; // row -> entry, by key
    QVector<int> rowOf; // entry -> row
    QVector<int> highlighted; // entries with a highlight that is still on
    QVector<quint8> marks; // scratch of refresh(), per entry
    qint64 now = 0;
    std::shared_ptr<const DbcDatabase> dbc;
};

#endif // CANOVERVIEWMODEL_H
