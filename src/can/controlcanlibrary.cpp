/*
 * Loads a ControlCAN driver library at run time, resolves its nine VCI entry points into an Api
 * table, and keeps one opened adapter per absolute library path, device type and device index.
 * acquire hands out the registered device while any channel still holds it; otherwise it loads,
 * opens and registers a new one. The destructor runs when the last shared owner lets go: it closes
 * the adapter, then unloads the library. platformPath maps the Windows file name to the Unix one
 * so one configured path serves every system. probe runs load alone to check a driver, and
 * errorText turns VCI_ReadErrInfo bits into text.
 */
#include "can/controlcanlibrary.h"

#include <QDebug>
#include <QFileInfo>
#include <QLibrary>
#include <QMap>
#include <QStringList>

#include <tuple>

namespace
{

const char WindowsDriverName[] = "controlcan.dll";
const char UnixDriverBase[] = "libcontrolcan";
// Library searched on the system's library path when the configured file is missing (Linux drivers
// are often installed into /usr/lib).
const char SystemDriverName[] = "libcontrolcan.so";

// One adapter per (library file, device type, device index) is open at a time.
using DeviceKey = std::tuple<QString, quint32, quint32>;
// Guards registry(). acquire holds it across both the lookup and the open, so two channels asking
// at once cannot open the same adapter twice.
QMutex registryLock;
QMap<DeviceKey, std::weak_ptr<ControlCanDevice>> &registry()
{
    // Holds weak pointers, so the map never keeps a device alive. An expired entry stays here
    // until the same key is opened again and insert replaces it.
    static QMap<DeviceKey, std::weak_ptr<ControlCanDevice>> devices;
    return devices;
}

struct ErrorBit {
    quint32 bit;
    const char *text;
};
// errorText walks this table in order, so the joined text lists the set bits in table order.
const ErrorBit ErrorBits[] = {
    {ControlCan::ErrCanOverflow, "CAN控制器内部FIFO溢出"},
    {ControlCan::ErrCanErrorAlarm, "CAN控制器错误报警"},
    {ControlCan::ErrCanPassive, "CAN控制器消极错误"},
    {ControlCan::ErrCanLose, "CAN控制器仲裁丢失"},
    {ControlCan::ErrCanBusError, "CAN控制器总线错误"},
    {ControlCan::ErrCanBusOff, "CAN控制器总线关闭"},
    {ControlCan::ErrDeviceOpened, "设备已经打开"},
    {ControlCan::ErrDeviceOpen, "打开设备错误"},
    {ControlCan::ErrDeviceNotOpen, "设备没有打开"},
    {ControlCan::ErrBufferOverflow, "缓冲区溢出"},
    {ControlCan::ErrDeviceNotExist, "此设备不存在"},
    {ControlCan::ErrLoadKernelDll, "装载驱动失败"},
    {ControlCan::ErrCmdFailed, "执行命令失败"},
    {ControlCan::ErrBufferCreate, "内存不足"},
};

// Stores the symbol cast to the pointer type. A missing symbol leaves nullptr and adds its name,
// so load can report every missing function at once instead of only the first.
template <typename Fn> bool resolve(QLibrary &library, const char *name, Fn *out, QStringList *missing)
{
    *out = reinterpret_cast<Fn>(library.resolve(name));
    if (!*out)
        missing->append(QString::fromLatin1(name));
    return *out != nullptr;
}

} // namespace

ControlCanDevice::~ControlCanDevice()
{
    // acquire clears closeDevice when VCI_OpenDevice fails, so an adapter that never opened is not
    // closed here.
    if (entry.closeDevice)
        entry.closeDevice(devType, devIndex);
    if (library)
        library->unload();
}

QString ControlCanDevice::platformPath(const QString &driverPath)
{
#ifdef Q_OS_WIN
    return driverPath;
#else
    const QFileInfo info(driverPath);
    // The name is compared case-insensitively, and only '/' is taken as a folder separator. On
    // Linux, "/opt/can/ControlCAN.dll" becomes "/opt/can/libcontrolcan.so", and a bare
    // "ControlCAN.dll" becomes "libcontrolcan.so".
    if (info.fileName().compare(QLatin1String(WindowsDriverName), Qt::CaseInsensitive) != 0)
        return driverPath;
#ifdef Q_OS_MACOS
    const QString suffix = QStringLiteral(".dylib");
#else
    const QString suffix = QStringLiteral(".so");
#endif
    const QString name = QLatin1String(UnixDriverBase) + suffix;
    const int slash = driverPath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? name : driverPath.left(slash + 1) + name;
#endif
}

bool ControlCanDevice::load(const QString &driverPath, std::unique_ptr<QLibrary> *library,
                            ControlCan::Api *api, QString *file, QString *errorText)
{
    const QString path = platformPath(driverPath);
    QFileInfo info(path);
    if (info.exists()) {
        *file = info.absoluteFilePath();
    } else if (path != driverPath || info.fileName() == QLatin1String(SystemDriverName)) {
        // The default driver name and no file beside the program: look on the system's library path.
        *file = QLatin1String(SystemDriverName);
    } else {
        *errorText = QStringLiteral("未找到驱动库 %1").arg(path);
        return false;
    }
    auto lib = std::make_unique<QLibrary>(*file);
    if (!lib->load()) {
        *errorText = info.exists() ? QStringLiteral("无法加载驱动库 %1：%2").arg(*file, lib->errorString())
                                   : QStringLiteral("未找到驱动库 %1").arg(path);
        return false;
    }
    QStringList missing;
    // The entry points are filled into a local table and copied to *api only when all nine
    // resolve. The caller's Api therefore never holds a partial table.
    ControlCan::Api resolved;
    resolve(*lib, "VCI_OpenDevice", &resolved.openDevice, &missing);
    resolve(*lib, "VCI_CloseDevice", &resolved.closeDevice, &missing);
    resolve(*lib, "VCI_InitCAN", &resolved.initCan, &missing);
    resolve(*lib, "VCI_StartCAN", &resolved.startCan, &missing);
    resolve(*lib, "VCI_ResetCAN", &resolved.resetCan, &missing);
    resolve(*lib, "VCI_Transmit", &resolved.transmit, &missing);
    resolve(*lib, "VCI_Receive", &resolved.receive, &missing);
    resolve(*lib, "VCI_GetReceiveNum", &resolved.getReceiveNum, &missing);
    resolve(*lib, "VCI_ReadErrInfo", &resolved.readErrInfo, &missing);
    if (!missing.isEmpty()) {
        *errorText = QStringLiteral("驱动库 %1 缺少函数 %2").arg(*file, missing.join(QStringLiteral(", ")));
        lib->unload();
        return false;
    }
    *api = resolved;
    *library = std::move(lib);
    return true;
}

bool ControlCanDevice::probe(const QString &driverPath, QString *errorText)
{
    std::unique_ptr<QLibrary> library;
    ControlCan::Api api;
    QString file;
    if (!load(driverPath, &library, &api, &file, errorText))
        return false;
    // probe keeps nothing: the library is unloaded as soon as every entry point is known to be
    // present.
    library->unload();
    return true;
}

std::shared_ptr<ControlCanDevice> ControlCanDevice::acquire(const QString &driverPath, quint32 devType,
                                                            quint32 devIndex, QString *errorText)
{
    QMutexLocker locker(&registryLock);
    // The key uses the absolute path of the platform file name, so different spellings of the same
    // file find the same adapter.
    const DeviceKey key(QFileInfo(platformPath(driverPath)).absoluteFilePath(), devType, devIndex);
    // lock() on a missing or expired entry gives null, so a new device is opened.
    if (std::shared_ptr<ControlCanDevice> open = registry().value(key).lock())
        return open;

    std::shared_ptr<ControlCanDevice> device(new ControlCanDevice);
    if (!load(driverPath, &device->library, &device->entry, &device->file, errorText))
        return nullptr;
    device->devType = devType;
    device->devIndex = devIndex;
    const quint32 status = device->entry.openDevice(devType, devIndex, 0);
    if (status != ControlCan::StatusOk) {
        *errorText =
            QStringLiteral("VCI_OpenDevice(设备类型 %1, 索引 %2) 失败%3")
                .arg(devType)
                .arg(devIndex)
                .arg(status == ControlCan::StatusDeviceGone ? QStringLiteral("：设备不存在") : QString());
        // The library is still unloaded by the destructor when device goes out of scope.
        device->entry.closeDevice = nullptr; // nothing to close
        return nullptr;
    }
    qInfo() << "ControlCAN device" << devType << devIndex << "opened with" << device->file;
    registry().insert(key, device);
    return device;
}

QString ControlCanDevice::errorText(quint32 errCode)
{
    QStringList parts;
    for (const ErrorBit &e : ErrorBits) {
        if (errCode & e.bit)
            parts.append(QString::fromUtf8(e.text));
    }
    if (parts.isEmpty())
        return QStringLiteral("错误码 0x%1").arg(errCode, 4, 16, QLatin1Char('0'));
    return parts.join(QStringLiteral("，"));
}
