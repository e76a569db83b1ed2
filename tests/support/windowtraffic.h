#ifndef WINDOWTRAFFIC_H
#define WINDOWTRAFFIC_H

// For tests of the real main window (they link the GUI library; the rest of the support does not).

#include "can/cantrafficrouter.h"
#include "mainwindow/mainwindow.h"

#include <QCoreApplication>

namespace TestSupport
{

// Lets the traffic thread finish what it holds, the window take what it reported back (status bar),
// and the monitors take their rows, without waiting for the refresh timer.
inline void settleMonitors(MainWindow *window)
{
    window->runInTrafficThread([] {});
    QCoreApplication::processEvents();
    window->refreshMonitors();
}

// Frames received on a channel as an adapter batch, then the monitors refreshed.
inline void receiveInWindow(MainWindow *window, int channel, const QList<CanBusData> &frames)
{
    window->runInTrafficThread([&] { window->trafficRouter()->receiveFrames(channel, frames); });
    window->refreshMonitors();
}

} // namespace TestSupport

#endif // WINDOWTRAFFIC_H
