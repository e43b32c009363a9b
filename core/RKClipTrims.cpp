// Trimming a clip at either end, putting back the pieces of neighbouring
// clips that a transition, title or rendered clip replaced, undoing a
// filter, and deleting the selected clips of a list into the trash.
#include "core/RKClipTrims.h"
#include "core/RKEditCommandSteps.h"

#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipThumbnails.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKEditSurgery.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"

#include <cstdlib>
#include <vector>

namespace {

// Options of the frame mapping: apply the speed, apply the reverse, and
// count the end frame in.
constexpr int32_t kMapPlayedEnd = 1 | 2 | 4;

bool isGenerated(const _RKClip* clip)
{
    return clip->kind == kRKBlackClip || clip->kind == kRKStillClip || RKClipHasColorFlag(clip);
}

bool hasFilter(const _RKClip* clip)
{
    return clip->filteredClips != nullptr;
}

int64_t mediaLength(const _RKClip* clip)
{
    return clip->outPoint - clip->inPoint;
}

// The three refusals that both trims share: no change, a clip of one frame
// or less, or longer than the clip can be.
bool trimAllowed(_RKClip* clip, int32_t mediaFrames, int64_t newLength)
{
    return mediaFrames != 0 && newLength > 1 && newLength <= RKGetClipMaxLength(clip);
}

// The length test above mixes played and media frames, as the trim always
// did; at a speed other than normal it lets through trims that leave less
// than two played frames, or none. The trimmed clip must keep two.
bool keepsTwoFrames(const _RKClip* clip, int64_t inPoint, int64_t outPoint)
{
    return outPoint - inPoint > 0 && RKMediaToPlaybackFrames(static_cast<int32_t>(outPoint - inPoint), clip) > 1;
}

// A piece's media frame at a played frame, read as the clip that kept it
// plays: a piece of a reversed clip is read reversed.
int32_t pieceFrame(_RKClip* piece, int64_t playedFrame, bool readReversed)
{
    if (!readReversed)
        return RKClipFrameToMediaFrameEx(piece, playedFrame, kMapPlayedEnd);
    piece->reverseDirection = 1;
    int32_t frame = 0;
    try {
        frame = RKClipFrameToMediaFrameEx(piece, playedFrame, kMapPlayedEnd);
    } catch (...) {
        piece->reverseDirection = 0;
        throw;
    }
    piece->reverseDirection = 0;
    return frame;
}

bool continues(int32_t a, int32_t b)
{
    return std::abs(a - b) <= 1;
}

bool joinsBefore(_RKClip* piece, _RKClip* before, const _RKClip* replacing, bool reversed)
{
    if (before == nullptr || piece->clipFileRef != before->clipFileRef)
        return false;
    if (!(before->clipFlags & kRKClipEatenByFilter) && replacing->framesTakenBefore == 0)
        return false;
    if (RKIsBlackOrStillClip(before))
        return true;
    const int32_t end = RKClipFrameToMediaFrameEx(before, RKGetClipPlaybackDuration(before), kMapPlayedEnd);
    return continues(end, pieceFrame(piece, 0, reversed));
}

bool joinsAfter(_RKClip* piece, _RKClip* after, const _RKClip* replacing, bool reversed)
{
    if (after == nullptr || piece->clipFileRef != after->clipFileRef)
        return false;
    if (!(after->clipFlags & kRKClipEatenByFilter) && replacing->framesTakenAfter == 0)
        return false;
    if (RKIsBlackOrStillClip(after) || RKGetProjectRepairFlag())
        return true;
    const int32_t end = pieceFrame(piece, RKGetClipPlaybackDuration(piece), reversed);
    return continues(end, RKClipFrameToMediaFrameEx(after, 0, kMapPlayedEnd));
}

// The clip grows by frames at its played end.
void growAtEnd(_RKClip* clip, int64_t frames)
{
    if (clip->reverseDirection)
        RKChangeClipInPoint(clip, clip->inPoint - frames);
    else
        RKChangeClipOutPoint(clip, clip->outPoint + frames);
}

// The clip grows by frames at its played start, not past its media's start.
void growAtStart(_RKClip* clip, int64_t frames)
{
    if (clip->reverseDirection) {
        RKChangeClipOutPoint(clip, clip->outPoint + frames);
        return;
    }
    const auto inPoint = static_cast<int32_t>(clip->inPoint - frames);
    RKChangeClipInPoint(clip, inPoint < 0 ? 0 : inPoint);
}

void afterJoin(_RKClip* grown)
{
    RKMakeClipThumbnail(grown);
    RKDrawClipThumbnail(grown);
    if (!RKHasDependentNeighbour(grown))
        grown->clipFlags &= ~kRKClipEatenByFilter;
}

// Audio pinned to a replacing clip that is taken away goes back to the clip
// it was pinned to before.
void restoreOriginalPins(const _RKClip* replacing)
{
    RKRestoreOriginalPinsContext pins{replacing->uniqueID, 0};
    RKForEachAudioClip(nullptr, RKRestoreOriginalPinsStep, false, &pins);
    if (pins.count > 0)
        RKRefreshAudioPins();
}

void unpinFromClip(_RKClip* clip)
{
    RKForEachAudioClip(nullptr, RKUnpinFromClipStep, false, clip);
}

// The trash takes the clip over; a clip it did not take is freed, since it
// is in no list any more.
void toTrash(_RKClip* clip)
{
    try {
        RKShell().KXTrashAddVideoClip(clip);
    } catch (...) {
        DisposeClip(clip);
        throw;
    }
}

} // namespace

int16_t RKTrimClipLeft(_RKClip* clip, int32_t frames)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    const int32_t m = RKClipPlaybackToMediaFrames(clip, frames);
    if (!trimAllowed(clip, m, RKGetClipPlaybackDuration(clip) - m))
        return 0;
    int64_t inPoint = clip->inPoint;
    int64_t outPoint = clip->outPoint;
    if (clip->reverseDirection) {
        // A reversed clip starts playing at its media's end.
        outPoint = clip->outPoint - m;
        if (clip->clipFileRef == nullptr || outPoint > RKUpdateClipMediaTime(clip))
            return 0;
    } else if (isGenerated(clip) && clip->inPoint + m < 0 && m < 0) {
        outPoint = clip->outPoint - m;
    } else if (m < 0 && -static_cast<int64_t>(m) > clip->inPoint) {
        if (clip->inPoint == 0)
            return 0;
        inPoint = 0;
    } else {
        inPoint = clip->inPoint + m;
        if (inPoint < 0)
            return 0;
    }
    if (!keepsTwoFrames(clip, inPoint, outPoint))
        return 0;
    if (outPoint != clip->outPoint)
        RKChangeClipOutPoint(clip, outPoint);
    else
        RKChangeClipInPoint(clip, inPoint);
    KXResetClipMovie(clip);
    RKMakeClipThumbnail(clip);
    return 1;
}

int16_t RKTrimClipRight(_RKClip* clip, int32_t frames)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    const int32_t m = RKClipPlaybackToMediaFrames(clip, frames);
    if (!trimAllowed(clip, m, RKGetClipPlaybackDuration(clip) + m))
        return 0;
    int64_t inPoint = clip->inPoint;
    int64_t outPoint = clip->outPoint;
    if (clip->reverseDirection) {
        inPoint = clip->inPoint - m;
        if (inPoint < 0)
            return 0;
    } else if (isGenerated(clip)) {
        outPoint = clip->outPoint + m;
    } else {
        outPoint = clip->outPoint + m;
        if (outPoint < 0 || clip->clipFileRef == nullptr || outPoint > RKUpdateClipMediaTime(clip))
            return 0;
    }
    if (!keepsTwoFrames(clip, inPoint, outPoint))
        return 0;
    if (inPoint != clip->inPoint)
        RKChangeClipInPoint(clip, inPoint);
    else
        RKChangeClipOutPoint(clip, outPoint);
    // The first frame did not move: the thumbnail stays.
    KXResetClipMovie(clip);
    return 1;
}

void RKRestoreReplacedClips(_RKClip** list, _RKClip* clip, bool dropWhileRepairing, bool mark)
{
    if (list == nullptr || clip == nullptr)
        RKThrowArgumentFailure();
    if (hasFilter(clip)) {
        clip = RKRevertFilterClip(list, clip, false);
        if (clip == nullptr)
            return;
    }
    _RKClip* before = static_cast<_RKClip*>(clip->prev);
    _RKClip* after = RKNextClipInList(clip);
    int16_t position = RKGetListItemIndex(*list, clip);
    if (mark)
        clip->runtimeState.flags |= kRKClipPiecesRestored;
    const bool reversed = clip->reverseDirection != 0;
    const bool repairing = RKGetProjectRepairFlag() != 0;

    const uint32_t pieces = RKCountListItems(clip->replacedClips);
    for (uint32_t index = 0; clip->replacedClips != nullptr; ++index) {
        _RKClip* piece = clip->replacedClips;
        RKRemoveListItem(&clip->replacedClips, piece);
        const bool firstPiece = index == 0;
        const bool lastPiece = index + 1 == pieces;
        const bool testBefore = firstPiece || (reversed && lastPiece);
        const bool testAfter = lastPiece || (reversed && firstPiece);
        const bool joinBefore = testBefore && joinsBefore(piece, before, clip, reversed);
        const bool joinAfter = testAfter && joinsAfter(piece, after, clip, reversed);
        const int64_t length = mediaLength(piece);
        _RKClip* grown = nullptr;
        if (joinBefore && joinAfter) {
            growAtEnd(before, length + mediaLength(after));
            RKRemoveClipFromList(list, after);
            DisposeClip(after);
            after = nullptr;
            grown = before;
        } else if (joinBefore) {
            growAtEnd(before, length);
            grown = before;
        } else if (joinAfter) {
            growAtStart(after, length);
            grown = after;
        }
        if (grown != nullptr) {
            DisposeClip(piece);
            afterJoin(grown);
        } else if (repairing && dropWhileRepairing) {
            DisposeClip(piece);
        } else {
            RKInsertListItemAt(list, piece, position);
            ++position;
        }
    }
    restoreOriginalPins(clip);
}

_RKClip* RKRevertFilterClip(_RKClip** list, _RKClip* clip, bool toTrashToo)
{
    if (list == nullptr || clip == nullptr)
        RKThrowArgumentFailure();
    const bool listed = RKListContainsItem(*list, clip);
    _RKClip* predecessor = listed ? static_cast<_RKClip*>(clip->prev) : nullptr;
    _RKClip* unfiltered = clip->filteredClips;
    if (unfiltered != nullptr)
        RKRemoveListItem(&clip->filteredClips, unfiltered);
    if (listed)
        RKRemoveClipFromList(list, clip);
    if (unfiltered != nullptr) {
        RKInsertListItemAfter(list, unfiltered, predecessor);
        unfiltered->selected = clip->selected;
    }
    if (toTrashToo)
        toTrash(clip);
    return unfiltered;
}

void RKRemoveReplacingClip(_RKClip** list, _RKClip* clip, bool toTrashToo)
{
    RKRestoreReplacedClips(list, clip, true, false);
    if (RKListContainsItem(*list, clip))
        RKRemoveClipFromList(list, clip);
    if (toTrashToo)
        toTrash(clip);
}

void RKDeleteSelectedClips(_RKClip** list)
{
    if (list == nullptr || *list == nullptr)
        RKThrowArgumentFailure();
    auto* first = static_cast<_RKClip*>(RKGetFirstSelectedListItem(*list));
    auto* last = static_cast<_RKClip*>(RKGetLastSelectedListItem(*list));
    if (first == nullptr)
        return;
    for (_RKClip* each = first; each != nullptr; each = each == last ? nullptr : RKNextClipInList(each))
        if (each->selected)
            KXResetClipMovie(each);

    // Putting kept pieces back may join a neighbour into the clip before it
    // and free it, so the ends of the selection are looked up again after
    // each removal instead of being kept.
    const auto selectedEnds = [list, &first, &last] {
        first = static_cast<_RKClip*>(RKGetFirstSelectedListItem(*list));
        last = static_cast<_RKClip*>(RKGetLastSelectedListItem(*list));
        return first != nullptr;
    };
    auto* before = static_cast<_RKClip*>(first->prev);
    _RKClip* after = RKNextClipInList(last);
    if (before != nullptr && before->kind == kRKTransitionClip && RKTransitionNeedsClipAfter(before))
        RKRemoveReplacingClip(list, before, true);
    if (RKListContainsItem(*list, after) && after->kind == kRKTransitionClip && RKTransitionNeedsClipBefore(after))
        RKRemoveReplacingClip(list, after, true);
    if (!selectedEnds())
        return;

    const auto isTransitionNeeding = [](_RKClip* clip, bool (*needs)(_RKClip*)) {
        return clip->kind == kRKTransitionClip && needs(clip);
    };
    if (first->replacedClips != nullptr &&
        ((first->framesTakenBefore > 0 && !first->reverseDirection) ||
         isTransitionNeeding(first, RKTransitionNeedsClipBefore))) {
        RKRemoveReplacingClip(list, first, true);
        if (!selectedEnds())
            return;
    }
    if (last == first && !hasFilter(last) && last->replacedClips != nullptr && last->framesTakenBefore == 0 &&
        ((last->framesTakenAfter > 0 && !last->reverseDirection) ||
         isTransitionNeeding(last, RKTransitionNeedsClipAfter))) {
        RKRemoveReplacingClip(list, last, true);
        if (!selectedEnds())
            return;
    }

    std::vector<_RKClip*> doomed;
    for (_RKClip* each = first; each != nullptr; each = each == last ? nullptr : RKNextClipInList(each))
        if (each->selected || each == last)
            doomed.push_back(each);
    for (_RKClip* clip : doomed) {
        if (!hasFilter(clip)) {
            unpinFromClip(clip);
            RKRemoveClipFromList(list, clip);
            toTrash(clip);
            continue;
        }
        _RKClip* copy = RKCopyClip(clip);
        try {
            if (_RKClip* unfiltered = RKRevertFilterClip(list, clip, true)) {
                RKCopyClipAttributes(copy, unfiltered);
                if (clip == last) {
                    unfiltered->shelfX = copy->shelfX;
                    unfiltered->shelfY = copy->shelfY;
                }
            }
        } catch (...) {
            DisposeClip(copy);
            throw;
        }
        DisposeClip(copy);
    }
}

void RKJoinNeighbouringGaps(_RKClip** list)
{
    if (list == nullptr)
        return;
    _RKClip* clip = *list;
    while (clip != nullptr) {
        auto* next = static_cast<_RKClip*>(clip->next);
        if (next != nullptr && RKIsBlackClip(clip) && RKIsBlackClip(next)) {
            const int32_t played = RKGetClipPlaybackDuration(next);
            RKSetClipOutPoint(clip, clip->outPoint + RKClipPlaybackToMediaFrames(clip, played));
            KXResetClipMovie(clip);
            unpinFromClip(next);
            RKRemoveClipFromList(list, next);
            DisposeClip(next);
            continue; // the grown gap may meet another one
        }
        clip = next;
    }
}
