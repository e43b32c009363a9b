// Encodes 10 minutes of 48,000 Hz stereo at 384 kbit/s with CRC (the HDV
// setting) and prints the speed against twolame on the same input, each on
// one thread. The input is made with sox in a private temporary folder.

#include "hdvexport/mp2enc/MP2Encoder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int32_t kRate = 48000;
constexpr int kChannels = 2;
constexpr int32_t kKbps = 384;
constexpr int kSeconds = 600;

int Run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct Folder {
    std::string path;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvel-mp2bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User plus system time of this process or of its waited-for children; the
// machine may be busy, and CPU time is what one thread each costs.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
    Folder folder;
    if (folder.path.empty()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string input = folder.path + "/input.raw";
    const std::string ours = folder.path + "/ours.mp2";
    const std::string theirs = folder.path + "/twolame.mp2";

    // A sweep in one channel and pink noise in the other keep every subband busy.
    if (Run({"sox", "-q", "-n", "-r", std::to_string(kRate), "-c", std::to_string(kChannels), "-b", "16", "-e",
             "signed-integer", "-t", "raw", input, "synth", std::to_string(kSeconds), "sine", "40-18000", "pinknoise",
             "vol", "0.6"}) != 0) {
        std::fprintf(stderr, "sox failed\n");
        return 1;
    }

    // Both sides stream the file from disk and write theirs back, as twolame does.
    const auto startOurs = std::chrono::steady_clock::now();
    const double ourCpuStart = CpuSeconds(RUSAGE_SELF);
    {
        mp2enc::MP2EncoderState state;
        if (mp2enc::MP2EncoderInit(kRate, kChannels, kKbps, 0, mp2enc::kMP2OptionCRC, &state) != 0) {
            std::fprintf(stderr, "MP2EncoderInit failed\n");
            return 1;
        }
        std::FILE* in = std::fopen(input.c_str(), "rb");
        std::FILE* out = std::fopen(ours.c_str(), "wb");
        if (!in || !out) {
            std::fprintf(stderr, "cannot open the benchmark files\n");
            return 1;
        }
        std::vector<int16_t> pcm(state.samplesPerCall);
        uint8_t frame[mp2enc::kMP2MaxFrameBytes];
        uint32_t bytesOut = 0;
        while (std::fread(pcm.data(), sizeof(int16_t), pcm.size(), in) == pcm.size()) {
            if (mp2enc::MP2EncoderEncode16bAudioFrame(pcm.data(), frame, &bytesOut, &state) != 0) {
                std::fprintf(stderr, "MP2EncoderEncode16bAudioFrame failed\n");
                return 1;
            }
            std::fwrite(frame, 1, bytesOut, out);
        }
        while (mp2enc::MP2EncoderFinalMP2Frames(frame, &bytesOut, &state) == 0 && bytesOut > 0) {
            std::fwrite(frame, 1, bytesOut, out);
        }
        std::fclose(in);
        std::fclose(out);
    }
    const double ourCpu = CpuSeconds(RUSAGE_SELF) - ourCpuStart;
    const double ourTime = Seconds(std::chrono::steady_clock::now() - startOurs);

    const auto startTheirs = std::chrono::steady_clock::now();
    const double theirCpuStart = CpuSeconds(RUSAGE_CHILDREN);
    if (Run({"twolame", "--quiet", "-r", "-s", std::to_string(kRate), "-N", std::to_string(kChannels), "-b",
             std::to_string(kKbps), "-m", "s", "-p", input, theirs}) != 0) {
        std::fprintf(stderr, "twolame failed\n");
        return 1;
    }
    const double theirCpu = CpuSeconds(RUSAGE_CHILDREN) - theirCpuStart;
    const double theirTime = Seconds(std::chrono::steady_clock::now() - startTheirs);

    std::printf("Layer II, %d s of %d Hz stereo at %d kbit/s with CRC, one thread each\n", kSeconds, kRate, kKbps);
    std::printf("  ours:    %7.3f s CPU, %7.3f s wall (%6.1f x real time, %ju bytes)\n", ourCpu, ourTime,
                kSeconds / ourCpu, std::uintmax_t(std::filesystem::file_size(ours)));
    std::printf("  twolame: %7.3f s CPU, %7.3f s wall (%6.1f x real time, %ju bytes)\n", theirCpu, theirTime,
                kSeconds / theirCpu, std::uintmax_t(std::filesystem::file_size(theirs)));
    std::printf("  speed ratio (twolame CPU time / our CPU time): %.2f (wall: %.2f)\n", theirCpu / ourCpu,
                theirTime / ourTime);
    return 0;
}
