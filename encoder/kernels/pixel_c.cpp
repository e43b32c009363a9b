/*
 * Compares, interpolates, subtracts and sums blocks of 8-bit samples, one sample at a time.
 * hpel_lines_c builds a prediction line by line through hpel_16_c, and the other kernels stand
 * alone.
 */
#include <cstdlib>

#include "encoder/kernels/KernelsC.h"

namespace M2V {

// Both blocks are packed, 16 bytes per row with no pitch.
uint32_t sad_16x16_c(const uint8_t* a, const uint8_t* b) {
    uint32_t sum = 0;
    for (int i = 0; i < 256; ++i) sum += static_cast<uint32_t>(std::abs(a[i] - b[i]));
    return sum;
}

void hpel_16_c(const uint8_t* line0, const uint8_t* line1, int fx, int fy, uint8_t* out) {
    for (int i = 0; i < 16; ++i) {
        // The 17th sample and the second line are read only when used.
        const int a = line0[i], b = fx ? line0[i + 1] : 0, c = fy ? line1[i] : 0, d = fx && fy ? line1[i + 1] : 0;
        int v;
        if (!fx && !fy) v = a;
        else if (fx && !fy) v = (a + b + 1) >> 1;
        else if (!fx && fy) v = (a + c + 1) >> 1;
        else v = (a + b + c + d + 2) >> 2;
        out[i] = static_cast<uint8_t>(v);
    }
}

// With fy set, lines must hold count + 1 pointers, because the last output line also averages in
// the line below it.
void hpel_lines_c(const uint8_t* const* lines, int fx, int fy, int count, uint8_t* out, ptrdiff_t outPitch) {
    for (int j = 0; j < count; ++j) hpel_16_c(lines[j], fy ? lines[j + 1] : lines[j], fx, fy, out + j * outPitch);
}

void sub_8x8_c(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
               ptrdiff_t predictionStride, int16_t* out) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            out[8 * r + c] = static_cast<int16_t>(source[r * sourceStride + c] -
                                                  prediction[r * predictionStride + c]);
}

// 32 bits are ample: 64 samples of 255 give a sum of 16320 and a sum of squares of 4161600.
void sums_8x8_c(const uint8_t* block, ptrdiff_t stride, uint32_t* sum, uint32_t* sumOfSquares) {
    uint32_t s = 0, ss = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const uint32_t x = block[r * stride + c];
            s += x;
            ss += x * x;
        }
    *sum = s;
    *sumOfSquares = ss;
}

}  // namespace M2V
