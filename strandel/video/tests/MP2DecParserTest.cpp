// The MPEG-2 video header parser: hand-made access units for the edge cases,
// and streams made by ffmpeg at test time compared with ffprobe.
#include "strandel/video/MP2Dec_Parser.h"
#include "strandel/video/VideoHeaderTables.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds MPEG-2 header bytes bit by bit and checks what the parser under test makes of them.
// BitWriter packs fields most significant bit first, the Write functions append whole headers to
// it in stream order, and Parse hands the finished bytes to the parser and returns the result of
// Get_Hdr. The tests then read the parser's public fields, sometimes parsing a second unit with
// the same object to see that sequence values persist. A second path encodes short clips, cuts
// them into units at the picture headers and compares the parsed fields with the output of a
// separate probe tool.
class BitWriter {
public:
    // Appends the low bits of value, highest first, and silently drops anything above them. The
    // shift is defined for widths up to 32; a width of 0 writes nothing.
    BitWriter& Put(uint32_t value, int bits)
    {
        for (int b = bits - 1; b >= 0; --b) {
            // A new zero byte is added just when the previous one is full, so zero bits need no
            // write of their own. Put(1, 4) on an empty writer gives one byte, 0x10, and the next
            // Put fills its low half.
            if (count_ % 8 == 0)
                bytes_.push_back(0);
            if ((value >> b) & 1)
                bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
            ++count_;
        }
        return *this;
    }
    // Start codes must begin on a byte boundary, so the preceding header is padded with zero bits
    // first. Headers can therefore end at any bit position without the caller aligning them.
    BitWriter& StartCode(uint32_t code)
    {
        while (count_ % 8 != 0)
            Put(0, 1);
        return Put(0x000001, 24).Put(code, 8);
    }
    // The reference is writable because the parser takes a non-const pointer and one test shortens
    // the buffer. Resizing does not change count_, so nothing may be written after it.
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    // Bits written so far. While the bytes are changed through Put alone, bytes_ holds count_ / 8
    // bytes, rounded up.
    size_t count_ = 0;
};

// The values that vary between tests; WriteSequence fixes the rest. A width above 12 bits has to
// be split by hand, with the upper part in horizontalExtension.
struct Sequence {
    uint32_t width = 1440;
    uint32_t height = 1080;
    uint32_t aspect = 3;
    uint32_t rateCode = 4;
    uint32_t progressive = 0;
    uint32_t horizontalExtension = 0;
    const uint8_t* intraMatrix = nullptr;  // zig-zag order
};

void WriteSequence(BitWriter& w, const Sequence& s)
{
    // Only the low 12 bits of each dimension fit here; the sequence extension carries two more
    // bits for each.
    w.StartCode(0xB3).Put(s.width & 0xFFF, 12).Put(s.height & 0xFFF, 12).Put(s.aspect, 4).Put(s.rateCode, 4);
    // 62500 is the low 18 bits of the bit rate, in units of 400 bit/s. The extension below adds 1
    // as the upper part, giving 62500 + 262144 = 324644 units, or 129857600 bit/s. The single 1 is
    // the marker bit, and 488 is the buffer size.
    w.Put(62500, 18).Put(1, 1).Put(488, 10).Put(0, 1);
    w.Put(s.intraMatrix != nullptr, 1);
    if (s.intraMatrix != nullptr)
        for (int i = 0; i < 64; ++i)
            w.Put(s.intraMatrix[i], 8);
    // No non-intra matrix is sent, so the parser has to supply the default one.
    w.Put(0, 1);
    // Sequence extension: main profile at high-1440 level (0x46), 4:2:0.
    w.StartCode(0xB5).Put(1, 4).Put(0x46, 8).Put(s.progressive, 1).Put(1, 2);
    w.Put(s.horizontalExtension, 2).Put(0, 2).Put(1, 12).Put(1, 1).Put(0, 8).Put(0, 1).Put(0, 2).Put(0, 5);
}

void WriteGop(BitWriter& w)
{
    // 01:02:03, frame 4, closed.
    w.StartCode(0xB8).Put(0, 1).Put(1, 5).Put(2, 6).Put(1, 1).Put(3, 6).Put(4, 6).Put(1, 1).Put(0, 1);
}

// Writes the picture header and its coding extension as one unit. The four f_code values are 1, 2,
// 3 and 4, so a swapped index in the parser shows up.
void WritePicture(BitWriter& w, uint32_t type, uint32_t structure = 3, uint32_t repeatFirstField = 0,
                  uint32_t topFieldFirst = 1)
{
    w.StartCode(0x00).Put(5, 10).Put(type, 3).Put(0xFFFF, 16);
    // P and B pictures carry the forward vector fields and B pictures also the backward ones.
    // Leaving them out for a type that needs them would shift every later bit of the header.
    if (type == 2 || type == 3)
        w.Put(0, 1).Put(7, 3);
    if (type == 3)
        w.Put(0, 1).Put(7, 3);
    w.Put(0, 1);  // no extra information
    w.StartCode(0xB5).Put(8, 4).Put(1, 4).Put(2, 4).Put(3, 4).Put(4, 4).Put(0, 2).Put(structure, 2);
    w.Put(topFieldFirst, 1).Put(0, 1).Put(0, 1).Put(1, 1).Put(0, 1).Put(1, 1).Put(repeatFirstField, 1).Put(0, 1);
    w.Put(0, 1).Put(0, 1);
}

// A slice start code is what ends the run of extensions and user data after a picture header. The
// payload is arbitrary, since the header parser stops before it.
void WriteSlice(BitWriter& w)
{
    w.StartCode(0x01).Put(0x12345678, 32);
}

// The parser reads from the vector's own storage, so bytes must stay alive and unresized during
// the call. Fields from earlier units remain in the parser, which the tests of persistence rely
// on.
int Parse(MP2Dec_Parser& parser, std::vector<uint8_t>& bytes)
{
    parser.Initialize_Buffer(bytes.data(), bytes.size());
    return parser.Get_Hdr();
}

TEST(MP2DecParser, FullAccessUnitReadsAllFourHeaders)
{
    BitWriter w;
    WriteSequence(w, Sequence{});
    WriteGop(w);
    WritePicture(w, 1);
    WriteSlice(w);
    MP2Dec_Parser parser;
    ASSERT_EQ(Parse(parser, w.Bytes()), 1);
    EXPECT_EQ(parser.horizontal_size, 1440);
    EXPECT_EQ(parser.vertical_size, 1080);
    EXPECT_EQ(parser.aspect_ratio_information, 3);
    EXPECT_EQ(parser.frame_rate_code, 4);
    EXPECT_EQ(parser.profile, 4);
    EXPECT_EQ(parser.level, 6);
    // The two parts do not overlap, as 62500 is below 1 << 18, so the OR here equals the sum in
    // the next check.
    EXPECT_EQ(parser.bit_rate_value, 62500 | (1 << 18));
    EXPECT_DOUBLE_EQ(parser.bit_rate, (62500 + (1 << 18)) * 400.0);
    EXPECT_EQ(parser.chroma_format, 1);
    // Interlaced 1440 x 1080: 90 x 68 macroblocks, coded 1440 x 1088.
    EXPECT_EQ(parser.mb_width, 90);
    EXPECT_EQ(parser.mb_height, 68);
    EXPECT_EQ(parser.Coded_Picture_Width, 1440);
    EXPECT_EQ(parser.Coded_Picture_Height, 1088);
    EXPECT_EQ(parser.Chroma_Width, 720);
    EXPECT_EQ(parser.Chroma_Height, 544);
    EXPECT_EQ(parser.block_count, 6);
    EXPECT_EQ(parser.hour, 1);
    EXPECT_EQ(parser.minute, 2);
    EXPECT_EQ(parser.sec, 3);
    EXPECT_EQ(parser.frame, 4);
    EXPECT_EQ(parser.closed_gop, 1);
    EXPECT_EQ(parser.temporal_reference, 5);
    EXPECT_EQ(parser.picture_coding_type, 1);
    EXPECT_EQ(parser.f_code[0][0], 1);
    EXPECT_EQ(parser.f_code[1][1], 4);
    EXPECT_EQ(parser.picture_structure, 3);
    EXPECT_EQ(parser.top_field_first, 1);
    EXPECT_EQ(parser.QScaleType(), 1);
    EXPECT_EQ(parser.AlternateScan(), 1);
    // Default matrices.
    EXPECT_EQ(0, std::memcmp(parser.QuantizerMatrix(0), kMP2DecDefaultIntraQuantizerMatrix, 64));
    // The default non-intra matrix is flat, 16 in every position, so one entry far from the start
    // is a fair sample.
    EXPECT_EQ(parser.QuantizerMatrix(1)[63], 16);

    // The sequence stays known for the units that follow it.
    BitWriter next;
    WritePicture(next, 3);
    WriteSlice(next);
    ASSERT_EQ(Parse(parser, next.Bytes()), 1);
    EXPECT_EQ(parser.picture_coding_type, 3);
    EXPECT_EQ(parser.forward_f_code, 7);
    EXPECT_EQ(parser.backward_f_code, 7);
    EXPECT_EQ(parser.horizontal_size, 1440);
}

TEST(MP2DecParser, ResultsForOtherUnits)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
    };
    BitWriter end;
    end.StartCode(0xB7);
    BitWriter slice;
    WriteSlice(slice);
    BitWriter truncated;
    WriteSequence(truncated, Sequence{});
    // Six bytes hold the start code, the 12 width bits and the first 4 height bits. The reader
    // runs out in the middle of the header and must report that instead of accepting the zeros it
    // yields.
    truncated.Bytes().resize(6);
    BitWriter noPicture;  // headers but no picture header
    WriteSequence(noPicture, Sequence{});
    WriteGop(noPicture);
    BitWriter temporal;  // sequence scalable extension in temporal mode
    WriteSequence(temporal, Sequence{});
    temporal.StartCode(0xB5).Put(5, 4).Put(3, 2).Put(0, 4);
    WritePicture(temporal, 1);
    WriteSlice(temporal);
    BitWriter pictureTemporal;
    WritePicture(pictureTemporal, 1);
    // Extension identifier 10 is the picture temporal scalable extension. It comes after a valid
    // picture header, so the result must turn to -1 even though the picture itself was read.
    pictureTemporal.StartCode(0xB5).Put(10, 4).Put(0, 12);
    WriteSlice(pictureTemporal);
    BitWriter leadingJunk;  // bytes before the first start code are skipped
    leadingJunk.Put(0xAB, 8).Put(0xCD, 8);
    WritePicture(leadingJunk, 2);
    WriteSlice(leadingJunk);
    BitWriter userData;  // user data and a reserved extension are skipped
    WritePicture(userData, 1);
    userData.StartCode(0xB2).Put(0x55AA55AA, 32);
    userData.StartCode(0xB5).Put(6, 4).Put(0, 4);
    WriteSlice(userData);
    const Case cases[] = {
        {"sequence end", end.Bytes(), 0},
        {"slice first", slice.Bytes(), -1},
        {"truncated sequence header", truncated.Bytes(), -1},
        {"no picture header", noPicture.Bytes(), -1},
        {"temporal scalability", temporal.Bytes(), -1},
        {"picture temporal scalable extension", pictureTemporal.Bytes(), -1},
        {"bytes before the first start code", leadingJunk.Bytes(), 1},
        {"user data and reserved extensions", userData.Bytes(), 1},
        {"empty unit", {}, -1},
    };
    // Each case is copied because Parse needs a writable vector, and gets a new parser so that no
    // state leaks from one case to the next.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        MP2Dec_Parser parser;
        EXPECT_EQ(Parse(parser, c.bytes), c.result);
    }
}

TEST(MP2DecParser, SizeExtensionAndLoadedMatrix)
{
    uint8_t zigzag[64];
    // Values 1 to 64 are all different and non-zero, so any coefficient put in the wrong place is
    // detected.
    for (int i = 0; i < 64; ++i)
        zigzag[i] = static_cast<uint8_t>(i + 1);
    Sequence s;
    // 0x780 is the low 12 bits, 1920, and the extension value 1 adds 4096, which gives 6016, or
    // 0x1780.
    s.width = 0x780;
    s.horizontalExtension = 1;
    s.progressive = 1;
    s.height = 720;
    s.intraMatrix = zigzag;
    BitWriter w;
    WriteSequence(w, s);
    WritePicture(w, 1);
    WriteSlice(w);
    MP2Dec_Parser parser;
    ASSERT_EQ(Parse(parser, w.Bytes()), 1);
    EXPECT_EQ(parser.horizontal_size, 0x1780);
    // A progressive sequence rounds 720 lines to 720 / 16 = 45 rows. An interlaced one rounds up
    // to pairs of field rows and would give 46, so the progressive flag matters here.
    EXPECT_EQ(parser.mb_height, 45);
    // Loaded in scan order, kept in raster order.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(parser.QuantizerMatrix(0)[kMP2DecZigZagScan[i]], i + 1);
    // A loaded intra matrix also replaces the chroma intra matrix.
    EXPECT_EQ(0, std::memcmp(parser.QuantizerMatrix(2), parser.QuantizerMatrix(0), 64));
}

TEST(MP2DecParser, FrameCentreOffsetsFollowTheFieldLayout)
{
    struct Case {
        const char* name;
        uint32_t progressive;
        uint32_t structure;
        uint32_t repeatFirstField;
        uint32_t topFieldFirst;
        // Number of offset pairs the picture display extension holds. The stream does not state
        // it; the parser must derive it from the four values before it.
        int offsets;
    };
    const Case cases[] = {
        {"progressive", 1, 3, 0, 0, 1},
        {"progressive, repeated top field", 1, 3, 1, 1, 3},
        {"progressive, repeated frame", 1, 3, 1, 0, 2},
        {"interlaced field picture", 0, 1, 0, 1, 1},
        {"interlaced frame", 0, 3, 0, 1, 2},
        {"interlaced frame, repeated field", 0, 3, 1, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sequence s;
        s.progressive = c.progressive;
        BitWriter w;
        WriteSequence(w, s);
        WritePicture(w, 1, c.structure, c.repeatFirstField, c.topFieldFirst);
        w.StartCode(0xB5).Put(7, 4);
        // Each offset is a 16-bit two's complement number followed by a marker bit. The horizontal
        // ones are negative to test sign extension: for i = 0, 0xFFFF must come back as -1.
        for (int i = 0; i < c.offsets; ++i)
            w.Put(static_cast<uint32_t>(-(i + 1)) & 0xFFFF, 16).Put(1, 1).Put(static_cast<uint32_t>(i + 10), 16).Put(1, 1);
        WriteSlice(w);
        MP2Dec_Parser parser;
        ASSERT_EQ(Parse(parser, w.Bytes()), 1);
        for (int i = 0; i < c.offsets; ++i) {
            EXPECT_EQ(parser.frame_center_horizontal_offset[i], -(i + 1));
            EXPECT_EQ(parser.frame_center_vertical_offset[i], i + 10);
        }
    }
}

// Streams made by ffmpeg, split into access units as the transport layer
// hands them over: a unit starts with the headers before each picture.
std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream)
{
    std::vector<size_t> starts;
    // Position of the first sequence or group header since the last picture; npos means there is
    // none pending.
    size_t groupStart = std::string::npos;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1)
            continue;
        const uint8_t code = stream[i + 3];
        if (code == 0xB3 || code == 0xB8) {
            // Only the first header counts. With a sequence header at 0, a group header at 40 and
            // pictures at 48 and 900, the units start at 0 and 900.
            if (groupStart == std::string::npos)
                groupStart = i;
        } else if (code == 0x00) {
            starts.push_back(groupStart != std::string::npos ? groupStart : i);
            groupStart = std::string::npos;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit runs to the start of the next, so slices and extensions stay with their picture;
        // the last one takes the rest of the stream.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           stream.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

// The stream's fields and, in "pict_types", the picture types in display order.
std::map<std::string, std::string> ProbeStream(const std::string& path)
{
    std::map<std::string, std::string> fields;
    const torvel::testsupport::ToolResult probe = torvel::testsupport::RunTool(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams", "-show_entries", "frame=pict_type", "-of",
         "default=nw=1", path});
    if (!probe.started)
        return fields;
    for (const std::string& text : torvel::testsupport::Lines(probe.out)) {
        const size_t eq = text.find('=');
        if (eq == std::string::npos)
            continue;
        // Frame types repeat once per frame and are joined into one string, while other keys keep
        // their last value.
        if (text.compare(0, eq, "pict_type") == 0)
            fields["pict_types"] += text.substr(eq + 1);
        else
            fields[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return fields;
}

struct FixtureCase {
    const char* name;
    const char* size;
    const char* rate;
    const char* aspect;
    bool interlaced;
    int aspectCode;
    int rateCode;
};

class MP2DecParserAgainstFfprobe : public testing::TestWithParam<FixtureCase> {};

TEST_P(MP2DecParserAgainstFfprobe, HeaderFieldsMatch)
{
    if (!torvel::testsupport::ToolOnPath("ffmpeg") || !torvel::testsupport::ToolOnPath("ffprobe"))
        GTEST_SKIP() << "ffmpeg or ffprobe missing";
    const FixtureCase& c = GetParam();
    std::vector<uint8_t> stream;
    std::map<std::string, std::string> probe;
    {
        const torvel::testsupport::TempFolder folder("strandel-video");
        ASSERT_TRUE(folder.valid());
        const std::string path = folder / "fixture.m2v";
        std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            std::string("testsrc=size=") + c.size + ":rate=" + c.rate, "-frames:v", "7",
                                            "-c:v", "mpeg2video", "-g", "6", "-bf", "2", "-b:v", "8M", "-aspect",
                                            c.aspect, "-color_primaries", "bt709", "-color_trc", "bt709",
                                            "-colorspace", "bt709"};
        if (c.interlaced)
            command.insert(command.end(), {"-flags", "+ilme+ildct", "-top", "1"});
        command.insert(command.end(), {"-f", "mpeg2video", path});
        ASSERT_EQ(torvel::testsupport::RunTool(command).status, 0);
        probe = ProbeStream(path);
        stream = torvel::testsupport::ReadFileBytes(path);
    }
    // A missing key would make at() throw, so an absent list becomes an empty string and fails the
    // comparison of counts instead.
    const std::string probeTypes = probe.count("pict_types") ? probe.at("pict_types") : std::string();

    std::vector<std::vector<uint8_t>> units = SplitAccessUnits(stream);
    ASSERT_EQ(units.size(), 7u);
    MP2Dec_Parser parser;
    std::map<char, int> ours;
    std::map<char, int> theirs;
    for (std::vector<uint8_t>& unit : units) {
        ASSERT_EQ(Parse(parser, unit), 1);
        // Types 1, 2 and 3 map to I, P and B, and the mask keeps the index inside the string.
        ++ours["?IPB"[parser.picture_coding_type & 3]];
    }
    for (char type : probeTypes)
        ++theirs[type];
    // Units come in coded order and the probe lists display order, which differ once B pictures
    // occur, so only the number of each type is compared.
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(std::to_string(parser.horizontal_size), probe.at("width"));
    EXPECT_EQ(std::to_string(parser.vertical_size), probe.at("height"));
    EXPECT_EQ(parser.aspect_ratio_information, c.aspectCode);
    EXPECT_EQ(parser.frame_rate_code, c.rateCode);
    EXPECT_EQ(std::string(c.rate), probe.at("r_frame_rate"));
    EXPECT_EQ(std::to_string(parser.level), probe.at("level"));
    EXPECT_EQ(parser.progressive_sequence, c.interlaced ? 0 : 1);
    EXPECT_EQ(probe.at("field_order"), c.interlaced ? "tt" : "progressive");
    EXPECT_EQ(parser.color_description, 1);
    EXPECT_EQ(probe.at("color_primaries"), "bt709");
    EXPECT_EQ(parser.color_primaries, 1);
    EXPECT_EQ(parser.transfer_characteristics, 1);
    EXPECT_EQ(parser.matrix_coefficients, 1);
    EXPECT_EQ(probe.at("pix_fmt"), "yuv420p");
    EXPECT_EQ(parser.chroma_format, 1);
}

// Aspect codes 2 and 3 stand for 4:3 and 16:9 of the displayed picture, not of its pixels. Rates
// are written as fractions because they are compared as text with the probe's output.
const FixtureCase kFixtures[] = {
    {"HD720p16x9", "1280x720", "30000/1001", "16:9", false, 3, 4},
    {"HD1080i16x9", "1440x1080", "25/1", "16:9", true, 3, 3},
    {"SD4x3", "720x576", "25/1", "4:3", true, 2, 3},
    {"HD720p4x3", "960x720", "60000/1001", "4:3", false, 2, 7},
};

INSTANTIATE_TEST_SUITE_P(EncodedStreams, MP2DecParserAgainstFfprobe, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

} // namespace
