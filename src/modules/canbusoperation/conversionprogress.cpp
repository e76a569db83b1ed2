#include "modules/canbusoperation/conversionprogress.h"

#include <QCoreApplication>
#include <QProgressBar>

#include <climits>

namespace
{
constexpr qint64 EventIntervalMs = 30;
}

ConversionProgress::ConversionProgress(QProgressBar *bar) : bar(bar) {}

void ConversionProgress::operator()(qint64 done, qint64 total)
{
    // QProgressBar holds ints; very large inputs are scaled down alike.
    int shift = 0;
    while ((total >> shift) > INT_MAX)
        ++shift;
    const int max = int(total >> shift);
    if (bar->maximum() != max)
        bar->setMaximum(max);
    bar->setValue(int(qMin(done, total) >> shift));
    // The first call lets the event loop run at once (the window shows the start), later ones at intervals.
    if (!sinceEvents.isValid() || sinceEvents.elapsed() >= EventIntervalMs) {
        QCoreApplication::processEvents();
        sinceEvents.restart();
    }
}
