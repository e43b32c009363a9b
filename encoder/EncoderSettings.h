#pragma once
// The settings block a new encoder starts from, before any setter runs.

#include <cstdint>

namespace M2V {

struct TimeCode {
    uint32_t dropFrame = 0;
    uint32_t hours = 0;
    uint32_t minutes = 0;
    uint32_t seconds = 0;
    uint32_t pictures = 0;
};

struct EncoderSettings {
    uint32_t videoFormat = 5;      // 0 component, 1 PAL, 2 NTSC, ... 5 unspecified
    uint32_t frameWidth = 720;
    uint32_t frameHeight = 480;
    uint32_t frameRateIndex = 0;   // frame_rate_code; 0 unspecified
    uint32_t pulldown = 0;
    uint32_t aspectIndex = 2;      // 1 square pixels, 2 4:3, 3 16:9
    TimeCode startTimeCode;
    uint32_t partialSequence = 0;
    uint32_t streamType = 2;       // "MPEG-2 Video Elementary"
    uint32_t progressive = 0;
    uint32_t averageBitRate = 5000000;
    uint32_t maximumBitRate = 9000000;
    double bitRateAccuracy = 0.05;
    uint32_t gopSize = 15;
    uint32_t anchorSpacing = 3;
    uint32_t closedGop = 1;
    uint32_t bbi = 0;
    int32_t motionMethod = 2;       // -e
    int32_t fieldMotion = 2;        // -E
    uint32_t motionFlags = 0;
    int32_t rateControlMode = 1;
    uint32_t filterLuma = 0;
    uint32_t filterChroma = 0;
    uint32_t features = 0;
    uint32_t audioSampleRate = 48000;
    uint32_t audioChannels = 2;
    uint32_t audioBitRate = 128000;
    uint32_t quantiserScaleMode = 0;
    double qualityFactor = 1.0;
    int32_t delays[2] = {-1, -1};
};

}  // namespace M2V
