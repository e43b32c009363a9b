/*
 * Makes, copies and frees effect records allocated with plain new and delete. A record owns its
 * title, transition and filter settings, so copying duplicates them while the plugin pointer is
 * carried over as it is.
 */
#include "effects/RKEffectRecords.h"

#include "core/RKMemory.h"
#include "effects/RKFilterSettings.h"
#include "effects/RKTitleSettings.h"
#include "effects/RKTransitionSettings.h"

RKEffectRecord* RKNewEffectRecord()
{
    auto* effect = new RKEffectRecord{};
    effect->itemType = kRKEffectItem;
    return effect;
}

void RKDisposeEffectRecord(RKEffectRecord* effect)
{
    if (!effect)
        return;
    RKDisposeTitleInfo(effect->titleInfo);
    if (effect->transitionInfo)
        RKDisposePtr(effect->transitionInfo);
    if (effect->filterInfo)
        RKDisposePtr(effect->filterInfo);
    delete effect;
}

RKEffectRecord* RKCopyEffectRecord(const RKEffectRecord* effect)
{
    if (!effect)
        return nullptr;
    RKEffectRecord* copy = RKNewEffectRecord();
    try {
        copy->plugin = effect->plugin;
        if (effect->titleInfo)
            copy->titleInfo = RKNewTitleInfoCopy(effect->titleInfo);
        if (effect->transitionInfo)
            copy->transitionInfo = RKNewTransitionInfoCopy(effect->transitionInfo);
        if (effect->filterInfo)
            copy->filterInfo = RKNewFilterInfoCopy(effect->filterInfo);
    } catch (...) {
        // Settings not reached yet are still null in the new record, so the ordinary disposal
        // frees just what was copied before the failure goes on.
        RKDisposeEffectRecord(copy);
        throw;
    }
    return copy;
}
