#include "can/canbusdevice.h"

#include "can/canbusdeviceinfo.h"
#include "can/canchannelbackend.h"
#include "can/plugincanbackend.h"
#include "can/virtualcanclient.h"
#include "can/virtualcanline.h"

#include <QDebug>

namespace
{

constexpr int ChannelCount = 2;
constexpr int MaxPayload = 8;
constexpr quint32 MaxStandardId = 0x7FF;
constexpr quint32 MaxExtendedId = 0x1FFFFFFF;
constexpr char VcanHostEnv[] = "KESTREL_VCAN_HOST";
constexpr char VcanPortEnv[] = "KESTREL_VCAN_PORT";
const QHostAddress DefaultVcanHost(QHostAddress::LocalHost);
// Error-passive bytes of the error signal: receive and transmit error counters and the error
// code capture; a backend without those reports zeros.
constexpr int PassiveBytes = 3;

// SJA1000 bus timing (BTR0, BTR1) for a 16 MHz clock, the usual table of CAN adapters.
struct BusTiming {
    int kbps;
    quint8 btr0;
    quint8 btr1;
};
constexpr BusTiming BusTimings[] = {
    {1000, 0x00, 0x14}, {800, 0x00, 0x16}, {500, 0x00, 0x1C}, {250, 0x01, 0x1C}, {125, 0x03, 0x1C},
    {100, 0x04, 0x1C},  {50, 0x09, 0x1C},  {20, 0x18, 0x1C},  {10, 0x31, 0x1C},  {5, 0xBF, 0xFF},
};

const BusTiming *findTiming(int kbps)
{
    for (const BusTiming &t : BusTimings) {
        if (t.kbps == kbps)
            return &t;
    }
    return nullptr;
}

QString hexByte(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

bool validChannel(int channel)
{
    return channel >= 0 && channel < ChannelCount;
}

} // namespace

CanBusDevice::CanBusDevice(const QString &driverPath, QObject *parent)
    : QObject(parent), driverPath(driverPath), vcanHost(DefaultVcanHost),
      vcanBasePort(VirtualCanLine::DefaultPort)
{
    qRegisterMetaType<CanBusData>();
    qRegisterMetaType<QList<CanBusData>>();

    const QByteArray envHost = qgetenv(VcanHostEnv).trimmed();
    if (!envHost.isEmpty()) {
        const QHostAddress host(QString::fromLatin1(envHost));
        if (host.isNull())
            qWarning() << VcanHostEnv << "is not an IP address, using" << vcanHost.toString() << envHost;
        else
            vcanHost = host;
    }
    const QByteArray envPort = qgetenv(VcanPortEnv).trimmed();
    if (!envPort.isEmpty()) {
        bool ok = false;
        const uint port = envPort.toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            qWarning() << VcanPortEnv << "is not a port number, using" << vcanBasePort << envPort;
        else
            vcanBasePort = quint16(port);
    }

    for (int ch = 0; ch < ChannelCount; ++ch) {
        flushTimers[ch].setSingleShot(true);
        flushTimers[ch].setTimerType(Qt::PreciseTimer);
        connect(&flushTimers[ch], &QTimer::timeout, this, [this, ch] { flushChannel(ch); });
    }
}

CanBusDevice::~CanBusDevice()
{
    close();
}

bool CanBusDevice::dynamicLoad(bool load, const QString &path)
{
    Q_UNUSED(load)
    Q_UNUSED(path)
    return true;
}

void CanBusDevice::setAccessCode(int channel, uint code)
{
    if (validChannel(channel))
        config[channel].accessCode = code;
}

void CanBusDevice::setAccessMask(int channel, uint mask)
{
    if (validChannel(channel))
        config[channel].accessMask = mask;
}

void CanBusDevice::setFilterType(int channel, FilterType type)
{
    if (validChannel(channel))
        config[channel].filterType = type;
}

void CanBusDevice::setWorkMode(int channel, WorkMode mode)
{
    if (validChannel(channel))
        config[channel].workMode = mode;
}

void CanBusDevice::setBaudRate(int channel, int kbps)
{
    if (validChannel(channel))
        config[channel].baudKbps = kbps;
}

void CanBusDevice::setVirtualBusAddress(const QHostAddress &host, quint16 basePort)
{
    vcanHost = host;
    vcanBasePort = basePort;
}

int CanBusDevice::baudRate(int channel) const
{
    return validChannel(channel) ? config[channel].baudKbps : 0;
}

QString CanBusDevice::timer0(int kbps) const
{
    const BusTiming *t = findTiming(kbps);
    return t ? hexByte(t->btr0) : QString();
}

QString CanBusDevice::timer1(int kbps) const
{
    const BusTiming *t = findTiming(kbps);
    return t ? hexByte(t->btr1) : QString();
}

QString CanBusDevice::errorString() const
{
    return lastError;
}

bool CanBusDevice::isOpen() const
{
    return opened;
}

CanChannelBackend *CanBusDevice::createBackend(int devtype, int devid, int channel, QString *errorText)
{
    if (devid < 0) {
        *errorText = QStringLiteral("设备索引 %1 无效").arg(devid);
        return nullptr;
    }
    if (devtype == VirtualCanType) {
        const int port = int(vcanBasePort) + devid;
        if (port > 65535) {
            *errorText = QStringLiteral("虚拟总线端口 %1 超出范围").arg(port);
            return nullptr;
        }
        return new VirtualCanClient(vcanHost, quint16(port), channel, this);
    }

    const QString plugin = CanBusDeviceInfo::pluginForType(devtype);
    if (plugin.isEmpty()) {
        *errorText = QStringLiteral("不支持的设备类型 %1").arg(devtype);
        return nullptr;
    }
    QString listError;
    const QStringList interfaces = CanBusDeviceInfo::pluginInterfaces(plugin, &listError);
    const int index = 2 * devid + channel;
    if (index >= interfaces.size()) {
        *errorText =
            QStringLiteral("%1 设备 %2 需要接口 %3 和 %4，现有 %5 个接口%6")
                .arg(plugin)
                .arg(devid)
                .arg(2 * devid)
                .arg(2 * devid + 1)
                .arg(interfaces.size())
                .arg(interfaces.isEmpty() ? QStringLiteral("（%1）").arg(listError)
                                          : QStringLiteral("：") + interfaces.join(QLatin1Char(' ')));
        return nullptr;
    }
    return new PluginCanBackend(plugin, interfaces.at(index), config[channel].baudKbps, this);
}

bool CanBusDevice::open(int devtype, int devid)
{
    if (opened)
        close();
    lastError.clear();
    clock.start();
    for (int ch = 0; ch < ChannelCount; ++ch) {
        pending[ch].clear();
        flushTimers[ch].stop();
        sinceLastBatch[ch].invalidate();
        droppedFrames[ch] = 0;
    }

    for (int ch = 0; ch < ChannelCount; ++ch) {
        QString errorText;
        CanChannelBackend *backend = createBackend(devtype, devid, ch, &errorText);
        if (backend && !backend->open(&errorText)) {
            delete backend;
            backend = nullptr;
        }
        if (!backend) {
            lastError = QStringLiteral("通道%1：%2").arg(ch).arg(errorText);
            qWarning() << "CAN open failed:" << lastError;
            releaseBackends();
            return false;
        }
        backends[ch] = backend;
        connect(backend, &CanChannelBackend::framesReceived, this,
                [this, ch](const QList<CanBusData> &frames) { onFramesArrived(ch, frames); });
        connect(backend, &CanChannelBackend::failed, this,
                [this, ch](uint code, const QString &text, bool lost) {
                    onBackendFailure(ch, code, text, lost);
                });
    }
    opened = true;
    qInfo() << "CAN device opened, type" << devtype << "index" << devid;
    return true;
}

void CanBusDevice::releaseBackends()
{
    for (CanChannelBackend *&backend : backends) {
        if (!backend)
            continue;
        disconnect(backend, nullptr, this, nullptr);
        backend->close();
        // May be inside one of the backend's own signals: let it unwind first.
        backend->deleteLater();
        backend = nullptr;
    }
}

void CanBusDevice::close()
{
    releaseBackends();
    for (int ch = 0; ch < ChannelCount; ++ch) {
        flushTimers[ch].stop();
        pending[ch].clear();
    }
    opened = false;
}

bool CanBusDevice::write(int channel, uint canid, const QByteArray &data, FrameType type, FrameFormat format,
                         SendType sendType)
{
    if (!opened) {
        lastError = QStringLiteral("设备未打开");
        return false;
    }
    if (!validChannel(channel) || !backends[channel]) {
        lastError = QStringLiteral("通道 %1 不存在").arg(channel);
        return false;
    }
    if (config[channel].workMode == ListenOnlyMode) {
        lastError = QStringLiteral("通道%1处于只听模式，不能发送").arg(channel);
        return false;
    }
    if (data.size() > MaxPayload) {
        lastError = QStringLiteral("数据长度 %1 超过 8 字节").arg(data.size());
        return false;
    }

    CanBusData frame;
    frame.canid = canid;
    frame.frameType = type == ExtendedFrame || (type != StandardFrame && canid > MaxStandardId)
                          ? ExtendedFrame
                          : StandardFrame;
    frame.frameFormat = format == RemoteFrame ? RemoteFrame : DataFrame;
    frame.data = data;
    // An identifier above 29 bits cannot go on any bus. A standard frame keeps identifiers up to
    // 29 bits as given (the program sends 0x800..0xFFFF as standard frames), so peers see what it sent.
    if (canid > MaxExtendedId) {
        lastError = QStringLiteral("帧ID %1 超出范围").arg(canid, 0, 16);
        return false;
    }

    QString errorText;
    if (!backends[channel]->write(frame, &errorText)) {
        lastError = errorText;
        return false;
    }
    if (sendType == SelfReceive || sendType == SingleSelfReceive)
        onFramesArrived(channel, {frame}); // the adapter receives its own frame back
    return true;
}

quint32 CanBusDevice::nowTimeStamp() const
{
    return quint32(clock.nsecsElapsed() / 100000); // 0.1 ms units
}

void CanBusDevice::appendReceived(int channel, CanBusData frame, quint32 timeStamp)
{
    const ChannelConfig &cfg = config[channel];
    if (!acceptanceFilterPasses(cfg.accessCode, cfg.accessMask, cfg.filterType, frame))
        return;
    QList<CanBusData> &list = pending[channel];
    if (list.size() >= MaxPendingFrames) {
        ++droppedFrames[channel];
        return;
    }
    frame.timeStamp = timeStamp;
    frame.timeFlag = 1;
    frame.sendType = NormalSend;
    list.append(std::move(frame));
}

void CanBusDevice::onFramesArrived(int channel, const QList<CanBusData> &frames)
{
    if (!opened)
        return;
    const quint32 stamp = nowTimeStamp();
    for (const CanBusData &frame : frames)
        appendReceived(channel, frame, stamp);
    scheduleFlush(channel);
}

void CanBusDevice::scheduleFlush(int channel)
{
    if (pending[channel].isEmpty() || flushTimers[channel].isActive())
        return;
    const qint64 since =
        sinceLastBatch[channel].isValid() ? sinceLastBatch[channel].elapsed() : BatchIntervalMs;
    if (since >= BatchIntervalMs)
        flushChannel(channel); // first frame after a quiet spell goes out at once
    else
        flushTimers[channel].start(int(BatchIntervalMs - since));
}

void CanBusDevice::flushChannel(int channel)
{
    flushTimers[channel].stop();
    if (droppedFrames[channel] > 0) {
        qWarning() << "CAN channel" << channel << "dropped" << droppedFrames[channel]
                   << "received frames: the receive backlog is full";
        droppedFrames[channel] = 0;
    }
    if (pending[channel].isEmpty())
        return;
    QList<CanBusData> batch;
    batch.swap(pending[channel]);
    sinceLastBatch[channel].start();
    emit detailedData(channel, batch);
}

void CanBusDevice::onBackendFailure(int channel, uint errCode, const QString &text, bool lost)
{
    lastError = text;
    if (lost) {
        // Deliver what arrived before the loss, then stop: a device that no longer hears the
        // bus must not look open.
        for (int ch = 0; ch < ChannelCount; ++ch)
            flushChannel(ch);
        close();
    }
    qWarning() << "CAN channel" << channel << "error" << Qt::hex << errCode << text;
    emit error(channel, errCode, QByteArray(PassiveBytes, '\0'), 0);
}

bool CanBusDevice::acceptanceFilterPasses(uint code, uint mask, FilterType type, const CanBusData &frame)
{
    // Registers ACR0..ACR3 / AMR0..AMR3: ACR0 is the most significant byte of code.
    const bool extended = frame.frameType == ExtendedFrame;
    const quint32 rtr = frame.frameFormat == RemoteFrame ? 1 : 0;
    // A remote frame carries no data bytes to compare; missing bytes never reject.
    const int dataBytes = rtr ? 0 : frame.data.size();
    const quint32 d0 = dataBytes > 0 ? quint8(frame.data.at(0)) : 0;
    const quint32 d1 = dataBytes > 1 ? quint8(frame.data.at(1)) : 0;
    auto matches = [](quint32 value, quint32 acr, quint32 amr, quint32 compared) {
        return ((value ^ acr) & ~amr & compared) == 0;
    };

    if (type == SingleFilter) {
        if (extended) {
            // ID.28..ID.0 in bits 31..3, RTR in bit 2, bits 1..0 unused.
            const quint32 value = ((frame.canid & MaxExtendedId) << 3) | (rtr << 2);
            return matches(value, code, mask, 0xFFFFFFFCu);
        }
        // ID.10..ID.0 in bits 31..21, RTR in bit 20, bits 19..16 unused, data 1 and 2 below.
        const quint32 value = ((frame.canid & MaxStandardId) << 21) | (rtr << 20) | (d0 << 8) | d1;
        quint32 compared = 0xFFF00000u;
        if (dataBytes > 0)
            compared |= 0x0000FF00u;
        if (dataBytes > 1)
            compared |= 0x000000FFu;
        return matches(value, code, mask, compared);
    }

    // Dual filter: the frame passes when either filter accepts it.
    if (extended) {
        // Each filter compares ID.28..ID.13: filter 1 in ACR0/ACR1, filter 2 in ACR2/ACR3.
        const quint32 id16 = ((frame.canid & MaxExtendedId) >> 13) & 0xFFFF;
        return matches(id16, code >> 16, mask >> 16, 0xFFFF) ||
               matches(id16, code & 0xFFFF, mask & 0xFFFF, 0xFFFF);
    }
    // Filter 1: ACR0/ACR1 = ID.10..ID.0, RTR, data 1 high nibble; ACR3 low nibble = data 1 low nibble.
    const quint32 idRtr = ((frame.canid & MaxStandardId) << 5) | (rtr << 4); // 16-bit, low nibble free
    const quint32 value1 = (idRtr | (d0 >> 4)) << 16 | (d0 & 0x0F);
    const quint32 compared1 = dataBytes > 0 ? 0xFFFF000Fu : 0xFFF00000u;
    const bool filter1 = matches(value1, code, mask, compared1);
    // Filter 2: ACR2 and the high nibble of ACR3 = ID.10..ID.0, RTR.
    const bool filter2 = matches(idRtr, code & 0xFFFF, mask & 0xFFFF, 0xFFF0);
    return filter1 || filter2;
}
