#pragma once
// Time bases: a clock value that runs at a rate, driven by a master clock.
#include "platform/media/KSComponents.h"

TimeBase NewTimeBase();
void DisposeTimeBase(TimeBase base);
// The time base follows the clock from now; slaveZero (may be NULL) is the
// clock time at which the time base reads zero.
void SetTimeBaseMasterClock(TimeBase base, ComponentInstance clock, const TimeRecord* slaveZero);
ComponentInstance GetTimeBaseMasterClock(TimeBase base);
void SetTimeBaseRate(TimeBase base, Fixed rate);
Fixed GetTimeBaseRate(TimeBase base);
void SetTimeBaseValue(TimeBase base, TimeValue value, TimeScale scale);
TimeValue GetTimeBaseTime(TimeBase base, TimeScale scale, TimeRecord* out);
