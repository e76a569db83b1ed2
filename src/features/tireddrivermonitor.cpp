/*
 * Turns one-second ticks into driving and resting totals and fatigue messages. tick is called once
 * per second with the current limits, and the static helpers format durations and parse limit
 * texts. Driving adds any short stop before it back into the run count. A rest longer than minRest
 * clears all four counters.
 */
#include "features/tireddrivermonitor.h"

#include <QObject>

namespace
{
constexpr int SecondsPerDay = 86400;
constexpr int SecondsPerHour = 3600;
constexpr int SecondsPerMinute = 60;
constexpr int Repeats = 7; // messages on counts 0, 3 and 6
constexpr int RepeatEvery = 3;
} // namespace

// Days are zero-padded to three digits and the rest to two: 90061 seconds give 1 day, 1 hour, 1
// minute and 1 second, "001 01:01:01".
QString TiredDriverMonitor::secondsToText(int s)
{
    const QLatin1Char zero('0');
    return QStringLiteral("%1 %2:%3:%4")
        .arg(s / SecondsPerDay, 3, 10, zero)
        .arg((s % SecondsPerDay) / SecondsPerHour, 2, 10, zero)
        .arg((s % SecondsPerHour) / SecondsPerMinute, 2, 10, zero)
        .arg(s % SecondsPerMinute, 2, 10, zero);
}

int TiredDriverMonitor::limitFromText(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

bool TiredDriverMonitor::isLimitText(const QString &text)
{
    bool ok = false;
    text.trimmed().toInt(&ok, 10);
    return ok;
}

QStringList TiredDriverMonitor::tick(bool running, double speed, const TiredDriverLimits &limits)
{
    QStringList messages;
    if (running && speed > 0.0) {
        if (run != 0)
            run += rest; // the stop was too short to count as a break
        rest = 0;
        ++run;
    } else {
        ++rest;
    }

    // The comparison is strict, so with minRest 1200 the message comes on the 1201st resting
    // second and reads 20 minutes. Returning here skips the warning checks for that second.
    if (rest > limits.minRest) {
        messages << QObject::tr("您已休息满%1分钟").arg(limits.minRest / SecondsPerMinute);
        run = rest = warnCount = tiredCount = 0;
        return messages;
    }
    // 64-bit so that extreme limits cannot overflow the window bound.
    const qint64 warnFrom = qint64(limits.maxRun) - limits.preWarn;
    // With the defaults the warning window is run 12600..14399. A message goes out on warnCount 0,
    // 3 and 6, that is on the first, fourth and seventh second in the window.
    if (run < limits.maxRun && run >= warnFrom) {
        if (warnCount % RepeatEvery == 0 && warnCount < Repeats)
            messages << QObject::tr("您即将疲劳行驶 - %1").arg(secondsToText(run));
        tiredCount = 0;
        ++warnCount;
    } else if (run >= limits.maxRun) {
        if (tiredCount % RepeatEvery == 0 && tiredCount < Repeats)
            messages << QObject::tr("您已疲劳行驶 - %1").arg(secondsToText(run));
        warnCount = 0;
        ++tiredCount;
    }
    return messages;
}
