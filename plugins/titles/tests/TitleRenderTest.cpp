// A title of the Titles plug-in put over a clip of an HDV 1080i project and
// rendered by the render queue one frame per step into a movie, checked by
// ffprobe and against the clip's own pictures as ffmpeg decodes them.
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"
#include "core/RKUndo.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKEffectRender.h"
#include "effects/RKPluginCall.h"
#include "effects/RKTitleSettings.h"
#include "effects/tests/RenderTestHost.h"
#include "platform/loom/foundation/LMBundle.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace torvel::testsupport;

// The title's sound is the clip's, mixed under a progress panel into a
// file the render reopens by its path.
using TitleServices = MixingRenderServices;

// Picture n of a movie as 8-bit grey at the display size, 1920 x 1080,
// by way of its colours: the intermediate codec keeps high-definition
// pictures in the BT.709 matrix, which ffmpeg's JPEG decoder does not
// assume; empty when ffmpeg fails.
std::string GreyPicture(const fs::path& movie, int n, bool intermediate)
{
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-v", "error"};
    if (intermediate)
        arguments.insert(arguments.end(), {"-c:v", "mjpeg"});
    const std::string matrix = intermediate ? ":in_color_matrix=bt709" : "";
    arguments.insert(arguments.end(), {"-i", movie.string(), "-vf",
                                       "select=eq(n\\," + std::to_string(n) + "),scale=1920:1080" + matrix +
                                           ",format=rgb24,format=gray",
                                       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    const auto result = RunTool(arguments);
    if (result.status != 0 || result.out.size() != 1920u * 1080u)
        ADD_FAILURE() << "picture " << n << " of " << movie << ": " << result.out.size() << " bytes " << result.err;
    return result.status == 0 && result.out.size() == 1920u * 1080u ? result.out : std::string();
}

TEST(TitleRender, ATitleOverAnHDVClipRendersIntoAMovieWithItsText)
{
    if (!ToolOnPath("ffmpeg") || !ToolOnPath("ffprobe"))
        GTEST_SKIP() << "ffmpeg and ffprobe make the clip and check the rendered file";
    // The current title settings live for this test only.
    struct DisposeTitleSettings {
        ~DisposeTitleSettings()
        {
            RKDisposeTitleInfo(gRKCurrentTitleInfo);
            gRKCurrentTitleInfo = nullptr;
        }
    } disposeTitleSettings;
    TitleServices services;
    RenderProject project(services, 10);
    std::string failure;
    const fs::path source = project.folder() / "clip.mov";
    ASSERT_TRUE(MakeHDVClipFile(source, true, 150, 440, "smptebars", &failure)) << failure;
    project.AppendFileClip(source, 0, 150, "Clip");
    LMBundle* bundle = LMBundle::bundleWithPath(TORVEL_TITLES_BUNDLE);
    ASSERT_NE(nullptr, bundle);
    auto title = NewPluginRecord(bundle, 2, kRKPluginKindTitle); // Centered Title
    title->itemType = kRKTitlePluginItem;
    title->menuName = LMMake<LMString>("Centered Title");
    _RKPluginTitleInfo* settings = RKGetCurrentTitleInfo();
    RKSetTitlePairStrings(&settings->pairs[0], "HIGH DEFINITION", "TITLE");
    settings->overBlack = 0;
    settings->speed = 0; // the shortest title this style makes
    // No point picked in the pane's preview: the title stands in the middle.
    _PluginParams* shared = RKGetPluginParamsTemplate();
    const float picked[2] = {shared->pointX, shared->pointY};
    shared->pointX = shared->pointY = -1;
    struct RestorePoint {
        _PluginParams* shared;
        float x, y;
        ~RestorePoint() { shared->pointX = x, shared->pointY = y; }
    } restorePoint{shared, picked[0], picked[1]};

    _RKProject* p = RKGetProject();
    RKUndoSnapshot* step = RKRecordUndoStep(16);
    _RKClip* placeholder = nullptr;
    try {
        placeholder = RKApplyPluginToSelection(title.get(), &p->timelineClips, nullptr, 0, 0, 0, false, step, false,
                                               false, true);
    } catch (const RKException& failure) {
        FAIL() << Describe(failure);
    }
    ASSERT_NE(nullptr, placeholder);
    const std::int64_t frames = RKGetClipDuration(placeholder);
    ASSERT_GT(frames, 10);
    ASSERT_LE(frames, 150);
    int steps = 0;
    while (RKGetEffectRenderQueue() && steps < 400) {
        ASSERT_EQ(0, RKRenderEffectStep());
        ASSERT_TRUE(services.failures.empty()) << Describe(services.failures[0]);
        ++steps;
    }
    EXPECT_EQ(frames, steps) << "one frame a step";
    ASSERT_EQ(nullptr, RKGetEffectRenderQueue());
    ASSERT_TRUE(services.alerts.empty()) << services.alerts[0];
    ASSERT_EQ(1u, CountFiles(services.mediaFolder));
    const fs::path media = fs::directory_iterator(services.mediaFolder)->path();

    const auto probe = RunTool({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_tag_string,width,height,nb_read_packets", "-of", "default=nw=1:nk=1",
                                media.string()});
    // A title is drawn with square pixels, at the display size.
    EXPECT_EQ((std::vector<std::string>{"twnc", "1920", "1080", std::to_string(frames)}), Lines(probe.out))
        << probe.err;
    const auto sound = RunTool({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=duration",
                                "-of", "default=nw=1:nk=1", media.string()});
    ASSERT_FALSE(Lines(sound.out).empty()) << "the clip's sound under the title";
    EXPECT_NEAR(frames / 25.0, std::atof(Lines(sound.out)[0].c_str()), 0.05);

    // The middle picture is the clip's picture (as ffmpeg decodes and
    // widens it) with light text over a small part of it.
    const int middle = static_cast<int>(frames / 2);
    const std::string ours = GreyPicture(media, middle, true);
    const std::string clip = GreyPicture(source, middle, false);
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(clip.empty());
    std::size_t same = 0, text = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const int a = static_cast<unsigned char>(ours[i]), b = static_cast<unsigned char>(clip[i]);
        same += std::abs(a - b) <= 12;
        text += a > 200 && a - b > 40;
    }
    EXPECT_GT(same, ours.size() * 9 / 10) << "most of the picture is the clip's";
    EXPECT_GT(text, ours.size() / 500) << "the title's light text";
}

} // namespace
