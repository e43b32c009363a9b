// The polyphase synthesis filter bank that ends every layer: each block of 32
// subband samples becomes 32 output samples. The history is a ring with a
// moving offset so nothing is shifted per block.
#include "strandel/mpa/MPEGAudioLayers.h"
#include "strandel/mpa/MPEGAudioTables.h"

#include <cmath>

namespace {

// Unnormalised DCT-II, out[k] = sum in[n] cos(pi (2n + 1) k / 2N), by the
// even/odd split: the even outputs are the half-size transform of the folded
// sums, the odd ones come from the half-size transform of the scaled
// differences, each added to its neighbour.
template <int N>
struct SynthesisDct {
    static void Run(const float* in, float* out, const float* factors)
    {
        constexpr int H = N / 2;
        float sums[H];
        float differences[H];
        for (int n = 0; n < H; ++n) {
            sums[n] = in[n] + in[N - 1 - n];
            differences[n] = (in[n] - in[N - 1 - n]) * factors[n];
        }
        float even[H];
        float odd[H];
        SynthesisDct<H>::Run(sums, even, factors + H);
        SynthesisDct<H>::Run(differences, odd, factors + H);
        for (int r = 0; r < H; ++r) {
            out[2 * r] = even[r];
            out[2 * r + 1] = odd[r] + (r + 1 < H ? odd[r + 1] : 0.0f);
        }
    }
};

template <>
struct SynthesisDct<1> {
    static void Run(const float* in, float* out, const float*) { out[0] = in[0]; }
};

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

// V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k], i = 0 ... 63, from the
// 32-point DCT X by the symmetries X[64 - m] = -X[m] and X[m + 64] = -X[m].
void IMDCT_64(const float* in, float* out)
{
    float x[32];
    SynthesisDct<32>::Run(in, x, GetSynthesisTables().dctFactors);
    for (int i = 0; i < 16; ++i)
        out[i] = x[16 + i];
    out[16] = 0.0f;
    for (int i = 17; i < 48; ++i)
        out[i] = -x[48 - i];
    out[48] = -x[0];
    for (int i = 49; i < 64; ++i)
        out[i] = -x[i - 48];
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
        float* ring = info->synthesisHistory[ch];
        float* out = info->output + ch;
        for (uint32_t b = 0; b < blocks; ++b) {
            offset = (offset - 64) & 1023;
            IMDCT_64(info->subbandSamples[ch][b], ring + offset);
            SubbandSynthesisWindow(ring, out, channels, offset);
            out += 32 * channels;
        }
        info->synthesisOffset[ch] = static_cast<uint16_t>(offset);
    }
    return 0;
}
