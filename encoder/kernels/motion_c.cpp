/*
 * Scores candidate positions of a motion search by the sum of absolute differences between a
 * current block and a reference. The 16-wide kernels cover whole-sample, half-sample and 5x5
 * neighbourhood positions, while the 4x4 ones build on sad_4x4_c to score runs of neighbouring
 * columns or keep the cheapest position per slot. InitMotionKernels puts them into a table and
 * then lets the x86 routine replace entries.
 */
#include <cstdlib>

#include "encoder/kernels/MotionKernelTable.h"
#include "encoder/kernels/x86/MotionKernelsX86.h"

namespace M2V {

// The reference lies in strips 16 bytes wide, and a block that starts offset bytes into one
// continues at the start of the strip stripBytes further on. At offset 5, i = 0..10 reads
// line[5..15] and i = 11..15 reads line[stripBytes + 0..4].
uint32_t sad_strip_16_c(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* ref, ptrdiff_t refPitch,
                        int offset, ptrdiff_t stripBytes, const uint8_t* rows, int rowCount) {
    uint32_t sum = 0;
    for (int r = 0; r < rowCount; ++r) {
        // rows holds line numbers, so a subset of lines can be scored; the same number picks the
        // line on both sides.
        const uint8_t* c = cur + rows[r] * curPitch;
        const uint8_t* line = ref + rows[r] * refPitch;
        for (int i = 0; i < 16; ++i) {
            const int k = offset + i;
            const uint8_t s = k < 16 ? line[k] : line[stripBytes + k - 16];
            sum += static_cast<uint32_t>(std::abs(c[i] - s));
        }
    }
    return sum;
}

uint32_t sad_hpel_16_c(const uint8_t* cur, ptrdiff_t curPitch, const uint8_t* window,
                       ptrdiff_t windowPitch, int fx, int fy, int rowCount) {
    uint32_t sum = 0;
    for (int r = 0; r < rowCount; ++r) {
        const uint8_t* w = window + r * windowPitch;
        const uint8_t* c = cur + r * curPitch;
        for (int i = 0; i < 16; ++i) {
            const int a = w[i];
            int v = a;
            if (fx && fy) {
                // Two averages in a row, both rounding up: samples 0, 1 over 0, 0 give 1 here,
                // where the four-sample sum of hpel_16_c gives 0. A vector version has to round
                // the same way to return equal sums.
                const int top = (a + w[i + 1] + 1) >> 1;
                const int bottom = (w[i + windowPitch] + w[i + windowPitch + 1] + 1) >> 1;
                v = (top + bottom + 1) >> 1;
            } else if (fx) {
                v = (a + w[i + 1] + 1) >> 1;
            } else if (fy) {
                v = (a + w[i + windowPitch] + 1) >> 1;
            }
            sum += static_cast<uint32_t>(std::abs(c[i] - v));
        }
    }
    return sum;
}

uint32_t sad_4x4_c(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride) {
    uint32_t sum = 0;
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 4; ++i)
            sum += static_cast<uint32_t>(std::abs(cur[r * curStride + i] - ref[r * refStride + i]));
    return sum;
}

void sad_4x4x4_c(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                 uint32_t out[4]) {
    for (int p = 0; p < 4; ++p) out[p] = sad_4x4_c(cur, curStride, ref + p, refStride);
}

void sad_4x4x8_c(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* ref, ptrdiff_t refStride,
                 uint32_t out[8]) {
    for (int p = 0; p < 8; ++p) out[p] = sad_4x4_c(cur, curStride, ref + p, refStride);
}

void sad_4x4_slots_c(const uint8_t* cur, ptrdiff_t curStride, const uint8_t* window, ptrdiff_t windowStride, int x0,
                     int groups, int y0, int y1, int px, int py, SlotBests* best) {
    for (int y = y0; y <= y1; ++y) {
        const uint32_t dy = static_cast<uint32_t>(std::abs(y - py));
        for (int g = 0; g < groups; ++g)
            for (int s = 0; s < 8; ++s) {
                const int x = x0 + 8 * g + s;
                const uint32_t sad = sad_4x4_c(cur, curStride, window + y * windowStride + x, windowStride);
                // The penalty grows with the distance from (px, py) and with the SAD itself: a SAD
                // of 100 at distance 3 costs 100 + 75 = 175, and a SAD of 0 costs nothing
                // anywhere.
                const uint32_t cost = sad + ((sad * (static_cast<uint32_t>(std::abs(x - px)) + dy)) >> 2);
                // Strictly less, so on a tie the first position in scan order stays. The costs in
                // best are read before they are written, so the caller must set them beforehand.
                if (cost < best->cost[s]) {
                    best->cost[s] = cost;
                    best->x[s] = x;
                    best->y[s] = y;
                }
            }
    }
}

void sad_16_grid5_c(const uint8_t* block, const uint8_t* window, ptrdiff_t windowPitch, uint32_t out[25]) {
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            uint32_t sum = 0;
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c)
                    sum += static_cast<uint32_t>(std::abs(block[16 * r + c] - window[(j + r) * windowPitch + i + c]));
            // Row j, column i of the grid; the middle position, window offset (2, 2), lands in
            // out[12].
            out[5 * j + i] = sum;
        }
}

void InitMotionKernels(uint32_t cpuFlags, MotionKernels* table) {
    // The C kernels go in first, so an entry the x86 routine leaves alone still has a function
    // behind it.
    table->sadStrip16 = sad_strip_16_c;
    table->sadHalfPel16 = sad_hpel_16_c;
    table->sad4x4 = sad_4x4_c;
    table->sad4x4x4 = sad_4x4x4_c;
    table->sad4x4x8 = sad_4x4x8_c;
    table->sad4x4Slots = sad_4x4_slots_c;
    table->sad16Grid5 = sad_16_grid5_c;
#if defined(__x86_64__) || defined(__i386__)
    InitMotionKernelsX86(cpuFlags, table);
#else
    (void)cpuFlags;
#endif
}

}  // namespace M2V
