// Preparing and writing the frames of a render, the new clip's media file
// and the disk-space test.
#include "effects/RKEffectFrames.h"

#include "audio/RKThreadPolicy.h"
#include "core/KXFileBridge.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipTiming.h"
#include "core/KXObjectBridge.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTimelineServices.h"
#include "effects/RKEffectSoundOutput.h"
#include "effects/RKGraphics.h"
#include "effects/RKPluginFrames.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoBridge.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/flint/FLErrors.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "support/RaiseUtil.h"

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

constexpr const char* kFramesModule = "Sources/Effects/RKEffectFrames";
// A DV frame is at most 144,000 bytes; a write that has not landed after
// this long has a stalled disk behind it.
constexpr auto kWriteTimeOut = std::chrono::seconds(60);

// True from RKBeginEffectFrame until RKWriteEffectFrame or RKAbandonEffectFrame puts the port
// back. The saved port and device exist once only, so frames cannot nest.
bool gRKPortSaved = false;
CGrafPtr gRKSavedPort = nullptr;
GDHandle gRKSavedDevice = nullptr;
// One frame shared by successive renders and kept until RKDisposeEffectFrameGlobals. Its dvData is
// also the buffer of the write in flight, so it must not be refilled or freed while gRKWriteBusy
// is set.
RKPluginFrame* gRKScratchFrame = nullptr;

// The one write in flight and what its completion reported: the completion
// thread clears the busy flag after storing the status, the main thread
// reads the status after seeing the flag clear.
FLForkIOParam gRKWriteBlock{};
std::atomic<bool> gRKWriteBusy{false};
std::atomic<OSErr> gRKWriteStatus{noErr};
std::atomic<bool> gRKRaisePriority{false};
bool gRKCompletionMade = false;

// Last noted frame count of a clip, keyed by its uniqueID, so that a lookup needs no clip pointer.
std::unordered_map<std::uint64_t, std::int32_t> gRKRenderProgress;

// Polls the busy flag until the completion clears it, and throws once the time-out has passed. On
// that throw the flag is still set and the write still owns its block and buffer.
void RKWaitForWrite()
{
    const auto deadline = std::chrono::steady_clock::now() + kWriteTimeOut;
    while (gRKWriteBusy.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline)
            RKThrowFailure(kRKFileIOFailure, ioErr, "DV frame write timed out", kFramesModule, __LINE__);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Puts back the pixel state that RKBeginEffectFrame saved before locking; without a destination
// world nothing was locked and nothing is done.
void RKRestoreDestinationPixels(RKEffectRecord* effect)
{
    const _PluginParams* params = effect->renderState->params;
    if (params && params->destWorld)
        SetPixelsState(GetGWorldPixMap(static_cast<GWorldPtr>(params->destWorld)),
                       effect->renderState->savedPixelsState);
}

// A media-framework failure of the movie path: raised as the framework's
// exception, which ends the render in the step.
void RKRaiseMovieFailure(OSErr status, const char* text)
{
    // Some callers come here without a failing status of their own, so noErr is turned into
    // paramErr and an error is handed on in either case.
    RaiseIfErr_Private(status != noErr ? status : paramErr, LMString::string(text).get());
}

// The drawn scratch frame, compressed with the format's codec, as one more
// sample of the render's movie, with its frame of sound: for a transition
// between two clips one frame per source frame handed back (the clip before
// the transition's on its own offset), for everything else the source frame
// of this frame on the first sound track.
void RKWriteEffectFrameIntoMovie(RKEffectRecord* effect)
{
    RKEffectRenderState* state = effect->renderState;
    _RKClip* target = state->clip;
    if (!target)
        return;
    if (!gRKScratchFrame)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFramesModule, __LINE__);
    // Made at the first frame and kept for the whole render, since movie, storage and tracks grow
    // from frame to frame. It is built in memory from RKNewPtrClear, so it must go through
    // RKDisposeEffectMovie and not through delete.
    if (!state->renderHelper)
        state->renderHelper = new (RKNewPtrClear(sizeof(KXMPEGPluginRenderHelper))) KXMPEGPluginRenderHelper;
    KXMPEGPluginRenderHelper* helper = state->renderHelper;

    PixMapHandle pixels = GetGWorldPixMap(gRKScratchFrame->world);
    const Rect bounds = gRKScratchFrame->bounds;
    const std::int32_t size = KXGetBufferSizeNeededForCompression(pixels);
    if (size <= 0)
        RKRaiseMovieFailure(paramErr, "error compressing image for KS render");
    Ptr buffer = RKNewPtr(size);
    // The raises below leave by exception, so a guard frees the buffer. It holds the address of
    // the pointer, so the early RKDisposePtrRef further down and the guard work on the same
    // variable.
    struct FreeBuffer {
        Ptr* buffer;
        ~FreeBuffer() { RKDisposePtrRef(buffer); }
    } freeBuffer{&buffer};
    const GWorldFlags pixelState = GetPixelsState(pixels);
    LockPixels(pixels);
    OSErr status = KXCompressImage(pixels, &bounds, codecMaxQuality, gRKScratchFrame->compressDesc, buffer);
    SetPixelsState(pixels, pixelState);
    if (status != noErr)
        RKRaiseMovieFailure(status, "error compressing image for KS render");
    status = KXCreateMovieFromFrames(target, &helper->mMovie, &helper->mMovieStorage, &helper->mVideoTrack,
                                     &helper->mMedia, buffer, gRKScratchFrame->compressDesc);
    if (status != noErr)
        RKRaiseMovieFailure(status, "KXCreateMovieFromFrames failed");
    RKDisposePtrRef(&buffer);

    if (effect->plugin && effect->plugin->kind == kRKPluginKindTransitionBetween) {
        std::int32_t offset = 0;
        // The clip lying at the effect's start frame is taken as the one before the transition; a
        // frame use of that clip is read at beforeOffset instead of offset.
        const _RKClip* before = state->sourceClips && state->params
                                    ? RKFindClipAtFrame(state->sourceClips, state->params->startFrame, &offset)
                                    : nullptr;
        // Use i feeds sound track i, so the two clips of a transition stay on separate tracks. An
        // empty entry is skipped without shifting the other one to its track.
        for (std::int32_t i = 0; i < state->frameUseCount && i < 2; ++i) {
            RKFrameUse*& use = state->frameUses[i];
            if (!use)
                continue;
            RKAppendEffectFrameAudio(target, state, helper, use, &helper->mSoundTracks[i],
                                     before && use->clip == before);
            RKDisposePtrRef(&use);
        }
        // The uses belong to this frame alone; the next frame must start counting from zero.
        state->frameUseCount = 0;
    } else {
        RKAppendEffectFrameAudio(target, state, helper, &state->frameUse, &helper->mSoundTracks[0], false);
    }
}

} // namespace

void RKBeginEffectFrame(RKEffectRecord* effect)
{
    RKAssertNotNull(effect, kFramesModule, __LINE__);
    RKAssertNotNull(effect->renderState, kFramesModule, __LINE__);
    RKAssertNotNull(effect->renderState->params, kFramesModule, __LINE__);
    // A second begin without a write or abandon between would overwrite the saved port with the
    // effect's own, so it is refused.
    if (gRKPortSaved)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFramesModule, __LINE__);
    GetGWorld(&gRKSavedPort, &gRKSavedDevice);
    gRKPortSaved = true;
    _PluginParams* params = effect->renderState->params;
    // The state is read before LockPixels changes it, so that the later restore unlocks only what
    // was not locked already.
    if (params->destWorld) {
        PixMapHandle pixels = GetGWorldPixMap(static_cast<GWorldPtr>(params->destWorld));
        effect->renderState->savedPixelsState = GetPixelsState(pixels);
        LockPixels(pixels);
    }
    try {
        // The right and bottom edges serve as width and height, which takes a destination
        // rectangle that starts at 0, 0.
        RKPrepareScratchFrame(&gRKScratchFrame, params->destRect.right, params->destRect.bottom, 32);
        RKEnsureEffectSoundOutput();
    } catch (const RKException&) {
        // Undone here and not left to the caller: with gRKPortSaved false again, a following
        // RKAbandonEffectFrame does nothing and the next begin is accepted.
        RKRestoreGWorld(gRKSavedPort, gRKSavedDevice);
        gRKPortSaved = false;
        RKRestoreDestinationPixels(effect);
        throw;
    }
}

// Ends a begun frame without writing it. It does nothing when no frame is open, so cleanup code
// may call it after a completed write as well.
void RKAbandonEffectFrame(RKEffectRecord* effect)
{
    if (gRKPortSaved) {
        RKRestoreGWorld(gRKSavedPort, gRKSavedDevice);
        gRKPortSaved = false;
        if (effect && effect->renderState)
            RKRestoreDestinationPixels(effect);
    }
}

void RKPrepareScratchFrame(RKPluginFrame** scratch, std::int16_t width, std::int16_t height, std::int16_t depth)
{
    RKAssertNotNull(scratch, kFramesModule, __LINE__);
    if (!*scratch) {
        *scratch = RKNewPluginFrame(width, height, depth);
        if (!*scratch)
            return;
    }
    RKPluginFrame* frame = *scratch;
    // An existing frame is reused but not resized. With a scratch frame of 720 by 480, a request
    // for 720 by 576 throws until the old frame has been disposed of.
    if (frame->bounds.right != width || frame->bounds.bottom != height)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFramesModule, __LINE__);
    RKEnsurePluginFrameBuffer(frame);
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    // The caller's port is kept so that clearing the scratch world leaves the current port as it
    // was.
    GetGWorld(&port, &device);
    RKSwitchGWorld(frame->world, nullptr);
    RKPushPortTextState();
    PixMapHandle pixels = GetGWorldPixMap(frame->world);
    const GWorldFlags state = GetPixelsState(pixels);
    LockPixels(pixels);
    // EraseRect fills with the back colour, so black must be set first; otherwise the previous
    // frame's picture could show through where the effect draws nothing.
    const RGBColor black{0, 0, 0};
    RGBBackColor(&black);
    EraseRect(&frame->bounds);
    RKPopPortTextState();
    SetPixelsState(pixels, state);
    RKRestoreGWorld(port, device);
    frame->state = kRKPluginFrameDVOnly;
}

RKPluginFrame* RKGetScratchFrame() { return gRKScratchFrame; }

RKPluginFrame* RKEnsureScratchFrame(std::int16_t width, std::int16_t height)
{
    // Width and height count only when no frame exists yet; an existing one is answered with the
    // size it has.
    if (!gRKScratchFrame)
        gRKScratchFrame = RKNewPluginFrame(width, height, 32);
    return gRKScratchFrame;
}

// Closes the frame opened by RKBeginEffectFrame. The port goes back first, so it is restored even
// if a later step throws, and then the drawn frame goes either into the movie or, as DV data, to
// the clip's file.
void RKWriteEffectFrame(RKEffectRecord* effect, std::int32_t status)
{
    RKAssertNotNull(effect, kFramesModule, __LINE__);
    RKAssertNotNull(effect->renderState, kFramesModule, __LINE__);
    if (!gRKPortSaved)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFramesModule, __LINE__);
    RKRestoreGWorld(gRKSavedPort, gRKSavedDevice);
    gRKPortSaved = false;
    RKEffectRenderState* state = effect->renderState;
    // A destructor does this because the function has several returns and calls that throw, and
    // the destination's pixels must get their old state back on each of them.
    struct PutBack {
        RKEffectRecord* effect;
        ~PutBack() { RKRestoreDestinationPixels(effect); }
    } putBack{effect};
    // A non-zero status drops the frame: nothing is compressed or written, and an earlier write
    // may still be in flight on return.
    if (status != 0) {
        state->putCount = 0;
        return;
    }
    // The previous frame's write still reads dvData, so it must land before the buffer is filled
    // again. A failure of that write is therefore thrown here, one frame late.
    RKFinishEffectFrameWrites();
    if (!RKUsesDVFramesDirectly(effect->plugin)) {
        RKWriteEffectFrameIntoMovie(effect);
        return;
    }
    // Picture, then sound, then the write: the write starts reading the buffer at once, so nothing
    // may be added to the frame afterwards.
    RKCompressPluginFrame(gRKScratchFrame, true);
    RKWriteRenderedFrameAudio(gRKScratchFrame, effect, RKEnsureEffectSoundOutput());
    RKWriteDVFrameAsync(effect);
}

void RKAppendEffectFrameAudio(_RKClip* target, RKEffectRenderState* state, KXMPEGPluginRenderHelper* helper,
                              const RKFrameUse* use, Track* slot, bool before)
{
    RKAssertNotNull(state, kFramesModule, __LINE__);
    RKAssertNotNull(helper, kFramesModule, __LINE__);
    // A frame without a source clip adds no sound and is not an error.
    if (!use || !use->clip)
        return;
    Track source = nullptr;
    std::int32_t frame = 0;
    if (auto* mixed = dynamic_cast<KXKSMovie*>(state->audioMovie.get())) {
        // The source clips' sound mixed into one track before the render.
        source = mixed->firstSoundTrack();
        // The mixed track is read straight through, one frame per call, regardless of the clip's
        // in point and offsets.
        frame = state->audioFrame++;
    } else {
        // The clip's cell keeps its movie: made once, not once a frame.
        RKTimeline().cellForRKClip(use->clip);
        if (Movie movie = KXGetClipMovie(use->clip))
            source = GetMovieIndTrackType(movie, 1, AudioMediaCharacteristic,
                                          movieTrackCharacteristic | movieTrackEnabledOnly);
        // Offsets count from the clip's in point: with in point 100 and offset 12, frame 112 of
        // the movie is taken.
        frame = static_cast<std::int32_t>(RKGetClipInPoint(use->clip) + (before ? use->beforeOffset : use->offset));
    }
    const OSErr status =
        KXAppendSoundFrameToClipMovie(target, &helper->mMovie, &helper->mMovieStorage, slot, source, frame);
    if (status != noErr)
        RKRaiseMovieFailure(status, "KXCreateMovieFileWithSilence failed");
}

// Completes the movie in a fixed order: the collected samples are inserted into the video track,
// the movie is written to its storage, the storage is closed and the helper is freed. Without a
// helper no frame went the movie way, and there is nothing to do.
void RKFinishEffectMovie(RKEffectRecord* effect)
{
    RKAssertNotNull(effect, kFramesModule, __LINE__);
    RKEffectRenderState* state = effect->renderState;
    if (!state || !state->renderHelper)
        return;
    KXMPEGPluginRenderHelper* helper = state->renderHelper;
    RKMediaLayerServices& media = RKMediaLayer();
    if (helper->mVideoTrack && helper->mMedia) {
        // The whole media goes in as one piece from time 0 at normal speed, once all samples have
        // been added.
        const OSErr status =
            media.insertMediaIntoTrack(helper->mVideoTrack, 0, 0, media.mediaDuration(helper->mMedia), kFixed1);
        if (status != noErr)
            RKRaiseMovieFailure(status, "InsertMediaIntoTrack failed at completion of render");
    }
    OSErr status = noErr;
    if (helper->mMovie && helper->mMovieStorage)
        status = media.updateMovieInStorage(helper->mMovie, helper->mMovieStorage);
    // The storage is closed even when the update failed, and the first error is the one kept.
    // Clearing the field stops RKDisposeEffectMovie from closing it a second time.
    if (helper->mMovieStorage) {
        const OSErr closed = media.closeMovieStorage(helper->mMovieStorage);
        helper->mMovieStorage = nullptr;
        if (status == noErr)
            status = closed;
    }
    RKDisposeEffectMovie(state);
    // A movie whose resource never reached its file would leave a clip
    // that cannot be opened.
    if (status != noErr)
        RKRaiseMovieFailure(status, "UpdateMovieInStorage failed at completion of render");
}

void RKDisposeEffectMovie(RKEffectRenderState* state)
{
    if (!state || !state->renderHelper)
        return;
    KXMPEGPluginRenderHelper* helper = state->renderHelper;
    // Detached from the state before anything is freed, so a repeated call finds no helper and
    // returns.
    state->renderHelper = nullptr;
    if (helper->mMovieStorage)
        CloseMovieStorage(helper->mMovieStorage);
    if (helper->mMovie)
        DisposeMovie(helper->mMovie);
    // The counterpart of the placement new in RKWriteEffectFrameIntoMovie: destructor by hand,
    // then the raw memory.
    helper->~KXMPEGPluginRenderHelper();
    RKDisposePtr(helper);
}

void RKWriteDVFrameAsync(RKEffectRecord* effect)
{
    RKAssertNotNull(effect, kFramesModule, __LINE__);
    if (!effect->renderState)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFramesModule, __LINE__);
    // Arms the priority change once per program run; the first completion uses it up.
    if (!gRKCompletionMade) {
        gRKCompletionMade = true;
        gRKRaisePriority.store(true);
    }
    // There is a single parameter block, so the caller must have waited with
    // RKFinishEffectFrameWrites before starting another write.
    if (gRKWriteBusy.load(std::memory_order_acquire))
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFramesModule, __LINE__);
    _RKClip* target = effect->renderState->clip;
    if (!target || !target->clipFileRef || target->clipFileRef->forkRefNum == 0 || !gRKScratchFrame)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFramesModule, __LINE__);
    const std::int32_t frameSize = RKMediaLayer().KXGetFrameBufferSize();
    gRKWriteBlock = FLForkIOParam{};
    gRKWriteBlock.ioCompletion = RKEffectWriteCompletion;
    gRKWriteBlock.forkRefNum = target->clipFileRef->forkRefNum;
    gRKWriteBlock.buffer = gRKScratchFrame->dvData;
    gRKWriteBlock.requestCount = static_cast<ByteCount>(frameSize);
    gRKWriteBlock.positionMode = fsFromStart;
    // Widened before multiplying: with frames of 144,000 bytes a 32-bit product would overflow
    // from frame 14,914 on, about ten minutes into a clip at 25 frames a second.
    gRKWriteBlock.positionOffset = static_cast<std::int64_t>(effect->renderState->framesDone) * frameSize;
    // Both are set before the call because the completion may run before PBWriteForkAsync returns.
    // Setting busy afterwards could overwrite the completion's clear and leave the next wait to
    // time out.
    gRKWriteStatus.store(noErr);
    gRKWriteBusy.store(true, std::memory_order_release);
    const OSErr result = PBWriteForkAsync(&gRKWriteBlock);
    // A write that was refused at the start is no longer in flight, so the flag is cleared here;
    // otherwise the next wait would run into its time-out.
    if (result < 0) {
        gRKWriteBusy.store(false, std::memory_order_release);
        RKThrowIfOSErr(result, kFramesModule, __LINE__, nullptr);
    }
}

// Runs when the write ends and may be on another thread, so it throws nothing and only leaves its
// result for RKFinishEffectFrameWrites to report.
void RKEffectWriteCompletion(FLForkIOParam* block)
{
    if (gRKRaisePriority.exchange(false))
        RKSetThreadSchedulingPolicy(2, 38);
    if (block != &gRKWriteBlock)
        return;
    // A short write without an error counts as a full disk: 120,000 of 144,000 bytes gives
    // dskFulErr.
    OSErr status = block->ioResult;
    if (status == noErr && block->actualCount != block->requestCount)
        status = dskFulErr;
    gRKWriteStatus.store(status);
    gRKWriteBusy.store(false, std::memory_order_release);
}

void RKFinishEffectFrameWrites()
{
    RKWaitForWrite();
    // Taking the status and resetting it in one step means that a failure is thrown once and does
    // not fail the next render too.
    const OSErr status = gRKWriteStatus.exchange(noErr);
    if (status != noErr)
        RKThrowIfOSErr(status, kFramesModule, __LINE__, nullptr);
}

// Waits like RKFinishEffectFrameWrites but drops the write's error. A write that does not land in
// time still throws.
void RKDiscardEffectFrameWrites()
{
    RKWaitForWrite();
    gRKWriteStatus.store(noErr);
}

void RKDisposeEffectFrameGlobals()
{
    try {
        RKWaitForWrite();
    } catch (const RKException&) {
        // The stalled write keeps its buffer: the frame is left behind.
        gRKScratchFrame = nullptr;
        return;
    }
    // Reached only when no write is in flight, so the frame and its buffer can be freed.
    gRKWriteStatus.store(noErr);
    if (gRKScratchFrame)
        RKDisposePluginFrame(gRKScratchFrame);
    gRKScratchFrame = nullptr;
}

std::int16_t RKMakeMediaFileForName(LMString* name, FLRef* file, std::uint32_t creator, std::uint32_t fileType)
{
    std::string text = name ? name->utf8() : std::string();
    // A slash would separate folders in a path, so "Part 1/2" becomes "Part 1-2". A null name ends
    // up as an empty one.
    for (char& c : text)
        if (c == '/')
            c = '-';
    const OSErr status = KXCreateProjectMediaFile(LMString::stringWithUTF8String(text.c_str()).get(), file, nullptr,
                                                  creator, fileType);
    RKThrowIfOSErr(status, kFramesModule, __LINE__, nullptr);
    return status;
}

// Throws unless more than 1,280,000 bytes stay free after the frames are written. For 100 frames
// of 144,000 bytes that is 14,400,000 needed, so the project's volume must have more than
// 15,680,000 free. Doubles keep the product from overflowing.
void RKEnsureDiskSpaceForFrames(std::int32_t frames)
{
    const double free = RKMediaLayer().RKGetVolumeFreeBytes(RKGetProject()->projectFile.vRefNum);
    const double needed = static_cast<double>(frames) * static_cast<double>(RKMediaLayer().KXGetFrameBufferSize());
    if (!(free > 1280000.0) || !(free - needed > 1280000.0))
        RKThrowFailure(kRKNotEnoughDiskFailure, dskFulErr, nullptr, kFramesModule, __LINE__);
}

void RKNoteClipRenderProgress(_RKClip* clip, std::int32_t frames)
{
    if (clip)
        gRKRenderProgress[clip->uniqueID] = frames;
}

std::int32_t RKGetClipRenderProgress(std::uint64_t clipID)
{
    const auto it = gRKRenderProgress.find(clipID);
    // The answer -1 means that nothing was noted for the clip, as distinct from 0 frames noted.
    return it == gRKRenderProgress.end() ? -1 : it->second;
}
