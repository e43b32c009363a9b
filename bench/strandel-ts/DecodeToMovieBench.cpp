// Decodes an HDV-like transport stream into a Tweencode movie through the
// whole decoder (file input and parser, MPEG-2 pictures through Quickvane,
// Layer II sound, the Tweencode encoder and the movie writer; no display)
// and prints its speed beside ffmpeg transcoding the same stream into a
// movie of 4:2:2 JPEG frames at -q:v 2 with 16-bit big-endian PCM (demuxer,
// MPEG-2 decoder, scaler to 4:2:2, JPEG coder and movie muxer: the same work
// with ffmpeg's own parts and threading). Beside the speeds, each movie's
// Y', Cb and Cr PSNR against ffmpeg's plain decode of the stream (both in
// video-range 4:2:2, through ffmpeg's psnr filter) shows what each side's
// decode and 4:2:2 coding keep.
//
//   strandel_movie_bench [stream.ts]
// Without a file it makes 60 s of 1440x1080 interlaced MPEG-2 at 25 Mbit/s
// with Layer II audio in a private temporary folder and removes it after.

#include "bench/strandel-ts/BenchStream.h"
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// The mean Y', Cb and Cr PSNR of a movie of 4:2:2 JPEG frames against the
// stream's own decode; zeros when ffmpeg could not tell.
struct Psnr {
    double y = 0, cb = 0, cr = 0;
};
Psnr moviePsnr(const std::string& movie, const std::string& stream)
{
    const std::string command = "ffmpeg -hide_banner -nostdin -c:v mjpeg -i '" + movie + "' -i '" + stream +
                                "' -lavfi '[0:v]scale=in_range=pc:out_range=tv,format=yuv422p,setpts=PTS-STARTPTS[a];"
                                "[1:v]format=yuv422p,setpts=PTS-STARTPTS[b];[a][b]psnr' -f null - 2>&1";
    Psnr psnr;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return psnr;
    std::string text;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        text.append(chunk, n);
    ::pclose(pipe);
    const std::size_t at = text.find("PSNR y:");
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "PSNR y:%lf u:%lf v:%lf", &psnr.y, &psnr.cb, &psnr.cr) != 3)
        return Psnr{};
    return psnr;
}

} // namespace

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
    const Psnr oursPsnr = moviePsnr(ours, path);
    std::printf("against ffmpeg's decode of the stream (dB)      Y'      Cb      Cr\n");
    std::printf("  decoder's movie                          %7.2f %7.2f %7.2f\n", oursPsnr.y, oursPsnr.cb, oursPsnr.cr);
    if (transcoded) {
        const Psnr theirsPsnr = moviePsnr(theirs, path);
        std::printf("  ffmpeg's movie                           %7.2f %7.2f %7.2f\n", theirsPsnr.y, theirsPsnr.cb,
                    theirsPsnr.cr);
    }
    std::printf("ratio (decoder / ffmpeg, frames per second): %.2f\n",
                transcoded && theirsSeconds > 0 ? (oursFrames / oursSeconds) / (theirsFrames / theirsSeconds) : 0.0);
    fs::remove_all(folder);
    return 0;
}
