#pragma once

// Test helpers: making sources with sox, encoding PCM through the entry points and
// measuring the SNR of a decoded stream against its source.

#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mp2enc::harness {

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::ToolOnPath;
using torvel::testsupport::ToolResult;
using torvel::testsupport::WriteFileBytes;

// Signed 16-bit native-order samples, as the tools read and write them raw.
std::vector<int16_t> ReadRaw(const std::string& path);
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
