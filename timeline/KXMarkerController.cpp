/*
 * Edits marker arrays in place so that an envelope still fits its clip after the clip's range has
 * changed. The range operations share one order: read the level at each new edge while the old
 * markers are still there, cut what lies outside, then close the edge with a marker of the level
 * read. If no marker is left, the level moves into the clip's own volume field, or a ramp is
 * built. Video locations count from the in point and audio locations from the trimmed start frame.
 * The remaining functions answer edge levels, rescale locations for speed or replace an envelope
 * with fades.
 */
#include "timeline/KXMarkerController.h"

#include "timeline/KXMarker.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"

namespace {

// The record keeps volume as an integer in steps of 1/256, so 256 reads as 1.0 and 128 as 0.5.
float clipVolumeOf(int16_t volume)
{
    return static_cast<float>(volume) / 256.0f;
}

// The cast cuts the fraction off: 0.3 gives 76.8, is stored as 76 and reads back as 0.296875. The
// result must fit 16 signed bits, so the level has to stay below 128.0.
int16_t storedVolume(float volume)
{
    return static_cast<int16_t>(volume * 256.0f);
}

void deselect(LMMutableArray* markers)
{
    KXMarker::deselectMarkersInArray(markers, true);
}

// The audio in-and-out steps over the range [start, end]; a missing array
// counts as empty and stays missing.
void keepAudioRange(_RKAudioClip* clip, int32_t start, int32_t end)
{
    LMMutableArray* markers = clip->volumeMarkers;
    const float volume = clipVolumeOf(clip->volume);
    // Both levels are read before anything is removed, because the markers that shape the envelope
    // at an edge may lie outside it.
    const float startVolume = KXMarker::volumeAtLocation(start, markers, volume);
    const float endVolume = KXMarker::volumeAtLocation(end, markers, volume);
    KXMarker::removeMarkersBeforeLocation(markers, start);
    KXMarker::removeMarkersAfterLocation(markers, end);
    KXMarker::addMissingStartMarkerToArray(markers, start, startVolume);
    KXMarker::addMissingEndMarkerToArray(markers, end, endVolume);
    // Markers that remain describe the range completely, so the clip's own volume is left as it
    // was.
    if (markers && markers->count() != 0)
        return;
    // With no marker left, equal edge levels mean one flat level, which the clip volume can hold.
    // A missing array can hold no ramp either, so the start level is stored even when the two
    // differ.
    if (startVolume == endVolume || !markers)
        clip->volume = storedVolume(startVolume);
    else
        KXMarker::rampEmptyMarkerArray(markers, startVolume, endVolume, end);
}

// With an in point of 150 and a trimmed start frame of 100, the audible range starts at marker
// location 50.
int32_t audioStart(const _RKAudioClip* clip)
{
    return static_cast<int32_t>(clip->inPoint - clip->trimmedStartFrame);
}

int32_t audioEnd(const _RKAudioClip* clip)
{
    return static_cast<int32_t>(clip->outPoint - clip->trimmedStartFrame);
}

bool hasNoSound(const _RKClip* clip)
{
    return RKIsRenderingClip(clip) || RKIsBlackClip(clip) || clip->kind == kRKStillClip;
}

} // namespace

void KXMarkerController::adjustVolumeMarkersForNewInPoint(_RKClip* clip, int64_t oldInPoint)
{
    LMMutableArray* markers = clip->volumeMarkers;
    if (!markers || markers->count() == 0 || clip->inPoint == oldInPoint)
        return;
    deselect(markers);
    // Moving the in point from 100 to 130 shifts by -30, so a marker at 50 lands on 20 and stays
    // over the same media frame. The level at 0 can only be read after this shift.
    KXMarker::bumpLocationsOfMarkersInArray(markers, static_cast<int32_t>(oldInPoint - clip->inPoint));
    const float volume = KXMarker::volumeAtLocation(0, markers, clipVolumeOf(clip->volume));
    KXMarker::removeMarkersBeforeLocation(markers, 0);
    KXMarker::addMissingStartMarkerToArray(markers, 0, volume);
    clip->volume = storedVolume(volume);
}

void KXMarkerController::adjustVolumeMarkersForNewOutPoint(_RKClip* clip, int64_t oldOutPoint)
{
    LMMutableArray* markers = clip->volumeMarkers;
    if (!markers || markers->count() == 0 || clip->outPoint == oldOutPoint)
        return;
    deselect(markers);
    const auto length = static_cast<int32_t>(clip->outPoint - clip->inPoint);
    const float volume = KXMarker::volumeAtLocation(length, markers, clipVolumeOf(clip->volume));
    KXMarker::removeMarkersAfterLocation(markers, length);
    KXMarker::addMissingEndMarkerToArray(markers, length, volume);
    // While markers remain they carry the level, and the clip volume is untouched. This differs
    // from the in point case, which stores the new level every time it changes the array.
    if (markers->count() == 0)
        clip->volume = storedVolume(volume);
}

void KXMarkerController::adjustVolumeMarkersForInOutPointsOfAudioClip(_RKAudioClip* clip)
{
    keepAudioRange(clip, audioStart(clip), audioEnd(clip));
}

void KXMarkerController::cropVolumeMarkersForAudioClip(_RKAudioClip* clip, int32_t oldTrimmedStartFrame)
{
    deselect(clip->volumeMarkers);
    // The shift must come first, since the range below is given in the new coordinates. A trimmed
    // start going from 100 to 140 moves the markers by -40. The range kept is the whole trimmed
    // piece, not just the part between the in and out points.
    KXMarker::bumpLocationsOfMarkersInArray(clip->volumeMarkers, oldTrimmedStartFrame - clip->trimmedStartFrame);
    keepAudioRange(clip, 0, clip->trimmedEndFrame - clip->trimmedStartFrame);
}

void KXMarkerController::splitVolumeMarkers(_RKAudioClip* startClip, _RKAudioClip* endClip)
{
    if (!startClip->volumeMarkers || !endClip->volumeMarkers)
        return;
    // Both halves begin with the full envelope and are cut to their own range at the end. Whatever
    // the end clip held is discarded, and it receives copies so that shifting its markers leaves
    // the start clip's alone.
    endClip->volumeMarkers->removeAllObjects();
    for (size_t i = 0; i < startClip->volumeMarkers->count(); ++i)
        endClip->volumeMarkers->addObject(KXMarkerAt(startClip->volumeMarkers, i)->copy());
    // Rebases the copies onto the end clip's own trimmed start: with starts of 100 and 250 they
    // move by -150.
    KXMarker::bumpLocationsOfMarkersInArray(endClip->volumeMarkers,
                                            startClip->trimmedStartFrame - endClip->trimmedStartFrame);
    deselect(startClip->volumeMarkers);
    deselect(endClip->volumeMarkers);
    adjustVolumeMarkersForInOutPointsOfAudioClip(startClip);
    adjustVolumeMarkersForInOutPointsOfAudioClip(endClip);
}

float KXMarkerController::startingVolumeOfRKClip(const _RKClip* clip)
{
    if (hasNoSound(clip))
        return KXNoVolume;
    const LMMutableArray* markers = clip->volumeMarkers;
    // Only a marker exactly at frame 0 sets the starting level. If the first marker comes later,
    // the clip volume holds until then.
    if (markers && markers->count() != 0 && KXMarkerAt(markers, 0)->location() == 0)
        return KXMarkerAt(markers, 0)->volume();
    return clipVolumeOf(clip->volume);
}

float KXMarkerController::endingVolumeOfRKClip(const _RKClip* clip)
{
    if (hasNoSound(clip))
        return KXNoVolume;
    const LMMutableArray* markers = clip->volumeMarkers;
    if (markers && markers->count() != 0)
        return KXMarkerAt(markers, markers->count() - 1)->volume();
    return clipVolumeOf(clip->volume);
}

float KXMarkerController::endingVolumeOfClipBeforeRKClip(const _RKClip* clip)
{
    if (!clip || !clip->prev)
        return KXNoVolume;
    return endingVolumeOfRKClip(static_cast<const _RKClip*>(clip->prev));
}

float KXMarkerController::startingVolumeOfClipAfterRKClip(const _RKClip* clip)
{
    if (!clip || !clip->next)
        return KXNoVolume;
    return startingVolumeOfRKClip(static_cast<const _RKClip*>(clip->next));
}

void KXMarkerController::adjustClipMarkersForSpeed(LMMutableArray* markers, const _RKClip* clip)
{
    if (!markers || clip->clipSpeed == 0.0f)
        return;
    // The locations are overwritten, so a second call on the same array would convert them twice.
    for (size_t i = 0; i < markers->count(); ++i) {
        KXMarker* marker = KXMarkerAt(markers, i);
        marker->setLocation(RKMediaToPlaybackFrames(marker->location(), clip));
    }
}

void KXMarkerController::removeCroppedVolumeMarkersFromAllAudioClips()
{
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item; item = item->next)
        adjustVolumeMarkersForInOutPointsOfAudioClip(static_cast<_RKAudioClip*>(item));
}

void KXMarkerController::adjustMarkersForFades(_RKClip* videoClip, _RKAudioClip* audioClip, bool fadeIn,
                                               bool fadeOut, int32_t fadeInFrames, int32_t fadeOutFrames)
{
    if ((!videoClip && !audioClip) || (!fadeIn && !fadeOut))
        return;
    LMMutableArray* markers = nullptr;
    int32_t first = 0;
    int32_t last = 0;
    float volume = 0.0f;
    // When both clips are given the video clip is used and the audio clip is ignored.
    if (videoClip) {
        if (RKIsBlackClip(videoClip) || videoClip->kind == kRKStillClip || RKIsTitleOverBlack(videoClip) ||
            videoClip->kind == kRKPanZoomClip)
            return;
        markers = videoClip->volumeMarkers;
        last = static_cast<int32_t>(videoClip->outPoint - videoClip->inPoint);
        volume = clipVolumeOf(videoClip->volume);
    } else {
        markers = audioClip->volumeMarkers;
        // Audio fades sit at the edges of the audible part, so the first frame can be above 0,
        // while a video range starts at 0.
        first = audioStart(audioClip);
        last = audioEnd(audioClip);
        volume = clipVolumeOf(audioClip->volume);
    }
    if (!markers)
        return;
    adjustMarkerArrayForFades(markers, fadeIn, fadeOut, fadeInFrames, fadeOutFrames, first, last, volume);
}

void KXMarkerController::adjustMarkerArrayForFades(LMMutableArray* markers, bool fadeIn, bool fadeOut,
                                                   int32_t fadeInFrames, int32_t fadeOutFrames, int32_t firstFrame,
                                                   int32_t lastFrame, float clipVolume)
{
    if (!markers || (!fadeIn && !fadeOut))
        return;
    markers->removeAllObjects();
    const int32_t length = lastFrame - firstFrame;
    // Fades that do not fit together give up about half the overlap each. With length 100 and
    // fades of 80 and 60 the overlap is 40, so the fade in becomes 60 and the fade out 100 - 60 -
    // 1 = 39, starting at frame 61. With length 10 and fades of 30 and 5 the fade in becomes 18,
    // nothing is left for the fade out and it is dropped.
    if (fadeIn && fadeOut && fadeInFrames + fadeOutFrames > length) {
        const int32_t half = (fadeInFrames + fadeOutFrames - length) / 2;
        fadeInFrames -= half;
        fadeOutFrames = length - fadeInFrames - 1;
        if (fadeOutFrames <= 0) {
            fadeOutFrames = 0;
            fadeOut = false;
        }
    }
    if (fadeIn) {
        markers->addObject(LMMake<KXMarker>(firstFrame, 0.0f, kKXMarkerRampStart | kKXMarkerHidden));
        const int32_t end = firstFrame + fadeInFrames;
        // A fade longer than the range is cut at its last frame, so the full level is still
        // reached inside the clip.
        markers->addObject(LMMake<KXMarker>(end < lastFrame ? end : lastFrame, clipVolume, 0u));
    }
    if (fadeOut) {
        const int32_t start = lastFrame - fadeOutFrames;
        markers->addObject(
            LMMake<KXMarker>(start > firstFrame ? start : firstFrame, clipVolume, kKXMarkerRampStart | kKXMarkerHidden));
        markers->addObject(LMMake<KXMarker>(lastFrame, 0.0f, 0u));
    }
}
