// Transition settings and their copies.
#include "effects/RKTransitionSettings.h"

#include "core/RKException.h"
#include "core/RKMemory.h"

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
