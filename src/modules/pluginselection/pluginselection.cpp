/*
 * Lists driver libraries from one folder that have this system's library suffix, newest first,
 * keeping each file's absolute path under PathRole. Picking one emits selectedPlugin and closes
 * the dialog with result 1. The static updateDriver then unloads the device's driver, swaps the
 * file through DriverFileUpdate and loads the driver again.
 */
#include "modules/pluginselection/pluginselection.h"
#include "ui_pluginselection.h"

#include "can/canbusdevice.h"
#include "can/controlcanlibrary.h"
#include "modules/pluginselection/driverfileupdate.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileIconProvider>
#include <QMessageBox>

const char PluginSelection::DriverPath[] = "./ControlCAN.dll";

namespace
{

QString boxTitle()
{
    return QStringLiteral("插件更新");
}

} // namespace

PluginSelection::PluginSelection(const QString &folder, QWidget *parent)
    : QDialog(parent), ui(new Ui::PluginSelection), folder(folder)
{
    ui->setupUi(this);
    refresh();
}

PluginSelection::~PluginSelection()
{
    delete ui;
}

QString PluginSelection::librarySuffix()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("dylib");
#else
    return QStringLiteral("so");
#endif
}

QString PluginSelection::entryText(const QFileInfo &file)
{
    const qint64 size = file.size();
    // Thousands of bytes, rounded half up: 1500 bytes gives 1 + 1 = 2 KB, and 1499 bytes gives 1
    // KB.
    const qint64 kb = size / 1000 + (size % 1000 > 499 ? 1 : 0);
    return QStringLiteral("%1  (%2  %3 KB)")
        .arg(file.fileName(), file.lastModified().toString(QStringLiteral("yyyy-MM-ddThh:mm")))
        .arg(kb);
}

void PluginSelection::refresh()
{
    ui->listWidget->clear();
    const QString suffix = librarySuffix();
    QFileIconProvider icons;
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time);
    for (const QFileInfo &file : files) {
        // The suffix comparison is case-sensitive, so "DLL" is skipped when the suffix is "dll".
        if (file.suffix() != suffix)
            continue;
        auto *item = new QListWidgetItem(icons.icon(file), entryText(file), ui->listWidget);
        item->setData(PathRole, file.absoluteFilePath());
    }
}

void PluginSelection::showEvent(QShowEvent *event)
{
    // Refreshed before the base class shows the dialog, so the list is current each time it
    // appears.
    refresh();
    QDialog::showEvent(event);
}

void PluginSelection::on_updateButton_clicked()
{
    QListWidgetItem *item = ui->listWidget->currentItem();
    // With nothing selected the dialog closes as if cancelled, and nothing is emitted.
    if (!item) {
        done(0);
        return;
    }
    emit selectedPlugin(item->data(PathRole).toString());
    done(1);
}

void PluginSelection::on_cancelButton_clicked()
{
    done(0);
}

bool PluginSelection::updateDriver(CanBusDevice *device, const QString &pluginPath, QWidget *parent)
{
    // This is the platform path of the file that the copy overwrites, while the device is loaded
    // again by the relative DriverPath.
    const QString driverFile = ControlCanDevice::platformPath(QLatin1String(DriverPath));
    // The driver is unloaded before the copy so the device is not using the library while its file
    // is replaced.
    device->dynamicLoad(false, QString()); // runs on the device's thread and waits
    QString why;
    const bool replaced = DriverFileUpdate::replace(pluginPath, driverFile, &why);
    // Loaded again either way: after a refused update the old driver is still there.
    device->dynamicLoad(true, QLatin1String(DriverPath));
    if (replaced) {
        qInfo() << "driver" << driverFile << "replaced with" << pluginPath;
        QMessageBox::information(parent, boxTitle(), QStringLiteral("更新成功：已使用%1").arg(pluginPath));
        return true;
    }
    qWarning() << "driver update with" << pluginPath << "failed:" << why;
    QMessageBox::critical(parent, boxTitle(), QStringLiteral("更新失败：%1").arg(pluginPath) + "\n" + why);
    return false;
}
