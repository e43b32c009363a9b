// The waveform of a long sound file: the cache's whole work against
// ffmpeg's showwavespic of the same file, in time and peak memory.
#include "audio/KXWaveCache.h"
#include "core/RKProject.h"
#include "platform/flint/FLMemory.h"
#include "platform/media/KSMovieStorage.h"
#include "shell/tests/FormatNamesDouble.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

// User plus system time, with microseconds scaled to seconds. The figure is a running total, so
// callers take a reading before and after and subtract.
double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Linux gives ru_maxrss in kilobytes, hence the division by 1024. It is a high-water mark that
// never falls, and for RUSAGE_CHILDREN it is the largest single child waited for, not a sum.
double PeakMegabytes(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss / 1024.0;
}

// The steady clock has no meaningful zero, so only differences between two readings count.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv)
{
    // An hour by default: 3600 s x 48,000 frames x 4 bytes is about 691 MB of sound.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3600;
    ShellTest::FormatNamesDouble names;
    RKGetProject()->videoStandard = 2; // PAL: 1920 sound frames a video frame
    TempFolder folder("torvel-wave-bench");
    const std::string sound = folder / "hour.aiff";
    std::printf("Waveform of %d s of 48 kHz 16-bit stereo\n", seconds);
    // Speech-like: a tone whose loudness swells and falls, with pauses.
    if (RunTool({"sox", "-q", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", sound, "synth",
                 std::to_string(seconds), "sine", "300", "tremolo", "0.3", "100"})
            .status != 0) {
        std::fprintf(stderr, "sox could not make the file\n");
        return 1;
    }
    // Read before the movie is opened, so that what the program already held can be taken off its
    // peak. The sox run is a child process and does not enter this figure.
    const double baseline = PeakMegabytes(RUSAGE_SELF);

    // Started before the file is opened, because ffmpeg's time below includes opening it too.
    double cpu = CpuSeconds(RUSAGE_SELF), wall = Now();
    Movie movie = nullptr;
    Handle ref = KSNewPathDataRef(sound.c_str());
    if (NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType) != noErr) {
        std::fprintf(stderr, "the file does not open\n");
        return 1;
    }
    // The movie does not take over the data reference, so the caller disposes of it once the movie
    // is open.
    DisposeHandle(ref);
    int32_t width = 0, height = 0;
    {
        // The block ends the cache's scope before the clocks are read, so letting go of it counts
        // as part of the work.
        auto cache = LMMake<KXWaveCache>(KXKSMovie::initWithMovie(movie).get(), nullptr, nullptr, nullptr);
        // No event loop runs here, so the bench calls idle itself until the low-resolution pass is
        // finished, and only then asks for the high-resolution one.
        while (!cache->getFinishedReadingLoRes())
            cache->idle();
        cache->forceWaveformHiRes();
        while (!cache->getDone())
            cache->idle();
        // The size is copied out because the cache goes out of scope with this block, and ffmpeg
        // is asked for a picture of the same size.
        width = cache->getImageHiRes()->pixelsWide();
        height = cache->getImageHiRes()->pixelsHigh();
    }
    const double oursCpu = CpuSeconds(RUSAGE_SELF) - cpu, oursWall = Now() - wall;
    const double oursPeak = PeakMegabytes(RUSAGE_SELF) - baseline;

    const std::string picture = folder / "ffmpeg.png";
    // The children's total already holds the sox run, so it is read again here and subtracted
    // afterwards.
    cpu = CpuSeconds(RUSAGE_CHILDREN);
    wall = Now();
    // The -threads 1 before the input holds ffmpeg's decoding to one thread, and -nostdin keeps it
    // from reading the terminal.
    const auto drawn = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-i", sound,
                                "-filter_complex", "showwavespic=s=" + std::to_string(width) + "x" + std::to_string(height),
                                "-frames:v", "1", picture});
    if (drawn.status != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", drawn.err.c_str());
        return 1;
    }
    const double theirsCpu = CpuSeconds(RUSAGE_CHILDREN) - cpu, theirsWall = Now() - wall;
    // This is the whole process's peak, while the cache's figure is growth over the baseline; the
    // printed labels say "peak" and "more at peak" accordingly.
    const double theirsPeak = PeakMegabytes(RUSAGE_CHILDREN);

    std::printf("  waveform cache (%d x %d)  %7.2f s CPU, %7.2f s wall, %7.1f MB more at peak\n", width, height,
                oursCpu, oursWall, oursPeak);
    std::printf("  ffmpeg showwavespic        %7.2f s CPU, %7.2f s wall, %7.1f MB peak\n", theirsCpu, theirsWall,
                theirsPeak);
    // Below 1 the cache used less: 2 s against 4 s prints 0.50.
    std::printf("  ratio ours / ffmpeg: CPU %.2f, wall %.2f, memory %.2f\n", oursCpu / theirsCpu, oursWall / theirsWall,
                oursPeak / theirsPeak);
    return 0;
}
