#pragma once
// The little elementary-stream syntax the multiplexers need: the video
// sequence header once, picture type and vbv_delay per picture, the frame
// period of a frame_rate_code, and two fields of an MPEG audio frame header.

#include "hdvexport/mux/VideoSequenceInfo.h"

#include <cstdint>

namespace torvel::mux {

// Fills info on the first call that finds a sequence header at the start of
// picture 0 (plus firstUnitOffset), then describes each of the n pictures.
// headerSizes[i] is the offset in picture i of the byte after its picture
// start code. vbvDelaysOut and nextVbvDelayOut are asked for together.
void readVideoAccessUnits(VideoSequenceInfo* info, uint8_t* typesOut, uint32_t* vbvDelaysOut,
                          int32_t* nextVbvDelayOut, const uint8_t* const* units, int32_t firstUnitOffset,
                          int32_t n, const int32_t* sizes, const int32_t* headerSizes);

// Frame period in 27 MHz ticks, 0 for a code outside the table; rateTextOut
// (at least 8 bytes) receives the rate as text.
int32_t framePeriod27M(char* rateTextOut, int32_t frameRateCode, int32_t useExtension, int32_t extensionN,
                       int32_t extensionD);

void readAudioHeaderCodes(uint8_t* bitrateIndexOut, uint8_t* samplingFrequencyOut, const uint8_t* frameHeader);

}  // namespace torvel::mux
