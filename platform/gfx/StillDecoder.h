#pragma once
// Pictures the image reader has no plug-in for (TIFF, WebP and the like on
// a system without the extra formats) decoded through libavcodec instead:
// the first picture of the file, upright by a TIFF's orientation tag,
// scaled down to fit maxSide x maxSide when
// maxSide > 0, as 0xAARRGGBB words. Used by PictureFiles.cpp only.
#include "platform/gfx/PictureFiles.h"

#include <cstdint>
#include <string>

namespace gfxstill {

// False with the reason in *error when the file holds no picture libavcodec
// decodes, or one larger than maxPixels.
bool Decode(const std::string& path, std::int32_t maxSide, std::int64_t maxPixels, GfxPicture* picture,
            std::string* error);

// The orientation tag a TIFF file carries, 1 to 8; 1 for any other file.
int Orientation(const std::string& path);

// True when a file named with this extension (lower case, with its dot)
// holds a picture format libavcodec decodes.
bool DecodesExtension(const std::string& extension);

} // namespace gfxstill
