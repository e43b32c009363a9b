#pragma once

#include "hdvexport/mp2enc/Layer2Tables.h"

#include <cstdint>
#include <memory>

namespace mp2enc {

// The fields of the ISO/IEC 11172-3 audio header, each as written.
struct FrameHeader {
    int32_t version;            // 1 MPEG-1, 0 lower sampling frequencies, 2 below 16,000 Hz
    int32_t layer;              // 2
    int32_t errorProtection;    // 1: a CRC follows the header
    int32_t bitrateIndex;       // 1..14
    int32_t samplingFrequency;  // 0..2
    int32_t padding;
    int32_t extension;
    int32_t mode;               // 0 stereo, 1 joint stereo, 3 single channel
    int32_t modeExtension;
    int32_t rightsFlag;
    int32_t originalFlag;
    int32_t emphasis;
};

struct FrameParams {
    FrameHeader* header = nullptr;
    int32_t actualMode = 0;  // the mode asked for at set-up
    std::unique_ptr<AllocTable> alloc;
    int32_t tableNumber = -1;  // -1 while none is loaded
    int32_t channels = 0;
    int32_t jsBound = 0;  // first subband coded jointly
    int32_t sbLimit = 0;  // number of coded subbands
};

}  // namespace mp2enc
