/*
 * Codes pictures as a series of attempts, each judged against a bit budget. Both picture loops
 * share CodeAttempt, which writes the headers, has runKernelPlan run the filter stage, the
 * analyses and the coding stage, then measures the bits. Results travel through the context and
 * the engine's jobs and worker records, not through return values. Each loop saves a checkpoint
 * before its first attempt and rewinds to it before another; the end mark and the scan bit patch
 * come once, after the last attempt.
 */
#include "encoder/engine/KernelPlan.h"

#include <algorithm>
#include <cmath>

#include "encoder/Exceptions.h"
#include "encoder/bitstream/Headers.h"
#include "encoder/context/LiveEncoder.h"
#include "encoder/engine/CodingJobs.h"
#include "encoder/engine/PictureAnalysis.h"
#include "encoder/engine/PictureAttempts.h"
#include "encoder/engine/PictureJobs.h"
#include "encoder/ratectl/BuiltInRateControl.h"
#include "encoder/ratectl/RCBase.h"
#include "encoder/ratectl/SecondPassQuant.h"

namespace M2X {

using namespace M2V;

namespace {

// kernelPlanLists and runKernelPlan must get the same answer here, or the coding kernel would run
// twice or be left out.
bool SingleThreadedCoding(const EncoderContext& c) { return c.rateCtlMode == 5 && c.vbrMode != 0; }

KernelId CodingKernel(int type) { return type == 1 ? VEO_I_RC_Q_VLC : type == 2 ? VEO_P_RC_Q_VLC : VEO_B_RC_Q_VLC; }

RCBase& RateControl(Engine& e) {
    if (!e.rateControl) throw M2V::Exception("picture coder: no rate-control object");
    return *e.rateControl;
}

struct Attempt {
    int64_t start = 0;
    int32_t bits = 0;
    int32_t meanQuant = 0;
};

// One attempt: headers, kernel plan, alignment, size.
Attempt CodeAttempt(Engine& e, bool secondPass) {
    EncoderContext& c = e.ctx;
    // Room for the largest possible picture is made before the first header bit is written.
    ensureOutputRoom(c, worstCasePictureBytes(c));
    Attempt a;
    a.start = bitPosition(c);
    writePictureHeader(c, e.rateControl);
    if (!c.isMPEG1) writePictureCodingExtension(c);
    c.pictureHeaderBits = static_cast<int32_t>(bitPosition(c) - a.start);
    // Requests and list lengths left by an earlier attempt must not reach this one;
    // kernelPlanLists makes the requests anew.
    clearDownsampleRequests(e);
    for (EncodeJob& job : e.jobs) job.listLength = 0;
    if (secondPass) {
        // requestedQuant keeps the unclamped value while the kernels get the clamped one: with
        // limits 2 and 62, a pictureQuant of 70 is coded as 62.
        c.requestedQuant = c.pictureQuant;
        int32_t q = std::min(c.pictureQuant, int32_t(c.qScaleMax));
        q = std::max(q, int32_t(c.qScaleMin));
        c.pictureMquant = c.kernelMquant = q;
    }
    runKernelPlan(e);
    c.out.alignToByte();
    // The last picture of the GOP plan is padded to a whole word, unless all 32 bits of the word
    // are still free. The padding counts towards the picture's bits.
    if (c.gopPlanIndex == c.gopPlanLast && c.out.bitsLeft != 32) c.out.padToWord();
    int64_t bits = bitPosition(c) - a.start;
    if (c.pictureCodingType == 1) bits += c.pictureBits;
    a.bits = static_cast<int32_t>(bits);
    // Rounded to the nearest whole quantiser: a sum of 14200 over 1350 macroblocks is 10.52 and
    // gives 11.
    a.meanQuant = static_cast<int32_t>(static_cast<float>(c.quantSum) /
                                           static_cast<float>(double(c.mbWidth) * c.mbHeight2) +
                                       0.5f);
    c.lastPictureBits = a.bits;
    return a;
}

}  // namespace

KernelPlanLists kernelPlanLists(Engine& e) {
    const EncoderContext& c = e.ctx;
    const int type = static_cast<int>(c.pictureCodingType);
    KernelPlanLists lists;
    lists.preStage.push_back(VEO_FILTER);
    // This settles requestCount, so it has to come before the loop that adds one downsample job
    // per request.
    requestLevelPlanes(e, type);
    for (uint32_t i = 0; i < e.requestCount; ++i) lists.preStage.push_back(VEO_DOWNSAMPLE);

    lists.mainStage = motionJobList(e, type);
    lists.mainStage.push_back(type == 1 ? VEO_I_ACT_DCT : type == 2 ? VEO_P_DCT : VEO_B_DCT);
    // B pictures get no IQ_IDCT kernel, since MPEG-1 and MPEG-2 never predict from them.
    if (!SingleThreadedCoding(c)) {
        lists.mainStage.push_back(CodingKernel(type));
        if (type == 1) lists.mainStage.push_back(VEO_I_IQ_IDCT);
        if (type == 2) lists.mainStage.push_back(VEO_P_IQ_IDCT);
    }
    return lists;
}

void runKernelPlan(Engine& e) {
    EncoderContext& c = e.ctx;
    const KernelPlanLists lists = kernelPlanLists(e);
    runChainedStage(e, lists.preStage);
    // This comes first among the analyses: it sets pictureStats, avgActivity and pelStatistic,
    // which the next two read.
    detectActivityJump(e);
    if (c.codedFrames != 0) detectStillPicture(c);
    trackFade(c);
    chooseScan(e, 0.1);
    if (c.rateCtlMode == 4 || c.rateCtlMode == 5) RateControl(e).noteAnalysis();
    runChainedStage(e, lists.mainStage);
    const int type = static_cast<int>(c.pictureCodingType);
    if (!SingleThreadedCoding(c)) {
        assembleBitstream(e);
        return;
    }
    codePictureSingleThreaded(e, CodingKernel(type));
    if (type == 1) runStage(e, VEO_I_IQ_IDCT);
    if (type == 2) runStage(e, VEO_P_IQ_IDCT);
}

void encodeRateControlledPicture(Engine& e) {
    EncoderContext& c = e.ctx;
    RCBase& rc = RateControl(e);
    // startPicture precedes the checkpoint, so a retry resumes from the state it left and it runs
    // once per picture.
    rc.startPicture();
    CoderCheckpoint checkpoint;
    saveCoderState(c, checkpoint);
    // A pre-filter that the retries of this picture raise is its own.
    const uint8_t savedA = c.filterA, savedB = c.filterB;
    Attempt a;
    for (;;) {
        a = CodeAttempt(e, false);
        if (rc.checkPicture(a.bits, a.meanQuant, 1)) break;
        restoreCoderState(c, checkpoint);
    }
    c.filterA = savedA;
    c.filterB = savedB;
    // Measured again after checkPicture, so endPicture gets what the writer holds now.
    int64_t bits = bitPosition(c) - a.start;
    if (c.pictureCodingType == 1) bits += c.pictureBits;
    c.lastPictureBits = static_cast<int32_t>(bits);
    uint64_t predError = 0;
    for (int w = 0; w < e.workerCount; ++w)
        if (e.jobs[w].rowCount != 0) predError += static_cast<uint32_t>(e.workers[w].motion.averageCost);
    c.meanPredError = static_cast<uint32_t>(predError / static_cast<uint64_t>(std::max(1, e.workerCount)));
    rc.endPicture(static_cast<int32_t>(bits));
    markPictureEnd(c);
    // The scan is chosen after the coding extension has been written, so its bit is corrected in
    // place; MPEG-1 has no such extension.
    if (!c.isMPEG1) patchAlternateScanBit(c);
}

void encodeSecondPassPicture(Engine& e) {
    EncoderContext& c = e.ctx;
    c.reencodeCount = 0;
    const uint8_t savedA = c.filterA, savedB = c.filterB;
    const uint32_t savedScaleType = c.qScaleType;
    CoderCheckpoint checkpoint;
    saveCoderState(c, checkpoint);
    chooseSecondPassQuant(c);
    for (;;) {
        // Only the writer and the fade history go back, so the coarser pictureQuant set by a
        // refusal carries into the next attempt.
        restoreWriterState(c, checkpoint);
        restoreAnalysisHistory(c, checkpoint);
        const Attempt a = CodeAttempt(e, true);
        if (checkSecondPassVbv(c, a.bits)) break;
        ++c.reencodeCount;
        ++c.rcRetryTotal;
        if (c.reencodeCount > 5) {
            c.filterA = static_cast<uint8_t>(std::min(c.filterA + 5, 25));
            c.filterB = static_cast<uint8_t>(std::min(c.filterB + 5, 25));
            c.qScaleType = 1;
        }
        // The eleventh refusal ends the loop, and that attempt stays in the stream.
        if (c.reencodeCount > 10) break;
    }
    if (c.reencodeCount > 5) {
        c.qScaleType = savedScaleType;
        c.filterA = savedA;
        c.filterB = savedB;
    }
    if (c.reencodeCount > 10) engineLog(0, "Warning: retry limit exceeded; VBV buffer underflow may occur\n");
    updateSecondPassModel(c);
    markPictureEnd(c);
    if (!c.isMPEG1) patchAlternateScanBit(c);
}

// A refusal leaves vbvFullness alone, so each attempt is judged from the same level, and 512 bits
// must remain after the picture. An accepted one drains its bits, then adds what arrives: 1500000
// less 400000, plus 6400000 times 0.03125, gives 1300000, capped at the buffer size.
int checkSecondPassVbv(EncoderContext& c, int32_t bits) {
    RCSequenceInfo& s = c.analysis;
    const bool refused =
        double(bits) + 512 > s.vbvFullness ||
        (s.vbvRetry && c.pictureTarget > 0 && (bits - c.pictureTarget) / c.pictureTarget > 0.05 && c.reencodeCount < 30);
    if (refused) {
        s.vbvRetry = 1;
        c.pictureQuant += 2;
        return 0;
    }
    s.vbvRetry = 0;
    const int64_t old = static_cast<int64_t>(s.vbvFullness);
    s.vbvFullness -= bits;
    // Judged at the low point, before the new bits arrive.
    s.vbvState = s.vbvFullness < s.vbvLow ? 1 : 0;
    float interval = 0;
    // Without a history entry for this picture the interval stays 0 and nothing arrives.
    if (s.history && c.codedFrames < uint32_t(std::max(s.historyLength, 0))) interval = s.history[c.codedFrames].interval;
    s.vbvFullness += std::trunc(double(s.arrivalRate) * interval);
    s.vbvFullness = std::min(s.vbvFullness, double(s.vbvBufferSize));
    s.vbvRising = double(old) <= s.vbvFullness ? 1 : 0;
    return 1;
}

}  // namespace M2X
