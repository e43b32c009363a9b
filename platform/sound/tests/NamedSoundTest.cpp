// Sounds read from WAVE files: what is taken, what is refused, and playing
// that never waits for the output.
#include "platform/sound/LMSound.h"

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using torvel::testsupport::TempFolder;

void putLE(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// A RIFF WAVE file: its format chunk (format, channels, rate, bits) and a
// data chunk that claims dataClaim bytes and holds the samples given.
std::string wave(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<int16_t>& samples,
                 int64_t dataClaim = -1)
{
    std::string fmt;
    putLE(fmt, format, 2);
    putLE(fmt, channels, 2);
    putLE(fmt, rate, 4);
    putLE(fmt, rate * channels * bits / 8, 4);
    putLE(fmt, channels * bits / 8, 2);
    putLE(fmt, bits, 2);
    std::string data;
    for (int16_t s : samples)
        putLE(data, static_cast<uint16_t>(s), 2);
    std::string body = "WAVEfmt ";
    putLE(body, 16, 4);
    body += fmt + "data";
    putLE(body, dataClaim < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(dataClaim), 4);
    body += data;
    std::string file = "RIFF";
    putLE(file, static_cast<uint32_t>(body.size()), 4);
    return file + body;
}

class NamedSoundTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = mFolder.path() + "/" + name + ".wav";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    TempFolder mFolder;
};

TEST_F(NamedSoundTest, SixteenBitFilesAreReadAndOthersRefused)
{
    const std::vector<int16_t> stereo{1, -1, 300, -300, 0x1234, -2};
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t frames; // 0: refused
    };
    const std::string whole = wave(1, 2, 44100, 16, stereo);
    for (const Case& c : {
             Case{"stereo", whole, 3},
             Case{"mono", wave(1, 1, 22050, 16, stereo), 6},
             // A data chunk that claims more than the file holds: what is there.
             Case{"overlong", wave(1, 1, 8000, 16, stereo, 1 << 30), 6},
             // A frame cut short is dropped.
             Case{"torn", whole.substr(0, whole.size() - 1), 2},
             Case{"eight bit", wave(1, 1, 8000, 8, stereo), 0},
             Case{"float", wave(3, 1, 8000, 16, stereo), 0},
             Case{"three channels", wave(1, 3, 8000, 16, stereo), 0},
             Case{"no rate", wave(1, 1, 0, 16, stereo), 0},
             Case{"above the fixed rates", wave(1, 1, 96000, 16, stereo), 0},
             Case{"no samples", wave(1, 1, 8000, 16, {}), 0},
             Case{"not a wave", "RIFF\4\0\0\0AIFF", 0},
             Case{"header only", whole.substr(0, 20), 0},
         }) {
        SCOPED_TRACE(c.name);
        LMRef<LMSound> sound = LMSound::soundWithContentsOfFile(write(c.name, c.bytes));
        if (c.frames == 0) {
            EXPECT_EQ(sound, nullptr);
            continue;
        }
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->frameCount(), c.frames);
    }
    EXPECT_EQ(LMSound::soundWithContentsOfFile(mFolder.path() + "/missing.wav"), nullptr);
}

TEST_F(NamedSoundTest, PlayingAndStoppingReturnAtOnceWhateverTheOutput)
{
    std::vector<int16_t> tone(4410, 1000);
    LMRef<LMSound> sound = LMSound::soundWithContentsOfFile(write("tone", wave(1, 1, 44100, 16, tone)));
    ASSERT_NE(sound, nullptr);
    const uint64_t before = LMSound::playCount();
    EXPECT_TRUE(sound->play());
    EXPECT_TRUE(sound->stop());
    EXPECT_TRUE(sound->play());
    EXPECT_EQ(LMSound::playCount() - before, 2u);
    // Letting go of the sound ends its worker and channel (the sanitizers
    // watch for what is left).
    sound = nullptr;
    EXPECT_EQ(LMSound::soundNamed("NoSuchSound"), nullptr);
}

} // namespace
