/*
 * Holds the steps that edit commands run before they change a clip list. Some only answer: where a
 * split falls, whether both parts would survive it, whether a selected clip is rendering, and
 * which list a selection means. Others act through the interface state or the shell, by leaving
 * camera mode or showing an alert. Going on with the edit or dropping it is left to the caller.
 */
#include "core/RKEditCommandSteps.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKInterfaceState.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKShellServices.h"

namespace {

constexpr int16_t kLocksCancelAnswer = 2;
// Frame mapping options: speed and reverse applied.
constexpr int32_t kMapPlayed = 1 | 2;

} // namespace

int64_t RKMediaSplitPoint(const _RKClip* clip, int32_t clipFrame)
{
    int64_t point = RKClipFrameToMediaFrameEx(clip, clipFrame, kMapPlayed);
    // For these clips the mapped frame is taken as an offset from the in point, so it is added to
    // make the result comparable with both points.
    if (RKIsBlackOrStillClip(clip))
        point += clip->inPoint;
    return point;
}

bool RKSplitKeepsBothParts(const _RKClip* clip, int32_t clipFrame)
{
    const int64_t point = RKMediaSplitPoint(clip, clipFrame);
    // With points 100 and 200, a split at 100 or 200 is refused, while 101 goes on to the test of
    // its parts of 1 and 99 media frames.
    if (point <= clip->inPoint || point >= clip->outPoint)
        return false;
    // At a speed other than normal a part of one media frame can play none.
    const auto plays = [clip](int64_t mediaFrames) {
        return RKMediaToPlaybackFrames(static_cast<int32_t>(mediaFrames), clip) >= 1;
    };
    return plays(point - clip->inPoint) && plays(clip->outPoint - point);
}

void RKLeaveCameraModeForEdit()
{
    RKStopActiveRecording();
    RKSetCameraMode(0);
}

bool RKListHasSelectedRenderingClip(_RKClip* first)
{
    for (_RKClip* clip = first; clip != nullptr; clip = static_cast<_RKClip*>(clip->next))
        if (clip->selected && (clip->runtimeState.flags & kRKClipRendering))
            return true;
    return false;
}

void RKRefuseRenderingClips()
{
    RKShell().KXAlertWithMessageKey(1, "kAlertCantOperateOnRenderingClips", false);
}

RKAudioLockAnswer RKAskAboutAudioLocks(int16_t editKind)
{
    if (!RKCheckAudioLocksForEdit(editKind))
        return RKAudioLockAnswer::NoLocksBroken;
    // Any answer other than 2 counts as consent. Nothing is unlocked here; the caller acts on the
    // result.
    if (RKShell().KXAlertWithMessageKey(0, "kAlertInvalidAudioLocks", true) == kLocksCancelAnswer)
        return RKAudioLockAnswer::Cancel;
    return RKAudioLockAnswer::Unlock;
}

// Returns the address of the project's head pointer, so a caller can replace the first clip. A
// null selection means the timeline.
_RKClip** RKListOfSelection(const _RKSelection* selection)
{
    _RKProject* project = RKGetProject();
    if (selection != nullptr && selection->selType == kRKShelfSelection)
        return &project->shelfClips;
    return &project->timelineClips;
}
