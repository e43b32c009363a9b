// Volume tween tracks: made, ramped, linked to sound tracks, built from
// volume markers of cells and clips, removed and padded against pops.
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXMovieServices.h"
#include "media/internal/DVCoreAccess.h"
#include "media/internal/KXMovieSupport.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTimelineServices.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSModifierTracks.h"

#include <cmath>
#include <memory>

namespace {

struct ContainerDisposer {
    void operator()(char** container) const { KSDisposeAtomContainer(container); }
};
using UniqueContainer = std::unique_ptr<char*, ContainerDisposer>;

// A marker's volume (1.0 unity) as a track volume (256 unity).
int32_t KXTweenVolume(float volume)
{
    return static_cast<int32_t>(volume * 512.0f * 0.5f);
}

OSErr KXInsertFourByteChild(Handle container, KSAtom parent, KSAtomType type, int32_t value)
{
    std::uint8_t bytes[4];
    KSWriteBE32(bytes, static_cast<std::uint32_t>(value));
    return KSInsertChild(container, parent, type, 1, 0, 4, bytes, nullptr);
}

KXKSMovie* KXCellMovieOf(LMObject* cell, LMRef<LMObject>* keep)
{
    *keep = cell ? RKTimeline().cellMovie(cell) : nullptr;
    return dynamic_cast<KXKSMovie*>(keep->get());
}

} // namespace

OSErr KXAddTweenEntry(Handle container, int32_t entryID, int32_t tweenType, const void* data, long dataSize,
                      int32_t startOffset, int32_t duration)
{
    KSAtom entry = 0;
    if (OSErr status = KSInsertChild(container, kParentAtomIsContainer, kTweenEntry, entryID, 0, 0, nullptr, &entry))
        return status;
    if (OSErr status = KXInsertFourByteChild(container, entry, kTweenType, tweenType))
        return status;
    if (OSErr status = KSInsertChild(container, entry, kTweenData, 1, 0, dataSize, data, nullptr))
        return status;
    if (OSErr status = KXInsertFourByteChild(container, entry, kTweenStartOffset, startOffset))
        return status;
    return KXInsertFourByteChild(container, entry, kTweenDuration, duration);
}

OSErr KXAddTrackModifierInput(Handle container, int32_t inputID, int32_t subInputID, int32_t modifierType)
{
    KSAtom input = 0;
    if (OSErr status = KSInsertChild(container, kParentAtomIsContainer, kTrackModifierInput, inputID, 0, 0, nullptr,
                                     &input))
        return status;
    if (OSErr status = KXInsertFourByteChild(container, input, kTrackModifierType, modifierType))
        return status;
    return KXInsertFourByteChild(container, input, kInputMapSubInputID, subInputID);
}

Track KXKSMovie::addTweenTrackWithName(LMString*)
{
    Track track = nullptr;
    try {
        track = NewMovieTrack(KSMovie(), 0, 0, 0);
        KXRaiseIfErr(GetMoviesError(), "NewMovieTrack() failed");
        KXRaiseIfNil(track, "NewMovieTrack() failed");
        Handle dataRef = KXNewMemoryDataRef();
        KXRaiseIfNil(dataRef, "NewHandleClear() failed");
        Media media = NewTrackMedia(track, TweenMediaType, rkdv::CurrentTimeScale(), dataRef, HandleDataHandlerSubType);
        const OSErr status = GetMoviesError();
        DisposeHandle(dataRef);
        KXRaiseIfErr(status, "NewTrackMedia() failed");
        KXRaiseIfNil(media, "NewTrackMedia() failed");
        return track;
    } catch (...) {
        if (track)
            DisposeMovieTrack(track); // its media goes with it
        return nullptr;
    }
}

int16_t KXKSMovie::addTweenSampleToTrack(Track tweenTrack, int32_t startFrame, int32_t durationFrames,
                                         int32_t startVolume, int32_t endVolume, bool extendMovieIfNecessary)
{
    if (startFrame < 0 || durationFrames <= 0)
        return noErr;
    const TimeValue start = startFrame * kKXUnitsPerFrame;
    TimeValue duration = durationFrames * kKXUnitsPerFrame;
    if (!extendMovieIfNecessary) {
        // A ramp that would run past the end is cut to end with the movie.
        const TimeValue length = GetMovieDuration(KSMovie());
        if (start >= length)
            return noErr;
        if (start + duration > length)
            duration = length - start;
        if (duration <= 0)
            return noErr;
    }
    OSErr status = noErr;
    Media media = GetTrackMedia(tweenTrack);
    UniqueContainer container;
    Handle description = nullptr;
    try {
        Handle made = nullptr;
        status = KSNewAtomContainer(&made);
        KXThrowIfErr(status, "Unable to create tween atom container");
        container.reset(made);
        std::uint8_t volumes[4];
        KSWriteBE16(volumes, static_cast<std::uint16_t>(startVolume));
        KSWriteBE16(volumes + 2, static_cast<std::uint16_t>(endVolume));
        status = KXAddTweenEntry(container.get(), 1, kTweenTypeShort, volumes, sizeof volumes, 0, duration);
        KXThrowIfErr(status, "Unable to add tween entry to sample");
        description = NewHandleClear(sizeof(TweenDescription));
        status = description ? noErr : memFullErr;
        KXThrowIfErr(status, "Failed to allocate myTweenSampleAtomContainerDesc");
        reinterpret_cast<TweenDescription*>(*description)->descSize = sizeof(TweenDescription);
        status = BeginMediaEdits(media);
        KXThrowIfErr(status, "BeginMediaEdits failed");
        TimeValue sampleTime = 0;
        status = AddMediaSample(media, container.get(), 0, static_cast<unsigned long>(GetHandleSize(container.get())),
                                duration, reinterpret_cast<SampleDescriptionHandle>(description), 1, 0, &sampleTime);
        KXThrowIfErr(status, "AddMediaSample failed");
        status = EndMediaEdits(media);
        KXThrowIfErr(status, "EndMediaEdits failed");
        status = InsertMediaIntoTrack(tweenTrack, start, sampleTime, duration, kFixed1);
        KXThrowIfErr(status, "InsertMediaIntoTrack failed");
    } catch (const LMException&) {
        if (media)
            EndMediaEdits(media);
    }
    if (description)
        DisposeHandle(description);
    return status;
}

int16_t KXKSMovie::linkTweenTrack(Track tweenTrack, Track soundTrack)
{
    OSErr status = noErr;
    Handle inputMap = nullptr;
    try {
        Media media = GetTrackMedia(soundTrack);
        status = media ? GetMediaInputMap(media, &inputMap) : invalidTrack;
        KXThrowIfErr(status, "GetMediaInputMap failed");
        if (!inputMap) {
            status = KSNewAtomContainer(&inputMap);
            KXThrowIfErr(status, "KSNewAtomContainer failed");
        }
        long referenceIndex = 0;
        status = AddTrackReference(soundTrack, tweenTrack, kTrackReferenceModifier, &referenceIndex);
        KXThrowIfErr(status, "AddTrackReference failed");
        status = KXAddTrackModifierInput(inputMap, static_cast<int32_t>(referenceIndex), 1, kTrackModifierTypeVolume);
        KXThrowIfErr(status, "Unable to add tween entry to input map");
        status = SetMediaInputMap(media, inputMap);
        KXThrowIfErr(status, "SetMediaInputMap failed");
    } catch (const LMException&) {
        // The failing step's status is the answer.
    }
    if (inputMap)
        KSDisposeAtomContainer(inputMap);
    return status;
}

Track KXKSMovie::createTweenTrackForSoundTrack(Track soundTrack, LMArray* markers, LMString* name,
                                               bool linkToSoundTrack)
{
    if (!markers)
        return nullptr;
    Track tween = nullptr;
    try {
        KXMovieServices& neighbours = KXMovieNeighbours();
        LMRef<LMMutableArray> sorted = markers->mutableCopy();
        neighbours.sortMarkerArray(sorted.get());
        if (sorted->count() < 2)
            return nullptr;
        tween = addTweenTrackWithName(name);
        KXRaiseIfNil(tween, "Unable to create tweenTrack");
        for (std::size_t i = 0; i + 1 < sorted->count(); ++i) {
            LMObject* a = sorted->objectAtIndex(i);
            LMObject* b = sorted->objectAtIndex(i + 1);
            const int32_t from = neighbours.markerLocation(a);
            KXRaiseIfErr(addTweenSampleToTrack(tween, from, neighbours.markerLocation(b) - from,
                                               KXTweenVolume(neighbours.markerVolume(a)),
                                               KXTweenVolume(neighbours.markerVolume(b)), false),
                         "Failed to add tween sample");
        }
        if (linkToSoundTrack && soundTrack)
            KXRaiseIfErr(linkTweenTrack(tween, soundTrack), "-linkTweenTrack:toSoundTrack: failed");
    } catch (...) {
        // The track made so far is the answer.
    }
    return tween;
}

Track KXKSMovie::createTweenTrackForSoundTrack(Track soundTrack, LMString* name, LMArray* cells, bool linkToSoundTrack)
{
    if (!cells || cells->count() == 0)
        return nullptr;
    try {
        KXMovieServices& neighbours = KXMovieNeighbours();
        auto collected = LMMutableArray::array();
        KXRaiseIfNil(collected.get(), "Nil finalMarkerArray");
        int32_t offset = 0;
        for (const LMRef<LMObject>& cell : cells->objects()) {
            if (!neighbours.isCommonVideoClipCell(cell.get()))
                continue;
            _RKClip* clip = neighbours.rkClip(cell.get());
            if (!clip)
                continue;
            // Every clip moves the later envelopes on, whether or not it has
            // one of its own: the clips lie end to end in the movie.
            const int32_t clipStart = offset;
            offset += static_cast<int32_t>(RKGetClipPlaybackDuration(clip));
            LMRef<LMArray> markers = neighbours.volumeMarkers(cell.get());
            if (!markers)
                continue;
            LMRef<LMMutableArray> envelope = neighbours.adjustClipMarkers(
                markers.get(), 0, static_cast<int32_t>(clip->outPoint - clip->inPoint), neighbours.volume(cell.get()));
            RKTimeline().adjustClipMarkersForSpeed(envelope.get(), clip);
            for (const LMRef<LMObject>& marker : envelope->objects()) {
                LMRef<LMObject> copy = neighbours.markerWithMarker(marker.get());
                KXRaiseIfNil(copy.get(), "Nil destMarker");
                neighbours.setMarkerLocation(copy.get(), neighbours.markerLocation(copy.get()) + clipStart);
                collected->addObject(copy);
            }
        }
        neighbours.removeRedundantMarkersFromArray(collected.get());
        return createTweenTrackForSoundTrack(soundTrack, collected.get(), name, linkToSoundTrack);
    } catch (...) {
        return nullptr;
    }
}

Track KXKSMovie::createTweenTrackForSoundTrack(Track soundTrack, LMString* name, _RKAudioClip* clip,
                                               bool linkToSoundTrack)
{
    if (!clip)
        return nullptr;
    try {
        KXMovieServices& neighbours = KXMovieNeighbours();
        LMRef<LMArray> markers = clip->volumeMarkers ? LMRef<LMArray>(clip->volumeMarkers) : LMArray::array();
        const int32_t trimmed = clip->trimmedStartFrame;
        LMRef<LMMutableArray> envelope = neighbours.adjustClipMarkers(
            markers.get(), static_cast<int32_t>(clip->inPoint) - trimmed, static_cast<int32_t>(clip->outPoint) - trimmed,
            static_cast<float>(clip->volume) / 256.0f);
        neighbours.bumpLocationsOfMarkersInArray(envelope.get(), trimmed);
        return createTweenTrackForSoundTrack(soundTrack, envelope.get(), name, linkToSoundTrack);
    } catch (...) {
        return nullptr;
    }
}

Track KXKSMovie::createTweenTrackForAllSoundTracksUsingClipCells(LMArray* cells)
{
    const long sounds = soundTrackCount();
    Track first = sounds >= 1 ? soundTrackAtIndex(1) : nullptr;
    if (!first)
        return nullptr;
    Track tween = createTweenTrackForSoundTrack(first, nullptr, cells, true);
    if (tween)
        for (long i = 2; i <= sounds; ++i)
            linkTweenTrack(tween, soundTrackAtIndex(i));
    return tween;
}

Track KXKSMovie::addTweenTrackToFadeSoundTrack(Track soundTrack, int32_t startVolume, int32_t endVolume)
{
    try {
        Track tween = addTweenTrackWithName(nullptr);
        KXRaiseIfNil(tween, "Unable to create tweenTrack");
        addTweenSampleToTrack(tween, 0, GetTrackDuration(soundTrack) / kKXUnitsPerFrame, startVolume, endVolume, false);
        KXRaiseIfErr(linkTweenTrack(tween, soundTrack), "Unable to link tweenTrack and soundTrack");
        return tween;
    } catch (...) {
        return nullptr;
    }
}

void KXKSMovie::expandTweenTracksToAvoidPops()
{
    const long count = tweenTrackCount();
    for (long i = 1; i <= count; ++i)
        expandOneTweenTrackToAvoidPops(tweenTrackAtIndex(i), false);
}

void KXKSMovie::expandOneTweenTrackToAvoidPops(Track tweenTrack, bool extendMovieIfNecessary)
{
    if (!tweenTrack)
        return;
    const int32_t leading = GetTrackOffset(tweenTrack) / kKXUnitsPerFrame;
    if (leading > 0) {
        // The silent ramp goes in front of the first point, which moves back
        // to where it was.
        SetTrackOffset(tweenTrack, 0);
        addTweenSampleToTrack(tweenTrack, 0, leading, 0, 0, false);
    }
    const auto last = static_cast<int32_t>(std::nearbyint(GetTrackDuration(tweenTrack) / 100.0));
    addTweenSampleToTrack(tweenTrack, last, 1, 0, 0, extendMovieIfNecessary);
}

Track KXKSMovie::createTweenTrackForMovieInVideoClip(_RKClip* clip)
{
    if (!clip || !clip->clipCell)
        return nullptr;
    try {
        KXMovieServices& neighbours = KXMovieNeighbours();
        LMObject* cell = clip->clipCell;
        LMRef<LMObject> keep;
        KXKSMovie* movie = KXCellMovieOf(cell, &keep);
        Track sound = movie ? movie->firstSoundTrack() : nullptr;
        LMRef<LMArray> markers = sound ? neighbours.volumeMarkers(cell) : nullptr;
        if (!markers)
            return nullptr;
        auto envelope = LMMutableArray::array();
        for (const LMRef<LMObject>& marker : markers->objects())
            envelope->addObject(neighbours.markerWithMarker(marker.get()));
        neighbours.bumpLocationsOfMarkersInArray(envelope.get(), static_cast<int32_t>(clip->inPoint));
        RKTimeline().adjustClipMarkersForSpeed(envelope.get(), clip);
        neighbours.addEndPointMarkersToArray(envelope.get(), neighbours.volume(cell), static_cast<int32_t>(clip->inPoint),
                                             static_cast<int32_t>(clip->outPoint));
        Track tween = movie->createTweenTrackForSoundTrack(sound, envelope.get(), LMString::string("Tween track").get(),
                                                           true);
        if (tween)
            for (long i = 2; i <= movie->soundTrackCount(); ++i)
                movie->linkTweenTrack(tween, movie->soundTrackAtIndex(i));
        return tween;
    } catch (...) {
        return nullptr;
    }
}

void KXKSMovie::deleteTweenTrack(Track tweenTrack, _RKClip* clip)
{
    if (!tweenTrack || !clip || !clip->clipCell)
        return;
    LMRef<LMObject> keep;
    KXKSMovie* movie = nullptr;
    try {
        movie = KXCellMovieOf(clip->clipCell, &keep);
    } catch (...) {
        return;
    }
    if (!movie || !movie->firstSoundTrack())
        return;
    const long sounds = movie->soundTrackCount();
    for (long i = 1; i <= sounds; ++i)
        SetMediaInputMap(GetTrackMedia(movie->soundTrackAtIndex(i)), nullptr);
    KXRemoveTrackReferencesTo(tweenTrack, kTrackReferenceModifier);
    DisposeMovieTrack(tweenTrack);
}
