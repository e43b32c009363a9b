// Plug-in frame records: making and disposing them, the picture and its DV
// data converted both ways through the codec, the rendered frame's audio,
// the DV test, and the callbacks that give frames back and copy pixels.
#include "effects/tests/PluginTestHost.h"

#include "core/RKException.h"
#include "effects/RKHostProcs.h"
#include "effects/RKPluginFrames.h"
#include "media/RKDVAudio.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <tuple>
#include <vector>

namespace {

// Rows are counted in bytes, so y times the row bytes is added to the byte address before the
// cast, and x then steps over whole 32-bit pixels. It fits 32-bit worlds only, and the caller
// keeps x and y inside the bounds.
std::uint32_t& PixelAt(GWorldPtr world, int x, int y)
{
    PixMapHandle p = GetGWorldPixMap(world);
    return reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(p) + y * GetPixRowBytes(p))[x];
}

// Loops from 0 to bottom and right, so it relies on bounds that start at 0, 0 and on a 32-bit
// world.
void Fill(GWorldPtr world, const std::function<std::uint32_t(int, int)>& colour)
{
    Rect bounds;
    GetPixBounds(GetGWorldPixMap(world), &bounds);
    for (int y = 0; y < bounds.bottom; ++y)
        for (int x = 0; x < bounds.right; ++x)
            PixelAt(world, x, y) = colour(x, y);
}

// Pixels read as 0xAARRGGBB: shift 16 is red, 8 green, 0 blue. 0xFFE08020 with shift 16 gives
// 0xE0, 224. The signed result lets EXPECT_NEAR take differences.
int Channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

// Turns a throw into a value that can be compared. A body that returns normally gives
// kRKNoFailureClass, so an expected refusal that never came shows as a mismatch; exceptions of
// other types pass through and fail the test.
RKFailureMode FailureOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const RKException& failure) {
        return failure.failureMode;
    }
    return kRKNoFailureClass;
}

class PluginFramesTest : public ::testing::Test {
protected:
    // Built anew for each test and installed before its body runs, so a format or codec set by one
    // test does not reach the next.
    PluginTestServices services;
};

TEST_F(PluginFramesTest, EmptyBoundsAreRefusedAndLeakNothing)
{
    for (const auto& [width, height] : {std::pair<std::int16_t, std::int16_t>{0, 480}, {720, 0}, {0, 0}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        EXPECT_EQ(kRKBadArgumentFailure, FailureOf([&] { RKNewPluginFrame(width, height, 32); }));
    }
    EXPECT_EQ(kRKBadArgumentFailure, FailureOf([] { RKFreePluginFrameBuffer(nullptr); }));
    EXPECT_EQ(kRKBadArgumentFailure, FailureOf([] { RKDisposePluginFrame(nullptr); }));
    EXPECT_EQ(kRKBadArgumentFailure, FailureOf([] { RKCompressPluginFrame(nullptr, true); }));
}

TEST_F(PluginFramesTest, NewRecordHoldsOneFrameOfTheFormat)
{
    for (const std::uint8_t format : {1, 2}) {
        services.formatId = format;
        RKPluginFrame* frame = RKNewPluginFrame(160, 120, 32);
        EXPECT_EQ(kRKPluginFrameTag, frame->tag);
        EXPECT_EQ(format, frame->formatID);
        // Width and height go in, but the rect is compared as top, left, bottom, right: 160 by 120
        // becomes 0, 0, 120, 160.
        EXPECT_EQ(std::make_tuple(0, 0, 120, 160), std::make_tuple(frame->bounds.top, frame->bounds.left, frame->bounds.bottom, frame->bounds.right));
        EXPECT_EQ(32, GetPixDepth(GetGWorldPixMap(frame->world)));
        ASSERT_NE(nullptr, frame->dvData);
        frame->dvData[services.KXGetFrameBufferSize() - 1] = 1; // the whole frame is there (ASan)
        EXPECT_EQ(services.KXGetVideoCodecType(), (*frame->decompressDesc)->cType);
        // The description follows the project's format and not the picture: 480 or 576 lines here,
        // though the bounds are 120 high.
        EXPECT_EQ(services.KXGetVideoHeight(), (*frame->compressDesc)->height);
        // Only the DV buffer goes; the record stays valid and can be given a new buffer before it
        // is disposed of.
        RKFreePluginFrameBuffer(frame);
        EXPECT_EQ(nullptr, frame->dvData);
        RKEnsurePluginFrameBuffer(frame);
        EXPECT_NE(nullptr, frame->dvData);
        RKDisposePluginFrame(frame);
    }
}

TEST_F(PluginFramesTest, AnOverwrittenTagIsRefusedAndFreesNothing)
{
    RKPluginFrame* frame = RKNewPluginFrame(2, 2, 16);
    frame->tag = 0x626F6F6B;
    EXPECT_EQ(kRKBadArgumentFailure, FailureOf([&] { RKDisposePluginFrame(frame); }));
    // The callback reports the bad tag as a result code, where the direct call above throws.
    EXPECT_EQ(kRKPluginResultNoBlock, RKGetHostProcs()->releaseFrame(nullptr, frame));
    EXPECT_NE(nullptr, frame->dvData) << "nothing was freed";
    // With the wrong tag still in place the disposal below would be refused too, and the record
    // would stay allocated.
    frame->tag = kRKPluginFrameTag;
    RKDisposePluginFrame(frame); // ASan sees a double free had the refusals freed anything
}

// A picture made DV and decoded again comes back near its colours, at both
// frame sizes; a second decompression reuses the sequence.
TEST_F(PluginFramesTest, PictureAndDVDataRoundTrip)
{
    for (const std::uint8_t format : {1, 2}) {
        SCOPED_TRACE(format == 1 ? "NTSC" : "PAL");
        services.formatId = format;
        const auto width = static_cast<std::int16_t>(services.KXGetVideoWidth());
        const auto height = static_cast<std::int16_t>(services.KXGetVideoHeight());
        RKPluginFrame* frame = RKNewPluginFrame(width, height, 32);
        // Left half orange, right half blue.
        auto picture = [&](int x, int) { return x < width / 2 ? 0xFFE08020u : 0xFF2040C0u; };
        Fill(frame->world, picture);
        RKCompressPluginFrame(frame, true);
        EXPECT_EQ(kRKPluginFrameInSync, frame->state);
        EXPECT_GT((*frame->compressDesc)->dataSize, 0);
        // The top bit of the fourth header byte must be clear for format 1 and set for format 2.
        EXPECT_EQ(format == 2, (frame->dvData[3] & 0x80) != 0) << "the frame's header names its system";

        // Blackens the picture, so the colours found after decoding can only have come from the DV
        // data.
        Fill(frame->world, [](int, int) { return 0xFF000000u; });
        // Fill writes pixels without touching the state, which would still say in sync; this marks
        // the DV data as the current side.
        frame->state = kRKPluginFrameDVOnly;
        RKDecompressPluginFrame(frame, 1, false);
        EXPECT_EQ(kRKPluginFrameInSync, frame->state);
        const ImageSequence first = frame->decompressSequence;
        EXPECT_NE(0, first);
        // One point in each half, 40 pixels in from opposite corners and far from the colour edge
        // at 360, where compression may smear. For NTSC they are 40, 40 and 680, 440.
        for (const auto& [x, y] : {std::pair{40, 40}, std::pair{width - 40, height - 40}}) {
            const std::uint32_t want = picture(x, y), got = PixelAt(frame->world, x, y);
            // The codec is lossy, so each channel may be off by up to 12 of 255.
            for (int shift : {16, 8, 0})
                EXPECT_NEAR(Channel(want, shift), Channel(got, shift), 12) << std::hex << got << " at " << std::dec << x;
        }
        // With the 1 used above, these calls cover the qualities 0, 1 and 2; the next test shows
        // that 3 is refused.
        RKDecompressPluginFrame(frame, 0, true);
        RKDecompressPluginFrame(frame, 2, false);
        EXPECT_EQ(first, frame->decompressSequence);
        RKDisposePluginFrame(frame);
    }
}

TEST_F(PluginFramesTest, AnUnknownQualityDecodesNothingAndKeepsThePort)
{
    RKPluginFrame* frame = RKNewPluginFrame(720, 480, 32);
    Fill(frame->world, [](int, int) { return 0xFF102030u; });
    // The current port and device are global state, so a refusal must leave them as the caller had
    // them.
    CGrafPtr portBefore = nullptr;
    GDHandle deviceBefore = nullptr;
    GetGWorld(&portBefore, &deviceBefore);
    EXPECT_EQ(kRKBadArgumentFailure, FailureOf([&] { RKDecompressPluginFrame(frame, 3, false); }));
    EXPECT_EQ(0, frame->decompressSequence);
    EXPECT_EQ(0xFF102030u, PixelAt(frame->world, 5, 5));
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    EXPECT_EQ(portBefore, port);
    EXPECT_EQ(deviceBefore, device);
    RKDisposePluginFrame(frame);
}

// Without a hand-back in the step (or without a mix) the frame gets silence,
// and the count starts again at 0.
TEST_F(PluginFramesTest, RenderedFrameAudioIsSilentWithoutHandBacks)
{
    RKEffectRenderState state;
    RKEffectRecord effect;
    effect.renderState = &state;
    RKPluginFrame* frame = RKNewPluginFrame(720, 480, 32);
    Fill(frame->world, [](int, int) { return 0xFF808080u; });
    // Gives the record valid DV data for the audio calls below to work on.
    RKCompressPluginFrame(frame, true);
    // With 0 nothing was handed back; with 2 there were hand-backs, but the null third argument
    // leaves no mix to write.
    for (const std::int32_t putCount : {0, 2}) {
        SCOPED_TRACE(putCount);
        // Noise goes into the frame first, so silence read back must have been written by the call
        // under test. The buffer holds 1601 pairs of samples, and the fixed seed repeats the same
        // noise on every run.
        std::vector<std::int16_t> noise(2 * 1601);
        std::srand(7);
        std::generate(noise.begin(), noise.end(), [] { return static_cast<std::int16_t>(std::rand() % 20000 - 10000); });
        RKDVAudioInfo info{};
        RKInitDVAudioInfo(1, 0, &info);
        RKInsertDVFrameAudio(frame->dvData, &info, noise.data(), 1601);
        state.putCount = putCount;
        RKWriteRenderedFrameAudio(frame, &effect, nullptr);
        EXPECT_EQ(0, state.putCount);
        // Starts as ones, so an extraction that wrote nothing cannot pass for silence. The size is
        // passed in bytes: 3888 samples make 7776.
        std::vector<std::int16_t> samples(2 * 1944, 1);
        std::int32_t count = 0;
        RKExtractDVFrameAudio(frame->dvData, &info, samples.data(), static_cast<std::int32_t>(samples.size() * 2), &count);
        // all_of is true for an empty range, so a count of 0 has to stop the test here.
        ASSERT_GT(count, 0);
        EXPECT_TRUE(std::all_of(samples.begin(), samples.begin() + 2 * count, [](std::int16_t s) { return s == 0; }));
    }
    // An effect without a render state is refused, not treated as silent.
    effect.renderState = nullptr;
    EXPECT_EQ(kRKBadArgumentFailure, FailureOf([&] { RKWriteRenderedFrameAudio(frame, &effect, nullptr); }));
    RKDisposePluginFrame(frame);
}

TEST_F(PluginFramesTest, DVFramesAreUsedDirectlyInDVProjectsOnly)
{
    // One blank record serves all the cases, so only the project's format and codec can change the
    // answer.
    _PluginRec plugin;
    struct Case {
        const char* name;
        std::uint8_t format;
        // 0 lets the services answer with the DV codec of the format; another value replaces it.
        std::uint32_t codec;
        bool direct;
    } const cases[] = {
        {"DV NTSC", 1, 0, true},
        {"DV PAL", 2, 0, true},
        {"MPEG-4", 1, 0x6D703476 /* mp4v */, false},
        {"HDV", 1, 0x68647631 /* hdv1 */, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.formatId = c.format;
        services.codec = c.codec;
        EXPECT_EQ(c.direct, RKUsesDVFramesDirectly(&plugin));
    }
}

TEST_F(PluginFramesTest, ReleasingTakesTheFrameOffTheOutstandingList)
{
    _RKProcs* procs = RKGetHostProcs();
    // Null counts as nothing to release and succeeds, unlike a record with a wrong tag.
    EXPECT_EQ(kRKPluginResultSuccess, procs->releaseFrame(nullptr, nullptr));
    EXPECT_EQ(kRKPluginResultSuccess, procs->releaseCompressedFrame(nullptr, nullptr));
    RKPluginFrame* a = RKNewPluginFrame(4, 4, 32);
    RKPluginFrame* b = RKNewPluginFrame(2, 2, 16);
    for (RKPluginFrame* frame : {a, b}) {
        LockPixels(GetGWorldPixMap(frame->world));
        RKAddOutstandingPluginFrame(frame);
    }
    // Either callback takes its frame off the list, in any order: the one added last goes first,
    // and the count falls from 2 to 1 to 0.
    EXPECT_EQ(kRKPluginResultSuccess, procs->releaseCompressedFrame(nullptr, b));
    EXPECT_EQ(1u, RKCountOutstandingPluginFrames());
    EXPECT_EQ(kRKPluginResultSuccess, procs->releaseFrame(nullptr, a));
    EXPECT_EQ(0u, RKCountOutstandingPluginFrames());
}

// copyPixels: the same size copies with the opacity; other sizes scale and
// ignore it; bad arguments and a source rect past the source map answer 3.
TEST_F(PluginFramesTest, CopyPixelsBlendsOrScales)
{
    GWorldPtr source = nullptr, destination = nullptr;
    const Rect sourceBounds{0, 0, 4, 4}, destinationBounds{0, 0, 8, 8};
    ASSERT_EQ(noErr, NewGWorld(&source, 32, &sourceBounds, nullptr, nullptr, 0));
    ASSERT_EQ(noErr, NewGWorld(&destination, 32, &destinationBounds, nullptr, nullptr, 0));
    const void* from = GetPortBitMapForCopyBits(source);
    const void* to = GetPortBitMapForCopyBits(destination);
    Fill(source, [](int, int) { return 0xFFFFFFFFu; });
    _RKProcs* procs = RKGetHostProcs();

    // Each row has one fault and is otherwise valid, so a refusal can be traced to it. The rect
    // starting at -1 keeps its 4 by 4 size and fails by position alone.
    struct Refusal {
        const char* name;
        const void* from;
        const void* to;
        RKPluginRect sourceRect;
        std::int16_t opacity;
    } const refusals[] = {
        {"opacity 256", from, to, {0, 0, 4, 4}, 256},
        {"opacity -1", from, to, {0, 0, 4, 4}, -1},
        {"no source", nullptr, to, {0, 0, 4, 4}, 255},
        {"no destination", from, nullptr, {0, 0, 4, 4}, 255},
        {"source rect past the source", from, to, {0, 0, 4, 9}, 255},
        {"source rect before the source", from, to, {-1, 0, 3, 4}, 255},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const RKPluginRect destinationRect{0, 0, 4, 4};
        EXPECT_EQ(kRKPluginResultNoBlock, procs->copyPixels(r.from, r.to, &r.sourceRect, &destinationRect, r.opacity));
    }
    EXPECT_EQ(kRKPluginResultNoBlock, procs->copyPixels(from, to, nullptr, nullptr, 255));

    Fill(destination, [](int, int) { return 0xFF000000u; });
    // The corner is as large as the source and takes the blending path; everything is 8 by 8 and
    // takes the scaling one.
    const RKPluginRect whole{0, 0, 4, 4}, corner{4, 4, 8, 8}, everything{0, 0, 8, 8};
    EXPECT_EQ(kRKPluginResultSuccess, procs->copyPixels(from, to, &whole, &corner, 128));
    // White over black at 128 of 255 gives about 128, with 1 allowed for rounding.
    EXPECT_NEAR(128, Channel(PixelAt(destination, 5, 5), 16), 1);
    // The last pixel diagonally before the corner, which starts at 4, 4.
    EXPECT_EQ(0xFF000000u, PixelAt(destination, 3, 3)) << "outside the rect nothing changes";

    Fill(destination, [](int, int) { return 0xFF000000u; });
    // Were the opacity of 10 applied, the channels would end near 10 and not at 255.
    EXPECT_EQ(kRKPluginResultSuccess, procs->copyPixels(from, to, &whole, &everything, 10));
    // The mask drops the alpha byte, so only the colour is compared.
    EXPECT_EQ(0xFFFFFF, PixelAt(destination, 7, 7) & 0xFFFFFF) << "scaled copies ignore the opacity";
    EXPECT_EQ(0xFFFFFF, PixelAt(destination, 0, 0) & 0xFFFFFF);
    DisposeGWorld(source);
    DisposeGWorld(destination);
}

} // namespace
