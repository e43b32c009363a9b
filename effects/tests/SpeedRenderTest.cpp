// Single-field re-renders of DV clips made by ffmpeg: which clips need one,
// a reversed clip shifted by a field into a file one frame longer than the
// clip, and failing renders that give back everything they held.
#include "core/RKClip.h"
#include "core/RKProject.h"
#include "effects/RKSpeedRender.h"
#include "effects/tests/RenderTestHost.h"
#include "media/KXVideoFactory.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each test gets its own instance, and so its own media folder, project and source clip, and no
// test sees files rendered by another.
class SpeedRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KXVideoFactory::reconfigure();
        std::string failure;
        // All tests rely on this file being 100 frames long. A fatal failure in SetUp makes gtest
        // skip the test body, so no test runs against a missing clip.
        ASSERT_TRUE(MakeDVClipFile(source, false, 100, 440, "testsrc", &failure)) << failure;
    }
    std::size_t MediaFiles() const { return CountFiles(services.mediaFolder); }

    // The order of these three members matters: project is built from services and source from
    // project.folder(), and members are initialised in the order they are declared.
    RenderTestServices services;
    RenderProject project{services, 1};
    fs::path source = project.folder() / "source.dv";
};

TEST_F(SpeedRenderTest, WhichClipsNeedARender)
{
    _RKClip* clip = project.AppendFileClip(source, 0, 100, "A");
    struct Case {
        float speed;
        bool reversed;
        uint32_t flags;
        bool needs;
    };
    // A negative speed or the reverse flag asks for a render, and kRKClipSingleFieldRendered says
    // it has already been done. kRKClipNeedsFwdRerender asks for one even on a plain forward clip,
    // while a positive slow speed such as 0.5 asks for none.
    for (const Case& c : {Case{0, false, 0, false}, Case{-0.5f, false, 0, true},
                          Case{-0.5f, false, kRKClipSingleFieldRendered, false}, Case{0, true, 0, true},
                          Case{0, true, kRKClipSingleFieldRendered, false}, Case{0, false, kRKClipNeedsFwdRerender, true},
                          Case{0.5f, false, 0, false}}) {
        clip->clipSpeed = c.speed;
        clip->reverseDirection = c.reversed;
        clip->clipFlags = c.flags;
        EXPECT_EQ(c.needs, RKClipNeedsSpeedRender(clip)) << c.speed << " " << c.reversed << " " << c.flags;
    }
    clip->clipSpeed = 0;
    clip->reverseDirection = 1;
    clip->clipFlags = 0;
    double total = 0;
    // The count and the running total are separate results: one clip is waiting, and its 100
    // frames are added to total.
    EXPECT_EQ(1, RKCountClipsToRender(RKGetProject(), &total, false));
    EXPECT_EQ(100.0, total);
}

TEST_F(SpeedRenderTest, AReversedClipIsShiftedByAFieldIntoOneFrameMore)
{
    _RKClip* clip = project.AppendFileClip(source, 0, 100, "A");
    clip->reverseDirection = 1;
    double done = 0;
    double fraction = 0;
    int calls = 0;
    // The progress function runs once for each of the clip's 100 frames. The second argument is
    // the total that fraction is measured against, so passing 100 makes it end at exactly 1.0.
    _RKClip* made = RKRenderSpeedClip(clip, 100, &done, &fraction, [&](const char*, double) {
        ++calls;
        return true;
    });
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(100, calls);
    EXPECT_DOUBLE_EQ(1.0, fraction);
    EXPECT_EQ(100, RKGetClipDuration(made));
    EXPECT_TRUE(made->clipFlags & kRKClipSingleFieldRendered);
    EXPECT_FALSE(made->runtimeState.flags & kRKClipRendering);
    std::string path;
    // This keeps the last path it meets, which is enough because the render is the only file in
    // the media folder.
    for (const auto& entry : fs::directory_iterator(services.mediaFolder))
        path = entry.path().string();
    std::error_code error;
    // An NTSC DV frame takes 120000 bytes, so 101 frames make 12120000. Moving by one field makes
    // 100 frames touch 101, while the clip itself still reports a duration of 100.
    EXPECT_EQ(101u * 120000u, fs::file_size(path, error));
    const auto probe = torvel::testsupport::RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams",
                                                     "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                                                     "csv=p=0", path});
    // Only the leading digits are compared, which drops the line end after ffprobe's count.
    EXPECT_EQ("101", probe.out.substr(0, probe.out.find_first_not_of("0123456789"))) << probe.err;
    DisposeClip(made);
}

// Renders that fail half-way give back their sound output, stream and file:
// after more failures than there are sound outputs a good one still works.
TEST_F(SpeedRenderTest, FailedRendersFreeWhatTheyHeldAndDeleteTheirFile)
{
    _RKClip* broken = project.AppendFileClip(source, 0, 100, "broken");
    broken->reverseDirection = 1;
    // The range is 40 frames long, but the file holds only frames 95 to 99 of it.
    broken->inPoint = 95;
    broken->outPoint = 135; // frames past the file's end cannot be read
    for (int i = 0; i < 21; ++i) {
        try {
            RKRenderSpeedClip(broken, 0, nullptr, nullptr, nullptr);
            ADD_FAILURE() << "render " << i << " of a clip past its file succeeded";
        } catch (const RKException& failure) {
            EXPECT_EQ(static_cast<int>(kRKBadArgumentFailure), static_cast<int>(failure.failureMode));
        }
        // The count is taken in every round, so a leftover file is reported with the render that
        // left it.
        EXPECT_EQ(0u, MediaFiles()) << "render " << i << " left its file";
    }
    // The same clip is given a readable range again, which also shows that the failures did not
    // spoil the clip itself.
    broken->inPoint = 0;
    broken->outPoint = 100;
    _RKClip* made = RKRenderSpeedClip(broken, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(100, RKGetClipDuration(made));
    DisposeClip(made);
}

// Cancelling in the progress raises mode 17 and leaves no file.
TEST_F(SpeedRenderTest, ACancelEndsTheRender)
{
    _RKClip* clip = project.AppendFileClip(source, 0, 100, "A");
    clip->clipSpeed = -0.5f;
    double done = 0;
    double fraction = 0;
    try {
        // Returning false stops the render. The limit of 0.1 lets it get under way first, so there
        // is work to undo when the cancel comes.
        RKRenderSpeedClip(clip, 100, &done, &fraction, [](const char*, double f) { return f < 0.1; });
        ADD_FAILURE() << "a cancelled render succeeded";
    } catch (const RKException& failure) {
        EXPECT_EQ(static_cast<int>(kRKUserCancelledFailure), static_cast<int>(failure.failureMode));
    }
    EXPECT_EQ(0u, MediaFiles());
}

} // namespace
