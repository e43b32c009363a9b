#pragma once
// Running a libavfilter filter chain over one picture.
#include "platform/media/KSTypes.h"

#include <cstdint>
#include <string>

namespace ksfx {

// Runs the chain over a picture of 0xAARRGGBB words in place: the picture
// goes in as it is and comes back in the same layout, the chain's own
// format conversions (as ffmpeg would insert them) in between. codecErr
// when the chain cannot be built or gives back no picture of that size.
OSErr RunFilter(const std::string& chain, std::uint32_t* pixels, int width, int height, long rowBytes);

} // namespace ksfx
