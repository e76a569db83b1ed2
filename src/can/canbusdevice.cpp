/*
 * Opens, feeds and closes the program's two-channel CAN adapter on one of three kinds of backend:
 * the virtual bus client, the ControlCAN library backend, or a Qt SerialBus plugin interface.
 * open() builds one CanChannelBackend per channel through createBackend(), starts both connecting,
 * then waits on each and connects its signals to handlers that re-emit them with the channel
 * number. Received frames pass the SJA1000-style acceptance filter in onFramesArrived() and get
 * one time stamp per batch from the clock restarted at open. dynamicLoad, open and close called
 * from another thread block until they have run on the device's thread, while write is queued
 * there.
 */
#include "can/canbusdevice.h"

#include "can/canbusdeviceinfo.h"
#include "can/canchannelbackend.h"
#include "can/controlcanbackend.h"
#include "can/plugincanbackend.h"
#include "can/virtualcanclient.h"
#include "can/virtualcanline.h"

#include <QDebug>
#include <QThread>

namespace
{

// Both per-channel arrays, config and backends, hold this many entries; validChannel() guards the
// channel numbers that public methods receive.
constexpr int ChannelCount = 2;
constexpr int MaxPayload = 8;
// Largest 11-bit and 29-bit identifiers, used both as range limits and as masks that cut an
// identifier to its width before the filter shifts it.
constexpr quint32 MaxStandardId = 0x7FF;
constexpr quint32 MaxExtendedId = 0x1FFFFFFF;
// Read once in the constructor; a later setVirtualBusAddress() call overrides what they gave.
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

// Linear search of the timing table; a rate that is not listed, such as 400, gives nullptr, which
// timer0() and timer1() turn into an empty string.
const BusTiming *findTiming(int kbps)
{
    for (const BusTiming &t : BusTimings) {
        if (t.kbps == kbps)
            return &t;
    }
    return nullptr;
}

// Two upper-case hex digits with a leading zero, e.g. 10 gives "0A"; createBackend parses these
// strings back with base 16.
QString hexByte(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

bool validChannel(int channel)
{
    return channel >= 0 && channel < ChannelCount;
}

} // namespace

// Starts from the local host and VirtualCanLine::DefaultPort, then lets the environment override
// each one; a value that does not parse is reported with qWarning and the default is kept.
CanBusDevice::CanBusDevice(const QString &driverPath, QObject *parent)
    : QObject(parent), driverPath(driverPath), vcanHost(DefaultVcanHost),
      vcanBasePort(VirtualCanLine::DefaultPort)
{
    // Registered so frames and frame lists can travel through queued signal connections between
    // threads.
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
        // Port 0 and values above 65535 are rejected along with non-numbers, so the quint16 cast
        // below cannot truncate.
        if (!ok || port == 0 || port > 65535)
            qWarning() << VcanPortEnv << "is not a port number, using" << vcanBasePort << envPort;
        else
            vcanBasePort = quint16(port);
    }
}

CanBusDevice::~CanBusDevice()
{
    close();
}

// Only flips driverLoaded and stores the path; nothing is loaded here, because createBackend hands
// driverPath to ControlCanBackend when an adapter opens. Runs on the device's thread so that
// driverLoaded is only touched there.
bool CanBusDevice::dynamicLoad(bool load, const QString &path)
{
    if (!onOwnThread()) {
        bool ok = false;
        QMetaObject::invokeMethod(
            this, [&] { ok = dynamicLoad(load, path); }, Qt::BlockingQueuedConnection);
        return ok;
    }
    if (!load) {
        // Closes only when channel 0's backend is a ControlCanBackend; an open virtual or plugin
        // device keeps running.
        if (opened && qobject_cast<ControlCanBackend *>(backends[0]))
            closeHere(); // the adapter holds the library
        driverLoaded = false;
        return true;
    }
    // An empty path keeps the previous one, so loading again need not repeat it.
    if (!path.isEmpty())
        driverPath = path;
    driverLoaded = true;
    return true;
}

// These setters write config without locking. Baud rate and the ControlCAN filter settings reach a
// backend only at the next open(), while the acceptance filter and the listen-only check in this
// class read config on every batch or write. An out-of-range channel is ignored silently.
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

// Read by createBackend at the next open of a virtual device; a connection that is already open
// keeps its address.
void CanBusDevice::setVirtualBusAddress(const QHostAddress &host, quint16 basePort)
{
    vcanHost = host;
    vcanBasePort = basePort;
}

int CanBusDevice::baudRate(int channel) const
{
    return validChannel(channel) ? config[channel].baudKbps : 0;
}

// Empty for a rate missing from the table; createBackend uses that emptiness as its
// unsupported-rate check.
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
    QMutexLocker lock(&errorMutex);
    return lastError;
}

void CanBusDevice::setError(const QString &text)
{
    QMutexLocker lock(&errorMutex);
    lastError = text;
}

bool CanBusDevice::onOwnThread() const
{
    return QThread::currentThread() == thread();
}

bool CanBusDevice::isOpen() const
{
    return opened;
}

// Returns a new backend parented to this device, or nullptr with errorText filled. The device type
// code chooses the kind: the virtual bus, the ControlCAN library, or otherwise a SerialBus plugin
// looked up by code. Nothing is connected yet; openHere does that after the backend has opened.
CanChannelBackend *CanBusDevice::createBackend(int devtype, int devid, int channel, QString *errorText)
{
    if (devid < 0) {
        *errorText = QStringLiteral("设备索引 %1 无效").arg(devid);
        return nullptr;
    }
    if (devtype == VirtualCanType) {
        // Each device index gets its own port: base port 35468 with devid 2 gives 35470. A sum
        // past 65535 is refused instead of wrapping.
        const int port = int(vcanBasePort) + devid;
        if (port > 65535) {
            *errorText = QStringLiteral("虚拟总线端口 %1 超出范围").arg(port);
            return nullptr;
        }
        return new VirtualCanClient(vcanHost, quint16(port), channel, this);
    }

    if (devtype == ControlCanType) {
        if (!driverLoaded) {
            *errorText = QStringLiteral("驱动库已卸载");
            return nullptr;
        }
        // openHere passes only 0 or 1 here, so config is indexed without a bounds check.
        const ChannelConfig &cfg = config[channel];
        const QString btr0 = timer0(cfg.baudKbps);
        if (btr0.isEmpty()) {
            *errorText = QStringLiteral("不支持的波特率 %1 Kbps").arg(cfg.baudKbps);
            return nullptr;
        }
        ControlCanChannelConfig vci;
        vci.accCode = cfg.accessCode;
        vci.accMask = cfg.accessMask;
        vci.filter = quint8(cfg.filterType);
        // The timing strings from the table are parsed back into bytes; btr0 was checked to be
        // non-empty above, and the same rate then has a btr1 entry too.
        vci.timing0 = quint8(btr0.toUInt(nullptr, 16));
        vci.timing1 = quint8(timer1(cfg.baudKbps).toUInt(nullptr, 16));
        vci.listenOnly = cfg.workMode == ListenOnlyMode;
        return new ControlCanBackend(driverPath, ControlCanBackend::vciDeviceType(), quint32(devid), channel,
                                     vci, this);
    }

    const QString plugin = CanBusDeviceInfo::pluginForType(devtype);
    if (plugin.isEmpty()) {
        *errorText = QStringLiteral("不支持的设备类型 %1").arg(devtype);
        return nullptr;
    }
    QString listError;
    const QStringList interfaces = CanBusDeviceInfo::pluginInterfaces(plugin, &listError);
    // Each device index claims two consecutive interfaces in natural order: devid 1 takes
    // interface 2 for channel 0 and interface 3 for channel 1. With too few interfaces the error
    // names both indexes and lists the interfaces that exist, or gives the plugin's own error when
    // it lists none.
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

// From another thread the caller blocks until openHere has run on the device's thread, so it still
// gets the real result.
bool CanBusDevice::open(int devtype, int devid)
{
    if (onOwnThread())
        return openHere(devtype, devid);
    bool ok = false;
    QMetaObject::invokeMethod(
        this, [&] { ok = openHere(devtype, devid); }, Qt::BlockingQueuedConnection);
    return ok;
}

bool CanBusDevice::openHere(int devtype, int devid)
{
    // Opening again first tears down the current backends and their connections.
    if (opened)
        closeHere();
    setError(QString());
    // Time stamps of received frames count from here, so they restart at 0 on each open.
    clock.start();

    // Both channels start connecting before either is waited for: a bus that does not answer costs
    // one connect timeout, not one per channel.
    for (int ch = 0; ch < ChannelCount; ++ch) {
        QString errorText;
        // If channel 1 cannot be created, releaseBackends also discards channel 0, so the device
        // is never left half-open.
        backends[ch] = createBackend(devtype, devid, ch, &errorText);
        if (!backends[ch]) {
            setError(QStringLiteral("通道%1：%2").arg(ch).arg(errorText));
            qWarning() << "CAN open failed:" << errorString();
            releaseBackends();
            return false;
        }
    }
    // Every entry is non-null here, because each creation failure returned above.
    for (CanChannelBackend *backend : backends)
        backend->startOpen();
    for (int ch = 0; ch < ChannelCount; ++ch) {
        QString errorText;
        CanChannelBackend *backend = backends[ch];
        if (!backend->open(&errorText)) {
            setError(QStringLiteral("通道%1：%2").arg(ch).arg(errorText));
            qWarning() << "CAN open failed:" << errorString();
            releaseBackends();
            return false;
        }
        // Signals are connected only after this channel has opened; if channel 1 then fails,
        // releaseBackends disconnects channel 0's handlers again. Each lambda captures ch, so the
        // handlers know which channel spoke.
        connect(backend, &CanChannelBackend::framesReceived, this,
                [this, ch](const QList<CanBusData> &frames) { onFramesArrived(ch, frames); });
        connect(backend, &CanChannelBackend::failed, this,
                [this, ch](uint code, const QString &text, bool lost) {
                    onBackendFailure(ch, code, text, lost);
                });
        connect(backend, &CanChannelBackend::errorFramesReceived, this,
                [this, ch](int count, uint classes) { emit errorFrames(ch, count, classes); });
        connect(backend, &CanChannelBackend::busStateChanged, this,
                [this, ch](int state) { emit busStateChanged(ch, state); });
    }
    // Set only once both channels have opened; onFramesArrived and writeHere drop their work while
    // it is false.
    opened = true;
    qInfo() << "CAN device opened, type" << devtype << "index" << devid;
    return true;
}

// Disconnects before close() so that frames or failures raised while closing do not reach this
// device, then nulls each slot through the reference so a second call does nothing.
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
    if (onOwnThread())
        closeHere();
    else
        QMetaObject::invokeMethod(
            this, [this] { closeHere(); }, Qt::BlockingQueuedConnection);
}

void CanBusDevice::closeHere()
{
    // Cleared before the backends go, so a self-receive echo still queued from writeHere is
    // dropped by onFramesArrived.
    opened = false;
    releaseBackends();
}

// Builds the frame on the caller's thread and normalises type and format. StandardFrame stays
// standard even for identifiers above 0x7FF, and ExtendedFrame stays extended. Any other type is
// chosen by size: with an unknown type, 0x800 becomes extended and 0x7FF standard. Any format
// other than RemoteFrame becomes a data frame.
bool CanBusDevice::write(int channel, uint canid, const QByteArray &data, FrameType type, FrameFormat format,
                         SendType sendType)
{
    CanBusData frame;
    frame.canid = canid;
    frame.frameType = type == ExtendedFrame || (type != StandardFrame && canid > MaxStandardId)
                          ? ExtendedFrame
                          : StandardFrame;
    frame.frameFormat = format == RemoteFrame ? RemoteFrame : DataFrame;
    frame.data = data;
    frame.sendType = sendType;
    if (onOwnThread())
        return writeHere(channel, std::move(frame), sendType);
    // Across threads only the open state is checked before queuing. Every other check runs later
    // in writeHere, and its failure reaches only errorString(), because true is returned once the
    // frame is queued.
    if (!opened) {
        setError(QStringLiteral("设备未打开"));
        return false;
    }
    // The frame is copied into the lambda, so the caller's data may change after return; with no
    // connection type given, Qt queues the call because the device lives on another thread.
    QMetaObject::invokeMethod(this,
                              [this, channel, frame, sendType] { writeHere(channel, frame, sendType); });
    return true;
}

// Checks run in order: device open, channel exists, not listen-only, at most 8 data bytes,
// identifier within 29 bits. The first check that fails sets the error text, and nothing is sent.
bool CanBusDevice::writeHere(int channel, CanBusData frame, SendType sendType)
{
    if (!opened) {
        setError(QStringLiteral("设备未打开"));
        return false;
    }
    if (!validChannel(channel) || !backends[channel]) {
        setError(QStringLiteral("通道 %1 不存在").arg(channel));
        return false;
    }
    if (config[channel].workMode == ListenOnlyMode) {
        setError(QStringLiteral("通道%1处于只听模式，不能发送").arg(channel));
        return false;
    }
    if (frame.data.size() > MaxPayload) {
        setError(QStringLiteral("数据长度 %1 超过 8 字节").arg(frame.data.size()));
        return false;
    }
    // An identifier above 29 bits cannot go on any bus. A standard frame keeps identifiers up to
    // 29 bits as given (the program sends 0x800..0xFFFF as standard frames), so peers see what it sent.
    if (frame.canid > MaxExtendedId) {
        setError(QStringLiteral("帧ID %1 超出范围").arg(frame.canid, 0, 16));
        return false;
    }

    QString errorText;
    // The backend's own failure text replaces the error string.
    if (!backends[channel]->write(frame, &errorText)) {
        setError(errorText);
        return false;
    }
    // The adapter receives its own frame back, after this write has returned (as hardware does), so a
    // sender inside a receive handler is not re-entered. A driver library does this itself.
    if ((sendType == SelfReceive || sendType == SingleSelfReceive) && !backends[channel]->echoesSelfReceive())
        QMetaObject::invokeMethod(
            this, [this, channel, frame] { onFramesArrived(channel, {frame}); }, Qt::QueuedConnection);
    return true;
}

// Nanoseconds elapsed since open, divided by 100000: 2.5 s after open gives 25000.
quint32 CanBusDevice::nowTimeStamp() const
{
    return quint32(clock.nsecsElapsed() / 100000); // 0.1 ms units
}

// Runs on the device's thread, both for backend frames and for queued self-receive echoes. Every
// frame of one call gets the same stamp, taken when the batch is handled rather than when it was
// on the wire. Frames rejected by the channel's acceptance filter are dropped, and a batch with
// every frame rejected emits nothing.
void CanBusDevice::onFramesArrived(int channel, const QList<CanBusData> &frames)
{
    if (!opened)
        return;
    const quint32 stamp = nowTimeStamp();
    const ChannelConfig &cfg = config[channel];
    QList<CanBusData> batch;
    batch.reserve(frames.size());
    for (const CanBusData &in : frames) {
        if (!acceptanceFilterPasses(cfg.accessCode, cfg.accessMask, cfg.filterType, in))
            continue;
        CanBusData frame = in;
        frame.timeStamp = stamp;
        frame.timeFlag = 1;
        // Received frames, echoes included, always reach listeners as NormalSend.
        frame.sendType = NormalSend;
        batch.append(std::move(frame));
    }
    if (!batch.isEmpty())
        emit detailedData(channel, batch);
}

// Reads the capture bytes before closeHere, which releases and nulls the backends; a missing
// backend reports PassiveBytes zero bytes and no arbitration-lost code. The error signal is
// emitted after the close, so listeners of a lost channel already see the device closed.
void CanBusDevice::onBackendFailure(int channel, uint errCode, const QString &text, bool lost)
{
    setError(text);
    CanChannelBackend *backend = backends[channel];
    const QByteArray passive = backend ? backend->errorPassiveBytes() : QByteArray(PassiveBytes, '\0');
    const uchar arLost = backend ? backend->errorArbitrationLost() : 0;
    if (lost) // a device that no longer hears the bus must not look open
        closeHere();
    qWarning() << "CAN channel" << channel << "error" << Qt::hex << errCode << text;
    emit error(channel, errCode, passive, arLost);
}

// Returns true when the frame passes. With the default mask 0xFFFFFFFF every bit is don't-care, so
// every frame passes. Example for the single filter: standard id 0x123 with data AB CD gives value
// 0x2460ABCD with compared bits 0xFFF0FFFF, so code must match value wherever the mask bit is 0.
bool CanBusDevice::acceptanceFilterPasses(uint code, uint mask, FilterType type, const CanBusData &frame)
{
    // Registers ACR0..ACR3 / AMR0..AMR3: ACR0 is the most significant byte of code.
    const bool extended = frame.frameType == ExtendedFrame;
    // RTR is compared in single mode and in the standard dual filters, but not in the extended
    // dual ones.
    const quint32 rtr = frame.frameFormat == RemoteFrame ? 1 : 0;
    // A remote frame carries no data bytes to compare; missing bytes never reject.
    const int dataBytes = rtr ? 0 : frame.data.size();
    const quint32 d0 = dataBytes > 0 ? quint8(frame.data.at(0)) : 0;
    const quint32 d1 = dataBytes > 1 ? quint8(frame.data.at(1)) : 0;
    // A bit rejects only when it differs from acr, is not masked (its amr bit is 0) and lies in
    // compared; bits outside compared, such as data bytes the frame lacks, never reject.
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
        // ID and RTR are always compared, and data bytes only when the frame has them, so a
        // one-byte frame ignores the last byte of code.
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
        // The upper halves of code and mask form filter 1 and the lower halves form filter 2;
        // neither RTR nor data is compared here.
        return matches(id16, code >> 16, mask >> 16, 0xFFFF) ||
               matches(id16, code & 0xFFFF, mask & 0xFFFF, 0xFFFF);
    }
    // Filter 1: ACR0/ACR1 = ID.10..ID.0, RTR, data 1 high nibble; ACR3 low nibble = data 1 low nibble.
    const quint32 idRtr = ((frame.canid & MaxStandardId) << 5) | (rtr << 4); // 16-bit, low nibble free
    // Example: id 0x123, data frame, first byte 0xAB gives idRtr 0x2460 and value1 0x246A000B.
    // With compared1 at 0xFFFF000F the data nibbles count only when a first byte exists.
    const quint32 value1 = (idRtr | (d0 >> 4)) << 16 | (d0 & 0x0F);
    const quint32 compared1 = dataBytes > 0 ? 0xFFFF000Fu : 0xFFF00000u;
    const bool filter1 = matches(value1, code, mask, compared1);
    // Filter 2: ACR2 and the high nibble of ACR3 = ID.10..ID.0, RTR.
    const bool filter2 = matches(idRtr, code & 0xFFFF, mask & 0xFFFF, 0xFFF0);
    // Filter 2 compares ID and RTR against bits 15..4 of code through 0xFFF0, leaving out the low
    // nibble that belongs to filter 1.
    return filter1 || filter2;
}
