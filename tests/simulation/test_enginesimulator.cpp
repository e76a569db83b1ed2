#include "simulation/enginesimulator.h"

#include <QtTest>

// Engine steps with a scripted random source: each draw returns the next scripted value
// (clamped below its bound) and records the bound it was asked for.
class ScriptedRandom
{
public:
    explicit ScriptedRandom(QVector<quint32> values) : values(std::move(values)) {}
    EngineSimulator::BoundedRandom source()
    {
        return [this](quint32 bound) {
            bounds.append(bound);
            const quint32 v = next < values.size() ? values.at(next++) : 0;
            return bound ? std::min(v, bound - 1) : 0;
        };
    }
    QVector<quint32> values;
    QVector<quint32> bounds;
    int next = 0;
};

class TestEngineSimulator : public QObject
{
    Q_OBJECT
private slots:
    void fifteenStepCycle();
    void lowTargetIsRandomBelowTarget();
    void ceilingCapsEngine();
    void brake_data();
    void brake();
    void zeroBaseOrCeilingStops();
    void sliderRestartsCycle();
    void defaultRandomStaysInBounds();
    void vehicleSpeed_data();
    void vehicleSpeed();
};

void TestEngineSimulator::fifteenStepCycle()
{
    // Every draw gives 10: restart at target-200+10, climb 7 x 10, fall 7 x 10, restart.
    ScriptedRandom random(QVector<quint32>(40, 10));
    EngineSimulator engine(random.source());
    QVector<int> rpms;
    for (int i = 0; i < 16; ++i)
        rpms << engine.step(1750, 3500, false, 0);
    QCOMPARE(rpms.first(), 1560);
    QCOMPARE(rpms.at(7), 1560 + 70);
    QCOMPARE(rpms.at(14), 1560);
    QCOMPARE(rpms.at(15), 1560); // new cycle starts again at target - 200 + 10
    QCOMPARE(engine.phase(), 1);
    for (quint32 bound : random.bounds)
        QCOMPARE(bound, 50u);
}

void TestEngineSimulator::lowTargetIsRandomBelowTarget()
{
    ScriptedRandom random({149, 0, 500});
    EngineSimulator engine(random.source());
    QCOMPARE(engine.step(150, 3500, false, 0), 149);
    QCOMPARE(engine.phase(), 0);
    QCOMPARE(engine.step(150, 3500, false, 0), 0);
    QCOMPARE(engine.step(150, 3500, false, 0), 149); // bounded below the target
    QCOMPARE(random.bounds, QVector<quint32>({150, 150, 150}));
}

void TestEngineSimulator::ceilingCapsEngine()
{
    // A lock ceiling of 800 with base 1750: target 800, never above it even when climbing.
    ScriptedRandom random(QVector<quint32>(40, 49));
    EngineSimulator engine(random.source());
    int highest = 0;
    for (int i = 0; i < 30; ++i) {
        const int rpm = engine.step(1750, 800, false, 0);
        QVERIFY(rpm <= 800);
        highest = std::max(highest, rpm);
    }
    QCOMPARE(highest, 800); // restart at 600 + 49, then the climb hits the ceiling
}

void TestEngineSimulator::brake_data()
{
    QTest::addColumn<int>("startRpm");
    QTest::addColumn<int>("minRpm");
    QTest::addColumn<QVector<int>>("expected");
    QTest::newRow("1750 to 600") << 1750 << 600 << QVector<int>{1450, 1150, 850, 550, 600, 600};
    QTest::newRow("never below zero") << 100 << 0 << QVector<int>{0, 0};
    QTest::newRow("below minimum jumps to it") << 300 << 600 << QVector<int>{600, 600};
}

void TestEngineSimulator::brake()
{
    QFETCH(int, startRpm);
    QFETCH(int, minRpm);
    QFETCH(QVector<int>, expected);

    // A deterministic path to exactly startRpm: every draw gives as much as its bound allows.
    EngineSimulator engine([startRpm](quint32 bound) { return std::min(quint32(startRpm), bound - 1); });
    if (startRpm < 200) {
        engine.step(startRpm + 1, 3500, false, 0);
    } else {
        engine.step(startRpm + 200, 3500, false, 0);     // startRpm + 49 after the draw clamp
        engine.step(startRpm + 200, startRpm, false, 0); // capped to exactly startRpm
    }
    QCOMPARE(engine.currentRpm(), startRpm);

    QVector<int> got;
    for (int i = 0; i < expected.size(); ++i)
        got << engine.step(1750, 3500, true, minRpm);
    QCOMPARE(got, expected);
    QCOMPARE(engine.phase(), 0);
}

void TestEngineSimulator::zeroBaseOrCeilingStops()
{
    EngineSimulator engine([](quint32) { return 10u; });
    engine.step(1750, 3500, false, 0);
    QVERIFY(engine.currentRpm() > 0);
    QCOMPARE(engine.step(0, 3500, false, 0), 0);
    engine.step(1750, 3500, false, 0);
    QCOMPARE(engine.step(1750, 0, false, 0), 0);
    QCOMPARE(engine.step(1750, -5, false, 0), 0); // never a negative speed
    QCOMPARE(engine.phase(), 0);
}

void TestEngineSimulator::sliderRestartsCycle()
{
    EngineSimulator engine([](quint32) { return 0u; });
    for (int i = 0; i < 5; ++i)
        engine.step(1750, 3500, false, 0);
    QCOMPARE(engine.phase(), 5);
    engine.resetPhase();
    QCOMPARE(engine.step(1000, 3500, false, 0), 800);
}

void TestEngineSimulator::defaultRandomStaysInBounds()
{
    EngineSimulator engine;
    int previous = 0;
    for (int i = 0; i < 200; ++i) {
        const int rpm = engine.step(1750, 3500, false, 0);
        const int phaseBefore = (engine.phase() + 14) % 15; // phase used for this step
        if (phaseBefore == 0)
            QVERIFY(rpm >= 1550 && rpm < 1600);
        else if (phaseBefore <= 7)
            QVERIFY(rpm >= previous && rpm < previous + 50);
        else
            QVERIFY(rpm <= previous && rpm > previous - 50);
        previous = rpm;
    }
    for (int i = 0; i < 100; ++i) {
        const int rpm = engine.step(150, 3500, false, 0);
        QVERIFY(rpm >= 0 && rpm < 150);
    }
}

void TestEngineSimulator::vehicleSpeed_data()
{
    QTest::addColumn<int>("rpm");
    QTest::addColumn<int>("raw");
    QTest::newRow("1750 rpm") << 1750 << 24690; // 96.4465 km/h x 256
    QTest::newRow("0 rpm") << 0 << 0;
}

void TestEngineSimulator::vehicleSpeed()
{
    QFETCH(int, rpm);
    QFETCH(int, raw);
    QCOMPARE(int(EngineSimulator::vehicleSpeedKmh(rpm) * 256), raw);
}

QTEST_GUILESS_MAIN(TestEngineSimulator)
#include "test_enginesimulator.moc"
