// Layers I and II: explicit bit allocation, scale factors and linearly
// quantised subband samples, read into the subband sample matrix that the
// polyphase synthesis turns into output.
#include "strandel/mpa/MPEGAudioBitReader.h"
#include "strandel/mpa/MPEGAudioLayers.h"
#include "strandel/mpa/MPEGAudioTables.h"

namespace {

// Layer I requantisation with nb = allocation + 1 bits:
// s = 2 (c - 2^(nb-1) + 1) / (2^nb - 1).
float RequantizeLayer1(uint32_t code, uint32_t bits)
{
    // For bits = 2, half is 2 and steps is 3, so codes 0, 1 and 2 become -2/3, 0 and 2/3. The
    // callers pass allocation + 1 with a nonzero 4-bit allocation, so bits lies between 2 and 16
    // and the shifts stay within int32_t.
    const int32_t half = 1 << (bits - 1);
    const int32_t steps = (1 << bits) - 1;
    // The code is made signed before half is subtracted, because codes below the midpoint would
    // otherwise wrap around as unsigned numbers.
    return 2.0f * static_cast<float>(static_cast<int32_t>(code) - half + 1) / static_cast<float>(steps);
}

} // namespace

// Reads one 4-bit allocation per subband, separately for the channels below the bound and once for
// both from the bound up. The value decides later whether a scale factor and samples are present
// at all, so one misread here shifts the rest of the frame.
int DecodeLayer1AllocationTable(MPEGAudioFrameInfo* info)
{
    const uint32_t channels = info->decoded.channels;
    const uint32_t bound = info->decoded.bound < 32 ? info->decoded.bound : 32;
    for (uint32_t sb = 0; sb < bound; ++sb)
        for (uint32_t ch = 0; ch < channels; ++ch)
            info->allocation[ch][sb] = static_cast<uint8_t>(GetSmallAudioDataBits(info, 4));
    for (uint32_t sb = bound; sb < 32; ++sb) {
        // The shared value goes into both channel rows, so the scale factor pass can test either
        // channel without knowing about the bound.
        const uint8_t value = static_cast<uint8_t>(GetSmallAudioDataBits(info, 4));
        info->allocation[0][sb] = value;
        info->allocation[1][sb] = value;
    }
    return 0;
}

// Reads a 6-bit scale factor index wherever the allocation is nonzero. Above the bound the
// channels share samples but still have their own indices here. Where nothing is allocated the old
// index stays in place, which does no harm because DecodeLayer1Samples tests the allocation before
// using it.
int DecodeLayer1ScaleFactors(MPEGAudioFrameInfo* info)
{
    const uint32_t channels = info->decoded.channels;
    for (uint32_t sb = 0; sb < 32; ++sb)
        for (uint32_t ch = 0; ch < channels; ++ch)
            if (info->allocation[ch][sb] != 0)
                info->scaleFactorIndex[ch][sb][0] = static_cast<uint16_t>(GetSmallAudioDataBits(info, 6));
    return 0;
}

// Fills 12 time slots of 32 subbands. The loops run in stream order, slot, then subband, then
// channel, and cannot be swapped, since the reader hands out bits strictly in sequence.
int DecodeLayer1Samples(MPEGAudioFrameInfo* info)
{
    const uint32_t channels = info->decoded.channels;
    const uint32_t bound = info->decoded.bound < 32 ? info->decoded.bound : 32;
    for (uint32_t block = 0; block < 12; ++block) {
        for (uint32_t sb = 0; sb < 32; ++sb) {
            if (sb < bound) {
                for (uint32_t ch = 0; ch < channels; ++ch) {
                    const uint32_t a = info->allocation[ch][sb];
                    float s = 0.0f;
                    if (a != 0) {
                        // No bits are read for an unallocated subband, whose sample is written as
                        // zero. An allocation of 3 means a 4-bit code.
                        const uint32_t code = GetAudioDataBits(info, a + 1);
                        s = RequantizeLayer1(code, a + 1) * kLayer12ScaleFactors[info->scaleFactorIndex[ch][sb][0] & 63];
                    }
                    info->subbandSamples[ch][block][sb] = s;
                }
            } else {
                // From the bound up, one code is read with the allocation of channel 0 and then
                // scaled per channel, so the two outputs differ in level but not in waveform.
                const uint32_t a = info->allocation[0][sb];
                float s = 0.0f;
                if (a != 0)
                    s = RequantizeLayer1(GetAudioDataBits(info, a + 1), a + 1);
                for (uint32_t ch = 0; ch < channels; ++ch)
                    info->subbandSamples[ch][block][sb] =
                        a != 0 ? s * kLayer12ScaleFactors[info->scaleFactorIndex[ch][sb][0] & 63] : 0.0f;
            }
        }
    }
    return 0;
}

// Works as in Layer I, except that the field width varies by subband, taken from the
// layer2AllocationBits row of the decoded header, and that subbands from layer2SubbandLimit up
// have no field. Their allocation entries are left untouched, so later steps must stop at the
// limit too.
int DecodeLayer2AllocationTable(MPEGAudioFrameInfo* info)
{
    const MPEGAudioDecodedHeader& d = info->decoded;
    const uint32_t channels = d.channels;
    for (uint32_t sb = 0; sb < d.bound; ++sb)
        for (uint32_t ch = 0; ch < channels; ++ch)
            info->allocation[ch][sb] = static_cast<uint8_t>(GetSmallAudioDataBits(info, d.layer2AllocationBits[sb]));
    for (uint32_t sb = d.bound; sb < d.layer2SubbandLimit; ++sb) {
        const uint8_t value = static_cast<uint8_t>(GetSmallAudioDataBits(info, d.layer2AllocationBits[sb]));
        info->allocation[0][sb] = value;
        info->allocation[1][sb] = value;
    }
    return 0;
}

// Runs in two passes because the stream holds the 2-bit selections for the whole frame before the
// first scale factor. A selection says how many of the three indices, one per third of the frame,
// are really sent.
int DecodeLayer2ScaleFactors(MPEGAudioFrameInfo* info)
{
    const MPEGAudioDecodedHeader& d = info->decoded;
    const uint32_t channels = d.channels;
    const uint32_t limit = d.layer2SubbandLimit;
    for (uint32_t sb = 0; sb < limit; ++sb)
        for (uint32_t ch = 0; ch < channels; ++ch)
            if (info->allocation[ch][sb] != 0)
                info->scaleFactorSelection[ch][sb] = static_cast<uint8_t>(GetSmallAudioDataBits(info, 2));
    for (uint32_t sb = 0; sb < limit; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (info->allocation[ch][sb] == 0)
                continue;
            // The cases differ in what is shared: 0 sends three indices (18 bits), 1 sends one for
            // the first two thirds and one for the last (12 bits), 2 sends one for the whole frame
            // (6 bits), and 3 sends one for the first third and one for the other two (12 bits).
            uint16_t* index = info->scaleFactorIndex[ch][sb];
            switch (info->scaleFactorSelection[ch][sb]) {
            case 0:
                index[0] = static_cast<uint16_t>(GetSmallAudioDataBits(info, 6));
                index[1] = static_cast<uint16_t>(GetSmallAudioDataBits(info, 6));
                index[2] = static_cast<uint16_t>(GetSmallAudioDataBits(info, 6));
                break;
            case 1:
                index[0] = index[1] = static_cast<uint16_t>(GetSmallAudioDataBits(info, 6));
                index[2] = static_cast<uint16_t>(GetSmallAudioDataBits(info, 6));
                break;
            case 2:
                index[0] = index[1] = index[2] = static_cast<uint16_t>(GetSmallAudioDataBits(info, 6));
                break;
            default:
                index[0] = static_cast<uint16_t>(GetSmallAudioDataBits(info, 6));
                index[1] = index[2] = static_cast<uint16_t>(GetSmallAudioDataBits(info, 6));
                break;
            }
        }
    }
    return 0;
}

namespace {

// Per quantisation class, the step and offset of s = C (f + D) as
// code * step + offset, and for the grouped classes the three samples of
// every group code, all worked out once with the very operations the
// samples would otherwise see one by one.
struct Layer2Requantizer {
    // With c = 4/3, d = 1/2 and msb = 2, step is 2/3 and offset is -2/3, so codes 0, 1 and 2 give
    // -2/3, 0 and 2/3.
    float step[17];
    float offset[17];
    float grouped3[27][3];
    float grouped5[125][3];
    float grouped9[729][3];
};

// Splits a group code into three digits in base Levels, lowest digit first, which is also the time
// order of the samples. With three levels, code 14 = 2 + 1*3 + 1*9 gives digits 2, 1, 1. Count has
// to be Levels cubed for the table to cover each combination once.
template <uint32_t Levels, size_t Count>
void FillGroupedSamples(float (&table)[Count][3], float step, float offset)
{
    for (uint32_t code = 0; code < Count; ++code) {
        const uint32_t codes[3] = {code % Levels, (code / Levels) % Levels, (code / Levels / Levels) % Levels};
        for (int i = 0; i < 3; ++i)
            table[code][i] = static_cast<float>(codes[i]) * step + offset;
    }
}

const Layer2Requantizer& Layer2Requantization()
{
    // A function-local static is initialised once, even when several threads arrive together, and
    // the returned reference stays valid while the program runs.
    static const Layer2Requantizer r = [] {
        Layer2Requantizer t{};
        for (int q = 0; q < 17; ++q) {
            const Layer2QuantClass& quant = kLayer2QuantClasses[q];
            t.step[q] = quant.c / static_cast<float>(quant.msb);
            t.offset[q] = quant.c * (quant.d - 1.0f);
        }
        // The grouped tables are built from classes 0, 1 and 3, while ReadLayer2Triple picks a
        // table by its number of levels. If kLayer2QuantClasses is reordered, these indices must
        // follow.
        FillGroupedSamples<3>(t.grouped3, t.step[0], t.offset[0]);
        FillGroupedSamples<5>(t.grouped5, t.step[1], t.offset[1]);
        FillGroupedSamples<9>(t.grouped9, t.step[3], t.offset[3]);
        return t;
    }();
    return r;
}

// Reads the three codes of one group of one subband (class index q) and
// requantises them: f = (-1 unless the most significant bit is set) + the
// rest / msb, which is code / msb - 1, and s = C (f + D).
inline __attribute__((always_inline)) void ReadLayer2Triple(MPEGAudioFrameInfo* info, const Layer2Requantizer& r,
                                                           uint32_t q, float samples[3])
{
    const Layer2QuantClass& quant = kLayer2QuantClasses[q];
    if (quant.grouped) {
        // A code past the last group (only in damaged streams) wraps as the
        // three remainders always did.
        const uint32_t code = GetAudioDataBits(info, quant.bits);
        const float* group = quant.levels == 3   ? r.grouped3[code % 27]
                             : quant.levels == 5 ? r.grouped5[code % 125]
                                                 : r.grouped9[code % 729];
        samples[0] = group[0];
        samples[1] = group[1];
        samples[2] = group[2];
        return;
    }
    // Three codes of at most 16 bits fit in one look at the next 57 bits.
    const uint32_t bits = quant.bits;
    // The shift drops the bits of the current byte that were already consumed, which puts the next
    // unread bit at bit 63. With 5-bit codes the three shifts below are 59, 54 and 49.
    const uint64_t window = PeekAudioDataBytes(info) << info->readBitOffset;
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    const uint32_t codes[3] = {static_cast<uint32_t>((window >> (64 - bits)) & mask),
                               static_cast<uint32_t>((window >> (64 - 2 * bits)) & mask),
                               static_cast<uint32_t>((window >> (64 - 3 * bits)) & mask)};
    // Peeking leaves the read position alone, so the three codes are consumed here in a single
    // step.
    SkipAudioDataBits(info, 3 * bits);
    for (int i = 0; i < 3; ++i)
        samples[i] = static_cast<float>(codes[i]) * r.step[q] + r.offset[q];
}

} // namespace

// Decodes 12 groups of three consecutive samples per subband, 36 time slots in all. Class and
// scale are looked up once per frame before the loop, so the inner loops need no header or
// allocation access.
int DecodeLayer2Samples(MPEGAudioFrameInfo* info)
{
    const MPEGAudioDecodedHeader& d = info->decoded;
    const uint32_t channels = d.channels;
    const uint32_t limit = d.layer2SubbandLimit;
    const uint32_t bound = d.bound < limit ? d.bound : limit;
    const Layer2Requantizer& requantizer = Layer2Requantization();

    // What stays the same for the whole frame: each subband's quantisation
    // class (-1: nothing coded) and its scale factor for each third of the
    // frame (0 where nothing is coded).
    int8_t quantClass[2][32];
    float scale[2][32][3];
    for (uint32_t ch = 0; ch < channels; ++ch) {
        for (uint32_t sb = 0; sb < limit; ++sb) {
            const uint32_t a = info->allocation[ch][sb];
            // A row entry of 0 means nothing is coded, and otherwise it is the class index plus
            // one. The mask keeps the column within 16 entries.
            const uint32_t q = a != 0 ? d.layer2AllocationRows[sb][a & 15] : 0;
            quantClass[ch][sb] = static_cast<int8_t>(q != 0 ? q - 1 : -1);
            for (uint32_t part = 0; part < 3; ++part)
                scale[ch][sb][part] = a != 0 ? kLayer12ScaleFactors[info->scaleFactorIndex[ch][sb][part] & 63] : 0.0f;
        }
    }

    for (uint32_t group = 0; group < 12; ++group) {
        // Groups 0 to 3 use the first scale factor, 4 to 7 the second and 8 to 11 the third.
        const uint32_t part = group / 4;
        for (uint32_t sb = 0; sb < bound; ++sb) {
            for (uint32_t ch = 0; ch < channels; ++ch) {
                float samples[3] = {0.0f, 0.0f, 0.0f};
                if (quantClass[ch][sb] >= 0)
                    ReadLayer2Triple(info, requantizer, static_cast<uint32_t>(quantClass[ch][sb]), samples);
                const float s = scale[ch][sb][part];
                for (uint32_t i = 0; i < 3; ++i)
                    info->subbandSamples[ch][group * 3 + i][sb] = samples[i] * s;
            }
        }
        // Above the bound both channels share the samples read once.
        for (uint32_t sb = bound; sb < limit; ++sb) {
            float shared[3] = {0.0f, 0.0f, 0.0f};
            if (quantClass[0][sb] >= 0)
                ReadLayer2Triple(info, requantizer, static_cast<uint32_t>(quantClass[0][sb]), shared);
            for (uint32_t ch = 0; ch < channels; ++ch) {
                const float s = scale[ch][sb][part];
                for (uint32_t i = 0; i < 3; ++i)
                    info->subbandSamples[ch][group * 3 + i][sb] = shared[i] * s;
            }
        }
        // Subbands past the limit are cleared explicitly, because the synthesis takes 32 subbands
        // and would otherwise play whatever the matrix held before.
        for (uint32_t ch = 0; ch < channels; ++ch)
            for (uint32_t i = 0; i < 3; ++i)
                for (uint32_t sb = limit; sb < 32; ++sb)
                    info->subbandSamples[ch][group * 3 + i][sb] = 0.0f;
    }
    return 0;
}

// The order is fixed: allocations decide which scale factors are read, both are needed for the
// samples, and the filter consumes the finished matrix. The result is 12 slots of 32 subbands, or
// 384 samples per channel.
int DecodeLayer1Frame(MPEGAudioFrameInfo* info)
{
    DecodeLayer1AllocationTable(info);
    DecodeLayer1ScaleFactors(info);
    DecodeLayer1Samples(info);
    DecodeLayer12SubbandFilter(info);
    info->samplesProduced = 384;
    return 0;
}

// The same sequence as for Layer I, with 36 slots of 32 subbands giving 1152 samples per channel.
int DecodeLayer2Frame(MPEGAudioFrameInfo* info)
{
    DecodeLayer2AllocationTable(info);
    DecodeLayer2ScaleFactors(info);
    DecodeLayer2Samples(info);
    DecodeLayer12SubbandFilter(info);
    info->samplesProduced = 1152;
    return 0;
}
