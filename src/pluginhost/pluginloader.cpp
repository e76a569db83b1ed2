/*
 * Finds a plug-in file by name in one folder and creates its instance through QPluginLoader.
 * loadPlugin asks pluginFolder for the folder and platformFileName for a second accepted name,
 * then scans the folder and loads the first file matching either name.
 */
#include "pluginhost/pluginloader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QPluginLoader>

namespace
{

const char FolderName[] = "plugins";

} // namespace

QString PluginLoader::pluginFolder()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(FolderName));
    if (QFileInfo(beside).isDir())
        return beside;
    // The path is relative, so it resolves against whatever the working directory is when the
    // folder is read.
    return QStringLiteral("./") + QLatin1String(FolderName);
}

QString PluginLoader::platformFileName(const QString &fileName)
{
#ifdef Q_OS_WIN
    return fileName;
#else
    if (!fileName.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        return fileName;
#ifdef Q_OS_MACOS
    const QString suffix = QStringLiteral(".dylib");
#else
    const QString suffix = QStringLiteral(".so");
#endif
    // Drops the last four characters, the ".dll" in any case, so "Foo.DLL" becomes "libFoo.so" on
    // Linux.
    return QStringLiteral("lib") + fileName.left(fileName.size() - 4) + suffix;
#endif
}

QObject *PluginLoader::loadPlugin(const QString &fileName, QObject *newParent, QString *errorText)
{
    const QDir folder(pluginFolder());
    const QString platformName = platformFileName(fileName);
    // The listing is unsorted, so when both names exist, which one loads depends on directory
    // order.
    const QStringList files = folder.entryList(QDir::Files, QDir::Unsorted);
    for (const QString &file : files) {
        if (file.compare(fileName, Qt::CaseInsensitive) != 0 &&
            file.compare(platformName, Qt::CaseInsensitive) != 0)
            continue;
        QPluginLoader loader(folder.absoluteFilePath(file));
        QObject *instance = loader.instance();
        if (!instance) {
            qWarning() << "plug-in" << folder.absoluteFilePath(file)
                       << "does not load:" << loader.errorString();
            if (errorText)
                *errorText = loader.errorString();
            // A matching file that fails to load ends the search, and further matches are not
            // tried.
            return nullptr;
        }
        instance->setParent(newParent);
        qInfo() << "plug-in" << fileName << "loaded from" << folder.absoluteFilePath(file);
        return instance;
    }
    if (errorText)
        *errorText = QStringLiteral("%1 not in %2").arg(platformName, folder.absolutePath());
    return nullptr;
}
