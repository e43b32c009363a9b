/*
 * Checks the date, Unix time and tick conversions with known values and round trips. Dates are
 * counted in seconds from the start of 1904, which lies 2082844800 seconds before the Unix epoch.
 * The zone test changes TZ for the whole process and has to restore it, and the tick test compares
 * two running clocks within computed bounds instead of expecting exact values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/flint/FLTime.h"

namespace {

TEST(FlintTime, CalendarDatesCountFrom1904)
{
    // The last field is the weekday counted from Sunday as 1, so Friday, 1 January 1904, is 6. The
    // last row is the highest second that 32 unsigned bits can hold.
    const struct {
        DateTimeRec date;
        std::uint32_t seconds;
    } cases[] = {
        {{1904, 1, 1, 0, 0, 0, 6}, 0},
        {{1970, 1, 1, 0, 0, 0, 5}, 2082844800u},
        {{1990, 1, 1, 0, 0, 0, 2}, 2713996800u},
        {{2000, 2, 29, 12, 34, 56, 3}, 3034672496u},
        {{2040, 2, 6, 6, 28, 15, 2}, 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Starts at 1 so that the first row, whose answer is 0, proves that the result was
        // written.
        std::uint32_t seconds = 1;
        DateToSeconds(&c.date, &seconds);
        EXPECT_EQ(seconds, c.seconds);
        DateTimeRec back{};
        SecondsToDate(c.seconds, &back);
        EXPECT_EQ(back.year, c.date.year);
        EXPECT_EQ(back.month, c.date.month);
        EXPECT_EQ(back.day, c.date.day);
        EXPECT_EQ(back.hour, c.date.hour);
        EXPECT_EQ(back.minute, c.date.minute);
        EXPECT_EQ(back.second, c.date.second);
        EXPECT_EQ(back.dayOfWeek, c.date.dayOfWeek);
    }

    // Fields out of range carry, as the toolbox does: month 13 of 1999 and
    // second 60 of 23:59 are both the first moment of 2000-01-01.
    const DateTimeRec carried[] = {{1999, 13, 1, 0, 0, 0, 0}, {1999, 12, 31, 23, 59, 60, 0}};
    for (const DateTimeRec& d : carried) {
        std::uint32_t seconds = 0;
        DateToSeconds(&d, &seconds);
        EXPECT_EQ(seconds, 3029529600u);
    }
    // This count is above 4294967295, so it fits the 64-bit form only.
    EXPECT_EQ(FLDateToSeconds64({2100, 1, 1, 0, 0, 0, 0}), 6185289600LL);
}

TEST(FlintTime, UnixTimeConvertsBothWays)
{
    EXPECT_EQ(FLUnixToSeconds1904(0), 2082844800);
    EXPECT_EQ(FLSeconds1904ToUnix(FLUnixToSeconds1904(1100000000)), 1100000000);

    // Local seconds apply the zone's offset at that instant, summer time included.
    const char* oldTZ = std::getenv("TZ");
    const std::string saved = oldTZ ? oldTZ : "";
    // In this notation the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs from
    // the last Sunday of March to the last Sunday of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library read the changed TZ; the same is needed after the restore.
    tzset();
    const std::int64_t winter = 1100000000; // 2004-11-09, UTC+1
    const std::int64_t summer = 1090000000; // 2004-07-16, UTC+2
    EXPECT_EQ(FLUnixToLocalSeconds(winter) - FLUnixToSeconds1904(winter), 3600);
    EXPECT_EQ(FLUnixToLocalSeconds(summer) - FLUnixToSeconds1904(summer), 7200);
    EXPECT_EQ(FLLocalSecondsToUnix(FLUnixToLocalSeconds(winter)), winter);
    EXPECT_EQ(FLLocalSecondsToUnix(FLUnixToLocalSeconds(summer)), summer);
    if (oldTZ)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    const struct timespec ts{1100000000, 500000000};
    const FLUTCDateTime d = FLUTCDateTimeFromTimespec(ts);
    // The fraction counts in 65536ths of a second, so half a second is 32768, or 0x8000. A half is
    // exact in both forms, so the nanoseconds return unchanged.
    EXPECT_EQ(d.fraction, 0x8000);
    const struct timespec back = FLTimespecFromUTCDateTime(d);
    EXPECT_EQ(back.tv_sec, ts.tv_sec);
    EXPECT_EQ(back.tv_nsec, ts.tv_nsec);
}

TEST(FlintTime, TicksAndMicrosecondsRunTogether)
{
    // Each tick reading is bracketed by microsecond readings, so the check
    // holds however long the test waits between two calls.
    UnsignedWide wide{};
    Microseconds(&wide);
    const std::uint64_t before0 = UnsignedWideToUInt64(wide);
    const std::uint32_t ticks0 = TickCount();
    const std::uint64_t after0 = FLMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const std::uint64_t before1 = FLMicroseconds();
    const std::uint32_t ticks1 = TickCount();
    const std::uint64_t after1 = FLMicroseconds();

    EXPECT_GE(before1 - after0, 120000u);
    // The time surely between the two tick readings, at 60 ticks a second: 120000 microseconds
    // make 7.2 ticks. The longest span also includes the calls around the readings.
    const double shortest = static_cast<double>(before1 - after0) * 60 / 1e6;
    const double longest = static_cast<double>(after1 - before0) * 60 / 1e6;
    // The subtraction is unsigned, so it stays right if the tick counter wraps between the
    // readings.
    const double elapsedTicks = ticks1 - ticks0;
    // Ticks are whole numbers, so their difference may be off by up to one on either side.
    EXPECT_GE(elapsedTicks, shortest - 1);
    EXPECT_LE(elapsedTicks, longest + 1);
}

} // namespace
