/*
 * Finds the video clip cell behind a clip, reads or sets its thumbnail, and makes poster pictures
 * from its movie. The methods that take a clip share one lookup, which either lets the repository
 * make a missing cell or looks only at the cell the clip already has. A clip with a cell of
 * another class is treated as having none.
 */
#include "timeline/KXTimelineThumbnailCells.h"

#include "timeline/KXCellRepository.h"
#include "timeline/KXVideoClipCell.h"

#include "core/RKClip.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "platform/media/KSMovies.h"

namespace {

KXVideoClipCell* videoCell(_RKClip* clip, bool makeCell)
{
    if (!clip)
        return nullptr;
    if (makeCell)
        return dynamic_cast<KXVideoClipCell*>(KXCellRepository::sharedRepository()->cellForRKClip(clip));
    // Reads the clip's own pointer only, so a mere query creates no cell.
    return dynamic_cast<KXVideoClipCell*>(clip->clipCell);
}

} // namespace

bool KXTimelineThumbnailCells::hasVideoClipCell(_RKClip* clip, bool makeCell)
{
    return videoCell(clip, makeCell) != nullptr;
}

LMImage* KXTimelineThumbnailCells::cellThumbnail(_RKClip* clip, bool makeCell)
{
    KXVideoClipCell* cell = videoCell(clip, makeCell);
    return cell ? cell->thumb() : nullptr;
}

void KXTimelineThumbnailCells::setCellThumbnail(_RKClip* clip, LMImage* image)
{
    if (KXVideoClipCell* cell = videoCell(clip, true))
        cell->setThumb(image);
}

LMRef<LMImage> KXTimelineThumbnailCells::cellMoviePoster(_RKClip* clip, int32_t posterTime, LMSize size)
{
    KXVideoClipCell* cell = videoCell(clip, true);
    if (!cell)
        return nullptr;
    // A movie opened only for its poster is let go again, so that drawing the
    // thumbnails of a long project does not hold every media file open.
    const bool held = cell->hasMovie();
    // This call may open the movie, so `held` has to be read before it.
    auto* movie = dynamic_cast<KXKSMovie*>(cell->movie());
    LMRef<LMImage> poster = movie ? moviePoster(movie->KSMovie(), posterTime, size) : nullptr;
    if (!held)
        cell->setMovie(nullptr);
    return poster;
}

LMRef<LMImage> KXTimelineThumbnailCells::moviePoster(Movie movie, int32_t posterTime, LMSize size)
{
    if (!movie)
        return nullptr;
    const TimeValue saved = GetMoviePosterTime(movie);
    // The poster time is a setting of the movie itself, so it is changed only while the picture is
    // made and then put back.
    SetMoviePosterTime(movie, posterTime);
    LMRef<LMImage> poster = KXKSUtils::posterImageForMovieGuts(movie, size);
    SetMoviePosterTime(movie, saved);
    return poster;
}
