// One hour of 25 Mbit/s MPEG-2 video and 384 kbit/s Layer II audio through
// the 1080i transport-stream multiplexer, against `ffmpeg -c copy -f mpegts`
// on the same elementary streams. The streams are a short stretch made by
// ffmpeg at start-up, looped to an hour on both sides; both outputs are
// thrown away, so only multiplexing is timed.

#include "hdvexport/mux/tests/ElementaryStreamFeeder.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using torvel::mux::testing::feedMultiplexer;
using torvel::mux::testing::Layout;
using torvel::mux::testing::readWholeFile;
using torvel::mux::testing::splitVideoGroups;

constexpr int kStretchFrames = 60;           // two seconds at 29.97 Hz, four groups of 15
constexpr int kHourFrames = 107892;          // 3600 s x 30000 / 1001
constexpr int kHourRepeats = (kHourFrames + kStretchFrames - 1) / kStretchFrames;

int runCommand(const std::string& command) { return std::system(command.c_str()); }

struct Sink {
    int fd = -1;
    uint64_t bytes = 0;
};

// Writes the output to /dev/null, as ffmpeg does with its own, so both sides
// pay for handing the stream on.
void writeOut(const uint8_t* data, size_t n, void* context) {
    auto* sink = static_cast<Sink*>(context);
    sink->bytes += n;
    while (n > 0) {
        const ssize_t w = ::write(sink->fd, data, n);
        if (w <= 0) return;
        data += w;
        n -= static_cast<size_t>(w);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("torvel-mux-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string video = (dir / "video.m2v").string();
    const std::string audio = (dir / "audio.mp2").string();
    const std::string makeVideo =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1440x1080:rate=30000/1001 -frames:v " +
        std::to_string(kStretchFrames) +
        " -c:v mpeg2video -profile:v 4 -level:v 6 -flags +ildct+ilme -b:v 25M -minrate 25M -maxrate 25M"
        " -bufsize 7340032 -g 15 -bf 2 -f mpeg2video '" + video + "'";
    const std::string makeAudio =
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -frames:a " +
        std::to_string(kStretchFrames * 1001 / 1152 * 48 / 30 + 2) + " -c:a mp2 -b:a 384k -f mp2 '" + audio + "'";
    if (runCommand(makeVideo) != 0 || runCommand(makeAudio) != 0) {
        std::fprintf(stderr, "cannot make the elementary streams with ffmpeg\n");
        fs::remove_all(dir);
        return 1;
    }
    const auto videoBytes = readWholeFile(video);
    const auto audioBytes = readWholeFile(audio);
    const size_t groups = splitVideoGroups(videoBytes).size();

    // Ours: the stretch's groups repeated to an hour; diagnostics printed by
    // the multiplexer go to standard output, so they are kept out of the way.
    std::fflush(stdout);
    const int savedStdout = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) ::dup2(devNull, 1);
    Sink sink;
    sink.fd = ::open("/dev/null", O_WRONLY);
    const auto ourStart = std::chrono::steady_clock::now();
    const auto result = feedMultiplexer(Layout::Transport4, videoBytes, audioBytes, &writeOut, &sink, kHourRepeats);
    const double ours = secondsSince(ourStart);
    std::fflush(stdout);
    if (savedStdout >= 0) {
        ::dup2(savedStdout, 1);
        ::close(savedStdout);
    }
    if (devNull >= 0) ::close(devNull);
    if (sink.fd >= 0) ::close(sink.fd);

    // ffmpeg: the same elementary streams looped to the same length.
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -stream_loop " + std::to_string(kHourRepeats - 1) +
                               " -fflags +genpts -r 30000/1001 -f mpegvideo -i '" + video + "' -stream_loop -1 -i '" + audio +
                               "' -map 0:v -map 1:a -c copy -shortest -f mpegts /dev/null";
    const auto ffmpegStart = std::chrono::steady_clock::now();
    const int ffmpegStatus = runCommand(ffmpeg);
    const double theirs = secondsSince(ffmpegStart);
    fs::remove_all(dir);
    if (ffmpegStatus != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }

    const double hourOfMedia = double(result.groups) / double(groups) * kStretchFrames * 1001.0 / 30000.0;
    std::printf("multiplexed %.0f s of media (%d picture groups, %d audio frames), %.1f MB of transport stream\n",
                hourOfMedia, result.groups, result.audioFramesFed, double(sink.bytes) / 1e6);
    std::printf("torvel mux:              %8.2f s  (%.0fx real time)\n", ours, hourOfMedia / ours);
    std::printf("ffmpeg -c copy -f mpegts: %8.2f s  (%.0fx real time)\n", theirs, hourOfMedia / theirs);
    std::printf("speed ratio (ffmpeg time / torvel time): %.2f\n", theirs / ours);
    return 0;
}
