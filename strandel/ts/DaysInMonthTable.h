#pragma once
// Days of months 1-12 of a common year.

#include <cstdint>

extern const int32_t kDaysInMonth[12];
