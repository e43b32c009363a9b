/*
 * Turns quantiser input into slices of an MPEG video stream, one slice per macroblock row.
 * RunCodingJob moves the arrays to the job's first row, opens a local output window and runs
 * CodeSlices through a thin wrapper for the picture type and scan. For each macroblock CodeSlices
 * chooses a scale, quantises, records data for reconstruction, then either skips it or writes
 * header, vectors and blocks. The predictors, the last transmitted scale and the bit target carry
 * state between macroblocks, so they must be visited in order. Closing the window yields the bit
 * state that lets a following job continue the stream.
 */
#include "encoder/coding/SliceCoder.h"

#include <cstdlib>
#include <cstring>

#include "encoder/coding/QuantiserSelection.h"
#include "encoder/decide/PDecision.h"
#include "encoder/pool/WorkerPool.h"
#include "encoder/quant/Quantisers.h"
#include "encoder/tables/VlcTables.h"
#include "encoder/transform/ForwardTransform.h"
#include "encoder/vlc/CoefficientVlc.h"

namespace M2V {

namespace {

constexpr uint32_t kSliceStartCode = 0x00000101;
constexpr uint32_t kMacroblockEscape = 8;  // 11 bits, 33 macroblocks
constexpr int kLongestIncrement = 33;

// The value minus one selects the row of t.macroblockType, so the numbering must match that table.
enum PictureKind { kIntra = 1, kPredicted = 2, kBidirectional = 3 };

// Gives the 5-bit code written to the stream. On the linear scale it is half the value, so 10
// becomes 5 and 62 becomes 31.
uint32_t ScaleCode(int32_t scale, bool nonLinear, const CodingTables& t) {
    return nonLinear ? t.scaleToCode[scale] : static_cast<uint32_t>(scale >> 1);
}

void PutEntry(const VlcEntry& e, CodingBitWriter& w) { PutBits(e.code, e.length, w); }

void CodeSlices(const CodingJobRecord& record, const CodingTables& t, CodingJobResult& result, CodingBitWriter& w,
                PictureKind kind, bool alternate, bool secondPass) {
    CodingJobRecord job = record;  // the choosers update the copy, never the pipeline's record
    const uint8_t* scan = alternate ? kAlternateScanOffsets : kZigzagScanOffsets;
    const bool nonLinear = job.qScaleType != 0, mpeg1 = job.mpeg1 != 0;
    const bool keepStats = job.collectStats != 0 && job.rateMode == 5;
    const bool reference = kind != kBidirectional;
    const int C = job.mbPerRow;
    // Kept apart from job.previousScale, which a chooser may change even for a macroblock that
    // sends no scale. Comparing with that one could leave the decoder on an old scale.
    int32_t previousScale = job.previousScale;  // the scale the stream last carried
    // Starting below zero makes earlier bits and fullness count as deviation. With a fullness of
    // 3000, 1000 bits before and 200 bits per macroblock, the target after ten macroblocks is
    // -2000; at bit position 2500 the deviation is 4500.
    int32_t target = -job.initialFullness - job.bitsBefore;
    int32_t coefficientBits = 0;
    result.scaleSum = 0;
    result.coefficientBits = 0;
    // The statistics array is indexed over the whole picture, whereas the records and coefficients
    // have already been advanced to the job's first row.
    const int statsBase = job.firstRow * C;

    for (int i = 0; i < job.rowCount; ++i) {
        // Start codes must begin on a byte boundary. The row number is added to the code, so row 2
        // gives 0x103.
        AlignBits(w);
        PutBits(kSliceStartCode + static_cast<uint32_t>(job.firstRow + i), 32, w);
        PutBits(ScaleCode(previousScale, nonLinear, t), 5, w);
        PutBits(0, 1, w);  // extra_bit_slice
        // A slice must be decodable without the one before it, so the DC and vector predictors,
        // the address increment and the previous type start afresh here.
        DcPredictors dc;
        int32_t pmv[8] = {};
        int increment = 1;
        int32_t previousType = -1;
        for (int m = 0; m < C; ++m) {
            const int mb = i * C + m;
            const int statsIndex = statsBase + mb;
            const int32_t start = BitPosition(w);
            const MacroblockCodingInfo info = job.records[mb];

            const int32_t scale =
                keepStats ? ChooseScaleFromStats(info.activity, statsIndex, info.quantOffset, job, t, w)
                          : ChooseScaleFromBuffer(info.activity, BitPosition(w) - target, info.quantOffset, job, t,
                                                  kind == kIntra ? job.pass == 2 : secondPass);
            result.scaleSum += scale;

            const int16_t* coefficients = job.coefficients + 384 * static_cast<size_t>(mb);
            alignas(16) int16_t levels[384];
            CoefficientMap maps[6];
            // Single macroblocks of P and B pictures can be intra too. Such a macroblock has all
            // six blocks coded, hence pattern 63.
            const bool intra = kind == kIntra || (info.macroblockType & kMbIntra);
            uint32_t pattern = 0;
            if (intra) {
                if (alternate) QuantizeIntraAlternate(coefficients, levels, scale, job.dcPrecision, maps, t, mpeg1);
                else QuantizeIntraZigzag(coefficients, levels, scale, job.dcPrecision, maps, t, mpeg1);
                pattern = 63;
            } else if (info.coded != 0) {
                pattern = alternate ? QuantizeNonIntraAlternate(coefficients, levels, scale, maps, t, mpeg1)
                                    : QuantizeNonIntraZigzag(coefficients, levels, scale, maps, t, mpeg1);
            }
            // The flags are rebuilt because quantisation can turn every coefficient to zero. Only
            // then is it known whether a pattern is sent. With no coefficients, levels may be
            // uninitialised and must not be read.
            uint32_t flags = intra ? uint32_t{kMbIntra} : static_cast<uint32_t>(info.macroblockType) & (kMbBackward | kMbForward);
            if (!intra && pattern != 0) flags |= kMbPattern;
            const bool hasCoefficients = intra || pattern != 0;

            // Filled in before the skip decision, so skipped macroblocks get a record as well, and
            // before a P macroblock may be forced to forward prediction for the stream.
            if (reference) {
                ReconRecord& out = job.resultsOut[mb];
                out = {};
                out.flags = flags & (kMbIntra | kMbPattern | kMbForward);
                out.dctType = info.fieldDct;
                out.coded = static_cast<int32_t>(pattern);
                out.scale = scale;
                // 48 vectors of 16 bytes are the 384 levels of six blocks. Without coefficients
                // the destination is left as it was, so out.coded tells whether its contents
                // belong to this macroblock.
                if (hasCoefficients) CopyVectorsZeroing(levels, 48, job.quantisedOut + 384 * static_cast<size_t>(mb));
            }
            // A changed scale is sent only along with coefficients. Otherwise previousScale stays
            // put and the change is sent with a later macroblock that needs it.
            if (hasCoefficients && scale != previousScale) flags |= kMbQuant;

            // The first and last macroblocks of a slice may not be skipped in MPEG video.
            const bool inner = m != 0 && m != C - 1;
            bool skip = false;
            if (inner && !hasCoefficients) {
                if (kind == kPredicted) {
                    // A skipped P macroblock is decoded as a zero-vector copy, so one with real
                    // forward motion has to be coded.
                    skip = !(flags & kMbForward);
                } else if (kind == kBidirectional) {
                    // The same prediction as the macroblock before: frame-based, the
                    // same directions, and every used vector equal to its predictor.
                    skip = info.motionType == 2 && previousType >= 0 &&
                           (flags & (kMbForward | kMbBackward)) ==
                               (static_cast<uint32_t>(previousType) & (kMbForward | kMbBackward));
                    for (int s = 0; s < 2 && skip; ++s) {
                        if (!(flags & (s == 0 ? kMbForward : kMbBackward))) continue;
                        skip = info.vectors[VectorWord(0, s, 0)] == pmv[VectorWord(0, s, 0)] &&
                               info.vectors[VectorWord(0, s, 1)] == pmv[VectorWord(0, s, 1)];
                    }
                }
            }
            if (skip) {
                // Nothing is written for a skipped macroblock; the next coded one carries the
                // count in its address increment.
                ++increment;
                // A decoder resets its predictors at a skipped P macroblock, and the encoder must
                // follow. In B pictures the vector predictors are kept, as the skipped macroblock
                // used exactly those vectors.
                if (kind == kPredicted) {
                    dc = {};
                    std::memset(pmv, 0, sizeof pmv);
                }
                // Clears the bit counts so that figures from an earlier coding do not enter the
                // sums, but keeps the factor just stored by ChooseScaleFromStats.
                if (keepStats) job.stats[statsIndex] = {0, 0, 0, job.stats[statsIndex].factor};
                target += job.bitsPerMacroblock;
                DrainOutputWindow(w);
                continue;
            }
            // A P macroblock without coefficients at a row's end is sent as
            // motion compensation with its (zero) vectors.
            if (kind == kPredicted && !hasCoefficients && !(flags & kMbForward)) flags |= kMbForward;

            // An increment of 70 is sent as two escapes and a final code for 4. Exactly 33 needs
            // no escape.
            while (increment > kLongestIncrement) {
                PutBits(kMacroblockEscape, 11, w);
                increment -= kLongestIncrement;
            }
            PutEntry(t.addressIncrement[increment - 1], w);
            increment = 1;
            // The flags index the table, so all of them, including kMbQuant, must be settled by
            // this point.
            PutEntry(t.macroblockType[kind - 1][flags], w);
            // When framePredFrameDct is set, the stream has no motion type or DCT type field.
            if (!job.framePredFrameDct && (flags & (kMbForward | kMbBackward)))
                PutBits(static_cast<uint32_t>(info.motionType), 2, w);
            if (!job.framePredFrameDct && hasCoefficients) PutBits(info.fieldDct ? 1 : 0, 1, w);
            if (flags & kMbQuant) {
                PutBits(ScaleCode(scale, nonLinear, t), 5, w);
                previousScale = scale;
            }
            if (flags & kMbForward) CodeMotionVectors(info.vectors, pmv, 0, info.motionType, job.fCodeH, job.fCodeV, t, w);
            if (flags & kMbBackward) CodeMotionVectors(info.vectors, pmv, 1, info.motionType, job.fCodeH, job.fCodeV, t, w);
            if (flags & kMbPattern) PutEntry(t.codedBlockPattern[pattern], w);

            // Separates block bits from header bits, because only the former are taken to vary
            // with the scale.
            const int32_t blocksStart = BitPosition(w);
            if (kind == kIntra) CodeIntraBlocks(levels, dc, maps, t, scan, w, alternate, mpeg1);
            else if (intra) CodeBlocks(levels, 63, &dc, maps, t, scan, w, alternate, mpeg1);
            else if (pattern != 0) CodeBlocks(levels, pattern, nullptr, maps, t, scan, w, alternate, mpeg1);
            const int32_t blockBits = BitPosition(w) - blocksStart;
            coefficientBits += blockBits;

            // These resets mirror the decoder's: DC prediction does not survive a non-intra
            // macroblock, nor vector prediction an intra one or a P macroblock without motion.
            if (!intra) dc = {};
            if (intra || (kind == kPredicted && !(flags & kMbForward))) std::memset(pmv, 0, sizeof pmv);
            previousType = static_cast<int32_t>(flags);
            if (keepStats) {
                MacroblockStats& e = job.stats[statsIndex];
                // At scale 10, a macroblock of 340 bits with 300 in its blocks stores an overhead
                // of 40 and a scaleBits of 3000. A later coding can then estimate 3000 / 12 = 250
                // block bits at scale 12.
                e.bits = BitPosition(w) - start;
                e.overhead = e.bits - blockBits;
                e.scaleBits = scale * blockBits;
            }
            target += job.bitsPerMacroblock;
            // Draining after each macroblock keeps the small window from filling up during a long
            // row.
            DrainOutputWindow(w);
        }
    }
    result.coefficientBits = coefficientBits;
    if (keepStats) SumMacroblockStats(job, result);
}

// Moves the per-macroblock pointers to the job's first row, at 6 * 64 = 384 coefficients per
// macroblock. The reconstruction outputs are moved only for reference pictures, since B coding
// does not write them. The stats pointer stays at the picture start.
CodingJobRecord Advanced(const CodingJobRecord& job, bool reference) {
    CodingJobRecord a = job;
    const size_t first = static_cast<size_t>(job.firstRow) * job.mbPerRow;
    a.coefficients += 384 * first;
    a.records += first;
    if (reference) {
        a.quantisedOut += 384 * first;
        a.resultsOut += first;
    }
    return a;
}

void CloseInto(CodingBitWriter& w, CodingJobResult& result) {
    CodingStreamEnd end;
    CloseOutputWindow(w, end);
    result.freeBits = end.freeBits;
    result.accumulator = end.accumulator;
    result.bytes = end.bytes;
}

}  // namespace

// Wraps the difference into -16f..16f-1, then splits it into a table code, a sign and rSize low
// bits. With fCode 2, f is 2 and a delta of 40 wraps to -24; the magnitude is 25, giving code 12,
// sign 1 and residual 1. A single wrap is applied, so the input must lie within one period of that
// range. A zero delta sends just code 0.
void PutMotionComponent(int32_t delta, int32_t fCode, const CodingTables& t, CodingBitWriter& w) {
    const int rSize = fCode - 1;
    const int32_t f = 1 << rSize;
    if (delta > 16 * f - 1) delta -= 32 * f;
    if (delta < -16 * f) delta += 32 * f;
    const int32_t magnitude = std::abs(delta) + f - 1;
    const int32_t code = magnitude >> rSize;
    PutEntry(t.motionCode[code], w);
    if (code != 0) {
        PutBits(delta < 0 ? 1u : 0u, 1, w);
        if (fCode != 1) PutBits(static_cast<uint32_t>(magnitude & (f - 1)), static_cast<uint32_t>(rSize), w);
    }
}

void CodeMotionVectors(const int32_t* vectors, int32_t* pmv, int s, int32_t motionType, int32_t fCodeH,
                       int32_t fCodeV, const CodingTables& t, CodingBitWriter& w) {
    if (motionType == 2) {
        PutMotionComponent(vectors[VectorWord(0, s, 0)] - pmv[VectorWord(0, s, 0)], fCodeH, t, w);
        PutMotionComponent(vectors[VectorWord(0, s, 1)] - pmv[VectorWord(0, s, 1)], fCodeV, t, w);
        // Both predictor rows take the frame vector, so a following field-based macroblock
        // predicts each field from it.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) pmv[VectorWord(r, s, c)] = vectors[VectorWord(0, s, c)];
    } else if (motionType == 1) {
        for (int r = 0; r < 2; ++r) {
            PutBits(static_cast<uint32_t>(vectors[FieldSelectWord(r, s)]) & 1, 1, w);
            PutMotionComponent(vectors[VectorWord(r, s, 0)] - pmv[VectorWord(r, s, 0)], fCodeH, t, w);
            // Field vectors carry frame-unit vertical values; the stream has field units.
            PutMotionComponent((vectors[VectorWord(r, s, 1)] >> 1) - (pmv[VectorWord(r, s, 1)] >> 1), fCodeV, t, w);
            // Stored in frame units, as the vectors are; the halving above applies only to the
            // values being sent.
            pmv[VectorWord(r, s, 0)] = vectors[VectorWord(r, s, 0)];
            pmv[VectorWord(r, s, 1)] = vectors[VectorWord(r, s, 1)];
        }
    }
}

void CodeISlices(const CodingJobRecord& job, const CodingTables& tables, CodingJobResult& result,
                 CodingBitWriter& writer) {
    // The window is local, so the writer must be closed before this function returns and not used
    // for output afterwards.
    OutputWindow window;
    OpenOutputWindow(window, writer, {job.outputPos, job.startFreeBits, job.startAccumulator});
    CodeSlices(job, tables, result, writer, kIntra, job.alternateScan != 0, job.pass == 2);
    CloseInto(writer, result);
}

void CodePSlicesZigzag(const CodingJobRecord& job, const CodingTables& tables, CodingJobResult& result,
                       CodingBitWriter& writer, bool secondPass) {
    CodeSlices(job, tables, result, writer, kPredicted, false, secondPass);
}

void CodePSlicesAlternate(const CodingJobRecord& job, const CodingTables& tables, CodingJobResult& result,
                          CodingBitWriter& writer, bool secondPass) {
    CodeSlices(job, tables, result, writer, kPredicted, true, secondPass);
}

void CodeBSlicesZigzag(const CodingJobRecord& job, const CodingTables& tables, CodingJobResult& result,
                       CodingBitWriter& writer, bool secondPass) {
    CodeSlices(job, tables, result, writer, kBidirectional, false, secondPass);
}

void CodeBSlicesAlternate(const CodingJobRecord& job, const CodingTables& tables, CodingJobResult& result,
                          CodingBitWriter& writer, bool secondPass) {
    CodeSlices(job, tables, result, writer, kBidirectional, true, secondPass);
}

bool RunCodingJob(KernelId id, const CodingJobRecord& job) {
    // Other ids are refused before the job's tables or result are touched.
    if (id != VEO_I_RC_Q_VLC && id != VEO_P_RC_Q_VLC && id != VEO_B_RC_Q_VLC) return false;
    CodingJobResult result;
    uint32_t startUpper, startLower;
    M2X::readTimeBase(startUpper, startLower);
    CodingBitWriter writer{};
    const CodingJobRecord advanced = Advanced(job, id != VEO_B_RC_Q_VLC);
    const CodingTables& tables = *job.tables;
    const bool secondPass = job.pass == 2, alternate = job.alternateScan != 0;
    if (id == VEO_I_RC_Q_VLC) {
        CodeISlices(advanced, tables, result, writer);
    } else {
        // Opened here rather than in the P and B coders, and kept in scope until CloseInto has
        // written out the remaining bytes.
        OutputWindow window;
        OpenOutputWindow(window, writer, {job.outputPos, job.startFreeBits, job.startAccumulator});
        if (id == VEO_P_RC_Q_VLC) {
            if (alternate) CodePSlicesAlternate(advanced, tables, result, writer, secondPass);
            else CodePSlicesZigzag(advanced, tables, result, writer, secondPass);
        } else {
            if (alternate) CodeBSlicesAlternate(advanced, tables, result, writer, secondPass);
            else CodeBSlicesZigzag(advanced, tables, result, writer, secondPass);
        }
        CloseInto(writer, result);
    }
    M2X::readTimeBase(result.endUpper, result.endLower);
    result.startUpper = startUpper;
    result.startLower = startLower;
    // The result is published in one assignment after coding and timing are complete; a null
    // pointer discards it.
    if (job.result) *job.result = result;
    return true;
}

}  // namespace M2V
