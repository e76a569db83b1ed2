/*
 * Shows the decoded signals of one selected frame as a title label and a five-column table, using
 * a shared DBC database. showFrame looks the frame up by identifier and extended flag, writes the
 * title, then decodes the data and fills the table row by row, reusing its items. Remote frames
 * and unmatched identifiers leave the table empty. setDatabase shows the remembered frame again
 * against the new database. The plot action and a double-click both go through requestPlot, which
 * relies on the message index that showFrame stored.
 */
#include "mainwindow/decodedsignalpane.h"

#include "formats/dbcdatabase.h"
#include "formats/dbcdecoder.h"
#include "mainwindow/monitorformat.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace
{
const QColor MarkColor(0xC0, 0x00, 0x00);

QString rawText(const DbcDatabase::Signal &s, const DbcDecodedSignal &d)
{
    // Hex digits needed for the signal's bit length, rounded up: a 13-bit signal gives (13+3)/4 =
    // 4 digits, so bits 0x1A3 print as 0x01A3.
    const int digits = (s.length + 3) / 4;
    const QString hex =
        QStringLiteral("0x") + QStringLiteral("%1").arg(d.bits, digits, 16, QLatin1Char('0')).toUpper();
    // Only integer signals add the raw number, as "raw (hex)"; other value types show just the hex
    // bit pattern.
    if (s.valueType != DbcDatabase::IntegerValue)
        return hex;
    return QStringLiteral("%1 (%2)").arg(d.raw).arg(hex);
}
} // namespace

DecodedSignalPane::DecodedSignalPane(int channel, QWidget *parent)
    : QWidget(parent), channelNumber(channel), title(new QLabel(this)), signalTable(new QTableWidget(this))
{
    // Object names carry the channel number so each channel's pane and its parts can be found by
    // name, e.g. channel 2 gives "can2SignalPane".
    setObjectName(QStringLiteral("can%1SignalPane").arg(channel));
    title->setObjectName(QStringLiteral("can%1SignalTitleLabel").arg(channel));
    signalTable->setObjectName(QStringLiteral("can%1SignalTableWidget").arg(channel));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    signalTable->setColumnCount(ColumnCount);
    signalTable->setHorizontalHeaderLabels({QStringLiteral("信号"), QStringLiteral("值"),
                                            QStringLiteral("单位"), QStringLiteral("原始值"),
                                            QStringLiteral("说明")});
    signalTable->verticalHeader()->hide();
    signalTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    signalTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    signalTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    signalTable->horizontalHeader()->setStretchLastSection(true);
    signalTable->horizontalHeader()->setDefaultAlignment(Qt::AlignHCenter);
    signalTable->setColumnWidth(NameColumn, 180);
    signalTable->setColumnWidth(ValueColumn, 110);
    signalTable->setColumnWidth(UnitColumn, 60);
    signalTable->setColumnWidth(RawColumn, 150);
    signalTable->setToolTip(QStringLiteral("双击或右键可把信号加入信号曲线"));
    // With ActionsContextMenu a right-click lists the table's own actions, here only the plot
    // action added below.
    signalTable->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *plot = new QAction(QStringLiteral("添加到信号曲线"), signalTable);
    plot->setObjectName(QStringLiteral("can%1PlotSignalAction").arg(channel));
    signalTable->addAction(plot);
    // currentRow() is -1 when nothing is selected; requestPlot rejects that.
    connect(plot, &QAction::triggered, this, [this] { requestPlot(signalTable->currentRow()); });
    connect(signalTable, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { requestPlot(row); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(signalTable, 1);
    // Sets the initial prompt title and an empty table.
    clearFrame();
}

void DecodedSignalPane::setDatabase(std::shared_ptr<const DbcDatabase> database)
{
    dbc = std::move(database);
    // The frame is copied before clearFrame resets it. Clearing first matters: showFrame returns
    // early for a frame equal to the one shown, so without it the old decode would stay under the
    // new database.
    const ChannelTraceView::SelectedFrame frame = shown;
    const bool had = hasFrame;
    clearFrame();
    if (had)
        showFrame(frame);
}

void DecodedSignalPane::clearFrame()
{
    hasFrame = false;
    shownMessage = -1;
    shown = ChannelTraceView::SelectedFrame();
    title->setText(QStringLiteral("解码：选中一行"));
    signalTable->setRowCount(0);
}

void DecodedSignalPane::showFrame(const ChannelTraceView::SelectedFrame &frame)
{
    // Every field is compared, so a repeat of the same frame skips the redraw, but a new time
    // stamp with the same data redraws.
    if (hasFrame && frame.canid == shown.canid && frame.extended == shown.extended &&
        frame.data == shown.data && frame.remote == shown.remote && frame.timeStamp == shown.timeStamp &&
        frame.transport == shown.transport)
        return;
    hasFrame = true;
    shown = frame;
    // -1 both when no database is loaded and when the database has no such message; the title
    // below tells the two apart.
    const int index = dbc ? dbc->findMessage(frame.canid, frame.extended) : -1;
    shownMessage = index;
    const QString id = MonitorFormat::idText(frame.canid);
    if (index < 0) {
        title->setText(dbc ? QStringLiteral("%1：DBC中没有此报文").arg(id)
                           : QStringLiteral("%1：未加载DBC").arg(id));
        signalTable->setRowCount(0);
        return;
    }
    const DbcDatabase::Message &m = dbc->message(index);
    QString text =
        QStringLiteral("%1  %2  长度 %3（DBC %4）").arg(id, m.name).arg(frame.data.size()).arg(m.dlc);
    if (frame.transport)
        text += QStringLiteral("  传输协议消息");
    // An identifier that differs from the DBC message's own means the J1939 match was made by PGN;
    // the title then shows that PGN as four uppercase hex digits.
    if (m.j1939 && (m.id != frame.canid))
        text += QStringLiteral("  按PGN %1 匹配").arg(m.pgn(), 4, 16, QLatin1Char('0')).toUpper();
    if (frame.remote)
        text += QStringLiteral("  远程帧");
    title->setText(text);
    title->setToolTip(m.comment);
    // A remote frame carries no data, so only the title is shown.
    if (frame.remote) {
        signalTable->setRowCount(0);
        return;
    }
    const QVector<DbcDecodedSignal> decoded =
        DbcDecoder::decode(m, reinterpret_cast<const quint8 *>(frame.data.constData()), frame.data.size());
    // Repaints are held off while many cells are rewritten, then resumed once at the end.
    signalTable->setUpdatesEnabled(false);
    signalTable->setRowCount(decoded.size());
    for (int row = 0; row < decoded.size(); ++row) {
        const DbcDecodedSignal &d = decoded.at(row);
        const DbcDatabase::Signal &s = m.signalList.at(d.index);
        // An invalid signal shows its status text in the value cell and leaves the raw cell empty.
        const QString cells[ColumnCount] = {
            s.name, d.isValid() ? DbcDecoder::valueString(d.value) : DbcDecoder::statusText(d.status), s.unit,
            d.isValid() ? rawText(s, d) : QString(), d.valueText};
        for (int c = 0; c < ColumnCount; ++c) {
            // Items from the previous frame are reused when the row survives setRowCount. That is
            // why colour and tooltip are set on every pass, so no mark or comment carries over.
            QTableWidgetItem *item = signalTable->item(row, c);
            if (!item) {
                item = new QTableWidgetItem;
                signalTable->setItem(row, c, item);
            }
            item->setText(cells[c]);
            // Only the value cell of an invalid signal is marked in red.
            item->setForeground(!d.isValid() && c == ValueColumn ? QBrush(MarkColor) : QBrush());
            item->setToolTip(c == NameColumn ? s.comment : QString());
            if (c == ValueColumn || c == RawColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    signalTable->setUpdatesEnabled(true);
}

QStringList DecodedSignalPane::rowTexts() const
{
    QStringList out;
    for (int row = 0; row < signalTable->rowCount(); ++row) {
        QString text = QStringLiteral("%1 = %2").arg(signalTable->item(row, NameColumn)->text(),
                                                     signalTable->item(row, ValueColumn)->text());
        const QString unit = signalTable->item(row, UnitColumn)->text();
        // The raw cell is empty for invalid signals, so the unit is added only after a real value,
        // never after a status text.
        if (!unit.isEmpty() && !signalTable->item(row, RawColumn)->text().isEmpty())
            text += QLatin1Char(' ') + unit;
        out << text;
    }
    return out;
}

void DecodedSignalPane::requestPlot(int row)
{
    // Nothing is emitted without a valid row, a database and a matched message.
    if (row < 0 || row >= signalTable->rowCount() || !dbc || shownMessage < 0)
        return;
    emit plotRequested(channelNumber, dbc->message(shownMessage).name,
                       signalTable->item(row, NameColumn)->text());
}
