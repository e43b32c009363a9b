/*
 * Sends RKDeckTicks and RKDeckSleep to the installed clock, or to one built on TickCount and the
 * thread library's sleep when none is installed.
 */
#include "capture/RKDeckClock.h"

#include "platform/flint/FLTime.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

RKDeckClock& ToolboxDeckClock()
{
    static RKDeckClock clock;
    return clock;
}

std::atomic<RKDeckClock*> gInstalledDeckClock{nullptr};

RKDeckClock& CurrentDeckClock()
{
    // One load serves both the test and the use, so a change of clock in between cannot yield
    // null.
    RKDeckClock* clock = gInstalledDeckClock.load();
    return clock != nullptr ? *clock : ToolboxDeckClock();
}

} // namespace

uint32_t RKDeckClock::ticks() { return TickCount(); }

void RKDeckClock::sleepMilliseconds(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void RKInstallDeckClock(RKDeckClock* clock) { gInstalledDeckClock = clock; }
uint32_t RKDeckTicks() { return CurrentDeckClock().ticks(); }
void RKDeckSleep(uint32_t milliseconds) { CurrentDeckClock().sleepMilliseconds(milliseconds); }
