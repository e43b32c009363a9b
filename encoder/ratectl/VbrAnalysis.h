#pragma once
// The two-pass analysis: the first pass records every coded picture; after
// it, fades and scene cuts are found, and a size and a quantiser are planned
// for every picture under the sequence budget and the VBV buffer by cutting
// the sequence into segments. The history of the first pass is the block the
// caller keeps between the passes; it comes from and goes back to the
// client's allocator.

#include <cstdint>

#include "encoder/ratectl/RateControlRecords.h"

namespace M2X {

// The lowest fullness the plan allows (bits).
constexpr int32_t kPlanVbvLow = 18350;

struct PassPicture {
    float meanQuant = 0, bits = 0, overheadBits = 0, activity = 0, interval = 0;
    int32_t temporalReference = 0, pictureType = 0, pass = 0, index = 0, fadeCount = 0;
    int32_t isIntra = 0, activityJump = 0, still = 0;
};

// history null: a new zero-filled history from the client; else the first
// pass's block of historyBytes, which must hold exactly one record per picture.
void startVbrAnalysis(RCSequenceInfo& state, int32_t pictures, float bitRate, uint32_t vbvBufferSize,
                      float frameRate, float maxBitRate, PictureRecord* history, uint32_t historyBytes,
                      int32_t width, int32_t height, int32_t qScaleMode);
// Gives the history back to the client and frees the work arrays.
void releaseVbrAnalysis(RCSequenceInfo& state);
// Hands the history to the caller (60 bytes per picture).
void exportVbrHistory(RCSequenceInfo& state, PictureRecord** history, uint32_t* bytes);
void recordPassPicture(RCSequenceInfo& state, const PassPicture& picture);
// The plan: once, after the first pass.
void analyseVbr(RCSequenceInfo& state);

// The steps of the plan.
void sumFirstPass(RCSequenceInfo& state);
float clampPlannedQuant(PictureRecord& record, int32_t qScaleMode);
uint32_t planPictureBits(float base, float pFactor, float bFactor, PictureRecord& record, int32_t qScaleMode);
void planSegments(RCSequenceInfo& state, float q, float base, float pFactor, float bFactor, int32_t first,
                  int32_t last);
float searchSequenceQuant(RCSequenceInfo& state, float budget, float q, float base, float pFactor, float bFactor,
                          int32_t first, int32_t last);
// Flags: 1 underflow, 2 overflow, 4 end condition met, 8 within the segment's bits.
int simulateSegmentVbv(RCSequenceInfo& state, float arrivalRate, SegmentRecord& segment, int32_t vbvBufferSize,
                       int32_t vbvLow);
// Segments written from dest on, or -1 when the table has no room for them.
int32_t splitSegment(RCSequenceInfo& state, int32_t source, int32_t dest);
float replanSegments(RCSequenceInfo& state, float arrivalRate, float base, float q, float pFactor, float bFactor,
                     int32_t first, int32_t last, int32_t vbvBufferSize, int32_t vbvLow);
float spreadLeftover(RCSequenceInfo& state, float leftover, float q, float base, float pFactor, float bFactor,
                     int32_t first, int32_t last);
void normalisePlan(RCSequenceInfo& state);
void detectFades(RCSequenceInfo& state);

}  // namespace M2X
