// The HDV capture path against the clock: a simulated camcorder sends an
// HDV-like transport stream over the simulated IEEE 1394 bus as fast as the
// receiver takes it, and the decoder with live input receives it (packet
// manager and its capture cache), parses it, decodes the MPEG-2 pictures
// and the Layer II sound, compresses the pictures with the Tweencode codec
// and writes the movie, as a capture does (no display). The time from the
// first packet sent to the movie finished gives the path's speed as a
// multiple of real time. Beside it, ffmpeg reads the same stream as a file
// and writes a movie of 4:2:2 JPEG frames at -q:v 2 with 16-bit big-endian
// PCM, the same kind of intermediate movie made with ffmpeg's own parts.
//
//   strandel_capture_bench [stream.ts]
// Without a file it makes 60 s of 1440x1080 interlaced MPEG-2 at 25 Mbit/s
// with Layer II audio in a private temporary folder and removes it after.
// Run it under `taskset -c 0,1` for two processors.

#include "bench/strandel-ts/BenchStream.h"
#include "platform/tapelink/SimulatedCamcorder.h"
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr unsigned kChannel = 63;

// Seconds the stream lasts, as ffprobe reads it; 0 when it cannot.
double streamSeconds(const std::string& path)
{
    const std::string command =
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%lf", &seconds) != 1)
            seconds = 0;
        ::pclose(pipe);
    }
    return seconds;
}

long movieFrames(const std::string& movie)
{
    const std::string command =
        "ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 '" + movie + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    long count = 0;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%ld", &count) != 1)
            count = 0;
        ::pclose(pipe);
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    using strandelbench::benchRun;
    using strandelbench::benchSeconds;
    const std::string folder = strandelbench::benchFolder("strandel-capture-bench");
    if (folder.empty())
        return 1;
    const std::string path = argc > 1 ? argv[1] : strandelbench::benchMakeStream(folder, 60);
    const double seconds = path.empty() ? 0 : streamSeconds(path);
    if (seconds <= 0) {
        fs::remove_all(folder);
        return 1;
    }
    std::printf("stream: %s (%.1f MB, %.2f s), %u processors\n", path.c_str(),
                static_cast<double>(fs::file_size(path)) / 1e6, seconds, std::thread::hardware_concurrency());
    benchRun("cat '" + path + "' > /dev/null");

    const std::string ours = folder + "/ours.mov";
    const std::string cache = folder + "/cache";
    fs::create_directories(cache);
    int result = -1;
    std::atomic<bool> ended{false};
    // The movie is finished when the decoder goes (its output closes the
    // writer): that is part of the path and of its time.
    auto decoder = std::make_unique<MP2Dec_AudioVideoDecoder>(eInputIsoch, eOutputMovie, eOutputMovie, 0, nullptr,
                                                              ours.c_str(), nullptr, nullptr, nullptr, cache.c_str(),
                                                              "HDVCache_", "m2t");
    std::thread capture([&] {
        result = decoder->Start();
        ended = true;
    });
    // The decoder listens once its input has started.
    for (int i = 0; i < 10000 && !ended && !Tapelink::SimulatedCamcorder::isListening(kChannel); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto started = std::chrono::steady_clock::now();
    double received = 0;
    {
        Tapelink::SimulatedCamcorder camcorder(kChannel);
        if (!ended && camcorder.playFile(path, 0)) {
            camcorder.waitUntilPlayed();
            camcorder.waitUntilReceived(600000);
            received = benchSeconds(started);
        }
        // The tape has ended: what was received is decoded and written.
        decoder->Stop();
    }
    capture.join();
    const int overruns = decoder->GetDCLOverrunCount();
    decoder.reset();
    const double oursSeconds = benchSeconds(started);
    const long oursFrames = movieFrames(ours);

    const std::string theirs = folder + "/ffmpeg.mov";
    const auto theirStart = std::chrono::steady_clock::now();
    const bool transcoded = benchRun("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + path +
                                     "' -c:v mjpeg -q:v 2 -pix_fmt yuvj422p -c:a pcm_s16be '" + theirs + "'");
    const double theirsSeconds = benchSeconds(theirStart);
    const long theirsFrames = transcoded ? movieFrames(theirs) : 0;

    std::printf("capture path to Tweencode movie (Start %d, overruns %d): %ld frames, received in %.2f s, "
                "written in %.2f s: %.2f x real time\n",
                result, overruns, oursFrames, received, oursSeconds, seconds / oursSeconds);
    if (transcoded)
        std::printf("ffmpeg file to -c:v mjpeg -q:v 2 (yuvj422p, pcm_s16be, mov): %ld frames, %.2f s: %.2f x real "
                    "time\n",
                    theirsFrames, theirsSeconds, seconds / theirsSeconds);
    fs::remove_all(folder);
    return 0;
}
