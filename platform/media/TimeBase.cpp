// Time bases over a master clock.
#include "platform/media/KSTimeBase.h"
#include "platform/media/internal/MovieModel.h"

// Keeps a running time that follows a master clock at a settable rate. A time base stores a value
// and the clock time at which it held; reading it adds the clock time elapsed since, multiplied by
// the rate, so nothing has to tick. Changing the clock, the rate or the value moves this anchor
// too. A new time base has rate 0 and no clock, so it stands still.
struct TimeBaseRecord {
    ComponentInstance clock = nullptr;
    Fixed rate = 0;
    // The time base's value (in microseconds) at the clock time anchor.
    long double valueAtAnchor = 0;
    std::int64_t anchor = 0;
};

namespace {
// Answers microseconds. Without a clock the answer is 0, as is the anchor taken from it, so the
// value then stays put.
std::int64_t KSClockNow(const TimeBaseRecord& base)
{
    TimeRecord now{};
    if (!base.clock || ClockGetTime(base.clock, &now) != noErr)
        return 0;
    return ksmodel::Rescale(now.value, now.scale, 1000000);
}

long double KSValueNow(const TimeBaseRecord& base)
{
    return base.valueAtAnchor + static_cast<long double>(KSClockNow(base) - base.anchor) * base.rate / kFixed1;
}

// Restarts the anchor so that later rate changes apply from now.
void KSReanchor(TimeBaseRecord* base)
{
    // The value must be taken first: it is measured from the old anchor.
    base->valueAtAnchor = KSValueNow(*base);
    base->anchor = KSClockNow(*base);
}
} // namespace

TimeBase NewTimeBase()
{
    ksmodel::SetError(noErr);
    return new TimeBaseRecord; // disposed with DisposeTimeBase
}

void DisposeTimeBase(TimeBase base)
{
    std::unique_ptr<TimeBaseRecord> owned(base);
}

void SetTimeBaseMasterClock(TimeBase base, ComponentInstance clock, const TimeRecord* slaveZero)
{
    if (!base) {
        ksmodel::SetError(paramErr);
        return;
    }
    base->clock = clock;
    base->anchor = KSClockNow(*base);
    base->valueAtAnchor = 0;
    if (slaveZero && slaveZero->scale > 0) {
        const std::int64_t zero = ksmodel::Rescale(slaveZero->value, slaveZero->scale, 1000000);
        // Chosen so that the value is 0 at clock time zero: clock at 5 s, zero at 3 s and rate
        // kFixed1 give 2000000.
        base->valueAtAnchor = static_cast<long double>(base->anchor - zero) * base->rate / kFixed1;
    }
    ksmodel::SetError(noErr);
}

ComponentInstance GetTimeBaseMasterClock(TimeBase base) { return base ? base->clock : nullptr; }

void SetTimeBaseRate(TimeBase base, Fixed rate)
{
    if (!base)
        return ksmodel::SetError(paramErr);
    // Must precede the new rate, or the time already elapsed would be counted at that rate.
    KSReanchor(base);
    base->rate = rate;
    ksmodel::SetError(noErr);
}

Fixed GetTimeBaseRate(TimeBase base) { return base ? base->rate : 0; }

void SetTimeBaseValue(TimeBase base, TimeValue value, TimeScale scale)
{
    if (!base || scale <= 0)
        return ksmodel::SetError(paramErr);
    base->anchor = KSClockNow(*base);
    base->valueAtAnchor = static_cast<long double>(ksmodel::Rescale(value, scale, 1000000));
    ksmodel::SetError(noErr);
}

TimeValue GetTimeBaseTime(TimeBase base, TimeScale scale, TimeRecord* out)
{
    if (!base || scale <= 0) {
        ksmodel::SetError(paramErr);
        return 0;
    }
    const auto micro = static_cast<std::int64_t>(KSValueNow(*base));
    // For example, 1500000 microseconds at scale 600 give 900.
    const std::int64_t value = ksmodel::Rescale(micro, 1000000, scale);
    if (out) {
        out->value = value;
        out->scale = scale;
        out->base = base;
    }
    ksmodel::SetError(noErr);
    return static_cast<TimeValue>(value);
}
