/*
 * Builds the program's main window around a traffic core that runs on its own thread. The device,
 * router, feature hub, upgrade controller, player and collector receiver are parented to
 * traffic->root() and wired to one another directly, so frames and answers pass between them
 * without the window. Dialogs and tables on the window's thread reach the core only by posting
 * lambdas with QMetaObject::invokeMethod. The router is handed monitorFeed; each monitorDataReady
 * arms a single-shot timer, and at its timeout refreshMonitors takes one batch for the two tables,
 * the bus-load counters and every registered MonitorSink. The texts of the CAN start, ACC and
 * event buttons double as their state, and a one-second timer steps the engine simulator while the
 * bus runs.
 */
#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include "can/canbusdevice.h"
#include "can/ipcmonitorreceiver.h"
#include "can/cantrafficrouter.h"
#include "can/trafficthread.h"
#include "features/ecufeaturehub.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/eventlogtable.h"
#include "mainwindow/channeltraceview.h"
#include "mainwindow/tracedecoding.h"
#include "mainwindow/traceviews.h"
#include "modules/canbusoperation/canbusoperation.h"
#include "protocols/canupgradecontroller.h"
#include "tools/playbackplayer.h"
#include "modules/canbusparameter/canbusparameter.h"
#include "modules/canbusstatus/canbusstatus.h"
#include "modules/canidfiltrator/canidfiltrator.h"
#include "modules/ecufeaturemodules/ecufeatureassemble.h"
#include "modules/ecutypeparameter/ecutypeparameter.h"
#include "modules/pluginselection/pluginselection.h"
#include "modules/productwizard/productwizard.h"
#include "modules/signalplot/signalplotdialog.h"
#include "platform/systemmemory.h"
#include "pluginhost/featurepluginhost.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTextCodec>
#include <QUrl>

namespace
{
// Relative to the working directory; CanBusDevice receives it at construction, and
// slotSelectedPlugin can later swap the driver through PluginSelection::updateDriver.
const QString DriverPath = QStringLiteral("./ControlCAN.dll");
// Relative to the working directory: created by mkpath in the constructor and opened by F2 in
// keyPressEvent.
const QString RecordDir = QStringLiteral("./Record");
const QString IpcServerName = QStringLiteral("OrnVehicleCollector->Kestrel");
// Another socket name for the collector link (tests run several windows at once).
constexpr char IpcServerEnv[] = "KESTREL_COLLECTOR_SERVER";

// A set, non-empty KESTREL_COLLECTOR_SERVER wins; an unset or empty variable falls back to
// IpcServerName.
QString collectorServerName()
{
    const QString name = qEnvironmentVariable(IpcServerEnv);
    return name.isEmpty() ? IpcServerName : name;
}
// Shown in brackets in the window title.
const QString ProductCode = QStringLiteral("KESTREL-J1939");
// The start button's text is its state: on_canStartButton_clicked compares against these two
// strings to decide between startBus and stopBus.
const QString CanStartText = QStringLiteral("CAN启动");
const QString CanStopText = QStringLiteral("CAN停止");
const QString AccOnText = QStringLiteral("ACC打开");  // shown while ACC is off
const QString AccOffText = QStringLiteral("ACC关闭"); // shown while ACC is on
const QString EventShowText = QStringLiteral("事件显示"); // shown while the event log is hidden
const QString EventHideText = QStringLiteral("事件隐藏"); // shown while the event log is visible
// Frame ceiling handed to CanBusStatus for both channels when the bus stops; startBus passes the
// per-channel limits from CanBusParameter instead.
constexpr int IdleFrameCeiling = 100;
// Fixed height in pixels of the CAN tools dock; its content scrolls inside it.
constexpr int CanToolsDockHeight = 200;
// How long status-bar messages stay, used for send failures and for the F2 folder message.
constexpr int SendFailureMessageMs = 5000;
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), plugins(new FeaturePluginHost(this)),
      traffic(std::make_unique<TrafficThread>()),
      device(new CanBusDevice(DriverPath, traffic->root())),
      router(new CanTrafficRouter(device, &monitorFeed, traffic->root())),
      hub(new EcuFeatureHub(traffic->root())), upgrade(new CanUpgradeController(traffic->root())),
      player(new PlaybackPlayer(traffic->root())),
      ipcReceiver(new IPCMonitorReceiver(collectorServerName(), traffic->root())),
      pluginSelection(new PluginSelection(QStringLiteral("subjoindlls"), this)),
      ecuTypeDialog(new EcuTypeParameter(this)),
      featureAssemble(new EcuFeatureAssemble(hub, this)), canParameter(new CanBusParameter(device, this)),
      canOperation(new CanBusOperation(player, upgrade, this)), busStatus(new CanBusStatus(this)),
      idFilter0(new CanIdFiltrator(this)), idFilter1(new CanIdFiltrator(this)),
      can0Monitor(new CanMonitorTable(0, this)), can1Monitor(new CanMonitorTable(1, this)),
      eventLog(new EventLogTable(this)), channelViews(new TraceViews(this)), secTimer(new QTimer(this)),
      monitorRefreshTimer(new QTimer(this))
{
    // Inside the traffic core everything is wired directly: a received frame reaches the features
    // and the upgrade, and their answers reach the device, without waiting for this window.
    plugins->loadLogManager();
    // Both are registered as channel 0 handlers of the router, so frames received on that channel
    // reach the feature hub and the upgrade controller inside the traffic core.
    router->addChannel0Handler(hub);
    router->addChannel0Handler(upgrade);
    connect(ipcReceiver, &IPCMonitorReceiver::framesReceived, router, &CanTrafficRouter::receiveFrames);
    // Read once here; it gates the monitor check box both below and in on_accSwitchButton_clicked.
    ipcAvailable = ipcReceiver->isListening();
    // Sends from the core objects go straight to the router, while the window's own modules go
    // through doProcessSendData.
    connect(hub, &EcuFeatureHub::sendData, router, &CanTrafficRouter::send);
    connect(upgrade, &CanUpgradeController::sendData, router, &CanTrafficRouter::send);
    connect(player, &PlaybackPlayer::sendData, router, &CanTrafficRouter::send);
    // Started only after the core objects are created and connected to one another.
    traffic->start();

    // Dialogs are windows of their own, kept for the life of the program.
    for (QWidget *dialog : {static_cast<QWidget *>(ecuTypeDialog), static_cast<QWidget *>(canParameter),
                            static_cast<QWidget *>(busStatus), static_cast<QWidget *>(idFilter0),
                            static_cast<QWidget *>(idFilter1)})
        dialog->setWindowFlag(Qt::Window);

    baseRpm = InitialBaseRpm;
    // Makes conversions between QString and the local 8-bit encoding use UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // setupUi also connects the on_..._clicked slots by name, so each of them is connected before
    // any lambda connected below to the same signal and runs first.
    ui->setupUi(this);

    setWindowTitle(QStringLiteral("Orn模拟ECU V5.0.5 (%1)").arg(ProductCode));
    statusBar()->addPermanentWidget(new QLabel(QStringLiteral("  欢迎使用：Kestrel - 模拟ECU软件"), this));

    // One red palette serves both status labels.
    QPalette red = ui->lockStatusLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    ui->lockStatusLabel->setPalette(red);
    ui->tiredStatusLabel->setPalette(red);

    for (CanMonitorTable *monitor : {can0Monitor, can1Monitor}) {
        const bool first = monitor == can0Monitor;
        monitor->setupView(first ? ui->can0DataTableView : ui->can1DataTableView);
        monitor->setPauseButton(first ? ui->can0DataPauseButton : ui->can1DataPauseButton);
        // Both monitors share the one auto-save check box.
        monitor->setAutoSaveCheckBox(ui->autoSaveCheckBox);
    }
    // Overview, J1939 and recording beside each trace; fed with every batch, paused table or not.
    channelViews->install(0, can0Monitor, ui->can0DataTableView, ui->can0ButtonRow);
    channelViews->install(1, can1Monitor, ui->can1DataTableView, ui->can1ButtonRow);
    // Sinks are fed in the order added: the channel views, then decoding, then the plot.
    addMonitorSink(channelViews);
    // DBC decoding of each channel and the signal plot, fed after the overview.
    decoding = new TraceDecoding(channelViews, this);
    signalPlot = new SignalPlotDialog(this);
    addMonitorSink(decoding);
    addMonitorSink(signalPlot);
    connect(decoding, &TraceDecoding::databaseChanged, signalPlot, &SignalPlotDialog::setDatabase);
    connect(decoding, &TraceDecoding::plotWindowRequested, signalPlot, [this] {
        signalPlot->show();
        signalPlot->raise();
    });
    connect(decoding, &TraceDecoding::plotRequested, signalPlot,
            [this](int channel, const QString &message, const QString &signal) {
                signalPlot->addSignal(channel, message, signal);
                signalPlot->show();
                signalPlot->raise();
            });
    // Called after the connections above, so anything it emits already reaches the plot.
    decoding->restore();
    // Single-shot and restarted only when idle (doMonitorDataReady), so a burst of
    // monitorDataReady signals yields one refresh.
    monitorRefreshTimer->setSingleShot(true);
    monitorRefreshTimer->setObjectName(QStringLiteral("monitorRefreshTimer"));
    eventLog->setupView(ui->eventTableView);
    eventLog->setStatusLabels(ui->tiredStatusLabel, ui->lockStatusLabel);
    eventLog->setPauseButton(ui->eventInfoPauseButton);

    // The start button is enabled by turning ACC on, and the rpm and speed boxes by the lambda on
    // canStartButton below.
    ui->igSwitchButton->setEnabled(false);
    ui->canStartButton->setEnabled(false);
    ui->rpmCheckBox->setEnabled(false);
    ui->speedCheckBox->setEnabled(false);
    // All five boxes start hidden; doFeatureTypeChanged and on_eventVisibleButton_clicked show
    // them.
    for (QWidget *box :
         {ui->lockGroupBox, ui->tiredGroupBox, ui->eventGroupBox, ui->otaGroupBox, ui->condTrigsGroupBox})
        box->hide();
    ui->canTabWidget->setTabText(0, QStringLiteral("未知设备 通道 0"));
    ui->canTabWidget->setTabText(1, QStringLiteral("未知设备 通道 1"));

    // Must run before the tooltip below, which reads rowLimit set here.
    setMaxRows(SystemMemory::monitorRowLimit(SystemMemory::totalPhysicalKiB()));
    ui->autoSaveCheckBox->setToolTip(QStringLiteral("当CAN序号大于 %1 自动保存到文件中").arg(rowLimit));
    ui->canMonitorCheckBox->setToolTip(QStringLiteral("监控来自 ( %1 ) CAN 数据").arg(IpcServerName));

    // The CAN tools sit in the dock under the monitors; "CAN操作" brings the dock back once closed.
    // Both the panel on the left and the tools scroll when the screen is short (1280 x 720), so
    // every control stays reachable and switching features on never makes the window taller.
    canOperation->setWindowFlags(Qt::Widget);
    // setWindowFlags(Qt::Widget) above makes the tools embeddable; the scroll area then takes them
    // as its content.
    ui->canOperateDockWidget->setWidget(scrolling(canOperation));
    ui->canOperateDockWidget->setFixedHeight(CanToolsDockHeight);
    auto *leftScroll = scrolling(ui->leftPanel);
    leftScroll->setObjectName(QStringLiteral("leftPanelScrollArea"));
    // Room for the vertical scroll bar is added, so the panel keeps its own maximum width when the
    // bar appears.
    leftScroll->setMaximumWidth(ui->leftPanel->maximumWidth() + leftScroll->verticalScrollBar()->sizeHint().width());
    ui->centralLayout->insertWidget(0, leftScroll);

    // Another program (or Kestrel) already serves the collector link: say so where it is switched on.
    if (!ipcAvailable) {
        // on_accSwitchButton_clicked also tests ipcAvailable, so the box stays disabled for the
        // whole run.
        ui->canMonitorCheckBox->setEnabled(false);
        ui->canMonitorCheckBox->setToolTip(QStringLiteral("监控不可用：%1").arg(ipcReceiver->listenError()));
    }
    connect(pluginSelection, &PluginSelection::selectedPlugin, this, &MainWindow::slotSelectedPlugin);

    // Creates the record folder and any missing parents; an existing folder is left as it is.
    QDir().mkpath(RecordDir);

    connect(ui->can0DataFilterButton, &QPushButton::clicked, idFilter0, &QWidget::show);
    connect(ui->can0DataClearButton, &QPushButton::clicked, can0Monitor, &CanMonitorTable::doClear);
    connect(ui->can0DataPauseButton, &QPushButton::clicked, can0Monitor, &CanMonitorTable::doPause);
    connect(ui->can0DataSaveButton, &QPushButton::clicked, can0Monitor, &CanMonitorTable::doSave);
    // Clear empties both the monitor table and the channel's overview views.
    connect(ui->can0DataClearButton, &QPushButton::clicked, this, [this] { channelViews->channelView(0)->clearViews(); });
    connect(ui->can1DataFilterButton, &QPushButton::clicked, idFilter1, &QWidget::show);
    connect(ui->can1DataClearButton, &QPushButton::clicked, this, [this] { channelViews->channelView(1)->clearViews(); });
    connect(ui->can1DataClearButton, &QPushButton::clicked, can1Monitor, &CanMonitorTable::doClear);
    connect(ui->can1DataPauseButton, &QPushButton::clicked, can1Monitor, &CanMonitorTable::doPause);
    connect(ui->can1DataSaveButton, &QPushButton::clicked, can1Monitor, &CanMonitorTable::doSave);
    connect(ui->canOperateAction, &QAction::triggered, ui->canOperateDockWidget, &QWidget::show);
    connect(ui->ecuConfigAction, &QAction::triggered, ecuTypeDialog, &QWidget::show);
    connect(ui->canConfigAction, &QAction::triggered, canParameter, &QWidget::show);
    connect(ui->funcConfigAction, &QAction::triggered, featureAssemble, &QWidget::show);
    connect(ui->busStatusAction, &QAction::triggered, busStatus, &QWidget::show);
    // The speed and rpm outputs can be switched only while the bus really runs.
    connect(ui->canStartButton, &QPushButton::clicked, this, [this]() {
        const bool running = ui->canStartButton->isChecked();
        ui->rpmCheckBox->setEnabled(running);
        ui->speedCheckBox->setEnabled(running);
    });
    // Both the window's ECU label and the feature assembly follow an ECU type change.
    connect(ecuTypeDialog, &EcuTypeParameter::ecuTypeChanged, this, &MainWindow::doEcuTypeChanged);
    connect(ecuTypeDialog, &EcuTypeParameter::ecuTypeChanged, featureAssemble,
            &EcuFeatureAssemble::doEcuTypeChanged);
    // These modules live on the window's thread; doProcessSendData posts each frame to the
    // router's thread.
    connect(canParameter, &CanBusParameter::sendData, this, &MainWindow::doProcessSendData);
    connect(featureAssemble, &EcuFeatureAssemble::sendData, this, &MainWindow::doProcessSendData);
    connect(canOperation, &CanBusOperation::sendData, this, &MainWindow::doProcessSendData);
    connect(router, &CanTrafficRouter::monitorDataReady, this, &MainWindow::doMonitorDataReady);
    connect(router, &CanTrafficRouter::sendFailed, this, [this](int channel, const QString &reason) {
        statusBar()->showMessage(QStringLiteral("CAN%1 发送失败：%2").arg(channel).arg(reason),
                                 SendFailureMessageMs);
    });
    // Each filter change posts the channel's current mode and ranges to the router.
    connect(idFilter0, &CanIdFiltrator::filterChanged, this, [this] { pushIdFilter(0); });
    connect(idFilter1, &CanIdFiltrator::filterChanged, this, [this] { pushIdFilter(1); });
    // The ACC slot (connected earlier) enables or disables the start button first; passing on
    // checked true then starts the bus when the start button reads CanStartText, and false stops
    // it when it reads CanStopText.
    connect(ui->accSwitchButton, &QPushButton::clicked, this,
            [this](bool checked) { emit ui->canStartButton->clicked(checked); });
    connect(canParameter, &CanBusParameter::deviceInfo, this, &MainWindow::doDeviceInfo);
    // Feature events reach the log while it is not paused.
    eventLog->setEventSource([this]() {
        return connect(featureAssemble, &EcuFeatureAssemble::eventInfo, this, &MainWindow::doEventInfo);
    });
    connect(featureAssemble, &EcuFeatureAssemble::featureTypeChanged, this,
            &MainWindow::doFeatureTypeChanged);
    connect(canParameter, &CanBusParameter::canError, this, &MainWindow::doProcessErrorData);
    connect(canParameter, &CanBusParameter::maxRowsValueChanged, this,
            [this](int value) { setMaxRows(value); });
    connect(secTimer, &QTimer::timeout, this, &MainWindow::doSecTimeout);
    connect(monitorRefreshTimer, &QTimer::timeout, this, &MainWindow::doMonitorRefreshTimeout);

    // setValue does not emit sliderMoved, so the label is drawn explicitly just below.
    ui->baseRpmVerticalSlider->setRange(0, 3500);
    ui->baseRpmVerticalSlider->setValue(InitialBaseRpm);
    showBaseRpm(InitialBaseRpm);

    ui->shortcatTipLabel->setText(QStringLiteral("快捷键..."));
    ui->shortcatTipLabel->setToolTip(
        QStringLiteral("模拟ECU 需先配置好ECU配置后才可操作\nF2：打开Record目录;"));

    plugins->initFeaturesPlugin(ui->logManagerMenu);
    // Runs from the event loop after the constructor returns, with StartDelayMs of delay.
    QTimer::singleShot(StartDelayMs, this, &MainWindow::loadProductWizard);
}

MainWindow::~MainWindow()
{
    // The decoding and the plot go first: the views they watch are torn down below.
    removeMonitorSink(signalPlot);
    removeMonitorSink(decoding);
    // Deleting a child of the window removes it from the window's children, so the QMainWindow
    // destructor does not delete it a second time.
    delete signalPlot;
    delete decoding;
    // Closed only when open.
    if (device->isOpen())
        device->close();
    delete ecuTypeDialog;
    delete featureAssemble;
    delete canParameter;
    delete canOperation;
    delete idFilter0;
    delete idFilter1;
    // The traffic core ends before the tables and the feed it hands rows to.
    traffic->stop();
    delete can0Monitor;
    delete can1Monitor;
    delete busStatus;
    delete eventLog;
    delete secTimer;
    delete monitorRefreshTimer;
    // Deleted last, after every object that was handed its widgets.
    delete ui;
}

void MainWindow::runInTrafficThread(const std::function<void()> &work)
{
    // Blocks the window thread until work has run, so work may refer to the caller's locals.
    traffic->runAndWait(work);
}

void MainWindow::pushIdFilter(int channel)
{
    CanIdFiltrator *filter = canIdFiltrator(channel);
    // Mode and ranges are read here on the window's thread and copied into the lambda, which runs
    // on the router's thread.
    const int mode = filter->mode();
    const QList<CanIdRange> ranges = filter->activeRanges();
    QMetaObject::invokeMethod(router, [r = router, channel, mode, ranges] { r->setIdFilter(channel, mode, ranges); });
}

void MainWindow::on_canStartButton_clicked(bool checked)
{
    // A false click while the text reads CanStartText does nothing, so repeated stop requests are
    // harmless.
    if (checked && ui->canStartButton->text() == CanStartText)
        startBus();
    else if (ui->canStartButton->text() == CanStopText)
        stopBus();
}

void MainWindow::startBus()
{
    // On failure the button text stays CanStartText and nothing else changes; choosing "更新插件"
    // opens the plugin list, whose selection reaches slotSelectedPlugin.
    if (!canParameter->openDevice()) {
        ui->canStartButton->setChecked(false);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"),
                        QStringLiteral("CAN设备打开失败 !\n说明：检测设备或接线是否正常，若正常仍然打开失败，"
                                       "则可尝试更新其他插件后，再尝试打开。"),
                        QMessageBox::NoButton, this);
        box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        QAbstractButton *update = box.addButton(QStringLiteral("更新插件"), QMessageBox::AcceptRole);
        box.exec();
        if (box.clickedButton() == update)
            pluginSelection->show();
        return;
    }
    ui->canStartButton->setChecked(true);
    ui->canStartButton->setText(CanStopText);
    // The engine phase restarts with each start, and secTimer then steps it every EngineStepMs
    // (1000 ms).
    engine.resetPhase();
    secTimer->start(EngineStepMs);
    ecuTypeDialog->controlStateChanged(true, true, true);
    featureAssemble->controlStateChanged(true, true, true);
    canOperation->setCanState(true, true, true);
    // Each running channel gets the per-second frame limit configured in CanBusParameter.
    busStatus->setChannelState(0, true, canParameter->maxFrameCountInSecond(0));
    busStatus->setChannelState(1, true, canParameter->maxFrameCountInSecond(1));
    plugins->setBusRunning(true);
}

void MainWindow::stopBus()
{
    // Mirrors startBus step for step; the engine panel keeps its last values until ACC is turned
    // off.
    canParameter->closeDevice();
    ui->canStartButton->setChecked(false);
    ui->canStartButton->setText(CanStartText);
    secTimer->stop();
    ecuTypeDialog->controlStateChanged(false, false, false);
    featureAssemble->controlStateChanged(false, false, false);
    canOperation->setCanState(false, false, false);
    busStatus->setChannelState(0, false, IdleFrameCeiling);
    busStatus->setChannelState(1, false, IdleFrameCeiling);
    plugins->setBusRunning(false);
    // Lets the trace views react to the stop after all other controls are disabled.
    channelViews->busStopped();
}

void MainWindow::doMonitorDataReady()
{
    // Rows of one refresh cycle go into the tables together; more often than a view repaints
    // (CanMonitorTable::RepaintIntervalMs) would only cost the window time.
    if (!monitorRefreshTimer->isActive())
        monitorRefreshTimer->start(qMax(canParameter->refreshCycle(), CanMonitorTable::RepaintIntervalMs));
}

void MainWindow::doMonitorRefreshTimeout()
{
    refreshMonitors();
}

void MainWindow::refreshMonitors()
{
    // One take empties what the router handed over; everything below reads this one batch.
    const MonitorFeed::Batch batch = monitorFeed.take();
    for (int channel = 0; channel < MonitorFeed::ChannelCount; ++channel) {
        // Frame counts reach the bus status even while a table is paused.
        if (batch.frameCounts[size_t(channel)] != 0)
            busStatus->addFrameCount(channel, batch.frameCounts[size_t(channel)]);
        if (batch.dropped[size_t(channel)] != 0)
            qWarning() << "CAN" << channel << ": the window fell behind," << batch.dropped[size_t(channel)]
                       << "monitor rows were not shown";
        CanMonitorTable *monitor = monitorTable(channel);
        const QVector<MonitorRecord> &rows = batch.records[size_t(channel)];
        // A paused table skips the rows for good, but the sinks below still get the whole batch.
        if (!monitor->isPaused())
            monitor->addRows(rows.constData(), rows.size());
    }
    for (MonitorSink *sink : qAsConst(monitorSinks))
        sink->takeBatch(batch);
}

void MainWindow::addMonitorSink(MonitorSink *sink)
{
    // Null and already registered sinks are ignored, so each sink is fed at most once per batch.
    if (sink && !monitorSinks.contains(sink))
        monitorSinks.append(sink);
}

void MainWindow::removeMonitorSink(MonitorSink *sink)
{
    // Removing a sink that was never added does nothing.
    monitorSinks.removeAll(sink);
}

void MainWindow::doProcessSendData(int channel, CanBusData canData)
{
    // The router is the lambda's context object, so the send runs on the router's thread with its
    // own copy of canData.
    QMetaObject::invokeMethod(router, [r = router, channel, canData] { r->send(channel, canData); });
}

void MainWindow::doProcessErrorData(int channel, uint errCode, QByteArray passive, uchar arLost)
{
    Q_UNUSED(channel)
    Q_UNUSED(errCode)
    Q_UNUSED(passive)
    Q_UNUSED(arLost)
    // The router counts the error in the channel's load. The bus stops as if the operator had
    // pressed "CAN停止".
    QTimer::singleShot(ErrorStopDelayMs, this, [this]() { emit ui->canStartButton->clicked(false); });
}

void MainWindow::doDeviceInfo(QString type, int devtype, int devid)
{
    Q_UNUSED(devtype)
    ui->canTabWidget->setTabText(0, QStringLiteral("%1 设备:%2 通道 0").arg(type).arg(devid));
    ui->canTabWidget->setTabText(1, QStringLiteral("%1 设备:%2 通道 1").arg(type).arg(devid));
}

void MainWindow::doEcuTypeChanged(QString ecuBrand, QString engineVendor)
{
    const QString text = ecuBrand + QStringLiteral("-") + engineVendor;
    ui->ecuTypeLabel->setEnabled(!text.isEmpty());
    if (!text.isEmpty())
        ui->ecuTypeLabel->setText(QStringLiteral("ECU类型：%1").arg(text));
    // A new ECU type hides the lock and tired boxes; doFeatureTypeChanged shows them again when
    // their features are switched on.
    ui->lockGroupBox->hide();
    ui->tiredGroupBox->hide();
}

void MainWindow::setMaxRows(int rows)
{
    // Kept for maxRows() and for the auto-save tooltip.
    rowLimit = rows;
    can0Monitor->setMaxRows(rows);
    can1Monitor->setMaxRows(rows);
    eventLog->setMaxRows(rows);
}

void MainWindow::doEventInfo(FeatureType type, QString info)
{
    eventLog->addEvent(type, info);
}

void MainWindow::on_eventVisibleButton_clicked()
{
    // The label is the state: EventShowText means the box is hidden, so a click shows it and
    // switches the label; any other label hides the box and sets EventShowText.
    const bool show = ui->eventVisibleButton->text() == EventShowText;
    ui->eventVisibleButton->setText(show ? EventHideText : EventShowText);
    ui->eventGroupBox->setVisible(show);
}

void MainWindow::on_eventInfoClearButton_clicked()
{
    eventLog->doClear();
}

void MainWindow::on_eventInfoPauseButton_clicked()
{
    eventLog->doPause();
}

void MainWindow::on_eventInfoSaveButton_clicked()
{
    eventLog->doSave();
}

void MainWindow::on_triggerButton_clicked()
{
    featureAssemble->eolTrigger();
}

void MainWindow::doFeatureTypeChanged(FeatureType type, QString info, bool checked)
{
    // Only five feature types change the window; the rest fall through to default.
    switch (type) {
    case FTypeLoanLock:
        ui->vehicleVendorLabel->setText(info);
        ui->lockGroupBox->setVisible(checked);
        break;
    case FTypeTiredDriver:
        ui->tiredGroupBox->setVisible(checked);
        break;
    case FTypeEcuOta:
    case FTypeEolTrigs:
        showSharedFeatureBox(type, info, checked);
        break;
    case FTypeCondTrigs:
        ui->condTrigClassLabel->setText(info);
        ui->condTrigsGroupBox->setVisible(checked);
        break;
    default:
        break;
    }
}

void MainWindow::showSharedFeatureBox(FeatureType type, const QString &info, bool checked)
{
    // OTA and EOL share one box, owned by the one switched on last. A summary of the other one
    // while it is off (its version or identifiers edited) leaves the box to its owner.
    if (!checked && type != sharedBoxOwner)
        return;
    // Example: OTA on takes the box; EOL on takes it over with the title EOL终端; an OTA summary
    // with checked false now returns early; EOL off empties the owner and hides the box.
    sharedBoxOwner = checked ? type : UnknownFeatureType;
    ui->otaLabel->setText(info);
    ui->otaGroupBox->setTitle(type == FTypeEcuOta ? QStringLiteral("OTA升级") : QStringLiteral("EOL终端"));
    ui->otaGroupBox->setVisible(checked);
}

int MainWindow::engineSpeedCeiling() const
{
    // The assembled features set the highest rpm the simulator may reach.
    return featureAssemble->maxRpm();
}

void MainWindow::doSecTimeout()
{
    int minRpm = 0;
    // brakeRpm reports whether braking is on and, if so, writes its lower rpm bound into minRpm.
    const bool braking = canParameter->brakeRpm(&minRpm);
    const int rpm = engine.step(baseRpm, engineSpeedCeiling(), braking, minRpm);

    ui->rpmDial->setValue(rpm);
    ui->rpmCheckBox->setText(QStringLiteral("实时转速：%1 rpm").arg(rpm));
    // The dial always shows the simulated rpm; it is written to the bus only while its box is
    // checked.
    if (ui->rpmCheckBox->isChecked())
        canParameter->setRpm(rpm);

    // Speed is derived from the rpm of this step, so the two always agree.
    const double speed = EngineSimulator::vehicleSpeedKmh(rpm);
    if (ui->speedCheckBox->isChecked())
        canParameter->setSpeed(speed);
    ui->speedLcdNumber->setDigitCount(5);
    ui->speedLcdNumber->display(speed);
    // Width 4 with five significant digits: 62.5 prints as 62.5 and 3.14159 as 3.1416.
    ui->speedCheckBox->setText(QStringLiteral("实时车速：%1 km/h").arg(speed, 4, 'g', 5));

    // isHidden is true only for an explicitly hidden box, so the tired-driver clock keeps running
    // while the window is minimized.
    if (!ui->tiredGroupBox->isHidden()) {
        featureAssemble->tiredDriverTick(ui->speedCheckBox->isChecked(), speed);
        ui->runTimeLabel->setText(QStringLiteral("运行：%1").arg(featureAssemble->runTimeText()));
        ui->restTimeLabel->setText(QStringLiteral("休息：%1").arg(featureAssemble->restTimeText()));
    }
}

void MainWindow::on_accSwitchButton_clicked()
{
    // The label is read before it flips: monitoring may be enabled only while ACC goes off, and
    // on_canMonitorCheckBox_clicked disables ACC while monitoring, so the two exclude each other.
    ui->canMonitorCheckBox->setEnabled(ipcAvailable && ui->accSwitchButton->text() != AccOnText);
    if (ui->accSwitchButton->text() == AccOnText) {
        ui->accSwitchButton->setText(AccOffText);
        ui->accSwitchButton->setChecked(true);
        ui->canStartButton->setEnabled(true);
    } else {
        ui->accSwitchButton->setText(AccOnText);
        ui->accSwitchButton->setChecked(false);
        ui->canStartButton->setEnabled(false);
        // Only the display is zeroed; startBus resets the engine phase at the next start.
        clearEnginePanel();
    }
}

void MainWindow::clearEnginePanel()
{
    ui->speedLcdNumber->display(0);
    ui->rpmDial->setValue(0);
    ui->rpmCheckBox->setText(QStringLiteral("实时转速：%1 rpm").arg(0));
    ui->speedCheckBox->setText(QStringLiteral("实时车速：%1 km/h").arg(0));
}

void MainWindow::on_igSwitchButton_clicked() {}

void MainWindow::on_baseRpmVerticalSlider_sliderMoved(int position)
{
    // The new base value takes effect at the next doSecTimeout, from a fresh phase.
    engine.resetPhase();
    baseRpm = position;
    showBaseRpm(position);
}

void MainWindow::showBaseRpm(int rpm)
{
    // Written vertically: one character per line.
    const QString text = QStringLiteral("%1rpm").arg(rpm, 4, 10, QLatin1Char('0'));
    QStringList lines;
    for (const QChar ch : text)
        lines << QString(ch);
    ui->baseRpmLabel->setText(lines.join(QLatin1Char('\n')));
}

QScrollArea *MainWindow::scrolling(QWidget *content)
{
    // The area belongs to the window and takes over content; widgetResizable stretches content to
    // the area's width.
    auto *area = new QScrollArea(this);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidget(content);
    return area;
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Fitting happens on the first show only, so later resizes by the user stay.
    if (fittedToScreen)
        return;
    fittedToScreen = true;
    // Never taller or wider than the screen the window opens on.
    if (const QScreen *screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        // The frame size (title bar and borders) is subtracted so the whole frame fits the
        // available area.
        const QSize frame = frameGeometry().size() - geometry().size();
        // Example: 1400 x 900 on an available 1280 x 680 with a 16 x 39 frame gives 1264 x 641,
        // moved to the top-left of the available area.
        const QSize fit(qMin(width(), available.width() - frame.width()),
                        qMin(height(), available.height() - frame.height()));
        if (fit != size()) {
            resize(fit);
            move(available.topLeft());
        }
    }
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F2) {
        // RecordDir keeps its "./" here; cleanPath removes it for the message.
        const QString folder = QStringLiteral("%1/%2").arg(QDir::currentPath(), RecordDir);
        // Without a file manager the desktop cannot open the folder: say where it is instead.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            statusBar()->showMessage(
                QStringLiteral("无法打开文件夹（没有可用的文件管理器）：%1").arg(QDir::cleanPath(QDir(folder).absolutePath())),
                SendFailureMessageMs);
    }
    // Every key, F2 included, still reaches the base handler.
    QMainWindow::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The tools' parameters pass through saveOrLoadParams before the close, which is always
    // accepted.
    if (canOperation)
        canOperation->saveOrLoadParams(1);
    event->accept();
}

void MainWindow::on_canMonitorCheckBox_clicked(bool checked)
{
    // Posted to the receiver's thread; the ACC switch stays disabled while monitoring is on.
    QMetaObject::invokeMethod(ipcReceiver, [r = ipcReceiver, checked] { r->setMonitoringEnabled(checked); });
    ui->accSwitchButton->setEnabled(!checked);
}

void MainWindow::slotSelectedPlugin(QString pluginPath)
{
    // Reached after "更新插件" in startBus opens the plugin selection.
    PluginSelection::updateDriver(device, pluginPath, this);
}

void MainWindow::loadProductWizard()
{
    // The wizard gets the tab widgets of the CAN tools and of the feature assembly, after the
    // window is built.
    ProductWizard::run(this, canOperation->tabWidget(), featureAssemble->tabWidget());
}
