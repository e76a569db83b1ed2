#ifndef SYSTEMMEMORY_H
#define SYSTEMMEMORY_H

#include <QtGlobal>

namespace SystemMemory
{

// Installed physical memory in KiB (0 when the system does not tell).
qint64 totalPhysicalKiB();

// Monitor row limit for a machine: 30000 rows below 15,000,000 KiB of memory, 300000 from there on.
int monitorRowLimit(qint64 totalKiB);

} // namespace SystemMemory

#endif // SYSTEMMEMORY_H
