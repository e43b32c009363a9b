// Locking audio clips to video clips: the pin record, the lock command, how
// pinned audio follows its video, and how pins survive edits, drags and
// opening a project.
#include "core/RKAudioClip.h"

#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "platform/flint/FLTime.h"

#include <cstdint>
#include <cstdio>

namespace {

// Keeps audio clips locked to video clips through the one pin each can hold: a video clip's ID, a
// frame in that clip and a frame in the audio. RKRefreshAudioPins turns the video frame into a
// movie frame and shifts the audio until both frames meet. Around a timeline edit, a pin's movie
// frame can be stored first and the video clip lying there looked up afterwards, while a drag
// clears the pin, sets relockMark and locks again at the new place. A second ID and frame keep
// where a pin was before it was retargeted, so that it can be put back.
constexpr const char* kAudioPinsModule = "core/RKAudioPins.cpp";
constexpr uint8_t kLockUndoKind = 38;
constexpr uint8_t kUnlockUndoKind = 39;
// Crop keeps the selection and drops what lies around it; the edit checks treat every other kind
// as removing the selected frames.
constexpr int16_t kCropEdit = 6;
constexpr uint32_t kRefreshIntervalTicks = 30;

// The tick after which the next refresh may run while the mouse button is up.
uint32_t gNextPinRefreshTick;

_RKAudioPushPin& pinOf(_RKAudioClip* clip)
{
    return clip->pushPins[0];
}

_RKClip* timelineList()
{
    return RKGetProject()->timelineClips;
}

// The timeline clip the pin names; NULL when it is no longer there.
_RKClip* pinnedClip(_RKAudioClip* clip)
{
    return RKFindClipByUniqueID(timelineList(), pinOf(clip).clipUniqueID);
}

// The pin's frame in the movie; -1 when its clip is gone or the pin frame
// lies beyond the clip's played length.
int32_t pinMovieFrame(_RKAudioClip* clip, _RKClip* pinned)
{
    if (pinned == nullptr)
        return -1;
    return static_cast<int32_t>(RKGetClipStartFrame(timelineList(), pinned, pinOf(clip).pinFrameInVideo));
}

// The timeline clip under a movie frame; a frame before the movie has none.
_RKClip* videoClipAtFrame(int32_t frame, int32_t* offset)
{
    if (offset != nullptr)
        *offset = -1;
    if (frame < 0)
        return nullptr;
    return RKFindClipAtFrame(timelineList(), frame, offset);
}

int64_t playedLength(const _RKClip* clip)
{
    return RKGetClipPlaybackDuration(clip);
}

_RKAudioClip* lockedAudioClip(_RKListBaseItem* item)
{
    if (!RKIsAudioClipItem(item))
        return nullptr;
    auto* clip = static_cast<_RKAudioClip*>(item);
    return RKIsAudioClipLocked(clip) ? clip : nullptr;
}

template <class Visit>
void forEachLockedProjectClip(Visit visit)
{
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item != nullptr;) {
        // Read before the visit, so that the walk does not depend on the visited item afterwards.
        // The lock is tested as each clip is reached.
        _RKListBaseItem* next = item->next;
        if (_RKAudioClip* clip = lockedAudioClip(item))
            visit(clip);
        item = next;
    }
}

// State for one walk with lockStep. The video clip and offset are those at the play head; count
// goes up for clips handled as pinned, which tells the lock command whether to keep its undo step.
struct LockContext {
    int32_t count;
    _RKClip* clipUnderPlayHead;
    int32_t offset;
    bool unlock;
    bool severalSelected;
};

LockContext lockContextAtPlayHead(bool unlock, bool severalSelected)
{
    LockContext context{};
    context.unlock = unlock;
    context.severalSelected = severalSelected;
    context.clipUnderPlayHead = videoClipAtFrame(RKGetProject()->playHead, &context.offset);
    return context;
}

void lockStep(_RKListBaseItem* item, bool, void* reference)
{
    auto* context = static_cast<LockContext*>(reference);
    if (context == nullptr)
        RKThrowArgumentFailure();
    if (!RKIsAudioClipItem(item))
        return;
    auto* clip = static_cast<_RKAudioClip*>(item);
    // Without video under the play head the pin is cleared, for several clips too.
    if (context->unlock || context->clipUnderPlayHead == nullptr) {
        RKClearAudioClipPin(clip);
        return;
    }
    if (!context->severalSelected) {
        const int32_t playHead = RKGetProject()->playHead;
        // Both frames name the same moment: startFrame 100, play head 130 and a video clip
        // starting at 120 give audio frame 30 and video frame 10. A clip that is already locked
        // keeps its old pin, since RKSetAudioPin does not overwrite, yet it is counted.
        RKSetAudioPin(clip, context->clipUnderPlayHead->uniqueID, playHead - clip->startFrame, context->offset);
        ++context->count;
        return;
    }
    // Several clips: each is pinned at its own start.
    int32_t offset = -1;
    _RKClip* under = videoClipAtFrame(clip->startFrame + clip->trimmedStartFrame, &offset);
    if (under == nullptr) {
        RKClearAudioClipPin(clip);
        return;
    }
    RKSetAudioPin(clip, under->uniqueID, clip->trimmedStartFrame, offset);
    ++context->count;
}

void relockMarkedStep(_RKListBaseItem* item, bool moreThanOneSelected, void* reference)
{
    if (!RKIsAudioClipItem(item))
        return;
    auto* clip = static_cast<_RKAudioClip*>(item);
    if (!clip->relockMark)
        return;
    // Cleared before locking, so one mark leads to one attempt whether or not video is found.
    clip->relockMark = 0;
    lockStep(item, moreThanOneSelected, reference);
}

// What the cut, clear and crop checks know of the selection.
struct EditContext {
    int16_t kind;
    int32_t selectedFrames;
    int32_t count;
    // Both frames stay -1 when there is neither a valid frame range nor a selected item.
    int32_t firstFrame;
    int32_t lastFrame;
    _RKClip* firstClip;
    _RKClip* lastClip;
};

EditContext editContext(int16_t kind)
{
    EditContext context{};
    context.kind = kind;
    context.selectedFrames = RKGetSelectedFrameCount();
    context.firstFrame = -1;
    context.lastFrame = -1;
    _RKProject* project = RKGetProject();
    const _RKSelection& selection = project->selection;
    // A frame range takes priority over selected clips. For clips, the last frame is inclusive: a
    // last clip that starts at 200 and plays 50 frames gives 249.
    if (selection.frameSel.isValid) {
        context.firstFrame = selection.frameSel.startFrame;
        context.lastFrame = selection.frameSel.endFrame;
        context.firstClip = videoClipAtFrame(context.firstFrame, nullptr);
        context.lastClip = videoClipAtFrame(context.lastFrame, nullptr);
    } else if (RKIsSelectionValid(&selection) && selection.firstSelectedItem != nullptr) {
        context.firstClip = static_cast<_RKClip*>(selection.firstSelectedItem);
        context.lastClip = static_cast<_RKClip*>(RKGetLastSelectedListItem(project->timelineClips));
        context.firstFrame = static_cast<int32_t>(RKGetClipStartFrame(project->timelineClips, context.firstClip, 0));
        if (context.lastClip != nullptr)
            context.lastFrame = static_cast<int32_t>(
                RKGetClipStartFrame(project->timelineClips, context.lastClip, 0) + playedLength(context.lastClip) - 1);
    }
    return context;
}

// The three passes share one set of conditions, so that unlock clears the pins that check counts
// and rememberForCrop stores, apart from pins on a selected transition, which only unlock handles.
enum class EditAction { check, unlock, rememberForCrop };

void walkEditPins(EditContext& context, EditAction action)
{
    forEachLockedProjectClip([&](_RKAudioClip* clip) {
        _RKClip* pinned = pinnedClip(clip);
        if (pinned == nullptr)
            return; // a pin whose clip is gone is touched by no edit
        _RKAudioPushPin& pin = pinOf(clip);
        const bool transitionIsSelection = pinned->kind == kRKTransitionClip && pinned == context.firstClip &&
                                           pinned == context.lastClip;
        if (action != EditAction::unlock && transitionIsSelection)
            return;
        const int64_t playedStart = static_cast<int64_t>(clip->startFrame) + clip->inPoint;
        if (context.kind != kCropEdit) {
            // Removing frames ahead of a pin pulls the audio earlier. With a pin at movie frame
            // 40, a cut of 50 frames from frame 0 and a played start of 20, the audio would begin
            // at -30, so the pin matches.
            const bool pushedBeforeStart = clip->startFrame + pin.pinFrameInAudio > context.firstFrame &&
                                           playedStart - context.selectedFrames < 0;
            if (!pushedBeforeStart)
                return;
            if (action == EditAction::check)
                ++context.count;
            else if (action == EditAction::unlock)
                RKClearAudioClipPin(clip);
            return;
        }
        const int32_t m = pinMovieFrame(clip, pinned);
        const int32_t ps = static_cast<int32_t>(RKGetClipStartFrame(timelineList(), pinned, 0));
        const int32_t pe = static_cast<int32_t>(ps + playedLength(pinned) - 1);
        const bool croppedAway = (m >= ps && m < context.firstFrame && pinned == context.firstClip) ||
                                 (m > context.lastFrame && m <= pe && pinned == context.lastClip);
        const bool firstFrameInClip = context.firstFrame >= ps && context.firstFrame <= pe;
        // Cropping the head moves the pinned clip earlier: with a clip start of 100 and a first
        // kept frame of 130, audio starting at 20 would end up at -10.
        const bool pushedBeforeStart = firstFrameInClip && playedStart - (context.firstFrame - ps) < 0;
        // Both cases can hold for one pin, which then counts twice; the check only asks whether
        // the count is above 0, and clearing or storing twice changes nothing.
        for (const bool matched : {croppedAway, pushedBeforeStart}) {
            if (!matched)
                continue;
            if (action == EditAction::check)
                ++context.count;
            else if (action == EditAction::unlock)
                RKClearAudioClipPin(clip);
            else
                pin.tempPlayheadFrameInMovie = m;
        }
    });
}

// The audio clips locked to selected video clips, counting those that
// would start before frame 0 after moving by the delta.
bool walkPushedBeforeStart(int32_t delta, bool unpin)
{
    int32_t count = 0;
    forEachLockedProjectClip([&](_RKAudioClip* clip) {
        _RKClip* pinned = pinnedClip(clip);
        if (pinned == nullptr || !pinned->selected)
            return; // a vanished clip counts as not selected
        if (clip->startFrame + delta < 0)
            ++count;
        // Clears the pins of all locked clips whose video is selected, not just of those counted.
        if (unpin)
            RKClearAudioClipPin(clip);
    });
    return count > 0;
}

void rememberPin(_RKAudioClip* clip, _RKClip* pinned)
{
    // Stores -1 when the pinned frame cannot be found, which later reads as nothing remembered.
    pinOf(clip).tempPlayheadFrameInMovie = pinMovieFrame(clip, pinned);
}

void keepAsOriginal(_RKAudioPushPin& pin)
{
    // Saved for RKRestoreOriginalPinsStep, so this must run before the pin gets its new clip or
    // frame.
    pin.origClipUniqueID = static_cast<int64_t>(pin.clipUniqueID);
    pin.origPinFrameInVideo = pin.pinFrameInVideo;
}

} // namespace

bool RKSetAudioPin(_RKAudioClip* clip, uint64_t clipUniqueID, int32_t frameInAudio, int32_t frameInVideo)
{
    RKAssertNotNull(clip, kAudioPinsModule, __LINE__);
    _RKAudioPushPin& pin = pinOf(clip);
    // A nonzero ID is the lock itself. An existing pin is left as it is, so a caller that wants to
    // replace one must clear it first.
    if (pin.clipUniqueID != 0)
        return false;
    pin.clipUniqueID = clipUniqueID;
    pin.pinFrameInAudio = frameInAudio;
    pin.pinFrameInVideo = frameInVideo;
    pin.tempPlayheadFrameInMovie = -1;
    pin.origPinFrameInVideo = -1;
    pin.origClipUniqueID = -1;
    return true;
}

void RKClearPushPin(_RKAudioPushPin* pin)
{
    if (pin == nullptr)
        return;
    // The temporary and original fields keep their values; RKSetAudioPin resets them when the clip
    // is locked again.
    pin->clipUniqueID = 0;
    pin->pinFrameInVideo = 0;
    pin->pinFrameInAudio = 0;
}

void RKClearAudioClipPin(_RKAudioClip* clip)
{
    RKAssertNotNull(clip, kAudioPinsModule, __LINE__);
    RKClearPushPin(&pinOf(clip));
}

void RKPinAudioClipToClipStart(_RKAudioClip* audioClip, _RKClip* videoClip)
{
    if (audioClip == nullptr || videoClip == nullptr)
        return;
    const int64_t inPoint = audioClip->inPoint;
    // An inPoint too large for 32 bits gives audio frame 0 instead of a wrapped value.
    const int32_t frameInAudio = inPoint >= INT64_C(0x80000000) ? 0 : static_cast<int32_t>(inPoint);
    RKSetAudioPin(audioClip, videoClip->uniqueID, frameInAudio, 0);
}

bool RKIsAudioClipLocked(_RKAudioClip* clip)
{
    RKAssertNotNull(clip, kAudioPinsModule, __LINE__);
    return pinOf(clip).clipUniqueID != 0;
}

bool RKSelectionHasLockedAudio(_RKSelection* selection)
{
    if (!RKIsAudioSelection(selection))
        return false;
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item != nullptr; item = item->next)
        if (item->selected && lockedAudioClip(item) != nullptr)
            return true;
    return false;
}

bool RKSelectionHasUnlockedAudio(_RKSelection* selection)
{
    if (!RKIsAudioSelection(selection))
        return false;
    int32_t selected = 0;
    int32_t locked = 0;
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item != nullptr; item = item->next) {
        if (!item->selected || !RKIsAudioClipItem(item))
            continue;
        ++selected;
        if (lockedAudioClip(item) != nullptr)
            ++locked;
    }
    return locked != selected;
}

void RKParseAudioPins(const char* text, _RKAudioClip* clip)
{
    if (text == nullptr || clip == nullptr)
        RKThrowArgumentFailure();
    // The five-number form is tried first, because the short form would also find three numbers in
    // it and lose the rest. For example [12 30 5 7 40] gives clip 12, video frame 30, audio frame
    // 5, original clip 7 and original frame 40; the short form leaves the original fields alone.
    long long clipID = 0;
    long long originalID = 0;
    int frameInVideo = 0;
    int frameInAudio = 0;
    int originalFrame = 0;
    _RKAudioPushPin& pin = pinOf(clip);
    // A clip holds one pin: whatever follows the first ";" is not read.
    if (std::sscanf(text, "[%lld %d %d %lld %d]", &clipID, &frameInVideo, &frameInAudio, &originalID,
                    &originalFrame) == 5) {
        pin.origClipUniqueID = originalID;
        pin.origPinFrameInVideo = originalFrame;
    } else if (std::sscanf(text, "[%lld %d %d]", &clipID, &frameInVideo, &frameInAudio) != 3) {
        return;
    }
    pin.clipUniqueID = static_cast<uint64_t>(clipID);
    pin.pinFrameInVideo = frameInVideo;
    pin.pinFrameInAudio = frameInAudio;
}

void RKToggleLockSelectedAudio()
{
    _RKSelection* selection = RKGetCurrentSelection();
    RKStopActiveRecording();
    if (!RKIsAudioSelection(selection))
        return;
    const bool lock = RKSelectionHasUnlockedAudio(selection);
    RKRecordUndoStep(lock ? kLockUndoKind : kUnlockUndoKind);
    LockContext context = lockContextAtPlayHead(!lock, selection->isMultiple != 0);
    // When locking without video under the play head the walk is skipped, as lockStep would clear
    // the pins that selected clips already have.
    if (context.clipUnderPlayHead != nullptr || !lock)
        RKForEachAudioClip(nullptr, lockStep, true, &context);
    if (lock && (context.clipUnderPlayHead == nullptr || context.count == 0)) {
        RKCancelUndoStep();
        RKShell().KXAlertWithMessageKey(1, "kAlertNoVideoClipToLockTo", false);
    }
}

void RKRefreshAudioPins()
{
    const uint32_t now = TickCount();
    // While the mouse button is down each call goes through; otherwise calls up to and including
    // the stored tick do nothing.
    if (!RKShell().Button() && now <= gNextPinRefreshTick)
        return;
    forEachLockedProjectClip([](_RKAudioClip* clip) {
        try {
            _RKClip* pinned = pinnedClip(clip);
            const int32_t movieFrame = pinMovieFrame(clip, pinned);
            // A pin whose clip is gone, or whose frame a trim took away,
            // leaves the audio where it is and keeps the pin.
            if (movieFrame < 0)
                return;
            // With the pinned video frame at movie frame 240, startFrame 100 and pin frame 30 in
            // the audio, the shift is 110 and the clip moves to 210.
            const int32_t shift = movieFrame - (clip->startFrame + pinOf(clip).pinFrameInAudio);
            if (shift != 0) {
                clip->startFrame += shift;
                KXUpdateAudioClipTrack(clip);
            }
        } catch (const RKException&) {
            // A failure costs only this clip its pin, and the walk goes on.
            RKClearAudioClipPin(clip);
        }
    });
    gNextPinRefreshTick = now + kRefreshIntervalTicks;
}

void RKRememberAudioPinPositions()
{
    // Must run before the timeline changes, since a pin's movie frame cannot be worked out once
    // its clip is gone; RKRestoreAudioPinPositions uses the stored frames afterwards.
    forEachLockedProjectClip([](_RKAudioClip* clip) { rememberPin(clip, pinnedClip(clip)); });
}

void RKRestoreAudioPinPositions()
{
    forEachLockedProjectClip([](_RKAudioClip* clip) {
        _RKAudioPushPin& pin = pinOf(clip);
        if (pin.tempPlayheadFrameInMovie == -1)
            return;
        int32_t offset = -1;
        // The pin stays at its movie frame and takes whatever video now lies there: a remembered
        // frame 150 that is 20 frames into another clip gives that clip's ID and frame 20. With no
        // video there, the audio is unlocked.
        if (_RKClip* under = videoClipAtFrame(pin.tempPlayheadFrameInMovie, &offset)) {
            pin.clipUniqueID = under->uniqueID;
            pin.pinFrameInVideo = offset;
        } else {
            RKClearPushPin(&pin);
        }
        pin.tempPlayheadFrameInMovie = -1;
    });
    RKRefreshAudioPins();
}

void RKRepinAudioAfterSplit(_RKClip* a, _RKClip* b, int32_t tailOfA, int32_t spanFromB)
{
    forEachLockedProjectClip([&](_RKAudioClip* clip) {
        _RKAudioPushPin& pin = pinOf(clip);
        if (a != nullptr && pin.clipUniqueID == a->uniqueID && tailOfA > 0) {
            // Only pins in the last tailOfA frames have their movie frame remembered: with a
            // length of 100 and a tail of 30, those at 70 or later. The original clip and frame
            // are saved for every pin on this clip.
            if (pin.pinFrameInVideo >= playedLength(a) - tailOfA)
                rememberPin(clip, a);
            keepAsOriginal(pin);
            return;
        }
        if (spanFromB <= 0 || b == nullptr)
            return;
        if (spanFromB <= playedLength(b)) {
            if (pin.clipUniqueID == b->uniqueID) {
                rememberPin(clip, b);
                keepAsOriginal(pin);
            }
            return;
        }
        // The span runs past the first clip. For a span of 120 over clips of 50 and 100, all pins
        // on the first are remembered and those up to frame 70 on the second; then remaining is
        // -30 and the loop stops.
        int64_t remaining = spanFromB;
        for (_RKClip* each = b; each != nullptr && remaining >= 0; each = static_cast<_RKClip*>(each->next)) {
            const int64_t length = playedLength(each);
            if (pin.clipUniqueID == each->uniqueID && (remaining > length || pin.pinFrameInVideo <= remaining))
                rememberPin(clip, each);
            remaining -= length;
        }
    });
}

bool RKCheckAudioLocksForEdit(int16_t editKind)
{
    EditContext context = editContext(editKind);
    walkEditPins(context, EditAction::check);
    return context.count > 0;
}

void RKUnlockAudioForEdit(int16_t editKind)
{
    EditContext context = editContext(editKind);
    walkEditPins(context, EditAction::unlock);
}

void RKRememberAudioPinsForCrop(int16_t editKind)
{
    if (editKind != kCropEdit)
        return;
    EditContext context = editContext(editKind);
    walkEditPins(context, EditAction::rememberForCrop);
}

void RKUnpinSelectedAudioForDrag()
{
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item != nullptr; item = item->next) {
        _RKAudioClip* clip = item->selected ? lockedAudioClip(item) : nullptr;
        if (clip == nullptr)
            continue;
        // The mark outlives the pin and tells relockMarkedStep which clips to lock again; clips
        // that were unlocked stay so.
        clip->relockMark = 1;
        RKClearAudioClipPin(clip);
    }
}

void RKRepinMarkedAudioClips()
{
    // Here a single selected clip is pinned at the play head, several at their own starts.
    LockContext context = lockContextAtPlayHead(false, RKGetProject()->selection.isMultiple != 0);
    RKForEachAudioClip(nullptr, relockMarkedStep, true, &context);
}

void RKRepinMarkedAudioAfterMove()
{
    // The clips moved away from the play head: each is locked again at its
    // own start, to the video that now lies there.
    LockContext context = lockContextAtPlayHead(false, true);
    RKForEachAudioClip(nullptr, relockMarkedStep, true, &context);
}

void RKReanchorAudioPins()
{
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item != nullptr; item = item->next) {
        if (!RKIsAudioClipItem(item))
            continue;
        auto* clip = static_cast<_RKAudioClip*>(item);
        _RKAudioPushPin& pin = pinOf(clip);
        if (RKIsAudioClipLocked(clip)) {
            int32_t offset = -1;
            _RKClip* under = videoClipAtFrame(clip->startFrame + pin.pinFrameInAudio, &offset);
            if (under == nullptr) {
                RKClearPushPin(&pin);
            } else {
                // The pin takes the frame of the clip now under it: a frame
                // kept from another clip (or one a trim took away) would
                // move the audio at the next refresh, away from where it
                // was saved.
                pin.clipUniqueID = under->uniqueID;
                pin.pinFrameInVideo = offset;
                // The original clip is looked up again among the neighbours. With framesTakenAfter
                // 15, an original frame of 10 points to the following clip; with framesTakenBefore
                // 15 and a preceding length of 80, a frame above 95 points to the preceding one.
                if (pin.origClipUniqueID > 0 && pin.origPinFrameInVideo != -1) {
                    auto* following = static_cast<_RKClip*>(under->next);
                    auto* preceding = static_cast<_RKClip*>(under->prev);
                    _RKClip* original = nullptr;
                    if (pin.origPinFrameInVideo < under->framesTakenAfter)
                        original = following;
                    else if (preceding != nullptr &&
                             pin.origPinFrameInVideo > playedLength(preceding) + under->framesTakenBefore)
                        original = preceding;
                    if (original != nullptr) {
                        pin.origClipUniqueID = static_cast<int64_t>(original->uniqueID);
                    } else {
                        // These values make RKRestoreOriginalPinsStep pass the pin by.
                        pin.origClipUniqueID = 0;
                        pin.origPinFrameInVideo = -1;
                    }
                }
            }
        }
        pin.tempPlayheadFrameInMovie = -1;
    }
}

bool RKCountAudioPushedBeforeStart(int32_t delta)
{
    return walkPushedBeforeStart(delta, false);
}

bool RKUnpinAudioOfSelectedClips(int32_t delta)
{
    return walkPushedBeforeStart(delta, true);
}

void RKRetargetAudioPinsStep(_RKListBaseItem* item, bool, void* reference)
{
    auto* context = static_cast<RKRetargetPinsContext*>(reference);
    if (context == nullptr)
        RKThrowArgumentFailure();
    _RKAudioClip* clip = lockedAudioClip(item);
    if (clip == nullptr || pinOf(clip).clipUniqueID != context->oldClipID)
        return;
    _RKAudioPushPin& pin = pinOf(clip);
    // With splitFrame 15, a pin at frame 10 goes to the new clip at frame 10, and one at 40 stays
    // on the old clip and becomes 25, counted from the split.
    if (pin.pinFrameInVideo < context->splitFrame) {
        keepAsOriginal(pin);
        pin.clipUniqueID = context->newClipID;
    } else {
        pin.pinFrameInVideo -= context->splitFrame;
    }
    ++context->count;
}

void RKRestoreOriginalPinsStep(_RKListBaseItem* item, bool, void* reference)
{
    auto* context = static_cast<RKRestoreOriginalPinsContext*>(reference);
    if (context == nullptr)
        RKThrowArgumentFailure();
    _RKAudioClip* clip = lockedAudioClip(item);
    if (clip == nullptr)
        return;
    _RKAudioPushPin& pin = pinOf(clip);
    if (pin.clipUniqueID != context->clipID || pin.origClipUniqueID <= 0)
        return;
    // The pin is already on its original clip, so only the frame goes back, and count does not go
    // up.
    if (static_cast<int64_t>(pin.clipUniqueID) == pin.origClipUniqueID) {
        pin.pinFrameInVideo = pin.origPinFrameInVideo;
        pin.origPinFrameInVideo = -1;
        pin.tempPlayheadFrameInMovie = -1;
        return;
    }
    pin.clipUniqueID = static_cast<uint64_t>(pin.origClipUniqueID);
    pin.pinFrameInVideo = pin.origPinFrameInVideo;
    // Resetting the original fields makes a second walk leave this pin alone.
    pin.origClipUniqueID = 0;
    pin.origPinFrameInVideo = -1;
    pin.tempPlayheadFrameInMovie = -1;
    ++context->count;
}

void RKUnpinFromClipStep(_RKListBaseItem* item, bool, void* reference)
{
    auto* videoClip = static_cast<_RKClip*>(reference);
    if (videoClip == nullptr)
        RKThrowArgumentFailure();
    _RKAudioClip* clip = lockedAudioClip(item);
    if (clip == nullptr)
        return;
    _RKAudioPushPin& pin = pinOf(clip);
    // A pin with a remembered movie frame is kept, because RKRestoreAudioPinPositions can still
    // find new video for it.
    if (pin.clipUniqueID == videoClip->uniqueID && pin.tempPlayheadFrameInMovie == -1)
        RKClearPushPin(&pin);
}
