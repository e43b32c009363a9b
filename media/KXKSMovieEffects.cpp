// Effects the media framework renders, played on a clip's movie: a copy of
// the clip's picture track feeds an effect track whose one sample is the
// effect description.
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXMovieServices.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoUtils.h"
#include "media/RKDVDrawPort.h"
#include "media/internal/KXMovieSupport.h"
#include "core/RKClip.h"
#include "core/RKClipImport.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTimelineServices.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSModifierTracks.h"

#include <algorithm>
#include <array>

namespace {

// The effect type is read from the first atom of this type, as four big-endian bytes.
constexpr KSAtomType kKXEffectWhatAtom = FourCC("what");
constexpr KSAtomType kKXEffectSourceAtom = FourCC("src ");
constexpr KSAtomType kKXEffectDataSourceType = FourCC("dtst");
// One name used in two places: the source atom of the effect description and the input map of the
// effect track. The two must stay equal, because that match is what feeds the copied picture to
// the effect.
constexpr OSType kKXEffectSourceName = FourCC("srcA");
constexpr TimeScale kKXEffectMinTimeScale = 600;
constexpr uint32_t kKXEffectQuality = 512;

// Adds a child atom with ID 1 whose data is the value in big-endian order, whatever the host's
// byte order; "srcA" is stored as the bytes s, r, c, A. The fixed ID is what lets applyKSEffect
// find the source atom again by ID 1.
OSErr KXInsertFourBytes(KSAtomContainer container, KSAtom parent, KSAtomType type, uint32_t value)
{
    std::array<uint8_t, 4> bytes{};
    KSWriteBE32(bytes.data(), value);
    return KSInsertChild(container, parent, type, 1, 0, 4, bytes.data(), nullptr);
}

// The first enabled track that can send video.
Track KXEffectSourceTrack(Movie movie)
{
    // Track indexes start at one, so the loop includes n.
    for (long i = 1, n = GetMovieTrackCount(movie); i <= n; ++i) {
        Track track = GetMovieIndTrack(movie, i);
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
        if (GetTrackEnabled(track) && type == VideoMediaType)
            return track;
    }
    return nullptr;
}

} // namespace

// Adds two tracks to this movie, a copy of its picture track and an effect track fed by that copy,
// and returns their track IDs. The movie is changed in place, so a caller that wants the effect
// only for a while, as when a clip is appended to a larger movie, must dispose of the tracks by
// these IDs. The handle passed in may gain a source atom. Null means a step failed.
LMRef<LMArray> KXKSMovie::applyKSEffect(Handle effect)
{
    ImageDescriptionHandle description = nullptr;
    KSAtomContainer inputMap = nullptr;
    LMRef<LMArray> result;
    try {
        Movie movie = KSMovie();
        KXRaiseIfNil(movie, "[self KSMovie] == nil");
        KXRaiseIfNil(effect, "Nil effect");
        Track source = KXEffectSourceTrack(movie);
        KXRaiseIfNil(source, "Nil sourceTrack");

        // A description applied before already names its source.
        if (!KSFindChildByID(effect, kParentAtomIsContainer, kKXEffectSourceAtom, 1, nullptr))
            KXRaiseIfErr(KXInsertFourBytes(effect, kParentAtomIsContainer, kKXEffectSourceAtom, kKXEffectSourceName),
                         "KSInsertChild failed");
        const KSAtom what = KSFindChildByIndex(effect, kParentAtomIsContainer, kKXEffectWhatAtom, 1, nullptr);
        // KSGetAtomDataPtr returns a pointer into the container, valid only while it is locked, so
        // the type is copied out before the unlock. The read status is raised only after the
        // unlock; otherwise a failed read would leave the caller's handle locked.
        KXRaiseIfErr(KSLockContainer(effect), "KSLockContainer failed");
        long size = 0;
        Ptr data = nullptr;
        const OSErr read = what ? KSGetAtomDataPtr(effect, what, &size, &data) : paramErr;
        const OSType effectType = read == noErr && size == 4 ? KSReadBE32(reinterpret_cast<uint8_t*>(data)) : 0;
        KXRaiseIfErr(KSUnlockContainer(effect), "KSUnlockContainer failed");
        KXRaiseIfErr(read, "KSGetAtomDataPtr");
        // With a wrong size, say 8 bytes, the read itself succeeds but effectType is 0; this check
        // stops it before a description is made from it.
        KXRaiseIfErr(size == 4 ? noErr : paramErr, "myEffectCodeSize is not expected size");

        // A movie at scale 30 is raised to 600, one at 2500 keeps its scale. This has to precede
        // GetTrackDuration, which counts in movie units: ten seconds are 300 units at 30 but 6000
        // at 600. The raised scale stays on the movie.
        TimeScale scale = std::max<TimeScale>(GetMovieTimeScale(movie), kKXEffectMinTimeScale);
        if (scale != GetMovieTimeScale(movie))
            SetMovieTimeScale(movie, scale);
        const TimeValue duration = GetTrackDuration(source);
        Fixed width = 0, height = 0;
        GetTrackDimensions(source, &width, &height);
        Media sourceMedia = GetTrackMedia(source);
        OSType mediaType = 0;
        GetMediaHandlerDescription(sourceMedia, &mediaType, nullptr, nullptr);

        Track copy = NewMovieTrack(movie, width, height, 0);
        KXRaiseIfErr(copy ? noErr : GetMoviesError(), "NewMovieTrack failed");
        // Both new media use the movie's scale, so the one duration value serves as movie time and
        // as media time without conversion.
        KXRaiseIfNil(NewTrackMedia(copy, mediaType, scale, nullptr, 0), "NewTrackMedia failed");
        KXRaiseIfErr(CopyTrackSettings(source, copy), "CopyTrackSettings failed");
        KXRaiseIfErr(InsertTrackSegment(source, copy, 0, duration, 0), "InsertTrackSegment failed");

        Track effectTrack = NewMovieTrack(movie, width, height, 0);
        KXRaiseIfErr(effectTrack ? noErr : GetMoviesError(), "NewMovieTrack failed");
        // The description stays in memory: written beside the source's
        // samples it would be appended to the clip's media file at every build.
        Media effectMedia = NewTrackMedia(effectTrack, VideoMediaType, scale, nullptr, 0);
        KXRaiseIfNil(effectMedia, "NewTrackMedia failed");
        KXRaiseIfErr(MakeImageDescriptionForEffect(effectType, &description), "MakeImageDescriptionForEffect failed");
        // A pointer taken from a handle, good only for these plain stores; later calls may move
        // the block, so they are given the handle.
        ImageDescription* d = *description;
        d->vendor = kPlatformManufacturer;
        d->temporalQuality = kKXEffectQuality;
        d->spatialQuality = kKXEffectQuality;
        // Track sizes are 16.16 fixed point: 0x02D00000 becomes 720.
        d->width = static_cast<int16_t>(KSFixedToInt(width));
        d->height = static_cast<int16_t>(KSFixedToInt(height));
        KXRaiseIfErr(BeginMediaEdits(effectMedia), "BeginMediaEdits failed");
        // The whole atom container is the sample data, so the source atom must already be in it.
        // One sample spans the full duration, so the effect covers the picture from start to end.
        const OSErr added = AddMediaSample(effectMedia, effect, 0, GetHandleSize(effect), duration,
                                           reinterpret_cast<SampleDescriptionHandle>(description), 1, 0, nullptr);
        // Editing is ended before the status of the add is checked, so a failed add still closes
        // the edit session.
        const OSErr ended = EndMediaEdits(effectMedia);
        KXRaiseIfErr(added, "AddMediaSample failed");
        KXRaiseIfErr(ended, "EndMediaEdits failed");
        KXRaiseIfErr(InsertMediaIntoTrack(effectTrack, 0, 0, duration, KSIntToFixed(1)), "InsertMediaIntoTrack failed");

        // The effect's input: the copy track, by its reference index.
        long inputID = 0;
        KXRaiseIfErr(AddTrackReference(effectTrack, copy, kTrackReferenceModifier, &inputID),
                     "AddTrackReference failed");
        KXRaiseIfErr(KSNewAtomContainer(&inputMap), "KSNewAtomContainer failed");
        KSAtom input = 0;
        // The reference index becomes the ID of the input atom; that ties this map entry to the
        // copy track.
        KXRaiseIfErr(KSInsertChild(inputMap, kParentAtomIsContainer, kTrackModifierInput,
                                   static_cast<KSAtomID>(inputID), 0, 0, nullptr, &input),
                     "KSInsertChild failed");
        KXRaiseIfErr(KXInsertFourBytes(inputMap, input, kTrackModifierType, VideoMediaType), "KSInsertChild failed");
        KXRaiseIfErr(KXInsertFourBytes(inputMap, input, kKXEffectDataSourceType, kKXEffectSourceName),
                     "KSInsertChild failed");
        KXRaiseIfErr(SetMediaInputMap(effectMedia, inputMap), "SetMediaInputMap failed");

        auto ids = LMMutableArray::array();
        // IDs rather than indexes, since indexes shift when tracks are removed. The copy comes
        // first, then the effect.
        ids->addObject(LMNumber::numberWithInteger(GetTrackID(copy)));
        ids->addObject(LMNumber::numberWithInteger(GetTrackID(effectTrack)));
        result = ids;
    } catch (const LMException&) {
        // Tracks made before the failure stay in the movie.
        result = nullptr;
    }
    // Reached after success and after a caught failure alike; null means the object was not made
    // yet.
    if (description)
        DisposeHandle(reinterpret_cast<Handle>(description));
    if (inputMap)
        KSDisposeAtomContainer(inputMap);
    return result;
}

// Works on the movie held by the clip's cell, not on this object, and leaves the new tracks in it.
// A clip without an effect and a failed step both give null.
LMRef<LMArray> KXKSMovie::applyKSEffectToMovieInVideoClip(_RKClip* clip)
{
    if (!clip || !clip->effectHandle)
        return nullptr;
    try {
        KXRaiseIfNil(clip->clipCell, "Nil clipCell");
        // The reference keeps the movie alive while the raw pointer below is used.
        LMRef<LMObject> keep = RKTimeline().cellMovie(clip->clipCell);
        auto* movie = dynamic_cast<KXKSMovie*>(keep.get());
        KXRaiseIfNil(movie, "Nil clipMovie");
        LMRef<LMArray> ids = movie->applyKSEffect(clip->effectHandle);
        KXRaiseIfNil(ids.get(), "Nil arrayOfNewTrackIDs");
        KXRaiseIfNot(ids->count() > 0, "Empty arrayOfNewTrackIDs");
        return ids;
    } catch (const LMException&) {
        return nullptr;
    }
}

// Draws the monitor movie's frame at the playhead into an offscreen port, compresses it and has it
// written as a still clip of the default length. Null means either a failure or no monitor movie.
_RKClip* KXKSMovie::writeCurrentFrameAsStillClip()
{
    KXVideoUtils* utils = KXVideoFactory::utils();
    // Declared outside the try blocks so that both exits can release whatever was made.
    RKDVDrawPort* port = nullptr;
    Ptr buffer = nullptr;
    _RKClip* clip = nullptr;
    try {
        try {
            KXRaiseIfNil(utils, "Nil videoUtils");
            const int32_t frames = RKGetDefaultStillFrames();
            port = utils->initDrawPort();
            KXRaiseIfNil(port, "Nil drawPort");
            const int32_t frame =
                RKIsShelfSelection() ? RKTimeline().playHeadRelativeToSelection() : RKTimeline().KXGetPlayHead();
            LMRef<KXKSMovie> monitor = KXMovieNeighbours().monitorMovie();
            if (monitor && monitor->KSMovie()) {
                utils->drawMovieFrameIntoPort(monitor->KSMovie(), frame, port->world, false);
                buffer = RKNewPtr(utils->getBufferSizeNeededForCompression(GetGWorldPixMap(port->world)));
                utils->compressPort(&port, buffer);
                const uint8_t format = RKGetProjectVideoFormat();
                // These formats take the DV writer, which needs only the compressed buffer;
                // another one, such as 3, goes to the movie writer, which also gets the port.
                if (format == 1 || format == 2 || format == 5 || format == 6)
                    clip = RKWriteStillIntoDVClip(buffer, frames, nullptr);
                else
                    clip = RKWriteStillIntoMovieClip(buffer, port, frames, nullptr);
                clip->clipFlags |= kRKClipNonInterlaced;
            }
        } catch (const RKException& failure) {
            // Raised again as a media error, which the outer handler catches, so core failures
            // share its cleanup.
            KXRaiseIfErr(paramErr, failure.errorMessage ? failure.errorMessage : "RKException");
        }
    } catch (...) {
        RKDisposePtrRef(&buffer);
        if (port)
            utils->cleanupDrawPort(&port, nullptr);
        if (clip)
            DisposeClip(clip);
        return nullptr;
    }
    RKDisposePtrRef(&buffer);
    if (port)
        utils->cleanupDrawPort(&port, nullptr);
    return clip;
}
