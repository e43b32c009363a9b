// The Prismfade plug-in loaded from its bundle and driven through the
// recording host: results, what it answers at get information, the values
// it gives its filters, and its cross-dissolve against ffmpeg's.
#include "effects/RKPluginLists.h"
#include "effects/tests/PluginTestHost.h"
#include "effects/tests/RecordingHost.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMNumber.h"
#include "plugins/prismfade/FilterTransition.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

using namespace torvel::testsupport;
// The codes the tests put in host.transition.direction. The angle checks below expect code 0,
// which has no name here, to act like kRight.
enum { kUp = 1, kDown = 2, kRight = 3, kLeft = 4 };
// The effect index handed to the entry as its first argument. It counts from 1, and the tests also
// send 0 and 9 to reach the cases outside this list.
enum Style : short { kDissolve = 1, kSwipe = 2, kBars = 3, kIris = 4, kRipples = 5 };

// The bundle is looked up once for the whole test program and "main" is asked for on each call. A
// bundle that does not load gives null, which SetUp turns into a failure before a test can call
// through it.
RKPluginMain PrismfadeEntry()
{
    static LMBundle* bundle = LMBundle::bundleWithPath(TORVEL_PRISMFADE_BUNDLE);
    return bundle ? reinterpret_cast<RKPluginMain>(bundle->functionPointerForName("main")) : nullptr;
}

// Outgoing frames are one colour, incoming frames another.
void TwoColours(RecordingHost& host, std::int32_t incomingFrom, std::uint32_t from, std::uint32_t to)
{
    // The colours and the limit are captured by value because the host keeps this function after
    // TwoColours has returned. Rows are stepped in bytes, since rowBytes need not equal w * 4.
    host.frameSource = [=](std::int32_t frame, std::uint32_t* pixels, int w, int h, std::ptrdiff_t rowBytes) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) + y * rowBytes)[x] =
                    frame < incomingFrom ? from : to;
    };
}

// Each test gets a fresh host, so a changed block, direction or frame source does not reach the
// next test.
class PrismfadeTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests may use the entry without
    // checking it again.
    void SetUp() override
    {
        ASSERT_NE(nullptr, PrismfadeEntry());
        host.setEntry(PrismfadeEntry());
    }
    // The filter of the effect begun in the host's block.
    PFFilter* Filter() { return static_cast<FilterTransitionState*>(host.params.privateData)->filter.get(); }
    // Reads a filter input as a float. A missing key or a value that is not a number gives NAN,
    // which equals nothing, so an EXPECT_EQ on the result fails instead of matching by chance. It
    // needs an effect that has begun, because Filter() follows the block's privateData.
    float Number(const char* key)
    {
        // The reference is held in a local so that the object outlives the plain pointer taken
        // from it on the next line.
        LMRef<LMObject> value = Filter()->valueForKey(key);
        auto* number = dynamic_cast<LMNumber*>(value.get());
        return number ? number->floatValue() : NAN;
    }
    // Declared before the host, so the services are constructed first and destroyed last.
    PluginTestServices services;
    RecordingHost host{320, 240};
};

// A null block and a drive without a begin both answer 3, while a block of version 3 answers 10.
// The version is put to 4 before the later sends so that they get past that check.
TEST_F(PrismfadeTest, EntryResults)
{
    RKPluginMain entry = PrismfadeEntry();
    EXPECT_EQ(3, entry(1, nullptr));
    host.params.version = 3;
    EXPECT_EQ(10, entry(1, &host.params));
    host.params.version = 4;
    EXPECT_EQ(0, host.send(1, 9));
    EXPECT_EQ(3, host.send(1, kRKPluginMessageDrive)) << "no state";
}

// The expected lengths follow 1 + speed x (10 x rate - 1), brought to an even count and kept
// between 2 and the ten-second limit. At 25 frames a second a speed of 0.5 gives 125.5 and 126 is
// expected; at 30 it gives 150.5 and 150 is expected.
TEST_F(PrismfadeTest, DurationsAreEvenFromOneFrameToTenSecondsOfTheProjectsFormat)
{
    // Speeds outside the slider's range (a damaged project) stay within it.
    // At 25 frames a second ten seconds are 250 frames: the pane's 1.2
    // seconds (speed 29/249) are 30 frames there, not 36.
    struct Case {
        std::uint8_t format;
        float speed;
        int frames;
    };
    // Formats 1 and 7 are expected to reach 300 frames, the others here 250. NAN has to land on
    // the shortest length, 2, because it fails ordinary range comparisons and could slip through a
    // clamp.
    const Case cases[] = {{1, 0.0f, 2},   {1, 1.0f, 300},          {1, 150.5f / 299, 152}, {1, 0.5f, 150},
                          {1, -1.0f, 2},  {1, 5.0f, 300},          {1, NAN, 2},            {1, 1e30f, 300},
                          {7, 29.0f / 299, 30}, {2, 29.0f / 249, 30}, {10, 29.0f / 249, 30}, {6, 1.0f, 250},
                          {9, 0.5f, 126}, {10, 5.0f, 250},         {2, NAN, 2}};
    for (const Case& c : cases) {
        host.standard = c.format;
        host.transition.speed = c.speed;
        ASSERT_EQ(0, host.send(kDissolve, kRKPluginMessageGetInfo));
        EXPECT_EQ(c.frames, host.params.duration) << int(c.format) << " " << c.speed;
        // The transition needs its full length from both clips, so the frames wanted before and
        // after equal the duration.
        EXPECT_EQ(c.frames, host.params.beforeFrames);
        EXPECT_EQ(c.frames, host.params.afterFrames);
    }
    // A transition applied again keeps its length: the speed read back from
    // a clip of d frames is (d - 1) / (10 x rate - 1).
    for (const auto& [format, rate] : {std::pair<std::uint8_t, double>{2, 25.0}, {1, 30000.0 / 1001}}) {
        host.standard = format;
        for (int d = 2; d <= 250; d += 2) {
            // For d = 30 at 25 frames a second this is 29 / 249, about 0.116. The division is done
            // in double and narrowed to float, so the length has to survive that rounding for
            // every even d up to 250.
            host.transition.speed = static_cast<float>((d - 1.0) / (10.0 * rate - 1.0));
            ASSERT_EQ(0, host.send(kDissolve, kRKPluginMessageGetInfo));
            ASSERT_EQ(d, host.params.duration) << int(format);
        }
    }
    host.standard = 1;
    // These fields hold what the last get info message wrote, so the checks have to follow a send.
    EXPECT_EQ(kRKPluginKindTransitionBetween, host.params.kind);
    EXPECT_EQ(1, host.params.overlapsNeighbours);
    EXPECT_EQ(kRight, host.params.defaultDirection);
    // Index 0 names no style, yet get info must still succeed for it, with no flags set.
    const std::pair<short, std::uint32_t> flags[] = {{0, 0}, {kDissolve, 0}, {kSwipe, 0x7}, {kIris, 0x400}, {kRipples, 0}};
    for (const auto& [index, flag] : flags) {
        ASSERT_EQ(0, host.send(index, kRKPluginMessageGetInfo));
        EXPECT_EQ(flag, host.params.flags) << index;
    }
}

// Time is (offset + 1) / frameCount, so a four-frame dissolve starts at a quarter and ends at the
// whole. From black to white, offset 0 gives 255 / 4, about 64 or 0x40, and offset 3 gives pure
// white.
TEST_F(PrismfadeTest, TimeRunsFromOneFrameToTheWhole)
{
    TwoColours(host, 4, 0xFF000000u, 0xFFFFFFFFu);
    // With the start at 0 the outgoing frame number equals the offset, and the incoming one is 4 +
    // offset, which is where TwoColours switches to white.
    host.params.startFrame = 0;
    const std::pair<int, std::uint32_t> frames[] = {{0, 0xFF404040u}, {1, 0xFF808080u}, {3, 0xFFFFFFFFu}};
    for (const auto& [offset, colour] : frames) {
        SCOPED_TRACE(offset);
        // The call log grows with each render, so it is emptied to make the counts below belong to
        // one frame.
        host.calls.clear();
        ASSERT_EQ(0, host.render(kDissolve, offset, 4));
        // The alpha byte is forced on so that only the colour is compared.
        EXPECT_EQ(colour, host.pixel(10, 10) | 0xFF000000u);
        const auto fetched = host.of("getFrame");
        ASSERT_EQ(2u, fetched.size());
        EXPECT_EQ(offset, fetched[0].frame);
        EXPECT_EQ(4 + offset, fetched[1].frame) << "the incoming clip follows by the effect's length";
        EXPECT_EQ(2, fetched[0].quality);
        const auto given = host.of("putFrame");
        ASSERT_EQ(2u, given.size());
        // The two levels share 256 between them: offset 0 gives 192 and 64, offset 3 gives 0 and
        // 256.
        const float t = static_cast<float>(offset + 1) / 4;
        EXPECT_EQ(static_cast<int>((1 - t) * 256), given[0].level);
        EXPECT_EQ(static_cast<int>(t * 256), given[1].level);
        EXPECT_EQ(1u, host.of("getClipInfo").size());
        EXPECT_EQ(1, host.of("getClipInfo")[0].which);
    }
    // In a preview the dissolve hands no frames to putFrame, and it fetches its sources at quality
    // 0 instead of 2.
    host.params.preview = 1;
    host.calls.clear();
    ASSERT_EQ(0, host.render(kDissolve, 1, 4));
    EXPECT_TRUE(host.of("putFrame").empty());
    EXPECT_EQ(0, host.of("getFrame")[0].quality);
    host.params.startFrame = -5;
    EXPECT_EQ(6, host.render(kDissolve, 1, 4)) << "a frame before the timeline";
}

// The filter lives in the effect's state, so its inputs can be read only after a begin and before
// the matching end. Each begin is therefore paired with an end before the next one.
TEST_F(PrismfadeTest, FiltersGetTheirSlidersAngleCentreAndExtent)
{
    host.params.preview = 0;
    ASSERT_EQ(0, host.send(kSwipe, kRKPluginMessageBegin));
    EXPECT_EQ(40.0f, Number("inputWidth"));
    host.send(kSwipe, kRKPluginMessageEnd);
    // A preview half the format's height halves distances.
    host.params.preview = 1;
    ASSERT_EQ(0, host.send(kSwipe, kRKPluginMessageBegin));
    EXPECT_EQ(20.0f, Number("inputWidth"));
    host.send(kSwipe, kRKPluginMessageEnd);
    ASSERT_EQ(0, host.send(kBars, kRKPluginMessageBegin));
    EXPECT_EQ(15.0f, Number("inputWidth"));
    EXPECT_EQ(10.0f, Number("inputBarOffset")) << "a scalar is not scaled";
    host.send(kBars, kRKPluginMessageEnd);
    // Angles run anticlockwise from the right: up is a quarter turn, left a half, down three
    // quarters. They are narrowed to float because that is how Number returns them.
    const std::pair<int, float> angles[] = {{kUp, float(M_PI / 2)}, {kDown, float(3 * M_PI / 2)}, {kLeft, float(M_PI)}, {kRight, 0}, {0, 0}};
    for (const auto& [direction, angle] : angles) {
        host.transition.direction = static_cast<std::uint8_t>(direction);
        ASSERT_EQ(0, host.send(kSwipe, kRKPluginMessageBegin));
        EXPECT_FLOAT_EQ(angle, Number("inputAngle")) << direction;
        host.send(kSwipe, kRKPluginMessageEnd);
    }
    host.params.preview = 0;
    // The centre is expected in the project's format and not in the host's 320 x 240: x grows from
    // 320 to 360, a factor of 1.125, and y is turned over in 480 lines, 480 - 120 = 360.
    host.params.pointX = 320;
    host.params.pointY = 120;
    ASSERT_EQ(0, host.send(kIris, kRKPluginMessageBegin));
    LMRef<LMObject> centre = Filter()->valueForKey("inputCenter");
    auto* vector = dynamic_cast<PFVector*>(centre.get());
    ASSERT_NE(nullptr, vector);
    EXPECT_FLOAT_EQ(360, vector->X()) << "in the project's format";
    EXPECT_FLOAT_EQ(480 - 120, vector->Y()) << "the filter's y axis points up";
    // Unlike the centre, the extent is expected in the size of the host's own picture.
    LMRef<LMObject> extent = Filter()->valueForKey("inputExtent");
    auto* rect = dynamic_cast<PFVector*>(extent.get());
    ASSERT_NE(nullptr, rect);
    EXPECT_EQ(320, rect->Z());
    EXPECT_EQ(240, rect->W());
    host.send(kIris, kRKPluginMessageEnd);
    ASSERT_EQ(0, host.send(kDissolve, kRKPluginMessageBegin));
    EXPECT_FALSE(Filter()->valueForKey("inputExtent")) << "a filter without an extent gets none";
    host.send(kDissolve, kRKPluginMessageEnd);
}

// The colour set beforehand shows in two opposite corners that the picture was left alone, and the
// empty call log shows that the failure comes before any source frame is fetched.
TEST_F(PrismfadeTest, AMissingFilterMakesNoFrame)
{
    host.clear(0xFF123456u);
    EXPECT_EQ(6, host.render(9, 1, 4)) << "an index past the filter list";
    EXPECT_EQ(0xFF123456u, host.pixel(0, 0));
    EXPECT_EQ(0xFF123456u, host.pixel(319, 239));
    EXPECT_TRUE(host.of("getFrame").empty());
}

TEST_F(PrismfadeTest, PlaceHolderLeavesTheCallersBlockAsItWas)
{
    // The block gets private data of the caller's own, so a placeholder that kept its state there
    // and did not put the pointer back would change the comparison. The test owns this memory and
    // disposes of it at the end.
    void* theirs = host.params.procs->allocateClear(16);
    host.params.privateData = theirs;
    host.params.placeHolderFrame = 2;
    host.params.frameCount = 4;
    host.params.message = kRKPluginMessagePlaceHolder;
    _PluginParams before;
    std::memcpy(&before, &host.params, sizeof before);
    // The entry is called directly, so nothing but the plug-in runs between the copy of the block
    // and the comparison.
    ASSERT_EQ(0, PrismfadeEntry()(kDissolve, &host.params));
    EXPECT_EQ(0, std::memcmp(&before, &host.params, sizeof before));
    ASSERT_EQ(2u, host.of("getFrame").size());
    EXPECT_EQ(2, host.of("getFrame")[0].frame);
    host.params.procs->dispose(theirs);
}

// Raw 32-bit frames of a still test picture from ffmpeg.
std::vector<std::uint8_t> Picture(const std::string& source, const std::string& file)
{
    // Through the planar RGB the peer's fade works in, as the peer sees it.
    RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source + "=s=320x240:r=25:d=1", "-vf",
             "format=gbrp,format=bgra", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", file});
    // The tool's result is not looked at here; a picture that was not made shows up as a wrong
    // size in the caller's check.
    return ReadFileBytes(file);
}

TEST_F(PrismfadeTest, CrossDissolveMatchesFfmpegsFade)
{
    if (!ToolOnPath("ffmpeg"))
        GTEST_SKIP() << "no ffmpeg";
    TempFolder folder("torvel-prismfade");
    const std::vector<std::uint8_t> a = Picture("smptebars", folder / "a.bgra");
    const std::vector<std::uint8_t> b = Picture("rgbtestsrc", folder / "b.bgra");
    ASSERT_EQ(320u * 240 * 4, a.size());
    ASSERT_EQ(a.size(), b.size());
    // Ten frames match the peer's duration of 0.4 seconds at 25 frames a second. The two numbers
    // have to change together.
    const int frames = 10;
    // The peer: a fade of ten frames between the two stills.
    const ToolResult peer = RunTool(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=s=320x240:r=25:d=1", "-f", "lavfi", "-i",
         "rgbtestsrc=s=320x240:r=25:d=1", "-filter_complex",
         "[0]format=gbrp[x];[1]format=gbrp[y];[x][y]xfade=transition=fade:duration=0.4:offset=0,format=bgra",
         "-frames:v", "11", "-f", "rawvideo", "-pix_fmt", "bgra", folder / "peer.bgra"});
    ASSERT_EQ(0, peer.status) << peer.err;
    const std::vector<std::uint8_t> fade = ReadFileBytes(folder / "peer.bgra");
    ASSERT_GE(fade.size(), a.size() * 11);
    // The stills are captured by reference, which holds because every render happens while this
    // test's locals are alive. Frames below 10 belong to the outgoing clip, and the incoming clip
    // starts at 10.
    host.frameSource = [&](std::int32_t frame, std::uint32_t* pixels, int w, int h, std::ptrdiff_t rowBytes) {
        const std::vector<std::uint8_t>& still = frame < frames ? a : b;
        for (int y = 0; y < h; ++y)
            std::memcpy(reinterpret_cast<std::uint8_t*>(pixels) + y * rowBytes, still.data() + y * w * 4,
                        static_cast<std::size_t>(w) * 4);
    };
    // Our frame k is the mix at (k + 1) / 10, ffmpeg's frame k + 1.
    for (int k = 0; k < frames - 1; ++k) {
        ASSERT_EQ(0, host.render(kDissolve, k, frames));
        double error = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const std::uint32_t ours = host.pixel(x, y);
                // Skips k + 1 whole pictures of 320 x 240 pixels, then y rows and x pixels, at
                // four bytes each.
                const std::uint8_t* theirs = fade.data() + (static_cast<std::size_t>(k + 1) * 240 * 320 + y * 320 + x) * 4;
                // Only the three low bytes, the colours, are compared; alpha is left out.
                for (int c = 0; c < 3; ++c) {
                    const double d = static_cast<double>((ours >> (8 * c)) & 0xFF) - theirs[c];
                    error += d * d;
                }
            }
        const double mse = error / (320.0 * 240 * 3);
        // Identical pictures would divide by zero, so they count as 99 dB. The limit of 45 dB
        // below allows a mean squared error of about 2 in levels of 255.
        const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
        std::printf("frame %d: ours against ffmpeg's fade %.1f dB\n", k, psnr);
        EXPECT_GT(psnr, 45.0) << k; // a frame early or late is near 30 dB
    }
}

// Draws each style at its midpoint and saves it as a picture to look at. Only a rough amount of
// change is tested, not the look of the effect.
TEST_F(PrismfadeTest, EveryTransitionDrawsAFrame)
{
    const char* names[] = {"dissolve", "swipe", "bars", "iris", "ripples"};
    // The variable chooses where the pictures go; without it they land in the system's temporary
    // folder.
    const char* folder = std::getenv("TORVEL_SCREENSHOTS");
    const std::filesystem::path out =
        folder ? std::filesystem::path(folder) : std::filesystem::temp_directory_path() / "torvel-transitions";
    std::filesystem::create_directories(out);
    host.frameSource = [](std::int32_t frame, std::uint32_t* pixels, int w, int h, std::ptrdiff_t rowBytes) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) + y * rowBytes)[x] =
                    frame < 20 ? RecordingHost::SourcePattern(x, y)
                               : 0xFF000000u | static_cast<std::uint32_t>(200 - y / 2) << 16 |
                                     static_cast<std::uint32_t>(60 + x / 4) << 8 | 40u;
    };
    host.transition.direction = kLeft;
    host.params.pointX = 200;
    host.params.pointY = 300;
    for (short style = kDissolve; style <= kRipples; ++style) {
        SCOPED_TRACE(names[style - 1]);
        host.clear(0);
        // Offset 9 of 20 is time (9 + 1) / 20, exactly one half.
        ASSERT_EQ(0, host.render(style, 9, 20));
        EXPECT_GT(host.changedPixels(0), 320 * 240 / 10) << "the incoming clip shows";
        EXPECT_TRUE(host.savePNG((out / (std::string("transition-") + names[style - 1] + ".png")).string()));
    }
}

// Goes through the host's own folder scan instead of the entry, so it checks the names and the
// kind that the host lists.
TEST(PrismfadeBundleTest, HostListsEveryTransitionFromThePlugInFolder)
{
    PluginTestServices services;
    RKScanPluginFolder(std::filesystem::path(TORVEL_PRISMFADE_BUNDLE).parent_path());
    for (const char* name : {"Prism Dissolve", "Prism Swipe", "Prism Bars", "Prism Iris", "Prism Ripples"}) {
        _PluginRec* plugin = RKFindPluginByName(name);
        ASSERT_NE(nullptr, plugin) << name;
        EXPECT_EQ(kRKPluginKindTransitionBetween, plugin->kind) << name;
    }
}

} // namespace
