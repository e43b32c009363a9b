/*
 * Turns a date text into seconds since 1970-01-01 UTC, or -1 when it is not accepted. The first
 * characters select one of four layouts, each filling the same set of fields. One shared range
 * check and DaysFromCivil then finish the work. The compact all-digit layout is read as local
 * standard time, the others as UTC, whatever zone text follows them.
 */
#include "share/webdav/DAVParseHTTPDate.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace torvel::share {
namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int MonthIndex(const char* text) {
    for (int i = 0; i < 12; ++i)
        if (strncasecmp(text, kMonths[i], 3) == 0) return i;
    return -1;
}

bool Digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

int Two(const char* p) {
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at its end. 1970-01-01 becomes year 1969, day 306, and the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int CurrentUTCYear() {
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    return utc.tm_year + 1900;
}

// Seconds east of UTC of the local zone's standard (not daylight) time.
long StandardOffsetSeconds() {
    tzset();
    // timezone counts seconds west of UTC, hence the sign.
    return -timezone;
}

}  // namespace

int64_t DAVParseHTTPDate(const char* text) {
    if (!text) return -1;
    size_t len = std::strlen(text);
    if (len <= 14) return -1;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool local = false;

    // Compact form such as "20240131T101500", where index 8 is the separator.
    if (Digit(text[0])) {
        for (int i = 0; i <= 14; ++i) {
            if (i == 8) continue;
            if (!Digit(text[i])) return -1;
        }
        if (text[8] != 'T' && text[8] != 't' && text[8] != ' ') return -1;
        year = Two(text) * 100 + Two(text + 2);
        month = Two(text + 4) - 1;
        day = Two(text + 6);
        hour = Two(text + 9);
        minute = Two(text + 11);
        second = Two(text + 13);
        local = true;
    } else if (text[3] == ',') {
        if (len < 25 || !Digit(text[5]) || !Digit(text[6])) return -1;
        day = Two(text + 5);
        month = MonthIndex(text + 8);
        if (month < 0) return -1;
        // The year may stand before or after the time. On "08:49:37 1994" the first pattern stops
        // at the colon, and the second then overwrites what it stored.
        if (std::sscanf(text + 12, "%d %d:%d:%d", &year, &hour, &minute, &second) != 4 &&
            std::sscanf(text + 12, "%d:%d:%d %d", &hour, &minute, &second, &year) != 4)
            return -1;
    } else if (text[3] == ' ') {
        if (len < 24) return -1;
        month = MonthIndex(text + 4);
        if (month < 0) return -1;
        unsigned y = 0;
        if (std::sscanf(text + 8, "%d %d:%d:%d %u", &day, &hour, &minute, &second, &y) != 5) return -1;
        // %u accepts "-1" and wraps it to a huge value; this check comes before the cast to int.
        if (y > 1000000) return -1;
        year = static_cast<int>(y);
    } else {
        const char* comma = std::strchr(text, ',');
        if (!comma || std::strlen(comma + 1) < 19) return -1;
        char m[4] = {};
        int yy = 0;
        if (std::sscanf(comma + 2, "%d-%c%c%c-%d %d:%d:%d", &day, &m[0], &m[1], &m[2], &yy, &hour, &minute,
                        &second) != 8)
            return -1;
        month = MonthIndex(m);
        if (month < 0 || yy < 0 || yy > 99) return -1;
        int current = CurrentUTCYear();
        // The year is placed in the current century, then moved back if over 49 years ahead. With
        // 2024 as the current year, 94 becomes 2094, then 1994, while 70 stays 2070.
        year = yy + current / 100 * 100;
        if (year > current + 49) year -= 100;
    }
    // Second 60 is let through for leap seconds. The lower bounds matter because %d also reads
    // negative numbers.
    if (second < 0 || second > 60 || minute < 0 || minute > 59 || hour < 0 || hour > 23 || day < 0 || day > 31 ||
        month < 0 || month > 11 || year < 1900)
        return -1;
    int64_t seconds = DaysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day)) * 86400 +
                      hour * 3600 + minute * 60 + second;
    // In a zone one hour east of UTC, 12:00 loses 3600 seconds and becomes 11:00 UTC, in summer
    // too.
    if (local) seconds -= StandardOffsetSeconds();
    return seconds;
}

}  // namespace torvel::share
