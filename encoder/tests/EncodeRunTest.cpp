// The encode run and the encoder's facade: GOP lengths at chapter markers
// and the coded order of a GOP, the running time code, the setters' checks,
// the settings dump, short encodes in each rate-control mode checked by two
// decoders and the buffer model, two-pass runs, chapter markers and index
// words, the client's row stride, cancelling, and the sound-only stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "EncodeFixture.h"
#include "EngineHosts.h"
#include "VbvCheck.h"
#include "encoder/Exceptions.h"
#include "encoder/MPEG2Encoder.h"
#include "encoder/bitstream/BitWriter.h"
#include "encoder/run/EncoderImpl.h"
#include "testsupport/FileBytes.h"
#include "testsupport/ToolRunner.h"

namespace {

using namespace M2V;
using EncoderTest::StreamClient;
using EncoderTest::TempFolder;

// The tests run the encoder in-process against a StreamClient, which hands over source pictures
// and gathers the coded stream, its blocks and the log lines. Stream tests then pass those bytes
// to outside decoders and to the buffer check, and score the decoded luma against the source by
// PSNR. The GOP planning and time code tests call the implementation directly and code nothing.
// Encoders are kept in scopes of their own where another must follow, because a second live
// encoder is refused. The ffmpeg, ffprobe and mpeg2dec tools have to be present for the tests that
// encode pictures or sound to pass in full.
constexpr int kCifWidth = 352, kCifHeight = 288;

// Thirty moving CIF pictures, made once for the whole file.
class CifSource : public testing::Test {
protected:
    // GoogleTest runs this once for each suite built on the fixture, so RateModes, a suite of its
    // own, makes its set again after CifSource has torn its set down. The folder comes first
    // because the generator is given it to work in.
    static void SetUpTestSuite() {
        folder = new TempFolder;
        frames = new std::vector<std::vector<uint8_t>>(EncoderTest::LavfiFrames(*folder, "testsrc2", kCifWidth, kCifHeight, "25", 30));
    }
    // The pointers go back to null so that the next suite to share these statics starts clean and
    // a late use fails at once instead of reading freed pictures.
    static void TearDownTestSuite() {
        delete frames;
        delete folder;
        frames = nullptr;
        folder = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running. The bodies take iterators up to
    // frames->begin() + 24 without checking, so a short set of pictures has to stop them here.
    void SetUp() override { ASSERT_EQ(frames->size(), 30u); }
    // The common starting point: rate index 3 is 25 pictures a second, matching the "25" the
    // source was made with, and average and maximum rate are equal. Tests call their own setters
    // after this one, so the later value wins. The two zeros leave both the closed and the BBI
    // setting off.
    static void Basic(MPEG2Encoder& e) {
        e.setFrameDimensions(kCifWidth, kCifHeight);
        e.setFrameRate(3);
        e.setBitRate(2500000, 2500000);
        e.setGOP(12, 3, 0, 0);
    }

    // Static because GoogleTest builds a new fixture object for each test, while the pictures are
    // costly to make and have to outlive those objects. Tests copy what they need and leave the
    // shared set as it is.
    static TempFolder* folder;
    static std::vector<std::vector<uint8_t>>* frames;
};
TempFolder* CifSource::folder = nullptr;
std::vector<std::vector<uint8_t>>* CifSource::frames = nullptr;

// ---- GOP lengths and orders ----

struct GopCase {
    const char* name;
    uint32_t frames, gopSize, spacing, closed, leadingB;
    // Frame numbers in display order, counted from the start of the run. A marker may lie at or
    // past the last frame, and the cases below cover both.
    std::vector<uint32_t> markers;
    // The expected GOP lengths and, in the next field, the expected closed flags, one entry for
    // each planned GOP. The coded-order test leaves both empty and compares the order itself.
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> closedFlags;
};

struct GopPlanSummary {
    uint32_t size, closed, start;
    // One pair for each picture in coded order: the picture type (1 for I, 2 for P, 3 for B) and
    // the number of the frame it shows.
    std::vector<std::pair<uint8_t, uint32_t>> order;
};

// The GOP loop without the coding: lengths, closing and the marker cursor.
std::vector<GopPlanSummary> Plan(const GopCase& c) {
    // The client gets no pictures, since planning asks for none. It is here because the
    // implementation needs a client to be built.
    EncoderTest::StreamClient client(nullptr, kCifWidth);
    MPEG2EncoderImpl impl(&client);
    // The settings are written straight into the implementation, past the facade's setters, so
    // none of their checks or rounding apply here.
    impl.settings.gopSize = c.gopSize;
    impl.settings.anchorSpacing = c.spacing;
    impl.settings.closedGop = c.closed;
    impl.settings.leadingBPictures = c.leadingB;
    std::vector<ChapterMarkerRecord> records;
    for (uint32_t f : c.markers) records.push_back({0, f, 0, -1, std::nullopt});
    impl.markers.set(records.data(), static_cast<uint32_t>(records.size()));
    M2X::EncoderContext& ctx = *impl.glob;
    // These two counters are the planner's view of the run: how many frames there are and how many
    // are already covered. The loop below moves codedFrames on as coding would.
    ctx.totalFrames = c.frames;
    ctx.codedFrames = 0;
    std::vector<GopPlanSummary> out;
    // The limit of 100 GOPs ends the test if the planner ever returned a length of zero, which
    // would otherwise leave codedFrames standing still for good.
    while (ctx.codedFrames < ctx.totalFrames && out.size() < 100) {
        M2X::GopParams p;
        EXPECT_EQ(impl.nextGopParams(&p), 0);
        // The cursor moves only after nextGopParams has answered, so a marker on the current frame
        // is still under the cursor while that GOP is decided. It is a loop, not a single step, so
        // that several markers on one frame are all passed.
        while (impl.markerCursor < impl.markers.markers.size() &&
               impl.markers.markers[impl.markerCursor].frame == ctx.codedFrames)
            ++impl.markerCursor;
        impl.gopPlan.build(p, ctx.codedFrames);
        // The size comes from the built plan, while the step to the next GOP uses p.gopSize. If
        // the two parted, the recorded lengths would no longer add up to the run.
        GopPlanSummary s{impl.gopPlan.count, impl.gopPlan.closed, ctx.codedFrames, {}};
        for (uint32_t i = 0; i < impl.gopPlan.count; ++i)
            s.order.emplace_back(impl.gopPlan.entries[i].type, impl.gopPlan.entries[i].displayFrame);
        out.push_back(s);
        ctx.codedFrames += p.gopSize;
    }
    // With all frames covered the planner must answer -50, its end-of-run value. It is handed a
    // null pointer, so that answer has to come before anything is written through it.
    EXPECT_EQ(impl.nextGopParams(nullptr), -50);
    return out;
}

// A stretch longer than one GOP but within two is split in half, the odd picture going to the
// first part: 16 gives 8 and 8, 25 gives 13 and 12. With a marker at 35 in a 30-frame run, the
// first GOP takes 15. At 15 the marker is 20 away, which gives 10, and at 25 only 5 frames are
// left.
TEST(GopPlans, LengthsFollowTheMarkersAndTheEndOfTheRun) {
    const GopCase cases[] = {
        {"30 frames, no markers", 30, 15, 3, 0, 0, {}, {15, 15}, {1, 0}},
        // After the marker the end of the run is the next cut: 20 frames
        // lie within two GOP lengths and are shared out as 10 and 10.
        {"marker at 20 within two GOP lengths", 40, 15, 3, 0, 0, {20}, {10, 10, 10, 10}, {1, 0, 1, 0}},
        {"marker at 25", 40, 15, 3, 0, 0, {25}, {13, 12, 15}, {1, 0, 1}},
        {"16 frames", 16, 15, 3, 0, 0, {}, {8, 8}, {1, 0}},
        {"marker beyond the end", 30, 15, 3, 0, 0, {35}, {15, 10, 5}, {1, 0, 0}},
        {"marker at the end", 30, 15, 3, 0, 0, {30}, {15, 15}, {1, 0}},
        {"marker at frame 0 with BBI", 20, 10, 3, 0, 1, {0}, {10, 10}, {1, 0}},
        {"7 frames", 7, 15, 3, 1, 0, {}, {7}, {1}},
    };
    // With the closed setting at 0, the flags expected are 1 for the first GOP of the run and for
    // a GOP starting on a marker inside it, and 0 for the others.
    for (const GopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plans = Plan(c);
        std::vector<uint32_t> sizes, closed;
        for (const auto& p : plans) sizes.push_back(p.size), closed.push_back(p.closed);
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(closed, c.closedFlags);
    }
}

TEST(GopPlans, CodedOrderPutsAnchorsBeforeTheirBPictures) {
    using Order = std::vector<std::pair<uint8_t, uint32_t>>;
    // Anchors stand three apart at 0, 3, 6, 9 and 12. The next would be 15, outside the GOP, so
    // the last anchor moves to frame 14 and has one B picture, 13, instead of two. The GOP
    // therefore ends on an anchor and no B picture is left without its later reference.
    const Order plain{{1, 0},  {2, 3},  {3, 1},  {3, 2},   {2, 6},   {3, 4},   {3, 5},  {2, 9},
                      {3, 7},  {3, 8},  {2, 12}, {3, 10},  {3, 11},  {2, 14},  {3, 13}};
    EXPECT_EQ(Plan({"", 15, 15, 3, 1, 0, {}, {}, {}})[0].order, plain);
    // Seven pictures end exactly on an anchor, since 6 is a multiple of 3, so this group shorter
    // than the GOP size needs no narrower last step.
    const Order seven{{1, 0}, {2, 3}, {3, 1}, {3, 2}, {2, 6}, {3, 4}, {3, 5}};
    EXPECT_EQ(Plan({"", 7, 15, 3, 1, 0, {}, {}, {}})[0].order, seven);
    // Leading B pictures: the I picture is the third displayed. At a marker
    // the GOP has none, so the chapter starts on a picture shown first.
    const auto bbi = Plan({"", 30, 15, 3, 0, 1, {15}, {}, {}});
    // With leading B pictures the first anchor shows frame 2, and frames 0 and 1 follow it in the
    // stream. The next anchor is three further on, at 5.
    const Order leading{{1, 2}, {3, 0}, {3, 1}, {2, 5}, {3, 3}, {3, 4}};
    EXPECT_EQ(Order(bbi[0].order.begin(), bbi[0].order.begin() + 6), leading);
    ASSERT_EQ(bbi.size(), 2u);
    EXPECT_EQ(bbi[1].order[0], (std::pair<uint8_t, uint32_t>{1, 15}));
    EXPECT_EQ(bbi[1].closed, 1u);
}

// ---- time code ----

TEST(TimeCode, DropFrameCountingSkipsTwoFramesAMinute) {
    // Drop-frame numbering leaves out labels, not pictures. At a nominal 30 a second, 1800 frames
    // would read 00:01:00:00, but labels 0 and 1 are skipped at the start of that minute, so the
    // count reads frame 2.
    RunningTimeCode t;
    t.begin(TimeCode{1, 0, 0, 0, 0}, 30000.0 / 1001);
    EXPECT_EQ(t.rate, 30u);
    // The step is counted in fields, so 30 is fifteen frames and 120 steps make 1800.
    for (int gop = 0; gop < 120; ++gop) advanceTimeCode(t, 30);  // 1800 frames
    EXPECT_EQ((std::vector<uint32_t>{t.hours, t.minutes, t.seconds, t.frames}), (std::vector<uint32_t>{0, 1, 0, 2}));
    // The packing follows the GOP header's time code: the drop flag in bit 24, hours from bit 19,
    // minutes from bit 13, a marker bit that is always 1 in bit 12, seconds from bit 6 and frames
    // in the low six bits. Here that is drop, one minute and two frames.
    EXPECT_EQ(packTimeCode(t), 1u << 24 | 1u << 13 | 1u << 12 | 2u);

    // A whole-number rate never drops frames; odd field counts carry a half frame.
    RunningTimeCode pal;
    // The drop flag is asked for together with 25 pictures a second, and begin has to clear it.
    pal.begin(TimeCode{1, 23, 59, 59, 20}, 25);
    EXPECT_EQ(pal.dropFrame, 0u);
    advanceTimeCode(pal, 9);  // 4.5 frames
    EXPECT_EQ((std::vector<uint32_t>{pal.hours, pal.minutes, pal.seconds, pal.frames, pal.halfFrame}),
              (std::vector<uint32_t>{23, 59, 59, 24, 1}));
    // One more field completes the half frame. Frame 24 is the last label of the second, so the
    // carry runs through seconds, minutes and hours, and the clock wraps at midnight to zero.
    advanceTimeCode(pal, 1);
    EXPECT_EQ((std::vector<uint32_t>{pal.hours, pal.minutes, pal.seconds, pal.frames, pal.halfFrame}),
              (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

// ---- the facade ----

template <typename F>
std::string MessageOf(F&& f) {
    // Only the library's own exception type is turned into text. Anything else leaves this helper
    // and fails the test under its own name.
    try {
        f();
    } catch (const M2V::Exception& e) {
        return e.what();
    }
    // A text that matches no expected message, so a call that wrongly succeeds shows up in the
    // comparison as exactly that.
    return "(nothing thrown)";
}

TEST(Facade, SettersCheckAndRoundTheirValues) {
    StreamClient client(nullptr, kCifWidth);
    MPEG2Encoder e(&client);
    // Rates are stored in multiples of 400 bit/s and rounded up, so the smallest request becomes
    // 400 and not 0.
    e.setBitRate(1, 1);
    EXPECT_EQ(e.settings().avgBitRate, 400u);
    EXPECT_EQ(e.settings().maxBitRate, 400u);
    // Equal average and maximum are accepted, though the refusal's wording says "less than". Only
    // an average above the maximum is turned away.
    EXPECT_NO_THROW(e.setBitRate(5000000, 5000000));
    EXPECT_EQ(MessageOf([&] { e.setBitRate(5000001, 5000000); }),
              "MPEG2Encoder::setBitRate - avg bit rate must be less than max");
    // With one argument the maximum is chosen from the rate as given, before rounding. 8999999
    // rounds to 9000000 and gets a maximum of 9000000, while a request of exactly 9000000 gets
    // 60000000.
    e.setBitRate(8999999);
    EXPECT_EQ(e.settings().maxBitRate, 9000000u);
    EXPECT_EQ(e.settings().avgBitRate, 9000000u);
    e.setBitRate(9000000);
    EXPECT_EQ(e.settings().maxBitRate, 60000000u);
    // Rounding up stops at the largest multiple of 400 rather than wrapping
    // round to a tiny rate.
    e.setBitRate(1000000, 0xFFFFFFFF);
    // 0xFFFFFFFF is 4294967295. Whole multiples of 400 below it end at 10737418 * 400 =
    // 4294967200.
    EXPECT_EQ(e.settings().maxBitRate, 4294967200u);
    e.setBitRate(0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(e.settings().avgBitRate, 4294967200u);
    EXPECT_NO_THROW(e.setBitRateAccuracy(0.999));
    EXPECT_EQ(MessageOf([&] { e.setBitRateAccuracy(1.0); }),
              "MPEG2Encoder::setBitRateAccuracy() - accuracy must be less than 1.0");
    // With the first argument on, the two strengths are clamped to 0 and 32. With it off, as in
    // the next call, both are stored as 0 whatever was passed.
    e.setFilter(1, -5, 40);
    EXPECT_EQ(e.settings().filterA, 0u);
    EXPECT_EQ(e.settings().filterB, 32u);
    e.setFilter(0, 10, 10);
    EXPECT_EQ(e.settings().filterA + e.settings().filterB, 0u);
    EXPECT_EQ(MessageOf([&] { e.setGOP(0, 3, 1, 0); }), "MPEG2Encoder::setGOP() - bad GOP size or spacing parameter");
    EXPECT_EQ(MessageOf([&] { e.setGOP(15, 0, 1, 0); }), "MPEG2Encoder::setGOP() - bad GOP size or spacing parameter");

    struct Audio {
        AudioParams p;
        const char* message;
    };
    // The permitted bit rates depend on the channel count: 384000 is refused for one channel, and
    // 32000 is refused for two but accepted for one just below.
    const Audio audio[] = {
        {{32000, 2, 128000}, "MPEG2Encoder::setAudioParams - unsupported audio sample rate"},
        {{48000, 1, 384000}, "MPEG2Encoder::setAudioParams - invalid audio bit rate"},
        {{48000, 3, 128000}, "MPEG2Encoder::setAudioParams - number of audio channels must be 1 or 2"},
        {{44100, 2, 32000}, "MPEG2Encoder::setAudioParams - invalid audio bit rate"},
    };
    for (const Audio& a : audio) EXPECT_EQ(MessageOf([&] { e.setAudioParams(a.p); }), a.message);
    // A refused call must store nothing. The last case asked for 44100, and the sample rate still
    // reads 48000.
    EXPECT_EQ(e.settings().audioSampleRate, 48000u);
    e.setAudioParams({44100, 1, 32000});
    EXPECT_EQ(e.settings().audioChannels, 1u);

    // The state record has a fixed size of 224 bytes, and one byte less is refused. The content
    // plays no part in this check.
    const uint8_t record[224] = {};
    EXPECT_EQ(MessageOf([&] { e.setState(record, 223); }), "MPEG2Encoder::setState() called with bad size argument");
    EXPECT_NO_THROW(e.setState(record, 224));
}

TEST(Facade, OneEncoderAtATime) {
    StreamClient client(nullptr, kCifWidth);
    // Held by pointer so that it can be destroyed in mid-test. The third encoder then shows that
    // destroying the first gives up its claim.
    auto first = std::make_unique<MPEG2Encoder>(&client);
    EXPECT_EQ(MessageOf([&] { MPEG2Encoder second(&client); }), "Concurrent encoder instances are not permitted\n");
    first.reset();
    EXPECT_NO_THROW(MPEG2Encoder third(&client));
}

TEST(Facade, NothingToEncode) {
    StreamClient client(nullptr, kCifWidth);
    MPEG2Encoder e(&client);
    // Both outputs start with values that are neither null nor zero, so the checks prove that
    // encode clears them even when it has nothing to do.
    void* analysis = &client;
    uint32_t bytes = 7;
    EXPECT_EQ(e.encode(0, kSinglePass, &analysis, &bytes), -1);
    EXPECT_EQ(analysis, nullptr);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(e.encode(-5, kSinglePass, nullptr, nullptr), -1);
    EXPECT_EQ(client.linesAt(1).back(), "Warning: encoding requested with numSamples = -5\n");
    analysis = &client;
    bytes = 7;
    // A first pass over a single picture succeeds with no analysis block and no output. The client
    // has no pictures to give, so the result cannot depend on one.
    EXPECT_EQ(e.encode(1, kFirstOfTwoPasses, &analysis, &bytes), 0);
    EXPECT_EQ(analysis, nullptr);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(client.stream.empty());
}

// ---- whole runs ----

TEST_F(CifSource, TheSettingsDumpReadsAsTheRunWasSetUp) {
    StreamClient client(frames, kCifWidth);
    {
        MPEG2Encoder e(&client);
        Basic(e);
        e.setVideoFormat(1);
        e.setAspectRatio(2);
        // The leading 1 is the drop flag. The dump shows it as a semicolon before the frame
        // number, even at 25 pictures a second.
        e.setStartTimeCode({1, 10, 20, 30, 4});
        // An accuracy set to 0.0 reads as 1.00 in the dump below.
        e.setBitRateAccuracy(0.0);
        e.setGOP(12, 3, 1, 1);
        e.setMotionEstimation(2, 1, 1);
        e.setFilter(1, 3, 4);
        e.setFeatures(0x2);
        // The markers are given out of order, one has no name, and two lie past the two frames
        // coded. The dump must still list all three in rising order.
        std::vector<ChapterMarkerRecord> markers = {{0, 300, 0, -1, "c"}, {0, 0, 0, -1, std::nullopt},
                                                    {0, 150, 0, -1, "b"}};
        e.setChapterMarkers(markers.data(), 3);
        ASSERT_EQ(e.encode(2, kSinglePass, nullptr, nullptr), 0);
    }
    const std::vector<std::string> expected = {
        "MPEG-2 Encoder Settings (v416):\n",
        "    Pass:               1 of 1\n",
        "    Frames:             2\n",
        "    Stream Type:        MPEG-2 Video Elementary\n",
        "    Video Format:       PAL / Rec. ITU-R BT.470)\n",
        "    Frame Dimensions:   352x288\n",
        "    Frame Rate:         25 requested (using 25.000000)\n",
        "    Aspect Ratio:       4:3 DAR\n",
        "    Start Time Code:    10:20:30;04\n",
        "    Partial Sequence:   No\n",
        "    Bit Rate:           2500000.0 (max=2500000.0, accuracy=1.00)\n",
        "    GOP Pattern:        12/3 closed BBI\n",
        "    Motion Estimation:  -e2s -E1\n",
        "    Rate Control:       -w1\n",
        "    Filter:             3,4\n",
        "    Features:           0x2\n",
        "    I-Frame Markers:      { 0 150 300 }\n",
    };
    // The marker list (its own level-2 lines) comes first; the dump follows.
    std::vector<std::string> dump = client.linesAt(2);
    const auto first = std::find(dump.begin(), dump.end(), expected[0]);
    // The range ending at first is used next, so a missing dump heading has to stop the test here.
    ASSERT_NE(first, dump.end());
    // The second column is time in 90 kHz ticks: frame 150 at 25 a second is 6 seconds, or 540000.
    // The unnamed marker at frame 0 is not in this list, though the dump's own marker line has it.
    EXPECT_EQ(std::vector<std::string>(dump.begin(), first),
              (std::vector<std::string>{"Menuforge Markers:\n", "  150 540000 b\n", "  300 1080000 c\n"}));
    dump.erase(dump.begin(), first);
    EXPECT_EQ(dump, expected);
}

struct ModeCase {
    const char* name;
    // In the cases below 2 selects MPEG-2 and 0 selects MPEG-1. The sound test uses 4 for a stream
    // of sound alone.
    uint32_t streamType;
    int32_t mode;
    uint32_t features;
    // The lowest luma PSNR in dB that a single picture may have, not the mean of the run. The
    // cases differ in it.
    double floor;
};

class RateModes : public CifSource, public testing::WithParamInterface<ModeCase> {};

TEST_P(RateModes, ShortRunsDecodeAlikeWithinTheBufferModel) {
    const ModeCase& m = GetParam();
    const int n = 14;
    std::vector<std::vector<uint8_t>> source(frames->begin(), frames->begin() + n);
    StreamClient client(&source, kCifWidth);
    {
        MPEG2Encoder e(&client);
        Basic(e);
        e.setStreamType(m.streamType);
        e.setRateControlMode(m.mode);
        e.setFeatures(m.features);
        ASSERT_EQ(e.encode(n, kSinglePass, nullptr, nullptr), 0);
    }
    // Level 0 carries messages that an ordinary run should not raise, so a single line at that
    // level fails the case and is printed.
    for (const auto& [level, line] : client.lines) EXPECT_GE(level, 1) << line;
    const auto ff = EncoderTest::DecodeFramesWithFfmpeg(*folder, client.stream, kCifWidth, kCifHeight);
    ASSERT_TRUE(ff.ok) << ff.error;
    ASSERT_EQ(ff.luma.size(), size_t(n));
    // A second, independent decoder guards against a stream that one of them happens to tolerate.
    // The picture counts are asserted first because the loop below indexes both results.
    const auto m2d = EncoderTest::DecodeFramesWithMpeg2dec(*folder, client.stream, kCifWidth, kCifHeight);
    ASSERT_TRUE(m2d.ok) << m2d.error;
    ASSERT_EQ(m2d.luma.size(), size_t(n));
    double worst = 99;
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        const double psnr = EncoderTest::LumaPsnr(ff.luma[k], EncoderTest::LumaOf(source[size_t(k)], kCifWidth, kCifHeight));
        EXPECT_GE(psnr, m.floor);
        // The decoders may round the inverse transform differently, so they are compared for
        // closeness and not equality. 50 dB on 8-bit samples is a mean squared error of about
        // 0.65.
        EXPECT_GE(EncoderTest::LumaPsnr(ff.luma[k], m2d.luma[k]), 50.0);
        worst = std::min(worst, psnr);
    }
    const EncoderTest::VbvReport vbv = EncoderTest::CheckVbv(client.stream);
    EXPECT_TRUE(vbv.ok) << vbv.error;
    // The stream must be marked constant rate in modes 4 and 5 and not in mode 1, even though
    // Basic sets the average and maximum rate equal for all of them.
    EXPECT_EQ(vbv.constantRate, m.mode == 4 || m.mode == 5);
    std::printf("  %s: %zu bytes, worst picture %.2f dB\n", m.name, client.stream.size(), worst);
}

// GoogleTest allows only letters, digits and underscores in the names of parameterised tests. The
// descriptions hold spaces and commas, so the name is built from the index and the description
// goes into the printed line instead.
INSTANTIATE_TEST_SUITE_P(
    Modes, RateModes,
    testing::Values(ModeCase{"MPEG-2, built-in control", 2, 1, 0, 36.0},
                    ModeCase{"MPEG-2, constant rate, rate-distortion decision", 2, 4, 0x2, 36.0},
                    ModeCase{"MPEG-2, planned constant rate", 2, 5, 0, 34.0},
                    ModeCase{"MPEG-1, built-in control", 0, 1, 0, 34.0}),
    [](const testing::TestParamInfo<ModeCase>& info) { return "mode" + std::to_string(info.index); });

// Runs that end inside a group: one picture, an anchor whose B pictures never
// come, and a last group of one picture; each codes every picture it was
// given, in display order, within the buffer model.
TEST_F(CifSource, RunsEndingInsideAGroupCodeEveryPicture) {
    for (int32_t mode : {4, 1}) {
        // One picture has no later anchor at all, two leave a gap shorter than the anchor spacing,
        // four end exactly on an anchor at frame 3, and thirteen run one past the GOP size of 12.
        for (int n : {1, 2, 4, 13}) {
            SCOPED_TRACE(std::to_string(n) + " pictures, mode " + std::to_string(mode));
            std::vector<std::vector<uint8_t>> source(frames->begin(), frames->begin() + n);
            StreamClient client(&source, kCifWidth);
            {
                MPEG2Encoder e(&client);
                Basic(e);
                e.setRateControlMode(mode);
                ASSERT_EQ(e.encode(n, kSinglePass, nullptr, nullptr), 0);
            }
            const auto ff = EncoderTest::DecodeFramesWithFfmpeg(*folder, client.stream, kCifWidth, kCifHeight);
            ASSERT_TRUE(ff.ok) << ff.error;
            ASSERT_EQ(ff.luma.size(), size_t(n));
            const auto m2d = EncoderTest::DecodeFramesWithMpeg2dec(*folder, client.stream, kCifWidth, kCifHeight);
            ASSERT_TRUE(m2d.ok) << m2d.error;
            ASSERT_EQ(m2d.luma.size(), size_t(n));
            // Each decoded picture is scored against the source at the same display position. The
            // pattern moves, so a picture lost or shown out of order should fall below the floor,
            // not merely shift the list.
            for (int k = 0; k < n; ++k)
                EXPECT_GE(EncoderTest::LumaPsnr(ff.luma[k], EncoderTest::LumaOf(source[size_t(k)], kCifWidth, kCifHeight)),
                          30.0)
                    << "picture " << k << " out of place or lost";
            const EncoderTest::VbvReport vbv = EncoderTest::CheckVbv(client.stream);
            EXPECT_TRUE(vbv.ok) << vbv.error;
        }
    }
}

// Constant rate from 1.5 to 4 Mbit/s, I + 14 P: each vbv_delay must place
// its picture one frame period after the last (the buffer check allows two
// ticks, which a few bits counted twice exceed at low rates), and the
// quality must stay even.
TEST(LowConstantRates, EachPictureLeavesTheBufferAFramePeriodAfterTheLast) {
    const int n = 15;
    TempFolder folder;
    const auto source = EncoderTest::LavfiFrames(folder, "mandelbrot", kCifWidth, kCifHeight, "25", n);
    ASSERT_EQ(source.size(), size_t(n));
    for (const uint32_t rate : {1500000u, 2000000u, 4000000u}) {
        SCOPED_TRACE(rate);
        StreamClient client(&source, kCifWidth);
        {
            MPEG2Encoder e(&client);
            e.setFrameDimensions(kCifWidth, kCifHeight);
            e.setFrameRate(3);
            e.setBitRate(rate, rate);
            // A spacing of 1 leaves no room for B pictures, so coded order equals display order
            // and the whole run is one GOP of fifteen.
            e.setGOP(15, 1, 0, 0);
            e.setRateControlMode(4);
            ASSERT_EQ(e.encode(n, kSinglePass, nullptr, nullptr), 0);
        }
        const EncoderTest::VbvReport vbv = EncoderTest::CheckVbv(client.stream);
        EXPECT_TRUE(vbv.ok) << vbv.error;
        EXPECT_TRUE(vbv.constantRate);
        const auto ff = EncoderTest::DecodeFramesWithFfmpeg(folder, client.stream, kCifWidth, kCifHeight);
        ASSERT_TRUE(ff.ok) << ff.error;
        const std::vector<double> ours = EncoderTest::LumaPsnrs(ff.luma, source, kCifWidth, kCifHeight);
        ASSERT_EQ(ours.size(), size_t(n));
        // The bindings are iterators into ours, so that vector has to stay unchanged while they
        // are in use.
        const auto [low, high] = std::minmax_element(ours.begin(), ours.end());

        const std::string r = std::to_string(rate);
        // The peer's buffer is 1835008 bits, which is 112 units of 16384, the unit in which MPEG
        // headers state the buffer size. Its figures are only printed for comparison. The limits
        // below apply to this encoder alone.
        const auto peer = EncoderTest::EncodeWithFfmpeg(
            folder, source, kCifWidth, kCifHeight, "25",
            {"-c:v", "mpeg2video", "-b:v", r, "-minrate", r, "-maxrate", r, "-bufsize", "1835008", "-g", "15",
             "-bf", "0"},
            "mpeg2video");
        ASSERT_TRUE(peer.ok) << peer.error;
        const auto [peerLow, peerHigh] = std::minmax_element(peer.psnr.begin(), peer.psnr.end());
        std::printf("  %.1f Mbit/s I + 14 P: ours %zu bytes, %.2f..%.2f dB; ffmpeg mpeg2video %zu bytes, "
                    "%.2f..%.2f dB\n",
                    rate / 1e6, client.stream.size(), *low, *high, peer.bytes, *peerLow, *peerHigh);
        // The floor catches a run that is poor throughout, and the spread of 8 dB catches one that
        // starves some pictures to feed others.
        EXPECT_GE(*low, 30.0);
        EXPECT_LE(*high - *low, 8.0);
    }
}

// Constant rate with B pictures (GOP 12, M = 3, the non-linear scale) on a
// zooming picture, against ffmpeg's MPEG-2 encoder at the same rate, buffer
// and GOP. A rate control whose quantiser runs away from its target once let
// every picture fall to the finest scale, emptied the buffer and gave B
// pictures scales of 50 to 90: 16 dB under their neighbours.
TEST(ConstantRateQuality, StaysWithinReachOfFfmpegOnEveryPicture) {
    // Three whole GOPs of twelve, long enough for a drift in the rate control to carry from one
    // group into the next.
    const int n = 36;
    TempFolder folder;
    const auto source = EncoderTest::LavfiFrames(folder, "mandelbrot", kCifWidth, kCifHeight, "25", n);
    ASSERT_EQ(source.size(), size_t(n));
    const uint32_t rate = 2000000;
    StreamClient client(&source, kCifWidth);
    {
        MPEG2Encoder e(&client);
        e.setFrameDimensions(kCifWidth, kCifHeight);
        e.setFrameRate(3);
        e.setBitRate(rate, rate);
        e.setGOP(12, 3, 0, 1);
        e.setRateControlMode(4);
        e.setQScaleMode(2);
        ASSERT_EQ(e.encode(n, kSinglePass, nullptr, nullptr), 0);
    }
    const EncoderTest::VbvReport vbv = EncoderTest::CheckVbv(client.stream);
    EXPECT_TRUE(vbv.ok) << vbv.error;
    const auto ff = EncoderTest::DecodeFramesWithFfmpeg(folder, client.stream, kCifWidth, kCifHeight);
    ASSERT_TRUE(ff.ok) << ff.error;
    const std::vector<double> ours = EncoderTest::LumaPsnrs(ff.luma, source, kCifWidth, kCifHeight);
    ASSERT_EQ(ours.size(), size_t(n));

    const std::string r = std::to_string(rate);
    // The buffer size is read back from the stream just coded, so both encoders work within the
    // same buffer and the comparison stays fair.
    const std::string buffer = std::to_string(EncoderTest::ParseStream(client.stream).vbvBufferBits);
    const auto peer = EncoderTest::EncodeWithFfmpeg(
        folder, source, kCifWidth, kCifHeight, "25",
        {"-c:v", "mpeg2video", "-b:v", r, "-minrate", r, "-maxrate", r, "-bufsize", buffer, "-g", "12", "-bf", "2"},
        "mpeg2video");
    ASSERT_TRUE(peer.ok) << peer.error;
    const double worst = *std::min_element(ours.begin(), ours.end());
    const double peerWorst = *std::min_element(peer.psnr.begin(), peer.psnr.end());
    std::printf("  2 Mbit/s GOP 12/3: ours %zu bytes, mean %.2f dB, worst %.2f dB; ffmpeg mpeg2video %zu bytes, "
                "mean %.2f dB, worst %.2f dB\n",
                client.stream.size(), EncoderTest::Mean(ours), worst, peer.bytes, EncoderTest::Mean(peer.psnr),
                peerWorst);
    // The size limit comes first in meaning: without it, the quality checks below could be met by
    // spending more bits. Five per cent over the peer is allowed, then 1 dB on the mean and 3 dB
    // on the worst picture.
    EXPECT_LE(double(client.stream.size()), 1.05 * double(peer.bytes));
    EXPECT_GE(EncoderTest::Mean(ours), EncoderTest::Mean(peer.psnr) - 1.0);
    EXPECT_GE(worst, peerWorst - 3.0);
}

// Every band count from one to eight over the fifteen macroblock rows of a
// 29.97 frames a second picture, most of them splitting the rows unevenly:
// the bands must join into a stream both decoders read whole, within the
// buffer model, as good as the one-band stream.
TEST(BandCounts, EveryCountJoinsIntoTheSameQualityOfStream) {
    struct Size {
        int width, height;
        uint32_t rateIndex;
        const char* rate;
    };
    // The rate index and the rate text describe the same 29.97 pictures a second, one for the
    // encoder and one for the picture generator, and have to be changed together. A height of 240
    // is fifteen rows of 16 lines, which divides evenly only into 1, 3 or 5 of the band counts
    // tried.
    const Size sizes[] = {{320, 240, 4, "30000/1001"}};
    TempFolder folder;
    for (const Size& size : sizes) {
        const int n = 7;
        const auto frames = EncoderTest::LavfiFrames(folder, "testsrc2", size.width, size.height, size.rate, n);
        ASSERT_EQ(frames.size(), size_t(n));
        for (int32_t mode : {1, 4}) {
            // Set in the pass with one band and used as the yardstick for the rest, so the band
            // loop has to start at 1. That first pass compares with itself.
            double single = 0;
            for (uint32_t bands = 1; bands <= 8; ++bands) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", mode " +
                             std::to_string(mode) + ", " + std::to_string(bands) + " bands");
                // The host fixes the band count regardless of the machine's processors. It and its
                // guard are declared outside the encoder's scope, so the encoder is gone before
                // the guard and then the host are destroyed.
                EncoderTest::FixedHost host(bands, int(bands));
                EncoderTest::HostGuard guard(&host);
                StreamClient client(&frames, size.width);
                {
                    MPEG2Encoder e(&client);
                    e.setFrameDimensions(uint32_t(size.width), uint32_t(size.height));
                    e.setFrameRate(size.rateIndex);
                    e.setBitRate(4000000, 4000000);
                    e.setGOP(6, 3, 0, 0);
                    e.setRateControlMode(mode);
                    ASSERT_EQ(e.encode(n, kSinglePass, nullptr, nullptr), 0);
                }
                const auto ff = EncoderTest::DecodeFramesWithFfmpeg(folder, client.stream, size.width, size.height);
                ASSERT_TRUE(ff.ok) << ff.error;
                ASSERT_EQ(ff.luma.size(), size_t(n));
                const auto m2d = EncoderTest::DecodeFramesWithMpeg2dec(folder, client.stream, size.width, size.height);
                ASSERT_TRUE(m2d.ok) << m2d.error;
                ASSERT_EQ(m2d.luma.size(), size_t(n));
                for (int k = 0; k < n; ++k) EXPECT_GE(EncoderTest::LumaPsnr(ff.luma[k], m2d.luma[k]), 50.0) << k;
                const EncoderTest::VbvReport vbv = EncoderTest::CheckVbv(client.stream);
                EXPECT_TRUE(vbv.ok) << vbv.error;
                const double mean = EncoderTest::Mean(EncoderTest::LumaPsnrs(ff.luma, frames, size.width, size.height));
                if (bands == 1) single = mean;
                std::printf("  mode %d, %u bands: %zu bytes, mean %.2f dB\n", mode, bands, client.stream.size(), mean);
                // Bands may cost some quality, but at most 2 dB against one band. The fixed floor
                // on the next line also covers a case where the one-band stream itself is poor.
                EXPECT_GE(mean, single - 2.0) << "against " << single << " dB in one band";
                EXPECT_GE(mean, 30.0);
            }
        }
    }
}

// Eleven P pictures predicted one from the next: an MPEG-1 reconstruction
// that strayed from the decoders' would show as a loss along the chain and
// as the two decoders parting.
TEST_F(CifSource, AnMpeg1ChainOfPPicturesHoldsItsQualityBesideFfmpegs) {
    const int n = 24;
    const uint32_t rate = 1150000;
    std::vector<std::vector<uint8_t>> source(frames->begin(), frames->begin() + n);
    StreamClient client(&source, kCifWidth);
    {
        MPEG2Encoder e(&client);
        Basic(e);
        e.setStreamType(0);
        e.setBitRate(rate, rate);
        e.setGOP(12, 1, 0, 0);
        ASSERT_EQ(e.encode(n, kSinglePass, nullptr, nullptr), 0);
    }
    const EncoderTest::StreamLayout layout = EncoderTest::ParseStream(client.stream);
    ASSERT_TRUE(layout.ok) << layout.error;
    ASSERT_EQ(layout.pictures.size(), size_t(n));
    // Proves that the stream has the shape the test relies on: type 1 at the start of each GOP and
    // type 2 elsewhere. With a B picture among them, the chain would be shorter than meant.
    for (const auto& p : layout.pictures) EXPECT_EQ(p.type, p.gopStart ? 1u : 2u);
    const auto ff = EncoderTest::DecodeFramesWithFfmpeg(*folder, client.stream, kCifWidth, kCifHeight);
    ASSERT_TRUE(ff.ok) << ff.error;
    const auto m2d = EncoderTest::DecodeFramesWithMpeg2dec(*folder, client.stream, kCifWidth, kCifHeight);
    ASSERT_TRUE(m2d.ok) << m2d.error;
    ASSERT_EQ(m2d.luma.size(), size_t(n));
    const std::vector<double> ours = EncoderTest::LumaPsnrs(ff.luma, source, kCifWidth, kCifHeight);
    ASSERT_EQ(ours.size(), size_t(n));
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(EncoderTest::LumaPsnr(ff.luma[k], m2d.luma[k]), 50.0);
        EXPECT_GE(ours[k], 35.0);
    }
    // The last P picture of each GOP against its I picture: the chain may
    // lose a little, not fall away.
    EXPECT_GE(ours[11], ours[0] - 3.0);
    EXPECT_GE(ours[23], ours[12] - 3.0);

    const std::string r = std::to_string(rate);
    const auto peer = EncoderTest::EncodeWithFfmpeg(
        *folder, source, kCifWidth, kCifHeight, "25",
        {"-c:v", "mpeg1video", "-b:v", r, "-minrate", r, "-maxrate", r, "-bufsize", "327680", "-g", "12", "-bf", "0"},
        "mpeg1video");
    ASSERT_TRUE(peer.ok) << peer.error;
    std::printf("  MPEG-1 I + 11 P at %.2f Mbit/s: ours %zu bytes, mean %.2f dB (picture 11: %.2f); "
                "ffmpeg mpeg1video %zu bytes, mean %.2f dB (picture 11: %.2f)\n",
                rate / 1e6, client.stream.size(), EncoderTest::Mean(ours), ours[11], peer.bytes,
                EncoderTest::Mean(peer.psnr), peer.psnr[11]);
    EXPECT_GE(EncoderTest::Mean(ours), 36.0);
}

// A run's status and its end state; that state, handed to a new encoder,
// starts the next run from the rate control's learnt values instead of the
// defaults, and the stream still decodes as well.
TEST_F(CifSource, ASavedStateStartsANewEncoderWhereTheRunEnded) {
    const int n = 8;
    std::vector<std::vector<uint8_t>> source(frames->begin(), frames->begin() + n);
    auto setUp = [](MPEG2Encoder& e) {
        Basic(e);
        // Twenty frames into the last second of a minute, so that eight frames at 25 a second
        // carry into both seconds and minutes: 20 + 8 is 28, which is one second and frame 3.
        e.setStartTimeCode({0, 0, 0, 59, 20});
    };
    // Both live outside the first encoder's scope, since that encoder has to be destroyed before
    // the second can be made.
    std::vector<uint8_t> saved, fresh;
    {
        StreamClient client(&source, kCifWidth);
        MPEG2Encoder e(&client);
        setUp(e);
        const void* data = nullptr;
        uint32_t size = 0;
        e.getState(&data, &size);
        // Copied at once, so that the later comparison is with the state as it was before the run,
        // even if getState hands out the same memory again.
        const std::vector<uint8_t> before(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        // Starts at 7 so that a count of 0 can only have been written by getStatus.
        EncoderStatus status{7, 7};
        e.getStatus(&status);
        EXPECT_EQ(status.codedFrames, 0u);
        ASSERT_EQ(e.encode(n, kSinglePass, nullptr, nullptr), 0);
        fresh = client.stream;
        e.getStatus(&status);
        EXPECT_EQ(status.codedFrames, uint32_t(n));
        EXPECT_EQ(status.timeCode, 1u << 13 | 1u << 12 | 3u) << "00:01:00:03 after 8 frames from 00:00:59:20";
        e.getState(&data, &size);
        ASSERT_EQ(size, 224u);
        saved.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        // If the run left the record unchanged, passing it on would prove nothing about learnt
        // values.
        EXPECT_FALSE(saved == before);
    }
    StreamClient client(&source, kCifWidth);
    MPEG2Encoder e(&client);
    setUp(e);
    e.setState(saved.data(), 224);
    ASSERT_EQ(e.encode(n, kSinglePass, nullptr, nullptr), 0);
    // Same pictures and same settings, so the state is the one thing that differs between the two
    // runs. Equal streams would mean it was ignored.
    EXPECT_FALSE(client.stream == fresh) << "the saved state changed nothing";
    EncoderStatus status;
    e.getStatus(&status);
    EXPECT_EQ(status.codedFrames, uint32_t(n)) << "the run counts its own frames from 0";
    const auto ff = EncoderTest::DecodeFramesWithFfmpeg(*folder, client.stream, kCifWidth, kCifHeight);
    ASSERT_TRUE(ff.ok) << ff.error;
    ASSERT_EQ(ff.luma.size(), size_t(n));
    // As well as the first run, within what another start of the rate
    // control gives: the bands follow the processors, and with two of them
    // the second picture of either run comes out near 36 dB.
    const auto first = EncoderTest::DecodeFramesWithFfmpeg(*folder, fresh, kCifWidth, kCifHeight);
    ASSERT_TRUE(first.ok) << first.error;
    const auto again = EncoderTest::LumaPsnrs(ff.luma, source, kCifWidth, kCifHeight);
    const auto before = EncoderTest::LumaPsnrs(first.luma, source, kCifWidth, kCifHeight);
    std::printf("  8 pictures: first run mean %.2f dB, run from the saved state mean %.2f dB\n",
                EncoderTest::Mean(before), EncoderTest::Mean(again));
    for (double psnr : again) EXPECT_GE(psnr, 35.0);
    EXPECT_GE(EncoderTest::Mean(again), EncoderTest::Mean(before) - 2.0);
}

TEST_F(CifSource, TwoPassesHandTheAnalysisOutAndBack) {
    const int n = 24;
    std::vector<std::vector<uint8_t>> source(frames->begin(), frames->begin() + n);
    // Counts the blocks the encoder takes from the client and gives back, to pin down who owns the
    // analysis at each step. A release of null is not counted, as no block changes hands.
    class CountingClient : public StreamClient {
    public:
        using StreamClient::StreamClient;
        void* allocate(uint32_t bytes) override {
            ++allocations;
            return StreamClient::allocate(bytes);
        }
        void release(void* block) override {
            if (block) ++releases;
            StreamClient::release(block);
        }
        int getFrame(uint32_t frame, FrameDescriptor* d) override {
            if (int(frame) == failAtFrame) throw M2V::Exception("no such frame");
            return StreamClient::getFrame(frame, d);
        }
        int allocations = 0, releases = 0;
        int failAtFrame = -1;
    } client(&source, kCifWidth);
    MPEG2Encoder e(&client);
    Basic(e);
    void* analysis = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(e.encode(n, kFirstOfTwoPasses, &analysis, &bytes), 0);
    EXPECT_NE(analysis, nullptr);
    // The analysis holds 60 bytes for each picture, 1440 for these 24. The single allocation
    // checked next means that the block handed out is the only memory asked of the client so far.
    EXPECT_EQ(bytes, 60u * n);
    EXPECT_EQ(client.allocations, 1);
    EXPECT_TRUE(client.stream.empty()) << "the first pass hands out no stream";
    // A second pass refused at its set-up leaves the block with the caller.
    void* const block = analysis;
    // The setter accepts this value and encode refuses it, which gives a failure before the second
    // pass has taken over the block. The caller still owns it, so the pointer is unchanged and
    // nothing is released.
    e.setMotionEstimation(0, 0, 0);
    EXPECT_THROW(e.encode(n, kSecondOfTwoPasses, &analysis, &bytes), M2V::Exception);
    EXPECT_EQ(analysis, block);
    EXPECT_EQ(client.releases, 0);
    // A usable setting is put back, and the same block then serves the pass that was refused. On
    // success the encoder releases it and clears the pointer.
    e.setMotionEstimation(2, 2, 0);
    ASSERT_EQ(e.encode(n, kSecondOfTwoPasses, &analysis, &bytes), 0);
    EXPECT_EQ(client.releases, 1);
    EXPECT_EQ(analysis, nullptr);
    for (const std::string& line : client.linesAt(0)) ADD_FAILURE() << line;
    const auto ff = EncoderTest::DecodeFramesWithFfmpeg(*folder, client.stream, kCifWidth, kCifHeight);
    ASSERT_TRUE(ff.ok) << ff.error;
    ASSERT_EQ(ff.luma.size(), size_t(n));
    for (int k = 0; k < n; ++k)
        EXPECT_GE(EncoderTest::LumaPsnr(ff.luma[k], EncoderTest::LumaOf(source[size_t(k)], kCifWidth, kCifHeight)), 33.0) << k;
    // Bytes to bits, times 25 pictures a second, over the pictures coded: 300000 bytes for 24
    // pictures would be exactly 2500000 bit/s. The result is printed and not checked.
    const double rate = double(client.stream.size()) * 8 * 25 / n;
    std::printf("  second pass: %.0f bit/s for 2500000\n", rate);

    // A second pass that fails once it has taken the block gives it back
    // and clears the caller's pointer, so the caller cannot free it again.
    ASSERT_EQ(e.encode(n, kFirstOfTwoPasses, &analysis, &bytes), 0);
    ASSERT_NE(analysis, nullptr);
    // Picture 13 lies well inside the run, so the exception comes after the pass has accepted the
    // block, unlike the refusal at set-up above.
    client.failAtFrame = 13;
    EXPECT_THROW(e.encode(n, kSecondOfTwoPasses, &analysis, &bytes), M2V::Exception);
    // The count runs over the whole test: one release from the pass that succeeded and one from
    // this failed pass.
    EXPECT_EQ(client.releases, 2);
    EXPECT_EQ(analysis, nullptr);
}

TEST_F(CifSource, MarkersStartClosedGopsAndTheIndexDescribesEachGop) {
    const int n = 24;
    std::vector<std::vector<uint8_t>> source(frames->begin(), frames->begin() + n);
    StreamClient client(&source, kCifWidth);
    {
        MPEG2Encoder e(&client);
        Basic(e);
        e.setGOP(12, 3, 0, 1);
        e.setFeatures(0x20000 | 0x40000);
        // Only the first marker has a name. Both start a GOP, but the chapter table checked at the
        // end has a single entry.
        std::vector<ChapterMarkerRecord> markers = {{0, 10, 0, -1, "Second"}, {0, 17, 0, -1, std::nullopt}};
        e.setChapterMarkers(markers.data(), 2);
        ASSERT_EQ(e.encode(n, kSinglePass, nullptr, nullptr), 0);
    }
    // GOPs of 10 (the first, closed), 7 from the marker at 10, 7 from the marker at 17.
    ASSERT_EQ(client.blocks.size(), 3u);
    // The first ten pictures end at the marker on 10, the next seven at the marker on 17, and
    // seven more reach the end at 24. Each stretch fits in one GOP of 12, so none is split.
    const uint32_t pictures[3] = {10, 7, 7}, chapter[3] = {0, 1, 1};
    // The blocks lie one after another in the stream, so this running sum is where each of them
    // starts.
    size_t offset = 0;
    for (size_t g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        const EncoderTest::ReceivedBlock& b = client.blocks[g];
        // The top five bits hold the picture count and the seven below them twice that count. The
        // first GOP therefore has 10 in the upper field and 20 in the lower.
        EXPECT_EQ(b.gopWord >> 27, pictures[g]);
        EXPECT_EQ((b.gopWord >> 20) & 0x7F, 2 * pictures[g]);
        EXPECT_EQ(b.chapterMarker, chapter[g]);
        const EncoderTest::StreamLayout layout =
            EncoderTest::ParseStream(std::vector<uint8_t>(client.stream.begin() + ptrdiff_t(offset),
                                                          client.stream.begin() + ptrdiff_t(offset + b.bytes)));
        ASSERT_TRUE(layout.ok);
        ASSERT_EQ(layout.pictures.size(), b.pictureWords.size());
        // Each picture word holds the bytes from its picture start code to
        // the next one (the last to the end of the GOP), so they add up to
        // the GOP from its first picture start code on.
        uint32_t sum = 0;
        for (size_t k = 0; k < b.pictureWords.size(); ++k) {
            // A start code is four bytes long, so its end less 4 is where it begins. The last
            // picture has no successor and runs to the end of the block.
            const size_t end = k + 1 < layout.pictures.size() ? layout.pictures[k + 1].startCodeEnd - 4 : b.bytes;
            EXPECT_EQ(b.pictureWords[k] >> 12, end - (layout.pictures[k].startCodeEnd - 4)) << k;
            sum += b.pictureWords[k] >> 12;
        }
        // The words leave out the headers before the first picture, so the sum falls short of the
        // block by just that much.
        EXPECT_EQ(sum, b.bytes - (layout.pictures[0].startCodeEnd - 4));
        EXPECT_TRUE(layout.pictures[0].gopStart);
        EXPECT_EQ(layout.pictures[0].closedGop, g == 0 || chapter[g] ? 1u : 0u);
        if (chapter[g]) {
            EXPECT_EQ(layout.pictures[0].temporalReference, 0u) << "a chapter starts on the picture shown first";
        }
        offset += b.bytes;
    }
    // One named marker: its GOP's position and time code in the chapter table.
    ASSERT_EQ(client.chapterTable.size(), 12u + 44u);
    EXPECT_EQ(std::memcmp(client.chapterTable.data(), "AFRA", 4), 0);
    // Numbers in the table are big-endian. The named chapter starts at the second GOP, so its
    // position is the size of the first block.
    EXPECT_EQ(M2X::LoadBE32(&client.chapterTable[16]), client.blocks[0].bytes);
    EXPECT_EQ(M2X::LoadBE32(&client.chapterTable[20]), 10u);  // 00:00:00:10
    // The name is stored with its length in front: 6, then the six letters.
    EXPECT_EQ(client.chapterTable[24], 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&client.chapterTable[25]), 6), "Second");
    const auto ff = EncoderTest::DecodeFramesWithFfmpeg(*folder, client.stream, kCifWidth, kCifHeight);
    ASSERT_TRUE(ff.ok) << ff.error;
    EXPECT_EQ(ff.luma.size(), size_t(n));
}

TEST_F(CifSource, TheClientsRowStrideIsAdoptedOrRefused) {
    // The same pictures in rows of 720 bytes are coded as before, after one note.
    std::vector<std::vector<uint8_t>> wide;
    // A row holds 352 pixels at two bytes each, 704 bytes. The copies keep those and add 16 bytes
    // of zero padding to each row.
    for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> f(720 * size_t(kCifHeight));
        for (int y = 0; y < kCifHeight; ++y)
            std::memcpy(&f[size_t(y) * 720], &(*frames)[size_t(k)][size_t(y) * 2 * kCifWidth], 2 * kCifWidth);
        wide.push_back(std::move(f));
    }
    class StrideClient : public StreamClient {
    public:
        using StreamClient::StreamClient;
        // The base class fills in the descriptor, and the stride is then overwritten, so the pixel
        // pointer and the row length describe the wider copy.
        int getFrame(uint32_t frame, FrameDescriptor* d) override {
            StreamClient::getFrame(frame, d);
            d->rowBytes = stride;
            return 0;
        }
        uint32_t stride = 720;
    };
    std::vector<uint8_t> narrowStream;
    {
        std::vector<std::vector<uint8_t>> narrow(frames->begin(), frames->begin() + 3);
        StreamClient client(&narrow, kCifWidth);
        MPEG2Encoder e(&client);
        Basic(e);
        ASSERT_EQ(e.encode(3, kSinglePass, nullptr, nullptr), 0);
        narrowStream = client.stream;
    }
    StrideClient client(&wide, kCifWidth);
    MPEG2Encoder e(&client);
    Basic(e);
    ASSERT_EQ(e.encode(3, kSinglePass, nullptr, nullptr), 0);
    // Three pictures were fetched with the new stride, but the note appears once, for frame 0. The
    // stride is adopted then and not announced again.
    EXPECT_EQ(client.linesAt(0), std::vector<std::string>{"Setting rowBytes to 720 (frame 0)\n"});
    // Byte equality shows that the padding never reaches the coder. A misread stride would shear
    // the picture and change the stream.
    EXPECT_TRUE(client.stream == narrowStream);
    client.stream.clear();
    // 706 is two bytes over 44 * 16. The later value, 688, is 43 * 16 and passes that rule, but is
    // 16 bytes short of the 704 a row needs.
    client.stride = 706;
    EXPECT_EQ(MessageOf([&] { e.encode(3, kSinglePass, nullptr, nullptr); }),
              "Unsupported rowBytes value (must be multiple of 16)");
    client.stride = 688;  // a multiple of 16, but shorter than a row
    EXPECT_THROW(e.encode(3, kSinglePass, nullptr, nullptr), M2V::Exception);
    // The stream was cleared after the good run, so this covers both refused runs: neither may
    // have written anything.
    EXPECT_TRUE(client.stream.empty());
}

// A cancel passes every handler of the encoder's own failures (and of the
// standard exceptions) on its way out, from whichever callback throws it.
TEST_F(CifSource, ACancelFromAnyCallbackLeavesWithoutOutputAndTheEncoderGoesOn) {
    std::vector<std::vector<uint8_t>> source(frames->begin(), frames->begin() + 6);
    for (const char* callback : {"reportProgress", "prepareFrame", "getFrame", "releaseFrame", "writeOutput"}) {
        SCOPED_TRACE(callback);
        StreamClient client(&source, kCifWidth);
        MPEG2Encoder e(&client);
        Basic(e);
        // The client is told by name which callback is to throw. Clearing the name later lets the
        // same client and encoder carry on.
        client.cancelIn = callback;
        EXPECT_THROW(e.encode(6, kSinglePass, nullptr, nullptr), M2V::UserCanceledException);
        // This holds for a cancel in writeOutput too: the block being delivered must not count as
        // received.
        EXPECT_TRUE(client.blocks.empty());
        client.cancelIn.clear();
        // After a cancel the encoder must still report an ordinary failure in the ordinary way,
        // with its own exception and message, and then code a full run.
        EXPECT_EQ(MessageOf([&] {
                      e.setMotionEstimation(0, 0, 0);
                      e.encode(6, kSinglePass, nullptr, nullptr);
                  }),
                  "MPEG2Encoder: motion estimation -e0 is not supported (pictures are coded by the kernel layer)");
        e.setMotionEstimation(2, 2, 0);
        client.blocks.clear();
        EXPECT_EQ(e.encode(6, kSinglePass, nullptr, nullptr), 0);
        // Six pictures fit in one GOP of 12, and the client receives one block for each GOP.
        EXPECT_EQ(client.blocks.size(), 1u);
    }
}

// A client whose pictures run out before the count it asked for: the run
// ends in the encoder's error, not in a short stream taken for a whole one,
// and the encoder codes the next run in full.
class ShortSourceClient : public StreamClient {
public:
    using StreamClient::StreamClient;
    // Past the last picture it gives null pixels and returns -1, while requests within the source
    // go through unchanged.
    int getFrame(uint32_t frame, M2V::FrameDescriptor* d) override {
        if (frame < frames->size()) return StreamClient::getFrame(frame, d);
        d->pixels = nullptr;
        return -1;
    }
};

TEST_F(CifSource, PicturesEndingBeforeTheCountEndTheRunInAnError) {
    std::vector<std::vector<uint8_t>> source(frames->begin(), frames->begin() + 8);
    ShortSourceClient client(&source, kCifWidth);
    MPEG2Encoder e(&client);
    Basic(e);
    EXPECT_EQ(MessageOf([&] { e.encode(12, kSinglePass, nullptr, nullptr); }), "getFrame returned no pixels");
    // The failed run may already have delivered whole GOPs, so the stream is emptied before the
    // next run to keep the decoded count to that run alone.
    client.stream.clear();
    ASSERT_EQ(e.encode(8, kSinglePass, nullptr, nullptr), 0);
    const auto ff = EncoderTest::DecodeFramesWithFfmpeg(*folder, client.stream, kCifWidth, kCifHeight);
    ASSERT_TRUE(ff.ok) << ff.error;
    EXPECT_EQ(ff.luma.size(), source.size());
}

// ---- sound ----

class SoundClient : public StreamClient {
public:
    SoundClient() : StreamClient(nullptr, 0) {}
    // The phase comes from the absolute sample number, so the 1 kHz tone runs on without a jump
    // from one request to the next, whatever their sizes. Both channels get the same 16-bit value,
    // which makes four bytes for each sample pair.
    int getAudioSamples(AudioRequest* r) override {
        ++requests;
        const uint32_t count = std::min(r->sampleCount, perRequest);
        for (uint32_t i = 0; i < count; ++i) {
            const double t = double(r->firstSample + i) / 48000;
            const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * t));
            r->buffer[2 * i] = r->buffer[2 * i + 1] = s;
        }
        r->bytesDelivered = count * 4;
        return 0;
    }
    // The most sample pairs given for one request. 23040 is twenty Layer II frames of 1152
    // samples, and a smaller value makes the deliveries short.
    uint32_t perRequest = 23040;
    int requests = 0;
};

TEST(SoundOnly, CodesLayerIIFramesAndEndsOnShortDeliveries) {
    TempFolder folder;
    for (uint32_t perRequest : {23040u, 1000u}) {
        SCOPED_TRACE(perRequest);
        SoundClient client;
        client.perRequest = perRequest;
        MPEG2Encoder e(&client);
        e.setStreamType(4);
        e.setAudioParams({48000, 2, 384000});
        ASSERT_EQ(e.encode(48000, kSinglePass, nullptr, nullptr), 0);
        // At 23040 a time, 48000 samples take three requests. The limit would catch an encoder
        // that kept asking after a short delivery instead of ending there.
        EXPECT_LT(client.requests, 10);
        ASSERT_FALSE(client.stream.empty());
        torvel::testsupport::WriteFileBytes(folder / "sound.mp2", client.stream);
        const auto probe = torvel::testsupport::RunTool({"ffprobe", "-v", "error", "-show_entries",
                                                         "stream=codec_name,sample_rate,channels", "-of",
                                                         "default=nw=1", folder / "sound.mp2"});
        EXPECT_NE(probe.out.find("codec_name=mp2"), std::string::npos) << probe.out << probe.err;
        EXPECT_NE(probe.out.find("channels=2"), std::string::npos);
        // 48000 samples make 42 whole frames; a short delivery ends the
        // sound with one frame filled up with silence.
        const size_t frames = client.stream.size() / 1152;
        // The division is by bytes: a Layer II frame at 384000 bit/s and 48000 Hz takes 144 *
        // 384000 / 48000 = 1152 bytes, the same figure as its sample count. The whole run is 48000
        // / 1152 = 41.67 frames, so the last is filled up to make 42.
        if (perRequest == 23040u) EXPECT_GE(frames, 42u);
        else EXPECT_GE(frames, 1u);
    }
    // A client that delivers nothing at all is not an error: encode returns 0, and a single line
    // at level 1 tells where the sound stopped.
    SoundClient silent;
    silent.perRequest = 0;
    MPEG2Encoder e(&silent);
    e.setStreamType(4);
    EXPECT_EQ(e.encode(48000, kSinglePass, nullptr, nullptr), 0);
    EXPECT_EQ(silent.linesAt(1), std::vector<std::string>{"MPEG encoder received no audio at sample 0 of 48000\n"});
}

}  // namespace
