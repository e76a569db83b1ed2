#ifndef SIGNALPLOTDIALOG_H
#define SIGNALPLOTDIALOG_H

#include "can/monitorsink.h"
#include "tools/signalsampler.h"

#include <QDialog>
#include <QPointer>
#include <QVector>

#include <array>
#include <memory>

class DbcDatabase;
class QCPAxis;
class QCPGraph;
class QCPItemStraightLine;
class QCPItemText;
class QCustomPlot;
class QMessageBox;
class QMouseEvent;
class QTimer;
class QTreeWidgetItem;
class QWheelEvent;

namespace Ui
{
class SignalPlotDialog;
}

// "信号曲线": decoded DBC signals (checked in the tree of each channel's DBC) and raw bytes of an
// identifier over time, drawn live while the bus runs. The time axis follows the newest data until the
// user pans (drag) or zooms (wheel); every curve has a Y axis of its own that fits its visible data.
// Two cursors read the curves' values and their difference; the data of all curves (every sample,
// not what is drawn) goes to CSV. Fed every refresh's rows as a monitor sink, shown or not.
class SignalPlotDialog : public QDialog, public MonitorSink
{
    Q_OBJECT
public:
    static constexpr int ChannelCount = SignalSampler::ChannelCount;
    static constexpr int ReplotIntervalMs = 50;
    static constexpr double DefaultSpanSeconds = 10.0;
    enum TableColumn { NameColumn, LatestColumn, CursorAColumn, CursorBColumn, DeltaColumn, PointsColumn };

    explicit SignalPlotDialog(QWidget *parent = nullptr);
    ~SignalPlotDialog() override;

    void setDatabase(int channel, std::shared_ptr<const DbcDatabase> database);
    // Adds a curve (false with the reason when it cannot be drawn or is drawn already).
    bool addSignal(int channel, const QString &message, const QString &signal, QString *error = nullptr);
    bool addSource(const SignalSource &source, QString *error = nullptr);
    void removeSeries(int index);
    const SignalSampler &sampler() const { return samples; }
    QCustomPlot *plotWidget() const;
    QCPGraph *graph(int series) const;

    void takeBatch(const MonitorFeed::Batch &batch) override;

    // Brings the plot up to date and draws it now (the timer does this while the dialog is shown).
    void replotNow();
    void setFollow(bool on);
    bool isFollowing() const;
    // The visible time range (seconds).
    void setTimeRange(double lower, double upper);
    QPair<double, double> timeRange() const;

    void setCursorsVisible(bool on);
    void setCursorTimes(double a, double b);
    double cursorTime(int which) const { return cursorTimes.at(size_t(which)); }
    // The value a curve has at a cursor (its last sample at or before the cursor's time).
    bool valueAtCursor(int series, int which, double *value) const;
    // Writes every sample of every curve; false with the reason.
    bool exportCsv(const QString &path, QString *error = nullptr, qint64 *rows = nullptr);

signals:
    void seriesChanged();

private slots:
    void on_rawAddButton_clicked();
    void on_removeSeriesButton_clicked();
    void on_fitButton_clicked();
    void on_clearButton_clicked();
    void on_exportButton_clicked();
    void on_cursorCheckBox_toggled(bool checked);
    void on_followCheckBox_toggled(bool checked);
    void on_autoYCheckBox_toggled(bool checked);
    void on_signalFilterLineEdit_textChanged(const QString &text);
    void doReplotTimeout();

private:
    struct Curve {
        QCPGraph *graph = nullptr;
        QCPAxis *axis = nullptr;
        int plotted = 0;    // samples handed to the graph
        qint64 dropped = 0; // the series' dropped count when the graph was filled
    };

    void addCurve(int series);
    void syncCurves();
    void rebuildTree(int channel);
    void setTreeCheck(const SignalSource &source, bool checked);
    void treeItemChanged(QTreeWidgetItem *item, int column);
    void updateRanges();
    void updateTable();
    void updateCursorItems();
    void setDragAxes();
    void plotMousePress(QMouseEvent *event);
    void plotMouseMove(QMouseEvent *event);
    void plotMouseRelease(QMouseEvent *event);
    double latestTime(bool *found) const;
    void showError(const QString &text);

    Ui::SignalPlotDialog *ui;
    SignalSampler samples;
    QVector<Curve> curves;
    std::array<QTreeWidgetItem *, ChannelCount> channelItems{};
    QTimer *replotTimer;
    bool dirty = false;
    bool updatingTree = false;
    std::array<double, 2> cursorTimes{{0.0, 0.0}};
    std::array<QCPItemStraightLine *, 2> cursorLines{};
    std::array<QCPItemText *, 2> cursorTexts{};
    int draggedCursor = -1;
    int colorIndex = 0;
    QPointer<QMessageBox> messageBox;
};

#endif // SIGNALPLOTDIALOG_H
