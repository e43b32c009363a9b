// Sharing a 60-second DV-PAL movie (moving pictures and a stereo tone, the
// timeline movie of a one-clip project) as a movie file, the way the
// movie-file destination writes it: full quality in the DV-PAL format (a DV
// stream) and full quality in the MPEG-4 format (MPEG-4 video with AAC
// sound). Beside each, ffmpeg encodes the same source movie to the same
// codec, frame size, frame rate and bit rate as the program's file has (read
// back with ffprobe), with one thread as the program's encoder uses; the
// ratio is the program's time over ffmpeg's. The program's side also draws
// and mixes every frame through its movie model, which ffmpeg does not.
//
//   share_movie_bench [seconds]   (60 by default)
#include "media/KXKSMovie.h"
#include "media/KXMovieExport.h"
#include "media/tests/TimelineMovieDoubles.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/media/KSMovieStorage.h"
#include "testsupport/ProbeReport.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/TempFolder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using timelinetest::Scope;
using torvel::testsupport::Lines;
using torvel::testsupport::ProbeFields;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The first video and sound streams of a file as ffprobe reads them.
struct Streams {
    std::string videoCodec, width, height, rate, videoBitRate;
    std::string soundCodec, soundRate, channels, soundBitRate;
    std::string frames;
};

Streams Probe(const std::string& path)
{
    Streams s;
    auto out = RunTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                        "stream=codec_type,codec_name,width,height,r_frame_rate,bit_rate,sample_rate,channels,nb_read_packets",
                        "-of", "compact", path});
    for (const auto& line : Lines(out.out)) {
        auto f = ProbeFields(line);
        if (f["codec_type"] == "video" && s.videoCodec.empty()) {
            s.videoCodec = f["codec_name"];
            s.width = f["width"];
            s.height = f["height"];
            s.rate = f["r_frame_rate"];
            s.videoBitRate = f["bit_rate"];
            s.frames = f["nb_read_packets"];
        } else if (f["codec_type"] == "audio" && s.soundCodec.empty()) {
            s.soundCodec = f["codec_name"];
            s.soundRate = f["sample_rate"];
            s.channels = f["channels"];
            s.soundBitRate = f["bit_rate"];
        }
    }
    return s;
}

bool Numeric(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// One share: the program's write, then ffmpeg to the same settings.
bool Share(const char* kind, uint8_t format, const std::string& source, const std::string& target,
           const std::string& reference, Scope& scope)
{
    scope.SetFormat(format);
    Handle ref = KSNewPathDataRef(source.c_str());
    Movie movie = nullptr;
    const OSErr opened = NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType);
    DisposeHandle(ref);
    if (opened != noErr || !movie) {
        std::fprintf(stderr, "%s: the source movie does not open (%d)\n", kind, opened);
        return false;
    }
    // The timeline movie of a DV-PAL project runs at 2,500 units a second.
    SetMovieTimeScale(movie, 2500);
    bool cancelled = false;
    auto start = std::chrono::steady_clock::now();
    const int16_t status =
        KXKSMovie::writeMovie(movie, LMString::string(target).get(), true, false, kKXExportToDV, nullptr, &cancelled);
    const double program = Seconds(start);
    DisposeMovie(movie);
    if (status != noErr || cancelled) {
        std::fprintf(stderr, "%s: the program's write failed (%d)\n", kind, status);
        return false;
    }
    const Streams s = Probe(target);
    std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y", "-threads", "1", "-i", source, "-threads", "1",
                                        "-c:v", s.videoCodec == "dvvideo" ? "dvvideo" : s.videoCodec,
                                        "-s", s.width + "x" + s.height, "-r", s.rate};
    if (s.videoCodec != "dvvideo" && Numeric(s.videoBitRate))
        command.insert(command.end(), {"-b:v", s.videoBitRate});
    if (s.soundCodec.empty()) {
        command.push_back("-an");
    } else {
        command.insert(command.end(), {"-c:a", s.soundCodec, "-ar", s.soundRate, "-ac", s.channels});
        if (Numeric(s.soundBitRate) && s.soundCodec.rfind("pcm_", 0) != 0)
            command.insert(command.end(), {"-b:a", s.soundBitRate});
    }
    if (s.videoCodec == "dvvideo")
        command.insert(command.end(), {"-pix_fmt", "yuv420p", "-f", "dv"});
    command.push_back(reference);
    start = std::chrono::steady_clock::now();
    auto made = RunTool(command);
    const double plain = Seconds(start);
    if (made.status != 0) {
        std::fprintf(stderr, "%s: ffmpeg failed: %s\n", kind, made.err.c_str());
        return false;
    }
    std::printf("%-8s %s %sx%s at %s, %s frames, sound %s: program %7.2f s, ffmpeg %7.2f s, ratio %5.2f\n", kind,
                s.videoCodec.c_str(), s.width.c_str(), s.height.c_str(), s.rate.c_str(), s.frames.c_str(),
                s.soundCodec.empty() ? "none" : s.soundCodec.c_str(), program, plain, plain > 0 ? program / plain : 0.0);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: share_movie_bench [seconds]\n");
        return 2;
    }
    TempFolder folder("torvel-share-bench");
    const std::string source = folder / "source.mov";
    auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-f", "lavfi",
                         "-i", "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds), "-c:v", "dvvideo",
                         "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-ac", "2", source});
    if (made.status != 0) {
        std::fprintf(stderr, "ffmpeg could not make the source movie: %s\n", made.err.c_str());
        return 1;
    }
    std::printf("sharing %d s of DV-PAL as movie files (program: the movie writer; ffmpeg: the same settings)\n", seconds);
    Scope scope{2};
    bool ok = Share("DV", 2, source, folder / "shared.dv", folder / "plain.dv", scope);
    ok = Share("MPEG-4", 3, source, folder / "shared.mp4", folder / "plain.mp4", scope) && ok;
    return ok ? 0 : 1;
}
