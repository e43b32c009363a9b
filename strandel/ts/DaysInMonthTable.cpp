/*
 * Month lengths are indexed by month minus one: March is kDaysInMonth[2], 31.
 */
#include "strandel/ts/DaysInMonthTable.h"

const int32_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
