// Parses a large transport stream through the decoder's systems layer (file
// input, packet manager, demultiplexer, elementary-stream managers, both
// streams drained by their own threads) and prints its speed beside
// `ffprobe -show_packets` on the same file.
//
//   strandel_ts_bench [stream.ts]
// Without a file it makes a 1 GB HDV-like stream (1440x1080 interlaced
// MPEG-2 at 25 Mbit/s with Layer II audio) in a private temporary folder and
// removes it afterwards.

#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/Mpeg2TsParser.h"
#include "bench/strandel-ts/BenchStream.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using strandelbench::benchRun;
using strandelbench::benchSeconds;

struct BenchCount {
    size_t units = 0;
    size_t bytes = 0;
};

} // namespace

int main(int argc, char** argv)
{
    std::string folder;
    std::string path;
    if (argc > 1) {
        path = argv[1];
    } else {
        folder = strandelbench::benchFolder("strandel-ts-bench");
        if (folder.empty())
            return 1;
        // About 1 GB at 25 Mbit/s.
        path = strandelbench::benchMakeStream(folder, 345);
        if (path.empty()) {
            fs::remove_all(folder);
            return 1;
        }
    }
    const double megabytes = static_cast<double>(fs::file_size(path)) / 1e6;
    std::printf("stream: %s (%.1f MB)\n", path.c_str(), megabytes);

    // Cold caches are not what is measured: both runs read the file once first.
    benchRun("cat '" + path + "' > /dev/null");

    BenchCount video, audio;
    auto started = std::chrono::steady_clock::now();
    {
        Mpeg2TsParser parser(false, path.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (parser.start() != 0) {
            std::fprintf(stderr, "parser did not start\n");
            return 1;
        }
        std::thread audioThread([&] {
            while (std::unique_ptr<AccessUnit> unit{parser.getNextAccessUnit(nullptr, Mpeg2TsParser::AUDIO_STREAM)}) {
                ++audio.units;
                audio.bytes += static_cast<size_t>(unit->numDataBytes);
            }
        });
        while (std::unique_ptr<AccessUnit> unit{parser.getNextAccessUnit(nullptr, Mpeg2TsParser::VIDEO_STREAM)}) {
            ++video.units;
            video.bytes += static_cast<size_t>(unit->numDataBytes);
        }
        audioThread.join();
    }
    const double ours = benchSeconds(started);

    started = std::chrono::steady_clock::now();
    bool probed = benchRun("ffprobe -v error -show_packets -of compact '" + path + "' > /dev/null");
    const double probe = benchSeconds(started);

    std::printf("Mpeg2TsParser: %zu video units (%.1f MB), %zu audio units, %.2f s, %.1f MB/s\n", video.units,
                static_cast<double>(video.bytes) / 1e6, audio.units, ours, megabytes / ours);
    if (probed)
        std::printf("ffprobe -show_packets: %.2f s, %.1f MB/s\n", probe, megabytes / probe);
    std::printf("ratio (Mpeg2TsParser / ffprobe): %.2f\n", probed ? (megabytes / ours) / (megabytes / probe) : 0.0);
    if (!folder.empty())
        fs::remove_all(folder);
    return 0;
}
