#include "simulation/enginesimulator.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>

namespace
{

quint32 defaultBoundedRandom(quint32 bound)
{
    // One generator for the process, seeded with the time in seconds at its first use.
    static QRandomGenerator generator{quint32(QDateTime::currentSecsSinceEpoch())};
    return generator.bounded(bound);
}

} // namespace

EngineSimulator::EngineSimulator(BoundedRandom random)
    : random(random ? std::move(random) : BoundedRandom(defaultBoundedRandom))
{
}

void EngineSimulator::reset()
{
    rpm = 0;
    stepPhase = 0;
}

int EngineSimulator::step(int baseRpm, int maxRpm, bool braking, int minRpm)
{
    if (braking) {
        stepPhase = 0;
        // Falls 300 rpm a second and may undershoot the minimum once; it never goes below zero,
        // which would put a nonsense engine speed on the bus.
        rpm = rpm > minRpm ? std::max(0, rpm - BrakeStepRpm) : std::max(0, minRpm);
        return rpm;
    }

    int candidate = 0;
    if (maxRpm <= 0 || baseRpm <= 0) {
        stepPhase = 0;
    } else {
        const int target = std::min(baseRpm, maxRpm);
        if (target <= RandomTargetLimitRpm) {
            stepPhase = 0;
            candidate = int(random(quint32(target)));
        } else {
            if (stepPhase == 0)
                candidate = target - RestartBelowTargetRpm + int(random(StepJitterRpm));
            else if (stepPhase <= 7)
                candidate = rpm + int(random(StepJitterRpm));
            else
                candidate = rpm - int(random(StepJitterRpm));
            stepPhase = (stepPhase + 1) % PhaseCount;
        }
    }
    rpm = std::max(0, std::min(maxRpm, candidate));
    return rpm;
}

double EngineSimulator::vehicleSpeedKmh(int rpm)
{
    return (double(rpm) * 60) * 3.14 * 0.724 / 2474.976;
}
