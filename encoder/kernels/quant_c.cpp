/*
 * Turns transform coefficients into quantised levels and levels back into coefficients, 64 at a
 * time. The quantisers divide by multiplying with a reciprocal and then correct the estimate,
 * working on magnitudes and restoring the sign last. The dequantisers multiply back, clamp to 12
 * bits and apply either the parity rule over the whole block or the MPEG-1 rule per coefficient.
 */
#include <cstdlib>

#include "encoder/kernels/FixedPoint.h"
#include "encoder/kernels/KernelsC.h"

namespace M2V {

void quant_intra_8x8_c(const int16_t* in, int16_t* out, const uint16_t* weights,
                       const uint16_t* reciprocals, uint16_t scaleReciprocal, uint16_t rounding,
                       int scale) {
    namespace fp = FixedPoint;
    for (int i = 0; i < 64; ++i) {
        const int32_t c = in[i];
        const int32_t w = weights[i];
        // The quarter weight rounds the division below, and the cap keeps t in a signed 16-bit
        // lane.
        const int32_t t = std::min(32767, 16 * std::abs(c) + (w >> 2));
        const int16_t y0 = fp::MulRound(static_cast<int16_t>(t), static_cast<int16_t>(reciprocals[i]), 0);
        const uint16_t check = static_cast<uint16_t>(fp::MulLow(y0, w));
        // The rounded estimate can be one too high, so it is multiplied back. With c = 100, w = 16
        // and reciprocal 4096, t is 1604 and y0 is 201; 201 * 16 = 3216 exceeds 3208, so y becomes
        // 200. The comparison is unsigned because 2 * t reaches 65534.
        const int16_t y = (check > static_cast<uint16_t>(2 * t)) ? static_cast<int16_t>(y0 - 1) : y0;
        const int16_t u = static_cast<int16_t>(static_cast<uint16_t>(y + rounding));
        const int16_t e = fp::MulRound(u, static_cast<int16_t>(scaleReciprocal), 0);
        // Same correction for the second division: with scale 8, scaleReciprocal 2048 and u = 206,
        // e is 13, but 13 * 16 = 208 is above 206, so the level is 12.
        const int16_t level = (fp::MulLow(e, 2 * scale) > u) ? static_cast<int16_t>(e - 1) : e;
        out[i] = c == 0 ? 0 : (c < 0 ? static_cast<int16_t>(-level) : level);
    }
}

void quant_nonintra_8x8_c(const int16_t* in, int16_t* out, const uint16_t* weights,
                          const uint16_t* reciprocals, uint16_t q15Reciprocal, int scale) {
    namespace fp = FixedPoint;
    for (int i = 0; i < 64; ++i) {
        const int32_t c = in[i];
        // There is no cap as in the intra case: t is a signed 16-bit value, which 16 * |c| fits up
        // to |c| = 2047.
        const int16_t t = fp::MulLow(16, std::abs(c));
        const int16_t y0 = fp::MulRound(t, static_cast<int16_t>(reciprocals[i]), 0);
        const int16_t y = (fp::MulLow(y0, weights[i]) > t) ? static_cast<int16_t>(y0 - 1) : y0;
        const int16_t e = fp::MulRound(y, static_cast<int16_t>(q15Reciprocal), 0);
        const int16_t level = (fp::MulLow(e, scale) > y) ? static_cast<int16_t>(e - 1) : e;
        out[i] = c == 0 ? 0 : (c < 0 ? static_cast<int16_t>(-level) : level);
    }
}

namespace {

int16_t ClampCoefficient(int64_t f) { return static_cast<int16_t>(std::clamp<int64_t>(f, -2048, 2047)); }

// An even sum gets the last coefficient's lowest bit toggled, as the
// decoder does, so that encoder and decoder reconstructions agree.
void MismatchControl(int16_t* out) {
    int parity = 0;
    for (int i = 0; i < 64; ++i) parity ^= out[i] & 1;
    // Toggling the lowest bit cannot leave the 12-bit range: 2047 becomes 2046 and -2048 becomes
    // -2047.
    if (parity == 0) out[63] = static_cast<int16_t>(out[63] ^ 1);
}

// MPEG-1 streams have no mismatch control: every reconstructed coefficient
// is made odd toward zero (an even value moves one step to zero), then cut
// to 12 bits.
int16_t OddCoefficient(int64_t level, int64_t magnitude) {
    // Needed because the non-intra formula gives a nonzero magnitude even for level 0, through its
    // + 1.
    if (level == 0) return 0;
    if (magnitude > 0 && (magnitude & 1) == 0) --magnitude;
    return ClampCoefficient(level < 0 ? -magnitude : magnitude);
}

}  // namespace

void dequant_intra_8x8_c(const int16_t* levels, int16_t* out, const uint16_t* weights, int scale,
                         int dcPrecision) {
    for (int i = 0; i < 64; ++i) {
        const int64_t level = levels[i];
        const int64_t m = std::abs(level) * weights[i] * scale;
        // Shifting the magnitude truncates toward zero: -114 gives -7, where shifting the negative
        // value would give -8.
        out[i] = ClampCoefficient(level < 0 ? -(m >> 4) : (m >> 4));
    }
    // The DC level ignores weight and scale: it is multiplied by 8 at dcPrecision 0 and by 1 at 3.
    // It must be in place before MismatchControl, which counts its parity too.
    out[0] = ClampCoefficient(int64_t{levels[0]} * (1 << (3 - dcPrecision)));
    MismatchControl(out);
}

void dequant_nonintra_8x8_c(const int16_t* levels, int16_t* out, const uint16_t* weights,
                            int scale) {
    for (int i = 0; i < 64; ++i) {
        const int64_t level = levels[i];
        // The + 1 places the result half a step beyond the level: level 1 with weight 16 and scale
        // 8 gives 384 >> 5 = 12, where a step is 8.
        const int64_t m = ((2 * std::abs(level) + 1) * weights[i] * scale) >> 5;
        out[i] = level == 0 ? 0 : ClampCoefficient(level < 0 ? -m : m);
    }
    MismatchControl(out);
}

void dequant_intra_mpeg1_8x8_c(const int16_t* levels, int16_t* out, const uint16_t* weights, int scale,
                               int dcPrecision) {
    // scale is the quantiser_scale value, twice the stream's 5-bit code, so
    // (2 L code W) / 16 of the MPEG-1 text is (L W scale) / 16.
    for (int i = 0; i < 64; ++i) {
        const int64_t level = levels[i];
        out[i] = OddCoefficient(level, (std::abs(level) * weights[i] * scale) >> 4);
    }
    // Replaces the loop's value for the DC, which is not made odd.
    out[0] = ClampCoefficient(int64_t{levels[0]} * (1 << (3 - dcPrecision)));
}

void dequant_nonintra_mpeg1_8x8_c(const int16_t* levels, int16_t* out, const uint16_t* weights, int scale) {
    for (int i = 0; i < 64; ++i) {
        const int64_t level = levels[i];
        out[i] = OddCoefficient(level, ((2 * std::abs(level) + 1) * weights[i] * scale) >> 5);
    }
}

uint64_t nonzero_mask_c(const int16_t* levels) {
    uint64_t mask = 0;
    // Bit i stands for levels[i]; the widening to 64 bits comes before the shift, which reaches
    // 63.
    for (int i = 0; i < 64; ++i) mask |= uint64_t{levels[i] != 0} << i;
    return mask;
}

}  // namespace M2V
