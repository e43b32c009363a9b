/*
 * Converts between calendar dates, seconds since 1904 and Unix time, and reads the steady clock
 * for ticks and microseconds. The 64-bit date functions do the calendar work by splitting seconds
 * into whole days and a rest within the day; the 32-bit calls wrap them and ignore null pointers.
 * Local time enters only where Unix time is converted to or from local seconds, through the C
 * library's time zone rules. Tick and microsecond readings share one monotonic source, so setting
 * the wall clock does not disturb them.
 */
#include "platform/flint/FLTime.h"

#include <chrono>
#include <time.h>

namespace {

// Division rounding toward minus infinity, where C++ rounds toward zero. Dates before an epoch
// need this: second -1 belongs to day -1, and -1 / 86400 alone would give day 0. The divisor b
// must not be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The standard library's calendar holds years up to 32767 either side of
// year 0; the Gregorian calendar repeats every 400 years (146097 days), so
// dates further out are brought in by whole cycles.
constexpr std::int64_t kDaysPer400Years = 146097;

// Days from 1970-01-01 to the first day of month m (1 to 12) of year y.
std::int64_t DaysToMonth(std::int64_t y, std::int64_t m)
{
    // For 2004 this gives 5 cycles and calendar year 4; the 5 * 146097 days are added back at the
    // end.
    const std::int64_t cycles = FloorDiv(y, 400);
    const std::chrono::year year{static_cast<int>(y - cycles * 400)};
    const std::chrono::sys_days first{year / std::chrono::month{static_cast<unsigned>(m)} / 1};
    return first.time_since_epoch().count() + cycles * kDaysPer400Years;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, std::int64_t* m, std::int64_t* d)
{
    // The remainder lies in 0 to 146096, so the library sees only years 1970 to 2369. Day -1
    // becomes cycle -1, remainder 146096, which is 2369-12-31, and taking 400 years off gives
    // 1969-12-31.
    const std::int64_t cycles = FloorDiv(z, kDaysPer400Years);
    const std::chrono::year_month_day date{
        std::chrono::sys_days{std::chrono::days{static_cast<int>(z - cycles * kDaysPer400Years)}}};
    *y = static_cast<int>(date.year()) + cycles * 400;
    *m = static_cast<unsigned>(date.month());
    *d = static_cast<unsigned>(date.day());
}

std::int64_t SteadyNanoseconds()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const std::int64_t kDays1904To1970 = -DaysToMonth(1904, 1);

} // namespace

std::int64_t FLDateToSeconds64(const DateTimeRec& d)
{
    // Months out of range carry into the year; the other fields carry
    // through the arithmetic itself.
    const std::int64_t months = static_cast<std::int64_t>(d.year) * 12 + (d.month - 1);
    // Month 13 of 2003 makes 24048 months, so year 2004, month 1; month 0 of 2004 makes 24047, so
    // December 2003.
    const std::int64_t year = FloorDiv(months, 12);
    const std::int64_t month = months - year * 12 + 1;
    const std::int64_t days = DaysToMonth(year, month) + (d.day - 1) + kDays1904To1970;
    return days * 86400 + static_cast<std::int64_t>(d.hour) * 3600 + static_cast<std::int64_t>(d.minute) * 60 +
           d.second;
}

DateTimeRec FLSecondsToDate64(std::int64_t secs)
{
    const std::int64_t days = FloorDiv(secs, 86400);
    // Because the days are floored, the rest is 0 to 86399 even for negative seconds: -1 gives
    // 1903-12-31 23:59:59.
    const std::int64_t rest = secs - days * 86400;
    std::int64_t y = 0;
    std::int64_t m = 0;
    std::int64_t d = 0;
    CivilFromDays(days - kDays1904To1970, &y, &m, &d);
    DateTimeRec r{};
    r.year = static_cast<std::int16_t>(y);
    r.month = static_cast<std::int16_t>(m);
    r.day = static_cast<std::int16_t>(d);
    r.hour = static_cast<std::int16_t>(rest / 3600);
    r.minute = static_cast<std::int16_t>((rest / 60) % 60);
    r.second = static_cast<std::int16_t>(rest % 60);
    // 1904-01-01 was a Friday (6, counting Sunday as 1).
    r.dayOfWeek = static_cast<std::int16_t>(((days % 7) + 7 + 5) % 7 + 1);
    return r;
}

void DateToSeconds(const DateTimeRec* d, std::uint32_t* secs)
{
    if (d && secs)
        *secs = static_cast<std::uint32_t>(FLDateToSeconds64(*d));
}

void SecondsToDate(std::uint32_t secs, DateTimeRec* d)
{
    if (d)
        *d = FLSecondsToDate64(static_cast<std::int64_t>(secs));
}

std::int64_t FLUnixToLocalSeconds(std::int64_t unixSeconds)
{
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    localtime_r(&t, &local);
    // tm_gmtoff counts seconds east of UTC, so a zone one hour ahead adds 3600.
    return FLUnixToSeconds1904(unixSeconds) + local.tm_gmtoff;
}

std::int64_t FLLocalSecondsToUnix(std::int64_t localSeconds)
{
    const DateTimeRec d = FLSecondsToDate64(localSeconds);
    struct tm local {};
    local.tm_year = d.year - 1900;
    local.tm_mon = d.month - 1;
    local.tm_mday = d.day;
    local.tm_hour = d.hour;
    local.tm_min = d.minute;
    local.tm_sec = d.second;
    // A negative value makes mktime work out whether daylight saving applies. The hour that
    // repeats when clocks go back fits two instants, and mktime picks one.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(mktime(&local));
}

void GetDateTime(std::uint32_t* secs)
{
    if (secs)
        *secs = static_cast<std::uint32_t>(FLUnixToLocalSeconds(static_cast<std::int64_t>(time(nullptr))));
}

FLUTCDateTime FLUTCDateTimeFromTimespec(const struct timespec& ts)
{
    FLUTCDateTime d{};
    d.seconds = FLUnixToSeconds1904(static_cast<std::int64_t>(ts.tv_sec));
    // Half a second, 500000000 ns, becomes 32768. Rounding down keeps the largest input, 999999999
    // ns, at 65535, which still fits 16 bits.
    d.fraction = static_cast<std::uint16_t>((static_cast<std::int64_t>(ts.tv_nsec) << 16) / 1000000000);
    return d;
}

struct timespec FLTimespecFromUTCDateTime(const FLUTCDateTime& d)
{
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(FLSeconds1904ToUnix(d.seconds));
    ts.tv_nsec = static_cast<long>((static_cast<std::int64_t>(d.fraction) * 1000000000) >> 16);
    return ts;
}

std::uint32_t TickCount()
{
    // Going to microseconds before multiplying by 60 keeps the product within 64 bits; nanoseconds
    // times 60 would overflow after under five years of uptime.
    return static_cast<std::uint32_t>(SteadyNanoseconds() / 1000 * 60 / 1000000);
}

std::uint64_t FLMicroseconds()
{
    return static_cast<std::uint64_t>(SteadyNanoseconds() / 1000);
}

void Microseconds(UnsignedWide* microTickCount)
{
    if (microTickCount)
        *microTickCount = UInt64ToUnsignedWide(FLMicroseconds());
}
