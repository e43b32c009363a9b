// Applying an effect to the selection: whole clips or a frame range, with
// the fade-in on the first clip only and the fade-out on the last only.
#include "effects/RKFilterApply.h"

#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKEditCommandSteps.h"
#include "core/RKEditSurgery.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKEffectRender.h"
#include "effects/RKFilterSettings.h"
#include "effects/RKPluginLists.h"

#include <vector>

namespace {

constexpr const char* kFilterModule = "Sources/Effects/RKFilterApply";

_RKClip* NextClip(_RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

// Splits the clip at the played frame; the second piece follows it in the
// list and is answered.
_RKClip* SplitInList(_RKClip** list, _RKClip* clip, std::int32_t frame)
{
    _RKClip* piece = RKSplitClip(clip, frame);
    RKInsertListItemAfter(list, piece, clip);
    return piece;
}

// An outer piece of a frame range: left unselected, marked as split off by
// the filter.
void MarkEaten(_RKClip* clip)
{
    clip->selected = 0;
    clip->clipFlags |= kRKClipEatenByFilter;
}

// The clips from first to last (both included) of the range
// [start, end] (frames of the list, end included) after the parts of the
// end clips outside the range were split off.
void SplitOffRange(_RKClip** list, std::int32_t start, std::int32_t end, _RKClip** first, _RKClip** last)
{
    std::int32_t startOffset = 0;
    std::int32_t endOffset = 0;
    _RKClip* a = RKFindClipAtFrame(*list, start, &startOffset);
    _RKClip* b = RKFindClipAtFrame(*list, end, &endOffset);
    if (!a || !b)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFilterModule, __LINE__);
    // The end first, so the start clip's offsets still hold.
    if (endOffset < RKGetClipPlaybackDuration(b) - 2)
        MarkEaten(SplitInList(list, b, endOffset + 1));
    if (startOffset > 0) {
        _RKClip* piece = SplitInList(list, a, startOffset);
        MarkEaten(a);
        if (a == b)
            b = piece;
        a = piece;
    }
    for (_RKClip* c = a;; c = NextClip(c)) {
        c->selected = 1;
        if (c == b)
            break;
    }
    *first = a;
    *last = b;
}

} // namespace

bool RKCheckFilterSelection(bool* transitionSelected, bool* renderPending, bool* transitionsAffected)
{
    *transitionSelected = *renderPending = *transitionsAffected = false;
    _RKSelection* selection = RKGetCurrentSelection();
    if (!RKIsSelectionValid(selection))
        return false;
    _RKClip** list = RKGetSelectedClipList();
    uint32_t broken = 0;
    if (list && RKCheckTransitionsForEdit(*list, kRKOtherFilterEdit, &broken)) {
        // A project being converted as it opens asks nothing: its broken
        // transitions are rendered again once the conversion ends.
        if (!RKGetProjectRepairFlag() && RKShell().KXRunReRenderInvalidTransitionsAlert() == 0)
            return false;
        *transitionsAffected = true;
    }
    _RKClip* first = nullptr;
    _RKClip* last = nullptr;
    std::int32_t start = -1;
    std::int32_t end = -1;
    const bool range = selection->frameSel.isValid != 0;
    if (range) {
        start = selection->frameSel.startFrame;
        end = selection->frameSel.endFrame;
        first = RKFindClipAtFrame(RKGetProject()->timelineClips, start, nullptr);
        last = RKFindClipAtFrame(RKGetProject()->timelineClips, end, nullptr);
    } else {
        RKGetSelectedClipRun(&first, &last);
    }
    for (_RKClip* c = first; c; c = NextClip(c)) {
        if (c->runtimeState.flags & kRKClipRendering)
            *renderPending = true;
        if (c->kind == kRKTransitionClip)
            *transitionSelected = true;
        if (c == last)
            break;
    }
    if (*renderPending && range && first && last) {
        _RKClip* timeline = RKGetProject()->timelineClips;
        const std::int64_t firstStart = RKGetClipStartFrame(timeline, first, 0);
        const std::int64_t lastEnd =
            RKGetClipStartFrame(timeline, last, 0) + RKGetClipPlaybackDuration(last) - 2;
        if (start != firstStart || end != lastEnd) {
            RKShell().KXAlertWithText(1, RKShell().localizedStringFromEnumeration("alertStrings", 2).get(), false);
            return false;
        }
    }
    if (*transitionSelected)
        *transitionsAffected = true;
    return true;
}

void RKApplyFilterEffect(_PluginRec* plugin, std::int16_t undoKind, _RKClip** list)
{
    if (!plugin)
        return;
    if (!list)
        list = &RKGetProject()->timelineClips;
    bool transitionSelected = false;
    bool renderPending = false;
    bool transitionsAffected = false;
    if (!RKCheckFilterSelection(&transitionSelected, &renderPending, &transitionsAffected))
        return;
    _RKSelection* selection = RKGetCurrentSelection();
    RKUndoSnapshot* step = RKRecordUndoStep(undoKind);
    // The chapter markers ride on the clips the effect replaces: kept by
    // their place in the list and put back on whatever clips are there
    // afterwards.
    LMRef<LMMutableArray> chapters = RKTimeline().extractChapterMarkersFromClipList(list);
    const RKPluginFilterInfo kept = gRKCurrentFilterInfo;
    const bool builtIn = RKIsPluginLoaded(plugin);
    std::int32_t queued = 0;
    try {
        _RKClip* first = nullptr;
        _RKClip* last = nullptr;
        if (selection && selection->frameSel.isValid) {
            SplitOffRange(list, selection->frameSel.startFrame, selection->frameSel.endFrame, &first, &last);
            RKClearFrameSelection(&selection->frameSel);
            RKAdoptListSelection(*list, true, nullptr);
        } else {
            RKGetFirstAndLastSelectedClips(&first, &last);
        }
        // Black clips at the ends stay as they are.
        while (first && first != last && first->kind == kRKBlackClip)
            first = NextClip(first);
        while (last && last != first && last->kind == kRKBlackClip)
            last = static_cast<_RKClip*>(last->prev);
        if (transitionsAffected) {
            uint32_t broken = 0;
            if (RKCheckTransitionsForEdit(*list, kRKOtherFilterEdit, &broken))
                RKRemoveBrokenTransitions(list, broken);
            RKGetFirstAndLastSelectedClips(&first, &last);
        }
        std::vector<_RKClip*> run;
        for (_RKClip* c = first; c; c = NextClip(c)) {
            if (c->selected && c->kind != kRKBlackClip && c->kind != kRKTransitionClip)
                run.push_back(c);
            if (c == last)
                break;
        }
        gRKCurrentFilterInfo.fadeOutFrames = 0;
        if (builtIn)
            gRKCurrentFilterInfo.fadeInFrames = 0;
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (i + 1 == run.size() && !builtIn) {
                gRKCurrentFilterInfo.fadeOutFrames = kept.fadeOutFrames;
                if (i == 0)
                    gRKCurrentFilterInfo.fadeInFrames = kept.fadeInFrames;
            }
            const std::int16_t index = RKGetListItemIndex(*list, run[i]);
            // The built-in speed effect is never asked for its lengths: it
            // takes the whole clip.
            const auto requested = builtIn ? static_cast<std::int32_t>(RKGetClipPlaybackDuration(run[i])) : 0;
            if (!RKApplyPluginToSelection(plugin, list, nullptr, index, requested, static_cast<std::int32_t>(run.size()), true,
                                          step, true, false, false))
                RKThrowFailure(kRKAllocationFailure, 0, nullptr, kFilterModule, __LINE__);
            ++queued;
            if (builtIn)
                RKRenderEffectStep();
            gRKCurrentFilterInfo.fadeInFrames = 0;
        }
        if (transitionsAffected && !RKGetProjectRepairFlag())
            RKRerenderInvalidTransitions();
    } catch (const RKException& failure) {
        RKFailLastEffectRenders(queued);
        try {
            RKUndoLastEdit();
            RKDiscardRedoSteps();
        } catch (const RKException&) {
        }
        if (!failure.silent)
            RKShell().KXShowRKExceptionAlert(failure);
    }
    gRKCurrentFilterInfo = kept;
    if (chapters)
        RKTimeline().applyChapterMarkers(chapters.get(), list);
}

void RKApplyFilterEffectToSelectionWithUndo(_PluginRec* plugin, _RKClip** list)
{
    RKStopActiveRecording();
    RKApplyFilterEffect(plugin, 32, list);
}
