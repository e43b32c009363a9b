#include <cstring>

#include "encoder/kernels/FixedPoint.h"
#include "encoder/kernels/KernelsC.h"

namespace M2V {

namespace DctScalar {

using namespace FixedPoint;

struct Lanes {
    int16_t v[8];
};

// One pass of the forward transform over eight vectors, lane by lane.
void ForwardPass(Lanes x[8], const int16_t* k) {
    const int16_t c4 = k[0], t2 = k[1], t1 = k[2], t3 = k[3], nc4 = k[4], nt3 = k[5];
    for (int l = 0; l < 8; ++l) {
        const int16_t s07 = Add(x[0].v[l], x[7].v[l]), d07 = Sub(x[0].v[l], x[7].v[l]);
        const int16_t s16 = Add(x[1].v[l], x[6].v[l]), d16 = Sub(x[1].v[l], x[6].v[l]);
        const int16_t s25 = Add(x[2].v[l], x[5].v[l]), d25 = Sub(x[2].v[l], x[5].v[l]);
        const int16_t s34 = Add(x[3].v[l], x[4].v[l]), d34 = Sub(x[3].v[l], x[4].v[l]);
        const int16_t a0 = Add(s07, s34), a3 = Sub(s07, s34);
        const int16_t a1 = Add(s16, s25), a2 = Sub(s16, s25);
        const int16_t b0 = Add(d16, d25), b1 = Sub(d16, d25);
        const int16_t p = MulRound(b0, c4, d07), s = MulRound(b0, nc4, d07);
        const int16_t r = MulRound(b1, c4, d34), q = MulRound(b1, nc4, d34);
        x[0].v[l] = Add(a0, a1);
        x[4].v[l] = Sub(a0, a1);
        x[2].v[l] = MulRound(a2, t2, a3);
        x[6].v[l] = Sub(MulRound(a3, t2, 0), a2);
        x[1].v[l] = MulRound(r, t1, p);
        x[7].v[l] = Sub(MulRound(p, t1, 0), r);
        x[3].v[l] = MulRound(q, nt3, s);
        x[5].v[l] = MulRound(s, t3, q);
    }
}

void InversePass(Lanes y[8], const int16_t* k) {
    const int16_t c4 = k[0], t2 = k[1], t1 = k[2], t3 = k[3], nc4 = k[4], nt3 = k[5];
    for (int l = 0; l < 8; ++l) {
        const int16_t y0 = y[0].v[l], y1 = y[1].v[l], y2 = y[2].v[l], y3 = y[3].v[l];
        const int16_t y4 = y[4].v[l], y5 = y[5].v[l], y6 = y[6].v[l], y7 = y[7].v[l];
        const int16_t a = MulRound(t1, y7, y1), c = Sub(MulRound(t1, y1, 0), y7);
        const int16_t b = MulRound(nt3, y3, y5), e = MulRound(t3, y5, y3);
        const int16_t d = Sub(MulRound(t2, y2, 0), y6), f = MulRound(t2, y6, y2);
        const int16_t g = Sub(y0, y4), h = Add(y0, y4);
        const int16_t A = Add(a, e), B = Sub(a, e), C = Add(c, b), D = Sub(c, b);
        const int16_t E = Add(h, f), G = Sub(h, f), H = Add(g, d), K = Sub(g, d);
        const int16_t P = Add(B, D), Q = Sub(B, D);
        y[0].v[l] = Add(E, A);
        y[7].v[l] = Sub(E, A);
        y[3].v[l] = Add(G, C);
        y[4].v[l] = Sub(G, C);
        y[1].v[l] = MulRound(c4, P, H);
        y[6].v[l] = MulRound(nc4, P, H);
        y[2].v[l] = MulRound(c4, Q, K);
        y[5].v[l] = MulRound(nc4, Q, K);
    }
}

void Transpose(Lanes m[8]) {
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j) std::swap(m[i].v[j], m[j].v[i]);
}

}  // namespace DctScalar

void fdct_8x8_c(const int16_t* const rows[8], int16_t* out, const int16_t* multipliers,
                const uint16_t* scale) {
    DctScalar::Lanes x[8];
    for (int i = 0; i < 8; ++i)
        for (int l = 0; l < 8; ++l) x[i].v[l] = static_cast<int16_t>(rows[i][l] << 1);
    DctScalar::ForwardPass(x, multipliers);
    DctScalar::Transpose(x);
    DctScalar::ForwardPass(x, multipliers);
    for (int h = 0; h < 8; ++h)
        for (int v = 0; v < 8; ++v)
            out[8 * h + v] = static_cast<int16_t>(
                FixedPoint::MulHigh(x[h].v[v], static_cast<int16_t>(scale[8 * h + v]), 4) >> 3);
}

void idct_8x8_c(const int16_t* in, int16_t* const rows[8], const int16_t* multipliers,
                const uint16_t* scale) {
    // Six fractional bits through both passes (coefficients times 16 into
    // the rounded pre-scale) and an unbiased final rounding: with three bits
    // and a truncating pre-scale the result drifted by up to two levels and
    // failed the IEEE 1180 accuracy a decoder's inverse transform meets.
    DctScalar::Lanes y[8];
    for (int h = 0; h < 8; ++h)
        for (int v = 0; v < 8; ++v)
            y[h].v[v] = FixedPoint::MulRound(FixedPoint::Sat16(in[8 * h + v] * 16),
                                             static_cast<int16_t>(scale[8 * h + v]), 0);
    DctScalar::InversePass(y, multipliers);
    DctScalar::Transpose(y);
    DctScalar::InversePass(y, multipliers);
    for (int r = 0; r < 8; ++r)
        for (int l = 0; l < 8; ++l) {
            // Round half to even: ties are common at six fractional bits.
            const int16_t z = y[r].v[l];
            const int16_t rounded = FixedPoint::Add(z, static_cast<int16_t>(31 + ((z >> 6) & 1)));
            rows[r][l] = static_cast<int16_t>(std::clamp(rounded >> 6, -256, 255));
        }
}

void fdct_precise_8x8_c(const int16_t* in, int16_t* out, const int16_t* basis) {
    // 32-bit sums as a multiply-add unit forms them; each pass saturates to
    // 16 bits so that vector code can carry the intermediate rows.
    int16_t rows[8][8];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            int32_t s = 0;
            for (int x = 0; x < 8; ++x) s += int32_t{basis[8 * u + x]} * in[8 * y + x];
            rows[y][u] = FixedPoint::Sat16((s + 128) >> 8);
        }
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            int32_t s = 0;
            for (int y = 0; y < 8; ++y) s += int32_t{basis[8 * v + y]} * rows[y][u];
            out[8 * u + v] = FixedPoint::Sat16((s + (1 << 19)) >> 20);
        }
}

}  // namespace M2V
