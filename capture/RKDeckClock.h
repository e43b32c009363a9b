#pragma once
// The deck layer's time: ticks of 1/60 s and short sleeps. The application
// runs on the toolbox's clock; tests install a clock of their own to step
// time and skip the waits.
#include <cstdint>

class RKDeckClock {
public:
    virtual ~RKDeckClock() = default;
    virtual uint32_t ticks();
    virtual void sleepMilliseconds(uint32_t milliseconds);
};

// NULL goes back to the toolbox's clock. The pointer is kept, not owned.
void RKInstallDeckClock(RKDeckClock* clock);
uint32_t RKDeckTicks();
void RKDeckSleep(uint32_t milliseconds);
