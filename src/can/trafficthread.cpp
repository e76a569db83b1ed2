/*
 * Owns a QThread and one root QObject: start() moves the root's child tree onto the thread,
 * runAndWait() runs work there, and stop() deletes the tree there, then quits and joins.
 */
#include "can/trafficthread.h"

TrafficThread::TrafficThread() : rootObject(new QObject)
{
    thread.setObjectName(QStringLiteral("CAN traffic"));
    rootObject->setObjectName(QStringLiteral("trafficRoot"));
}

TrafficThread::~TrafficThread()
{
    stop();
}

void TrafficThread::start()
{
    if (thread.isRunning() || !rootObject)
        return;
    rootObject->moveToThread(&thread);
    thread.start(QThread::TimeCriticalPriority);
}

void TrafficThread::runAndWait(const std::function<void()> &work)
{
    // Work runs directly on the traffic thread itself or before start(), where a blocking queued
    // call would never return.
    if (!thread.isRunning() || QThread::currentThread() == &thread)
        work();
    else
        QMetaObject::invokeMethod(rootObject, work, Qt::BlockingQueuedConnection);
}

void TrafficThread::stop()
{
    if (!rootObject)
        return;
    runAndWait([this] {
        delete rootObject;
        rootObject = nullptr;
    });
    thread.quit();
    thread.wait();
}
