// Decodes an HDV-like transport stream into a Tweencode movie through the
// whole decoder (file input and parser, MPEG-2 pictures through Quickvane,
// Layer II sound, the Tweencode encoder and the movie writer; no display)
// and prints its speed beside ffmpeg transcoding the same stream into a
// movie of 4:2:2 JPEG frames at -q:v 2 with 16-bit big-endian PCM (demuxer,
// MPEG-2 decoder, scaler to 4:2:2, JPEG coder and movie muxer: the same work
// with ffmpeg's own parts and threading).
//
//   strandel_movie_bench [stream.ts]
// Without a file it makes 60 s of 1440x1080 interlaced MPEG-2 at 25 Mbit/s
// with Layer II audio in a private temporary folder and removes it after.

#include "bench/strandel-ts/BenchStream.h"
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    using strandelbench::benchRun;
    using strandelbench::benchSeconds;
    const std::string folder = strandelbench::benchFolder("strandel-movie-bench");
    if (folder.empty())
        return 1;
    const std::string path = argc > 1 ? argv[1] : strandelbench::benchMakeStream(folder, 60);
    if (path.empty()) {
        fs::remove_all(folder);
        return 1;
    }
    std::printf("stream: %s (%.1f MB)\n", path.c_str(), static_cast<double>(fs::file_size(path)) / 1e6);
    benchRun("cat '" + path + "' > /dev/null");
    auto frames = [](const std::string& movie) {
        std::string command = "ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 '" + movie +
                              "'";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        long count = 0;
        if (pipe) {
            if (std::fscanf(pipe, "%ld", &count) != 1)
                count = 0;
            ::pclose(pipe);
        }
        return count;
    };

    const std::string ours = folder + "/ours.mov";
    auto started = std::chrono::steady_clock::now();
    int result = 0;
    {
        MP2Dec_AudioVideoDecoder decoder(eInputFile, eOutputMovie, eOutputMovie, 0, path.c_str(), ours.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        result = decoder.Start();
    }
    const double oursSeconds = benchSeconds(started);
    const long oursFrames = frames(ours);

    const std::string theirs = folder + "/ffmpeg.mov";
    started = std::chrono::steady_clock::now();
    const bool transcoded = benchRun("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + path +
                                     "' -c:v mjpeg -q:v 2 -pix_fmt yuvj422p -c:a pcm_s16be '" + theirs + "'");
    const double theirsSeconds = benchSeconds(started);
    const long theirsFrames = transcoded ? frames(theirs) : 0;

    std::printf("decoder to Tweencode movie (Start %d): %ld frames, %.2f s, %.1f frames/s, %.1f MB\n", result,
                oursFrames, oursSeconds, oursFrames / oursSeconds, static_cast<double>(fs::file_size(ours)) / 1e6);
    if (transcoded)
        std::printf("ffmpeg -c:v mjpeg -q:v 2 (yuvj422p, pcm_s16be, mov): %ld frames, %.2f s, %.1f frames/s, %.1f MB\n",
                    theirsFrames, theirsSeconds, theirsFrames / theirsSeconds,
                    static_cast<double>(fs::file_size(theirs)) / 1e6);
    std::printf("ratio (decoder / ffmpeg, frames per second): %.2f\n",
                transcoded && theirsSeconds > 0 ? (oursFrames / oursSeconds) / (theirsFrames / theirsSeconds) : 0.0);
    fs::remove_all(folder);
    return 0;
}
