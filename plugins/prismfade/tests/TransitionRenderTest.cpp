// A Prismfade dissolve applied between two DV clips made by ffmpeg and
// rendered by the render queue one frame per step: the placeholder, the
// media file frame by frame, the rendered clip in the placeholder's place
// (also in the undo snapshot), and the file as ffprobe, ffmpeg and sox read
// it.
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"
#include "core/RKUndo.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKEffectFrames.h"
#include "effects/RKEffectRender.h"
#include "effects/RKTransitionSettings.h"
#include "effects/tests/RenderTestHost.h"
#include "platform/loom/foundation/LMBundle.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace torvel::testsupport;

std::unique_ptr<_PluginRec> DissolveRecord()
{
    LMBundle* bundle = LMBundle::bundleWithPath(TORVEL_PRISMFADE_BUNDLE);
    if (!bundle)
        return nullptr;
    auto record = NewPluginRecord(bundle, 1, kRKPluginKindTransitionBetween);
    record->itemType = kRKTransitionPluginItem;
    record->menuName = LMMake<LMString>("Cross Dissolve");
    return record;
}

// A number that follows a label in sox's stat report.
double SoxStat(const std::string& report, const std::string& label)
{
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(label, 0) == 0)
            return std::atof(line.substr(line.find(':') + 1).c_str());
    return -1;
}

TEST(TransitionRender, DissolveBetweenTwoClipsRendersIntoDVMedia)
{
    if (!ToolOnPath("ffmpeg") || !ToolOnPath("ffprobe") || !ToolOnPath("sox"))
        GTEST_SKIP() << "ffmpeg, ffprobe and sox check the rendered file";
    RenderTestServices services;
    RenderProject project(services, 1);
    std::string failure;
    const fs::path first = project.folder() / "first.dv";
    const fs::path second = project.folder() / "second.dv";
    ASSERT_TRUE(MakeDVClipFile(first, false, 60, 440, "testsrc", &failure)) << failure;
    ASSERT_TRUE(MakeDVClipFile(second, false, 60, 880, "smptebars", &failure)) << failure;
    _RKClip* a = project.AppendFileClip(first, 0, 60, "First");
    _RKClip* b = project.AppendFileClip(second, 0, 60, "Second");
    a->volume = 200;
    b->volume = 100;
    std::unique_ptr<_PluginRec> dissolve = DissolveRecord();
    ASSERT_NE(nullptr, dissolve);

    // 30 frames: the speed the dissolve turns into that length.
    gRKCurrentTransitionInfo.speed = 29.0f / 299;
    _RKProject* p = RKGetProject();
    RKUndoSnapshot* step = RKRecordUndoStep(16);
    _RKClip* placeholder = nullptr;
    try {
        placeholder = RKApplyPluginToSelection(dissolve.get(), &p->timelineClips, nullptr, 1, 0, 0, false, step, false,
                                               false, true);
    } catch (const RKException& failure) {
        FAIL() << Describe(failure);
    }
    ASSERT_NE(nullptr, placeholder);
    EXPECT_TRUE(placeholder->runtimeState.flags & kRKClipRendering);
    EXPECT_EQ(30, RKGetClipDuration(placeholder));
    EXPECT_EQ(3u, RKCountListItems(p->timelineClips));
    const std::uint64_t placeholderID = placeholder->uniqueID;
    RKEffectRecord* queued = RKGetEffectRenderQueue();
    ASSERT_NE(nullptr, queued);
    _RKClip* target = queued->renderState->clip;
    ASSERT_FALSE(fs::is_empty(services.mediaFolder)) << "the render's media file";
    const fs::path media = fs::directory_iterator(services.mediaFolder)->path();
    EXPECT_EQ(0u, media.filename().string().rfind("Cross Dissolve", 0)) << media;
    EXPECT_EQ(1, RKCountEffectRenders());
    // The user renames the placeholder meanwhile and moves its volume.
    RKSetClipName(LMString::stringWithUTF8String("Fade").get(), placeholder);
    placeholder->volume = 180;

    // One frame per step.
    for (int frame = 1; frame < 30; ++frame) {
        ASSERT_EQ(0, RKRenderEffectStep()) << frame;
        ASSERT_TRUE(services.failures.empty()) << Describe(services.failures[0]);
        ASSERT_EQ(queued, RKGetEffectRenderQueue());
        EXPECT_EQ(frame, queued->renderState->framesDone);
        EXPECT_EQ(frame, RKGetClipOutPoint(target));
        EXPECT_EQ(frame, RKGetClipRenderProgress(placeholderID));
    }
    ASSERT_EQ(0, RKRenderEffectStep());
    EXPECT_EQ(nullptr, RKGetEffectRenderQueue());
    EXPECT_TRUE(services.failures.empty());

    EXPECT_EQ(30u * 120000u, fs::file_size(media));
    // The rendered clip took the placeholder's place, its name and volume.
    ASSERT_EQ(3u, RKCountListItems(p->timelineClips));
    auto* rendered = static_cast<_RKClip*>(p->timelineClips->next);
    EXPECT_EQ(nullptr, RKFindClipByUniqueID(p->timelineClips, placeholderID));
    EXPECT_EQ(kRKTransitionClip, rendered->kind);
    EXPECT_FALSE(rendered->runtimeState.flags & kRKClipRendering);
    EXPECT_NE(nullptr, rendered->clipFileRef);
    EXPECT_EQ("Fade", rendered->name->utf8());
    EXPECT_EQ(180, rendered->volume);
    EXPECT_EQ(0, rendered->inPoint);
    EXPECT_EQ(30, rendered->outPoint);
    ASSERT_NE(nullptr, rendered->effect);
    EXPECT_EQ(nullptr, rendered->effect->renderState);
    EXPECT_NE(nullptr, rendered->replacedClips) << "the pieces it replaced, for taking it off";
    EXPECT_EQ(90, RKGetMovieLength(false));
    // The undo snapshot taken before the apply has no placeholder; an undo
    // puts the two clips back whole.
    std::uint8_t undone = 0;
    bool playHeadChanged = false;
    std::uint8_t kind = 0;
    RKUndoStep(&undone, &playHeadChanged, &kind);
    EXPECT_EQ(2u, RKCountListItems(p->timelineClips));
    EXPECT_EQ(120, RKGetMovieLength(false));

    const auto frames = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_read_frames,codec_name,width,height", "-of", "csv=p=0", media.string()});
    ASSERT_EQ(0, frames.status) << frames.err;
    EXPECT_EQ("dvvideo,720,480,30", Lines(frames.out).at(0));
    const auto decode = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", media.string(), "-f", "null", "-"});
    EXPECT_EQ(0, decode.status);
    // The demuxer remarks on the frames' time code packs; nothing fails to decode.
    EXPECT_EQ(std::string::npos, decode.err.find("rror")) << decode.err;
    // The mixed sound of the two clips' tones, with no gap.
    const fs::path sound = project.folder() / "sound.wav";
    const auto extract = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", media.string(), "-vn", "-ac", "1",
                                  sound.string()});
    ASSERT_EQ(0, extract.status) << extract.err;
    const auto stat = RunTool({"sox", sound.string(), "-n", "stat"});
    ASSERT_EQ(0, stat.status);
    const double seconds = SoxStat(stat.err, "Length (seconds)");
    EXPECT_NEAR(30 * 1001.0 / 30000, seconds, 0.002);
    EXPECT_GT(SoxStat(stat.err, "RMS     amplitude"), 0.05) << stat.err;
}

// What ffprobe says of a stream of a file, one entry per line ("-" when
// ffprobe fails).
std::vector<std::string> Probe(const fs::path& file, const char* stream, const char* entries, bool count = false)
{
    std::vector<std::string> arguments = {"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                          std::string("stream=") + entries, "-of", "default=nw=1:nk=1"};
    if (count)
        arguments.insert(arguments.begin() + 1, "-count_packets");
    arguments.push_back(file.string());
    const auto probe = RunTool(arguments);
    return probe.status == 0 ? Lines(probe.out) : std::vector<std::string>{"-"};
}

// The same dissolve in an HDV 1080i project (25 frames a second) between
// two movies ffmpeg made: the render goes into a movie of the intermediate
// codec, 1440 x 1080 pictures, one a step, and a sound track for each clip
// as long; its middle picture is the one ffmpeg's own cross fade of the
// same clips (interlaced, top field first) makes there, line for line.
TEST(TransitionRender, DissolveInAnHDVProjectRendersIntoAMovie)
{
    if (!ToolOnPath("ffmpeg") || !ToolOnPath("ffprobe"))
        GTEST_SKIP() << "ffmpeg and ffprobe make the clips and check the rendered file";
    RenderTestServices services;
    RenderProject project(services, 10);
    std::string failure;
    const fs::path first = project.folder() / "first.mov";
    const fs::path second = project.folder() / "second.mov";
    ASSERT_TRUE(MakeHDVClipFile(first, true, 60, 440, "testsrc", &failure)) << failure;
    ASSERT_TRUE(MakeHDVClipFile(second, true, 60, 880, "smptebars", &failure)) << failure;
    project.AppendFileClip(first, 0, 60, "First");
    project.AppendFileClip(second, 0, 60, "Second");
    std::unique_ptr<_PluginRec> dissolve = DissolveRecord();
    ASSERT_NE(nullptr, dissolve);

    // 30 frames: 1.2 seconds on the pane's slider at 25 frames a second.
    gRKCurrentTransitionInfo.speed = 29.0f / 249;
    _RKProject* p = RKGetProject();
    RKUndoSnapshot* step = RKRecordUndoStep(16);
    _RKClip* placeholder = nullptr;
    try {
        placeholder = RKApplyPluginToSelection(dissolve.get(), &p->timelineClips, nullptr, 1, 0, 0, false, step, false,
                                               false, true);
    } catch (const RKException& failure) {
        FAIL() << Describe(failure);
    }
    ASSERT_NE(nullptr, placeholder);
    const int frames = static_cast<int>(RKGetClipDuration(placeholder));
    ASSERT_EQ(30, frames);
    RKEffectRecord* queued = RKGetEffectRenderQueue();
    ASSERT_NE(nullptr, queued);
    for (int frame = 1; frame < frames; ++frame) {
        ASSERT_EQ(0, RKRenderEffectStep()) << frame;
        ASSERT_TRUE(services.failures.empty()) << Describe(services.failures[0]);
        ASSERT_TRUE(services.alerts.empty()) << services.alerts[0];
        ASSERT_EQ(queued, RKGetEffectRenderQueue());
        ASSERT_EQ(frame, queued->renderState->framesDone);
    }
    ASSERT_EQ(0, RKRenderEffectStep());
    EXPECT_EQ(nullptr, RKGetEffectRenderQueue());
    ASSERT_TRUE(services.failures.empty()) << Describe(services.failures[0]);
    ASSERT_TRUE(services.alerts.empty()) << services.alerts[0];
    auto* rendered = static_cast<_RKClip*>(p->timelineClips->next);
    EXPECT_EQ(kRKTransitionClip, rendered->kind);
    EXPECT_EQ(frames, rendered->outPoint - rendered->inPoint);
    ASSERT_EQ(1u, CountFiles(services.mediaFolder));
    const fs::path media = fs::directory_iterator(services.mediaFolder)->path();

    EXPECT_EQ((std::vector<std::string>{"twnc", "1440", "1080", std::to_string(frames)}),
              Probe(media, "v:0", "codec_tag_string,width,height,nb_read_packets", true));
    const std::vector<std::string> sound = Probe(media, "a", "duration");
    EXPECT_EQ(2u, sound.size());
    for (const std::string& seconds : sound)
        EXPECT_NEAR(frames / 25.0, std::atof(seconds.c_str()), 0.03) << "a sound track as long as the pictures";

    // The middle picture beside ffmpeg's cross fade over the clips' overlap
    // (the first clip's last frames and the second's first).
    const std::string offset = std::to_string((60 - frames) / 25.0), length = std::to_string(frames / 25.0);
    const auto compared = RunTool(
        {"ffmpeg", "-nostdin", "-v", "info", "-c:v", "mjpeg", "-i", media.string(), "-i", first.string(), "-i",
         second.string(), "-filter_complex",
         "[1:v][2:v]xfade=transition=fade:duration=" + length + ":offset=" + offset + ",select=eq(n\\," +
             std::to_string(60 - frames + frames / 2) + "),format=yuv422p[theirs];[0:v]select=eq(n\\," +
             std::to_string(frames / 2) + "),format=yuv422p[ours];[ours][theirs]psnr",
         "-frames:v", "1", "-f", "null", "-"});
    const auto at = compared.err.find("average:");
    ASSERT_NE(std::string::npos, at) << compared.err;
    EXPECT_GT(std::atof(compared.err.c_str() + at + 8), 30.0) << compared.err.substr(at, 80);
}

} // namespace
