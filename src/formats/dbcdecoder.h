#ifndef DBCDECODER_H
#define DBCDECODER_H

#include "formats/dbcdatabase.h"

#include <QString>
#include <QVector>

// One signal read from a frame.
struct DbcDecodedSignal {
    enum Status {
        Valid,
        BeyondDlc,        // the frame is shorter than the signal's last byte: no value
        BeyondMessage,    // the signal reaches past the message's length in the database: no value
        InvalidDefinition // length 0 or above 64 bits, a float of the wrong length, no multiplexer
    };
    int index = -1; // in the message's signal list
    Status status = InvalidDefinition;
    quint64 bits = 0;  // the signal's bits as read, right-aligned
    qint64 raw = 0;    // the integer raw value (sign-extended for signed signals)
    double value = 0;  // physical value: raw (or the float read) x factor + offset
    QString valueText; // the value table's text for raw, or empty

    bool isValid() const { return status == Valid; }
};

// Decodes frames by the signals of their DBC message: Intel and Motorola bit positions as DBC numbers
// them, unsigned, signed (two's complement) and IEEE float values, factor and offset, value-table
// texts, and multiplexing (a multiplexed signal is present only while its multiplexer selects it).
// Bits that are not in the frame are never guessed: such signals are marked.
class DbcDecoder
{
public:
    enum Presence { Present, Absent, SwitchUnreadable };

    // Every signal present in the frame, in the message's order. Signals whose multiplexer is not in
    // the frame are left out (the multiplexer itself is listed, marked).
    static QVector<DbcDecodedSignal> decode(const DbcDatabase::Message &message, const quint8 *data,
                                            int length);
    // One signal, whether present or not.
    static DbcDecodedSignal decodeSignal(const DbcDatabase::Message &message, int index, const quint8 *data,
                                         int length);
    // Whether the signal's multiplexers (all the way up) select it in this frame.
    static Presence presence(const DbcDatabase::Message &message, int index, const quint8 *data, int length);

    // The bits of a signal at its place in data (length in bytes must cover its last byte).
    static quint64 extractBits(const DbcDatabase::Signal &signal, const quint8 *data);

    // "1750", "0.35", "-12.5": the physical value as the views show it.
    static QString valueString(double value);
    // The value with its unit, or the mark of a signal that has no value.
    static QString displayText(const DbcDatabase::Signal &signal, const DbcDecodedSignal &decoded);
    static QString statusText(DbcDecodedSignal::Status status);
};

#endif // DBCDECODER_H
