#ifndef ORNPLUGININTERFACES_H
#define ORNPLUGININTERFACES_H

#include <QString>
#include <QtPlugin>

// The interfaces of the run-time plug-ins Kestrel loads from its plug-in folder. A plug-in is a Qt
// plug-in whose root object implements one of them; the identifiers are fixed, so plug-ins built
// separately keep working.

// Log manager: shows its control window when the menu action "控制" is triggered.
class OrnLogManagerInterface
{
public:
    virtual ~OrnLogManagerInterface() = default;
    virtual void showControlWindow() = 0;
};

// Updater: told the program's name and version once at start; may end the program through quit to
// install an update.
class OrnUpdateInterface
{
public:
    using QuitFunction = void (*)();
    virtual ~OrnUpdateInterface() = default;
    virtual void checkUpdate(const QString &appName, const QString &version, QuitFunction quit) = 0;
};

// Progress display: loaded and kept; the program makes no call to it.
class OrnProgressInterface
{
public:
    virtual ~OrnProgressInterface() = default;
    virtual void showProgress(const QString &text, qint64 done, qint64 total) = 0;
};

// CAN helper: polled while the bus runs; the program takes its pending items and discards them.
class OrnCANInterface
{
public:
    virtual ~OrnCANInterface() = default;
    virtual const char *pluginName() const = 0;
    virtual int pendingCount() = 0;
    // Removes the oldest pending item; false when there is none.
    virtual bool takeItem(int &channel, int &canid, quint64 &data) = 0;
};

#define OrnLogManagerInterface_iid "org.mirth.plugin.OrnLogManagerInterface"
#define OrnUpdateInterface_iid "org.mirth.plugin.OrnUpdateInterface"
#define OrnProgressInterface_iid "org.mirth.plugin.OrnProgressInterface"
#define OrnCANInterface_iid "org.mirth.plugin.OrnCANInterface"

Q_DECLARE_INTERFACE(OrnLogManagerInterface, OrnLogManagerInterface_iid)
Q_DECLARE_INTERFACE(OrnUpdateInterface, OrnUpdateInterface_iid)
Q_DECLARE_INTERFACE(OrnProgressInterface, OrnProgressInterface_iid)
Q_DECLARE_INTERFACE(OrnCANInterface, OrnCANInterface_iid)

#endif // ORNPLUGININTERFACES_H
