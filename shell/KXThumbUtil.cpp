#include "shell/KXThumbUtil.h"

#include "core/RKClip.h"
#include "core/RKProjectFile.h"
#include "shell/KXCacheFolder.h"
#include "shell/KXMainProgress.h"
#include "shell/StringUtil.h"

namespace {

constexpr std::string_view kThumbnailsFileName = "Thumbnails.plist";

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

void KXClearThumbnailCache()
{
    KXThumbnailCache()->clearContents();
}

bool KXSaveThumbnailCache()
{
    if (!RKIsProjectOpen())
        return false;
    KXMainProgress::setUpperText(StringUtil::localizedString("progressSavingThumbnails").get());
    KXMainProgress::beResponsive();
    FlexibleImageCache* cache = KXThumbnailCache();
    cache->setVersion(kKXThumbnailCacheVersion);
    LMRef<LMString> path = KXCacheFolder::pathToFileWithName(LMString::string(kThumbnailsFileName).get());
    return path && cache->saveToFile(path->utf8());
}

void KXLoadThumbnailCache()
{
    if (!RKIsProjectOpen()) {
        KXSetThumbnailCache(FlexibleImageCache::flexibleImageCache().get());
        return;
    }
    KXMainProgress::beginSubtaskWithMaxValue(1.0);
    KXMainProgress::setUpperText(StringUtil::localizedString("progressLoadingThumbnailCache").get());
    KXMainProgress::beResponsive();
    LMRef<FlexibleImageCache> loaded;
    if (LMRef<LMString> path = KXCacheFolder::pathToFileWithName(LMString::string(kThumbnailsFileName).get()))
        loaded = FlexibleImageCache::flexibleImageCacheFromFile(path->utf8());
    if (!loaded || loaded->version() != kKXThumbnailCacheVersion)
        loaded = FlexibleImageCache::flexibleImageCache();
    KXSetThumbnailCache(loaded.get());
    KXMainProgress::endSubtask();
    KXMainProgress::updateTimeEstimate();
    KXMainProgress::beResponsive();
}
