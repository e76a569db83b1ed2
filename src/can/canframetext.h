#ifndef CANFRAMETEXT_H
#define CANFRAMETEXT_H

#include "can/canbusdata.h"

#include <QString>

// Frame building and hex text conventions shared by every module that sends or shows frames.
namespace CanFrameText {

// Identifiers above this are sent as extended frames (0xFFFF, not 0x7FF: 0x800..0xFFFF stay standard).
constexpr quint32 ExtendedIdThreshold = 0xFFFF;

// Hex text to identifier; text that does not parse reads as 0 (and sets *ok false when ok is given).
quint32 parseCanId(const QString &hexText, bool *ok = nullptr);

// Hex byte pairs to bytes; blanks and other non-hex characters are skipped, a trailing odd digit is dropped.
QByteArray parseHexBytes(const QString &hexText);

// Bytes to upper-case hex pairs separated by one blank ("0A 1B").
QString toHexText(const QByteArray &bytes);

// A data frame built from identifier and payload texts, send type 0, no time stamp.
CanBusData frameFromText(const QString &canidHex, const QString &dataHex);

// Same rule from values: extended above 0xFFFF.
CanBusData buildFrame(quint32 canid, const QByteArray &data);

// 8 hex digits, upper case ("0CF00400") or lower case as asked.
QString canIdText(quint32 canid, bool upperCase = true);

} // namespace CanFrameText

#endif // CANFRAMETEXT_H
