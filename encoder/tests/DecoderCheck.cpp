#include "DecoderCheck.h"

#include "testsupport/FileBytes.h"
#include "testsupport/ToolRunner.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace EncoderTest {

namespace {

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::ToolResult;
using torvel::testsupport::WriteFileBytes;

}  // namespace

DecodedLuma DecodeWithFfmpeg(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                             int height) {
    DecodedLuma result;
    const std::string in = folder / "ffmpeg-in.m2v", out = folder / "ffmpeg-out.yuv";
    WriteFileBytes(in, stream);
    const ToolResult run = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mpegvideo", "-i", in, "-f",
                                    "rawvideo", "-pix_fmt", "yuv420p", out});
    const int status = run.status;
    result.error = run.err;
    const std::vector<uint8_t> yuv = ReadFileBytes(out);
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    if (status != 0 || !result.error.empty() || yuv.size() != lumaBytes * 3 / 2) {
        result.error += " (status " + std::to_string(status) + ", " + std::to_string(yuv.size()) + " bytes)";
        return result;
    }
    result.ok = true;
    result.width = width;
    result.height = height;
    result.luma.assign(yuv.begin(), yuv.begin() + static_cast<ptrdiff_t>(lumaBytes));
    return result;
}

DecodedLuma DecodeWithMpeg2dec(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                               int height) {
    DecodedLuma result;
    const std::string in = folder / "mpeg2dec-in.m2v", out = folder / "mpeg2dec-out.pgm";
    WriteFileBytes(in, stream);
    const ToolResult run = RunTool({"mpeg2dec", "-o", "pgmpipe", in}, {.stdoutPath = out});
    const int status = run.status;
    result.error = run.err;
    const std::vector<uint8_t> pgm = ReadFileBytes(out);
    // One picture: "P5\n<w> <h>\n255\n", luminance rows, then the chrominance.
    std::istringstream header(std::string(pgm.begin(), pgm.begin() + std::min<size_t>(pgm.size(), 40)));
    std::string magic;
    int w = 0, h = 0, maxValue = 0;
    header >> magic >> w >> h >> maxValue;
    if (status != 0 || magic != "P5" || w <= 0 || h <= 0 || maxValue != 255) {
        result.error += " (status " + std::to_string(status) + ", no picture)";
        return result;
    }
    const size_t start = static_cast<size_t>(header.tellg()) + 1;
    const size_t pictureBytes = static_cast<size_t>(w) * h;
    if (pgm.size() != start + pictureBytes) {
        result.error += " (" + std::to_string(pgm.size()) + " bytes, expected one picture)";
        return result;
    }
    if (w < width || h * 2 / 3 < height) {
        result.error += " (picture " + std::to_string(w) + "x" + std::to_string(h * 2 / 3) + ")";
        return result;
    }
    result.ok = true;
    result.width = width;
    result.height = height;
    for (int y = 0; y < height; ++y) {
        const auto row = pgm.begin() + static_cast<ptrdiff_t>(start + static_cast<size_t>(y) * w);
        result.luma.insert(result.luma.end(), row, row + width);
    }
    return result;
}

double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace EncoderTest
