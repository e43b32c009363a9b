// The host callback table: memory and length-prefixed strings through the
// core's helpers, source frames fetched from the effect's clips and handed
// back, the project's format, the clip the effect works on, its title,
// transition and filter settings, painting and text measuring, pixel copies
// and drawing text in the title font.
#include "effects/RKHostProcs.h"

#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "core/RKClipMedia.h"
#include "core/RKClipTiming.h"
#include "core/RKTimelineServices.h"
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
#include "effects/RKOpenGLCapability.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginFrames.h"
#include "effects/RKPluginRecords.h"
#include "effects/RKEffectSoundOutput.h"
#include "effects/RKFilterSettings.h"
#include "effects/RKTitleSettings.h"
#include "effects/RKTransitionSettings.h"
#include "audio/RKSoundStreams.h"
#include "media/KXVideoBridge.h"
#include "media/RKDVAudioFeed.h"
#include "media/RKPixelCopy.h"
#include "platform/gfx/CopyBits.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkText.h"
#include "platform/gfx/TextLayout.h"
#include "platform/flint/FLTextEncoding.h"

#include <algorithm>
#include <cmath>

#include <cstring>
#include <new>
#include <vector>

namespace {

// A plug-in's position or size as a 16-bit coordinate: held to the
// coordinates' range rather than wrapped (a NaN is 0).
std::int16_t RKClampedCoordinate(float value)
{
    // A NaN is the one value unequal to itself. It has to be caught here because std::clamp would
    // hand it on and std::lround gives no defined result for it.
    if (!(value == value))
        return 0;
    // The clamp comes before the narrowing, so 40000 becomes 32767 and -40000 becomes -32768.
    // Rounding takes halves away from zero: 12.5 becomes 13 and -12.5 becomes -13.
    return static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0f, 32767.0f)));
}

// A core failure inside a callback becomes the plug-in's result code.
template <class Body>
std::int32_t RKMapped(Body body)
{
    // The body's own return value passes through untouched, so a callback can answer a specific
    // result code itself and leave only thrown RKExceptions to the mapping below.
    try {
        return body();
    } catch (const RKException& failure) {
        // Memory and disk failures keep a code of their own, and every mode not listed becomes the
        // general failure. An exception carrying kRKNoFailureClass is answered as success, so a
        // body that throws one looks to the plug-in as if it had finished.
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

// The plug-in learns of a failed allocation from a null result, as with malloc: the exception from
// the core's allocator is stopped here and does not travel through the plug-in's own frames.
void* RKProcAllocate(std::int32_t size)
{
    try {
        return RKNewPtr(size);
    } catch (const RKException&) {
        return nullptr;
    }
}

// Fails the same way as RKProcAllocate, with null in place of an exception.
void* RKProcAllocateClear(std::int32_t size)
{
    try {
        return RKNewPtrClear(size);
    } catch (const RKException&) {
        return nullptr;
    }
}

// There is no result to report through, so a failure while freeing is dropped and the plug-in
// carries on.
void RKProcDispose(void* pointer)
{
    try {
        RKDisposePtr(pointer);
    } catch (const RKException&) {
    }
}

void RKProcPToC(unsigned char* text) { RKPStringToCString(text); }

// Converts in place: "abc" and its terminator become the bytes 3, 'a', 'b', 'c'. The length byte
// takes the room the terminator had, so a text of up to 255 bytes needs no larger buffer, and the
// result has no terminating zero.
void RKProcCToP(char* text)
{
    if (!text)
        return;
    // One byte has to hold the length, so a text of 300 bytes keeps its first 255.
    const std::size_t length = std::min<std::size_t>(std::strlen(text), 255);
    // Source and destination overlap by all but one byte, which memmove allows and memcpy does
    // not. The length byte can be written only after the shift, since it lands on the first
    // character's old place.
    std::memmove(text + 1, text, length);
    text[0] = static_cast<char>(length);
}

// The copy helpers check neither pointers nor sizes here, so the caller must supply a destination
// with room for the whole source, including its length byte or terminator.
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
    // Each output is optional, and a null pointer skips its query. The values are written one by
    // one, so if a later query throws, the earlier outputs are already filled in although the
    // result is a failure code.
    return RKMapped([&] {
        if (format)
            *format = RKGetProjectVideoFormat();
        if (width)
            *width = static_cast<std::int16_t>(RKMediaLayer().KXGetVideoWidth());
        if (height)
            *height = static_cast<std::int16_t>(RKMediaLayer().KXGetVideoHeight());
        // The length is that of the whole timeline list of the current project, not of the clip
        // the effect is applied to.
        if (length)
            *length = static_cast<std::int32_t>(RKGetClipListDuration(RKGetProject()->timelineClips));
        return 0;
    });
}

// Frames handed to plug-ins and not yet given back.
std::vector<RKPluginFrame*> gRKOutstandingPluginFrames;

// A frame reference a plug-in passes in: one the host handed out and that
// is still outstanding. Nothing else is read through it, so a frame given
// back twice is refused rather than read after it was freed.
RKPluginFrame* RKOutstandingFrame(RKPluginFrameRef reference)
{
    auto* frame = static_cast<RKPluginFrame*>(reference);
    // The search compares addresses only and never follows the plug-in's pointer. The tag is read
    // afterwards, and only for a listed frame, because && stops at the first false. A null
    // reference is not found and gives null.
    const bool listed = std::find(gRKOutstandingPluginFrames.begin(), gRKOutstandingPluginFrames.end(), frame) !=
                        gRKOutstandingPluginFrames.end();
    return listed && frame->tag == kRKPluginFrameTag ? frame : nullptr;
}

std::int32_t RKProcReleaseFrame(void*, RKPluginFrameRef reference)
{
    // Giving back nothing counts as done, so a plug-in may release the reference that a failed
    // fetch left null. A non-null reference that is not outstanding is an error instead.
    if (!reference)
        return kRKPluginResultSuccess;
    RKPluginFrame* frame = RKOutstandingFrame(reference);
    if (!frame)
        return kRKPluginResultNoBlock;
    return RKMapped([&] {
        if (frame->world)
            UnlockPixels(GetGWorldPixMap(frame->world));
        // The frame leaves the list before it is disposed. If disposing throws, the list holds no
        // pointer to a half-freed frame, and a second release of the same reference is refused by
        // RKOutstandingFrame.
        std::erase(gRKOutstandingPluginFrames, frame);
        RKDisposePluginFrame(frame);
        return 0;
    });
}

// Edges may touch, so a rect equal to outer passes, as does an empty one within it. The last two
// tests refuse inverted rects: top 50 with bottom 20 would otherwise pass the four edge tests in a
// 0 to 100 map.
bool RKRectInside(const Rect& inner, const Rect& outer)
{
    return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
           inner.right <= outer.right && inner.top <= inner.bottom && inner.left <= inner.right;
}

std::int32_t RKProcCopyPixels(const void* sourceBits, const void* destinationBits, const RKPluginRect* sourceRect,
                              const RKPluginRect* destinationRect, std::int16_t opacity)
{
    // Opacity runs from 0 to 255 and is checked before it is narrowed to a byte further down,
    // where 256 would turn into 0.
    if (!sourceBits || !destinationBits || !sourceRect || !destinationRect || opacity < 0 || opacity > 255)
        return kRKPluginResultNoBlock;
    // The two untyped pointers are taken to be PixMap records, so a plug-in must pass the pixel
    // map itself and not a world or a handle.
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
            // The start point counts from the map's own corner, not in its coordinates. With
            // source bounds starting at top -10 and a rect starting at top 5, the row handed over
            // is 15.
            const Point start{static_cast<std::int16_t>(from.top - source->bounds.top),
                              static_cast<std::int16_t>(from.left - source->bounds.left)};
            RKCopyPixelRect(source, destination, start, &to, 0, static_cast<std::uint8_t>(opacity));
        } else {
            // Rects of different sizes go through CopyBits, which scales the source rect to fill
            // the destination rect. The casts rely on the QuickDraw convention that CopyBits
            // accepts a PixMap in place of a BitMap.
            CopyBits(reinterpret_cast<const BitMap*>(source), reinterpret_cast<const BitMap*>(destination), &from,
                     &to, srcCopy, nullptr);
            // CopyBits returns no status, so its outcome has to be fetched with QDError straight
            // after the call. Throwing it lets RKMapped choose the plug-in's result code.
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
        // The foreground colour set below belongs to the current port, which the host goes on
        // using, so the port's state is pushed before the change and popped after the painting.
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
        // Measuring works through the current port's text size and pen, so both are noted first
        // and put back at the end. The plug-in's later drawing then starts from the state it left.
        const std::int16_t oldSize = GetPortTextSize(port);
        Point oldPen{};
        GetPen(&oldPen);
        std::int16_t n = 1, d = 1;
        RKGetRenderPixelAspect(&n, &d);
        TextSize(RKClampedCoordinate(size));
        // Measures the text as if drawn from the given pen position, so that the answer is in port
        // coordinates and two measurements can be joined.
        auto measure = [&](float atX, float atY) {
            MoveTo(RKClampedCoordinate(atX), RKClampedCoordinate(atY));
            Rect r{};
            RKMeasureTextBounds(&r, text, n, d, 4);
            return r;
        };
        Rect r = measure(x, y);
        // A shadow counts only when both offsets are nonzero, the same test RKProcDrawStyledText
        // uses, so the bounds cover what is drawn. The result is the union of both rects: text
        // spanning 10 to 90 across with dx 4 gives about 10 to 94.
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

// Measures at a 1:1 pixel aspect and without a font or size argument. The return value is a width
// and not a result code, so null text, empty text and a failure all answer 0.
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
    // The std::string supplies the terminator that a length-prefixed text lacks. Since it is
    // passed on as a C string, a zero byte inside the text ends it early.
    return LMString::stringWithUTF8String(std::string(reinterpret_cast<const char*>(text + 1), text[0]).c_str());
}

// The family titles are drawn in: the localized default title font, else
// Times, else the system font.
std::string RKTitleFontName()
{
    std::string named;
    // A failed lookup of the localized name must not stop a title from being drawn. It leaves the
    // name empty, and the loop below moves on to the next family.
    try {
        if (LMRef<LMString> name = RKShell().localizedString("defaultTitleFont"))
            named = name->utf8();
    } catch (const RKException&) {
    }
    // The first family that is named and installed wins. An empty result tells the callers that
    // neither was found.
    for (const std::string& family : {named, std::string("Times-Roman")})
        if (!family.empty() && TextFontExists(family))
            return family;
    return std::string();
}

// The text colour used when a plug-in gives none. At 0xEA00 of 0xFFFF it is about 91 percent of
// full white.
constexpr RKPluginColor kRKTVWhite{0xEA00, 0xEA00, 0xEA00};
constexpr RKPluginColor kRKBlack{0, 0, 0};
constexpr RKPluginColor kRKLightGrey{0x7FFF, 0x7FFF, 0x7FFF};

bool RKSameColor(const RKPluginColor& a, const RKPluginColor& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Draws a title with an optional shadow at full float precision for position and angle. The two
// unnamed integers are accepted for the table's signature and ignored, and a null colour or shadow
// colour selects a default.
std::int32_t RKProcDrawStyledText(const unsigned char* text, std::int32_t, std::int32_t, std::int16_t alignment,
                                  const RKPluginColor* color, float size, float angle, float opacity,
                                  const RKPluginColor* shadowColor, float x, float y, float dx, float dy)
{
    if (!text || text[0] == 0)
        return kRKPluginResultSuccess;
    // Written as a negated range test so that a NaN, for which both comparisons are false, is
    // refused along with values outside 0 to 255.
    if (!(opacity >= 0.0f && opacity <= 255.0f))
        return kRKPluginResultNoBlock;
    return RKMapped([&] {
        const RKPluginColor fore = color ? *color : kRKTVWhite;
        const bool blackText = RKSameColor(fore, kRKBlack);
        // Without a given shadow colour, black text gets a light grey shadow and text of another
        // colour a black one, so the shadow differs from the text.
        RKPluginColor shadow = shadowColor ? *shadowColor : blackText ? kRKLightGrey : kRKBlack;
        // A shadow in the text's own colour would merge with it, so it is replaced by the default:
        // red on red becomes a black shadow, black on black a light grey one.
        if (RKSameColor(shadow, fore))
            shadow = blackText ? kRKLightGrey : kRKBlack;
        std::int16_t n = 1, d = 1;
        RKGetRenderPixelAspect(&n, &d);
        const LMRef<LMString> string = RKStringOfPText(text);
        const std::string font = RKTitleFontName();
        // The fraction of the opacity is dropped before scaling, so 127.9 counts as 127 and gives
        // an alpha of about 0.498. Whole values give the same alpha here as they do by way of
        // RKProcDrawText.
        const float alpha = static_cast<float>(static_cast<int>(opacity)) / 255.0f;
        // The string and font are prepared before this push. If either throws, there is no pushed
        // state to undo; from here on each way out has to pop.
        RKPushPortTextState();
        auto draw = [&](const RKPluginColor& c, float atX, float atY) {
            MoveTo(RKClampedCoordinate(atX), RKClampedCoordinate(atY));
            const RGBColor rgb{c.red, c.green, c.blue};
            RGBForeColor(&rgb);
            // QuickDraw's 16-bit components become fractions for the font drawing call: 0xEA00 is
            // 59904, and 59904 / 65536 is about 0.914. The colour itself stays opaque, as the
            // opacity travels separately in alpha.
            const KXColor colour{c.red / 65536.0f, c.green / 65536.0f, c.blue / 65536.0f, 1.0f};
            KXDrawStringWithFont(font.c_str(), string.get(), size, atX, atY, angle, alignment, colour, alpha,
                                 static_cast<float>(n) / static_cast<float>(d));
        };
        try {
            // The shadow goes first so that the text lies over it. With either offset at 0, no
            // shadow is drawn.
            if (dx != 0 && dy != 0)
                draw(shadow, x + dx, y + dy);
            draw(fore, x, y);
        } catch (...) {
            // The saved state has to be popped on failure too, or later pushes and pops would no
            // longer pair up. The exception is then passed on for RKMapped to turn into a result
            // code.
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
    // The plain form is the styled one with alignment 0 and no rotation. The opacity is not
    // checked here, because the styled call refuses values outside 0 to 255.
    return RKProcDrawStyledText(text, 0, 0, 0, color, size, 0.0f, static_cast<float>(opacity), shadowColor, x, y, dx,
                                dy);
}

float RKProcTextWidthInFont(const unsigned char* text, float size)
{
    if (!text || text[0] == 0)
        return 0.0f;
    TextAttributes attributes;
    // Uses the same font lookup as RKProcDrawStyledText, so a width measured here belongs to the
    // font the text will be drawn in. Size and font come from the arguments and that lookup, not
    // from the current port.
    attributes.fontName = RKTitleFontName();
    attributes.pointSize = size;
    return TextWidthOfLine(FLUTF8ToUTF16(std::string_view(reinterpret_cast<const char*>(text + 1), text[0])),
                           attributes);
}

// Without an effect the plug-in gets a copy of the current title settings, which it must hand back
// through the release call. With an effect it gets the effect's own record, which it must not
// free. On failure the output is left null.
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
        // An effect without title settings is an error, not a reason to fall back to the current
        // ones. The cast makes this return an int like the others, which the lambda needs to have
        // its return type deduced.
        if (!effect->titleInfo)
            return static_cast<int>(kRKPluginResultFailed);
        *info = effect->titleInfo;
        return 0;
    });
}

std::int32_t RKProcReleaseTitleInfo(void* refCon, _RKPluginTitleInfo* info)
{
    return RKMapped([&] {
        // The effect argument decides ownership, so a plug-in must pass the same one here as it
        // did when asking: null frees the copy, and an effect leaves its own record in place.
        if (!refCon)
            RKDisposeTitleInfo(info);
        return 0;
    });
}

// The runtime flags of a clip that carry its fades.
constexpr std::uint32_t kRKClipFadesIn = 0x400;
constexpr std::uint32_t kRKClipFadesOut = 0x800;

RKEffectRecord* RKEffectOf(void* refCon) { return static_cast<RKEffectRecord*>(refCon); }

// The clip list source frames come from: the render state's own copy, else
// that of the queued render for the same placeholder, else the timeline.
_RKClip* RKSourceListOf(const RKEffectRenderState* state)
{
    if (state->sourceClips)
        return state->sourceClips;
    return RKGetProject()->timelineClips;
}

// The clip at a frame of the list and the offset into it. A frame before
// the list's start has no clip (the list's own search would answer the first
// clip at a negative offset, which a read would take as a file position).
_RKClip* RKSourceClipAt(_RKClip* list, std::int32_t frameNumber, std::int32_t* offset)
{
    // When there is no clip, the offset is left as it was, so callers set it to 0 first and test
    // the clip before using it.
    return list && frameNumber >= 0 ? RKFindClipAtFrame(list, frameNumber, offset) : nullptr;
}

// The clip's colour over the whole of a source frame's picture.
void RKPaintClipColour(GWorldPtr world, const _RKClip* clip)
{
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(world, nullptr);
    // The foreground colour is read after switching to the frame's world, so it is that port's
    // own. It is put back while that world is still current, and only then are the caller's port
    // and device restored.
    RGBColor savedFore{};
    GetForeColor(&savedFore);
    const RGBColor colour{clip->color.red, clip->color.green, clip->color.blue};
    RGBForeColor(&colour);
    Rect bounds{};
    GetPortBounds(world, &bounds);
    PaintRect(&bounds);
    RGBForeColor(&savedFore);
    SetGWorld(savedPort, savedDevice);
}

// A frame made for a request that then failed: it was never handed out, and
// the failure already answered stands.
void RKDisposeFrameNotHandedOut(RKPluginFrame* frame)
{
    if (!frame)
        return;
    try {
        RKDisposePluginFrame(frame);
    } catch (const RKException&) {
    }
}

// Fetches one source frame as a picture of the requested size. The plug-in owns the result until
// it calls the release procedure, and both the world and the reference are null unless the result
// is success.
std::int32_t RKProcGetFrame(void* refCon, std::int32_t frameNumber, void** worldOut, std::int16_t width,
                            std::int16_t height, std::int16_t quality, std::int16_t* levelOut,
                            RKPluginFrameRef* frameOut)
{
    if (worldOut)
        *worldOut = nullptr;
    if (frameOut)
        *frameOut = nullptr;
    RKEffectRecord* effect = RKEffectOf(refCon);
    if (!effect || !effect->renderState || !worldOut || !frameOut)
        return kRKPluginResultNoBlock;
    // Kept outside the lambda so that a frame already allocated can still be disposed after an
    // early return or a mapped exception. On success it is set to null, which marks the frame as
    // the plug-in's.
    RKPluginFrame* frame = nullptr;
    const std::int32_t result = RKMapped([&]() -> std::int32_t {
        RKEffectRenderState* state = effect->renderState;
        _RKClip* list = RKSourceListOf(state);
        std::int32_t offset = 0;
        _RKClip* clip = RKSourceClipAt(list, frameNumber, &offset);
        if (!clip)
            return kRKPluginResultNoClip;
        // A clip still being rendered has no finished frames to read. Answering before the
        // allocation means there is nothing to clean up.
        if (clip->runtimeState.flags & kRKClipRendering)
            return kRKPluginResultStillRendering;
        frame = RKNewPluginFrame(width, height, 32);
        // The offset stays in the shared render state, where RKProcPutFrame picks it up, so a put
        // that follows records the position of the latest fetch.
        state->frameUse.offset = offset;
        // The DV data is used as it stands only if the plug-in works on DV frames and the clip
        // plays at its own speed. With a speed effect, the frame has to be drawn from the clip's
        // movie.
        const bool direct = RKUsesDVFramesDirectly(effect->plugin) && !RKClipHasSpeedEffect(clip);
        const _PluginParams* params = state->params;
        if (!direct && effect->plugin && effect->plugin->kind == kRKPluginKindTransitionBetween && params) {
            std::int32_t startOffset = 0;
            // The clip lying under the transition's first frame is the outgoing one. If startFrame
            // falls in clip A, fetches from A set beforeOffset and fetches from another clip set
            // afterOffset, so the two sides keep separate positions.
            if (RKFindClipAtFrame(list, params->startFrame, &startOffset) == clip)
                state->frameUse.beforeOffset = offset;
            else
                state->frameUse.afterOffset = offset;
        } else {
            state->frameUse.beforeOffset = 0;
            state->frameUse.afterOffset = 0;
        }
        bool made = false;
        if (direct) {
            std::int32_t count = 0;
            // A read that reports success but delivers no bytes counts as failed, since there
            // would be nothing to decompress.
            made = RKReadClipFrame(clip, offset, reinterpret_cast<Ptr>(frame->dvData), &count, nullptr) && count > 0;
            if (made) {
                // The pixels must be locked before the decompressor writes into the frame's world.
                // RKProcReleaseFrame unlocks them.
                LockPixels(GetGWorldPixMap(frame->world));
                RKDecompressPluginFrame(frame, quality, params && params->preview);
            }
        } else {
            // No DV data is read: its audio is silence, not the buffer's old bytes.
            std::memset(frame->dvData, 0, static_cast<std::size_t>(RKMediaLayer().KXGetFrameBufferSize()));
            if (clip->kind == kRKBlackClip) {
                // A black or colour clip is its colour on every frame: painted
                // straight in, with no movie that could fail to be made.
                RKPaintClipColour(frame->world, clip);
                made = true;
            } else {
                // The returned cell is not used; the call is made for its effect, ahead of asking
                // for the clip's movie on the next line.
                RKTimeline().cellForRKClip(clip);
                // The offset counts from the clip's start in the list, while the movie also holds
                // the part trimmed off before the in point. Offset 12 in a clip with in point 300
                // is therefore movie position 312.
                made = KXDrawMovieFrameIntoPort(KXGetClipMovie(clip),
                                                offset + static_cast<std::int32_t>(clip->inPoint), frame->world, true);
            }
        }
        if (!made)
            return kRKPluginResultFailed;
        frame->clip = clip;
        frame->state = kRKPluginFramePictureNewer;
        // Only a listed frame is accepted by the put and release calls, so it is entered before
        // its reference is handed to the plug-in.
        gRKOutstandingPluginFrames.push_back(frame);
        if (levelOut)
            *levelOut = clip->volume;
        *worldOut = frame->world;
        *frameOut = frame;
        // Ownership passes to the plug-in here. Without this line, the disposal after the lambda
        // would free the frame just handed out.
        frame = nullptr;
        return kRKPluginResultSuccess;
    });
    // Does nothing after success, because the pointer is null by then. After a failure, it frees
    // the frame that was made but never listed.
    RKDisposeFrameNotHandedOut(frame);
    return result;
}

// Fetches a frame's DV data without decoding a picture. Ownership, the outstanding list and the
// clean-up after a failure work as in RKProcGetFrame, and the same release procedure takes the
// frame back.
std::int32_t RKProcGetCompressedFrame(void* refCon, std::int32_t frameNumber, std::int16_t* levelOut,
                                      RKPluginFrameRef* frameOut)
{
    if (frameOut)
        *frameOut = nullptr;
    RKEffectRecord* effect = RKEffectOf(refCon);
    if (!effect || !frameOut)
        return kRKPluginResultNoBlock;
    RKPluginFrame* frame = nullptr;
    const std::int32_t result = RKMapped([&]() -> std::int32_t {
        // Checked inside the mapped body, so a failed assertion reaches the plug-in as a result
        // code.
        RKAssertNotNull(effect->renderState, "Sources/Effects/RKHostProcs", __LINE__);
        const RKEffectRenderState* state = effect->renderState;
        std::int32_t offset = 0;
        _RKClip* clip = RKSourceClipAt(RKSourceListOf(state), frameNumber, &offset);
        if (!clip)
            return kRKPluginResultFailed;
        // A still or a pan-and-zoom clip marked rendering still has its frame.
        if (RKIsRenderingClip(clip))
            return kRKPluginResultStillRendering;
        // The picture is not filled in here, so the world is as small as 2 by 2 pixels. The
        // payload is the DV data, and the state set below marks the frame as having nothing else.
        frame = RKNewPluginFrame(2, 2, 16);
        std::int32_t count = 0;
        if (!RKReadClipFrame(clip, offset, reinterpret_cast<Ptr>(frame->dvData), &count, nullptr) || count <= 0)
            return kRKPluginResultFailed;
        LockPixels(GetGWorldPixMap(frame->world));
        frame->clip = clip;
        frame->state = kRKPluginFrameDVOnly;
        gRKOutstandingPluginFrames.push_back(frame);
        if (levelOut)
            *levelOut = clip->volume;
        *frameOut = frame;
        frame = nullptr;
        return kRKPluginResultSuccess;
    });
    RKDisposeFrameNotHandedOut(frame);
    return result;
}

// Takes note of a source frame the plug-in has used. Depending on the plug-in, it feeds the
// frame's sound to a stream, records a frame use for a transition, or notes the clip. The frame
// stays outstanding and must still be released.
std::int32_t RKProcPutFrame(void* refCon, RKPluginFrameRef reference, std::int16_t)
{
    RKEffectRecord* effect = RKEffectOf(refCon);
    if (!effect || !effect->renderState)
        return kRKPluginResultNoBlock;
    RKPluginFrame* frame = RKOutstandingFrame(reference);
    if (!frame)
        return kRKPluginResultNoBlock;
    RKEffectRenderState* state = effect->renderState;
    return RKMapped([&]() -> std::int32_t {
        if (RKUsesDVFramesDirectly(effect->plugin)) {
            // The low 16 bits of the put count choose the stream: the first put goes to stream 0
            // and the second to stream 1. A third is refused, as there are only two.
            const int which = state->putCount & 0xFFFF;
            if (which >= 2)
                return kRKPluginResultFailed;
            // A stream is made on its first use and kept in the render state, so one that is
            // already there is fed again and not replaced.
            if (!state->streams[which])
                state->streams[which] = RKNewEffectSoundStream();
            if (!state->streams[which])
                return kRKPluginResultFailed;
            // Counted only once a stream is there, so a put that failed to get one can be tried
            // again for the same stream.
            ++state->putCount;
            RKSetSoundStreamUnityVolume(state->streams[which]);
            RKFeedDVFrameAudioToSoundStream(state->streams[which], frame->clip, frame->dvData,
                                            RKGetProjectVideoFormat(), 0, 1, 1, -1);
            return kRKPluginResultSuccess;
        }
        if (effect->plugin && effect->plugin->kind == kRKPluginKindTransitionBetween) {
            // A transition between two clips draws on two sources, so a third record is refused
            // before it could be written past the second slot.
            if (state->frameUseCount >= 2)
                return kRKPluginResultFailed;
            // Each put gets its own record, because state->frameUse is overwritten by the next
            // fetch. The copy keeps the offsets of the latest fetch, and the clip is then taken
            // from the frame being put.
            auto* use = new (RKNewPtrClear(sizeof(RKFrameUse))) RKFrameUse;
            *use = state->frameUse;
            use->clip = frame->clip;
            state->frameUses[state->frameUseCount++] = use;
            return kRKPluginResultSuccess;
        }
        state->frameUse.clip = frame->clip;
        return kRKPluginResultSuccess;
    });
}

// The clip a render works on: the placeholder in the timeline or the shelf,
// else the target clip.
_RKClip* RKRenderClip(const RKEffectRenderState* state)
{
    // An ID of 0 means there is no placeholder to look for. The ID is looked up afresh on each
    // call, timeline before shelf, and an ID found in neither falls back to the target clip.
    if (state->clipID != 0) {
        const _RKProject* project = RKGetProject();
        if (_RKClip* clip = RKFindClipByUniqueID(project->timelineClips, state->clipID))
            return clip;
        if (_RKClip* clip = RKFindClipByUniqueID(project->shelfClips, state->clipID))
            return clip;
    }
    return state->clip;
}

// UTF-8 text into a field of size bytes, cut at a character boundary.
void RKCopyNameInto(char* field, std::size_t size, _RKClip* clip)
{
    // The field is emptied first, so a null clip or a clip without a name leaves a valid empty
    // string.
    field[0] = 0;
    LMString* name = clip ? RKGetClipName(clip) : nullptr;
    if (!name)
        return;
    const std::string text = name->utf8();
    std::size_t length = std::min(text.size(), size - 1);
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it no longer
    // splits one. "abcdeé" is 7 bytes; a field of 7 leaves room for 6, byte 6 is the second half
    // of é, and the result is "abcde". A text that fits whole skips the loop.
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(field, text.data(), length);
    field[length] = 0;
}

// Describes a clip relative to the one being rendered: 0 selects the clip before it, 2 the clip
// after it, and other values the clip itself. With 3, the timeline clip at info->atFrame is
// described as well, in the separate "at" fields.
std::int32_t RKProcGetClipInfo(void* refCon, std::int16_t which, _RKPluginClipInfo* info)
{
    RKEffectRecord* effect = RKEffectOf(refCon);
    if (!effect || !info)
        return kRKPluginResultNoBlock;
    // Defaults for when no clip is found, for instance when asking for the clip before the first
    // one. The other fields then keep what the caller put there, so it should clear the record
    // beforehand.
    info->level = 255;
    info->name[0] = 0;
    return RKMapped([&]() -> std::int32_t {
        _RKClip* clip = effect->renderState ? RKRenderClip(effect->renderState) : nullptr;
        if (clip && which == 0)
            clip = static_cast<_RKClip*>(clip->prev);
        else if (clip && which == 2)
            clip = static_cast<_RKClip*>(clip->next);
        if (clip) {
            info->level = clip->volume;
            RKCopyNameInto(info->name, sizeof info->name, clip);
            info->fadeIn = (clip->runtimeState.flags & kRKClipFadesIn) ? 1 : 0;
            info->fadeOut = (clip->runtimeState.flags & kRKClipFadesOut) ? 1 : 0;
            info->reverse = clip->reverseDirection;
            // Speed is passed as a whole number, so 2.4 is reported as 2 and 2.6 as 3.
            info->speed = static_cast<std::int16_t>(std::lround(clip->clipSpeed));
            info->fadeInFrames = static_cast<std::int32_t>(clip->runtimeState.fadeInFrames);
            info->fadeOutFrames = static_cast<std::int32_t>(clip->runtimeState.fadeOutFrames);
        }
        if (which == 3) {
            _RKClip* timeline = RKGetProject()->timelineClips;
            std::int32_t offset = 0;
            // atFrame is an input here, read from the caller's record. With an empty timeline or
            // no clip at that frame, the "at" fields stay as the caller left them.
            if (_RKClip* at = timeline ? RKFindClipAtFrame(timeline, info->atFrame, &offset) : nullptr) {
                // Only kinds 1 to 6 are passed on as they are; a clip of another kind is reported
                // as 0.
                info->atKind = at->kind >= 1 && at->kind <= 6 ? at->kind : 0;
                RKCopyNameInto(info->atName, sizeof info->atName, at);
                info->atStandard = at->mediaFormat == 2 ? 2 : 1;
                info->atLength = static_cast<std::int32_t>(RKGetClipPlaybackDuration(at));
                info->atIn = static_cast<std::int32_t>(RKGetClipInPoint(at));
                info->atOut = static_cast<std::int32_t>(RKGetClipOutPoint(at));
                info->atStart = static_cast<std::int32_t>(RKGetClipStartFrame(timeline, at, 0));
            }
        }
        return kRKPluginResultSuccess;
    });
}

std::int32_t RKProcSetClipInfo(void* refCon, _RKPluginClipInfo* info)
{
    RKEffectRecord* effect = RKEffectOf(refCon);
    if (!effect || !info)
        return kRKPluginResultNoBlock;
    return RKMapped([&]() -> std::int32_t {
        // Writes go to the render's target clip, not to the placeholder or neighbour that
        // RKProcGetClipInfo may have described. Without a target, nothing is changed and the
        // answer is still success.
        _RKClip* target = effect->renderState ? effect->renderState->clip : nullptr;
        if (!target)
            return kRKPluginResultSuccess;
        target->volume = info->level;
        // Changes one flag and keeps the others, because the same word also carries unrelated
        // state such as the rendering flag.
        auto setFlag = [&](std::uint32_t flag, bool on) {
            target->runtimeState.flags = on ? target->runtimeState.flags | flag : target->runtimeState.flags & ~flag;
        };
        setFlag(kRKClipFadesIn, info->fadeIn != 0);
        setFlag(kRKClipFadesOut, info->fadeOut != 0);
        target->reverseDirection = info->reverse;
        target->clipSpeed = static_cast<float>(info->speed);
        target->runtimeState.fadeInFrames = info->fadeInFrames;
        target->runtimeState.fadeOutFrames = info->fadeOutFrames;
        // The name travels the other way from the rest: the clip is not renamed, and the plug-in's
        // record is refilled with the clip's actual name.
        RKCopyNameInto(info->name, sizeof info->name, target);
        return kRKPluginResultSuccess;
    });
}

// Set by the applying code around a get-information call.
RKPluginTransitionInfo* gRKTransitionInfoOverride = nullptr;

// A plug-in asks for its transition or filter settings. Asked with an
// effect, it gets the effect's own record (the effect owns it); asked
// without one, or while the applying code overrides the settings, it gets a
// new copy that it hands back through the matching release call.
template <class Info>
std::int32_t RKGetEffectInfo(void* refCon, Info** info, Info* RKEffectRecord::*own, const Info* overriding,
                             const Info& current, Info* (*copy)(const Info*))
{
    if (!info)
        return kRKPluginResultNoBlock;
    *info = nullptr;
    return RKMapped([&]() -> std::int32_t {
        // The override is tested first, so it also takes precedence over an effect's own settings.
        if (overriding) {
            *info = copy(overriding);
        } else if (!refCon) {
            *info = copy(&current);
        } else {
            // The member pointer picks the record, transitionInfo or filterInfo, which lets both
            // kinds share this code. An effect without that record gives a failure with the output
            // left null.
            if (!(RKEffectOf(refCon)->*own))
                return kRKPluginResultFailed;
            *info = RKEffectOf(refCon)->*own;
        }
        return kRKPluginResultSuccess;
    });
}

// Only a copy (handed out without an effect) is freed; an effect's own
// record stays with the effect.
std::int32_t RKReleaseEffectInfo(void* refCon, void* info)
{
    return RKMapped([&]() -> std::int32_t {
        // Like the title release, this relies on the plug-in passing the same effect argument as
        // when it asked. A null record is accepted and ignored.
        if (!refCon && info)
            RKDisposePtr(info);
        return kRKPluginResultSuccess;
    });
}

std::int32_t RKProcGetTransitionInfo(void* refCon, RKPluginTransitionInfo** info)
{
    return RKGetEffectInfo<RKPluginTransitionInfo>(refCon, info, &RKEffectRecord::transitionInfo,
                                                   gRKTransitionInfoOverride, gRKCurrentTransitionInfo,
                                                   RKNewTransitionInfoCopy);
}

std::int32_t RKProcReleaseTransitionInfo(void* refCon, RKPluginTransitionInfo* info)
{
    return RKReleaseEffectInfo(refCon, info);
}

std::int32_t RKProcGetFilterInfo(void* refCon, RKPluginFilterInfo** info)
{
    // Filters have no override, so null is passed for it and the choice is between the effect's
    // record and a copy of the current settings.
    return RKGetEffectInfo<RKPluginFilterInfo>(refCon, info, &RKEffectRecord::filterInfo, nullptr,
                                               gRKCurrentFilterInfo, RKNewFilterInfoCopy);
}

std::int32_t RKProcReleaseFilterInfo(void* refCon, RKPluginFilterInfo* info)
{
    return RKReleaseEffectInfo(refCon, info);
}

// The entries are matched to the table's fields by position alone, so their order must follow
// _RKProcs exactly; swapping two of the same signature would compile without complaint.
// RKProcReleaseFrame appears twice because pictures and compressed frames are released the same
// way.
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
    RKProcGetFrame,
    RKProcReleaseFrame,
    RKProcGetCompressedFrame,
    RKProcReleaseFrame,
    RKProcGetFormatInfo,
    RKProcGetClipInfo,
    RKProcSetClipInfo,
    RKProcCopyPixels,
    RKProcPaintRect,
    RKProcMeasureText,
    RKProcDrawText,
    RKProcGetTitleInfo,
    RKProcReleaseTitleInfo,
    RKProcGetTransitionInfo,
    RKProcReleaseTransitionInfo,
    RKProcPutFrame,
    RKProcGetFilterInfo,
    RKProcReleaseFilterInfo,
    RKProcTextWidth,
    RKProcDrawStyledText,
    RKProcTextWidthInFont,
    RKCanUseOpenGLEffects,
};

} // namespace

// Each caller gets the same table, not a copy, so a change made through the pointer would be seen
// by every plug-in call.
_RKProcs* RKGetHostProcs() { return &gRKHostProcs; }

// Lets a frame made elsewhere in the host be used in the put and release calls, which refuse
// frames not in the list. Releasing it disposes it, so whoever adds a frame must not free it as
// well.
void RKAddOutstandingPluginFrame(RKPluginFrame* frame) { gRKOutstandingPluginFrames.push_back(frame); }

// Only the pointer is kept, so the record must stay alive until this is called again with null.
void RKSetTransitionInfoOverride(RKPluginTransitionInfo* info) { gRKTransitionInfoOverride = info; }

std::size_t RKCountOutstandingPluginFrames() { return gRKOutstandingPluginFrames.size(); }
