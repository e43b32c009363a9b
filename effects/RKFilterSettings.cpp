// Filter settings and their copies.
#include "effects/RKFilterSettings.h"

#include "core/RKException.h"
#include "core/RKMemory.h"

// Keeps the current filter settings and makes separately allocated copies of them.
RKPluginFilterInfo gRKCurrentFilterInfo{};
bool gRKCurrentSpeedReverse = false;

RKPluginFilterInfo* RKNewFilterInfoCopy(const RKPluginFilterInfo* source)
{
    // Checked before allocating, so a null source leaves no record behind.
    if (!source)
        RKThrowArgumentFailure();
    auto* copy = reinterpret_cast<RKPluginFilterInfo*>(RKNewPtrClear(sizeof(RKPluginFilterInfo)));
    *copy = *source;
    return copy;
}
