// Clip movies: the movie of one clip (solid, reversed, sped up), clips put
// into larger movies, the movie of a clip list and the export movie of the
// clip viewer's cells.
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieHelpers.h"
#include "media/KXMovieServices.h"
#include "media/internal/DVCoreAccess.h"
#include "media/internal/KXMovieSupport.h"
#include "core/KXObjectBridge.h"
#include "core/RKCaptureServices.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTimelineServices.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <thread>

namespace {

constexpr int kKXOpenRetries = 10;
constexpr auto kKXOpenRetryPause = std::chrono::milliseconds(200);

int32_t KXPendingHDVCloses()
{
    try {
        return RKCapture().hdvClipsPendingCloseCount();
    } catch (...) {
        return 0; // no capture subsystem: nothing is being closed
    }
}

KXKSMovie* KXMovieOfCell(LMObject* cell, LMRef<LMObject>* keep)
{
    *keep = cell ? RKTimeline().cellMovie(cell) : nullptr;
    return dynamic_cast<KXKSMovie*>(keep->get());
}

// Rendered transition, still and title media are DV streams whatever their
// type says.
void KXOpenRenderedMediaAsDV(const FLRef* file)
{
    FLDeskInfo desk{};
    if (KXGetDeskInfo(file, &desk, nullptr, nullptr) != noErr)
        return;
    const OSType type = desk.file.fileType;
    if (type == FourCC("TRFX") || type == FourCC("STiL") || type == FourCC("TLFX")) {
        desk.file.fileType = FourCC("dvc!");
        KXSetDeskInfo(file, &desk, nullptr);
    }
}

// The movie of the clip's media file at the format's time scale; nil when
// the clip has no file or it cannot be opened.
LMRef<KXKSMovie> KXOpenClipMediaMovie(_RKClip* clip)
{
    if (!clip || !clip->clipFileRef)
        return nullptr;
    const FLRef* file = &clip->clipFileRef->fileRef;
    KXOpenRenderedMediaAsDV(file);
    LMRef<LMURL> url;
    try {
        url = KXMovieNeighbours().urlForFLRef(file);
    } catch (...) {
        return nullptr;
    }
    if (!url)
        return nullptr;
    LMRef<KXKSMovie> movie = KXKSMovie::initWithURL(url.get(), true);
    // An HDV clip's movie file may still be being closed by its writer.
    for (int retry = 0; !movie && retry < kKXOpenRetries && KXPendingHDVCloses() != 0; ++retry) {
        std::this_thread::sleep_for(kKXOpenRetryPause);
        movie = KXKSMovie::initWithURL(url.get(), true);
    }
    if (!movie || !movie->KSMovie())
        return nullptr;
    SetMovieTimeScale(movie->KSMovie(), rkdv::CurrentTimeScale());
    if (RKGetProjectVideoFormat() == 2)
        if (Track video = movie->firstVideoTrack())
            SetMediaTimeScale(GetTrackMedia(video), 2500);
    return movie;
}

} // namespace

int32_t KXSpeedEffectFrames(int32_t mediaFrames, float slider)
{
    // Rounded half to even in single precision, as the clip lengths of the
    // core are.
    if (slider > 0.0f)
        return static_cast<int32_t>(std::rintf(static_cast<float>(mediaFrames) * (1.0f + slider)));
    if (slider < 0.0f)
        return static_cast<int32_t>(std::rintf(static_cast<float>(mediaFrames) / (1.0f - slider)));
    return mediaFrames;
}

Movie KXNewSpeedEffectMovie(_RKClip* clip, float slider, bool reverse)
{
    LMRef<KXKSMovie> source = KXOpenClipMediaMovie(clip);
    if (!source || clip->kind == kRKStillClip)
        return nullptr;
    const TimeValue whole = GetMovieDuration(source->KSMovie());
    const auto in = static_cast<int32_t>(std::max<int64_t>(clip->inPoint, 0));
    const auto out = static_cast<int32_t>(std::min<int64_t>(clip->outPoint, whole / kKXUnitsPerFrame));
    if (out <= in)
        return nullptr;
    Movie speed = NewMovie(0);
    if (!speed)
        return nullptr;
    SetMovieTimeScale(speed, rkdv::CurrentTimeScale());
    OSErr status = noErr;
    if (reverse) {
        TimeValue at = 0;
        for (int32_t frame = out - 1; frame >= in && status == noErr; --frame) {
            status = KXInsertMovieSegment(source->KSMovie(), speed, frame * kKXUnitsPerFrame, kKXUnitsPerFrame, at);
            at += kKXUnitsPerFrame;
        }
    } else {
        status = KXInsertMovieSegment(source->KSMovie(), speed, in * kKXUnitsPerFrame, (out - in) * kKXUnitsPerFrame, 0);
    }
    const int32_t frames = KXSpeedEffectFrames(out - in, slider);
    const TimeValue duration = GetMovieDuration(speed);
    if (status == noErr && frames != out - in)
        status = ScaleMovieSegment(speed, 0, duration, static_cast<TimeValue>(std::max(frames, 1)) * kKXUnitsPerFrame);
    if (status != noErr || GetMovieDuration(speed) <= 0) {
        DisposeMovie(speed);
        return nullptr;
    }
    return speed;
}

LMRef<KXKSMovie> KXKSMovie::createMovieForRKClip(_RKClip* clip)
{
    if (!clip)
        return nullptr;
    const bool rendering = (clip->runtimeState.flags & kRKClipRendering) != 0;
    const bool picture = clip->kind == kRKStillClip || clip->kind == kRKPanZoomClip;
    LMRef<KXKSMovie> movie;
    if (clip->kind == kRKBlackClip || (rendering && !picture) || (rendering && picture && !clip->clipFileRef)) {
        LMRef<LMColor> color;
        if (rendering && !picture) {
            color = LMColor::blackColor();
        } else {
            const RGBColor rgb{clip->color.red, clip->color.green, clip->color.blue};
            try {
                color = KXMovieNeighbours().colorFromRGBColor(rgb);
            } catch (...) {
                color = LMColor::colorWithDeviceRed(rgb.red / 65535.0, rgb.green / 65535.0, rgb.blue / 65535.0, 1);
            }
        }
        movie = movieWithSolidColor(color.get(), static_cast<int32_t>(clip->outPoint - clip->inPoint));
    } else {
        movie = KXOpenClipMediaMovie(clip);
        if (!movie)
            return nullptr;
        if (clip->reverseDirection)
            if (LMRef<KXKSMovie> reversed = movie->reverseThySelf(clip))
                movie = reversed;
        if (clip->clipSpeed != 0.0f && clip->kind != kRKStillClip)
            if (LMRef<KXKSMovie> scaled = movie->scaleThySelf(clip, !clip->reverseDirection))
                movie = scaled;
        if (clip->kind == kRKStillClip)
            movie->disableSoundTracks();
    }
    if (movie && movie->KSMovie())
        rkdv::SetFormatTrackDimensions(movie->KSMovie());
    return movie;
}

LMRef<KXKSMovie> KXKSMovie::reverseThySelf(_RKClip* clip)
{
    Movie reversed = nullptr;
    try {
        KXRaiseIfNil(clip, "Nil clip");
        reversed = NewMovie(0);
        KXRaiseIfErr(GetMoviesError(), "NewMovie failed");
        SetMovieTimeScale(reversed, rkdv::CurrentTimeScale());
        KXRaiseIfErr(GetMoviesError(), "GetMoviesError failed");
        SetMovieTimeScale(KSMovie(), rkdv::CurrentTimeScale());
        KXRaiseIfErr(GetMoviesError(), "GetMoviesError failed");
        TimeValue at = 0;
        for (auto frame = static_cast<int32_t>(clip->outPoint) - 1; frame >= static_cast<int32_t>(clip->inPoint); --frame) {
            KXRaiseIfErr(KXInsertMovieSegment(KSMovie(), reversed, frame * kKXUnitsPerFrame, kKXUnitsPerFrame, at),
                         "InsertMovieSegment failed");
            at += kKXUnitsPerFrame;
        }
        LMRef<KXKSMovie> result = initWithMovie(reversed);
        reversed = nullptr;
        return result;
    } catch (...) {
        if (reversed)
            DisposeMovie(reversed);
        return nullptr;
    }
}

LMRef<KXKSMovie> KXKSMovie::scaleThySelf(_RKClip* clip, bool fromInToOut)
{
    Movie scaled = nullptr;
    try {
        KXRaiseIfNil(clip, "Nil clip");
        const TimeValue from = fromInToOut ? static_cast<int32_t>(clip->inPoint) * kKXUnitsPerFrame : 0;
        const TimeValue to = fromInToOut ? static_cast<int32_t>(clip->outPoint) * kKXUnitsPerFrame
                                         : GetMovieDuration(KSMovie());
        scaled = KXKSUtils::NewMovieCopyRange(KSMovie(), from, to);
        KXRaiseIfNil(scaled, "NewMovie failed");
        SetMovieTimeScale(scaled, rkdv::CurrentTimeScale());
        KXRaiseIfErr(GetMoviesError(), "GetMoviesError failed");
        SetMovieTimeScale(KSMovie(), rkdv::CurrentTimeScale());
        KXRaiseIfErr(GetMoviesError(), "GetMoviesError failed");
        const float k = 1.0f / RKGetClipSpeedFactor(clip);
        const TimeValue duration = GetMovieDuration(scaled);
        ScaleMovieSegment(scaled, 0, duration, static_cast<TimeValue>(static_cast<float>(duration) * k));
        LMRef<KXKSMovie> result = initWithMovie(scaled);
        scaled = nullptr;
        return result;
    } catch (...) {
        if (scaled)
            DisposeMovie(scaled);
        return nullptr;
    }
}

void KXKSMovie::addClip(_RKClip* clip, Movie clipMovie, Movie destination, int64_t time, LMArray* trackIDsToProtect)
{
    if (!clip || !clipMovie || !destination)
        return;
    const TimeScale oldScale = GetMovieTimeScale(clipMovie);
    SetMovieTimeScale(clipMovie, rkdv::CurrentTimeScale());
    const TimeValue whole = GetMovieDuration(clipMovie);
    const auto at = static_cast<TimeValue>(time);
    const TimeValue used = (static_cast<int32_t>(clip->outPoint) - static_cast<int32_t>(clip->inPoint)) * kKXUnitsPerFrame;
    const auto played = static_cast<TimeValue>(RKGetClipPlaybackDuration(clip) * kKXUnitsPerFrame);
    // The statuses of these edits are not looked at: what could be inserted is.
    if ((clip->kind == kRKStillClip || RKIsColorClip(clip)) && whole >= played && played > 0) {
        // A held picture at least as long as the clip plays (a colour clip's
        // movie is made at its length) goes in as it is, at the normal rate:
        // stretching one unit short of it by a hair would leave an edit rate
        // of 65527/65536 and more for a 3-second clip in the written movie.
        KXInsertMovieSegmentProtected(clipMovie, destination, 0, played, at, trackIDsToProtect);
    } else if (clip->kind == kRKStillClip || RKIsColorClip(clip)) {
        // A shorter picture is stretched to the played length.
        const TimeValue length = std::max<TimeValue>(whole - 1, 1);
        KXInsertMovieSegmentProtected(clipMovie, destination, 0, length, at, trackIDsToProtect);
        KXScaleMovieSegmentProtected(destination, at, length, played, trackIDsToProtect);
    } else if (RKIsBlackClip(clip)) {
        const TimeValue length = std::min(used, whole);
        KXInsertMovieSegmentProtected(clipMovie, destination, 0, length, at, trackIDsToProtect);
        if (length != used)
            KXScaleMovieSegmentProtected(destination, at, length, used, trackIDsToProtect);
    } else if (clip->clipSpeed != 0.0f || clip->reverseDirection) {
        // The clip movie already holds exactly the clip.
        KXInsertMovieSegmentProtected(clipMovie, destination, 0, whole, at, trackIDsToProtect);
    } else {
        const TimeValue length = std::min(used, whole);
        KXInsertMovieSegmentProtected(clipMovie, destination, static_cast<int32_t>(clip->inPoint) * kKXUnitsPerFrame,
                                      length, at, trackIDsToProtect);
        if (length != used)
            KXScaleMovieSegmentProtected(destination, at, length, used, trackIDsToProtect);
    }
    SetMovieTimeScale(clipMovie, oldScale);
}

void KXKSMovie::appendClip(_RKClip* clip, Movie clipMovie, Movie destination)
{
    addClip(clip, clipMovie, destination, GetMovieDuration(destination), nullptr);
}

namespace {

// Appends the clip with its cell's movie; a transition not rendered yet
// (no movie) keeps its place as black frames of its played length, so the
// movie lasts as long as the timeline. Other clips without a movie add
// nothing. False when pictures painted here (a colour or black clip, a
// transition's black) could not be made: the movie is then short of them.
bool KXAppendClipOrBlack(_RKClip* clip, KXKSMovie* clipMovie, Movie destination)
{
    const int64_t frames = RKGetClipPlaybackDuration(clip);
    LMRef<KXKSMovie> painted;
    // A colour or black clip whose cell has no movie gets its picture now.
    if ((!clipMovie || !clipMovie->KSMovie()) && clip->kind == kRKBlackClip && frames > 0) {
        painted = KXKSMovie::createMovieForRKClip(clip);
        if (!painted || !painted->KSMovie())
            return false;
        clipMovie = painted.get();
    }
    if (clipMovie && clipMovie->KSMovie()) {
        // A clip's framework effect goes in with it as the effect's tracks,
        // added to the cell's movie for the insertion only, as the timeline
        // movie does: the movie shared is the movie the monitor shows.
        Movie source = clipMovie->KSMovie();
        LMRef<LMArray> effectTracks = clip->effectHandle && !painted ? clipMovie->applyKSEffect(clip->effectHandle)
                                                                     : LMRef<LMArray>();
        struct EffectTracksRemoved {
            Movie movie;
            LMArray* ids;
            ~EffectTracksRemoved()
            {
                if (ids)
                    KXDisposeTracksWithIDs(movie, ids);
            }
        } removed{source, effectTracks.get()};
        KXKSMovie::appendClip(clip, source, destination);
        return true;
    }
    if (clip->kind != kRKTransitionClip || frames <= 0)
        return true;
    LMRef<KXKSMovie> black = KXKSMovie::movieWithSolidColor(LMColor::blackColor().get(), static_cast<int32_t>(frames));
    if (!black || !black->KSMovie())
        return false;
    SetMovieTimeScale(black->KSMovie(), rkdv::CurrentTimeScale());
    KXInsertMovieSegmentExtended(black->KSMovie(), destination, 0, static_cast<TimeValue>(frames * kKXUnitsPerFrame),
                                 GetMovieDuration(destination), nullptr);
    return true;
}

} // namespace

LMRef<KXKSMovie> KXKSMovie::createMovieForRKClipList(_RKClip* first)
{
    LMRef<KXKSMovie> movie = createEmptyKXKSMovie();
    if (!movie)
        return nullptr;
    for (auto* clip = first; clip; clip = static_cast<_RKClip*>(clip->next)) {
        LMRef<LMObject> keep;
        if (!KXAppendClipOrBlack(clip, KXMovieOfCell(RKTimeline().cellForRKClip(clip).get(), &keep), movie->KSMovie()))
            movie->setMissingPicturesStatus(codecErr);
    }
    return movie;
}

LMRef<KXKSMovie> KXKSMovie::createKXKSMovieFromClipCells(LMArray* cells, bool addSoundTracks, bool addChapters,
                                                         bool extendForAudio)
{
    LMRef<KXKSMovie> movie = createEmptyKXKSMovie();
    if (!movie)
        return nullptr;
    KXMovieServices& neighbours = KXMovieNeighbours();
    auto working = LMMutableArray::array();
    const std::size_t count = cells ? cells->count() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        LMObject* cell = cells->objectAtIndex(i);
        _RKClip* clip = neighbours.isCommonVideoClipCell(cell) ? neighbours.rkClip(cell) : nullptr;
        if (!clip)
            continue;
        working->addObject(cell);
        LMRef<LMObject> keep;
        if (!KXAppendClipOrBlack(clip, KXMovieOfCell(cell, &keep), movie->KSMovie()))
            movie->setMissingPicturesStatus(codecErr);
    }
    movie->createTweenTrackForAllSoundTracksUsingClipCells(working.get());
    if (addSoundTracks)
        addAudioClips(working.get(), movie.get(), extendForAudio);
    if (count > 0)
        KXSetMoviePlayHints(movie->KSMovie(), true, false, true);
    if (addChapters)
        movie->generateChapterMarkers();
    return movie;
}
