#pragma once
// Clip thumbnails and preview frames of clips that are being rendered.
#include "core/RKForeignTypes.h"

#include <cstdint>

void RKMakeClipThumbnail(_RKClip* clip);
void RKDrawClipThumbnail(_RKClip* clip);
void RKDisposeClipThumbnail(_RKClip* clip);
bool RKRenderClipPreviewFrame(_RKClip* clip, GWorldPtr world, const Rect* rect, int32_t frame, int32_t frameCount);
bool RKDrawRenderingClipFrame(_RKClip* clip, GWorldPtr destination, GWorldPtr scratch, const Rect* scratchRect,
                              const Rect* destinationRect, int32_t frame, int32_t frameCount, bool flush);
