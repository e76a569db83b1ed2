#ifndef DRIVERFILEUPDATE_H
#define DRIVERFILEUPDATE_H

#include <QString>

// Replaces the adapter's driver library file with another one. The candidate must load and offer
// every entry point of the driver interface; it is written beside the old file and renamed over it,
// so a failed update leaves the old driver in place.
namespace DriverFileUpdate
{

bool replace(const QString &candidatePath, const QString &driverFile, QString *errorText);

} // namespace DriverFileUpdate

#endif // DRIVERFILEUPDATE_H
