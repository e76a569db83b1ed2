/*
 * Keeps a log of feature events in a four-column item model and mirrors fatigue and lock events in
 * two status labels. The view, labels and pause button are attached after construction and held by
 * QPointer, so each is optional and checked before use. The pause state is the pause button's
 * text: pausing drops the event source connection, and resuming calls the stored connector to make
 * it again. Saving writes the model as UTF-8 text, after a file dialog that suggests a timestamped
 * name in the record folder.
 */
#include "mainwindow/eventlogtable.h"

#include "features/featuretype.h"
#include "mainwindow/monitorformat.h"
#include "mainwindow/tablecolumns.h"

#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextStream>

namespace
{
const QString RunningText = QStringLiteral("暂停");
const QString PausedText = QStringLiteral("继续");
const QString FileTimeFormat = QStringLiteral("yyyy-MM-dd hh-mm-ss");
const QString SaveDialogTitle = QStringLiteral("事件信息-另存为");
const QString SaveDialogFilters = QStringLiteral("文本文件 (*.txt);;所有文件 (*.*)");
} // namespace

EventLogTable::EventLogTable(QObject *parent)
    : QObject(parent), itemModel(new QStandardItemModel(0, MonitorFormat::EventColumnCount, this))
{
    itemModel->setHorizontalHeaderLabels(MonitorFormat::eventHeaders());
}

EventLogTable::~EventLogTable()
{
    // Drops the live source connection so it does not outlive this table.
    if (sourceConnection)
        QObject::disconnect(sourceConnection);
}

void EventLogTable::setupView(QTableView *view)
{
    tableView = view;
    view->setModel(itemModel);
    // Sample texts that size the columns: a six-digit number, a full timestamp and the category of
    // feature type 0. The last column has no sample.
    const QStringList samples[MonitorFormat::EventColumnCount] = {
        {QStringLiteral("000000")}, {QStringLiteral("2024-12-31T23:59:59.999")}, {categoryText(0)}, {}};
    for (int c = 0; c < MonitorFormat::EventColumnCount; ++c)
        TableColumns::fitWidth(view, c, MonitorFormat::eventColumnWidths().at(c), samples[c]);
    view->setSortingEnabled(true);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignHCenter);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(false);
}

void EventLogTable::setStatusLabels(QLabel *tiredStatus, QLabel *lockStatus)
{
    tiredLabel = tiredStatus;
    lockLabel = lockStatus;
}

void EventLogTable::setPauseButton(QPushButton *button)
{
    pauseButton = button;
}

void EventLogTable::setEventSource(std::function<QMetaObject::Connection()> connectSource)
{
    if (sourceConnection)
        QObject::disconnect(sourceConnection);
    sourceConnector = std::move(connectSource);
    if (sourceConnector && !isPaused())
        sourceConnection = sourceConnector();
}

bool EventLogTable::isPaused() const
{
    // Paused exactly when the button reads PausedText; with no button the log is never paused.
    return pauseButton && pauseButton->text() == PausedText;
}

QString EventLogTable::categoryText(int featureType)
{
    switch (featureType) {
    case FTypeLoanLock:
        return QStringLiteral("销贷锁车");
    case FTypeTiredDriver:
        return QStringLiteral("疲劳驾驶");
    case FTypeEcuOta:
        return QStringLiteral("OTA升级");
    default:
        return QString();
    }
}

QString EventLogTable::tiredStatusText(const QString &info)
{
    // Checked in this order; any other text counts as not fatigued.
    if (info.contains(QStringLiteral("已疲劳")))
        return QStringLiteral("状态：已疲劳");
    if (info.contains(QStringLiteral("即将疲劳")))
        return QStringLiteral("状态：即将疲劳");
    return QStringLiteral("状态：未疲劳");
}

QString EventLogTable::lockStatusText(const QString &info)
{
    // An empty result tells addEvent to leave the lock label as it was.
    if (info.contains(QStringLiteral("绑定")) || info.contains(QStringLiteral("锁车")) ||
        info.contains(QStringLiteral("解绑")))
        return QStringLiteral("ECU状态：%1").arg(info);
    return QString();
}

void EventLogTable::addEvent(int featureType, const QString &info, const QDateTime &time)
{
    if (featureType == FTypeTiredDriver && tiredLabel) {
        tiredLabel->setText(tiredStatusText(info));
    } else if (featureType == FTypeLoanLock && lockLabel) {
        const QString text = lockStatusText(info);
        if (!text.isEmpty())
            lockLabel->setText(text);
    }

    // The number is the current row count plus one, so numbering starts again at 1 after a clear
    // or after the limit empties the model.
    const int row = itemModel->rowCount();
    QList<QStandardItem *> cells = {new QStandardItem(MonitorFormat::numberText(row + 1)),
                                    new QStandardItem(MonitorFormat::timeText(time)),
                                    new QStandardItem(categoryText(featureType)), new QStandardItem(info)};
    for (QStandardItem *item : cells)
        item->setTextAlignment(MonitorFormat::CentredCell);
    itemModel->appendRow(cells);
    // Selecting the new row's text cell keeps the view on the newest event.
    if (tableView)
        tableView->setCurrentIndex(itemModel->index(row, MonitorFormat::EventTextColumn));
    // Reaching the limit empties the whole model rather than trimming it. With the default of
    // 300000, the 300000th event is appended and then every row is removed.
    if (itemModel->rowCount() >= rowLimit)
        itemModel->removeRows(0, itemModel->rowCount());
}

void EventLogTable::doPause()
{
    if (!pauseButton)
        return;
    if (isPaused()) {
        pauseButton->setText(RunningText);
        // Reconnects only when a connector exists and no connection is live.
        if (sourceConnector && !sourceConnection)
            sourceConnection = sourceConnector();
    } else {
        pauseButton->setText(PausedText);
        if (sourceConnection)
            QObject::disconnect(sourceConnection);
        // The handle is reset so the resume branch sees that no connection is live.
        sourceConnection = QMetaObject::Connection();
    }
}

void EventLogTable::doClear()
{
    itemModel->removeRows(0, itemModel->rowCount());
}

QString EventLogTable::saveFileName(const QDateTime &now) const
{
    // The time format uses hyphens between hours, minutes and seconds, so the suggested name has
    // no colons.
    return QStringLiteral("%1/ORN-EVENTINFO-%2.txt")
        .arg(QLatin1String(RecordFolder), now.toString(FileTimeFormat));
}

void EventLogTable::doSave()
{
    const QString fileName = QFileDialog::getSaveFileName(
        tableView, SaveDialogTitle, saveFileName(QDateTime::currentDateTime()), SaveDialogFilters);
    // A cancelled dialog returns an empty name, and nothing is saved.
    if (!fileName.isEmpty())
        saveModel(fileName);
}

bool EventLogTable::writeModel(const QString &fileName, const QStandardItemModel *model)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    MonitorFormat::writeEventModel(out, model);
    // Success is judged by the stream status after writing; a file that cannot be opened has
    // already returned false.
    return out.status() == QTextStream::Ok;
}

bool EventLogTable::saveModel(const QString &fileName)
{
    if (fileName.isEmpty())
        return false;
    if (writeModel(fileName, itemModel))
        return true;
    // Only a failed write shows the error box; an empty name returns false silently.
    QMessageBox::critical(tableView, QStringLiteral("错误"),
                          QStringLiteral("%1 文件保存失败 !").arg(fileName));
    return false;
}
