// Every rate control driven by a simulated coder over 300 pictures: a
// picture of texture complexity C coded at quantiser q takes C / q bits plus
// its overhead. Each controller must keep the decoder's buffer from running
// dry and spend its budget within the accuracy setting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "encoder/bitstream/Headers.h"
#include "encoder/context/GopPlan.h"
#include "encoder/context/SettingsCopy.h"
#include "encoder/ratectl/BuiltInRateControl.h"
#include "encoder/ratectl/CBRatectl.h"
#include "encoder/ratectl/CCBRatectl.h"
#include "encoder/ratectl/SecondPassQuant.h"
#include "encoder/ratectl/VbrAnalysis.h"
#include "encoder/tests/EngineFixture.h"
#include "encoder/tests/VbvCheck.h"

namespace {

// A multiple of kGop, so the 300 pictures fall into 20 whole GOPs and no run ends on a shortened
// one.
constexpr uint32_t kPictures = 300;
constexpr uint32_t kGop = 15;
// Bits a picture costs whatever its quantiser, so even the coarsest quantiser can't bring a
// picture below this.
constexpr double kOverheadBits = 2500;
// Serves twice: as the accuracy setting handed to the encoder and as the tolerance of
// ExpectBudget, so the controllers are held to the figure they were given.
constexpr double kAccuracy = 0.05;

// Texture complexity (bits x quantiser) of a display frame: a slow swell and
// a busy scene from frame 150 to 179.
double Complexity(uint32_t frame, int type) {
    const double base = type == 1 ? 3.2e6 : type == 2 ? 1.2e6 : 0.64e6;
    // The swell has a period of 90 frames and moves the factor between 0.6 and 1.4; the busy scene
    // adds 0.8 on top of it.
    double m = 1 + 0.4 * std::sin(2 * M_PI * frame / 90.0);
    if (frame >= 150 && frame < 180) m += 0.8;
    return base * m;
}

// One accepted picture. Refused attempts leave no entry, so the log's length equals the number of
// pictures finished. decodeTicks counts at 90000 a second.
struct PictureLog {
    double bits;
    double decodeTicks;
    uint32_t vbvDelay;
};

// Holds the simulated coder. A test calls Prepare, sets up its controller, lets one of the Run
// functions fill the log through RunGops, and then has the Expect functions replay that log
// against a buffer model and the budget.
class RateSimulation : public EncoderTest::EngineTest {
protected:
    // Has to come before a controller is built or InitParams is called, since both work from the
    // context that copySettings fills. Calling it again starts a new run: the picture count goes
    // back to 0 and the log is emptied.
    void Prepare(int mode) {
        M2V::EncoderSettings s;
        s.frameRateIndex = 4;
        s.videoFormat = 2;
        s.rateCtlMode = mode;
        s.bitRateAccuracy = kAccuracy;
        M2X::copySettings(ctx(), s);
        ctx().totalFrames = kPictures;
        ctx().workerCount = 2;
        ctx().codedFrames = 0;
        M2X::allocOutputBuffer(ctx(), 8 << 20);
        log.clear();
    }
    double MacroblockCount() { return double(ctx().mbWidth) * ctx().mbHeight2; }
    // Bits the average rate delivers while all kPictures are shown; at 5 Mbit/s and 29.97 pictures
    // a second that would be about 50 million. It doesn't look at the log, so a log with missing
    // pictures would seem to underspend.
    double Budget() { return kPictures * ctx().avgBitRate / ctx().displayRate; }
    double Spent() {
        double total = 0;
        for (const PictureLog& p : log) total += p.bits;
        return total;
    }
    void Emit(double bits) {
        for (int64_t words = int64_t(bits) / 32; words > 0; --words) ctx().out.putBits(0, 32);
        if (int(bits) % 32) ctx().out.putBits(0, int(bits) % 32);
    }
    M2X::RCInitParams InitParams() {
        M2X::RCInitParams p;
        p.historyLength = kPictures;
        p.bitRate = float(ctx().avgBitRate);
        p.vbvBufferSizeValue = int32_t(ctx().vbvBufferSize);
        p.frameRate = float(ctx().displayRate);
        p.maxBitRate = float(ctx().maxBitRate);
        p.width = 720, p.height = 480;
        return p;
    }
    // The GOP loop: headers for each I picture, then code(type, frame) per picture.
    template <typename StartGop, typename Code>
    void RunGops(M2X::RCBase& rc, StartGop startGop, Code code) {
        M2X::GopPlan plan;
        for (uint32_t start = 0; start < kPictures; start += kGop) {
            // PlannedRateStaysInsideTheBufferAndOnBudget builds its plans with these same
            // arguments; the two must stay alike, or the pictures coded would not be the ones
            // loaded into the controller.
            plan.build({kGop, 3, 1, 0}, start);
            ctx().gopSize = kGop;
            // The writer starts over with each GOP, so bit positions can only be compared within
            // one GOP.
            ctx().out.rewind();
            for (uint32_t i = 0; i < plan.count; ++i) {
                const M2X::GopEntry e = plan.entries[i];
                ctx().pictureCodingType = e.type;
                // Entries come in coding order, while the temporal reference is the picture's
                // place in display order within its GOP.
                ctx().temporalReference = e.displayFrame - start;
                ctx().qScaleType = 0, ctx().qScaleMin = 2, ctx().qScaleMax = 62;
                ctx().bitsAtPictureStart = ctx().out.bitPosition();
                rc.markPictureStart();
                if (e.type == 1) {
                    const uint64_t before = ctx().out.bitPosition();
                    startGop(plan);
                    M2X::writeSequenceHeader(ctx());
                    M2X::writeSequenceExtension(ctx());
                    M2X::writeGopHeader(ctx(), 1, 0);
                    ctx().out.alignToByte();
                    ctx().pictureBits = uint32_t(ctx().out.bitPosition() - before);
                }
                code(e.type, e.displayFrame);
                // Advances after the callback, so during the callback it is the zero-based index
                // of the picture being coded.
                ++ctx().codedFrames;
            }
        }
    }
    void Header(M2X::RCBase& rc) {
        M2X::writePictureHeader(ctx(), &rc);
        M2X::writePictureCodingExtension(ctx());
    }

    // Modes 4 and 5: the object decides; extraAttempts re-writes each
    // picture's headers as refused attempts would.
    void RunConstantRate(M2X::CBRatectl& rc, int extraAttempts = 0) {
        RunGops(
            rc, [&](const M2X::GopPlan& plan) { rc.startGOP(plan, 0); },
            [&](int type, uint32_t frame) {
                rc.startPicture();
                // Taken after startPicture and after the GOP headers. Putting this copy back
                // returns the writer to the start of the picture, so a refused attempt adds
                // nothing to the measured size.
                const M2X::BitWriter saved = ctx().out;
                for (int extra = 0; extra < extraAttempts; ++extra) {
                    Header(rc);
                    ctx().out = saved;
                }
                for (int attempt = 0;; ++attempt) {
                    // In a lambda a fatal assertion only leaves the lambda, so the GOP loop goes
                    // on. The picture then has no log entry, and the caller's check of the log
                    // size stops the test.
                    ASSERT_LT(attempt, 40) << "no end to the attempts";
                    ctx().out = saved;
                    Header(rc);
                    rc.noteAnalysis();
                    // Each worker reports the same activity, 400. The picture is then treated as
                    // coded at the mean of the workers' slice quantisers.
                    for (int w = 0; w < ctx().workerCount; ++w) rc.computeSliceQuant(400, w);
                    double q = 0;
                    for (int w = 0; w < ctx().workerCount; ++w) q += ctx().sliceQuant[w];
                    q /= ctx().workerCount;
                    const double texture = std::floor(Complexity(frame, type) / q);
                    Emit(kOverheadBits + texture);
                    // The sum over all macroblocks as if each had used the mean quantiser. It and
                    // textureBits are set before checkPicture, as they describe the attempt being
                    // judged.
                    ctx().quantSum = q * MacroblockCount();
                    ctx().textureBits = uint32_t(texture);
                    // checkPicture may write stuffing, so the position is noted first; what the
                    // writer has moved on by afterwards is added to the picture's size.
                    const uint64_t start = ctx().out.bitPosition();
                    const int32_t bits = int32_t(start - ctx().bitsAtPictureStart);
                    if (rc.checkPicture(bits, int32_t(q + 0.5), 1)) {
                        const int32_t all = bits + int32_t(ctx().out.bitPosition() - start);  // with stuffing
                        rc.endPicture(all);
                        log.push_back({double(all), ctx().timing.decodeTicks, ctx().timing.vbvDelay});
                        return;
                    }
                }
            });
    }

    // The decoder's buffer at a constant rate: never empty, never above its size.
    void ExpectConstantRateBuffer(double start) {
        const double size = ctx().vbvBufferBits, rate = ctx().avgBitRate;
        double fullness = start;
        for (size_t i = 0; i < log.size(); ++i) {
            ASSERT_GE(fullness - log[i].bits, 0) << "underflow at picture " << i;
            // The refill lasts until the next picture's decode time: 3003 ticks at 5 Mbit/s bring
            // 166833 bits. The last picture has no successor, so nothing is added after it.
            const double interval = i + 1 < log.size() ? (log[i + 1].decodeTicks - log[i].decodeTicks) / 90000 : 0;
            fullness = fullness - log[i].bits + rate * interval;
            // The 0.1 percent of slack applies only to the top of the buffer; the underflow check
            // above has none.
            ASSERT_LE(fullness, size * 1.001) << "overflow after picture " << i;
        }
    }

    // The built-in control (modes 1 and 2): TM5 start quantiser, the anchors for the limits.
    void RunBuiltIn(M2X::CBRatectl& rc) {
        RunGops(
            rc, [&](const M2X::GopPlan& plan) { M2X::rcInitGOP(ctx(), plan, 0); },
            [&](int type, uint32_t frame) {
                M2X::setPictureLimits(ctx());
                const uint64_t start = ctx().out.bitPosition();
                Header(rc);
                M2X::rcInitPicture(ctx());
                // Mode 1 replaces this value in its first row; the other mode codes the whole
                // picture with it.
                int32_t q = M2X::rcStartQuant(ctx());
                double texture = 0;
                if (ctx().rateCtlMode == 1) {
                    // The macroblock coder follows the virtual buffer row by row.
                    const int rows = int(ctx().mbHeight2);
                    const double rowComplexity = Complexity(frame, type) / rows;
                    ctx().quantSum = 0;
                    for (int row = 0; row < rows; ++row) {
                        // Virtual buffer fullness: the fullness at the picture's start, plus the
                        // bits spent so far, less the share of the target due for the rows already
                        // done. Spending ahead of the target raises it, and with it the quantiser.
                        const double d = ctx().bufferNow + (kOverheadBits + texture) -
                                         ctx().pictureTarget * row / rows;
                        // A fullness of half the reaction parameter gives floor(15.5 + 0.5) = 16,
                        // so quantiser 32. Zero or less is clamped to 2, and a fullness at or
                        // above the reaction parameter gives 62.
                        q = std::clamp(2 * int32_t(std::floor(d * 31 / ctx().reactionParameter + 0.5)), 2, 62);
                        texture += std::floor(rowComplexity / q);
                        ctx().quantSum += double(q) * ctx().mbWidth;
                    }
                } else {
                    texture = std::floor(Complexity(frame, type) / q);
                    ctx().quantSum = double(q) * MacroblockCount();
                }
                Emit(kOverheadBits + texture);
                ctx().textureBits = uint32_t(texture);
                // Gives every macroblock the same activity while keeping the vector's size. It
                // stands before rcUpdatePicture, with the picture's other statistics.
                ctx().analysis.mbActivity.assign(ctx().analysis.mbActivity.size(), 400.0f);
                M2X::rcUpdatePicture(ctx());
                M2X::markPictureEnd(ctx());
                // Measured after markPictureEnd, so anything written there is counted too.
                const double bits = double(ctx().out.bitPosition() - start) + (type == 1 ? ctx().pictureBits : 0);
                if (type != 3) {
                    // The older value must be saved before the newer one is overwritten. B
                    // pictures are left out because they are not anchors.
                    ctx().anchorBitsOlder = ctx().anchorBitsNewer;
                    ctx().anchorBitsNewer = int32_t(bits);
                }
                log.push_back({bits, ctx().timing.decodeTicks, ctx().timing.vbvDelay});
            });
    }

    // A variable-rate buffer filled at the maximum rate, capped at its size.
    void ExpectVariableRateBuffer() {
        // Starts full and refills by one frame period at the maximum rate. Delivery stops at the
        // top, so only underflow can fail here.
        const double size = ctx().vbvBufferBits, rate = ctx().maxBitRate;
        double fullness = size;
        for (size_t i = 0; i < log.size(); ++i) {
            ASSERT_GE(fullness - log[i].bits, 0) << "underflow at picture " << i;
            fullness = std::min(fullness - log[i].bits + rate / ctx().frameRate, size);
        }
    }

    // Needs the complete log of kPictures, since Budget covers them all. A ratio of 1.04 passes
    // and 1.06 fails; the printed figure shows how near a passing run came.
    void ExpectBudget(const char* what) {
        const double ratio = Spent() / Budget();
        std::printf("%s: spent %.4f of the budget\n", what, ratio);
        EXPECT_NEAR(ratio, 1.0, kAccuracy) << what;
    }

    std::vector<PictureLog> log;
};

TEST_F(RateSimulation, ConstantRateStaysInsideTheBufferAndOnBudget) {
    Prepare(4);
    M2X::CBRatectl rc(ctx());
    rc.init(InitParams());
    rc.startSequence();
    RunConstantRate(rc);
    ASSERT_EQ(log.size(), kPictures);
    // The start fullness is not read from the controller: 0.8 of the buffer has to agree with
    // where mode 4 starts, or the replay drifts from its decode times.
    ExpectConstantRateBuffer(0.8 * ctx().vbvBufferBits);
    ExpectBudget("mode 4");
    // In MPEG-2 a vbv_delay of 0xFFFF signals a variable rate, so a constant-rate stream must stay
    // below it.
    for (const PictureLog& p : log) EXPECT_LT(p.vbvDelay, 0xFFFFu);
}

// Long constant-rate runs, the buffer followed by the independent model of
// VbvCheck.h: decode times from the picture count alone, each coded
// vbv_delay checked against them. The content swings each minute from a
// still stretch (the smallest pictures fall short of the rate, so the buffer
// rides at its top on stuffing) through normal pictures to a hard stretch.
struct LongRun {
    // The name is only printed. pictures should be a multiple of kGop, because whole GOPs are
    // coded and the test expects exactly this many.
    const char* name;
    uint32_t videoFormat, width, height, bitRate, pictures;
};

class LongConstantRate : public RateSimulation, public testing::WithParamInterface<LongRun> {};

// Runs its own loop in place of RunGops, because it counts the picture data without writing it and
// records positions in the whole stream for the checker.
TEST_P(LongConstantRate, CodedDelaysFollowTheDecodeTimesAndTheBufferHolds) {
    const LongRun& run = GetParam();
    M2V::EncoderSettings s;
    s.frameRateIndex = 3;
    s.videoFormat = run.videoFormat;
    s.width = run.width, s.height = run.height;
    s.avgBitRate = s.maxBitRate = run.bitRate;
    s.rateCtlMode = 4;
    M2X::copySettings(ctx(), s);
    ctx().totalFrames = run.pictures;
    ctx().workerCount = 2;
    ctx().codedFrames = 0;
    M2X::allocOutputBuffer(ctx(), 1 << 20);
    M2X::CBRatectl rc(ctx());
    M2X::RCInitParams p = InitParams();
    p.historyLength = int32_t(run.pictures);
    rc.init(p);
    rc.startSequence();

    // Complexity against the 720x480 pictures of Complexity() at 5 Mbit/s.
    const double scale = double(run.bitRate) / ctx().displayRate / (5e6 / 29.97);
    auto complexity = [&](uint32_t frame, int type) {
        // Counts frames, not seconds: 1500 make a minute at 25 pictures a second. Frames 0 to 299
        // are still, 300 to 1199 normal and 1200 to 1499 hard, then it repeats.
        const uint32_t second = frame % 1500;
        const double stretch = second < 300 ? 0.01 : second < 1200 ? 1.0 : 2.5;
        return Complexity(frame, type) * scale * stretch;
    };
    std::vector<EncoderTest::BufferPicture> pictures;
    uint64_t stream = 0;  // bits of the stream so far
    M2X::GopPlan plan;
    for (uint32_t start = 0; start < run.pictures; start += kGop) {
        plan.build({kGop, 3, 1, 0}, start);
        for (uint32_t i = 0; i < plan.count; ++i) {
            const M2X::GopEntry e = plan.entries[i];
            // Only the headers are written; the pictures' data is counted.
            ctx().out.rewind();
            ctx().pictureCodingType = e.type;
            ctx().temporalReference = e.displayFrame - start;
            ctx().qScaleType = 0, ctx().qScaleMin = 2, ctx().qScaleMax = 62;
            ctx().bitsAtPictureStart = ctx().out.bitPosition();
            rc.markPictureStart();
            // Cleared for each picture, because startCodeEnd below adds it whatever the type.
            ctx().pictureBits = 0;
            if (e.type == 1) {
                rc.startGOP(plan, 0);
                M2X::writeSequenceHeader(ctx());
                M2X::writeSequenceExtension(ctx());
                M2X::writeGopHeader(ctx(), 1, 0);
                ctx().out.alignToByte();
                // The writer was rewound for this picture, so its position is the size of the
                // sequence and GOP headers.
                ctx().pictureBits = uint32_t(ctx().out.bitPosition());
            }
            EncoderTest::BufferPicture b;
            b.firstBit = stream;
            // vbv_delay counts from the end of the picture start code, which is 32 bits long and
            // follows any GOP headers. A P picture beginning at bit 1000000 gives 1000032.
            b.startCodeEnd = stream + ctx().pictureBits + 32;
            b.anchor = e.type != 3;
            rc.startPicture();
            const M2X::BitWriter saved = ctx().out;
            for (int attempt = 0;; ++attempt) {
                ASSERT_LT(attempt, 40) << "no end to the attempts";
                ctx().out = saved;
                Header(rc);
                ctx().out.alignToByte();
                rc.noteAnalysis();
                for (int w = 0; w < ctx().workerCount; ++w) rc.computeSliceQuant(400, w);
                double q = 0;
                for (int w = 0; w < ctx().workerCount; ++w) q += ctx().sliceQuant[w];
                q /= ctx().workerCount;
                const double texture = 8 * std::floor(complexity(e.displayFrame, e.type) / q / 8);
                ctx().quantSum = q * MacroblockCount();
                ctx().textureBits = uint32_t(texture);
                const uint64_t headers = ctx().out.bitPosition();
                // Overhead and texture are added by arithmetic, so this must be the size that
                // would have been written; the controller judges and books the picture by it.
                const int32_t bits = int32_t(double(headers) + kOverheadBits + texture);
                if (rc.checkPicture(bits, int32_t(q + 0.5), 1)) {
                    const int32_t all = bits + int32_t(ctx().out.bitPosition() - headers);  // with stuffing
                    rc.endPicture(all);
                    b.vbvDelay = ctx().timing.vbvDelay;
                    // Moves on only for an accepted picture and includes its stuffing, so the next
                    // picture's firstBit equals this one's endBit.
                    stream += uint64_t(all);
                    b.endBit = stream;
                    break;
                }
            }
            pictures.push_back(b);
            ++ctx().codedFrames;
        }
    }
    ASSERT_EQ(pictures.size(), run.pictures);
    // The checker gets the rate, the buffer size, the frame rate and the stream positions, but not
    // the controller's decode times, so an error in those can't hide itself.
    const EncoderTest::VbvReport vbv = EncoderTest::CheckConstantRate(
        pictures, ctx().avgBitRate, double(ctx().vbvBufferBits), ctx().frameRate, stream);
    EXPECT_TRUE(vbv.ok) << vbv.error;
    std::printf("%s: buffer %.0f..%.0f of %u bits\n", run.name, vbv.lowestFullness, vbv.highestFullness,
                ctx().vbvBufferBits);
}

INSTANTIATE_TEST_SUITE_P(TenMinutesAndThreeThousandPictures, LongConstantRate,
                         testing::Values(LongRun{"1440x1080 at 25 Mbit/s, 15000 pictures", 16, 1440, 1080, 25000000, 15000},
                                         LongRun{"720x576 at 8 Mbit/s, 3000 pictures", 1, 720, 576, 8000000, 3000}),
                         [](const testing::TestParamInfo<LongRun>& info) {
                             // GoogleTest needs a distinct name for each parameter, so a third run
                             // needs a name of its own here.
                             return info.index == 0 ? std::string("Hdv1080i") : std::string("Sd576i");
                         });

TEST_F(RateSimulation, PlannedRateStaysInsideTheBufferAndOnBudget) {
    Prepare(5);
    M2X::CCBRatectl rc(ctx());
    M2X::RCInitParams p = InitParams();
    // Start and end fullness are equal, so the plan has to spend what arrives. The replay below
    // starts from this same value.
    p.vbvStart = p.vbvEnd = float(ctx().vbvBufferSize) * 8192;
    rc.init(p);
    M2X::GopPlan plan;
    for (uint32_t start = 0; start < kPictures; start += kGop) {
        plan.build({kGop, 3, 1, 0}, start);
        // Every GOP is loaded before startSequence, so the controller has the whole run in hand
        // before the first picture.
        rc.loadPlan(plan, int32_t(start));
    }
    rc.startSequence();
    RunConstantRate(rc);
    ASSERT_EQ(log.size(), kPictures);
    ExpectConstantRateBuffer(p.vbvStart);
    ExpectBudget("mode 5");
}

// Codes the same pictures twice, the second time writing two extra sets of headers per picture.
// Any timing state that advanced with each header written would make the two logs differ.
TEST_F(RateSimulation, RefusedAttemptsLeaveDecodeTimesUnchanged) {
    Prepare(4);
    auto run = [&](int extraAttempts) {
        M2X::CBRatectl rc(ctx());
        rc.init(InitParams());
        rc.startSequence();
        RunConstantRate(rc, extraAttempts);
        std::vector<PictureLog> out = log;
        log.clear();
        return out;
    };
    const std::vector<PictureLog> once = run(0);
    // Brings the context back to the first run's starting state; without it the picture count
    // would carry on from 300.
    Prepare(4);
    const std::vector<PictureLog> thrice = run(2);
    ASSERT_EQ(once.size(), thrice.size());
    for (size_t i = 0; i < once.size(); ++i) {
        // Exact equality is meant, even for floating-point values: both runs should do the same
        // arithmetic on the same inputs.
        ASSERT_EQ(once[i].decodeTicks, thrice[i].decodeTicks) << i;
        ASSERT_EQ(once[i].vbvDelay, thrice[i].vbvDelay) << i;
        ASSERT_EQ(once[i].bits, thrice[i].bits) << i;
    }
}

TEST_F(RateSimulation, BuiltInControlKeepsTheVariableRateBufferAndTheBudget) {
    Prepare(1);
    // Here the object only marks picture starts and is passed to the header writer; the rcInit
    // family of functions chooses the quantisers.
    M2X::CBRatectl rc(ctx());
    rc.init(InitParams());
    M2X::rcInit(ctx());
    RunBuiltIn(rc);
    ASSERT_EQ(log.size(), kPictures);
    for (const PictureLog& p : log) ASSERT_EQ(p.vbvDelay, 0xFFFFu);
    ExpectVariableRateBuffer();
    ExpectBudget("mode 1");
}

TEST_F(RateSimulation, TwoPassesPlanAndFollowTheBudget) {
    // Pass 1: the analysis controller, every picture recorded.
    Prepare(3);
    ctx().whichPass = 1;
    // Changed after Prepare has copied the settings for mode 3. RunBuiltIn reads this value and so
    // codes each picture with a single quantiser.
    ctx().rateCtlMode = 2;
    ctx().feature2 = 0;
    M2X::startVbrAnalysis(ctx().analysis, kPictures, float(ctx().avgBitRate), ctx().vbvBufferSize,
                          float(ctx().displayRate), float(ctx().maxBitRate), nullptr, 0, 720, 480,
                          int32_t(ctx().qScaleMode));
    {
        M2X::CBRatectl rc(ctx());
        rc.init(InitParams());
        M2X::rcInit(ctx());
        RunBuiltIn(rc);
    }
    const double firstPass = Spent() / Budget();
    std::printf("pass 1: spent %.4f of the budget\n", firstPass);
    M2X::analyseVbr(ctx().analysis);
    M2X::PictureRecord* block = nullptr;
    uint32_t bytes = 0;
    M2X::exportVbrHistory(ctx().analysis, &block, &bytes);
    // One record of 60 bytes per picture, 18000 in all. A change in the record's size shows up
    // here.
    ASSERT_EQ(bytes, kPictures * 60);
    double planned = 0;
    for (uint32_t i = 0; i < kPictures; ++i) planned += block[i].plannedSize;
    // Tighter than the 5 percent allowed for spending, because this checks the plan alone, before
    // any picture is coded from it.
    EXPECT_NEAR(planned / Budget(), 1.0, 0.02) << "the plan spends the budget";

    // Pass 2: the plan, the model and the second pass's own VBV check.
    Prepare(3);
    ctx().whichPass = 2;
    // This time the first pass's records go in, where the first pass gave a null pointer and size
    // 0.
    M2X::startVbrAnalysis(ctx().analysis, kPictures, float(ctx().avgBitRate), ctx().vbvBufferSize,
                          float(ctx().displayRate), float(ctx().maxBitRate), block, bytes, 720, 480,
                          int32_t(ctx().qScaleMode));
    M2X::resetSecondPassModel(ctx());
    M2X::RCSequenceInfo& a = ctx().analysis;
    int underflows = 0;
    M2X::CBRatectl rc(ctx());
    rc.init(InitParams());
    RunGops(
        rc, [&](const M2X::GopPlan& plan) { M2X::rcInitGOP(ctx(), plan, 0); },
        [&](int type, uint32_t frame) {
            M2X::chooseSecondPassQuant(ctx());
            const M2X::BitWriter saved = ctx().out;
            const uint8_t filterA = ctx().filterA;
            for (ctx().reencodeCount = 0;; ++ctx().reencodeCount) {
                ctx().out = saved;
                const uint64_t start = ctx().out.bitPosition();
                Header(rc);
                // pictureQuant may climb past the limit over the retries, but the coding quantiser
                // stops at qScaleMax; from there a further attempt gets no smaller.
                const int32_t q = std::clamp(ctx().pictureQuant, int32_t(ctx().qScaleMin), int32_t(ctx().qScaleMax));
                const double texture = std::floor(Complexity(frame, type) / q);
                Emit(kOverheadBits + texture);
                ctx().quantSum = double(q) * MacroblockCount();
                ctx().textureBits = uint32_t(texture);
                const double bits = double(ctx().out.bitPosition() - start) + (type == 1 ? ctx().pictureBits : 0);
                const M2X::PictureRecord& r = a.history[ctx().codedFrames];
                // Refuses a picture that would leave less than 512 bits in the buffer. Once
                // vbvRetry is set, it also refuses one more than 5 percent over target: with a
                // target of 100000, a retry of 106000 is refused even if it fits.
                const bool refuse = bits + 512 > a.vbvFullness ||
                                    (a.vbvRetry && (bits - ctx().pictureTarget) / ctx().pictureTarget > 0.05 &&
                                     ctx().reencodeCount < 30);
                // The eleventh attempt is taken whatever its size, after at most ten raises of 2.
                // That ends the loop, and a picture that still doesn't fit is counted as an
                // underflow.
                if (!refuse || ctx().reencodeCount >= 10) {
                    a.vbvRetry = 0;
                    // The order matters: underflow and the low mark are tested after the picture
                    // leaves but before the refill. From 1000000, a picture of 200000 and a refill
                    // of 166833 end at 966833, so vbvRising is false.
                    const double old = std::trunc(a.vbvFullness);
                    a.vbvFullness -= bits;
                    if (a.vbvFullness < 0) ++underflows;
                    a.vbvState = a.vbvFullness < a.vbvLow ? 1 : 0;
                    a.vbvFullness += std::trunc(a.arrivalRate * r.interval);
                    a.vbvFullness = std::min(a.vbvFullness, double(a.vbvBufferSize));
                    a.vbvRising = old <= a.vbvFullness;
                    log.push_back({bits, 0, 0});
                    break;
                }
                a.vbvRetry = 1;
                ctx().pictureQuant += 2;
            }
            // Put back before the model is updated, so the model sees the value that stood before
            // the attempts.
            ctx().filterA = filterA;
            M2X::updateSecondPassModel(ctx());
        });
    // Comes after the last use of the history records and before the check that the client got
    // exactly one release.
    M2X::releaseVbrAnalysis(ctx().analysis);
    EXPECT_EQ(underflows, 0);
    ASSERT_EQ(log.size(), kPictures);
    ExpectBudget("two-pass, pass 2");
    EXPECT_EQ(client.releases, 1) << "the analysis block goes back to the client";
}

}  // namespace
