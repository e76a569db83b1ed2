#ifndef MONITORTIME_H
#define MONITORTIME_H

#include <QDateTime>
#include <QString>

// Display times of the monitor tables as local wall-clock milliseconds since 1970-01-01T00:00 local
// time: a plain number per row, turned into "yyyy-MM-ddThh:mm:ss.zzz" only when a cell is shown.
namespace MonitorTime
{

qint64 localMs(const QDateTime &time);
qint64 nowLocalMs();
QDateTime toDateTime(qint64 localMs);
// "yyyy-MM-ddThh:mm:ss.zzz".
QString text(qint64 localMs);
// "hh:mm:ss.zzz" of a time of day in ms.
QString timeOfDayText(int msOfDay);

} // namespace MonitorTime

#endif // MONITORTIME_H
