// Effect records, the render queue and its step, completion, removal,
// aborting and cancelling.
#include "effects/RKEffectRender.h"

#include "effects/KXPanZoomRenderer.h"

#include "audio/RKSoundStreams.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipFileRef.h"
#include "core/RKCoreState.h"
#include "core/RKProjectFile.h"
#include "core/RKClipMedia.h"
#include "core/RKException.h"
#include "core/RKFileUtilities.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "effects/RKEffectFrames.h"
#include "effects/RKEffectSoundOutput.h"
#include "effects/RKFilterSettings.h"
#include "effects/RKGraphics.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginFrames.h"
#include "effects/RKPluginLists.h"
#include "effects/RKTitleSettings.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKTransitionSettings.h"
#include "effects/RKSpeedRender.h"
#include "platform/media/KSMovies.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLMachine.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr const char* kRenderModule = "Sources/Effects/RKEffectRender";

// Head of the pending renders, linked through next. New renders are appended, the step looks from
// the front, and completion or removal takes a record out before freeing it.
RKEffectRecord* gRKEffectRenderQueue = nullptr;
// While this is set, RKRenderEffectStep returns kRKRenderOK at once and leaves the queue as it is.
bool gRKRenderingHold = false;
// True while a memory shortage may still be reported. RKDropNewestRender clears it after its
// alert, and a step that finds nothing to render sets it again, so one busy stretch alerts once.
bool gRKMemoryAlert = true;
// How many renders were queued when the last abort began. RKUndoFailedEffectRenders takes it as
// its limit of undo steps and does nothing while it is 0.
std::int16_t gRKAbortCount = 0;

double RKSystemFreeMemory() { return static_cast<double>(FLGetAvailableMemory()); }
// RKIsMemoryLow reads free memory through this pointer, so RKSetFreeMemorySource can put another
// source in place.
double (*gRKFreeMemory)() = RKSystemFreeMemory;

// Frames an effect needs: one for an effect on a black (not colour) clip or
// a still, else the render's total.
std::int32_t RKFramesNeeded(const RKEffectRecord* effect)
{
    const RKEffectRenderState* state = effect->renderState;
    const _RKClip* target = state->clip;
    if (effect->plugin && effect->plugin->kind == kRKPluginKindEffect && target &&
        ((target->kind == kRKBlackClip && !RKIsColorClip(target)) || target->kind == kRKStillClip))
        return 1;
    return state->totalFrames;
}

// The clip standing in the project for a render, looked up on the timeline first and then on the
// shelf. Null means identifier 0 or a clip in neither list. Such a clip may still live in an undo
// snapshot or the trash, which is what RKClipIDInProject checks.
_RKClip* RKPlaceholderOf(std::uint64_t clipID)
{
    if (clipID == 0)
        return nullptr;
    _RKProject* project = RKGetProject();
    if (_RKClip* clip = RKFindClipByUniqueID(project->timelineClips, clipID))
        return clip;
    return RKFindClipByUniqueID(project->shelfClips, clipID);
}

bool RKClipIDInProject(std::uint64_t clipID)
{
    // The lists, the undo snapshots and the trash.
    RKClipIDSearch search{clipID, 0};
    RKForEachClipEverywhere(RKMarkClipIDFound, false, &search);
    RKForEachProjectClip(&RKGetProject()->videoTrashClips, RKMarkClipIDFound, false, &search);
    return search.found != 0;
}

// The render's own file goes: no other clip refers to a file made for a
// render, while the core's deletion keeps every file a listed record names.
void RKDeleteRenderMedia(_RKClip* target)
{
    // The order matters: waiting frame writes are dropped first, then the open fork is closed, and
    // only then is the file deleted, so no write is left for a file that is gone. The target must
    // have a clipFileRef.
    RKDiscardEffectFrameWrites();
    if (target->clipFileRef->forkRefNum != 0)
        RKCloseClipMedia(target);
    FLDeleteObject(&target->clipFileRef->fileRef);
}

void RKDisposeStateOf(RKEffectRecord* effect)
{
    RKEffectRenderState* state = effect->renderState;
    if (!state)
        return;
    // The undo step lists this record, so the reference is taken out before the state goes;
    // otherwise the snapshot would keep pointing at a record that is about to be freed.
    if (state->undoStep)
        RKRemoveListReference(state->undoStep, effect);
    state->undoStep = nullptr;
    RKDisposeEffectRenderState(state);
    effect->renderState = nullptr;
}

void RKShowFailure(const RKException& failure)
{
    if (!failure.silent)
        RKShell().KXShowRKExceptionAlert(failure);
}

void RKShowDiskFullAlert()
{
    RKShell().KXTrashUpdateSize(1, 0);
    RKShell().KXAlertWithTextAndExplanation(1, RKShell().localizedString("kAlertDiskFull").get(),
                                            RKShell().localizedString("kAlertDiskFullExplain").get(), false);
}

// A render that failed for good (status 6) says so with its own alert, named
// after its clip: the failure's own alert may be none (a plug-in that made
// no frame, a source clip whose frames cannot be read), and the clips it was
// to replace are back, its media gone.
void RKShowRenderFailedAlert(LMString* clipName)
{
    LMRef<LMString> format = RKShell().localizedString("kAlertRenderFailed");
    LMRef<LMString> name = clipName ? LMRef<LMString>(clipName) : LMString::string();
    RKShell().KXAlertWithTextAndExplanation(1, LMString::stringWithFormat(format->UTF8String(), name.get()).get(),
                                            RKShell().localizedString("kAlertRenderFailedExplain").get(), false);
}

// The name of the clip a render makes, kept before the render goes.
LMRef<LMString> RKRenderClipName(RKEffectRecord* effect)
{
    _RKClip* target = effect && effect->renderState ? effect->renderState->clip : nullptr;
    LMString* name = target ? RKGetClipName(target) : nullptr;
    return name ? LMRef<LMString>(name) : nullptr;
}

// The status a failure of one frame ends its render with: 4 for memory,
// 5 for a full disk, 6 for anything else.
std::int32_t RKStatusOfFailure(const RKException& failure)
{
    if (failure.failureMode == kRKAllocationFailure)
        return kRKRenderLowMemory;
    if (failure.failureMode == kRKNotEnoughDiskFailure)
        return kRKRenderDiskFull;
    return kRKRenderFailed;
}

// Ends a render whose frame failed for good: End when it was begun,
// completion with the status and the undo of its apply.
void RKFailEffectRender(RKEffectRecord* effect, std::int32_t status)
{
    try {
        if (effect->plugin && effect->renderState && effect->renderState->begun) {
            // Cleared before End is sent, so that a throw from the plug-in cannot leave the render
            // marked as begun and have End sent again.
            effect->renderState->begun = 0;
            RKSendPluginMessage(effect, kRKPluginMessageEnd);
        }
    } catch (const RKException&) {
        // The render is failing already; its End answer changes nothing.
    }
    // Completion frees the record, so effect must not be touched after this call; the undo that
    // follows needs only the status.
    RKCompleteEffectRender(effect, status);
    RKUndoFailedEffectRenders(status);
}

// One frame of R: steps 6.1 to 6.7. Answers the status; sets completed when
// all frames are done.
std::int32_t RKRenderOneFrame(RKEffectRecord* R, bool* completed)
{
    RKEffectRenderState* state = R->renderState;
    std::int32_t status = kRKRenderOK;
    RKBeginEffectFrame(R);
    // Begin goes out once, ahead of the first frame. If memory is low or the plug-in refuses,
    // begun stays 0 and a later attempt sends Begin again.
    if (!state->begun) {
        status = RKIsMemoryLow() ? kRKRenderLowMemory : RKSendPluginMessage(R, kRKPluginMessageBegin);
        if (status == kRKRenderOK) {
            state->begun = 1;
        }
    }
    // A first step sends Begin and Drive in one go. When Begin did not answer OK, Drive is skipped
    // and its status is carried on to the write and the checks below.
    if (status == kRKRenderOK)
        status = RKIsMemoryLow() ? kRKRenderLowMemory : RKSendPluginMessage(R, kRKPluginMessageDrive);
    try {
        RKWriteEffectFrame(R, status);
    } catch (const RKException& failure) {
        if (failure.failureMode == kRKNotEnoughDiskFailure)
            RKShell().KXTrashUpdateSize(1, 0);
        RKCallPlugin(R->plugin, R, state->params, kRKPluginMessageEnd);
        // Ended: the failure that follows must not end it a second time
        // (the plug-in would free its state twice).
        state->begun = 0;
        throw;
    }
    // Nothing is counted for this answer: frameOffset and framesDone stay put, so the next turn
    // asks for the same frame again.
    if (status == kRKRenderClipStillRendering)
        return status;
    // Other answers become exceptions, and the failure mode decides what RKRenderEffectStep does:
    // an allocation failure leaves the render queued for another try, while other modes end it.
    if (status != kRKRenderOK) {
        switch (status) {
        case kRKRenderLowMemory:
            RKThrowFailure(kRKAllocationFailure, status, nullptr, kRenderModule, __LINE__);
        case kRKRenderCancelled:
            RKThrowFailure(kRKUserCancelledFailure, status, nullptr, kRenderModule, __LINE__);
        default:
            // 6 and every answer the plug-in interface does not know.
            RKThrowFailure(kRKBadArgumentFailure, status, nullptr, kRenderModule, __LINE__);
        }
    }
    // The target clip grows with its media: each frame written moves the out point on by one, and
    // the file's frame count is set to that new out point.
    _RKClip* target = state->clip;
    if (target) {
        RKOffsetClipOutPoint(target, 1);
        if (target->clipFileRef)
            RKSetClipMediaFrameCount(target, RKGetClipOutPoint(target));
    }
    ++state->params->frameOffset;
    ++state->framesDone;
    // For a render of 30 frames, framesDone reaches 30 after the last frame and 30 >= 30 completes
    // it. An effect on a still clip needs 1, so its first frame completes it.
    if (state->framesDone >= RKFramesNeeded(R)) {
        // The last write must have landed before the clip counts as made;
        // a movie-built clip is made when its movie is in its file.
        RKFinishEffectFrameWrites();
        *completed = true;
        if (!RKUsesDVFramesDirectly(R->plugin))
            RKFinishEffectMovie(R);
        // End's answer replaces the frame's status and travels to RKCompleteEffectRender, so a
        // positive answer here turns a fully drawn render into a failed one.
        status = RKEndEffectRender(R, kRKRenderAllDone);
    }
    if (state->clipID != 0) {
        RKClipRenderProgress progress{state->clipID, state->params->frameOffset};
        RKForEachClipEverywhere(RKSetClipRenderProgress, false, &progress);
    }
    return status;
}

// Drops the render whose target clip is newest (status 4) and, the first
// time, tells the user memory ran out.
void RKDropNewestRender()
{
    // A larger uniqueID counts as newer: of targets 12, 40 and 31, the render for 40 goes. Records
    // without a target clip are passed over, so the queue may hold entries and still nothing is
    // dropped.
    RKEffectRecord* newest = nullptr;
    for (RKEffectRecord* e = gRKEffectRenderQueue; e; e = static_cast<RKEffectRecord*>(e->next)) {
        const _RKClip* clip = e->renderState ? e->renderState->clip : nullptr;
        if (!clip)
            continue;
        if (!newest || static_cast<std::int64_t>(clip->uniqueID) >
                           static_cast<std::int64_t>(newest->renderState->clip->uniqueID))
            newest = e;
    }
    if (!newest)
        return;
    // End has to come before completion, which frees the record. RKEndEffectRender returns at once
    // for a render that was never begun.
    if (newest->plugin && newest->renderState)
        RKEndEffectRender(newest, kRKRenderLowMemory);
    RKCompleteEffectRender(newest, kRKRenderLowMemory);
    if (gRKMemoryAlert) {
        RKException failure{};
        failure.failureMode = kRKAllocationFailure;
        failure.osStatus = kRKRenderLowMemory;
        RKShell().KXShowRKExceptionAlert(failure);
        gRKMemoryAlert = false;
    }
}

// Completes R and reports the result. R is freed by the first call, which is why the caller reads
// filter beforehand. Low memory and a full disk are thrown only at the end, after the lists, undo
// and notifications are settled, and the exception leaves RKRenderEffectStep.
void RKFinishRender(RKEffectRecord* R, std::int32_t status, bool filter)
{
    RKCompleteEffectRender(R, status);
    RKUndoFailedEffectRenders(status);
    KXNotifyListChanged(&RKGetProject()->timelineClips);
    if (filter)
        RKShell().KXTrashUpdateSize(1, 0);
    if (status == kRKRenderLowMemory)
        RKThrowFailure(kRKAllocationFailure, status, nullptr, kRenderModule, __LINE__);
    if (status == kRKRenderDiskFull) {
        RKShell().KXTrashUpdateSize(1, 0);
        RKThrowFailure(kRKNotEnoughDiskFailure, 0, "", "UNKNOWN MODULE", __LINE__);
    }
}

} // namespace

// Records.

RKEffectRecord* RKNewEffect()
{
    // The record is built inside a cleared RKNewPtrClear block, so it must be freed with
    // RKDisposeEffect and not with delete. Records from RKNewEffectRecord are allocated with new
    // and belong with RKDisposeEffectRecord instead.
    auto* effect = new (RKNewPtrClear(sizeof(RKEffectRecord))) RKEffectRecord;
    effect->itemType = kRKEffectItem;
    return effect;
}

RKEffectRenderState* RKNewEffectRenderState()
{
    return new (RKNewPtrClear(sizeof(RKEffectRenderState))) RKEffectRenderState;
}

// Makes a record that can outlive the render: settings, parameters and replaced clips are
// duplicated, the plug-in is shared. The copy is not queued, and null is refused by the assertion.
RKEffectRecord* RKCopyEffect(RKEffectRecord* effect)
{
    RKAssertNotNull(effect, kRenderModule, __LINE__);
    RKEffectRecord* copy = RKNewEffect();
    try {
        copy->plugin = effect->plugin;
        if (const RKEffectRenderState* state = effect->renderState) {
            copy->renderState = RKNewEffectRenderState();
            RKEffectRenderState* to = copy->renderState;
            if (state->params) {
                to->params = RKNewPluginParams();
                std::memcpy(to->params, state->params, sizeof(_PluginParams));
                // The memcpy also brought over the pointer to the plug-in's private data, which
                // belongs to the original render. Clearing it keeps two records from holding the
                // same data.
                to->params->privateData = nullptr;
            }
            // Only the identifier, the frame counts and frameUse carry over. The target clip, undo
            // step, begun flag, streams and movies are not copied, so disposing of the copy leaves
            // a running render alone.
            to->clipID = state->clipID;
            to->totalFrames = state->totalFrames;
            to->framesDone = state->framesDone;
            to->frameUse = state->frameUse;
        }
        if (effect->titleInfo)
            copy->titleInfo = RKNewTitleInfoCopy(effect->titleInfo);
        if (effect->transitionInfo)
            copy->transitionInfo = RKNewTransitionInfoCopy(effect->transitionInfo);
        if (effect->filterInfo)
            copy->filterInfo = RKNewFilterInfoCopy(effect->filterInfo);
        if (effect->replacedClips)
            RKCopyClipListInto(effect->replacedClips, &copy->replacedClips);
    } catch (...) {
        RKDisposeEffect(copy);
        throw;
    }
    return copy;
}

// Frees a record made by RKNewEffect with all it owns, and throws for null, unlike
// RKDisposeEffectRecord. The target clip in renderState is not freed here, so whoever takes a
// render down must deal with it first.
void RKDisposeEffect(RKEffectRecord* effect)
{
    if (!effect)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kRenderModule, __LINE__);
    RKDisposeStateOf(effect);
    if (effect->titleInfo)
        RKDisposeTitleInfo(effect->titleInfo);
    if (effect->transitionInfo)
        RKDisposePtr(effect->transitionInfo);
    if (effect->filterInfo)
        RKDisposePtr(effect->filterInfo);
    RKDisposeClipList(&effect->replacedClips);
    // The block came from RKNewPtrClear, so the destructor is called by hand and the memory is
    // then given back with RKDisposePtr.
    effect->~RKEffectRecord();
    RKDisposePtr(effect);
}

void RKDisposeEffectRenderState(RKEffectRenderState* state)
{
    if (!state)
        return;
    if (state->params)
        RKDisposePluginParams(state->params);
    for (RKSoundStream*& stream : state->streams) {
        if (stream)
            RKDisposeSoundStream(stream);
        stream = nullptr;
    }
    RKDisposeClipList(&state->sourceClips);
    for (RKFrameUse*& use : state->frameUses) {
        if (use)
            RKDisposePtr(use);
        use = nullptr;
    }
    if (state->speedMovie)
        DisposeMovie(state->speedMovie);
    state->speedMovie = nullptr;
    RKDisposeEffectMovie(state);
    state->audioMovie = nullptr;
    // The file at audioPath lives only as long as this state and is deleted with it. A copied
    // state that carried the path would delete the file from under the original.
    if (state->audioPath)
        RKShell().deleteFileAtPath(state->audioPath.get(), false);
    state->audioPath = nullptr;
    // Runs the destructors of members such as the counted audioPath reference; RKDisposePtr alone
    // would only release the raw block.
    state->~RKEffectRenderState();
    RKDisposePtr(state);
}

// Breaks the link from the render's side, where RKDisposeStateOf breaks it from the snapshot's. It
// acts only if undoStep is this very snapshot, so a link to another one stays.
void RKForgetEffectUndoRecord(RKEffectRecord* effect, RKUndoSnapshot* snapshot)
{
    if (effect && snapshot && effect->renderState && effect->renderState->undoStep == snapshot)
        effect->renderState->undoStep = nullptr;
}

// The queue.

void RKQueueEffectRender(RKEffectRecord* effect)
{
    RKAssertNotNull(effect, kRenderModule, __LINE__);
    // From here on the queue's functions look after the record: completion, removal or an abort
    // will free it, so the caller should not.
    RKAppendListItem(&gRKEffectRenderQueue, effect);
}

void RKUnqueueEffectRender(RKEffectRecord* effect)
{
    // The membership check makes this do nothing for null or for a record that is not queued, so
    // completion can call it for both.
    if (effect && RKListContainsItem(gRKEffectRenderQueue, effect))
        RKRemoveListItem(&gRKEffectRenderQueue, effect);
}

RKEffectRecord* RKGetEffectRenderQueue() { return gRKEffectRenderQueue; }

// Counts renders without a state, with identifier 0, or with a clip on the timeline or shelf. One
// whose clip exists only in undo snapshots or the trash is left out, so RKEffectRendersPending can
// be false while the queue is not empty.
std::int16_t RKCountEffectRenders()
{
    std::int16_t count = 0;
    for (RKEffectRecord* e = gRKEffectRenderQueue; e; e = static_cast<RKEffectRecord*>(e->next))
        if (!e->renderState || e->renderState->clipID == 0 || RKPlaceholderOf(e->renderState->clipID))
            ++count;
    return count;
}

bool RKEffectRendersPending() { return RKCountEffectRenders() > 0; }

RKEffectRecord* RKFindEffectRenderForClipID(std::uint64_t clipID)
{
    for (RKEffectRecord* e = gRKEffectRenderQueue; e; e = static_cast<RKEffectRecord*>(e->next))
        if (e->renderState && e->renderState->clipID == clipID)
            return e;
    return nullptr;
}

RKEffectRecord* RKFindEffectRenderForClipFile(const FLRef* file)
{
    for (RKEffectRecord* e = gRKEffectRenderQueue; e; e = static_cast<RKEffectRecord*>(e->next)) {
        _RKClip* target = e->renderState ? e->renderState->clip : nullptr;
        if (file && target && target->clipFileRef && RKFLRefsEqual(RKGetClipFLRef(target), file))
            return e;
    }
    return nullptr;
}

void RKSetRenderingFlag() { gRKRenderingHold = true; }
void RKClearRenderingFlag() { gRKRenderingHold = false; }
bool RKGetRenderingFlag() { return gRKRenderingHold; }
bool RKGetMemoryAlertFlag() { return gRKMemoryAlert; }
std::int16_t RKGetAbortCount() { return gRKAbortCount; }

void RKMarkClipIDFound(_RKListBaseItem* item, bool, void* context)
{
    auto* search = static_cast<RKClipIDSearch*>(context);
    if (!search->found && item && static_cast<_RKClip*>(item)->uniqueID == search->clipID)
        search->found = 1;
}

// The frames rendered so far of the clips whose render is pending, by
// identifier, as their cells show it.
void RKSetClipRenderProgress(_RKListBaseItem* item, bool, void* context)
{
    auto* progress = static_cast<RKClipRenderProgress*>(context);
    auto* clip = static_cast<_RKClip*>(item);
    if (!clip || clip->uniqueID != progress->clipID)
        return;
    RKNoteClipRenderProgress(clip, progress->frames);
}

// The step.

std::int32_t RKRenderEffectStep()
{
    // One call gives one render a turn: it picks the first that can run, draws at most one
    // finished frame, completes the render if that was the last, and otherwise moves it behind the
    // others. Only a memory failure makes the call go on to another render.
    if (gRKRenderingHold)
        return kRKRenderOK;
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    std::int32_t status = kRKRenderOK;
    bool worked = false;
    bool rotate = false;
    RKEffectRecord* R = nullptr;
    RKEffectRecord* N = nullptr;
    if (!gRKEffectRenderQueue) {
        gRKMemoryAlert = true;
        RKRestoreGWorld(savedPort, savedDevice);
        return kRKRenderOK;
    }
    R = gRKEffectRenderQueue;
    while (R) {
        // Read before anything else, because RKRemoveEffectRender below may free R and its next
        // pointer with it.
        N = static_cast<RKEffectRecord*>(R->next);
        if (!R->renderState)
            RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kRenderModule, __LINE__);
        const std::uint64_t clipID = R->renderState->clipID;
        _RKClip* placeholder = RKPlaceholderOf(clipID);
        // A render can run if it stands for no clip, or if its clip is on the timeline or shelf
        // without the kRKClipPiecesRestored flag.
        const bool renderable =
            clipID == 0 || (placeholder && !(placeholder->runtimeState.flags & kRKClipPiecesRestored));
        if (renderable && R->plugin)
            break;
        // A render that cannot run now stays queued as long as its clip is found somewhere, such
        // as an undo snapshot, since an undo may bring it back. It is removed only when the
        // identifier is found nowhere.
        if (!RKClipIDInProject(clipID))
            RKRemoveEffectRender(&R);
        R = N;
    }
    if (!R) {
        if (!worked)
            gRKMemoryAlert = true;
        RKRestoreGWorld(savedPort, savedDevice);
        return kRKRenderOK;
    }

    while (R) {
        N = static_cast<RKEffectRecord*>(R->next);
        worked = true;
        bool completed = false;
        bool failed = false;
        RKException caught{};
        // When this is true no frame is drawn here: the render goes straight to completion below
        // with status still kRKRenderOK.
        const bool builtIn = RKIsPluginLoaded(R->plugin);
        if (builtIn) {
            rotate = true;
        } else {
            try {
                status = RKRenderOneFrame(R, &completed);
                if (status == kRKRenderClipStillRendering)
                    completed = false;
                rotate = true;
            } catch (const RKException& failure) {
                failed = true;
                caught = failure;
            } catch (...) {
                // A failure outside the core's (the media framework's) ends
                // this render instead of meeting it again next tick; the
                // port and the destination's pixels are put back first.
                RKAbandonEffectFrame(R);
                RKRestoreGWorld(savedPort, savedDevice);
                // Both are read now because RKFailEffectRender frees the record, while the trash
                // update and the alert come after it.
                const bool filter = R->filterInfo != nullptr;
                const LMRef<LMString> name = RKRenderClipName(R);
                RKFailEffectRender(R, kRKRenderFailed);
                KXNotifyListChanged(&RKGetProject()->timelineClips);
                if (filter)
                    RKShell().KXTrashUpdateSize(1, 0);
                RKShowRenderFailedAlert(name.get());
                throw;
            }
        }
        if (failed) {
            RKAbandonEffectFrame(R);
            RKRestoreGWorld(savedPort, savedDevice);
            // The clip was lost while its render failed, so there is nobody to tell: the render is
            // removed without an alert and R becomes null.
            if (!RKClipIDInProject(R->renderState->clipID)) {
                RKRemoveEffectRender(&R);
            } else if (caught.failureMode != kRKAllocationFailure) {
                // Only memory comes back: a full disk or a failing plug-in
                // fails this render with its own alert instead of being met
                // again every tick.
                const std::int32_t failStatus = RKStatusOfFailure(caught);
                const LMRef<LMString> name = RKRenderClipName(R);
                RKFailEffectRender(R, failStatus);
                R = nullptr;
                KXNotifyListChanged(&RKGetProject()->timelineClips);
                if (failStatus == kRKRenderDiskFull)
                    RKShowDiskFullAlert();
                else if (failStatus == kRKRenderFailed)
                    RKShowRenderFailedAlert(name.get());
                else
                    RKShowFailure(caught);
            }
            // R is still set here only after a memory failure. With A and B queued and both short
            // of memory, A fails and B is tried; B has no follower, so the render with the newest
            // target is dropped to make room.
            if (R && N) {
                R = N;
                continue;
            }
            if (R && !N)
                RKDropNewestRender();
            // The failed path never sets rotate, so after this break R, which may just have been
            // freed, is not touched again.
            status = kRKRenderOK;
            break;
        }
        if (completed || builtIn) {
            RKRestoreGWorld(savedPort, savedDevice);
            const bool filter = R->filterInfo != nullptr;
            RKEffectRecord* done = R;
            // Cleared before RKFinishRender frees the record, so that the rotation below skips it.
            R = nullptr;
            RKFinishRender(done, status, filter);
            break;
        }
        break;
    }
    // Shares the turns out: with A, B and C queued, a frame of A leaves B, C, A. A render that
    // answered still rendering goes to the back as well, and a lone render stays where it is.
    if (rotate && R && N && RKListContainsItem(gRKEffectRenderQueue, R)) {
        RKRemoveListItem(&gRKEffectRenderQueue, R);
        RKAppendListItem(&gRKEffectRenderQueue, R);
    }
    if (!worked)
        gRKMemoryAlert = true;
    // Still rendering is not a problem for the caller, so it is reported as OK.
    if (status == kRKRenderClipStillRendering)
        status = kRKRenderOK;
    RKRestoreGWorld(savedPort, savedDevice);
    return status;
}

// Sends End once for a render that was begun, and answers 0 without a message if it was not. The
// caller's status goes to RKWriteEffectFrame, while the plug-in's own answer is what is returned.
std::int32_t RKEndEffectRender(RKEffectRecord* effect, std::int32_t status)
{
    RKAssertNotNull(effect, kRenderModule, __LINE__);
    RKAssertNotNull(effect->renderState, kRenderModule, __LINE__);
    if (!effect->renderState->begun)
        return 0;
    RKBeginEffectFrame(effect);
    const std::int32_t answer = RKSendPluginMessage(effect, kRKPluginMessageEnd);
    RKWriteEffectFrame(effect, status);
    effect->renderState->begun = 0;
    return answer;
}

// Takes the render off the queue, settles its clip in the project and frees the record, which must
// not be used afterwards. Zero and negative statuses count as success, positive ones as failure. A
// null record throws on success and is ignored on failure.
void RKCompleteEffectRender(RKEffectRecord* effect, std::int32_t status)
{
    bool success = status <= 0;
    if (!effect) {
        if (success)
            RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kRenderModule, __LINE__);
        return;
    }
    try {
        // A failure while unlinking is swallowed, so that the rest of the clean-up still takes
        // place.
        RKUnqueueEffectRender(effect);
    } catch (const RKException&) {
    }
    RKEffectRenderState* state = effect->renderState;
    _RKClip* T = state ? state->clip : nullptr;
    // Kept in locals because the success path frees the state before the identifier is needed.
    const std::uint64_t clipID = state ? state->clipID : 0;
    const bool filter = effect->filterInfo != nullptr;
    // The speed effect's media is its movie, written now; a failed or
    // cancelled write fails the render.
    std::int32_t speedFrames = -1;
    if (state && state->speedMovie) {
        if (success && T) {
            if (T->clipFileRef && T->clipFileRef->forkRefNum != 0)
                RKCloseClipMedia(T);
            // An answer of 240 means 240 frames were written and becomes the clip's length. Zero
            // fails the render without a message, and a negative answer fails it with the alert
            // below.
            speedFrames = RKWriteSpeedEffectMovie(state->speedMovie, T);
            success = speedFrames > 0;
            if (speedFrames < 0) {
                // Thrown and caught on the spot: RKThrowFailure fills in the exception that
                // RKShowFailure needs, and completion carries on down the failure path.
                try {
                    RKThrowFailure(kRKFileIOFailure, 0, "can't write the speed effect's movie", kRenderModule,
                                   __LINE__);
                } catch (const RKException& failure) {
                    RKShowFailure(failure);
                }
            }
        }
        DisposeMovie(state->speedMovie);
        state->speedMovie = nullptr;
    }
    if (success && T) {
        if (T->clipFileRef && T->clipFileRef->forkRefNum != 0)
            RKCloseClipMedia(T);
        if (speedFrames > 0)
            RKSetClipMediaFrameCount(T, speedFrames);
        T->runtimeState.flags &= ~kRKClipRendering;
        // A filter keeps its replaced clips and its record in fields of their own, so a clip can
        // carry a filter and another effect side by side without one overwriting the other.
        _RKClip** slot = filter ? &T->filteredClips : &T->replacedClips;
        RKDisposeClipList(slot);
        if (effect->replacedClips)
            RKCopyClipListInto(effect->replacedClips, slot);
        // The replaced clips now hang on T, so the effect's list is emptied first and RKCopyEffect
        // below does not duplicate them once more.
        RKDisposeClipList(&effect->replacedClips);
        state->clip = nullptr;
        // The state goes before the record is copied, so the one kept on the clip has no render
        // state or undo link. From here the state pointer is dead, and only the values saved above
        // may be used.
        RKDisposeStateOf(effect);
        RKEffectRecord*& own = filter ? T->filterEffect : T->effect;
        if (own)
            RKDisposeEffect(own);
        own = RKCopyEffect(effect);
        if (clipID != 0) {
            // The remembering and restoring calls must enclose the changes to the in and out
            // points and the swap in the lists. The restoring one also runs when no placeholder is
            // found.
            RKRememberAudioPinPositions();
            // The placeholder may have been renamed, moved, trimmed or selected while the render
            // ran, so its current values are carried over to T before T takes its place.
            if (_RKClip* P = RKPlaceholderOf(clipID)) {
                if (P->name && (!T->name || P->name->utf8() != T->name->utf8()))
                    RKSetClipName(P->name, T);
                T->shelfX = P->shelfX;
                T->shelfY = P->shelfY;
                T->clipSpeed = P->clipSpeed;
                T->selected = P->selected;
                T->reverseDirection = P->reverseDirection;
                T->volume = P->volume;
                T->runtimeState.flags &= ~(kRKRuntimeFadesIn | kRKRuntimeFadesOut);
                RKChangeClipInOutPoints(T, P->inPoint, P->outPoint);
                if (speedFrames > 0) {
                    // The movie's real length wins over the placeholder's: with an out point of
                    // 100 and 240 frames written, T ends at 240.
                    if (T->outPoint != speedFrames)
                        RKChangeClipOutPoint(T, speedFrames);
                    const std::uint32_t codec = RKMediaLayer().KXGetVideoCodecType();
                    if (codec == FourCC("dvc ") || codec == FourCC("dvcp"))
                        T->runtimeState.flags |= kRKClipDeinterlaceBeforeExport;
                }
                if (filter && (P->kind == kRKBlackClip || P->kind == kRKStillClip)) {
                    // For a filter on a black or still clip the in and out points come from the
                    // first filtered clip inside the placeholder, overriding those set above, so
                    // that inner clip must exist.
                    _RKClip* inner = P->filteredClips;
                    RKAssertNotNull(inner, kRenderModule, __LINE__);
                    RKChangeClipInOutPoints(T, inner->inPoint, inner->outPoint);
                }
                RKReplaceClipInAllLists(clipID, T);
            }
            RKRestoreAudioPinPositions();
        }
        // Runs whether or not a placeholder was found, so T must not be used past this line.
        DisposeClip(T);
    } else {
        if (T) {
            // The same order as for any render that goes: drop waiting writes, free the movie,
            // close the media, then delete the file and the clip.
            RKDiscardEffectFrameWrites();
            RKDisposeEffectMovie(state);
            if (T->clipFileRef && T->clipFileRef->forkRefNum != 0)
                RKCloseClipMedia(T);
            if (T->clipFileRef)
                RKDeleteRenderMedia(T);
            state->clip = nullptr;
            DisposeClip(T);
        }
        // Null in place of a clip settles the placeholder in the lists when there is no finished
        // clip to put there.
        if (clipID != 0 && RKClipIDInProject(clipID))
            RKReplaceClipInAllLists(clipID, nullptr);
    }
    RKDisposeEffect(effect);
    RKAdoptListSelection(RKGetProject()->timelineClips, true, nullptr);
    if (!RKGetProjectRepairFlag())
        RKRerenderInvalidTransitions();
}

void RKUndoFailedEffectRenders(std::int32_t status)
{
    // Nothing to take back when the render succeeded with 0 or when no abort has counted any
    // renders.
    if (status == 0 || gRKAbortCount == 0)
        return;
    bool changed = false;
    for (std::int16_t i = 0; i < gRKAbortCount; ++i) {
        // The kind is read afresh on each pass, as an undo uncovers the next step. With a count of
        // 3 and kinds 17 and then 5 on top, the first pass undoes 17 and the other two leave 5
        // alone.
        const std::uint8_t kind = RKGetUndoStepKind();
        bool undo = kind >= 16 && kind <= 19;
        if (kind == 32 || kind == 36) {
            const RKUndoSnapshot* top = RKGetTopUndoSnapshot();
            // Kinds 32 and 36 qualify only if the snapshot on top was not made with a multiple
            // selection.
            undo = top && !top->selection.isMultiple;
        }
        if (!undo)
            continue;
        std::uint8_t undone = 0;
        bool playHeadChanged = false;
        std::uint8_t undoneKind = 0;
        RKUndoStep(&undone, &playHeadChanged, &undoneKind);
        changed = changed || undone;
    }
    if (changed) {
        // A redo would bring back an apply whose render no longer exists, so those steps go as
        // well.
        RKDiscardRedoSteps();
        RKShell().KXTrashUpdateSize(1, 0);
    }
}

// Drops a render without touching the project's lists or the undo steps, which completion would
// do. The caller's pointer is set to null because the record is freed. The record must have a
// state and carry kRKEffectTag.
void RKRemoveEffectRender(RKEffectRecord** reference)
{
    RKAssertNotNull(reference, kRenderModule, __LINE__);
    RKEffectRecord* effect = *reference;
    RKAssertNotNull(effect, kRenderModule, __LINE__);
    RKAssertNotNull(effect->renderState, kRenderModule, __LINE__);
    if (effect->tag != kRKEffectTag)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kRenderModule, __LINE__);
    try {
        RKUnqueueEffectRender(effect);
    } catch (const RKException&) {
    }
    // Saved because the state is freed with the record, while the target's file and clip are
    // deleted after that.
    _RKClip* target = effect->renderState->clip;
    RKDiscardEffectFrameWrites();
    if (target && target->clipFileRef && target->clipFileRef->forkRefNum != 0)
        RKCloseClipMedia(target);
    try {
        RKEndEffectRender(effect, kRKRenderCancelled);
    } catch (const RKException&) {
        // The render is going; what End answers changes nothing.
    }
    // Detached before the record goes, so the target is freed once, by the lines at the end.
    effect->renderState->clip = nullptr;
    RKDisposeEffectMovie(effect->renderState);
    RKDisposeEffect(effect);
    *reference = nullptr;
    if (target) {
        if (target->clipFileRef)
            RKDeleteRenderMedia(target);
        DisposeClip(target);
    }
}

void RKCancelEffectRenderForClip(_RKClip* clip)
{
    // Only a clip still marked as rendering has something to cancel. Pan and zoom clips and stills
    // return here even if marked.
    if (!clip || !(clip->runtimeState.flags & kRKClipRendering) || clip->kind == kRKPanZoomClip ||
        clip->kind == kRKStillClip)
        return;
    if (RKEffectRecord* effect = RKFindEffectRenderForClipID(clip->uniqueID))
        RKRemoveEffectRender(&effect);
}

void RKAbortEffectRenderQueue(std::int32_t status)
{
    gRKAbortCount = 0;
    // Looks for the lowest undo index among the queued renders, with -1 standing for none found.
    // The loop also counts the queue, which must happen before the draining below empties it.
    std::int16_t smallest = -1;
    for (RKEffectRecord* e = gRKEffectRenderQueue; e; e = static_cast<RKEffectRecord*>(e->next)) {
        ++gRKAbortCount;
        if (e->renderState && e->renderState->undoStep) {
            const std::int16_t index = RKFindUndoSnapshotIndex(e->renderState->undoStep);
            if (index >= 0 && (smallest < 0 || index < smallest))
                smallest = index;
        }
    }
    if (smallest >= 0 && smallest <= RKGetUndoLevel()) {
        // With renders at indexes 4 and 2 and the undo level at 5, three steps are undone to reach
        // level 2. The loop stops early if a step reports nothing undone, since the level might
        // then never fall.
        while (RKGetUndoLevel() > smallest) {
            std::uint8_t undone = 0;
            bool playHeadChanged = false;
            std::uint8_t kind = 0;
            RKUndoStep(&undone, &playHeadChanged, &kind);
            if (!undone)
                break;
        }
        RKDiscardRedoSteps();
    }
    // Always takes the head again, because completion unlinks and frees it. The status should be
    // positive, as zero or less would have completion treat unfinished renders as successes.
    while (RKEffectRecord* e = gRKEffectRenderQueue) {
        if (e->plugin && e->renderState) {
            try {
                RKEndEffectRender(e, status);
            } catch (const RKException&) {
                // Ending for an abort: the render goes whatever End says.
            }
        }
        RKCompleteEffectRender(e, status);
    }
}

void RKStopAllEffectRendersForClosing()
{
    KXPanZoomRenderer::cancelAllRenders(true);
    RKCancelAllEffectRenders();
}

void RKCancelAllEffectRenders()
{
    KXPanZoomRenderer::cancelAllRenders();
    RKAbortEffectRenderQueue(kRKRenderCancelled);
    // The trash size and the list notifications need a running application and an open project, so
    // they are skipped otherwise; the renders are cancelled by then in either case.
    if (!RKShell().KXApplicationRunning() || !RKIsProjectOpen())
        return;
    RKShell().KXTrashUpdateSize(1, 0);
    KXNotifyListChanged(&RKGetProject()->timelineClips);
    KXNotifyListChanged(&RKGetProject()->shelfClips);
}

void RKFailLastEffectRenders(std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i) {
        // Fetched anew on each pass, because completion has just freed the previous last item. A
        // queue shorter than count ends the loop early, and no End message is sent from here.
        auto* last = static_cast<RKEffectRecord*>(RKGetLastListItem(gRKEffectRenderQueue));
        if (!last)
            return;
        RKCompleteEffectRender(last, kRKRenderFailed);
    }
}

void RKDisposeRenderGlobals()
{
    RKDisposeEffectFrameGlobals();
    RKDisposeEffectSoundOutput();
}

bool RKIsMemoryLow()
{
    // More than 1,023,999 bytes free is enough without further checks. Below that, a block of
    // 1,024,000 bytes is requested and released, and memory is read again: 700,000 then still
    // passes, while 400,000 counts as low.
    if (gRKFreeMemory() > 1023999.0)
        return false;
    void* block = std::malloc(1024000);
    std::free(block);
    return !(gRKFreeMemory() > 499999.0);
}

// Passing null goes back to the system's own reading.
void RKSetFreeMemorySource(double (*source)()) { gRKFreeMemory = source ? source : RKSystemFreeMemory; }
