/*
 * Moves the project's play head and tells the registered observers about it. The other setters
 * work out a timeline frame and hand it to setPlayHead(), which stores the flags and the previous
 * position before any observer runs, so observers can ask for both during the call. The position
 * itself lives in the project, while observers, flags and previous position are shared by the
 * whole process. On request a move first drops a selection that the new frame falls outside of.
 */
#include "timeline/KXPlayHeadMgr.h"

#include "timeline/KXTimelineNeighbours.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipTiming.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The observers are bare pointers that are not owned: each has to remove itself before it is
// destroyed.
struct Manager {
    std::vector<KXPlayHeadObserver*> observers;
    int32_t lastPlayHead = 0;
    uint32_t flags = 0;
};

Manager& manager()
{
    static Manager shared;
    return shared;
}

// Frames past either end of the signed 32-bit range stop there.
int32_t saturatedFrame(double frame)
{
    // Written as a negation so that NaN, which fails every comparison, ends up here too and
    // becomes 0.
    if (!(frame < static_cast<double>(INT32_MAX)))
        return std::isnan(frame) ? 0 : INT32_MAX;
    return frame > static_cast<double>(INT32_MIN) ? static_cast<int32_t>(frame) : INT32_MIN;
}

} // namespace

void KXPlayHeadMgr::setPlayHead(int32_t frame, LMObject* sender, uint32_t flags)
{
    Manager& shared = manager();
    shared.flags = flags;
    if (frame < 0)
        frame = 0;
    // The selection is judged by the frame after negative values were raised to 0, and before the
    // project's play head changes.
    if (flags & KXPlayHeadFlagAdjustSelection)
        modifySelectionForProposedPlayHead(frame);
    _RKProject* project = RKGetProject();
    shared.lastPlayHead = project->playHead;
    project->playHead = frame;
    // With no open project, or during launch, the position is stored but nobody is told.
    if (!RKIsProjectOpen() || KXTimelineNeighbour().isLaunching())
        return;
    // A pass over a copy: a nested move runs its own whole pass meanwhile.
    const std::vector<KXPlayHeadObserver*> observers = shared.observers;
    for (KXPlayHeadObserver* observer : observers)
        observer->playHeadWasChangedBySender(sender);
}

void KXPlayHeadMgr::setPlayHeadAtMovieBeginWithSender(LMObject* sender)
{
    // Already at 0, observers are spared a move that changes nothing.
    if (playHead() != 0)
        setPlayHead(0, sender, 0);
}

void KXPlayHeadMgr::setPlayHeadAtFirstSelectedRKClipWithSender(LMObject* sender)
{
    _RKProject* project = RKGetProject();
    // A shelf selection is looked up in the shelf's list, any other in the timeline's; with
    // nothing selected there the play head goes to 0.
    _RKClip** list = project->selection.selType == kRKShelfSelection ? &project->shelfClips : &project->timelineClips;
    auto* first = static_cast<_RKClip*>(RKGetFirstSelectedListItem(*list));
    const int64_t start = first ? RKGetClipStartFrame(*list, first, 0) : 0;
    setPlayHead(static_cast<int32_t>(start), sender, 0);
}

void KXPlayHeadMgr::setPlayHeadAtFirstSelectedAudioClipWithSender(LMObject* sender)
{
    _RKProject* project = RKGetProject();
    int32_t frame = 0;
    if (project->selection.selType == kRKAudioSelection)
        if (auto* first = static_cast<_RKAudioClip*>(RKGetFirstSelectedListItem(project->audioClips)))
            frame = first->startFrame;
    setPlayHead(frame, sender, 0);
}

void KXPlayHeadMgr::setPlayHeadAtFrameInVideoClip(int32_t frame, _RKClip* clip, LMObject* sender, uint32_t flags)
{
    const int64_t start = RKGetClipStartFrame(RKGetProject()->timelineClips, clip, 0);
    // The clip's frame is divided by its speed: frame 50 of a clip that starts at 100 and has
    // factor 2 lands on 125.
    const float offset = static_cast<float>(frame) / RKGetClipSpeedFactor(clip);
    setPlayHead(saturatedFrame(static_cast<double>(start) + std::trunc(static_cast<double>(offset))), sender, flags);
}

void KXPlayHeadMgr::setPlayHeadAtFrameInAudioClip(int32_t frame, _RKAudioClip* clip, LMObject* sender, uint32_t)
{
    // The sum is made in double, so large values cannot overflow before they are limited. Start
    // 100, trimmed start 20 and frame 5 give 125.
    setPlayHead(saturatedFrame(static_cast<double>(clip->startFrame) + clip->trimmedStartFrame + frame), sender,
                KXPlayHeadFlagScrollMinimal | KXPlayHeadFlagAdjustSelection);
}

int32_t KXPlayHeadMgr::playHead()
{
    return RKGetProject()->playHead;
}

int32_t KXPlayHeadMgr::lastPlayHead()
{
    return manager().lastPlayHead;
}

uint32_t KXPlayHeadMgr::flags()
{
    return manager().flags;
}

float KXPlayHeadMgr::playHeadTime()
{
    // Seconds at the current video rate: frame 50 at 25 frames a second is 2.0.
    return static_cast<float>(playHead()) / static_cast<float>(RKMediaLayer().KXGetVideoFrameRate());
}

int32_t KXPlayHeadMgr::playHeadRelativeToSelection()
{
    return playHead() - KXTimelineNeighbour().monitorOffsetFromFirstClip();
}

// Only the first clip counts. The result is negative when the play head stands before it, and
// without a clip it is the plain play head.
int32_t KXPlayHeadMgr::playHeadOffsetWithinClips(const std::vector<_RKClip*>& clips)
{
    if (clips.empty() || !clips.front())
        return playHead();
    _RKClip* clip = clips.front();
    _RKProject* project = RKGetProject();
    _RKClip* list = RKIsClipOnShelf(clip) ? project->shelfClips : project->timelineClips;
    return playHead() - static_cast<int32_t>(RKGetClipStartFrame(list, clip, 0));
}

void KXPlayHeadMgr::addObserver(KXPlayHeadObserver* observer)
{
    std::vector<KXPlayHeadObserver*>& observers = manager().observers;
    // Null and repeated entries are ignored, so an observer hears of each move once however often
    // it was added.
    if (observer && std::find(observers.begin(), observers.end(), observer) == observers.end())
        observers.push_back(observer);
}

void KXPlayHeadMgr::removeObserver(KXPlayHeadObserver* observer)
{
    std::vector<KXPlayHeadObserver*>& observers = manager().observers;
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

// Returns true only when it has dropped the selection. The selection stays when the frame lies in
// a selected clip, in a selected audio clip where no clip covers the frame, or within the selected
// clips as a whole.
bool KXPlayHeadMgr::modifySelectionForProposedPlayHead(int32_t frame)
{
    if (!RKHasSelectedTimelineClip())
        return false;
    _RKClip** list = RKGetSelectedClipList();
    if (!list)
        return false;
    _RKClip* covering = RKFindClipAtFrame(*list, frame, nullptr);
    if (covering && covering->selected)
        return false;
    if (!covering) {
        _RKAudioClip* audio = RKFindAudioClipAtFrame(frame, nullptr);
        if (audio && audio->selected)
            return false;
    }
    if (RKIsFrameInSelectedClips(frame))
        return false;
    KXTimelineNeighbour().deselectClipViewerAndShelfTracks();
    KXResetScrubberSelection();
    KXUpdateMovieViewAtPlayHead();
    return true;
}

int32_t KXGetPlayHead()
{
    return KXPlayHeadMgr::playHead();
}

// The application object stands as sender, so a view that skips its own moves still follows this
// one.
void KXSetPlayHead(int32_t frame)
{
    KXPlayHeadMgr::setPlayHead(frame, KXTimelineNeighbour().applicationObject(), 0);
}
