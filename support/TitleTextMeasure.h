#pragma once
// Measuring title text through the host's callbacks: the character count of
// a string, the largest text size that fits a width, and the widest titles.
// These change the current port's text state and run on the thread that
// owns the port.

#include "support/PluginInterface.h"
#include "support/TorvelSupportExport.h"

#include <cstdint>

// Characters of a zero-terminated string in the font's script (a character
// of several bytes counts once); 0 for a null string. At most 32767.
TORVEL_SUPPORT_EXPORT std::int16_t StringLength(const char* text, std::int16_t fontNumber);

// The text size, shrunk from startSize until the length-prefixed text fits
// maxWidth as the host measures it in the title font; never enlarged beyond
// the start size. Sets the current port's text size to it and answers the
// lowest point of the text's glyphs at that size through baselineShift
// (negative when letters descend).
TORVEL_SUPPORT_EXPORT std::int16_t CalculateTextSize(const _RKProcs* procs, const unsigned char* text,
                                                     std::int16_t unused, float startSize, std::int16_t maxWidth,
                                                     std::int16_t& baselineShift);

// Indices of the widest title, the widest subtitle and the pair whose title
// and subtitle together are widest, measured at 24 points in the title font;
// the earlier pair wins a tie. The port's font and size are put back
// afterwards, also when an exception passes. The titles themselves are not
// touched. All three are 0 when there is no table, no record or no pairs.
TORVEL_SUPPORT_EXPORT void FindLongestTitleInfo(const _RKProcs* procs, const _RKPluginTitleInfo* titleInfo,
                                                std::int32_t& widestTitle, std::int32_t& widestSubtitle,
                                                std::int32_t& widestPair);
