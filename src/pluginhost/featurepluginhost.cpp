/*
 * Loads the window's optional plug-ins and wires them into it. load resolves a file through
 * PluginLoader, checks that its root object implements the requested interface and keeps the
 * object in a QPointer; the CAN poll and the menu action check both the interface pointer and that
 * the object still exists. loadLogManager must run before initFeaturesPlugin, which builds the
 * menu action from its result, and the CAN poll runs only between setBusRunning(true) and
 * setBusRunning(false).
 */
#include "pluginhost/featurepluginhost.h"

#include "pluginhost/pluginloader.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

const char FeaturePluginHost::LogManagerFile[] = "OrnLogManagerPlugin.dll";
const char FeaturePluginHost::UpdateFile[] = "OrnUpdatePlugin.dll";
const char FeaturePluginHost::ProgressFile[] = "OrnProgressPlugin.dll";
const char FeaturePluginHost::CanFile[] = "OrnCANPlugin.dll";
const char FeaturePluginHost::AppName[] = "Kestrel";
const char FeaturePluginHost::AppVersion[] = "5.0.5";

FeaturePluginHost::FeaturePluginHost(QWidget *window) : QObject(window), window(window)
{
    canPoll.setInterval(CanPollIntervalMs);
    connect(&canPoll, &QTimer::timeout, this, &FeaturePluginHost::doMSecTimeout);
}

template <typename Interface>
Interface *FeaturePluginHost::load(const char *fileName, QPointer<QObject> *object)
{
    QObject *instance = PluginLoader::loadPlugin(QString::fromLatin1(fileName), window);
    if (!instance)
        return nullptr;
    // qobject_cast succeeds only when the object declares this interface's identifier; any other
    // plug-in object is deleted and nullptr returned.
    Interface *plugin = qobject_cast<Interface *>(instance);
    if (!plugin) {
        qWarning() << fileName << "is not the expected plug-in (interface"
                   << qobject_interface_iid<Interface *>() << "missing)";
        delete instance;
        return nullptr;
    }
    *object = instance;
    return plugin;
}

void FeaturePluginHost::loadLogManager()
{
    logManagerPlugin = load<OrnLogManagerInterface>(LogManagerFile, &logManagerObject);
}

void FeaturePluginHost::initFeaturesPlugin(QMenu *logManagerMenu)
{
    if (logManagerMenu) {
        // The action is connected even without the plug-in; it is then disabled and its tooltip
        // names the missing library.
        control = logManagerMenu->addAction(QStringLiteral("控制"));
        connect(control, &QAction::triggered, this, &FeaturePluginHost::showLogControlWindow);
        if (!logManagerPlugin) {
            // Nothing to show: say so instead of an action that does nothing.
            control->setEnabled(false);
            control->setToolTip(QStringLiteral("缺少 (%1) 库")
                                    .arg(PluginLoader::platformFileName(QLatin1String(LogManagerFile))));
        }
    }

    updatePlugin = load<OrnUpdateInterface>(UpdateFile, &updateObject);
    if (!updatePlugin) {
        // Not modal: start-up goes on while the box is up.
        auto *box = new QMessageBox(
            QMessageBox::Warning, QStringLiteral("警告"),
            QStringLiteral("缺少 (%1) 库\t").arg(PluginLoader::platformFileName(QLatin1String(UpdateFile))),
            QMessageBox::Ok, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    } else {
        // The updater gets a plain function pointer to QCoreApplication::quit, through which it
        // may end the program.
        updatePlugin->checkUpdate(QLatin1String(AppName), QLatin1String(AppVersion), &QCoreApplication::quit);
    }

    progressPlugin = load<OrnProgressInterface>(ProgressFile, &progressObject);

    canPlugin = load<OrnCANInterface>(CanFile, &canObject);
    if (canPlugin)
        qDebug("OrnCANPlugin:%s", canPlugin->pluginName());
}

void FeaturePluginHost::setBusRunning(bool running)
{
    if (running)
        canPoll.start();
    else
        canPoll.stop();
}

void FeaturePluginHost::doMSecTimeout()
{
    if (!canPlugin || !canObject)
        return;
    // At most three per tick: with 8 pending, three are taken now, three on the next tick and two
    // on the one after.
    const int n = qMin(canPlugin->pendingCount(), CanItemsPerTick);
    for (int i = 0; i < n; ++i) {
        int channel = 0;
        int canid = 0;
        quint64 data = 0;
        // The item's values are read and discarded; the call only removes it from the helper's
        // queue.
        canPlugin->takeItem(channel, canid, data);
    }
}

void FeaturePluginHost::showLogControlWindow()
{
    if (logManagerPlugin && logManagerObject)
        logManagerPlugin->showControlWindow();
}
