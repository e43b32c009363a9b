// Encodes 10 minutes of 48,000 Hz stereo at 384 kbit/s with CRC (the HDV
// setting) and prints the speed against twolame and against ffmpeg's MP2
// encoder (`-threads 1`) on the same input, each on one thread: every side
// reads the raw input file and writes its Layer II stream to a file, three
// times in turn; the best of each is printed, as other load on the machine
// only ever adds time. The
// input is made with sox in a private temporary folder. Our stream's size
// and hash are printed so that a change meant to leave the output alone can
// be checked.

#include "hdvexport/mp2enc/MP2Encoder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

constexpr int32_t kRate = 48000;
constexpr int kChannels = 2;
constexpr int32_t kKbps = 384;
constexpr int kSeconds = 600;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User plus system time of this process or of its waited-for children; the
// machine may be busy, and CPU time is what one thread each costs.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
    double cpu = 0.0;
    double wall = 0.0;
    uintmax_t bytes = 0;
};

// Runs body once and keeps the better times in best; false when it failed.
template <typename Body>
bool Time(Timing& best, int who, const std::string& output, Body&& body) {
    const double cpuStart = CpuSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    if (!body()) return false;
    const double cpu = CpuSeconds(who) - cpuStart;
    const double wall = Seconds(std::chrono::steady_clock::now() - start);
    if (best.cpu == 0.0 || cpu < best.cpu) best.cpu = cpu;
    if (best.wall == 0.0 || wall < best.wall) best.wall = wall;
    best.bytes = std::filesystem::file_size(output);
    return true;
}

// FNV-1a over the stream, to see at a glance whether the output changed.
uint64_t StreamHash(const std::string& path) {
    uint64_t h = 1469598103934665603ull;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    for (int c; (c = std::fgetc(f)) != EOF;) h = (h ^ uint64_t(c)) * 1099511628211ull;
    std::fclose(f);
    return h;
}

bool EncodeOurs(const std::string& input, const std::string& output) {
    mp2enc::MP2EncoderState state;
    if (mp2enc::MP2EncoderInit(kRate, kChannels, kKbps, 0, mp2enc::kMP2OptionCRC, &state) != 0) return false;
    std::FILE* in = std::fopen(input.c_str(), "rb");
    std::FILE* out = std::fopen(output.c_str(), "wb");
    bool ok = in && out;
    std::vector<int16_t> pcm(state.samplesPerCall);
    uint8_t frame[mp2enc::kMP2MaxFrameBytes];
    uint32_t bytesOut = 0;
    while (ok && std::fread(pcm.data(), sizeof(int16_t), pcm.size(), in) == pcm.size()) {
        ok = mp2enc::MP2EncoderEncode16bAudioFrame(pcm.data(), frame, &bytesOut, &state) == 0;
        std::fwrite(frame, 1, bytesOut, out);
    }
    while (ok && mp2enc::MP2EncoderFinalMP2Frames(frame, &bytesOut, &state) == 0 && bytesOut > 0)
        std::fwrite(frame, 1, bytesOut, out);
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    return ok;
}

void Print(const char* name, const Timing& t, const Timing& ours) {
    std::printf("  %-22s %7.3f s CPU, %7.3f s wall (%6.1f x real time, %9ju bytes)", name, t.cpu, t.wall,
                kSeconds / t.cpu, t.bytes);
    if (&t != &ours) std::printf("  ratio %.2f (wall %.2f)", t.cpu / ours.cpu, t.wall / ours.wall);
    std::printf("\n");
}

}  // namespace

int main() {
    try {
        const TempFolder folder("torvel-mp2bench");
        const std::string input = folder / "input.raw";
        const std::string ours = folder / "ours.mp2", twolame = folder / "twolame.mp2", ffmpeg = folder / "ffmpeg.mp2";

        // A sweep in one channel and pink noise in the other keep every subband busy.
        if (RunTool({"sox", "-q", "-R", "-n", "-r", std::to_string(kRate), "-c", std::to_string(kChannels), "-b", "16",
                     "-e", "signed-integer", "-t", "raw", input, "synth", std::to_string(kSeconds), "sine", "40-18000",
                     "pinknoise", "vol", "0.6"})
                .status != 0) {
            std::fprintf(stderr, "sox failed\n");
            return 1;
        }

        Timing our, theirs, peer;
        for (int round = 0; round < 3; ++round) {
            const bool ok =
                Time(our, RUSAGE_SELF, ours, [&] { return EncodeOurs(input, ours); }) &&
                Time(theirs, RUSAGE_CHILDREN, twolame, [&] {
                    return RunTool({"twolame", "--quiet", "-r", "-s", std::to_string(kRate), "-N",
                                    std::to_string(kChannels), "-b", std::to_string(kKbps), "-m", "s", "-p", input,
                                    twolame})
                               .status == 0;
                }) &&
                Time(peer, RUSAGE_CHILDREN, ffmpeg, [&] {
                    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-f", "s16le", "-ar",
                                    std::to_string(kRate), "-ac", std::to_string(kChannels), "-i", input, "-threads",
                                    "1", "-c:a", "mp2", "-b:a", std::to_string(kKbps) + "k", "-f", "mp2", ffmpeg})
                               .status == 0;
                });
            if (!ok) {
                std::fprintf(stderr, "an encoder failed\n");
                return 1;
            }
        }

        std::printf("Layer II, %d s of %d Hz stereo at %d kbit/s, one thread each, best of three\n"
                    "(ratio: their CPU time / ours; above 1 means ours is faster)\n",
                    kSeconds, kRate, kKbps);
        Print("ours (CRC):", our, our);
        Print("twolame -p:", theirs, our);
        Print("ffmpeg -c:a mp2:", peer, our);
        std::printf("  our stream hash %016llx\n", static_cast<unsigned long long>(StreamHash(ours)));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
