#pragma once
// From pixel maps, descriptions and matrices to the codec engine's terms.
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/internal/ImageCodec.h"

namespace kscodec {
OSErr PixelsOfMap(PixMapHandle map, Pixels* pixels, Rect* bounds);
OSErr PlacementOf(const ImageDescription& desc, const Rect* srcRect, const MatrixRecord* matrix,
                  const Rect& mapBounds, Placement* placement);
} // namespace kscodec
