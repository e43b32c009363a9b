#pragma once
// Helpers of the audio decoder tests: a bit writer for hand-made frames,
// words of option strings, raw samples, and decoding of whole streams.

#include "strandel/mpa/MPEGAudioDecoder.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mpatest {

class BitWriter {
public:
    void Put(uint32_t value, int bits)
    {
        for (int b = bits - 1; b >= 0; --b) {
            if (bitCount_ % 8 == 0)
                bytes_.push_back(0);
            if ((value >> b) & 1)
                bytes_.back() |= static_cast<uint8_t>(0x80 >> (bitCount_ % 8));
            ++bitCount_;
        }
    }
    void PadTo(size_t bytes)
    {
        while (bytes_.size() < bytes)
            bytes_.push_back(0);
        bitCount_ = bytes_.size() * 8;
    }
    size_t Bits() const { return bitCount_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
};

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::ToolOnPath;
using torvel::testsupport::WriteFileBytes;

// Words split at spaces, for option strings kept as one text in the cases.
inline std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Signed 16-bit little-endian samples as mpg123 -s and ffmpeg -f s16le write them.
inline std::vector<int16_t> ReadPCM(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

struct StreamDecode {
    std::vector<int16_t> pcm;
    int frames = 0;
    int rejected = 0;
};

// Decodes a stream frame after frame as the audio thread would, stepping one
// byte past anything that is not a frame (tags at the start of a file).
inline StreamDecode DecodeStream(const std::vector<uint8_t>& data)
{
    StreamDecode result;
    auto decoder = std::make_unique<MP2Decoder>();
    if (MP2DecoderInit(decoder.get()) != 0)
        return result;
    std::vector<short> pcm(2304);
    size_t offset = 0;
    while (offset + 4 <= data.size()) {
        const int used = MP2DecoderDecodeFrame(data.data() + offset, static_cast<int>(data.size() - offset), pcm.data(),
                                               decoder.get());
        if (used > 0) {
            result.pcm.insert(result.pcm.end(), pcm.begin(), pcm.begin() + decoder->totalSamples);
            offset += static_cast<size_t>(used);
            ++result.frames;
        } else if (used == kMP2DecoderTooFewBytes) {
            break;
        } else {
            ++offset;
            ++result.rejected;
        }
    }
    MP2DecoderCleanup(decoder.get());
    return result;
}

inline int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

} // namespace mpatest
