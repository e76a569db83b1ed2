#ifndef CAPTUREFILEREADER_H
#define CAPTUREFILEREADER_H

#include "formats/blfreader.h"
#include "formats/playbacklineparser.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

// One frame of a capture file with its full recorded time.
struct CaptureFrame {
    qint64 timeUs = -1; // recorded time in microseconds; -1 when the line carries none
    int channel = 0;    // 0 or 1: BLF/ASC channel 1 is 0, channels 2 to 4 are 1
    quint32 id = 0;
    bool extended = false;
    bool remote = false;
    QByteArray data;
};

// Streams the CAN frames of a capture file in file order: BLF logs through BlfReader (CAN_MESSAGE and
// CAN_MESSAGE2), and text captures (ASC, the CSV and TXT forms the playback reads) through
// PlaybackLineParser, with the time stamp of each line read in full (seconds, or a date-time / time of
// day for monitor exports). Lines and objects that are not frames are skipped.
class CaptureFileReader
{
public:
    enum Format { Blf, Text };

    bool open(const QString &path);
    // The next frame; false at the end of the file or when the file turns out damaged (hasError()).
    bool next(CaptureFrame *frame);
    void close();

    Format format() const { return kind; }
    bool hasError() const { return !error.isEmpty(); }
    QString errorString() const { return error; }
    // Progress: done out of total, in objects for BLF (total 0 when unknown) and bytes for text.
    qint64 done() const;
    qint64 total() const;
    qint64 skipped() const { return skippedRecords; }

    // Parses the time stamp of one text line in microseconds; false when the line has none.
    static bool lineTimeUs(const QString &line, qint64 *us);

private:
    bool nextBlf(CaptureFrame *frame);
    bool nextText(CaptureFrame *frame);

    Format kind = Text;
    QString error;
    // BLF
    std::unique_ptr<BlfReader> blf;
    qint64 objectCount = 0;
    qint64 objectsRead = 0;
    // Text
    QFile file;
    PlaybackLineParser parser;
    qint64 skippedRecords = 0;
};

#endif // CAPTUREFILEREADER_H
