/*
 * Copies regions made of 16-byte vectors and runs a bit writer whose bytes collect in a window
 * before they reach the output. OpenOutputWindow comes first, then PutBits and AlignBits with
 * DrainOutputWindow in between, and CloseOutputWindow once at the end. Until the close, output is
 * written in whole 16-byte lines on 16-byte boundaries, which is why a job that starts inside a
 * line first loads that line.
 */
#include "encoder/coding/CodingTransfers.h"

#include <cstddef>
#include <cstring>

#include "encoder/still/StillBitWriterBE.h"

namespace M2V {

void GatherRegion(const void* source, int32_t vectorsPerRow, int32_t rows, int32_t sourceStride,
                  void* destination) {
    if (rows <= 0 || vectorsPerRow <= 0) return;
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    const size_t rowBytes = static_cast<size_t>(vectorsPerRow) * 16;
    for (int32_t r = 0; r < rows; ++r) {
        // The stride counts 16-byte vectors, while the destination rows are packed without gaps.
        std::memcpy(d, s + static_cast<ptrdiff_t>(r) * sourceStride * 16, rowBytes);
        d += rowBytes;
    }
}

void ScatterRegion(const void* source, int32_t vectorsPerRow, int32_t rows,
                   int32_t destinationStride, void* destination) {
    if (rows <= 0 || vectorsPerRow <= 0) return;
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    const size_t rowBytes = static_cast<size_t>(vectorsPerRow) * 16;
    for (int32_t r = 0; r < rows; ++r) {
        std::memcpy(d + static_cast<ptrdiff_t>(r) * destinationStride * 16, s, rowBytes);
        s += rowBytes;
    }
}

namespace {

void DrainWholeLines(CodingBitWriterBE& w) {
    const ptrdiff_t n = w.writePos - w.base;
    const ptrdiff_t k = n & ~ptrdiff_t{15};
    // One vector per row at stride 1 is a plain copy. With 100 bytes waiting, 96 go out and 4 move
    // to the front of the spare half.
    ScatterRegion(w.base, 1, static_cast<int32_t>(k / 16), 1, w.outputPos);
    w.flushed += static_cast<int32_t>(k);
    w.outputPos += k;
    // After the first drain, base and spare are the same half, so source and destination can share
    // it; memmove allows for that.
    std::memmove(w.spare, w.base + k, static_cast<size_t>(n - k));
    w.base = w.spare;
    w.writePos = w.spare + (n - k);
}

void StoreWindowWord(CodingBitWriterBE& w, uint32_t word) {
    StoreWordBE(w.writePos, word);
    w.writePos += 4;
    // Draining only between macroblocks could let one escape-heavy
    // macroblock run off the end of the half; writing back whole lines here
    // gives the same bytes and always leaves room.
    if (w.writePos - w.base > static_cast<ptrdiff_t>(kOutputWindowHalf) - 4) DrainWholeLines(w);
}

}  // namespace

void OpenOutputWindow(OutputWindow& window, CodingBitWriterBE& w, const CodingStreamStart& job) {
    const uintptr_t m = reinterpret_cast<uintptr_t>(job.outputPos) & 15;
    w.base = window.bytes;
    w.spare = window.bytes + kOutputWindowHalf;
    w.writePos = window.bytes + m;
    // The bytes in front of the job count as negative, so BitPosition starts at the job's own
    // bits: with m = 5 it is (-5 + 5) * 8 - freeBits + 32.
    w.flushed = -static_cast<int32_t>(m);
    w.freeBits = job.startFreeBits;
    w.accumulator = job.startAccumulator;
    w.outputPos = job.outputPos - m;
    w.jobOutputPos = job.outputPos;
    // The bytes before the job's start in its first line are written back
    // unchanged with that line.
    if (m > 0) GatherRegion(w.outputPos, 1, 1, 1, window.bytes);
}

void PutBits(uint32_t value, uint32_t count, CodingBitWriterBE& w) {
    // value must have no bits set above count, because nothing is masked here. With 10 bits free
    // and a count of 16, f is -6: ten bits finish this word and six start the next, leaving 26
    // free.
    const int f = w.freeBits - static_cast<int>(count);
    if (f > 0) {
        w.accumulator |= value << f;
        w.freeBits = f;
        return;
    }
    StoreWindowWord(w, w.accumulator | (f == 0 ? value : value >> -f));
    w.accumulator = (f == 0) ? 0 : value << (32 + f);
    w.freeBits = 32 + f;
}

void AlignBits(CodingBitWriterBE& w) {
    if (w.freeBits % 8 == 0) return;
    // The unused low bits of the accumulator are already zero, so counting them as written is
    // enough.
    w.freeBits -= w.freeBits % 8;
    if (w.freeBits == 0) {
        StoreWindowWord(w, w.accumulator);
        w.accumulator = 0;
        w.freeBits = 32;
    }
}

int32_t BitPosition(const CodingBitWriterBE& w) {
    return (w.flushed + static_cast<int32_t>(w.writePos - w.base)) * 8 - w.freeBits + 32;
}

void DrainOutputWindow(CodingBitWriterBE& w) {
    if (w.writePos - w.base < static_cast<ptrdiff_t>(kDrainThreshold)) return;
    DrainWholeLines(w);
}

void CloseOutputWindow(CodingBitWriterBE& w, CodingStreamEnd& result) {
    const ptrdiff_t n = w.writePos - w.base;
    if (n > 0) {
        // Only the job's own bytes go back: the rest of the last line would
        // land past the job's end.
        std::memcpy(w.outputPos, w.base, static_cast<size_t>(n));
        w.outputPos += n;
        w.flushed += static_cast<int32_t>(n);
    }
    // The unfinished word is not stored; it goes back in the result, in the same form that
    // OpenOutputWindow takes as a job's start state.
    result.freeBits = w.freeBits;
    result.accumulator = w.accumulator;
    result.bytes = static_cast<uint32_t>(w.outputPos - w.jobOutputPos);
}

}  // namespace M2V
