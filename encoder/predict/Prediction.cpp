/*
 * Builds half-sample motion-compensated predictions from planes stored as strips 16 bytes wide,
 * and computes the residuals and block measures taken from macroblocks. A prediction is 256
 * luminance bytes followed by 8 lines of 16 bytes with Cb in the left half and Cr in the right,
 * whereas source and reference chrominance interleaves the two. The residual functions read that
 * layout and write separate 8x8 blocks. Pixel kernels are looked up through ActiveKernels at each
 * use.
 */
#include "encoder/predict/Prediction.h"

#include <cstddef>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/kernels/KernelTables.h"

namespace M2V {

namespace {

// Byte offset of a sample in strips of the given lines per strip; linePitch
// is 16 for frame lines and 32 for the lines of one field.
ptrdiff_t StripOffset(int byteColumn, int line, int stride, int linePitch) {
    const int strip = byteColumn >> 4;  // arithmetic: columns left of 0 go to strip -1
    return static_cast<ptrdiff_t>(strip) * 16 * stride + static_cast<ptrdiff_t>(linePitch) * line +
           (byteColumn & 15);
}

// The neighbours are b to the right, c below and d diagonal; halves round up, so 10 and 11 average
// to 11.
int HalfPel(int a, int b, int c, int d, int fx, int fy) {
    if (!fx && !fy) return a;
    if (fx && !fy) return (a + b + 1) >> 1;
    if (!fx) return (a + c + 1) >> 1;
    return (a + b + c + d + 2) >> 2;
}

}  // namespace

void PredictLuma(int x, int y, int dx, int dy, const uint8_t* base, uint8_t* out, int refX, int refY,
                 int field, int stride) {
    const int pitch = field ? 32 : 16;
    const int xi = x + (dx >> 1), fx = dx & 1;
    int yi, fy, lines;
    if (field) {
        const int d = dy >> 1;
        yi = y / 2 + (d >> 1);
        fy = d & 1;
        lines = 8;
    } else {
        yi = y + (dy >> 1);
        fy = dy & 1;
        lines = 16;
    }
    const uint8_t* origin = base - StripOffset(refX, refY, stride, pitch);
    // Sixteen samples and their right neighbour (read only when used: at the
    // picture's right edge it lies past the plane) can straddle two strips;
    // a line within one strip is read where it lies, one across two is
    // assembled from the two strips' lines so the kernel sees it contiguous.
    const int column = xi & 15, stripColumn = xi - column;
    // This holds in every case but column 0 without a half step.
    const bool straddles = column + 16 + fx > 16;
    // Vertical interpolation needs one line more, at most 17, which sets the size of the two
    // arrays.
    const int count = lines + fy;
    const uint8_t* at[17];
    alignas(16) uint8_t scratch[17][32];
    for (int j = 0; j < count; ++j) {
        const uint8_t* first = origin + StripOffset(stripColumn, yi + j, stride, pitch);
        if (!straddles) {
            at[j] = first + column;
            continue;
        }
        std::memcpy(scratch[j], first, 16);
        std::memcpy(scratch[j] + 16, origin + StripOffset(stripColumn + 16, yi + j, stride, pitch), 16);
        at[j] = scratch[j] + column;
    }
    ActiveKernels().pixel.halfPelLines(at, fx, fy, lines, out, field ? 32 : 16);
}

// The chrominance vector is half the luminance one, again in half samples: dx = -3 gives cvx = -1,
// that is column -1 plus a half. A field prediction covers 4 chrominance lines instead of 8.
void PredictMacroblock(int x, int y, int dx, int dy, const PredictionSource& source, uint8_t* out,
                       int refX, int refY, int field, int stride) {
    PredictLuma(x, y, dx, dy, source.luma, out, refX, refY, field, stride);

    const int pitch = field ? 32 : 16;
    const int chromaStride = stride / 2;
    const int cvx = dx / 2;  // toward zero, as the standard derives chrominance vectors
    const int vertical = field ? (dy >> 1) : dy;
    const int cvy = vertical / 2;
    const int cx = x / 2 + (cvx >> 1), hx = cvx & 1;
    const int cy = (field ? y / 4 : y / 2) + (cvy >> 1), hy = cvy & 1;
    const int lines = field ? 4 : 8;
    // A chrominance sample takes two interleaved bytes, so its byte column is twice its sample
    // column.
    const uint8_t* origin = source.chroma - StripOffset(2 * (refX / 2), refY / 2, chromaStride, pitch);
    // Each source line's eight sample pairs (nine with hx: the right
    // neighbours are read only when used) are gathered from the strips they
    // cross into one run, Cb and Cr interleaved.
    const int bytes = 16 + 2 * hx;
    // Copies up to the next strip border at a time: cx = 5 starts at byte 10, so 6 bytes come from
    // the first strip and the other 10, or 12 with hx, from the next.
    auto gather = [&](int sourceLine, uint8_t* run) {
        for (int done = 0, column = 2 * cx; done < bytes;) {
            const int piece = std::min(16 - (column & 15), bytes - done);
            std::memcpy(run + done, origin + StripOffset(column, sourceLine, chromaStride, pitch),
                        static_cast<size_t>(piece));
            done += piece;
            column += piece;
        }
    };
    uint8_t runs[9][18];
    for (int j = 0; j < lines + hy; ++j) gather(cy + j, runs[j]);
    for (int j = 0; j < lines; ++j) {
        uint8_t* line = out + 256 + j * (field ? 32 : 16);
        const uint8_t* a = runs[j];
        // Without a vertical half step this is the same line, so no line beyond those gathered is
        // read.
        const uint8_t* c = runs[j + hy];
        for (int component = 0; component < 2; ++component)
            for (int i = 0; i < 8; ++i) {
                // The right neighbour of the same component lies two bytes on, past the other
                // component's byte.
                const int k = 2 * i + component, kr = k + 2 * hx;
                line[8 * component + i] = static_cast<uint8_t>(HalfPel(a[k], a[kr], c[k], c[kr], hx, hy));
            }
    }
}

void ClearLumaPrediction(uint8_t* out) { std::memset(out, 0, 256); }

void LumaResidual(const uint8_t* source, const uint8_t* prediction, int16_t* out) {
    const Sub8x8Fn sub = ActiveKernels().pixel.sub8x8;
    // Corners of the four 8x8 blocks in 16-byte lines; 128 is eight lines down.
    static constexpr int kOffsets[4] = {0, 8, 128, 136};
    for (int b = 0; b < 4; ++b) sub(source + kOffsets[b], 16, prediction + kOffsets[b], 16, out + 64 * b);
}

// Writes four luminance blocks, then Cb from 256 and Cr from 320; peak receives the largest
// magnitude of all 384 values.
void MacroblockResidual(const uint8_t* sourceLuma, const uint8_t* sourceChroma,
                        const uint8_t* prediction, int16_t* out, uint16_t* peak) {
    LumaResidual(sourceLuma, prediction, out);
    for (int line = 0; line < 8; ++line)
        for (int i = 0; i < 8; ++i) {
            out[256 + 8 * line + i] = static_cast<int16_t>(sourceChroma[16 * line + 2 * i] -
                                                           prediction[256 + 16 * line + i]);
            out[320 + 8 * line + i] = static_cast<int16_t>(sourceChroma[16 * line + 2 * i + 1] -
                                                           prediction[256 + 16 * line + 8 + i]);
        }
    int largest = 0;
    for (int i = 0; i < 384; ++i) largest = std::max(largest, std::abs(int{out[i]}));
    *peak = static_cast<uint16_t>(largest);
}

uint32_t Sad256(const uint8_t* a, const uint8_t* b) { return ActiveKernels().pixel.sad16x16(a, b); }

uint32_t MacroblockActivity(const uint8_t* luma, uint32_t sums[4], ActivityRecord& record, int stride,
                            bool frameOnly) {
    const Sums8x8Fn blockSums = ActiveKernels().pixel.sums8x8;
    auto variance = [&](const uint8_t* p, ptrdiff_t lineStride) {
        uint32_t s, ss;
        blockSums(p, lineStride, &s, &ss);
        // With s the sum and ss the sum of squares this is 64 times the variance; s is at most 64
        // * 255, so its square fits in 32 bits.
        return ss - ((s * s) >> 6);
    };
    uint32_t frameV[4], fieldV[4];
    for (int b = 0; b < 4; ++b) {
        const int column = 8 * (b & 1);
        frameV[b] = variance(luma + (b >> 1) * 8 * stride + column, stride);
        fieldV[b] = variance(luma + (b >> 1) * stride + column, 2 * stride);
    }
    uint32_t smallest = frameV[0], frameMax = 0, fieldMax = 0, frameTotal = 0, fieldTotal = 0;
    for (int b = 0; b < 4; ++b) {
        smallest = std::min({smallest, frameV[b], fieldV[b]});
        frameMax = std::max(frameMax, frameV[b]);
        fieldMax = std::max(fieldMax, fieldV[b]);
        frameTotal += frameV[b];
        fieldTotal += fieldV[b];
    }
    // The added 64 keeps the activity above zero for a flat macroblock.
    record.activity = smallest + 64;
    record.peakVariance = std::min(frameMax, fieldMax);
    // Field DCT wins when its total is smaller; on a tie it is chosen only from 16 upwards, so
    // flat blocks stay with frame DCT.
    record.dctType = (!frameOnly && (frameTotal > fieldTotal || (frameTotal == fieldTotal && fieldTotal >= 16)))
                         ? 1 : 0;
    // Adds to what sums already holds, one total for each four columns, so the caller must set the
    // starting values.
    for (int line = 0; line < 16; ++line)
        for (int x = 0; x < 16; ++x) sums[x >> 2] += luma[line * stride + x];
    return record.activity;
}

// Copies count lines from each of rows neighbouring strips, starting at the one holding x. Lines
// of a strip are contiguous, so one copy per strip is enough: count = 16 moves 256 luminance and
// 128 chrominance bytes. Modes 0 to 2 act alike; other modes leave the outputs untouched.
void GatherMacroblock(int mode, int x, int y, int count, int rows, const uint8_t* lumaStrips,
                      const uint8_t* chromaStrips, uint8_t* lumaOut, uint8_t* chromaOut, int stride) {
    if (mode < 0 || mode > 2) return;
    for (int r = 0; r < rows; ++r) {
        const int column = (x >> 4) + r;
        std::memcpy(lumaOut + static_cast<size_t>(r) * count * 16,
                    lumaStrips + static_cast<ptrdiff_t>(column) * 16 * stride + 16 * y,
                    static_cast<size_t>(count) * 16);
        std::memcpy(chromaOut + static_cast<size_t>(r) * count * 8,
                    chromaStrips + static_cast<ptrdiff_t>(column) * 16 * (stride / 2) + 16 * (y / 2),
                    static_cast<size_t>(count) * 8);
    }
}

}  // namespace M2V
