#include "can/plugincanbackend.h"

#include <QCanBus>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>

namespace
{

constexpr int MaxClassicPayload = 8;
constexpr int ConnectTimeoutMs = 2500;
constexpr quint32 MaxStandardId = 0x7FF;

} // namespace

PluginCanBackend::PluginCanBackend(const QString &plugin, const QString &interfaceName, int bitRateKbps,
                                   QObject *parent)
    : CanChannelBackend(parent), plugin(plugin), interfaceName(interfaceName), bitRateKbps(bitRateKbps)
{
}

PluginCanBackend::~PluginCanBackend()
{
    close();
}

bool PluginCanBackend::open(QString *errorText)
{
    close();
    QString createError;
    device.reset(QCanBus::instance()->createDevice(plugin, interfaceName, &createError));
    if (!device) {
        *errorText = QStringLiteral("无法创建 %1 设备 %2：%3").arg(plugin, interfaceName, createError);
        return false;
    }
    // Where the plugin can set the bit rate it does so while connecting; a plugin or system that
    // refuses (SocketCAN without privileges, an interface already up) only logs it, and the rate the
    // system configured stays in force.
    if (bitRateKbps > 0)
        device->setConfigurationParameter(QCanBusDevice::BitRateKey, bitRateKbps * 1000);

    bool connected = device->connectDevice();
    if (connected && device->state() == QCanBusDevice::ConnectingState) {
        // Some plugins connect asynchronously: wait a bounded time for the outcome.
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(device.get(), &QCanBusDevice::stateChanged, &loop,
                [&loop](QCanBusDevice::CanBusDeviceState s) {
                    if (s != QCanBusDevice::ConnectingState)
                        loop.quit();
                });
        timeout.start(ConnectTimeoutMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    connected = connected && device->state() == QCanBusDevice::ConnectedState;
    if (!connected) {
        *errorText =
            QStringLiteral("无法打开 %1 设备 %2：%3").arg(plugin, interfaceName, device->errorString());
        device.reset();
        return false;
    }
    connect(device.get(), &QCanBusDevice::framesReceived, this, &PluginCanBackend::doFramesReceived);
    connect(device.get(), &QCanBusDevice::errorOccurred, this, &PluginCanBackend::doErrorOccurred);
    connect(device.get(), &QCanBusDevice::stateChanged, this, &PluginCanBackend::doStateChanged);
    opened = true;
    return true;
}

void PluginCanBackend::close()
{
    opened = false;
    if (!device)
        return;
    disconnect(device.get(), nullptr, this, nullptr);
    if (device->state() != QCanBusDevice::UnconnectedState)
        device->disconnectDevice();
    device.release()->deleteLater();
}

bool PluginCanBackend::write(const CanBusData &frame, QString *errorText)
{
    if (!opened || !device || device->state() != QCanBusDevice::ConnectedState) {
        *errorText = QStringLiteral("%1 设备 %2 未打开").arg(plugin, interfaceName);
        return false;
    }
    const bool extended = frame.frameType == CanBusTypes::ExtendedFrame;
    // The program sends identifiers 0x800..0xFFFF as standard frames; an 11-bit identifier field
    // carries their low 11 bits, as an adapter does (Qt's plugins refuse such a frame as invalid).
    const quint32 id = extended ? frame.canid : (frame.canid & MaxStandardId);
    if (id != frame.canid)
        qDebug() << plugin << interfaceName << "standard frame id" << Qt::hex << frame.canid << "sent as"
                 << id;
    QCanBusFrame out(id, frame.data);
    out.setExtendedFrameFormat(extended);
    if (frame.frameFormat == CanBusTypes::RemoteFrame)
        out.setFrameType(QCanBusFrame::RemoteRequestFrame);
    if (!device->writeFrame(out)) {
        *errorText = device->errorString();
        return false;
    }
    return true;
}

void PluginCanBackend::doFramesReceived()
{
    if (!device)
        return;
    const QVector<QCanBusFrame> frames = device->readAllFrames();
    QList<CanBusData> out;
    out.reserve(frames.size());
    int errorFrames = 0;
    uint errorClasses = 0;
    for (const QCanBusFrame &in : frames) {
        if (in.frameType() == QCanBusFrame::ErrorFrame) {
            ++errorFrames; // counted for the monitors; no identifier or payload for the program
            errorClasses |= uint(in.error());
            continue;
        }
        if (in.frameType() != QCanBusFrame::DataFrame && in.frameType() != QCanBusFrame::RemoteRequestFrame)
            continue; // invalid frames carry nothing
        if (in.payload().size() > MaxClassicPayload)
            continue; // CAN FD payloads do not fit the adapter's frame record
        CanBusData frame;
        frame.canid = in.frameId();
        frame.frameType =
            in.hasExtendedFrameFormat() ? CanBusTypes::ExtendedFrame : CanBusTypes::StandardFrame;
        frame.frameFormat = in.frameType() == QCanBusFrame::RemoteRequestFrame ? CanBusTypes::RemoteFrame
                                                                               : CanBusTypes::DataFrame;
        frame.data = in.payload();
        out.append(frame);
    }
    if (errorFrames > 0) {
        emit errorFramesReceived(errorFrames, errorClasses);
        checkBusStatus();
    }
    if (!out.isEmpty())
        emit framesReceived(out);
}

void PluginCanBackend::checkBusStatus()
{
    // Plugins that know the controller's state are asked after each error; the state is not signalled.
    if (!device || !device->hasBusStatus())
        return;
    const int status = int(device->busStatus());
    if (status == busStatus)
        return;
    busStatus = status;
    emit busStateChanged(status);
}

void PluginCanBackend::doErrorOccurred(QCanBusDevice::CanBusError error)
{
    if (!opened || !device || error == QCanBusDevice::NoError)
        return;
    qWarning() << plugin << interfaceName << "error" << error << device->errorString();
    checkBusStatus();
    emit failed(DeviceErrorCode | uint(error), device->errorString(), false);
}

void PluginCanBackend::doStateChanged(QCanBusDevice::CanBusDeviceState state)
{
    if (!opened || state != QCanBusDevice::UnconnectedState)
        return;
    opened = false;
    qWarning() << plugin << interfaceName << "dropped to unconnected";
    emit failed(ConnectionLostCode, QStringLiteral("%1 设备 %2 连接已断开").arg(plugin, interfaceName), true);
}
