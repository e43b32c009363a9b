// Movie time, play hints and movie-file durations.
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXMovieServices.h"
#include "media/internal/DVCoreAccess.h"
#include "core/RKCoreState.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <climits>

namespace {

// Formats 7 and 10 are split off again in KXSetHDVPlayHints, where the display size counts; 4 and
// 9 go by the preference alone.
bool KXIsHDVFormat(uint8_t formatId)
{
    return formatId == 4 || formatId == 7 || formatId == 9 || formatId == 10;
}

// An unknown size counts as small, and both sides must reach the limit: 1920 by 1079 is not
// enough.
bool KXAtLeastFullHD(bool known, int32_t width, int32_t height)
{
    return known && width >= 1920 && height >= 1080;
}

} // namespace

// In a movie of duration 1000, time -5 becomes 0 and 1200 becomes 1000; a null movie is ignored.
void KXSetMovieTimeClamped(Movie movie, TimeValue time)
{
    if (!movie)
        return;
    SetMovieTimeValue(movie, std::clamp<TimeValue>(time, 0, GetMovieDuration(movie)));
}

bool KXFieldBlendingSupported()
{
    // The comparison is strict, so 0x06508000 is the lowest version value accepted.
    return !RKIsSlowPPC750Machine() && RKGetKestrelVersion() > 0x06507FFF;
}

// In the HDV formats the three flags are ignored and the user's playback preference decides.
// Elsewhere each SetMoviePlayHints call changes only the hints named in its last argument, so
// every branch must also clear what an earlier choice may have left set.
void KXSetMoviePlayHints(Movie movie, bool highQuality, bool fullFrames, bool fieldBlending)
{
    const uint8_t format = RKGetProjectVideoFormat();
    if (KXIsHDVFormat(format)) {
        KXSetHDVPlayHints(movie, format);
        return;
    }
    if (highQuality) {
        if (fieldBlending && KXFieldBlendingSupported() && RKShell().prefsShouldUseFieldBlending()) {
            // The next call's mask leaves out hintsSingleField, so it has to be cleared on its own
            // here.
            SetMoviePlayHints(movie, 0, hintsSingleField);
            SetMoviePlayHints(movie, hintsDeinterlaceFields | hintsHighQuality,
                              hintsDeinterlaceFields | hintsHighQuality);
        } else {
            // Reached also when blending was asked for but the machine, the Kestrel version or the
            // preference rules it out.
            SetMoviePlayHints(movie, 0, hintsDeinterlaceFields);
            if (fullFrames) {
                SetMoviePlayHints(movie, 0, hintsSingleField);
                SetMoviePlayHints(movie, hintsHighQuality, hintsHighQuality);
            } else {
                SetMoviePlayHints(movie, hintsSingleField | hintsHighQuality, hintsSingleField | hintsHighQuality);
            }
        }
    } else {
        SetMoviePlayHints(movie, 0, hintsHighQuality | hintsDeinterlaceFields);
        // The mask names hintsSingleField in both cases, so asking for full frames actively clears
        // it.
        SetMoviePlayHints(movie, fullFrames ? 0 : hintsSingleField, hintsSingleField);
    }
}

void KXSetHDVPlayHints(Movie movie, uint8_t formatId)
{
    const int32_t preference = RKShell().prefsHDVPlaybackQuality();
    // Any value other than 0 and 1, negative ones included, becomes level 2, which keeps the table
    // lookups in range.
    const int level = preference == 0 ? 0 : preference == 1 ? 1 : 2;
    // Modes: 1 fast (no hints), 2 one field at high quality, 3 both fields
    // at high quality.
    static constexpr int kFullHDModes[3][2] = {{1, 1}, {3, 3}, {2, 3}}; // [level][large display]
    static constexpr int k720Modes[3] = {1, 2, 3};
    int mode = 0;
    // For example, level 2 gives mode 2 on a 1280 by 720 monitor view and mode 3 on a 1920 by 1080
    // one, while level 1 gives mode 3 on both.
    if (formatId == 7 || formatId == 10) {
        int32_t width = 0, height = 0;
        bool large = false;
        // The size asked for is that of the surface about to show the movie: the main screen for
        // full-screen play, else the monitor view.
        if (RKTimeline().isAboutToPlayFullscreen()) {
            const bool known = KXMovieNeighbours().mainScreenSize(&width, &height);
            large = KXAtLeastFullHD(known, width, height);
        } else {
            const bool known = KXMovieNeighbours().monitorViewSize(&width, &height);
            large = KXAtLeastFullHD(known, width, height);
        }
        mode = kFullHDModes[level][large ? 1 : 0];
    } else {
        mode = k720Modes[level];
    }
    if (mode == 1) {
        SetMoviePlayHints(movie, 0, hintsSingleField | hintsHighQuality);
    } else if (mode == 3) {
        SetMoviePlayHints(movie, 0, hintsSingleField);
        SetMoviePlayHints(movie, hintsHighQuality, hintsHighQuality);
    } else {
        SetMoviePlayHints(movie, hintsSingleField | hintsHighQuality, hintsSingleField | hintsHighQuality);
    }
}

// Answers -1.0 when the file gives no movie, and 0.0 when the current time scale is not positive,
// which also avoids dividing by zero.
double KXGetMovieFileDurationSeconds(const FLRef* file)
{
    LMRef<LMURL> url;
    try {
        url = file ? KXMovieNeighbours().urlForFLRef(file) : nullptr;
    } catch (...) {
        return -1.0;
    }
    // The Movie is taken from this object, so the reference is held until the measuring is done.
    LMRef<LMMovie> object = url ? LMMovie::movieWithURL(url.get()) : nullptr;
    Movie movie = object ? object->KSMovie() : nullptr;
    if (!movie)
        return -1.0;
    const TimeScale old = GetMovieTimeScale(movie);
    const TimeScale scale = rkdv::CurrentTimeScale();
    if (scale <= 0)
        return 0.0;
    // The movie is switched to the current time scale so that its duration comes in those units,
    // then set back. At a scale of 2500 a duration of 7500 gives 3.0 seconds.
    SetMovieTimeScale(movie, scale);
    const double seconds = static_cast<double>(GetMovieDuration(movie)) / scale;
    SetMovieTimeScale(movie, old);
    return seconds;
}

int32_t KXGetMovieFileDurationFrames(const FLRef* file)
{
    LMRef<KXKSMovie> movie = KXKSMovie::createKXKSMovieWithFLRefNoAutoRelease(file);
    // A file that cannot be opened gives 0, not the -1.0 of the seconds version, so callers cannot
    // tell it from an empty movie.
    return movie && movie->KSMovie() ? KXGetMovieDurationFrames(movie->KSMovie()) : 0;
}

int32_t KXGetMovieDurationFrames(Movie movie)
{
    // The count is capped while still 64 bits wide; narrowing it first could turn a huge duration
    // into a negative one.
    return static_cast<int32_t>(std::min<int64_t>(rkdv::FormatMovieDurationFrames(movie), INT32_MAX));
}

// Answers null on any failure. On success the caller owns the movie and has to dispose of it, for
// instance with KXDisposeMovie.
Movie KXOpenMovieFileAtPath(LMString* path)
{
    if (!path || path->empty())
        return nullptr;
    Handle dataRef = KSNewPathDataRef(path->UTF8String());
    if (!dataRef)
        return nullptr;
    DataHandler storage = nullptr;
    Movie movie = nullptr;
    if (OpenMovieStorage(dataRef, rAliasType, 1, &storage) == noErr) {
        // Inactive, its data references neither resolved nor asked for.
        if (NewMovieFromDataRef(&movie, 0, nullptr, dataRef, rAliasType) != noErr)
            movie = nullptr;
        // A movie whose storage does not close properly is given up, so the caller gets either a
        // movie from a fully successful open or null.
        if (CloseMovieStorage(storage) != noErr && movie) {
            DisposeMovie(movie);
            movie = nullptr;
        }
    }
    // Reached whether or not the movie opened, so the handle made above is released on every path
    // from there.
    DisposeHandle(dataRef);
    return movie;
}

// Takes the address so that the caller's variable is nulled too; a second call on it then answers
// paramErr and does not dispose twice.
OSErr KXDisposeMovie(Movie* movie)
{
    if (!movie || !*movie)
        return paramErr;
    DisposeMovie(*movie);
    *movie = nullptr;
    // DisposeMovie itself returns nothing, so its outcome is fetched from the toolbox's error
    // state directly afterwards.
    return GetMoviesError();
}
