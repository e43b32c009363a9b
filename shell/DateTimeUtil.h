#pragma once
// Seconds since start-up, the remaining-time text of progress panels and
// blocking waits. Class operations only.
#include "platform/loom/foundation/LMString.h"

#include <cstdint>

class DateTimeUtil {
public:
    DateTimeUtil() = delete;

    // From the microsecond clock.
    static double secondsSinceStartup();
    // fractionDone is 0 to 1; startTick is a TickCount() of when the work began.
    static LMRef<LMString> timeRemainingStringForPercentDone(float fractionDone, uint32_t startTick);
    // Blocks the calling thread; events are not handled meanwhile.
    static void waitForSeconds(double seconds);
    // startTime in secondsSinceStartup units; returns at once when that many
    // seconds have already passed.
    static void waitForSeconds(double seconds, double startTime);
};
