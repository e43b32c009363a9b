#pragma once
// What the encoder concludes from a picture's filter stage before it codes
// it: the mean activity and a jump in it (a scene change), whether the
// picture repeats an earlier one, whether a fade is under way, and whether
// the picture is coded with the alternate scan. Runs on the encoding thread
// between stages.

#include "encoder/context/EncoderContext.h"
#include "encoder/engine/Engine.h"

namespace M2X {

// Adds up the workers' filter results: avgActivity, activitySum,
// pelStatistic, activityJump and pictureStats.
void detectActivityJump(Engine& engine);
// stillPicture: the activity and the four counters equal the older anchor's.
void detectStillPicture(EncoderContext& ctx);
// The fade tracker of the rate-control objects and the analysis pass.
void trackFade(EncoderContext& ctx);
// The simpler tracker of the built-in rate control.
void trackFadeSimple(EncoderContext& ctx);
// alternateScan: with scanMode 0, when more than threshold of the
// macroblocks look interlaced; otherwise 1 for scanMode 1.
void chooseScan(Engine& engine, double threshold);
// Rewrites the alternate_scan bit of the picture coding extension already written.
void patchAlternateScanBit(EncoderContext& ctx);

}  // namespace M2X
