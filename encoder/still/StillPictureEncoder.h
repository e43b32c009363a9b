#pragma once
// The single-picture path: one 4:2:2 frame from the client becomes a
// complete MPEG-2 stream holding one progressive intra picture, coded at the
// finest quantiser scale whose result fits the byte budget.

#include <cstdint>
#include <vector>

#include "encoder/EncoderSettings.h"
#include "encoder/MPEG2EncoderClient.h"
#include "encoder/still/StillBitWriterBE.h"
#include "encoder/still/StillHeaders.h"

namespace M2V {

constexpr uint32_t kStillPictureBudget = 230000;

struct StillPictureState {
    bool writeSequenceEnd = true;
    std::vector<uint8_t> paddedCopy;  // made when the frame cannot be read in place
    StillSequenceParams sequence{};
    StillDisplayParams display{};
    StillTimeCode timeCode{};
};

void PrepareStillParams(StillPictureState& state, const EncoderSettings& settings);

// Reads the 16x16 macroblock at (row, column) of a 2vuy frame into six
// level-shifted blocks; chrominance lines are averaged in pairs (4:2:2 to 4:2:0).
void FetchStillMacroblock(const uint8_t* frame, uint32_t stride, int row, int column, int16_t* blocks);

// 0 when some scale from 2 to 62 fits the budget; 1 when none does, with the
// writer left just after the headers.
int CodeStillPicture(StillPictureState& state, const uint8_t* frameBase, uint32_t rowBytes,
                     uint32_t budget, StillBitWriterBE& writer);

// Asks the client for frame 0, codes it and hands the stream to writeOutput.
// Throws M2V::Exception for picture sizes the headers cannot carry.
int EncodeStillPicture(MPEG2EncoderClient& client, const EncoderSettings& settings,
                       uint32_t budget = kStillPictureBudget);

}  // namespace M2V
