/*
 * Starts the ECU timer with one 500 ms round at power-on; power-off does nothing.
 */
#include "features/yunneilocklogic.h"

void YunNeiLockLogic::power(bool on)
{
    if (on)
        ctx.startTimer(LockTimer::Ecu, RoundMs);
}
