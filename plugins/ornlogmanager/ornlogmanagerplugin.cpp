/*
 * Creates the log window on first request, rereads the log each time it is shown, and deletes it
 * with the plugin.
 */
#include "ornlogmanagerplugin.h"

#include "logcontrolwindow.h"

OrnLogManagerPlugin::~OrnLogManagerPlugin()
{
    delete window;
}

void OrnLogManagerPlugin::showControlWindow()
{
    if (!window)
        window = new LogControlWindow(LogControlWindow::logFilePath());
    window->reload();
    window->show();
    window->raise();
    window->activateWindow();
}
