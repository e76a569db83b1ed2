#ifndef CHANNELTRACEVIEW_H
#define CHANNELTRACEVIEW_H

#include "can/monitorfeed.h"
#include "can/tracefilter.h"
#include "protocols/j1939transportreassembler.h"

#include <QPointer>
#include <QWidget>

class CanMonitorTable;
class CanOverviewModel;
class J1939MessageModel;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;
class TraceFilterProxyModel;

// What one channel's tab shows beside the specified trace: a switch between the scrolling trace
// ("跟踪") and the per-identifier overview ("总览"), the quick filter (identifiers, data pattern, J1939
// PGN and source address) that changes only what the views show, the J1939 columns (trace and
// overview) and the transport messages list, and the channel's bus error counts. It is fed the
// channel's rows at each refresh, paused trace or not.
class ChannelTraceView : public QWidget
{
    Q_OBJECT
public:
    enum Page { TracePage = 0, OverviewPage = 1 };

    ChannelTraceView(int channel, CanMonitorTable *table, QWidget *parent = nullptr);

    // Puts the trace view into this widget's stack, in the place it had in its layout, with this
    // widget's tool row above it. Extra controls (recording, errors) go to the start of buttonRow.
    void install(QTableView *traceView, QWidget *buttonRow);

    void takeRows(const QVector<MonitorRecord> &rows);
    void addBusErrors(const MonitorFeed::BusErrors &errors);
    // Brings the overview and message list up to date (once per refresh, after takeRows).
    void refresh(qint64 nowMs);
    // The bus stopped: open transport sessions end.
    void busStopped();
    void clearViews();

    int channel() const { return channelNumber; }
    void setPage(Page page);
    Page page() const;
    void setJ1939(bool on);
    bool isJ1939() const;
    // Sets one field of the quick filter as if typed; false (and the field marked) when unreadable.
    bool setFilterText(TraceFilter::Field field, const QString &text);
    const TraceFilter &filter() const { return currentFilter; }

    // Room for more tools: widgets at the end of the tool row, and a pane under both pages.
    void addToolWidget(QWidget *widget);
    void setDetailPane(QWidget *pane);

    // The frame of the row selected on the page shown: a trace row, the last frame of an overview row,
    // or a J1939 transport message (its data when it completed).
    struct SelectedFrame {
        quint32 canid = 0;
        bool extended = false;
        bool remote = false;
        bool sent = false;
        bool transport = false;
        quint32 timeStamp = 0;
        QByteArray data;
    };
    bool selectedFrame(SelectedFrame *frame) const;
    QTableView *traceView() const;

    CanOverviewModel *overviewModel() const { return overview; }
    J1939MessageModel *messageModel() const { return messages; }
    QTableView *overviewView() const { return overviewTable; }
    QTableView *messageView() const { return messageTable; }
    TraceFilterProxyModel *traceFilterModel() const { return traceProxy; }
    J1939TransportReassembler &transport() { return reassembler; }
    const MonitorFeed::BusErrors &busErrors() const { return errorTotals; }
    QWidget *recordControls() const { return recordBox; }

signals:
    // Another row was selected, or the page changed: selectedFrame() may read differently.
    void selectedFrameChanged();

private:
    void watchTraceSelection();

    void applyFilter();
    void showErrors();
    void showTraceModel();

    int channelNumber;
    CanMonitorTable *table;
    QPointer<QTableView> traceTable;
    CanOverviewModel *overview;
    J1939MessageModel *messages;
    QSortFilterProxyModel *overviewProxy;
    QSortFilterProxyModel *messageProxy;
    TraceFilterProxyModel *traceProxy;
    J1939TransportReassembler reassembler;
    TraceFilter currentFilter;
    MonitorFeed::BusErrors errorTotals;
    quint32 newestTimeStamp = 0;
    bool sawFrames = false;

    QStackedWidget *stack;
    QToolButton *traceButton;
    QToolButton *overviewButton;
    QLineEdit *idEdit;
    QLineEdit *dataEdit;
    QLineEdit *pgnEdit;
    QLineEdit *sourceEdit;
    QCheckBox *j1939Box;
    QTableView *overviewTable;
    QTableView *messageTable;
    QWidget *messageBox;
    QWidget *recordBox;
    QLabel *errorLabel;
    QTimer *filterTimer;
    QHBoxLayout *toolRow;
    QTableView *overviewSelection; // the overview page's table last selected in (identifiers or messages)
};

#endif // CHANNELTRACEVIEW_H
