/*
 * Lists the CAN backends the program can open and maps device type codes back to Qt SerialBus
 * plugins and their interfaces. availablePorts() builds the device list from the installed
 * plugins, probing each one with pluginInterfaces() so that only plugins with interfaces appear.
 * pluginForType(), used by CanBusDevice::createBackend(), turns a code back into a plugin through
 * the same otherPlugins() order, so a code stays valid only while the set of installed plugins is
 * unchanged.
 */
#include "can/canbusdeviceinfo.h"

#include "can/canbusdevice.h"

#include <QCanBus>
#include <QCollator>
#include <QDebug>

#include <algorithm>

namespace
{

const char VirtualBusName[] = "VirtualCAN";
const char SocketCanName[] = "SocketCAN";
const char SocketCanPlugin[] = "socketcan";
// Qt's own virtual bus plugin is replaced by our client of the same bus.
const char QtVirtualCanPlugin[] = "virtualcan";

} // namespace

QString CanBusDeviceInfo::virtualBusName()
{
    return QString::fromLatin1(VirtualBusName);
}

QString CanBusDeviceInfo::socketCanName()
{
    return QString::fromLatin1(SocketCanName);
}

// Sorted so that the index, and with it the code 100 + index, does not depend on the order in
// which QCanBus reports plugins.
QStringList CanBusDeviceInfo::otherPlugins()
{
    QStringList plugins = QCanBus::instance()->plugins();
    plugins.removeAll(QString::fromLatin1(SocketCanPlugin));
    plugins.removeAll(QString::fromLatin1(QtVirtualCanPlugin));
    plugins.sort();
    return plugins;
}

QString CanBusDeviceInfo::pluginForType(int devtype)
{
    if (devtype == CanBusDevice::SocketCanType)
        return QCanBus::instance()->plugins().contains(QString::fromLatin1(SocketCanPlugin))
                   ? QString::fromLatin1(SocketCanPlugin)
                   : QString();
    // Codes below the plugin base other than SocketCAN, such as the virtual bus and ControlCAN,
    // have no plugin.
    if (devtype < CanBusDevice::OtherPluginTypeBase)
        return QString();
    const QStringList plugins = otherPlugins();
    // devtype 102 selects the third plugin of the sorted list; an index past its end gives an
    // empty name.
    const int index = devtype - CanBusDevice::OtherPluginTypeBase;
    return index < plugins.size() ? plugins.at(index) : QString();
}

QStringList CanBusDeviceInfo::pluginInterfaces(const QString &plugin, QString *errorText)
{
    QString error;
    const QList<QCanBusDeviceInfo> devices = QCanBus::instance()->availableDevices(plugin, &error);
    QStringList names;
    for (const QCanBusDeviceInfo &info : devices)
        names.append(info.name());
    // Natural order, so can2 comes before can10.
    QCollator collator(QLocale::c());
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(),
              [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    // When the plugin lists nothing and reports no error, a text of its own is supplied, so
    // callers always have a reason to show.
    if (names.isEmpty() && error.isEmpty())
        error = QStringLiteral("没有可用的接口");
    // errorText is cleared when interfaces exist, so a stale message never comes with a non-empty
    // list.
    if (errorText)
        *errorText = names.isEmpty() ? error : QString();
    return names;
}

QList<QPair<int, QString>> CanBusDeviceInfo::availablePorts()
{
    QList<QPair<int, QString>> ports;
    ports.append(qMakePair(int(CanBusDevice::VirtualCanType), virtualBusName()));

    const QStringList installed = QCanBus::instance()->plugins();
    if (installed.contains(QString::fromLatin1(SocketCanPlugin))) {
        QString error;
        if (!pluginInterfaces(QString::fromLatin1(SocketCanPlugin), &error).isEmpty())
            ports.append(qMakePair(int(CanBusDevice::SocketCanType), socketCanName()));
        else
            qInfo() << "SocketCAN not offered:" << error;
    }

    const QStringList others = otherPlugins();
    // Codes use the index in the full sorted list, so a skipped plugin leaves a gap: if the second
    // plugin has no interfaces, codes 100 and 102 are offered, which still matches pluginForType.
    for (int i = 0; i < others.size(); ++i) {
        QString error;
        if (!pluginInterfaces(others.at(i), &error).isEmpty())
            ports.append(qMakePair(CanBusDevice::OtherPluginTypeBase + i, others.at(i)));
        else
            qInfo() << "CAN plugin" << others.at(i) << "not offered:" << error;
    }
    // Always offered: whether the adapter's driver library is there shows when it opens.
    ports.append(qMakePair(int(CanBusDevice::ControlCanType), QStringLiteral("USBCAN (ControlCAN)")));
    return ports;
}
