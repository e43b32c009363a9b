// A cross dissolve of 126 frames (5.04 s at 25 frames a second: transitions
// are made an even number of frames long) between two
// 10-second clips, rendered by the render queue one frame a step as the
// program does, in a DV-PAL project (into a raw DV file) and an HDV 1080i
// project (into a movie of the intermediate codec's JPEG pictures, with a
// sound track per clip). Beside it ffmpeg makes the same 126 frames from the
// same clips with xfade and acrossfade, into DV-PAL and into 1440x1080 JPEG
// pictures in a movie, once with its own threads and once held to one.
// Prints the median of the runs of each, as frames a second.
//
//   transition_render_bench [runs]   (5 runs by default)
#include "core/RKClip.h"
#include "core/RKProject.h"
#include "core/RKUndo.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKEffectRender.h"
#include "effects/RKTransitionSettings.h"
#include "effects/tests/RenderTestHost.h"
#include "platform/loom/foundation/LMBundle.h"
#include "testsupport/ToolRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using torvel::testsupport::RunTool;

constexpr int kClipFrames = 250, kTransitionFrames = 126;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One render of the dissolve in a fresh project of the format: seconds from
// the apply to the queue's end, or a negative number on failure.
double RenderOnce(std::uint8_t format, const fs::path& first, const fs::path& second)
{
    RenderTestServices services;
    RenderProject project(services, format);
    project.AppendFileClip(first, 0, kClipFrames, "First");
    project.AppendFileClip(second, 0, kClipFrames, "Second");
    LMBundle* bundle = LMBundle::bundleWithPath(TORVEL_PRISMFADE_BUNDLE);
    if (!bundle)
        return -1;
    std::unique_ptr<_PluginRec> dissolve = NewPluginRecord(bundle, 1, kRKPluginKindTransitionBetween);
    dissolve->itemType = kRKTransitionPluginItem;
    dissolve->menuName = LMMake<LMString>("Cross Dissolve");
    // The speed that makes the transition 126 frames long at 25 frames a second.
    gRKCurrentTransitionInfo.speed = (kTransitionFrames - 1) / 249.0f;
    const auto start = std::chrono::steady_clock::now();
    try {
        RKUndoSnapshot* step = RKRecordUndoStep(16);
        _RKClip* placeholder = RKApplyPluginToSelection(dissolve.get(), &RKGetProject()->timelineClips, nullptr, 1, 0,
                                                        0, false, step, false, false, true);
        // Like with like: as many frames as ffmpeg makes.
        if (!placeholder || RKGetClipDuration(placeholder) != kTransitionFrames) {
            std::fprintf(stderr, "the dissolve is not %d frames long\n", kTransitionFrames);
            return -1;
        }
        for (int i = 0; RKGetEffectRenderQueue() && i < 4 * kTransitionFrames; ++i)
            RKRenderEffectStep();
    } catch (const RKException& failure) {
        std::fprintf(stderr, "the render failed: %s\n", Describe(failure).c_str());
        return -1;
    }
    const double seconds = Seconds(start);
    if (RKGetEffectRenderQueue() || !services.failures.empty() || !services.alerts.empty()) {
        std::fprintf(stderr, "the render did not end well\n");
        return -1;
    }
    return seconds;
}

// ffmpeg's dissolve of the clips' overlap (the first clip's last 126 frames
// into the second's first 126) with their sound crossfaded, into output.
double FFmpegOnce(bool hdv, bool oneThread, const fs::path& first, const fs::path& second, const fs::path& output)
{
    // Both are pictures coded one by one: the seek goes straight to the
    // first clip's frame 124.
    const std::string frames = std::to_string(kTransitionFrames);
    const std::string length = std::to_string(kTransitionFrames / 25.0);
    const std::string from = std::to_string((kClipFrames - kTransitionFrames) / 25.0);
    // One thread: each decoder, the graph and the encoder.
    const std::string threads = oneThread ? "1" : "0";
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
    if (oneThread)
        arguments.insert(arguments.end(), {"-filter_complex_threads", "1"});
    arguments.insert(arguments.end(), {"-threads", threads, "-ss", from, "-t", length, "-i", first.string(), "-threads",
                                       threads, "-t", length, "-i", second.string(), "-threads", threads,
                                       "-filter_complex",
                                       "[0:v][1:v]xfade=transition=fade:duration=" + length + ":offset=0[v];" +
                                           "[0:a][1:a]acrossfade=d=" + length + "[s]",
                                       "-map", "[v]", "-map", "[s]", "-frames:v", frames});
    if (hdv)
        arguments.insert(arguments.end(), {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj422p", "-field_order", "tt",
                                           "-c:a", "pcm_s16le", "-f", "mov"});
    else
        arguments.insert(arguments.end(), {"-target", "pal-dv", "-f", "dv"});
    arguments.push_back(output.string());
    const auto start = std::chrono::steady_clock::now();
    const auto result = RunTool(arguments);
    const double seconds = Seconds(start);
    if (result.status != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", result.err.c_str());
        return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    torvel::testsupport::TempFolder folder("torvel-transition-bench");
    const fs::path dir = folder.path();
    struct Format {
        const char* name;
        std::uint8_t id;
        bool hdv;
    } formats[] = {{"DV-PAL", 2, false}, {"HDV 1080i", 10, true}};
    std::printf("%d-frame cross dissolve between two %d-frame clips, median of %d runs (frames a second)\n",
                kTransitionFrames, kClipFrames, runs);
    for (const Format& format : formats) {
        const fs::path first = dir / (format.hdv ? "first.mov" : "first.dv");
        const fs::path second = dir / (format.hdv ? "second.mov" : "second.dv");
        std::string failure;
        const bool made = format.hdv ? MakeHDVClipFile(first, true, kClipFrames, 440, "testsrc", &failure) &&
                                           MakeHDVClipFile(second, true, kClipFrames, 880, "smptebars", &failure)
                                     : MakeDVClipFile(first, true, kClipFrames, 440, "testsrc", &failure) &&
                                           MakeDVClipFile(second, true, kClipFrames, 880, "smptebars", &failure);
        if (!made) {
            std::fprintf(stderr, "ffmpeg could not make the clips: %s\n", failure.c_str());
            return 1;
        }
        std::vector<double> ours, theirs, theirsOne;
        for (int run = 0; run < runs; ++run) {
            ours.push_back(RenderOnce(format.id, first, second));
            theirs.push_back(FFmpegOnce(format.hdv, false, first, second, dir / (format.hdv ? "x.mov" : "x.dv")));
            theirsOne.push_back(FFmpegOnce(format.hdv, true, first, second, dir / (format.hdv ? "x.mov" : "x.dv")));
            if (ours.back() < 0 || theirs.back() < 0 || theirsOne.back() < 0)
                return 1;
        }
        const double a = kTransitionFrames / Median(ours), b = kTransitionFrames / Median(theirs),
                     c = kTransitionFrames / Median(theirsOne);
        std::printf("%-10s render queue %7.1f   ffmpeg xfade %7.1f (one thread %7.1f)   ours/ffmpeg %.2f (%.2f)\n",
                    format.name, a, b, c, a / b, a / c);
    }
    return 0;
}
