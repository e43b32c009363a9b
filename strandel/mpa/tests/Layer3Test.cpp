// Layer III: hand-made joint-stereo frames (middle/side and intensity stereo,
// long, short and mixed blocks) against mpg123, and the bit-stream edge cases
// of the reservoir and the Huffman decoder.
#include "strandel/mpa/MPEGAudioBitReader.h"
#include "strandel/mpa/MPEGAudioLayers.h"
#include "strandel/mpa/tests/MPEGAudioTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

using namespace mpatest;

// One granule of one channel, coded with scale factors and count1 quadruples
// of table B only (values -1, 0, 1), which keeps a hand-made writer small.
struct GranuleContent {
    // 0 is a long block, 1 start, 2 short and 3 stop. Any value but 0 selects the window-switching
    // form of the side information.
    uint32_t blockType = 0;
    uint32_t mixed = 0;
    // Four steps double the amplitude and 210 is unity, so 185 scales by 2^(-25 / 4), about 1/76.
    uint32_t globalGain = 185;
    uint32_t scalefacCompress = 0;
    uint32_t subblockGain[3] = {0, 0, 0};
    // Band 21 is never written, and neither is band 12 of shortScale: the format has no scale
    // factor for the topmost band.
    uint8_t longScale[22] = {};
    uint8_t shortScale[13][3] = {};
    std::vector<int> lines;  // a multiple of 4 values
};

// Both tables are indexed by scalefacCompress and give the field widths of the lower and upper
// bands. Index 5 gives 1 and 1 bit, index 11 gives 3 and 1.
const uint8_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
const uint8_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// Writes fields without any count, so the reader must reach the same layout from block type, mixed
// flag and scalefacCompress. A long block takes 11 * s1 + 10 * s2 bits, a short one 18 * s1 + 18 *
// s2 and a mixed one 17 * s1 + 18 * s2.
void WriteScaleFactors(BitWriter& w, const GranuleContent& g)
{
    const uint32_t s1 = kSlen1[g.scalefacCompress];
    const uint32_t s2 = kSlen2[g.scalefacCompress];
    if (g.blockType == 2) {
        uint32_t first = 0;
        if (g.mixed) {
            for (uint32_t band = 0; band < 8; ++band)
                w.Put(g.longScale[band], static_cast<int>(s1));
            first = 3;
        }
        for (uint32_t band = first; band < 12; ++band)
            for (uint32_t win = 0; win < 3; ++win)
                w.Put(g.shortScale[band][win], static_cast<int>(band < 6 ? s1 : s2));
        return;
    }
    for (uint32_t band = 0; band < 21; ++band)
        w.Put(g.longScale[band], static_cast<int>(band < 11 ? s1 : s2));
}

// Codes four lines at a time; one to three left-over values would be dropped, hence the rule that
// the length is a multiple of 4.
void WriteQuadruples(BitWriter& w, const std::vector<int>& lines)
{
    for (size_t i = 0; i + 3 < lines.size(); i += 4) {
        uint32_t value = 0;
        for (int k = 0; k < 4; ++k)
            value = (value << 1) | (lines[i + k] != 0);
        // The table B code is the inverted mask of non-zero lines, first line in the top bit,
        // followed by one sign bit for each non-zero line. For (1, 0, 0, -1) the mask is 9, the
        // code 6, and the signs are 0 and 1.
        w.Put(15 - value, 4);
        for (int k = 0; k < 4; ++k)
            if (lines[i + k] != 0)
                w.Put(lines[i + k] < 0, 1);
    }
}

// MPEG-1 Layer III at 44.1 kHz and 320 kbit/s, joint stereo, main data in
// the frame itself.
std::vector<uint8_t> WriteLayer3Frame(const GranuleContent (&content)[2][2], uint32_t modeExtension)
{
    // The main data is built first, because the side information that precedes it in the frame has
    // to state the bit length of each part.
    BitWriter main;
    uint32_t part23[2][2];
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
            const size_t start = main.Bits();
            WriteScaleFactors(main, content[gr][ch]);
            WriteQuadruples(main, content[gr][ch].lines);
            // Counts the scale factors as well as the quadruples, as part2_3_length does.
            part23[gr][ch] = static_cast<uint32_t>(main.Bits() - start);
        }
    }
    BitWriter w;
    w.Put(0xFFFB, 16);  // sync, MPEG-1, Layer III, no check word
    w.Put(14, 4);       // 320 kbit/s
    w.Put(0, 2);        // 44.1 kHz
    w.Put(0, 2);
    w.Put(1, 2);  // joint stereo
    w.Put(modeExtension, 2);
    w.Put(0, 4);
    w.Put(0, 9);  // main_data_begin
    w.Put(0, 3);
    // Zero means granule 1 reuses nothing from granule 0, which fits WriteScaleFactors sending a
    // full set for both.
    w.Put(0, 8);  // scfsi
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
            const GranuleContent& g = content[gr][ch];
            w.Put(part23[gr][ch], 12);
            // With no big values, every line is read as part of a count1 quadruple.
            w.Put(0, 9);  // big_values
            w.Put(g.globalGain, 8);
            w.Put(g.scalefacCompress, 4);
            const bool switching = g.blockType != 0;
            w.Put(switching, 1);
            if (switching) {
                w.Put(g.blockType, 2);
                w.Put(g.mixed, 1);
                // Two 5-bit table numbers. The region counts are absent in this form, and the
                // three subblock gains take their room, so both branches write 22 bits.
                w.Put(0, 10);
                for (uint32_t gain : g.subblockGain)
                    w.Put(gain, 3);
            } else {
                // Three 5-bit table numbers, followed by the 4-bit and 3-bit region counts.
                w.Put(0, 15);
                w.Put(0, 7);
            }
            w.Put(0, 1);  // preflag
            w.Put(0, 1);  // scalefac_scale
            w.Put(1, 1);  // count1 table B
        }
    }
    // 32 header bits, 20 shared bits and 4 * 59 bits per granule and channel make 288. The main
    // data must start on this byte boundary, as the decoder looks for it right behind the side
    // information.
    EXPECT_EQ(w.Bits(), 36u * 8);
    for (uint8_t byte : main.Bytes())
        w.Put(byte, 8);
    EXPECT_LE(w.Bits(), 1044u * 8);
    // 144 * 320000 / 44100 is 1044.9, cut to 1044 because the padding bit is 0.
    w.PadTo(1044);
    return w.Bytes();
}

// Gives values from -1 to 1 below nonZeroBelow and zeros after it. The zeros are still coded, at 4
// bits a quadruple, so count sets the coded length and nonZeroBelow the last line that can hold
// energy.
std::vector<int> RandomLines(std::mt19937& random, size_t count, size_t nonZeroBelow)
{
    std::vector<int> lines(count, 0);
    for (size_t i = 0; i < std::min(count, nonZeroBelow); ++i)
        lines[i] = static_cast<int>(random() % 3) - 1;
    return lines;
}

struct StereoCase {
    const char* name;
    // Bit 0 turns on intensity stereo and bit 1 middle/side, so 3 uses both.
    uint32_t modeExtension;
    bool switching;  // a start, short and stop block sequence
    bool mixed;
};

class Layer3StereoDecode : public testing::TestWithParam<StereoCase> {};

TEST_P(Layer3StereoDecode, HandMadeFramesMatchMpg123)
{
    if (!ToolOnPath("mpg123"))
        GTEST_SKIP() << "mpg123 missing";
    const StereoCase& c = GetParam();
    std::mt19937 random(42);
    // Block types per granule: long, start, short, short, stop, long ...
    const uint32_t sequence[6] = {0, 1, 2, 2, 3, 0};
    std::vector<uint8_t> stream;
    for (int frame = 0; frame < 12; ++frame) {
        GranuleContent content[2][2];
        for (int gr = 0; gr < 2; ++gr) {
            // Two granules per frame walk through the sequence, so it repeats every three frames:
            // frame 1 holds both short blocks, frame 2 the stop and a long block. Both channels
            // get the same type.
            const uint32_t type = c.switching ? sequence[(frame * 2 + gr) % 6] : 0;
            for (int ch = 0; ch < 2; ++ch) {
                GranuleContent& g = content[gr][ch];
                g.blockType = type;
                g.mixed = type == 2 && c.mixed;
                g.scalefacCompress = ch == 1 ? 11 : 5;  // right: 3-bit positions
                const uint32_t top = ch == 1 ? 7 : 1;
                for (uint8_t& s : g.longScale)
                    s = static_cast<uint8_t>(random() % (top + 1));
                for (auto& band : g.shortScale)
                    for (uint8_t& s : band)
                        s = static_cast<uint8_t>(random() % (top + 1));
                // These bands are not transmitted, so the content must not claim a value the
                // decoder cannot see.
                g.longScale[21] = 0;
                g.shortScale[12][0] = g.shortScale[12][1] = g.shortScale[12][2] = 0;
                // Each gain step lowers its window by a factor of 4, so the three windows of a
                // short block get different levels.
                for (uint32_t& gain : g.subblockGain)
                    gain = type == 2 ? random() % 2 : 0;
                // The right channel stops early so intensity stereo covers the rest.
                const size_t rightEnd = type == 2 ? (c.mixed ? 24 : 40) : 96;
                g.lines = RandomLines(random, ch == 0 ? 420 : 120, ch == 0 ? 420 : rightEnd);
            }
        }
        const std::vector<uint8_t> bytes = WriteLayer3Frame(content, c.modeExtension);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    TempFolder folder;
    WriteFileBytes(folder / "layer3.mp3", stream);
    ASSERT_EQ(RunTool({"mpg123", "-q", "--no-gapless", "-s", folder / "layer3.mp3"}, {.stdoutPath = folder / "layer3.raw"})
                  .status,
              0);
    const StreamDecode decoded = DecodeStream(stream);
    EXPECT_EQ(decoded.frames, 12);
    const std::vector<int16_t> reference = ReadPCM(folder / "layer3.raw");
    ASSERT_EQ(decoded.pcm.size(), reference.size());
    EXPECT_LE(MaxDifference(decoded.pcm, reference), 2);
    // Two silent outputs would also match, so some sample has to exceed 200.
    EXPECT_GT(*std::max_element(decoded.pcm.begin(), decoded.pcm.end()), 200);
}

const StereoCase kStereoCases[] = {
    {"MiddleSideLong", 2, false, false},
    {"IntensityLong", 1, false, false},
    {"IntensityAndMiddleSideLong", 3, false, false},
    {"IntensityShort", 1, true, false},
    {"IntensityAndMiddleSideShort", 3, true, false},
    {"IntensityAndMiddleSideMixed", 3, true, true},
    {"MiddleSideMixed", 2, true, true},
};

// The case name becomes part of the test name, which googletest limits to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(JointStereo, Layer3StereoDecode, testing::ValuesIn(kStereoCases),
                         [](const testing::TestParamInfo<StereoCase>& info) { return std::string(info.param.name); });

// The lower sampling rates (ISO/IEC 13818-3): one granule, 9-bit
// scalefac_compress and, for the right channel of intensity stereo, the
// scale-factor lengths of the intensity table rows; positions equal to a
// band's largest field value are not intensity-coded.
struct LsfGranule {
    uint32_t blockType = 0;
    uint32_t scalefacCompress = 0;
    // Field widths and band counts of the four scale-factor groups. The writer does not derive
    // them from scalefacCompress, so whoever fills the struct must keep the three in step.
    uint32_t slen[4] = {0, 0, 0, 0};
    uint32_t bandsPerGroup[4] = {0, 0, 0, 0};
    // Needs an entry for every band in bandsPerGroup, even in groups of width 0, since the writer
    // indexes it before it writes any bits.
    std::vector<uint8_t> scaleFactors;  // in bit-stream order
    std::vector<int> lines;
};

// MPEG-2 Layer III at 22.05 kHz and 160 kbit/s (522-byte frames), joint stereo.
std::vector<uint8_t> WriteLsfLayer3Frame(const LsfGranule (&channels)[2], uint32_t modeExtension)
{
    BitWriter main;
    uint32_t part23[2];
    for (int ch = 0; ch < 2; ++ch) {
        const size_t start = main.Bits();
        const LsfGranule& g = channels[ch];
        // Runs on across the groups, so scaleFactors is one flat list.
        size_t index = 0;
        for (int group = 0; group < 4; ++group)
            for (uint32_t k = 0; k < g.bandsPerGroup[group]; ++k, ++index)
                main.Put(g.scaleFactors[index], static_cast<int>(g.slen[group]));
        WriteQuadruples(main, g.lines);
        part23[ch] = static_cast<uint32_t>(main.Bits() - start);
    }
    BitWriter w;
    w.Put(0xFFF3, 16);  // sync, MPEG-2, Layer III, no check word
    w.Put(14, 4);       // 160 kbit/s
    w.Put(0, 2);        // 22.05 kHz
    w.Put(0, 2);
    w.Put(1, 2);
    w.Put(modeExtension, 2);
    w.Put(0, 4);
    // The field is 8 bits here against 9 in MPEG-1, and no scfsi follows, as there is only one
    // granule.
    w.Put(0, 8);  // main_data_begin
    w.Put(0, 2);
    for (int ch = 0; ch < 2; ++ch) {
        const LsfGranule& g = channels[ch];
        w.Put(part23[ch], 12);
        w.Put(0, 9);
        w.Put(185, 8);
        w.Put(g.scalefacCompress, 9);
        w.Put(g.blockType != 0, 1);
        if (g.blockType != 0) {
            w.Put(g.blockType, 2);
            w.Put(0, 1);
            w.Put(0, 10);
            w.Put(0, 9);
        } else {
            w.Put(0, 22);
        }
        w.Put(0, 1);
        w.Put(1, 1);
    }
    // 32 header bits, 10 shared bits and 2 * 63 bits per channel make 168.
    EXPECT_EQ(w.Bits(), 21u * 8);
    for (uint8_t byte : main.Bytes())
        w.Put(byte, 8);
    EXPECT_LE(w.Bits(), 522u * 8);
    w.PadTo(522);
    return w.Bytes();
}

TEST(Layer3LowerRateStereo, IntensityFramesMatchMpg123)
{
    if (!ToolOnPath("mpg123"))
        GTEST_SKIP() << "mpg123 missing";
    std::mt19937 random(17);
    const uint32_t sequence[4] = {0, 1, 2, 3};
    // Runs the whole stream with intensity stereo alone and again together with middle/side.
    for (uint32_t modeExtension : {1u, 3u}) {
        SCOPED_TRACE(modeExtension);
        std::vector<uint8_t> stream;
        for (int frame = 0; frame < 16; ++frame) {
            const uint32_t type = sequence[frame % 4];
            const bool shortBlock = type == 2;
            LsfGranule channels[2];
            // Left: scalefac_compress 0, no scale-factor bits.
            channels[0].blockType = type;
            channels[0].bandsPerGroup[0] = shortBlock ? 9 : 6;
            channels[0].lines = RandomLines(random, 400, 400);
            // Width 0 puts nothing in the stream, but the writer still reads 6 or 9 entries, so
            // the list must exist.
            channels[0].scaleFactors.assign(40, 0);
            // Right: intensity table row 3 with 3-bit lengths (s = 129), and
            // intensity_scale from the low bit.
            LsfGranule& right = channels[1];
            right.blockType = type;
            // The decoder halves the field to get s = 129 = 3 * 36 + 3 * 6 + 3, which yields the
            // three widths of 3 set below. Even and odd frames alternate the low bit.
            right.scalefacCompress = 2 * 129 + static_cast<uint32_t>(frame % 2);
            right.slen[0] = right.slen[1] = right.slen[2] = 3;
            const uint32_t perGroup = shortBlock ? 12 : 7;
            right.bandsPerGroup[0] = right.bandsPerGroup[1] = right.bandsPerGroup[2] = perGroup;
            // 3 * 7 = 21 long bands, or 3 * 12 = 36 values for 12 short bands of three windows.
            // Values run from 0 to 7, so about one in eight is the position that is not
            // intensity-coded.
            for (uint32_t i = 0; i < 3 * perGroup; ++i)
                right.scaleFactors.push_back(static_cast<uint8_t>(random() % 8));
            right.lines = RandomLines(random, 60, shortBlock ? 30 : 60);
            const std::vector<uint8_t> bytes = WriteLsfLayer3Frame(channels, modeExtension);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        TempFolder folder;
        WriteFileBytes(folder / "lsf.mp3", stream);
        ASSERT_EQ(RunTool({"mpg123", "-q", "--no-gapless", "-s", folder / "lsf.mp3"}, {.stdoutPath = folder / "lsf.raw"})
                      .status,
                  0);
        const StreamDecode decoded = DecodeStream(stream);
        EXPECT_EQ(decoded.frames, 16);
        const std::vector<int16_t> reference = ReadPCM(folder / "lsf.raw");
        ASSERT_EQ(decoded.pcm.size(), reference.size());
        EXPECT_LE(MaxDifference(decoded.pcm, reference), 2);
        EXPECT_GT(*std::max_element(decoded.pcm.begin(), decoded.pcm.end()), 200);
    }
}

class Layer3BitStream : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateMPEGAudioFrameInfo(info.get()), 0); }
    void TearDown() override { DeleteMPEGAudioFrameInfo(info.get()); }

    // Points the reader at hand-made main data for granule 0, channel 0 of a
    // 44.1 kHz MPEG-1 frame.
    void Prepare(BitWriter& w, const Layer3GranuleChannel& g)
    {
        // Kept in the fixture because DecodeHuffmanBits gets only info and reads through the
        // pointer stored there; the buffer has to outlive this call.
        bytes = w.Bytes();
        bytes.resize(bytes.size() + kMPEGAudioBufferPadding, 0);
        info->header.version = 3;
        info->header.sampleRateIndex = 0;
        info->decoded.versionIndex = 0;
        info->granule[0][0] = g;
        // The size passed leaves out the padding, which is there for reads beyond the last data
        // byte.
        SetAudioDataSource(info.get(), bytes.data(), static_cast<uint32_t>(w.Bytes().size()));
    }

    std::unique_ptr<MPEGAudioFrameInfo> info = std::make_unique<MPEGAudioFrameInfo>();
    std::vector<uint8_t> bytes;
};

TEST_F(Layer3BitStream, LineCountsAndSubbandsInUse)
{
    struct Case {
        const char* name;
        uint32_t quadruples;
        uint32_t lines;
        uint32_t subbands;
    };
    // The expected subband counts equal the lines divided by 18, rounded up, plus 2, limited to
    // 32: 20 lines give 2 + 2 = 4, and a full spectrum 32 rather than 34.
    const Case cases[] = {
        {"no spectral values", 0, 0, 2},
        {"20 lines", 5, 20, 4},
        {"36 lines", 9, 36, 4},
        {"a full spectrum", 144, 576, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        for (uint32_t q = 0; q < c.quadruples; ++q) {
            w.Put(15 - 8, 4);  // v = 1
            w.Put(0, 1);
        }
        // Lies outside part2_3_length, so decoding these bits would show up as extra lines or a
        // wrong end position.
        w.Put(0xAB, 8);  // the next channel's data
        Layer3GranuleChannel g{};
        g.part2_3_length = static_cast<uint16_t>(c.quadruples * 5);
        g.count1table_select = 1;
        g.global_gain = 210;
        Prepare(w, g);
        // The non-zero fill proves that the decoder itself writes the zeros above the last decoded
        // line.
        std::fill(std::begin(info->quantized), std::end(info->quantized), int16_t{7});
        DecodeHuffmanBits(info.get(), 0, 0, 0);
        EXPECT_EQ(info->granule[0][0].decodedLines, c.lines);
        EXPECT_EQ(info->granule[0][0].subbandsInUse, c.subbands);
        EXPECT_EQ(CurrentBitPosition(info.get()), c.quadruples * 5);
        for (uint32_t i = 0; i < 576; ++i)
            ASSERT_EQ(info->quantized[i], (i < c.lines && i % 4 == 0) ? 1 : 0) << "line " << i;
    }
}

// Each quadruple takes 8 bits, so the second one starts inside the 13-bit part but ends at bit 16.
// Its lines must not count, and the reader has to return to bit 13, where the next channel's data
// would begin.
TEST_F(Layer3BitStream, QuadrupleRunningPastThePartIsDroppedAndTheReaderStepsBack)
{
    BitWriter w;
    w.Put(15 - 15, 4);  // all four 1 ...
    w.Put(0, 4);        // ... with their signs: 8 bits
    w.Put(15 - 15, 4);
    w.Put(0, 4);
    Layer3GranuleChannel g{};
    g.part2_3_length = 13;  // the second quadruple ends 3 bits past
    g.count1table_select = 1;
    Prepare(w, g);
    DecodeHuffmanBits(info.get(), 0, 0, 0);
    EXPECT_EQ(info->granule[0][0].decodedLines, 4u);
    EXPECT_EQ(CurrentBitPosition(info.get()), 13u);
    EXPECT_EQ(info->quantized[4], 0);
    EXPECT_EQ(info->quantized[3], 1);
}

TEST_F(Layer3BitStream, LongCodesAndEscapesDecodeThroughTheTree)
{
    // Table 24 (linbits 4): (15, 15) with escapes 3 and 1 and signs; then
    // (0, 9), whose 11-bit code is longer than the 10-bit look-up.
    BitWriter w;
    w.Put(0x0003, 4);  // (15, 15) in table 24
    // Escape bits come before the sign, and the first value is finished before the second: 15 + 3
    // with sign 1 gives -18, then 15 + 1 with sign 0 gives 16.
    w.Put(3, 4);
    w.Put(1, 1);
    w.Put(1, 4);
    w.Put(0, 1);
    w.Put(0x029d, 11);  // (0, 9)
    // The only sign bit of this pair belongs to the 9, because a zero carries none; 9 is below 15
    // and so has no escape either.
    w.Put(1, 1);
    Layer3GranuleChannel g{};
    g.big_values = 2;
    // All three regions use the same table, so the region borders have no influence on the result.
    g.table_select[0] = g.table_select[1] = g.table_select[2] = 24;
    g.region0_count = 15;
    g.region1_count = 7;
    // 26 bits in all, used up by the two pairs, so nothing is left for count1 quadruples and
    // decodedLines stays at 4.
    g.part2_3_length = static_cast<uint16_t>(w.Bits());
    Prepare(w, g);
    DecodeHuffmanBits(info.get(), 0, 0, 0);
    EXPECT_EQ(info->quantized[0], -18);
    EXPECT_EQ(info->quantized[1], 16);
    EXPECT_EQ(info->quantized[2], 0);
    EXPECT_EQ(info->quantized[3], -9);
    EXPECT_EQ(info->granule[0][0].decodedLines, 4u);
}

// A frame whose main data begins 300 bytes back, with nothing stored yet:
// no new samples; a following self-contained frame decodes.
TEST(Layer3Reservoir, FrameReachingBeforeTheStreamProducesNothing)
{
    GranuleContent content[2][2];
    std::mt19937 random(7);
    for (auto& granule : content)
        for (GranuleContent& g : granule)
            g.lines = RandomLines(random, 200, 200);
    std::vector<uint8_t> late = WriteLayer3Frame(content, 2);
    late[4] = static_cast<uint8_t>(300 >> 1);  // main_data_begin: 9 bits from byte 4
    // 300 is 150 * 2 + 0: byte 4 gets 150 and the top bit of byte 5 gets 0, while its other seven
    // bits keep their side information.
    late[5] = static_cast<uint8_t>((late[5] & 0x7F) | ((300 & 1) << 7));
    const std::vector<uint8_t> fresh = WriteLayer3Frame(content, 2);

    auto decoder = std::make_unique<MP2Decoder>();
    ASSERT_EQ(MP2DecoderInit(decoder.get()), 0);
    std::vector<short> pcm(2304);
    // The frame is consumed in full although it yields no sound, so a caller can step on to the
    // next one.
    ASSERT_EQ(MP2DecoderDecodeFrame(late.data(), 1044, pcm.data(), decoder.get()), 1044);
    EXPECT_EQ(decoder->frameInfo.main_data_begin, 300);
    EXPECT_EQ(decoder->frameInfo.samplesProduced, 0u);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](short s) { return s == 0; }));
    // Uses the same decoder on purpose: the failed frame must not spoil its state.
    ASSERT_EQ(MP2DecoderDecodeFrame(fresh.data(), 1044, pcm.data(), decoder.get()), 1044);
    // Counted per channel: two granules of 576 samples.
    EXPECT_EQ(decoder->frameInfo.samplesProduced, 1152u);
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](short s) { return s != 0; }));
    MP2DecoderCleanup(decoder.get());
}

} // namespace
