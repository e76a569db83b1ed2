#ifndef YUNNEILOCKLOGIC_H
#define YUNNEILOCKLOGIC_H

#include "features/locklogic.h"

// Bosch / YunNei: only a placeholder of the protocol; its timer runs from power-on, and no
// frame is answered.
class YunNeiLockLogic : public LockLogic
{
public:
    using LockLogic::LockLogic;

    static constexpr int RoundMs = 500;

    void power(bool on) override;
};

#endif // YUNNEILOCKLOGIC_H
