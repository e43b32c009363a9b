#pragma once
// Whole encodes for the tests: moving test pictures made by ffmpeg's lavfi
// sources as packed 4:2:2 frames, and a client that serves them and keeps
// the coded stream, its blocks and its log lines.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "DecoderCheck.h"
#include "encoder/MPEG2EncoderClient.h"

namespace EncoderTest {

// count frames of the lavfi source (for instance "testsrc2" or
// "mandelbrot") at the size and rate, as 'uyvy422' (Cb Y0 Cr Y1) frames of
// 2 x width bytes a row; empty when ffmpeg fails.
std::vector<std::vector<uint8_t>> LavfiFrames(const TempFolder& folder, const std::string& source, int width,
                                              int height, const std::string& rate, int count);
// The luminance of a packed frame, row by row.
std::vector<uint8_t> LumaOf(const std::vector<uint8_t>& frame, int width, int height);

// Every picture's luminance PSNR against its source frame; empty when the
// counts differ.
std::vector<double> LumaPsnrs(const std::vector<std::vector<uint8_t>>& decoded,
                              const std::vector<std::vector<uint8_t>>& frames, int width, int height);
double Mean(const std::vector<double>& values);

// ffmpeg's own encoder on the same frames, decoded and measured as ours are.
struct PeerRun {
    bool ok = false;
    std::string error;
    size_t bytes = 0;
    std::vector<double> psnr;  // per picture, display order
};
// `codecArgs` follow the input (codec, rates, GOP, threads); `muxer` names
// the elementary-stream format ("mpeg2video", "mpeg1video").
PeerRun EncodeWithFfmpeg(const TempFolder& folder, const std::vector<std::vector<uint8_t>>& frames, int width,
                         int height, const std::string& rate, const std::vector<std::string>& codecArgs,
                         const std::string& muxer);

// A client's log line, formatted as printf would.
inline std::string FormatLogLine(const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    return text;
}

struct ReceivedBlock {
    uint32_t bytes = 0;
    uint32_t chapterMarker = 0;
    uint32_t bitRate = 0;
    uint32_t gopWord = 0;  // read back when the block carries index words
    std::vector<uint32_t> pictureWords;
};

class StreamClient : public M2V::MPEG2EncoderClient {
public:
    StreamClient(const std::vector<std::vector<uint8_t>>* frames, int width) : frames(frames), width(width) {}

    int prepareFrame(uint32_t frame) override;
    int getFrame(uint32_t frame, M2V::FrameDescriptor* descriptor) override;
    int releaseFrame(uint32_t frame) override;
    int writeOutput(const M2V::OutputBlock* block) override;
    int reportProgress(uint32_t done, uint32_t total) override;
    void writeIndexInfo(uint32_t byteCount, const void* data) override;
    void writeMarkerInfo(uint32_t byteCount, const void* data) override;
    void log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

    std::vector<std::string> linesAt(int level) const;

    const std::vector<std::vector<uint8_t>>* frames;
    int width;
    uint32_t progressive = 0, topFieldFirst = 1;
    std::vector<uint8_t> stream;
    std::vector<ReceivedBlock> blocks;
    std::vector<uint32_t> fetched, released;  // display frames, in call order
    std::vector<std::pair<int, std::string>> lines;
    std::vector<uint8_t> indexData, chapterTable;
    int progressCalls = 0;
    std::string cancelIn;  // throws UserCanceledException from the callback of this name

private:
    void cancelIfAsked(const char* callback);
};

}  // namespace EncoderTest
