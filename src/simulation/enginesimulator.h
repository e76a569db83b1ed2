#ifndef ENGINESIMULATOR_H
#define ENGINESIMULATOR_H

#include <QtGlobal>

#include <functional>

// The simulated engine's once-a-second speed cycle. Above 200 rpm it restarts every 15 steps
// about 200 rpm below the target, climbs for seven steps and falls for seven, by up to 49 rpm
// a step, never above the ceiling; braking pulls it down by 300 rpm a step to the minimum.
class EngineSimulator
{
public:
    // Draw of an integer in [0, bound). The default is a generator seeded once with the current
    // time in seconds; tests pass their own.
    using BoundedRandom = std::function<quint32(quint32 bound)>;

    static constexpr int NoLimitRpm = 3500;
    static constexpr int BrakeStepRpm = 300;
    static constexpr int RestartBelowTargetRpm = 200;
    static constexpr int RandomTargetLimitRpm = 200;
    static constexpr int StepJitterRpm = 50;
    static constexpr int PhaseCount = 15;

    explicit EngineSimulator(BoundedRandom random = {});

    // One second of engine: returns the new engine speed.
    int step(int baseRpm, int maxRpm, bool braking, int minRpm);

    void resetPhase() { stepPhase = 0; }
    void reset();
    int currentRpm() const { return rpm; }
    int phase() const { return stepPhase; }

    // Vehicle speed in km/h that the engine speed gives through the fixed driveline.
    static double vehicleSpeedKmh(int rpm);

private:
    BoundedRandom random;
    int rpm = 0;
    int stepPhase = 0;
};

#endif // ENGINESIMULATOR_H
