// Transition settings and their copies.
#include "effects/RKTransitionSettings.h"

#include "core/RKException.h"
#include "core/RKMemory.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"

#include <algorithm>
#include <cmath>

// Carries a speed and a direction between plug-in records, the stored preferences and the old
// project text line. Speed is a fraction in memory but a whole number of 255ths when written. At
// launch the restore function fills a local record with defaults, reads the preference over it,
// then copies the result to both the pane's record and this global.
RKPluginTransitionInfo gRKCurrentTransitionInfo{0.5f, 4};

void RKInitTransitionInfo(RKPluginTransitionInfo* info)
{
    if (!info)
        RKThrowArgumentFailure();
    info->speed = 0.5f;
    info->direction = 4;
}

RKPluginTransitionInfo* RKNewTransitionInfoCopy(const RKPluginTransitionInfo* source)
{
    if (!source)
        RKThrowArgumentFailure();
    auto* copy = reinterpret_cast<RKPluginTransitionInfo*>(RKNewPtrClear(sizeof(RKPluginTransitionInfo)));
    copy->speed = source->speed;
    copy->direction = source->direction;
    return copy;
}

void RKWriteTransitionInfo(FILE* stream, const RKPluginTransitionInfo* info, bool toPreferences)
{
    // The stream is not used for preferences, so it may be null there.
    if (!info || (!toPreferences && !stream))
        RKThrowArgumentFailure();
    // The fraction is dropped: 0.5 gives 127.5, stored as 127 and read back as about 0.498.
    const auto speed = static_cast<std::int16_t>(std::trunc(info->speed * 255));
    if (toPreferences) {
        auto d = LMMutableDictionary::dictionary();
        d->setObject(LMNumber::numberWithInt(speed), "speed");
        d->setObject(LMNumber::numberWithInt(static_cast<std::int16_t>(info->direction)), "dir");
        LMUserDefaults::standardUserDefaults().setObject(d.get(), "TransitionInfo");
        return;
    }
    std::fprintf(stream, "TransitionInfo: speed(%d) dir(%d)\n", speed, info->direction);
}

void RKReadTransitionInfoPrefs(RKPluginTransitionInfo* info)
{
    if (!info)
        RKThrowArgumentFailure();
    const LMRef<LMObject> stored = LMUserDefaults::standardUserDefaults().objectForKey("TransitionInfo");
    auto* d = LMCast<LMDictionary>(stored.get());
    // A missing or non-dictionary entry leaves the record as the caller set it, so fill it first.
    if (!d)
        return;
    // A damaged number reads as the nearest end of the slider.
    if (auto* n = LMCast<LMNumber>(d->objectForKey("speed")))
        info->speed = static_cast<float>(std::clamp<std::int64_t>(n->integerValue(), 0, 255)) / 255.0f;
    // Unlike speed, direction is not clamped; only its low byte is kept, so 260 reads as 4.
    if (auto* n = LMCast<LMNumber>(d->objectForKey("dir")))
        info->direction = static_cast<std::uint8_t>(n->intValue() & 0xFF);
}

void RKRestoreTransitionSettings(RKPluginTransitionInfo* paneSettings)
{
    if (!paneSettings)
        RKThrowArgumentFailure();
    // The defaults stand for what the preferences do not hold.
    RKPluginTransitionInfo read{};
    RKInitTransitionInfo(&read);
    RKReadTransitionInfoPrefs(&read);
    paneSettings->speed = gRKCurrentTransitionInfo.speed = read.speed;
    paneSettings->direction = gRKCurrentTransitionInfo.direction = read.direction;
}
