#pragma once
// The caller's choices for an encode, as the setters leave them. Every run
// turns this record into the engine's own values (context/SettingsCopy.h).

#include <cstdint>
#include <vector>

namespace M2V {

struct TimeCode {
    uint32_t dropFrame = 0;
    uint32_t hours = 0;
    uint32_t minutes = 0;
    uint32_t seconds = 0;
    uint32_t pictures = 0;
};

struct EncoderSettings {
    uint32_t videoFormat = 5;      // 0 component, 1 PAL, 2 NTSC, 5 unspecified, 16 component BT.709
    uint32_t width = 720;
    uint32_t height = 480;
    uint32_t frameRateIndex = 0;   // frame_rate_code; 0 unspecified
    uint32_t pulldownFrom = 0;     // frame-rate index of the material before pulldown, 0 none
    uint32_t pulldownPhase = 0;    // 1 flags from the client, 2 the other phase
    uint32_t aspectRatio = 2;      // 1 square pixels, 2 4:3, 3 16:9
    TimeCode startTimeCode;
    uint32_t partialSequence = 0;  // the last GOP gets no sequence end code
    uint32_t streamType = 2;       // "MPEG-2 Video Elementary"
    uint32_t progressive = 0;
    uint32_t avgBitRate = 5000000;  // bit/s, multiples of 400
    uint32_t maxBitRate = 9000000;
    double bitRateAccuracy = 0.05;  // below 1.0
    uint32_t gopSize = 15;          // N
    uint32_t anchorSpacing = 3;     // M
    uint32_t closedGop = 1;
    uint32_t leadingBPictures = 0;  // "BBI"
    int32_t meSearchE = 2;          // -e
    int32_t meSearchBigE = 2;       // -E
    uint32_t meFlags = 0;           // bit 0: "s"
    int32_t rateCtlMode = 1;        // -w
    uint32_t filterA = 0;           // pre-filter strengths 0..32
    uint32_t filterB = 0;
    uint32_t features = 0;
    uint32_t audioSampleRate = 48000;
    uint32_t audioChannels = 2;
    uint32_t audioBitRate = 128000;
    uint32_t qualityWord = 0;
    double qualityFactor = 1.0;
    uint32_t qScaleMode = 0;          // 2 non-linear quantiser scale
    uint32_t scanMode = 0;            // 1 alternate scan
    uint32_t inputHalfWidthFlag = 0;  // 1: default row stride is the width
    // Earlier statistics that rate-control mode 5 averages per picture type:
    // picture types 1/2/3 and the bits of each picture.
    uint32_t vbrStatsCount = 0;
    std::vector<uint8_t> vbrStatsTypes;
    std::vector<uint32_t> vbrStatsBits;
    // VBV fullness at start and end for mode 5 in 90 kHz ticks; 0 or less: half the buffer.
    int32_t vbvStartDelay = -1;
    int32_t vbvEndDelay = -1;
};

}  // namespace M2V
