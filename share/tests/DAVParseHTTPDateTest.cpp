#include "share/webdav/DAVParseHTTPDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace torvel::share {
namespace {

constexpr int64_t kNov6_1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

int CurrentYear() {
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    return utc.tm_year + 1900;
}

TEST(DAVParseHTTPDate, TableOfForms) {
    struct Case {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kNov6_1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kNov6_1994},
        {"Sun Nov  6 08:49:37 1994", kNov6_1994},
        {"Sun, 06 nov 1994 08:49:37 GMT", kNov6_1994},       // month names without case
        {"Sun, 06 Nov 08:49:37 1994 GMT", kNov6_1994},       // time before the year
        {"Sun, 06 Nov 1994 08:49:60 GMT", kNov6_1994 + 23},  // a leap second
        {"Sun, 06 Nov 1994 08:60:37 GMT", -1},               // minute 60
        {"Sun, 06 Nov 1994 24:49:37 GMT", -1},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1899 08:49:37 GMT", -1},
        {"Sun, 6 Nov 1994 08:49:37 GMT", -1},                // the day needs two digits
        {"Sun, 06 Nov 1994", -1},                            // too short for the form
        {"12345678T12345", -1},                              // 14 characters, whatever they hold
        {"Sun, 06 Nov 199", -1},
        {"19941306T084937", -1},                             // month 13
        {"19940006T084937", -1},                             // month 00
        {"Sunday 06-Nov-94 08:49:37 GMT", -1},               // no comma
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DAVParseHTTPDate(c.text), c.expected);
    }
    EXPECT_EQ(DAVParseHTTPDate(nullptr), -1);
}

TEST(DAVParseHTTPDate, CompactStampIsLocalStandardTime) {
    // A zone an hour west of UTC in standard time, with summer time that
    // must not be applied.
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "XST1XDT,M3.2.0,M11.1.0", 1);
    tzset();
    EXPECT_EQ(DAVParseHTTPDate("19941106T084937"), kNov6_1994 + 3600);
    EXPECT_EQ(DAVParseHTTPDate("19940706t084937"), DAVParseHTTPDate("19940706 084937"));
    EXPECT_EQ(DAVParseHTTPDate("19940706T084937extra"), DAVParseHTTPDate("19940706T084937"));
    // July is summer time in that zone, but standard time is used all year.
    EXPECT_EQ(DAVParseHTTPDate("19940706T084937"), DAVParseHTTPDate("Wed, 06 Jul 1994 08:49:37 GMT") + 3600);
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(DAVParseHTTPDate, TwoDigitYearsTakeTheNearestCentury) {
    // The year is taken in the current century unless that puts it more
    // than 49 years ahead; from 2001 to 2050, 30 is 2030 and 80 is 1980.
    int year = CurrentYear();
    for (int yy : {0, 30, 49, 50, 80, 99}) {
        int full = year / 100 * 100 + yy;
        if (full > year + 49) full -= 100;
        char rfc850[64], rfc1123[64];
        std::snprintf(rfc850, sizeof rfc850, "Monday, 01-Jan-%02d 00:00:00 GMT", yy);
        std::snprintf(rfc1123, sizeof rfc1123, "Mon, 01 Jan %d 00:00:00 GMT", full);
        SCOPED_TRACE(rfc850);
        EXPECT_EQ(DAVParseHTTPDate(rfc850), DAVParseHTTPDate(rfc1123));
        EXPECT_NE(DAVParseHTTPDate(rfc850), -1);
    }
    if (year > 2000 && year <= 2050) {
        EXPECT_EQ(DAVParseHTTPDate("Monday, 01-Jan-30 00:00:00 GMT"), DAVParseHTTPDate("Mon, 01 Jan 2030 00:00:00 GMT"));
        EXPECT_EQ(DAVParseHTTPDate("Monday, 01-Jan-80 00:00:00 GMT"), DAVParseHTTPDate("Mon, 01 Jan 1980 00:00:00 GMT"));
    }
}

}  // namespace
}  // namespace torvel::share
