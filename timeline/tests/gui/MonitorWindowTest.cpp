// The monitor in the main window on a display of 1280 x 800, with the
// fixture project whose first clip is a DV-PAL movie made by ffmpeg: the
// monitor shows the timeline movie's frame at the play head, the play
// button plays it for a second at the format's rate (the picture changes,
// the play head moves with it, dropped frames are counted) and the space
// key stops it; the picture then matches ffmpeg's decoding of the same
// frame within a PSNR floor. Screenshots go to the build's screenshots
// folder.
#include "timeline/KXClipViewerArea.h"
#include "timeline/KXMonitor.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineClipCellServices.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"

#include "core/RKClip.h"
#include "core/RKClipMedia.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "media/KXKSMovie.h"
#include "media/KXMediaLayerServices.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoFactory.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/testinput/LMTestInput.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/GraphicalButton.h"
#include "shell/KXAppController.h"
#include "shell/KXClipCellServices.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXProject.h"
#include "shell/PlayControlView.h"
#include "shell/tests/gui/ShellGuiSupport.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The main window's neighbours with the monitor answering for itself.
class MainWindowNeighbours final : public KXIdleMainWindowServices {
public:
    MainWindowNeighbours() { KXInstallMainWindowServices(this); }
    ~MainWindowNeighbours() override { KXInstallMainWindowServices(nullptr); }
    KXMovieView* view() { return KXMonitor::instance() ? KXMonitor::instance()->movieView() : nullptr; }
    bool monitorIsPlaying() override { return view() && view()->isPlaying(); }
    float monitorRate() override { return view() ? view()->rate() : 1.0f; }
    void setMonitorRate(float rate) override { view()->setRate(rate); }
    void monitorStart(LMObject* sender) override { view()->start(sender); }
    void monitorStop(LMObject* sender) override { view()->stop(sender); }
    int64_t monitorMovieDuration() override
    {
        return view() && view()->movie() ? GetMovieDuration(view()->movie()->KSMovie()) : -1;
    }
    void setMonitorMovieTime(int64_t time) override
    {
        KXSetMovieTimeClamped(view()->movie()->KSMovie(), static_cast<TimeValue>(time));
        view()->showCurrentFrame();
    }
    void setMonitorMovieVolume(int16_t volume) override { view()->setVolume(volume / 256.0f); }
    void scrubberMoveInDirection(char16_t, int32_t) override {}
    void beginMicListener() override {}
    void endMicListener() override {}
    void clipViewerSelectAll(LMObject*) override {}
    void redisplayClipViewer() override {}
    void recalculateZoomSliderEndPoints() override {}
    int32_t videoTrackCellCount() override { return 0; }
    int32_t videoTrackSelectedCellCount() override { return 0; }
    bool canApplyEffectsToSelection() override { return false; }
    bool canUpdateTitlesOfSelectedCells() override { return false; }
    bool transitionCellSelected() override { return false; }
    bool transitionBeforeSelection() override { return false; }
    bool transitionAfterSelection() override { return false; }
    bool isHighDefinitionFormat() override { return false; }
    LMRef<LMString> currentVideoFormatName() override { return LMString::string("DV-PAL"); }
};

class Neighbours final : public KXTimelineNeighbours {
public:
    bool isLaunching() override { return false; }
    void deselectClipViewerAndShelfTracks() override {}
    LMObject* applicationObject() override { return nullptr; }
    void deselectEverything() override {}
    void showClipInfo(LMObject*) override {}
    void updateProjectInfo() override {}
    void setRenderingHold(bool) override {}
    LMMenu* contextualMenuNamed(std::string_view) override { return nullptr; }
    void ensurePluginUserInterfaceInitialized() override {}
};

class Controller final : public KXAppController {
public:
    LMRef<LMView> makeClipViewer(LMRect frame) override
    {
        area = std::make_unique<KXClipViewerArea>(frame);
        return LMRef<LMView>(area->scrollView());
    }
    void clipViewerDidAwakeFromLayout() override { area->awakeFromLayout(timelineToggle(), this); }
    LMRef<LMView> makeMovieView(LMRect frame) override
    {
        monitor = std::make_unique<KXMonitor>(
            frame, [this] { return area ? area->timelineView() : nullptr; }, KXMonitor::windowOf(this));
        return LMRef<LMView>(monitor->view());
    }
    void movieViewDidAwakeFromLayout() override
    {
        monitor->view()->awakeFromLayout();
        monitor->view()->adjustScrubberBeforeShowingWindowFirstTime();
    }
    std::unique_ptr<KXClipViewerArea> area;
    std::unique_ptr<KXMonitor> monitor;
};

// Two seconds of ffmpeg's test picture and a tone as DV-PAL, made once per
// build tree.
std::string dvFixture()
{
    const fs::path folder = fs::path(TORVEL_MONITOR_FIXTURES);
    fs::create_directories(folder);
    const fs::path dv = folder / "pal-2s.dv";
    if (!fs::exists(dv)) {
        const std::string partial = dv.string() + ".part-" + std::to_string(getpid()) + ".dv";
        const auto made = torvel::testsupport::RunTool(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-f", "lavfi", "-i",
             "sine=f=440:r=48000", "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-c:a", "pcm_s16le", "-ac", "2",
             "-ar", "48000", "-f", "dv", partial});
        if (made.status != 0)
            return {};
        fs::rename(partial, dv);
    }
    return dv.string();
}

// The peak signal-to-noise ratio of two pictures of one size over their
// red, green and blue.
double psnr(const LMImage& a, const LMImage& b)
{
    const int32_t w = a.pixelsWide(), h = a.pixelsHigh();
    double sum = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = a.pixelAt(x, y), q = b.pixelAt(x, y);
            for (int shift : {0, 8, 16}) {
                const double d = double((p >> shift) & 0xFF) - double((q >> shift) & 0xFF);
                sum += d * d;
            }
        }
    const double mse = sum / (3.0 * w * h);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class MonitorWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dv = dvFixture();
        ASSERT_FALSE(dv.empty()) << "ffmpeg could not make the DV fixture";
        LMSetThemeIdentifier(LMAppearanceBlueThemeIdentifier);
        RKInstallMediaLayerServices(&media);
        KXInstallTimelineNeighbours(&neighbours);
        RKInstallTimelineServices(&core);
        KXInstallClipCellServices(&cells);
        const char* root = std::getenv("TORVEL_SOURCE_DIR");
        const fs::path fixture = fs::path(root ? root : TORVEL_TIMELINE_SOURCE_ROOT) /
                                 "timeline/tests/fixtures/TenClipsTwoTransitionsOneGap.plist";
        LMRef<LMObject> plist = LMPropertyList::readFile(fixture).toObject();
        KXProject::initWithPropertyList(plist.get(), RKGetProject());
        KXVideoFactory::reconfigure();
        // The first clip becomes 50 frames of the DV movie.
        _RKClip* first = RKGetProject()->timelineClips;
        FLRef ref{};
        ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(dv.c_str()), &ref, nullptr), noErr);
        first->kind = kRKFileClip;
        first->clipFlags &= ~kRKClipIsFullColorClip;
        first->inPoint = 0;
        first->outPoint = 50;
        RKSetClipFileFromFLRef(first, &ref);
        RKSetProjectOpen(1);
        controller.makeProjectWindow();
        ASSERT_TRUE(LMTestInput::showAndWaitForKey(controller.projectWindow()));
        KXPlayHeadMgr::setPlayHead(0, nullptr, 0);
        controller.monitor->setOpenProject();
        LMTestInput::spin(0.3);
    }
    void TearDown() override
    {
        if (controller.monitor) {
            controller.monitor->clearProject();
        }
        if (controller.projectWindow())
            controller.projectWindow()->orderOut(nullptr);
        RKSetProjectOpen(0);
        RKDisposeClipList(&RKGetProject()->timelineClips);
        KXInstallClipCellServices(nullptr);
        RKInstallTimelineServices(nullptr);
        KXInstallTimelineNeighbours(nullptr);
        RKInstallMediaLayerServices(&services);
    }

    KXMovieView* monitor() { return controller.monitor->movieView(); }
    std::string shoot(const std::string& name)
    {
        controller.projectWindow()->display();
        return LMTestInput::saveScreenshot(controller.projectWindow(), name);
    }
    // The monitor's part of a screenshot, as an image of the picture's size.
    LMRef<LMImage> monitorPart(const std::string& shot)
    {
        LMRef<LMImage> whole = LMImage::imageWithContentsOfFile(shot);
        if (!whole)
            return nullptr;
        const LMRect r = monitor()->convertRectToView(monitor()->bounds(), nullptr);
        const std::string cut = shot + ".monitor.png";
        const auto cropped = torvel::testsupport::RunTool(
            {"ffmpeg", "-v", "error", "-y", "-i", shot, "-vf",
             "crop=" + std::to_string(int(r.size.width)) + ":" + std::to_string(int(r.size.height)) + ":" +
                 std::to_string(int(r.origin.x)) + ":" +
                 std::to_string(whole->pixelsHigh() - int(r.origin.y) - int(r.size.height)),
             cut});
        return cropped.status == 0 ? LMImage::imageWithContentsOfFile(cut) : nullptr;
    }
    // ffmpeg's own decoding of a frame of the DV file, scaled to the size.
    LMRef<LMImage> ffmpegFrame(int32_t frame, int32_t width, int32_t height, const std::string& name)
    {
        const std::string out = (fs::path(TORVEL_MONITOR_FIXTURES) / (name + ".png")).string();
        const auto made = torvel::testsupport::RunTool(
            {"ffmpeg", "-v", "error", "-y", "-i", dv, "-vf",
             "select=eq(n\\," + std::to_string(frame) + "),scale=" + std::to_string(width) + ":" +
                 std::to_string(height),
             "-frames:v", "1", out});
        return made.status == 0 ? LMImage::imageWithContentsOfFile(out) : nullptr;
    }

    std::string dv;
    ShellGui::Services services;
    KXMediaLayerCoreServices media;
    MainWindowNeighbours mainWindow;
    Neighbours neighbours;
    KXTimelineCoreServices core;
    KXTimelineClipCellServices cells;
    Controller controller;
};

TEST_F(MonitorWindowTest, PlaysTheTimelineMovieAndShowsTheFrameAtThePlayHead)
{
    ASSERT_NE(monitor()->movie(), nullptr);
    // The monitor keeps the format's 4:3 (widened by the samples a line
    // does not show) and the scrubber bar hangs under it.
    const LMRect picture = controller.monitor->view()->frame();
    EXPECT_NEAR(picture.size.width / picture.size.height, 4.0 / 3.0, 0.05);
    const LMRect inWindow = controller.monitor->view()->convertRectToView(controller.monitor->view()->bounds(), nullptr);
    const LMRect bar = controller.scrubberBar()->convertRectToView(controller.scrubberBar()->bounds(), nullptr);
    EXPECT_EQ(bar.origin.y + bar.size.height, inWindow.origin.y);
    EXPECT_EQ(bar.size.width, inWindow.size.width);
    // Nothing runs while the monitor stands still.
    EXPECT_FALSE(monitor()->isPlaying());

    const std::string before = shoot("monitor-stopped");
    LMRef<LMImage> still = monitorPart(before);
    ASSERT_TRUE(still);

    // Play from the play button; a second of playback at 25 frames a second.
    GraphicalButton* play = controller.playControls()->playButton();
    LMTestInput::click(play, LMMakePoint(play->bounds().size.width / 2, play->bounds().size.height / 2));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return monitor()->isPlaying(); }, 10.0));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return monitor()->currentFrame() >= 25; }, 30.0));
    const std::string playing = shoot("monitor-playing");
    // The space key stops it.
    LMTestInput::key(controller.projectWindow(), u' ');
    ASSERT_TRUE(LMTestInput::waitFor([&] { return !monitor()->isPlaying(); }, 10.0));
    LMTestInput::spin(0.2);
    const int32_t frame = monitor()->currentFrame();
    EXPECT_GE(frame, 25);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), frame);
    const int64_t shown = monitor()->framesShown(), dropped = monitor()->framesDropped();
    std::printf("monitor: %lld frames shown, %lld dropped, stopped at frame %d\n", static_cast<long long>(shown),
                static_cast<long long>(dropped), frame);
    EXPECT_EQ(shown + dropped, frame);
    // The sound went to the sound output ahead of the picture.
    EXPECT_GE(monitor()->soundFramesQueued(), 48000);

    const std::string after = shoot("monitor-after-play");
    LMRef<LMImage> moved = monitorPart(after);
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->pixelsWide(), still->pixelsWide());
    EXPECT_LT(psnr(*still, *moved), 30.0) << "the picture did not change";
    LMRef<LMImage> expected = ffmpegFrame(frame, moved->pixelsWide(), moved->pixelsHigh(), "monitor-expected");
    ASSERT_TRUE(expected);
    const double match = psnr(*moved, *expected);
    std::printf("monitor: PSNR against ffmpeg's frame %d: %.1f dB\n", frame, match);
    EXPECT_GT(match, 24.0);
    (void)playing;
}

} // namespace
