#pragma once
// The motion-search kernels: block differences against reference pictures
// in the strip layout (a line of 16 samples may start anywhere in a strip
// and run into the next one), against half-sample interpolations of a small
// raster window, and the 4x4 differences of the quarter-resolution level.
// The searches that decide which candidates to try live in encoder/motion.

#include <cstddef>
#include <cstdint>

namespace M2V {

// SAD of rowCount 16-sample lines. Row i compares cur + rows[i] * curPitch
// with the reference line ref + rows[i] * refPitch taken offset (0..15)
// bytes into its strip and continued at the start of the same line of the
// next strip (stripBytes further on). ref is the 16-byte-aligned start of
// that strip line. With offset > 0 the reads stay between the strip line
// and the same line of the next strip, so the next strip must exist.
using SadStrip16Fn = uint32_t (*)(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* ref,
                                  ptrdiff_t refPitch, int offset, ptrdiff_t stripBytes,
                                  const uint8_t* rows, int rowCount);

// SAD of rowCount 16-sample lines of cur against the search's half-sample
// interpolation of a raster window: with a = w[i], b = w[i + 1],
// c = w[i + pitch] and d = w[i + pitch + 1] it takes a (fx = fy = 0),
// (a + b + 1) >> 1 (fx only), (a + c + 1) >> 1 (fy only), or for both the
// rounded-up mean of the two horizontal means. Reads 17 samples of
// rowCount (+ 1 with fy) window lines.
using SadHalfPel16Fn = uint32_t (*)(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* window,
                                    ptrdiff_t windowPitch, int fx, int fy, int rowCount);

// SAD of two 4x4 blocks of the quarter-resolution planes.
using Sad4x4Fn = uint32_t (*)(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref,
                              ptrdiff_t refStride);
// The same at the four reference positions ref, ref + 1, ref + 2, ref + 3
// (7 samples of each of 4 lines are read).
using Sad4x4x4Fn = void (*)(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref,
                            ptrdiff_t refStride, uint32_t out[4]);
// The same at the eight positions ref .. ref + 7 (11 samples of each of 4
// lines are read).
using Sad4x4x8Fn = void (*)(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref,
                            ptrdiff_t refStride, uint32_t out[8]);

// The best of each of eight slots over a block of the coarse search: slot s
// takes the positions x0 + 8 g + s (g = 0 .. groups - 1) of every line y0 ..
// y1 of the window, at window + y * windowStride + x. A position's cost is
// SAD + ((SAD * distance) >> 2), distance = |x - px| + |y - py|; a slot
// takes a cost strictly below its own, visiting lines top to bottom and x
// rising, so among equal costs the first position stays.
struct SlotBests {
    uint32_t cost[8];
    int32_t x[8], y[8];
};
using Sad4x4SlotsFn = void (*)(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* window,
                               ptrdiff_t windowStride, int x0, int groups, int y0, int y1, int px, int py,
                               SlotBests* best);

// SADs of a 16x16 block (16 bytes a line) against the 5 x 5 whole-sample
// positions of a raster window: out[5 * j + i] for the block at window +
// j * windowPitch + i. Reads 24 bytes of each of 20 window lines (only 20 of
// them count).
using Sad16Grid5Fn = void (*)(const uint8_t* block, const uint8_t* window, ptrdiff_t windowPitch, uint32_t out[25]);

struct MotionKernels {
    SadStrip16Fn sadStrip16 = nullptr;
    SadHalfPel16Fn sadHalfPel16 = nullptr;
    Sad4x4Fn sad4x4 = nullptr;
    Sad4x4x4Fn sad4x4x4 = nullptr;
    Sad4x4x8Fn sad4x4x8 = nullptr;
    Sad4x4SlotsFn sad4x4Slots = nullptr;
    Sad16Grid5Fn sad16Grid5 = nullptr;
};

void InitMotionKernels(uint32_t cpuFlags, MotionKernels* table);

// Scalar references.
uint32_t sad_strip_16_c(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* ref, ptrdiff_t refPitch,
                        int offset, ptrdiff_t stripBytes, const uint8_t* rows, int rowCount);
uint32_t sad_hpel_16_c(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* window,
                       ptrdiff_t windowPitch, int fx, int fy, int rowCount);
uint32_t sad_4x4_c(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride);
void sad_4x4x4_c(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                 uint32_t out[4]);
void sad_4x4x8_c(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                 uint32_t out[8]);
void sad_16_grid5_c(const uint8_t* block, const uint8_t* window, ptrdiff_t windowPitch, uint32_t out[25]);
void sad_4x4_slots_c(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* window, ptrdiff_t windowStride, int x0,
                     int groups, int y0, int y1, int px, int py, SlotBests* best);

}  // namespace M2V
