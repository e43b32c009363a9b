#include "platform/flint/FLTime.h"

#include <time.h>

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, std::int64_t* m, std::int64_t* d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int64_t SteadyNanoseconds()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const std::int64_t kDays1904To1970 = -DaysFromCivil(1904, 1, 1);

} // namespace

std::int64_t FLDateToSeconds64(const DateTimeRec& d)
{
    // Months out of range carry into the year; the other fields carry
    // through the arithmetic itself.
    const std::int64_t months = static_cast<std::int64_t>(d.year) * 12 + (d.month - 1);
    const std::int64_t year = FloorDiv(months, 12);
    const std::int64_t month = months - year * 12 + 1;
    const std::int64_t days = DaysFromCivil(year, month, 1) + (d.day - 1) + kDays1904To1970;
    return days * 86400 + static_cast<std::int64_t>(d.hour) * 3600 + static_cast<std::int64_t>(d.minute) * 60 +
           d.second;
}

DateTimeRec FLSecondsToDate64(std::int64_t secs)
{
    const std::int64_t days = FloorDiv(secs, 86400);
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
