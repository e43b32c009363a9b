#pragma once
// The settings copy that opens every run: the caller's settings become the
// engine's values (stream kind, sizes in macroblocks, sequence header values,
// profile and level, colour description, matrices, motion ranges, rate
// control and pulldown), and the per-picture pulldown flags.

#include <cstdint>

#include "encoder/EncoderSettings.h"
#include "encoder/context/EncoderContext.h"

namespace M2X {

// The encoder's non-intra matrix, raster order.
extern const uint8_t kNonIntraMatrix[64];

void copySettings(EncoderContext& ctx, const M2V::EncoderSettings& settings);
// Frames per second of a frame_rate_code (0 for 0 and codes above 8).
double FrameRateOfCode(uint32_t code);

// pulldownMode from the frame-rate code and the source rate: 1 3:2 into
// interlaced, 2 24 to 60 progressive, 3 30 to 60 progressive, else 0.
void setPulldownMode(EncoderContext& ctx, uint32_t pulldownFrom);
// The picture flags of a display frame under the pulldown mode.
void pulldownPictureFlags(EncoderContext& ctx, uint32_t frame);

}  // namespace M2X
