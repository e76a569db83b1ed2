#ifndef CONVERSIONPROGRESS_H
#define CONVERSIONPROGRESS_H

#include <QElapsedTimer>

class QProgressBar;

// Progress callback of the conversion tabs: moves the bar and lets the event loop run, at most every
// few tens of milliseconds so that long conversions are not slowed down by repaints.
class ConversionProgress
{
public:
    explicit ConversionProgress(QProgressBar *bar);
    void operator()(qint64 done, qint64 total);

private:
    QProgressBar *bar;
    QElapsedTimer sinceEvents;
};

#endif // CONVERSIONPROGRESS_H
