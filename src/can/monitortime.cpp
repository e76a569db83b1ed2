/*
 * Converts between Qt date-times and local wall-clock milliseconds. The UTC offset is folded into
 * the number, so the day and the time of day come out by plain division. Text is written digit by
 * digit rather than through QDateTime::toString, which is used only for years outside 1 to 9999.
 */
#include "can/monitortime.h"

namespace MonitorTime
{

namespace
{
constexpr qint64 MsPerDay = 24 * 60 * 60 * 1000;
constexpr qint64 JulianDayOfEpoch = 2440588; // 1970-01-01

// Writes exactly the given number of decimal digits, zero-padded and filled from the right; a
// value with more digits loses its high ones. The pointer is then advanced past them.
void appendDigits(QChar *&out, qint64 value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    out += digits;
}

qint64 floorDiv(qint64 a, qint64 b)
{
    // Rounds toward minus infinity, so times before 1970 fall on the previous day. For example, -1
    // ms gives day -1 and a time of day of 86399999 ms.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
} // namespace

qint64 localMs(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    return local.toMSecsSinceEpoch() + qint64(local.offsetFromUtc()) * 1000;
}

qint64 nowLocalMs()
{
    // Asking for the local time zone's offset costs far more than reading the clock: the offset is
    // looked up again at most once a second per thread, so a change of daylight saving time shows
    // within a second.
    thread_local qint64 offsetMs = 0;
    thread_local qint64 offsetValidUntil = -1;
    const qint64 utc = QDateTime::currentMSecsSinceEpoch();
    // The second test also refreshes the offset when the clock has jumped back by more than a
    // second since the last lookup.
    if (utc >= offsetValidUntil || utc < offsetValidUntil - 2000) {
        offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(utc, Qt::LocalTime).offsetFromUtc()) * 1000;
        offsetValidUntil = utc + 1000;
    }
    return utc + offsetMs;
}

QDateTime toDateTime(qint64 ms)
{
    const qint64 day = floorDiv(ms, MsPerDay);
    return QDateTime(QDate::fromJulianDay(day + JulianDayOfEpoch),
                     QTime::fromMSecsSinceStartOfDay(int(ms - day * MsPerDay)), Qt::LocalTime);
}

QString timeOfDayText(int msOfDay)
{
    QString text(12, Qt::Uninitialized);
    QChar *p = text.data();
    appendDigits(p, msOfDay / 3600000, 2);
    *p++ = QLatin1Char(':');
    appendDigits(p, msOfDay / 60000 % 60, 2);
    *p++ = QLatin1Char(':');
    appendDigits(p, msOfDay / 1000 % 60, 2);
    *p++ = QLatin1Char('.');
    appendDigits(p, msOfDay % 1000, 3);
    return text;
}

QString text(qint64 ms)
{
    const qint64 day = floorDiv(ms, MsPerDay);
    const QDate date = QDate::fromJulianDay(day + JulianDayOfEpoch);
    const int year = date.year();
    // A year outside 1 to 9999 does not fit the four-digit fast path, so QDateTime formats it.
    if (year < 1 || year > 9999)
        return toDateTime(ms).toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
    QString out(23, Qt::Uninitialized);
    QChar *p = out.data();
    appendDigits(p, year, 4);
    *p++ = QLatin1Char('-');
    appendDigits(p, date.month(), 2);
    *p++ = QLatin1Char('-');
    appendDigits(p, date.day(), 2);
    *p++ = QLatin1Char('T');
    const QString time = timeOfDayText(int(ms - day * MsPerDay));
    for (const QChar c : time)
        *p++ = c;
    return out;
}

} // namespace MonitorTime
