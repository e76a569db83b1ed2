#ifndef CANMONITORTABLE_H
#define CANMONITORTABLE_H

#include "can/canbusdata.h"
#include "can/monitorrecord.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

class CanMonitorModel;
class QCheckBox;
class QMessageBox;
class QPushButton;
class QTableView;
class QTimer;

// The traffic table of one CAN channel: its model of compact rows, pause, clear, save and the row
// limit with optional auto-save. At the limit the table is emptied in one step; the rows it held are
// written to the auto-save file on a background thread, so neither the window nor the traffic waits.
class CanMonitorTable : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *RecordFolder = "./Record";
    static constexpr int DefaultMaxRows = 300000;
    // A shown view repaints at most this often while rows stream in (about 25 frames per second).
    static constexpr int RepaintIntervalMs = 40;

    explicit CanMonitorTable(int channel, QObject *parent = nullptr);
    ~CanMonitorTable() override;

    int channel() const { return channelNumber; }
    CanMonitorModel *model() const { return rowModel; }

    // Shows the model in the view with the columns of a monitor table; the view follows new rows.
    void setupView(QTableView *view);
    QTableView *view() const;
    // The button shows the pause state ("暂停" running, "继续" paused) and toggles it.
    void setPauseButton(QPushButton *button);
    // Auto-save at the row limit follows this check box.
    void setAutoSaveCheckBox(QCheckBox *box);
    void setAutoSave(bool on) { autoSave = on; }

    void setMaxRows(int rows) { rowLimit = rows; }
    int maxRows() const { return rowLimit; }
    bool isPaused() const { return paused; }
    void setPaused(bool on);

    // Appends rows whatever the pause state (callers check isPaused()). At the row limit the table is
    // auto-saved when that is switched on and then emptied.
    void addRows(const MonitorRecord *rows, int count);
    void addCanRow(const QDateTime &time, bool sent, const CanBusData &frame);

    // Auto-saves still being written.
    int pendingAutoSaves() const { return autoSavesRunning; }
    // Waits for them and reports their results now.
    void finishRetiring();

    // Writes the table; CSV for names ending in ".csv", tab-aligned text otherwise. An unwritable file
    // gives the "错误" box and false; the rows stay.
    bool saveModel(const QString &fileName);

    QString manualSaveFileName(const QDateTime &now) const;
    QString autoSaveFileName(const QDateTime &now) const;
    // The name the save dialog's answer stands for: without a suffix, the chosen filter's suffix.
    static QString withFilterSuffix(const QString &fileName, const QString &selectedFilter);

public slots:
    void doPause();
    void doClear();
    void doSave();

signals:
    // The table reached its limit and was emptied; fileName is the auto-save file or empty.
    void rowsDropped(int rows, const QString &fileName);
    // An auto-save finished (ok false: the file could not be written whole).
    void autoSaveFinished(const QString &fileName, bool ok);

private:
    void dropRows(const QString &autoSaveFileName);
    void startAutoSave(QVector<MonitorRecord> rows, const QString &fileName);
    void autoSaveDone(const QString &fileName, bool ok, const QString &errorText);
    void showErrorBox(const QString &fileName);
    void showAutoSaveErrorBox(const QString &fileName);
    void holdRepaint();
    void doRepaintTimeout();
    void showPauseState();

    int channelNumber;
    CanMonitorModel *rowModel;
    QPointer<QTableView> tableView;
    QPointer<QPushButton> pauseButton;
    int rowLimit = DefaultMaxRows;
    bool paused = false;
    bool autoSave = false;
    QPointer<QMessageBox> autoSaveErrorBox;
    QTimer *repaintTimer;
    QThreadPool autoSavePool; // one thread: saves of one channel are written in order
    int autoSavesRunning = 0;
};

#endif // CANMONITORTABLE_H
