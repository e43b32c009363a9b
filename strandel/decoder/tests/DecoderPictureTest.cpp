// The decoded pictures against ffmpeg's decode of the same stream, plane by
// plane: the movie's full-range 4:2:2 taken back to video range, ffmpeg's
// 4:2:0 chroma brought up to 4:2:2 line by line within each field (as the
// decoder does for interlaced pictures), then the peak signal-to-noise
// ratio of each plane over the first pictures.
#include "strandel/decoder/tests/DecoderTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using torvel::testsupport::RunTool;

constexpr int kPictures = 6;

struct PictureCase {
    const char* base;
    int width, height;
    bool interlaced;
};

class DecoderPictureTest : public ::testing::TestWithParam<PictureCase> {};

struct PlaneErrors {
    double squared[3] = {};
    size_t samples[3] = {};
    double psnr(int plane) const
    {
        const double mse = squared[plane] / static_cast<double>(samples[plane]);
        return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    }
};

// The reference's chroma for line y of a 4:2:2 picture from a 4:2:0 plane
// of lines/2 rows: within its field when interlaced, the 4:2:0 rows sitting
// between the luma rows.
double UpsampledChroma(const uint8_t* plane, int width, int lines, bool interlaced, int y, int x)
{
    const int step = interlaced ? 2 : 1;
    const int field = interlaced ? y % 2 : 0;
    const int fieldLine = y / step;            // luma line within the field
    const int fieldRows = lines / 2 / step;    // chroma rows within the field
    const int k = fieldLine / 2;
    const int neighbour = std::clamp(fieldLine % 2 ? k + 1 : k - 1, 0, fieldRows - 1);
    auto row = [&](int r) { return plane[static_cast<size_t>(r * step + field) * width + x]; };
    return 0.75 * row(k) + 0.25 * row(neighbour);
}

TEST_P(DecoderPictureTest, PlanesMatchFfmpegDecode)
{
    const PictureCase& c = GetParam();
    const std::string stream = tstest::fixtureStream(c.base);
    torvel::testsupport::TempFolder folder("decoder-picture");
    const dectest::DecodeRun run = dectest::decodeToMovies(stream, folder.path());
    ASSERT_EQ(run.startResult, kMP2DecStarted);
    ASSERT_FALSE(run.movies.empty());

    const std::string reference = folder / "reference.yuv";
    const std::string decoded = folder / "decoded.yuv";
    const std::string frames = std::to_string(kPictures);
    ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-i", stream, "-map", "0:v", "-frames:v", frames, "-f", "rawvideo",
                       "-pix_fmt", "yuv420p", reference})
                  .status,
              0);
    // The movie's own samples from its first, not its edit's start.
    ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-ignore_editlist", "1", "-c:v", "mjpeg", "-i",
                       run.movies.front(), "-frames:v", frames,
                       "-f", "rawvideo", "-pix_fmt", "yuvj422p", decoded})
                  .status,
              0);
    const std::vector<uint8_t> ref = torvel::testsupport::ReadFileBytes(reference);
    const std::vector<uint8_t> dec = torvel::testsupport::ReadFileBytes(decoded);
    const size_t lumaSize = static_cast<size_t>(c.width) * c.height;
    ASSERT_EQ(ref.size(), lumaSize * 3 / 2 * kPictures);
    ASSERT_EQ(dec.size(), lumaSize * 2 * kPictures);

    PlaneErrors errors;
    for (int p = 0; p < kPictures; ++p) {
        const uint8_t* r = ref.data() + lumaSize * 3 / 2 * p;
        const uint8_t* d = dec.data() + lumaSize * 2 * p;
        for (size_t i = 0; i < lumaSize; ++i) {
            const double e = 16 + d[i] * 219.0 / 255.0 - r[i];
            errors.squared[0] += e * e;
        }
        errors.samples[0] += lumaSize;
        const int chromaWidth = c.width / 2;
        for (int plane = 1; plane < 3; ++plane) {
            const uint8_t* rc = r + lumaSize + lumaSize / 4 * (plane - 1);
            const uint8_t* dc = d + lumaSize + lumaSize / 2 * (plane - 1);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < chromaWidth; ++x) {
                    const double value = 128 + (dc[static_cast<size_t>(y) * chromaWidth + x] - 128) * 224.0 / 255.0;
                    const double e = value - UpsampledChroma(rc, chromaWidth, c.height, c.interlaced, y, x);
                    errors.squared[plane] += e * e;
                }
            errors.samples[plane] += static_cast<size_t>(c.height) * chromaWidth;
        }
    }
    std::printf("%s PSNR Y %.2f U %.2f V %.2f dB\n", c.base, errors.psnr(0), errors.psnr(1), errors.psnr(2));
    // Luma loses only to the movie's codec; chroma no more than luma does.
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_GT(errors.psnr(plane), 51.0) << "plane " << plane;
        EXPECT_GT(errors.psnr(plane), errors.psnr(0) - 3) << "plane " << plane;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderPictureTest,
                         ::testing::Values(PictureCase{"1080i", 1440, 1080, true}, PictureCase{"720p", 1280, 720, false}),
                         [](const auto& info) { return std::string(info.param.interlaced ? "i1080" : "p720"); });

} // namespace
