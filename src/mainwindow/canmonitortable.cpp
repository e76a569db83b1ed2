/*
 * Runs one channel's monitor table. It owns the row model, attaches it to a view and appends rows,
 * holding back repaints with a single-shot timer. When the row limit is reached, the model is
 * emptied at once. With auto-save on, the dropped rows are written on a one-thread pool, and the
 * result comes back to the window's thread as a queued call. It also keeps the pause button's text
 * and handles manual saving and the error boxes.
 */
#include "mainwindow/canmonitortable.h"

#include "can/monitortime.h"
#include "mainwindow/canmonitormodel.h"
#include "mainwindow/monitorformat.h"
#include "mainwindow/noticebox.h"
#include "mainwindow/tablecolumns.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

namespace
{
const QString RunningText = QStringLiteral("暂停");
const QString PausedText = QStringLiteral("继续");
// Time parts are joined with hyphens, so the stamp contains no colon and can sit in a file name.
const QString FileTimeFormat = QStringLiteral("yyyy-MM-dd hh-mm-ss");
const QString SaveDialogTitle = QStringLiteral("CAN数据-另存为");
const QString CsvFilter = QStringLiteral("CSV文件 (*.csv)");
const QString TextFilter = QStringLiteral("文本文件 (*.txt)");
// The last filter is neither CSV nor text, so withFilterSuffix adds no extension when it is
// chosen.
const QString SaveDialogFilters = CsvFilter + QStringLiteral(";;") + TextFilter + QStringLiteral(";;所有文件 (*.*)");
} // namespace

CanMonitorTable::CanMonitorTable(int channel, QObject *parent)
    : QObject(parent), channelNumber(channel), rowModel(new CanMonitorModel(this)), repaintTimer(new QTimer(this))
{
    // One period at a time: holdRepaint starts the timer and doRepaintTimeout restarts it only
    // while repaints were held.
    repaintTimer->setSingleShot(true);
    repaintTimer->setInterval(RepaintIntervalMs);
    connect(repaintTimer, &QTimer::timeout, this, &CanMonitorTable::doRepaintTimeout);
    // One thread, so auto-saves run one after another in the order their rows were dropped.
    autoSavePool.setMaxThreadCount(1);
}

CanMonitorTable::~CanMonitorTable()
{
    // Pending saves capture this table, so they must finish before its members are destroyed.
    autoSavePool.waitForDone();
    // A box with a parent is deleted by that parent, so only a parentless box is deleted here.
    if (autoSaveErrorBox && !autoSaveErrorBox->parent())
        delete autoSaveErrorBox;
}

void CanMonitorTable::setupView(QTableView *view)
{
    tableView = view;
    view->setModel(rowModel);
    // The widest texts each column shows; the specified widths stay the minimum.
    const QStringList samples[MonitorFormat::CanColumnCount] = {
        {QStringLiteral("000000"), QStringLiteral("1000000")},
        {QStringLiteral("2024-12-31T23:59:59.999")},
        {MonitorFormat::directionText(true), MonitorFormat::directionText(false)},
        {QStringLiteral("0x0CF00400"), QStringLiteral("0x1FFFFFFF")},
        {MonitorFormat::frameTypeText(CanBusTypes::ExtendedFrame)},
        {MonitorFormat::frameFormatText(CanBusTypes::RemoteFrame)},
        {QStringLiteral("8")},
        {QStringLiteral("FF FF FF FF FF FF FF FF "), QStringLiteral("00 00 00 00 00 00 00 00 ")}};
    // Each column gets the wider of its specified width and the width of its sample texts.
    for (int c = 0; c < MonitorFormat::CanColumnCount; ++c)
        TableColumns::fitWidth(view, c, MonitorFormat::canColumnWidths().at(c), samples[c]);
    // With sorting on, a header click calls the model's sort.
    view->setSortingEnabled(true);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignHCenter);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row has the same height: no per-row size hints while traffic flows.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

QTableView *CanMonitorTable::view() const
{
    return tableView;
}

void CanMonitorTable::setPauseButton(QPushButton *button)
{
    pauseButton = button;
    showPauseState();
}

void CanMonitorTable::setAutoSaveCheckBox(QCheckBox *box)
{
    autoSave = box->isChecked();
    connect(box, &QCheckBox::toggled, this, &CanMonitorTable::setAutoSave);
}

void CanMonitorTable::setPaused(bool on)
{
    paused = on;
    showPauseState();
}

void CanMonitorTable::showPauseState()
{
    if (pauseButton)
        pauseButton->setText(paused ? PausedText : RunningText);
}

void CanMonitorTable::doPause()
{
    setPaused(!paused);
}

void CanMonitorTable::holdRepaint()
{
    // Each addition scrolls the followed view and would repaint it completely; traffic brings far
    // more additions per second than a screen shows. The first of a period paints at once, later
    // ones wait for the end of the period and are painted together.
    if (!tableView || !tableView->isVisible() || repaintTimer->interval() <= 0)
        return;
    // The first addition of a period starts the timer and paints normally; later additions within
    // the period switch the viewport's updates off until the timeout.
    if (repaintTimer->isActive())
        tableView->viewport()->setUpdatesEnabled(false);
    else
        repaintTimer->start();
}

void CanMonitorTable::doRepaintTimeout()
{
    // With updates still on, nothing was held, and the timer is left stopped so the next addition
    // paints at once.
    if (tableView && !tableView->viewport()->updatesEnabled()) {
        tableView->viewport()->setUpdatesEnabled(true); // repaints the whole viewport once
        repaintTimer->start();
    }
}

void CanMonitorTable::addCanRow(const QDateTime &time, bool sent, const CanBusData &frame)
{
    // A single frame is stored with its time as local milliseconds.
    const MonitorRecord row = MonitorRecord::fromFrame(frame, MonitorTime::localMs(time), sent);
    addRows(&row, 1);
}

void CanMonitorTable::addRows(const MonitorRecord *rows, int count)
{
    if (count <= 0)
        return;
    // Held once for the whole batch rather than once per row.
    holdRepaint();
    int done = 0;
    while (done < count) {
        // Up to the limit in one insertion; past it (limit lowered, or 0) one row at a time, so the
        // table is checked after every row as if rows came singly.
        const int n = qBound(1, rowLimit - rowModel->rowCount(), count - done);
        rowModel->appendRows(rows + done, n);
        done += n;
        if (rowModel->rowCount() >= rowLimit) {
            // A file name is made only when auto-save is on; an empty name drops the rows without
            // saving.
            const QString fileName = autoSave ? autoSaveFileName(QDateTime::currentDateTime()) : QString();
            // Counted before dropRows empties the model.
            const int dropped = rowModel->rowCount();
            dropRows(fileName);
            emit rowsDropped(dropped, fileName);
        }
    }
    // The newest row's data cell becomes current, so a followed view moves with the traffic.
    if (tableView && rowModel->rowCount() > 0)
        tableView->setCurrentIndex(rowModel->index(rowModel->rowCount() - 1, MonitorFormat::DataColumn));
}

void CanMonitorTable::doClear()
{
    // Clearing is a drop without a file name, so the rows are freed and not saved.
    dropRows(QString());
}

void CanMonitorTable::dropRows(const QString &autoSaveFileName)
{
    // takeRows empties the model; without an auto-save the old rows are freed when this method
    // returns.
    QVector<MonitorRecord> old = rowModel->takeRows();
    if (!autoSaveFileName.isEmpty())
        startAutoSave(std::move(old), autoSaveFileName);
}

void CanMonitorTable::startAutoSave(QVector<MonitorRecord> rows, const QString &fileName)
{
    // Raised before the job starts and lowered in autoSaveDone, so it counts saves whose result
    // has not yet been handled.
    ++autoSavesRunning;
    // The rows move into the job, so the worker thread owns them and the model is free for new
    // traffic.
    autoSavePool.start([this, rows = std::move(rows), fileName] {
        QString error;
        const bool ok = MonitorFormat::writeCanFile(fileName, rows.constData(), rows.size(), &error);
        // Delivered on the window's thread; a table deleted meanwhile drops the call with its events.
        QMetaObject::invokeMethod(
            this, [this, fileName, ok, error] { autoSaveDone(fileName, ok, error); }, Qt::QueuedConnection);
    });
}

void CanMonitorTable::autoSaveDone(const QString &fileName, bool ok, const QString &errorText)
{
    --autoSavesRunning;
    if (!ok) {
        qWarning() << "auto-save failed" << fileName << errorText;
        showAutoSaveErrorBox(fileName);
    }
    emit autoSaveFinished(fileName, ok);
}

void CanMonitorTable::finishRetiring()
{
    // The pool is waited for first so every completion call has been posted; sending the posted
    // calls then runs autoSaveDone before the table is retired.
    autoSavePool.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

QString CanMonitorTable::manualSaveFileName(const QDateTime &now) const
{
    // Channel 0 gives "CAN0" and any other channel "CAN1"; no extension is added here, as
    // withFilterSuffix adds it from the chosen filter.
    return QStringLiteral("%1/ORN-CAN%2-DATA-%3")
        .arg(QLatin1String(RecordFolder))
        .arg(channelNumber == 0 ? 0 : 1)
        .arg(now.toString(FileTimeFormat));
}

QString CanMonitorTable::autoSaveFileName(const QDateTime &now) const
{
    // Auto-saved files always get the ".txt" extension.
    return QStringLiteral("%1/ORN-CAN%2-Auto-DATA-%3.txt")
        .arg(QLatin1String(RecordFolder))
        .arg(channelNumber == 0 ? 0 : 1)
        .arg(now.toString(FileTimeFormat));
}

QString CanMonitorTable::withFilterSuffix(const QString &fileName, const QString &selectedFilter)
{
    // Empty names and names that already have an extension are returned as they are: "log" with
    // the CSV filter becomes "log.csv", while "log.dat" stays unchanged.
    if (fileName.isEmpty() || !QFileInfo(fileName).suffix().isEmpty())
        return fileName;
    if (selectedFilter == CsvFilter)
        return fileName + QStringLiteral(".csv");
    if (selectedFilter == TextFilter)
        return fileName + QStringLiteral(".txt");
    return fileName;
}

void CanMonitorTable::doSave()
{
    QString filter;
    const QString fileName = QFileDialog::getSaveFileName(
        tableView, SaveDialogTitle, manualSaveFileName(QDateTime::currentDateTime()), SaveDialogFilters, &filter);
    if (!fileName.isEmpty())
        saveModel(withFilterSuffix(fileName, filter));
}

bool CanMonitorTable::saveModel(const QString &fileName)
{
    if (fileName.isEmpty())
        return false;
    // Unlike an auto-save, a manual save writes the shown rows on the window's thread, and the
    // model keeps them.
    const QVector<MonitorRecord> &rows = rowModel->rows();
    if (MonitorFormat::writeCanFile(fileName, rows.constData(), rows.size()))
        return true;
    showErrorBox(fileName);
    return false;
}

void CanMonitorTable::showErrorBox(const QString &fileName)
{
    QMessageBox::critical(tableView, QStringLiteral("错误"), QStringLiteral("%1 文件保存失败 !").arg(fileName));
}

void CanMonitorTable::showAutoSaveErrorBox(const QString &fileName)
{
    // One box without an event loop of its own, reused: traffic goes on while it is shown.
    if (autoSaveErrorBox && autoSaveErrorBox->isVisible())
        return;
    NoticeBox::show(autoSaveErrorBox, tableView, QMessageBox::Critical, QStringLiteral("错误"),
                    QStringLiteral("%1 文件保存失败 !").arg(fileName));
}
