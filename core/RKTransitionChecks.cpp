// Whether an edit would break a transition next to the edited clips or
// range, and taking the broken transitions out.
#include "core/RKEditSurgery.h"
#include "core/RKEditCommandSteps.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKClipTrims.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "support/PluginInterface.h"

namespace {

bool isSelected(const _RKClip* clip)
{
    return clip != nullptr && clip->selected;
}

bool changesFrames(int16_t code)
{
    return code == kRKFilterEdit || code == kRKMixedEdit || code == kRKReverseEdit || code == kRKOtherFilterEdit;
}

// The plug-in record of a transition's own effect, when it has one.
_PluginRec* pluginOf(const _RKClip* transition)
{
    if (transition->effect == nullptr)
        return nullptr;
    return RKEffects().RKGetEffectPlugin(transition->effect);
}

// Whether a transition uses the edited clip next to it. `side` is the
// clip's neighbour on the transition's other side of the edit: the first
// edited clip for a transition before it, the last one for a transition
// after it. Before the edit the transition takes frames after itself
// (framesTakenAfter, plug-in kinds 102 and 103); after it, before itself
// (framesTakenBefore, kinds 103 and 104).
bool usesEditedClip(const _RKClip* transition, const _RKClip* edited, int16_t code, bool transitionIsBefore)
{
    _PluginRec* plugin = pluginOf(transition);
    if (plugin == nullptr) {
        const int32_t taken = transitionIsBefore ? transition->framesTakenAfter : transition->framesTakenBefore;
        const bool counted = code == kRKRemoveEdit || code == kRKFilterEdit || code == kRKCropEdit ||
                             code == kRKReverseEdit || code == kRKOtherFilterEdit;
        return counted && taken > 0;
    }
    const uint8_t kind = RKEffects().RKGetPluginKind(plugin);
    const bool facesEdit = transitionIsBefore ? (kind == kRKPluginKindTransitionAtStart || kind == kRKPluginKindTransitionBetween)
                                              : (kind == kRKPluginKindTransitionBetween || kind == kRKPluginKindTransitionAtEnd);
    switch (code) {
    case kRKFilterEdit:
    case kRKReverseEdit:
    case kRKOtherFilterEdit:
        return !RKIsBlackClip(edited) && facesEdit;
    case kRKRemoveEdit:
    case kRKMixedEdit:
    case kRKCropEdit:
        return facesEdit;
    default:
        return false;
    }
}

} // namespace

bool RKTransitionNeedsClipBefore(_RKClip* transition)
{
    if (transition == nullptr)
        RKThrowArgumentFailure();
    return RKEffects().RKTransitionNeedsClipBefore(transition);
}

bool RKTransitionNeedsClipAfter(_RKClip* transition)
{
    if (transition == nullptr)
        RKThrowArgumentFailure();
    return RKEffects().RKTransitionNeedsClipAfter(transition);
}

bool RKCheckTransitionsForEdit(_RKClip* list, int16_t code, uint32_t* flags)
{
    const _RKFrameSelection range = RKGetProject()->selection.frameSel;
    _RKClip* head = list != nullptr ? list : RKGetProject()->timelineClips;
    bool broke = false;
    uint32_t found = 0;

    _RKClip* first = nullptr;
    _RKClip* last = nullptr;
    for (_RKClip* item = head; item != nullptr; item = RKNextClipInList(item)) {
        if (!item->selected)
            continue;
        if (code == kRKPasteToShelfEdit && RKIsTransitionClip(item)) {
            // The shelf takes no transitions.
            broke = true;
            break;
        }
        if (first == nullptr)
            first = item;
        if (!isSelected(RKNextClipInList(item)))
            last = item;
    }
    if (flags != nullptr)
        *flags = 0;

    int32_t startOffset = -1;
    int32_t endOffset = -1;
    if (range.isValid) {
        _RKClip* startClip = RKFindClipAtFrame(head, range.startFrame, &startOffset);
        _RKClip* endClip = RKFindClipAtFrame(head, range.endFrame, &endOffset);
        if (first == nullptr) {
            first = startClip;
            last = endClip;
        }
    }
    const bool judgeByUse = !range.isValid || code == kRKReverseEdit;

    if (first != nullptr) {
        _RKClip* before = RKPreviousClipInList(first);
        if (RKIsTransitionClip(first) && changesFrames(code)) {
            _PluginRec* plugin = pluginOf(first);
            if (!isSelected(before) &&
                ((plugin != nullptr && RKTransitionNeedsClipBefore(first)) || first->framesTakenBefore > 0))
                found |= kRKFirstItemBreaks;
        } else if (RKIsTransitionClip(before) && !before->selected) {
            const bool breaks = judgeByUse ? usesEditedClip(before, first, code, true)
                                           : before->framesTakenAfter > 0 &&
                                                 (code == kRKCropEdit ? startOffset > 0 : startOffset == 0);
            if (breaks)
                found |= kRKTransitionBeforeBreaks;
        }
    }

    if (last != nullptr) {
        _RKClip* after = RKNextClipInList(last);
        if (RKIsTransitionClip(last) && changesFrames(code)) {
            if (pluginOf(last) != nullptr && RKTransitionNeedsClipAfter(last) && !isSelected(after))
                found |= kRKLastItemBreaks;
        } else if (RKIsTransitionClip(after) && !after->selected) {
            if (judgeByUse) {
                const bool uses = usesEditedClip(after, last, code, false);
                if (uses && pluginOf(after) != nullptr)
                    found |= kRKTransitionAfterBreaks;
                else if (found != 0)
                    broke = true; // the first side broke: that answers the question
                else if (uses)
                    found |= kRKTransitionAfterBreaks;
            } else {
                const int64_t lastFrame = RKGetClipPlaybackDuration(last) - 1;
                const bool trimsTail = code == kRKCropEdit ? endOffset < lastFrame : endOffset == lastFrame;
                if (after->framesTakenBefore >= 1 && trimsTail)
                    found |= kRKTransitionAfterBreaks;
            }
        }
    }

    if (flags != nullptr)
        *flags = found;
    return broke || found != 0;
}

void RKRemoveBrokenTransitions(_RKClip** list, uint32_t flags)
{
    if (list == nullptr)
        RKThrowArgumentFailure();
    RKRememberAudioPinPositions();
    const _RKFrameSelection range = RKGetProject()->selection.frameSel;
    _RKClip* first = nullptr;
    _RKClip* last = nullptr;
    if (range.isValid) {
        first = RKFindClipAtFrame(*list, range.startFrame, nullptr);
        last = RKFindClipAtFrame(*list, range.endFrame, nullptr);
    }
    // The ends of the last selected run, found before anything moves, so
    // that only the transitions the check named are taken out.
    for (_RKClip* item = *list; item != nullptr; item = RKNextClipInList(item)) {
        if (!item->selected)
            continue;
        if (first == nullptr)
            first = item;
        if (!isSelected(RKNextClipInList(item)))
            last = item;
    }
    _RKClip* beforeFirst = first != nullptr ? RKPreviousClipInList(first) : nullptr;
    _RKClip* afterLast = last != nullptr ? RKNextClipInList(last) : nullptr;

    _RKClip* removed[2] = {nullptr, nullptr};
    const auto remove = [&](_RKClip* clip, int side) {
        // Putting pieces back may have joined and freed a neighbour: the
        // list is asked before the record is read.
        if (clip == nullptr || clip == removed[0] || !RKListContainsItem(*list, clip) || !RKIsTransitionClip(clip))
            return;
        RKRemoveReplacingClip(list, clip, false);
        removed[side] = clip;
    };
    if (first != nullptr) {
        if (flags & kRKFirstItemBreaks)
            remove(first, 0);
        else if (flags & kRKTransitionBeforeBreaks)
            remove(beforeFirst, 0);
    }
    if (last != nullptr) {
        if (flags & kRKLastItemBreaks)
            remove(last, 1);
        else if (flags & kRKTransitionAfterBreaks)
            remove(afterLast, 1);
    }
    // The transitions taken out are freed: nothing refers to them any more.
    for (_RKClip* clip : removed)
        if (clip != nullptr)
            DisposeClip(clip);
    RKRestoreAudioPinPositions();
}
