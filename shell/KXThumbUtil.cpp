#include "shell/KXThumbUtil.h"

#include "core/RKClip.h"

namespace {

LMRef<FlexibleImageCache>& sharedCache()
{
    static LMRef<FlexibleImageCache> cache;
    return cache;
}

} // namespace

FlexibleImageCache* KXThumbnailCache()
{
    LMRef<FlexibleImageCache>& cache = sharedCache();
    if (!cache)
        cache = FlexibleImageCache::flexibleImageCache();
    return cache.get();
}

void KXSetThumbnailCache(FlexibleImageCache* cache)
{
    sharedCache() = LMRef<FlexibleImageCache>(cache);
}

std::string KXThumbnailCacheKey(const _RKClip* clip, int32_t frame)
{
    return std::to_string(static_cast<int64_t>(clip->uniqueID)) + "," + std::to_string(frame);
}

bool KXRestoreClipThumbnail(const _RKClip* clip, int32_t frame)
{
    if (!clip)
        return false;
    return KXThumbnailCache()->imageForString(KXThumbnailCacheKey(clip, frame)) != nullptr;
}
