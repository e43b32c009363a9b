// Times every encoder kernel against its scalar reference on the same input
// and prints time per call and the speed-up. Numbers are for reading, never
// for deciding pass or fail.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/kernels/KernelTables.h"
#include "encoder/tables/EncoderTables.h"

namespace {

// Fills one kernel table for no processor features and one for the detected flags, then times
// matching entries of both on the same random data. Each comparison in main passes a factory that
// takes a table and returns a closure around one kernel pointer; Compare calls it once per table
// and prints both times and their quotient. The closures share the input arrays and the output
// block by reference and choose their input from the call index. Each stores part of its result in
// gSink, a volatile write the compiler must keep.
volatile uint32_t gSink;

template <typename Body>
double NanosecondsPerCall(Body&& body) {
    // Averaging over 20000 calls spreads the cost of the two clock reads, which would swamp a
    // kernel that takes a few nanoseconds.
    constexpr int kCalls = 20000;
    double best = 1e30;
    for (int run = 0; run < 7; ++run) {  // the fastest run: least disturbed by other load
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) body(i);
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / kCalls);
    }
    return best;
}

template <typename Make>
void Compare(const char* name, Make&& make, const M2V::EncoderKernels& scalar, const M2V::EncoderKernels& vector) {
    // The factory runs before timing starts, so looking up the kernel pointer is not measured.
    // Scalar time is divided by vector time: 80 ns against 20 ns prints 4.00x.
    const double c = NanosecondsPerCall(make(scalar));
    const double v = NanosecondsPerCall(make(vector));
    std::printf("%-22s scalar %8.1f ns  vector %8.1f ns  ratio %5.2fx\n", name, c, v, c / v);
}

}  // namespace

int main() {
    M2V::EncoderKernels scalar, vector;
    M2V::InitEncoderKernels(0, &scalar);
    M2V::InitEncoderKernels(M2V::DetectCpuFlags(), &vector);

    M2V::DctConstants dct{};
    M2V::IdctParams idct{};
    M2V::CodingTables coding{};
    M2V::SearchParamTable search{};
    M2V::BuildEncoderTables(M2V::DefaultQuantiserMatrices(), dct, idct, coding, search);

    // The fixed seed repeats the same inputs from run to run. The three fills below draw from this
    // one generator, so reordering them changes the data.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> sample(-255, 255), pixel(0, 255), level(-40, 40);
    alignas(16) int16_t blocks[16][64];
    alignas(16) int16_t levels[16][64];
    alignas(16) int16_t out[64];
    // Each row holds 16 lines of 16 pixels plus 64 spare bytes, which leaves room for reads that
    // start at an offset or use a stride of 32.
    alignas(16) uint8_t pixels[16][256 + 64];
    for (auto& b : blocks) for (int16_t& v : b) v = static_cast<int16_t>(sample(rng));
    // Three draws in four give zero, so the blocks are sparse, as quantised coefficients usually
    // are.
    for (auto& b : levels) for (int16_t& v : b) v = static_cast<int16_t>(rng() % 4 ? 0 : level(rng));
    for (auto& p : pixels) for (uint8_t& v : p) v = static_cast<uint8_t>(pixel(rng));

    std::printf("encoder kernels, cpu flags 0x%x\n", M2V::DetectCpuFlags());
    Compare("fdct_8x8", [&](const M2V::EncoderKernels& k) {
        return [&, f = k.dct.fdct8x8](int i) {
            const int16_t* rows[8];
            // Row pointers lie eight coefficients apart, so row 3 starts at 24. Building them is
            // timed too, equally on both sides.
            for (int r = 0; r < 8; ++r) rows[r] = blocks[i & 15] + 8 * r;
            f(rows, out, dct.multipliers, dct.prescale);
            gSink = static_cast<uint32_t>(out[i & 63]);
        };
    }, scalar, vector);
    Compare("fdct_precise_8x8", [&](const M2V::EncoderKernels& k) {
        return [&, f = k.dct.preciseFdct8x8](int i) {
            f(blocks[i & 15], out, M2V::StillDctBasis());
            gSink = static_cast<uint32_t>(out[i & 63]);
        };
    }, scalar, vector);
    Compare("idct_8x8", [&](const M2V::EncoderKernels& k) {
        return [&, f = k.dct.idct8x8](int i) {
            int16_t* rows[8];
            for (int r = 0; r < 8; ++r) rows[r] = out + 8 * r;
            f(levels[i & 15], rows, idct.multipliers, idct.prescale);
            gSink = static_cast<uint32_t>(out[i & 63]);
        };
    }, scalar, vector);
    Compare("quant_intra_8x8", [&](const M2V::EncoderKernels& k) {
        return [&, f = k.quant.quantIntra8x8](int i) {
            // The scale cycles from 2 (i = 0) to 33 (i = 31), and the same value picks the table
            // rows, so the two must stay in step.
            const int s = 2 + (i & 31);
            f(blocks[i & 15], out, coding.intraWeights, coding.intraReciprocals, coding.quant[s][0], coding.quant[s][1], s);
            gSink = static_cast<uint32_t>(out[i & 63]);
        };
    }, scalar, vector);
    Compare("quant_nonintra_8x8", [&](const M2V::EncoderKernels& k) {
        return [&, f = k.quant.quantNonIntra8x8](int i) {
            const int s = 2 + (i & 31);
            f(blocks[i & 15], out, coding.nonIntraWeights, coding.nonIntraReciprocals, coding.q15Reciprocal[s], s);
            gSink = static_cast<uint32_t>(out[i & 63]);
        };
    }, scalar, vector);
    Compare("dequant_intra_8x8", [&](const M2V::EncoderKernels& k) {
        return [&, f = k.quant.dequantIntra8x8](int i) {
            f(levels[i & 15], out, idct.intraWeights, 2 + (i & 31), 2);
            gSink = static_cast<uint32_t>(out[i & 63]);
        };
    }, scalar, vector);
    Compare("dequant_nonintra_8x8", [&](const M2V::EncoderKernels& k) {
        return [&, f = k.quant.dequantNonIntra8x8](int i) {
            f(levels[i & 15], out, idct.nonIntraWeights, 2 + (i & 31));
            gSink = static_cast<uint32_t>(out[i & 63]);
        };
    }, scalar, vector);
    Compare("sad_16x16", [&](const M2V::EncoderKernels& k) {
        // The second block is five rows further on, wrapping at 16: i = 12 pairs row 12 with row
        // 1, and a row never meets itself.
        return [&, f = k.pixel.sad16x16](int i) { gSink = f(pixels[i & 15], pixels[(i + 5) & 15]); };
    }, scalar, vector);
    Compare("hpel_16 (both halves)", [&](const M2V::EncoderKernels& k) {
        return [&, f = k.pixel.halfPel16](int i) {
            alignas(16) uint8_t line[16];
            f(pixels[i & 15], pixels[i & 15] + 32, 1, 1, line);
            gSink = line[i & 15];
        };
    }, scalar, vector);
    Compare("sub_8x8", [&](const M2V::EncoderKernels& k) {
        return [&, f = k.pixel.sub8x8](int i) {
            f(pixels[i & 15], 16, pixels[(i + 3) & 15], 32, out);
            gSink = static_cast<uint32_t>(out[i & 63]);
        };
    }, scalar, vector);
    Compare("sums_8x8", [&](const M2V::EncoderKernels& k) {
        return [&, f = k.pixel.sums8x8](int i) {
            uint32_t s, ss;
            f(pixels[i & 15], 32, &s, &ss);
            // Adding both outputs makes the stored value depend on each of them.
            gSink = s + ss;
        };
    }, scalar, vector);
    return 0;
}
