#ifndef CANBUSDEVICE_H
#define CANBUSDEVICE_H

#include "can/canbusdata.h"
#include "can/canbustypes.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QObject>

#include <array>
#include <atomic>

class CanChannelBackend;

// The two-channel CAN adapter as the program sees it. Backends are Qt SerialBus plugins
// (SocketCAN and friends) or our own client of the virtual bus; channel 0 and 1 map to two
// interfaces of the chosen backend. The device usually lives on the traffic thread: every signal is
// emitted there, and open() and close() called from another thread run there while the caller waits.
// The channel setters are meant for the time before open().
class CanBusDevice : public QObject, public CanBusTypes
{
    Q_OBJECT
public:
    // Device type codes that availablePorts() hands out.
    enum DeviceTypeCode : int {
        VirtualCanType = 1,
        SocketCanType = 2,
        ControlCanType = 4, // USB-CAN adapter through its ControlCAN driver library
        OtherPluginTypeBase = 100
    };

    explicit CanBusDevice(const QString &driverPath, QObject *parent = nullptr);
    ~CanBusDevice() override;

    // Unloads (load false: closes an open ControlCAN adapter; opening one fails until the next load) or
    // arms the ControlCAN driver library at path, which is loaded when an adapter opens.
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

    // Puts one frame on the bus. Called from another thread, the frame is handed to the device's thread
    // and the result only says whether the device was open.
    bool write(int channel, uint canid, const QByteArray &data, FrameType type, FrameFormat format,
               SendType sendType);
    QString errorString() const;
    // The adapter clock of received frames' time stamps (0.1 ms since open), for frames sent now.
    quint32 timeStampNow() const { return nowTimeStamp(); }

    // Virtual bus address: device index i uses basePort + i. Defaults come from the environment
    // (KESTREL_VCAN_HOST, KESTREL_VCAN_PORT) or 127.0.0.1:35468.
    void setVirtualBusAddress(const QHostAddress &host, quint16 basePort);
    QHostAddress virtualBusHost() const { return vcanHost; }
    quint16 virtualBusBasePort() const { return vcanBasePort; }

    // Acceptance filtering as an SJA1000 applies it (mask bit 1 = don't care).
    static bool acceptanceFilterPasses(uint code, uint mask, FilterType type, const CanBusData &frame);

signals:
    // The frames of one read of a channel, delivered as soon as they are read: a protocol answer must
    // not wait for more traffic. Connect on the device's own thread (the list is a reference).
    void detailedData(int channel, QList<CanBusData> &frames);
    void error(int channel, uint errCode, const QByteArray &passive, uchar arLost);
    // Error frames and controller state changes a backend reports (see CanChannelBackend); the bus runs on.
    void errorFrames(int channel, int count, uint errorClasses);
    void busStateChanged(int channel, int state);

private:
    struct ChannelConfig {
        uint accessCode = 0x00000000;
        uint accessMask = 0xFFFFFFFF;
        FilterType filterType = SingleFilter;
        WorkMode workMode = NormalMode;
        int baudKbps = 1000;
    };

    CanChannelBackend *createBackend(int devtype, int devid, int channel, QString *errorText);
    bool openHere(int devtype, int devid);
    void closeHere();
    bool writeHere(int channel, CanBusData frame, SendType sendType);
    void onFramesArrived(int channel, const QList<CanBusData> &frames);
    void onBackendFailure(int channel, uint errCode, const QString &text, bool lost);
    void releaseBackends();
    quint32 nowTimeStamp() const;
    void setError(const QString &text);
    bool onOwnThread() const;

    std::array<ChannelConfig, 2> config;
    std::array<CanChannelBackend *, 2> backends{};
    QElapsedTimer clock;
    mutable QMutex errorMutex;
    QString lastError;
    QString driverPath;
    QHostAddress vcanHost;
    quint16 vcanBasePort = 35468;
    std::atomic<bool> opened{false};
    bool driverLoaded = true; // touched on the device's thread only
};

#endif // CANBUSDEVICE_H
