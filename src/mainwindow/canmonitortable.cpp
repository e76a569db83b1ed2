#include "mainwindow/canmonitortable.h"

#include "mainwindow/monitorformat.h"

#include <QCheckBox>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextStream>
#include <QTimer>

namespace
{
const QString RunningText = QStringLiteral("暂停");
const QString PausedText = QStringLiteral("继续");
const QString FileTimeFormat = QStringLiteral("yyyy-MM-dd hh-mm-ss");
const QString SaveDialogTitle = QStringLiteral("CAN数据-另存为");
const QString SaveDialogFilters = QStringLiteral("CSV文件 (*.csv);;文本文件 (*.txt);;所有文件 (*.*)");

QStandardItem *cell(const QString &text, bool centred)
{
    auto *item = new QStandardItem(text);
    if (centred)
        item->setTextAlignment(MonitorFormat::CentredCell);
    return item;
}
} // namespace

CanMonitorTable::CanMonitorTable(int channel, QObject *parent)
    : QObject(parent), channelNumber(channel), itemModel(createModel()), repaintTimer(new QTimer(this)),
      retireTimer(new QTimer(this))
{
    connect(retireTimer, &QTimer::timeout, this, &CanMonitorTable::doRetireTimeout);
    repaintTimer->setSingleShot(true);
    repaintTimer->setInterval(RepaintIntervalMs);
    connect(repaintTimer, &QTimer::timeout, this, &CanMonitorTable::doRepaintTimeout);
}

CanMonitorTable::~CanMonitorTable()
{
    finishRetiring();
    if (autoSaveErrorBox && !autoSaveErrorBox->parent())
        delete autoSaveErrorBox;
}

void CanMonitorTable::setupView(QTableView *view)
{
    tableView = view;
    view->setModel(itemModel);
    for (int c = 0; c < MonitorFormat::CanColumnCount; ++c)
        view->setColumnWidth(c, MonitorFormat::canColumnWidths().at(c));
    view->setSortingEnabled(true);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignHCenter);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row has the same height: no per-row size hints while traffic flows.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void CanMonitorTable::setPauseButton(QPushButton *button)
{
    pauseButton = button;
}

void CanMonitorTable::setAutoSaveCheckBox(QCheckBox *box)
{
    autoSaveBox = box;
}

bool CanMonitorTable::isPaused() const
{
    return pauseButton && pauseButton->text() == PausedText;
}

void CanMonitorTable::beginBatch()
{
    ++batchDepth;
}

void CanMonitorTable::endBatch()
{
    if (batchDepth > 0)
        --batchDepth;
    if (batchDepth == 0)
        flush();
}

void CanMonitorTable::addCanRow(const QDateTime &time, bool sent, const CanBusData &frame)
{
    addCanRow(MonitorFormat::timeText(time), sent, frame);
}

void CanMonitorTable::addCanRow(const QString &timeText, bool sent, const CanBusData &frame)
{
    pending.append({timeText, sent, frame});
    if (batchDepth == 0)
        flush();
}

void CanMonitorTable::insertPending(int first, int count)
{
    const int row = itemModel->rowCount();
    itemModel->insertRows(row, count);
    // Filling the new rows cell by cell would make the model announce every cell; the view learns of
    // the rows from the one insertion above and of their texts from one dataChanged below.
    const bool wasBlocked = itemModel->blockSignals(true);
    for (int i = 0; i < count; ++i) {
        const PendingRow &p = pending.at(first + i);
        const int r = row + i;
        itemModel->setItem(r, 0, cell(MonitorFormat::numberText(r + 1), true));
        itemModel->setItem(r, 1, cell(p.time, true));
        itemModel->setItem(r, 2, cell(MonitorFormat::directionText(p.sent), true));
        itemModel->setItem(r, 3, cell(MonitorFormat::idText(p.frame.canid), true));
        itemModel->setItem(r, 4, cell(MonitorFormat::frameTypeText(p.frame.frameType), true));
        itemModel->setItem(r, 5, cell(MonitorFormat::frameFormatText(p.frame.frameFormat), true));
        itemModel->setItem(r, 6, cell(MonitorFormat::lengthText(p.frame.data.size()), true));
        itemModel->setItem(r, 7, cell(MonitorFormat::dataText(p.frame.data), false));
    }
    itemModel->blockSignals(wasBlocked);
    emit itemModel->dataChanged(itemModel->index(row, 0),
                                itemModel->index(row + count - 1, MonitorFormat::CanColumnCount - 1));
    if (tableView)
        tableView->setCurrentIndex(itemModel->index(row + count - 1, MonitorFormat::DataColumn));
}

void CanMonitorTable::setRepaintInterval(int ms)
{
    repaintTimer->setInterval(ms);
}

void CanMonitorTable::holdRepaint()
{
    // Each batch scrolls the followed view and would repaint it completely; a busy bus delivers far
    // more batches per second than a screen shows. The first batch of a period paints at once, later
    // ones wait for the end of the period and are painted together.
    if (!tableView || !tableView->isVisible() || repaintTimer->interval() <= 0)
        return;
    if (repaintTimer->isActive())
        tableView->viewport()->setUpdatesEnabled(false);
    else
        repaintTimer->start();
}

void CanMonitorTable::doRepaintTimeout()
{
    if (tableView && !tableView->viewport()->updatesEnabled()) {
        tableView->viewport()->setUpdatesEnabled(true); // repaints the whole viewport once
        repaintTimer->start();
    }
}

void CanMonitorTable::flush()
{
    if (!pending.isEmpty())
        holdRepaint();
    int done = 0;
    while (done < pending.size()) {
        const int rows = itemModel->rowCount();
        // Up to the limit in one insertion; past it (limit lowered, or 0) one row at a time, so the
        // table is checked after every row as if rows came singly.
        const int count = qBound(1, rowLimit - rows, pending.size() - done);
        insertPending(done, count);
        done += count;
        if (itemModel->rowCount() >= rowLimit) {
            const QString fileName = autoSaveBox && autoSaveBox->isChecked()
                                         ? autoSaveFileName(QDateTime::currentDateTime())
                                         : QString();
            const int dropped = itemModel->rowCount();
            dropRows(fileName);
            emit rowsDropped(dropped, fileName);
        }
    }
    pending.clear();
}

void CanMonitorTable::doPause()
{
    if (pauseButton)
        pauseButton->setText(isPaused() ? RunningText : PausedText);
}

void CanMonitorTable::doClear()
{
    flush();
    dropRows(QString());
}

QStandardItemModel *CanMonitorTable::createModel()
{
    auto *model = new QStandardItemModel(0, MonitorFormat::CanColumnCount, this);
    model->setHorizontalHeaderLabels(MonitorFormat::canHeaders());
    return model;
}

void CanMonitorTable::finishWritingTo(const QString &fileName)
{
    // Auto-saves within one second share a name. An emptied table still writing that file finishes
    // and closes it first, so the newer save replaces it instead of being interleaved with it.
    for (RetiringTable &old : retiring) {
        if (!old.file || old.file->fileName() != fileName)
            continue;
        if (old.out)
            MonitorFormat::writeCanRows(*old.out, old.model, old.csv, old.written,
                                        old.model->rowCount() - old.written);
        old.written = old.model->rowCount();
        old.out.reset();
        old.file.reset();
    }
}

void CanMonitorTable::dropRows(const QString &autoSaveFileName)
{
    if (!autoSaveFileName.isEmpty())
        finishWritingTo(autoSaveFileName);
    const int rows = itemModel->rowCount();
    if (rows <= RetireSliceRows) {
        if (!autoSaveFileName.isEmpty() && !writeModel(autoSaveFileName, itemModel))
            showAutoSaveErrorBox(autoSaveFileName);
        itemModel->removeRows(0, rows);
        return;
    }

    // Freeing hundreds of thousands of items (and writing them) takes the better part of a second:
    // the view gets an empty model at once and the old one is written and freed slice by slice.
    RetiringTable old;
    old.model = itemModel;
    if (!autoSaveFileName.isEmpty()) {
        old.file = std::make_shared<QFile>(autoSaveFileName);
        if (old.file->open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
            old.out = std::make_shared<QTextStream>(old.file.get());
            old.out->setCodec("UTF-8");
            old.csv = MonitorFormat::isCsvFileName(autoSaveFileName);
            MonitorFormat::writeCanHeader(*old.out, old.model, old.csv);
        } else {
            old.file.reset();
            showAutoSaveErrorBox(autoSaveFileName);
        }
    }
    retiring.append(old);

    itemModel = createModel();
    if (tableView) {
        QList<int> widths;
        for (int c = 0; c < MonitorFormat::CanColumnCount; ++c)
            widths << tableView->columnWidth(c);
        QItemSelectionModel *oldSelection = tableView->selectionModel();
        tableView->setModel(itemModel);
        delete oldSelection;
        for (int c = 0; c < widths.size(); ++c)
            tableView->setColumnWidth(c, widths.at(c));
    }
    emit modelReplaced(itemModel);
    if (!retireTimer->isActive())
        retireTimer->start(RetireIntervalMs);
}

bool CanMonitorTable::retireSlice()
{
    if (retiring.isEmpty())
        return false;
    RetiringTable &old = retiring.first();
    if (old.out && old.written < old.model->rowCount()) {
        MonitorFormat::writeCanRows(*old.out, old.model, old.csv, old.written, RetireSliceRows);
        old.written += RetireSliceRows;
        return true;
    }
    if (old.file) {
        old.out.reset();
        old.file.reset();
    }
    // From the end: the rows before stay where they are.
    const int rows = old.model->rowCount();
    const int count = qMin(rows, RetireSliceRows);
    old.model->removeRows(rows - count, count);
    if (rows - count == 0) {
        delete old.model;
        retiring.removeFirst();
    }
    return true;
}

void CanMonitorTable::doRetireTimeout()
{
    if (!retireSlice() || retiring.isEmpty())
        retireTimer->stop();
}

void CanMonitorTable::finishRetiring()
{
    while (retireSlice()) {
    }
    retireTimer->stop();
}

QString CanMonitorTable::manualSaveFileName(const QDateTime &now) const
{
    return QStringLiteral("%1/ORN-CAN%2-DATA-%3")
        .arg(QLatin1String(RecordFolder))
        .arg(channelNumber == 0 ? 0 : 1)
        .arg(now.toString(FileTimeFormat));
}

QString CanMonitorTable::autoSaveFileName(const QDateTime &now) const
{
    return QStringLiteral("%1/ORN-CAN%2-Auto-DATA-%3.txt")
        .arg(QLatin1String(RecordFolder))
        .arg(channelNumber == 0 ? 0 : 1)
        .arg(now.toString(FileTimeFormat));
}

void CanMonitorTable::doSave()
{
    flush();
    const QString fileName = QFileDialog::getSaveFileName(
        tableView, SaveDialogTitle, manualSaveFileName(QDateTime::currentDateTime()), SaveDialogFilters);
    if (!fileName.isEmpty())
        saveModel(fileName);
}

bool CanMonitorTable::writeModel(const QString &fileName, const QStandardItemModel *model)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    MonitorFormat::writeCanModel(out, model, MonitorFormat::isCsvFileName(fileName));
    return out.status() == QTextStream::Ok;
}

bool CanMonitorTable::saveModel(const QString &fileName)
{
    if (fileName.isEmpty())
        return false;
    if (writeModel(fileName, itemModel))
        return true;
    showErrorBox(fileName);
    return false;
}

void CanMonitorTable::showErrorBox(const QString &fileName)
{
    QMessageBox::critical(tableView, QStringLiteral("错误"),
                          QStringLiteral("%1 文件保存失败 !").arg(fileName));
}

void CanMonitorTable::showAutoSaveErrorBox(const QString &fileName)
{
    // Auto-save runs inside the receive path: a modal box would run an event loop there and let the
    // next batches in half-way through this one. One box without its own loop, like the device errors.
    qWarning() << "auto-save failed" << fileName;
    if (autoSaveErrorBox && autoSaveErrorBox->isVisible())
        return;
    if (!autoSaveErrorBox) {
        autoSaveErrorBox = new QMessageBox(tableView);
        autoSaveErrorBox->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    autoSaveErrorBox->setIcon(QMessageBox::Critical);
    autoSaveErrorBox->setWindowTitle(QStringLiteral("错误"));
    autoSaveErrorBox->setText(QStringLiteral("%1 文件保存失败 !").arg(fileName));
    autoSaveErrorBox->setModal(false);
    autoSaveErrorBox->show();
}

QTableView *CanMonitorTable::view() const
{
    return tableView;
}
