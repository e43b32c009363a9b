// The project's selection. The items' selected bytes are the ground truth;
// the selection record caches what they say and alone keeps the frame range.
#include "core/RKSelection.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"

#include <cstring>

namespace {

// Start value for the searches for a smallest start frame: it is the largest int32_t, so a smaller
// start replaces it, and it still fits the int32_t results if no clip does.
constexpr int32_t kNoFrameYet = 2147483647;

// Gives the record as it was last written, without recomputing it from the items' selected bytes.
// RKGetCurrentSelection is the call that brings the two into line.
_RKSelection& storedSelection()
{
    return RKGetProject()->selection;
}

_RKClip* nextClipOf(_RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

// Adds one per visit without looking at the old selected byte, so the total is the number of items
// visited. The reference must point to an int16_t, as it does in deselectList.
void deselectStep(_RKListBaseItem* item, bool, void* reference)
{
    item->selected = 0;
    ++*static_cast<int16_t*>(reference);
}

template <class Record>
int16_t deselectList(Record** list, bool walk)
{
    if (*list == nullptr)
        return 0;
    // Without the walk the count is whatever RKDeselectAllListItems answers; with it, deselectStep
    // does the counting. Callers use a count of zero to mean that there is nothing to announce.
    if (!walk)
        return RKDeselectAllListItems(*list);
    int16_t count = 0;
    RKForEachProjectClip(list, deselectStep, true, &count);
    return count;
}


// Calls the test on every selected video clip of the timeline, shelf and
// audio lists; answers true as soon as one test does.
template <class Test>
bool anySelectedVideoClip(Test test)
{
    _RKProject* project = RKGetProject();
    // The audio list is walked too, so each item has to pass RKIsClipItem before the cast to a
    // video clip.
    _RKListBaseItem* const heads[] = {project->timelineClips, project->shelfClips, project->audioClips};
    for (_RKListBaseItem* head : heads)
        for (_RKListBaseItem* item = head; item != nullptr; item = item->next)
            if (item->selected && RKIsClipItem(item) && test(static_cast<_RKClip*>(item)))
                return true;
    return false;
}

// Every type other than the shelf maps to the timeline, audio and nothing included. The result is
// the address of the list head, and the selection must not be NULL.
_RKClip** listOfSelection(const _RKSelection* selection)
{
    _RKProject* project = RKGetProject();
    return selection->selType == kRKShelfSelection ? &project->shelfClips : &project->timelineClips;
}

// Looks at the flag alone. RKSelectionHasFrameRange is stricter and also wants both frames to be
// non-negative.
bool frameRangeSet(const _RKSelection* selection)
{
    return selection != nullptr && selection->frameSel.isValid;
}

// The ends of the selection in one list. Unselected clips may lie between first and last, and list
// is the address of the head, which the start frame lookups need as their origin.
struct SelectedClips {
    _RKClip* first;
    _RKClip* last;
    _RKClip** list;
};

SelectedClips selectedClipsOfSelectedList()
{
    _RKClip** list = RKGetSelectedClipList();
    auto* first = static_cast<_RKClip*>(RKGetFirstSelectedListItem(*list));
    auto* last = static_cast<_RKClip*>(RKGetLastSelectedListItem(*list));
    return {first, last, list};
}

bool treeListHasReversed(_RKClip* first)
{
    return RKClipTreeHasReversed(first, nullptr);
}

} // namespace

// Rebuilds the project's own record from the selected bytes and returns a pointer to it, so the
// next call changes what an earlier caller still holds. The lists are asked in a fixed order,
// timeline, shelf, audio, and the first with a selected item decides the type. NULL means that
// neither an item nor a frame range is selected.
_RKSelection* RKGetCurrentSelection()
{
    _RKProject* project = RKGetProject();
    _RKSelection& selection = project->selection;
    _RKListBaseItem* item = RKGetFirstSelectedListItem(project->timelineClips);
    if (item != nullptr) {
        selection.selType = kRKTimelineSelection;
        selection.isMultiple = RKListHasMultipleSelected(project->timelineClips) ? 1 : 0;
    } else if ((item = RKGetFirstSelectedListItem(project->shelfClips)) != nullptr) {
        selection.selType = kRKShelfSelection;
        selection.isMultiple = RKListHasMultipleSelected(project->shelfClips) ? 1 : 0;
    } else if ((item = RKGetFirstSelectedListItem(project->audioClips)) != nullptr) {
        // The type has to be stored before the next line, because RKAudioSelectionIsMultiple reads
        // it from the same record and answers false for any other type.
        selection.selType = kRKAudioSelection;
        selection.isMultiple = RKAudioSelectionIsMultiple() ? 1 : 0;
    }
    if (item != nullptr) {
        selection.firstSelectedItem = item;
        return &selection;
    }
    selection.firstSelectedItem = nullptr;
    // A frame range can stand without a selected item. The record is then returned with a NULL
    // firstSelectedItem and with selType and isMultiple left from before, so callers must test the
    // item before they use it.
    if (selection.frameSel.isValid)
        return &selection;
    selection.selType = kRKNothingSelected;
    return nullptr;
}

// Recomputes the selection first, then falls back to the timeline for a missing, audio or
// range-only selection, so the result is never NULL.
_RKClip** RKGetSelectedClipList()
{
    _RKSelection* selection = RKGetCurrentSelection();
    _RKProject* project = RKGetProject();
    if (RKIsSelectionValid(selection) && selection->selType == kRKShelfSelection)
        return &project->shelfClips;
    return &project->timelineClips;
}

_RKFrameSelection* RKGetSelectedListAndFrameSelection(_RKClip*** list)
{
    if (list == nullptr)
        RKThrowArgumentFailure();
    _RKSelection* selection = RKGetCurrentSelection();
    *list = nullptr;
    // An audio selection passes this test only when it also has a frame range. In that case the
    // range is returned while *list stays NULL, so a non-NULL result does not promise a list.
    if (!RKIsSelectionValid(selection))
        return nullptr;
    _RKProject* project = RKGetProject();
    if (selection->selType == kRKTimelineSelection)
        *list = &project->timelineClips;
    else if (selection->selType == kRKShelfSelection)
        *list = &project->shelfClips;
    return &selection->frameSel;
}

_RKListBaseItem* RKGetFirstSelectedItem()
{
    _RKSelection* selection = RKGetCurrentSelection();
    return selection != nullptr ? selection->firstSelectedItem : nullptr;
}

// Follows the selection only up to the first gap. With clips A, B and D selected out of A B C D,
// this yields A and B, while RKGetFirstAndLastSelectedClips yields A and D. Both outputs are
// optional and become NULL if the first selected item is not a video clip.
void RKGetSelectedClipRun(_RKClip** first, _RKClip** last)
{
    _RKListBaseItem* item = RKGetFirstSelectedItem();
    _RKClip* start = (item != nullptr && item->itemType == kRKVideoClipItem) ? static_cast<_RKClip*>(item) : nullptr;
    _RKClip* end = start;
    while (end != nullptr && end->next != nullptr && end->next->selected)
        end = nextClipOf(end);
    if (first != nullptr)
        *first = start;
    if (last != nullptr)
        *last = end;
}

void RKGetFirstAndLastSelectedClips(_RKClip** first, _RKClip** last)
{
    _RKListBaseItem* item = RKGetFirstSelectedItem();
    _RKClip* start = (item != nullptr && item->itemType == kRKVideoClipItem) ? static_cast<_RKClip*>(item) : nullptr;
    _RKClip* end = nullptr;
    // The walk goes on to the end of the list instead of stopping at an unselected clip, so the
    // last match found is the last selected clip.
    for (_RKClip* each = start; each != nullptr; each = nextClipOf(each))
        if (each->selected)
            end = each;
    if (first != nullptr)
        *first = start;
    if (last != nullptr)
        *last = end;
}

int32_t RKCountSelectedItems()
{
    _RKProject* project = RKGetProject();
    const int32_t count = static_cast<int32_t>(RKCountSelectedListItems(project->audioClips) +
                                               RKCountSelectedListItems(project->timelineClips));
    if (count != 0)
        return count;
    // Shelf clips count only when neither the timeline nor the audio list has a selected item; the
    // two groups are never added together.
    return static_cast<int32_t>(RKCountSelectedListItems(project->shelfClips));
}

int32_t RKCountSelectedInList(_RKListBaseItem* head)
{
    return static_cast<int32_t>(RKCountSelectedListItems(head));
}

bool RKIsSelectionValid(const _RKSelection* selection)
{
    if (selection == nullptr)
        return false;
    // A timeline or shelf type is enough by itself, even if firstSelectedItem is NULL. Other
    // types, audio among them, need a frame range with two non-negative ends.
    if (selection->selType == kRKTimelineSelection || selection->selType == kRKShelfSelection)
        return true;
    return selection->frameSel.isValid && selection->frameSel.startFrame >= 0 && selection->frameSel.endFrame >= 0;
}

// Reads the stored record without a recomputation, so the answer is as old as the last write to
// selType.
bool RKIsShelfSelection()
{
    const _RKSelection& selection = storedSelection();
    return RKIsSelectionValid(&selection) && selection.selType == kRKShelfSelection;
}

bool RKIsAudioSelection(const _RKSelection* selection)
{
    return selection != nullptr && selection->selType == kRKAudioSelection;
}

bool RKSelectionHasFrameRange()
{
    const _RKSelection* selection = RKGetCurrentSelection();
    return RKIsSelectionValid(selection) && selection->frameSel.isValid && selection->frameSel.startFrame >= 0 &&
           selection->frameSel.endFrame >= 0;
}

// A frame range alone does not count here: RKGetCurrentSelection then returns a record, but its
// firstSelectedItem is NULL.
bool RKIsAnythingSelected()
{
    const _RKSelection* selection = RKGetCurrentSelection();
    return selection != nullptr && selection->firstSelectedItem != nullptr;
}

bool RKHasSelectedTimelineClip()
{
    // The stored record is asked before the recomputation overwrites it.
    const bool shelf = RKIsShelfSelection();
    const _RKSelection* selection = RKGetCurrentSelection();
    return selection != nullptr && !shelf && RKIsSelectionValid(selection) && selection->firstSelectedItem != nullptr;
}

bool RKAreSelectedClipsContiguous()
{
    if (!RKHasSelectedTimelineClip())
        return false;
    _RKClip* timeline = RKGetProject()->timelineClips;
    auto* first = static_cast<_RKClip*>(RKGetFirstSelectedListItem(timeline));
    auto* last = static_cast<_RKClip*>(RKGetLastSelectedListItem(timeline));
    // Between the first and last selected clip no unselected one may appear. A single selected
    // clip is both ends at once, so the loop stops after one step and the answer is true.
    for (_RKClip* each = first; each != nullptr; each = nextClipOf(each)) {
        if (!each->selected)
            return false;
        if (each == last)
            break;
    }
    return true;
}

bool RKAudioSelectionIsMultiple()
{
    return storedSelection().selType == kRKAudioSelection &&
           RKCountSelectedListItems(RKGetProject()->audioClips) > 1;
}

bool RKSelectionHasFilteredClip()
{
    return anySelectedVideoClip([](_RKClip* clip) { return RKEffects().RKClipHasFilterEffect(clip); });
}

bool RKSelectionHasRenderingClip()
{
    return anySelectedVideoClip([](_RKClip* clip) { return RKIsRenderingClip(clip); });
}

// Looks for a selected video clip that is not rendering and negates the result, so the answer is
// also true when no video clip is selected.
bool RKSelectionIsAllRendering()
{
    return !anySelectedVideoClip([](_RKClip* clip) { return !RKIsRenderingClip(clip); });
}

bool RKSelectionIsAllSourceClips()
{
    // The test finds a counterexample: a clip of another kind, or one that is rendering whatever
    // its kind. With no selected video clip there is no counterexample and the answer is true.
    return !anySelectedVideoClip([](_RKClip* clip) {
        const bool source = clip->kind == kRKFileClip || clip->kind == kRKTitleClip || clip->kind == kRKStillClip ||
                            clip->kind == kRKPanZoomClip;
        return RKIsRenderingClip(clip) || !source;
    });
}

bool RKIsSingleStillOrBlackSelected(const _RKSelection* selection)
{
    // isMultiple is a cached value that RKGetCurrentSelection refreshes, so a record passed in
    // here is only as current as its last refresh.
    if (!RKIsSelectionValid(selection) || selection->isMultiple || selection->firstSelectedItem == nullptr ||
        !RKIsClipItem(selection->firstSelectedItem))
        return false;
    const auto* clip = static_cast<const _RKClip*>(selection->firstSelectedItem);
    return clip->kind == kRKStillClip || clip->kind == kRKBlackClip;
}

bool RKSelectionHasReversedClip(const _RKSelection* selection)
{
    if (!RKIsSelectionValid(selection))
        return false;
    if (selection->firstSelectedItem != nullptr) {
        if (!RKIsClipItem(selection->firstSelectedItem))
            return false;
        // Covers the unbroken run from the first selected clip. A reversed clip selected after a
        // gap is not reached.
        for (auto* clip = static_cast<_RKClip*>(selection->firstSelectedItem); clip != nullptr && clip->selected;
             clip = nextClipOf(clip))
            if (clip->reverseDirection)
                return true;
        return false;
    }
    if (!selection->frameSel.isValid)
        return false;
    _RKClip* timeline = RKGetProject()->timelineClips;
    _RKClip* startClip = RKFindClipAtFrame(timeline, selection->frameSel.startFrame, nullptr);
    _RKClip* endClip = RKFindClipAtFrame(timeline, selection->frameSel.endFrame, nullptr);
    // Both ends in one clip need no walk. The case also covers both lookups finding nothing, hence
    // the NULL test before the clip is read.
    if (startClip == endClip)
        return startClip != nullptr && startClip->reverseDirection;
    if (startClip == nullptr || (endClip != nullptr && startClip->prev == endClip))
        return false;
    // The stop is the clip after the end clip, so the end clip itself is examined. If the end
    // frame lies in no clip, stop is NULL and the walk runs to the end of the list.
    _RKClip* stop = endClip != nullptr ? nextClipOf(endClip) : nullptr;
    for (_RKClip* clip = startClip; clip != nullptr && clip != stop; clip = nextClipOf(clip))
        if (clip->reverseDirection)
            return true;
    return false;
}

// Selection matters only at the top level, where the walk ends at the first unselected clip. The
// replaced and filtered lists below are searched whole through RKClipTreeHasReversed, whatever
// their selected bytes say.
bool RKClipTreeHasSelectedReversed(_RKClip* clip)
{
    for (_RKClip* each = clip; each != nullptr && each->selected; each = nextClipOf(each))
        if (each->reverseDirection || treeListHasReversed(each->replacedClips) ||
            treeListHasReversed(each->filteredClips))
            return true;
    return false;
}

// Searches depth first: each clip, then its replaced clips, then its filtered clips, each by a
// recursive call. The stop clip is excluded and bounds this level only, since nested lists are
// searched with a NULL stop. An empty list ends the recursion with false.
bool RKClipTreeHasReversed(_RKClip* clip, _RKClip* stop)
{
    for (_RKClip* each = clip; each != nullptr && each != stop; each = nextClipOf(each))
        if (each->reverseDirection || treeListHasReversed(each->replacedClips) ||
            treeListHasReversed(each->filteredClips))
            return true;
    return false;
}

// Items are compared by address, not by content, and isMultiple takes no part in the comparison.
bool RKSelectionsEqual(const _RKSelection* a, const _RKSelection* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->selType == b->selType && a->firstSelectedItem == b->firstSelectedItem &&
           RKFrameSelectionsEqual(&a->frameSel, &b->frameSel);
}

bool RKFrameSelectionsEqual(const _RKFrameSelection* a, const _RKFrameSelection* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->isValid == b->isValid && a->endFrame == b->endFrame && a->startFrame == b->startFrame;
}

int64_t RKGetSelectionSpanFrames()
{
    return RKMeasureSelectionSpan(true);
}

// Measures from the first selected clip to the last, gaps included. With useSpeed the lengths are
// playback durations, otherwise outPoint minus inPoint.
int64_t RKMeasureSelectionSpan(bool useSpeed)
{
    _RKSelection* selection = RKGetCurrentSelection();
    if (selection == nullptr)
        return 0;
    int64_t total = 0;
    int64_t pending = 0;
    bool seenSelected = false;
    for (_RKClip* clip = *listOfSelection(selection); clip != nullptr; clip = nextClipOf(clip)) {
        const int64_t length = useSpeed ? RKGetClipPlaybackDuration(clip) : clip->outPoint - clip->inPoint;
        if (clip->selected) {
            // Unselected lengths wait in pending until another selected clip proves that they lie
            // inside the span. For lengths 10 selected, 5 not, 20 selected, 7 not, the total goes
            // 10, then 10 + 5 + 20 = 35, and the trailing 7 is never added.
            total += pending + length;
            pending = 0;
            seenSelected = true;
        } else if (seenSelected) {
            pending += length;
        }
    }
    return total;
}

int32_t RKGetFirstSelectedFrame()
{
    _RKSelection* selection = RKGetCurrentSelection();
    // A frame range takes precedence over selected clips here, as it does in the last-frame,
    // frame-count and bounds queries below.
    if (frameRangeSet(selection))
        return selection->frameSel.startFrame;
    const SelectedClips clips = selectedClipsOfSelectedList();
    return static_cast<int32_t>(RKGetClipStartFrame(*clips.list, clips.first, 0));
}

int32_t RKGetLastSelectedFrame()
{
    _RKSelection* selection = RKGetCurrentSelection();
    if (frameRangeSet(selection))
        return selection->frameSel.endFrame;
    const SelectedClips clips = selectedClipsOfSelectedList();
    if (clips.last == nullptr)
        return -1;
    // The last frame is inclusive, hence the minus one: a clip starting at 100 with a playback
    // duration of 50 ends on frame 149.
    return static_cast<int32_t>(RKGetClipStartFrame(*clips.list, clips.last, 0) +
                                RKGetClipPlaybackDuration(clips.last) - 1);
}

int32_t RKGetSelectedFrameCount()
{
    _RKSelection* selection = RKGetCurrentSelection();
    // Both ends of a frame range belong to it, so 100 to 149 counts 50 frames. The clip branch
    // below uses an end that is one past the last frame and therefore needs no plus one.
    if (frameRangeSet(selection))
        return selection->frameSel.endFrame - selection->frameSel.startFrame + 1;
    const SelectedClips clips = selectedClipsOfSelectedList();
    if (clips.first == nullptr)
        return 0;
    const int64_t start = RKGetClipStartFrame(*clips.list, clips.first, 0);
    const int64_t end = RKGetClipStartFrame(*clips.list, clips.last, 0) + RKGetClipPlaybackDuration(clips.last);
    // Unselected clips between the first and last selected one are part of the count, since only
    // the outer ends are subtracted.
    return static_cast<int32_t>(end - start);
}

// Gives a start and an end one past the last frame, so a frame range of 100 to 149 becomes 100 and
// 150. Both stay -1 when nothing is selected, which RKGetSelectedAudioSpan relies on.
void RKGetSelectedVideoBounds(int32_t* start, int32_t* end)
{
    _RKSelection* selection = RKGetCurrentSelection();
    int32_t first = -1;
    int32_t after = -1;
    if (frameRangeSet(selection)) {
        first = selection->frameSel.startFrame;
        after = selection->frameSel.endFrame + 1;
    } else {
        const SelectedClips clips = selectedClipsOfSelectedList();
        if (clips.first != nullptr) {
            first = static_cast<int32_t>(RKGetClipStartFrame(*clips.list, clips.first, 0));
            after = static_cast<int32_t>(RKGetClipStartFrame(*clips.list, clips.last, 0) +
                                         RKGetClipPlaybackDuration(clips.last));
        }
    }
    if (start != nullptr)
        *start = first;
    if (end != nullptr)
        *end = after;
}

// Unlike RKGetSelectedVideoBounds, this merges the selected timeline clips with the frame range
// instead of letting the range win. On false the outputs are left untouched.
bool RKGetSelectedVideoExtent(int32_t* start, int32_t* end)
{
    _RKSelection* selection = RKGetCurrentSelection();
    if (selection == nullptr)
        return false;
    int64_t first = kNoFrameYet;
    int64_t last = 0;
    bool found = false;
    if (selection->selType == kRKTimelineSelection) {
        _RKClip* timeline = RKGetProject()->timelineClips;
        for (_RKClip* clip = timeline; clip != nullptr; clip = nextClipOf(clip)) {
            if (!clip->selected)
                continue;
            const int64_t clipStart = RKGetClipStartFrame(timeline, clip, 0);
            const int64_t clipEnd = clipStart + RKGetClipPlaybackDuration(clip);
            first = clipStart < first ? clipStart : first;
            last = clipEnd > last ? clipEnd : last;
            found = true;
        }
    }
    // A frame range is ignored while the shelf holds the selection, so a shelf selection yields no
    // extent.
    if (selection->frameSel.isValid && selection->selType != kRKShelfSelection) {
        first = selection->frameSel.startFrame < first ? selection->frameSel.startFrame : first;
        last = selection->frameSel.endFrame > last ? selection->frameSel.endFrame : last;
        found = true;
    }
    if (!found)
        return false;
    // A frame range may be stored backwards. For 50 to 20 without selected clips, first is 50 and
    // last is 20, so the start is pulled down to 20 and the result never has its end before its
    // start.
    if (first > last)
        first = last;
    if (start != nullptr)
        *start = static_cast<int32_t>(first);
    if (end != nullptr)
        *end = static_cast<int32_t>(last);
    return true;
}

bool RKGetSelectedAudioExtent(int32_t* start, int32_t* end)
{
    int64_t first = kNoFrameYet;
    int64_t last = 0;
    bool found = false;
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item != nullptr; item = item->next) {
        if (!item->selected || !RKIsAudioClipItem(item))
            continue;
        const auto* clip = static_cast<const _RKAudioClip*>(item);
        // The in and out points are offsets from startFrame: with startFrame 100, inPoint 10 and
        // outPoint 40 the clip covers 110 to 140.
        const int64_t clipStart = clip->startFrame + clip->inPoint;
        const int64_t clipEnd = clip->startFrame + clip->outPoint;
        first = clipStart < first ? clipStart : first;
        last = clipEnd > last ? clipEnd : last;
        found = true;
    }
    if (!found)
        return false;
    if (start != nullptr)
        *start = static_cast<int32_t>(first);
    if (end != nullptr)
        *end = static_cast<int32_t>(last);
    return true;
}

// Takes the union of the video and audio extents, or whichever exists alone. Video 0 to 100 with
// audio 80 to 150 gives 0 to 150. The outputs are written only when the answer is true.
bool RKGetSelectionExtent(int32_t* start, int32_t* end)
{
    int32_t videoStart = 0, videoEnd = 0, audioStart = 0, audioEnd = 0;
    const bool video = RKGetSelectedVideoExtent(&videoStart, &videoEnd);
    const bool audio = RKGetSelectedAudioExtent(&audioStart, &audioEnd);
    if (!video && !audio)
        return false;
    int32_t first = video ? videoStart : audioStart;
    int32_t last = video ? videoEnd : audioEnd;
    if (video && audio) {
        first = audioStart < first ? audioStart : first;
        last = audioEnd > last ? audioEnd : last;
    }
    if (start != nullptr)
        *start = first;
    if (end != nullptr)
        *end = last;
    return true;
}

namespace {

// The audio part of the selected spans: the smallest start and the largest
// end of the selected audio clips, walked from the first selected one.
void selectedAudioSpan(int32_t* start, int32_t* end)
{
    int64_t first = kNoFrameYet;
    int64_t last = 0;
    for (_RKListBaseItem* item = RKGetFirstSelectedListItem(RKGetProject()->audioClips);
         item != nullptr && RKIsAudioClipItem(item); item = item->next) {
        if (!item->selected)
            continue;
        const auto* clip = static_cast<const _RKAudioClip*>(item);
        // A negative in point counts as zero, for the start as well as for the length, and an out
        // point before the in point gives length zero instead of a negative one.
        const int64_t in = clip->inPoint < 0 ? 0 : clip->inPoint;
        const int64_t clipStart = clip->startFrame < 1 ? 0 : clip->startFrame + in;
        const int64_t length = clip->outPoint - in > 0 ? clip->outPoint - in : 0;
        first = clipStart < first ? clipStart : first;
        last = clipStart + length > last ? clipStart + length : last;
    }
    *start = static_cast<int32_t>(first);
    *end = static_cast<int32_t>(last);
}

} // namespace

int32_t RKGetSelectedAudioSpan()
{
    int32_t start = 0, end = 0;
    selectedAudioSpan(&start, &end);
    int32_t videoStart = -1, videoEnd = -1;
    RKGetSelectedVideoBounds(&videoStart, &videoEnd);
    // The -1 that stands for no video has to be kept out of the minimum, or it would always win.
    // The end needs no such test, because the audio end is at least 0.
    if (videoStart != -1 && videoStart < start)
        start = videoStart;
    if (videoEnd > end)
        end = videoEnd;
    return end - start > 0 ? end - start : 0;
}

int32_t RKGetSelectedAudioOnlySpan()
{
    int32_t start = 0, end = 0;
    selectedAudioSpan(&start, &end);
    // With no selected audio clip the helper leaves the start at kNoFrameYet and the end at 0; the
    // negative difference becomes 0 here.
    return end - start > 0 ? end - start : 0;
}

// Marks one item and leaves every other selected byte alone. The head is needed only to recognise
// the shelf by address; any other head sets the timeline type. firstSelectedItem and isMultiple
// follow at the next RKGetCurrentSelection.
void RKSelectClipInList(_RKListBaseItem* item, _RKListBaseItem* head)
{
    if (item == nullptr)
        return;
    item->selected = 1;
    _RKProject* project = RKGetProject();
    project->selection.selType =
        head == static_cast<_RKListBaseItem*>(project->shelfClips) ? kRKShelfSelection : kRKTimelineSelection;
}

// Makes the given list the one that holds the selection and clears the others, or clears
// everything if the list has no selected item. The answer is not about success: it says whether
// the timeline is empty.
bool RKAdoptListSelection(_RKListBaseItem* head, bool walk, void*)
{
    _RKProject* project = RKGetProject();
    if (head != nullptr) {
        if (!RKIsValidListItem(head))
            RKThrowArgumentFailure();
        _RKListBaseItem* first = RKGetFirstSelectedListItem(head);
        const bool shelf = head == static_cast<_RKListBaseItem*>(project->shelfClips);
        if (first == nullptr) {
            RKSelectNothing();
            if (shelf)
                RKSetProjectPlayHead(project, project->playHead);
        } else {
            project->selection.firstSelectedItem = first;
            RKDeselectOtherLists(shelf ? kRKShelfSelection : kRKTimelineSelection, walk);
        }
    }
    return RKIsTimelineEmpty(project);
}

int16_t RKDeselectTimelineClips(bool walk)
{
    const int16_t count = deselectList(&RKGetProject()->timelineClips, walk);
    // Observers are told only when the count is not zero, so clearing an empty list posts nothing.
    if (count != 0) {
        KXResetScrubberSelection();
        KXNotifySelectionChanged();
        KXPostVideoClipCellSelectionChanged();
    }
    return count;
}

int16_t RKDeselectShelfClips(bool walk)
{
    const int16_t count = deselectList(&RKGetProject()->shelfClips, walk);
    if (count != 0) {
        KXResetScrubberSelection();
        KXNotifySelectionChanged();
    }
    return count;
}

int16_t RKDeselectAudioClips()
{
    const int16_t count = deselectList(&RKGetProject()->audioClips, false);
    if (count != 0)
        KXNotifySelectionChanged();
    return count;
}

// Clears everything except the kept list. The frame range belongs with the timeline and survives
// only when that is kept; a range that RKClearFrameSelection reports as held adds one to the
// total.
int16_t RKDeselectOtherLists(uint8_t keptType, bool walk)
{
    int16_t total = 0;
    if (keptType != kRKTimelineSelection) {
        if (RKClearFrameSelection(&storedSelection().frameSel))
            ++total;
        total = static_cast<int16_t>(total + RKDeselectTimelineClips(walk));
    }
    if (keptType != kRKShelfSelection)
        total = static_cast<int16_t>(total + RKDeselectShelfClips(walk));
    if (keptType != kRKAudioSelection)
        total = static_cast<int16_t>(total + RKDeselectAudioClips());
    return total;
}

int16_t RKSelectNothing()
{
    _RKProject* project = RKGetProject();
    int16_t count = 0;
    if (!RKIsProjectEmpty(project)) {
        try {
            // The shelf is cleared by itself because the next call, told to keep the shelf,
            // handles the frame range, the timeline and the audio list. Only that second result is
            // returned, so shelf clips are not in the count.
            RKDeselectShelfClips(true);
            count = RKDeselectOtherLists(kRKShelfSelection, true);
            project->selection.firstSelectedItem = nullptr;
            project->selection.selType = kRKNothingSelected;
        } catch (const RKException&) {
            // Deselecting is best effort: what was cleared stays cleared.
        }
    }
    // Stands outside the project test, so an entirely empty project gets its play head set to 0 as
    // well.
    if (RKIsTimelineEmpty(project))
        RKSetProjectPlayHead(project, 0);
    return count;
}

void RKRefreshSelectionAndPlayhead()
{
    RKSelectNothing();
    KXResetScrubberSelection();
    if (!RKIsCameraMode()) {
        _RKProject* project = RKGetProject();
        // Runs after RKSelectNothing, which may itself have set the play head to 0 for an empty
        // timeline, and so passes on the value left by that call.
        RKSetProjectPlayHead(project, project->playHead);
    }
}

bool RKClearFrameSelection(_RKFrameSelection* selection)
{
    if (selection == nullptr)
        return false;
    // The answer must be worked out before the fields are wiped. A range of 10 to 20 answers true;
    // 10 to 10 answers false, yet is cleared just the same.
    const bool held = selection->isValid && selection->startFrame >= 0 && selection->endFrame > 0 &&
                      selection->endFrame != selection->startFrame;
    selection->isValid = 0;
    selection->startFrame = -1;
    selection->endFrame = -1;
    return held;
}

void RKSetFrameSelection(_RKFrameSelection* selection, int32_t start, int32_t end)
{
    if (selection == nullptr)
        RKThrowArgumentFailure();
    selection->isValid = 1;
    selection->startFrame = start;
    selection->endFrame = end;
}

// Puts the range in order and requires a clip under each end, changing the caller's record in
// place. A range of 30 to 10 becomes 10 to 30; if either frame lies in no clip, the whole range is
// cleared and the answer is false.
bool RKValidateFrameSelection(_RKClip** list, _RKFrameSelection* selection)
{
    if (list == nullptr || selection == nullptr)
        RKThrowArgumentFailure();
    if (!selection->isValid) {
        RKClearFrameSelection(selection);
        return false;
    }
    if (selection->startFrame > selection->endFrame) {
        const int32_t start = selection->endFrame;
        selection->endFrame = selection->startFrame;
        selection->startFrame = start;
    }
    if (RKFindClipAtFrame(*list, selection->startFrame, nullptr) == nullptr)
        RKClearFrameSelection(selection);
    if (RKFindClipAtFrame(*list, selection->endFrame, nullptr) == nullptr)
        RKClearFrameSelection(selection);
    // The flag is read again because either lookup above may have cleared the range.
    if (!selection->isValid) {
        RKClearFrameSelection(selection);
        return false;
    }
    return true;
}

// The returned list doubles as the success flag, NULL meaning no usable range. The list is picked
// from the stored selection type, without a recomputation, and a failing range is cleared in the
// project itself.
_RKClip** RKValidateProjectFrameSelection()
{
    _RKProject* project = RKGetProject();
    _RKClip** list = RKIsShelfSelection() ? &project->shelfClips : &project->timelineClips;
    return RKValidateFrameSelection(list, &project->selection.frameSel) ? list : nullptr;
}

_RKSelection* RKNewSelectionRecord()
{
    return reinterpret_cast<_RKSelection*>(RKNewPtrClear(sizeof(_RKSelection)));
}

// Copies the fields only: the new record belongs to the caller, but its firstSelectedItem still
// points to the item in the project's list and does not keep that item alive.
_RKSelection* RKDuplicateSelection(const _RKSelection* selection)
{
    RKAssertNotNull(selection, "core/RKSelection.cpp", __LINE__);
    _RKSelection* copy = RKNewSelectionRecord();
    *copy = *selection;
    return copy;
}
