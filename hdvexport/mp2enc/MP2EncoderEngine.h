#pragma once

// The engine behind the Layer II encoder's entry points: its input store with
// a 576-sample look-ahead, the set-up that validates the stream and loads the
// tables, and the feed, take-output and drain steps.

#include "hdvexport/mp2enc/FrameHeader.h"
#include "hdvexport/mp2enc/InputFilters.h"
#include "hdvexport/mp2enc/Layer2Core.h"
#include "hdvexport/mp2enc/MP2BitstreamBE.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mp2enc {

inline constexpr int32_t kFrameSamples = 1152;
inline constexpr int32_t kRunThreshold = 1728;
// The longest frame the API can make (384 kbit/s at 32,000 Hz).
inline constexpr size_t kMaxFrameBytes = 1728;
// The most one feed step can deliver: what the bit writer holds plus one
// frame, in whole chunks.
inline constexpr size_t kMaxFeedBytes =
    ((kBitBufferBytes - 1 + kMaxFrameBytes) / (kBitBufferBytes - kBitBufferKeep)) *
    (kBitBufferBytes - kBitBufferKeep);
// The most the final drain can deliver: what the bit writer holds, the three
// frames of the zero blocks and the closing byte.
inline constexpr size_t kMaxDrainBytes = (kBitBufferBytes - 1) + 3 * kMaxFrameBytes + 1;

struct MP2EncoderEngine;

struct MP2EncoderHandle {
    int32_t auxOption = 0;
    bool lowpassOn = false;
    MP2Bitstream* bitWriter = nullptr;  // the engine's, not owned here
    std::unique_ptr<MP2EncoderEngine> engine;
    uint64_t bytesOut = 0;
    bool referenceFilterbank = false;

    MP2EncoderHandle();
    ~MP2EncoderHandle();
};

struct MP2EncoderEngine {
    // Per channel, the samples not yet consumed in 16-bit units; 0 is the oldest.
    alignas(16) float input[2][2 * kFrameSamples];
    int32_t fill = 0;
    FrameParams frame;
    FrameHeader header{};
    bool dcFilterOn = false;
    bool lowpassFilterOn = false;
    int32_t channels = 0;
    int32_t frameSamples = 0;
    int32_t runThreshold = 0;
    std::unique_ptr<MP2Bitstream> bitstream;
    std::unique_ptr<Layer2Core> core;
    MP2EncoderHandle* handle = nullptr;
    float dcCutoff = 10.0f;
    float dcGain = 0.0f;
    FirstOrderFilter dcFilter;
    float lpCutoff = 0.0f;
    float lpGain = 0.0f;
    FirstOrderFilter lpFilter;

    MP2EncoderEngine();
};

// Makes a handle with its engine and sets it up; on success stores it in
// *slot. On failure nothing stays allocated and *slot is left as it was.
int32_t MP2EncoderOpen(MP2EncoderHandle** slot, int32_t* rate, int32_t* channels, int32_t kbps,
                       int32_t auxOption, uint32_t* samplesPerCall, uint32_t options);

int32_t MP2EncoderEngineSetUp(MP2EncoderEngine& engine, MP2EncoderHandle& handle, int32_t* rate,
                              int32_t* channels, int32_t kbps, int32_t auxOption, uint32_t* samplesPerCall,
                              uint32_t options);

int32_t ValidateParameters(FrameHeader& header, int32_t* rate, int32_t* channels, int32_t kbps,
                           int32_t auxOption, uint32_t* options);

// Loads the allocation table for the stream; its sbLimit, or -108 when the
// table cannot be allocated.
int32_t PickAllocationTable(FrameParams& frame);

struct EngineResult {
    int32_t result = 0;
    uint32_t consumed = 0;
    uint32_t produced = 0;
};

// Takes `count` interleaved samples scaled to +-1 (padded with zeros to 1152
// per channel) and codes a frame once enough are held; delivered bytes go to
// destination, which has room for `capacity` bytes.
EngineResult EngineFeed(MP2EncoderEngine& engine, const float* samples, uint32_t count, uint8_t* destination,
                        size_t capacity);

// Hands over bytes already delivered; the result is -39 (end of data).
EngineResult EngineTakeOutput(MP2EncoderEngine& engine, uint8_t* destination, size_t capacity);

// Pushes the held samples and the filterbank's tail out with zero blocks and
// closes the bit writer; the engine cannot encode afterwards.
EngineResult EngineDrain(MP2EncoderEngine& engine, uint8_t* destination, size_t capacity);

}  // namespace mp2enc
