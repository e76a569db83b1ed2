#ifndef ENGINEPAYLOAD_H
#define ENGINEPAYLOAD_H

#include <QByteArray>

// Payloads of the two periodic engine frames, written over the operator's template bytes.
namespace EnginePayload
{

// Engine speed (EEC1): bytes 3-4 carry rpm x 8 (0.125 rpm/bit), little-endian. A template
// shorter than 5 bytes is lengthened with zeros.
QByteArray encodeRpm(QByteArray payload, int rpm);

// Vehicle speed (CCVS): byte 0 bit 2 = brake, bytes 1-2 = km/h x 256 truncated (1/256 km/h per
// bit), little-endian, byte 3 bit 6 = clutch. A template shorter than 4 bytes is lengthened with zeros.
QByteArray encodeSpeed(QByteArray payload, double kmh, bool brake, bool clutch);

// Frames a channel can carry per second: 136 bits per extended frame with stuffing.
int maxFrameCountInSecond(int kbps);

} // namespace EnginePayload

#endif // ENGINEPAYLOAD_H
