#ifndef ORNUPDATEPLUGIN_H
#define ORNUPDATEPLUGIN_H

#include "pluginhost/ornplugininterfaces.h"

#include <QObject>
#include <QPointer>
#include <QVersionNumber>

class QMessageBox;

// Kestrel's updater, without any network: it looks for update packages dropped into an "update"
// folder (beside the executable, or in the working directory) named after the program and a version,
// e.g. "Kestrel-5.1.0-setup.exe", "kestrel_v5.1.0.tar.gz". When one is newer than the running
// version it offers it: an installer (an executable) is started and the program ends so it can be
// replaced; any other package is shown in the file browser for the user to install.
class OrnUpdatePlugin : public QObject, public OrnUpdateInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OrnUpdateInterface_iid FILE "ornupdateplugin.json")
    Q_INTERFACES(OrnUpdateInterface)
    Q_PROPERTY(QString offeredPackage READ offeredPackage)
    Q_PROPERTY(QString offeredVersion READ offeredVersionText)
public:
    ~OrnUpdatePlugin() override;
    void checkUpdate(const QString &appName, const QString &version, QuitFunction quit) override;

    // The newest package for appName above current in folder; empty when none.
    static QString newestPackage(const QString &folder, const QString &appName, const QVersionNumber &current,
                                 QVersionNumber *version);
    static QStringList updateFolders();

    QString offeredPackage() const { return package; }
    QString offeredVersionText() const { return offered.toString(); }

private:
    void offer();
    void install();

    QString appName;
    QVersionNumber current;
    QVersionNumber offered;
    QString package;
    QuitFunction quitFunction = nullptr;
    QPointer<QMessageBox> box;
};

#endif // ORNUPDATEPLUGIN_H
