#pragma once
// The process-wide cache of clip thumbnails, keyed by a clip's unique ID and
// the media frame the picture shows ("17,250"). The editing core asks it,
// through the shell services, for the thumbnail of a clip's frame after an
// edit changed which frame the clip shows. The clip cells do not hold
// thumbnails yet, so a found image is not handed to any cell.
#include "core/RKForeignTypes.h"
#include "shell/FlexibleImageCache.h"

#include <string>

// The shared cache, made empty on first use.
FlexibleImageCache* KXThumbnailCache();
// Makes the cache the shared one; null empties it.
void KXSetThumbnailCache(FlexibleImageCache* cache);
// "<unique ID>,<frame>", both decimal, the ID signed.
std::string KXThumbnailCacheKey(const _RKClip* clip, int32_t frame);
// True when the cache holds a picture of that frame of the clip.
bool KXRestoreClipThumbnail(const _RKClip* clip, int32_t frame);
