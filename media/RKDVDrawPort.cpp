// Draw ports, port compression and solid-colour frames.
#include "media/RKDVDrawPort.h"
#include "media/RKDVAudio.h"
#include "media/RKFormatSequence.h"
#include "media/internal/DVCoreAccess.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/media/KSComponents.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSSampleDescriptions.h"

#include <memory>
#include <vector>

namespace {

// Draws pictures into an off-screen 32-bit world and compresses them into frames.
// RKBeginDVDrawPort makes the world the current port, so that drawing calls land in it.
// RKCompressDVDrawPort can then code the picture while the port stays open, and RKEndDVDrawPort
// codes it if given a buffer, restores the former port and frees everything. Solid-colour frames
// and the buffer measurement are built on this pair, so a begin must be matched by one end, also
// when drawing fails. The black frame is cached and made again when the current format or codec
// changes.
constexpr const char* kDrawPortModule = "LegacySources/Sources/RKDigitalVideo/RKDigitalVideo";

// The cached black frame and the format it was made for: a frame of one
// format is no frame of another, so a change of format makes it again.
struct KSBlackFrame {
    std::vector<std::uint8_t> frame;
    std::uint8_t formatId = 0;
    std::uint32_t codec = 0;
};

KSBlackFrame& KSBlack()
{
    static KSBlackFrame black;
    return black;
}

// Rect lists top, left, bottom, right, so the height comes before the width.
Rect KSFormatRect() { return Rect{0, 0, static_cast<std::int16_t>(rkdv::CurrentHeight()), static_cast<std::int16_t>(rkdv::CurrentWidth())}; }

// The buffer size needed to compress a pixel map with the current codec;
// a codec that cannot code one picture (MPEG-4) leaves single pictures to
// uncompressed pixels, whose size it is then.
std::int32_t KSBufferSizeNeeded(PixMapHandle pixels)
{
    Rect bounds;
    GetPixBounds(pixels, &bounds);
    long size = 0;
    // The size is an upper bound at the highest quality, not that of a finished picture. Only
    // noCodecErr leads to the second question; other errors are thrown.
    OSErr status =
        GetMaxCompressionSize(pixels, &bounds, 0, codecMaxQuality, rkdv::CurrentCodecType(), bestFidelityCodec, &size);
    if (status == noCodecErr)
        status = GetMaxCompressionSize(pixels, &bounds, 0, codecMaxQuality, kRawCodecType, bestFidelityCodec, &size);
    RKThrowIfOSErr(status, kDrawPortModule, __LINE__, nullptr);
    return static_cast<std::int32_t>(size);
}

std::vector<std::uint8_t> KSMakeColourFrame(const RGBColor& colour)
{
    // From here the new world is the current port, which is what the colour and paint calls below
    // act on.
    RKDVDrawPort* port = RKBeginDVDrawPort(rkdv::CurrentFormatId(), static_cast<std::int16_t>(rkdv::CurrentWidth()),
                                           static_cast<std::int16_t>(rkdv::CurrentHeight()));
    std::vector<std::uint8_t> frame;
    try {
        frame.assign(static_cast<std::size_t>(KSBufferSizeNeeded(GetGWorldPixMap(port->world))), 0);
        RGBForeColor(&colour);
        const Rect area = KSFormatRect();
        PaintRect(&area);
    } catch (...) {
        // With a null buffer the end skips compression and only tears down, so no compression
        // error can take the place of the failure passed on here.
        RKEndDVDrawPort(&port, nullptr, rkdv::CurrentCodecType());
        throw;
    }
    // Stands outside the try because it frees the port even when it throws; the handler would then
    // end a port that is already gone.
    RKEndDVDrawPort(&port, frame.data(), rkdv::CurrentCodecType());
    // Must follow the compression, which writes into the same buffer.
    RKWriteSilentDVFrameAudio(frame.data());
    return frame;
}

} // namespace

// The port belongs to the caller until RKEndDVDrawPort. If any step fails, what was made so far is
// freed and the current port is unchanged.
RKDVDrawPort* RKBeginDVDrawPort(std::uint8_t formatId, std::int16_t width, std::int16_t height)
{
    // The memory must be cleared: null fields tell the handlers below which parts were never made.
    auto* port = reinterpret_cast<RKDVDrawPort*>(RKNewPtrClear(sizeof(RKDVDrawPort)));
    port->formatId = formatId;
    try {
        port->imageDescription = RKNewFormatImageDescription(formatId);
        (*port->imageDescription)->spatialQuality = codecMaxQuality;
        const Rect bounds{0, 0, height, width};
        if (OSErr status = NewGWorld(&port->world, 32, &bounds, nullptr, nullptr, 0))
            RKThrowFailure(kRKOSStatusFailure, status, "Failure to allocate frame gworld", kDrawPortModule, __LINE__);
        if (!LockPixels(GetGWorldPixMap(port->world)))
            RKThrowFailure(kRKBadArgumentFailure, 0, "Failure to lock frame gworld", kDrawPortModule, __LINE__);
        // Switching ports comes last, so the handlers have no former port to restore.
        GetGWorld(&port->savedPort, &port->savedDevice);
        SetGWorld(port->world, nullptr);
    } catch (const RKException& failure) {
        // Works on a copy, so that a failure without a class can be given one: bad argument if the
        // world already exists, otherwise OS status.
        RKException kept = failure;
        if (kept.failureMode == kRKNoFailureClass)
            kept.failureMode = port->world ? kRKBadArgumentFailure : kRKOSStatusFailure;
        if (port->imageDescription)
            DisposeHandle(reinterpret_cast<Handle>(port->imageDescription));
        if (port->world)
            DisposeGWorld(port->world);
        RKDisposePtr(port);
        throw kept;
    } catch (...) {
        if (port->imageDescription)
            DisposeHandle(reinterpret_cast<Handle>(port->imageDescription));
        if (port->world)
            DisposeGWorld(port->world);
        RKDisposePtr(port);
        RKThrowFailure(kRKBadArgumentFailure, 0, "UNKNOWN EXCEPTION CAUGHT IN RKBeginDVDrawPort", kDrawPortModule, __LINE__);
    }
    return port;
}

// Codes the picture as drawn so far and leaves the port open for more drawing. Without a frame
// buffer it does nothing.
void RKCompressDVDrawPort(RKDVDrawPort** reference, std::uint8_t* frameBuffer, CodecType codec)
{
    RKAssertNotNull(reference, kDrawPortModule, __LINE__);
    RKAssertNotNull(reference ? *reference : nullptr, kDrawPortModule, __LINE__);
    if (!frameBuffer)
        return;
    RKDVDrawPort* port = *reference;
    PixMapHandle pixels = GetGWorldPixMap(port->world);
    Rect bounds;
    GetPixBounds(pixels, &bounds);
    // Wide pictures use the format's own compressor; the framework's
    // compressors are the same for every width, so only the choice differs.
    ComponentInstance compressor = nullptr;
    // 720 is the first width that counts as wide. If no component opens, the call below falls back
    // to bestFidelityCodec, as for narrower pictures.
    if (bounds.right - bounds.left > 719)
        compressor = OpenDefaultComponent(compressorComponentType, codec);
    const OSErr status = FCompressImage(pixels, &bounds, 0, codecMaxQuality, codec,
                                        compressor ? anyCodec : bestFidelityCodec, nullptr, 0, 0, nullptr, nullptr,
                                        port->imageDescription, reinterpret_cast<Ptr>(frameBuffer));
    // Closed before the status is checked, since the throw would skip it.
    if (compressor)
        CloseComponent(compressor);
    if (status != noErr)
        RKThrowFailure(kRKOSStatusFailure, status, "FAILED TO COMPRESS PORT FRAME", kDrawPortModule, __LINE__);
}

// The port is gone after this call, and the caller's pointer is null, even when compression fails
// and the call throws.
void RKEndDVDrawPort(RKDVDrawPort** reference, std::uint8_t* frameBuffer, CodecType codec)
{
    RKAssertNotNull(reference, kDrawPortModule, __LINE__);
    RKAssertNotNull(reference ? *reference : nullptr, kDrawPortModule, __LINE__);
    RKDVDrawPort* port = *reference;
    OSErr status = noErr;
    if (frameBuffer) {
        PixMapHandle pixels = GetGWorldPixMap(port->world);
        Rect bounds;
        GetPixBounds(pixels, &bounds);
        status = CompressImage(pixels, &bounds, codecMaxQuality, codec, port->imageDescription,
                               reinterpret_cast<Ptr>(frameBuffer));
    }
    // The former port comes back first, so that the world is no longer the current port when it is
    // disposed of.
    SetGWorld(port->savedPort, port->savedDevice);
    DisposeGWorld(port->world);
    DisposeHandle(reinterpret_cast<Handle>(port->imageDescription));
    RKDisposePtr(port);
    *reference = nullptr;
    // The compression error is held back until here, so it cannot keep the port from being
    // restored and freed.
    if (status != noErr)
        RKThrowFailure(kRKOSStatusFailure, status, "FAILED TO COMPRESS PORT FRAME", kDrawPortModule, __LINE__);
}

// The format argument is not used: the frame has the current format, size and codec. The caller
// owns the returned copy, which comes from RKNewPtrClear and not from new.
std::uint8_t* RKNewColorDVFrame(std::uint8_t, const RGBColor* colour)
{
    RKAssertNotNull(colour, kDrawPortModule, __LINE__);
    const std::vector<std::uint8_t> frame = KSMakeColourFrame(*colour);
    auto* buffer = reinterpret_cast<std::uint8_t*>(RKNewPtrClear(static_cast<std::int32_t>(frame.size())));
    std::copy(frame.begin(), frame.end(), buffer);
    return buffer;
}

void RKPrepareBlackDVFrame()
{
    KSBlackFrame& black = KSBlack();
    const std::uint8_t formatId = rkdv::CurrentFormatId();
    const std::uint32_t codec = rkdv::CurrentCodecType();
    if (!black.frame.empty() && black.formatId == formatId && black.codec == codec)
        return;
    const RGBColor none{0, 0, 0};
    // Assigned before the keys: if making the frame throws, the old frame and its format and codec
    // still match.
    black.frame = KSMakeColourFrame(none);
    black.formatId = formatId;
    black.codec = codec;
}

// The pointer leads into the cache, so the caller must not free it. It goes stale when the black
// frame is disposed of or made again for another format or codec.
const std::uint8_t* RKGetBlackDVFrame()
{
    RKPrepareBlackDVFrame();
    return KSBlack().frame.data();
}

// An empty frame is enough to make RKPrepareBlackDVFrame build a new one, so codec may keep its
// old value.
void RKDisposeBlackDVFrame()
{
    KSBlack().frame = {};
    KSBlack().formatId = 0;
}

// Opens a port of the current format just to ask for the size and compresses nothing. The answer
// is the same worst case that KSMakeColourFrame allocates, or the size of uncompressed pixels for
// a codec that cannot code single pictures.
std::int32_t RKMeasureFrameBufferSize()
{
    RKDVDrawPort* port = RKBeginDVDrawPort(rkdv::CurrentFormatId(), static_cast<std::int16_t>(rkdv::CurrentWidth()),
                                           static_cast<std::int16_t>(rkdv::CurrentHeight()));
    std::int32_t size = 0;
    try {
        const RGBColor black{0, 0, 0};
        RGBBackColor(&black);
        const Rect area = KSFormatRect();
        EraseRect(&area);
        size = KSBufferSizeNeeded(GetGWorldPixMap(port->world));
    } catch (...) {
        RKEndDVDrawPort(&port, nullptr, rkdv::CurrentCodecType());
        throw;
    }
    RKEndDVDrawPort(&port, nullptr, rkdv::CurrentCodecType());
    return size;
}
