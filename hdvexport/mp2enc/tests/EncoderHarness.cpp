#include "hdvexport/mp2enc/tests/EncoderHarness.h"

#include "hdvexport/mp2enc/MP2Encoder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace mp2enc::harness {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvel-mp2enc-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ToolRun RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath) {
    ToolRun run;
    char errorsTemplate[] = "/tmp/torvel-mp2enc-stderr-XXXXXX";
    const int errorsFd = mkstemp(errorsTemplate);
    if (errorsFd < 0) return run;
    unlink(errorsTemplate);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, errorsFd, 2);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    lseek(errorsFd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(errorsFd, buffer, sizeof buffer)) > 0) run.errors.append(buffer, size_t(n));
    close(errorsFd);
    return run;
}

bool ToolAvailable(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all(path);
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = all.find(':', start);
        const std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

std::vector<int16_t> ReadRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteRaw(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
}

std::vector<int16_t> MakeWithSox(const TempFolder& folder, int32_t rate, int channels,
                                 const std::vector<std::string>& synthesis) {
    const std::string path = folder.Path("source.raw");
    std::vector<std::string> argv = {"sox", "-q", "-R", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                     "-b", "16", "-e", "signed-integer", "-t", "raw", path};
    argv.insert(argv.end(), synthesis.begin(), synthesis.end());
    const ToolRun run = RunTool(argv);
    if (run.status != 0) throw std::runtime_error("sox failed: " + run.errors);
    return ReadRaw(path);
}

Encoded EncodeWithEntryPoints(const std::vector<int16_t>& pcm, int32_t rate, int channels, int32_t kbps,
                              uint32_t options) {
    Encoded result;
    MP2EncoderState state;
    result.initResult = MP2EncoderInit(rate, channels, kbps, 0, options, &state);
    if (result.initResult != 0) return result;
    std::vector<uint8_t> out(kMP2MaxFrameBytes);
    auto keep = [&](uint32_t bytes) {
        if (bytes == 0) return;
        result.frames.emplace_back(out.begin(), out.begin() + bytes);
        result.stream.insert(result.stream.end(), out.begin(), out.begin() + bytes);
    };
    const size_t perCall = state.samplesPerCall;
    for (size_t at = 0; at + perCall <= pcm.size(); at += perCall) {
        uint32_t bytes = 0;
        if (MP2EncoderEncode16bAudioFrame(pcm.data() + at, out.data(), &bytes, &state) != 0) {
            result.finalResult = -100;
            return result;
        }
        if (at == 0) result.firstCallBytes = bytes;
        keep(bytes);
    }
    for (;;) {
        uint32_t bytes = 0;
        result.finalResult = MP2EncoderFinalMP2Frames(out.data(), &bytes, &state);
        if (result.finalResult != 0 || bytes == 0) break;
        keep(bytes);
    }
    MP2EncoderRelease(&state);
    return result;
}

double SignalToNoiseDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int channels) {
    const size_t refFrames = reference.size() / size_t(channels);
    const size_t decFrames = decoded.size() / size_t(channels);
    auto mono = [&](const std::vector<int16_t>& v, size_t i) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c) sum += v[i * size_t(channels) + size_t(c)];
        return sum;
    };
    // The delay: the best correlation of a stretch from the middle.
    const size_t stretch = std::min<size_t>(8192, refFrames / 4);
    const size_t start = refFrames / 3;
    constexpr size_t kMaxDelay = 3000;
    size_t bestDelay = 0;
    double best = -1e300;
    for (size_t delay = 0; delay <= kMaxDelay; ++delay) {
        if (start + delay + stretch > decFrames) break;
        double corr = 0.0;
        for (size_t i = 0; i < stretch; ++i) corr += mono(reference, start + i) * mono(decoded, start + delay + i);
        if (corr > best) {
            best = corr;
            bestDelay = delay;
        }
    }
    double signal = 0.0, noise = 0.0;
    // Leave out the first and last frames, where the codec starts and stops.
    const size_t from = 2304, to = std::min(refFrames, decFrames - bestDelay) - 2304;
    for (size_t i = from; i < to; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double x = reference[i * size_t(channels) + size_t(c)];
            const double y = decoded[(i + bestDelay) * size_t(channels) + size_t(c)];
            signal += x * x;
            noise += (x - y) * (x - y);
        }
    }
    return 10.0 * std::log10(signal / std::max(noise, 1e-9));
}

}  // namespace mp2enc::harness
