// Plug-in frame records and their conversions between picture and DV data.
#include "effects/RKPluginFrames.h"

#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKClip.h"
#include "core/RKCoreState.h"
#include "effects/RKGraphics.h"
#include "effects/RKPluginLists.h"
#include "effects/RKPluginRecords.h"
#include "media/RKDVAudio.h"
#include "media/RKFormatSequence.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/FourCharCode.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"

namespace {

constexpr const char* kFrameModule = "Sources/Effects/RKPluginFrame";

// Takes the address of the field so that it can null it, which makes a second call on the same
// field harmless.
void RKDisposeDescription(ImageDescriptionHandle* description)
{
    if (*description)
        DisposeHandle(reinterpret_cast<Handle>(*description));
    *description = nullptr;
}

// Frees everything the record holds and the record; sequences are not ended.
void RKFreePluginFrameParts(RKPluginFrame* frame)
{
    // This may run on a half-built record, or on one whose buffer was freed a moment before, so
    // each part must be null when it is not there.
    RKDisposePtrRef(&frame->dvData);
    if (frame->world)
        DisposeGWorld(frame->world);
    frame->world = nullptr;
    RKDisposeDescription(&frame->decompressDesc);
    RKDisposeDescription(&frame->compressDesc);
    RKDisposePtr(frame);
}

void RKCheckPluginFrame(const RKPluginFrame* frame)
{
    // The tag is set as the last step of RKNewPluginFrame and cleared by RKDisposePluginFrame, so
    // a record still under construction does not pass.
    if (!frame || frame->tag != kRKPluginFrameTag)
        RKThrowArgumentFailure();
}

// Puts back the port and device that were current when it was made.
class RKSavedPort {
public:
    RKSavedPort() { GetGWorld(&mPort, &mDevice); }
    ~RKSavedPort() { RKRestoreGWorld(mPort, mDevice); }
    // A copy would put the port back a second time, at the end of its own scope.
    RKSavedPort(const RKSavedPort&) = delete;
    RKSavedPort& operator=(const RKSavedPort&) = delete;

private:
    CGrafPtr mPort = nullptr;
    GDHandle mDevice = nullptr;
};

} // namespace

void RKEnsurePluginFrameBuffer(RKPluginFrame* frame)
{
    if (!frame || frame->bounds.right <= frame->bounds.left || frame->bounds.bottom <= frame->bounds.top)
        RKThrowArgumentFailure();
    // An existing buffer is kept as it is. A new one has the project's current frame size and is
    // not cleared, so it must be filled before it is read.
    if (!frame->dvData)
        frame->dvData = reinterpret_cast<std::uint8_t*>(RKNewPtr(RKMediaLayer().KXGetFrameBufferSize()));
}

void RKFreePluginFrameBuffer(RKPluginFrame* frame)
{
    if (!frame)
        RKThrowArgumentFailure();
    // The picture and the record stay. RKCompressPluginFrame makes a new buffer when it needs one,
    // while RKDecompressPluginFrame throws without one.
    RKDisposePtrRef(&frame->dvData);
}

RKPluginFrame* RKNewPluginFrame(std::int16_t width, std::int16_t height, std::int16_t depth)
{
    // The record starts zeroed, so the handler below can free it after a failure at any step:
    // parts not yet made are null.
    auto* frame = reinterpret_cast<RKPluginFrame*>(RKNewPtrClear(sizeof(RKPluginFrame)));
    try {
        frame->formatID = RKGetProjectVideoFormat();
        // The order is top, left, bottom, right, so a 720 by 480 frame has the bounds 0, 0, 480,
        // 720.
        frame->bounds = Rect{0, 0, height, width};
        RKEnsurePluginFrameBuffer(frame);
        if (!frame->world) {
            if (const OSErr status = NewGWorld(&frame->world, depth, &frame->bounds, nullptr, nullptr, 0)) {
                // After a failed creation the field must not be relied on; null keeps the cleanup
                // from disposing of a world that was never made.
                frame->world = nullptr;
                RKDisposePtrRef(&frame->dvData);
                RKThrowIfOSErr(status, kFrameModule, __LINE__, nullptr);
            }
        }
        if (!frame->decompressDesc)
            frame->decompressDesc = RKNewFormatImageDescription(frame->formatID);
        if (!frame->compressDesc)
            frame->compressDesc = RKNewFormatImageDescription(frame->formatID);
    } catch (const RKException&) {
        RKFreePluginFrameParts(frame);
        throw;
    }
    frame->tag = kRKPluginFrameTag;
    return frame;
}

void RKDisposePluginFrame(RKPluginFrame* frame)
{
    RKCheckPluginFrame(frame);
    RKDisposePtrRef(&frame->dvData);
    // Sequences end before the world is freed, because the decompression sequence draws into it.
    // The status is held until the cleanup is done.
    OSErr status = noErr;
    if (frame->decompressSequence)
        status = CDSequenceEnd(frame->decompressSequence);
    frame->decompressSequence = 0;
    if (frame->compressSequence && !status)
        status = CDSequenceEnd(frame->compressSequence);
    frame->compressSequence = 0;
    // The record goes whatever the codec answers: a failed end leaves
    // nothing that a second disposal could free.
    frame->tag = 0;
    RKFreePluginFrameParts(frame);
    // The throw comes after the record is gone, so the caller must drop its pointer even when this
    // fails.
    RKThrowIfOSErr(status, kFrameModule, __LINE__, nullptr);
}

void RKCompressPluginFrame(RKPluginFrame* frame, bool highQuality)
{
    if (!frame)
        RKThrowArgumentFailure();
    RKEnsurePluginFrameBuffer(frame);
    // Its destructor puts the caller's port back on the normal way out and when a call below
    // throws.
    const RKSavedPort saved;
    RKSwitchGWorld(frame->world, nullptr);
    const CodecQ quality = highQuality ? codecMaxQuality : codecNormalQuality;
    const CodecComponent choice = highQuality ? bestFidelityCodec : bestSpeedCodec;
    PixMapHandle pixels = GetGWorldPixMap(frame->world);
    // The pixels must stay locked while the codec reads them. Their earlier state returns before
    // the status is checked, so a failed compression does not leave them locked.
    const GWorldFlags pixelState = GetPixelsState(pixels);
    LockPixels(pixels);
    const OSErr status = FCompressImage(pixels, &frame->bounds, 32, quality, RKMediaLayer().KXGetVideoCodecType(),
                                        choice, nullptr, 0, RKMediaLayer().KXGetFrameBufferSize(), nullptr, nullptr,
                                        frame->compressDesc, reinterpret_cast<Ptr>(frame->dvData));
    SetPixelsState(pixels, pixelState);
    RKThrowIfOSErr(status, kFrameModule, __LINE__, nullptr);
    // Reached only after a successful compression; a failure leaves the earlier state in place.
    frame->state = kRKPluginFrameInSync;
    // This changes the finished DV data, so it has to follow the compression, which would
    // overwrite it.
    RKMediaLayer().KXSetWidescreenBitIfNecessary(frame->dvData);
}

void RKDecompressPluginFrame(RKPluginFrame* frame, std::int16_t quality, bool singleField)
{
    if (!frame)
        RKThrowArgumentFailure();
    const RKSavedPort saved;
    RKSwitchGWorld(frame->world, nullptr);
    try {
        CodecQ accuracy = codecNormalQuality;
        CodecComponent choice = bestSpeedCodec;
        if (quality == 1 || quality == 2) {
            accuracy = codecMaxQuality;
            choice = bestFidelityCodec;
        } else if (quality != 0) {
            RKThrowArgumentFailure();
        }
        if (!frame->dvData)
            RKThrowArgumentFailure();
        // The sequence is begun once and reused for later frames. A later call with another
        // quality changes the accuracy below, but the codec choice stays that of the call that
        // began the sequence.
        if (!frame->decompressSequence) {
            const ImageDescription& description = **frame->decompressDesc;
            const Rect source{0, 0, description.height, description.width};
            MatrixRecord matrix;
            // The matrix fits the stored frame to the picture: a 720 by 480 source in bounds of
            // 360 by 240 is drawn at half size.
            RectMatrix(&matrix, &source, &frame->bounds);
            ImageSequence sequence = 0;
            RKThrowIfOSErr(DecompressSequenceBegin(&sequence, frame->decompressDesc, frame->world, nullptr, nullptr,
                                                   &matrix, srcCopy, nullptr, 0, accuracy, choice),
                           kFrameModule, __LINE__, nullptr);
            frame->decompressSequence = sequence;
        }
        constexpr long kSingleFieldFlag = 0x40;
        // The last argument names the bits to change. The flag is written on each call, since the
        // kept sequence would otherwise stay in single-field mode after one such request.
        RKThrowIfOSErr(SetDSequenceFlags(frame->decompressSequence, singleField ? kSingleFieldFlag : 0, kSingleFieldFlag),
                       kFrameModule, __LINE__, nullptr);
        RKThrowIfOSErr(SetDSequenceAccuracy(frame->decompressSequence, accuracy), kFrameModule, __LINE__, nullptr);
        CodecFlags outFlags = 0;
        RKThrowIfOSErr(DecompressSequenceFrameS(frame->decompressSequence, reinterpret_cast<Ptr>(frame->dvData),
                                                RKMediaLayer().KXGetFrameBufferSize(), 0, &outFlags, nullptr),
                       kFrameModule, __LINE__, nullptr);
        frame->decompressFlags = outFlags;
    } catch (const RKException&) {
        throw;
    } catch (...) {
        // Failures of the host's own type pass through unchanged; any other exception is turned
        // into one, so callers need to catch a single type.
        RKThrowFailure(kRKBadArgumentFailure, 0, "Unknown error in plugindecompressframe", kFrameModule, __LINE__);
    }
    frame->state = kRKPluginFrameInSync;
}

void RKWriteRenderedFrameAudio(RKPluginFrame* frame, RKEffectRecord* effect, RKSoundOutput* output)
{
    if (!frame || !frame->dvData || !effect || !effect->renderState)
        RKThrowArgumentFailure();
    // The mix is written only when source frames were put back and there is an output; a null
    // output gives silence, whatever the count.
    if (effect->renderState->putCount != 0 && output)
        RKWriteDVFrameAudio(frame->dvData, output, RKGetProjectVideoFormat(), false);
    else
        RKWriteSilentDVFrameAudio(frame->dvData);
    effect->renderState->putCount = 0;
}

bool RKUsesDVFramesDirectly(const _PluginRec* plugin)
{
    // A null plug-in is not the speed effect, so in a DV project the answer for it is true.
    const std::uint32_t codec = RKMediaLayer().KXGetVideoCodecType();
    const bool dv = codec == FourCC("dvc ") || codec == FourCC("dvcp");
    return dv && !RKIsPluginLoaded(plugin);
}

bool RKClipHasSpeedEffect(const _RKClip* clip)
{
    // Each link may be missing, and a clip without a filter, or whose plug-in is missing, answers
    // false.
    return clip && clip->filterEffect && clip->filterEffect->plugin && RKIsPluginLoaded(clip->filterEffect->plugin);
}
