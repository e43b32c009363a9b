#pragma once
// From pixel maps, descriptions and matrices to the codec engine's terms.
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/internal/ImageCodec.h"

namespace kscodec {
OSErr PixelsOfMap(PixMapHandle map, Pixels* pixels, Rect* bounds);
// The pixels of srcRect (NULL: all) cut to the map's bounds; paramErr
// when nothing is left.
OSErr PixelsOfArea(PixMapHandle map, const Rect* srcRect, Pixels* part);
// Fills a description of one compressed frame (grown to 86 bytes when
// shorter), with the codec's name, version and maker.
OSErr FillImageDescription(ImageDescriptionHandle desc, CodecType cType, int width, int height, CodecQ quality,
                           long dataSize);
OSErr PlacementOf(const ImageDescription& desc, const Rect* srcRect, const MatrixRecord* matrix,
                  const Rect& mapBounds, Placement* placement);
} // namespace kscodec
