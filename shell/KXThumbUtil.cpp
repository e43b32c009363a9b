/*
 * Keeps each clip's picture in two places: on the clip's cell, reached through the installed
 * KXThumbnailCells, and in one shared FlexibleImageCache under a key of clip ID and frame.
 * Pictures are put on the cell first, and the poster path then copies them into the cache by
 * reading the cell back. Restoring goes the other way, from cache to cell. Saving purges the cache
 * against the clips of the open project before it writes, so it has to run while the project is
 * open and its cells still hold their pictures. Loading replaces the shared cache as a whole.
 */
#include "shell/KXThumbUtil.h"

#include "core/RKClip.h"
#include "core/RKClipThumbnails.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/views/LMImage.h"
#include "shell/KXCacheFolder.h"
#include "shell/KXImageUtil.h"
#include "shell/KXMainProgress.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kThumbnailsFileName = "Thumbnails.plist";
// Turns frames into the media time that the poster calls take: frame 250 is time 25000.
constexpr int32_t kUnitsPerFrame = 100;

// Borrowed and null until KXInstallThumbnailCells runs, so each use below tests it first.
KXThumbnailCells* gThumbnailCells = nullptr;

// The clips of a list, in order.
template <class Step>
void forEachClip(_RKClip* first, Step step)
{
    // The link to the next clip is read after step returns, so step must not free the clip or take
    // it off the list.
    for (_RKClip* clip = first; clip; clip = static_cast<_RKClip*>(clip->next))
        step(clip);
}

LMRef<FlexibleImageCache>& sharedCache()
{
    // A local static is built on the first call, so the cache does not depend on the order in
    // which globals of other source files are initialised.
    static LMRef<FlexibleImageCache> cache;
    return cache;
}

} // namespace

FlexibleImageCache* KXThumbnailCache()
{
    LMRef<FlexibleImageCache>& cache = sharedCache();
    // Also covers a null given to KXSetThumbnailCache: the next call here makes a fresh empty
    // cache. The caller gets a borrowed pointer, which a later KXSetThumbnailCache may leave
    // dangling.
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
    // The comma keeps the two numbers apart: clip 1 at frame 23 and clip 12 at frame 3 would
    // otherwise share the key "123".
    return std::to_string(static_cast<int64_t>(clip->uniqueID)) + "," + std::to_string(frame);
}

void KXInstallThumbnailCells(KXThumbnailCells* cells)
{
    gThumbnailCells = cells;
}

bool KXRestoreClipThumbnail(_RKClip* clip, int32_t frame)
{
    if (!clip)
        return false;
    // The result tells only whether the cache had the picture. It is true even when no video clip
    // cell was there to take it.
    LMImage* image = KXThumbnailCache()->imageForString(KXThumbnailCacheKey(clip, frame));
    if (!image)
        return false;
    if (gThumbnailCells && gThumbnailCells->hasVideoClipCell(clip, true))
        gThumbnailCells->setCellThumbnail(clip, image);
    return true;
}

bool KXClipHasThumbnail(_RKClip* clip)
{
    // Passing true may make the repository's cell as a side effect, while KXClipThumbnail below
    // passes false and only looks at the cell the record already holds.
    return clip && gThumbnailCells && gThumbnailCells->cellThumbnail(clip, true) != nullptr;
}

LMImage* KXClipThumbnail(_RKClip* clip)
{
    return clip && gThumbnailCells ? gThumbnailCells->cellThumbnail(clip, false) : nullptr;
}

void KXCacheClipThumbnail(_RKClip* clip, int32_t frame)
{
    if (!clip || !gThumbnailCells)
        return;
    // A cell without a picture leaves an entry already cached under this key as it was.
    if (LMImage* thumb = gThumbnailCells->cellThumbnail(clip, false))
        KXThumbnailCache()->setImageForString(thumb, KXThumbnailCacheKey(clip, frame));
}

void KXForgetClipThumbnail(_RKClip* clip)
{
    if (!clip || !gThumbnailCells)
        return;
    // The reference keeps the image alive through both steps below, since the cache and the cell
    // may hold the last other references to it.
    LMRef<LMImage> thumb(gThumbnailCells->cellThumbnail(clip, true));
    if (!thumb)
        return;
    KXThumbnailCache()->removeImage(thumb.get());
    gThumbnailCells->setCellThumbnail(clip, nullptr);
}

void KXPurgeUnusedThumbnails()
{
    FlexibleImageCache* cache = KXThumbnailCache();
    // Starts from every cached picture and strikes out the ones in use; what is left over is
    // removed.
    std::vector<LMRef<LMImage>> unused = cache->setOfAllImages();
    if (unused.empty())
        return;
    std::unordered_set<const LMImage*> shown;
    // With no project open or no cells installed, shown stays empty and the whole cache is
    // emptied.
    if (_RKProject* project = RKIsProjectOpen() && gThumbnailCells ? RKGetProject() : nullptr) {
        for (_RKClip* list : {project->timelineClips, project->shelfClips, project->videoTrashClips})
            forEachClip(list, [&](_RKClip* clip) {
                // False keeps the purge from making cells. A clip whose record holds no cell
                // counts as showing nothing.
                if (LMImage* thumb = gThumbnailCells->cellThumbnail(clip, false))
                    shown.insert(thumb);
            });
    }
    // Pictures are compared by address, so an equal copy of a shown picture still counts as
    // unused.
    std::erase_if(unused, [&](const LMRef<LMImage>& image) { return shown.count(image.get()) != 0; });
    cache->removeImagesInSet(unused);
}

int32_t KXPosterThumbnailFrame(const _RKClip* clip)
{
    int64_t frame = 0;
    // With in point 100 and thumbnail offset 20 a forward clip gives frame 120; a reversed clip
    // with out point 300 gives 299, the frame it starts playing from.
    if (RKIsBlackClip(clip) || clip->kind == kRKStillClip)
        frame = 0;
    else if (clip->reverseDirection)
        frame = clip->outPoint - 1;
    else
        frame = clip->inPoint + clip->thumb;
    // The upper bound keeps the later multiplication by kUnitsPerFrame inside 32 bits: 21474836 *
    // 100 is 2147483600, and one frame more would overflow.
    return static_cast<int32_t>(std::clamp<int64_t>(frame, 0, INT32_MAX / kUnitsPerFrame));
}

void KXMakeClipThumbnailFromPoster(_RKClip* clip)
{
    if (!clip || !gThumbnailCells || !gThumbnailCells->hasVideoClipCell(clip, true) || gThumbnailCells->cellThumbnail(clip, true))
        return;
    // The same frame number sets the poster time and the cache key, so KXRestoreClipThumbnail
    // finds this picture when asked for that frame.
    const int32_t frame = KXPosterThumbnailFrame(clip);
    LMRef<LMImage> poster = gThumbnailCells->cellMoviePoster(clip, frame * kUnitsPerFrame, kKXPosterThumbnailSize);
    if (!poster)
        return;
    // Kept as a plain bitmap: the cache archives its pixels with the project.
    KXImageUtil::reduceCacheUsageForImage(poster.get());
    gThumbnailCells->setCellThumbnail(clip, poster.get());
    // Has to follow setCellThumbnail, because KXCacheClipThumbnail takes the picture from the cell
    // and not from an argument.
    KXCacheClipThumbnail(clip, frame);
}

void KXSetClipThumbnailFromGWorld(_RKClip* clip)
{
    if (!clip || clip->kind == kRKTransitionClip || !clip->thumbnailWorld || !gThumbnailCells ||
        !gThumbnailCells->hasVideoClipCell(clip, true))
        return;
    if (LMRef<LMImage> image = KXImageFromGWorldWithOptions(clip->thumbnailWorld, true, false))
        gThumbnailCells->setCellThumbnail(clip, image.get());
}

void KXSetClipThumbnailFromMovie(Movie movie, _RKClip* clip)
{
    if (!movie || !clip || !gThumbnailCells)
        return;
    // Only the offset counts here, not the in point as in KXPosterThumbnailFrame: an offset of 20
    // asks for time 2000 of the given movie. The clamp prevents the same overflow.
    const int32_t offset = std::clamp<int32_t>(clip->thumb, 0, INT32_MAX / kUnitsPerFrame);
    if (LMRef<LMImage> poster = gThumbnailCells->moviePoster(movie, offset * kUnitsPerFrame, kKXPosterThumbnailSize)) {
        KXImageUtil::reduceCacheUsageForImage(poster.get());
        gThumbnailCells->setCellThumbnail(clip, poster.get());
    }
}

void KXPreloadThumbnailsOfList(_RKClip* first)
{
    LMRef<LMString> format = StringUtil::localizedString("kProgressLoadingThumbnailFormat");
    forEachClip(first, [&](_RKClip* clip) {
        // False limits the work to clips whose record already holds a video clip cell; the others
        // are passed over but still counted as progress below.
        if (gThumbnailCells && gThumbnailCells->hasVideoClipCell(clip, false) && !gThumbnailCells->cellThumbnail(clip, false)) {
            // A clip whose media cannot give its picture keeps no thumbnail and the
            // others still get theirs: its cell draws it again once it is shown.
            try {
                RKMakeClipThumbnail(clip);
                RKDrawClipThumbnail(clip);
            } catch (const RKException& failure) {
                std::fprintf(stderr, "Torvel: the thumbnail of clip %llu could not be made (%s, status %d)\n",
                             static_cast<unsigned long long>(clip->uniqueID), RKFailureModeName(failure), failure.osStatus);
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "Torvel: the thumbnail of clip %llu could not be made (%s)\n",
                             static_cast<unsigned long long>(clip->uniqueID), failure.what());
            }
        }
        if (LMString* name = RKGetClipName(clip); name && format)
            KXMainProgress::setUpperText(LMString::stringWithFormat(format->UTF8String(), name).get());
        // One step for each clip, whether or not it got a picture, so that the total matches the
        // maximum set by KXPreloadProjectThumbnails.
        KXMainProgress::incrementSubtaskValueBy(1.0);
        KXMainProgress::updateTimeEstimate();
        KXMainProgress::beResponsive();
    });
}

void KXPreloadProjectThumbnails()
{
    if (!RKIsProjectOpen())
        return;
    _RKProject* project = RKGetProject();
    // Both lists are counted before any work, since the subtask needs its maximum up front: 30
    // timeline clips and 12 shelf clips give 42.
    size_t count = 0;
    forEachClip(project->timelineClips, [&](_RKClip*) { ++count; });
    forEachClip(project->shelfClips, [&](_RKClip*) { ++count; });
    if (count > 0) {
        KXMainProgress::beginSubtaskWithMaxValue(static_cast<double>(count));
        KXPreloadThumbnailsOfList(project->timelineClips);
        KXPreloadThumbnailsOfList(project->shelfClips);
        KXMainProgress::endSubtask();
    } else {
        // With no clips there is no subtask to fill, so the progress moves by one plain step
        // instead.
        KXMainProgress::incrementBy(1.0);
    }
    KXMainProgress::beResponsive();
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
    KXPurgeUnusedThumbnails();
    FlexibleImageCache* cache = KXThumbnailCache();
    // Stamped before writing, because KXLoadThumbnailCache discards a file that carries another
    // version.
    cache->setVersion(kKXThumbnailCacheVersion);
    LMRef<LMString> path = KXCacheFolder::pathToFileWithName(LMString::string(kThumbnailsFileName).get());
    if (!path)
        return false;
    // The file is the program's own: a link or anything else standing in its
    // place (a package from elsewhere) is removed, never written through.
    std::error_code error;
    // symlink_status describes the entry itself, so a link is seen as a link even when it leads to
    // a plain file. The remove below deletes the link and not its target; a folder that still has
    // contents cannot be removed, and the save then returns false.
    const fs::file_status status = fs::symlink_status(path->utf8(), error);
    if (!error && status.type() != fs::file_type::regular && status.type() != fs::file_type::not_found &&
        !fs::remove(path->utf8(), error))
        return false;
    return cache->saveToFile(path->utf8());
}

void KXLoadThumbnailCache()
{
    if (!RKIsProjectOpen()) {
        // A fresh cache replaces the old one, so pictures of a project open earlier do not stay
        // behind.
        KXSetThumbnailCache(FlexibleImageCache::flexibleImageCache().get());
        return;
    }
    KXMainProgress::beginSubtaskWithMaxValue(1.0);
    KXMainProgress::setUpperText(StringUtil::localizedString("progressLoadingThumbnailCache").get());
    KXMainProgress::beResponsive();
    // Stays null when there is no path, no plain file or no readable cache; the version test below
    // then puts an empty cache in its place.
    LMRef<FlexibleImageCache> loaded;
    // Only a plain file is read: a link could lead out of the package, a
    // pipe would never end.
    if (LMRef<LMString> path = KXCacheFolder::pathToFileWithName(LMString::string(kThumbnailsFileName).get())) {
        std::error_code error;
        if (fs::symlink_status(path->utf8(), error).type() == fs::file_type::regular)
            loaded = FlexibleImageCache::flexibleImageCacheFromFile(path->utf8());
    }
    if (!loaded || loaded->version() != kKXThumbnailCacheVersion)
        loaded = FlexibleImageCache::flexibleImageCache();
    KXSetThumbnailCache(loaded.get());
    KXMainProgress::endSubtask();
    KXMainProgress::updateTimeEstimate();
    KXMainProgress::beResponsive();
}
