#ifndef CANIDFILTRATOR_H
#define CANIDFILTRATOR_H

#include "can/canidfilter.h"

#include <QDialog>
#include <QModelIndex>

class QStandardItemModel;

namespace Ui
{
class CanIdFiltrator;
}

// "CANID过滤": the received-identifier filter of one channel. Two range lists (drop / keep) and a mode
// that says which one is in force; the lists live while the program runs and travel in ".filter" files.
class CanIdFiltrator : public QDialog
{
    Q_OBJECT
public:
    explicit CanIdFiltrator(QWidget *parent = nullptr);
    ~CanIdFiltrator() override;

    // True when a received frame with this identifier (lower-case hex without leading zeros) is dropped.
    bool isFiltered(const QString &canidHex);
    // Same decision from the identifier's value; the receive path uses this one.
    bool isFiltered(quint32 canid);
    // True when the identifier lies in some row of the list shown in the table.
    bool inRange(const QString &canidHex);

    QStandardItemModel *dropList() const { return dropModel; }
    QStandardItemModel *keepList() const { return keepModel; }
    int mode() const;
    // The ranges of the list in force (the drop list in mode 1, the keep list in mode 2).
    QList<CanIdRange> activeRanges() const;

    // Fills the mode and both lists from ".filter" XML; returns the reader's error text (empty when fine).
    // Rows read before an error stay; mode changes only where a "Filter" element gives one.
    static QString parseXml(const QString &xml, int &mode, QStandardItemModel *dropList,
                            QStandardItemModel *keepList);
    static QByteArray writeXml(int mode, const QStandardItemModel *dropList,
                               const QStandardItemModel *keepList);

    // The file halves of the import and export buttons (message boxes included).
    bool exportToFile(const QString &fileName);
    bool importFromFile(const QString &fileName);

public slots:
    void doDelTableWidget(const QModelIndex &index);

signals:
    // Mode or a list changed: the receive path takes mode() and activeRanges() again.
    void filterChanged();

private slots:
    void on_modeComboBox_activated(int index);
    void on_addButton_clicked();
    void on_clearButton_clicked();
    void on_importButton_clicked();
    void on_exportButton_clicked();

private:
    void setupList(QStandardItemModel *model);
    void applyMode(int index);
    void showList(QStandardItemModel *model);
    QStandardItemModel *shownList() const;
    void refreshFilter();
    static void appendRange(QStandardItemModel *model, const CanIdRange &range);
    static QList<CanIdRange> ranges(const QStandardItemModel *model);

    Ui::CanIdFiltrator *ui;
    QStandardItemModel *dropModel;
    QStandardItemModel *keepModel;
    CanIdFilter filter;
    bool filterDirty = true;
};

#endif // CANIDFILTRATOR_H
