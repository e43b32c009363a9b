#pragma once
// Dates, ticks and the microsecond clock.
//
// The toolbox counts dates in seconds from 1904-01-01 00:00. Wall-clock
// seconds (GetDateTime, DateToSeconds, SecondsToDate) are local time, as the
// user reads a clock; catalog dates (FLUTCDateTime) are UTC. Unix time
// counts from 1970-01-01 00:00 UTC, 2082844800 seconds later.

#include <cstdint>
#include <ctime>

#include "platform/flint/FLTypes.h"

// Seconds from 1904-01-01 to 1970-01-01.
inline constexpr std::int64_t kFLSeconds1904To1970 = 2082844800;

// A calendar date and time (local, as the user reads it).
struct DateTimeRec {
    std::int16_t year;      // e.g. 2004
    std::int16_t month;     // 1..12
    std::int16_t day;       // 1..31
    std::int16_t hour;      // 0..23
    std::int16_t minute;    // 0..59
    std::int16_t second;    // 0..59
    std::int16_t dayOfWeek; // 1 (Sunday) .. 7 (Saturday); ignored by DateToSeconds
};

// A UTC instant in seconds since 1904-01-01 00:00 UTC, with a fraction in
// 1/65536 seconds. The catalog's dates.
struct FLUTCDateTime {
    std::int64_t seconds;
    std::uint16_t fraction;
};

// The current local date and time in seconds since 1904 (32 bits, as the
// toolbox reports it: good until 2040).
void GetDateTime(std::uint32_t* secs);

// Calendar arithmetic, no time zone applied: the record is taken as local
// time and so are the seconds. Out-of-range fields are carried (month 13 is
// January of the next year), as the toolbox does. Dates before 1904 or
// after 2040 do not fit 32 bits; the result wraps.
void DateToSeconds(const DateTimeRec* d, std::uint32_t* secs);
void SecondsToDate(std::uint32_t secs, DateTimeRec* d);

// 64-bit forms of the same arithmetic, for dates outside 1904..2040.
std::int64_t FLDateToSeconds64(const DateTimeRec& d);
DateTimeRec FLSecondsToDate64(std::int64_t secs);

// Unix time <-> UTC seconds since 1904.
constexpr std::int64_t FLUnixToSeconds1904(std::int64_t unixSeconds)
{
    return unixSeconds + kFLSeconds1904To1970;
}
constexpr std::int64_t FLSeconds1904ToUnix(std::int64_t seconds1904)
{
    return seconds1904 - kFLSeconds1904To1970;
}

// Unix time <-> local seconds since 1904 (the offset of the local time zone
// at that instant, daylight saving included).
std::int64_t FLUnixToLocalSeconds(std::int64_t unixSeconds);
std::int64_t FLLocalSecondsToUnix(std::int64_t localSeconds);

// A catalog date from a Unix timespec and back.
FLUTCDateTime FLUTCDateTimeFromTimespec(const struct timespec& ts);
struct timespec FLTimespecFromUTCDateTime(const FLUTCDateTime& d);

// Ticks: sixtieths of a second on a steady clock since an unspecified start
// (the machine's boot); wraps after about 2.27 years.
std::uint32_t TickCount();

// Microseconds on the same steady clock.
void Microseconds(UnsignedWide* microTickCount);
std::uint64_t FLMicroseconds();
