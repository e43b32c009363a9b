/*
 * Sets a running time code from a start value, advances it by field counts and packs it into one
 * header word, with minutes and hours wrapping at 60 and 24.
 */
#include "encoder/run/TimeCode.h"

#include <cmath>

namespace M2V {

void RunningTimeCode::begin(const TimeCode& start, double frameRate) {
    dropFrame = start.dropFrame ? 1 : 0;
    hours = start.hours;
    minutes = start.minutes;
    seconds = start.seconds;
    frames = start.pictures;
    halfFrame = 0;
    rate = static_cast<uint32_t>(frameRate + 0.5);
    if (rate == 0) rate = 1;
    if (std::fabs(double(rate) - frameRate) < 0.001) dropFrame = 0;
}

void advanceTimeCode(RunningTimeCode& t, uint32_t n) {
    const uint32_t oldMinutes = t.minutes;
    // A held field and an odd n make a whole frame: with halfFrame 1, n = 3 adds 1 + 1 = 2 frames.
    t.frames += n / 2 + (t.halfFrame + n % 2) / 2;
    t.seconds += t.frames / t.rate;
    t.minutes += t.seconds / 60;
    t.hours += t.minutes / 60;
    // Drop-frame counting skips frames 0 and 1 of every minute but each tenth.
    if (t.dropFrame) t.frames += 2 * ((t.minutes - oldMinutes) - (t.minutes / 10 - oldMinutes / 10));
    t.frames %= t.rate;
    t.halfFrame = (t.halfFrame + n % 2) & 1;
    // The wraps follow the drop-frame step, which needs unwrapped minutes: 59 to 60 gives 1 - (6 -
    // 5) = 0 skips.
    t.hours %= 24;
    t.minutes %= 60;
    t.seconds %= 60;
}

uint32_t packTimeCode(const RunningTimeCode& t) {
    return (t.dropFrame & 1) << 24 | (t.hours & 31) << 19 | (t.minutes & 63) << 13 | 1u << 12 |
           (t.seconds & 63) << 6 | (t.frames & 63);
}

}  // namespace M2V
