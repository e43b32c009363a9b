#pragma once
// The second pass of a two-pass encode: each picture's planned size is
// corrected for the accumulated drift and the state of the VBV model, its
// complexity is predicted from the first-pass record and the pictures already
// coded, and two blend weights per picture type learn from the prediction
// errors. Works on the context's analysis record.

#include "encoder/context/EncoderContext.h"

namespace M2X {

void resetSecondPassModel(EncoderContext& ctx);
// Before the first attempt of a picture: pictureTarget and pictureQuant.
void chooseSecondPassQuant(EncoderContext& ctx);
// After the attempt that is kept.
void updateSecondPassModel(EncoderContext& ctx);
// The quantiser that gives target bits under bits = overheadBits + complexity / q.
float quantForTarget(EncoderContext& ctx, float target, float complexity, const PictureRecord& record);

}  // namespace M2X
