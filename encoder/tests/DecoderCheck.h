#pragma once
// Decodes an elementary stream with the independent decoders installed on
// the machine and hands back the luminance of the first picture.

#include <cstdint>
#include <string>
#include <vector>

namespace EncoderTest {

struct DecodedLuma {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luma;
};

// A private temporary folder, removed with its contents at destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path(const std::string& name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
};

bool WriteFile(const std::string& path, const uint8_t* data, size_t size);
DecodedLuma DecodeWithFfmpeg(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                             int height);
// libmpeg2 writes the coded (macroblock-padded) size; the picture is cropped.
DecodedLuma DecodeWithMpeg2dec(const TempFolder& folder, const std::vector<uint8_t>& stream, int width,
                               int height);
double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace EncoderTest
