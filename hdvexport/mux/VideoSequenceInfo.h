#pragma once
// The values of an MPEG video sequence header and its sequence_extension.

#include <cstdint>

namespace torvel::mux {

struct VideoSequenceInfo {
    int32_t parsed = 0;  // 0 until a sequence header has been read
    int32_t isMpeg2 = 0;
    int32_t horizontalSize = 0;
    int32_t verticalSize = 0;
    uint8_t aspectRatioInformation = 0;
    uint8_t frameRateCode = 0;
    int32_t bitRate = 0;        // units of 400 bit/s
    int32_t vbvBufferSize = 0;  // units of 16 kbit
    uint8_t constrainedParametersFlag = 0;
    uint8_t profileAndLevel = 0;
    uint8_t progressiveSequence = 0;
    uint8_t chromaFormat = 0;
    int8_t lowDelay = 0;
    int8_t frameRateExtensionN = 0;
    int8_t frameRateExtensionD = 0;
};

}  // namespace torvel::mux
