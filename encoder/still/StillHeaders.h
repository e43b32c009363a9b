#pragma once
// Header parameters and header writers of the single-picture stream: one
// progressive intra picture, Main profile at Main level, 4:2:0.

#include <cstdint>

#include "encoder/EncoderSettings.h"
#include "encoder/still/StillBitWriterBE.h"

namespace M2V {

struct StillSequenceParams {
    uint32_t horizontalSize;
    uint32_t verticalSize;
    uint32_t aspectRatioCode;
    uint32_t frameRateCode;
    uint32_t bitRateValue;
};

struct StillDisplayParams {
    uint32_t videoFormat;
    uint32_t colourDescription;
    uint32_t colourPrimaries;
    uint32_t transferCharacteristics;
    uint32_t matrixCoefficients;
    uint32_t displayHorizontalSize;
    uint32_t displayVerticalSize;
};

struct StillTimeCode {
    uint32_t packed;  // 25-bit time_code in the low bits
};

// drop << 24 | hours << 19 | minutes << 13 | marker << 12 | seconds << 6 | pictures
uint32_t PackTimeCode(const TimeCode& timeCode);

void PackStillSequenceParams(StillSequenceParams& out, const EncoderSettings& settings);
void PackStillDisplayParams(StillDisplayParams& out, const EncoderSettings& settings);
uint32_t PackStillTimeCode(StillTimeCode& out, const EncoderSettings& settings);

void WriteStillSequenceHeader(const StillSequenceParams& params, StillBitWriterBE& writer);
void WriteStillSequenceExtension(const StillSequenceParams& params, StillBitWriterBE& writer);
void WriteStillDisplayExtension(const StillDisplayParams& params, StillBitWriterBE& writer);
void WriteStillGOPHeader(const StillTimeCode& timeCode, StillBitWriterBE& writer);
void WriteStillPictureHeader(StillBitWriterBE& writer);
void WriteStillPictureCodingExtension(StillBitWriterBE& writer);

}  // namespace M2V
