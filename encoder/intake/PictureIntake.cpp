/*
 * Turns a source picture into column strips of macroblocks, measures each macroblock and shrinks
 * the luminance to quarter-size planes. RunFilterJob walks a band of rows: it copies each
 * macroblock from planar input or filters it from packed input, then measures the luminance as it
 * stands in the strips, not in the source frame, and adds the figures up in the job's result.
 * DecimateLuma reads luminance strips of the same layout, so its rows must have been taken in
 * first. Both write strips, records or plane lines only for the rows of their band.
 */
#include "encoder/intake/PictureIntake.h"

#include <cstddef>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/kernels/KernelTables.h"
#include "encoder/predict/Prediction.h"

namespace M2V {

namespace {

// The weights add up to 128: 4 * (32 - s) for the centre and s for each neighbour, with 64 added
// to round the shift. Strength 0 gives the centre back, 32 the mean of the neighbours alone. With
// s = 8, a centre of 100 and four neighbours of 120 the sum is 9600 + 3840 + 64 = 13504, which
// gives 105. For s in 0..32 the result fits a byte anyway; the clamp acts only outside that range.
uint8_t CrossFilter(int centre, int left, int right, int up, int down, int s) {
    return static_cast<uint8_t>(
        std::clamp((4 * (32 - s) * centre + s * (left + right + up + down) + 64) >> 7, 0, 255));
}

}  // namespace

// source must point at this macroblock's first byte within the whole frame, since the filter steps
// out from there to neighbours in other macroblocks. Neighbours are read unfiltered from the
// source, so the order of the macroblocks does not change the result.
void FilterMacroblock(int column, int row, uint8_t* lumaOut, uint8_t* chromaOut, const uint8_t* source,
                      int a, int b, int pictureHeight, int stride, int lines, int macroblocksPerRow) {
    if (a == 0 && b == 0) {
        // Without the filter each sample is its source sample (the chrominance
        // its line pair's mean), read straight from the source lines.
        for (int l = 0; l < lines; ++l) {
            const uint8_t* s = source + static_cast<ptrdiff_t>(l) * stride;
            for (int i = 0; i < 16; ++i) lumaOut[16 * l + i] = s[2 * i + 1];
        }
        for (int k = 0; k < lines / 2; ++k) {
            const uint8_t* p = source + static_cast<ptrdiff_t>(2 * k) * stride;
            for (int i = 0; i < 16; ++i) {
                // This comes to 2 * i, Cb for even i and Cr for odd: i = 5 reads byte 10, the Cr
                // of the third sample pair.
                const int at = 4 * (i >> 1) + 2 * (i & 1);
                chromaOut[16 * k + i] = static_cast<uint8_t>((p[at] + p[at + stride] + 1) >> 1);
            }
        }
        std::memset(lumaOut + 16 * lines, 0, static_cast<size_t>(16 * (16 - lines)));
        std::memset(chromaOut + 16 * (lines / 2), 0, static_cast<size_t>(16 * (8 - lines / 2)));
        return;
    }
    // The right edge is that of the whole macroblocks, so each source line must hold 32 *
    // macroblocksPerRow bytes even if the picture is narrower.
    const int width = 16 * macroblocksPerRow;
    const int x0 = 16 * column, y0 = 16 * row;
    // Samples are addressed relative to the macroblock's first byte.
    auto luma = [&](int x, int y) {
        return int{source[static_cast<ptrdiff_t>(y - y0) * stride + 2 * (x - x0) + 1]};
    };
    for (int l = 0; l < lines; ++l)
        for (int i = 0; i < 16; ++i) {
            const int x = x0 + i, y = y0 + l, c = luma(x, y);
            // At a picture edge the centre stands in for the missing neighbour, which keeps the
            // weights at 128 and the reads inside the frame.
            lumaOut[16 * l + i] = CrossFilter(c, x > 0 ? luma(x - 1, y) : c, x < width - 1 ? luma(x + 1, y) : c,
                                              y > 0 ? luma(x, y - 1) : c,
                                              y < pictureHeight - 1 ? luma(x, y + 1) : c, a);
        }

    const int chromaWidth = width / 2, chromaHeight = pictureHeight / 2;
    const int cx0 = 8 * column, cy0 = 8 * row;
    // The line pair is averaged before filtering, so the neighbours above and below are means of
    // the adjacent line pairs, two source lines away.
    auto chroma = [&](int cx, int cy, int component) {
        const uint8_t* p = source + static_cast<ptrdiff_t>(2 * cy - y0) * stride + 4 * (cx - cx0) + 2 * component;
        return (p[0] + p[stride] + 1) >> 1;
    };
    for (int k = 0; k < lines / 2; ++k)
        for (int i = 0; i < 8; ++i)
            for (int component = 0; component < 2; ++component) {
                const int cx = cx0 + i, cy = cy0 + k, c = chroma(cx, cy, component);
                chromaOut[16 * k + 2 * i + component] = CrossFilter(
                    c, cx > 0 ? chroma(cx - 1, cy, component) : c,
                    cx < chromaWidth - 1 ? chroma(cx + 1, cy, component) : c,
                    cy > 0 ? chroma(cx, cy - 1, component) : c,
                    cy < chromaHeight - 1 ? chroma(cx, cy + 1, component) : c, b);
            }

    std::memset(lumaOut + 16 * lines, 0, static_cast<size_t>(16 * (16 - lines)));
    std::memset(chromaOut + 16 * (lines / 2), 0, static_cast<size_t>(16 * (8 - lines / 2)));
}

void IntakeMacroblock(int column, int row, uint8_t* lumaOut, uint8_t* chromaOut, const uint8_t* planarBase,
                      int pictureHeight, int stride, int lines) {
    const uint8_t* luma = planarBase + static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
    for (int l = 0; l < lines; ++l) std::memcpy(lumaOut + 16 * l, luma + static_cast<ptrdiff_t>(l) * stride, 16);
    const int chromaStride = stride / 2;
    // The Cb plane follows pictureHeight luminance lines, and Cr follows pictureHeight / 2 lines
    // of Cb. With a stride of 720 and a height of 480, Cb starts at byte 345600 and Cr 86400 bytes
    // after it.
    const uint8_t* cb = planarBase + static_cast<ptrdiff_t>(stride) * pictureHeight +
                        static_cast<ptrdiff_t>(8 * row) * chromaStride + 8 * column;
    const uint8_t* cr = cb + static_cast<ptrdiff_t>(chromaStride) * (pictureHeight / 2);
    for (int k = 0; k < lines / 2; ++k)
        for (int i = 0; i < 8; ++i) {
            chromaOut[16 * k + 2 * i] = cb[static_cast<ptrdiff_t>(k) * chromaStride + i];
            chromaOut[16 * k + 2 * i + 1] = cr[static_cast<ptrdiff_t>(k) * chromaStride + i];
        }
    // A short last row used to keep whatever the strips held before, so its
    // statistics and coding depended on the previous picture; the packed path
    // zeroes these lines and so does this one.
    std::memset(lumaOut + 16 * lines, 0, static_cast<size_t>(16 * (16 - lines)));
    std::memset(chromaOut + 16 * (lines / 2), 0, static_cast<size_t>(16 * (8 - lines / 2)));
}

uint32_t MacroblockStatistics(const uint8_t* luma, uint32_t accumulators[4], ActivityRecord& record,
                              int stride, bool frameOnly) {
    const uint32_t activity = MacroblockActivity(luma, accumulators, record, stride, frameOnly);
    if (stride == 16) {
        // A macroblock in one piece: its sum is its distance from black, its
        // deviation its distance from a flat block of its mean.
        const Sad16x16Fn sad = ActiveKernels().pixel.sad16x16;
        alignas(16) uint8_t flat[256] = {};
        const uint32_t sum = sad(luma, flat);
        // The mean is truncated and at most 65280 / 256 = 255, so it fits the byte fill. Half the
        // samples at 10 and half at 21 give a mean of 15 and a deviation of 128 * 5 + 128 * 6 =
        // 1408.
        std::memset(flat, static_cast<int>(sum / 256), sizeof flat);
        record.meanDeviation = sad(luma, flat);
        return activity;
    }
    // Lines further apart cannot go to the kernel, which takes contiguous blocks; these loops give
    // the same sum, truncated mean and deviation.
    uint32_t sum = 0;
    for (int line = 0; line < 16; ++line)
        for (int x = 0; x < 16; ++x) sum += luma[line * stride + x];
    const int mean = static_cast<int>(sum / 256);
    uint32_t deviation = 0;
    for (int line = 0; line < 16; ++line)
        for (int x = 0; x < 16; ++x) deviation += static_cast<uint32_t>(std::abs(luma[line * stride + x] - mean));
    record.meanDeviation = deviation;
    return activity;
}

void RunFilterJob(const FilterJobArgs& args) {
    FilterJobResult& result = *args.result;
    result = {};
    const int strip = args.linesPerStrip;
    for (int r = args.firstRow; r < args.firstRow + args.rowCount; ++r) {
        const int lines = std::min(16, args.pictureHeight - 16 * r);
        for (int c = 0; c < args.macroblocksPerRow; ++c) {
            // A strip is one macroblock column, 16 bytes wide and linesPerStrip high, so a
            // macroblock's lines are contiguous. With 1088 lines, column 2 of row 3 starts at 2 *
            // 17408 + 768 = 35584.
            uint8_t* luma = args.lumaStrips + static_cast<ptrdiff_t>(c) * 16 * strip + 16 * 16 * r;
            uint8_t* chroma = args.chromaStrips + static_cast<ptrdiff_t>(c) * 16 * (strip / 2) + 16 * 8 * r;
            if (args.planar) {
                IntakeMacroblock(c, r, luma, chroma, args.frame, args.pictureHeight, args.inputStride, lines);
            } else {
                const uint8_t* source = args.frame + static_cast<ptrdiff_t>(16 * r) * args.inputStride + 32 * c;
                FilterMacroblock(c, r, luma, chroma, source, args.filterA, args.filterB, args.pictureHeight,
                                 args.inputStride, lines, args.macroblocksPerRow);
            }
            ActivityRecord& record = args.activity[r * args.macroblocksPerRow + c];
            // Stride 16 selects the kernel path, and the same accumulators are passed for every
            // macroblock of the band.
            MacroblockStatistics(luma, result.accumulators, record, 16, args.frameDctOnly != 0);
            result.activityTotal += record.activity;
            result.meanDeviationTotal += record.meanDeviation;
        }
    }
}

void DecimateLuma(const DecimationArgs& args) {
    const int outWidth = args.pictureWidth / 4;
    const int outStride = DecimatedStride(args.pictureWidth);
    const int columns = (args.pictureWidth + 15) / 16;
    const int strip = args.linesPerStrip;
    for (int r = args.firstRow; r < args.firstRow + args.rowCount; ++r) {
        for (int k = 0; k < 4; ++k) {
            uint8_t* frameLine = args.framePlane + static_cast<ptrdiff_t>(4 * r + k) * outStride;
            uint8_t* fieldLine = args.fieldPlane + static_cast<ptrdiff_t>(4 * r + k) * outStride;
            // Clearing first leaves zeros in the padding between outWidth and the stride.
            std::memset(frameLine, 0, static_cast<size_t>(outStride));
            std::memset(fieldLine, 0, static_cast<size_t>(outStride));
            // Field lines: top of the upper half, bottom of it, then the same below.
            const int fieldFirst = 8 * (k >> 1) + (k & 1);
            for (int c = 0; c < columns; ++c) {
                const uint8_t* mb = args.sourceLuma + static_cast<ptrdiff_t>(c) * 16 * strip + 16 * 16 * r;
                // Stops at the plane's width: a picture 724 wide gives 181 samples, so the last of
                // its 46 columns adds just one.
                for (int s = 0; s < 4 && 4 * c + s < outWidth; ++s) {
                    uint32_t frameSum = 0, fieldSum = 0;
                    for (int j = 0; j < 4; ++j)
                        for (int i = 0; i < 4; ++i) {
                            frameSum += mb[16 * (4 * k + j) + 4 * s + i];
                            fieldSum += mb[16 * (fieldFirst + 2 * j) + 4 * s + i];
                        }
                    frameLine[4 * c + s] = static_cast<uint8_t>(frameSum >> 4);
                    fieldLine[4 * c + s] = static_cast<uint8_t>(fieldSum >> 4);
                }
            }
        }
    }
}

}  // namespace M2V
