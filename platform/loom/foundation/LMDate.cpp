/*
 * Reads the system clock, shifts it from the 1970 epoch to the reference date, and formats dates
 * as UTC text.
 */
#include "platform/loom/foundation/LMDate.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

double LMDate::timeIntervalSinceReferenceDateNow() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - kSecondsFrom1970ToReferenceDate;
}

LMRef<LMDate> LMDate::date() {
    return LMMake<LMDate>(timeIntervalSinceReferenceDateNow());
}

LMRef<LMDate> LMDate::dateWithTimeIntervalSinceNow(double seconds) {
    return LMMake<LMDate>(timeIntervalSinceReferenceDateNow() + seconds);
}

std::string LMDate::description() const {
    // Rounds down so that moments before 1970 keep the right second: -0.5 becomes -1 and prints
    // 23:59:59, where the cast alone would give 0.
    std::time_t seconds = static_cast<std::time_t>(std::floor(timeIntervalSince1970()));
    std::tm parts{};
    if (!gmtime_r(&seconds, &parts))
        return "(invalid date)";
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d +0000", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

size_t LMDate::hash() const {
    // Depends on mSeconds alone, as isEqual does, so equal dates hash alike.
    return std::hash<double>()(mSeconds);
}
