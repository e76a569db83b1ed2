/*
 * Holds one ChannelTraceView per installed channel and a single TrafficRecorder, and adds a record
 * button and status label to each channel's controls. `takeBatch` passes each channel's records
 * and bus errors to its view, then hands the whole batch to the recorder. The recorder's progress
 * and finished signals drive `showRecordState`, which rewrites every channel's button and label
 * alike, since only one recording exists. A recording starts from a button menu through
 * chooseAndRecord and startRecording, and ends on a button click, on `busStopped`, or when the
 * recorder reports it finished. `lastResult` keeps the last outcome text until the next start.
 */
#include "mainwindow/traceviews.h"

#include "can/monitortime.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/channeltraceview.h"
#include "mainwindow/noticebox.h"
#include "tools/trafficrecorder.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QToolButton>

namespace
{
const QString RecordText = QStringLiteral("记录");
const QString StopRecordText = QStringLiteral("停止记录");
const QString BlfFilter = QStringLiteral("BLF文件 (*.blf)");
const QString AscFilter = QStringLiteral("ASC文件 (*.asc)");
const QString FileTimeFormat = QStringLiteral("yyyy-MM-dd hh-mm-ss");
// A double, so the division in sizeText keeps its fraction.
constexpr double MiB = 1024.0 * 1024.0;

// Below 1 MiB the size is shown in KiB, otherwise in MiB, one decimal each. Example: 1536 bytes
// gives "1.5 KiB", and 3145728 bytes gives "3.0 MiB".
QString sizeText(qint64 bytes)
{
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(bytes / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MiB").arg(bytes / MiB, 0, 'f', 1);
}
} // namespace

TraceViews::TraceViews(QObject *parent) : QObject(parent), trafficRecorder(new TrafficRecorder(this))
{
    connect(trafficRecorder, &TrafficRecorder::progressChanged, this, &TraceViews::showRecordState);
    connect(trafficRecorder, &TrafficRecorder::finished, this, &TraceViews::recordingFinished);
}

TraceViews::~TraceViews()
{
    // messageBox is a QPointer, so it is null once the box has been destroyed. A box with a parent
    // is left for that parent to delete.
    if (messageBox && !messageBox->parent())
        delete messageBox;
}

void TraceViews::install(int channel, CanMonitorTable *table, QTableView *traceView, QWidget *buttonRow)
{
    // An out-of-range channel builds nothing and leaves every array slot null.
    if (channel < 0 || channel >= ChannelCount)
        return;
    auto *view = new ChannelTraceView(channel, table, traceView->parentWidget());
    views[size_t(channel)] = view;
    view->install(traceView, buttonRow);
    QWidget *box = view->recordControls();
    auto *button = new QToolButton(box);
    button->setObjectName(QStringLiteral("can%1RecordButton").arg(channel));
    button->setText(RecordText);
    button->setToolTip(QStringLiteral("把通道的数据记录为 BLF 或 ASC 文件"));
    button->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(button);
    QAction *one = menu->addAction(QStringLiteral("记录本通道..."));
    one->setObjectName(QStringLiteral("can%1RecordChannelAction").arg(channel));
    QAction *both = menu->addAction(QStringLiteral("记录两个通道..."));
    both->setObjectName(QStringLiteral("can%1RecordBothAction").arg(channel));
    // The channel mask: channel 1 gives 1 << 1 = 0x2, and the both action passes 0x3.
    connect(one, &QAction::triggered, this, [this, channel] { chooseAndRecord(channel, quint8(1u << channel)); });
    connect(both, &QAction::triggered, this, [this, channel] { chooseAndRecord(channel, 0x3); });
    button->setMenu(menu);
    // While recording the same button stops it.
    connect(button, &QToolButton::clicked, this, [this] {
        if (trafficRecorder->isRecording())
            stopRecording();
    });
    auto *label = new QLabel(box);
    label->setObjectName(QStringLiteral("can%1RecordLabel").arg(channel));
    // The result is used without a check, so recordControls must hold a QHBoxLayout.
    auto *layout = qobject_cast<QHBoxLayout *>(box->layout());
    layout->addWidget(button);
    layout->addWidget(label);
    recordButtons[size_t(channel)] = button;
    recordLabels[size_t(channel)] = label;
    // Brings the new button and label into line with a recording that may already be running.
    showRecordState();
}

void TraceViews::takeBatch(const MonitorFeed::Batch &batch)
{
    // One timestamp for the whole batch, so every channel refreshes against the same time.
    const qint64 now = MonitorTime::nowLocalMs();
    for (int ch = 0; ch < ChannelCount; ++ch) {
        ChannelTraceView *view = views[size_t(ch)];
        if (!view)
            continue;
        view->takeRows(batch.records[size_t(ch)]);
        view->addBusErrors(batch.busErrors[size_t(ch)]);
        view->refresh(now);
    }
    // The recorder receives the whole batch, whichever views are installed.
    trafficRecorder->takeBatch(batch);
}

void TraceViews::busStopped()
{
    for (ChannelTraceView *view : views) {
        if (view)
            view->busStopped();
    }
    if (trafficRecorder->isRecording())
        stopRecording();
}

QString TraceViews::recordFileName(quint8 channels, const QDateTime &now, TrafficLogWriter::LogFormat format)
{
    // Channel bits to a name part: 0x3 gives "01", a set bit 1 gives "1", and anything else gives
    // "0". Example: 0x2 gives a name ending "CAN1-LOG-<time>.blf" in the record folder.
    const QString which = channels == 0x3 ? QStringLiteral("01") : (channels & 0x2 ? QStringLiteral("1") : QStringLiteral("0"));
    return QStringLiteral("%1/ORN-CAN%2-LOG-%3.%4")
        .arg(QLatin1String(CanMonitorTable::RecordFolder), which, now.toString(FileTimeFormat),
             format == TrafficLogWriter::AscLog ? QStringLiteral("asc") : QStringLiteral("blf"));
}

void TraceViews::chooseAndRecord(int channel, quint8 channels)
{
    QString filter;
    // The view of the channel whose button was used parents the save dialog.
    QWidget *parent = views[size_t(channel)];
    QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("记录CAN数据"),
        recordFileName(channels, QDateTime::currentDateTime(), TrafficLogWriter::BlfLog),
        BlfFilter + QStringLiteral(";;") + AscFilter, &filter);
    if (path.isEmpty())
        return;
    // A path typed without a suffix takes the one of the chosen filter, so formatForPath in
    // startRecording can tell the format. Example: "trace" with the ASC filter becomes
    // "trace.asc".
    if (QFileInfo(path).suffix().isEmpty())
        path += filter == AscFilter ? QStringLiteral(".asc") : QStringLiteral(".blf");
    startRecording(path, channels);
}

bool TraceViews::startRecording(const QString &path, quint8 channels)
{
    TrafficRecorder::Settings settings;
    settings.path = path;
    settings.format = TrafficLogWriter::formatForPath(path);
    // Only the two channel bits are kept.
    settings.channels = channels & 0x3;
    QString error;
    if (!trafficRecorder->start(settings, &error)) {
        NoticeBox::show(messageBox, views[0], QMessageBox::Critical, QStringLiteral("错误"),
                        QStringLiteral("%1 文件创建失败：%2").arg(path, error));
        showRecordState();
        return false;
    }
    // Clears the previous outcome once a new recording has started.
    lastResult.clear();
    showRecordState();
    return true;
}

void TraceViews::stopRecording()
{
    trafficRecorder->stop();
    showRecordState();
}

void TraceViews::showRecordState()
{
    const bool recording = trafficRecorder->isRecording();
    // The settings are read in every case but used only while recording.
    const TrafficRecorder::Settings s = trafficRecorder->settings();
    QString text = lastResult;
    if (recording) {
        const QString format = s.format == TrafficLogWriter::AscLog ? QStringLiteral("ASC") : QStringLiteral("BLF");
        // Same channel rule as recordFileName: 0x3 shows both channels, otherwise bit 1 picks
        // channel 1 or channel 0.
        const QString which = s.channels == 0x3 ? QStringLiteral("通道 0+1") : QStringLiteral("通道 %1").arg(s.channels & 0x2 ? 1 : 0);
        text = QStringLiteral("%1 记录中（%2）：%3 帧，%4")
                   .arg(format, which)
                   .arg(trafficRecorder->frameCount())
                   .arg(sizeText(trafficRecorder->fileSize()));
        if (trafficRecorder->lostFrames() > 0)
            text += QStringLiteral("，丢失 %1 帧").arg(trafficRecorder->lostFrames());
    }
    for (int ch = 0; ch < ChannelCount; ++ch) {
        QToolButton *button = recordButtons[size_t(ch)];
        if (!button)
            continue;
        button->setText(recording ? StopRecordText : RecordText);
        // While recording, DelayedPopup and a disabled menu let a plain click reach the stop
        // handler. While idle, InstantPopup opens the start menu at once.
        button->setPopupMode(recording ? QToolButton::DelayedPopup : QToolButton::InstantPopup);
        button->menu()->setEnabled(!recording);
        recordLabels[size_t(ch)]->setText(text);
        // While recording, the tooltip shows the full output path.
        recordLabels[size_t(ch)]->setToolTip(recording ? s.path : QString());
    }
}

void TraceViews::recordingFinished(const QString &path, bool ok, const QString &error)
{
    if (ok) {
        // The final counts are read from the recorder as it reports finishing; they stay shown
        // through lastResult until the next start.
        lastResult = QStringLiteral("已记录 %1 帧，%2").arg(trafficRecorder->frameCount()).arg(sizeText(trafficRecorder->fileSize()));
    } else {
        lastResult = QStringLiteral("记录未完成");
        NoticeBox::show(messageBox, views[0], QMessageBox::Critical, QStringLiteral("错误"),
                        QStringLiteral("%1 记录写入失败：%2").arg(path, error));
    }
    showRecordState();
}
