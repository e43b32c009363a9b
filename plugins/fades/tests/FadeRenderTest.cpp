// The fade-in and the fade-out applied to a DV clip made by ffmpeg and
// rendered by the render queue: the rendered file starts black and ends on
// the clip's own frame (fade-in), or the other way round (fade-out), as
// ffmpeg's PSNR against the clip's frames tells.
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"
#include "core/RKUndo.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKEffectRender.h"
#include "effects/RKTransitionSettings.h"
#include "effects/tests/RenderTestHost.h"
#include "platform/loom/foundation/LMBundle.h"
#include "plugins/fades/FadeTransition.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace torvel::testsupport;

// ffmpeg's PSNR (dB, "inf" as 100) between frame n of one file and frame m
// of another, or of a black frame when other is empty.
double FramePSNR(const fs::path& file, int n, const fs::path& other, int m)
{
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "info", "-i", file.string()};
    std::string graph = "[0:v]select=eq(n\\," + std::to_string(n) + "),setpts=N[a];";
    if (other.empty()) {
        graph += "[a]split[a1][a2];[a2]drawbox=c=black:t=fill[b];[a1][b]psnr";
    } else {
        args.insert(args.end(), {"-i", other.string()});
        graph += "[1:v]select=eq(n\\," + std::to_string(m) + "),setpts=N[b];[a][b]psnr";
    }
    args.insert(args.end(), {"-lavfi", graph, "-f", "null", "-"});
    const auto run = RunTool(args);
    const std::size_t at = run.err.find("average:");
    if (run.status != 0 || at == std::string::npos)
        return -1;
    const std::string value = run.err.substr(at + 8, run.err.find(' ', at + 8) - at - 8);
    return value == "inf" ? 100 : std::atof(value.c_str());
}

TEST(FadeLevels, FadeInStartsBlackAndEndsOnTheClipAndFadeOutTheOtherWay)
{
    struct Case {
        short index;
        std::int32_t offset, count;
        float level;
    };
    for (const Case& c : {Case{kFadeInIndex, 0, 16, 0.0f}, Case{kFadeInIndex, 15, 16, 1.0f},
                          Case{kFadeOutIndex, 0, 16, 1.0f}, Case{kFadeOutIndex, 15, 16, 0.0f},
                          Case{kFadeInIndex, 0, 1, 1.0f}, Case{kFadeOutIndex, 0, 1, 0.0f},
                          Case{kFadeInIndex, 40, 16, 1.0f}})
        EXPECT_FLOAT_EQ(c.level, FadeLevel(c.index, c.offset, c.count)) << c.index << " " << c.offset;
}

TEST(FadeRender, FadesRenderFromAndToBlackIntoDVMedia)
{
    if (!ToolOnPath("ffmpeg") || !ToolOnPath("ffprobe"))
        GTEST_SKIP() << "ffmpeg and ffprobe check the rendered file";
    struct Case {
        short index;
        std::uint8_t kind;
        float speed;
        std::int16_t at;       // where in the list it goes
        int frames;            // the fade's length
        bool pal = false;      // a DV-PAL project: ten seconds are 250 frames
    };
    for (const Case& c : {Case{kFadeInIndex, kRKPluginKindTransitionAtStart, 0.05f, 0, 16},
                          Case{kFadeOutIndex, kRKPluginKindTransitionAtEnd, 0.2f, 1, 60},
                          Case{kFadeInIndex, kRKPluginKindTransitionAtStart, 29.0f / 249, 0, 30, true}}) {
        SCOPED_TRACE(c.index);
        RenderTestServices services;
        RenderProject project(services, c.pal ? 2 : 1);
        std::string failure;
        const fs::path clipFile = project.folder() / "clip.dv";
        ASSERT_TRUE(MakeDVClipFile(clipFile, c.pal, 90, 440, "smptebars", &failure)) << failure;
        project.AppendFileClip(clipFile, 0, 90, "Clip");
        LMBundle* bundle = LMBundle::bundleWithPath(TORVEL_FADES_BUNDLE);
        ASSERT_NE(nullptr, bundle);
        auto record = NewPluginRecord(bundle, c.index, c.kind);
        record->itemType = kRKTransitionPluginItem;
        record->menuName = LMMake<LMString>(c.index == kFadeInIndex ? "Fade In" : "Fade Out");
        gRKCurrentTransitionInfo.speed = c.speed;
        _RKProject* p = RKGetProject();
        RKUndoSnapshot* step = RKRecordUndoStep(16);
        _RKClip* placeholder = nullptr;
        try {
            placeholder = RKApplyPluginToSelection(record.get(), &p->timelineClips, nullptr, c.at, 0, 0, false, step,
                                                   false, false, true);
        } catch (const RKException& failure) {
            FAIL() << Describe(failure);
        }
        ASSERT_NE(nullptr, placeholder);
        EXPECT_EQ(c.frames, RKGetClipDuration(placeholder));
        EXPECT_EQ(2u, RKCountListItems(p->timelineClips));
        ASSERT_FALSE(fs::is_empty(services.mediaFolder));
        const fs::path media = fs::directory_iterator(services.mediaFolder)->path();
        for (int frame = 0; frame < c.frames && RKGetEffectRenderQueue(); ++frame) {
            ASSERT_EQ(0, RKRenderEffectStep()) << frame;
            ASSERT_TRUE(services.failures.empty()) << Describe(services.failures[0]);
        }
        EXPECT_EQ(nullptr, RKGetEffectRenderQueue());
        // The fade took the clip's frames it covers: the movie is as long as before.
        EXPECT_EQ(90, RKGetMovieLength(false));
        EXPECT_EQ(static_cast<std::uintmax_t>(c.frames) * (c.pal ? 144000u : 120000u), fs::file_size(media));
        // A fade-out's frames are the clip's last.
        const int first = c.index == kFadeInIndex ? 0 : 90 - c.frames;
        const int clipFrame = c.index == kFadeInIndex ? c.frames - 1 : first; // the whole frame's place in the clip
        const int blackFrame = c.index == kFadeInIndex ? 0 : c.frames - 1;
        const int wholeFrame = c.index == kFadeInIndex ? c.frames - 1 : 0;
        EXPECT_GT(FramePSNR(media, blackFrame, {}, 0), 35) << "the black end of the fade";
        EXPECT_LT(FramePSNR(media, wholeFrame, {}, 0), 20) << "the clip's end of the fade is not black";
        EXPECT_GT(FramePSNR(media, wholeFrame, clipFile, clipFrame), 30) << "the clip's end of the fade";
        // Half-way it is neither.
        const double middle = FramePSNR(media, c.frames / 2, clipFile, clipFrame + (c.index == kFadeInIndex ? 0 : c.frames / 2));
        EXPECT_LT(middle, 30);
    }
}

} // namespace
