/*
 * Copies a caller's template and writes the fixed-position engine speed and vehicle speed fields
 * into it; zeros are added first so that the indexed writes stay in range. Bytes outside those
 * fields keep their template values. It also gives a channel's frame capacity per second.
 */
#include "simulation/enginepayload.h"

namespace EnginePayload
{

namespace
{
constexpr int RpmPayloadMinLength = 5;
constexpr int SpeedPayloadMinLength = 4;
constexpr quint8 BrakeBit = 0x04;
constexpr quint8 ClutchBit = 0x40;
constexpr int BitsPerExtendedFrame = 136;

void lengthen(QByteArray &payload, int length)
{
    // This only grows the payload: a template longer than the minimum keeps its extra bytes.
    if (payload.size() < length)
        payload.append(QByteArray(length - payload.size(), '\0'));
}
} // namespace

QByteArray encodeRpm(QByteArray payload, int rpm)
{
    lengthen(payload, RpmPayloadMinLength);
    // For 1000 rpm, raw is 8000 (0x1F40), so byte 3 gets 0x40 and byte 4 gets 0x1F. Bits above 16
    // are dropped by the masks.
    const int raw = rpm * 8;
    payload[3] = char(raw & 0xFF);
    payload[4] = char((raw >> 8) & 0xFF);
    return payload;
}

QByteArray encodeSpeed(QByteArray payload, double kmh, bool brake, bool clutch)
{
    lengthen(payload, SpeedPayloadMinLength);
    // Only the brake bit changes. The other seven bits of byte 0 stay as they were in the
    // template, and likewise for the clutch bit in byte 3.
    payload[0] = char(brake ? (quint8(payload[0]) | BrakeBit) : (quint8(payload[0]) & ~BrakeBit));
    const int raw = int(kmh * 256);
    payload[1] = char(raw & 0xFF);
    payload[2] = char((raw >> 8) & 0xFF);
    payload[3] = char(clutch ? (quint8(payload[3]) | ClutchBit) : (quint8(payload[3]) & ~ClutchBit));
    return payload;
}

int maxFrameCountInSecond(int kbps)
{
    // Integer division rounds down: 250 kbps gives 250000 / 136 = 1838 frames.
    return kbps * 1000 / BitsPerExtendedFrame;
}

} // namespace EnginePayload
