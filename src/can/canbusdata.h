#ifndef CANBUSDATA_H
#define CANBUSDATA_H

#include "can/canbustypes.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>

// One CAN frame as every module passes it around. data holds 0 to 8 bytes; its length is the DLC.
struct CanBusData {
    quint32 canid = 0;
    quint32 timeStamp = 0; // receive time in 0.1 ms units; 0 in frames the program builds
    quint8 timeFlag = 0;   // timeStamp is valid
    CanBusTypes::SendType sendType = CanBusTypes::UnknownSendType;
    CanBusTypes::FrameType frameType = CanBusTypes::UnknownFrameType;
    CanBusTypes::FrameFormat frameFormat = CanBusTypes::UnknownFrameFormat;
    QByteArray data;

    bool isExtended() const { return frameType == CanBusTypes::ExtendedFrame; }
    bool isRemote() const { return frameFormat == CanBusTypes::RemoteFrame; }
    bool operator==(const CanBusData &o) const
    {
        return canid == o.canid && timeStamp == o.timeStamp && timeFlag == o.timeFlag &&
               sendType == o.sendType && frameType == o.frameType && frameFormat == o.frameFormat &&
               data == o.data;
    }
    bool operator!=(const CanBusData &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(CanBusData)
Q_DECLARE_METATYPE(QList<CanBusData>)

#endif // CANBUSDATA_H
