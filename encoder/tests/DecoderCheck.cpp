/*
 * Writes a stream to a temporary folder, runs ffmpeg or mpeg2dec on it and cuts the raw output
 * into one luminance and one chrominance buffer per picture. Both decoders deliver the same
 * cropped layout, so a test can compare either result with its source. The single-picture
 * functions are wrappers that accept exactly one decoded picture. Failures are returned as ok =
 * false with text in error. File names are fixed per decoder, so a later call in the same folder
 * overwrites the earlier files.
 */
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

DecodedFrames DecodeFramesWithFfmpeg(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                                     int height) {
    DecodedFrames result;
    const std::string in = folder / "ffmpeg-in.m2v", out = folder / "ffmpeg-out.yuv";
    WriteFileBytes(in, stream);
    // Every decoded picture once: the raw demuxer's time stamps of an
    // MPEG-1 stream skip a frame after the first I picture, and a
    // constant-rate output would repeat a picture to fill the gap.
    const ToolResult run = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "explode", "-y", "-f", "mpegvideo", "-i",
                                    in, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", out});
    result.error = run.err;
    const std::vector<uint8_t> yuv = ReadFileBytes(out);
    // 4:2:0 adds half as many chrominance bytes as luminance: 720x480 has 345600 + 172800 = 518400
    // bytes a frame.
    const size_t lumaBytes = static_cast<size_t>(width) * height, frameBytes = lumaBytes * 3 / 2;
    // Any text on stderr fails the decode, even with exit status 0. The remainder test catches
    // output that is not a whole number of pictures of the expected size.
    if (run.status != 0 || !result.error.empty() || yuv.empty() || yuv.size() % frameBytes != 0) {
        result.error += " (status " + std::to_string(run.status) + ", " + std::to_string(yuv.size()) + " bytes)";
        return result;
    }
    result.ok = true;
    for (size_t at = 0; at < yuv.size(); at += frameBytes) {
        result.luma.emplace_back(yuv.begin() + static_cast<ptrdiff_t>(at),
                                 yuv.begin() + static_cast<ptrdiff_t>(at + lumaBytes));
        result.chroma.emplace_back(yuv.begin() + static_cast<ptrdiff_t>(at + lumaBytes),
                                   yuv.begin() + static_cast<ptrdiff_t>(at + frameBytes));
    }
    return result;
}

DecodedFrames DecodeFramesWithMpeg2dec(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                                       int height) {
    DecodedFrames result;
    const std::string in = folder / "mpeg2dec-in.m2v", out = folder / "mpeg2dec-out.pgm";
    WriteFileBytes(in, stream);
    // The pgmpipe output sends all pictures to stdout one after another, so stdout is captured in
    // a file and split below.
    const ToolResult run = RunTool({"mpeg2dec", "-o", "pgmpipe", in}, {.stdoutPath = out});
    // Kept for the caller but not a failure by itself; here the exit status and the picture
    // parsing decide.
    result.error = run.err;
    if (run.status != 0) {
        result.error += " (status " + std::to_string(run.status) + ")";
        return result;
    }
    // Pictures of "P5\n<w> <h>\n255\n", the luminance rows, then the chrominance;
    // the coded (macroblock-padded) size, cropped here.
    const std::vector<uint8_t> pgm = ReadFileBytes(out);
    size_t at = 0;
    // At the top of each pass, at is the first byte of a picture header.
    while (at < pgm.size()) {
        // Forty bytes are ample for the header; min keeps the range inside the file when the last
        // picture is tiny or cut off.
        std::istringstream header(std::string(pgm.begin() + static_cast<ptrdiff_t>(at),
                                              pgm.begin() + static_cast<ptrdiff_t>(std::min(pgm.size(), at + 40))));
        std::string magic;
        int w = 0, h = 0, maxValue = 0;
        header >> magic >> w >> h >> maxValue;
        // The PGM height covers luminance and chrominance, so two thirds of it are luminance rows:
        // 720 gives 480. A coded size larger than the picture is accepted, a smaller one is not.
        if (magic != "P5" || w < width || h * 2 / 3 < height || maxValue != 255) {
            result.error += " (no picture at byte " + std::to_string(at) + ")";
            return result;
        }
        // Reading stops right after 255, and the one added skips the single newline before the
        // pixels. For "P5\n720 720\n255\n" that is 14 + 1 = 15.
        const size_t start = at + static_cast<size_t>(header.tellg()) + 1;
        const size_t pictureBytes = static_cast<size_t>(w) * h;
        if (pgm.size() < start + pictureBytes) {
            result.error += " (picture cut short)";
            return result;
        }
        std::vector<uint8_t> luma;
        // Rows are w bytes apart but only width bytes are kept, which drops the padding on the
        // right; stopping at height drops it at the bottom.
        for (int y = 0; y < height; ++y) {
            const auto row = pgm.begin() + static_cast<ptrdiff_t>(start + static_cast<size_t>(y) * w);
            luma.insert(luma.end(), row, row + width);
        }
        result.luma.push_back(std::move(luma));
        // Below the luminance each row holds a Cb row and then a Cr row.
        std::vector<uint8_t> chroma;
        // The chrominance starts below the coded rows, not the cropped ones: a 1080-line picture
        // coded as 1088 has it at row 1088.
        const int lumaRows = h * 2 / 3;
        for (int plane = 0; plane < 2; ++plane)
            for (int y = 0; y < height / 2; ++y) {
                // Plane 1 begins half a coded row to the right of plane 0. All of Cb is appended
                // before Cr, matching the order ffmpeg's yuv420p gives.
                const auto row = pgm.begin() + static_cast<ptrdiff_t>(start + static_cast<size_t>(lumaRows + y) * w +
                                                                      static_cast<size_t>(plane * w / 2));
                chroma.insert(chroma.end(), row, row + width / 2);
            }
        result.chroma.push_back(std::move(chroma));
        at = start + pictureBytes;
    }
    // An empty output file leaves the loop unentered and counts as a failure.
    result.ok = !result.luma.empty();
    return result;
}

DecodedLuma DecodeWithFfmpeg(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                             int height) {
    DecodedLuma result;
    DecodedFrames frames = DecodeFramesWithFfmpeg(folder, stream, width, height);
    result.error = frames.error;
    // A good decode with zero or several pictures is refused too, and the count goes into the
    // error text.
    if (!frames.ok || frames.luma.size() != 1) {
        if (frames.ok) result.error += " (" + std::to_string(frames.luma.size()) + " pictures, expected one)";
        return result;
    }
    result.ok = true;
    result.width = width;
    result.height = height;
    result.luma = std::move(frames.luma[0]);
    return result;
}

DecodedLuma DecodeWithMpeg2dec(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                               int height) {
    DecodedLuma result;
    DecodedFrames frames = DecodeFramesWithMpeg2dec(folder, stream, width, height);
    result.error = frames.error;
    if (!frames.ok || frames.luma.size() != 1) {
        if (frames.ok) result.error += " (" + std::to_string(frames.luma.size()) + " pictures, expected one)";
        return result;
    }
    result.ok = true;
    result.width = width;
    result.height = height;
    result.luma = std::move(frames.luma[0]);
    return result;
}

// Peak signal-to-noise ratio in dB. Empty or differently sized inputs give 0, so they fail any
// minimum a test sets. Identical inputs give 99 in place of a division by zero. If every sample is
// off by one, the mean square error is 1 and the result about 48.1.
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
