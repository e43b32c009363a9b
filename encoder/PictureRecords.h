#pragma once
// Per-macroblock records that the picture pipeline's jobs pass to each other.

#include <cstdint>

namespace M2V {

// Written by the intake job.
struct ActivityRecord {
    uint32_t activity;       // 64 * (1 + the smallest 8x8 variance)
    uint32_t peakVariance;   // smaller of the largest frame and field variance, x 64
    uint32_t meanDeviation;  // sum of |x - mean| over the 256 luminance samples
    uint8_t dctType;         // 1 field DCT, 0 frame DCT
    uint8_t reserved[3];
};
static_assert(sizeof(ActivityRecord) == 16);

// Macroblock type flags.
enum MacroblockFlag : int32_t {
    kMbIntra = 1,
    kMbPattern = 2,
    kMbBackward = 4,
    kMbForward = 8,
    kMbQuant = 16,
};

// Written by the motion-compensation and mode-decision jobs.
struct MacroblockDecision {
    int32_t vectors[12];  // motion vectors and field selects, passed on unread
    int32_t macroblockType;
    int32_t motionType;   // 2 frame-based, 1 field-based
    int32_t coded;        // 0: no block is coded
    uint32_t activity;
    int32_t dctType;      // 1 field DCT
    int32_t quantOffset;  // 0 or 2
    int32_t estimatedBits;  // the rate-distortion decision's estimate of the chosen mode
    int32_t distortion;
};
static_assert(sizeof(MacroblockDecision) == 80);

// Written by the forward-transform jobs, read by the coding jobs.
struct MacroblockCodingInfo {
    int32_t vectors[12];
    int32_t macroblockType;
    int32_t fieldDct;
    int32_t motionType;
    int32_t coded;
    int32_t quantOffset;
    uint32_t activity;
    int32_t reserved[2];
};
static_assert(sizeof(MacroblockCodingInfo) == 80);

// Written by the coding jobs, read by the reconstruction jobs.
struct ReconRecord {
    uint32_t flags;  // bit 0: intra
    int32_t dctType;
    int32_t unused0;
    int32_t coded;   // coded block pattern; 0: no coefficients
    int32_t scale;   // the quantiser scale of the levels
    int32_t unused1[3];
};
static_assert(sizeof(ReconRecord) == 32);

}  // namespace M2V
