#ifndef CANBUSDEVICE_H
#define CANBUSDEVICE_H

#include "can/canbusdata.h"
#include "can/canbustypes.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <array>

class CanChannelBackend;

// The two-channel CAN adapter as the program sees it. Backends are Qt SerialBus plugins
// (SocketCAN and friends) or our own client of the virtual bus; channel 0 and 1 map to two
// interfaces of the chosen backend. Every signal is emitted on the thread that owns the device.
class CanBusDevice : public QObject, public CanBusTypes
{
    Q_OBJECT
public:
    // Device type codes that availablePorts() hands out.
    enum DeviceTypeCode : int { VirtualCanType = 1, SocketCanType = 2, OtherPluginTypeBase = 100 };

    explicit CanBusDevice(const QString &driverPath, QObject *parent = nullptr);
    ~CanBusDevice() override;

    // Kept for callers that swap the adapter driver; backends here are always loaded.
    bool dynamicLoad(bool load, const QString &path);

    void setAccessCode(int channel, uint code);
    void setAccessMask(int channel, uint mask);
    void setFilterType(int channel, FilterType type);
    void setWorkMode(int channel, WorkMode mode);
    void setBaudRate(int channel, int kbps);

    bool open(int devtype, int devid);
    void close();
    bool isOpen() const;

    int baudRate(int channel) const;
    QString timer0(int kbps) const;
    QString timer1(int kbps) const;

    bool write(int channel, uint canid, const QByteArray &data, FrameType type, FrameFormat format,
               SendType sendType);
    QString errorString() const;

    // Virtual bus address: device index i uses basePort + i. Defaults come from the environment
    // (KESTREL_VCAN_HOST, KESTREL_VCAN_PORT) or 127.0.0.1:35468.
    void setVirtualBusAddress(const QHostAddress &host, quint16 basePort);
    QHostAddress virtualBusHost() const { return vcanHost; }
    quint16 virtualBusBasePort() const { return vcanBasePort; }

    // Longest time a received frame waits before its batch is delivered (ms). Batches of one
    // channel are at most one per this interval, so the consumer's one-batch-per-tick queue
    // cannot fall behind at full bus load.
    static constexpr int BatchIntervalMs = 15;

    // Acceptance filtering as an SJA1000 applies it (mask bit 1 = don't care).
    static bool acceptanceFilterPasses(uint code, uint mask, FilterType type, const CanBusData &frame);

signals:
    void detailedData(int channel, QList<CanBusData> &frames);
    void error(int channel, uint errCode, const QByteArray &passive, uchar arLost);

private:
    struct ChannelConfig {
        uint accessCode = 0x00000000;
        uint accessMask = 0xFFFFFFFF;
        FilterType filterType = SingleFilter;
        WorkMode workMode = NormalMode;
        int baudKbps = 1000;
    };

    // Frames waiting for their batch are capped; beyond this they are counted and dropped.
    static constexpr int MaxPendingFrames = 100000;

    CanChannelBackend *createBackend(int devtype, int devid, int channel, QString *errorText);
    void onFramesArrived(int channel, const QList<CanBusData> &frames);
    void onBackendFailure(int channel, uint errCode, const QString &text, bool lost);
    void appendReceived(int channel, CanBusData frame, quint32 timeStamp);
    void scheduleFlush(int channel);
    void flushChannel(int channel);
    void releaseBackends();
    quint32 nowTimeStamp() const;

    std::array<ChannelConfig, 2> config;
    std::array<CanChannelBackend *, 2> backends{};
    std::array<QList<CanBusData>, 2> pending;
    std::array<QTimer, 2> flushTimers;
    std::array<QElapsedTimer, 2> sinceLastBatch;
    std::array<qint64, 2> droppedFrames{};
    QElapsedTimer clock;
    QString lastError;
    QString driverPath;
    QHostAddress vcanHost;
    quint16 vcanBasePort = 35468;
    bool opened = false;
};

#endif // CANBUSDEVICE_H
