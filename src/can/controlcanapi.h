#ifndef CONTROLCANAPI_H
#define CONTROLCANAPI_H

#include <QtGlobal>

// The C interface of the "ControlCAN" driver libraries that the common USB-CAN adapters ship
// (ControlCAN.dll on Windows, libcontrolcan.so on Linux), declared from its public documentation.
// All integers are 32 bits wide on both systems; the Windows library uses the stdcall convention.
#if defined(Q_OS_WIN) && defined(Q_PROCESSOR_X86_32)
#define KESTREL_VCI_CALL __stdcall
#else
#define KESTREL_VCI_CALL
#endif

namespace ControlCan
{

// Device type of the two-channel USB-CAN adapters (USBCAN-2A/2C and compatibles).
constexpr quint32 UsbCan2DeviceType = 4;

constexpr quint32 StatusOk = 1;
// Returned by VCI_Receive / VCI_GetReceiveNum when the adapter is gone.
constexpr quint32 StatusDeviceGone = 0xFFFFFFFFu;

// Error codes of VCI_ReadErrInfo.
enum ErrorCode : quint32 {
    ErrCanOverflow = 0x0001,    // controller FIFO overflow
    ErrCanErrorAlarm = 0x0002,  // error warning limit reached
    ErrCanPassive = 0x0004,     // error passive
    ErrCanLose = 0x0008,        // arbitration lost
    ErrCanBusError = 0x0010,    // bus error
    ErrCanBusOff = 0x0020,      // bus off
    ErrDeviceOpened = 0x0100,   // device already open
    ErrDeviceOpen = 0x0200,     // device could not be opened
    ErrDeviceNotOpen = 0x0400,  // device not open
    ErrBufferOverflow = 0x0800, // receive buffer overflow
    ErrDeviceNotExist = 0x1000, // device not present
    ErrLoadKernelDll = 0x2000,  // driver could not load its kernel part
    ErrCmdFailed = 0x4000,      // command failed
    ErrBufferCreate = 0x8000,   // out of memory
};

// Acceptance filter, bus timing and mode of one channel (VCI_INIT_CONFIG).
struct InitConfig {
    quint32 AccCode = 0;
    quint32 AccMask = 0xFFFFFFFF;
    quint32 Reserved = 0;
    quint8 Filter = 1;  // 0 dual filter, 1 single filter
    quint8 Timing0 = 0; // BTR0
    quint8 Timing1 = 0; // BTR1
    quint8 Mode = 0;    // 0 normal, 1 listen only, 2 self test
};

// One frame (VCI_CAN_OBJ).
struct CanObj {
    quint32 ID = 0;
    quint32 TimeStamp = 0; // 0.1 ms units
    quint8 TimeFlag = 0;
    quint8 SendType = 0; // 0 normal, 1 single shot, 2 self reception, 3 single-shot self reception
    quint8 RemoteFlag = 0;
    quint8 ExternFlag = 0;
    quint8 DataLen = 0;
    quint8 Data[8] = {};
    quint8 Reserved[3] = {};
};

// Last error of a channel (VCI_ERR_INFO).
struct ErrInfo {
    quint32 ErrCode = 0;
    quint8 Passive_ErrData[3] = {}; // receive and transmit error counters, error code capture
    quint8 ArLost_ErrData = 0;      // arbitration lost capture
};

static_assert(sizeof(InitConfig) == 16, "VCI_INIT_CONFIG layout");
static_assert(sizeof(CanObj) == 24, "VCI_CAN_OBJ layout");
static_assert(sizeof(ErrInfo) == 8, "VCI_ERR_INFO layout");

extern "C" {
using OpenDeviceFn = quint32(KESTREL_VCI_CALL *)(quint32 devType, quint32 devIndex, quint32 reserved);
using CloseDeviceFn = quint32(KESTREL_VCI_CALL *)(quint32 devType, quint32 devIndex);
using InitCanFn = quint32(KESTREL_VCI_CALL *)(quint32 devType, quint32 devIndex, quint32 canIndex,
                                              InitConfig *config);
using StartCanFn = quint32(KESTREL_VCI_CALL *)(quint32 devType, quint32 devIndex, quint32 canIndex);
using ResetCanFn = quint32(KESTREL_VCI_CALL *)(quint32 devType, quint32 devIndex, quint32 canIndex);
using TransmitFn = quint32(KESTREL_VCI_CALL *)(quint32 devType, quint32 devIndex, quint32 canIndex,
                                               CanObj *frames, quint32 count);
using ReceiveFn = quint32(KESTREL_VCI_CALL *)(quint32 devType, quint32 devIndex, quint32 canIndex,
                                              CanObj *frames, quint32 capacity, qint32 waitMs);
using GetReceiveNumFn = quint32(KESTREL_VCI_CALL *)(quint32 devType, quint32 devIndex, quint32 canIndex);
using ReadErrInfoFn = quint32(KESTREL_VCI_CALL *)(quint32 devType, quint32 devIndex, quint32 canIndex,
                                                  ErrInfo *info);
}

// The resolved entry points of one loaded library.
struct Api {
    OpenDeviceFn openDevice = nullptr;
    CloseDeviceFn closeDevice = nullptr;
    InitCanFn initCan = nullptr;
    StartCanFn startCan = nullptr;
    ResetCanFn resetCan = nullptr;
    TransmitFn transmit = nullptr;
    ReceiveFn receive = nullptr;
    GetReceiveNumFn getReceiveNum = nullptr;
    ReadErrInfoFn readErrInfo = nullptr;
};

} // namespace ControlCan

#endif // CONTROLCANAPI_H
