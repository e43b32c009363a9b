// How long a clip plays and which media frame shows at a moment, under speed
// and reverse. Every rate step is single precision and rounds half to even,
// because the lengths stored in projects were made that way.
#include "core/RKClipTiming.h"

#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kClipTimingModule = "core/RKClipTiming.cpp";

enum : int32_t {
    kMapApplySpeed = 1,
    kMapApplyReverse = 2,
    kMapEndInclusive = 4,
};

constexpr uint8_t kNudgeUndoKind = 6;

const _RKClip* nextClip(const _RKClip* clip)
{
    return static_cast<const _RKClip*>(clip->next);
}

// Black clips and stills have no media offset: their points only measure a length.
bool hasNoMediaOffset(const _RKClip* clip)
{
    return RKIsBlackClip(clip) || clip->kind == kRKStillClip;
}


int32_t roundedToInt(float value)
{
    return static_cast<int32_t>(std::rintf(value));
}

// Whole seconds of frames: the integer part, plus one for any fraction.
int32_t framesRoundedUp(double frames)
{
    const double rate = RKMediaLayer().KXGetVideoFrameRate();
    if (frames == 0.0 || frames > rate * 60.0)
        frames = std::trunc(rate * 10.0);
    auto whole = static_cast<int32_t>(frames);
    if (frames - static_cast<double>(whole) != 0.0)
        ++whole;
    return whole;
}

// How far a nudge left may shrink the black clip before the nudged clip
// (delta below 0): as asked, unless that would leave it media that plays no
// frame; then less, down to 0 when it cannot shrink at all. Shrinking it to
// nothing is fine where the nudge takes it away (in the timeline).
int32_t nudgeKeepingAFrame(const _RKClip* black, int32_t delta, bool canVanish)
{
    const int64_t length = black->outPoint - black->inPoint;
    int64_t kept = std::max<int64_t>(length + delta, 0);
    if (kept == 0 && canVanish)
        return static_cast<int32_t>(-length);
    // Every speed plays a few media frames as at least one, so this ends soon.
    while (kept < length && RKMediaToPlaybackFrames(static_cast<int32_t>(kept), black) < 1)
        ++kept;
    return static_cast<int32_t>(kept - length);
}

} // namespace

float RKGetClipSpeedFactor(const _RKClip* clip)
{
    RKAssertNotNull(clip, "core/RKClipTiming.cpp", __LINE__);
    const float speed = clip->clipSpeed;
    if (speed > 0.0f)
        return 1.0f + speed;
    if (speed < 0.0f)
        return 1.0f / (1.0f - speed);
    return 1.0f;
}

int32_t RKMediaToPlaybackFrames(int32_t mediaFrames, const _RKClip* clip)
{
    RKAssertNotNull(clip, "core/RKClipTiming.cpp", __LINE__);
    const float speed = clip->clipSpeed;
    // Rounded half to even in single precision, as every stored length was.
    if (speed > 0.0f)
        return static_cast<int32_t>(std::rintf(static_cast<float>(mediaFrames) / (1.0f + speed)));
    if (speed < 0.0f)
        return static_cast<int32_t>(std::rintf(static_cast<float>(mediaFrames) * (1.0f - speed)));
    return mediaFrames;
}

int32_t RKPlaybackToMediaFrames(int32_t playedFrames, const _RKClip* clip)
{
    RKAssertNotNull(clip, kClipTimingModule, __LINE__);
    const float speed = clip->clipSpeed;
    const auto n = static_cast<float>(playedFrames);
    // One fused multiply-add, so that n × s + n rounds once.
    if (speed > 0.0f)
        return roundedToInt(std::fmaf(n, speed, n));
    if (speed < 0.0f)
        return roundedToInt(n / (1.0f - speed));
    return playedFrames;
}

int32_t RKClipPlaybackToMediaFrames(const _RKClip* clip, int32_t playedFrames)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    return RKPlaybackToMediaFrames(playedFrames, clip);
}

int64_t RKGetClipPlaybackDuration(const _RKClip* clip)
{
    if (clip == nullptr)
        return 0;
    return RKMediaToPlaybackFrames(static_cast<int32_t>(clip->outPoint - clip->inPoint), clip);
}

int32_t RKGetClipListDuration(const _RKClip* first)
{
    int32_t total = 0;
    for (const _RKClip* clip = first; clip != nullptr; clip = nextClip(clip))
        total += static_cast<int32_t>(RKGetClipPlaybackDuration(clip));
    return total;
}

int64_t RKGetClipListDuration64(const _RKClip* first)
{
    int64_t total = 0;
    for (const _RKClip* clip = first; clip != nullptr; clip = nextClip(clip))
        total += RKGetClipPlaybackDuration(clip);
    return total;
}

bool RKListHasSpeedOrReverse(const _RKClip* first)
{
    for (const _RKClip* clip = first; clip != nullptr; clip = nextClip(clip))
        if (RKGetClipSpeedFactor(clip) != 1.0f || clip->reverseDirection)
            return true;
    return false;
}

int32_t RKClipFrameToMediaFrameEx(const _RKClip* clip, int64_t clipFrame, int32_t options)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    const auto in = static_cast<int32_t>(clip->inPoint);
    const auto out = static_cast<int32_t>(clip->outPoint);
    const bool reversed = clip->reverseDirection != 0;
    auto frame = static_cast<int32_t>(clipFrame);
    if (options & kMapApplySpeed)
        frame = RKPlaybackToMediaFrames(frame, clip);
    if ((options & kMapApplyReverse) && reversed)
        frame = (out - in) - frame;
    if (!hasNoMediaOffset(clip))
        frame += in;
    // A reversed clip plays from the frame before its out point.
    if (!(options & kMapEndInclusive) && reversed)
        frame -= 1;
    if (reversed) {
        if (frame < in)
            frame = in;
    } else if (!(options & kMapEndInclusive) && frame == out) {
        frame = out - 1;
    }
    return frame;
}

int32_t RKClipFrameToMediaFrame(const _RKClip* clip, int64_t clipFrame)
{
    return RKClipFrameToMediaFrameEx(clip, clipFrame, kMapApplySpeed | kMapApplyReverse);
}

int32_t RKMediaFrameToClipFrameEx(const _RKClip* clip, int64_t mediaFrame, int32_t options)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    const auto in = static_cast<int32_t>(clip->inPoint);
    const auto out = static_cast<int32_t>(clip->outPoint);
    auto frame = static_cast<int32_t>(mediaFrame);
    if (!hasNoMediaOffset(clip))
        frame -= in;
    if (options & kMapApplySpeed)
        frame = RKMediaToPlaybackFrames(frame, clip);
    if ((options & kMapApplyReverse) && clip->reverseDirection)
        frame = (out - in) - frame;
    return frame;
}

int32_t RKMediaFrameToClipFrame(const _RKClip* clip, int64_t mediaFrame)
{
    return RKMediaFrameToClipFrameEx(clip, mediaFrame, kMapApplySpeed | kMapApplyReverse);
}

_RKClip* RKFindClipAtFrame(_RKClip* first, int32_t frame, int32_t* offset)
{
    if (offset != nullptr)
        *offset = -1;
    int32_t start = 0;
    for (_RKClip* clip = first; clip != nullptr; clip = static_cast<_RKClip*>(clip->next)) {
        const int32_t end = start + static_cast<int32_t>(RKGetClipPlaybackDuration(clip));
        if (end > frame) {
            if (offset != nullptr)
                *offset = frame - start;
            return clip;
        }
        start = end;
    }
    return nullptr;
}

int64_t RKGetFramePositionInList(_RKClip* first, _RKClip* clip, int64_t offset, bool usePlayedLengths)
{
    int64_t position = 0;
    for (const _RKClip* each = first; each != nullptr; each = nextClip(each)) {
        const int64_t length =
            usePlayedLengths ? RKGetClipPlaybackDuration(each) : each->outPoint - each->inPoint;
        if (each == clip)
            return offset > length ? -1 : position + offset;
        position += length;
    }
    return -1;
}

int64_t RKGetClipStartFrame(_RKClip* first, _RKClip* clip, int64_t offset)
{
    return RKGetFramePositionInList(first, clip, offset, true);
}

int32_t RKGetDefaultStillFrames()
{
    const double seconds = RKShell().KXPrefsDefaultStillDuration();
    return framesRoundedUp(seconds * RKMediaLayer().KXGetVideoFrameRate());
}

int32_t RKClampStillFrames(double frames)
{
    return framesRoundedUp(frames);
}

int32_t RKGetDefaultPanZoomFrames()
{
    const double seconds = RKShell().KXPrefsDefaultPanZoomDuration();
    return framesRoundedUp(std::trunc(seconds * RKMediaLayer().KXGetVideoFrameRate()));
}

int32_t RKGetMaxStillFrames()
{
    return static_cast<int32_t>(RKMediaLayer().KXGetVideoFrameRate() * 60.0);
}

_RKClip* RKSplitClip(_RKClip* clip, int32_t clipFrame)
{
    RKAssertNotNull(clip, kClipTimingModule, __LINE__);
    if (RKIsRenderingClip(clip))
        RKThrowFailure(kRKBadArgumentFailure, 0, "Can't do Edit operation on a rendering clip", "UNKNOWN MODULE");
    switch (clip->kind) {
    case kRKFileClip:
    case kRKTitleClip:
    case kRKStillClip:
    case kRKBlackClip:
    case kRKPanZoomClip:
        break;
    default:
        RKThrowArgumentFailure();
    }
    int32_t splitPoint = RKClipFrameToMediaFrameEx(clip, clipFrame, kMapApplySpeed | kMapApplyReverse);
    if (hasNoMediaOffset(clip))
        splitPoint += static_cast<int32_t>(clip->inPoint);

    LMMutableArray* before = KXNewMutableArray();
    LMMutableArray* after = nullptr;
    LMMutableArray* oldMarkers = clip->chapterMarkers;
    _RKClip* copy = nullptr;
    // The copy must not take the chapter markers along: each piece gets its share.
    clip->chapterMarkers = nullptr;
    try {
        after = KXNewMutableArray();
        copy = RKCopyClip(clip);
        RKRenumberClip(copy);
        if (oldMarkers != nullptr)
            KXSplitChapterMarkers(oldMarkers, clipFrame, before, after);
    } catch (...) {
        // Nothing was changed yet: the clip gets its own markers back.
        clip->chapterMarkers = oldMarkers;
        KXReleaseObject(before);
        KXReleaseObject(after);
        if (copy != nullptr)
            DisposeClip(copy);
        throw;
    }
    clip->chapterMarkers = before;
    KXReleaseObject(copy->chapterMarkers);
    copy->chapterMarkers = after;
    KXReleaseObject(oldMarkers);
    try {
        copy->thumb = 0;
        copy->shelfX = -1;
        copy->shelfY = -1;
        LMRef<LMString> name = KXNextClipName(clip->name);
        RKSetClipName(name.get(), copy);
        RKChangeClipOutPoint(clip, splitPoint);
        RKChangeClipInPoint(copy, splitPoint);
    } catch (...) {
        DisposeClip(copy);
        throw;
    }
    return copy;
}

int16_t RKNudgeSelectedClip(int32_t delta, _RKSelection* selection, bool noUndo)
{
    if (selection == nullptr || selection->firstSelectedItem == nullptr)
        return 1;
    return RKNudgeClip(delta, static_cast<_RKClip*>(selection->firstSelectedItem), noUndo, true);
}

int16_t RKNudgeClip(int32_t delta, _RKClip* clip, bool noUndo, bool movePlayHead)
{
    if (clip == nullptr)
        return 1;
    auto* before = static_cast<_RKClip*>(clip->prev);
    const bool cannotMove = (clip->kind == kRKTransitionClip && clip->framesTakenBefore > 0) || RKIsBlackClip(clip) ||
                            (before != nullptr && before->kind == kRKTransitionClip && before->framesTakenAfter > 0);

    // Moving left needs the black clip before the clip to shrink: without
    // one the nudge answers 1 and leaves the undo stack as it was.
    if (!cannotMove && delta < 0 && !RKIsBlackClip(before))
        return 1;
    // Nor may the black clip be left with media that plays no frame (at a
    // speed other than normal, or outside the timeline where it is never
    // taken away): it stops at the last length that still plays one, and
    // when that is the length it has, it cannot shrink at all.
    if (!cannotMove && delta < 0) {
        delta = nudgeKeepingAFrame(before, delta, RKListContainsItem(RKGetProject()->timelineClips, before));
        if (delta == 0)
            return 1;
    }
    // A run of nudges undoes as one step, unless something can be redone:
    // the nudge then records its own step, which ends the redo history.
    if (!noUndo && !RKUndoStepJoins(kNudgeUndoKind))
        RKRecordUndoStep(kNudgeUndoKind);
    if (cannotMove)
        return 0;

    _RKProject* project = RKGetProject();
    _RKClip* black = nullptr;
    if (RKIsBlackClip(before)) {
        black = before;
    } else {
        black = RKMediaLayer().KXCreateSpecialClip(kRKBlackClip);
        RKAssertNotNull(black, kClipTimingModule, __LINE__);
        try {
            RKChangeClipOutPoint(black, 0);
            RKSetClipName(KXLocalizedString("kInterfaceBlack").get(), black);
            RKInsertListItemAfter(&project->timelineClips, black, before);
        } catch (...) {
            DisposeClip(black);
            throw;
        }
    }

    black->outPoint += static_cast<int64_t>(delta);
    KXResetClipMovie(black);
    if (movePlayHead)
        RKTimeline().KXSetPlayHead(RKTimeline().KXGetPlayHead() + delta);
    // A piece of a split black clip starts past 0: it shrinks to nothing at
    // its in point, never to a negative length.
    if (black->outPoint < black->inPoint)
        black->outPoint = black->inPoint;
    if (black->outPoint == black->inPoint && RKListContainsItem(project->timelineClips, black)) {
        RKRemoveListItem(&project->timelineClips, black);
        DisposeClip(black);
    }
    return 0;
}
