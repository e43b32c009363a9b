// The HDV encode against ffmpeg, from the same two files: a 1440x1080 25
// frames/s movie in the intermediate codec HDV material is kept in (ffmpeg's
// testsrc2 as full-range BT.709 4:2:2 JPEG frames tagged 'twnc', 100 time
// units a frame) and a 48 kHz stereo AIFF of a 1 kHz tone.
//
// Ours: the movie and the AIFF opened as movies, EncodeMovieToHDVStream for
// the 1080i 25 format (the movie rendered frame by frame, coded 4:2:0 at 25
// Mbit/s constant rate, GOP 12 with two B pictures, interlaced, the Layer II sound
// at 384 kbit/s, the HDV transport layout with its auxiliary packs) into a
// stream file. ffmpeg: the same two files through -pix_fmt yuv420p (the same
// 4:2:0 coding) -c:v mpeg2video -b:v 25M
// (constant rate, same buffer, GOP 12, two B pictures, interlaced coding)
// -c:a mp2 -b:a 384k -f mpegts into a stream file. Each side is timed over
// the whole run, decoding its input included, five times, and the median
// run is shown; each file's luma and chroma PSNR against the source movie
// come from ffmpeg's psnr filter.
//
//   torvel_hdvencode_bench [seconds (60)]

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hdvexport/export/HDVEncodeDriver.h"
#include "platform/flint/FLMemory.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

namespace {

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool Run(const std::vector<std::string>& argv) {
    const auto r = RunTool(argv);
    if (r.status != 0) std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
    return r.status == 0;
}

Movie OpenMovie(const std::string& path) {
    Handle ref = KSNewPathDataRef(path.c_str());
    Movie movie = nullptr;
    if (NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType) != noErr) movie = nullptr;
    DisposeHandle(ref);
    return movie;
}

// The mean Y', Cb and Cr PSNR of a stream file against the source, both
// timed from 0 (zeros when ffmpeg could not tell).
std::array<double, 3> MeanPsnr(const std::string& stream, const std::string& source) {
    const auto r = RunTool({"ffmpeg", "-nostdin", "-i", stream, "-c:v", "mjpeg", "-i", source, "-lavfi",
                            "[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a][b]psnr", "-f", "null", "-"});
    std::array<double, 3> psnr{};
    const char* keys[3] = {"PSNR y:", " u:", " v:"};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        at = r.err.find(keys[i], at);
        if (at == std::string::npos) return {};
        at += std::string(keys[i]).size();
        psnr[i] = std::atof(r.err.c_str() + at);
    }
    return psnr;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

constexpr int kRuns = 5;

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0) return 2;
    TempFolder folder("torvel-hdvencode-bench");
    const std::string source = folder / "source.mov", sound = folder / "HDVExportAudio.aiff";
    const std::string duration = std::to_string(seconds);
    std::printf("making %d s of 1440x1080 25 fps pictures and a 1 kHz tone...\n", seconds);
    if (!Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1440x1080:rate=25", "-t",
              duration, "-vf", "scale=out_color_matrix=bt709:out_range=full", "-c:v", "mjpeg", "-pix_fmt",
              "yuvj422p", "-q:v", "3", "-tag:v", "twnc", "-strict", "unofficial", "-video_track_timescale", "2500", source}) ||
        !Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "sine=frequency=1000:sample_rate=48000", "-ac", "2", "-t", duration, "-c:a", "pcm_s16be", sound}))
        return 1;

    Movie movie = OpenMovie(source), mixdown = OpenMovie(sound);
    if (!movie || !mixdown) {
        std::fprintf(stderr, "the source files do not open as movies\n");
        return 1;
    }
    SetMovieTimeScale(movie, 2500);
    const std::string ours = folder / "ours.m2t", peer = folder / "ffmpeg.ts";
    std::vector<double> ourRuns, peerRuns;
    for (int run = 0; run < kRuns; ++run) {
        auto start = std::chrono::steady_clock::now();
        const int32_t result = EncodeMovieToHDVStreamForFormat(10, movie, mixdown, ours.c_str(), nullptr, nullptr);
        ourRuns.push_back(Seconds(start));
        if (result != 0) {
            std::fprintf(stderr, "the HDV encode answered %d\n", result);
            DisposeMovie(movie);
            DisposeMovie(mixdown);
            return 1;
        }
        start = std::chrono::steady_clock::now();
        if (!Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-c:v", "mjpeg", "-i", source, "-i", sound, "-map", "0:v",
                  "-map", "1:a", "-pix_fmt", "yuv420p", "-c:v", "mpeg2video", "-b:v", "25M", "-minrate", "25M",
                  "-maxrate", "25M", "-bufsize", "7340032", "-g", "12", "-bf", "2", "-flags", "+ilme+ildct", "-top",
                  "1", "-c:a", "mp2", "-b:a", "384k", "-f", "mpegts", peer})) {
            DisposeMovie(movie);
            DisposeMovie(mixdown);
            return 1;
        }
        peerRuns.push_back(Seconds(start));
    }
    DisposeMovie(movie);
    DisposeMovie(mixdown);
    const double ourSeconds = Median(ourRuns), peerSeconds = Median(peerRuns);

    const double frames = seconds * 25.0;
    const std::array<double, 3> ourPsnr = MeanPsnr(ours, source), peerPsnr = MeanPsnr(peer, source);
    std::printf("median of %d runs\n", kRuns);
    std::printf("%-44s %8s %10s %8s %9s %9s %9s\n", "", "seconds", "pictures/s", "x real", "Y' dB", "Cb dB", "Cr dB");
    std::printf("%-44s %8.1f %10.1f %8.2f %9.2f %9.2f %9.2f\n", "ours (HDV 1080i25 transport stream)", ourSeconds,
                frames / ourSeconds, seconds / ourSeconds, ourPsnr[0], ourPsnr[1], ourPsnr[2]);
    std::printf("%-44s %8.1f %10.1f %8.2f %9.2f %9.2f %9.2f\n", "ffmpeg (mpeg2video 25M + mp2 384k, mpegts)",
                peerSeconds, frames / peerSeconds, seconds / peerSeconds, peerPsnr[0], peerPsnr[1], peerPsnr[2]);
    std::printf("speed ratio ours/ffmpeg: %.2f\n", peerSeconds / ourSeconds);
    return 0;
}
