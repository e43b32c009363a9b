// Layer III spectral processing of one granule: dequantisation, middle/side
// and intensity stereo, reordering of short blocks, the anti-aliasing
// butterflies and the hybrid filter bank (IMDCT, window, overlap-add and
// frequency inversion).
#include "strandel/mpa/Layer3Tables.h"
#include "strandel/mpa/MPEGAudioLayers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// The block type counts only while window switching is flagged. Mixed granules also answer true
// here, so callers test mixed_block_flag themselves.
bool IsShortGranule(const Layer3GranuleChannel& g)
{
    return g.window_switching_flag && g.block_type == 2;
}

bool IsEightKilohertz(const MPEGAudioFrameInfo* info)
{
    return Layer3BandRow(info) == 8;
}

// Where mixed blocks change from long to short bands: two subbands, four at 8 kHz.
uint32_t MixedSwitchLine(const MPEGAudioFrameInfo* info)
{
    return 3u * kLayer3BandBoundaries[Layer3BandRow(info)][kLayer3ShortBoundaryBase + 3];
}

// xr[i] = sign(q) |q|^(4/3) x factor for lines first .. stop - 1.
void DequantizeLinesPlain(const float* powers, const int16_t* quantized, float* xr, uint32_t first, uint32_t stop,
                          float factor)
{
    for (uint32_t i = first; i < stop; ++i) {
        // Widening to 32 bits first keeps std::abs defined for -32768.
        const int32_t q = quantized[i];
        // The clamp keeps the table index within 0 to 16383. The sign is put back afterwards, so
        // -20000 gives the negated entry 16383.
        const float value = powers[std::min(std::abs(q), 16383)];
        xr[i] = (q < 0 ? -value : value) * factor;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same eight lines at a time, the powers fetched with one gather: the
// same table values, signs and products.
__attribute__((target("avx2"))) void DequantizeLinesAvx2(const float* powers, const int16_t* quantized, float* xr,
                                                         uint32_t first, uint32_t stop, float factor)
{
    const __m256i limit = _mm256_set1_epi32(16383);
    const __m256 f = _mm256_set1_ps(factor);
    // Negative zero has only the sign bit set, so an XOR with it flips the sign and leaves the
    // magnitude alone.
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    uint32_t i = first;
    for (; i + 8 <= stop; i += 8) {
        const __m256i q = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quantized + i)));
        const __m256i magnitude = _mm256_min_epi32(_mm256_abs_epi32(q), limit);
        const __m256 value = _mm256_i32gather_ps(powers, magnitude, 4);
        // The compare yields all ones where q is below zero. Zero gets no mask, just as in the
        // plain form.
        const __m256 negative = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_setzero_si256(), q));
        const __m256 signedValue = _mm256_xor_ps(value, _mm256_and_ps(negative, signBit));
        _mm256_storeu_ps(xr + i, _mm256_mul_ps(signedValue, f));
    }
    DequantizeLinesPlain(powers, quantized, xr, i, stop, factor);
}
#endif

using DequantizeLinesFn = void (*)(const float*, const int16_t*, float*, uint32_t, uint32_t, float);

// The choice is made at run time because the AVX2 function is compiled by its target attribute
// even when the rest of the build does not assume AVX2. Running it on a processor without those
// instructions would fault.
DequantizeLinesFn PickDequantizeLines()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2"))
        return DequantizeLinesAvx2;
#endif
    return DequantizeLinesPlain;
}

void DequantizeLines(const Layer3ComputedTables& tables, const int16_t* quantized, float* xr, uint32_t first,
                     uint32_t stop, float factor)
{
    // A static local is initialised once, on the first call and safely across threads, so the
    // processor check is not repeated for each band.
    static const DequantizeLinesFn dequantize = PickDequantizeLines();
    dequantize(tables.powerFourThirds, quantized, xr, first, stop, factor);
}

// Handles the long bands that start below endLine, which is the decoded line count or, for mixed
// blocks, at most the line where short bands begin. An endLine of 0 writes nothing. The masks on
// the scale factor, pretab and flag values bound the table indices whatever the stream holds.
void DequantizeLongBands(MPEGAudioFrameInfo* info, const Layer3GranuleChannel& g, const Layer3ScaleFactors& sf,
                         float* xr, uint32_t endLine)
{
    const Layer3ComputedTables& tables = Layer3Tables();
    const uint16_t* row = kLayer3BandBoundaries[Layer3BandRow(info)];
    const float gain = tables.globalGain[g.global_gain];
    const uint32_t scale = g.scalefac_scale & 1;
    const uint32_t pre = g.preflag & 1;
    for (uint32_t band = 0; band < 22 && row[band] < endLine; ++band) {
        const float factor = gain * tables.longScale[scale][pre][sf.longBands[band] & 31][kLayer3Pretab[band] & 3];
        // The last band may be cut short: with endLine 40, a band from 36 to 44 stops at 40.
        const uint32_t stop = std::min<uint32_t>(row[band + 1], endLine);
        DequantizeLines(tables, info->quantized, xr, row[band], stop, factor);
    }
}

} // namespace

// Writes all 576 lines of the channel's spectrum. The quantized buffer has no channel index, so it
// must hold this channel's values when the call is made. Stereo decoding needs both channels of
// the granule to have been through here.
void DequantizeSamples(MPEGAudioFrameInfo* info, unsigned long granule, unsigned long channel)
{
    const Layer3ComputedTables& tables = Layer3Tables();
    const Layer3GranuleChannel& g = info->granule[granule][channel];
    const Layer3ScaleFactors& sf = info->scaleFactors[granule][channel];
    float* xr = info->dequantized[channel];
    // The count is capped at 576 because it bounds the writes into xr and the start of the zero
    // fill.
    const uint32_t lines = std::min<uint32_t>(g.decodedLines, 576);
    if (!IsShortGranule(g)) {
        DequantizeLongBands(info, g, sf, xr, lines);
    } else {
        const uint16_t* shortRow = kLayer3BandBoundaries[Layer3BandRow(info)] + kLayer3ShortBoundaryBase;
        uint32_t firstBand = 0;
        if (g.mixed_block_flag) {
            DequantizeLongBands(info, g, sf, xr, std::min(lines, MixedSwitchLine(info)));
            firstBand = 3;
        }
        const float gain = tables.globalGain[g.global_gain];
        const uint32_t scale = g.scalefac_scale & 1;
        for (uint32_t band = firstBand; band < 13; ++band) {
            const uint32_t start = shortRow[band];
            const uint32_t width = shortRow[band + 1] - start;
            for (uint32_t w = 0; w < 3; ++w) {
                const float factor =
                    gain * tables.shortScale[scale][g.subblock_gain[w] & 7][sf.shortBands[band][w] & 31];
                const uint32_t first = 3 * start + w * width;
                // Past the decoded end, stop can fall below first; both dequantising loops then do
                // nothing.
                const uint32_t stop = std::min(first + width, lines);
                DequantizeLines(tables, info->quantized, xr, first, stop, factor);
            }
        }
    }
    std::fill(xr + lines, xr + 576, 0.0f);
}

namespace {

// Marks intensity-coded lines with their position; -1 elsewhere.
void FindIntensityPositions(MPEGAudioFrameInfo* info, unsigned long granule, int8_t* positions)
{
    // Intensity coding is described by the second channel alone: its block type, its scale factors
    // read as positions, and where its spectrum ends.
    const Layer3GranuleChannel& g = info->granule[granule][1];
    const Layer3ScaleFactors& sf = info->scaleFactors[granule][1];
    const Layer3ScaleFactors& limits = info->scaleFactorLimits[1];
    const bool lsf = info->decoded.lowerSamplingFrequency;
    const float* right = info->dequantized[1];
    const uint16_t* row = kLayer3BandBoundaries[Layer3BandRow(info)];
    const uint16_t* shortRow = row + kLayer3ShortBoundaryBase;
    std::fill(positions, positions + 576, int8_t{-1});

    // MPEG-1 positions are 0 to 6; 7 marks a band that is not intensity-coded,
    // and larger values (only in damaged streams) are treated the same way.
    auto legalLong = [&](uint32_t band) {
        // At the lower sampling rates the illegal position is not fixed at 7 but varies by band,
        // so it is compared with the stored limit.
        const uint8_t p = sf.longBands[band];
        return lsf ? p != limits.longBands[band] : p < 7;
    };
    auto legalShort = [&](uint32_t band, uint32_t w) {
        const uint8_t p = sf.shortBands[band][w];
        return lsf ? p != limits.shortBands[band][w] : p < 7;
    };
    // Returns -1 when the lines are all zero, which lets marking begin at band 0.
    auto lastNonZero = [&](uint32_t endLine) {
        int32_t last = -1;
        for (uint32_t i = 0; i < endLine; ++i)
            if (right[i] != 0.0f)
                last = static_cast<int32_t>(i);
        return last;
    };
    // Bands starting at or before the last non-zero line are skipped, including the one that holds
    // it. With last = 40 and bands starting at 36 and 44, marking begins at 44. An illegal band
    // stays at -1 but does not end the marking of later ones.
    auto markLongBands = [&](uint32_t lastBand, uint32_t endLine, int32_t last) {
        uint32_t band = 0;
        while (band <= lastBand && static_cast<int32_t>(row[band]) <= last)
            ++band;
        for (; band <= lastBand; ++band) {
            if (!legalLong(band))
                continue;
            const uint32_t stop = std::min<uint32_t>(row[band + 1], endLine);
            for (uint32_t i = row[band]; i < stop; ++i)
                positions[i] = static_cast<int8_t>(sf.longBands[band]);
        }
    };

    if (!IsShortGranule(g)) {
        markLongBands(20, 576, lastNonZero(576));
        // Band 21 carries no position of its own: it follows band 20.
        if (positions[row[20]] >= 0)
            std::fill(positions + row[21], positions + 576, positions[row[20]]);
        return;
    }

    const bool mixed = g.mixed_block_flag;
    const uint32_t lowestShort = mixed ? 3 : 0;
    bool anyAboveLowest = false;
    // Each window is searched on its own, so intensity coding may begin at a different band in
    // each of the three.
    for (uint32_t w = 0; w < 3; ++w) {
        // Starting one below the lowest band means that a window with no non-zero line is marked
        // from its lowest band on.
        int32_t found = static_cast<int32_t>(lowestShort) - 1;
        // The counter is signed because lowestShort can be 0, and an unsigned countdown would wrap
        // instead of ending.
        for (int32_t band = 12; band >= static_cast<int32_t>(lowestShort); --band) {
            const uint32_t start = shortRow[band];
            const uint32_t width = shortRow[band + 1] - start;
            const uint32_t first = 3 * start + w * width;
            bool nonZero = false;
            for (uint32_t k = 0; k < width && !nonZero; ++k)
                nonZero = right[first + k] != 0.0f;
            if (nonZero) {
                found = band;
                break;
            }
        }
        if (found >= static_cast<int32_t>(lowestShort))
            anyAboveLowest = true;
        int8_t previous = -1;
        for (uint32_t band = static_cast<uint32_t>(found + 1); band < 13; ++band) {
            int8_t position;
            // Band 12 has no position of its own and takes that of band 11. If band 11 was illegal
            // or still held non-zero lines, previous is -1 and band 12 stays unmarked.
            if (band == 12)
                position = previous;
            else
                position = legalShort(band, w) ? static_cast<int8_t>(sf.shortBands[band][w]) : int8_t{-1};
            previous = position;
            const uint32_t start = shortRow[band];
            const uint32_t width = shortRow[band + 1] - start;
            const uint32_t first = 3 * start + w * width;
            for (uint32_t k = 0; k < width; ++k)
                positions[first + k] = position;
        }
    }
    // The long bands lie below the short ones, so they can be intensity-coded only if no window
    // has a non-zero right line in its short bands. The end line keeps the marks out of the short
    // part.
    if (mixed && !anyAboveLowest)
        markLongBands(7, MixedSwitchLine(info), lastNonZero(54));
}

} // namespace

// Works in place on both dequantised channels and must run before reordering, because the
// positions are laid out window by window within each short band, like the dequantised lines.
void DecodeStereo(MPEGAudioFrameInfo* info, unsigned long granule)
{
    if (info->decoded.channels != 2 || info->header.mode != 1)
        return;
    const bool middleSide = info->header.modeExtension & 2;
    const bool intensity = info->header.modeExtension & 1;
    if (!middleSide && !intensity)
        return;
    float* left = info->dequantized[0];
    float* right = info->dequantized[1];
    // The longer of the two channels sets the range, since a line present in just one of them
    // still contributes to both outputs. Beyond it both are zero.
    const uint32_t lines = std::min<uint32_t>(
        std::max(info->granule[granule][0].decodedLines, info->granule[granule][1].decodedLines), 576);

    // Filled only when intensity is on; the loop tests that flag before it reads an entry.
    int8_t positions[576];
    // The positions depend on which right lines are zero, so they must be found before the loop
    // below overwrites the right channel.
    if (intensity)
        FindIntensityPositions(info, granule, positions);
    const Layer3ComputedTables& tables = Layer3Tables();
    const bool lsf = info->decoded.lowerSamplingFrequency;
    const uint32_t intensityScale = info->granule[granule][1].scalefac_compress & 1;
    for (uint32_t i = 0; i < lines; ++i) {
        // Intensity takes precedence line by line. With both modes on, unmarked lines are still
        // decoded as middle/side; with intensity alone they stay as they are.
        if (intensity && positions[i] >= 0) {
            const float* factors = lsf ? tables.lowerRateIntensity[intensityScale][positions[i] & 31]
                                       : tables.intensityRatio[positions[i] & 31];
            const float value = left[i];
            left[i] = value * factors[0];
            right[i] = value * factors[1];
        } else if (middleSide) {
            // Both inputs are read before either is overwritten. The factor is 1/sqrt(2): m = 1
            // and s = 1 give about 1.414 on the left and 0 on the right.
            const double m = left[i];
            const double s = right[i];
            left[i] = static_cast<float>((m + s) * 0.7071067811866);
            right[i] = static_cast<float>((m - s) * 0.7071067811866);
        }
    }
}

// Sets info->spectrum, which the butterflies and the filter bank read, so it must run before them
// for each channel. Long granules are used in place without a copy. The reorder buffer is shared
// by the channels, so one channel has to pass through the filter bank before the next is
// reordered.
void ReorderFractions(MPEGAudioFrameInfo* info, unsigned long granule, unsigned long channel)
{
    const Layer3GranuleChannel& g = info->granule[granule][channel];
    float* source = info->dequantized[channel];
    if (!IsShortGranule(g)) {
        info->spectrum = source;
        return;
    }
    float* target = info->reordered;
    std::fill(target, target + 576, 0.0f);
    const uint16_t* shortRow = kLayer3BandBoundaries[Layer3BandRow(info)] + kLayer3ShortBoundaryBase;
    uint32_t firstBand = 0;
    if (g.mixed_block_flag) {
        const uint32_t switchLine = MixedSwitchLine(info);
        std::memcpy(target, source, switchLine * sizeof(float));
        firstBand = 3;
    }
    for (uint32_t band = firstBand; band < 13; ++band) {
        const uint32_t start = shortRow[band];
        const uint32_t width = shortRow[band + 1] - start;
        const uint32_t base = 3 * start;
        for (uint32_t w = 0; w < 3; ++w)
            for (uint32_t k = 0; k < width; ++k)
                target[base + 3 * k + w] = source[base + w * width + k];
    }
    info->spectrum = target;
}

// Changes info->spectrum in place, once per granule and channel, after reordering. Granules made
// only of short blocks are left alone, and mixed ones are treated only at the boundaries between
// their long subbands.
void AntiAliasButterflies(MPEGAudioFrameInfo* info, unsigned long granule, unsigned long channel)
{
    const Layer3GranuleChannel& g = info->granule[granule][channel];
    uint32_t boundaries;
    if (IsShortGranule(g)) {
        if (!g.mixed_block_flag)
            return;
        boundaries = IsEightKilohertz(info) ? 3 : 1;
    } else {
        // The test for zero avoids an unsigned wrap. Five subbands in use have four boundaries
        // between them.
        boundaries = g.subbandsInUse > 0 ? g.subbandsInUse - 1 : 0;
    }
    boundaries = std::min(boundaries, 31u);
    const Layer3ComputedTables& tables = Layer3Tables();
    float* x = info->spectrum;
    for (uint32_t s = 0; s < boundaries; ++s) {
        float* lower = x + 18 * s + 17;
        float* upper = x + 18 * (s + 1);
        for (int k = 0; k < 8; ++k) {
            const float lo = lower[-k];
            const float up = upper[k];
            lower[-k] = lo * tables.antiAliasCs[k] - up * tables.antiAliasCa[k];
            upper[k] = up * tables.antiAliasCs[k] + lo * tables.antiAliasCa[k];
        }
    }
}

namespace {

// Negates every second time sample of the odd subbands, to undo the frequency reversal the
// polyphase filter bank gives them.
void InvertOddSamples(float* out, unsigned long subband)
{
    if (subband & 1)
        for (int t = 1; t < 18; t += 2)
            out[t] = -out[t];
}

} // namespace

// The AVX2 form performs the same operations in the same order per output,
// so both forms give the same values.
STRANDEL_MPA_AVX2_CLONE
void SubbandIMDCT36(MPEGAudioFrameInfo* info, unsigned long blockType, unsigned long first, unsigned long last,
                    unsigned long channel)
{
    const Layer3ComputedTables& tables = Layer3Tables();
    const float* window = tables.window[blockType & 3];
    for (unsigned long sb = first; sb < last; ++sb) {
        const float* in = info->spectrum + 18 * sb;
        // The 36 outputs follow from 18 sums by the symmetries of the cosine.
        // Rows of the transposed kernel, padded to 24 (three vectors of
        // eight), keep the sums in vector registers.
        float y[24] = {};
        for (int k = 0; k < 18; ++k) {
            const float x = in[k];
            const float* row = tables.imdct36Rows[k];
            // The last six sums are padding and are not read below.
            for (int m = 0; m < 24; ++m)
                y[m] += x * row[m];
        }
        float z[36];
        // Unfolds the 18 sums into 36 windowed samples: y[9] to y[17], then y[17] down to y[0]
        // negated, then y[0] to y[8] negated.
        for (int i = 0; i < 9; ++i)
            z[i] = y[i + 9] * window[i];
        for (int i = 9; i < 27; ++i)
            z[i] = -y[26 - i] * window[i];
        for (int i = 27; i < 36; ++i)
            z[i] = -y[i - 27] * window[i];
        float* out = info->hybridOutput[sb];
        float* overlap = info->overlap[channel][sb];
        // The first half is added to the half saved from the previous granule, and the second half
        // is saved for the next. The old overlap must be read before it is replaced, and granules
        // of a channel must come in order.
        for (int t = 0; t < 18; ++t) {
            out[t] = z[t] + overlap[t];
            overlap[t] = z[t + 18];
        }
        // Inversion is applied to the output only; the saved overlap keeps its signs until it has
        // been added.
        InvertOddSamples(out, sb);
    }
}

void SubbandIMDCT12(MPEGAudioFrameInfo* info, unsigned long, unsigned long first, unsigned long last,
                    unsigned long channel)
{
    const Layer3ComputedTables& tables = Layer3Tables();
    const float* window = tables.window[2];
    for (unsigned long sb = first; sb < last; ++sb) {
        const float* in = info->spectrum + 18 * sb;
        float z[36] = {};
        for (int w = 0; w < 3; ++w) {
            for (int i = 0; i < 12; ++i) {
                float sum = 0.0f;
                for (int k = 0; k < 6; ++k)
                    sum += in[3 * k + w] * tables.imdct12[i][k];
                z[6 + 6 * w + i] += sum * window[i];
            }
        }
        float* out = info->hybridOutput[sb];
        float* overlap = info->overlap[channel][sb];
        for (int t = 0; t < 12; ++t)
            out[t] = z[t] + overlap[t];
        for (int t = 12; t < 18; ++t)
            out[t] = z[t];
        for (int t = 0; t < 12; ++t)
            overlap[t] = z[t + 18];
        InvertOddSamples(out, sb);
    }
}

// A zero spectrum transforms to zero, so the output is just the saved overlap, and zeros are saved
// in its place. Skipping these subbands altogether would lose the tail of the previous granule.
void SubbandIMDCT36Quick(MPEGAudioFrameInfo* info, unsigned long, unsigned long first, unsigned long last,
                         unsigned long channel)
{
    for (unsigned long sb = first; sb < last; ++sb) {
        float* out = info->hybridOutput[sb];
        float* overlap = info->overlap[channel][sb];
        for (int t = 0; t < 18; ++t) {
            out[t] = overlap[t];
            overlap[t] = 0.0f;
        }
        InvertOddSamples(out, sb);
    }
}

// With zero input the window has no effect, so the long form serves short blocks too.
void SubbandIMDCT12Quick(MPEGAudioFrameInfo* info, unsigned long blockType, unsigned long first, unsigned long last,
                         unsigned long channel)
{
    SubbandIMDCT36Quick(info, blockType, first, last, channel);
}

// Runs last for a channel and fills all 32 subbands of hybridOutput, which the channels share, so
// the result must be consumed before the next channel is decoded.
void DecodeHybrid(MPEGAudioFrameInfo* info, unsigned long granule, unsigned long channel)
{
    const Layer3GranuleChannel& g = info->granule[granule][channel];
    const uint32_t blockType = g.window_switching_flag ? g.block_type & 3 : 0;
    const uint32_t longSubbands = IsEightKilohertz(info) ? 4 : 2;
    // The low subbands of a mixed granule use the normal long window, type 0, while those above
    // use short blocks.
    const uint32_t longType = (blockType == 2 && g.mixed_block_flag) ? 0 : blockType;
    if (longType == 2)
        SubbandIMDCT12(info, 2, 0, longSubbands, channel);
    else
        SubbandIMDCT36(info, longType, 0, longSubbands, channel);
    // Raising the count to at least longSubbands keeps the ranges in order and without overlap.
    // With 10 subbands in use and two long ones, the calls cover 0 to 1, 2 to 9 and 10 to 31; with
    // none in use, the middle range is empty.
    const uint32_t used = std::min<uint32_t>(std::max(g.subbandsInUse, longSubbands), 32);
    if (blockType == 2) {
        SubbandIMDCT12(info, 2, longSubbands, used, channel);
        SubbandIMDCT12Quick(info, 2, used, 32, channel);
    } else {
        SubbandIMDCT36(info, blockType, longSubbands, used, channel);
        SubbandIMDCT36Quick(info, blockType, used, 32, channel);
    }
}
