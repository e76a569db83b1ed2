#ifndef CANBUSDEVICEINFO_H
#define CANBUSDEVICEINFO_H

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The backends the adapter can be opened on, as (device type code, name) pairs for the device list:
// the virtual bus first, then SocketCAN when its plugin serves interfaces, then every other Qt CAN
// plugin that serves at least one interface. Codes are those of CanBusDevice::DeviceTypeCode.
class CanBusDeviceInfo
{
public:
    static QList<QPair<int, QString>> availablePorts();

    // Name shown for the virtual bus and for SocketCAN.
    static QString virtualBusName();
    static QString socketCanName();

    // The Qt plugin behind a device type code ("socketcan", "peakcan", ...); empty for the virtual
    // bus and for unknown codes.
    static QString pluginForType(int devtype);
    // The plugin's interfaces in natural order of their names (can2 before can10); empty with errorText set
    // when it serves none.
    static QStringList pluginInterfaces(const QString &plugin, QString *errorText = nullptr);

private:
    // Installed plugins other than socketcan and Qt's own virtualcan, sorted; code = base + index.
    static QStringList otherPlugins();
};

#endif // CANBUSDEVICEINFO_H
