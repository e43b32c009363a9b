// The host callback table: memory and length-prefixed strings through the
// core's helpers, the project's format, painting and text measuring, and the
// title settings. Slots that need the render queue, the frame records or the
// other settings answer 6 (the frame or value could not be made) until those
// parts of the host are there.
#include "effects/RKHostProcs.h"

#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKInterfaceState.h"
#include "core/RKTextUtilities.h"
#include "effects/RKGraphics.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginRecords.h"
#include "effects/RKTitleSettings.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkText.h"

#include <cmath>

#include <cstring>

namespace {

// A core failure inside a callback becomes the plug-in's result code.
template <class Body>
std::int32_t RKMapped(Body body)
{
    try {
        return body();
    } catch (const RKException& failure) {
        switch (failure.failureMode) {
        case kRKAllocationFailure:
            return kRKPluginResultOutOfMemory;
        case kRKNotEnoughDiskFailure:
            return kRKPluginResultDiskFull;
        case kRKNoFailureClass:
            return kRKPluginResultSuccess;
        default:
            return kRKPluginResultFailed;
        }
    }
}

void* RKProcAllocate(std::int32_t size)
{
    try {
        return RKNewPtr(size);
    } catch (const RKException&) {
        return nullptr;
    }
}

void* RKProcAllocateClear(std::int32_t size)
{
    try {
        return RKNewPtrClear(size);
    } catch (const RKException&) {
        return nullptr;
    }
}

void RKProcDispose(void* pointer)
{
    try {
        RKDisposePtr(pointer);
    } catch (const RKException&) {
    }
}

void RKProcPToC(unsigned char* text) { RKPStringToCString(text); }

void RKProcCToP(char* text)
{
    if (!text)
        return;
    const std::size_t length = std::min<std::size_t>(std::strlen(text), 255);
    std::memmove(text + 1, text, length);
    text[0] = static_cast<char>(length);
}

void RKProcCopyPString(unsigned char* destination, const unsigned char* source) { RKCopyPString(destination, source); }
char* RKProcCopyCString(char* destination, const char* source) { return std::strcpy(destination, source); }
std::size_t RKProcCStringLength(const char* text) { return std::strlen(text); }

// No string-list resources here: every lookup answers the empty string.
void RKProcGetIndString(unsigned char* text, std::int16_t, std::int16_t)
{
    if (text)
        text[0] = 0;
}

std::int32_t RKProcGetFormatInfo(std::uint8_t* format, std::int16_t* width, std::int16_t* height, std::int32_t* length)
{
    return RKMapped([&] {
        if (format)
            *format = RKGetProjectVideoFormat();
        if (width)
            *width = static_cast<std::int16_t>(RKMediaLayer().KXGetVideoWidth());
        if (height)
            *height = static_cast<std::int16_t>(RKMediaLayer().KXGetVideoHeight());
        if (length)
            *length = static_cast<std::int32_t>(RKGetClipListDuration(RKGetProject()->timelineClips));
        return 0;
    });
}

std::int32_t RKProcPaintRect(const RKPluginRect* rect, const RKPluginColor* color, std::int16_t opacity)
{
    if (!rect || !color || opacity < 0 || opacity > 255)
        return kRKPluginResultNoBlock;
    return RKMapped([&] {
        RKPushPortTextState();
        const RGBColor fore{color->red, color->green, color->blue};
        RGBForeColor(&fore);
        const Rect r{rect->top, rect->left, rect->bottom, rect->right};
        RKPaintRectWithOpacity(&r, opacity);
        RKPopPortTextState();
        return 0;
    });
}

std::int32_t RKProcMeasureText(RKPluginRect* bounds, const unsigned char* text, float size, float x, float y,
                               float dx, float dy)
{
    if (!bounds || !text)
        return kRKPluginResultNoBlock;
    return RKMapped([&] {
        CGrafPtr port = nullptr;
        GDHandle device = nullptr;
        GetGWorld(&port, &device);
        const std::int16_t oldSize = GetPortTextSize(port);
        Point oldPen{};
        GetPen(&oldPen);
        std::int16_t n = 1, d = 1;
        RKGetRenderPixelAspect(&n, &d);
        TextSize(static_cast<std::int16_t>(std::lround(size)));
        auto measure = [&](float atX, float atY) {
            MoveTo(static_cast<std::int16_t>(std::lround(atX)), static_cast<std::int16_t>(std::lround(atY)));
            Rect r{};
            RKMeasureTextBounds(&r, text, n, d, 4);
            return r;
        };
        Rect r = measure(x, y);
        if (dx != 0 && dy != 0) {
            const Rect shadow = measure(x + dx, y + dy);
            r = Rect{std::min(r.top, shadow.top), std::min(r.left, shadow.left), std::max(r.bottom, shadow.bottom),
                     std::max(r.right, shadow.right)};
        }
        *bounds = RKPluginRect{r.top, r.left, r.bottom, r.right};
        TextSize(oldSize);
        MoveTo(oldPen.h, oldPen.v);
        return 0;
    });
}

float RKProcTextWidth(const unsigned char* text)
{
    if (!text || text[0] == 0)
        return 0.0f;
    try {
        Rect r{};
        return RKMeasureTextBounds(&r, text, 1, 1, 1);
    } catch (const RKException&) {
        return 0.0f;
    }
}

std::int32_t RKProcGetTitleInfo(void* refCon, _RKPluginTitleInfo** info)
{
    if (!info)
        return kRKPluginResultNoBlock;
    *info = nullptr;
    return RKMapped([&] {
        if (!refCon) {
            *info = RKNewTitleInfoCopy(RKGetCurrentTitleInfo());
            return 0;
        }
        auto* effect = static_cast<RKEffectRecord*>(refCon);
        if (!effect->titleInfo)
            return static_cast<int>(kRKPluginResultFailed);
        *info = effect->titleInfo;
        return 0;
    });
}

std::int32_t RKProcReleaseTitleInfo(void* refCon, _RKPluginTitleInfo* info)
{
    return RKMapped([&] {
        if (!refCon)
            RKDisposeTitleInfo(info);
        return 0;
    });
}

template <class... Args>
std::int32_t RKNotYet(Args...)
{
    return kRKPluginResultFailed;
}

float RKNoWidthInFont(const unsigned char*, float) { return 0.0f; }

_RKProcs gRKHostProcs = {
    RKProcAllocate,
    RKProcAllocateClear,
    RKProcDispose,
    RKProcPToC,
    RKProcCToP,
    RKProcCopyPString,
    RKProcCopyCString,
    RKProcCStringLength,
    RKProcGetIndString,
    RKNotYet<void*, std::int32_t, void**, std::int16_t, std::int16_t, std::int16_t, std::int16_t*, RKPluginFrameRef*>,
    RKNotYet<void*, RKPluginFrameRef>,
    RKNotYet<void*, std::int32_t, std::int16_t*, RKPluginFrameRef*>,
    RKNotYet<void*, RKPluginFrameRef>,
    RKProcGetFormatInfo,
    RKNotYet<void*, std::int16_t, _RKPluginClipInfo*>,
    RKNotYet<void*, _RKPluginClipInfo*>,
    RKNotYet<const void*, const void*, const RKPluginRect*, const RKPluginRect*, std::int16_t>,
    RKProcPaintRect,
    RKProcMeasureText,
    RKNotYet<const unsigned char*, std::int32_t, const RKPluginColor*, std::int16_t, float, float, float,
             const RKPluginColor*, float, float>,
    RKProcGetTitleInfo,
    RKProcReleaseTitleInfo,
    RKNotYet<void*, RKPluginTransitionInfo**>,
    RKNotYet<void*, RKPluginTransitionInfo*>,
    RKNotYet<void*, RKPluginFrameRef, std::int16_t>,
    RKNotYet<void*, RKPluginFilterInfo**>,
    RKNotYet<void*, RKPluginFilterInfo*>,
    RKProcTextWidth,
    RKNotYet<const unsigned char*, std::int32_t, std::int32_t, std::int16_t, const RKPluginColor*, float, float, float,
             const RKPluginColor*, float, float, float, float>,
    RKNoWidthInFont,
    RKNotYet<std::uint32_t*, std::uint32_t*>,
};

} // namespace

_RKProcs* RKGetHostProcs() { return &gRKHostProcs; }
