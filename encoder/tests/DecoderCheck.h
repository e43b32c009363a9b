#pragma once
// Decodes an elementary stream with the independent decoders installed on
// the machine and hands back the luminance of the first picture.

#include "testsupport/TempFolder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace EncoderTest {

using torvel::testsupport::TempFolder;

struct DecodedLuma {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luma;
};

DecodedLuma DecodeWithFfmpeg(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                             int height);
// libmpeg2 writes the coded (macroblock-padded) size; the picture is cropped.
DecodedLuma DecodeWithMpeg2dec(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                               int height);
// Every picture of a stream in display order.
struct DecodedFrames {
    bool ok = false;
    std::string error;
    std::vector<std::vector<uint8_t>> luma;
    std::vector<std::vector<uint8_t>> chroma;  // Cb then Cr, each (width / 2) x (height / 2)
};
// ffmpeg decodes with -err_detect explode: any damage fails the decode.
DecodedFrames DecodeFramesWithFfmpeg(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                                     int height);
DecodedFrames DecodeFramesWithMpeg2dec(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                                       int height);
double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace EncoderTest
