// The stream headers as other tools read them: a 720x480 picture at
// 30000/1001 frames a second, its headers written from the settings, its
// macroblocks all mid-grey, must show ffprobe the figures the settings
// asked for and decode in ffmpeg.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DecoderCheck.h"
#include "encoder/bitstream/Headers.h"
#include "encoder/context/SettingsCopy.h"
#include "encoder/tests/EngineFixture.h"
#include "testsupport/FileBytes.h"
#include "testsupport/ToolRunner.h"

namespace header_probe {

using torvel::testsupport::RunTool;

// Adds to the engine fixture a writer for a minimal picture, put together straight on the bit
// writer so that no transform, quantiser or coefficient coder has a part in the result.
class HeaderProbe : public EncoderTest::EngineTest {
protected:
    // One intra picture whose every block has DC 0 from the predictor and no AC.
    void writeGreyPicture() {
        M2X::EncoderContext& c = ctx();
        c.temporalReference = 0;
        // Type 1 is an intra picture, and structure 3 below a whole frame rather than one field.
        c.pictureCodingType = 1;
        c.timing.vbvDelay = 0xFFFF;
        c.pictureStructure = 3;
        // With this flag set a macroblock carries no dct_type bit, which is why none is written
        // after the intra bit below.
        c.framePredFrameDct = 1;
        M2X::writePictureHeader(c, nullptr);
        M2X::writePictureCodingExtension(c);
        // Partial macroblocks round up; 720x480 gives 45 columns and 30 rows.
        const uint32_t rows = (c.verticalSize + 15) / 16, columns = (c.horizontalSize + 15) / 16;
        for (uint32_t row = 0; row < rows; ++row) {
            c.out.alignToByte();
            // One slice a row. The last byte of the start code counts rows from 1, so row 0 gives
            // 0x101 and row 29 gives 0x11E. A start code must begin on a byte boundary, hence the
            // alignment first.
            c.out.putBits(0x101 + row, 32);
            c.out.putBits(8, 5);  // quantiser_scale_code
            c.out.putBits(0, 1);
            for (uint32_t m = 0; m < columns; ++m) {
                c.out.putBits(1, 1);  // address increment 1
                c.out.putBits(1, 1);  // intra
                for (int block = 0; block < 6; ++block) {
                    // Size 0 means no difference bits follow, so the DC stays at the predictor,
                    // which every slice resets to mid-range.
                    if (block < 4) c.out.putBits(4, 3);  // luminance DC size 0
                    else c.out.putBits(0, 2);            // chrominance DC size 0
                    // The bits 10 end a block in the coefficient table that goes with
                    // intra_vlc_format 0.
                    c.out.putBits(2, 2);                 // end of block
                }
            }
        }
    }
};

TEST_F(HeaderProbe, FfprobeReadsTheFiguresOfTheSettings) {
    if (!torvel::testsupport::ToolOnPath("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    M2V::EncoderSettings s;
    s.width = 720;
    s.height = 480;
    // These are header codes, not figures: rate index 4 must come back as 30000/1001 and aspect 2
    // as 4:3.
    s.frameRateIndex = 4;
    s.videoFormat = 2;
    s.aspectRatio = 2;
    s.rateCtlMode = 4;
    M2X::copySettings(ctx(), s);
    ctx().topFieldFirst = 1;
    M2X::allocOutputBuffer(ctx(), 1 << 20);
    // MPEG-2 wants this order: the sequence extension directly after the sequence header, then the
    // display extension, the group header and the picture.
    M2X::writeSequenceHeader(ctx());
    M2X::writeSequenceExtension(ctx());
    M2X::writeSequenceDisplayExtension(ctx());
    M2X::writeGopHeader(ctx(), 1, 1 << 12);
    writeGreyPicture();
    M2X::writeSequenceEnd(ctx());
    // Bits still held by the writer must reach the buffer before byteCount() bounds the copy.
    ctx().out.flush();
    const std::vector<uint8_t> stream(ctx().outBuffer.get(), ctx().outBuffer.get() + ctx().out.byteCount());

    EncoderTest::TempFolder folder("header-probe");
    const std::string path = folder / "grey.m2v";
    ASSERT_TRUE(torvel::testsupport::WriteFileBytes(path, stream));
    const auto probe = RunTool({"ffprobe", "-v", "error", "-f", "mpegvideo", "-select_streams", "v:0",
                                "-show_entries",
                                "stream=codec_name,profile,level,width,height,r_frame_rate,sample_aspect_ratio,"
                                "display_aspect_ratio,pix_fmt,field_order,color_primaries,color_transfer,"
                                "color_space",
                                "-of", "default=noprint_wrappers=1", path});
    ASSERT_EQ(probe.status, 0) << probe.err;
    std::map<std::string, std::string> figures;
    // Each line is split at its first equals sign; lines without one are dropped.
    for (const std::string& line : torvel::testsupport::Lines(probe.out)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) figures[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Level 8 is Main level. The other fields asked for, such as field_order, are not compared but
    // do appear in the failure message.
    const std::map<std::string, std::string> expected = {
        {"codec_name", "mpeg2video"},  {"profile", "Main"},           {"level", "8"},
        {"width", "720"},              {"height", "480"},             {"r_frame_rate", "30000/1001"},
        {"display_aspect_ratio", "4:3"}, {"pix_fmt", "yuv420p"},      {"color_primaries", "smpte170m"},
        {"color_transfer", "smpte170m"}, {"color_space", "smpte170m"},
    };
    // A key that ffprobe left out compares unequal here and fails with the whole output printed.
    for (const auto& [key, value] : expected) EXPECT_EQ(figures[key], value) << key << "\n" << probe.out;

    const EncoderTest::DecodedLuma decoded = EncoderTest::DecodeWithFfmpeg(folder, stream, 720, 480);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // With every DC difference 0 and no AC, each block decodes to the reset predictor, which is
    // 128 in 8-bit samples.
    for (uint8_t v : decoded.luma) ASSERT_EQ(v, 128);
}

}  // namespace header_probe
