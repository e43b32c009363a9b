// The host callback table: memory and length-prefixed strings through the
// core's helpers, the project's format, painting and text measuring, and the
// title settings, pixel copies, drawing text in the title font and giving
// frames back. Slots that need the render queue or the other settings answer
// 6 (the frame or value could not be made) until those parts of the host are
// there.
#include "effects/RKHostProcs.h"

#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKInterfaceState.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKTextUtilities.h"
#include "effects/RKGraphics.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginFrames.h"
#include "effects/RKPluginRecords.h"
#include "effects/RKTitleSettings.h"
#include "media/RKPixelCopy.h"
#include "platform/gfx/CopyBits.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkText.h"
#include "platform/gfx/TextLayout.h"
#include "platform/flint/FLTextEncoding.h"

#include <cmath>

#include <cstring>
#include <vector>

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

// Frames handed to plug-ins and not yet given back.
std::vector<RKPluginFrame*> gRKOutstandingPluginFrames;

std::int32_t RKProcReleaseFrame(void*, RKPluginFrameRef reference)
{
    auto* frame = static_cast<RKPluginFrame*>(reference);
    if (!frame)
        return kRKPluginResultSuccess;
    if (frame->tag != kRKPluginFrameTag)
        return kRKPluginResultNoBlock;
    return RKMapped([&] {
        if (frame->world)
            UnlockPixels(GetGWorldPixMap(frame->world));
        std::erase(gRKOutstandingPluginFrames, frame);
        RKDisposePluginFrame(frame);
        return 0;
    });
}

bool RKRectInside(const Rect& inner, const Rect& outer)
{
    return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
           inner.right <= outer.right && inner.top <= inner.bottom && inner.left <= inner.right;
}

std::int32_t RKProcCopyPixels(const void* sourceBits, const void* destinationBits, const RKPluginRect* sourceRect,
                              const RKPluginRect* destinationRect, std::int16_t opacity)
{
    if (!sourceBits || !destinationBits || !sourceRect || !destinationRect || opacity < 0 || opacity > 255)
        return kRKPluginResultNoBlock;
    const auto* source = static_cast<const PixMap*>(sourceBits);
    const auto* destination = static_cast<const PixMap*>(destinationBits);
    const Rect from{sourceRect->top, sourceRect->left, sourceRect->bottom, sourceRect->right};
    const Rect to{destinationRect->top, destinationRect->left, destinationRect->bottom, destinationRect->right};
    // The pixels read must lie in the source map: a rect past its edges
    // would read memory that is not the picture.
    if (!RKRectInside(from, source->bounds))
        return kRKPluginResultNoBlock;
    return RKMapped([&] {
        if (RKCompareRectSizes(&from, &to) == 0) {
            const Point start{static_cast<std::int16_t>(from.top - source->bounds.top),
                              static_cast<std::int16_t>(from.left - source->bounds.left)};
            RKCopyPixelRect(source, destination, start, &to, 0, static_cast<std::uint8_t>(opacity));
        } else {
            CopyBits(reinterpret_cast<const BitMap*>(source), reinterpret_cast<const BitMap*>(destination), &from,
                     &to, srcCopy, nullptr);
            if (const OSErr status = QDError())
                RKThrowIfOSErr(status, "Sources/Effects/RKHostProcs", __LINE__, nullptr);
        }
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

// A length-prefixed text as a string (its bytes are UTF-8).
LMRef<LMString> RKStringOfPText(const unsigned char* text)
{
    return LMString::stringWithUTF8String(std::string(reinterpret_cast<const char*>(text + 1), text[0]).c_str());
}

// The family titles are drawn in: the localized default title font, else
// Times, else the system font.
std::string RKTitleFontName()
{
    std::string named;
    try {
        if (LMRef<LMString> name = RKShell().localizedString("defaultTitleFont"))
            named = name->utf8();
    } catch (const RKException&) {
    }
    for (const std::string& family : {named, std::string("Times-Roman")})
        if (!family.empty() && TextFontExists(family))
            return family;
    return std::string();
}

constexpr RKPluginColor kRKTVWhite{0xEA00, 0xEA00, 0xEA00};
constexpr RKPluginColor kRKBlack{0, 0, 0};
constexpr RKPluginColor kRKLightGrey{0x7FFF, 0x7FFF, 0x7FFF};

bool RKSameColor(const RKPluginColor& a, const RKPluginColor& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

std::int32_t RKProcDrawStyledText(const unsigned char* text, std::int32_t, std::int32_t, std::int16_t alignment,
                                  const RKPluginColor* color, float size, float angle, float opacity,
                                  const RKPluginColor* shadowColor, float x, float y, float dx, float dy)
{
    if (!text || text[0] == 0)
        return kRKPluginResultSuccess;
    if (!(opacity >= 0.0f && opacity <= 255.0f))
        return kRKPluginResultNoBlock;
    return RKMapped([&] {
        const RKPluginColor fore = color ? *color : kRKTVWhite;
        const bool blackText = RKSameColor(fore, kRKBlack);
        RKPluginColor shadow = shadowColor ? *shadowColor : blackText ? kRKLightGrey : kRKBlack;
        if (RKSameColor(shadow, fore))
            shadow = blackText ? kRKLightGrey : kRKBlack;
        std::int16_t n = 1, d = 1;
        RKGetRenderPixelAspect(&n, &d);
        const LMRef<LMString> string = RKStringOfPText(text);
        const std::string font = RKTitleFontName();
        const float alpha = static_cast<float>(static_cast<int>(opacity)) / 255.0f;
        RKPushPortTextState();
        auto draw = [&](const RKPluginColor& c, float atX, float atY) {
            MoveTo(static_cast<std::int16_t>(atX), static_cast<std::int16_t>(atY));
            const RGBColor rgb{c.red, c.green, c.blue};
            RGBForeColor(&rgb);
            const KXColor colour{c.red / 65536.0f, c.green / 65536.0f, c.blue / 65536.0f, 1.0f};
            KXDrawStringWithFont(font.c_str(), string.get(), size, atX, atY, angle, alignment, colour, alpha,
                                 static_cast<float>(n) / static_cast<float>(d));
        };
        try {
            if (dx != 0 && dy != 0)
                draw(shadow, x + dx, y + dy);
            draw(fore, x, y);
        } catch (...) {
            RKPopPortTextState();
            throw;
        }
        RKPopPortTextState();
        return 0;
    });
}

std::int32_t RKProcDrawText(const unsigned char* text, std::int32_t, const RKPluginColor* color, std::int16_t opacity,
                            float size, float x, float y, const RKPluginColor* shadowColor, float dx, float dy)
{
    return RKProcDrawStyledText(text, 0, 0, 0, color, size, 0.0f, static_cast<float>(opacity), shadowColor, x, y, dx,
                                dy);
}

float RKProcTextWidthInFont(const unsigned char* text, float size)
{
    if (!text || text[0] == 0)
        return 0.0f;
    TextAttributes attributes;
    attributes.fontName = RKTitleFontName();
    attributes.pointSize = size;
    return TextWidthOfLine(FLUTF8ToUTF16(std::string_view(reinterpret_cast<const char*>(text + 1), text[0])),
                           attributes);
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

// The transition settings: a copy of the transitions pane's for no effect
// (given back through the release slot), the effect's own otherwise.
std::int32_t RKProcGetTransitionInfo(void* refCon, RKPluginTransitionInfo** info)
{
    if (!info)
        return kRKPluginResultNoBlock;
    *info = nullptr;
    return RKMapped([&] {
        if (!refCon) {
            auto* copy = reinterpret_cast<RKPluginTransitionInfo*>(RKNewPtrClear(sizeof(RKPluginTransitionInfo)));
            *copy = RKGetInterfaceStateRecord()->transitionSettings;
            *info = copy;
            return 0;
        }
        auto* effect = static_cast<RKEffectRecord*>(refCon);
        if (!effect->transitionInfo)
            return static_cast<int>(kRKPluginResultFailed);
        *info = effect->transitionInfo;
        return 0;
    });
}

std::int32_t RKProcReleaseTransitionInfo(void* refCon, RKPluginTransitionInfo* info)
{
    return RKMapped([&] {
        if (!refCon && info)
            RKDisposePtr(info);
        return 0;
    });
}

template <class... Args>
std::int32_t RKNotYet(Args...)
{
    return kRKPluginResultFailed;
}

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
    RKProcReleaseFrame,
    RKNotYet<void*, std::int32_t, std::int16_t*, RKPluginFrameRef*>,
    RKProcReleaseFrame,
    RKProcGetFormatInfo,
    RKNotYet<void*, std::int16_t, _RKPluginClipInfo*>,
    RKNotYet<void*, _RKPluginClipInfo*>,
    RKProcCopyPixels,
    RKProcPaintRect,
    RKProcMeasureText,
    RKProcDrawText,
    RKProcGetTitleInfo,
    RKProcReleaseTitleInfo,
    RKProcGetTransitionInfo,
    RKProcReleaseTransitionInfo,
    RKNotYet<void*, RKPluginFrameRef, std::int16_t>,
    RKNotYet<void*, RKPluginFilterInfo**>,
    RKNotYet<void*, RKPluginFilterInfo*>,
    RKProcTextWidth,
    RKProcDrawStyledText,
    RKProcTextWidthInFont,
    RKNotYet<std::uint32_t*, std::uint32_t*>,
};

} // namespace

_RKProcs* RKGetHostProcs() { return &gRKHostProcs; }

void RKAddOutstandingPluginFrame(RKPluginFrame* frame) { gRKOutstandingPluginFrames.push_back(frame); }

std::size_t RKCountOutstandingPluginFrames() { return gRKOutstandingPluginFrames.size(); }
