#ifndef J1939MESSAGEMODEL_H
#define J1939MESSAGEMODEL_H

#include "protocols/j1939transportreassembler.h"

#include <QAbstractTableModel>
#include <QVector>

// The J1939 transport messages of one channel, one row each (BAM and RTS/CTS), newest last. At most
// MaxMessages are kept; older ones make room.
class J1939MessageModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using Message = J1939TransportReassembler::Message;
    enum Column {
        NumberColumn,
        TimeColumn,
        KindColumn,
        StatusColumn,
        PriorityColumn,
        PgnColumn,
        SourceColumn,
        DestinationColumn,
        LengthColumn,
        DataColumn,
        ColumnCount
    };
    static constexpr int MaxMessages = 10000;
    static constexpr int MaxDataTextBytes = 64; // the cell shows the start; the tooltip all of it

    explicit J1939MessageModel(QObject *parent = nullptr);

    void addMessages(const QVector<Message> &messages);
    void clear();
    const Message &message(int row) const { return messages.at(row); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<Message> messages;
    QVector<quint32> numbers;
    quint32 nextNumber = 1;
};

#endif // J1939MESSAGEMODEL_H
