#pragma once
// The process-wide cache of clip thumbnails, keyed by a clip's unique ID and
// the media frame the picture shows ("17,250"), and the thumbnails of the
// clips' video cells: made from their movies' poster frames, restored from
// the cache after an edit changed which frame a clip shows, purged of the
// pictures no cell shows and saved with the project. Main thread only.
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "shell/FlexibleImageCache.h"

#include <string>

// What the thumbnail functions ask of the clip cells, which the timeline
// makes above the shell; the program installs one. Without one no clip has
// a video clip cell, so no thumbnail is made, shown or forgotten.
class KXThumbnailCells {
public:
    virtual ~KXThumbnailCells() = default;
    // The clip's cell: the repository's (made when missing) when makeCell,
    // else the one the record holds. True when it is a video clip cell.
    virtual bool hasVideoClipCell(_RKClip* clip, bool makeCell) = 0;
    // That cell's thumbnail; null when it is no video clip cell or has none.
    virtual LMImage* cellThumbnail(_RKClip* clip, bool makeCell) = 0;
    // The image (null clears) becomes the thumbnail of the repository's cell
    // when that is a video clip cell.
    virtual void setCellThumbnail(_RKClip* clip, LMImage* image) = 0;
    // The picture of the repository cell's movie at the poster time (media
    // time, 100 units a frame), the movie's own poster time put back; nil
    // when the cell has no movie or the movie no picture there.
    virtual LMRef<LMImage> cellMoviePoster(_RKClip* clip, int32_t posterTime, LMSize size) = 0;
    // The same for a movie another layer owns.
    virtual LMRef<LMImage> moviePoster(Movie movie, int32_t posterTime, LMSize size) = 0;
};

// Keeps the pointer (not owned); null uninstalls.
void KXInstallThumbnailCells(KXThumbnailCells* cells);

// The size of a thumbnail made from a poster frame.
inline constexpr LMSize kKXPosterThumbnailSize{120.0f, 90.0f};

// The shared cache, made empty on first use.
FlexibleImageCache* KXThumbnailCache();
// Makes the cache the shared one; null empties it.
void KXSetThumbnailCache(FlexibleImageCache* cache);
// "<unique ID>,<frame>", both decimal, the ID signed.
std::string KXThumbnailCacheKey(const _RKClip* clip, int32_t frame);
// True when the cache holds a picture of that frame of the clip; the
// picture then becomes the thumbnail of the clip's video cell.
bool KXRestoreClipThumbnail(_RKClip* clip, int32_t frame);
// Whether the clip's video cell has a thumbnail.
bool KXClipHasThumbnail(_RKClip* clip);
// The thumbnail of the cell the clip record holds (none is made) when that
// is a video clip cell; null otherwise.
LMImage* KXClipThumbnail(_RKClip* clip);
// Caches the thumbnail of the cell the record holds under the frame.
void KXCacheClipThumbnail(_RKClip* clip, int32_t frame);
// Takes the cell's thumbnail out of the cache under every key, then off the
// cell.
void KXForgetClipThumbnail(_RKClip* clip);
// Removes every picture that no cell of the timeline, the shelf or the
// video trash shows.
void KXPurgeUnusedThumbnails();
// The frame of its media a clip's poster thumbnail shows: 0 for black clips
// and stills, the out point minus 1 played backwards, else the in point
// plus the thumbnail offset; never below 0.
int32_t KXPosterThumbnailFrame(const _RKClip* clip);
// Makes the thumbnail of a video cell without one from its movie's poster
// frame and caches it.
void KXMakeClipThumbnailFromPoster(_RKClip* clip);
// The clip's thumbnail world as the thumbnail of its video cell (not for
// transitions); the cache is not touched.
void KXSetClipThumbnailFromGWorld(_RKClip* clip);
// A poster of the movie at the clip's thumbnail offset as its cell's
// thumbnail; the cache is not touched.
void KXSetClipThumbnailFromMovie(Movie movie, _RKClip* clip);
// Gives every clip of the list whose video cell has no thumbnail one,
// through the core (which tries the cache first), with progress texts.
void KXPreloadThumbnailsOfList(_RKClip* first);
// The timeline and the shelf, as one progress subtask.
void KXPreloadProjectThumbnails();
// Empties the shared cache.
void KXClearThumbnailCache();
// The version a saved cache carries; a file of any other is not read.
inline constexpr int32_t kKXThumbnailCacheVersion = 2;
// Writes the shared cache, whole, as "Thumbnails.plist" in the open
// project's Cache folder (version 2), purged first; false when it could not be written,
// which costs only the redrawing of the thumbnails.
bool KXSaveThumbnailCache();
// The saved cache of the open project becomes the shared one; a missing,
// damaged or other-version file, or no open project, gives an empty cache.
void KXLoadThumbnailCache();
