/*
 * Shows a non-modal window that plots decoded CAN signals or raw byte fields over time, one curve
 * per series, each with a left value axis of its own. The samples object holds the series data and
 * a DBC database per channel. curves holds, at the same index as each series, its graph, its axis
 * and how much of its data the graph already has. Batches go to the sampler, and syncCurves copies
 * only the new points into graphs. A timer then redraws only when dirty and visible, following the
 * newest time and fitting Y as the check boxes ask. The signal tree, the series table and two
 * draggable time cursors all show and edit the same series list, and updatingTree keeps
 * programmatic check changes from feeding back.
 */
#include "modules/signalplot/signalplotdialog.h"
#include "ui_signalplotdialog.h"

#include "formats/dbcdatabase.h"
#include "formats/dbcdecoder.h"
#include "mainwindow/noticebox.h"
#include "tools/signalcsvexport.h"

#include <qcustomplot.h>

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <cmath>

namespace
{
// Horizontal distance in pixels within which a left press grabs a cursor line.
constexpr int CursorGrabPixels = 6;
// Fraction of the visible value span added above and below in auto Y; for example, 10..20 becomes
// 9.5..20.5.
constexpr double YMargin = 0.05;
// Relative to the working directory; the export creates it when it is missing.
const QString PlotFileFolder = QStringLiteral("./Record");
const QString FileTimeFormat = QStringLiteral("yyyy-MM-dd hh-mm-ss");
const QColor CursorColors[2] = {QColor(0xD0, 0x20, 0x20), QColor(0x20, 0x50, 0xD0)};
const char *const CursorNames[2] = {"A", "B"};

// Only signal leaf items carry SignalRole, which lets treeItemChanged tell them apart from message
// and channel rows.
enum TreeRole { ChannelRole = Qt::UserRole + 1, MessageRole, SignalRole };

// n is a running count, so the eleventh curve repeats the first color, and removing a curve does
// not free its color.
QColor curveColor(int n)
{
    static const QColor colors[] = {QColor(0x1F, 0x77, 0xB4), QColor(0xFF, 0x7F, 0x0E),
                                    QColor(0x2C, 0xA0, 0x2C), QColor(0xD6, 0x27, 0x28),
                                    QColor(0x94, 0x67, 0xBD), QColor(0x8C, 0x56, 0x4B),
                                    QColor(0xE3, 0x77, 0xC2), QColor(0x7F, 0x7F, 0x7F),
                                    QColor(0xBC, 0xBD, 0x22), QColor(0x17, 0xBE, 0xCF)};
    return colors[n % int(sizeof colors / sizeof colors[0])];
}

QString timeText(double seconds)
{
    return QString::number(seconds, 'f', 4);
}
} // namespace

SignalPlotDialog::SignalPlotDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::SignalPlotDialog), replotTimer(new QTimer(this))
{
    ui->setupUi(this);
    setWindowFlag(Qt::Window);
    setModal(false);
    ui->splitter->setStretchFactor(0, 1);
    ui->splitter->setStretchFactor(1, 4);
    ui->splitter->setSizes({280, 920});
    ui->seriesTableWidget->setColumnWidth(NameColumn, 300);
    for (int c = LatestColumn; c <= DeltaColumn; ++c)
        ui->seriesTableWidget->setColumnWidth(c, 110);

    QCustomPlot *plot = ui->plot;
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot->setNoAntialiasingOnDrag(true);
    plot->xAxis->setLabel(QStringLiteral("时间 (s)"));
    plot->xAxis->setRange(0, DefaultSpanSeconds);
    plot->yAxis->setVisible(false); // each curve draws on an axis of its own
    plot->legend->setVisible(true);
    plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    // A straight line through two points with the same time is an infinite vertical line, so the y
    // values used later on the hidden yAxis only fix its direction.
    for (int i = 0; i < 2; ++i) {
        auto *line = new QCPItemStraightLine(plot);
        line->setPen(QPen(CursorColors[i], 1, Qt::DashLine));
        line->point1->setAxes(plot->xAxis, plot->yAxis);
        line->point2->setAxes(plot->xAxis, plot->yAxis);
        line->setVisible(false);
        line->setSelectable(false);
        cursorLines[size_t(i)] = line;
        auto *text = new QCPItemText(plot);
        text->setText(QString::fromLatin1(CursorNames[i]));
        text->setColor(CursorColors[i]);
        text->position->setAxes(plot->xAxis, plot->yAxis);
        text->position->setTypeX(QCPItemPosition::ptPlotCoords);
        // The label's x follows plot time, while its y is a ratio of the axis rect, so 0.01 keeps
        // it just under the top edge whatever the value ranges are.
        text->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        text->setPositionAlignment(Qt::AlignHCenter | Qt::AlignTop);
        text->setVisible(false);
        text->setSelectable(false);
        cursorTexts[size_t(i)] = text;
    }
    // Runs once while there are no curves, so dragging and zooming act on time only.
    setDragAxes();
    connect(plot, &QCustomPlot::mousePress, this, &SignalPlotDialog::plotMousePress);
    connect(plot, &QCustomPlot::mouseMove, this, &SignalPlotDialog::plotMouseMove);
    connect(plot, &QCustomPlot::mouseRelease, this, &SignalPlotDialog::plotMouseRelease);
    // Wheel zoom stops following; otherwise the next redraw would snap the range back to the
    // newest samples.
    connect(plot, &QCustomPlot::mouseWheel, this, [this] { setFollow(false); });
    connect(plot->xAxis, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), this, [this] {
        if (ui->cursorCheckBox->isChecked())
            updateTable();
    });

    // The top items are created once per channel and never deleted; rebuildTree replaces only
    // their children.
    for (int ch = 0; ch < ChannelCount; ++ch) {
        auto *item = new QTreeWidgetItem(ui->signalTreeWidget);
        item->setFlags(Qt::ItemIsEnabled);
        channelItems[size_t(ch)] = item;
    }
    for (int ch = 0; ch < ChannelCount; ++ch)
        rebuildTree(ch);
    connect(ui->signalTreeWidget, &QTreeWidget::itemChanged, this, &SignalPlotDialog::treeItemChanged);

    // Batches only mark the plot dirty, so redraws happen at most once per interval, however often
    // data arrives.
    replotTimer->setInterval(ReplotIntervalMs);
    connect(replotTimer, &QTimer::timeout, this, &SignalPlotDialog::doReplotTimeout);
    replotTimer->start();
    updateTable();
}

SignalPlotDialog::~SignalPlotDialog()
{
    delete ui;
}

QCustomPlot *SignalPlotDialog::plotWidget() const
{
    return ui->plot;
}

// An index out of range gives null.
QCPGraph *SignalPlotDialog::graph(int series) const
{
    return series >= 0 && series < curves.size() ? curves.at(series).graph : nullptr;
}

// An invalid channel is ignored. The rebuilt tree keeps check marks for series that already exist,
// and updateTable shows whatever the sampler now reports for them.
void SignalPlotDialog::setDatabase(int channel, std::shared_ptr<const DbcDatabase> database)
{
    if (channel < 0 || channel >= ChannelCount)
        return;
    samples.setDatabase(channel, std::move(database));
    rebuildTree(channel);
    updateTable();
}

// updatingTree stays set for the whole rebuild, so setCheckState on the new children does not
// reach treeItemChanged and add or remove series. Messages without signals are left out, and the
// rest are added in one step. The current filter is applied again at the end so the new items obey
// it.
void SignalPlotDialog::rebuildTree(int channel)
{
    const std::shared_ptr<const DbcDatabase> db = samples.database(channel);
    QTreeWidgetItem *top = channelItems[size_t(channel)];
    updatingTree = true;
    qDeleteAll(top->takeChildren());
    top->setText(0, db ? QStringLiteral("通道 %1：%2").arg(channel).arg(QFileInfo(db->path()).fileName())
                       : QStringLiteral("通道 %1：未加载DBC").arg(channel));
    if (db) {
        QList<QTreeWidgetItem *> messages;
        for (const DbcDatabase::Message &m : db->messages()) {
            if (m.signalList.isEmpty())
                continue;
            auto *item = new QTreeWidgetItem;
            // The id is shown in upper-case hex, zero-padded to 8 digits for extended frames and 3
            // for standard ones; for example, standard id 0x12 shows as "012".
            item->setText(
                0,
                QStringLiteral("%1  0x%2")
                    .arg(m.name)
                    .arg(QStringLiteral("%1").arg(m.id, m.extended ? 8 : 3, 16, QLatin1Char('0')).toUpper()));
            item->setFlags(Qt::ItemIsEnabled);
            item->setToolTip(0, m.comment);
            for (const DbcDatabase::Signal &s : m.signalList) {
                auto *child = new QTreeWidgetItem(item);
                child->setText(0, s.unit.isEmpty() ? s.name : QStringLiteral("%1 [%2]").arg(s.name, s.unit));
                child->setToolTip(0, s.comment);
                child->setData(0, ChannelRole, channel);
                child->setData(0, MessageRole, m.name);
                child->setData(0, SignalRole, s.name);
                child->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
                SignalSource source;
                source.channel = channel;
                source.message = m.name;
                source.signal = s.name;
                // Checked when the sampler already holds a series with this channel, message and
                // signal.
                child->setCheckState(0, samples.indexOf(source) >= 0 ? Qt::Checked : Qt::Unchecked);
            }
            messages.append(item);
        }
        top->addChildren(messages);
    }
    top->setExpanded(true);
    updatingTree = false;
    on_signalFilterLineEdit_textChanged(ui->signalFilterLineEdit->text());
}

// Only DBC signal sources have tree items, so raw byte series and bad channels are ignored. Every
// leaf under the channel with the same message and signal name is set, with the guard on.
void SignalPlotDialog::setTreeCheck(const SignalSource &source, bool checked)
{
    if (source.kind != SignalSource::DbcSignal || source.channel < 0 || source.channel >= ChannelCount)
        return;
    QTreeWidgetItem *top = channelItems[size_t(source.channel)];
    updatingTree = true;
    for (int i = 0; i < top->childCount(); ++i) {
        QTreeWidgetItem *message = top->child(i);
        for (int j = 0; j < message->childCount(); ++j) {
            QTreeWidgetItem *s = message->child(j);
            if (s->data(0, MessageRole).toString() == source.message &&
                s->data(0, SignalRole).toString() == source.signal)
                s->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    updatingTree = false;
}

// Reacts only to check changes on leaf items made outside the guarded updates. Unchecking removes
// the series found by source; an index of -1 is ignored by removeSeries.
void SignalPlotDialog::treeItemChanged(QTreeWidgetItem *item, int column)
{
    if (updatingTree || column != 0 || !item->data(0, SignalRole).isValid())
        return;
    SignalSource source;
    source.channel = item->data(0, ChannelRole).toInt();
    source.message = item->data(0, MessageRole).toString();
    source.signal = item->data(0, SignalRole).toString();
    if (item->checkState(0) == Qt::Checked) {
        QString error;
        if (!addSource(source, &error))
            showError(error);
    } else {
        removeSeries(samples.indexOf(source));
    }
}

// Case-insensitive substring filter. A message that matches shows all its signals; otherwise only
// the matching signals show, and the message hides when none match. Matching messages are expanded
// only while a filter is set, so an empty filter shows everything collapsed. Channel rows are
// never hidden.
void SignalPlotDialog::on_signalFilterLineEdit_textChanged(const QString &text)
{
    const QString needle = text.trimmed();
    for (QTreeWidgetItem *top : channelItems) {
        for (int i = 0; i < top->childCount(); ++i) {
            QTreeWidgetItem *message = top->child(i);
            const bool messageMatches =
                needle.isEmpty() || message->text(0).contains(needle, Qt::CaseInsensitive);
            bool anySignal = false;
            for (int j = 0; j < message->childCount(); ++j) {
                QTreeWidgetItem *s = message->child(j);
                const bool matches = messageMatches || s->text(0).contains(needle, Qt::CaseInsensitive);
                s->setHidden(!matches);
                anySignal = anySignal || matches;
            }
            message->setHidden(!anySignal);
            message->setExpanded(!needle.isEmpty() && anySignal);
        }
    }
}

bool SignalPlotDialog::addSignal(int channel, const QString &message, const QString &signal, QString *error)
{
    SignalSource source;
    source.channel = channel;
    source.message = message;
    source.signal = signal;
    return addSource(source, error);
}

// The sampler picks the index, and the curve is inserted at that same index so curves and series
// stay aligned. setTreeCheck runs under the guard, so checking the box does not add the series a
// second time.
bool SignalPlotDialog::addSource(const SignalSource &source, QString *error)
{
    int index = -1;
    if (!samples.addSeries(source, error, &index))
        return false;
    addCurve(index);
    setTreeCheck(source, true);
    updateTable();
    dirty = true;
    emit seriesChanged();
    return true;
}

// Each curve gets a new left axis in its own color, so several units can show side by side.
// syncCurves then loads the samples the series already has.
void SignalPlotDialog::addCurve(int series)
{
    QCustomPlot *plot = ui->plot;
    const SignalSeries &s = samples.series(series);
    const QColor color = curveColor(colorIndex++);
    Curve c;
    c.axis = plot->axisRect()->addAxis(QCPAxis::atLeft);
    c.axis->setBasePen(QPen(color));
    c.axis->setTickPen(QPen(color));
    c.axis->setSubTickPen(QPen(color));
    c.axis->setTickLabelColor(color);
    c.axis->setLabelColor(color);
    c.axis->setLabel(s.unit);
    c.graph = plot->addGraph(plot->xAxis, c.axis);
    // One pixel wide: a wider pen makes the raster engine stroke a dense curve as a filled outline,
    // which is a hundred times slower with a million samples.
    c.graph->setPen(QPen(color, 1));
    c.graph->setName(s.title());
    c.graph->setAdaptiveSampling(true);
    curves.insert(series, c);
    setDragAxes();
    syncCurves();
}

// The source is copied before the sampler drops the series, because the series reference is gone
// afterwards. An index of -1, from indexOf or from an empty table selection, is ignored.
void SignalPlotDialog::removeSeries(int index)
{
    if (index < 0 || index >= curves.size())
        return;
    const SignalSource source = samples.series(index).source;
    QCustomPlot *plot = ui->plot;
    plot->removeGraph(curves.at(index).graph);
    plot->axisRect()->removeAxis(curves.at(index).axis);
    curves.remove(index);
    samples.removeSeries(index);
    setTreeCheck(source, false);
    setDragAxes();
    updateTable();
    dirty = true;
    emit seriesChanged();
}

// With auto Y on, or with no curves, drag and zoom move time only; otherwise vertical drags move
// every curve axis. It must run again whenever curves or auto Y change, because the axis list is
// handed to the axis rect.
void SignalPlotDialog::setDragAxes()
{
    QCPAxisRect *rect = ui->plot->axisRect();
    QList<QCPAxis *> vertical;
    if (!ui->autoYCheckBox->isChecked()) {
        for (const Curve &c : qAsConst(curves))
            vertical << c.axis;
    }
    const Qt::Orientations orientations =
        vertical.isEmpty() ? Qt::Horizontal : (Qt::Horizontal | Qt::Vertical);
    rect->setRangeDrag(orientations);
    rect->setRangeZoom(orientations);
    rect->setRangeDragAxes({ui->plot->xAxis}, vertical);
    rect->setRangeZoomAxes({ui->plot->xAxis}, vertical);
}

void SignalPlotDialog::syncCurves()
{
    // New samples go to the graphs; a series that gave up its oldest samples is drawn again whole.
    for (int i = 0; i < curves.size(); ++i) {
        Curve &c = curves[i];
        const SignalSeries &s = samples.series(i);
        // For example, a curve with 100 points plotted and a series of 130 gets 30 points
        // appended. If the drop count changed, or the series shrank, the graph is replaced whole.
        // The true flag tells the graph the times are already sorted.
        if (s.droppedPoints != c.dropped || s.times.size() < c.plotted) {
            c.graph->setData(s.times, s.values, true);
            c.plotted = s.times.size();
            c.dropped = s.droppedPoints;
            dirty = true;
            continue;
        }
        if (s.times.size() == c.plotted)
            continue;
        QVector<QCPGraphData> more(s.times.size() - c.plotted);
        for (int k = 0; k < more.size(); ++k)
            more[k] = QCPGraphData(s.times.at(c.plotted + k), s.values.at(c.plotted + k));
        c.graph->data()->add(more, true);
        c.plotted = s.times.size();
        dirty = true;
    }
}

// The sampler returns how many samples it took; zero skips the sync, and the redraw is left to the
// timer.
void SignalPlotDialog::takeBatch(const MonitorFeed::Batch &batch)
{
    if (samples.takeBatch(batch) > 0)
        syncCurves();
}

// found stays false, and the result is 0, when every series is empty.
double SignalPlotDialog::latestTime(bool *found) const
{
    double latest = 0;
    *found = false;
    for (int i = 0; i < samples.seriesCount(); ++i) {
        const SignalSeries &s = samples.series(i);
        if (!s.times.isEmpty() && (!*found || s.times.constLast() > latest)) {
            latest = s.times.constLast();
            *found = true;
        }
    }
    return latest;
}

// Follow keeps the current span, ending at the newest sample: a span of 10 with latest 57.3 gives
// 47.3..57.3, and a zero span falls back to the default. Auto Y fits each curve to its values
// inside the visible time. A flat curve at 5 becomes 4..6, then 3.9..6.1 with the margin. A curve
// with no values in view keeps its axis.
void SignalPlotDialog::updateRanges()
{
    QCustomPlot *plot = ui->plot;
    if (ui->followCheckBox->isChecked()) {
        bool found = false;
        const double latest = latestTime(&found);
        if (found) {
            const double span =
                plot->xAxis->range().size() > 0 ? plot->xAxis->range().size() : DefaultSpanSeconds;
            plot->xAxis->setRange(latest - span, latest);
        }
    }
    if (!ui->autoYCheckBox->isChecked())
        return;
    const QCPRange visible = plot->xAxis->range();
    for (int i = 0; i < curves.size(); ++i) {
        const Curve &c = curves.at(i);
        QCPRange r;
        if (!samples.series(i).valueRange(visible.lower, visible.upper, &r.lower, &r.upper))
            continue;
        if (r.size() <= 0)
            r = QCPRange(r.lower - 1.0, r.upper + 1.0);
        const double margin = r.size() * YMargin;
        c.axis->setRange(r.lower - margin, r.upper + margin);
    }
}

// Syncs and redraws immediately, for actions whose result must show at once, unlike the timer's
// queued redraw.
void SignalPlotDialog::replotNow()
{
    syncCurves();
    updateRanges();
    updateCursorItems();
    updateTable();
    ui->plot->replot(QCustomPlot::rpImmediateRefresh);
    dirty = false;
}

// Skips the work when nothing changed or the window is hidden. dirty stays set while hidden, so
// the redraw happens on the first tick after the window shows again.
void SignalPlotDialog::doReplotTimeout()
{
    if (!dirty || !isVisible())
        return;
    updateRanges();
    updateCursorItems();
    updateTable();
    ui->plot->replot(QCustomPlot::rpQueuedReplot);
    dirty = false;
}

void SignalPlotDialog::setFollow(bool on)
{
    if (ui->followCheckBox->isChecked() != on)
        ui->followCheckBox->setChecked(on);
}

bool SignalPlotDialog::isFollowing() const
{
    return ui->followCheckBox->isChecked();
}

// Turning follow on marks the plot dirty so the next tick jumps to the newest samples.
void SignalPlotDialog::on_followCheckBox_toggled(bool checked)
{
    if (checked)
        dirty = true;
}

void SignalPlotDialog::on_autoYCheckBox_toggled(bool)
{
    setDragAxes();
    dirty = true;
}

void SignalPlotDialog::setTimeRange(double lower, double upper)
{
    ui->plot->xAxis->setRange(lower, upper);
    dirty = true;
}

QPair<double, double> SignalPlotDialog::timeRange() const
{
    return {ui->plot->xAxis->range().lower, ui->plot->xAxis->range().upper};
}

// Following is stopped first so it cannot overwrite the new range. The range spans every sample of
// every series and is at least one second wide: a single sample at 3 gives 3..4. Auto Y is forced
// on for one immediate redraw so the value axes fit too, then restored, and each toggle reruns
// setDragAxes.
void SignalPlotDialog::on_fitButton_clicked()
{
    setFollow(false);
    double lower = 0;
    double upper = 0;
    bool any = false;
    for (int i = 0; i < samples.seriesCount(); ++i) {
        const SignalSeries &s = samples.series(i);
        if (s.times.isEmpty())
            continue;
        lower = any ? qMin(lower, s.times.constFirst()) : s.times.constFirst();
        upper = any ? qMax(upper, s.times.constLast()) : s.times.constLast();
        any = true;
    }
    if (!any)
        return;
    if (upper <= lower)
        upper = lower + 1.0;
    ui->plot->xAxis->setRange(lower, upper);
    const bool autoY = ui->autoYCheckBox->isChecked();
    ui->autoYCheckBox->setChecked(true);
    replotNow();
    ui->autoYCheckBox->setChecked(autoY);
}

// The sampler is emptied, and the graphs are emptied to match.
void SignalPlotDialog::on_clearButton_clicked()
{
    samples.clearData();
    for (Curve &c : curves) {
        c.graph->data()->clear();
        c.plotted = 0;
        c.dropped = 0;
    }
    // Series keep their dropped counts; the graphs follow them from here.
    for (int i = 0; i < curves.size(); ++i)
        curves[i].dropped = samples.series(i).droppedPoints;
    dirty = true;
    replotNow();
}

// The channel is the combo row, and the id is read as hex. Order combo index 1 means big-endian;
// any other index means it is not.
void SignalPlotDialog::on_rawAddButton_clicked()
{
    SignalSource source;
    source.kind = SignalSource::RawBytes;
    source.channel = ui->rawChannelComboBox->currentIndex();
    bool ok = false;
    source.canid = ui->rawIdLineEdit->text().trimmed().toUInt(&ok, 16);
    if (!ok) {
        showError(QStringLiteral("帧ID无法读取"));
        return;
    }
    // As everywhere in the program: above 0xFFFF an extended frame.
    source.extended = source.canid > 0xFFFF;
    source.startByte = ui->rawStartSpinBox->value();
    source.byteCount = ui->rawCountSpinBox->value();
    source.bigEndian = ui->rawOrderComboBox->currentIndex() == 1;
    QString error;
    if (!addSource(source, &error))
        showError(error);
}

void SignalPlotDialog::on_removeSeriesButton_clicked()
{
    removeSeries(ui->seriesTableWidget->currentRow());
}

// Only changes the check box; the toggled slot places and shows the cursors.
void SignalPlotDialog::setCursorsVisible(bool on)
{
    if (ui->cursorCheckBox->isChecked() != on)
        ui->cursorCheckBox->setChecked(on);
}

// Turning cursors on places them at one and two thirds of the visible span, so 0..30 gives A at 10
// and B at 20. Turning them off only hides them and clears the label.
void SignalPlotDialog::on_cursorCheckBox_toggled(bool checked)
{
    if (checked) {
        const QCPRange r = ui->plot->xAxis->range();
        cursorTimes = {{r.lower + r.size() / 3.0, r.lower + r.size() * 2.0 / 3.0}};
    }
    updateCursorItems();
    updateTable();
    ui->plot->replot(QCustomPlot::rpQueuedReplot);
}

void SignalPlotDialog::setCursorTimes(double a, double b)
{
    cursorTimes = {{a, b}};
    updateCursorItems();
    updateTable();
    dirty = true;
}

void SignalPlotDialog::updateCursorItems()
{
    const bool on = ui->cursorCheckBox->isChecked();
    for (int i = 0; i < 2; ++i) {
        const double t = cursorTimes.at(size_t(i));
        cursorLines[size_t(i)]->point1->setCoords(t, 0);
        cursorLines[size_t(i)]->point2->setCoords(t, 1);
        cursorTexts[size_t(i)]->position->setCoords(t, 0.01);
        cursorLines[size_t(i)]->setVisible(on);
        cursorTexts[size_t(i)]->setVisible(on);
    }
    if (on) {
        ui->cursorLabel->setText(QStringLiteral("游标A：%1 s    游标B：%2 s    ΔT = %3 s")
                                     .arg(timeText(cursorTimes[0]), timeText(cursorTimes[1]),
                                          timeText(cursorTimes[1] - cursorTimes[0])));
    } else {
        ui->cursorLabel->clear();
    }
}

// Gives the last sample at or before the cursor time. Returns false when the arguments are out of
// range or the cursor lies before the first sample.
bool SignalPlotDialog::valueAtCursor(int series, int which, double *value) const
{
    if (series < 0 || series >= samples.seriesCount() || which < 0 || which > 1)
        return false;
    const SignalSeries &s = samples.series(series);
    const int i = s.indexAtOrBefore(cursorTimes.at(size_t(which)));
    if (i < 0)
        return false;
    *value = s.values.at(i);
    return true;
}

// The row count follows the sampler, and cells are reused and created only when missing. cells is
// indexed by column number, so its order must match the column constants from NameColumn to
// PointsColumn. A row with no curve gets an invalid name color. The status line shows the total
// number of dropped samples.
void SignalPlotDialog::updateTable()
{
    QTableWidget *table = ui->seriesTableWidget;
    table->setRowCount(samples.seriesCount());
    const bool cursors = ui->cursorCheckBox->isChecked();
    for (int row = 0; row < samples.seriesCount(); ++row) {
        const SignalSeries &s = samples.series(row);
        double a = 0;
        double b = 0;
        const bool hasA = cursors && valueAtCursor(row, 0, &a);
        const bool hasB = cursors && valueAtCursor(row, 1, &b);
        QString name = s.title();
        if (!s.resolved)
            name += QStringLiteral("（DBC中没有此信号）");
        // The delta is the value at B minus the value at A, shown only when both cursors have a
        // value.
        const QString cells[] = {name,
                                 s.values.isEmpty() ? QString()
                                                    : DbcDecoder::valueString(s.values.constLast()),
                                 hasA ? DbcDecoder::valueString(a) : QString(),
                                 hasB ? DbcDecoder::valueString(b) : QString(),
                                 hasA && hasB ? DbcDecoder::valueString(b - a) : QString(),
                                 QString::number(s.times.size())};
        for (int c = 0; c <= PointsColumn; ++c) {
            QTableWidgetItem *item = table->item(row, c);
            if (!item) {
                item = new QTableWidgetItem;
                table->setItem(row, c, item);
            }
            item->setText(cells[c]);
            if (c == NameColumn)
                item->setForeground(row < curves.size() ? curves.at(row).graph->pen().color() : QColor());
            else
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    const qint64 dropped = samples.droppedPoints();
    ui->statusLabel->setText(dropped > 0 ? QStringLiteral("每条曲线最多保留 %1 点，已丢弃最早的 %2 点")
                                               .arg(SignalSampler::MaxPointsPerSeries)
                                               .arg(dropped)
                                         : QString());
}

// A left press within grab distance of a visible cursor starts dragging it, testing A first. Range
// dragging is turned off so the plot does not pan at the same time. Any other left press stops
// following.
void SignalPlotDialog::plotMousePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (ui->cursorCheckBox->isChecked()) {
        for (int i = 0; i < 2; ++i) {
            const double x = ui->plot->xAxis->coordToPixel(cursorTimes.at(size_t(i)));
            if (std::fabs(x - event->pos().x()) <= CursorGrabPixels) {
                draggedCursor = i;
                ui->plot->setInteraction(QCP::iRangeDrag, false);
                return;
            }
        }
    }
    setFollow(false); // the user pans
}

void SignalPlotDialog::plotMouseMove(QMouseEvent *event)
{
    if (draggedCursor < 0)
        return;
    // The cursor takes the time under the mouse and may cross the other cursor or leave the
    // visible range.
    cursorTimes[size_t(draggedCursor)] = ui->plot->xAxis->pixelToCoord(event->pos().x());
    updateCursorItems();
    updateTable();
    ui->plot->replot(QCustomPlot::rpQueuedReplot);
}

// Turns panning back on only if a cursor drag had turned it off.
void SignalPlotDialog::plotMouseRelease(QMouseEvent *)
{
    if (draggedCursor >= 0)
        ui->plot->setInteraction(QCP::iRangeDrag, true);
    draggedCursor = -1;
}

// Collects pointers to the sampler's series for the write. With no series it fails and leaves rows
// untouched.
bool SignalPlotDialog::exportCsv(const QString &path, QString *error, qint64 *rows)
{
    QVector<const SignalSeries *> series;
    for (int i = 0; i < samples.seriesCount(); ++i)
        series << &samples.series(i);
    if (series.isEmpty()) {
        if (error)
            *error = QStringLiteral("没有曲线");
        return false;
    }
    return SignalCsvExport::write(path, series, error, rows);
}

// Proposes a time-stamped name in the record folder; a cancelled dialog gives an empty path. A
// name without a suffix gets ".csv" added, and a wait cursor shows during the write.
void SignalPlotDialog::on_exportButton_clicked()
{
    QDir().mkpath(PlotFileFolder);
    const QString proposed = QStringLiteral("%1/ORN-PLOT-%2.csv")
                                 .arg(PlotFileFolder, QDateTime::currentDateTime().toString(FileTimeFormat));
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出曲线数据"), proposed,
                                                QStringLiteral("CSV文件 (*.csv);;所有文件 (*.*)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    QString error;
    qint64 rows = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = exportCsv(path, &error, &rows);
    QApplication::restoreOverrideCursor();
    if (!ok) {
        showError(QStringLiteral("%1 文件保存失败：%2").arg(QDir::toNativeSeparators(path), error));
        return;
    }
    ui->statusLabel->setText(
        QStringLiteral("已导出 %1 行：%2").arg(rows).arg(QDir::toNativeSeparators(path)));
}

void SignalPlotDialog::showError(const QString &text)
{
    NoticeBox::show(messageBox, this, QMessageBox::Warning, QStringLiteral("错误"), text,
                    QStringLiteral("signalPlotMessageBox"));
}
