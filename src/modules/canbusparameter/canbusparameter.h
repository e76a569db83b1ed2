#ifndef CANBUSPARAMETER_H
#define CANBUSPARAMETER_H

#include "can/canbusdata.h"
#include "modules/canbusparameter/canbusparametersettings.h"

#include <QDialog>

class CanBusDevice;
class QMessageBox;

namespace Ui
{
class CanBusParameter;
}

// "CAN配置": adapter and channel parameters, the engine frames' identifiers and templates, brake
// and clutch, the monitor row limit and the receive refresh cycle. Opens and closes the device
// for the main window and turns device errors into one message box and canError.
class CanBusParameter : public QDialog
{
    Q_OBJECT
public:
    enum SettingsMode { LoadCanParams = 0, SaveCanParams = 1, LoadAdditionInfo = 2, SaveAdditionInfo = 3 };
    static constexpr int LoadSettingsDelayMs = 500;

    CanBusParameter(CanBusDevice *device, QWidget *parent = nullptr);
    ~CanBusParameter() override;

    bool openDevice();
    void closeDevice();
    int refreshCycle() const;
    bool brakeRpm(int *minRpm) const;
    void setRpm(int rpm);
    void setSpeed(double kmh);
    int maxFrameCountInSecond(int channel) const;
    void accessSettings(int mode);

    // The shared error box, reused for every message (never more than one on screen).
    QMessageBox *errorBox() const { return messageBox; }

signals:
    void deviceInfo(QString type, int devtype, int devid);
    void sendData(int channel, CanBusData canData);
    void canError(int channel, uint errCode, QByteArray passive, quint8 arLost);
    void maxRowsValueChanged(int value);

public slots:
    void sendCanData(int channel, QString canid, QString data);
    void doCurrentIndex0Changed(int index);
    void doCurrentIndex1Changed(int index);

private:
    void doDeviceError(int channel, uint errCode, const QByteArray &passive, uchar arLost);
    void showError(const QString &text);
    void configureChannel(int channel);
    CanParamsSettings currentCanParams() const;
    void applyCanParams(const CanParamsSettings &params);

    Ui::CanBusParameter *ui;
    CanBusParameterSettings settings;
    CanBusDevice *device;
    QMessageBox *messageBox;
};

#endif // CANBUSPARAMETER_H
