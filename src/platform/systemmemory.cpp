/*
 * Reads the installed memory size and picks the monitor's row limit from it.
 */
#include "platform/systemmemory.h"

#include <QFile>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace SystemMemory
{

namespace
{
constexpr qint64 LargeMachineKiB = 15000000;
constexpr int SmallMachineRows = 30000;
constexpr int LargeMachineRows = 300000;
} // namespace

qint64 totalPhysicalKiB()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    // /proc/meminfo is tried first; where it cannot be read or lacks the line, page count times
    // page size from sysconf is used, and otherwise 0.
    if (meminfo.open(QIODevice::ReadOnly | QIODevice::Text)) {
        static const QRegularExpression total(QStringLiteral("^MemTotal:\\s+(\\d+)\\s+kB"),
                                              QRegularExpression::MultilineOption);
        const auto match = total.match(QString::fromLatin1(meminfo.readAll()));
        if (match.hasMatch())
            return match.captured(1).toLongLong();
    }
#if defined(Q_OS_UNIX) && defined(_SC_PHYS_PAGES)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return qint64(pages) * pageSize / 1024;
#endif
    return 0;
}

int monitorRowLimit(qint64 totalKiB)
{
    // Example: 16,000,000 KiB gives 300000 rows; 0 from an unknown size gives 30000.
    return totalKiB >= LargeMachineKiB ? LargeMachineRows : SmallMachineRows;
}

} // namespace SystemMemory
