// Preparing and writing the frames of a render, the new clip's media file
// and the disk-space test.
#include "effects/RKEffectFrames.h"

#include "audio/RKThreadPolicy.h"
#include "core/KXFileBridge.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "effects/RKEffectSoundOutput.h"
#include "effects/RKGraphics.h"
#include "effects/RKPluginFrames.h"
#include "platform/flint/FLErrors.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

constexpr const char* kFramesModule = "Sources/Effects/RKEffectFrames";
// A DV frame is at most 144,000 bytes; a write that has not landed after
// this long has a stalled disk behind it.
constexpr auto kWriteTimeOut = std::chrono::seconds(60);

bool gRKPortSaved = false;
CGrafPtr gRKSavedPort = nullptr;
GDHandle gRKSavedDevice = nullptr;
RKPluginFrame* gRKScratchFrame = nullptr;

// The one write in flight and what its completion reported: the completion
// thread clears the busy flag after storing the status, the main thread
// reads the status after seeing the flag clear.
FLForkIOParam gRKWriteBlock{};
std::atomic<bool> gRKWriteBusy{false};
std::atomic<OSErr> gRKWriteStatus{noErr};
std::atomic<bool> gRKRaisePriority{false};
bool gRKCompletionMade = false;

std::unordered_map<std::uint64_t, std::int32_t> gRKRenderProgress;

void RKWaitForWrite()
{
    const auto deadline = std::chrono::steady_clock::now() + kWriteTimeOut;
    while (gRKWriteBusy.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline)
            RKThrowFailure(kRKFileIOFailure, ioErr, "DV frame write timed out", kFramesModule, __LINE__);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void RKRestoreDestinationPixels(RKEffectRecord* effect)
{
    const _PluginParams* params = effect->renderState->params;
    if (params && params->destWorld)
        SetPixelsState(GetGWorldPixMap(static_cast<GWorldPtr>(params->destWorld)),
                       effect->renderState->savedPixelsState);
}

} // namespace

void RKBeginEffectFrame(RKEffectRecord* effect)
{
    RKAssertNotNull(effect, kFramesModule, __LINE__);
    RKAssertNotNull(effect->renderState, kFramesModule, __LINE__);
    RKAssertNotNull(effect->renderState->params, kFramesModule, __LINE__);
    if (gRKPortSaved)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFramesModule, __LINE__);
    GetGWorld(&gRKSavedPort, &gRKSavedDevice);
    gRKPortSaved = true;
    _PluginParams* params = effect->renderState->params;
    if (params->destWorld) {
        PixMapHandle pixels = GetGWorldPixMap(static_cast<GWorldPtr>(params->destWorld));
        effect->renderState->savedPixelsState = GetPixelsState(pixels);
        LockPixels(pixels);
    }
    try {
        RKPrepareScratchFrame(&gRKScratchFrame, params->destRect.right, params->destRect.bottom, 32);
        RKEnsureEffectSoundOutput();
    } catch (const RKException&) {
        RKRestoreGWorld(gRKSavedPort, gRKSavedDevice);
        gRKPortSaved = false;
        RKRestoreDestinationPixels(effect);
        throw;
    }
}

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
    if (frame->bounds.right != width || frame->bounds.bottom != height)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFramesModule, __LINE__);
    RKEnsurePluginFrameBuffer(frame);
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    RKSwitchGWorld(frame->world, nullptr);
    RKPushPortTextState();
    PixMapHandle pixels = GetGWorldPixMap(frame->world);
    const GWorldFlags state = GetPixelsState(pixels);
    LockPixels(pixels);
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
    if (!gRKScratchFrame)
        gRKScratchFrame = RKNewPluginFrame(width, height, 32);
    return gRKScratchFrame;
}

void RKWriteEffectFrame(RKEffectRecord* effect, std::int32_t status)
{
    RKAssertNotNull(effect, kFramesModule, __LINE__);
    RKAssertNotNull(effect->renderState, kFramesModule, __LINE__);
    if (!gRKPortSaved)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFramesModule, __LINE__);
    RKRestoreGWorld(gRKSavedPort, gRKSavedDevice);
    gRKPortSaved = false;
    RKEffectRenderState* state = effect->renderState;
    struct PutBack {
        RKEffectRecord* effect;
        ~PutBack() { RKRestoreDestinationPixels(effect); }
    } putBack{effect};
    if (status != 0) {
        state->putCount = 0;
        return;
    }
    RKFinishEffectFrameWrites();
    if (!RKUsesDVFramesDirectly(effect->plugin))
        // Movie-built renders (projects whose codec is not DV) are not made
        // by this renderer: the render fails rather than leave a clip
        // without its frames.
        RKThrowFailure(kRKBadArgumentFailure, 0, "only DV projects render effects", kFramesModule, __LINE__);
    RKCompressPluginFrame(gRKScratchFrame, true);
    RKWriteRenderedFrameAudio(gRKScratchFrame, effect, RKEnsureEffectSoundOutput());
    RKWriteDVFrameAsync(effect);
}

void RKWriteDVFrameAsync(RKEffectRecord* effect)
{
    RKAssertNotNull(effect, kFramesModule, __LINE__);
    if (!effect->renderState)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kFramesModule, __LINE__);
    if (!gRKCompletionMade) {
        gRKCompletionMade = true;
        gRKRaisePriority.store(true);
    }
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
    gRKWriteBlock.positionOffset = static_cast<std::int64_t>(effect->renderState->framesDone) * frameSize;
    gRKWriteStatus.store(noErr);
    gRKWriteBusy.store(true, std::memory_order_release);
    const OSErr result = PBWriteForkAsync(&gRKWriteBlock);
    if (result < 0) {
        gRKWriteBusy.store(false, std::memory_order_release);
        RKThrowIfOSErr(result, kFramesModule, __LINE__, nullptr);
    }
}

void RKEffectWriteCompletion(FLForkIOParam* block)
{
    if (gRKRaisePriority.exchange(false))
        RKSetThreadSchedulingPolicy(2, 38);
    if (block != &gRKWriteBlock)
        return;
    OSErr status = block->ioResult;
    if (status == noErr && block->actualCount != block->requestCount)
        status = dskFulErr;
    gRKWriteStatus.store(status);
    gRKWriteBusy.store(false, std::memory_order_release);
}

void RKFinishEffectFrameWrites()
{
    RKWaitForWrite();
    const OSErr status = gRKWriteStatus.exchange(noErr);
    if (status != noErr)
        RKThrowIfOSErr(status, kFramesModule, __LINE__, nullptr);
}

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
    gRKWriteStatus.store(noErr);
    if (gRKScratchFrame)
        RKDisposePluginFrame(gRKScratchFrame);
    gRKScratchFrame = nullptr;
}

std::int16_t RKMakeMediaFileForName(LMString* name, FLRef* file, std::uint32_t creator, std::uint32_t fileType)
{
    std::string text = name ? name->utf8() : std::string();
    for (char& c : text)
        if (c == '/')
            c = '-';
    const OSErr status = KXCreateProjectMediaFile(LMString::stringWithUTF8String(text.c_str()).get(), file, nullptr,
                                                  creator, fileType);
    RKThrowIfOSErr(status, kFramesModule, __LINE__, nullptr);
    return status;
}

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
    return it == gRKRenderProgress.end() ? -1 : it->second;
}
