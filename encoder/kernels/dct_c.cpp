#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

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

// The inverse pass on lanes of any width: Narrow gives the 16-bit lanes'
// saturating arithmetic and notes whether any lane saturated, Wide the same
// operations on 32-bit values that never saturate (products in 64 bits).
// Wherever no 16-bit lane saturates, the two give the same values.
struct Narrow {
    using Value = int16_t;
    bool saturated = false;
    Value fit(int64_t v) {
        if (v < INT16_MIN || v > INT16_MAX) saturated = true;
        return static_cast<Value>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
    }
};

struct Wide {
    using Value = int32_t;
    Value fit(int64_t v) { return static_cast<Value>(v); }
};

template <typename Lane>
void InversePass(typename Lane::Value y[8][8], const int16_t* k, Lane& lane) {
    using V = typename Lane::Value;
    auto add = [&](V a, V b) { return lane.fit(int64_t{a} + b); };
    auto sub = [&](V a, V b) { return lane.fit(int64_t{a} - b); };
    // sat(((a * c + 16384) >> 15) + b), as FixedPoint::MulRound.
    auto mulRound = [&](int64_t a, int64_t c, V b) { return lane.fit(((a * c + 16384) >> 15) + b); };
    const int16_t c4 = k[0], t2 = k[1], t1 = k[2], t3 = k[3], nc4 = k[4], nt3 = k[5];
    for (int l = 0; l < 8; ++l) {
        const V y0 = y[0][l], y1 = y[1][l], y2 = y[2][l], y3 = y[3][l];
        const V y4 = y[4][l], y5 = y[5][l], y6 = y[6][l], y7 = y[7][l];
        const V a = mulRound(t1, y7, y1), c = sub(mulRound(t1, y1, 0), y7);
        const V b = mulRound(nt3, y3, y5), e = mulRound(t3, y5, y3);
        const V d = sub(mulRound(t2, y2, 0), y6), f = mulRound(t2, y6, y2);
        const V g = sub(y0, y4), h = add(y0, y4);
        const V A = add(a, e), B = sub(a, e), C = add(c, b), D = sub(c, b);
        const V E = add(h, f), G = sub(h, f), H = add(g, d), K = sub(g, d);
        const V P = add(B, D), Q = sub(B, D);
        y[0][l] = add(E, A);
        y[7][l] = sub(E, A);
        y[3][l] = add(G, C);
        y[4][l] = sub(G, C);
        y[1][l] = mulRound(c4, P, H);
        y[6][l] = mulRound(nc4, P, H);
        y[2][l] = mulRound(c4, Q, K);
        y[5][l] = mulRound(nc4, Q, K);
    }
}

void Transpose(Lanes m[8]) {
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j) std::swap(m[i].v[j], m[j].v[i]);
}

template <typename Value>
void Transpose(Value m[8][8]) {
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j) std::swap(m[i][j], m[j][i]);
}

// Both passes; false when a 16-bit lane saturated (the rows are then not written).
template <typename Lane>
bool InverseTransform(const int16_t* in, int16_t* const rows[8], const int16_t* multipliers,
                      const uint16_t* scale, Lane lane) {
    // Six fractional bits through both passes (coefficients times 16 into
    // the rounded pre-scale) and an unbiased final rounding: with three bits
    // and a truncating pre-scale the result drifted by up to two levels and
    // failed the IEEE 1180 accuracy a decoder's inverse transform meets.
    using V = typename Lane::Value;
    V y[8][8];
    for (int h = 0; h < 8; ++h)
        for (int v = 0; v < 8; ++v) {
            const V f = lane.fit(int64_t{in[8 * h + v]} * 16);
            y[h][v] = lane.fit(((int64_t{f} * static_cast<int16_t>(scale[8 * h + v]) + 16384) >> 15));
        }
    InversePass(y, multipliers, lane);
    Transpose(y);
    InversePass(y, multipliers, lane);
    if constexpr (std::is_same_v<Lane, Narrow>) {
        if (lane.saturated) return false;
    }
    for (int r = 0; r < 8; ++r)
        for (int l = 0; l < 8; ++l) {
            // Round half to even: ties are common at six fractional bits. A
            // 16-bit sum that saturates here is above 511 and clamps to 255
            // all the same.
            const int64_t z = y[r][l];
            const int64_t rounded = std::min<int64_t>(z + 31 + ((z >> 6) & 1), INT16_MAX);
            rows[r][l] = static_cast<int16_t>(std::clamp<int64_t>(rounded >> 6, -256, 255));
        }
    return true;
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

void fdct_8x8_pair_c(const int16_t* const rows[16], int16_t* out, const int16_t* multipliers,
                     const uint16_t* scale) {
    fdct_8x8_c(rows, out, multipliers, scale);
    fdct_8x8_c(rows + 8, out + 64, multipliers, scale);
}

void idct_8x8_c(const int16_t* in, int16_t* const rows[8], const int16_t* multipliers,
                const uint16_t* scale) {
    // Six fractional bits leave 16-bit lanes 8x less headroom than three: a
    // sparse block of extreme coefficients can saturate an intermediate sum
    // and come out hundreds of levels wrong. Such a block is computed again
    // on 32-bit lanes, which agree with the 16-bit ones wherever those did not
    // saturate.
    if (!DctScalar::InverseTransform(in, rows, multipliers, scale, DctScalar::Narrow{}))
        idct_8x8_wide_c(in, rows, multipliers, scale);
}

void idct_8x8_wide_c(const int16_t* in, int16_t* const rows[8], const int16_t* multipliers,
                     const uint16_t* scale) {
    DctScalar::InverseTransform(in, rows, multipliers, scale, DctScalar::Wide{});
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
