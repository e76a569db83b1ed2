#ifndef VIRTUALCANLINEREADER_H
#define VIRTUALCANLINEREADER_H

#include "can/virtualcanline.h"

#include <QByteArray>

#include <cstring>

// Splits a TCP byte stream into lines. A line longer than VirtualCanLine::MaxLineLength is
// discarded up to its newline, so a peer that never sends '\n' cannot make the buffer grow.
class VirtualCanLineReader
{
public:
    // Calls onLine(const char *text, int length) for every complete, trimmed, non-empty line.
    template <typename OnLine> void feed(const char *data, int size, OnLine &&onLine)
    {
        const char *p = data;
        const char *end = data + size;
        while (p < end) {
            const char *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!newline) {
                if (!skipping) {
                    partial.append(p, int(end - p));
                    if (partial.size() > VirtualCanLine::MaxLineLength) {
                        partial.clear();
                        skipping = true;
                        ++tooLong;
                    }
                }
                return;
            }
            if (skipping) {
                skipping = false;
            } else if (partial.isEmpty()) {
                deliver(p, int(newline - p), onLine);
            } else {
                partial.append(p, int(newline - p));
                deliver(partial.constData(), partial.size(), onLine);
                partial.clear();
            }
            p = newline + 1;
        }
    }

    void reset()
    {
        partial.clear();
        skipping = false;
    }
    int tooLongLines() const { return tooLong; }

private:
    template <typename OnLine> void deliver(const char *text, int length, OnLine &onLine)
    {
        if (length > VirtualCanLine::MaxLineLength) {
            ++tooLong;
            return;
        }
        VirtualCanLine::trim(&text, &length);
        if (length > 0)
            onLine(text, length);
    }

    QByteArray partial;
    bool skipping = false;
    int tooLong = 0;
};

#endif // VIRTUALCANLINEREADER_H
