/*
 * Compares the date, time and time code of one pack with those of the pack before, without keeping
 * any state, so the caller has to remember the last pack.
 */
#include "strandel/ts/SceneBreakContinuity.h"

#include "strandel/ts/DaysInMonthTable.h"

namespace {

constexpr int32_t kLastSecondOfDay = 86399;

int32_t continuityDaysInMonth(int32_t year, int32_t month)
{
    // The month comes from the stream, so it is checked before it indexes the table.
    if (month < 1 || month > 12)
        return -1;
    if (month == 2 && year % 4 == 0)
        return 29;
    return kDaysInMonth[month - 1];
}

} // namespace

bool recordDateTimeContinues(const int32_t date[3], int32_t seconds, const int32_t lastDate[3], int32_t lastSeconds)
{
    const int32_t year = date[0], month = date[1], day = date[2];
    const int32_t lastYear = lastDate[0], lastMonth = lastDate[1], lastDay = lastDate[2];
    const bool fromLastSecondOfDay = seconds == 0 && lastSeconds == kLastSecondOfDay;
    if (year == lastYear && month == lastMonth && day == lastDay)
        return seconds == lastSeconds || seconds == lastSeconds + 1;
    if (year == lastYear && month == lastMonth && day == lastDay + 1)
        return fromLastSecondOfDay;
    // From 86399 on 31 January to 0 on 1 February continues; any later second of that day does
    // not.
    if (year == lastYear && month == lastMonth + 1)
        return day == 1 && lastDay == continuityDaysInMonth(lastYear, lastMonth) && fromLastSecondOfDay;
    if (year == lastYear + 1)
        return month == 1 && day == 1 && lastMonth == 12 && lastDay == 31 && fromLastSecondOfDay;
    return false;
}

// With 30 frames per second, 15 frames from 0:00:59:15 (1785) lead to 1800, but drop-frame
// counting skips to 0:01:00:02, which is 1802.
bool timeCodeContinues(int32_t timeCode, int32_t lastTimeCode, int32_t lastNumberOfVideoFrames)
{
    return timeCode == lastTimeCode || timeCode == lastTimeCode + lastNumberOfVideoFrames ||
           timeCode == lastTimeCode + lastNumberOfVideoFrames + 2;
}
