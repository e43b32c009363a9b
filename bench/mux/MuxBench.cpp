// Five minutes of 25 Mbit/s MPEG-2 video and 384 kbit/s Layer II audio,
// multiplexed into a transport stream by ours and by ffmpeg, doing the same
// work on the same files:
//
// - Both read the same two elementary-stream files from disk (from the page
//   cache after the first round) and write their transport stream to a file
//   in the same temporary folder.
// - Ours reads each file in 4 MiB blocks, cuts the video at start codes into
//   picture groups and the audio into frames, and runs the 1080i HDV layout
//   (PAT, PMT, SIT, PCR, the auxiliary audio and video packs and both
//   decoder-buffer models) one group per call, as the encoder's multiplexing
//   client does.
// - ffmpeg (`-c copy -f mpegts`) runs its raw MPEG video and MP2 demuxers,
//   its MPEG video parser to find the pictures, and its transport-stream
//   muxer (PAT, PMT, PCR), as one process.
//
// Each side runs three times, alternating; the best wall and CPU times are
// printed with both output sizes and the ratio. The elementary streams are
// made at start-up by ffmpeg: a two-second stretch of video repeated to the
// length, and the audio coded at full length.

#include "hdvexport/mux/tests/ElementaryStreamFeeder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using torvel::mux::testing::AudioFrames;
using torvel::mux::testing::lastGroupStart;
using torvel::mux::testing::Layout;
using torvel::mux::testing::MultiplexerFeeder;
using torvel::mux::testing::PictureGroup;
using torvel::mux::testing::readWholeFile;
using torvel::mux::testing::splitLayer2Frames;
using torvel::mux::testing::splitVideoGroups;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

constexpr int kStretchFrames = 60;  // two seconds at 29.97 Hz, four groups of 15
constexpr int kSeconds = 300;
constexpr int kRepeats = (kSeconds * 30000 / 1001 + kStretchFrames - 1) / kStretchFrames;
constexpr size_t kBlock = size_t{4} << 20;

struct File {
    std::FILE* f = nullptr;
    explicit File(const std::string& path, const char* how) : f(std::fopen(path.c_str(), how)) {}
    ~File() {
        if (f) std::fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

// Reads a file block by block and hands out the whole units the bytes read
// so far hold; the units point into the buffer, which moves only when every
// unit handed out has been used.
class BlockReader {
public:
    explicit BlockReader(const std::string& path) : file(path, "rb") {
        if (!file.f) throw std::runtime_error("cannot open " + path);
    }
    // Appends the next block; false at the end of the file. `used` bytes at
    // the front are dropped first.
    bool refill(size_t used) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
        const size_t had = buffer.size();
        buffer.resize(had + kBlock);
        const size_t got = std::fread(buffer.data() + had, 1, kBlock, file.f);
        buffer.resize(had + got);
        return got > 0;
    }
    std::vector<uint8_t> buffer;

private:
    File file;
};

class VideoGroupReader {
public:
    explicit VideoGroupReader(const std::string& path) : reader(path) {}
    // The next group, or null at the end.
    const PictureGroup* next() {
        while (nextReady == ready.size()) {
            if (ended) return nullptr;
            ended = !reader.refill(cut);
            cut = ended ? reader.buffer.size() : lastGroupStart(reader.buffer.data(), reader.buffer.size());
            ready = splitVideoGroups(reader.buffer.data(), cut);
            nextReady = 0;
        }
        return &ready[nextReady++];
    }

private:
    BlockReader reader;
    std::vector<PictureGroup> ready;
    size_t nextReady = 0;
    size_t cut = 0;
    bool ended = false;
};

class AudioFrameReader {
public:
    explicit AudioFrameReader(const std::string& path) : reader(path) { fill(); }
    // Up to n frames into data and sizes (cleared first); fewer at the end.
    // They stay valid until the next take.
    void take(int32_t n, std::vector<const uint8_t*>& data, std::vector<int32_t>& sizes) {
        data.clear();
        sizes.clear();
        if (frames.sizes.size() - at < static_cast<size_t>(n)) fill();
        for (int32_t i = 0; i < n && at < frames.sizes.size(); ++i, ++at) {
            data.push_back(frames.data[at]);
            sizes.push_back(frames.sizes[at]);
        }
    }
    const AudioFrames& format() const { return frames; }

private:
    // Reads on, keeping the frames not handed out yet.
    void fill() {
        if (ended) return;
        const size_t used = at < frames.sizes.size()
                                ? static_cast<size_t>(frames.data[at] - reader.buffer.data())
                                : frames.bytes;
        ended = !reader.refill(used);
        frames = splitLayer2Frames(reader.buffer.data(), reader.buffer.size());
        at = 0;
    }
    BlockReader reader;
    AudioFrames frames;
    size_t at = 0;
    bool ended = false;
};

struct Run {
    double wall = 1e30;
    double cpu = 1e30;
    uintmax_t bytes = 0;
};

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Body>
void Time(Run& best, int who, Body&& body) {
    const double cpuStart = CpuSeconds(who);
    const auto start = std::chrono::steady_clock::now();
    body();
    best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    best.cpu = std::min(best.cpu, CpuSeconds(who) - cpuStart);
}

void MultiplexOurs(const std::string& video, const std::string& audio, const std::string& out) {
    VideoGroupReader groups(video);
    AudioFrameReader frames(audio);
    File sink(out, "wb");
    if (!sink.f) throw std::runtime_error("cannot write " + out);
    std::setvbuf(sink.f, nullptr, _IOFBF, kBlock);
    const PictureGroup* group = groups.next();
    if (!group) throw std::runtime_error("no picture groups in " + video);
    MultiplexerFeeder feeder(Layout::Transport4, *group, frames.format().sampleRate, frames.format().bitRate,
                             true);
    std::vector<const uint8_t*> audioData;
    std::vector<int32_t> audioSizes;
    for (; group; group = groups.next()) {
        frames.take(feeder.audioFramesNeeded(static_cast<int32_t>(group->sizes.size())), audioData, audioSizes);
        const int32_t n = feeder.feed(*group, audioData, audioSizes);
        std::fwrite(feeder.output(), 1, static_cast<size_t>(n), sink.f);
    }
    while (const int32_t n = feeder.drainOnce()) std::fwrite(feeder.output(), 1, static_cast<size_t>(n), sink.f);
}

bool MakeStreams(const TempFolder& folder, const std::string& video, const std::string& audio) {
    const std::string stretch = folder / "stretch.m2v";
    const auto made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc2=size=1440x1080:rate=30000/1001", "-frames:v", std::to_string(kStretchFrames),
                               "-c:v", "mpeg2video", "-profile:v", "4", "-level:v", "6", "-flags", "+ildct+ilme", "-b:v",
                               "25M", "-minrate", "25M", "-maxrate", "25M", "-bufsize", "7340032", "-g", "15", "-bf", "2",
                               "-f", "mpeg2video", stretch});
    if (made.status != 0) return false;
    // The stretch repeated, with one sequence end code at the very end.
    std::vector<uint8_t> bytes = readWholeFile(stretch);
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
    if (bytes.size() >= 4 && std::memcmp(bytes.data() + bytes.size() - 4, kEnd, 4) == 0) bytes.resize(bytes.size() - 4);
    File out(video, "wb");
    if (!out.f) return false;
    for (int i = 0; i < kRepeats; ++i) std::fwrite(bytes.data(), 1, bytes.size(), out.f);
    std::fwrite(kEnd, 1, 4, out.f);
    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000", "-ac", "2", "-t", std::to_string(kSeconds + 1), "-c:a", "mp2",
                    "-b:a", "384k", "-f", "mp2", audio})
               .status == 0;
}

}  // namespace

int main() {
    try {
        const TempFolder folder("torvel-mux-bench");
        const std::string video = folder / "video.m2v", audio = folder / "audio.mp2";
        const std::string ours = folder / "ours.ts", theirs = folder / "ffmpeg.ts";
        if (!MakeStreams(folder, video, audio)) {
            std::fprintf(stderr, "cannot make the elementary streams with ffmpeg\n");
            return 1;
        }
        Run our, their;
        for (int round = 0; round < 3; ++round) {
            Time(our, RUSAGE_SELF, [&] { MultiplexOurs(video, audio, ours); });
            our.bytes = fs::file_size(ours);
            fs::remove(ours);
            bool ok = true;
            Time(their, RUSAGE_CHILDREN, [&] {
                ok = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-fflags", "+genpts", "-r", "30000/1001", "-f",
                              "mpegvideo", "-i", video, "-i", audio, "-map", "0:v", "-map", "1:a", "-c", "copy", "-f",
                              "mpegts", theirs})
                         .status == 0;
            });
            if (!ok) {
                std::fprintf(stderr, "ffmpeg failed\n");
                return 1;
            }
            their.bytes = fs::file_size(theirs);
            fs::remove(theirs);
        }
        std::printf("%d s of 25 Mbit/s video and 384 kbit/s audio (%.1f MB of elementary streams) read from disk and\n"
                    "multiplexed into a transport-stream file, best of three runs each\n",
                    kSeconds, double(fs::file_size(video) + fs::file_size(audio)) / 1e6);
        std::printf("  torvel (1080i HDV layout):  %7.2f s wall  %7.2f s CPU  %8.1f MB out\n", our.wall, our.cpu,
                    double(our.bytes) / 1e6);
        std::printf("  ffmpeg -c copy -f mpegts:   %7.2f s wall  %7.2f s CPU  %8.1f MB out\n", their.wall, their.cpu,
                    double(their.bytes) / 1e6);
        std::printf("  speed ratio (ffmpeg time / torvel time): %.2f wall, %.2f CPU\n", their.wall / our.wall,
                    their.cpu / our.cpu);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
