#ifndef ORNPROGRESSSAMPLE_H
#define ORNPROGRESSSAMPLE_H

#include "pluginhost/ornplugininterfaces.h"

#include <QObject>

// A progress-display plug-in for the tests: remembers the last progress it was given.
class OrnProgressSample : public QObject, public OrnProgressInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OrnProgressInterface_iid)
    Q_INTERFACES(OrnProgressInterface)
public:
    void showProgress(const QString &text, qint64 done, qint64 total) override
    {
        setProperty("lastText", text);
        setProperty("lastDone", done);
        setProperty("lastTotal", total);
    }
};

#endif // ORNPROGRESSSAMPLE_H
