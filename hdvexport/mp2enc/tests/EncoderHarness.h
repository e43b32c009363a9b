#pragma once

// Test helpers: a private temporary folder, running the checking tools
// (sox, twolame, mpg123, ffmpeg), encoding PCM through the entry points and
// measuring the SNR of a decoded stream against its source.

#include <cstdint>
#include <string>
#include <vector>

namespace mp2enc::harness {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ToolRun {
    int status = -1;
    std::string errors;  // what the tool wrote to standard error
};

// Runs argv (no shell); stdout goes to stdoutPath when given, else /dev/null.
ToolRun RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath = {});

bool ToolAvailable(const std::string& name);

std::vector<int16_t> ReadRaw(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteRaw(const std::string& path, const std::vector<int16_t>& samples);

// Signed 16-bit native-order interleaved samples made by sox from its
// synthesis arguments (for example {"synth", "2", "sine", "100-20000"}).
std::vector<int16_t> MakeWithSox(const TempFolder& folder, int32_t rate, int channels,
                                 const std::vector<std::string>& synthesis);

struct Encoded {
    int32_t initResult = 0;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> stream;
    int32_t finalResult = 0;
    uint32_t firstCallBytes = 0;
};

// Encodes whole calls of pcm (the tail shorter than a call is left out).
Encoded EncodeWithEntryPoints(const std::vector<int16_t>& pcm, int32_t rate, int channels, int32_t kbps,
                              uint32_t options);

// SNR in dB of `decoded` against `reference` (both interleaved with the same
// channel count), after finding the decoder's delay.
double SignalToNoiseDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int channels);

}  // namespace mp2enc::harness
