/*
 * Turns monitor batches into time series of signals. SignalSampler holds a list of series, each
 * one a DBC signal or raw bytes of one frame ID. rebuildRoutes maps each channel's DBC message
 * indexes and frame keys to the series that read them, and it reruns after every change to the
 * list or to a channel's database. takeBatch walks each channel's records, converts the adapter
 * stamp to seconds on a per-channel clock, and appends the decoded values. Each series also keeps
 * a minimum and maximum per block of samples, so valueRange over a long span reads whole blocks.
 */
#include "tools/signalsampler.h"

#include "formats/dbcdatabase.h"
#include "formats/dbcdecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A clock that jumps back by more than this started again (bus restarted); smaller steps back are
// frames of the other channel or sent rows interleaved with received ones.
constexpr qint64 RestartTicks = 10000; // 1 s
// The frame-to-message cache is emptied once it holds this many entries, which bounds its size.
constexpr int MessageCacheLimit = 1 << 16;

quint64 frameKey(quint32 canid, bool extended)
{
    // Bit 32 keeps an extended ID apart from a standard ID with the same number.
    return quint64(canid) | (extended ? (quint64(1) << 32) : 0);
}
} // namespace

QString SignalSource::name() const
{
    if (kind == DbcSignal)
        return QStringLiteral("CAN%1 %2.%3").arg(channel).arg(message, signal);
    const QString bytes = byteCount == 1 ? QStringLiteral("字节%1").arg(startByte)
                                         : QStringLiteral("字节%1-%2%3")
                                               .arg(startByte)
                                               .arg(startByte + byteCount - 1)
                                               .arg(bigEndian ? QStringLiteral(" 大端") : QString());
    // Example: channel 0, standard ID 0x12, bytes 2 to 3 little-endian give "CAN0 0x012 字节2-3".
    return QStringLiteral("CAN%1 0x%2 %3")
        .arg(channel)
        .arg(QStringLiteral("%1").arg(canid, extended ? 8 : 3, 16, QLatin1Char('0')).toUpper(), bytes);
}

bool SignalSource::operator==(const SignalSource &o) const
{
    // Only the fields of the source's own kind are compared. A raw source's message and signal
    // text play no part.
    if (kind != o.kind || channel != o.channel)
        return false;
    if (kind == DbcSignal)
        return message == o.message && signal == o.signal;
    return canid == o.canid && extended == o.extended && startByte == o.startByte &&
           byteCount == o.byteCount && bigEndian == o.bigEndian;
}

int SignalSeries::indexAtOrBefore(double t) const
{
    // upper_bound finds the first time after t; the index before it is the last at or before t, or
    // -1 when all are later. Example: times 0, 1, 2 with t 1.5 give 1.
    const auto it = std::upper_bound(times.constBegin(), times.constEnd(), t);
    return int(it - times.constBegin()) - 1;
}

QString SignalSeries::title() const
{
    return unit.isEmpty() ? source.name() : QStringLiteral("%1 (%2)").arg(source.name(), unit);
}

void SignalSeries::append(double t, double value)
{
    times.append(t);
    values.append(value);
    addToBlock(value);
}

void SignalSeries::addToBlock(double value)
{
    // A block opens whenever the new sample is the first of its block, that is at indexes 0,
    // BlockSize, 2 × BlockSize and so on.
    if ((values.size() - 1) % BlockSize == 0) {
        blockLows.append(std::numeric_limits<double>::infinity());
        blockHighs.append(-std::numeric_limits<double>::infinity());
    }
    // Non-finite values never widen a block. A block holding only such values stays at +inf and
    // -inf, which adds nothing to a range.
    if (!std::isfinite(value))
        return;
    double &low = blockLows.last();
    double &high = blockHighs.last();
    low = std::min(low, value);
    high = std::max(high, value);
}

void SignalSeries::dropOldest(int count)
{
    // Dropping shifts every index, so block boundaries move and all blocks are recomputed.
    count = std::min(count, int(times.size()));
    times.remove(0, count);
    values.remove(0, count);
    droppedPoints += count;
    rebuildBlocks();
}

void SignalSeries::clear()
{
    // The squeeze calls free the memory. droppedPoints is kept across a clear.
    times.clear();
    values.clear();
    times.squeeze();
    values.squeeze();
    blockLows.clear();
    blockHighs.clear();
}

void SignalSeries::rebuildBlocks()
{
    // The count rounds up, so a partly filled last block still gets its entry.
    const int blocks = (values.size() + BlockSize - 1) / BlockSize;
    blockLows.fill(std::numeric_limits<double>::infinity(), blocks);
    blockHighs.fill(-std::numeric_limits<double>::infinity(), blocks);
    for (int i = 0; i < values.size(); ++i) {
        const double v = values.at(i);
        if (!std::isfinite(v))
            continue;
        double &low = blockLows[i / BlockSize];
        double &high = blockHighs[i / BlockSize];
        low = std::min(low, v);
        high = std::max(high, v);
    }
}

bool SignalSeries::valueRange(double from, double to, double *low, double *high) const
{
    // first and end cover the samples with from <= time <= to.
    const int first = int(std::lower_bound(times.constBegin(), times.constEnd(), from) - times.constBegin());
    const int end = int(std::upper_bound(times.constBegin(), times.constEnd(), to) - times.constBegin());
    // Samples filled in by hand (without append) have no blocks: read them one by one.
    const bool blocked = blockLows.size() == (values.size() + BlockSize - 1) / BlockSize;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    auto take = [&](double l, double h) {
        lo = std::min(lo, l);
        hi = std::max(hi, h);
    };
    int i = first;
    while (i < end) {
        // A block lying wholly inside the span is read from its stored min and max. Partial blocks
        // at either edge are read sample by sample.
        if (blocked && i % BlockSize == 0 && i + BlockSize <= end) {
            take(blockLows.at(i / BlockSize), blockHighs.at(i / BlockSize));
            i += BlockSize;
            continue;
        }
        const double v = values.at(i++);
        if (std::isfinite(v))
            take(v, v);
    }
    // This means no finite value lies in the span.
    if (lo > hi)
        return false;
    *low = lo;
    *high = hi;
    return true;
}

void SignalSampler::setDatabase(int channel, std::shared_ptr<const DbcDatabase> database)
{
    if (channel < 0 || channel >= ChannelCount)
        return;
    // A new database invalidates the cached message lookups and every DBC route.
    databases[size_t(channel)] = std::move(database);
    messageCache[size_t(channel)].clear();
    rebuildRoutes();
}

std::shared_ptr<const DbcDatabase> SignalSampler::database(int channel) const
{
    return channel >= 0 && channel < ChannelCount ? databases[size_t(channel)] : nullptr;
}

bool SignalSampler::resolve(SignalSeries *series, int *messageIndex, int *signalIndex, QString *error) const
{
    const SignalSource &s = series->source;
    if (s.kind == SignalSource::RawBytes) {
        // The bytes must be 1 to 8, all inside the record's data.
        if (s.byteCount < 1 || s.byteCount > 8 || s.startByte < 0 ||
            s.startByte + s.byteCount > MonitorRecord::MaxData) {
            if (error)
                *error = QStringLiteral("字节范围超出 0 到 7");
            return false;
        }
        // The limit is 29 bits for an extended ID and 11 bits for a standard one.
        if (s.canid > (s.extended ? 0x1FFFFFFFu : 0x7FFu)) {
            if (error)
                *error = QStringLiteral("帧ID超出范围");
            return false;
        }
        series->resolved = true;
        return true;
    }
    const std::shared_ptr<const DbcDatabase> &db = databases[size_t(s.channel)];
    const int m = db ? db->findMessage(s.message) : -1;
    const int sig = m >= 0 ? db->message(m).signalIndex(s.signal) : -1;
    // resolved records the outcome. A series whose signal is missing from a newly loaded database
    // stays listed but gets no route.
    series->resolved = sig >= 0;
    if (sig < 0) {
        if (error)
            *error = db ? QStringLiteral("DBC中没有信号 %1.%2").arg(s.message, s.signal)
                        : QStringLiteral("通道 %1 没有加载DBC").arg(s.channel);
        return false;
    }
    // The unit comes from the DBC, so the title follows the loaded database.
    series->unit = db->message(m).signalList.at(sig).unit;
    *messageIndex = m;
    *signalIndex = sig;
    return true;
}

bool SignalSampler::addSeries(const SignalSource &source, QString *error, int *index)
{
    if (source.channel < 0 || source.channel >= ChannelCount) {
        if (error)
            *error = QStringLiteral("通道无效");
        return false;
    }
    // A duplicate fails but still reports where the existing series is.
    if (indexOf(source) >= 0) {
        if (error)
            *error = QStringLiteral("%1 已在曲线中").arg(source.name());
        if (index)
            *index = indexOf(source);
        return false;
    }
    SignalSeries series;
    series.source = source;
    int m = -1;
    int s = -1;
    if (!resolve(&series, &m, &s, error))
        return false;
    // A series is added only once it resolves, but a later database change may leave it unresolved
    // without removing it.
    seriesList.append(series);
    rebuildRoutes();
    if (index)
        *index = seriesList.size() - 1;
    return true;
}

void SignalSampler::removeSeries(int index)
{
    if (index < 0 || index >= seriesList.size())
        return;
    // Routes store series indexes, which shift on removal, so the routes are rebuilt.
    seriesList.remove(index);
    rebuildRoutes();
}

int SignalSampler::indexOf(const SignalSource &source) const
{
    for (int i = 0; i < seriesList.size(); ++i) {
        if (seriesList.at(i).source == source)
            return i;
    }
    return -1;
}

void SignalSampler::clearData()
{
    // Only samples are dropped; the series and their routes stay.
    for (SignalSeries &s : seriesList)
        s.clear();
}

qint64 SignalSampler::droppedPoints() const
{
    qint64 n = 0;
    for (const SignalSeries &s : seriesList)
        n += s.droppedPoints;
    return n;
}

void SignalSampler::rebuildRoutes()
{
    // Routes hold series indexes and DBC message and signal indexes, so every structural change
    // rebuilds all of them.
    anyRoute = false;
    for (int ch = 0; ch < ChannelCount; ++ch) {
        messageRoutes[size_t(ch)].clear();
        rawRoutes[size_t(ch)].clear();
    }
    for (int i = 0; i < seriesList.size(); ++i) {
        SignalSeries &series = seriesList[i];
        const int ch = series.source.channel;
        int m = -1;
        int s = -1;
        if (!resolve(&series, &m, &s, nullptr))
            continue;
        // Raw routes carry -1 as their signal index.
        if (series.source.kind == SignalSource::RawBytes)
            rawRoutes[size_t(ch)][frameKey(series.source.canid, series.source.extended)].append({i, -1});
        else
            messageRoutes[size_t(ch)][m].append({i, s});
        anyRoute = true;
    }
}

int SignalSampler::messageOf(int channel, quint32 canid, bool extended)
{
    // Misses are cached as -1 too, so an ID absent from the DBC costs only one database lookup.
    QHash<quint64, int> &cache = messageCache[size_t(channel)];
    const quint64 key = frameKey(canid, extended);
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return it.value();
    const std::shared_ptr<const DbcDatabase> &db = databases[size_t(channel)];
    const int m = db ? db->findMessage(canid, extended) : -1;
    if (cache.size() >= MessageCacheLimit)
        cache.clear();
    cache.insert(key, m);
    return m;
}

double SignalSampler::secondsOf(int channel, quint32 timeStamp)
{
    Clock &c = clocks[size_t(channel)];
    qint64 latest = 0;
    bool any = false;
    // latest is the furthest tick count among the started channels, this one included.
    for (const Clock &other : clocks) {
        if (other.started && (!any || other.lastTicks > latest)) {
            latest = other.lastTicks;
            any = true;
        }
    }
    if (!c.started) {
        // Both channels read one adapter clock; after a restart seen on the other channel first, this
        // one starts where that one is.
        c.started = true;
        // Example: if the other channel stands at 50000 ticks and this channel's first stamp is
        // 100, then 100 < 40000, so this channel starts at 50000.
        c.lastTicks = any && qint64(timeStamp) < latest - RestartTicks ? latest : qint64(timeStamp);
    } else {
        // Read as a signed 32-bit difference, a wrapped stamp stays a small step: 0xFFFFFFF0 then
        // 0x10 is +32.
        const qint64 step = qint32(timeStamp - c.lastTimeStamp);
        // A step back beyond RestartTicks continues from the furthest clock seen instead of going
        // back in time. Smaller back steps are applied as they are.
        c.lastTicks = step < -RestartTicks ? qMax(latest, c.lastTicks) : c.lastTicks + step;
    }
    c.lastTimeStamp = timeStamp;
    return c.lastTicks / TicksPerSecond;
}

void SignalSampler::append(SignalSeries &series, double t, double value)
{
    // Times stay non-decreasing, because the binary searches and the CSV merge rely on it. A
    // sample earlier than the last one takes the last one's time.
    if (!series.times.isEmpty() && t < series.times.constLast())
        t = series.times.constLast();
    // A full series drops its oldest quarter at once, so the removal and block rebuild happen once
    // per quarter of the limit, not once per sample.
    if (series.times.size() >= MaxPointsPerSeries)
        series.dropOldest(MaxPointsPerSeries / 4);
    series.append(t, value);
}

int SignalSampler::takeRecords(int channel, const MonitorRecord *records, int count)
{
    if (channel < 0 || channel >= ChannelCount)
        return 0;
    const QHash<int, QVector<Route>> &byMessage = messageRoutes[size_t(channel)];
    const QHash<quint64, QVector<Route>> &byId = rawRoutes[size_t(channel)];
    const DbcDatabase *db = databases[size_t(channel)].get();
    int added = 0;
    for (int i = 0; i < count; ++i) {
        const MonitorRecord &r = records[i];
        // Remote frames have no data and are skipped before the clock is read.
        if (r.isRemote())
            continue;
        // The clock advances on every data frame, routed or not, so wraps and restarts are tracked
        // between routed frames.
        const double t = secondsOf(channel, r.timeStamp);
        if (!byId.isEmpty()) {
            const auto raw = byId.constFind(frameKey(r.canid, r.isExtended()));
            if (raw != byId.constEnd()) {
                for (const Route &route : raw.value()) {
                    SignalSeries &series = seriesList[route.series];
                    const SignalSource &s = series.source;
                    if (s.startByte + s.byteCount > r.length)
                        continue; // bytes the frame does not have
                    quint64 v = 0;
                    for (int b = 0; b < s.byteCount; ++b) {
                        // Example: bytes 0x34 then 0x12 from startByte 0 give 0x1234 little-endian
                        // and 0x3412 big-endian.
                        const int at = s.bigEndian ? s.startByte + b : s.startByte + s.byteCount - 1 - b;
                        v = (v << 8) | r.data[at];
                    }
                    append(series, t, double(v));
                    ++added;
                }
            }
        }
        // A frame can feed both raw routes and DBC routes.
        if (byMessage.isEmpty() || !db)
            continue;
        const int m = messageOf(channel, r.canid, r.isExtended());
        if (m < 0)
            continue;
        const auto routes = byMessage.constFind(m);
        if (routes == byMessage.constEnd())
            continue;
        const DbcDatabase::Message &message = db->message(m);
        for (const Route &route : routes.value()) {
            // A multiplexed signal counts only when the frame's multiplexor selects it.
            if (message.signalList.at(route.signal).isMultiplexed() &&
                DbcDecoder::presence(message, route.signal, r.data, r.length) != DbcDecoder::Present)
                continue;
            const DbcDecodedSignal d = DbcDecoder::decodeSignal(message, route.signal, r.data, r.length);
            if (!d.isValid())
                continue; // bits the frame does not have are not guessed
            append(seriesList[route.series], t, d.value);
            ++added;
        }
    }
    return added;
}

int SignalSampler::takeBatch(const MonitorFeed::Batch &batch)
{
    // With nothing routed, no record is walked, so the channel clocks do not advance either.
    if (!anyRoute)
        return 0;
    int added = 0;
    for (int ch = 0; ch < ChannelCount; ++ch) {
        const QVector<MonitorRecord> &rows = batch.records[size_t(ch)];
        added += takeRecords(ch, rows.constData(), rows.size());
    }
    return added;
}
