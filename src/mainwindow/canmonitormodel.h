#ifndef CANMONITORMODEL_H
#define CANMONITORMODEL_H

#include "can/monitorrecord.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

// The rows of one monitor table as compact records (32 bytes a row); the eight cell texts are built
// when a view or a writer asks for them. Rows are numbered 1, 2, ... in the order they are added;
// the table only ever grows at the end or is emptied as a whole.
class CanMonitorModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit CanMonitorModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sorts by the column's texts (numbers, times, identifiers and data compare as they read).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The J1939 columns (priority, PGN, source, destination) after the eight of the table; off by
    // default. They exist only in the view: saved files always have the eight columns.
    static constexpr int J1939ColumnCount = 4;
    void setJ1939Columns(bool on);
    bool hasJ1939Columns() const { return j1939Columns; }
    static const QStringList &j1939Headers();

    // Appends rows, numbering them from rowCount() + 1.
    void appendRows(const MonitorRecord *rows, int count);
    // Empties the table in one step and hands its rows over (for saving and freeing elsewhere).
    QVector<MonitorRecord> takeRows();
    const QVector<MonitorRecord> &rows() const { return records; }
    const MonitorRecord &row(int r) const { return records.at(r); }

    // The text of one cell, as shown and as saved.
    static QString cellText(const MonitorRecord &row, int column);

private:
    QVector<MonitorRecord> records;
    bool j1939Columns = false;
};

#endif // CANMONITORMODEL_H
