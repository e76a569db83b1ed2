#ifndef FEATUREPLUGINHOST_H
#define FEATUREPLUGINHOST_H

#include "pluginhost/ornplugininterfaces.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QAction;
class QMenu;
class QWidget;

// The main window's plug-ins: the log manager (behind the menu action "控制"), the updater (told the
// program's name and version at start; its absence is reported), the progress display and the CAN
// helper, whose pending items are drained three per 10 ms tick while the bus runs. Plug-in objects
// become children of the window and die with it.
class FeaturePluginHost : public QObject
{
    Q_OBJECT
public:
    static constexpr int CanPollIntervalMs = 10;
    static constexpr int CanItemsPerTick = 3;
    static const char LogManagerFile[];
    static const char UpdateFile[];
    static const char ProgressFile[];
    static const char CanFile[];
    static const char AppName[];
    static const char AppVersion[];

    explicit FeaturePluginHost(QWidget *window);

    // First step of the window's construction.
    void loadLogManager();
    // Last step of the window's construction: the "控制" action in logManagerMenu, the updater (a
    // warning box when it is missing), the progress display and the CAN helper.
    void initFeaturesPlugin(QMenu *logManagerMenu);
    // The CAN helper is polled while the bus runs.
    void setBusRunning(bool running);
    bool isPolling() const { return canPoll.isActive(); }

    OrnLogManagerInterface *logManager() const { return logManagerPlugin; }
    OrnUpdateInterface *updater() const { return updatePlugin; }
    OrnProgressInterface *progress() const { return progressPlugin; }
    OrnCANInterface *canHelper() const { return canPlugin; }
    QAction *controlAction() const { return control; }

public slots:
    // One tick of the CAN helper's poll: takes at most three pending items and discards them.
    void doMSecTimeout();
    void showLogControlWindow();

private:
    template <typename Interface> Interface *load(const char *fileName, QPointer<QObject> *object);

    QWidget *window;
    QTimer canPoll;
    QAction *control = nullptr;
    QPointer<QObject> logManagerObject;
    QPointer<QObject> updateObject;
    QPointer<QObject> progressObject;
    QPointer<QObject> canObject;
    OrnLogManagerInterface *logManagerPlugin = nullptr;
    OrnUpdateInterface *updatePlugin = nullptr;
    OrnProgressInterface *progressPlugin = nullptr;
    OrnCANInterface *canPlugin = nullptr;
};

#endif // FEATUREPLUGINHOST_H
