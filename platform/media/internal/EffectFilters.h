#pragma once
// Running a libavfilter filter chain over one picture.
#include "platform/media/KSTypes.h"

#include <cstdint>
#include <string>

namespace ksfx {

// How the picture handed to RunFilter is laid out.
enum class Layout {
    ARGB32,   // 0xAARRGGBB words; the result is opaque
    Packed422 // Cb Y0 Cr Y1 bytes for two pixels, video range
};

// Runs the chain over a picture in place: the picture goes in as it is and
// comes back in the same layout, the chain's own format conversions (as
// ffmpeg would insert them) in between. codecErr when the chain cannot be
// built or gives back no picture of that size.
OSErr RunFilter(const std::string& chain, void* pixels, int width, int height, long rowBytes,
                Layout layout = Layout::ARGB32);

} // namespace ksfx
