#ifndef CANCHANNELBACKEND_H
#define CANCHANNELBACKEND_H

#include "can/canbusdata.h"

#include <QObject>
#include <QString>

// One channel of the adapter as a backend serves it: the virtual bus client or a Qt SerialBus
// plugin device. CanBusDevice owns two of them and does filtering, time stamps and batching itself.
class CanChannelBackend : public QObject
{
    Q_OBJECT
public:
    // Error codes of the error signal (the adapter library's own numbering).
    static constexpr uint DeviceErrorCode = 0x0010;    // ORed with QCanBusDevice::CanBusError
    static constexpr uint ConnectionLostCode = 0x1000; // hub or device gone while open

    using QObject::QObject;
    ~CanChannelBackend() override = default;

    // Starts connecting without waiting, so both channels of a device connect at the same time.
    virtual void startOpen() {}
    // Finishes connecting; blocks for a bounded time without running an event loop where the backend
    // allows it. On failure fills errorText and returns false.
    virtual bool open(QString *errorText) = 0;
    // Leaves the bus quietly: no failure is reported for a close we asked for.
    virtual void close() = 0;
    // Puts one frame on the wire. canid, frameType, frameFormat and data are already checked.
    virtual bool write(const CanBusData &frame, QString *errorText) = 0;
    // True when the adapter itself hands back frames sent as "自发自收" (the device echoes them otherwise).
    virtual bool echoesSelfReceive() const { return false; }
    // Error-passive bytes and arbitration-lost capture of the last failure, where the adapter has them.
    virtual QByteArray errorPassiveBytes() const { return QByteArray(3, '\0'); }
    virtual quint8 errorArbitrationLost() const { return 0; }

signals:
    // Frames read from the wire in arrival order; canid, frameType, frameFormat and data are set.
    void framesReceived(const QList<CanBusData> &frames);
    // Something went wrong on the channel. lost = the channel no longer receives (connection gone).
    void failed(uint errCode, const QString &text, bool lost);
    // Error frames read from the bus (no frame for the program; errorClasses ORs their
    // QCanBusFrame::FrameErrors) and changes of the controller's state (QCanBusDevice::CanBusStatus
    // numbers). Neither stops the bus; the monitors count them.
    void errorFramesReceived(int count, uint errorClasses);
    void busStateChanged(int state);
};

#endif // CANCHANNELBACKEND_H
