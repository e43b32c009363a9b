// A closed GOP (I B B P B B P) of moving, textured pictures through the
// picture jobs: intake, motion search with each method, smoothing, the P and
// B decisions (or the rate-distortion decision), transform, the slice coders
// and reconstruction. ffmpeg and mpeg2dec must decode every picture; anchors
// must match the encoder's own reconstruction; the quality must stay above a
// floor, printed beside ffmpeg's own MPEG-2 encoder at the same size.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "DecoderCheck.h"
#include "MotionFixture.h"
#include "TestTables.h"
#include "encoder/bitstream/Headers.h"
#include "encoder/coding/SliceCoder.h"
#include "encoder/decide/RateDistortion.h"
#include "encoder/intake/PictureIntake.h"
#include "encoder/motion/MotionJobs.h"
#include "encoder/transform/TransformJobs.h"
#include "testsupport/FileBytes.h"
#include "testsupport/ToolRunner.h"

namespace gop_coding {

using EncoderTest::Moved;
using EncoderTest::Texture;

// C and R count macroblocks across and down: 352 / 16 = 22 and 288 / 16 = 18, so N is 396. Both
// sizes must stay multiples of 16, because the per-macroblock arrays and the strip layout have no
// room for a partial macroblock.
constexpr int kWidth = 352, kHeight = 288, C = kWidth / 16, R = kHeight / 16, N = C * R;
// The count is tied to the coded order below, to the k % 3 rule in encode() and to the -g 7 -bf 2
// options in PrintPeer(). Changing it means changing all of them.
constexpr int kFrames = 7;
// Coded order of the GOP and each picture's type.
constexpr int kCodedOrder[kFrames] = {0, 3, 1, 2, 6, 4, 5};
// Picture quantisers of I, P and B pictures, halved (the scales are about 12, 14, 16).
constexpr int kHalfScale[3] = {6, 7, 8};

// Display frame k: the scene pans by (2.5, 1) samples a frame, and a block
// of other content crosses it the other way.
// Each frame has a little noise of its own, as a camera's pictures have.
int Detailed(int x, int y) { return EncoderTest::DetailedTexture(x, y, 2.5); }

int Luma(int k, int x, int y) {
    // The noise depends only on frame and position, so repeated calls for one sample agree and the
    // source can be rebuilt later for the quality check. The sum stays near 40 million at most,
    // well inside int, and the multiplication further down wraps harmlessly because h is unsigned.
    uint32_t h = static_cast<uint32_t>(x * 7919 + y * 104729 + k * 1299709);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    // The remainder is 0 to 6, so the noise runs from -3 to 3.
    const int noise = static_cast<int>((h >> 15) % 7) - 3;
    // The object is an 80x80 square whose left edge moves 3 samples left and whose top edge moves
    // 2 down with each frame. At k = 6 it covers x 102 to 181 and y 108 to 187, still well inside
    // the picture.
    const bool object = x >= 120 - 3 * k && x < 200 - 3 * k && y >= 96 + 2 * k && y < 176 + 2 * k;
    // Adding 3k and taking off 2k fixes the texture to the moving square. Its left edge reads
    // column 1020 in every frame: 120 + 900 at k = 0, and 114 + 6 + 900 at k = 2.
    if (object) return Detailed(x + 3 * k + 900, y - 2 * k + 500) + noise;
    return Moved(Detailed, x, y, 5 * k, 2 * k) + noise;
}

std::vector<uint8_t> SourceFrame(int k) {  // packed 4:2:2, Cb Y0 Cr Y1
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Each sample takes two bytes, chroma first and then luma. Even columns carry Cb and
            // odd ones Cr, so the width must be even for the pairs to be complete.
            uint8_t* p = &frame[(static_cast<size_t>(y) * kWidth + x) * 2];
            p[1] = static_cast<uint8_t>(std::clamp(Luma(k, x, y), 0, 255));
            // Cr stays within 88 to 168 and Cb within 98 to 158, so unlike luma they need no
            // clamp. Cr drifts sideways and Cb downwards, which gives the chroma motion of its
            // own.
            p[0] = static_cast<uint8_t>((x & 1) ? 128 + 40 * std::sin((x + 3 * k) / 31.0) : 128 + 30 * std::cos((y - k) / 23.0));
        }
    return frame;
}

// Must give the same clamped values as the luma bytes of SourceFrame(), because decoded pictures
// are measured against this plane. It is in raster order, not in strips.
std::vector<uint8_t> SourceLuma(int k) {
    std::vector<uint8_t> luma(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) luma[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(std::clamp(Luma(k, x, y), 0, 255));
    return luma;
}

struct Settings {
    const char* name;
    int method;
    // 1 stands for field vectors in P pictures only and 2 for P and B pictures. decisionArgs()
    // switches its two field flags on for 2 alone.
    uint32_t fieldMotion;
    bool smoothing, rateDistortion;
    double floor;     // luminance PSNR of every decoded picture against its source, dB
    size_t maxBytes;  // at the fixed quantisers a poorer prediction shows as size
};

// A picture in the strip layout with its measurements and coarse planes.
struct Picture {
    std::vector<uint8_t> luma = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight);
    // Half the luma size holds both 4:2:0 chroma planes. The initialiser reads luma.size(), so
    // luma must stay declared before chroma.
    std::vector<uint8_t> chroma = std::vector<uint8_t>(luma.size() / 2);
    std::vector<M2V::ActivityRecord> activity = std::vector<M2V::ActivityRecord>(N);
    std::vector<uint8_t> coarseFrame, coarseField;
    uint32_t averageActivity = 0;

    // Call this once luma is complete. Source pictures need the coarse planes for their own
    // search, and reconstructed anchors need them because later pictures search in them; until
    // then both vectors are empty.
    void decimate() {
        const size_t size = static_cast<size_t>(M2V::DecimatedStride(kWidth)) * (kHeight / 4);
        coarseFrame.assign(size, 0);
        coarseField.assign(size, 0);
        M2V::DecimateLuma({luma.data(), coarseFrame.data(), coarseField.data(), kHeight, kWidth, 0, R});
    }
};

// Codes the whole GOP into one buffer. A picture goes through intake, motion search and decision,
// transform and slice coding, and the stages hand their results on through the member arrays,
// which the next picture overwrites. Only the reconstructed anchors are kept. The context writes
// the headers and the slice jobs write the macroblocks, so the bit position passes back and forth
// between them.
class GopCoder {
public:
    explicit GopCoder(const Settings& s) : s_(s), stream_(1 << 20) {
        ctx_.horizontalSize = kWidth;
        ctx_.verticalSize = kHeight;
        ctx_.aspectRatioCode = 2;
        ctx_.frameRateCode = 3;
        // The sequence header counts the bit rate in units of 400 bit/s, so 5 Mbit/s is stored as
        // 12500.
        ctx_.bitRateValue = 5000000 / 400;
        ctx_.vbvBufferSize = 112;
        ctx_.profile = 4;
        ctx_.level = 8;
        ctx_.chromaFormat = 1;
        ctx_.intraDcPrecision = 1;
        ctx_.pictureStructure = 3;
        ctx_.topFieldFirst = 1;
        // The limit is set short of the real end of the buffer by kStreamBufferSlack bytes.
        // stream_ must not be resized after this, since the writer holds a pointer into it.
        ctx_.out.reset(stream_.data(), stream_.size() - M2V::kStreamBufferSlack);
        M2X::writeSequenceHeader(ctx_);
        M2X::writeSequenceExtension(ctx_);
        M2X::writeGopHeader(ctx_, 1, 1 << 12);
    }

    std::vector<uint8_t> encode() {
        for (int k : kCodedOrder) {
            Picture p = Intake(SourceFrame(k));
            const int type = k == 0 ? 1 : (k % 3 == 0 ? 2 : 3);
            if (type == 3) codeB(p, k);
            else codeAnchor(p, k, type);
        }
        M2X::writeSequenceEnd(ctx_);
        // Flushing comes before byteCount() is read, so that bits still waiting in the bit word
        // are part of the returned stream.
        ctx_.out.flush();
        return std::vector<uint8_t>(stream_.begin(), stream_.begin() + static_cast<ptrdiff_t>(ctx_.out.byteCount()));
    }

    // The encoder's own reconstruction of an anchor, in raster order.
    std::vector<uint8_t> reconstruction(int display) const {
        // Only anchors are stored, and at() throws for a B picture, so ask anchor() first.
        const Picture& p = reconstructed_.at(display);
        std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight);
        // Luma is stored in strips 16 samples wide and the full picture high. Sample (20, 3) is in
        // strip 1, at 1 x 16 x 288 + 16 x 3 + 4 = 4660.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                out[static_cast<size_t>(y) * kWidth + x] = p.luma[static_cast<size_t>(x / 16) * 16 * kHeight + 16 * y + x % 16];
        return out;
    }
    bool anchor(int display) const { return reconstructed_.count(display) != 0; }

    int intra = 0, skipped = 0, field = 0, bidirectional = 0, macroblocks = 0;

private:
    static Picture Intake(const std::vector<uint8_t>& frame) {
        Picture p;
        M2V::FilterJobResult result;
        // The job fills luma, chroma and the activity records. The average and the coarse planes
        // are computed from its output, so they have to follow it.
        M2V::RunFilterJob({0, 0, 0, R, kHeight, C, 0, R, kWidth * 2, kHeight, 0, 0, frame.data(), p.luma.data(),
                           p.chroma.data(), &result, p.activity.data()});
        p.averageActivity = result.activityTotal / N;
        p.decimate();
        return p;
    }

    void pictureHeaders(int display, int type, bool alternate) {
        ctx_.temporalReference = static_cast<uint32_t>(display);
        ctx_.pictureCodingType = static_cast<uint32_t>(type);
        ctx_.timing.vbvDelay = 0xFFFF;
        // The slice coders write both directions' vectors with the forward f_codes.
        for (auto& pair : ctx_.fCode) pair[0] = pair[1] = type == 1 ? 15 : 4;
        // The same flag goes to the slice job in code(). If the two differed, a decoder would put
        // the coefficients in the wrong places.
        ctx_.alternateScan = alternate ? 1 : 0;
        M2X::writePictureHeader(ctx_, nullptr);
        M2X::writePictureCodingExtension(ctx_);
    }

    M2V::ModeDecisionArgs decisionArgs(const Picture& p, const Picture* past, const Picture* future) {
        M2V::ModeDecisionArgs a;
        a.mbRows = R;
        a.mbPerRow = C;
        a.rowCount = R;
        a.dcPrecision = 1;
        a.averageActivity = static_cast<int32_t>(p.averageActivity);
        a.quantiser = 5;
        a.direction = 1;
        for (uint32_t& f : a.fCodes) f = 4;
        a.fieldP = a.fieldB = s_.fieldMotion == 2;
        a.recon = &t_.idct;
        a.transform = &t_.dct;
        a.coding = &t_.coding;
        a.sourceLuma = p.luma.data();
        a.activity = p.activity.data();
        a.decisions = decisions_.data();
        a.forwardLuma = past ? past->luma.data() : nullptr;
        a.backwardLuma = future ? future->luma.data() : nullptr;
        a.pRecords = pRecords_.data();
        a.bRecords = bRecords_.data();
        return a;
    }

    M2V::MotionJobArgs motionArgs(const Picture& p, const Picture* past, const Picture* future) {
        M2V::MotionJobArgs a;
        a.mbRows = R;
        a.mbPerRow = C;
        a.rowCount = R;
        a.width = kWidth;
        a.height = kHeight;
        a.quantiserScale = 10;
        M2V::MotionSettings settings;
        settings.fieldMotion = s_.fieldMotion;
        M2V::SetFieldMotionFlags(a, settings);
        a.rateDistortion = s_.rateDistortion;
        a.currentLuma = p.luma.data();
        a.currentChroma = p.chroma.data();
        if (past) a.pastLuma = past->luma.data(), a.pastChroma = past->chroma.data();
        if (future) a.futureLuma = future->luma.data(), a.futureChroma = future->chroma.data();
        const uint8_t* none = nullptr;
        // Both tables use the same slots: current, past, current, past, future. A P picture has no
        // future reference, so its last slot is null.
        const uint8_t* frames[5] = {p.coarseFrame.data(), past ? past->coarseFrame.data() : none, p.coarseFrame.data(),
                                    past ? past->coarseFrame.data() : none, future ? future->coarseFrame.data() : none};
        const uint8_t* fields[5] = {p.coarseField.data(), past ? past->coarseField.data() : none, p.coarseField.data(),
                                    past ? past->coarseField.data() : none, future ? future->coarseField.data() : none};
        std::copy(frames, frames + 5, a.coarseFrame);
        std::copy(fields, fields + 5, a.coarseField);
        a.motionParams = &t_.search;
        a.record = &record_;
        a.decisions = decisions_.data();
        a.blocks = errors_.data();
        a.predictions = predictions_.data();
        // The P results share storage with entry 0 of the B results. This works because a run
        // handles one picture of one type, and nothing in these arrays is needed by the next
        // picture.
        a.coarseFieldP = coarseField_[0].data();
        a.fieldResultP = fieldResult_[0].data();
        for (int i = 0; i < 2; ++i) {
            a.coarseFieldB[i] = coarseField_[i].data();
            a.fieldResultB[i] = fieldResult_[i].data();
            a.coarseVectorsB[i] = coarseVectors_[i].data();
        }
        a.coarseVectorsP = coarseVectors_[0].data();
        a.pRecords = pRecords_.data();
        a.bRecords = bRecords_.data();
        a.activity = p.activity.data();
        return a;
    }

    void runMotion(int type, const Picture& p, const Picture* past, const Picture* future) {
        M2V::MotionSettings settings;
        settings.method = s_.method;
        settings.fieldMotion = s_.fieldMotion;
        settings.smoothing = s_.smoothing;
        settings.rateDistortion = s_.rateDistortion;
        const M2V::MotionJobArgs a = motionArgs(p, past, future);
        // The settings decide which jobs run and in which order, while motionArgs() derives the
        // field flags from the same s_.fieldMotion. The two must stay in step, or a job would run
        // without the results it reads.
        for (M2V::KernelId id : M2V::MotionJobOrder(type, settings)) {
            if (id == M2V::VEO_DOWNSAMPLE) continue;  // the planes were made at intake
            // The rate-distortion decision has its own runner and argument record, but it works on
            // the same decisions_, pRecords_ and bRecords_ as the motion jobs, so its place in the
            // order matters.
            if (id == M2V::VEO_P_RD_MODE || id == M2V::VEO_B_RD_MODE) {
                M2V::RunModeDecisionJob(id, decisionArgs(p, past, future));
                continue;
            }
            if (M2V::RunMotionJob(id, a)) continue;
            break;  // transform and coding follow
        }
    }

    // Takes the prediction errors and decisions left by the earlier jobs and leaves coefficients_
    // and info_ for code(). The initialiser goes by position, so it must follow the field order of
    // TransformJobArgs.
    M2V::TransformJobArgs transformArgs(const Picture& p) {
        return {R, C, 0, R, static_cast<uint8_t>(s_.rateDistortion), p.luma.data(), p.chroma.data(), errors_.data(),
                decisions_.data(), coefficients_.data(), info_.data(), &t_.dct, p.activity.data()};
    }

    void code(M2V::KernelId id, int halfScale, bool alternate) {
        M2V::CodingJobResult result;
        M2V::CodingJobRecord job;
        job.mbRowsInPicture = R;
        job.mbPerRow = C;
        job.rowCount = R;
        // Must equal intraDcPrecision in the constructor, which the picture headers announce, and
        // the value used by the mode decision.
        job.dcPrecision = 1;
        job.fCodeH = job.fCodeV = 4;
        // The slice job continues at the exact bit where the picture headers stopped, which need
        // not be a byte boundary. It therefore gets the free bit count, the partly filled word and
        // the output position.
        job.startFreeBits = ctx_.out.bitsLeft;
        job.startAccumulator = ctx_.out.bitWord;
        job.outputPos = ctx_.out.outPtr;
        job.averageActivity = static_cast<int32_t>(average_);
        job.previousScale = halfScale;
        job.rateMode = 1;
        job.alternateScan = alternate;
        job.addOffset = s_.rateDistortion;
        job.coefficients = coefficients_.data();
        job.records = info_.data();
        job.quantisedOut = levels_.data();
        job.resultsOut = recon_.data();
        job.tables = &t_.coding;
        job.result = &result;
        // ASSERT_TRUE can only be used in a function returning void. When it fails it leaves
        // code() at once, before the stream position and the counters are touched.
        ASSERT_TRUE(M2V::RunCodingJob(id, job));
        // The position after the slices goes back to the context. Without these three lines the
        // next header would overwrite the picture just coded.
        ctx_.out.outPtr += result.bytes;
        ctx_.out.bitWord = result.accumulator;
        ctx_.out.bitsLeft = result.freeBits;
        for (const M2V::MacroblockCodingInfo& i : info_) {
            ++macroblocks;
            // This adds the masked bit itself, so it counts macroblocks only as long as kMbIntra
            // is 1.
            intra += i.macroblockType & M2V::kMbIntra;
            // Intra macroblocks are left out because they have no motion type to count. Type 1 is
            // field prediction in a frame picture.
            field += !(i.macroblockType & M2V::kMbIntra) && i.motionType == 1;
            // 12 is both direction bits together, so a macroblock predicted from one side only is
            // not counted.
            bidirectional += (i.macroblockType & (M2V::kMbForward | M2V::kMbBackward)) == 12;
        }
    }

    void codeAnchor(Picture& p, int display, int type) {
        average_ = p.averageActivity;
        const bool alternate = type == 2;
        pictureHeaders(display, type, alternate);
        Picture recon;
        if (type == 1) {
            if (s_.rateDistortion) M2V::RunModeDecisionJob(M2V::VEO_I_RD_MODE, decisionArgs(p, nullptr, nullptr));
            M2V::RunIntraTransformJob(transformArgs(p));
            code(M2V::VEO_I_RC_Q_VLC, kHalfScale[0], alternate);
            M2V::RunIntraReconJob({0, R, C, 0, R, 1, levels_.data(), nullptr, recon_.data(), &t_.idct,
                                   recon.luma.data(), recon.chroma.data()});
        } else {
            // lastAnchor_ still names the preceding anchor here. It is moved on only after the
            // reconstruction, or the P picture would look for itself.
            const Picture& past = reconstructed_.at(lastAnchor_);
            runMotion(2, p, &past, nullptr);
            M2V::RunPredictedTransformJob(transformArgs(p));
            code(M2V::VEO_P_RC_Q_VLC, kHalfScale[1], alternate);
            // Adds the decoded levels to predictions_ as the motion jobs left them, so no other
            // picture may be searched in between.
            M2V::RunPredictedReconJob({0, R, C, 0, R, 1, levels_.data(), predictions_.data(), recon_.data(), &t_.idct,
                                       recon.luma.data(), recon.chroma.data()});
        }
        recon.decimate();
        // The older anchor moves back before the new one is stored. After frame 3 the pair is 0
        // and 3, for B pictures 1 and 2; after frame 6 it is 3 and 6, for 4 and 5.
        previousAnchor_ = lastAnchor_;
        lastAnchor_ = display;
        reconstructed_[display] = std::move(recon);
    }

    void codeB(const Picture& p, int display) {
        average_ = p.averageActivity;
        pictureHeaders(display, 3, false);
        // Both anchors must already be coded, since at() throws for the initial -1. No
        // reconstruction follows, because no other picture is predicted from a B picture.
        runMotion(3, p, &reconstructed_.at(previousAnchor_), &reconstructed_.at(lastAnchor_));
        M2V::RunPredictedTransformJob(transformArgs(p));
        code(M2V::VEO_B_RC_Q_VLC, kHalfScale[2], false);
    }

    Settings s_;
    EncoderTest::Tables t_;
    M2X::EncoderContext ctx_;
    std::vector<uint8_t> stream_;
    std::map<int, Picture> reconstructed_;
    int lastAnchor_ = -1, previousAnchor_ = -1;
    uint32_t average_ = 0;
    M2V::MotionJobRecord record_{};
    std::vector<M2V::PMotionRecord> pRecords_ = std::vector<M2V::PMotionRecord>(N);
    std::vector<M2V::BMotionRecord> bRecords_ = std::vector<M2V::BMotionRecord>(N);
    std::vector<M2V::CoarseVector> coarseVectors_[2] = {std::vector<M2V::CoarseVector>(static_cast<size_t>(M2V::CoarseVectorPitch(C)) * R),
                                                        std::vector<M2V::CoarseVector>(static_cast<size_t>(M2V::CoarseVectorPitch(C)) * R)};
    std::vector<M2V::CoarseFieldVectors> coarseField_[2] = {std::vector<M2V::CoarseFieldVectors>(N),
                                                            std::vector<M2V::CoarseFieldVectors>(N)};
    std::vector<M2V::FieldSearchResult> fieldResult_[2] = {std::vector<M2V::FieldSearchResult>(N),
                                                           std::vector<M2V::FieldSearchResult>(N)};
    std::vector<M2V::MacroblockDecision> decisions_ = std::vector<M2V::MacroblockDecision>(N);
    // 384 values a macroblock: 256 luma and two 8x8 chroma blocks of 64.
    std::vector<int16_t> errors_ = std::vector<int16_t>(384 * N);
    std::vector<uint8_t> predictions_ = std::vector<uint8_t>(384 * N);
    std::vector<int16_t> coefficients_ = std::vector<int16_t>(384 * N);
    std::vector<M2V::MacroblockCodingInfo> info_ = std::vector<M2V::MacroblockCodingInfo>(N);
    std::vector<int16_t> levels_ = std::vector<int16_t>(384 * N);
    std::vector<M2V::ReconRecord> recon_ = std::vector<M2V::ReconRecord>(N);
};

// ffmpeg's own MPEG-2 encoder on the same pictures with a fixed quantiser
// of about the same size: its stream size and worst picture, for reading.
void PrintPeer(const EncoderTest::TempFolder& folder) {
    std::vector<uint8_t> yuv;
    std::vector<std::vector<uint8_t>> sources;
    for (int k = 0; k < kFrames; ++k) {
        sources.push_back(SourceLuma(k));
        yuv.insert(yuv.end(), sources.back().begin(), sources.back().end());
        // Both chroma planes are flat grey, so the peer's size covers luma only and is a rough
        // guide beside ours, which includes moving chroma.
        yuv.insert(yuv.end(), static_cast<size_t>(kWidth) * kHeight / 2, 128);
    }
    torvel::testsupport::WriteFileBytes(folder / "peer.yuv", yuv);
    const auto run = torvel::testsupport::RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "352x288", "-r", "25",
         "-i", folder / "peer.yuv", "-c:v", "mpeg2video", "-g", "7", "-bf", "2", "-qscale:v", "7", "-f", "mpeg2video",
         folder / "peer.m2v"});
    const std::vector<uint8_t> stream = torvel::testsupport::ReadFileBytes(folder / "peer.m2v");
    const auto decoded = EncoderTest::DecodeFramesWithFfmpeg(folder, stream, kWidth, kHeight);
    // A failing tool or a wrong picture count only drops the printed line. The comparison is for
    // reading and never fails the test.
    if (run.status != 0 || !decoded.ok || decoded.luma.size() != kFrames) return;
    double worst = 99;
    for (int k = 0; k < kFrames; ++k) worst = std::min(worst, EncoderTest::LumaPsnr(decoded.luma[k], sources[k]));
    std::printf("  ffmpeg mpeg2video -qscale:v 7: %zu bytes, worst picture %.2f dB\n", stream.size(), worst);
}

class GopCoding : public testing::TestWithParam<Settings> {};

TEST_P(GopCoding, DecodesAboveTheQualityFloor) {
    const Settings& s = GetParam();
    GopCoder coder(s);
    const std::vector<uint8_t> stream = coder.encode();
    EncoderTest::TempFolder folder;
    const auto ff = EncoderTest::DecodeFramesWithFfmpeg(folder, stream, kWidth, kHeight);
    ASSERT_TRUE(ff.ok) << ff.error;
    // The picture count is asserted, not just expected, because the loop below indexes the decoded
    // pictures by k.
    ASSERT_EQ(ff.luma.size(), size_t{kFrames});
    const auto libmpeg2 = EncoderTest::DecodeFramesWithMpeg2dec(folder, stream, kWidth, kHeight);
    ASSERT_TRUE(libmpeg2.ok) << libmpeg2.error;
    ASSERT_EQ(libmpeg2.luma.size(), size_t{kFrames});

    double worst = 99;
    for (int k = 0; k < kFrames; ++k) {
        SCOPED_TRACE(k);
        const double psnr = EncoderTest::LumaPsnr(ff.luma[k], SourceLuma(k));
        worst = std::min(worst, psnr);
        EXPECT_GE(psnr, s.floor);
        // The two decoders agree, and anchors decode to what the encoder
        // predicts the next pictures from.
        EXPECT_GT(EncoderTest::LumaPsnr(ff.luma[k], libmpeg2.luma[k]), 48.0);
        if (coder.anchor(k)) {
            // At a peak of 255, 45 dB is a mean squared error of about 2 (65025 / 10^4.5 = 2.06).
            // That leaves room for differences in inverse transform rounding, but not for a
            // prediction that drifts away from the encoder's.
            EXPECT_GT(EncoderTest::LumaPsnr(ff.luma[k], coder.reconstruction(k)), 45.0);
        }
    }
    std::printf("  %s: %zu bytes, worst picture %.2f dB; %d intra, %d field, %d bidirectional of %d macroblocks\n",
                s.name, stream.size(), worst, coder.intra, coder.field, coder.bidirectional, coder.macroblocks);
    PrintPeer(folder);
    // With the quantisers fixed, a worse motion search hardly lowers the PSNR but costs more bits,
    // so the size limit is what catches it.
    EXPECT_LE(stream.size(), s.maxBytes);
    // Motion compensation must carry most of the predicted pictures.
    EXPECT_LT(coder.intra, coder.macroblocks / 4);
}

// The tests are named by index because GoogleTest allows no spaces or commas in a test name, and
// the setting names have both. The full name appears in the printed result line.
INSTANTIATE_TEST_SUITE_P(
    PictureCoding, GopCoding,
    testing::Values(Settings{"hierarchical, field vectors, smoothing", 2, 2, true, false, 38.0, 23000},
                    Settings{"six-step, P field vectors", 1, 1, false, false, 38.0, 24000},
                    Settings{"hierarchical, rate-distortion decision", 2, 2, false, true, 38.0, 22000}),
    [](const testing::TestParamInfo<Settings>& info) { return "setting" + std::to_string(info.index); });

}  // namespace gop_coding
