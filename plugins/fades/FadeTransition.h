#pragma once
// Fades from black at the start of a clip and to black at its end: each
// frame is the clip's own frame at that moment, darkened by how far the
// fade has come, and its sound follows the same ramp.
#include "support/PluginInterface.h"

#include <algorithm>
#include <cstdint>

// Plug-in indexes in the bundle's lists.
enum : short { kFadeInIndex = 1, kFadeOutIndex = 2 };

// The brightness, 0 (black) to 1 (the clip's frame), of frame offset of a
// fade of count frames: a fade-in starts black and ends on the clip, a
// fade-out the other way round.
inline float FadeLevel(short index, std::int32_t offset, std::int32_t count)
{
    if (count <= 1)
        return index == kFadeOutIndex ? 0.0f : 1.0f;
    const float t = static_cast<float>(std::clamp(offset, 0, count - 1)) / static_cast<float>(count - 1);
    return index == kFadeOutIndex ? 1.0f - t : t;
}

std::int32_t FadeTransitionGetInfo(short index, _PluginParams* params);
std::int32_t FadeTransitionDrive(short index, _PluginParams* params);
