// The audio path's first half: every frame of an access unit decoded, frames
// that do not decode given as silence (never stale PCM), and every layout
// made 48 kHz stereo in big-endian 16-bit samples; the layout converter on
// its own keeps pitch and level and joins calls without a seam.
#include "strandel/decoder/MP2Dec_AudioDecoder.h"
#include "strandel/decoder/PCMStereo48k.h"
#include "strandel/mpa/MPEGAudioDecoder.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

// The frames of an MPEG audio file, each with its bytes.
std::vector<std::vector<uint8_t>> audioFrames(const std::vector<uint8_t>& file)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    while (at + 4 <= file.size()) {
        const unsigned word = unsigned{file[at]} << 24 | unsigned{file[at + 1]} << 16 | unsigned{file[at + 2]} << 8 |
                              file[at + 3];
        MPEGAudioFrameHeader header;
        UInt32ToMPEGAudioFrameHeader(word, &header);
        MPEGAudioDecodedHeader decoded;
        if (DecodeAudioFrameHeader(&header, &decoded) != 0 || !decoded.valid)
            break;
        const size_t length = 4 + decoded.frameDataLength;
        if (at + length > file.size())
            break;
        frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                            file.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return frames;
}

std::vector<std::vector<uint8_t>> makeFrames(const TempFolder& folder, int rate, int channels, int frequency)
{
    const std::string path = folder / ("tone-" + std::to_string(rate) + "-" + std::to_string(channels) + ".mp2");
    auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate), "-t",
                         "0.5", "-ac", std::to_string(channels), "-c:a", "mp2", "-b:a", rate >= 32000 ? "192k" : "96k", path});
    EXPECT_EQ(made.status, 0) << made.err;
    return audioFrames(ReadFileBytes(path));
}

// The pitch of a tone from its swings through zero (with a margin, so that
// coding noise near zero does not count), from `skip` samples on.
double toneFrequency(const std::vector<int16_t>& interleaved, int channels, int rate, size_t skip)
{
    int crossings = 0, side = 0;
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    for (size_t i = skip; i < frames; ++i) {
        const int16_t x = interleaved[i * static_cast<size_t>(channels)];
        const int now = x > 500 ? 1 : x < -500 ? -1 : 0;
        if (now != 0 && side != 0 && now != side)
            ++crossings;
        if (now != 0)
            side = now;
    }
    return crossings / 2.0 / (double(frames - skip) / rate);
}

int16_t sampleBE(const short* buffer, size_t i)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    return static_cast<int16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
}

class AudioPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        decoder.SetPCMBufferSize(5, 100000);
        decoder.GetPCMBufferInfo(5, buffers);
        ASSERT_EQ(0, decoder.InitMP2Decoder());
    }
    // Decodes one unit of bytes into buffer 0; answers its samples (both
    // channels, host order).
    std::vector<int16_t> decodeUnit(const std::vector<uint8_t>& unit)
    {
        MP2Dec_AudioFrame frame(nullptr, -1);
        frame.data = unit.data();
        frame.numDataBytes = static_cast<int32_t>(unit.size());
        const int bytes = decoder.DecodeAudio(&frame, 0);
        EXPECT_EQ(bytes % 4, 0);
        std::vector<int16_t> samples(static_cast<size_t>(bytes / 2));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = sampleBE(buffers[0], i);
        return samples;
    }

    MP2Dec_AudioDecoder decoder;
    short* buffers[5] = {};
};

// Units of one, two and three Layer II frames at 48 kHz stereo: each frame
// is there, as the decoder makes it frame by frame, 4608 bytes apiece.
TEST_F(AudioPath, EveryFrameOfAUnitIsDecoded)
{
    TempFolder folder("audio-path");
    const auto frames = makeFrames(folder, 48000, 2, 1000);
    ASSERT_GE(frames.size(), 12u);
    MP2Decoder reference{};
    ASSERT_EQ(0, MP2DecoderInit(&reference));
    std::vector<int16_t> expected, got;
    size_t at = 0;
    for (int perUnit : {1, 2, 3, 2, 1, 3}) {
        std::vector<uint8_t> unit;
        for (int k = 0; k < perUnit; ++k, ++at) {
            unit.insert(unit.end(), frames[at].begin(), frames[at].end());
            int16_t pcm[2304];
            ASSERT_GT(MP2DecoderDecodeFrame(frames[at].data(), static_cast<int>(frames[at].size()), pcm, &reference), 0);
            expected.insert(expected.end(), pcm, pcm + 2304);
        }
        const std::vector<int16_t> samples = decodeUnit(unit);
        EXPECT_EQ(samples.size(), static_cast<size_t>(perUnit) * 2304);
        got.insert(got.end(), samples.begin(), samples.end());
    }
    EXPECT_TRUE(got == expected);
    MP2DecoderCleanup(&reference);
}

// A unit without a frame gives one frame of silence, not what the buffer
// held; bytes after the last whole frame are left out.
TEST_F(AudioPath, BrokenUnitsGiveSilenceNeverStalePCM)
{
    TempFolder folder("audio-path");
    const auto frames = makeFrames(folder, 48000, 2, 1000);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(decodeUnit(frames[0]).size(), 2304u);
    struct Case {
        const char* name;
        std::vector<uint8_t> unit;
        size_t samples;
        bool silent;
    };
    std::vector<uint8_t> cut = frames[1];
    cut.insert(cut.end(), frames[2].begin(), frames[2].begin() + 100);
    const Case cases[] = {
        {"no header", std::vector<uint8_t>(300, 0x11), 2304, true},
        {"three bytes", {0xFF, 0xFD, 0x00}, 2304, true},
        {"a frame and a piece of the next", cut, 2304, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(buffers[0], 0x5A, 100000 * 2);
        const std::vector<int16_t> samples = decodeUnit(c.unit);
        ASSERT_EQ(samples.size(), c.samples);
        if (c.silent) {
            for (int16_t s : samples)
                ASSERT_EQ(s, 0);
        }
    }
}

// Mono doubles into both channels; other rates become 48 kHz with the same
// pitch and level, whatever the units' split.
TEST_F(AudioPath, OtherLayoutsBecome48kStereo)
{
    TempFolder folder("audio-path");
    struct Case {
        int rate, channels;
    } const cases[] = {{48000, 1}, {44100, 2}, {32000, 1}, {24000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const auto frames = makeFrames(folder, c.rate, c.channels, 997);
        ASSERT_GE(frames.size(), 8u);
        MP2Dec_AudioDecoder fresh;
        fresh.SetPCMBufferSize(5, 100000);
        short* freshBuffers[5];
        fresh.GetPCMBufferInfo(5, freshBuffers);
        ASSERT_EQ(0, fresh.InitMP2Decoder());
        std::vector<int16_t> pcm;
        int inputFrames = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            MP2Dec_AudioFrame frame(nullptr, -1);
            frame.data = frames[k].data();
            frame.numDataBytes = static_cast<int32_t>(frames[k].size());
            const int bytes = fresh.DecodeAudio(&frame, static_cast<int>(k % 5));
            for (int i = 0; i < bytes / 2; ++i)
                pcm.push_back(sampleBE(freshBuffers[k % 5], static_cast<size_t>(i)));
            inputFrames += 1152; // Layer II frames hold 1152 samples at every rate
        }
        const double seconds = double(inputFrames) / c.rate;
        EXPECT_NEAR(double(pcm.size() / 2), seconds * 48000, 2);
        // The pitch ffmpeg's decoder finds in the same file, and the level
        // of the left channel, skipping the decoders' start.
        const std::string raw = folder / "reference.raw";
        auto reference = RunTool({"ffmpeg", "-v", "error", "-y", "-i",
                                  folder / ("tone-" + std::to_string(c.rate) + "-" + std::to_string(c.channels) + ".mp2"),
                                  "-f", "s16le", raw});
        ASSERT_EQ(reference.status, 0) << reference.err;
        const std::vector<uint8_t> rawBytes = ReadFileBytes(raw);
        std::vector<int16_t> referencePcm(rawBytes.size() / 2);
        std::memcpy(referencePcm.data(), rawBytes.data(), referencePcm.size() * 2);
        const size_t from = 4800;
        EXPECT_NEAR(toneFrequency(pcm, 2, 48000, from), toneFrequency(referencePcm, c.channels, c.rate, from / 2),
                    5);
        double sum = 0;
        for (size_t i = from; i < pcm.size() / 2; ++i) {
            sum += double(pcm[2 * i]) * pcm[2 * i];
            if (c.channels == 1 && pcm[2 * i] != pcm[2 * i + 1]) {
                ADD_FAILURE() << "mono goes into both channels alike, " << i;
                break;
            }
        }
        const double rms = std::sqrt(sum / double(pcm.size() / 2 - from));
        EXPECT_NEAR(rms, 32767 / 8.0 / std::sqrt(2.0) / (c.channels == 2 ? std::sqrt(2.0) : 1.0), 200);
    }
}

// The converter alone: a call of many samples and many calls of few give
// the same output.
TEST(PCMStereo48kTest, CallsJoinWithoutASeam)
{
    std::vector<int16_t> tone(44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i) / 44100));
    PCMStereo48k whole, pieces;
    std::vector<int16_t> a(2 * PCMStereo48k::maxOutputFrames(44100, 44100)), b(a.size());
    const int made = whole.convert(tone.data(), 44100, 1, 44100, a.data(), static_cast<int>(a.size() / 2));
    ASSERT_GT(made, 47990);
    int total = 0;
    for (int at = 0; at < 44100; at += 1152) {
        const int count = std::min(1152, 44100 - at);
        const int n = pieces.convert(tone.data() + at, count, 1, 44100, b.data() + 2 * total,
                                     static_cast<int>(b.size() / 2) - total);
        ASSERT_GE(n, 0);
        total += n;
    }
    ASSERT_EQ(total, made);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 2 * made, b.begin()));
    // Too little room, or a layout MPEG audio has not: nothing written.
    PCMStereo48k refusing;
    int16_t out[8];
    EXPECT_EQ(-1, refusing.convert(tone.data(), 100, 1, 44100, out, 4));
    EXPECT_EQ(-1, refusing.convert(tone.data(), 10, 3, 48000, out, 4));
    EXPECT_EQ(-1, refusing.convert(tone.data(), 10, 1, 45000, out, 4));
}

} // namespace
