// Decodes 10 minutes of Layer II and of Layer III audio, made at run time in
// a private temporary folder, and prints the speed against `mpg123 -t`
// decoding the same files (one thread each). Our side decodes the file held
// in memory to 16-bit samples; mpg123 reads the file and decodes it without
// output. Each side runs three times in turn and the best wall and CPU
// times are printed, as other load on the machine only ever adds time. A
// ratio above 1 means faster than mpg123. The processor features the run
// had (and so which of the decoder's kernels it used) come first.
#include "strandel/mpa/MPEGAudioDecoder.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

using Clock = std::chrono::steady_clock;

struct Times {
    double wall = 1e30;
    double cpu = 1e30;
};

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One pass over the stream, as the audio thread decodes it.
long DecodeOnce(const std::vector<uint8_t>& data, Times& best)
{
    auto decoder = std::make_unique<MP2Decoder>();
    if (MP2DecoderInit(decoder.get()) != 0)
        return -1;
    std::vector<short> pcm(2304);
    const double cpuStart = ProcessCpuSeconds();
    const auto start = Clock::now();
    size_t offset = 0;
    long frames = 0;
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
    best.wall = std::min(best.wall, SecondsSince(start));
    best.cpu = std::min(best.cpu, ProcessCpuSeconds() - cpuStart);
    MP2DecoderCleanup(decoder.get());
    return frames;
}

void Compare(const char* name, const std::string& path)
{
    const std::vector<uint8_t> data = torvel::testsupport::ReadFileBytes(path);
    Times ours, reference;
    long frames = 0;
    for (int round = 0; round < 3; ++round) {
        frames = DecodeOnce(data, ours);
        const double cpuStart = ChildrenCpuSeconds();
        const auto start = Clock::now();
        if (RunTool({"mpg123", "-q", "-t", path}).status != 0)
            std::fprintf(stderr, "mpg123 failed on %s\n", path.c_str());
        reference.wall = std::min(reference.wall, SecondsSince(start));
        reference.cpu = std::min(reference.cpu, ChildrenCpuSeconds() - cpuStart);
    }
    std::printf("%-10s %6ld frames  Strandel %.3f s (CPU %.3f s)  mpg123 -t %.3f s (CPU %.3f s)  "
                "ratio (mpg123 / Strandel) %.2f (CPU %.2f)\n",
                name, frames, ours.wall, ours.cpu, reference.wall, reference.cpu, reference.wall / ours.wall,
                reference.cpu / ours.cpu);
}

void PrintProcessor()
{
    std::string model = "unknown processor";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    std::string features;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    const struct {
        const char* name;
        bool present;
    } flags[] = {{"sse2", __builtin_cpu_supports("sse2") != 0},
                 {"avx", __builtin_cpu_supports("avx") != 0},
                 {"avx2", __builtin_cpu_supports("avx2") != 0},
                 {"fma", __builtin_cpu_supports("fma") != 0},
                 {"avx512f", __builtin_cpu_supports("avx512f") != 0}};
    for (const auto& f : flags)
        features += std::string(" ") + (f.present ? "+" : "-") + f.name;
    features += __builtin_cpu_supports("avx2") ? "  (decoder kernels: AVX2)" : "  (decoder kernels: SSE2)";
#else
    features = " (decoder kernels: portable)";
#endif
    std::printf("%s:%s\n", model.c_str(), features.c_str());
}

} // namespace

int main()
{
    try {
        PrintProcessor();
        const TempFolder folder("strandel-mpa-bench");
        const std::string wav = folder / "source.wav";
        const std::string mp2 = folder / "ten-minutes.mp2";
        const std::string mp3 = folder / "ten-minutes.mp3";
        const bool made =
            RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "aevalsrc=exprs='0.4*sin(2*PI*(220+200*sin(t/7))*t)+0.2*(random(0)-0.5)|"
                     "0.4*sin(2*PI*(330+150*sin(t/5))*t)+0.2*(random(1)-0.5)':s=48000:d=600",
                     wav})
                    .status == 0 &&
            RunTool({"twolame", "--quiet", "-b", "384", "-m", "s", wav, mp2}).status == 0 &&
            RunTool({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", "-write_xing",
                     "0", "-id3v2_version", "0", "-f", "mp3", mp3})
                    .status == 0;
        if (!made) {
            std::fprintf(stderr, "could not make the test streams (ffmpeg, twolame)\n");
            return 1;
        }
        Compare("Layer II", mp2);
        Compare("Layer III", mp3);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
