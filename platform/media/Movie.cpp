// Movies: their clock values, selection, hints and their list of tracks.
#include "platform/media/internal/MovieModel.h"

#include <algorithm>

using ksmodel::SetError;

// Creates and disposes of movies, and reads and changes their clock, selection, display settings
// and track list. The calls share one error value, set anew by each public function here, so a
// caller must read it before the next call. Duration is not stored but worked out from the longest
// track, zero without tracks, and it limits the current time. Stored times count in the movie's
// time scale, so changing the scale means converting them too.
std::int64_t MovieRecord::Duration() const
{
    std::int64_t longest = 0;
    for (const auto& track : tracks)
        longest = std::max(longest, track->Duration());
    return longest;
}

Movie NewMovie(long flags)
{
    auto movie = new MovieRecord; // owned by the caller until DisposeMovie
    SetIdentityMatrix(&movie->matrix);
    // Only the newMovieActive bit is looked at; other flags have no effect here.
    movie->active = (flags & newMovieActive) != 0;
    SetError(noErr);
    return movie;
}

void DisposeMovie(Movie movie)
{
    if (!movie) {
        SetError(invalidMovie);
        return;
    }
    // Deletes the movie when the function returns, so the pointer must not be used afterwards.
    std::unique_ptr<MovieRecord> owned(movie);
    SetError(noErr);
}

// Opens the accessors: a null movie sets invalidMovie and returns the answer, which void functions
// leave empty. It also resets the error to noErr, so a function's own errors must be set after it.
// It expands to two statements and cannot be the body of an unbraced if.
#define KS_REQUIRE_MOVIE(movie, answer)                                                                \
    if (!(movie)) {                                                                                    \
        SetError(invalidMovie);                                                                        \
        return answer;                                                                                 \
    }                                                                                                  \
    SetError(noErr)

TimeScale GetMovieTimeScale(Movie movie)
{
    KS_REQUIRE_MOVIE(movie, 0);
    return movie->timeScale;
}

void SetMovieTimeScale(Movie movie, TimeScale scale)
{
    KS_REQUIRE_MOVIE(movie, );
    // Rejected before anything is converted, so the movie stays unchanged.
    if (scale <= 0) {
        SetError(paramErr);
        return;
    }
    const TimeScale old = movie->timeScale;
    auto convert = [&](std::int64_t& value) { value = ksmodel::Rescale(value, old, scale); };
    for (auto& track : movie->tracks) {
        // Convert the edit boundaries rather than each length, so that the
        // rounding of one edit does not drift into the ones after it.
        std::int64_t start = 0;
        std::int64_t convertedStart = 0;
        for (auto& edit : track->edits) {
            const std::int64_t end = ksmodel::Rescale(start + edit.duration, old, scale);
            start += edit.duration;
            // Two edits of 5 going from scale 10 to 1 end at a rounded half and at 1, so they
            // total 1 either way; converted separately they would total 0 or 2. The edit's
            // mediaTime is left alone because it counts in the media's own scale.
            edit.duration = end - convertedStart;
            convertedStart = end;
        }
    }
    // Each of these must be converted before the new scale is stored, or the same number would
    // mean another moment.
    convert(movie->currentTime);
    convert(movie->selectionStart);
    convert(movie->selectionDuration);
    convert(movie->posterTime);
    convert(movie->previewTime);
    convert(movie->previewDuration);
    movie->timeScale = scale;
}

TimeValue GetMovieDuration(Movie movie)
{
    KS_REQUIRE_MOVIE(movie, 0);
    return static_cast<TimeValue>(movie->Duration());
}

TimeValue GetMovieTime(Movie movie, void*)
{
    KS_REQUIRE_MOVIE(movie, 0);
    return static_cast<TimeValue>(movie->currentTime);
}

void SetMovieTimeValue(Movie movie, TimeValue time)
{
    KS_REQUIRE_MOVIE(movie, );
    // With duration 1000, 1500 becomes 1000 and -5 becomes 0. Duration is never negative, which
    // keeps the clamp's bounds in order.
    movie->currentTime = std::clamp<std::int64_t>(time, 0, movie->Duration());
}

void SetMovieActive(Movie movie, Boolean active)
{
    KS_REQUIRE_MOVIE(movie, );
    movie->active = active != 0;
}

Boolean GetMovieActive(Movie movie)
{
    KS_REQUIRE_MOVIE(movie, false);
    return movie->active;
}

void SetMovieSelection(Movie movie, TimeValue start, TimeValue duration)
{
    KS_REQUIRE_MOVIE(movie, );
    // A negative value leaves the old selection intact. Unlike the current time, the selection is
    // not limited to the movie's duration.
    if (start < 0 || duration < 0) {
        SetError(invalidTime);
        return;
    }
    movie->selectionStart = start;
    movie->selectionDuration = duration;
}

void GetMovieSelection(Movie movie, TimeValue* start, TimeValue* duration)
{
    KS_REQUIRE_MOVIE(movie, );
    // Either pointer may be null when the caller wants only the other value.
    if (start)
        *start = static_cast<TimeValue>(movie->selectionStart);
    if (duration)
        *duration = static_cast<TimeValue>(movie->selectionDuration);
}

void SetMoviePosterTime(Movie movie, TimeValue time)
{
    KS_REQUIRE_MOVIE(movie, );
    // Stored as given, without a check against the duration.
    movie->posterTime = time;
}

TimeValue GetMoviePosterTime(Movie movie)
{
    KS_REQUIRE_MOVIE(movie, 0);
    return static_cast<TimeValue>(movie->posterTime);
}

void SetMoviePlayHints(Movie movie, long flags, long flagsMask)
{
    KS_REQUIRE_MOVIE(movie, );
    // Changes only the bits in the mask: hints 0101 with flags 0010 and mask 0011 become 0110.
    movie->playHints = (movie->playHints & ~flagsMask) | (flags & flagsMask);
}

long GetMoviePlayHints(Movie movie)
{
    KS_REQUIRE_MOVIE(movie, 0);
    return movie->playHints;
}

void SetMovieVolume(Movie movie, short volume)
{
    KS_REQUIRE_MOVIE(movie, );
    movie->volume = volume;
}

short GetMovieVolume(Movie movie)
{
    KS_REQUIRE_MOVIE(movie, 0);
    return movie->volume;
}

void SetMoviePreferredRate(Movie movie, Fixed rate)
{
    KS_REQUIRE_MOVIE(movie, );
    movie->preferredRate = rate;
}

Fixed GetMoviePreferredRate(Movie movie)
{
    KS_REQUIRE_MOVIE(movie, 0);
    return movie->preferredRate;
}

void SetMovieMatrix(Movie movie, const MatrixRecord* matrix)
{
    KS_REQUIRE_MOVIE(movie, );
    // A null matrix resets the movie to identity.
    if (matrix)
        movie->matrix = *matrix;
    else
        SetIdentityMatrix(&movie->matrix);
}

void GetMovieMatrix(Movie movie, MatrixRecord* matrix)
{
    KS_REQUIRE_MOVIE(movie, );
    if (matrix)
        *matrix = movie->matrix;
}

UserData GetMovieUserData(Movie movie)
{
    KS_REQUIRE_MOVIE(movie, nullptr);
    // Points into the movie itself, so it is valid only while the movie exists and must not be
    // freed separately.
    return &movie->userData;
}

long GetMovieTrackCount(Movie movie)
{
    KS_REQUIRE_MOVIE(movie, 0);
    return static_cast<long>(movie->tracks.size());
}

Track GetMovieIndTrack(Movie movie, long index)
{
    KS_REQUIRE_MOVIE(movie, nullptr);
    // Indexes start at 1. The track returned stays owned by the movie.
    if (index < 1 || index > static_cast<long>(movie->tracks.size())) {
        SetError(badTrackIndex);
        return nullptr;
    }
    return movie->tracks[static_cast<std::size_t>(index - 1)].get();
}

Track GetMovieIndTrackType(Movie movie, long index, OSType type, long flags)
{
    KS_REQUIRE_MOVIE(movie, nullptr);
    long seen = 0;
    for (auto& track : movie->tracks) {
        if ((flags & movieTrackEnabledOnly) && !track->enabled)
            continue;
        bool matches = false;
        // With this flag, type names a characteristic that media of different handler types may
        // share; without it, the handler type must be equal. Tracks without media never match.
        if (flags & movieTrackCharacteristic)
            matches = track->media && MediaHasCharacteristic(track->media.get(), type);
        else
            matches = track->media && track->media->handlerType == type;
        // Index counts matching tracks, not positions: among video, sound, video, index 2 for
        // video gives the third track. An index below 1 matches nothing and ends in badTrackIndex.
        if (matches && ++seen == index) {
            SetError(noErr);
            return track.get();
        }
    }
    SetError(badTrackIndex);
    return nullptr;
}

Track GetMovieTrack(Movie movie, long trackID)
{
    KS_REQUIRE_MOVIE(movie, nullptr);
    // Looks for the track's ID, which is independent of its position in the list.
    for (auto& track : movie->tracks)
        if (track->trackID == trackID)
            return track.get();
    SetError(trackIDNotFound);
    return nullptr;
}
#undef KS_REQUIRE_MOVIE
