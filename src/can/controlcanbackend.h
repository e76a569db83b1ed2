#ifndef CONTROLCANBACKEND_H
#define CONTROLCANBACKEND_H

#include "can/canchannelbackend.h"
#include "can/controlcanapi.h"

#include <QMutex>

#include <atomic>
#include <memory>
#include <thread>

class ControlCanDevice;

// What one channel is opened with: the acceptance filter, the SJA1000 bus timing bytes and the mode,
// exactly as VCI_InitCAN takes them.
struct ControlCanChannelConfig {
    quint32 accCode = 0;
    quint32 accMask = 0xFFFFFFFF;
    quint8 filter = 1;     // 0 dual, 1 single
    quint8 timing0 = 0;    // BTR0
    quint8 timing1 = 0x14; // BTR1
    bool listenOnly = false;
};

// One channel of a USB-CAN adapter driven through its ControlCAN driver library, loaded at run time.
// A receive thread polls VCI_GetReceiveNum / VCI_Receive (and VCI_ReadErrInfo) so a slow driver call
// never holds up the thread that owns the device; what it reads is handed over in batches.
class ControlCanBackend : public CanChannelBackend
{
    Q_OBJECT
public:
    // Device type handed to VCI_OpenDevice: the two-channel USBCAN-2A/2C family unless the environment
    // names another (KESTREL_VCI_DEVTYPE, e.g. 21 for USBCAN-2E-U).
    static quint32 vciDeviceType();

    ControlCanBackend(const QString &driverPath, quint32 devType, quint32 devIndex, int channel,
                      const ControlCanChannelConfig &config, QObject *parent = nullptr);
    ~ControlCanBackend() override;

    bool open(QString *errorText) override;
    void close() override;
    bool write(const CanBusData &frame, QString *errorText) override;
    bool echoesSelfReceive() const override { return true; }
    QByteArray errorPassiveBytes() const override { return lastPassive; }
    quint8 errorArbitrationLost() const override { return lastArLost; }

private:
    // Frames and errors the receive thread has read, waiting for the owner's thread.
    struct Inbox {
        QMutex lock;
        QList<CanBusData> frames;
        QList<ControlCan::ErrInfo> errors;
        bool lost = false;
        qint64 droppedFrames = 0;
        bool notified = false;
    };

    void receiveLoop();
    void post(Inbox &box);
    void drain();

    QString driverPath;
    quint32 devType;
    quint32 devIndex;
    int channel;
    ControlCanChannelConfig config;
    std::shared_ptr<ControlCanDevice> device;
    std::thread receiver;
    std::atomic<bool> stopping{false};
    Inbox inbox;
    QByteArray lastPassive = QByteArray(3, '\0');
    quint8 lastArLost = 0;
    bool opened = false;
};

#endif // CONTROLCANBACKEND_H
