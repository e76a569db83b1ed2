#ifndef VIRTUALCANLINE_H
#define VIRTUALCANLINE_H

#include "can/canbusdata.h"

#include <QByteArray>

// The line protocol of the virtual bus, as Qt's virtualcan plugin speaks it. ASCII lines ending in '\n':
//   client -> hub   "connect:can0", "disconnect:can0", "can0:<id decimal>#<flags>#<payload hex>"
//   hub -> client   "<id decimal>#<flags>#<payload hex>"
// Flags are any of R X F B E L in that order (remote, extended, FD, bit-rate switch, error state,
// local echo). Parsing is strict: anything else is rejected, never guessed at.
namespace VirtualCanLine
{

constexpr quint16 DefaultPort = 35468;
constexpr int InterfaceCount = 2;  // can0 and can1
constexpr int MaxLineLength = 512; // longest valid line is far shorter (64-byte FD payload)
constexpr quint32 MaxCanId = 0x1FFFFFFF;
constexpr int MaxClassicPayload = 8;
constexpr int MaxFdPayload = 64;

// A frame body "<id>#<flags>#<hex>". Fills frame (canid, frameType, frameFormat, data; payload up
// to 64 bytes when the F flag is set, else up to 8) and returns true; false for anything malformed.
bool parseFrameBody(const char *text, int length, CanBusData *frame, bool *flexibleDataRate = nullptr);

enum class ClientLineKind { Invalid, Connect, Disconnect, Frame };

// A line a client sends to the hub. interfaceIndex is 0 or 1; for a frame line bodyOffset is where
// the body starts (the body is validated too).
ClientLineKind parseClientLine(const char *text, int length, int *interfaceIndex, int *bodyOffset);

// "<id>#<flags>#<hex>" of a classic frame (no trailing newline).
QByteArray formatFrameBody(const CanBusData &frame);

// Appends "can<n>:<body>\n" to out.
void appendClientFrameLine(QByteArray &out, int interfaceIndex, const CanBusData &frame);

QByteArray connectLine(int interfaceIndex);    // "connect:can<n>\n"
QByteArray disconnectLine(int interfaceIndex); // "disconnect:can<n>\n"

// Strips leading and trailing ASCII white space (CR included) from [*text, *text + *length).
void trim(const char **text, int *length);

} // namespace VirtualCanLine

#endif // VIRTUALCANLINE_H
