// The polyphase synthesis filter bank that ends every layer: each block of 32
// subband samples becomes 32 output samples. The history is a ring with a
// moving offset so nothing is shifted per block.
#include "strandel/mpa/MPEGAudioLayers.h"
#include "strandel/mpa/MPEGAudioTables.h"

#include <cmath>

// Lane helpers are always inlined: the vector ABI they would have as calls does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Eight lanes of GCC's vector extension: the synthesis runs eight blocks at
// once, one block per lane, so each lane does exactly what one block alone
// would.
using Floats8 = float __attribute__((vector_size(32)));

// Unnormalised DCT-II, out[k] = sum in[n] cos(pi (2n + 1) k / 2N), by the
// even/odd split: the even outputs are the half-size transform of the folded
// sums, the odd ones come from the half-size transform of the scaled
// differences, each added to its neighbour. V is a float or eight of them.
template <int N, typename V>
struct SynthesisDct {
    __attribute__((always_inline)) static void Run(const V* in, V* out, const float* factors)
    {
        constexpr int H = N / 2;
        V sums[H];
        V differences[H];
        for (int n = 0; n < H; ++n) {
            sums[n] = in[n] + in[N - 1 - n];
            differences[n] = (in[n] - in[N - 1 - n]) * factors[n];
        }
        V even[H];
        V odd[H];
        SynthesisDct<H, V>::Run(sums, even, factors + H);
        SynthesisDct<H, V>::Run(differences, odd, factors + H);
        for (int r = 0; r < H; ++r) {
            out[2 * r] = even[r];
            out[2 * r + 1] = odd[r] + (r + 1 < H ? odd[r + 1] : V{} + 0.0f);
        }
    }
};

template <typename V>
struct SynthesisDct<1, V> {
    __attribute__((always_inline)) static void Run(const V* in, V* out, const float*) { out[0] = in[0]; }
};

// V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k], i = 0 ... 63, from the
// 32-point DCT X by the symmetries X[64 - m] = -X[m] and X[m + 64] = -X[m].
template <typename V>
__attribute__((always_inline)) inline void Imdct64(const V* in, V* out)
{
    V x[32];
    SynthesisDct<32, V>::Run(in, x, GetSynthesisTables().dctFactors);
    for (int i = 0; i < 16; ++i)
        out[i] = x[16 + i];
    out[16] = V{} + 0.0f;
    for (int i = 17; i < 48; ++i)
        out[i] = -x[48 - i];
    out[48] = -x[0];
    for (int i = 49; i < 64; ++i)
        out[i] = -x[i - 48];
}

float ClipSynthesisSample(float value)
{
    // Compares rather than fmin/fmax so the loop stays vectorised; the PCM
    // conversion bounds anything that is not a number.
    value = value > 1.0f ? 1.0f : value;
    return value < -1.0f ? -1.0f : value;
}

} // namespace

const SynthesisTables& GetSynthesisTables()
{
    static const SynthesisTables tables = [] {
        SynthesisTables t{};
        int at = 0;
        for (int n = 32; n > 1; n /= 2)
            for (int k = 0; k < n / 2; ++k)
                t.dctFactors[at++] = static_cast<float>(1.0 / (2.0 * std::cos(M_PI * (2 * k + 1) / (2.0 * n))));
        return t;
    }();
    return tables;
}

void Setup_IMDCT_64()
{
    (void)GetSynthesisTables();
}

void IMDCT_64(const float* in, float* out)
{
    Imdct64<float>(in, out);
}

// The AVX2 form performs the same operations in the same order per output,
// so both forms give the same values.
STRANDEL_MPA_AVX2_CLONE
void SubbandSynthesisWindow(const float* ring, float* out, unsigned long channels, unsigned long offset)
{
    float sums[32] = {};
    for (unsigned long i = 0; i < 8; ++i) {
        const float* d1 = gSynthWindowCoeffs + 64 * i;
        const float* d2 = d1 + 32;
        // offset is a multiple of 64, so each run of 32 stays inside the ring.
        const float* v1 = ring + ((offset + 128 * i) & 1023);
        const float* v2 = ring + ((offset + 128 * i + 96) & 1023);
        for (int j = 0; j < 32; ++j)
            sums[j] += d1[j] * v1[j] + d2[j] * v2[j];
    }
    for (int j = 0; j < 32; ++j)
        out[j * channels] = ClipSynthesisSample(sums[j]);
}

namespace {

// The synthesis of `blocks` blocks of one channel: eight blocks' matrixing
// at a time on vectors (lanes past the last block carry zeros), then for
// each block in order its 64 values into the ring and the window.
STRANDEL_MPA_AVX2_CLONE
void SynthesizeChannel(const float (*samples)[32], uint32_t blocks, float* ring, uint32_t& offset, float* out,
                       uint32_t channels)
{
    for (uint32_t first = 0; first < blocks; first += 8) {
        const uint32_t count = blocks - first < 8 ? blocks - first : 8;
        Floats8 in[32];
        for (int sb = 0; sb < 32; ++sb)
            for (uint32_t lane = 0; lane < 8; ++lane)
                in[sb][lane] = lane < count ? samples[first + lane][sb] : 0.0f;
        Floats8 v[64];
        Imdct64<Floats8>(in, v);
        for (uint32_t lane = 0; lane < count; ++lane) {
            offset = (offset - 64) & 1023;
            for (int i = 0; i < 64; ++i)
                ring[offset + i] = v[i][lane];
            SubbandSynthesisWindow(ring, out, channels, offset);
            out += 32 * channels;
        }
    }
}

} // namespace

int DecodeLayer12SubbandFilter(MPEGAudioFrameInfo* info)
{
    const uint32_t channels = info->decoded.channels;
    const uint32_t blocks = info->decoded.blocks;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        if (info->spectrumCopy != nullptr && info->decoded.layerIndex != 2) {
            float* copy = info->spectrumCopy + ch * 36 * 32;
            for (uint32_t sb = 0; sb < 32; ++sb)
                for (uint32_t b = 0; b < blocks; ++b)
                    *copy++ = info->subbandSamples[ch][b][sb];
        }
        uint32_t offset = info->synthesisOffset[ch];
        SynthesizeChannel(info->subbandSamples[ch], blocks, info->synthesisHistory[ch], offset, info->output + ch,
                          channels);
        info->synthesisOffset[ch] = static_cast<uint16_t>(offset);
    }
    return 0;
}
