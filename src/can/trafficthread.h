#ifndef TRAFFICTHREAD_H
#define TRAFFICTHREAD_H

#include <QObject>
#include <QThread>

#include <functional>

// Runs the core objects that handle CAN traffic (device, router, features, tools) on a thread of
// their own, so a protocol answer never waits for the window. Objects are created as children of
// root() on the creating thread and wired; start() then moves the whole tree to the thread. The
// destructor deletes the tree on that thread (timers and sockets end where they live) and ends it.
class TrafficThread
{
public:
    TrafficThread();
    ~TrafficThread();
    TrafficThread(const TrafficThread &) = delete;
    TrafficThread &operator=(const TrafficThread &) = delete;

    QObject *root() const { return rootObject; }
    void start();
    bool isRunning() const { return thread.isRunning(); }
    QThread *qthread() { return &thread; }
    // Runs work on the traffic thread and waits for it (directly when called there or before start()).
    void runAndWait(const std::function<void()> &work);
    // Deletes the tree on its thread and ends the thread; the destructor does it too.
    void stop();

private:
    QThread thread;
    QObject *rootObject;
};

#endif // TRAFFICTHREAD_H
