#include "can/batchtimefolder.h"

#include "mainwindow/monitorformat.h"

namespace
{
constexpr int MsPerSecond = 1000;
constexpr int MsPerDay = 24 * 60 * 60 * 1000;
constexpr quint32 TicksPerMs = 10; // adapter time stamps count 0.1 ms
} // namespace

BatchTimeFolder::BatchTimeFolder(const QDateTime &start)
    : t0(start), dateText(start.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T')),
      startMsOfDay(start.time().msecsSinceStartOfDay())
{
}

int BatchTimeFolder::next(quint32 timeStamp)
{
    const int ms = int((timeStamp / TicksPerMs) % MsPerSecond);
    if (firstMs < 0) {
        firstMs = ms;
        maxOffset = 0;
        return 0;
    }
    int d = ms - firstMs;
    if (ms < firstMs)
        d += MsPerSecond;
    if (d < maxOffset)
        d = maxOffset;
    maxOffset = d;
    return d;
}

QDateTime BatchTimeFolder::time(int offsetMs) const
{
    return t0.addMSecs(offsetMs);
}

QString BatchTimeFolder::timeText(int offsetMs) const
{
    if (offsetMs == lastTextOffset && !lastText.isNull())
        return lastText;
    const int msOfDay = startMsOfDay + offsetMs;
    if (offsetMs < 0 || msOfDay >= MsPerDay)
        return MonitorFormat::timeText(time(offsetMs)); // crosses midnight: let QDateTime do the calendar
    lastTextOffset = offsetMs;
    lastText = dateText + MonitorFormat::timeOfDayText(msOfDay);
    return lastText;
}
