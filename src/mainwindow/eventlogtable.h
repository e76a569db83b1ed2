#ifndef EVENTLOGTABLE_H
#define EVENTLOGTABLE_H

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;

// The event log of the simulated ECU's features: one row per event with its category, the fatigue
// and lock status labels, pause (by disconnecting the event source), clear and save.
class EventLogTable : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *RecordFolder = "./Record";
    static constexpr int DefaultMaxRows = 300000;

    explicit EventLogTable(QObject *parent = nullptr);
    ~EventLogTable() override;

    QStandardItemModel *model() const { return itemModel; }
    void setupView(QTableView *view);
    void setStatusLabels(QLabel *tiredStatus, QLabel *lockStatus);
    void setPauseButton(QPushButton *button);
    // How the event source is connected; pausing drops that connection and resuming makes it again.
    void setEventSource(std::function<QMetaObject::Connection()> connectSource);
    void setMaxRows(int rows) { rowLimit = rows; }
    int maxRows() const { return rowLimit; }
    bool isPaused() const;

    // Category texts by feature type (FeatureType: lock, fatigue and OTA have one, others none).
    static QString categoryText(int featureType);
    // "状态：已疲劳" / "状态：即将疲劳" / "状态：未疲劳".
    static QString tiredStatusText(const QString &info);
    // "ECU状态：%1" for lock events about binding, locking or unbinding; empty for others (label unchanged).
    static QString lockStatusText(const QString &info);

    // One event: status labels first, then the row (emptied at the row limit, never auto-saved).
    void addEvent(int featureType, const QString &info, const QDateTime &time = QDateTime::currentDateTime());

    bool saveModel(const QString &fileName);
    static bool writeModel(const QString &fileName, const QStandardItemModel *model);
    QString saveFileName(const QDateTime &now) const;

public slots:
    void doPause();
    void doClear();
    void doSave();

private:
    QStandardItemModel *itemModel;
    QPointer<QTableView> tableView;
    QPointer<QLabel> tiredLabel;
    QPointer<QLabel> lockLabel;
    QPointer<QPushButton> pauseButton;
    std::function<QMetaObject::Connection()> sourceConnector;
    QMetaObject::Connection sourceConnection;
    int rowLimit = DefaultMaxRows;
};

#endif // EVENTLOGTABLE_H
