#ifndef TIREDDRIVERMONITOR_H
#define TIREDDRIVERMONITOR_H

#include <QString>
#include <QStringList>

// Limits of the fatigue monitor in seconds, read from the fatigue tab at every tick.
struct TiredDriverLimits {
    int maxRun = 14400; // longest continuous driving time
    int preWarn = 1800; // warn this long before maxRun
    int minRest = 1200; // a rest longer than this resets the counters
};

// Counts driving and resting seconds and produces the fatigue messages: the pre-warning and the
// fatigue warning are each given three times (first, fourth and seventh second in their window);
// a long enough rest resets everything.
class TiredDriverMonitor
{
public:
    // One second of time; returns the messages of this second (at most one).
    QStringList tick(bool running, double speed, const TiredDriverLimits &limits);

    int runSeconds() const { return run; }
    int restSeconds() const { return rest; }
    QString runTimeText() const { return secondsToText(run); }
    QString restTimeText() const { return secondsToText(rest); }

    // "DDD hh:mm:ss", for example 14400 seconds read "000 04:00:00".
    static QString secondsToText(int seconds);
    // Decimal text as a limit; anything that is not a number counts as 0.
    static int limitFromText(const QString &text);
    // False when the text is no decimal integer (and so counts as 0).
    static bool isLimitText(const QString &text);

private:
    int run = 0;
    int rest = 0;
    int warnCount = 0;
    int tiredCount = 0;
};

#endif // TIREDDRIVERMONITOR_H
