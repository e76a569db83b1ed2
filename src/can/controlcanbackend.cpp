/*
 * Drives one channel of a ControlCAN adapter through the driver's C entry points. open takes a
 * shared device handle, initialises and starts the channel and launches a receiver thread that
 * polls frames and error info into a mutex-guarded inbox. post queues one drain on the object's
 * thread, where the inbox is emptied and framesReceived and failed are emitted. close joins that
 * thread before the channel is reset and the handle released.
 */
#include "can/controlcanbackend.h"

#include "can/controlcanlibrary.h"

#include <QDebug>
#include <QElapsedTimer>

#include <chrono>
#include <cstring>
#include <vector>

namespace
{

// Frames fetched per receive call, and the size the returned count is clamped to.
constexpr quint32 ReceiveBatch = 1000;
constexpr int IdleSleepMs = 1;
constexpr int ErrorPollMs = 100;
// The same error code again is reported at most this often (a bus-off adapter repeats it every poll).
constexpr int RepeatErrorMs = 1000;
// Frames read but not yet taken by the owner's thread; beyond this they are counted and dropped.
constexpr int MaxInboxFrames = 100000;
constexpr int MaxPayload = 8;
constexpr quint32 MaxStandardId = 0x7FF;
constexpr quint32 MaxExtendedId = 0x1FFFFFFF;
constexpr char DevTypeEnv[] = "KESTREL_VCI_DEVTYPE";

quint8 vciSendType(CanBusTypes::SendType type)
{
    switch (type) {
    case CanBusTypes::SingleSend:
        return 1;
    case CanBusTypes::SelfReceive:
        return 2;
    case CanBusTypes::SingleSelfReceive:
        return 3;
    default:
        return 0;
    }
}

} // namespace

quint32 ControlCanBackend::vciDeviceType()
{
    bool ok = false;
    const uint type = qEnvironmentVariable(DevTypeEnv).toUInt(&ok);
    // A positive integer in the environment variable overrides the device type; empty, non-numeric
    // or 0 falls back to the two-channel adapter type.
    return ok && type > 0 ? type : ControlCan::UsbCan2DeviceType;
}

ControlCanBackend::ControlCanBackend(const QString &driverPath, quint32 devType, quint32 devIndex,
                                     int channel, const ControlCanChannelConfig &config, QObject *parent)
    : CanChannelBackend(parent), driverPath(driverPath), devType(devType), devIndex(devIndex),
      channel(channel), config(config)
{
}

ControlCanBackend::~ControlCanBackend()
{
    close();
}

bool ControlCanBackend::open(QString *errorText)
{
    close();
    device = ControlCanDevice::acquire(driverPath, devType, devIndex, errorText);
    if (!device)
        return false;
    const ControlCan::Api &api = device->api();
    // Failure text for a call, with the driver's error text appended when readErrInfo succeeds
    // with a nonzero code.
    auto reason = [&](const char *call) {
        ControlCan::ErrInfo info;
        QString text = QStringLiteral("%1(通道 %2) 失败").arg(QLatin1String(call)).arg(channel);
        if (api.readErrInfo(devType, devIndex, quint32(channel), &info) == ControlCan::StatusOk &&
            info.ErrCode != 0)
            text += QStringLiteral("：") + ControlCanDevice::errorText(info.ErrCode);
        return text;
    };

    ControlCan::InitConfig init;
    init.AccCode = config.accCode;
    init.AccMask = config.accMask;
    init.Filter = config.filter;
    init.Timing0 = config.timing0;
    init.Timing1 = config.timing1;
    init.Mode = config.listenOnly ? 1 : 0;
    if (api.initCan(devType, devIndex, quint32(channel), &init) != ControlCan::StatusOk) {
        *errorText = reason("VCI_InitCAN");
        device.reset();
        return false;
    }
    if (api.startCan(devType, devIndex, quint32(channel)) != ControlCan::StatusOk) {
        *errorText = reason("VCI_StartCAN");
        // The channel InitCAN configured is reset before this channel's share of the adapter is
        // dropped.
        api.resetCan(devType, devIndex, quint32(channel));
        device.reset();
        return false;
    }
    {
        // Emptied before the thread starts, so nothing from an earlier session is drained;
        // notified false lets the first post queue a drain.
        QMutexLocker locker(&inbox.lock);
        inbox.frames.clear();
        inbox.errors.clear();
        inbox.lost = false;
        inbox.droppedFrames = 0;
        inbox.notified = false;
    }
    stopping = false;
    opened = true;
    receiver = std::thread([this] { receiveLoop(); });
    return true;
}

void ControlCanBackend::close()
{
    stopping = true;
    // The loop leaves at its next test of stopping; joining first keeps it from using the device
    // after the reset and release below.
    if (receiver.joinable())
        receiver.join();
    if (device && opened)
        device->api().resetCan(devType, devIndex, quint32(channel));
    opened = false;
    device.reset(); // the last channel closes the adapter and unloads the library
    QMutexLocker locker(&inbox.lock);
    inbox.frames.clear();
    inbox.errors.clear();
}

bool ControlCanBackend::write(const CanBusData &frame, QString *errorText)
{
    if (!opened || !device) {
        *errorText = QStringLiteral("ControlCAN 通道 %1 未打开").arg(channel);
        return false;
    }
    const bool extended = frame.frameType == CanBusTypes::ExtendedFrame;
    ControlCan::CanObj out;
    // An 11-bit identifier field keeps the low 11 bits of the program's 0x800..0xFFFF standard frames.
    out.ID = extended ? (frame.canid & MaxExtendedId) : (frame.canid & MaxStandardId);
    out.SendType = vciSendType(frame.sendType);
    out.RemoteFlag = frame.frameFormat == CanBusTypes::RemoteFrame ? 1 : 0;
    out.ExternFlag = extended ? 1 : 0;
    // Payloads beyond 8 bytes are cut to 8; the bytes after DataLen stay zero.
    out.DataLen = quint8(qMin(frame.data.size(), MaxPayload));
    std::memcpy(out.Data, frame.data.constData(), out.DataLen);
    const ControlCan::Api &api = device->api();
    // The return is the number of frames taken; anything but 1 is a failure.
    if (api.transmit(devType, devIndex, quint32(channel), &out, 1) == 1)
        return true;
    ControlCan::ErrInfo info;
    *errorText = QStringLiteral("VCI_Transmit(通道 %1) 失败").arg(channel);
    if (api.readErrInfo(devType, devIndex, quint32(channel), &info) == ControlCan::StatusOk &&
        info.ErrCode != 0)
        *errorText += QStringLiteral("：") + ControlCanDevice::errorText(info.ErrCode);
    return false;
}

void ControlCanBackend::receiveLoop()
{
    const ControlCan::Api api = device->api();
    std::vector<ControlCan::CanObj> buffer(ReceiveBatch);
    QElapsedTimer sinceErrorPoll;
    sinceErrorPoll.start();
    QElapsedTimer sinceReported;
    quint32 reportedCode = 0;
    const quint32 ch = quint32(channel);

    while (!stopping) {
        bool gone = false;
        quint32 got = 0;
        // The queued count is asked first so receive runs only when frames wait, never for more
        // than the buffer holds; wait time 0 returns at once.
        const quint32 waiting = api.getReceiveNum(devType, devIndex, ch);
        if (waiting == ControlCan::StatusDeviceGone) {
            gone = true;
        } else if (waiting > 0) {
            got = api.receive(devType, devIndex, ch, buffer.data(), qMin(waiting, ReceiveBatch), 0);
            if (got == ControlCan::StatusDeviceGone) {
                gone = true;
                got = 0;
            }
            got = qMin(got, ReceiveBatch); // never trust a count beyond the buffer
        }
        if (got > 0) {
            QList<CanBusData> frames;
            frames.reserve(int(got));
            for (quint32 i = 0; i < got; ++i) {
                const ControlCan::CanObj &in = buffer[i];
                CanBusData frame;
                const bool extended = in.ExternFlag != 0;
                // The extended flag picks an 11- or 29-bit mask; remote frames get no payload.
                frame.canid = in.ID & (extended ? MaxExtendedId : MaxStandardId);
                frame.frameType = extended ? CanBusTypes::ExtendedFrame : CanBusTypes::StandardFrame;
                frame.frameFormat = in.RemoteFlag ? CanBusTypes::RemoteFrame : CanBusTypes::DataFrame;
                frame.timeStamp = in.TimeStamp;
                frame.timeFlag = in.TimeFlag;
                if (!in.RemoteFlag)
                    frame.data = QByteArray(reinterpret_cast<const char *>(in.Data),
                                            qMin<int>(in.DataLen, MaxPayload));
                frames.append(frame);
            }
            QMutexLocker locker(&inbox.lock);
            // Only frames that fit under MaxInboxFrames are kept, the rest are counted; e.g.
            // 99,500 waiting and 1,000 read keeps 500 and drops 500.
            const int room = MaxInboxFrames - inbox.frames.size();
            if (room < frames.size()) {
                inbox.droppedFrames += frames.size() - qMax(0, room);
                frames = frames.mid(0, qMax(0, room));
            }
            inbox.frames.append(frames);
            post(inbox);
        }
        // Error info is polled every ErrorPollMs, and at once when the device is gone so its last
        // error still gets out.
        if (gone || sinceErrorPoll.elapsed() >= ErrorPollMs) {
            sinceErrorPoll.restart();
            ControlCan::ErrInfo info;
            // A nonzero code is queued when it differs from the last one reported, when none was
            // reported yet, or after RepeatErrorMs; a code seen every poll thus goes out about
            // once a second.
            if (api.readErrInfo(devType, devIndex, ch, &info) == ControlCan::StatusOk && info.ErrCode != 0 &&
                (info.ErrCode != reportedCode || !sinceReported.isValid() ||
                 sinceReported.elapsed() >= RepeatErrorMs)) {
                reportedCode = info.ErrCode;
                sinceReported.start();
                QMutexLocker locker(&inbox.lock);
                inbox.errors.append(info);
                post(inbox);
            }
        }
        if (gone) {
            QMutexLocker locker(&inbox.lock);
            // The loss is posted and the thread ends; drain reports it.
            inbox.lost = true;
            post(inbox);
            return;
        }
        // Sleeping only on an empty poll lets a busy bus be read back to back.
        if (got == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(IdleSleepMs));
    }
}

void ControlCanBackend::post(Inbox &box)
{
    // Called with the lock held; one queued call carries everything that piles up until it runs.
    if (box.notified)
        return;
    box.notified = true;
    QMetaObject::invokeMethod(
        this, [this] { drain(); }, Qt::QueuedConnection);
}

void ControlCanBackend::drain()
{
    QList<CanBusData> frames;
    QList<ControlCan::ErrInfo> errors;
    bool lost = false;
    qint64 droppedFrames = 0;
    {
        QMutexLocker locker(&inbox.lock);
        // Swapping under the lock takes everything queued and leaves the inbox empty, so signals
        // go out without the lock held while the thread keeps filling it.
        frames.swap(inbox.frames);
        errors.swap(inbox.errors);
        lost = inbox.lost;
        droppedFrames = inbox.droppedFrames;
        inbox.droppedFrames = 0;
        // Cleared under the same lock post sets it under, so frames arriving after this swap queue
        // a new drain.
        inbox.notified = false;
    }
    // After close, or once a loss was reported, the taken data is discarded.
    if (!opened)
        return;
    if (droppedFrames > 0)
        qWarning() << "ControlCAN channel" << channel << "dropped" << droppedFrames
                   << "frames: the receiving side did not keep up";
    if (!frames.isEmpty())
        emit framesReceived(frames);
    for (const ControlCan::ErrInfo &info : qAsConst(errors)) {
        if (!opened)
            return;
        lastPassive = QByteArray(reinterpret_cast<const char *>(info.Passive_ErrData), 3);
        lastArLost = info.ArLost_ErrData;
        emit failed(info.ErrCode, ControlCanDevice::errorText(info.ErrCode), false);
    }
    if (lost && opened) {
        // Cleared before the signal so later writes fail and drains are ignored; the third
        // argument is true only for this loss.
        opened = false;
        emit failed(ConnectionLostCode, QStringLiteral("ControlCAN 设备 %1 已断开").arg(devIndex), true);
    }
}
