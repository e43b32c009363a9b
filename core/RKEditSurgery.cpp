// The list operations the edit commands are built from: copying and
// deleting a range of played frames, inserting copies after an anchor,
// filling a stretch with copies, and the audio helpers of the edits.
#include "core/RKEditSurgery.h"
#include "core/RKEditCommandSteps.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipThumbnails.h"
#include "core/RKClipTiming.h"
#include "core/RKClipTrims.h"
#include "core/RKException.h"
#include "core/RKFileUtilities.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "platform/loom/foundation/LMArray.h"

#include <algorithm>

namespace {

int64_t surgeryPlayedLength(const _RKClip* clip)
{
    return RKGetClipPlaybackDuration(clip);
}

int32_t mediaFrames(const _RKClip* clip, int64_t playedFrames)
{
    return RKClipPlaybackToMediaFrames(clip, static_cast<int32_t>(playedFrames));
}

// The clips and offsets at the two ends of a range. A range that reaches
// past the list's end ends on the list's last frame.
struct RangeEnds {
    _RKClip* startClip = nullptr;
    int32_t startOffset = -1;
    _RKClip* endClip = nullptr;
    int32_t endOffset = -1;
};

RangeEnds findRangeEnds(_RKClip* first, const _RKFrameSelection& range)
{
    RangeEnds ends;
    ends.startClip = RKFindClipAtFrame(first, range.startFrame, &ends.startOffset);
    if (ends.startClip == nullptr)
        return ends;
    ends.endClip = RKFindClipAtFrame(first, range.endFrame, &ends.endOffset);
    if (ends.endClip == nullptr) {
        ends.endClip = static_cast<_RKClip*>(RKGetLastListItem(first));
        ends.endOffset = static_cast<int32_t>(surgeryPlayedLength(ends.endClip) - 1);
    }
    return ends;
}

// Takes a clip out of the list (with its kept pieces put back when asked)
// and frees it.
void removeAndFree(_RKClip** list, _RKClip* clip, bool restorePieces)
{
    if (restorePieces)
        RKRemoveReplacingClip(list, clip, false);
    else
        RKRemoveClipFromList(list, clip);
    DisposeClip(clip);
}

// A fresh copy for pasting: new identifiers, no chapter markers, selected,
// with a thumbnail.
_RKClip* pasteCopyOf(_RKClip* source, int32_t volume)
{
    _RKClip* copy = RKDuplicateClip(source);
    try {
        if (copy->chapterMarkers != nullptr && copy->chapterMarkers->count() != 0) {
            LMMutableArray* empty = KXNewMutableArray();
            KXReleaseObject(copy->chapterMarkers);
            copy->chapterMarkers = empty;
        }
        copy->selected = 1;
        if (volume != -1)
            copy->volume = static_cast<int16_t>(volume);
        RKRemakeClipThumbnail(copy);
    } catch (...) {
        DisposeClip(copy);
        throw;
    }
    return copy;
}

int32_t mediaOffsetInside(const _RKClip* clip, int32_t playedOffset)
{
    const int64_t last = clip->outPoint - clip->inPoint - 1;
    const int32_t offset = mediaFrames(clip, playedOffset);
    return static_cast<int32_t>(offset > last ? (last < 0 ? 0 : last) : offset);
}

// The shortest media length, at most mostMedia, that plays `played` frames
// at the clip's speed. Mapping played frames to media frames and back
// rounds twice, so the plain mapping can play one frame fewer or more; an
// edit that keeps or copies a number of played frames keeps exactly that
// many where the speed allows it (a slowed clip plays only some lengths:
// then the nearest, the shorter of two as near).
int64_t mediaLengthPlaying(const _RKClip* clip, int64_t played, int64_t mostMedia)
{
    if (played <= 0 || mostMedia <= 0)
        return 0;
    const auto playedBy = [clip](int64_t length) { return RKMediaToPlaybackFrames(static_cast<int32_t>(length), clip); };
    int64_t length = std::clamp<int64_t>(mediaFrames(clip, played), 0, mostMedia);
    while (length < mostMedia && playedBy(length) < played)
        ++length;
    while (length > 0 && playedBy(length - 1) >= played)
        --length;
    // Where no length plays exactly that many, the nearest one that plays
    // fewer counts as well as the one that plays more.
    if (length > 0 && playedBy(length) != played && played - playedBy(length - 1) <= playedBy(length) - played)
        --length;
    return length;
}

} // namespace

int64_t RKKeepPlayedFrames(_RKClip* clip, int64_t played, bool atPlayedStart)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    const int64_t kept = mediaLengthPlaying(clip, played, clip->outPoint - clip->inPoint);
    if (atPlayedStart != (clip->reverseDirection != 0))
        RKChangeClipOutPoint(clip, clip->inPoint + kept);
    else
        RKChangeClipInPoint(clip, clip->outPoint - kept);
    return kept;
}

namespace {

int64_t keepPlayedFrames(_RKClip* clip, int64_t played, bool atPlayedStart)
{
    return RKKeepPlayedFrames(clip, played, atPlayedStart);
}

// A clip that an edit left playing no frame (at a speed other than normal
// a range can cover all of a clip's media while missing one of its played
// frames, or leave media too short to play one) leaves the list. Answers
// whether it did.
bool freeIfEmpty(_RKClip** list, _RKClip* clip)
{
    if (clip->outPoint - clip->inPoint > 0 && surgeryPlayedLength(clip) > 0)
        return false;
    removeAndFree(list, clip, false);
    return true;
}

// Takes played frames first..last (R of them) out of one clip: all of it,
// its head, its tail, or the middle, which splits it in two. What stays
// plays the clip's played length less R frames where the speed allows it.
void deleteInsideClip(_RKClip** list, _RKClip* clip, int32_t first, int32_t last, int64_t rangeLength,
                      bool restorePieces)
{
    const bool reversed = clip->reverseDirection != 0;
    const int64_t played = surgeryPlayedLength(clip);
    const int64_t keptTotal = played - rangeLength;
    bool head = first == 0;
    bool tail = last >= played - 1;
    if (head && tail) {
        removeAndFree(list, clip, restorePieces);
        return;
    }
    if (!head && !tail) {
        // A reversed clip is split so that the new part holds its first
        // played frames, the media's last ones, as the split command does.
        const int32_t cut = reversed ? first - 1 : first;
        if (RKSplitKeepsBothParts(clip, cut)) {
            _RKClip* part = RKSplitClip(clip, cut);
            try {
                if (!reversed) {
                    // part plays from the range's start: its tail stays.
                    keepPlayedFrames(part, keptTotal - surgeryPlayedLength(clip), false);
                    if (part->outPoint - part->inPoint <= 0 || surgeryPlayedLength(part) <= 0) {
                        DisposeClip(part);
                        return;
                    }
                    RKInsertListItemAfter(list, part, clip);
                } else {
                    // part plays first; clip plays from the range's start.
                    keepPlayedFrames(clip, keptTotal - surgeryPlayedLength(part), false);
                    RKDisposeClipThumbnail(clip);
                    RKInsertListItemAfter(list, part, clip->prev);
                    freeIfEmpty(list, clip);
                }
            } catch (...) {
                if (!RKListContainsItem(*list, part))
                    DisposeClip(part);
                throw;
            }
            return;
        }
        // No media lies on one side of the range's start: it is a head or a tail.
        const bool nothingBefore = (RKMediaSplitPoint(clip, cut) <= clip->inPoint) != reversed;
        head = nothingBefore;
        tail = !nothingBefore;
    }
    keepPlayedFrames(clip, keptTotal, !head);
    if (freeIfEmpty(list, clip))
        return;
    if (head)
        RKRemakeClipThumbnail(clip);
}

} // namespace

void RKCopyFrameRangeInto(_RKFrameSelection* range, _RKClip** source, _RKClip** destination)
{
    if (range == nullptr || source == nullptr || destination == nullptr)
        RKThrowArgumentFailure();
    if (!range->isValid)
        return;
    const RangeEnds ends = findRangeEnds(*source, *range);
    if (ends.startClip == nullptr)
        RKThrowArgumentFailure();
    _RKClip* previousLast = static_cast<_RKClip*>(RKGetLastListItem(*destination));
    RKCopyClipRangeInto(*source, destination, ends.startClip, ends.endClip);
    // The copies are trimmed, not whatever the destination held before.
    _RKClip* firstCopy = previousLast != nullptr ? RKNextClipInList(previousLast) : *destination;
    _RKClip* lastCopy = static_cast<_RKClip*>(RKGetLastListItem(*destination));
    // The copies play exactly the selected frames where the speed allows
    // it, as the delete of the same range takes exactly those away.
    if (firstCopy == lastCopy) {
        if (ends.endOffset < 0 || ends.endOffset >= surgeryPlayedLength(firstCopy) || ends.endOffset < ends.startOffset)
            return;
        const int64_t in0 = firstCopy->inPoint;
        const int64_t out0 = firstCopy->outPoint;
        const int64_t length = mediaLengthPlaying(firstCopy, ends.endOffset - ends.startOffset + 1, out0 - in0);
        const int64_t skipped = std::min<int64_t>(mediaOffsetInside(firstCopy, ends.startOffset), out0 - in0 - length);
        if (!firstCopy->reverseDirection) {
            RKChangeClipInPoint(firstCopy, in0 + skipped);
            RKChangeClipOutPoint(firstCopy, in0 + skipped + length);
        } else {
            RKChangeClipOutPoint(firstCopy, out0 - skipped);
            RKChangeClipInPoint(firstCopy, out0 - skipped - length);
        }
        RKWidenToOnePlayedFrame(firstCopy, in0, out0, true);
        return;
    }
    const int64_t firstIn0 = firstCopy->inPoint;
    const int64_t firstOut0 = firstCopy->outPoint;
    keepPlayedFrames(firstCopy, surgeryPlayedLength(firstCopy) - ends.startOffset, false);
    RKWidenToOnePlayedFrame(firstCopy, firstIn0, firstOut0, false);
    const int64_t lastIn0 = lastCopy->inPoint;
    const int64_t lastOut0 = lastCopy->outPoint;
    keepPlayedFrames(lastCopy, ends.endOffset + 1, true);
    RKWidenToOnePlayedFrame(lastCopy, lastIn0, lastOut0, true);
}

void RKDeleteFrameRange(_RKFrameSelection* range, _RKClip** list, bool restoreReplacedPieces,
                        bool deleteBorderingTransitions)
{
    if (range == nullptr || list == nullptr)
        RKThrowArgumentFailure();
    if (!range->isValid)
        return;
    const RangeEnds ends = findRangeEnds(*list, *range);
    // A range that starts past the list's end holds nothing to delete.
    if (ends.startClip == nullptr)
        return;
    _RKClip* startClip = ends.startClip;
    _RKClip* endClip = ends.endClip;
    KXResetClipMovie(startClip);
    KXResetClipMovie(endClip);

    if (deleteBorderingTransitions) {
        auto* before = static_cast<_RKClip*>(startClip->prev);
        if (RKIsTransitionClip(before) && before->framesTakenAfter > 0 && ends.startOffset == 0)
            removeAndFree(list, before, false);
        _RKClip* after = RKNextClipInList(endClip);
        if (RKIsTransitionClip(after) && after->framesTakenBefore > 0 && ends.endOffset == surgeryPlayedLength(endClip) - 1)
            removeAndFree(list, after, false);
    }

    const int64_t rangeLength = static_cast<int64_t>(range->endFrame) - range->startFrame + 1;
    if (startClip == endClip) {
        if (ends.endOffset < ends.startOffset)
            RKThrowArgumentFailure();
        deleteInsideClip(list, startClip, ends.startOffset, ends.endOffset, rangeLength, restoreReplacedPieces);
        return;
    }

    for (_RKClip* clip = startClip; clip != nullptr;) {
        _RKClip* next = RKNextClipInList(clip);
        if (clip == startClip) {
            if (ends.startOffset == 0) {
                removeAndFree(list, clip, restoreReplacedPieces);
            } else {
                keepPlayedFrames(clip, ends.startOffset, true);
                freeIfEmpty(list, clip);
            }
        } else if (clip == endClip) {
            if (ends.endOffset >= surgeryPlayedLength(clip) - 1) {
                removeAndFree(list, clip, restoreReplacedPieces);
                return;
            }
            keepPlayedFrames(clip, surgeryPlayedLength(clip) - ends.endOffset - 1, false);
            if (freeIfEmpty(list, clip))
                return;
            if (!RKIsRenderingSourceClip(clip))
                RKRemakeClipThumbnail(clip);
            return;
        } else {
            removeAndFree(list, clip, restoreReplacedPieces);
        }
        // Kept pieces put back may have joined and freed the next clip.
        if (!RKListContainsItem(*list, next) || !RKListContainsItem(*list, endClip))
            return;
        clip = next;
    }
}

void RKWidenToOnePlayedFrame(_RKClip* clip, int64_t in0, int64_t out0, bool atPlayedEnd)
{
    bool moveOut = atPlayedEnd != (clip->reverseDirection != 0);
    for (int tries = 0; RKGetClipPlaybackDuration(clip) < 1;) {
        if (moveOut && clip->outPoint < out0) {
            RKChangeClipOutPoint(clip, clip->outPoint + 1);
        } else if (!moveOut && clip->inPoint > in0) {
            RKChangeClipInPoint(clip, clip->inPoint - 1);
        } else {
            if (++tries > 1)
                return;
            moveOut = !moveOut;
        }
    }
}

bool RKCanInsertAfterClip(_RKClip* anchor)
{
    if (anchor == nullptr)
        return true;
    if (anchor->kind == kRKTransitionClip && anchor->framesTakenAfter > 0)
        return false;
    const _RKClip* after = RKNextClipInList(anchor);
    return !(RKIsTransitionClip(after) && after->framesTakenBefore >= 1);
}

void RKInsertClipCopiesAfter(_RKClip* source, _RKClip** destination, _RKClip* anchor, int32_t volume)
{
    if (destination == nullptr)
        RKThrowArgumentFailure();
    _RKProject* project = RKGetProject();
    const bool shelf = destination == &project->shelfClips;
    for (_RKClip* each = source; each != nullptr; each = RKNextClipInList(each)) {
        _RKClip* copy = pasteCopyOf(each, volume);
        try {
            if (shelf) {
                if (anchor != nullptr && (anchor->shelfX != 0 || anchor->shelfY != 0)) {
                    copy->shelfX = anchor->shelfX;
                    copy->shelfY = anchor->shelfY;
                    KXShelfPushDisplaceAfterPoint(&copy->shelfX, &copy->shelfY);
                } else {
                    KXShelfFirstFreeCell(&copy->shelfX, &copy->shelfY);
                }
            }
            RKInsertListItemAfter(destination, copy, anchor);
        } catch (...) {
            DisposeClip(copy);
            throw;
        }
        if (shelf)
            KXNotifyListChangedAddedItem(destination, copy);
        anchor = copy;
    }
}

void RKFillWithClipCopies(_RKClip* source, bool repeat, int32_t frameBudget, _RKClip* anchor, bool mute,
                          int32_t volume)
{
    if (source == nullptr)
        return;
    _RKClip** timeline = &RKGetProject()->timelineClips;
    const int32_t copyVolume = mute ? 0 : volume;
    int64_t total = 0;
    int64_t totalAtPassStart = 0;
    for (_RKClip* current = source;;) {
        _RKClip* copy = pasteCopyOf(current, copyVolume);
        try {
            RKInsertListItemAfter(timeline, copy, anchor);
        } catch (...) {
            DisposeClip(copy);
            throw;
        }
        // The budget is in played frames: a copy at another speed counts
        // what it plays, and the last one is cut to play what is left.
        const int64_t length = surgeryPlayedLength(copy);
        total += length;
        if (total > frameBudget) {
            const int64_t excess = total - frameBudget;
            if (excess < length)
                keepPlayedFrames(copy, length - excess, true);
            if (excess >= length || surgeryPlayedLength(copy) <= 0) {
                RKRemoveClipFromList(timeline, copy);
                DisposeClip(copy);
            }
            return;
        }
        anchor = copy;
        current = RKNextClipInList(current);
        if (current == nullptr) {
            // A source with no frames would be repeated for ever.
            if (!repeat || total == totalAtPassStart)
                return;
            totalAtPassStart = total;
            current = source;
        }
    }
}

int32_t RKCountAudioClipsUsingFile(_RKAudioClip* clip)
{
    if (clip == nullptr || clip->clipFile == nullptr)
        return 0;
    int32_t count = 0;
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item != nullptr; item = item->next) {
        if (!RKIsAudioClipItem(item))
            continue;
        const auto* other = static_cast<const _RKAudioClip*>(item);
        if (other->clipFile != nullptr && RKFLRefsEqual(&other->clipFile->fileRef, &clip->clipFile->fileRef))
            ++count;
    }
    return count;
}

void RKInvalidateWaveformIfUnshared(_RKAudioClip* clip)
{
    if (RKCountAudioClipsUsingFile(clip) == 1)
        KXPostWaveformInvalidated(reinterpret_cast<uintptr_t>(clip));
}

void RKCropAudioClipList(_RKAudioClip* first)
{
    const double frameRate = RKMediaLayer().KXGetVideoFrameRate();
    for (_RKListBaseItem* item = first; item != nullptr; item = item->next) {
        if (!item->selected || !RKIsAudioClipItem(item))
            continue;
        auto* clip = static_cast<_RKAudioClip*>(item);
        const int32_t oldTrimmedStart = clip->trimmedStartFrame;
        clip->trimmedStartFrame = static_cast<int32_t>(clip->inPoint);
        clip->trimmedEndFrame = static_cast<int32_t>(clip->outPoint);
        clip->durationSeconds = static_cast<double>(clip->outPoint - clip->inPoint) / frameRate;
        KXCropVolumeMarkersForAudioClip(clip, oldTrimmedStart);
    }
}
