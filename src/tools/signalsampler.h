#ifndef SIGNALSAMPLER_H
#define SIGNALSAMPLER_H

#include "can/monitorfeed.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <array>
#include <memory>

class DbcDatabase;

// What one curve of a signal plot shows: a signal of the channel's DBC (by message and signal name),
// or bytes of an identifier read as an unsigned number.
struct SignalSource {
    enum Kind { DbcSignal, RawBytes };
    Kind kind = DbcSignal;
    int channel = 0;
    QString message; // DbcSignal
    QString signal;
    quint32 canid = 0; // RawBytes
    bool extended = true;
    int startByte = 0;
    int byteCount = 1; // 1 to 8
    bool bigEndian = false;

    // "CAN0 EEC1.EngSpeed", "CAN0 0x0CF00400 字节3-4"
    QString name() const;
    bool operator==(const SignalSource &other) const;
};

// The samples of one curve: times in seconds on the adapter's clock (0.1 ms) and physical values.
// Times never decrease within a series.
struct SignalSeries {
    SignalSource source;
    QString unit;
    bool resolved = false; // the DBC of the channel has the signal
    QVector<double> times;
    QVector<double> values;
    qint64 droppedPoints = 0; // oldest samples given up to stay under the limit

    // Index of the last sample at or before t, -1 when none.
    int indexAtOrBefore(double t) const;
    QString title() const; // name, with the unit in parentheses

    // Samples go in and out through these, which keep the block ranges below up to date.
    void append(double t, double value);
    void dropOldest(int count);
    void clear();
    // Lowest and highest finite value of the samples from time `from` to `to`; false when there
    // are none. A plot fits its Y axis with this at every frame: whole blocks are read from their
    // ranges, so a million samples cost a few thousand steps instead of a million.
    bool valueRange(double from, double to, double *low, double *high) const;

    static constexpr int BlockSize = 1024;

private:
    void addToBlock(double value);
    void rebuildBlocks();

    // Per block of BlockSize samples: its lowest and highest finite value (+inf and -inf when none is).
    QVector<double> blockLows;
    QVector<double> blockHighs;
};

// Turns monitor rows into samples of the curves asked for. Rows of every refresh go through it; only
// frames of a plotted identifier (or DBC message) are decoded, and only the plotted signals of them.
// All samples are kept (for the export) up to MaxPointsPerSeries per curve, beyond which the oldest
// quarter is given up. Widget-free: the plot dialog draws what it holds.
class SignalSampler
{
public:
    static constexpr int ChannelCount = MonitorFeed::ChannelCount;
    static constexpr int MaxPointsPerSeries = 4000000;
    static constexpr double TicksPerSecond = 10000.0;

    void setDatabase(int channel, std::shared_ptr<const DbcDatabase> database);
    std::shared_ptr<const DbcDatabase> database(int channel) const;

    // Adds a curve; false with the reason when it cannot be shown (unknown signal, bad byte range) or is
    // there already. Returns its index in index.
    bool addSeries(const SignalSource &source, QString *error = nullptr, int *index = nullptr);
    void removeSeries(int index);
    int indexOf(const SignalSource &source) const;
    int seriesCount() const { return seriesList.size(); }
    const SignalSeries &series(int index) const { return seriesList.at(index); }
    // Drops every sample, keeps the curves.
    void clearData();

    // Takes one refresh's rows; returns how many samples were added.
    int takeBatch(const MonitorFeed::Batch &batch);
    int takeRecords(int channel, const MonitorRecord *records, int count);
    // Seconds of a channel's adapter time stamp: unwrapped past 2^32 ticks; a clock that starts again
    // (the bus was stopped and started) continues from the last time seen on either channel.
    double secondsOf(int channel, quint32 timeStamp);
    // Samples ever given up to the limit, all curves.
    qint64 droppedPoints() const;

private:
    struct Route {
        int series;
        int signal; // index in the DBC message, or -1 for raw bytes
    };
    bool resolve(SignalSeries *series, int *messageIndex, int *signalIndex, QString *error) const;
    void rebuildRoutes();
    int messageOf(int channel, quint32 canid, bool extended);
    void append(SignalSeries &series, double t, double value);

    std::array<std::shared_ptr<const DbcDatabase>, ChannelCount> databases;
    QVector<SignalSeries> seriesList;
    // Per channel: DBC message -> curves of its signals; identifier -> raw curves.
    std::array<QHash<int, QVector<Route>>, ChannelCount> messageRoutes;
    std::array<QHash<quint64, QVector<Route>>, ChannelCount> rawRoutes;
    std::array<QHash<quint64, int>, ChannelCount> messageCache; // identifier -> DBC message (or -1)
    bool anyRoute = false;
    struct Clock {
        bool started = false;
        quint32 lastTimeStamp = 0;
        qint64 lastTicks = 0;
    };
    std::array<Clock, ChannelCount> clocks;
};

#endif // SIGNALSAMPLER_H
