#ifndef CANTRAFFICROUTER_H
#define CANTRAFFICROUTER_H

#include "can/canbusdata.h"
#include "can/canidfilter.h"
#include "can/monitorrecord.h"

#include <QObject>
#include <QVector>

#include <array>

class CanBusDevice;
class CanFrameHandler;
class MonitorFeed;

// The switchboard of all CAN traffic, on the traffic thread. A received batch is handled as soon as
// it arrives: it is counted for the bus load, every frame gets its display time, the channel's ID
// filter drops what the user filtered out, channel-0 frames go to the frame handlers (the feature hub,
// then the upgrade answers) in that order, and the rows go to the monitor feed. Every frame any module
// sends passes send(): only the router writes to the device.
class CanTrafficRouter : public QObject
{
    Q_OBJECT
public:
    static constexpr int ChannelCount = 2;

    CanTrafficRouter(CanBusDevice *device, MonitorFeed *feed, QObject *parent = nullptr);

    // Received channel-0 frames that pass the filter go to the handlers in the order they were added.
    void addChannel0Handler(CanFrameHandler *handler);
    void removeChannel0Handler(CanFrameHandler *handler);
    // The ID filter of a channel; its dialog pushes mode and ranges whenever they change.
    void setIdFilter(int channel, int mode, const QList<CanIdRange> &ranges);
    bool isFiltered(int channel, quint32 canid) const;

public slots:
    // One batch of received frames of a channel (device reads, collector messages).
    void receiveBatch(int channel, QList<CanBusData> &frames);
    void receiveFrames(int channel, const QList<CanBusData> &frames);
    // Writes one frame and shows it as a sent row; a frame the device refuses is reported.
    void send(int channel, CanBusData frame);
    // A device error counts as one frame of the channel's load, and as an error of the channel.
    void countError(int channel, uint errCode = 0);
    // Error frames read from the bus count in the load and as error frames; state changes are counted.
    void countErrorFrames(int channel, int count);
    void countBusState(int channel, int state);

signals:
    // The monitor feed went from empty to holding rows or counts: the window takes them when it can.
    void monitorDataReady();
    void sendFailed(int channel, QString reason);

private:
    void feedRows(int channel, const QVector<MonitorRecord> &rows, int frameCount);

    CanBusDevice *device;
    MonitorFeed *feed;
    QVector<CanFrameHandler *> channel0Handlers;
    std::array<CanIdFilter, ChannelCount> filters;
    // Rows of the batch being handled, with the rows of the answers sent meanwhile in between.
    std::array<QVector<MonitorRecord>, ChannelCount> batchRows;
    int batchChannel = -1;
};

#endif // CANTRAFFICROUTER_H
