/*
 * Routes CAN traffic between the device, the per-channel ID filters, the channel-0 handlers and
 * the monitor feed. receiveBatch turns a batch into display rows and passes unfiltered channel-0
 * frames to the handlers; send writes through the device and adds a sent row. The two share
 * batchRows and batchChannel, so an answer sent by a handler mid-batch lands right after its
 * request's row.
 */
#include "can/cantrafficrouter.h"

#include "can/batchtimefolder.h"
#include "can/canbusdevice.h"
#include "can/canframehandler.h"
#include "can/monitorfeed.h"
#include "can/monitortime.h"

CanTrafficRouter::CanTrafficRouter(CanBusDevice *device, MonitorFeed *feed, QObject *parent)
    : QObject(parent), device(device), feed(feed)
{
    // Registration lets these types travel through queued signal connections.
    qRegisterMetaType<CanBusData>();
    qRegisterMetaType<QList<CanBusData>>();
    // Both live on the traffic thread: the device's batches come straight in, with no queue between.
    connect(device, &CanBusDevice::detailedData, this, &CanTrafficRouter::receiveBatch, Qt::DirectConnection);
    connect(device, &CanBusDevice::error, this, [this](int channel, uint code) { countError(channel, code); });
    connect(device, &CanBusDevice::errorFrames, this,
            [this](int channel, int count) { countErrorFrames(channel, count); });
    connect(device, &CanBusDevice::busStateChanged, this, &CanTrafficRouter::countBusState);
}

void CanTrafficRouter::addChannel0Handler(CanFrameHandler *handler)
{
    // Null and repeated handlers are ignored, so each handler is called once per frame.
    if (handler && !channel0Handlers.contains(handler))
        channel0Handlers.append(handler);
}

void CanTrafficRouter::removeChannel0Handler(CanFrameHandler *handler)
{
    channel0Handlers.removeAll(handler);
}

void CanTrafficRouter::setIdFilter(int channel, int mode, const QList<CanIdRange> &ranges)
{
    if (channel < 0 || channel >= ChannelCount)
        return;
    filters[channel].setMode(mode);
    filters[channel].setRanges(ranges);
}

bool CanTrafficRouter::isFiltered(int channel, quint32 canid) const
{
    return channel >= 0 && channel < ChannelCount && filters[channel].isFiltered(canid);
}

void CanTrafficRouter::receiveFrames(int channel, const QList<CanBusData> &frames)
{
    // Copied because receiveBatch takes a modifiable list.
    QList<CanBusData> batch = frames;
    receiveBatch(channel, batch);
}

void CanTrafficRouter::receiveBatch(int channel, QList<CanBusData> &frames)
{
    if (channel < 0 || channel >= ChannelCount) {
        // An unknown channel's batch only counts towards the load.
        feed->countFrames(channel, frames.size());
        return;
    }
    const CanIdFilter &filter = filters[channel];
    QVector<MonitorRecord> &rows = batchRows[channel];
    rows.clear();
    rows.reserve(frames.size());
    batchChannel = channel;
    // One clock reading serves the whole batch; nextTime runs for every frame before the filter
    // check, filtered ones included.
    BatchTimeFolder clock(MonitorTime::nowLocalMs());
    for (const CanBusData &frame : qAsConst(frames)) {
        const qint64 time = clock.nextTime(frame.timeStamp);
        if (filter.isFiltered(frame.canid))
            continue; // reaches neither a table nor a feature
        rows.append(MonitorRecord::fromFrame(frame, time, false));
        if (channel == 0) {
            for (CanFrameHandler *handler : qAsConst(channel0Handlers))
                handler->handleFrame(frame);
        }
    }
    // Cleared first so later sends feed their own rows; the frame count passed on is the whole
    // batch, filtered frames included.
    batchChannel = -1;
    feedRows(channel, rows, frames.size());
}

void CanTrafficRouter::feedRows(int channel, const QVector<MonitorRecord> &rows, int frameCount)
{
    if (feed->append(channel, rows.constData(), rows.size(), frameCount))
        emit monitorDataReady();
}

void CanTrafficRouter::send(int channel, CanBusData frame)
{
    const bool written = device->write(channel, frame.canid, frame.data, CanBusDevice::FrameType(frame.frameType),
                                       CanBusDevice::FrameFormat(frame.frameFormat),
                                       CanBusDevice::SendType(frame.sendType));
    // The row is shown either way; a refused frame is also named, so it does not pass for sent.
    if (!written)
        emit sendFailed(channel, device->errorString());
    // The write is attempted even for an unknown channel, which then only adds one to the load.
    if (channel < 0 || channel >= ChannelCount) {
        if (feed->countFrames(channel, 1))
            emit monitorDataReady();
        return;
    }
    // The row keeps the device clock when open, 0 otherwise, and takes the local clock as display
    // time.
    frame.timeStamp = device->isOpen() ? device->timeStampNow() : 0;
    const MonitorRecord row = MonitorRecord::fromFrame(frame, MonitorTime::nowLocalMs(), true);
    // Only true while a handler sends from inside receiveBatch of this channel; only the count
    // goes to the feed now, and the row travels with the batch.
    if (channel == batchChannel) {
        // An answer sent while its request's batch is handled: its row follows the request's row.
        batchRows[channel].append(row);
        if (feed->countFrames(channel, 1))
            emit monitorDataReady();
        return;
    }
    if (feed->append(channel, &row, 1, 1))
        emit monitorDataReady();
}

void CanTrafficRouter::countError(int channel, uint errCode)
{
    MonitorFeed::BusErrors errors;
    errors.errors = 1;
    errors.lastErrorCode = errCode;
    // The count's result is kept so that a feed made non-empty by the count alone still triggers
    // the signal.
    const bool wasEmpty = feed->countFrames(channel, 1);
    if (feed->addBusErrors(channel, errors) || wasEmpty)
        emit monitorDataReady();
}

void CanTrafficRouter::countErrorFrames(int channel, int count)
{
    // Counts of zero or less add nothing.
    if (count <= 0)
        return;
    MonitorFeed::BusErrors errors;
    errors.errorFrames = count;
    const bool wasEmpty = feed->countFrames(channel, count);
    if (feed->addBusErrors(channel, errors) || wasEmpty)
        emit monitorDataReady();
}

void CanTrafficRouter::countBusState(int channel, int state)
{
    MonitorFeed::BusErrors errors;
    errors.stateChanges = 1;
    errors.state = state;
    // A state change adds no load count.
    if (feed->addBusErrors(channel, errors))
        emit monitorDataReady();
}
