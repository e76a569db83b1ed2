/*
 * Builds the widget of one CAN channel: a tool row with the page switch, the quick-filter fields
 * and the J1939 switch, above a stack with a trace page and an overview page. The overview page
 * splits an identifier table from a table of J1939 transport messages. install() must run before
 * anything that touches the trace view, because it supplies that view and moves it into the stack.
 * Frames arrive through takeRows(), which feeds the overview summary and the transport
 * reassembler. The periodic refresh() then expires transport sessions, updates the overview rows
 * and moves finished messages into the message table. The filter fields drive two row-test proxies
 * and a trace proxy. selectedFrame() reports the current frame of whichever table holds the
 * selection.
 */
#include "mainwindow/channeltraceview.h"

#include "mainwindow/canmonitormodel.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/canoverviewmodel.h"
#include "mainwindow/j1939messagemodel.h"
#include "mainwindow/monitorformat.h"
#include "mainwindow/overviewdatadelegate.h"
#include "mainwindow/tablecolumns.h"
#include "mainwindow/tracefilterproxymodel.h"
#include "protocols/j1939id.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace
{
// Each edit restarts a single-shot timer, so the filter is applied 250 ms after the last
// keystroke. Leaving a field applies it at once.
constexpr int FilterDelayMs = 250;
// This style marks a field whose text could not be read. setFilterText() reports success by
// checking that the field's style sheet is empty again.
const QString BadFieldStyle = QStringLiteral("QLineEdit { background: #ffd6d6; }");

// A proxy whose rows pass a test of the source row.
class RowTestProxy : public QSortFilterProxyModel
{
public:
    using Test = std::function<bool(int sourceRow)>;
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // invalidateFilter() runs the new test over every source row at once.
    void setTest(Test t)
    {
        test = std::move(t);
        invalidateFilter();
    }

protected:
    // A proxy with no test yet passes every row.
    bool filterAcceptsRow(int sourceRow, const QModelIndex &) const override { return !test || test(sourceRow); }

private:
    Test test;
};

void prepareTable(QTableView *view)
{
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignHCenter);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// Any other value, including a negative state, is shown as unknown.
QString errorStateText(int state)
{
    switch (state) {
    case MonitorFeed::BusErrors::GoodState:
        return QStringLiteral("正常");
    case MonitorFeed::BusErrors::WarningState:
        return QStringLiteral("警告");
    case MonitorFeed::BusErrors::PassiveState:
        return QStringLiteral("被动错误");
    case MonitorFeed::BusErrors::BusOffState:
        return QStringLiteral("总线关闭");
    default:
        return QStringLiteral("未知");
    }
}
} // namespace

// overviewSelection starts at the overview table, so the overview page reports that table's
// current row until the message table gets one. toolRow is set once the layout is built.
ChannelTraceView::ChannelTraceView(int channel, CanMonitorTable *monitorTable, QWidget *parent)
    : QWidget(parent), channelNumber(channel), table(monitorTable), overview(new CanOverviewModel(this)),
      messages(new J1939MessageModel(this)), overviewProxy(new RowTestProxy(this)),
      messageProxy(new RowTestProxy(this)), traceProxy(new TraceFilterProxyModel(this)),
      stack(new QStackedWidget(this)), traceButton(new QToolButton(this)), overviewButton(new QToolButton(this)),
      idEdit(new QLineEdit(this)), dataEdit(new QLineEdit(this)), pgnEdit(new QLineEdit(this)),
      sourceEdit(new QLineEdit(this)), j1939Box(new QCheckBox(QStringLiteral("J1939"), this)),
      overviewTable(new QTableView(this)), messageTable(new QTableView(this)), messageBox(new QWidget(this)),
      recordBox(new QWidget(this)), errorLabel(new QLabel(this)), filterTimer(new QTimer(this)),
      toolRow(nullptr), overviewSelection(overviewTable)
{
    // The channel number goes into every object name, so channel 1 gives names such as
    // "can1TraceButton". This keeps the widgets of different channels apart when they are looked
    // up by name.
    const QString suffix = QString::number(channel);
    setObjectName(QStringLiteral("can%1TraceViews").arg(suffix));
    traceButton->setObjectName(QStringLiteral("can%1TraceButton").arg(suffix));
    overviewButton->setObjectName(QStringLiteral("can%1OverviewButton").arg(suffix));
    idEdit->setObjectName(QStringLiteral("can%1FindIdLineEdit").arg(suffix));
    dataEdit->setObjectName(QStringLiteral("can%1FindDataLineEdit").arg(suffix));
    pgnEdit->setObjectName(QStringLiteral("can%1PgnLineEdit").arg(suffix));
    sourceEdit->setObjectName(QStringLiteral("can%1SourceLineEdit").arg(suffix));
    j1939Box->setObjectName(QStringLiteral("can%1J1939CheckBox").arg(suffix));
    overviewTable->setObjectName(QStringLiteral("can%1OverviewTableView").arg(suffix));
    messageTable->setObjectName(QStringLiteral("can%1J1939MessageTableView").arg(suffix));
    errorLabel->setObjectName(QStringLiteral("can%1BusErrorLabel").arg(suffix));
    recordBox->setObjectName(QStringLiteral("can%1RecordControls").arg(suffix));

    // Tool row: view switch, quick filter, J1939.
    traceButton->setText(QStringLiteral("跟踪"));
    overviewButton->setText(QStringLiteral("总览"));
    traceButton->setToolTip(QStringLiteral("按时间滚动显示每一帧"));
    overviewButton->setToolTip(QStringLiteral("每个帧ID一行：计数、周期、最新数据（变化的字节高亮）"));
    for (QToolButton *b : {traceButton, overviewButton}) {
        b->setCheckable(true);
        b->setAutoRaise(true);
    }
    // The button ids are the page numbers, so idClicked converts straight to a Page.
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(traceButton, TracePage);
    group->addButton(overviewButton, OverviewPage);
    // The trace button starts checked, matching index TracePage, which the stack shows first.
    traceButton->setChecked(true);
    connect(group, &QButtonGroup::idClicked, this,
            [this](int id) { setPage(Page(id)); });

    idEdit->setPlaceholderText(QStringLiteral("例：100-1FF, 18FEF1XX, !7E8"));
    idEdit->setToolTip(QStringLiteral("只影响显示：帧ID、范围 低-高、值/掩码、X 为任意位；! 开头表示排除"));
    dataEdit->setPlaceholderText(QStringLiteral("例：11 XX 3?"));
    dataEdit->setToolTip(QStringLiteral("只影响显示：从第一个字节起比较，X 或 ? 为任意位"));
    pgnEdit->setPlaceholderText(QStringLiteral("例：FEF1, F004"));
    pgnEdit->setToolTip(QStringLiteral("只影响显示：29 位帧的 PGN（十六进制，可写范围）"));
    sourceEdit->setPlaceholderText(QStringLiteral("例：00, 17-1F"));
    sourceEdit->setToolTip(QStringLiteral("只影响显示：29 位帧的源地址（十六进制，可写范围）"));
    for (QLineEdit *e : {pgnEdit, sourceEdit})
        e->setMaximumWidth(110);
    j1939Box->setToolTip(QStringLiteral("显示 J1939 列（优先级、PGN、源地址、目标地址）和传输协议消息"));

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(traceButton);
    row->addWidget(overviewButton);
    row->addSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("查找 ID:"), this));
    row->addWidget(idEdit, 2);
    row->addWidget(new QLabel(QStringLiteral("数据:"), this));
    row->addWidget(dataEdit, 1);
    row->addSpacing(12);
    row->addWidget(j1939Box);
    row->addWidget(new QLabel(QStringLiteral("PGN:"), this));
    row->addWidget(pgnEdit, 1);
    row->addWidget(new QLabel(QStringLiteral("源地址:"), this));
    row->addWidget(sourceEdit, 1);

    // Overview page: identifiers above, transport messages below.
    overviewProxy->setSourceModel(overview);
    overviewProxy->setSortRole(CanOverviewModel::SortRole);
    overviewProxy->setDynamicSortFilter(true);
    overviewTable->setModel(overviewProxy);
    prepareTable(overviewTable);
    overviewTable->setItemDelegateForColumn(CanOverviewModel::DataColumn, new OverviewDataDelegate(overviewTable));
    overviewTable->setSortingEnabled(true);
    overviewTable->sortByColumn(CanOverviewModel::IdColumn, Qt::AscendingOrder);
    // There is one sample list per model column, so the loop passes TableColumns::fitWidth a list
    // for each column, together with 40.
    const QStringList overviewSamples[CanOverviewModel::ColumnCount] = {
        {QStringLiteral("0x0CF00400"), QStringLiteral("0x1FFFFFFF"), QStringLiteral("0x0D0D0D0D")},
        {MonitorFormat::directionText(true)},
        {MonitorFormat::frameTypeText(CanBusTypes::ExtendedFrame)},
        {QStringLiteral("8")},
        {QStringLiteral("FF FF FF FF FF FF FF FF "), QStringLiteral("00 00 00 00 00 00 00 00 ")},
        {QStringLiteral("10000000"), QStringLiteral("00000000")},
        {QStringLiteral("10000.0"), QStringLiteral("00000.0")},
        {QStringLiteral("10000.0"), QStringLiteral("00000.0")},
        {QStringLiteral("23:59:59.999")},
        {QStringLiteral("7")},
        {QStringLiteral("1FEF1")},
        {QStringLiteral("FF")},
        {QStringLiteral("FF")},
        {QStringLiteral("ENGINE_SPEED_MESSAGE")}};
    for (int c = 0; c < CanOverviewModel::ColumnCount; ++c)
        TableColumns::fitWidth(overviewTable, c, 40, overviewSamples[c]);

    messageProxy->setSourceModel(messages);
    messageTable->setModel(messageProxy);
    prepareTable(messageTable);
    const QStringList messageSamples[J1939MessageModel::ColumnCount] = {
        {QStringLiteral("000000")}, {QStringLiteral("23:59:59.999")}, {QStringLiteral("RTS/CTS")},
        {QStringLiteral("超时(255/255 包)")}, {QStringLiteral("7")}, {QStringLiteral("1FEF1")},
        {QStringLiteral("FF")}, {QStringLiteral("FF")}, {QStringLiteral("1785")},
        {QStringLiteral("FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ")}};
    for (int c = 0; c < J1939MessageModel::ColumnCount; ++c)
        TableColumns::fitWidth(messageTable, c, 40, messageSamples[c]);
    // The last column, which holds the message data, takes up whatever width is left.
    messageTable->horizontalHeader()->setStretchLastSection(true);
    auto *messageLayout = new QVBoxLayout(messageBox);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->addWidget(new QLabel(QStringLiteral("J1939 传输协议消息（BAM、RTS/CTS 重组）"), messageBox));
    messageLayout->addWidget(messageTable);
    // The stretch factors give the identifier table three parts and the message box one part of
    // any extra height.
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(overviewTable);
    splitter->addWidget(messageBox);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    // This empty widget only holds index TracePage until install() puts the trace view there.
    stack->addWidget(new QWidget(this)); // the trace view takes this place in install()
    stack->addWidget(splitter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addWidget(stack, 1);
    // The row is kept so that addToolWidget() can append to it later.
    toolRow = row;

    errorLabel->setText(QStringLiteral("总线错误：无"));
    errorLabel->setToolTip(QStringLiteral("后端报告的错误帧、设备错误和控制器状态变化"));
    auto *recordLayout = new QHBoxLayout(recordBox);
    recordLayout->setContentsMargins(0, 0, 0, 0);

    filterTimer->setSingleShot(true);
    filterTimer->setInterval(FilterDelayMs);
    connect(filterTimer, &QTimer::timeout, this, &ChannelTraceView::applyFilter);
    // The original tooltip is stored on the field, because applyFilter() replaces it with the
    // error text and needs to restore it once the text reads again.
    for (QLineEdit *e : {idEdit, dataEdit, pgnEdit, sourceEdit}) {
        e->setProperty("defaultToolTip", e->toolTip());
        e->setClearButtonEnabled(true);
        // textEdited fires only for user edits, not for setText. This is why setFilterText() calls
        // applyFilter() itself.
        connect(e, &QLineEdit::textEdited, filterTimer, QOverload<>::of(&QTimer::start));
        connect(e, &QLineEdit::editingFinished, this, &ChannelTraceView::applyFilter);
    }
    connect(j1939Box, &QCheckBox::toggled, this, &ChannelTraceView::setJ1939);
    // This hides the J1939 columns and the message box at the start. The box is already unchecked,
    // so toggled does not fire. traceTable is still null here, so no trace columns are fitted.
    setJ1939(false);

    // Whichever of the two overview-page tables last changed its current index becomes
    // overviewSelection, and selectedFrame() reads that table.
    for (QTableView *view : {overviewTable, messageTable}) {
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this, view] {
            overviewSelection = view;
            emit selectedFrameChanged();
        });
    }
    // Switching page changes which table the selected frame comes from.
    connect(stack, &QStackedWidget::currentChanged, this, &ChannelTraceView::selectedFrameChanged);
}

// The trace proxy takes the channel's monitor model as its source. In the holder's layout, this
// widget takes traceView's place, and the returned layout item is deleted. This replacement runs
// while traceView is still in that layout; only then is traceView moved into the stack, where it
// replaces the placeholder. Selection tracking starts on the view's current selection model.
void ChannelTraceView::install(QTableView *traceView, QWidget *buttonRow)
{
    traceTable = traceView;
    traceProxy->setSourceModel(table->model());
    if (QWidget *holder = traceView->parentWidget()) {
        if (QLayout *layout = holder->layout())
            delete layout->replaceWidget(traceView, this);
    }
    QWidget *placeholder = stack->widget(TracePage);
    stack->removeWidget(placeholder);
    delete placeholder;
    stack->insertWidget(TracePage, traceView);
    stack->setCurrentIndex(TracePage);
    watchTraceSelection();
    // The record controls and the bus error label go to the front of the button row, but only when
    // that row's layout is a box layout.
    if (buttonRow) {
        if (auto *row = qobject_cast<QBoxLayout *>(buttonRow->layout())) {
            row->insertWidget(0, recordBox);
            row->insertWidget(1, errorLabel);
        }
    }
}

// The matching button is checked too, so a switch made in code keeps the exclusive group in step
// with the stack.
void ChannelTraceView::setPage(Page page)
{
    stack->setCurrentIndex(page);
    (page == TracePage ? traceButton : overviewButton)->setChecked(true);
}

ChannelTraceView::Page ChannelTraceView::page() const
{
    return Page(stack->currentIndex());
}

bool ChannelTraceView::isJ1939() const
{
    return j1939Box->isChecked();
}

// When the box differs, setChecked() emits toggled, which runs this method again with the box now
// matching. The remaining steps then run in that inner call and once more here, with the same
// value.
void ChannelTraceView::setJ1939(bool on)
{
    if (j1939Box->isChecked() != on)
        j1939Box->setChecked(on); // comes back here through toggled
    for (int c = CanOverviewModel::FirstJ1939Column; c <= CanOverviewModel::LastJ1939Column; ++c)
        overviewTable->setColumnHidden(c, !on);
    messageBox->setVisible(on);
    table->model()->setJ1939Columns(on);
    // The trace model's J1939 columns follow the CanColumnCount standard columns. They are fitted
    // only once a trace view is installed, with 50 passed as the width argument.
    if (on && traceTable) {
        const QStringList samples[CanMonitorModel::J1939ColumnCount] = {
            {QStringLiteral("7")}, {QStringLiteral("1FEF1")}, {QStringLiteral("FF")}, {QStringLiteral("FF")}};
        for (int i = 0; i < CanMonitorModel::J1939ColumnCount; ++i)
            TableColumns::fitWidth(traceTable, MonitorFormat::CanColumnCount + i, 50, samples[i]);
    }
}

// Any field other than ID, data or PGN selects the source address field. The return value is true
// when the text was readable, that is, when applyFilter() left the field without the error style.
bool ChannelTraceView::setFilterText(TraceFilter::Field field, const QString &text)
{
    QLineEdit *edit = field == TraceFilter::IdField     ? idEdit
                      : field == TraceFilter::DataField ? dataEdit
                      : field == TraceFilter::PgnField  ? pgnEdit
                                                        : sourceEdit;
    edit->setText(text);
    applyFilter();
    return edit->styleSheet().isEmpty();
}

// Stopping the timer keeps a pending debounce from applying the same filter a second time. The
// candidate starts as the current filter, so a field that fails to parse leaves its earlier part
// of the filter in place.
void ChannelTraceView::applyFilter()
{
    filterTimer->stop();
    TraceFilter next = currentFilter;
    const std::pair<TraceFilter::Field, QLineEdit *> fields[] = {{TraceFilter::IdField, idEdit},
                                                                 {TraceFilter::DataField, dataEdit},
                                                                 {TraceFilter::PgnField, pgnEdit},
                                                                 {TraceFilter::SourceField, sourceEdit}};
    for (const auto &f : fields) {
        QString error;
        if (next.setText(f.first, f.second->text(), &error)) {
            f.second->setStyleSheet(QString());
            f.second->setToolTip(f.second->property("defaultToolTip").toString());
        } else {
            f.second->setStyleSheet(BadFieldStyle); // the field keeps its last readable value
            f.second->setToolTip(error);
        }
    }
    // An unchanged filter leaves the proxies alone, which avoids a needless re-filter of every
    // row.
    if (next == currentFilter)
        return;
    currentFilter = next;
    // The test lambdas read currentFilter when they run, not when they are set. Overview rows with
    // no entry behind them are rejected.
    static_cast<RowTestProxy *>(overviewProxy)->setTest([this](int row) {
        const int entry = overview->entryAt(row);
        if (entry < 0)
            return false;
        const IdentifierOverview::Entry &e = overview->overview().entry(entry);
        return currentFilter.matches(e.canid, e.isExtended(), e.data, e.length);
    });
    static_cast<RowTestProxy *>(messageProxy)->setTest([this](int row) {
        const J1939MessageModel::Message &m = messages->message(row);
        return currentFilter.matchesJ1939(m.pgn, m.source);
    });
    // The trace proxy gets the same filter. showTraceModel() then decides whether the view shows
    // the proxy or the raw model.
    traceProxy->setFilter(currentFilter);
    showTraceModel();
}

void ChannelTraceView::showTraceModel()
{
    // The view shows the table itself while nothing is filtered, and the filtered rows otherwise.
    if (!traceTable)
        return;
    QAbstractItemModel *wanted = currentFilter.isEmpty() ? static_cast<QAbstractItemModel *>(table->model())
                                                         : static_cast<QAbstractItemModel *>(traceProxy);
    if (traceTable->model() == wanted)
        return;
    // Column widths are recorded before setModel() and put back afterwards, so changing models
    // keeps the sizes that are already set. Only columns that exist in both models are restored.
    QHeaderView *header = traceTable->horizontalHeader();
    QVector<int> widths;
    for (int c = 0; c < header->count(); ++c)
        widths.append(header->sectionSize(c));
    traceTable->setModel(wanted);
    for (int c = 0; c < widths.size() && c < header->count(); ++c)
        header->resizeSection(c, widths.at(c));
    // The view jumps to the newest rows, and the new selection model is watched.
    traceTable->scrollToBottom();
    watchTraceSelection();
}

// Qt::UniqueConnection stops repeated calls on the same selection model from adding duplicate
// connections. The signal is emitted in every case, because the current row may have changed with
// the model.
void ChannelTraceView::watchTraceSelection()
{
    // The view makes a new selection model with every model it shows.
    if (traceTable && traceTable->selectionModel())
        connect(traceTable->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &ChannelTraceView::selectedFrameChanged, Qt::UniqueConnection);
    emit selectedFrameChanged();
}

QTableView *ChannelTraceView::traceView() const
{
    return traceTable;
}

// The widget goes after the last field of the tool row.
void ChannelTraceView::addToolWidget(QWidget *widget)
{
    toolRow->addWidget(widget);
}

// The stack's place in the main layout passes to a vertical splitter that holds the stack and the
// pane in a 3:1 ratio. The stack cannot be collapsed, so the pane can never hide the tables
// completely.
void ChannelTraceView::setDetailPane(QWidget *pane)
{
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("can%1DetailSplitter").arg(channelNumber));
    delete layout()->replaceWidget(stack, splitter);
    splitter->addWidget(stack);
    splitter->addWidget(pane);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setCollapsible(0, false);
}

// The frame is reset first, so every false return leaves it empty. On the trace page, an index
// from the proxy is mapped back to the monitor model and checked against its row count. Remote
// frames report no data.
bool ChannelTraceView::selectedFrame(SelectedFrame *frame) const
{
    *frame = SelectedFrame();
    if (page() == TracePage) {
        if (!traceTable)
            return false;
        QModelIndex index = traceTable->currentIndex();
        if (!index.isValid())
            return false;
        if (index.model() == traceProxy)
            index = traceProxy->mapToSource(index);
        const CanMonitorModel *rows = table->model();
        if (index.model() != rows || index.row() < 0 || index.row() >= rows->rowCount())
            return false;
        const MonitorRecord &r = rows->row(index.row());
        frame->canid = r.canid;
        frame->extended = r.isExtended();
        frame->remote = r.isRemote();
        frame->sent = r.isSent();
        frame->timeStamp = r.timeStamp;
        frame->data = r.isRemote() ? QByteArray() : r.payload();
        return true;
    }
    // A transport message is reported under its rebuilt 29-bit identifier. Its data is given only
    // when reassembly is Complete; otherwise the frame carries no bytes.
    if (overviewSelection == messageTable) {
        const QModelIndex index = messageProxy->mapToSource(messageTable->currentIndex());
        if (!index.isValid() || index.row() >= messages->rowCount())
            return false;
        const J1939MessageModel::Message &m = messages->message(index.row());
        frame->canid = J1939Id::encode(m.priority, m.pgn, m.source, m.destination);
        frame->extended = true;
        frame->sent = m.sent;
        frame->transport = true;
        frame->timeStamp = m.endTimeStamp;
        if (m.status == J1939TransportReassembler::Complete)
            frame->data = m.data;
        return true;
    }
    const QModelIndex index = overviewProxy->mapToSource(overviewTable->currentIndex());
    const int entry = index.isValid() ? overview->entryAt(index.row()) : -1;
    if (entry < 0)
        return false;
    const IdentifierOverview::Entry &e = overview->overview().entry(entry);
    frame->canid = e.canid;
    frame->extended = e.isExtended();
    frame->remote = e.isRemote();
    frame->sent = e.isSent();
    frame->timeStamp = e.lastTimeStamp;
    frame->data = e.isRemote() ? QByteArray() : QByteArray(reinterpret_cast<const char *>(e.data), e.length);
    return true;
}

// The whole batch goes to the summary in one call, but the reassembler takes the frames one by
// one. Remote frames reach it with length 0. The overview is not updated here; refresh() does
// that.
void ChannelTraceView::takeRows(const QVector<MonitorRecord> &rows)
{
    if (rows.isEmpty())
        return;
    overview->overview().addRecords(rows.constData(), rows.size());
    for (const MonitorRecord &r : rows) {
        reassembler.addFrame(r.canid, r.isExtended(), r.data, r.isRemote() ? 0 : r.length, r.timeStamp, r.localMs,
                             r.isSent());
        // Newer stamps are found by the sign of the difference taken as qint32, so a stamp just
        // past a 32-bit wrap still counts as newer. For example, 0x00000010 minus 0xFFFFFFF0 gives
        // 0x20, which is positive.
        if (!sawFrames || qint32(r.timeStamp - newestTimeStamp) > 0)
            newestTimeStamp = r.timeStamp;
        sawFrames = true;
    }
}

// A report with no counts and no state (state < 0) changes nothing, so the label is not redrawn.
void ChannelTraceView::addBusErrors(const MonitorFeed::BusErrors &errors)
{
    if (errors.isEmpty() && errors.state < 0)
        return;
    errorTotals.add(errors);
    showErrors();
}

// The state part appears only after at least one state change. The tooltip gives the last error
// code in hexadecimal.
void ChannelTraceView::showErrors()
{
    const MonitorFeed::BusErrors &e = errorTotals;
    if (e.isEmpty()) {
        errorLabel->setText(QStringLiteral("总线错误：无"));
        errorLabel->setStyleSheet(QString());
        return;
    }
    QString text = QStringLiteral("错误帧 %1 · 设备错误 %2").arg(e.errorFrames).arg(e.errors);
    if (e.stateChanges > 0)
        text += QStringLiteral(" · 状态变化 %1（%2）").arg(e.stateChanges).arg(errorStateText(e.state));
    errorLabel->setText(text);
    errorLabel->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    errorLabel->setToolTip(QStringLiteral("最后错误码 0x%1").arg(e.lastErrorCode, 0, 16));
}

// Sessions are expired against the newest adapter stamp only after a frame has been seen, because
// before that the stamp holds no reading. Messages are moved only after the overview has
// refreshed.
void ChannelTraceView::refresh(qint64 nowMs)
{
    if (sawFrames)
        reassembler.expire(newestTimeStamp, nowMs);
    overview->refresh(nowMs);
    if (reassembler.hasMessages())
        messages->addMessages(reassembler.takeMessages());
}

// Messages that the reassembler still holds after clear() are still moved into the table.
// Resetting sawFrames keeps the next refresh from expiring sessions against a stamp from before
// the stop.
void ChannelTraceView::busStopped()
{
    reassembler.clear();
    sawFrames = false;
    if (reassembler.hasMessages())
        messages->addMessages(reassembler.takeMessages());
}

// Unlike busStopped(), this replaces the reassembler with a new one, so any messages it held are
// dropped. The error totals and label are reset as well.
void ChannelTraceView::clearViews()
{
    overview->clear();
    messages->clear();
    reassembler = J1939TransportReassembler();
    sawFrames = false;
    errorTotals = MonitorFeed::BusErrors();
    showErrors();
}
