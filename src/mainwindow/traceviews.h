#ifndef TRACEVIEWS_H
#define TRACEVIEWS_H

#include "can/monitorsink.h"
#include "formats/trafficlogwriter.h"

#include <QObject>
#include <QPointer>

#include <array>

class CanMonitorTable;
class ChannelTraceView;
class QLabel;
class QMessageBox;
class QTableView;
class QToolButton;
class QWidget;
class TrafficRecorder;

// The views of both channels beside their traces (overview, J1939, quick filter, bus errors) and the
// recording of their traffic to BLF or ASC. The window hands it every batch it takes; the recording's
// controls sit in each channel's button row, and one recording (one channel or both) runs at a time.
class TraceViews : public QObject, public MonitorSink
{
    Q_OBJECT
public:
    static constexpr int ChannelCount = MonitorFeed::ChannelCount;

    explicit TraceViews(QObject *parent = nullptr);
    ~TraceViews() override;

    // Builds the channel's views around its trace view (see ChannelTraceView::install).
    void install(int channel, CanMonitorTable *table, QTableView *traceView, QWidget *buttonRow);
    ChannelTraceView *channelView(int channel) const { return views.at(size_t(channel)); }
    TrafficRecorder *recorder() const { return trafficRecorder; }

    void takeBatch(const MonitorFeed::Batch &batch) override;
    // The bus stopped: open transport sessions end and a running recording is completed.
    void busStopped();

    // Starts recording channels (bit 0: channel 0, bit 1: channel 1) to path, BLF or ASC by its
    // suffix. False with a message box when the file cannot be created.
    bool startRecording(const QString &path, quint8 channels);
    void stopRecording();
    // The proposed file name: "./Record/ORN-CAN0-LOG-<time>.blf", "ORN-CAN01-LOG-..." for both.
    static QString recordFileName(quint8 channels, const QDateTime &now, TrafficLogWriter::LogFormat format);

private:
    void chooseAndRecord(int channel, quint8 channels);
    void showRecordState();
    void recordingFinished(const QString &path, bool ok, const QString &error);

    std::array<ChannelTraceView *, ChannelCount> views{};
    std::array<QToolButton *, ChannelCount> recordButtons{};
    std::array<QLabel *, ChannelCount> recordLabels{};
    TrafficRecorder *trafficRecorder;
    QPointer<QMessageBox> messageBox;
    QString lastResult;
};

#endif // TRACEVIEWS_H
