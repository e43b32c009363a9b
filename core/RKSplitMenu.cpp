// Whether the split command can run and what its menu item says.
#include "core/RKInterfaceState.h"

#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "platform/loom/foundation/LMString.h"

namespace {

// A null clip means that no clip was found at the frame, which blocks the split just as a
// transition or a clip being rendered does.
bool blocksSplit(const _RKClip* clip)
{
    return clip == nullptr || clip->kind == kRKTransitionClip || (clip->runtimeState.flags & kRKClipRendering);
}

bool canSplitVideoAtPlayHead()
{
    _RKClip** list = RKGetSelectedClipList();
    int32_t offset = -1;
    const _RKClip* clip = RKFindClipAtFrame(list ? *list : nullptr, RKGetProject()->playHead, &offset);
    if (clip == nullptr)
        return false;
    // The offset counts from the clip's first frame. In a clip of 100 frames, offsets 1 to 98 can
    // be split, while 0 and 99 are refused.
    if (offset == 0 || static_cast<int64_t>(offset) >= RKGetClipPlaybackDuration(clip) - 1)
        return false;
    switch (clip->kind) {
    case kRKFileClip:
    case kRKTitleClip:
    case kRKStillClip:
    case kRKBlackClip:
    case kRKPanZoomClip:
        return !(clip->runtimeState.flags & kRKClipRendering);
    default:
        return false;
    }
}

void setTitle(LMObject* menuItem, const char* key)
{
    if (menuItem == nullptr)
        return;
    LMRef<LMString> title = KXLocalizedString(key);
    RKShell().setMenuItemTitle(menuItem, title.get());
}

} // namespace

bool RKCanSplitAtSelection(_RKSelection* selection)
{
    if (selection == nullptr)
        return false;
    // Without a usable frame range there are no end points to test, so the answer is yes. The
    // playhead is checked separately, when the menu title is updated.
    if (!RKIsSelectionValid(selection) || !RKSelectionHasFrameRange())
        return true;
    _RKProject* project = RKGetProject();
    _RKClip* list = selection->selType == kRKShelfSelection ? project->shelfClips : project->timelineClips;
    // The two ends may lie in different clips, and each of them must allow the split. The offset
    // is not needed, hence the null.
    return !blocksSplit(RKFindClipAtFrame(list, selection->frameSel.startFrame, nullptr)) &&
           !blocksSplit(RKFindClipAtFrame(list, selection->frameSel.endFrame, nullptr));
}

// A step for RKForEachAudioClip. The counter must point to an int16_t, because the cast below
// cannot check its type.
void RKCountAudioClipsAtPlayheadStep(_RKListBaseItem* item, bool, void* counter)
{
    RKAssertNotNull(counter, "core/RKSplitMenu.cpp", __LINE__);
    if (item == nullptr || !item->selected || !RKIsAudioClipItem(item))
        return;
    auto* clip = static_cast<_RKAudioClip*>(item);
    const int64_t playHead = RKGetProject()->playHead;
    // With startFrame 100, in point 10 and out point 60, start is 110 and end is 159. Both
    // comparisons are strict, so playheads 111 to 158 count. The 64-bit sums cannot overflow.
    const int64_t start = static_cast<int64_t>(clip->startFrame) + RKGetAudioClipInPoint(clip);
    const int64_t end = static_cast<int64_t>(clip->startFrame) + RKGetAudioClipOutPoint(clip) - 1;
    if (start < playHead && playHead < end)
        ++*static_cast<int16_t*>(counter);
}

bool RKUpdateSplitMenuTitle(_RKSelection* selection, LMObject* menuItem)
{
    _RKProject* project = RKGetProject();
    if (RKIsAudioSelection(selection)) {
        int16_t count = 0;
        RKForEachAudioClip(nullptr, RKCountAudioClipsAtPlayheadStep, true, &count);
        // If no selected audio clip lies under the playhead but the timeline has clips, control
        // falls through to the video title and test. With an empty timeline the audio title stays
        // and the item is disabled.
        if (count != 0 || project->timelineClips == nullptr) {
            setTitle(menuItem, count > 1 ? "kInterfaceSplitSelectedAudioClipsAtPlayhead"
                                         : "kInterfaceSplitSelectedAudioClipAtPlayhead");
            return count > 0;
        }
    } else if (!RKIsProjectEmpty(project) && (selection == nullptr || selection->selType == kRKNothingSelected) &&
               project->audioClips != nullptr && project->timelineClips == nullptr) {
        setTitle(menuItem, "kInterfaceSplitSelectedAudioClipAtPlayhead");
        return false;
    }
    setTitle(menuItem, "kInterfaceSplitVideoClipAtPlayhead");
    return canSplitVideoAtPlayHead();
}
