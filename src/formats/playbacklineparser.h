#ifndef PLAYBACKLINEPARSER_H
#define PLAYBACKLINEPARSER_H

#include <QByteArray>
#include <QString>

// Reads recorded CAN traffic one text line at a time: the monitor exports (tab or comma separated),
// the CSV and ASC files of the BLF conversion, Vector-style ASC logs and python-can CSV logs.
// A line yields a channel, an identifier text and a data text (isCanDataValid) and, separately,
// the millisecond part of its time stamp (isTimeoutValid). Only 0..999 ms take part in pacing,
// so gaps of a second or more play as their remainder modulo one second.
class PlaybackLineParser
{
public:
    enum FileType { OtherFile = 0, CsvFile = 1, AscFile = 2, TxtFile = 3 };

    // Play channel as the channel box index: 0 "自动", 1 "通道 0", 2 "通道 1".
    enum PlayChannel { AutoChannel = 0, Channel0 = 1, Channel1 = 2 };

    static int fileTypeForPath(const QString &path);

    // At most this many lines per millisecond of timer interval in sequential and loop play.
    static constexpr int MaxLinesPerMs = 16;
    // The number of lines one sequential/loop tick reads for the chosen count and interval.
    static int linesPerTick(int frameNum, int intervalMs);

    void setPlayChannel(int index) { playChannel = index; }
    int currentPlayChannel() const { return playChannel; }
    void setFileType(int type) { fileType = type; }
    int currentFileType() const { return fileType; }
    int previousTimeMs() const { return prevTimeMs; }
    void setPreviousTimeMs(int ms) { prevTimeMs = ms; }

    // True when the line gave both an identifier and data. Does not change the parser's state.
    bool isCanDataValid(const QByteArray &line, int &channel, QString &canid, QString &data) const;
    // True when the line holds a time stamp; delayMs is the gap since the previous one (0..999).
    bool isTimeoutValid(const QByteArray &line, int &delayMs);

private:
    bool fieldScan(const QString &text, int &channel, QString &canid, QString &data) const;
    bool ascScan(const QString &text, int &channel, QString &canid, QString &data) const;
    bool pythonCanCsvScan(const QString &text, int &channel, QString &canid, QString &data) const;
    bool fieldTimeScan(const QString &text, int &delayMs);
    bool ascTimeScan(const QString &text, int &delayMs);
    int takeTimeMs(int ms);
    int autoChannel(int recorded) const;

    int playChannel = AutoChannel;
    int fileType = OtherFile;
    int prevTimeMs = 0;
};

#endif // PLAYBACKLINEPARSER_H
