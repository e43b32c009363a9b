#pragma once
// A moment in time, counted in seconds from the framework's reference date,
// 1 January 2001 00:00:00 UTC.

#include "platform/loom/foundation/LMObject.h"

class LMDate : public LMObject {
public:
    // Seconds between 1 January 1970 and the reference date.
    static constexpr double kSecondsFrom1970ToReferenceDate = 978307200.0;

    explicit LMDate(double secondsSinceReferenceDate) : mSeconds(secondsSinceReferenceDate) {}

    static LMRef<LMDate> date();
    static LMRef<LMDate> dateWithTimeIntervalSinceNow(double seconds);
    static LMRef<LMDate> dateWithTimeIntervalSinceReferenceDate(double seconds) { return LMMake<LMDate>(seconds); }
    static LMRef<LMDate> dateWithTimeIntervalSince1970(double seconds) {
        return LMMake<LMDate>(seconds - kSecondsFrom1970ToReferenceDate);
    }
    // The year 4001 and the year 1 (before the common era boundary), as the framework has them.
    static LMRef<LMDate> distantFuture() { return LMMake<LMDate>(63113904000.0); }
    static LMRef<LMDate> distantPast() { return LMMake<LMDate>(-63114076800.0); }

    // Now, in seconds since the reference date.
    static double timeIntervalSinceReferenceDateNow();

    double timeIntervalSinceReferenceDate() const noexcept { return mSeconds; }
    double timeIntervalSince1970() const noexcept { return mSeconds + kSecondsFrom1970ToReferenceDate; }
    double timeIntervalSinceNow() const { return mSeconds - timeIntervalSinceReferenceDateNow(); }
    double timeIntervalSinceDate(const LMDate& other) const noexcept { return mSeconds - other.mSeconds; }

    // "2001-01-01 00:00:00 +0000"
    std::string description() const override;
    bool isEqual(const LMObject* other) const override {
        auto* date = dynamic_cast<const LMDate*>(other);
        return date && date->mSeconds == mSeconds;
    }
    size_t hash() const override;

private:
    double mSeconds;
};
