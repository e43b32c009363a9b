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
// Empties the shared cache.
void KXClearThumbnailCache();
// The version a saved cache carries; a file of any other is not read.
inline constexpr int32_t kKXThumbnailCacheVersion = 2;
// Writes the shared cache, whole, as "Thumbnails.plist" in the open
// project's Cache folder (version 2); false when it could not be written,
// which costs only the redrawing of the thumbnails.
bool KXSaveThumbnailCache();
// The saved cache of the open project becomes the shared one; a missing,
// damaged or other-version file, or no open project, gives an empty cache.
void KXLoadThumbnailCache();
