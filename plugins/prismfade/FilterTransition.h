#pragma once
// Transitions between two clips made from the image-filter framework's
// transition filters: each entry of the bundle's "FilterArray" names a
// filter and how to feed it; every frame gives it the outgoing and the
// incoming clip's frames and the time, and renders its result straight into
// the destination world.
#include "platform/prismcore/PFFilter.h"
#include "support/PluginInterface.h"

class LMPropertyList;

inline constexpr const char* kPrismfadeBundleIdentifier = "org.torvel.plugin.Prismfade";

// The effect's state between begin and end.
struct FilterTransitionState {
    std::int32_t index = 0;
    float centerX = 0, centerY = 0;      // the picked point in the project's frame format
    const LMPropertyList* entry = nullptr; // the filter-list entry (kept by the bundle)
    LMRef<PFFilter> filter;
    LMRef<PFBitmapContext> context;
};

// The entry for a plug-in index (index 0 as 1); none past the end.
const LMPropertyList* GetFilterDescription(short index);

std::int32_t FilterTransitionGetInfo(short index, _PluginParams* params);
std::int32_t FilterTransitionBegin(short index, _PluginParams* params);
std::int32_t FilterTransitionDrive(_PluginParams* params);
std::int32_t FilterTransitionEnd(_PluginParams* params);
std::int32_t FilterTransitionPlaceHolder(short index, _PluginParams* params);
