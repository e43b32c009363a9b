// Timecode text. At 29.97 frames per second the seconds are real seconds
// of the fractional rate and the frame part is what remains of the count.
#include "media/RKTimecode.h"
#include "media/internal/DVCoreAccess.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

// Converts between frame counts and timecode text of hours, minutes, seconds and frames.
// Formatting divides the count by the frame rate into whole seconds and left-over frames; parsing
// scans up to four numbers, carries excess units upwards and multiplies back. The two Pascal
// string functions wrap these conversions, and the parser and the Pascal formatter use the current
// frame rate, so text has to be read at the rate it was written with. A text that cannot be parsed
// gives -1.
void RKFramesToTimecode(std::int32_t frames, double frameRate, char* text, std::int32_t flags)
{
    if (!text)
        return;
    // Written as a negation so that a rate that is not a number also ends in an empty text.
    if (!(frameRate > 0)) {
        text[0] = 0;
        return;
    }
    const double total = static_cast<double>(frames);
    // 1800 frames at 29.97 make 60 whole seconds, or 1798.2 frames; the remaining 1.8 is cut to 1
    // and the text reads 1:00:01.
    auto seconds = static_cast<std::int64_t>(std::trunc(total / frameRate));
    const double remainder = total - static_cast<double>(seconds) * frameRate;
    std::int64_t framePart = static_cast<std::int64_t>(std::trunc(remainder));
    if (flags & kRKTimecodeRoundUp) {
        // Adding 0.9999 raises a fractional remainder to the next frame but leaves a whole one
        // alone: 1.8 becomes 2, 24 stays 24.
        framePart = static_cast<std::int64_t>(std::trunc(remainder + 0.9999));
        if (framePart >= frameRate) {
            const auto carry = static_cast<std::int64_t>(std::trunc((remainder + 0.9999) / frameRate));
            seconds += carry;
            framePart -= static_cast<std::int64_t>(std::trunc(static_cast<double>(carry) * frameRate));
        }
    }
    // Hours and minutes are taken from the full count of seconds, so they must come before the
    // seconds are reduced.
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = (seconds / 60) % 60;
    seconds %= 60;
    const long long h = hours, m = minutes, s = seconds, f = framePart;
    // The caller's buffer must have room for 32 characters, the terminator included.
    constexpr std::size_t kRoom = 32;
    if (hours >= 1)
        std::snprintf(text, kRoom, "%lld:%02lld:%02lld:%02lld", h, m, s, f);
    else if (!(flags & kRKTimecodeCompact) || minutes >= 1)
        std::snprintf(text, kRoom, "%lld:%02lld:%02lld", m, s, f);
    else
        std::snprintf(text, kRoom, "%lld:%02lld", s, f);
}

namespace {

// Scans what "%ld:%ld:%ld:%ld" (or, with a leading colon, ":%ld:%ld:%ld")
// would convert from a text of digits and colons: numbers separated by
// single colons, at most four (three). Values saturate rather than overflow.
int KSScanTimecodeFields(const char* text, bool leadingColon, long long values[4])
{
    const char* p = text;
    const int most = leadingColon ? 3 : 4;
    int count = 0;
    if (leadingColon) {
        if (*p != ':')
            return 0;
        ++p;
    }
    while (count < most) {
        if (*p < '0' || *p > '9')
            break;
        long long value = 0;
        while (*p >= '0' && *p <= '9') {
            // Further digits are consumed but ignored once the value reaches 10^12, so it stays
            // below 10^13.
            if (value < 1'000'000'000'000LL)
                value = value * 10 + (*p - '0');
            ++p;
        }
        values[count++] = value;
        // A single trailing colon is accepted, while a doubled one ends the scan: "1::2" yields
        // one field.
        if (*p != ':')
            break;
        ++p;
    }
    return count;
}

} // namespace

std::int32_t RKParseTimecodeString(const char* text, std::uint8_t)
{
    if (!text || !*text)
        return -1;
    // Signs, spaces and other characters are rejected here, so the scan meets only digits and
    // colons.
    for (const char* p = text; *p; ++p)
        if ((*p < '0' || *p > '9') && *p != ':')
            return -1;
    long long values[4] = {};
    int n = KSScanTimecodeFields(text, false, values);
    if (n == 0)
        n = KSScanTimecodeFields(text, true, values);
    if (n == 0)
        return -1; // "%ld" converts nothing from a text that starts with ':'
    long long hours = 0, minutes = 0, seconds = 0;
    double frames = 0;
    // Fields are read from the right, with frames last: two numbers are seconds and frames, three
    // add minutes in front.
    switch (n) {
    case 1: frames = static_cast<double>(values[0]); break;
    case 2: seconds = values[0]; frames = static_cast<double>(values[1]); break;
    case 3: minutes = values[0]; seconds = values[1]; frames = static_cast<double>(values[2]); break;
    default: hours = values[0]; minutes = values[1]; seconds = values[2]; frames = static_cast<double>(values[3]); break;
    }
    const double rate = rkdv::CurrentFrameRate();
    if (!(rate > 0))
        return -1;
    // At 25 frames per second, "60" becomes 2 seconds and 10 frames, which still count as 60.
    if (frames > rate) {
        const double carry = std::trunc(frames / rate);
        seconds += static_cast<long long>(carry);
        frames -= std::trunc(carry * rate);
    }
    // This carry and the next only move units between fields and leave the total unchanged.
    if (seconds > 60) {
        minutes += seconds / 60;
        seconds %= 60;
    }
    if (minutes > 60) {
        hours += minutes / 60;
        minutes %= 60;
    }
    // The 0.9999 makes up for the fraction cut off in formatting: 1:00:01 at 29.97 gives 1798.2 +
    // 1 + 0.9999, cut to 1800.
    const double count = std::trunc((static_cast<double>(hours) * 3600 + static_cast<double>(minutes) * 60 +
                                     static_cast<double>(seconds)) * rate + frames + 0.9999);
    // A count that a 32-bit frame number cannot hold is not a timecode.
    if (count > std::numeric_limits<std::int32_t>::max())
        return -1;
    return static_cast<std::int32_t>(count);
}

std::int32_t RKParseTimecodePString(const unsigned char* text)
{
    if (!text)
        return -1;
    // The length byte allows at most 255 characters, so the terminator fits as well.
    char buffer[256];
    std::memcpy(buffer, text + 1, text[0]);
    buffer[text[0]] = 0;
    return RKParseTimecodeString(buffer, 0);
}

void RKFramesToTimecodeString(std::int32_t frames, unsigned char* text, std::int32_t flags)
{
    if (!text)
        return;
    char buffer[32];
    RKFramesToTimecode(frames, rkdv::CurrentFrameRate(), buffer, flags);
    const std::size_t length = std::strlen(buffer);
    // The text moves up one byte to leave room for the length, so the caller must provide up to 32
    // bytes.
    std::memmove(text + 1, buffer, length);
    text[0] = static_cast<unsigned char>(length);
}
