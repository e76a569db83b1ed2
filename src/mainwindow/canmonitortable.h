#ifndef CANMONITORTABLE_H
#define CANMONITORTABLE_H

#include "can/canbusdata.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVector>

#include <memory>

class QCheckBox;
class QFile;
class QTextStream;
class QMessageBox;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QTimer;

// The traffic table of one CAN channel: its model, the row format, pause, clear, save and the row
// limit with optional auto-save. Rows added while a batch is open are inserted into the model in one
// step when the batch closes, so a busy bus costs one model insertion per batch, not one per cell.
class CanMonitorTable : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *RecordFolder = "./Record";
    static constexpr int DefaultMaxRows = 300000;
    // A shown view repaints at most this often while rows stream in (about 25 frames per second).
    static constexpr int RepaintIntervalMs = 40;
    // Tables larger than this are emptied by handing the view a fresh model; the old rows are then
    // auto-saved and freed this many at a time, one slice per period, so the window and the receive
    // queue (one batch per 5 ms tick by default) never stall on them.
    static constexpr int RetireSliceRows = 1000;
    static constexpr int RetireIntervalMs = 4;

    explicit CanMonitorTable(int channel, QObject *parent = nullptr);
    ~CanMonitorTable() override;

    int channel() const { return channelNumber; }
    // The model shown now. Emptying a large table (at the row limit or by "清除") replaces it.
    QStandardItemModel *model() const { return itemModel; }
    // Emptied tables whose auto-save or freeing is still going on.
    int retiringTables() const { return retiring.size(); }
    // Finishes their auto-saves and frees them now.
    void finishRetiring();

    // Shows the model in the view with the columns of a monitor table; the view follows new rows.
    void setupView(QTableView *view);
    QTableView *view() const;
    // The pause state lives in this button's text: "暂停" running, "继续" paused.
    void setPauseButton(QPushButton *button);
    void setAutoSaveCheckBox(QCheckBox *box);

    void setMaxRows(int rows) { rowLimit = rows; }
    // 0 repaints the followed view after every batch.
    void setRepaintInterval(int ms);
    int maxRows() const { return rowLimit; }
    bool isPaused() const;

    // Opens or closes a batch (nests). Rows of an open batch wait and go in together when it closes.
    void beginBatch();
    void endBatch();

    // Appends a row whatever the pause state (callers check isPaused()). At the row limit the table is
    // auto-saved when that is switched on and then emptied.
    void addCanRow(const QDateTime &time, bool sent, const CanBusData &frame);
    void addCanRow(const QString &timeText, bool sent, const CanBusData &frame);
    // Inserts the waiting rows now.
    void flush();
    int pendingRows() const { return pending.size(); }

    // Writes the model; CSV for names ending in ".csv", tab-aligned text otherwise. An unwritable file
    // gives the "错误" box and false; the rows stay.
    bool saveModel(const QString &fileName);
    static bool writeModel(const QString &fileName, const QStandardItemModel *model);

    QString manualSaveFileName(const QDateTime &now) const;
    QString autoSaveFileName(const QDateTime &now) const;

public slots:
    void doPause();
    void doClear();
    void doSave();

signals:
    // The table reached its limit and was emptied; fileName is the auto-save file or empty.
    void rowsDropped(int rows, const QString &fileName);
    // A large table was emptied by replacing its model.
    void modelReplaced(QStandardItemModel *model);

private:
    struct PendingRow {
        QString time;
        bool sent;
        CanBusData frame;
    };
    void insertPending(int first, int count);
    void showErrorBox(const QString &fileName);
    void showAutoSaveErrorBox(const QString &fileName);
    void holdRepaint();
    void doRepaintTimeout();
    QStandardItemModel *createModel();
    void dropRows(const QString &autoSaveFileName);
    bool retireSlice();
    void finishWritingTo(const QString &fileName);
    void doRetireTimeout();

    struct RetiringTable {
        QStandardItemModel *model = nullptr;
        std::shared_ptr<QFile> file; // auto-save in progress, or null
        std::shared_ptr<QTextStream> out;
        bool csv = false;
        int written = 0;
    };

    int channelNumber;
    QStandardItemModel *itemModel;
    QPointer<QTableView> tableView;
    QPointer<QPushButton> pauseButton;
    QPointer<QCheckBox> autoSaveBox;
    int rowLimit = DefaultMaxRows;
    int batchDepth = 0;
    QVector<PendingRow> pending;
    QPointer<QMessageBox> autoSaveErrorBox;
    QTimer *repaintTimer;
    QTimer *retireTimer;
    QList<RetiringTable> retiring;
};

#endif // CANMONITORTABLE_H
