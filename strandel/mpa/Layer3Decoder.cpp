// Layer III bit stream: side information, the bit reservoir, scale factors
// and the Huffman-coded spectral values of every granule and channel.
#include "strandel/mpa/Layer3Tables.h"
#include "strandel/mpa/MPEGAudioBitReader.h"
#include "strandel/mpa/MPEGAudioLayers.h"

#include <algorithm>
#include <cstring>

namespace {

// The type counts only together with the switching flag. Mixed blocks also return true, so callers
// that treat their long part differently must test mixed_block_flag as well.
bool IsShortBlock(const Layer3GranuleChannel& g)
{
    return g.window_switching_flag && g.block_type == 2;
}

// Reads the factors with two field widths, slen1 for the lower bands and slen2 for the upper ones,
// both looked up from scalefac_compress. A width of zero means that the bands of that part carry
// no bits.
void ReadMPEG1ScaleFactors(MPEGAudioFrameInfo* info, uint32_t gr, uint32_t ch)
{
    const Layer3GranuleChannel& g = info->granule[gr][ch];
    Layer3ScaleFactors& sf = info->scaleFactors[gr][ch];
    const uint32_t slen1 = kLayer3Slen[0][g.scalefac_compress & 15];
    const uint32_t slen2 = kLayer3Slen[1][g.scalefac_compress & 15];
    if (IsShortBlock(g)) {
        uint32_t firstShort = 0;
        if (g.mixed_block_flag) {
            for (uint32_t band = 0; band < 8; ++band)
                sf.longBands[band] = static_cast<uint8_t>(GetSmallAudioDataBits(info, slen1));
            // A mixed block has eight long bands in place of the first three short ones, so short
            // bands start at 3. That makes 8 + 9 * 3 = 35 factors.
            firstShort = 3;
        }
        for (uint32_t band = firstShort; band < 12; ++band)
            for (uint32_t w = 0; w < 3; ++w)
                sf.shortBands[band][w] = static_cast<uint8_t>(GetSmallAudioDataBits(info, band < 6 ? slen1 : slen2));
        // The topmost band has no factor in the stream. It is set to zero here, and likewise long
        // band 21 below, so that no value from an earlier frame is applied.
        for (uint32_t w = 0; w < 3; ++w)
            sf.shortBands[12][w] = 0;
        return;
    }
    static constexpr uint32_t kGroupStart[5] = {0, 6, 11, 16, 21};
    for (uint32_t group = 0; group < 4; ++group) {
        const uint32_t bits = group < 2 ? slen1 : slen2;
        // In the second granule a group can be taken over from the first, in which case no bits
        // are read for it. This relies on granule 0 of the same channel having been decoded
        // already.
        const bool reuse = gr == 1 && info->scaleFactorSelection[ch][group];
        for (uint32_t band = kGroupStart[group]; band < kGroupStart[group + 1]; ++band)
            sf.longBands[band] = reuse ? info->scaleFactors[0][ch].longBands[band]
                                       : static_cast<uint8_t>(GetSmallAudioDataBits(info, bits));
    }
    sf.longBands[21] = 0;
}

// ISO/IEC 13818-3 scale factors of the lower sampling rates.
void ReadLowerRateScaleFactors(MPEGAudioFrameInfo* info, uint32_t gr, uint32_t ch)
{
    // One 9-bit number encodes up to four field widths as well as the row that says how many bands
    // each width covers. Its range is cut into intervals, and within each the widths are digits of
    // a mixed-base number.
    Layer3GranuleChannel& g = info->granule[gr][ch];
    Layer3ScaleFactors& sf = info->scaleFactors[gr][ch];
    Layer3ScaleFactors& limits = info->scaleFactorLimits[ch];
    uint32_t slen[4] = {0, 0, 0, 0};
    uint32_t row = 0;
    const bool intensityRight = ch == 1 && info->header.mode == 1 && (info->header.modeExtension & 1);
    if (intensityRight) {
        // The lowest bit takes no part in the widths. For s = 100 they are 100 / 36 = 2, 28 / 6 =
        // 4 and 28 % 6 = 4.
        const uint32_t s = g.scalefac_compress >> 1;
        if (s < 180) {
            slen[0] = s / 36;
            slen[1] = (s % 36) / 6;
            slen[2] = (s % 36) % 6;
            row = 3;
        } else if (s < 244) {
            slen[0] = ((s - 180) / 16) % 4;
            slen[1] = ((s - 180) / 4) % 4;
            slen[2] = (s - 180) % 4;
            row = 4;
        } else {
            slen[0] = (s - 244) / 3;
            slen[1] = (s - 244) % 3;
            row = 5;
        }
        g.preflag = 0;
    } else {
        // For c = 250, c / 16 is 15, which gives widths 3 and 0, and the two low digits give 2 and
        // 2. These rates have no preflag bit in the side information, so it is derived here from
        // the interval, and must be set before dequantisation.
        const uint32_t c = g.scalefac_compress;
        if (c < 400) {
            slen[0] = (c / 16) / 5;
            slen[1] = (c / 16) % 5;
            slen[2] = (c / 4) % 4;
            slen[3] = c % 4;
            row = 0;
            g.preflag = 0;
        } else if (c < 500) {
            slen[0] = ((c - 400) / 4) / 5;
            slen[1] = ((c - 400) / 4) % 5;
            slen[2] = (c - 400) % 4;
            row = 1;
            g.preflag = 0;
        } else {
            slen[0] = (c - 500) / 3;
            slen[1] = (c - 500) % 3;
            row = 2;
            g.preflag = 1;
        }
    }
    // Selects the column of band counts: 0 for long, 1 for short and 2 for mixed blocks.
    const uint32_t blockTypeNumber = IsShortBlock(g) ? (g.mixed_block_flag ? 2 : 1) : 0;
    const uint8_t* bandsPerGroup = kLayer3BandsPerSlenGroup[row][blockTypeNumber];
    // Both structures are cleared first, because the groups don't reach the topmost bands and
    // those must read as zero.
    std::memset(&sf, 0, sizeof(sf));
    std::memset(&limits, 0, sizeof(limits));
    uint32_t index = 0;
    for (uint32_t group = 0; group < 4; ++group) {
        // A damaged scalefac_compress can ask for more than the field holds.
        const uint32_t bits = std::min<uint32_t>(slen[group], 8);
        // Beside each factor, limits keeps the largest value its field can hold, such as 7 for 3
        // bits and 0 for an empty field.
        const uint8_t largest = static_cast<uint8_t>((1u << bits) - 1);
        for (uint32_t k = 0; k < bandsPerGroup[group]; ++k, ++index) {
            const uint8_t value = static_cast<uint8_t>(GetSmallAudioDataBits(info, bits));
            if (blockTypeNumber == 0) {
                if (index < 21) {
                    sf.longBands[index] = value;
                    limits.longBands[index] = largest;
                }
            } else if (blockTypeNumber == 2 && index < 6) {
                sf.longBands[index] = value;
                limits.longBands[index] = largest;
            } else {
                // In a mixed block the first six factors are long and the next belongs to short
                // band 3, window 0. Index 6 therefore maps to position 9, and index 10 to position
                // 13, which is band 4, window 1.
                const uint32_t position = blockTypeNumber == 2 ? index - 6 + 9 : index;
                const uint32_t band = position / 3;
                if (band < 12) {
                    sf.shortBands[band][position % 3] = value;
                    limits.shortBands[band][position % 3] = largest;
                }
            }
        }
    }
}

// Escape values and signs that follow a pair's code.
int32_t ReadLinbitsAndSign(MPEGAudioFrameInfo* info, int32_t value, uint32_t linbits)
{
    // The order matters: extra bits come before the sign, and a value of zero has no sign bit. The
    // test for zero follows the addition but gives the same result, as an escaped value is at
    // least 15.
    if (value == 15)
        value += static_cast<int32_t>(GetAudioDataBitsN(info, linbits));
    if (value != 0 && Get1AudioDataBit(info))
        value = -value;
    return value;
}

// Decodes two neighbouring spectral lines. The cache settles short codes in one look, and longer
// ones go through the tree. Both ways end in the same step for extra bits and signs, unless the
// cache entry already includes the signs.
void DecodePair(MPEGAudioFrameInfo* info, const Layer3ComputedTables& tables, uint32_t tableNumber, int16_t* out)
{
    const Layer3HuffmanTableInfo& table = kLayer3HuffmanTables[tableNumber];
    // A negative codeTable stands for a table without codes: both lines are zero and the read
    // position doesn't move.
    if (table.codeTable < 0) {
        out[0] = 0;
        out[1] = 0;
        return;
    }
    const Layer3HuffmanPairEntry& entry = tables.pairCache[table.codeTable][ShowAudioDataBits(info, 10)];
    int32_t x;
    int32_t y;
    if (entry.length > 0) {
        // The length of a resolved entry includes its sign bits, whereas that of an escape entry
        // covers the code alone.
        SkipAudioDataBits(info, static_cast<uint32_t>(entry.length));
        if (!entry.escape) {
            out[0] = entry.x;
            out[1] = entry.y;
            return;
        }
        x = entry.x;
        y = entry.y;
    } else {
        // Codes longer than the cache: walk the tree bit by bit.
        const Layer3HuffmanTreeNode* tree = tables.trees[table.codeTable];
        // The walk starts again at the root, since the 10 bits were only peeked at and nothing has
        // been consumed yet.
        int32_t node = 0;
        bool leaf = false;
        for (uint32_t bits = 0; bits < 32; ++bits) {
            const int32_t next = tree[node].child[Get1AudioDataBit(info)];
            if (next < 0)
                break;
            node = next;
            if (tree[node].child[0] < 0 && tree[node].child[1] < 0) {
                leaf = true;
                break;
            }
        }
        if (leaf) {
            x = tree[node].x;
            y = tree[node].y;
        } else {
            // If no leaf is reached, a fixed pair is used. Being even, neither value can equal 15,
            // so no extra bits are read for it, though a nonzero value still takes a sign bit.
            x = 2 * (table.xlen - 1);
            y = 2 * (table.ylen - 1);
        }
    }
    // Everything belonging to x comes before anything belonging to y. With 13 extra bits a value
    // reaches at most 15 + 8191 = 8206, which fits int16_t.
    out[0] = static_cast<int16_t>(ReadLinbitsAndSign(info, x, table.linbits));
    out[1] = static_cast<int16_t>(ReadLinbitsAndSign(info, y, table.linbits));
}

} // namespace

// Reads the fields in stream order, so statements can't be moved even where they look independent.
// The lower sampling rates use different widths for some fields and leave others out.
int DecodeLayer3SideInfo(MPEGAudioFrameInfo* info)
{
    const bool lsf = info->decoded.lowerSamplingFrequency;
    const uint32_t channels = info->decoded.channels;
    if (lsf) {
        info->main_data_begin = static_cast<uint16_t>(GetAudioDataBits(info, 8));
        info->private_bits = static_cast<uint8_t>(GetSmallAudioDataBits(info, channels == 1 ? 1 : 2));
        // These rates send no selection bits, so the array is cleared rather than left with values
        // from an earlier frame.
        std::memset(info->scaleFactorSelection, 0, sizeof(info->scaleFactorSelection));
    } else {
        info->main_data_begin = static_cast<uint16_t>(GetAudioDataBits(info, 9));
        info->private_bits = static_cast<uint8_t>(GetSmallAudioDataBits(info, channels == 1 ? 5 : 3));
        for (uint32_t ch = 0; ch < channels; ++ch)
            for (uint32_t band = 0; band < 4; ++band)
                info->scaleFactorSelection[ch][band] = static_cast<uint8_t>(Get1AudioDataBit(info));
    }
    for (uint32_t gr = 0; gr < info->granules; ++gr) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            Layer3GranuleChannel& g = info->granule[gr][ch];
            g.part2_3_length = static_cast<uint16_t>(GetAudioDataBits(info, 12));
            g.big_values = static_cast<uint16_t>(GetAudioDataBits(info, 9));
            g.global_gain = static_cast<uint8_t>(GetSmallAudioDataBits(info, 8));
            g.scalefac_compress = static_cast<uint16_t>(GetAudioDataBits(info, lsf ? 9 : 4));
            g.window_switching_flag = static_cast<uint8_t>(Get1AudioDataBit(info));
            if (g.window_switching_flag) {
                g.block_type = static_cast<uint8_t>(GetSmallAudioDataBits(info, 2));
                g.mixed_block_flag = static_cast<uint8_t>(Get1AudioDataBit(info));
                g.table_select[0] = static_cast<uint8_t>(GetSmallAudioDataBits(info, 5));
                g.table_select[1] = static_cast<uint8_t>(GetSmallAudioDataBits(info, 5));
                // With window switching two tables are sent. The region counts below add up to 20,
                // so region 2 ends at boundary 7 + 13 + 2 = 22, or at 576 for short blocks, and
                // the third region needs no table.
                g.table_select[2] = 0;
                for (uint32_t w = 0; w < 3; ++w)
                    g.subblock_gain[w] = static_cast<uint8_t>(GetSmallAudioDataBits(info, 3));
                g.region0_count = (g.block_type == 2 && !g.mixed_block_flag) ? 8 : 7;
                g.region1_count = static_cast<uint8_t>(20 - g.region0_count);
            } else {
                g.block_type = 0;
                g.mixed_block_flag = 0;
                for (uint32_t t = 0; t < 3; ++t)
                    g.table_select[t] = static_cast<uint8_t>(GetSmallAudioDataBits(info, 5));
                g.subblock_gain[0] = g.subblock_gain[1] = g.subblock_gain[2] = 0;
                g.region0_count = static_cast<uint8_t>(GetSmallAudioDataBits(info, 4));
                g.region1_count = static_cast<uint8_t>(GetSmallAudioDataBits(info, 3));
            }
            g.preflag = lsf ? 0 : static_cast<uint8_t>(Get1AudioDataBit(info));
            g.scalefac_scale = static_cast<uint8_t>(Get1AudioDataBit(info));
            g.count1table_select = static_cast<uint8_t>(Get1AudioDataBit(info));
        }
    }
    return 0;
}

// Fills info->quantized for one granule and channel: pairs in three regions, then groups of four
// until the granule's bits run out, then zeros. It leaves the reader exactly at the end of the
// granule's data, where the next channel begins.
int DecodeHuffmanBits(MPEGAudioFrameInfo* info, unsigned long granule, unsigned long channel,
                      unsigned long part2Start)
{
    const Layer3ComputedTables& tables = Layer3Tables();
    Layer3GranuleChannel& g = info->granule[granule][channel];
    const uint16_t* row = kLayer3BandBoundaries[Layer3BandRow(info)];
    const uint16_t* shortRow = row + kLayer3ShortBoundaryBase;
    uint32_t region1;
    uint32_t region2;
    if (IsShortBlock(g)) {
        // Short boundaries count lines of one window, hence the factor 3. With region0_count = 8
        // the region covers the first 9 / 3 = 3 short bands in all three windows.
        if (!g.mixed_block_flag)
            region1 = 3u * shortRow[(g.region0_count + 1) / 3];
        else if (info->decoded.lowerSamplingFrequency)
            region1 = row[6] + 2u * (shortRow[4] - shortRow[3]);
        else
            region1 = row[g.region0_count + 1];
        region2 = 576;
    } else {
        region1 = row[std::min<uint32_t>(g.region0_count + 1u, 22u)];
        const uint32_t index2 = g.region0_count + g.region1_count + 2u;
        // Past the last long boundary the regions end at the spectrum's end.
        region2 = index2 > 22 ? 576u : row[index2];
    }
    // region1 is capped first because std::clamp requires its lower bound not to exceed the upper
    // one.
    region1 = std::min(region1, 576u);
    region2 = std::clamp(region2, region1, 576u);

    int16_t* quantized = info->quantized;
    const uint32_t dataBits = info->readLength * 8;
    // The 9-bit field can hold up to 511 pairs, but 576 lines take 288. Clipping the region ends
    // to pairLines also lets a region come out empty.
    const uint32_t pairLines = std::min<uint32_t>(g.big_values, 288u) * 2u;
    uint32_t line = 0;
    const uint32_t regionEnds[3] = {std::min(region1, pairLines), std::min(region2, pairLines), pairLines};
    for (uint32_t region = 0; region < 3; ++region) {
        const uint32_t table = g.table_select[region];
        for (; line < regionEnds[region]; line += 2) {
            // A damaged granule can claim more bits than the reservoir holds.
            if (CurrentBitPosition(info) > dataBits) {
                // The break leaves only the inner loop. Setting region to 3 ends the outer one as
                // well.
                region = 3;
                break;
            }
            DecodePair(info, tables, table, quantized + line);
        }
    }

    // The length counts from the first scale factor bit, not from the first Huffman bit, which is
    // why the caller passes part2Start.
    const uint32_t end = static_cast<uint32_t>(part2Start) + g.part2_3_length;
    const Layer3HuffmanQuadEntry* quadCache = tables.quadCache[g.count1table_select & 1];
    while (CurrentBitPosition(info) < end && line < 576) {
        const Layer3HuffmanQuadEntry& q = quadCache[ShowAudioDataBits(info, 10)];
        SkipAudioDataBits(info, q.length);
        quantized[line] = q.v;
        quantized[line + 1] = q.w;
        quantized[line + 2] = q.x;
        quantized[line + 3] = q.y;
        line += 4;
    }

    const uint32_t position = CurrentBitPosition(info);
    if (position > end) {
        // If reading went past the end, the last four lines came from bits of the following data.
        // They are dropped and the position goes back to the end.
        line = line >= 4 ? line - 4 : 0;
        quantized[line] = quantized[line + 1] = quantized[line + 2] = quantized[line + 3] = 0;
        RewindAudioBits(info, position - end);
    } else if (position < end) {
        // Bits left over after the last group are padding and are skipped, so that the next
        // channel starts in the right place.
        SetBitPosition(info, end);
    }

    line = std::min(line, 576u);
    g.decodedLines = line;
    if (IsShortBlock(g)) {
        g.subbandsInUse = 32;
    } else {
        // Counts the subbands touched, adds one and rounds up to an even number: 100 lines touch 6
        // subbands, which gives 7 and then 8. With no lines at all the result is 2.
        uint32_t used = (line + 17) / 18 + 1;
        used = (used + 1) & ~1u;
        g.subbandsInUse = std::min(used, 32u);
    }
    // The buffer is reused for the next channel and granule, so the tail has to be cleared each
    // time.
    std::fill(quantized + line, quantized + 576, int16_t{0});
    return 0;
}

// Takes each granule from bits to subband samples. The channel loop is split in two because stereo
// processing needs both spectra dequantised. DequantizeSamples must follow DecodeHuffmanBits
// directly, before the next channel overwrites info->quantized.
int DecodeLayer3MainData(MPEGAudioFrameInfo* info)
{
    const uint32_t channels = info->decoded.channels;
    const bool lsf = info->decoded.lowerSamplingFrequency;
    for (uint32_t gr = 0; gr < info->granules; ++gr) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            // Must be taken before the scale factors are read, because part2_3_length includes
            // them.
            const uint32_t part2Start = CurrentBitPosition(info);
            if (lsf)
                ReadLowerRateScaleFactors(info, gr, ch);
            else
                ReadMPEG1ScaleFactors(info, gr, ch);
            DecodeHuffmanBits(info, gr, ch, part2Start);
            DequantizeSamples(info, gr, ch);
        }
        if (channels == 2 && info->header.mode == 1) {
            Layer3GranuleChannel& left = info->granule[gr][0];
            Layer3GranuleChannel& right = info->granule[gr][1];
            // Joint stereo can move signal from one channel into the other, so both take the
            // larger extent. Otherwise the later steps could cut off lines that the shorter
            // channel has just received.
            left.decodedLines = right.decodedLines = std::max(left.decodedLines, right.decodedLines);
            left.subbandsInUse = right.subbandsInUse = std::max(left.subbandsInUse, right.subbandsInUse);
        }
        DecodeStereo(info, gr);
        for (uint32_t ch = 0; ch < channels; ++ch) {
            ReorderFractions(info, gr, ch);
            AntiAliasButterflies(info, gr, ch);
            // The optional copy shows the spectrum after anti-aliasing and before the hybrid
            // filter. Each granule has room for two channels, so granule 1, channel 0 starts at 2
            // * 576 = 1152, in mono too.
            if (info->spectrumCopy != nullptr)
                std::memcpy(info->spectrumCopy + (gr * 2 + ch) * 576, info->spectrum, 576 * sizeof(float));
            DecodeHybrid(info, gr, ch);
            // Swaps the axes from subband-first to time-first as the synthesis expects. Granule 1
            // goes into slots 18 to 35.
            for (uint32_t sb = 0; sb < 32; ++sb)
                for (uint32_t t = 0; t < 18; ++t)
                    info->subbandSamples[ch][18 * gr + t][sb] = info->hybridOutput[sb][t];
        }
        const Layer3GranuleChannel& g = info->granule[gr][0];
        // Counted once per granule, using the block type of channel 0.
        ++info->granulesByBlockType[g.window_switching_flag ? g.block_type & 3 : 0];
    }
    return 0;
}

// The main data of a frame may begin in bytes left over from earlier frames. This appends the
// frame's own bytes to that reservoir, decodes from there and keeps what remains unread for the
// next frame.
int DecodeLayer3Frame(MPEGAudioFrameInfo* info)
{
    const bool lsf = info->decoded.lowerSamplingFrequency;
    ++info->layer3FramesDecoded;
    info->granules = lsf ? 1 : 2;
    const uint32_t samples = lsf ? 576 : 1152;

    DecodeLayer3SideInfo(info);

    uint8_t* reservoir = info->reservoir.get();
    uint32_t fill = info->reservoirFill;
    bool decodable = true;
    // main_data_begin says how many bytes before this frame's own data the main data starts. With
    // 400 bytes stored and a value of 150, bytes 250 to 399 move to the front. If more is asked
    // for than is stored, as after a seek, the frame can't be decoded, but its bytes are still
    // collected for later ones.
    if (info->main_data_begin == 0) {
        fill = 0;
    } else if (info->main_data_begin > fill) {
        decodable = false;
    } else if (info->main_data_begin < fill) {
        std::memmove(reservoir, reservoir + fill - info->main_data_begin, info->main_data_begin);
        fill = info->main_data_begin;
    }

    const uint32_t frameLength = info->decoded.frameDataLength;
    // Main data starts on a byte boundary, so a partly read byte counts as used.
    const uint32_t sideInfoEnd = info->readByte + (info->readBitOffset ? 1 : 0);
    if (sideInfoEnd < frameLength) {
        const uint32_t count = std::min(frameLength - sideInfoEnd, kMPEGAudioBufferSize - fill);
        std::memcpy(reservoir + fill, info->frameData.get() + sideInfoEnd, count);
        fill += count;
    }
    // The zeros after the data give the reader defined bytes when it looks ahead past the end. The
    // buffer therefore needs room for the padding beyond kMPEGAudioBufferSize.
    std::memset(reservoir + fill, 0, kMPEGAudioBufferPadding);
    // From here on the read position refers to the reservoir and no longer to the frame, so
    // sideInfoEnd has to be worked out earlier.
    SetAudioDataSource(info, reservoir, fill);

    if (decodable) {
        DecodeLayer3MainData(info);
        DecodeLayer12SubbandFilter(info);
        info->samplesProduced = samples;
    } else {
        info->samplesProduced = 0;
    }

    // The cap covers a read position beyond the data. A byte that was only partly read stays in
    // the reservoir, because the next frame counts its main_data_begin back from the end of these
    // bytes.
    const uint32_t consumed = std::min(info->readByte, fill);
    const uint32_t unread = fill - consumed;
    std::memmove(reservoir, reservoir + consumed, unread);
    info->reservoirFill = unread;
    std::memset(reservoir + unread, 0, kMPEGAudioBufferPadding);
    ++info->framesByMode[info->header.mode & 3];
    return 0;
}
