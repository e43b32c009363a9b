#pragma once
// The checks between the settings copy and the run's allocations: repairs of
// combinations that MPEG-1, the constrained parameters or the picture flags
// do not allow (each logged as a warning), then the refusals of values
// outside the syntax and of what the profile and level do not permit. A
// refusal throws M2V::Exception with its message.

#include <cstdint>

#include "encoder/context/EncoderContext.h"

namespace M2X {

// Limits of one level (the level table of ISO/IEC 13818-2).
struct LevelLimits {
    uint32_t level;
    uint32_t maxHorizontalFCode, maxVerticalFCode;
    uint32_t maxWidth, maxHeight;
    double maxSamplesPerSecond;
    double maxBitRateMbit;
    uint32_t maxVbvBufferSize;
};
// The limits of level code 4, 6, 8 or 10; null for other codes.
const LevelLimits* LimitsOfLevel(uint32_t level);
// Whether a profile and level combination exists.
bool ProfileLevelExists(uint32_t profile, uint32_t level);
// Whether the encoder codes this frame size.
bool SupportedFrameSize(uint32_t width, uint32_t height);

void fixParameters(EncoderContext& ctx);
void checkRanges(const EncoderContext& ctx);
void checkProfileLevel(const EncoderContext& ctx);

}  // namespace M2X
