/*
 * Drives the coding of a picture, from its headers to the totals handed to the rate control.
 * beginPictureCoding makes room and settles the quantiser, codeBand runs one job for each worker
 * from the block codingBlock fills, and assembleBitstream joins the results once the bands are
 * done. codePictureSingleThreaded replaces those last two steps with one job repeated over the
 * whole picture. Band 0 writes directly behind the output writer, whose position moves at the
 * join, so nothing else may write there in between. The bandComplexity stored by one picture
 * shapes the budgets of the next of its type.
 */
#include "encoder/engine/CodingJobs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "encoder/Exceptions.h"
#include "encoder/bitstream/Headers.h"
#include "encoder/coding/CodingTransfers.h"
#include "encoder/coding/QuantiserSelection.h"
#include "encoder/coding/SliceCoder.h"
#include "encoder/engine/PictureAnalysis.h"
#include "encoder/ratectl/BuiltInRateControl.h"
#include "encoder/ratectl/RCBase.h"

namespace M2X {

using namespace M2V;

namespace {

// Types 1, 2 and 3 (I, P, B) give rows 0, 1 and 2 of bandComplexity; the clamp keeps other values
// inside the table.
int TypeRow(const EncoderContext& c) { return std::clamp(int(c.pictureCodingType) - 1, 0, 2); }

int32_t BitPositionOf(const EncoderContext& c) { return static_cast<int32_t>(c.out.bitPosition()); }

int32_t AverageActivity64(const EncoderContext& c) {
    if (c.whichPass == 2 && c.analysis.history && c.codedFrames < uint32_t(std::max(c.analysis.historyLength, 0)))
        return static_cast<int32_t>(c.analysis.history[c.codedFrames].activity * 64.0f);
    return static_cast<int32_t>(c.avgActivity * 64);
}

int32_t RateStyle(const EncoderContext& c) { return c.rateCtlMode == 2 ? 1 : c.rateCtlMode == 4 ? 4 : 0; }

}  // namespace

size_t worstCasePictureBytes(const EncoderContext& c) {
    // The headers of a GOP's first picture, the picture's bands, and the
    // zero stuffing the constant-rate control may append (up to a buffer).
    return 4096 + WorstCaseBandBytes(c.mbWidth, c.mbHeight2) + c.vbvBufferBits / 8 + 64;
}

// Growth at least doubles the buffer, so it stays rare. Pointers into the old buffer go stale
// here: the writer's three and alternateScanByte are rebased, but a job block built earlier would
// still hold the old outputPos.
void ensureOutputRoom(EncoderContext& c, size_t bytes) {
    BitWriter& out = c.out;
    const size_t used = static_cast<size_t>(out.outPtr - out.outStart);
    const size_t capacity = static_cast<size_t>(out.outEnd - out.outStart);
    if (capacity >= used + bytes) return;
    // The coding jobs write whole 16-byte lines, up to 16 bytes past the end.
    const size_t size = std::max(c.outBufferSize * 2, used + bytes + 2 * kStreamBufferSlack + 64);
    // Uninitialised like the first buffer: only written bytes are read.
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size]);
    if (!grown) throw M2V::Exception("Can't allocate output buffer");
    // Copies from the very start of the buffer, including bytes ahead of outStart. Bits still
    // pending in bitWord are not in the buffer and need no move.
    std::memcpy(grown.get(), c.outBuffer.get(), used + static_cast<size_t>(out.outStart - c.outBuffer.get()));
    // Offsets have to be taken before the move below frees the old block; -1 stands for no
    // recorded byte.
    const ptrdiff_t scanOffset = c.alternateScanByte ? c.alternateScanByte - c.outBuffer.get() : -1;
    const ptrdiff_t startOffset = out.outStart - c.outBuffer.get();
    c.outBuffer = std::move(grown);
    c.outBufferSize = size;
    out.outStart = c.outBuffer.get() + startOffset;
    out.outEnd = c.outBuffer.get() + ((size - 2 * kStreamBufferSlack) & ~size_t{3});
    out.outPtr = out.outStart + used;
    c.alternateScanByte = scanOffset >= 0 ? c.outBuffer.get() + scanOffset : nullptr;
}

void beginPictureCoding(Engine& e) {
    EncoderContext& c = e.ctx;
    // Has to precede the jobs: they receive a bare pointer, and the buffer cannot grow while band
    // 0 writes into it.
    ensureOutputRoom(c, worstCasePictureBytes(c));
    rcInitPicture(c);
    // Taken after rcInitPicture, so pictureHeaderBits counts just what the header writers add.
    const int32_t start = BitPositionOf(c);
    writePictureHeader(c, e.rateControl);
    if (!c.isMPEG1) writePictureCodingExtension(c);
    c.pictureHeaderBits = BitPositionOf(c) - start;
    int32_t q;
    if (c.whichPass == 2) {
        c.requestedQuant = c.pictureQuant;
        // The linear scale has even values only, so the low bit is dropped: 13 becomes 12.
        // requestedQuant keeps the 13, which codingBlock uses as the base scale.
        q = c.qScaleType == 1 ? c.pictureQuant : c.pictureQuant & ~1;
        if (q > int32_t(c.qScaleMax)) q = int32_t(c.qScaleMax);
        else if (q < int32_t(c.qScaleMin)) q = int32_t(c.qScaleMin);
        c.pictureMquant = q;
    } else {
        q = rcStartQuant(c);
    }
    c.kernelMquant = q;
}

// Needs the rows of every band set and the headers written, since the budget share reads all jobs
// and band 0 copies the writer's current state.
CodingJobRecord codingBlock(Engine& e, int w) {
    EncoderContext& c = e.ctx;
    const EncodeJob& j = e.jobs[w];
    const int t = TypeRow(c);
    CodingJobRecord job;
    job.framePredFrameDct = static_cast<int32_t>(c.framePredFrameDct);
    job.mpeg1 = static_cast<int32_t>(c.isMPEG1);
    job.mbRowsInPicture = static_cast<int32_t>(c.mbHeight2);
    job.mbPerRow = static_cast<int32_t>(c.mbWidth);
    job.firstRow = static_cast<int32_t>(j.firstRow);
    job.rowCount = static_cast<int32_t>(j.rowCount);
    job.dcPrecision = static_cast<int32_t>(c.intraDcPrecision);
    job.qScaleType = static_cast<int32_t>(c.qScaleType);
    job.fCodeH = static_cast<int32_t>(c.fCode[0][0]);
    job.fCodeV = static_cast<int32_t>(c.fCode[0][1]);
    job.fCodeBackwardH = static_cast<int32_t>(c.fCode[1][0]);
    job.fCodeBackwardV = static_cast<int32_t>(c.fCode[1][1]);
    job.alternateScan = static_cast<int32_t>(c.alternateScan);
    job.addOffset = static_cast<uint8_t>(c.feature2 & 0xFF ? 1 : 0);
    job.pass = static_cast<int32_t>(c.whichPass);
    job.rateMode = RateStyle(c);

    const int32_t base = RateObjectMode(c) ? static_cast<int32_t>(c.sliceQuant[w]) : c.kernelMquant;
    job.previousScale = base;
    // In pass 2 the base is the request before rounding and clamping, while previousScale starts
    // from the rounded value. In rate object mode both are the band's own sliceQuant.
    job.baseScale = RateObjectMode(c) ? static_cast<int32_t>(c.sliceQuant[w]) : c.whichPass != 0 ? c.requestedQuant : base;
    job.averageActivity = AverageActivity64(c);
    // At a constant rate the picture's bits go where they lower the error
    // most: one scale over the picture. Scaling by activity (coarser where the
    // picture is busy) cost 1 to 3 dB at equal bytes.
    job.noActivityScaling = c.rateCtlMode == 4 ? 1 : 0;

    // The band's share of the picture: its rows weighted by the complexity
    // it had in the last picture of the type.
    double total = 0;
    // Two bands of 4 rows with complexities 3 and 1 total 16 and get weights 0.75 and 0.25. Until
    // a picture of the type has been assembled the total is zero, and the plain row share applies.
    for (int v = 0; v < e.workerCount; ++v) total += double(e.jobs[v].rowCount) * e.bandComplexity[t][v];
    const double weight = total > 0 ? double(j.rowCount) * e.bandComplexity[t][w] / total
                                    : double(j.rowCount) / std::max(1u, c.mbHeight2);
    const double macroblocks = double(c.mbWidth) * std::max(1u, j.rowCount);
    job.bitsPerMacroblock = static_cast<int32_t>(c.pictureTarget * weight / macroblocks);
    const double share = double(j.rowCount) / std::max(1u, c.mbHeight2);
    // Reaction and fullness follow the row share, not the complexity. A reactionParameter of 2480
    // over half the rows gives 2480 * 0.5 / 31 = 40.
    job.reaction = std::max(1, static_cast<int32_t>(c.reactionParameter * share / 31.0));
    job.initialFullness = std::max(0, static_cast<int32_t>(c.bufferNow * share));
    job.limitActivity = static_cast<int32_t>(c.bufferMargin);

    // Band 0 goes on inside the writer's unfinished word. The others start with an empty word of
    // 32 free bits, and appendWorkerBits later shifts their tail into place.
    if (w == 0) {
        job.startFreeBits = c.out.bitsLeft;
        job.startAccumulator = c.out.bitWord;
        job.outputPos = c.out.outPtr;
        job.bitsBefore = std::max(0, BitPositionOf(c) - static_cast<int32_t>(c.codedPictureBits));
    } else {
        job.startFreeBits = 32;
        job.startAccumulator = 0;
        job.outputPos = e.workers[w].output.data();
        job.bitsBefore = 0;
    }
    job.coefficients = e.coefficients.as<int16_t>();
    job.records = e.array<MacroblockCodingInfo>(e.codingInfo);
    job.quantisedOut = e.quantised.as<int16_t>();
    job.resultsOut = e.array<ReconRecord>(e.reconRecords);
    job.tables = &e.coding();
    job.result = &e.workers[w].coding;
    return job;
}

void codeBand(Engine& e, int w, KernelId kind) {
    // Worker 0 is exempt because it writes into the stream itself; allocateBuffers gives it no
    // buffer.
    if (w != 0 && !e.workers[w].output)
        throw M2V::Exception("coding job: a worker has no output buffer");
    RunCodingJob(kind, codingBlock(e, w));
}

void appendWorkerBits(BitWriter& out, uint32_t bytes, int32_t bitsLeft, uint32_t bitWord, const uint8_t* buffer) {
    out.alignToByte();
    // Store the pending word and step back over its free bytes: outPtr is
    // then the first free byte.
    const int32_t freeBytes = out.bitsLeft / 8;
    // With 16 bits free the word holds two bytes: four are stored and the pointer steps back two.
    // With 32 free there is nothing to store.
    if (out.bitsLeft != 32) {
        out.storeWord(out.bitWord);
        out.outPtr -= freeBytes;
    }
    // The 4 extra bytes leave room for the band's pending word, part of which may be written out
    // below.
    if (out.outEnd - out.outPtr < static_cast<ptrdiff_t>(bytes) + 4) throw M2V::Exception("Output buffer overflow");
    std::memcpy(out.outPtr, buffer, bytes);
    out.outPtr += bytes;
    // Merge the band's unfinished word with the bytes of the current output word.
    const int32_t k = static_cast<int32_t>((out.outPtr - out.outStart) % 4);
    // The k bytes and the band's pending bits share one word if they leave a bit free. With k = 1
    // and 20 bits free (12 used), 8 < 20: the byte returns to the word and 12 bits stay free.
    if (8 * k < bitsLeft) {
        out.outPtr -= k;
        uint32_t word = 0;
        for (int32_t i = 0; i < k; ++i) word |= uint32_t{out.outPtr[i]} << (24 - 8 * i);
        out.bitWord = word | (k == 0 ? bitWord : bitWord >> (8 * k));
        out.bitsLeft = bitsLeft - 8 * k;
    } else {
        // Otherwise the word is completed first. With k = 3 and 20 bits free, one byte goes out,
        // the remaining 4 bits move to the top and 28 are free. For a bitsLeft above zero k is at
        // least 1 here, so the shift stays below 32.
        for (int32_t i = 0; i < 4 - k; ++i) *out.outPtr++ = static_cast<uint8_t>(bitWord >> (24 - 8 * i));
        out.bitWord = bitWord << (8 * (4 - k));
        out.bitsLeft = bitsLeft + 8 * (4 - k);
    }
}

void assembleBitstream(Engine& e) {
    EncoderContext& c = e.ctx;
    const int t = TypeRow(c);
    c.textureBits = 0;
    c.quantSum = 0.0;
    for (int w = 0; w < e.workerCount; ++w) {
        const EncodeJob& j = e.jobs[w];
        if (j.rowCount == 0) continue;
        const CodingJobResult& r = e.workers[w].coding;
        // Bytes times the mean scale per row: 1000 bytes with a scale sum of 400 over 4 rows give
        // 100000. Empty bands were skipped above, which also avoids dividing by zero.
        e.bandComplexity[t][w] = double(r.bytes) * double(r.scaleSum) / double(j.rowCount);
        c.quantSum += r.scaleSum;
        c.textureBits += static_cast<uint32_t>(r.coefficientBits);
    }
    // Bands must be joined in ascending order. Band 0 comes first because its bytes are already in
    // place, and the writer has to pass them before another band is appended.
    for (int w = 0; w < e.workerCount; ++w) {
        if (e.jobs[w].rowCount == 0) continue;
        const CodingJobResult& r = e.workers[w].coding;
        if (w == 0) {
            c.out.outPtr += r.bytes;
            c.out.bitsLeft = r.freeBits;
            c.out.bitWord = r.accumulator;
        } else {
            appendWorkerBits(c.out, r.bytes, r.freeBits, r.accumulator, e.workers[w].output.data());
        }
    }
}

void codePictureSingleThreaded(Engine& e, KernelId kind) {
    EncoderContext& c = e.ctx;
    const bool nonLinear = c.qScaleType == 1;
    const int32_t lower = nonLinear ? 1 : 2, upper = nonLinear ? 112 : 62;
    // The same header figure is taken off the budget and added to each attempt's size, so both
    // compare with the target on equal terms.
    int32_t headerBits = c.pictureHeaderBits + (c.pictureCodingType == 1 ? int32_t(c.pictureBits) : 0);
    const int32_t target = static_cast<int32_t>(c.pictureTarget);
    const int32_t base = RateObjectMode(c) ? static_cast<int32_t>(c.sliceQuant[0]) : c.pictureMquant;

    // One block over the whole picture, continuing the output writer.
    for (int k = 0; k < e.workerCount; ++k) e.jobs[k].rowCount = 0;
    e.jobs[0].firstRow = 0;
    e.jobs[0].rowCount = c.mbHeight2;
    CodingJobRecord job = codingBlock(e, 0);
    job.rateMode = 5;
    job.collectStats = 1;
    job.statsValid = 0;
    job.stats = e.array<MacroblockStats>(e.vbrMacroblockWeights);
    job.budgetBits = target - headerBits;
    job.lowScale = lower;
    job.highScale = upper;
    job.fits = 0;
    job.previousScale = job.baseScale = job.retryScale = std::clamp(base, lower, upper);
    job.bitsBefore = headerBits;
    // The engine allocates these weights only for rate control mode 5 with VBR on.
    if (!job.stats) throw M2V::Exception("single-threaded coding: no macroblock weights");

    c.reencodeCount = 0;
    c.lastMeanQuant = 0;
    const double macroblocks = double(c.mbWidth) * c.mbHeight2;
    // Each attempt restarts from the same output position and pending word in job, overwriting the
    // one before. The writer itself moves only when an attempt is accepted.
    for (;;) {
        RunCodingJob(kind, job);
        const CodingJobResult& r = e.workers[0].coding;
        const int32_t bits = static_cast<int32_t>(r.bytes) * 8 + headerBits;
        const int32_t meanQ = static_cast<int32_t>(std::lround(static_cast<float>(r.scaleSum / macroblocks)));
        const double ratio = target > 0 ? double(bits) / target : 1.0;
        const double inverse = bits > 0 ? double(target) / bits : 1.0;
        const double a = c.accuracy;
        bool off;
        // The drift's sign picks the side that gets no tolerance. With accuracy 1.05 and a target
        // of 100000, a negative drift accepts 95239 to 100000 bits, a positive one 100000 to
        // 105000.
        if (c.rateDrift < 0) off = ratio > 1.0 || inverse > a;
        else if (c.rateDrift > 0) off = ratio > a || inverse > 1.0;
        else off = ratio > a || inverse > a;
        // At the finest scale and still too small, or at the coarsest and still too big: another
        // attempt cannot help.
        const bool stuck = (meanQ <= lower && bits < target) || (meanQ >= upper && bits > target);
        // Allows at most ten retries, and stops early when the mean quantiser repeats, so the loop
        // always ends.
        if (off && c.reencodeCount <= 9 && meanQ != c.lastMeanQuant && !stuck && target > 0) {
            ++c.reencodeCount;
            ++c.rcRetryTotal;
            c.lastMeanQuant = meanQ;
            NextRetryScale(job, bits);
            // The attempt just finished ran with collectStats on, so its macroblock statistics can
            // now be used.
            job.statsValid = 1;
            job.baseScale = job.retryScale;
            continue;
        }
        // Does for the accepted attempt what assembleBitstream does for bands, except that
        // bandComplexity stays as it was.
        c.codedBitsSum += bits;
        c.out.outPtr += r.bytes;
        c.out.bitsLeft = r.freeBits;
        c.out.bitWord = r.accumulator;
        c.quantSum = r.scaleSum;
        c.textureBits = static_cast<uint32_t>(r.coefficientBits);
        return;
    }
}

void endPictureCoding(Engine& e) {
    EncoderContext& c = e.ctx;
    if (c.whichPass == 1) {
        std::vector<float>& activity = c.analysis.mbActivity;
        const ActivityRecord* records = e.array<ActivityRecord>(e.mbFilterInfo);
        // The analysis keeps one value per macroblock of the displayed size;
        // the coded picture can have a padding row more.
        const size_t n = std::min(activity.size(), size_t{c.mbWidth} * c.mbHeight);
        // Undoes the 64-fold scale of the records: 96 becomes 1.5.
        for (size_t i = 0; i < n; ++i) activity[i] = static_cast<float>(records[i].activity * 0.015625);
    }
    rcUpdatePicture(c);
    markPictureEnd(c);
    // MPEG-1 pictures are written without the picture coding extension that carries this bit.
    if (!c.isMPEG1) patchAlternateScanBit(c);
}

}  // namespace M2X
