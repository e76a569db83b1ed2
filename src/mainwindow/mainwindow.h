#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "can/canbusdata.h"
#include "features/featuretype.h"
#include "simulation/enginesimulator.h"

#include <QList>
#include <QMainWindow>
#include <QQueue>
#include <QTimer>

class CanBusDevice;
class CanBusOperation;
class CanBusParameter;
class CanBusStatus;
class CanIdFiltrator;
class CanMonitorTable;
class EcuFeatureAssemble;
class EcuTypeParameter;
class EventLogTable;

namespace Ui
{
class MainWindow;
}

// The program's one window and the switchboard of all CAN traffic: it owns the device and
// every dialog, starts and stops the bus, queues received batches and hands one per refresh
// tick to the monitors and features, and writes every frame a module wants to send.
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
    CanBusParameter *canBusParameter() const { return canParameter; }
    EcuTypeParameter *ecuTypeParameter() const { return ecuTypeDialog; }
    EcuFeatureAssemble *ecuFeatureAssemble() const { return featureAssemble; }
    CanBusOperation *canBusOperation() const { return canOperation; }
    int maxRows() const { return rowLimit; }
    int pendingBatchCount() const { return receiveQueue.size(); }
    CanBusStatus *canBusStatus() const { return busStatus; }
    CanIdFiltrator *canIdFiltrator(int channel) const { return channel == 0 ? idFilter0 : idFilter1; }
    CanMonitorTable *monitorTable(int channel) const { return channel == 0 ? can0Monitor : can1Monitor; }
    EventLogTable *eventLogTable() const { return eventLog; }

signals:
    // A received channel-0 frame that passed the ID filter, at the moment it is offered to the features.
    void channel0FrameOffered(CanBusData frame);

public slots:
    void processReceivedData(int channel, QList<CanBusData> &canDatas);
    void doProcessReceivedData(int channel, QList<CanBusData> &canDatas);
    void doProcessSendData(int channel, CanBusData canData);
    void doProcessErrorData(int channel, uint errCode, QByteArray passive, uchar arLost);
    void doDeviceInfo(QString type, int devtype, int devid);
    void doEcuTypeChanged(QString ecuBrand, QString engineVendor);
    void doSentErrorInfoShow(QString info);
    void doSecTimeout();
    void doReceiveQueueTimeout();
    // One feature event into the event log (connected while the event log is not paused).
    void doEventInfo(FeatureType type, QString info);
    // A feature switched on or off, or its summary changed: its group box and label follow.
    void doFeatureTypeChanged(FeatureType type, QString info, bool checked);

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

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct QueuedBatch {
        int channel;
        QList<CanBusData> frames;
    };

    void startBus();
    void stopBus();
    void showBaseRpm(int rpm);
    void clearEnginePanel();
    int engineSpeedCeiling() const;
    void setMaxRows(int rows);

    Ui::MainWindow *ui;
    CanBusDevice *device;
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
    QTimer *secTimer;
    QTimer *receiveQueueTimer;
    QQueue<QueuedBatch> receiveQueue;
    EngineSimulator engine;
    int baseRpm = InitialBaseRpm;
    int rowLimit = 0;
};

#endif // MAINWINDOW_H
