// Every vector kernel against its scalar reference: seeded random input,
// worst cases that push intermediates to their limits, odd alignments, and
// negative strides where callers walk lines upwards. Outputs are surrounded
// by poisoned margins to catch stray writes. All of these kernels are
// bit-exact: the scalar code states the lane arithmetic exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "encoder/kernels/KernelTables.h"
#include "encoder/kernels/KernelsC.h"
#include "encoder/tables/EncoderTables.h"

namespace {

// A fixed seed makes a failing round repeat on the next run. The tests add 1, 2 or 3 to it and so
// work on different samples.
constexpr uint32_t kSeed = 20261214;
constexpr int kRounds = 2000;
constexpr uint8_t kPoison = 0xA5;

// A pair of kernel tables: one built with no CPU flags, which is the scalar reference, and one
// built for the given flags. level is kept for the failure trace.
struct Versions {
    M2V::EncoderKernels scalar, vector;
    uint32_t level;
    explicit Versions(uint32_t flags = M2V::DetectCpuFlags()) : level(flags) {
        M2V::InitEncoderKernels(0, &scalar);
        M2V::InitEncoderKernels(flags, &vector);
    }
};

// The scalar table against each CPU level this machine has, so that a
// kernel a higher level replaces is still checked at the level below it.
std::vector<Versions> EveryLevel() {
    std::vector<Versions> out;
    const uint32_t available = M2V::DetectCpuFlags();
    // A level counts only if the machine has all of its flags. With AVX2 present the list has two
    // entries, SSE2 alone and SSE2 with AVX2.
    for (const uint32_t level : {uint32_t{M2V::kCpuSSE2}, uint32_t{M2V::kCpuSSE2 | M2V::kCpuAVX2}})
        if ((available & level) == level) out.emplace_back(level);
    // With neither level available, one entry built from the detected flags keeps the callers'
    // loops from being empty.
    if (out.empty()) out.emplace_back();
    return out;
}

// A buffer with a poisoned margin on both sides, its payload at an odd offset.
class Guarded {
public:
    // The 128 extra bytes are split around the payload: 64 + misalign before it and 64 - misalign
    // after it. misalign must therefore stay below 64; the tests here use at most 15.
    Guarded(size_t bytes, size_t misalign) : bytes_(bytes), misalign_(misalign), storage_(bytes + 128, kPoison) {}
    // Returns the start of the payload, whatever the type. For int16_t the callers pass an even
    // misalign, so that samples keep their own two-byte alignment.
    template <typename T>
    T* at() { return reinterpret_cast<T*>(storage_.data() + 64 + misalign_); }
    // The margins are poisoned once, in the constructor, and never restored, so one check after
    // several kernel calls covers the writes of all of them.
    bool marginsIntact() const {
        for (size_t i = 0; i < 64 + misalign_; ++i)
            if (storage_[i] != kPoison) return false;
        for (size_t i = 64 + misalign_ + bytes_; i < storage_.size(); ++i)
            if (storage_[i] != kPoison) return false;
        return true;
    }

private:
    size_t bytes_, misalign_;
    std::vector<uint8_t> storage_;
};

// Both bounds are included. Values are drawn as int and then narrowed, because the standard
// distribution is not defined for 8-bit types.
template <typename T>
void FillRandom(std::mt19937& rng, T* p, size_t n, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<T>(d(rng));
}

// FillDctConstants fills both structures; only the forward part is wanted here, and idct is
// dropped.
M2V::DctConstants Constants() {
    M2V::DctConstants dct{};
    M2V::IdctParams idct{};
    M2V::FillDctConstants(dct, idct);
    return dct;
}

TEST(KernelCheck, CpuDetectionCanBeCapped) {
    // The scalar table is what a zero flag set gives, whatever the machine.
    M2V::EncoderKernels k;
    M2V::InitEncoderKernels(0, &k);
    // Comparing function pointers shows which kernel was installed without running it.
    EXPECT_EQ(k.dct.fdct8x8, &M2V::fdct_8x8_c);
    EXPECT_EQ(k.pixel.sad16x16, &M2V::sad_16x16_c);
    // On this machine the comparisons below must really see two versions.
    const Versions v;
    // Without SSE2 the second table may rightly hold scalar kernels too, so the difference is
    // demanded only when the flag is there.
    if (M2V::DetectCpuFlags() & M2V::kCpuSSE2) {
        EXPECT_NE(v.vector.dct.fdct8x8, v.scalar.dct.fdct8x8);
        EXPECT_NE(v.vector.quant.dequantNonIntra8x8, v.scalar.quant.dequantNonIntra8x8);
        EXPECT_NE(v.vector.pixel.sums8x8, v.scalar.pixel.sums8x8);
    }
}

TEST(KernelCheck, ForwardAndInverseDct) {
    for (const Versions& v : EveryLevel()) {
        SCOPED_TRACE(v.level);
        const M2V::DctConstants k = Constants();
        // Seeded again for each level, so that every level sees the same inputs.
        std::mt19937 rng(kSeed);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            // Even offsets from 0 to 14 walk the payload through the positions within 16 bytes
            // while samples stay two-byte aligned.
            const size_t misalign = 2 * (round % 8);
            alignas(16) int16_t in[64];
            // Residual-sized samples mostly; every 16th round the full 16-bit range
            // to show saturating intermediates.
            const int range = round % 16 == 15 ? 32767 : (round % 4 == 0 ? 255 : 128);
            // The lower bound is one further out than the upper: round 0 draws from -256 to 255,
            // round 1 from -129 to 128 and round 15 from -32768 to 32767.
            FillRandom(rng, in, 64, -range - 1, range);
            // Rounds 1 and 2 replace the random block with a flat one at either end of the
            // residual range, where all the energy gathers in the DC term.
            if (round == 1) std::fill(in, in + 64, int16_t{255});
            if (round == 2) std::fill(in, in + 64, int16_t{-256});
            // The transform takes one pointer for each row, so rows need not be contiguous or in
            // order.
            const int16_t* rows[8];
            for (int i = 0; i < 8; ++i) rows[i] = in + 8 * i;
            Guarded a(128, misalign), b(128, misalign);
            v.scalar.dct.fdct8x8(rows, a.at<int16_t>(), k.multipliers, k.prescale);
            v.vector.dct.fdct8x8(rows, b.at<int16_t>(), k.multipliers, k.prescale);
            ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128));
            ASSERT_TRUE(b.marginsIntact());
            // Two blocks at once against the one-block reference: the second
            // block of other values, its rows interleaved with the first's as
            // a field block's are.
            alignas(16) int16_t second[64];
            FillRandom(rng, second, 64, -range - 1, range);
            const int16_t* pairRows[16];
            // The second block's rows are handed over last to first, so the kernel has to follow
            // every pointer; one that assumed a fixed step from the first row would give other
            // output.
            for (int i = 0; i < 8; ++i) pairRows[i] = in + 8 * i, pairRows[8 + i] = second + 8 * (7 - i);
            Guarded pairA(256, misalign), pairB(256, misalign);
            // The reference for the pair is two single calls, the second writing 64 samples
            // further on, which fixes the output layout as one block after the other.
            v.scalar.dct.fdct8x8(pairRows, pairA.at<int16_t>(), k.multipliers, k.prescale);
            v.scalar.dct.fdct8x8(pairRows + 8, pairA.at<int16_t>() + 64, k.multipliers, k.prescale);
            v.vector.dct.fdct8x8Pair(pairRows, pairB.at<int16_t>(), k.multipliers, k.prescale);
            ASSERT_EQ(0, std::memcmp(pairA.at<int16_t>(), pairB.at<int16_t>(), 256)) << "pair";
            ASSERT_TRUE(pairB.marginsIntact());
            // This variant reads the 64 samples as one block instead of through row pointers, and
            // takes its own basis table. It reuses both output buffers.
            v.scalar.dct.preciseFdct8x8(in, a.at<int16_t>(), M2V::StillDctBasis());
            v.vector.dct.preciseFdct8x8(in, b.at<int16_t>(), M2V::StillDctBasis());
            ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "precise";
            ASSERT_TRUE(b.marginsIntact());

            // Inverse: coefficients in the dequantiser's range, written to rows
            // that walk upwards (negative stride) at odd places.
            alignas(16) int16_t coefficients[64];
            FillRandom(rng, coefficients, 64, round % 16 == 15 ? -32768 : -2048,
                       round % 16 == 15 ? 32767 : 2047);
            // Rows are 16 samples apart but only 8 are written, so eight of them need 8 * 16 * 2 =
            // 256 bytes. Row 0 lands at sample 112 and row 7 at sample 0.
            Guarded c(8 * 16 * 2, misalign), d(8 * 16 * 2, misalign);
            int16_t *outA[8], *outB[8];
            for (int i = 0; i < 8; ++i) {
                outA[i] = c.at<int16_t>() + 16 * (7 - i);
                outB[i] = d.at<int16_t>() + 16 * (7 - i);
            }
            v.scalar.dct.idct8x8(coefficients, outA, k.multipliers, k.prescale);
            v.vector.dct.idct8x8(coefficients, outB, k.multipliers, k.prescale);
            // Compared row by row, 16 bytes each, as the output is not one contiguous block.
            for (int i = 0; i < 8; ++i) ASSERT_EQ(0, std::memcmp(outA[i], outB[i], 16)) << "row " << i;
            ASSERT_TRUE(d.marginsIntact());
        }
    }
}

TEST(KernelCheck, Quantisers) {
    for (const Versions& v : EveryLevel()) {
        SCOPED_TRACE(v.level);
        M2V::DctConstants dct{};
        M2V::IdctParams idct{};
        M2V::CodingTables coding{};
        M2V::SearchParamTable search{};
        M2V::QuantiserMatrices matrices = M2V::DefaultQuantiserMatrices();
        std::mt19937 rng(kSeed + 1);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            // Round 0 meets this condition, so the tables are always built before a kernel reads
            // them. Each set then serves 50 rounds.
            if (round % 50 == 0) {
                // Weights are bytes; 1 and 255 stretch the reciprocals to their ends.
                FillRandom(rng, matrices.intra, 64, round % 100 == 0 ? 1 : 8, 255);
                FillRandom(rng, matrices.nonIntra, 64, round % 100 == 0 ? 1 : 8, 255);
                // Weight 1 makes the non-intra reciprocal 32768, which meets
                // the scaled magnitude of 2048 (-32768 in 16 bits) below.
                if (round % 100 == 0)
                    for (int i = 0; i < 64; i += 2) matrices.intra[i] = matrices.nonIntra[i] = 1;
                // The weights and reciprocals handed to the kernels come from these tables, so
                // changed matrices take effect only after a rebuild.
                M2V::BuildEncoderTables(matrices, dct, idct, coding, search);
            }
            const size_t misalign = 2 * (round % 8);
            alignas(16) int16_t in[64];
            const bool extreme = round % 8 == 7;
            FillRandom(rng, in, 64, extreme ? -32768 : -2048, extreme ? 32767 : 2047);
            if (extreme) {
                const int16_t edges[] = {2048, -2048, -32768, 32767, 4096, -4096, 1, -1};
                // The eight edge values fill one row of the block, a different one each time:
                // round 7 uses row 0 and round 23 row 2. The last start, 56, still leaves room for
                // all eight.
                std::copy(std::begin(edges), std::end(edges), in + 8 * (round / 8 % 8));
            }
            // Walks the scales 1 to 112 in step with the rounds, so 2000 rounds visit each one at
            // least 17 times.
            const int scale = 1 + round % 112;
            Guarded a(128, misalign), b(128, misalign);
            // Both versions get the same table entries for the scale; a difference in output
            // therefore comes from the kernel's arithmetic and not from its inputs.
            v.scalar.quant.quantIntra8x8(in, a.at<int16_t>(), coding.intraWeights, coding.intraReciprocals,
                                         coding.quant[scale][0], coding.quant[scale][1], scale);
            v.vector.quant.quantIntra8x8(in, b.at<int16_t>(), coding.intraWeights, coding.intraReciprocals,
                                         coding.quant[scale][0], coding.quant[scale][1], scale);
            ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "intra, scale " << scale;
            ASSERT_TRUE(b.marginsIntact());
            v.scalar.quant.quantNonIntra8x8(in, a.at<int16_t>(), coding.nonIntraWeights,
                                            coding.nonIntraReciprocals, coding.q15Reciprocal[scale], scale);
            v.vector.quant.quantNonIntra8x8(in, b.at<int16_t>(), coding.nonIntraWeights,
                                            coding.nonIntraReciprocals, coding.q15Reciprocal[scale], scale);
            ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "non-intra, scale " << scale;
            ASSERT_TRUE(b.marginsIntact());
            // Both mask kernels read the same buffer, so a mismatch here lies in the mask and not
            // in the quantiser that filled it.
            ASSERT_EQ(v.scalar.quant.nonzeroMask(b.at<int16_t>()), v.vector.quant.nonzeroMask(b.at<int16_t>()));

            // Levels as the quantisers make them, sometimes far beyond.
            alignas(16) int16_t levels[64];
            FillRandom(rng, levels, 64, extreme ? -32768 : -255, extreme ? 32767 : 255);
            // Clears about one level in three, so that zero and nonzero lanes mix within a vector.
            for (int i = 0; i < 64; ++i)
                if (rng() % 3 == 0) levels[i] = 0;
            // Follows the round through 0 to 3. Extreme rounds are 7 modulo 8 and so come with 3;
            // the edge test below takes all four values with extreme input.
            const int p = round % 4;
            v.scalar.quant.dequantIntra8x8(levels, a.at<int16_t>(), idct.intraWeights, scale, p);
            v.vector.quant.dequantIntra8x8(levels, b.at<int16_t>(), idct.intraWeights, scale, p);
            ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "dequant intra";
            v.scalar.quant.dequantNonIntra8x8(levels, a.at<int16_t>(), idct.nonIntraWeights, scale);
            v.vector.quant.dequantNonIntra8x8(levels, b.at<int16_t>(), idct.nonIntraWeights, scale);
            ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "dequant non-intra";
            ASSERT_TRUE(b.marginsIntact());
            // The MPEG-1 kernels take the same levels, weights and scale as the two above and must
            // match a scalar reference of their own.
            v.scalar.quant.dequantIntraMpeg1_8x8(levels, a.at<int16_t>(), idct.intraWeights, scale, p);
            v.vector.quant.dequantIntraMpeg1_8x8(levels, b.at<int16_t>(), idct.intraWeights, scale, p);
            ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "MPEG-1 dequant intra";
            v.scalar.quant.dequantNonIntraMpeg1_8x8(levels, a.at<int16_t>(), idct.nonIntraWeights, scale);
            v.vector.quant.dequantNonIntraMpeg1_8x8(levels, b.at<int16_t>(), idct.nonIntraWeights, scale);
            ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "MPEG-1 dequant non-intra";
            ASSERT_TRUE(b.marginsIntact());
        }
    }
}

// Fixed worst cases at every level: blocks at the ends of the 16-bit range
// (and of the quantisers' usual range), alternating signs, lone extremes,
// the smallest and largest quantiser scales, and weight matrices of all 1
// and all 255, where saturation and rounding of each lane show.
TEST(KernelCheck, EdgeInputsAtEveryLevel) {
    // value is a plain function pointer, which works because none of the lambdas below captures
    // anything. The name appears in the trace of a failure.
    struct Pattern {
        const char* name;
        int16_t (*value)(int i);
    };
    // The two sign patterns differ by row. Alternating extremes repeat in each row, since 8 is
    // even, so a column holds one sign; the checkerboard flips from row to row: position 0 gives
    // -32768 and position 8 gives 32767.
    const Pattern patterns[] = {
        {"all +32767", [](int) -> int16_t { return 32767; }},
        {"all -32768", [](int) -> int16_t { return -32768; }},
        {"alternating extremes", [](int i) -> int16_t { return i % 2 ? -32768 : 32767; }},
        {"checkerboard extremes", [](int i) -> int16_t { return (i / 8 + i) % 2 ? 32767 : -32768; }},
        {"all +2047", [](int) -> int16_t { return 2047; }},
        {"all -2048", [](int) -> int16_t { return -2048; }},
        {"residual extremes", [](int i) -> int16_t { return i % 3 ? 255 : -255; }},
        {"lone extreme in the corner", [](int i) -> int16_t { return i == 63 ? -32768 : 0; }},
        {"lone DC", [](int i) -> int16_t { return i == 0 ? 32767 : 0; }},
        {"ones", [](int i) -> int16_t { return i % 2 ? 1 : -1; }},
        {"zeros", [](int) -> int16_t { return 0; }},
    };
    // 113 is one past the last scale the random test reaches.
    const int scales[] = {1, 2, 31, 112, 113};
    const M2V::DctConstants k = Constants();
    for (const Versions& v : EveryLevel()) {
        SCOPED_TRACE(v.level);
        for (const int weight : {0, 1, 255}) {  // 0: the default matrices
            SCOPED_TRACE(weight);
            M2V::DctConstants dct{};
            M2V::IdctParams idct{};
            M2V::CodingTables coding{};
            M2V::SearchParamTable search{};
            M2V::QuantiserMatrices matrices = M2V::DefaultQuantiserMatrices();
            // A weight of 0 is no weight at all but a marker that leaves the default matrices in
            // place.
            if (weight) {
                std::fill(std::begin(matrices.intra), std::end(matrices.intra), static_cast<uint8_t>(weight));
                std::fill(std::begin(matrices.nonIntra), std::end(matrices.nonIntra), static_cast<uint8_t>(weight));
            }
            // Built once for each weight, as every scale and pattern below reads the same tables.
            M2V::BuildEncoderTables(matrices, dct, idct, coding, search);
            for (const Pattern& pattern : patterns) {
                SCOPED_TRACE(pattern.name);
                alignas(16) int16_t in[64];
                for (int i = 0; i < 64; ++i) in[i] = pattern.value(i);
                Guarded a(128, 2), b(128, 2);
                const int16_t* rows[8];
                for (int i = 0; i < 8; ++i) rows[i] = in + 8 * i;
                // The forward transform depends on neither scale nor weights, so it stays outside
                // the scale loop. It uses the constants in k, not the dct built above.
                v.scalar.dct.fdct8x8(rows, a.at<int16_t>(), k.multipliers, k.prescale);
                v.vector.dct.fdct8x8(rows, b.at<int16_t>(), k.multipliers, k.prescale);
                ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "forward transform";
                ASSERT_TRUE(b.marginsIntact());
                for (const int scale : scales) {
                    SCOPED_TRACE(scale);
                    // The pattern itself serves as coefficients here and as levels further down,
                    // so the extremes reach each kernel directly, not softened by a transform or
                    // quantiser before it.
                    v.scalar.quant.quantIntra8x8(in, a.at<int16_t>(), coding.intraWeights, coding.intraReciprocals,
                                                 coding.quant[scale][0], coding.quant[scale][1], scale);
                    v.vector.quant.quantIntra8x8(in, b.at<int16_t>(), coding.intraWeights, coding.intraReciprocals,
                                                 coding.quant[scale][0], coding.quant[scale][1], scale);
                    ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "intra";
                    v.scalar.quant.quantNonIntra8x8(in, a.at<int16_t>(), coding.nonIntraWeights,
                                                    coding.nonIntraReciprocals, coding.q15Reciprocal[scale], scale);
                    v.vector.quant.quantNonIntra8x8(in, b.at<int16_t>(), coding.nonIntraWeights,
                                                    coding.nonIntraReciprocals, coding.q15Reciprocal[scale], scale);
                    ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "non-intra";
                    // Every value of p from 0 to 3 is tried against each pattern, scale and
                    // weight.
                    for (int p = 0; p < 4; ++p) {
                        v.scalar.quant.dequantIntra8x8(in, a.at<int16_t>(), idct.intraWeights, scale, p);
                        v.vector.quant.dequantIntra8x8(in, b.at<int16_t>(), idct.intraWeights, scale, p);
                        ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "dequant intra " << p;
                    }
                    v.scalar.quant.dequantNonIntra8x8(in, a.at<int16_t>(), idct.nonIntraWeights, scale);
                    v.vector.quant.dequantNonIntra8x8(in, b.at<int16_t>(), idct.nonIntraWeights, scale);
                    ASSERT_EQ(0, std::memcmp(a.at<int16_t>(), b.at<int16_t>(), 128)) << "dequant non-intra";
                    // Also answers for the quantiser calls above, which wrote to the same buffer
                    // without a check of their own.
                    ASSERT_TRUE(b.marginsIntact());
                }
            }
        }
    }
}

TEST(KernelCheck, PixelKernels) {
    for (const Versions& v : EveryLevel()) {
        SCOPED_TRACE(v.level);
        std::mt19937 rng(kSeed + 2);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            const size_t misalign = round % 16;
            // The two blocks get different offsets: round 3 puts a at 3 and b at 21 % 16 = 5. As 7
            // is odd, b still passes through all sixteen.
            Guarded a(256, misalign), b(256, (misalign * 7) % 16);
            FillRandom(rng, a.at<uint8_t>(), 256, 0, 255);
            FillRandom(rng, b.at<uint8_t>(), 256, 0, 255);
            // The sum becomes 256 * 255 = 65280, just below the 65535 that a 16-bit lane can hold.
            if (round == 0) {  // all-maximum differences
                std::memset(a.at<uint8_t>(), 255, 256);
                std::memset(b.at<uint8_t>(), 0, 256);
            }
            ASSERT_EQ(v.scalar.pixel.sad16x16(a.at<uint8_t>(), b.at<uint8_t>()),
                      v.vector.pixel.sad16x16(a.at<uint8_t>(), b.at<uint8_t>()));

            // The two bits of f switch the two half-sample flags separately, giving all four
            // combinations.
            for (int f = 0; f < 4; ++f) {
                Guarded x(16, misalign), y(16, misalign);
                // The second line lies 40 bytes on, so a kernel has to use the pointer it is given
                // and cannot take the line to be 16 bytes away.
                v.scalar.pixel.halfPel16(a.at<uint8_t>(), a.at<uint8_t>() + 40, f & 1, f >> 1, x.at<uint8_t>());
                v.vector.pixel.halfPel16(a.at<uint8_t>(), a.at<uint8_t>() + 40, f & 1, f >> 1, y.at<uint8_t>());
                ASSERT_EQ(0, std::memcmp(x.at<uint8_t>(), y.at<uint8_t>(), 16)) << "case " << f;
                ASSERT_TRUE(y.marginsIntact());

                // A block of lines taken from scattered places, as from strips
                // and assembled straddling lines; field blocks store every other line.
                const int count = 1 + (round + f) % 16;
                const ptrdiff_t outPitch = round % 2 ? 32 : 16;
                const uint8_t* lines[17];
                // One line more than count, because vertical interpolation also reads the line
                // below the last. Starts are at most 238, so even 17 samples, the width horizontal
                // interpolation needs, end at byte 254 of 256.
                for (int j = 0; j <= count; ++j) lines[j] = a.at<uint8_t>() + (j * 37 + round) % 239;
                Guarded p(16 * 32, misalign), q(16 * 32, misalign);
                // Both buffers start from the same zeros and are compared over all 512 bytes, so a
                // write into the gaps that pitch 32 leaves, or past the last line, shows as a
                // difference.
                std::memset(p.at<uint8_t>(), 0, 16 * 32);
                std::memset(q.at<uint8_t>(), 0, 16 * 32);
                v.scalar.pixel.halfPelLines(lines, f & 1, f >> 1, count, p.at<uint8_t>(), outPitch);
                v.vector.pixel.halfPelLines(lines, f & 1, f >> 1, count, q.at<uint8_t>(), outPitch);
                ASSERT_EQ(0, std::memcmp(p.at<uint8_t>(), q.at<uint8_t>(), 16 * 32)) << "lines, case " << f;
                ASSERT_TRUE(q.marginsIntact());
            }

            // Field blocks step two lines; lines walked upwards use a negative stride.
            const ptrdiff_t strides[] = {16, 32, -16, -32};
            const ptrdiff_t stride = strides[round % 4];
            // With a negative stride the walk starts at the eighth line and ends at the first. For
            // -32 that is byte 224, whose 8 samples still lie within the 256.
            const uint8_t* start = stride < 0 ? a.at<uint8_t>() + 7 * -stride : a.at<uint8_t>();
            const uint8_t* pred = stride < 0 ? b.at<uint8_t>() + 7 * -stride : b.at<uint8_t>();
            Guarded r1(128, 2 * (round % 8)), r2(128, 2 * (round % 8));
            // Source and prediction share one stride here, while the 64 differences are written
            // out as a contiguous block of 128 bytes.
            v.scalar.pixel.sub8x8(start, stride, pred, stride, r1.at<int16_t>());
            v.vector.pixel.sub8x8(start, stride, pred, stride, r2.at<int16_t>());
            ASSERT_EQ(0, std::memcmp(r1.at<int16_t>(), r2.at<int16_t>(), 128));
            ASSERT_TRUE(r2.marginsIntact());

            uint32_t s1, ss1, s2, ss2;
            // Both totals are compared exactly, over the same start and stride as the subtraction.
            v.scalar.pixel.sums8x8(start, stride, &s1, &ss1);
            v.vector.pixel.sums8x8(start, stride, &s2, &ss2);
            ASSERT_EQ(s1, s2);
            ASSERT_EQ(ss1, ss2);
        }
    }
}

}  // namespace

namespace {

// Each CPU level against the scalar table, so a kernel that a higher level
// replaces is still checked at the level below it.
TEST(KernelCheck, EveryCpuLevelAgainstScalar) {
    M2V::EncoderKernels scalar;
    M2V::InitEncoderKernels(0, &scalar);
    const uint32_t available = M2V::DetectCpuFlags();
    // Seeded once, outside the level loop, so the second level goes on along the sequence and sees
    // other samples than the first.
    std::mt19937 rng(kSeed + 3);
    for (const uint32_t level : {uint32_t{M2V::kCpuSSE2}, uint32_t{M2V::kCpuSSE2 | M2V::kCpuAVX2}}) {
        // A level the machine lacks is passed over, as its kernels could not run here.
        if ((available & level) != level) continue;
        SCOPED_TRACE(level);
        M2V::EncoderKernels k;
        M2V::InitEncoderKernels(level, &k);
        for (int round = 0; round < kRounds; ++round) {
            // The offsets differ between the blocks: round 5 gives 5 and 15. Multiplying by 3
            // still takes b through all sixteen.
            Guarded a(256, round % 16), b(256, (round * 3) % 16);
            // In round 0 each range shrinks to a single value, 255 against 0, which yields the
            // largest possible sum without a separate branch.
            FillRandom(rng, a.at<uint8_t>(), 256, round == 0 ? 255 : 0, 255);  // round 0: all-maximum
            FillRandom(rng, b.at<uint8_t>(), 256, 0, round == 0 ? 0 : 255);
            ASSERT_EQ(k.pixel.sad16x16(a.at<uint8_t>(), b.at<uint8_t>()),
                      scalar.pixel.sad16x16(a.at<uint8_t>(), b.at<uint8_t>()));
        }
    }
}

}  // namespace
