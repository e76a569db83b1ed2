/*
 * Checks SignalSeries::valueRange against a scan of every sample, over random windows, block edges
 * and both ends, before and after dropOldest trims the oldest points. It also covers series whose
 * vectors are assigned directly and then cleared. Non-finite values never count toward a range,
 * and a window that holds no finite sample reports nothing.
 */
#include "tools/signalsampler.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <random>

namespace
{
// The range by reading every sample: what the block ranges must give.
bool bruteRange(const SignalSeries &s, double from, double to, double *low, double *high)
{
    // any records whether a finite sample fell in [from, to]. The first one sets both bounds and
    // later ones widen them; when it stays false, low and high are left as the caller set them.
    bool any = false;
    for (int i = 0; i < s.times.size(); ++i) {
        const double v = s.values.at(i);
        // Both ends of the window are inclusive. NaN and infinities are skipped, so a window that
        // holds only such samples finds nothing.
        if (s.times.at(i) < from || s.times.at(i) > to || !std::isfinite(v))
            continue;
        *low = any ? std::min(*low, v) : v;
        *high = any ? std::max(*high, v) : v;
        any = true;
    }
    return any;
}
} // namespace

class TestSignalSeries : public QObject
{
    Q_OBJECT
private slots:
    void valueRangeMatchesEverySample();
    void samplesFilledByHandAndCleared();
};

void TestSignalSeries::valueRangeMatchesEverySample()
{
    // 10 000 samples at 1 ms with repeated times, NaN and infinities among them, then the oldest quarter
    // dropped (the blocks are built again): random windows, block edges and the ends.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-500.0, 500.0);
    SignalSeries s;
    double t = 0;
    for (int i = 0; i < 10000; ++i) {
        // Every seventh sample keeps the previous time, so times repeat. At i = 0 both the NaN and
        // the infinity conditions hold, and the infinity, assigned later, wins.
        if (i % 7 != 0)
            t += 0.001;
        double v = value(random);
        if (i % 97 == 0)
            v = std::numeric_limits<double>::quiet_NaN();
        if (i % 331 == 0)
            v = std::numeric_limits<double>::infinity();
        s.append(t, v);
    }
    // This is the time span of one block when samples are 1 ms apart; the repeated times make a
    // real block span a little less.
    const double block = SignalSeries::BlockSize * 0.001;
    for (int round = 0; round < 2; ++round) {
        // {t + 1, t + 2} lies past the last sample and must find nothing. {0, 0} and {t, t} hit
        // single times exactly. After a drop, 0 is before the first remaining time.
        QVector<QPair<double, double>> windows = {{-1, 100},       {0, 0},           {block, 2 * block},
                                                  {0.5, 0.5005},  {t, t},           {t + 1, t + 2},
                                                  {5 * block - 0.0005, 5 * block + 0.0005}};
        std::uniform_real_distribution<double> at(s.times.constFirst() - 0.1, t + 0.1);
        for (int i = 0; i < 300; ++i) {
            const double a = at(random), b = at(random);
            windows.append({std::min(a, b), std::max(a, b)});
        }
        for (const auto &w : windows) {
            double lo = 0, hi = 0, bruteLo = 0, bruteHi = 0;
            const bool found = s.valueRange(w.first, w.second, &lo, &hi);
            QCOMPARE(found, bruteRange(s, w.first, w.second, &bruteLo, &bruteHi));
            if (found) {
                QCOMPARE(lo, bruteLo);
                QCOMPARE(hi, bruteHi);
            }
        }
        // Dropping 2500 of 10 000 samples leaves 7500 for the second round, which runs its windows
        // against what remains. droppedPoints accumulates to 5000 over both rounds.
        s.dropOldest(2500);
        QCOMPARE(s.droppedPoints, qint64(2500 * (round + 1)));
        QCOMPARE(s.times.size(), 10000 - 2500 * (round + 1));
    }
}

void TestSignalSeries::samplesFilledByHandAndCleared()
{
    SignalSeries s;
    // Vectors assigned directly, without append, must still give the right range: 5 and -2 with
    // the NaN skipped.
    s.times = {0.1, 0.2, 0.3};
    s.values = {5, std::numeric_limits<double>::quiet_NaN(), -2};
    double lo = 0, hi = 0;
    QVERIFY(s.valueRange(0, 1, &lo, &hi));
    QCOMPARE(lo, -2.0);
    QCOMPARE(hi, 5.0);
    QVERIFY(!s.valueRange(0.15, 0.25, &lo, &hi)); // only the NaN

    // After clear, even a window of ±1e9 finds nothing, and a later append is found again.
    s.clear();
    QVERIFY(!s.valueRange(-1e9, 1e9, &lo, &hi));
    s.append(1.0, 42);
    QVERIFY(s.valueRange(1.0, 1.0, &lo, &hi));
    QCOMPARE(lo, 42.0);
    QCOMPARE(hi, 42.0);
}

QTEST_GUILESS_MAIN(TestSignalSeries)
#include "test_signalseries.moc"
