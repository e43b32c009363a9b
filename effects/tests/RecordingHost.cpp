/*
 * Stands in for the host that a plug-in talks to, so tests can see which callbacks it makes and
 * what they were given. The free functions fill a copy of the real host's proc table. Those that
 * record append to the calls list, then answer from the test's fields or pass the call on to the
 * real table. They reach the test's settings through one shared pointer, which the constructor and
 * send() set. A test sets an entry, sends messages with send() or render(), then reads the
 * recorded calls or the destination's pixels.
 */
#include "effects/tests/RecordingHost.h"

#include "effects/RKHostProcs.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/LMImageWorld.h"
#include "platform/loom/foundation/LMData.h"
#include "testsupport/FileBytes.h"

#include <cstring>
#include <stdexcept>

namespace {

// The host whose settings the callbacks use. They ignore their refCon argument and dereference
// this unchecked, so a RecordingHost must be alive while a plug-in runs.
RecordingHost* gHost = nullptr;

// Pascal string to std::string: the first byte is the length, so the bytes 3 'a' 'b' 'c' give
// "abc". Null gives an empty string.
std::string Text(const unsigned char* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): the two bytes C3 A9 count as
// one.
int Characters(const std::string& utf8)
{
    int n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Writes the result only when the slot matches, so callers start theirs at 0 and can return it
// either way.
bool Fails(const char* slot, std::int32_t* result)
{
    if (gHost->failSlot == slot) {
        *result = gHost->failSlotResult;
        return true;
    }
    return false;
}

// Steps by the map's row bytes rather than width * 4, as rows may be padded. The offset is added
// in bytes before the cast to pixels. y is not range-checked.
std::uint32_t* Row(void* world, int y)
{
    PixMapHandle map = GetGWorldPixMap(static_cast<GWorldPtr>(world));
    return reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(map) + static_cast<std::ptrdiff_t>(y) * GetPixRowBytes(map));
}

// The caller owns the world and must end it with DisposeGWorld.
void* NewWorld(int width, int height)
{
    GWorldPtr world = nullptr;
    // Rect runs top, left, bottom, right, hence height before width.
    const Rect bounds{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr)
        throw std::runtime_error("no world");
    return world;
}

void* AllocateClear(std::int32_t size) { return RKGetHostProcs()->allocateClear(size); }
void Dispose(void* p) { RKGetHostProcs()->dispose(p); }
void PToC(unsigned char* t) { RKGetHostProcs()->pToCString(t); }
void CToP(char* t) { RKGetHostProcs()->cToPString(t); }
void CopyP(unsigned char* d, const unsigned char* s) { RKGetHostProcs()->copyPString(d, s); }
char* CopyC(char* d, const char* s) { return RKGetHostProcs()->copyCString(d, s); }
std::size_t CLength(const char* t) { return RKGetHostProcs()->cStringLength(t); }

// The request is recorded before the failure test, so a failed fetch is still in the list, with
// the out parameters left untouched. On success the new world is both the image and the frame
// reference, and it lives until releaseFrame gets that reference.
std::int32_t GetFrame(void*, std::int32_t frame, void** worldOut, std::int16_t width, std::int16_t height,
                      std::int16_t quality, std::int16_t* levelOut, RKPluginFrameRef* frameOut)
{
    RecordedCall call{"getFrame"};
    call.frame = frame;
    call.quality = quality;
    call.rect = RKPluginRect{0, 0, height, width};
    gHost->calls.push_back(call);
    std::int32_t result = 0;
    if (Fails("getFrame", &result))
        return result;
    void* world = NewWorld(width, height);
    if (gHost->frameSource) {
        PixMapHandle map = GetGWorldPixMap(static_cast<GWorldPtr>(world));
        gHost->frameSource(frame, reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(map)), width, height,
                           GetPixRowBytes(map));
    } else {
        // The same pattern that changedPixels() ignores, so a frame copied unscaled to the same
        // place counts as no change.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                Row(world, y)[x] = RecordingHost::SourcePattern(x, y);
    }
    *worldOut = world;
    *frameOut = world;
    *levelOut = gHost->frameLevel;
    return 0;
}

// Disposes the world made by GetFrame, so a frame may be handed back once.
std::int32_t ReleaseFrame(void*, RKPluginFrameRef frame)
{
    gHost->calls.push_back(RecordedCall{"releaseFrame"});
    DisposeGWorld(static_cast<GWorldPtr>(frame));
    return 0;
}

// Records the level and leaves the frame alone; disposing it is left to releaseFrame.
std::int32_t PutFrame(void*, RKPluginFrameRef, std::int16_t level)
{
    RecordedCall call{"putFrame"};
    call.level = level;
    gHost->calls.push_back(call);
    std::int32_t result = 0;
    return Fails("putFrame", &result) ? result : 0;
}

// Each out parameter may be null and is then skipped.
std::int32_t GetFormatInfo(std::uint8_t* format, std::int16_t* width, std::int16_t* height, std::int32_t* length)
{
    gHost->calls.push_back(RecordedCall{"getFormatInfo"});
    if (format)
        *format = gHost->standard;
    if (width)
        *width = gHost->formatWidth;
    if (height)
        *height = gHost->formatHeight;
    if (length)
        *length = 0;
    return 0;
}

std::int32_t PaintRect(const RKPluginRect* rect, const RKPluginColor* color, std::int16_t opacity)
{
    RecordedCall call{"paintRect"};
    call.rect = *rect;
    call.color = *color;
    call.opacity = opacity;
    gHost->calls.push_back(call);
    std::int32_t result = 0;
    // With recordOnly the result is still 0 here, so the plug-in sees a success.
    if (Fails("paintRect", &result) || gHost->recordOnly)
        return result;
    return RKGetHostProcs()->paintRect(rect, color, opacity);
}

// Unlike the other procs this records after answering, so that the call's rect can hold the
// measured bounds. dx and dy land in shadowX and shadowY.
std::int32_t MeasureText(RKPluginRect* bounds, const unsigned char* text, float size, float x, float y, float dx,
                         float dy)
{
    RecordedCall call{"measureText", Text(text), size, x, y, dx, dy};
    std::int32_t result = 0;
    // Recorded here because the push below is not reached; its rect stays zero.
    if (Fails("measureText", &result)) {
        gHost->calls.push_back(call);
        return result;
    }
    if (gHost->plainWidths) {
        // Ten characters at size 20 are 100 wide. With x 50, y 100 and dx, dy of 2 the bounds are
        // top 84, left 50, bottom 106, right 152.
        const float w = static_cast<float>(Characters(Text(text))) * size / 2;
        *bounds = RKPluginRect{static_cast<std::int16_t>(y - size * 0.8f), static_cast<std::int16_t>(x),
                               static_cast<std::int16_t>(y + size * 0.2f + dy), static_cast<std::int16_t>(x + w + dx)};
    } else {
        result = RKGetHostProcs()->measureText(bounds, text, size, x, y, dx, dy);
    }
    call.rect = *bounds;
    gHost->calls.push_back(call);
    return result;
}

std::int32_t DrawText(const unsigned char* text, std::int32_t mode, const RKPluginColor* color, std::int16_t opacity,
                      float size, float x, float y, const RKPluginColor* shadowColor, float dx, float dy)
{
    // Filled by position in RecordedCall's field order, where opacity comes before mode, the
    // reverse of this function's parameters. Reordering the fields there means changing this line
    // too.
    RecordedCall call{"drawText", Text(text), size, x, y, dx, dy, opacity, mode, *color};
    // A null shadow colour is allowed; the flag tells it apart from a black one.
    if (shadowColor) {
        call.shadowColorGiven = true;
        call.shadowColor = *shadowColor;
    }
    gHost->calls.push_back(call);
    std::int32_t result = 0;
    if (Fails("drawText", &result) || gHost->recordOnly)
        return result;
    return RKGetHostProcs()->drawText(text, mode, color, opacity, size, x, y, shadowColor, dx, dy);
}

// Hands out the host's own struct, not a copy, so a plug-in's changes to it show in the test's
// info.
std::int32_t GetTitleInfo(void*, _RKPluginTitleInfo** info)
{
    gHost->calls.push_back(RecordedCall{"getTitleInfo"});
    std::int32_t result = 0;
    if (Fails("getTitleInfo", &result))
        return result;
    *info = &gHost->info;
    return 0;
}

// Nothing to free, since the struct is a member of the host.
std::int32_t ReleaseTitleInfo(void*, _RKPluginTitleInfo*)
{
    gHost->calls.push_back(RecordedCall{"releaseTitleInfo"});
    std::int32_t result = 0;
    return Fails("releaseTitleInfo", &result) ? result : 0;
}

std::int32_t GetTransitionInfo(void*, RKPluginTransitionInfo** info)
{
    gHost->calls.push_back(RecordedCall{"getTransitionInfo"});
    std::int32_t result = 0;
    if (Fails("getTransitionInfo", &result))
        return result;
    *info = &gHost->transition;
    return 0;
}

std::int32_t ReleaseTransitionInfo(void*, RKPluginTransitionInfo*)
{
    gHost->calls.push_back(RecordedCall{"releaseTransitionInfo"});
    return 0;
}

// Records which clip was asked for and reports success without writing to the clip info.
std::int32_t GetClipInfo(void*, std::int16_t which, _RKPluginClipInfo*)
{
    RecordedCall call{"getClipInfo"};
    call.which = which;
    gHost->calls.push_back(call);
    return 0;
}

// The same plain rule as in MeasureText but without the shadow offset, so both agree on widths.
// Not recorded.
float TextWidthInFont(const unsigned char* text, float size)
{
    if (gHost->plainWidths)
        return static_cast<float>(Characters(Text(text))) * size / 2;
    return RKGetHostProcs()->textWidthInFont(text, size);
}

// There is no size argument for the plain rule to use, so this is the real width even with
// plainWidths set.
float TextWidth(const unsigned char* text) { return RKGetHostProcs()->textWidth(text); }

} // namespace

RecordingHost::RecordingHost(int width, int height) : mWidth(width), mHeight(height)
{
    gHost = this;
    mWorld = NewWorld(width, height);
    // The whole real table is copied first, so slots not replaced below keep working; copying it
    // later would undo the replacements.
    mProcs = *RKGetHostProcs();
    mProcs.allocateClear = AllocateClear;
    mProcs.dispose = Dispose;
    mProcs.pToCString = PToC;
    mProcs.cToPString = CToP;
    mProcs.copyPString = CopyP;
    mProcs.copyCString = CopyC;
    mProcs.cStringLength = CLength;
    mProcs.getFrame = GetFrame;
    mProcs.releaseFrame = ReleaseFrame;
    mProcs.putFrame = PutFrame;
    mProcs.getFormatInfo = GetFormatInfo;
    mProcs.paintRect = PaintRect;
    mProcs.measureText = MeasureText;
    mProcs.drawText = DrawText;
    mProcs.getTitleInfo = GetTitleInfo;
    mProcs.releaseTitleInfo = ReleaseTitleInfo;
    mProcs.textWidthInFont = TextWidthInFont;
    mProcs.getTransitionInfo = GetTransitionInfo;
    mProcs.releaseTransitionInfo = ReleaseTransitionInfo;
    mProcs.getClipInfo = GetClipInfo;
    mProcs.textWidth = TextWidth;
    params.version = kRKPluginBlockVersion;
    params.refCon = this;
    // Points into this object, as do the pairs and block in info.
    params.procs = &mProcs;
    params.destRect = RKPluginRect{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    params.destWorld = mWorld;
    params.pointX = params.pointY = -1;
    info.fore = RKPluginColor{0xEA00, 0xEA00, 0xEA00};
    info.back = RKPluginColor{0, 0, 0};
    info.speed = 0.5f;
    info.hangTime = 0.5f;
    info.fontSizeScale = 0.5f;
    info.fontID = 20;
    std::strcpy(info.font, "Times");
    info.dir = 1;
    setPairs({{"Torvel Title", "a subtitle"}});
    // A known start: changedPixels(0) is 0 until something is drawn.
    clear(0);
}

RecordingHost::~RecordingHost()
{
    DisposeGWorld(static_cast<GWorldPtr>(mWorld));
    SetGWorld(nullptr, nullptr);
    gHost = nullptr;
}

void RecordingHost::setPairs(const std::vector<std::pair<const char*, const char*>>& pairs)
{
    mStrings.clear();
    // The pairs point into these strings, and short ones keep their characters inside the string
    // object. Growing the vector would move them and leave the pointers dangling, so room for two
    // per pair is reserved first.
    mStrings.reserve(pairs.size() * 2);
    mPairs.clear();
    for (const auto& [title, subtitle] : pairs) {
        RKTitlePair pair{nullptr, nullptr};
        // A null title or subtitle stays null in the pair, distinct from an empty one.
        if (title) {
            mStrings.emplace_back(title);
            pair.title = mStrings.back().data();
        }
        if (subtitle) {
            mStrings.emplace_back(subtitle);
            pair.subTitle = mStrings.back().data();
        }
        mPairs.push_back(pair);
    }
    info.pairCount = static_cast<std::int16_t>(mPairs.size());
    info.pairs = mPairs.empty() ? nullptr : mPairs.data();
}

// The length is in bytes, not characters. A later call may invalidate the block pointer given out
// before.
void RecordingHost::setBlock(const std::string& text)
{
    mBlock = text;
    info.block = mBlock.data();
    info.blockLength = static_cast<std::int32_t>(mBlock.size());
}

// Needs setEntry() first. It makes this host the current one again, so tests can alternate between
// living hosts.
std::int32_t RecordingHost::send(short index, std::uint8_t message)
{
    gHost = this;
    params.message = message;
    return mEntry(index, &params);
}

// Any non-zero answer to begin counts as failure: if begin gives 5, drive is skipped, end is still
// sent and 5 is returned. The answer to end is dropped in both cases.
std::int32_t RecordingHost::render(short index, std::int32_t frameOffset, std::int32_t frameCount)
{
    params.frameOffset = frameOffset;
    params.frameCount = frameCount;
    if (const std::int32_t result = send(index, kRKPluginMessageBegin)) {
        send(index, kRKPluginMessageEnd);
        return result;
    }
    const std::int32_t result = send(index, kRKPluginMessageDrive);
    send(index, kRKPluginMessageEnd);
    return result;
}

std::vector<RecordedCall> RecordingHost::of(const std::string& slot) const
{
    std::vector<RecordedCall> out;
    for (const auto& call : calls)
        if (call.slot == slot)
            out.push_back(call);
    return out;
}

std::vector<RecordedCall> RecordingHost::drawn() const { return of("drawText"); }

// The value as stored, alpha included; x and y must lie inside the world.
std::uint32_t RecordingHost::pixel(int x, int y) const { return Row(mWorld, y)[x]; }

// At x 360, y 70, green is 360 * 120 / 720 = 60 and blue is (120 - 60) / 2 = 30, halved because 70
// falls in the second 60-row band: 0xFF143C1E.
std::uint32_t RecordingHost::SourcePattern(int x, int y)
{
    // A dim picture: a blue to green ramp across, with darker bands down.
    const std::uint32_t g = static_cast<std::uint32_t>(x * 120 / 720);
    const std::uint32_t b = static_cast<std::uint32_t>(120 - x * 120 / 720) / ((y / 60) % 2 + 1);
    return 0xFF000000u | (20u << 16) | (g << 8) | b;
}

void RecordingHost::clear(std::uint32_t colour)
{
    for (int y = 0; y < mHeight; ++y)
        for (int x = 0; x < mWidth; ++x)
            Row(mWorld, y)[x] = colour;
}

int RecordingHost::changedPixels(std::uint32_t background) const
{
    int changed = 0;
    for (int y = 0; y < mHeight; ++y)
        for (int x = 0; x < mWidth; ++x) {
            // Alpha is forced on both sides, so 0x00102030 equals a background of 0xFF102030. A
            // drawn pixel that happens to match the background or the pattern is not counted.
            const std::uint32_t p = Row(mWorld, y)[x] | 0xFF000000u;
            changed += p != (background | 0xFF000000u) && p != SourcePattern(x, y);
        }
    return changed;
}

bool RecordingHost::savePNG(const std::string& path) const
{
    // Written by the framework's own image coder: an outside encoder per
    // picture costs more than the frame it saves.
    const LMRef<LMImage> image = LMImageWithWorld(LMMakeSize(static_cast<float>(mWidth), static_cast<float>(mHeight)));
    if (!image)
        return false;
    // Writing into the image's own world is how the pixels reach the PNG, so the copy must come
    // before the encoding. Alpha is made opaque in the copy, as a world cleared to 0 would
    // otherwise save as transparent; the destination keeps its own values.
    GWorldPtr copy = LMImageWorld(image.get());
    for (int y = 0; y < mHeight; ++y)
        for (int x = 0; x < mWidth; ++x)
            Row(copy, y)[x] = Row(mWorld, y)[x] | 0xFF000000u;
    const LMRef<LMData> png = image->PNGRepresentation();
    return png && png->length() > 0 &&
           torvel::testsupport::WriteFileBytes(path, png->bytes(), png->length());
}
