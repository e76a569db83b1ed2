#ifndef ORNLOGMANAGERPLUGIN_H
#define ORNLOGMANAGERPLUGIN_H

#include "pluginhost/ornplugininterfaces.h"

#include <QObject>
#include <QPointer>

class LogControlWindow;

// Kestrel's log manager: its control window shows the program's log file with a level filter and
// opens the log folder.
class OrnLogManagerPlugin : public QObject, public OrnLogManagerInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OrnLogManagerInterface_iid FILE "ornlogmanagerplugin.json")
    Q_INTERFACES(OrnLogManagerInterface)
public:
    ~OrnLogManagerPlugin() override;
    void showControlWindow() override;

private:
    QPointer<LogControlWindow> window;
};

#endif // ORNLOGMANAGERPLUGIN_H
