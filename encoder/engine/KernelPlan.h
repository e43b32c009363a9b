#pragma once
// Pictures coded under a rate-control object (modes 4 and 5) and the
// pictures of a second pass: each attempt writes the picture headers and
// runs the picture's kernel plan (a filter stage, then one chained stage of
// search, decision, compensation, transform, coding and reconstruction);
// then the rate-control object, or the second pass's buffer model, accepts
// the attempt or asks for another one from the saved coder state.

#include <cstdint>
#include <vector>

#include "encoder/KernelIds.h"
#include "encoder/engine/Engine.h"

namespace M2X {

// The two stages of the current picture, as kernel ids.
struct KernelPlanLists {
    std::vector<M2V::KernelId> preStage;
    std::vector<M2V::KernelId> mainStage;
};
// Also leaves the picture's downsample requests in the engine.
KernelPlanLists kernelPlanLists(Engine& engine);

// Runs both stages with the analyses between them, then joins the bands (or,
// in mode 5 with VBR, codes the picture on this thread and reconstructs it).
void runKernelPlan(Engine& engine);

void encodeRateControlledPicture(Engine& engine);
void encodeSecondPassPicture(Engine& engine);
// 1 accepts the attempt of `bits` bits, 0 asks for another with a coarser quantiser.
int checkSecondPassVbv(EncoderContext& ctx, int32_t bits);

}  // namespace M2X
