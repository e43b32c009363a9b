/*
 * Darkens one clip's frames towards or from black, and lowers the level passed on with them by the
 * same factor. The host enters through main with a parameter block, which goes by its message to
 * the info step or to the drawing step. The info step fills in the length and the frames needed on
 * either side. The drawing step borrows one source frame from the host, writes the scaled pixels
 * into the destination world, hands back the level and releases the frame. Nothing is kept between
 * calls, so frames can be drawn in any order.
 */
#include "plugins/fades/FadeTransition.h"

#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"

#include <algorithm>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int main(short index, _PluginParams* params);

std::int32_t FadeTransitionGetInfo(short index, _PluginParams* params)
{
    RKPluginTransitionInfo* info = nullptr;
    if (const std::int32_t result = params->procs->getTransitionInfo(params->refCon, &info))
        return result;
    // A missing info record is not an error here; the block is left as it came. From here on the
    // record is held and must be released on each way out.
    if (!info)
        return kRKPluginResultSuccess;
    // The length the speed stands for in the project's format.
    std::uint8_t format = 0;
    if (const std::int32_t result = params->procs->getFormatInfo(&format, nullptr, nullptr, nullptr)) {
        params->procs->releaseTransitionInfo(params->refCon, info);
        return result;
    }
    const std::uint32_t frames = RKTransitionFramesForSpeed(info->speed, format);
    const bool fadeOut = index == kFadeOutIndex;
    params->kind = fadeOut ? kRKPluginKindTransitionAtEnd : kRKPluginKindTransitionAtStart;
    params->spare62 = 0;
    params->duration = static_cast<std::int32_t>(frames);
    // A fade-in covers the first frames of the clip after it, a fade-out the
    // last frames of the clip before it.
    params->beforeFrames = fadeOut ? static_cast<std::int32_t>(frames) : 0;
    params->afterFrames = fadeOut ? 0 : static_cast<std::int32_t>(frames);
    params->minDuration = 1;
    // Speed 1.0 stands for the longest fade on offer, so the limit comes from the same conversion
    // as the duration.
    params->maxDuration = static_cast<std::int32_t>(RKTransitionFramesForSpeed(1.0f, format));
    params->overlapsNeighbours = 1;
    params->flags = 0;
    params->defaultDirection = 0;
    return params->procs->releaseTransitionInfo(params->refCon, info);
}

std::int32_t FadeTransitionDrive(short index, _PluginParams* params)
{
    if (params->frameCount < 1)
        return kRKPluginResultNoBlock;
    if (!params->destWorld)
        return kRKPluginResultFailed;
    // The offset counts within the fade and startFrame places the fade in the source: start 74 and
    // offset 3 ask for frame 77.
    const std::int32_t frame = params->startFrame + params->frameOffset;
    if (frame < 0)
        return kRKPluginResultFailed;
    const std::int16_t width = params->destRect.right - params->destRect.left;
    const std::int16_t height = params->destRect.bottom - params->destRect.top;
    if (width <= 0 || height <= 0)
        return kRKPluginResultFailed;
    const std::int16_t quality = params->preview ? 0 : 2;
    void* source = nullptr;
    std::int16_t level = 0;
    RKPluginFrameRef reference = nullptr;
    if (const std::int32_t result =
            params->procs->getFrame(params->refCon, frame, &source, width, height, quality, &level, &reference))
        return result;
    const float brightness = FadeLevel(index, params->frameOffset, params->frameCount);
    // Fixed point with 256 as one, so full brightness gives the pixels back unchanged. Offset 5 of
    // a 16-frame fade-in is 5/15, which becomes 85, and a colour byte of 200 turns into 200 * 85
    // >> 8 = 66.
    const auto scale = static_cast<std::uint32_t>(brightness * 256.0f + 0.5f);
    {
        PixMapHandle from = GetGWorldPixMap(static_cast<GWorldPtr>(source));
        PixMapHandle to = GetGWorldPixMap(static_cast<GWorldPtr>(params->destWorld));
        // The states are read before locking so that a world which came in locked is still locked
        // afterwards. Base addresses are taken only once the pixels are locked.
        const GWorldFlags fromState = GetPixelsState(from), toState = GetPixelsState(to);
        LockPixels(from);
        LockPixels(to);
        const std::ptrdiff_t fromRow = GetPixRowBytes(from), toRow = GetPixRowBytes(to);
        const auto* fromBase = reinterpret_cast<const std::uint8_t*>(GetPixBaseAddr(from));
        auto* toBase = reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(to));
        for (std::int16_t y = 0; y < height; ++y) {
            // Rows are stepped by each world's own row bytes, which may differ from each other and
            // from width * 4.
            const auto* in = reinterpret_cast<const std::uint32_t*>(fromBase + y * fromRow);
            auto* out = reinterpret_cast<std::uint32_t*>(toBase + y * toRow);
            for (std::int16_t x = 0; x < width; ++x) {
                // ARGB: the alpha byte stays, the colour bytes are scaled.
                const std::uint32_t p = in[x];
                const std::uint32_t r = (((p >> 16) & 0xFF) * scale) >> 8;
                const std::uint32_t g = (((p >> 8) & 0xFF) * scale) >> 8;
                const std::uint32_t b = ((p & 0xFF) * scale) >> 8;
                out[x] = (p & 0xFF000000u) | r << 16 | g << 8 | b;
            }
        }
        SetPixelsState(from, fromState);
        SetPixelsState(to, toState);
    }
    std::int32_t result = kRKPluginResultSuccess;
    if (!params->preview) {
        // A level of 255 counts as 256, the same full scale as the pixels: at brightness 0.5 it
        // gives 128. Previews skip this step and hand back no level.
        const int full = level == 255 ? 256 : level;
        result = params->procs->putFrame(params->refCon, reference, static_cast<std::int16_t>(brightness * full));
    }
    // The frame is released even when putFrame failed, and that failure is still what the caller
    // gets.
    params->procs->releaseFrame(params->refCon, reference);
    return result;
}

int main(short index, _PluginParams* params)
{
    if (!params)
        return kRKPluginResultNoBlock;
    if (params->version < kRKPluginBlockVersion)
        return kRKPluginResultOldBlock;
    if (index != kFadeInIndex && index != kFadeOutIndex)
        return kRKPluginResultNoBlock;
    const std::uint8_t message = params->message;
    const bool known = message == kRKPluginMessageGetInfo || message == kRKPluginMessagePlaceHolder ||
                       message == kRKPluginMessageDrive;
    // Messages handled below call through procs, so they need it; an unknown message succeeds
    // without it.
    if (known && !params->procs)
        return kRKPluginResultNoBlock;
    switch (message) {
    case kRKPluginMessageGetInfo: return FadeTransitionGetInfo(index, params);
    case kRKPluginMessagePlaceHolder: {
        // The still the panes show: the fade's middle frame.
        _PluginParams copy;
        // Drive reads its position from frameOffset, so the placeholder position is put there in a
        // copy and the caller's block stays unchanged.
        std::memcpy(&copy, params, sizeof copy);
        copy.frameOffset = copy.placeHolderFrame;
        CGrafPtr savedPort = nullptr;
        GDHandle savedDevice = nullptr;
        GetGWorld(&savedPort, &savedDevice);
        SetGWorld(static_cast<GWorldPtr>(params->destWorld), nullptr);
        const std::int32_t result = FadeTransitionDrive(index, &copy);
        SetGWorld(savedPort, savedDevice);
        // The port and device are restored before returning, and only the low byte of the result
        // goes back to the host.
        return result & 0xFF;
    }
    case kRKPluginMessageDrive: {
        CGrafPtr savedPort = nullptr;
        GDHandle savedDevice = nullptr;
        GetGWorld(&savedPort, &savedDevice);
        SetGWorld(static_cast<GWorldPtr>(params->destWorld), nullptr);
        const std::int32_t result = FadeTransitionDrive(index, params);
        SetGWorld(savedPort, savedDevice);
        return result & 0xFF;
    }
    default: return kRKPluginResultSuccess;
    }
}
