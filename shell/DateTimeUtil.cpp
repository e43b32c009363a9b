/*
 * Turns the system's microsecond and tick counters into seconds, a localized remaining-time
 * estimate and sleeps; both waits measure against secondsSinceStartup, so an earlier reading of it
 * can serve as the start time.
 */
#include "shell/DateTimeUtil.h"

#include "shell/StringUtil.h"

#include "platform/flint/FLTime.h"

#include <chrono>
#include <cmath>
#include <thread>

double DateTimeUtil::secondsSinceStartup()
{
    UnsignedWide now{};
    Microseconds(&now);
    // The high word counts units of 2^32 microseconds, so hi = 1 and lo = 0 gives about 4294.97
    // seconds.
    return now.hi * 4294967296.0 / 1000000.0 + now.lo / 1000000.0;
}

LMRef<LMString> DateTimeUtil::timeRemainingStringForPercentDone(float fractionDone, uint32_t startTick)
{
    LMRef<LMString> format = StringUtil::localizedString("progressTime-format");
    // Near zero the division below would blow up or swing wildly, so the format gets an empty time
    // instead.
    if (fractionDone <= 0.01f)
        return LMString::stringWithFormat(format->UTF8String(), LMString::string());

    // Ticks are unsigned, so the difference is right across a wrap.
    double elapsedMinutes = static_cast<uint32_t>(TickCount() - startTick) / 3600.0;
    // Assumes a steady rate: 7200 ticks are 2 minutes, and at 0.25 done 2 / 0.25 - 2 leaves 6.
    double remainingMinutes = elapsedMinutes / fractionDone - elapsedMinutes;
    // Halves to even, as the default rounding mode does.
    auto shown = static_cast<int64_t>(std::nearbyint(remainingMinutes));

    LMRef<LMString> time;
    if (remainingMinutes > 1.0) {
        if (shown > 1)
            time = LMString::stringWithFormat(StringUtil::localizedString("progressTime-manyMinutes")->UTF8String(),
                                              shown);
        else
            time = StringUtil::localizedString("progressTime-oneMinute");
    } else {
        time = StringUtil::localizedString("progressTime-underOneMinute");
    }
    return LMString::stringWithFormat(format->UTF8String(), time);
}

void DateTimeUtil::waitForSeconds(double seconds)
{
    waitForSeconds(seconds, secondsSinceStartup());
}

void DateTimeUtil::waitForSeconds(double seconds, double startTime)
{
    double remaining = seconds - (secondsSinceStartup() - startTime);
    if (remaining > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(remaining * 1000000.0)));
}
