// Decodes 10 minutes of Layer II and of Layer III audio, made at run time in
// a private temporary folder, and prints the speed against mpg123 -t decoding
// the same files (one thread each). A ratio above 1 means faster than mpg123.
#include "strandel/mpa/MPEGAudioDecoder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool RunCommand(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One pass over the stream, as the audio thread decodes it.
double DecodeOnce(const std::vector<uint8_t>& data, long& frames)
{
    auto decoder = std::make_unique<MP2Decoder>();
    if (MP2DecoderInit(decoder.get()) != 0)
        return -1.0;
    std::vector<short> pcm(2304);
    const auto start = Clock::now();
    size_t offset = 0;
    frames = 0;
    while (offset + 4 <= data.size()) {
        const int used = MP2DecoderDecodeFrame(data.data() + offset, static_cast<int>(data.size() - offset),
                                               pcm.data(), decoder.get());
        if (used > 0) {
            offset += static_cast<size_t>(used);
            ++frames;
        } else if (used == kMP2DecoderTooFewBytes) {
            break;
        } else {
            ++offset;
        }
    }
    const double seconds = SecondsSince(start);
    MP2DecoderCleanup(decoder.get());
    return seconds;
}

void Compare(const char* name, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double ours = 1e9;
    double reference = 1e9;
    long frames = 0;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, DecodeOnce(data, frames));
        const auto start = Clock::now();
        if (!RunCommand("mpg123 -q -t \"" + path + "\""))
            std::fprintf(stderr, "mpg123 failed on %s\n", path.c_str());
        reference = std::min(reference, SecondsSince(start));
    }
    std::printf("%-10s %6ld frames  Strandel %.3f s  mpg123 -t %.3f s  ratio (mpg123 / Strandel) %.2f\n", name, frames,
                ours, reference, reference / ours);
}

} // namespace

int main()
{
    std::string folder = (std::filesystem::temp_directory_path() / "strandel-mpa-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string wav = folder + "/source.wav";
    const std::string mp2 = folder + "/ten-minutes.mp2";
    const std::string mp3 = folder + "/ten-minutes.mp3";
    const std::string source =
        "ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*(220+200*sin(t/7))*t)+0.2*(random(0)-0.5)|"
        "0.4*sin(2*PI*(330+150*sin(t/5))*t)+0.2*(random(1)-0.5)':s=48000:d=600\" \"" + wav + "\"";
    const bool made = RunCommand(source) && RunCommand("twolame --quiet -b 384 -m s \"" + wav + "\" \"" + mp2 + "\"") &&
                      RunCommand("ffmpeg -v error -y -i \"" + wav + "\" -c:a libmp3lame -b:a 192k -write_xing 0 "
                                 "-id3v2_version 0 -f mp3 \"" + mp3 + "\"");
    if (made) {
        Compare("Layer II", mp2);
        Compare("Layer III", mp3);
    } else {
        std::fprintf(stderr, "could not make the test streams (ffmpeg, twolame)\n");
    }
    std::filesystem::remove_all(folder);
    return made ? 0 : 1;
}
