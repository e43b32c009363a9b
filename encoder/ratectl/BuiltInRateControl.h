#pragma once
// The encoder's own rate control for modes 0 to 3, after the MPEG-2 Test
// Model 5: per-type complexities share a GOP budget, per-type virtual
// buffers with a reaction parameter set the starting quantiser. Additions: a
// reserve for the last P picture of a GOP, a re-balance of the virtual
// buffers at each GOP, complexity floors, picture target bounds and size
// limits, a fade reduction, a predicted mean activity, an automatic switch to
// the non-linear scale, and the feedback controller of the analysis pass
// (mode 2). All state lives in the encoder context.

#include <cstdint>

#include "encoder/context/EncoderContext.h"

namespace M2X {

class GopPlan;

void rcInit(EncoderContext& ctx);
// At every I picture; gopRetryTarget is the budget of a GOP coded again, else 0.
void rcInitGOP(EncoderContext& ctx, const GopPlan& plan, uint32_t gopRetryTarget);
void setPictureLimits(EncoderContext& ctx);
// Every attempt of a picture: its target and quantiser.
void rcInitPicture(EncoderContext& ctx);
// The quantiser the macroblock coder starts from.
int32_t rcStartQuant(EncoderContext& ctx);
// After every coded attempt.
void rcUpdatePicture(EncoderContext& ctx);
void markPictureEnd(EncoderContext& ctx);
// The test step of the analysis pass's VBV guard: 1 when bits would take the
// buffer below its floor. The fullness keeps the new value.
int vbvStepUnderflows(EncoderContext& ctx, uint32_t bits);
// The expected mean activity of the current picture.
double predictActivity(const EncoderContext& ctx);

// The lowest buffer fullness the analysis pass allows (bits).
constexpr double kAnalysisVbvFloor = 18350.0;

}  // namespace M2X
