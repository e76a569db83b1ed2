#ifndef CANBUSTYPES_H
#define CANBUSTYPES_H

#include <QObject>

// The enumerations that travel with every frame. CanBusDevice inherits them, so the
// program spells them CanBusDevice::FrameType, CanBusDevice::ExtendedFrame, ...
class CanBusTypes
{
    Q_GADGET
public:
    enum FrameType : int { UnknownFrameType = -1, StandardFrame = 0, ExtendedFrame = 1 };
    Q_ENUM(FrameType)

    enum FrameFormat : int { UnknownFrameFormat = -1, DataFrame = 0, RemoteFrame = 1 };
    Q_ENUM(FrameFormat)

    enum SendType : int {
        UnknownSendType = -1,
        NormalSend = 0,       // "正常发送"
        SingleSend = 1,       // "单次发送"
        SelfReceive = 2,      // "自发自收"
        SingleSelfReceive = 3 // "单次自发自收"
    };
    Q_ENUM(SendType)

    enum FilterType : int { DualFilter = 0, SingleFilter = 1 };
    Q_ENUM(FilterType)

    enum WorkMode : int { NormalMode = 0, ListenOnlyMode = 1 };
    Q_ENUM(WorkMode)
};

#endif // CANBUSTYPES_H
