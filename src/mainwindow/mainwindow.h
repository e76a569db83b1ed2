#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "can/canbusdata.h"
#include "can/monitorfeed.h"
#include "features/featuretype.h"
#include "simulation/enginesimulator.h"

#include <QList>
#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>

class CanBusDevice;
class CanBusOperation;
class CanBusParameter;
class CanBusStatus;
class CanIdFiltrator;
class CanMonitorTable;
class CanTrafficRouter;
class CanUpgradeController;
class EcuFeatureAssemble;
class EcuFeatureHub;
class EcuTypeParameter;
class EventLogTable;
class FeaturePluginHost;
class IPCMonitorReceiver;
class MonitorSink;
class PluginSelection;
class PlaybackPlayer;
class QScrollArea;
class SignalPlotDialog;
class TraceDecoding;
class TrafficThread;
class TraceViews;

namespace Ui
{
class MainWindow;
}

// The program's one window. It owns the traffic core (device, router, feature hub, upgrade and
// playback, on the traffic thread) and every dialog, wires the two together, starts and stops the
// bus, and shows the rows the router hands over at each refresh of the monitors.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int EngineStepMs = 1000;
    static constexpr int ErrorStopDelayMs = 300;
    static constexpr int StartDelayMs = 100;
    static constexpr int InitialBaseRpm = 1750;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    CanBusDevice *canBusDevice() const { return device; }
    CanTrafficRouter *trafficRouter() const { return router; }
    EcuFeatureHub *featureHub() const { return hub; }
    CanUpgradeController *upgradeController() const { return upgrade; }
    PlaybackPlayer *playbackPlayer() const { return player; }
    CanBusParameter *canBusParameter() const { return canParameter; }
    EcuTypeParameter *ecuTypeParameter() const { return ecuTypeDialog; }
    EcuFeatureAssemble *ecuFeatureAssemble() const { return featureAssemble; }
    CanBusOperation *canBusOperation() const { return canOperation; }
    int maxRows() const { return rowLimit; }
    CanBusStatus *canBusStatus() const { return busStatus; }
    CanIdFiltrator *canIdFiltrator(int channel) const { return channel == 0 ? idFilter0 : idFilter1; }
    CanMonitorTable *monitorTable(int channel) const { return channel == 0 ? can0Monitor : can1Monitor; }
    EventLogTable *eventLogTable() const { return eventLog; }

    // Runs work on the traffic thread and waits for it (tests and scripted runs use it to read core state).
    void runInTrafficThread(const std::function<void()> &work);
    // Takes the rows and counts the router has handed over now, instead of at the next refresh.
    void refreshMonitors();
    // Consumers of every batch the window takes (overview, J1939, recording, decoders), in the order added.
    void addMonitorSink(MonitorSink *sink);
    void removeMonitorSink(MonitorSink *sink);
    // Overview, J1939 view, quick filter and recording beside the two traces.
    TraceViews *traceViews() const { return channelViews; }
    // DBC decoding beside the traces, and the signal plot fed with the same batches.
    TraceDecoding *traceDecoding() const { return decoding; }
    SignalPlotDialog *signalPlotDialog() const { return signalPlot; }

public slots:
    // A frame for the bus from a module of the window's thread; the router writes it.
    void doProcessSendData(int channel, CanBusData canData);
    void doProcessErrorData(int channel, uint errCode, QByteArray passive, uchar arLost);
    void doDeviceInfo(QString type, int devtype, int devid);
    void doEcuTypeChanged(QString ecuBrand, QString engineVendor);
    void doSecTimeout();
    // The router holds new rows: they are shown at the end of the refresh cycle.
    void doMonitorDataReady();
    void doMonitorRefreshTimeout();
    // One feature event into the event log (connected while the event log is not paused).
    void doEventInfo(FeatureType type, QString info);
    // A feature switched on or off, or its summary changed: its group box and label follow.
    void doFeatureTypeChanged(FeatureType type, QString info, bool checked);
    void slotSelectedPlugin(QString pluginPath);
    void loadProductWizard();

private slots:
    void on_canStartButton_clicked(bool checked);
    void on_accSwitchButton_clicked();
    void on_igSwitchButton_clicked();
    void on_baseRpmVerticalSlider_sliderMoved(int position);
    void on_eventVisibleButton_clicked();
    void on_eventInfoClearButton_clicked();
    void on_eventInfoPauseButton_clicked();
    void on_eventInfoSaveButton_clicked();
    void on_triggerButton_clicked();
    void on_canMonitorCheckBox_clicked(bool checked);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void startBus();
    void stopBus();
    void showBaseRpm(int rpm);
    void clearEnginePanel();
    int engineSpeedCeiling() const;
    void setMaxRows(int rows);
    void showSharedFeatureBox(FeatureType type, const QString &info, bool checked);

    void pushIdFilter(int channel);
    QScrollArea *scrolling(QWidget *content);

    Ui::MainWindow *ui;
    FeaturePluginHost *plugins;
    // The traffic core: created first, on the window's thread, then moved to its own thread.
    std::unique_ptr<TrafficThread> traffic;
    MonitorFeed monitorFeed;
    CanBusDevice *device;
    CanTrafficRouter *router;
    EcuFeatureHub *hub;
    CanUpgradeController *upgrade;
    PlaybackPlayer *player;
    IPCMonitorReceiver *ipcReceiver;
    bool ipcAvailable = false;
    PluginSelection *pluginSelection;
    EcuTypeParameter *ecuTypeDialog;
    EcuFeatureAssemble *featureAssemble;
    CanBusParameter *canParameter;
    CanBusOperation *canOperation;
    CanBusStatus *busStatus;
    CanIdFiltrator *idFilter0;
    CanIdFiltrator *idFilter1;
    CanMonitorTable *can0Monitor;
    CanMonitorTable *can1Monitor;
    EventLogTable *eventLog;
    TraceViews *channelViews;
    TraceDecoding *decoding = nullptr;
    SignalPlotDialog *signalPlot = nullptr;
    QList<MonitorSink *> monitorSinks;
    QTimer *secTimer;
    QTimer *monitorRefreshTimer;
    EngineSimulator engine;
    int baseRpm = InitialBaseRpm;
    int rowLimit = 0;
    bool fittedToScreen = false;
    FeatureType sharedBoxOwner = UnknownFeatureType; // OTA or EOL, whichever otaGroupBox shows
};

#endif // MAINWINDOW_H
