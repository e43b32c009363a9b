/*
 * Moves chapter markers between two forms: media frames counted from each clip's in point, and
 * absolute played frames of a whole clip list. Extracting empties the clips' arrays, so the
 * markers are back in the clips only after the result is applied. Both directions walk the list in
 * order and add up played lengths to know where each clip starts. The remaining methods filter,
 * shift or divide the markers of single clips when these are trimmed, split or slowed.
 */
#include "timeline/KXChapterMarkerController.h"

#include "timeline/KXChapterMarker.h"

#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"

#include <cmath>

namespace {

_RKClip* nextClip(const _RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

int32_t playedLength(const _RKClip* clip)
{
    return static_cast<int32_t>(RKGetClipPlaybackDuration(clip));
}

// A marker inside the clip's media plays inside the clip: rounding to played
// frames can put the last media frames of a fast clip at its played length,
// which is the next clip's first frame.
int32_t playedOffsetInClip(int32_t location, const _RKClip* clip)
{
    // A temporary marker carries the location so that the conversion is the one in
    // getLocationOfMarker.
    const int32_t played = KXChapterMarkerController::getLocationOfMarker(
        KXChapterMarker::chapterMarkerAtLocation(location, nullptr).get(), clip);
    const int32_t length = playedLength(clip);
    // If the last media frame of a clip that plays 5 frames converts to 5, the answer is 4.
    // Locations outside the media are not pulled in, and a played length of 0 is excluded because
    // it would give -1.
    if (location >= 0 && location < RKGetClipDuration(const_cast<_RKClip*>(clip)) && length > 0 && played >= length)
        return length - 1;
    return played;
}

} // namespace

int32_t KXChapterMarkerController::getLocationOfMarker(const KXChapterMarker* marker, const _RKClip* clip)
{
    // A speed of 0 without reversal leaves the location as it is; a reversed clip is converted
    // even at speed 0.
    if (clip->clipSpeed == 0.0f && !clip->reverseDirection)
        return marker->location();
    return RKMediaToPlaybackFrames(marker->location(), clip);
}

int32_t KXChapterMarkerController::mediaLocationForPlayedOffset(int32_t played, const _RKClip* clip)
{
    // At rate 0.5 played frame 5 gives 2.5, rounded up to 3; at rate 1.5 it gives 7.5, cut to 7.
    const float rate = RKGetClipSpeedFactor(clip);
    const float product = static_cast<float>(played) * rate;
    return static_cast<int32_t>(rate < 1.0f ? std::ceil(product) : std::trunc(product));
}

LMRef<LMMutableArray> KXChapterMarkerController::extractChapterMarkersFromClipList(_RKClip* first)
{
    if (!first)
        return nullptr;
    // From here on the result is an array, empty when no clip has markers; nil is answered only
    // for a missing list.
    auto absolute = LMMutableArray::array();
    int32_t start = 0;
    for (_RKClip* clip = first; clip; clip = nextClip(clip)) {
        if (LMMutableArray* markers = clip->chapterMarkers; markers && markers->count() != 0) {
            for (size_t i = 0; i < markers->count(); ++i) {
                const KXChapterMarker* marker = KXChapterMarkerAt(markers, i);
                LMRef<KXChapterMarker> copy = marker->copy();
                // The played offset, so that the frame is where the movie
                // shows it; the media location comes back exactly on apply.
                copy->mLocation = static_cast<int32_t>(static_cast<uint32_t>(start) +
                                                       static_cast<uint32_t>(playedOffsetInClip(marker->location(), clip)));
                copy->mExtractedFrom = marker->location();
                absolute->addObject(copy);
            }
            // Emptied only after every marker was copied, since the loop above reads this same
            // array.
            markers->removeAllObjects();
        }
        // Clips without markers count too, or later markers would land too early. The sums are
        // made unsigned because signed overflow is undefined.
        start = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(playedLength(clip)));
    }
    // A clip's own array need not be in order; apply walks frames in order.
    KXChapterMarker::sortChapterMarkerArray(absolute.get());
    return absolute;
}

void KXChapterMarkerController::applyChapterMarkers(const LMArray* markers, _RKClip* first)
{
    if (!markers || markers->count() == 0 || !first)
        return;
    // One index runs through the markers while the clips advance, so the markers must be in
    // ascending order, as extracting leaves them.
    size_t next = 0;
    int32_t start = 0;
    for (_RKClip* clip = first; clip && next < markers->count(); clip = nextClip(clip)) {
        const int32_t end = start + playedLength(clip);
        while (next < markers->count()) {
            const KXChapterMarker* marker = KXChapterMarkerAt(markers, next);
            // A damaged marker before the list's start has no clip: it alone
            // is dropped, not every marker sorted after it.
            if (marker->location() < 0) {
                ++next;
                continue;
            }
            // The end is exclusive: with clips playing 100 and 50 frames, a marker at 100 stops
            // the first clip's loop and becomes offset 0 of the second.
            if (marker->location() < start || marker->location() >= end)
                break;
            const int32_t played = marker->location() - start;
            int32_t location = mediaLocationForPlayedOffset(played, clip);
            // Many media frames of a fast clip play as one frame: the one the
            // marker was extracted from is given back when it still plays there.
            if (marker->mExtractedFrom && playedOffsetInClip(*marker->mExtractedFrom, clip) == played)
                location = *marker->mExtractedFrom;
            // The clip gets a copy, so the caller's array stays unchanged. The remembered location
            // is cleared because the copy counts media frames again. Suppose media frame 7 of a
            // double-speed clip was extracted as played offset 3: conversion alone gives 6, but
            // the remembered 7 is what goes back.
            if (clip->chapterMarkers) {
                LMRef<KXChapterMarker> copy = marker->copy();
                copy->mLocation = location;
                copy->mExtractedFrom.reset();
                clip->chapterMarkers->addObject(copy);
            }
            ++next;
        }
        // Clip starts move forward, so a marker that lies before this one cannot belong to a later
        // clip. This ends the walk when the markers are out of order.
        if (next < markers->count() && KXChapterMarkerAt(markers, next)->location() < start)
            return;
        start = end;
    }
}

void KXChapterMarkerController::adjustChapterMarkers(const LMArray* markers, LMMutableArray* output, int64_t inPoint,
                                                     int64_t outPoint, int64_t inAdjust)
{
    if (!markers || markers->count() == 0 || !output)
        return;
    // With in point 30, out point 100 and a shift of 10, the length is 70: a marker at 15 becomes
    // 5 and is kept, one at 5 becomes -5 and one at 80 becomes 70, and both are left out. Kept
    // copies are appended to whatever output already holds.
    const int64_t length = outPoint - inPoint;
    for (size_t i = 0; i < markers->count(); ++i) {
        LMRef<KXChapterMarker> copy = KXChapterMarkerAt(markers, i)->copy();
        if (inAdjust != 0)
            copy->setLocation(static_cast<int32_t>(static_cast<uint32_t>(copy->location()) -
                                                   static_cast<uint32_t>(inAdjust)));
        const int64_t location = copy->location();
        if (location >= 0 && location < length)
            output->addObject(copy);
    }
}

void KXChapterMarkerController::splitChapterMarkers(const LMArray* markers, int32_t splitLocation,
                                                    LMMutableArray* first, LMMutableArray* second)
{
    if (!markers || markers->count() == 0)
        return;
    for (size_t i = 0; i < markers->count(); ++i) {
        const KXChapterMarker* marker = KXChapterMarkerAt(markers, i);
        // Split at 50, a marker at 49 goes to the first array and one at 50 to the second.
        // Locations are not shifted, so the second array still counts from the original in point.
        // Either array may be null, and its markers are then not copied.
        LMMutableArray* destination = marker->location() < splitLocation ? first : second;
        if (destination)
            destination->addObject(marker->copy());
    }
}

void KXChapterMarkerController::removeBadChapterMarkersFromClipList(_RKClip* first)
{
    for (_RKClip* clip = first; clip; clip = nextClip(clip)) {
        LMMutableArray* markers = clip->chapterMarkers;
        // Only clips with a speed factor below 1 are examined; markers of others stay untouched.
        if (!markers || markers->count() == 0 || !(RKGetClipSpeedFactor(clip) < 1.0f))
            continue;
        const int64_t mediaLength = RKGetClipDuration(clip);
        // Runs backwards so that a removal does not move the markers still to be checked.
        for (size_t i = markers->count(); i-- > 0;)
            if (static_cast<int64_t>(KXChapterMarkerAt(markers, i)->location()) > mediaLength)
                markers->removeObjectAtIndex(i);
    }
}

void KXChapterMarkerController::removeBadChapterMarkers()
{
    // Needs an open project, as the pointer is used unchecked. Timeline and shelf clips are
    // separate lists, and each is walked.
    _RKProject* project = RKGetProject();
    removeBadChapterMarkersFromClipList(project->timelineClips);
    removeBadChapterMarkersFromClipList(project->shelfClips);
}
