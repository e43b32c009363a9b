// The whole encoder against ffmpeg's MPEG-2 encoder, like for like: the same
// 1440x1080 interlaced pictures (made once by ffmpeg's lavfi source and read
// by both sides from the same raw 4:2:2 file), the same constant rate,
// buffer, GOP (15 pictures, two B pictures, open), interlaced coding and
// thread count. Each side is timed over the encode alone; each stream's
// luma PSNR against the source comes from ffmpeg's psnr filter. The
// encoder's side runs the settings the HDV export uses (1080i: rate control
// mode 4, hierarchical search with field vectors and smoothing, the
// rate-distortion decision); ffmpeg's side runs mpeg2video with its default
// search and decision and -flags +ilme+ildct. The run is repeated with the
// process held to 2 processors, where real time is 29.97 (25 for 25 fps
// material) pictures a second.
//
//   encoder_bench [frames (300)] [lavfi source ("testsrc2")] [rate ("30000/1001")] [ours]
// ("ours" times the encoder alone, at the machine's own processor count, for profiling).

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/MPEG2Encoder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

namespace {

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

constexpr int kWidth = 1440, kHeight = 1080;
constexpr uint32_t kBitRate = 25000000;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 2;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor time (user and system) of this process or of its waited-for children.
double ProcessorSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Serves frames from the mapped raw file and keeps the stream in memory.
class FileClient : public M2V::MPEG2EncoderClient {
public:
    explicit FileClient(const uint8_t* frames) : frames(frames) {}
    int prepareFrame(uint32_t) override { return 0; }
    int getFrame(uint32_t frame, M2V::FrameDescriptor* d) override {
        d->pixels = frames + frame * kFrameBytes;
        d->rowBytes = 2 * kWidth;
        d->fieldCount = 2;
        d->progressiveFrame = 0;
        d->topFieldFirst = 1;
        return 0;
    }
    int releaseFrame(uint32_t) override { return 0; }
    int writeOutput(const M2V::OutputBlock* block) override {
        stream.insert(stream.end(), block->data, block->data + block->byteCount);
        return 0;
    }
    void log(int level, const char* format, ...) override {
        if (level > 1) return;
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(stderr, format, arguments);
        va_end(arguments);
    }
    const uint8_t* frames;
    std::vector<uint8_t> stream;
};

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Luma PSNR (the average over the pictures) of a stream against the raw source.
double LumaPsnr(const std::string& stream, const std::string& source, const std::string& rate) {
    const auto run = RunTool({"ffmpeg", "-nostdin", "-hide_banner", "-i", stream, "-f", "rawvideo", "-pix_fmt",
                              "uyvy422", "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", rate,
                              "-i", source, "-lavfi",
                              "[0:v]settb=1,setpts=N,format=yuv420p[a];[1:v]settb=1,setpts=N,format=yuv420p[b];[a][b]psnr",
                              "-f", "null", "-"});
    const size_t at = run.err.rfind("PSNR y:");
    return at == std::string::npos ? 0.0 : std::atof(run.err.c_str() + at + 7);
}

struct Side {
    double seconds = 0, processorSeconds = 0, psnr = 0, megabits = 0;
};

Side Ours(const uint8_t* frames, int count, const std::string& out, const std::string& source,
          const std::string& rate, uint32_t rateIndex, uint32_t gop) {
    FileClient client(frames);
    const double processorStart = ProcessorSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    {
        M2V::MPEG2Encoder encoder(&client);
        encoder.setStreamType(7);
        encoder.setAspectRatio(3);
        encoder.setFrameDimensions(kWidth, kHeight);
        encoder.setVideoFormat(16);
        encoder.setFrameRate(rateIndex);
        encoder.setProgressive(0);
        encoder.setGOP(gop, 3, 0, 1);
        encoder.setBitRate(kBitRate, kBitRate);
        encoder.setMotionEstimation(2, 2, 1);
        encoder.setFeatures(0x102);
        encoder.setRateControlMode(4);
        encoder.setQScaleMode(2);
        if (encoder.encode(count, M2V::kSinglePass, nullptr, nullptr) != 0) std::fprintf(stderr, "encode failed\n");
    }
    Side side;
    side.seconds = Seconds(start);
    side.processorSeconds = ProcessorSeconds(RUSAGE_SELF) - processorStart;
    WriteAll(out, client.stream);
    side.megabits = double(client.stream.size()) * 8 / 1e6;
    side.psnr = LumaPsnr(out, source, rate);
    return side;
}

Side Peer(int threads, int count, const std::string& out, const std::string& source, const std::string& rate,
          uint32_t gop) {
    const std::string bits = std::to_string(kBitRate);
    const double processorStart = ProcessorSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    const auto run = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s",
                              std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", rate, "-i", source,
                              "-frames:v", std::to_string(count), "-c:v", "mpeg2video", "-threads",
                              std::to_string(threads), "-b:v", bits, "-minrate", bits, "-maxrate", bits, "-bufsize",
                              "7340032", "-g", std::to_string(gop), "-bf", "2", "-flags", "+ilme+ildct", "-top", "1",
                              "-f", "mpeg2video", out});
    Side side;
    side.seconds = Seconds(start);
    side.processorSeconds = ProcessorSeconds(RUSAGE_CHILDREN) - processorStart;
    if (run.status != 0) std::fprintf(stderr, "ffmpeg failed: %s\n", run.err.c_str());
    struct stat info {};
    if (stat(out.c_str(), &info) == 0) side.megabits = double(info.st_size) * 8 / 1e6;
    side.psnr = LumaPsnr(out, source, rate);
    return side;
}

bool HoldToProcessors(int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    cpu_set_t held;
    CPU_ZERO(&held);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &set)) CPU_SET(cpu, &held), ++taken;
    return taken == count && sched_setaffinity(0, sizeof held, &held) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    const std::string lavfi = argc > 2 ? argv[2] : "testsrc2";
    const std::string rate = argc > 3 ? argv[3] : "30000/1001";
    const bool pal = rate == "25";
    const uint32_t rateIndex = pal ? 3 : 4, gop = pal ? 12 : 15;
    const double realTime = pal ? 25.0 : 30000.0 / 1001;
    TempFolder folder("torvel-encoder-bench");
    const std::string source = folder / "source.uyvy";
    const std::string spec = lavfi + "=size=1440x1080:rate=" + rate;
    if (RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", spec, "-frames:v",
                 std::to_string(frames), "-pix_fmt", "uyvy422", "-f", "rawvideo", source})
            .status != 0) {
        std::fprintf(stderr, "ffmpeg could not make the source pictures\n");
        return 1;
    }
    const int fd = open(source.c_str(), O_RDONLY);
    const size_t bytes = kFrameBytes * static_cast<size_t>(frames);
    void* mapped = fd >= 0 ? mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : MAP_FAILED;
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "cannot map the source pictures\n");
        return 1;
    }
    const auto* pictures = static_cast<const uint8_t*>(mapped);
    if (argc > 4 && std::string(argv[4]) == "ours") {
        const Side ours = Ours(pictures, frames, folder / "ours.m2v", source, rate, rateIndex, gop);
        std::printf("%.2f pictures a second, %.1f ms of processor time a picture, %.2f dB\n", frames / ours.seconds,
                    1000 * ours.processorSeconds / frames, ours.psnr);
        return 0;
    }

    std::printf("%d pictures of 1440x1080 interlaced (lavfi %s at %s), %u bit/s constant, GOP %u/3 open\n", frames,
                lavfi.c_str(), rate.c_str(), kBitRate, gop);
    std::printf("Frames a second (wall clock; the machine's load shows here) and processor milliseconds a picture\n"
                "(user and system time of all threads; load does not change it much):\n");
    std::printf("%-7s %9s %11s %7s | %9s %11s %7s | %8s %9s | %9s %11s\n", "threads", "ours fps", "ffmpeg fps",
                "ratio", "ours ms", "ffmpeg ms", "ratio", "ours dB", "ffmpeg dB", "ours Mb/s", "ffmpeg Mb/s");
    for (int threads : {8, 2}) {
        if (threads == 2 && !HoldToProcessors(2)) {
            std::printf("cannot hold the process to 2 processors\n");
            break;
        }
        const Side ours = Ours(pictures, frames, folder / "ours.m2v", source, rate, rateIndex, gop);
        const Side peer = Peer(threads, frames, folder / "peer.m2v", source, rate, gop);
        const double seconds = frames / realTime;
        std::printf("%-7d %9.2f %11.2f %7.2f | %9.1f %11.1f %7.2f | %8.2f %9.2f | %9.2f %11.2f\n", threads,
                    frames / ours.seconds, frames / peer.seconds, peer.seconds / ours.seconds,
                    1000 * ours.processorSeconds / frames, 1000 * peer.processorSeconds / frames,
                    peer.processorSeconds / ours.processorSeconds, ours.psnr, peer.psnr, ours.megabits / seconds,
                    peer.megabits / seconds);
        if (threads == 2)
            std::printf("on 2 processors the encoder runs at %.2f times real time (%.2f pictures a second needed)\n",
                        frames / ours.seconds / realTime, realTime);
    }
    munmap(mapped, bytes);
    close(fd);
    return 0;
}
