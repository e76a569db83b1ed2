#ifndef LOGTEXT_H
#define LOGTEXT_H

#include <QByteArray>

// Pieces of log lines (ASC, CSV) appended without QString or printf: a log file of millions of frames
// is written at a few million lines a second, so every line is built by hand into one buffer.
namespace LogText
{
inline constexpr char HexDigits[] = "0123456789ABCDEF";

inline void appendUnsigned(QByteArray &out, quint64 value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        out.append(digits[--n]);
}

// Upper-case hex without leading zeros.
inline void appendHex(QByteArray &out, quint32 value)
{
    char digits[8];
    int n = 0;
    do {
        digits[n++] = HexDigits[value & 0xF];
        value >>= 4;
    } while (value);
    while (n)
        out.append(digits[--n]);
}

// Nanoseconds as seconds with 6 decimals, rounded half up.
inline void appendSeconds(QByteArray &out, quint64 ns)
{
    const quint64 us = ns / 1000 + (ns % 1000 >= 500 ? 1 : 0);
    appendUnsigned(out, us / 1000000);
    out.append('.');
    char frac[6];
    quint64 rest = us % 1000000;
    for (int i = 5; i >= 0; --i) {
        frac[i] = char('0' + rest % 10);
        rest /= 10;
    }
    out.append(frac, 6);
}

// Each byte as two upper-case hex digits and a blank.
inline void appendDataBytes(QByteArray &out, const quint8 *data, int count)
{
    for (int i = 0; i < count; ++i) {
        out.append(HexDigits[data[i] >> 4]);
        out.append(HexDigits[data[i] & 0xF]);
        out.append(' ');
    }
}
} // namespace LogText

#endif // LOGTEXT_H
