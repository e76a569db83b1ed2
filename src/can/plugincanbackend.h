#ifndef PLUGINCANBACKEND_H
#define PLUGINCANBACKEND_H

#include "can/canchannelbackend.h"

#include <QCanBusDevice>
#include <memory>

// One channel served by a Qt SerialBus plugin (socketcan, peakcan, ...): one QCanBusDevice on one
// interface of that plugin.
class PluginCanBackend : public CanChannelBackend
{
    Q_OBJECT
public:
    PluginCanBackend(const QString &plugin, const QString &interfaceName, int bitRateKbps,
                     QObject *parent = nullptr);
    ~PluginCanBackend() override;

    bool open(QString *errorText) override;
    void close() override;
    bool write(const CanBusData &frame, QString *errorText) override;

private:
    void doFramesReceived();
    void doErrorOccurred(QCanBusDevice::CanBusError error);
    void doStateChanged(QCanBusDevice::CanBusDeviceState state);
    void checkBusStatus();

    QString plugin;
    QString interfaceName;
    int bitRateKbps;
    std::unique_ptr<QCanBusDevice> device;
    bool opened = false;
    int busStatus = -1; // last reported QCanBusDevice::CanBusStatus
};

#endif // PLUGINCANBACKEND_H
