// Segment edits (plain, protected, extended, within a duration) and track
// clean-up and lookup.
#include "media/KXKSUtils.h"
#include "media/KXMovieHelpers.h"
#include "media/internal/KXMovieSupport.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/media/KSModifierTracks.h"

#include <memory>
#include <set>
#include <vector>

namespace {

// Disposes a temporary movie when its scope is left, also when a failing step raises.
struct MovieDisposer {
    void operator()(MovieRecord* movie) const { DisposeMovie(movie); }
};
using UniqueMovie = std::unique_ptr<MovieRecord, MovieDisposer>;

// Runs the edit between protecting the listed tracks and putting them back.
template <class Edit>
OSErr KXProtected(Movie movie, Movie source, LMArray* trackIDs, Edit edit)
{
    // Without a list the edit runs bare, with nothing recorded or restored.
    if (!trackIDs)
        return edit();
    // The record links the two halves: restoring works from what protecting noted here. The source
    // is null for edits that bring in no other movie.
    LMRef<LMMutableDictionary> record = KXKSUtils::protectTracksWithIDs(trackIDs, movie, source);
    const OSErr status = edit();
    // Runs whatever status the edit gave, since a failed edit must not leave the tracks displaced.
    // An exception would skip it, so an edit passed in has to answer its failures as a status.
    KXKSUtils::restoreProtectedTracksInMovie(movie, record.get());
    return status;
}

} // namespace

OSErr KXInsertMovieSegment(Movie source, Movie destination, TimeValue sourceStart, TimeValue sourceDuration,
                           TimeValue destinationTime)
{
    OSErr status = noErr;
    try {
        if (source == destination) {
            // A movie cannot be inserted into itself: the segment goes
            // through a temporary movie first.
            UniqueMovie temporary(NewMovie(newMovieActive));
            // NewMovie answers a movie and no status, so its error is fetched separately.
            status = GetMoviesError();
            KXThrowIfErr(status, "NewMovie failed");
            // The second insert reads sourceDuration in the temporary movie's units, so both
            // scales must agree. At scale 2997 a duration of 2997 is one second; in a movie left
            // at scale 600 the same number would cover almost five.
            SetMovieTimeScale(temporary.get(), GetMovieTimeScale(destination));
            status = GetMoviesError();
            KXThrowIfErr(status, "SetMovieTimeScale failed");
            status = InsertMovieSegment(source, temporary.get(), sourceStart, sourceDuration, 0);
            KXThrowIfErr(status, "InsertMovieSegment failed");
            status = InsertMovieSegment(temporary.get(), destination, 0, sourceDuration, destinationTime);
            KXThrowIfErr(status, "InsertMovieSegment failed");
        } else {
            status = InsertMovieSegment(source, destination, sourceStart, sourceDuration, destinationTime);
            KXThrowIfErr(status, "InsertMovieSegment failed");
        }
    } catch (const LMException&) {
        // The status of the step that failed is the answer.
    }
    return status;
}

// The destination goes first to KXProtected because the listed tracks are its own. The whole
// insert, including a detour through a temporary movie, runs inside one protection.
OSErr KXInsertMovieSegmentProtected(Movie source, Movie destination, TimeValue sourceStart, TimeValue sourceDuration,
                                    TimeValue destinationTime, LMArray* trackIDsToProtect)
{
    return KXProtected(destination, source, trackIDsToProtect, [&] {
        return KXInsertMovieSegment(source, destination, sourceStart, sourceDuration, destinationTime);
    });
}

// Splits an overlong segment in two. With a source of 1000 units, start 900 and duration 300, over
// is 200 and available is 100: units 900 to 1000 are inserted, then unit 999 alone right behind
// them, which is stretched from 1 to 200. The result is 300 units long, as asked. The split needs
// a start no later than the source's end.
OSErr KXInsertMovieSegmentExtended(Movie source, Movie destination, TimeValue sourceStart, TimeValue sourceDuration,
                                   TimeValue destinationTime, LMArray* trackIDsToProtect)
{
    const TimeValue length = GetMovieDuration(source);
    // A segment that ends exactly at the source's end still fits and needs no stretching.
    if (sourceStart + sourceDuration <= length)
        return KXInsertMovieSegmentProtected(source, destination, sourceStart, sourceDuration, destinationTime,
                                             trackIDsToProtect);
    const TimeValue over = sourceStart + sourceDuration - length;
    const TimeValue available = sourceDuration - over;
    // The steps follow one another whatever the earlier ones answered.
    KXInsertMovieSegmentProtected(source, destination, sourceStart, available, destinationTime, trackIDsToProtect);
    OSErr status = KXInsertMovieSegmentProtected(source, destination, length - 1, 1, destinationTime + available,
                                                 trackIDsToProtect);
    // With one unit missing, the unit just inserted already fills the gap.
    if (over != 1)
        status = KXScaleMovieSegmentProtected(destination, destinationTime + available, 1, over, trackIDsToProtect);
    return status;
}

OSErr KXScaleMovieSegmentProtected(Movie movie, TimeValue start, TimeValue oldDuration, TimeValue newDuration,
                                   LMArray* trackIDsToProtect)
{
    return KXProtected(movie, nullptr, trackIDsToProtect,
                       [&] { return ScaleMovieSegment(movie, start, oldDuration, newDuration); });
}

OSErr KXDeleteMovieSegmentProtected(Movie movie, TimeValue start, TimeValue duration, LMArray* trackIDsToProtect)
{
    return KXProtected(movie, nullptr, trackIDsToProtect, [&] { return DeleteMovieSegment(movie, start, duration); });
}

// Measures the movie before and after the insert and deletes the growth. If 1000 units become
// 1150, the range from 1000 to 1150 is cut from the whole movie, including material of the
// destination track that the insert pushed past the old end.
OSErr KXInsertTrackSegmentWithinDuration(Track source, Track destination, TimeValue sourceStart, TimeValue duration,
                                         TimeValue destinationTime)
{
    Movie movie = GetTrackMovie(destination);
    const TimeValue before = GetMovieDuration(movie);
    const OSErr status = InsertTrackSegment(source, destination, sourceStart, duration, destinationTime);
    const TimeValue after = GetMovieDuration(movie);
    if (status == noErr && movie && after > before)
        DeleteMovieSegment(movie, before, after - before);
    return status;
}

Movie KXNewMovieCopyRange(Movie movie, TimeValue inPoint, TimeValue outPoint)
{
    return KXKSUtils::NewMovieCopyRange(movie, inPoint, outPoint);
}

Track KXGetFirstTrackOfType(Movie movie, OSType type, long flags)
{
    // A null movie counts as having no tracks, so the loop is skipped and the answer is null.
    const long count = movie ? GetMovieTrackCount(movie) : 0;
    for (long i = 1; i <= count; ++i)
        if (Track track = GetMovieIndTrackType(movie, i, type, flags))
            return track;
    return nullptr;
}

// Tracks of the wanted type are left as they are, not switched on. The answer is true as soon as a
// track of another type was met, even one that was disabled before.
bool KXEnableOnlyTracksOfType(Movie* movie, OSType mediaType)
{
    if (!movie || !*movie)
        return false;
    bool disabled = false;
    const long count = GetMovieTrackCount(*movie);
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(*movie, i);
        // Preset to 0 so that a track whose handler reports no type is treated as another type.
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
        if (type != mediaType) {
            SetTrackEnabled(track, false);
            disabled = true;
        }
    }
    return disabled;
}

// References that the track itself holds are left alone; only those of the other tracks in its
// movie are searched. A null track does nothing.
void KXRemoveTrackReferencesTo(Track track, OSType referenceType)
{
    Movie movie = track ? GetTrackMovie(track) : nullptr;
    const long count = movie ? GetMovieTrackCount(movie) : 0;
    for (long i = 1; i <= count; ++i) {
        Track other = GetMovieIndTrack(movie, i);
        if (other == track)
            continue;
        // The count is asked again on each pass because deleting shrinks the list. With four
        // references of which the second and third match, r stays at 2 for both deletions and then
        // meets the former fourth one.
        for (long r = 1; r <= GetTrackReferenceCount(other, referenceType);) {
            if (GetTrackReference(other, referenceType, r) == track)
                DeleteTrackReference(other, referenceType, r); // the next one now has this index
            else
                ++r;
        }
    }
}

void KXDisposeEmptyTracks(Movie movie, LMArray* sparedTrackIDs)
{
    std::set<long> spared;
    // Entries that are not numbers are ignored.
    if (sparedTrackIDs)
        for (const LMRef<LMObject>& entry : sparedTrackIDs->objects())
            if (auto* number = dynamic_cast<LMNumber*>(entry.get()))
                spared.insert(number->integerValue());
    const long count = movie ? GetMovieTrackCount(movie) : 0;
    // IDs are collected first and disposed in a second loop, because disposing a track shifts the
    // indexes of those behind it while IDs stay the same.
    std::vector<long> empty;
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        const TimeValue duration = GetTrackDuration(track);
        // A track's duration counts from the movie's start and includes its offset. Offset 500
        // with duration 500 therefore means no content, while offset 500 with duration 800 holds
        // 300 units.
        if ((duration == 0 || duration == GetTrackOffset(track)) && !spared.count(GetTrackID(track)))
            empty.push_back(GetTrackID(track));
    }
    for (long id : empty) {
        Track track = GetMovieTrack(movie, id);
        // Has to come before the disposal, since it finds the movie and the matching references
        // through the track.
        KXRemoveTrackReferencesTo(track, kTrackReferenceModifier);
        DisposeMovieTrack(track);
    }
}

// Looks tracks up by ID, so it can dispose while it walks the list. An ID without a track, such as
// one listed twice, is passed over.
void KXDisposeTracksWithIDs(Movie movie, LMArray* trackIDs)
{
    if (!movie || !trackIDs)
        return;
    for (const LMRef<LMObject>& entry : trackIDs->objects())
        if (auto* number = dynamic_cast<LMNumber*>(entry.get()))
            if (Track track = GetMovieTrack(movie, number->intValue()))
                DisposeMovieTrack(track);
}

// Works in two passes, IDs first, for the same reason as KXDisposeEmptyTracks.
void KXDisposeSoundAndTweenTracks(Movie movie)
{
    const long count = movie ? GetMovieTrackCount(movie) : 0;
    std::vector<long> ids;
    for (long i = 1; i <= count; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
        if (type == SoundMediaType || type == TweenMediaType)
            ids.push_back(GetTrackID(track));
    }
    for (long id : ids)
        DisposeMovieTrack(GetMovieTrack(movie, id));
}

// Copies the model's properties but none of its sound. If the media cannot be made, the new track
// is disposed again, so a failure does not leave a track without media in the movie.
Track AddCompatibleEmptySoundTrackToMovie(Movie movie, Track model)
{
    Track track = nullptr;
    try {
        Media modelMedia = GetTrackMedia(model);
        const short volume = GetTrackVolume(model);
        const TimeScale scale = GetMediaTimeScale(modelMedia);
        Fixed width = 0, height = 0;
        GetTrackDimensions(model, &width, &height);
        // Stored in the outer variable before the checks, which lets the catch block dispose it.
        track = NewMovieTrack(movie, width, height, volume);
        KXThrowIfErr(GetMoviesError(), "NewMovieTrack failed");
        KXThrowIfNil(track, "NewMovieTrack failed");
        NewTrackMedia(track, SoundMediaType, scale, nullptr, 0);
        KXThrowIfErr(GetMoviesError(), "NewTrackMedia failed");
        return track;
    } catch (const LMException&) {
        if (track)
            DisposeMovieTrack(track);
        return nullptr;
    }
}
