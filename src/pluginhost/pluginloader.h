#ifndef PLUGINLOADER_H
#define PLUGINLOADER_H

#include <QString>

class QObject;

// Finds and loads run-time plug-ins by file name. The folder is "plugins" beside the executable when
// it exists, otherwise "./plugins" in the working directory. Names are Windows file names
// ("OrnUpdatePlugin.dll"); on other systems the platform's library name is looked for too
// ("libOrnUpdatePlugin.so"), and names compare without regard to case.
namespace PluginLoader
{

QString pluginFolder();
// "X.dll" as this system names a library: "libX.so" on Linux, "libX.dylib" on macOS.
QString platformFileName(const QString &fileName);
// The plug-in's root object re-parented to newParent, or null when no file matches or it does not
// load (errorText says why).
QObject *loadPlugin(const QString &fileName, QObject *newParent, QString *errorText = nullptr);

} // namespace PluginLoader

#endif // PLUGINLOADER_H
