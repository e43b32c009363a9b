// The project's audio clips as sound tracks of movies: the movie of one
// audio clip, and all of them added to an export movie.
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieHelpers.h"
#include "media/KXMovieServices.h"
#include "media/internal/DVCoreAccess.h"
#include "media/internal/KXMovieSupport.h"
#include "core/RKAudioClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMValue.h"

namespace {

// Turns the project's audio clips into sound tracks, either as one movie for a single clip or as
// tracks added to an export movie. For an export, the cells give a time range in movie units. Each
// clip is cut against that range, its file is opened, and its sound is copied together with a
// volume track and a tag byte. The per-clip step gets the range and destination through the shared
// context record. Only after the last clip are the volume tracks padded and the video filled with
// black, because both depend on the final length.
constexpr float kKXSecondsPerAudioChunk = 5.0f;

// The movie of a sound file: AIFF files imported in chunks (or opened when
// that fails), 'm4p ' files opened with one more try, others opened once.
LMRef<KXKSMovie> KXOpenSoundFile(LMURL* url, OSType fileType)
{
    LMRef<KXKSMovie> movie;
    if (fileType == FourCC("AIFF"))
        movie = KXKSMovie::initWithAiffURL(url, kKXSecondsPerAudioChunk);
    if (!movie)
        movie = KXKSMovie::initWithURL(url, true);
    if (!movie && fileType == FourCC("m4p "))
        movie = KXKSMovie::initWithURL(url, true);
    return movie;
}

} // namespace

LMRef<KXKSMovie> KXKSMovie::createMovieForAudioClip(_RKAudioClip* clip)
{
    // Failures never leave this method. An unresolved URL gives nil, while a failure after the
    // opening gives back whatever movie object was obtained, so a caller should check its KSMovie
    // too.
    if (!clip || !clip->clipFile)
        return nullptr;
    LMRef<KXKSMovie> movie;
    try {
        LMRef<LMURL> url = KXMovieNeighbours().urlForFLRef(&clip->clipFile->fileRef);
        KXRaiseIfNil(url.get(), "Nil sourceURL");
        if (clip->clipFile->fileType == FourCC("AIFF"))
            movie = initWithAiffURL(url.get(), kKXSecondsPerAudioChunk);
        if (!movie)
            movie = initWithURL(url.get(), true);
        KXRaiseIfNil(movie ? movie->KSMovie() : nullptr, "nil sourceKSMovie");
        SetMovieTimeScale(movie->KSMovie(), rkdv::CurrentTimeScale());
    } catch (...) {
        // The movie obtained so far (or nil) is the answer.
    }
    return movie;
}

int16_t KXKSMovie::addAudioClips(LMArray* cells, KXKSMovie* movie, bool extendForAudio)
{
    if (!movie || !movie->KSMovie())
        return noErr;
    KXMovieServices& neighbours = KXMovieNeighbours();
    LMRef<LMArray> audioClips = RKShell().musicTrackList(RKGetProject());
    KXAudioClipInsertContext context{0, 0, movie, extendForAudio};
    const bool haveCells = cells && cells->count() > 0;
    // With cells, the range runs from the first cell's start to the last cell's end: a last cell
    // at frame 300 that plays 150 frames gives rangeEnd 45000. Without cells it stays 0 to 0, so a
    // clip starting at 0 or later is added only when extendForAudio is set.
    if (haveCells) {
        LMObject* last = cells->lastObject();
        _RKClip* lastClip = neighbours.isCommonVideoClipCell(last) ? neighbours.rkClip(last) : nullptr;
        if (!lastClip)
            return noErr;
        context.rangeStart = neighbours.startPos(cells->firstObject()) * kKXUnitsPerFrame;
        context.rangeEnd =
            (neighbours.startPos(last) + static_cast<int32_t>(RKGetClipPlaybackDuration(lastClip))) * kKXUnitsPerFrame;
    } else if (!audioClips || audioClips->count() == 0) {
        return noErr;
    }
    // The list holds clip pointers wrapped in LMValue objects. Entries of another kind are passed
    // over, and a null pointer is turned away by the per-clip step.
    if (audioClips)
        for (const LMRef<LMObject>& entry : audioClips->objects())
            if (auto* value = dynamic_cast<LMValue*>(entry.get()))
                KXAddAudioClipToMovie(static_cast<_RKAudioClip*>(value->pointerValue()), &context);
    // This comes before the durations are compared below, so that any length the padding adds is
    // covered by black as well.
    movie->expandTweenTracksToAvoidPops();
    LMRef<LMColor> black = LMColor::blackColor();
    Movie destination = movie->KSMovie();
    if (!movie->firstVideoTrack() && !haveCells) {
        // A movie of sound alone still gets a picture: one unit of black.
        LMRef<KXKSMovie> filler = movieWithSolidColor(black.get(), 1);
        Track source = filler ? filler->firstVideoTrack() : nullptr;
        Track track = nullptr;
        if (source && AddEmptyTrackToMovie(source, destination, nullptr, 0, &track) == noErr)
            InsertTrackSegment(source, track, 0, 1, 0);
    }
    if (Track video = movie->firstVideoTrack()) {
        // For example, 250 missing units give (250 + 99) / 100 = 3 frames, and 300 units also give
        // 3.
        const TimeValue missing = GetMovieDuration(destination) - GetTrackDuration(video);
        // Whole frames of black up to the sound's end: a part frame counts as
        // one, an exact count of frames adds no frame more.
        if (missing > 0)
            KXKSUtils::appendBlankSpaceToTrack(video, black.get(), (missing + kKXUnitsPerFrame - 1) / kKXUnitsPerFrame);
    }
    return noErr;
}

void KXAddAudioClipToMovie(_RKAudioClip* clip, KXAudioClipInsertContext* context)
{
    if (!clip || !context || !context->destination || !clip->clipFile)
        return;
    // The in and out points are frames within the sound, and startFrame is where its frame 0 would
    // lie. With startFrame 100, in 20 and out 80, the clip plays from 12000 to 18000.
    const auto in = static_cast<int32_t>(clip->inPoint);
    const auto out = static_cast<int32_t>(clip->outPoint);
    const TimeValue start = (clip->startFrame + in) * kKXUnitsPerFrame;
    const TimeValue end = start + (out - in) * kKXUnitsPerFrame;
    // Empty clips and clips wholly before the range are dropped in both modes; clips that begin at
    // or after its end are dropped only when the movie may not grow.
    if (in == out || (!context->extend && start >= context->rangeEnd) || end <= context->rangeStart)
        return;
    TimeValue sourceStart = in * kKXUnitsPerFrame;
    TimeValue destinationTime = start - context->rangeStart;
    // A clip that begins before the range loses its head and lands at 0. With the clip above and a
    // range of 13000 to 16000, sourceStart is 1000 + 2000 = 3000 and sourceEnd is 8000 - 2000 =
    // 6000, so the length is 3000, exactly the range.
    if (start < context->rangeStart) {
        destinationTime = 0;
        sourceStart = (context->rangeStart - start) + in * kKXUnitsPerFrame;
    }
    TimeValue sourceEnd = out * kKXUnitsPerFrame;
    if (!context->extend && end > context->rangeEnd)
        sourceEnd -= end - context->rangeEnd;
    LMRef<LMURL> url;
    try {
        url = KXMovieNeighbours().urlForFLRef(&clip->clipFile->fileRef);
    } catch (...) {
        // A file that cannot be located costs only this clip; the caller's loop goes on with the
        // next one.
        return;
    }
    LMRef<KXKSMovie> source = url ? KXOpenSoundFile(url.get(), clip->clipFile->fileType) : nullptr;
    // A clip whose file cannot be opened, or holds no sound, adds nothing.
    if (!source || !source->KSMovie())
        return;
    // The source times above count 100 units per frame, which holds only once the source movie
    // runs at the project's time scale.
    SetMovieTimeScale(source->KSMovie(), rkdv::CurrentTimeScale());
    Track sound = KXGetFirstTrackOfType(source->KSMovie(), AudioMediaCharacteristic, movieTrackCharacteristic);
    if (!sound)
        return;
    // The volume track is made in the source movie and left unlinked, since the link has to join
    // the two copies in the destination. Without one, the sound is still added.
    Track tween = source->createTweenTrackForSoundTrack(sound, nullptr, clip, false);
    Movie destination = context->destination->KSMovie();
    Track soundCopy = nullptr;
    Track tweenCopy = nullptr;
    if (AddEmptyTrackToMovie(sound, destination, nullptr, 0, &soundCopy) != noErr)
        return;
    SetMovieTimeScale(destination, rkdv::CurrentTimeScale());
    if (tween)
        AddEmptyTrackToMovie(tween, destination, nullptr, 0, &tweenCopy);
    const TimeValue length = sourceEnd - sourceStart;
    // Sound and volume take the same source range and destination time in either mode; a
    // difference would shift the envelope against the sound.
    if (context->extend) {
        InsertTrackSegment(sound, soundCopy, sourceStart, length, destinationTime);
        if (tweenCopy)
            InsertTrackSegment(tween, tweenCopy, sourceStart, length, destinationTime);
    } else {
        KXInsertTrackSegmentWithinDuration(sound, soundCopy, sourceStart, length, destinationTime);
        if (tweenCopy)
            KXInsertTrackSegmentWithinDuration(tween, tweenCopy, sourceStart, length, destinationTime);
    }
    if (tweenCopy)
        context->destination->linkTweenTrack(tweenCopy, soundCopy);
    // setMute finds the track by this byte. Without it the track would count as the video clips'
    // own sound, bar -1.
    const auto bar = static_cast<std::uint8_t>(clip->track);
    Handle item = nullptr;
    if (PtrToHand(&bar, &item, 1) == noErr) {
        AddUserData(GetTrackUserData(soundCopy), item, kKXAudioBarUserDataType);
        DisposeHandle(item);
    }
}
