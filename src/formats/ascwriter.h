#ifndef ASCWRITER_H
#define ASCWRITER_H

#include "formats/trafficlogwriter.h"

#include <QByteArray>
#include <QFile>

// ASC log writer in the shape of the BLF conversion: its header ("date ...", "base hex  timestamps
// absolute", "internal events logged", "// version ...") and one line per frame,
// "<seconds, 6 decimals> <channel from 1>  <id hex>[x] \t<Rx|Tx>  d <dlc> <bytes> ID = <id decimal>dec".
// Unlike the conversion, which marks every identifier with "x", only extended identifiers carry the "x"
// here, so a standard frame reads back as one; a remote frame is written with "r" in place of "d".
class AscWriter : public TrafficLogWriter
{
public:
    static constexpr int WriteChunk = 1 << 20;

    ~AscWriter() override;
    bool open(const QString &path, const QDateTime &measurementStart) override;
    bool write(const LogFrame *frames, int count) override;
    bool close() override;
    qint64 fileSize() const override { return written; }

    static void appendLine(QByteArray &out, const LogFrame &frame);

private:
    bool flush();
    void addHeader();

    QFile file;
    QByteArray text;
    qint64 written = 0;
    bool headerDone = false;
};

#endif // ASCWRITER_H
