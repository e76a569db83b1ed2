/*
 * Parses and formats the virtual bus line protocol on raw character ranges. Client lines are
 * classified as join, leave or frame, and frame bodies are checked strictly and turned into
 * CanBusData. Frames are written back with a decimal identifier, only the R and X flags, and
 * lowercase hex.
 */
#include "can/virtualcanline.h"

namespace VirtualCanLine
{

namespace
{

// These are the flag letters in the only order a body may list them. Each letter's index is also
// its slot in flags[] inside parseFrameBody.
constexpr char FlagOrder[] = "RXFBEL";
constexpr char InterfacePrefix[] = "can";

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// "can0" or "can1" exactly.
bool parseInterface(const char *text, int length, int *index)
{
    // The name must be exactly four characters: "can" plus one digit below InterfaceCount. So
    // "can2" and "can01" both fail.
    if (length != 4 || qstrncmp(text, InterfacePrefix, 3) != 0)
        return false;
    const int n = text[3] - '0';
    if (n < 0 || n >= InterfaceCount)
        return false;
    *index = n;
    return true;
}

} // namespace

void trim(const char **text, int *length)
{
    const char *p = *text;
    int n = *length;
    // Both ends are stripped; a range made only of white space ends up with length 0.
    while (n > 0 && isSpace(*p)) {
        ++p;
        --n;
    }
    while (n > 0 && isSpace(p[n - 1]))
        --n;
    *text = p;
    *length = n;
}

bool parseFrameBody(const char *text, int length, CanBusData *frame, bool *flexibleDataRate)
{
    const char *p = text;
    const char *end = text + length;

    // Identifier: 1 to 10 decimal digits, at most 29 bits.
    quint64 id = 0;
    int digits = 0;
    // The digit count is checked inside the loop, so an eleventh digit fails at once, long before
    // quint64 could overflow.
    while (p < end && *p >= '0' && *p <= '9') {
        id = id * 10 + quint64(*p - '0');
        ++p;
        if (++digits > 10)
            return false;
    }
    // For example, "418#X#11" gives id 418. "#X#11" (no digits), "536870912#X#" (above 0x1FFFFFFF)
    // and a body with no '#' all fail.
    if (digits == 0 || id > MaxCanId || p == end || *p != '#')
        return false;
    ++p;

    // Flags: each of R X F B E L at most once, in that order.
    bool flags[6] = {};
    int nextFlag = 0;
    while (p < end && *p != '#') {
        int i = nextFlag;
        // The search starts just after the last flag found. So "XR" fails on the R, "XX" fails on
        // the second X, and an empty flag field is allowed.
        while (i < 6 && FlagOrder[i] != *p)
            ++i;
        if (i == 6)
            return false;
        flags[i] = true;
        nextFlag = i + 1;
        ++p;
    }
    if (p == end)
        return false;
    ++p;

    // Payload: hex pairs up to the end.
    const int hexLength = int(end - p);
    const bool fd = flags[2];
    const int maxBytes = fd ? MaxFdPayload : MaxClassicPayload;
    // An odd hex count or too many bytes fails before any decoding. The limit is 64 bytes with F
    // and 8 without; an empty payload is allowed.
    if (hexLength % 2 != 0 || hexLength / 2 > maxBytes)
        return false;
    QByteArray payload(hexLength / 2, Qt::Uninitialized);
    for (int i = 0; i < payload.size(); ++i) {
        const int high = hexDigit(p[2 * i]);
        const int low = hexDigit(p[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        payload[i] = char((high << 4) | low);
    }

    frame->canid = quint32(id);
    // Only R and X reach the frame. B, E and L are accepted but not stored, and F is reported only
    // through flexibleDataRate.
    frame->frameFormat = flags[0] ? CanBusTypes::RemoteFrame : CanBusTypes::DataFrame;
    frame->frameType = flags[1] ? CanBusTypes::ExtendedFrame : CanBusTypes::StandardFrame;
    frame->data = payload;
    if (flexibleDataRate)
        *flexibleDataRate = fd;
    return true;
}

ClientLineKind parseClientLine(const char *text, int length, int *interfaceIndex, int *bodyOffset)
{
    static const char connectPrefix[] = "connect:";
    static const char disconnectPrefix[] = "disconnect:";
    const int connectLength = int(sizeof(connectPrefix)) - 1;
    const int disconnectLength = int(sizeof(disconnectPrefix)) - 1;

    if (length > connectLength && qstrncmp(text, connectPrefix, connectLength) == 0) {
        return parseInterface(text + connectLength, length - connectLength, interfaceIndex)
                   ? ClientLineKind::Connect
                   : ClientLineKind::Invalid;
    }
    if (length > disconnectLength && qstrncmp(text, disconnectPrefix, disconnectLength) == 0) {
        return parseInterface(text + disconnectLength, length - disconnectLength, interfaceIndex)
                   ? ClientLineKind::Disconnect
                   : ClientLineKind::Invalid;
    }
    // "canN:" then a valid body
    if (length < 5 || text[4] != ':' || !parseInterface(text, 4, interfaceIndex))
        return ClientLineKind::Invalid;
    CanBusData frame;
    if (!parseFrameBody(text + 5, length - 5, &frame))
        return ClientLineKind::Invalid;
    *bodyOffset = 5;
    return ClientLineKind::Frame;
}

namespace
{

void appendBody(QByteArray &out, const CanBusData &frame)
{
    static const char digits[] = "0123456789abcdef";
    out.append(QByteArray::number(frame.canid));
    out.append('#');
    if (frame.frameFormat == CanBusTypes::RemoteFrame)
        out.append('R');
    if (frame.frameType == CanBusTypes::ExtendedFrame)
        out.append('X');
    out.append('#');
    for (const char byte : frame.data) {
        out.append(digits[(uchar(byte) >> 4) & 0x0F]);
        out.append(digits[uchar(byte) & 0x0F]);
    }
}

} // namespace

QByteArray formatFrameBody(const CanBusData &frame)
{
    QByteArray out;
    out.reserve(32);
    appendBody(out, frame);
    return out;
}

void appendClientFrameLine(QByteArray &out, int interfaceIndex, const CanBusData &frame)
{
    out.append(InterfacePrefix);
    // interfaceIndex must be a single digit, 0 or 1, for the other side to accept the line.
    out.append(char('0' + interfaceIndex));
    out.append(':');
    appendBody(out, frame);
    out.append('\n');
}

QByteArray connectLine(int interfaceIndex)
{
    return QByteArray("connect:") + InterfacePrefix + char('0' + interfaceIndex) + '\n';
}

QByteArray disconnectLine(int interfaceIndex)
{
    return QByteArray("disconnect:") + InterfacePrefix + char('0' + interfaceIndex) + '\n';
}

} // namespace VirtualCanLine
