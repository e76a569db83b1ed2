#ifndef CONTROLCANLIBRARY_H
#define CONTROLCANLIBRARY_H

#include "can/controlcanapi.h"

#include <QMutex>
#include <QString>

#include <memory>

class QLibrary;

// A ControlCAN driver library loaded at run time, and the one opened adapter behind a device type and
// index. Both channels of an adapter share one ControlCanDevice: the first channel to open loads the
// library and opens the adapter, the last one to close closes it and unloads the library.
class ControlCanDevice
{
public:
    ~ControlCanDevice();

    // The driver file for a configured path on this system: on Linux and macOS "ControlCAN.dll" stands
    // for "libcontrolcan.so" (".dylib") in the same folder; other names are kept.
    static QString platformPath(const QString &driverPath);
    // Loads the library, checks every entry point and unloads it again; the reason when it is unusable.
    static bool probe(const QString &driverPath, QString *errorText);

    // The opened adapter, shared by its channels; null with errorText when the library is missing,
    // lacks an entry point or the adapter does not open.
    static std::shared_ptr<ControlCanDevice> acquire(const QString &driverPath, quint32 devType,
                                                     quint32 devIndex, QString *errorText);

    const ControlCan::Api &api() const { return entry; }
    quint32 deviceType() const { return devType; }
    quint32 deviceIndex() const { return devIndex; }
    QString libraryFile() const { return file; }

    // Text of an error code of VCI_ReadErrInfo (every bit that is set).
    static QString errorText(quint32 errCode);

private:
    ControlCanDevice() = default;
    static bool load(const QString &driverPath, std::unique_ptr<QLibrary> *library, ControlCan::Api *api,
                     QString *file, QString *errorText);

    std::unique_ptr<QLibrary> library;
    ControlCan::Api entry;
    QString file;
    quint32 devType = 0;
    quint32 devIndex = 0;
};

#endif // CONTROLCANLIBRARY_H
