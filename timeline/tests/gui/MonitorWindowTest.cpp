// The monitor in the main window on a display of 1280 x 800, with the
// fixture project whose first clip is a DV-PAL movie made by ffmpeg: the
// monitor shows the timeline movie's frame at the play head, the play
// button plays it for a second at the format's rate (the picture changes,
// the play head moves with it, dropped frames are counted) and the space
// key stops it; the picture then matches ffmpeg's decoding of the same
// frame within a PSNR floor. Screenshots go to the build's screenshots
// folder.
#include "timeline/DynamicMatrix.h"
#include "timeline/KXClipViewerArea.h"
#include "timeline/KXFullScreenMovieController.h"
#include "timeline/KXMonitor.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXPlayHeadOverlay.h"
#include "timeline/KXTimelineClipCellServices.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXTrashMovieView.h"

#include "core/RKClip.h"
#include "core/RKCoreState.h"
#include "core/RKPreferences.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKClipMedia.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKUndo.h"
#include "media/KXKSMovie.h"
#include "media/KXMediaLayerServices.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoFactory.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/testinput/LMTestInput.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMScreen.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/media/KSSoundMix.h"
#include "shell/GraphicalButton.h"
#include "shell/KXAppController.h"
#include "shell/KXClipCellServices.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/PlayControlView.h"
#include "shell/tests/gui/ShellGuiSupport.h"
#include "timeline/tests/gui/FixtureProject.h"
#include "testsupport/PrivateSoundServer.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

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

// The media layer with the editor's updates going to the monitor's chooser.
class MediaLayer final : public KXMediaLayerCoreServices {
public:
    void updateMainMovie() override
    {
        if (KXMonitor* monitor = KXMonitor::instance())
            monitor->update();
    }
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
        monitor->awakeFromLayout();
    }
    std::unique_ptr<KXClipViewerArea> area;
    std::unique_ptr<KXMonitor> monitor;
};

// A clip movie made by ffmpeg once per build tree: two seconds of its test
// picture and a tone, written with the arguments given.
std::string madeFixture(const std::string& name, const std::string& size, const std::string& rate,
                        const std::vector<std::string>& output)
{
    const fs::path folder = fs::path(TORVEL_MONITOR_FIXTURES);
    fs::create_directories(folder);
    const fs::path made = folder / name;
    if (!fs::exists(made)) {
        const std::string partial = made.string() + ".part-" + std::to_string(getpid()) + made.extension().string();
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=" + size + ":rate=" + rate, "-f", "lavfi", "-i",
                                      "sine=f=440:r=48000", "-t", "2"};
        argv.insert(argv.end(), output.begin(), output.end());
        argv.push_back(partial);
        if (torvel::testsupport::RunTool(argv).status != 0)
            return {};
        fs::rename(partial, made);
    }
    return made.string();
}

std::string dvFixture()
{
    return madeFixture("pal-2s.dv", "720x576", "25",
                       {"-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-c:a", "pcm_s16le", "-ac", "2", "-ar", "48000", "-f",
                        "dv"});
}

// The DV fixture with frames 10 to 19 overwritten by garbage and the last
// frame cut in half.
std::string damagedDvFixture()
{
    const std::string good = dvFixture();
    if (good.empty())
        return {};
    const fs::path damaged = fs::path(TORVEL_MONITOR_FIXTURES) / "pal-2s-damaged.dv";
    if (!fs::exists(damaged)) {
        const std::string partial = damaged.string() + ".part-" + std::to_string(getpid());
        fs::copy_file(good, partial, fs::copy_options::overwrite_existing);
        constexpr uintmax_t kFrame = 144000; // one DV-PAL frame
        std::FILE* f = std::fopen(partial.c_str(), "r+b");
        if (!f)
            return {};
        std::fseek(f, static_cast<long>(10 * kFrame), SEEK_SET);
        uint32_t x = 12345;
        for (uintmax_t i = 0; i < 10 * kFrame; ++i) {
            x = x * 1103515245u + 12345u;
            std::fputc(static_cast<int>(x >> 24), f);
        }
        std::fclose(f);
        fs::resize_file(partial, fs::file_size(partial) - kFrame / 2);
        fs::rename(partial, damaged);
    }
    return damaged.string();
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

// The loudest sample of the movie's mixed sound over its first second.
float loudestInFirstSecond(KXKSMovie* movie)
{
    std::vector<float> mix(48000 * 2);
    KSMixMovieSound(movie->KSMovie(), 0, 48000, 48000.0, 2, mix.data());
    float peak = 0;
    for (float v : mix)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

class MonitorWindowTest : public ::testing::Test {
protected:
    // The first clip's movie and the project's format (2 DV-PAL, 1 DV-NTSC).
    struct Media {
        std::string file;
        uint8_t format = 2;
        bool goesMissing = false; // the file is gone once the clip names it
    };
    virtual Media media() { return {dvFixture(), 2}; }

    void SetUp() override
    {
        const Media clip = media();
        dv = clip.file;
        ASSERT_FALSE(dv.empty()) << "ffmpeg could not make the clip's movie";
        LMSetThemeIdentifier(LMAppearanceBlueThemeIdentifier);
        RKInstallMediaLayerServices(&mediaLayer);
        KXInstallTimelineNeighbours(&neighbours);
        RKInstallTimelineServices(&core);
        KXInstallClipCellServices(&cells);
        windowtest::readFixtureProject("TenClipsTwoTransitionsOneGap.plist");
        RKSetProjectVideoFormat(clip.format);
        KXVideoFactory::reconfigure();
        // The first clip becomes 50 frames of the movie.
        _RKClip* first = RKGetProject()->timelineClips;
        FLRef ref{};
        ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(dv.c_str()), &ref, nullptr), noErr);
        first->kind = kRKFileClip;
        first->clipFlags &= ~kRKClipIsFullColorClip;
        first->inPoint = 0;
        first->outPoint = 50;
        RKSetClipFileFromFLRef(first, &ref);
        if (clip.goesMissing)
            fs::remove(dv);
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
        windowtest::closeFixtureProject();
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
    MediaLayer mediaLayer;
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
    // The sound went to the sound output ahead of the picture, and the
    // clip's tone is in it.
    EXPECT_GE(monitor()->soundFramesQueued(), 48000);
    EXPECT_GT(loudestInFirstSecond(monitor()->movie()), 0.05f);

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

// Plays from the play button until the play head has gone a second past
// where it started, stops with the space key and checks the figures: every
// frame the clock passed was shown or counted as dropped, the play head
// stands on the movie's frame, and the sound went to the sound output.
int32_t playASecond(KXMovieView* view, Controller& controller, bool soundFlows = true)
{
    const int32_t from = view->currentFrame();
    const int32_t rate = static_cast<int32_t>(std::lround(view->frameRate()));
    GraphicalButton* play = controller.playControls()->playButton();
    LMTestInput::click(play, LMMakePoint(play->bounds().size.width / 2, play->bounds().size.height / 2));
    EXPECT_TRUE(LMTestInput::waitFor([&] { return view->isPlaying(); }, 10.0));
    // The first frame shown follows the start frame: the time the sound
    // output took to answer is not played over.
    EXPECT_TRUE(LMTestInput::waitFor([&] { return view->framesShown() > 0; }, 30.0));
    EXPECT_LT(view->currentFrame(), from + 2 * rate);
    EXPECT_TRUE(LMTestInput::waitFor([&] { return view->currentFrame() >= from + rate; }, 30.0));
    LMTestInput::key(controller.projectWindow(), u' ');
    EXPECT_TRUE(LMTestInput::waitFor([&] { return !view->isPlaying(); }, 10.0));
    const int32_t frame = view->currentFrame();
    EXPECT_EQ(view->framesShown() + view->framesDropped(), frame - from);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), frame);
    // The sound went to the sound output ahead of the picture (a server
    // that does not answer is left for the null device after its time-out).
    if (soundFlows)
        EXPECT_GE(view->soundFramesQueued(), 48000);
    return frame;
}

// The odd sequences of the transport and the project's life, on the DV-PAL
// project.
// Camera mode drives the camcorder: the DV output to it is closed and the
// monitor's movie kept from it until camera mode ends, when the monitor's
// movie goes to it again.
TEST_F(MonitorWindowTest, TheDVOutputIsHeldWhileCameraModeDrivesTheCamcorder)
{
    std::vector<std::pair<Movie, bool>> updates;
    int closes = 0;
    controller.monitor->setDVOutUpdater([&](Movie movie, bool force) { updates.emplace_back(movie, force); });
    controller.monitor->setDVOutCloser([&] { ++closes; });
    controller.monitor->holdDVOut(true);
    EXPECT_EQ(closes, 1);
    controller.monitor->updateDVOut(nullptr, true);
    EXPECT_TRUE(updates.empty()) << "the edit movie went to the camcorder in camera mode";
    controller.monitor->holdDVOut(false);
    ASSERT_EQ(updates.size(), 1u);
    LMRef<KXKSMovie> shown = controller.monitor->monitorMovie();
    EXPECT_EQ(updates[0].first, shown ? shown->KSMovie() : nullptr);
    EXPECT_TRUE(updates[0].second);
    controller.monitor->holdDVOut(false);
    EXPECT_EQ(updates.size(), 1u) << "letting go twice sends the movie once";
    controller.monitor->setDVOutUpdater(nullptr);
    controller.monitor->setDVOutCloser(nullptr);
}

TEST_F(MonitorWindowTest, OddSequencesNeitherCrashNorHang)
{
    KXMovieView* view = monitor();
    ASSERT_NE(view->movie(), nullptr);
    GraphicalButton* play = controller.playControls()->playButton();
    const LMPoint middle = LMMakePoint(play->bounds().size.width / 2, play->bounds().size.height / 2);
    const int32_t lastFrame = static_cast<int32_t>(GetMovieDuration(view->movie()->KSMovie()) / 100) - 1;
    ASSERT_GT(lastFrame, 60);

    // Play pressed twice: the second press stops.
    LMTestInput::click(play, middle);
    ASSERT_TRUE(LMTestInput::waitFor([&] { return view->isPlaying(); }, 10.0));
    LMTestInput::click(play, middle);
    ASSERT_TRUE(LMTestInput::waitFor([&] { return !view->isPlaying(); }, 10.0));

    // Play on the last frame and on the one before it plays from the start;
    // on the third-to-last it plays from the play head.
    struct Case {
        int32_t playHead;
        bool fromStart;
    };
    for (const Case& c : {Case{lastFrame, true}, Case{lastFrame - 1, true}, Case{lastFrame - 2, false}}) {
        SCOPED_TRACE(c.playHead);
        KXPlayHeadMgr::setPlayHead(c.playHead, nullptr, 0);
        controller.ksPlay(nullptr);
        ASSERT_TRUE(view->isPlaying());
        const int32_t started = view->currentFrame();
        controller.ksPlay(nullptr);
        EXPECT_FALSE(view->isPlaying());
        EXPECT_EQ(started, c.fromStart ? 0 : c.playHead);
    }
    // Played from the third-to-last frame, it stops by itself at the end.
    KXPlayHeadMgr::setPlayHead(lastFrame - 2, nullptr, 0);
    controller.ksPlay(nullptr);
    ASSERT_TRUE(LMTestInput::waitFor([&] { return !view->isPlaying(); }, 30.0));
    EXPECT_EQ(view->currentFrame(), lastFrame);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), lastFrame);

    // An edit while playing: the first clip loses 40 frames; the movie
    // follows and playback goes on within it.
    controller.ksHome(nullptr);
    LMTestInput::key(controller.projectWindow(), u' ');
    ASSERT_TRUE(LMTestInput::waitFor([&] { return view->isPlaying(); }, 10.0));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return view->currentFrame() >= 3; }, 30.0));
    RKGetProject()->timelineClips->outPoint = 10;
    KXUpdateMovieViewAtPlayHead();
    const int32_t shorter = static_cast<int32_t>(GetMovieDuration(view->movie()->KSMovie()) / 100) - 1;
    EXPECT_EQ(shorter, lastFrame - 40);
    LMTestInput::spin(0.3);
    EXPECT_LE(view->currentFrame(), shorter);
    // Space stops, and an edit after it moves nothing of its own accord.
    LMTestInput::key(controller.projectWindow(), u' ');
    ASSERT_TRUE(LMTestInput::waitFor([&] { return !view->isPlaying(); }, 10.0));
    RKGetProject()->timelineClips->outPoint = 30;
    KXUpdateMovieViewAtPlayHead();
    EXPECT_FALSE(view->isPlaying());
    EXPECT_EQ(view->currentFrame(), KXPlayHeadMgr::playHead());

    // The project closes while it plays: playback stops and the monitor
    // shows nothing.
    controller.ksPlay(nullptr);
    ASSERT_TRUE(view->isPlaying());
    controller.monitor->clearProject();
    EXPECT_FALSE(view->isPlaying());
    EXPECT_EQ(view->movie(), nullptr);
    EXPECT_EQ(controller.monitor->mainMovie()->savedTimelinePosition(), KXMoviePosition{});

    // Play with no clips: nothing is positioned, the monitor counts as
    // started (no timer runs) until the second press; End goes to 0.
    _RKClip* clips = RKGetProject()->timelineClips;
    RKGetProject()->timelineClips = nullptr;
    controller.area->timelineView()->videoTrack()->updateContents();
    controller.monitor->setOpenProject();
    EXPECT_EQ(view->movie(), nullptr);
    controller.ksPlay(nullptr);
    EXPECT_TRUE(view->isPlaying());
    controller.ksPlay(nullptr);
    EXPECT_FALSE(view->isPlaying());
    controller.ksEnd(nullptr);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 0);
    controller.monitor->clearProject();
    RKGetProject()->timelineClips = clips;
    controller.area->timelineView()->videoTrack()->updateContents();
    controller.monitor->setOpenProject();
    shoot("monitor-after-odd-sequences");
}

// The play head dragged with Option held, the pointer resting 40 frames
// ahead: the monitor plays towards the pointer at a speed the distance sets
// while the button is held, and stops when it comes up.
TEST_F(MonitorWindowTest, AnOptionDragOfThePlayHeadPlaysTowardsThePointer)
{
    KXMovieView* view = monitor();
    ASSERT_NE(view->movie(), nullptr);
    KXTimelineView* timeline = controller.area->timelineView();
    timeline->setMode(KXTimelineMode, false);
    KXPlayHeadMgr::setPlayHead(10, nullptr, 0);
    LMTestInput::spin(0.3);
    KXPlayHeadOverlay* overlay = timeline->playHeadOverlay();
    ASSERT_TRUE(overlay->isVisible());
    const LMPoint at = LMMakePoint(overlay->frameXCoordinate(10), LMMidY(overlay->imageRectForLocation(10)));
    const LMPoint ahead = LMMakePoint(overlay->frameXCoordinate(50), at.y);
    bool held = false;
    bool played = false;
    bool released = false;
    float fastest = 0.0f;
    LMTestInput::later(0.3, [&] { LMTestInput::drag(timeline, ahead, LMAlternateKeyMask); });
    for (int tick = 0; tick < 20; ++tick)
        LMTestInput::later(0.5 + 0.1 * tick, [&] {
            held = held || (!released && overlay->isMouseDown());
            if (!released && view->isPlaying()) {
                played = true;
                fastest = std::max(fastest, view->rate());
            }
        });
    LMTestInput::later(2.6, [&] {
        LMTestInput::release(timeline, ahead, LMAlternateKeyMask);
        released = true;
    });
    LMTestInput::press(timeline, at, LMAlternateKeyMask);
    ASSERT_TRUE(LMTestInput::waitFor([&] { return released && !overlay->isMouseDown(); }, 20.0));
    ASSERT_TRUE(held) << "the play head's handle did not take the press";
    EXPECT_TRUE(played) << "the monitor stood still through the Option drag";
    EXPECT_GT(fastest, 0.0f);
    EXPECT_FALSE(view->isPlaying());
    EXPECT_GT(KXPlayHeadMgr::playHead(), 20) << "the play head stayed by the click";
}

// The rate changed while the movie plays, as varispeed does: held at 0 it
// keeps playing on the same frame with no sound queued, backwards it goes
// back and the play head follows, at a half it goes at half speed, and
// under varispeed it holds at the start instead of stopping there.
TEST_F(MonitorWindowTest, TheRateChangesWhileTheMoviePlays)
{
    KXMovieView* view = monitor();
    ASSERT_NE(view->movie(), nullptr);
    KXPlayHeadMgr::setPlayHead(60, nullptr, 0);
    LMTestInput::spin(0.2);
    ASSERT_EQ(view->currentFrame(), 60);
    view->setVarispeeding(true);
    view->start(nullptr);
    view->setRate(0.0f);
    const int64_t queued = view->soundFramesQueued();
    LMTestInput::spin(0.5);
    EXPECT_TRUE(view->isPlaying());
    EXPECT_EQ(view->currentFrame(), 60);
    EXPECT_EQ(view->soundFramesQueued(), queued);

    view->setRate(-1.0f);
    EXPECT_TRUE(LMTestInput::waitFor([&] { return view->currentFrame() <= 50; }, 20.0));
    EXPECT_TRUE(LMTestInput::waitFor([&] { return KXPlayHeadMgr::playHead() < 60; }, 20.0));

    view->setRate(0.5f);
    const int32_t from = view->currentFrame();
    const auto began = std::chrono::steady_clock::now();
    LMTestInput::spin(1.0);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const int32_t advance = view->currentFrame() - from;
    EXPECT_GT(advance, 0);
    EXPECT_LE(advance, static_cast<int32_t>(std::ceil(elapsed * view->frameRate() * 0.5)) + 1);

    view->setRate(-4.0f);
    EXPECT_TRUE(LMTestInput::waitFor([&] { return view->currentFrame() == 0; }, 20.0));
    LMTestInput::spin(0.3);
    EXPECT_TRUE(view->isPlaying()) << "varispeed stopped at the movie's start";
    view->stop(nullptr);
    view->setVarispeeding(false);
    view->setRate(1.0f);
    EXPECT_FALSE(view->isPlaying());
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 0);
}

// ffprobe's duration of a movie file, in seconds.
double probedSeconds(const std::string& path)
{
    const auto answer = torvel::testsupport::RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
    return answer.status == 0 ? std::atof(answer.out.c_str()) : -1;
}

// The movies made for export: the whole timeline with the project's mutes,
// shown in the monitor only when asked, and the selected clips. Their
// lengths match the clips (the first clip's as ffprobe reads its file),
// their sound carries the first clip's tone unless the clips' own sound is
// muted, and their picture is ffmpeg's.
TEST_F(MonitorWindowTest, ExportMoviesHoldTheTimelineWithItsMutes)
{
    const TimeValue timeline = GetMovieDuration(monitor()->movie()->KSMovie());

    // Nothing selected: no movie of the selection.
    EXPECT_FALSE(controller.monitor->generateMovieForSelectedVideoClipsSuitableForExport());

    // The whole timeline, the clips' own sound muted, kept out of the monitor.
    RKGetProject()->videoTrackMuted = 1;
    LMRef<KXKSMovie> muted = controller.monitor->generateProjectMovieSuitableForExport(false);
    ASSERT_TRUE(muted);
    EXPECT_NE(monitor()->movie(), muted.get());
    EXPECT_EQ(GetMovieDuration(muted->KSMovie()), timeline);
    EXPECT_LT(loudestInFirstSecond(muted.get()), 0.001f);

    // Unmuted and shown in the monitor: the tone is there, and frame 10 is
    // ffmpeg's frame 10 of the clip's file.
    RKGetProject()->videoTrackMuted = 0;
    LMRef<KXKSMovie> whole = controller.monitor->generateProjectMovieSuitableForExport(true);
    ASSERT_TRUE(whole);
    EXPECT_EQ(monitor()->movie(), whole.get());
    EXPECT_GT(loudestInFirstSecond(whole.get()), 0.05f);
    KXSetMovieTimeClamped(whole->KSMovie(), 1000);
    monitor()->showCurrentFrame();
    LMRef<LMImage> shown = monitorPart(shoot("monitor-export-frame-10"));
    ASSERT_TRUE(shown);
    LMRef<LMImage> expected = ffmpegFrame(10, shown->pixelsWide(), shown->pixelsHigh(), "export-expected-10");
    ASSERT_TRUE(expected);
    EXPECT_GT(psnr(*shown, *expected), 24.0);

    // The first clip selected: a movie of its 50 frames, the length of its
    // file, with its tone.
    RKGetProject()->timelineClips->selected = 1;
    ASSERT_EQ(controller.monitor->selectedVideoCells().size(), 1u);
    LMRef<KXKSMovie> selected = controller.monitor->generateMovieForSelectedVideoClipsSuitableForExport();
    ASSERT_TRUE(selected);
    EXPECT_NEAR(GetMovieDuration(selected->KSMovie()) / 2500.0, probedSeconds(dv), 0.02);
    EXPECT_GT(loudestInFirstSecond(selected.get()), 0.05f);
    RKGetProject()->timelineClips->selected = 0;
}

// The master volume slider under the monitor, dragged with the mouse: the
// sound the monitor mixes follows it (once: half the slider is half the
// level), the level is kept in the preferences, and a play keeps it.
TEST_F(MonitorWindowTest, TheMasterVolumeSliderScalesTheMixedSoundAndIsKept)
{
    LMSlider* slider = controller.masterVolumeSlider();
    ASSERT_NE(slider, nullptr);
    ASSERT_EQ(slider->window(), controller.projectWindow());
    KXPreferences::setMasterVolumeLevel(256);
    slider->setIntValue(256);
    controller.updateMasterVolume(slider);
    const float full = loudestInFirstSecond(monitor()->movie());
    ASSERT_GT(full, 0.05f);
    // From the knob at the right end to the middle of the groove.
    const LMSize size = slider->bounds().size;
    // The slider follows the mouse inside its press until the release.
    LMTestInput::later(0.05, [&] { LMTestInput::drag(slider, LMMakePoint(size.width * 0.75f, size.height / 2)); });
    LMTestInput::later(0.1, [&] { LMTestInput::drag(slider, LMMakePoint(size.width / 2, size.height / 2)); });
    LMTestInput::later(0.15, [&] { LMTestInput::release(slider, LMMakePoint(size.width / 2, size.height / 2)); });
    LMTestInput::press(slider, LMMakePoint(size.width - 5, size.height / 2));
    const int32_t level = slider->intValue();
    EXPECT_GT(level, 64);
    EXPECT_LT(level, 192);
    EXPECT_EQ(KXPreferences::masterVolumeLevel(), level);
    const float volume = level / 256.0f;
    EXPECT_NEAR(monitor()->volume(), volume, 1.0f / 256);
    EXPECT_NEAR(loudestInFirstSecond(monitor()->movie()) / full, volume, 0.02f);
    // Play sets the monitor to the kept level again, not to full.
    playASecond(monitor(), controller, false);
    EXPECT_NEAR(monitor()->volume(), volume, 1.0f / 256);
    // The slider at launch shows the kept level.
    slider->setIntValue(0);
    RKRestoreMasterVolume();
    EXPECT_EQ(slider->intValue(), level);
    KXPreferences::setMasterVolumeLevel(256);
}

// Runs an xdotool command on the test's display; the event loop turns
// while the caller waits on what it does.
bool xdotool(const std::string& arguments) { return std::system(("timeout 30 xdotool " + arguments).c_str()) == 0; }

// A click with the real pointer on the middle of a view.
bool clickOnScreen(LMView* view)
{
    LMTestInput::warpPointer(view, LMMakePoint(view->bounds().size.width / 2, view->bounds().size.height / 2));
    LMTestInput::spin(0.2);
    return xdotool("click 1");
}

// The mute button of the clips' own sound, clicked with the pointer: the
// monitor's movie loses the tone, the project's flag is set, and Play
// keeps it silent; a second click brings it back; each click is one undo
// step, and the Undo key takes them back one at a time, buttons and sound
// with them.
TEST_F(MonitorWindowTest, TheMuteButtonsSilenceTheirTrackAndUndoOneClickAtATime)
{
    KXMonitor* m = controller.monitor.get();
    _RKProject* project = RKGetProject();
    ASSERT_NE(monitor()->movie(), nullptr);
    LMButton* video = m->muteButton(-1);
    ASSERT_TRUE(video && m->muteButton(1) && m->muteButton(0));
    ASSERT_EQ(video->window(), controller.projectWindow());
    EXPECT_EQ(video->state(), 1);
    EXPECT_EQ(m->muteButton(1)->state(), 1);
    EXPECT_EQ(m->muteButton(0)->state(), 1);
    ASSERT_GT(loudestInFirstSecond(monitor()->movie()), 0.05f);
    shoot("monitor-mute-before");

    // An Edit menu with Undo on its key, which brings the monitor up to
    // date as the program's command does.
    auto menu = LMMake<LMMenu>("Main");
    auto edit = LMMake<LMMenu>("Edit");
    auto undo = LMMake<LMMenuItem>("Undo", nullptr, "z");
    undo->setHandler([m](LMMenuItem*) {
        RKUndoLastEdit();
        m->update();
    });
    edit->addItem(undo.get());
    auto editItem = LMMake<LMMenuItem>("Edit", nullptr, "");
    editItem->setSubmenu(edit.get());
    menu->addItem(editItem.get());
    LMApplication::sharedApplication().setMainMenu(menu.get());

    const int16_t level = RKGetUndoLevel();
    ASSERT_TRUE(clickOnScreen(video));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return video->state() == 0; }, 10.0));
    EXPECT_EQ(project->videoTrackMuted, 1);
    EXPECT_EQ(project->audioTrack1Muted, 0);
    EXPECT_EQ(project->audioTrack2Muted, 0);
    EXPECT_EQ(RKGetUndoLevel(), level + 1);
    EXPECT_EQ(RKGetUndoStepKind(), 43);
    EXPECT_LT(loudestInFirstSecond(monitor()->movie()), 0.001f);
    shoot("monitor-mute-video-off");
    // Play keeps the track silent: the movie after it mixes no tone.
    playASecond(monitor(), controller);
    EXPECT_LT(loudestInFirstSecond(monitor()->movie()), 0.001f);
    KXPlayHeadMgr::setPlayHead(0, nullptr, 0);

    ASSERT_TRUE(clickOnScreen(video));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return video->state() == 1; }, 10.0));
    EXPECT_EQ(project->videoTrackMuted, 0);
    EXPECT_EQ(RKGetUndoLevel(), level + 2);
    EXPECT_GT(loudestInFirstSecond(monitor()->movie()), 0.05f);

    // Undo with the key: muted again, then heard again.
    ASSERT_TRUE(xdotool("key ctrl+z"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return video->state() == 0; }, 10.0));
    EXPECT_EQ(project->videoTrackMuted, 1);
    EXPECT_LT(loudestInFirstSecond(monitor()->movie()), 0.001f);
    ASSERT_TRUE(xdotool("key ctrl+z"));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return video->state() == 1; }, 10.0));
    EXPECT_EQ(project->videoTrackMuted, 0);
    EXPECT_GT(loudestInFirstSecond(monitor()->movie()), 0.05f);
    EXPECT_EQ(RKGetUndoLevel(), level);

    // A flag changed behind the buttons (an undo the monitor was not told
    // of): the next movie shown follows the project, and no step is added.
    project->videoTrackMuted = 1;
    controller.monitor->generateProjectMovieSuitableForExport(true);
    EXPECT_EQ(video->state(), 0);
    EXPECT_EQ(project->videoTrackMuted, 1);
    EXPECT_EQ(RKGetUndoLevel(), level);
    EXPECT_LT(loudestInFirstSecond(monitor()->movie()), 0.001f);
    project->videoTrackMuted = 0;
    m->update();
    LMApplication::sharedApplication().setMainMenu(nullptr);
}

// The importer as the monitor's drops reach it: what it was given.
class ImportRecorder final : public DynamicMatrixNeighbours {
public:
    ImportRecorder() { DynamicMatrixInstallNeighbours(this); }
    ~ImportRecorder() override { DynamicMatrixInstallNeighbours(nullptr); }
    void importFiles(const std::vector<std::string>& names, _RKClip** videoList, _RKAudioClip**, LMPoint,
                     bool afterDelay) override
    {
        imported = names;
        intoShelf = videoList == &RKGetProject()->shelfClips;
        later = afterDelay;
    }
    void importFileSpecification(const LMData* specification, _RKClip**, LMPoint) override
    {
        specificationBytes = specification ? specification->length() : 0;
    }
    std::vector<std::string> imported;
    bool intoShelf = false, later = false;
    size_t specificationBytes = 0;
};

// Drops on the monitor: a movie from the desktop is imported into the shelf
// after the drop; sound files, the program's own cells and drags that
// allow no copy are refused; a desktop file specification goes on unread.
TEST_F(MonitorWindowTest, DropsImportDesktopMoviesAndRefuseSoundAndOwnCells)
{
    ImportRecorder importer;
    KXMovieView* view = monitor();
    const auto drag = [&](std::vector<std::string> files, LMView* from, LMDragOperation mask) {
        LMRef<LMPasteboard> board = LMPasteboard::pasteboardWithUniqueName();
        board->declareTypes({std::string(LMFilenamesPboardType)}, nullptr);
        auto list = LMMutableArray::array();
        for (const std::string& file : files)
            list->addObject(LMString::string(file));
        board->setPropertyList(list.get(), LMFilenamesPboardType);
        return LMMake<LMDraggingInfo>(board, LMMakePoint(50, 50), mask, nullptr, from, controller.projectWindow(), 1);
    };
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool own;
        LMDragOperation mask;
        bool accepted;
    };
    const Case cases[] = {
        {"a movie from the desktop", {dv}, false, LMDragOperationEvery, true},
        {"a sound file", {"/tmp/song.aiff"}, false, LMDragOperationEvery, false},
        {"a movie with a sound file", {dv, "/tmp/voice.mp3"}, false, LMDragOperationEvery, false},
        {"the program's own cells", {dv}, true, LMDragOperationEvery, false},
        {"a move only", {dv}, false, LMDragOperationMove, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LMRef<LMDraggingInfo> info = drag(c.files, c.own ? controller.monitor->view() : nullptr, c.mask);
        EXPECT_EQ(view->draggingEntered(info.get()), c.accepted ? LMDragOperationCopy : LMDragOperationNone);
    }
    // The drop itself: the desktop's movie goes to the importer, the own
    // cells do not.
    EXPECT_FALSE(view->performDragOperation(drag({dv}, controller.monitor->view(), LMDragOperationEvery).get()));
    EXPECT_TRUE(importer.imported.empty());
    EXPECT_TRUE(view->performDragOperation(drag({dv}, nullptr, LMDragOperationEvery).get()));
    EXPECT_EQ(importer.imported, std::vector<std::string>{dv});
    EXPECT_TRUE(importer.intoShelf);
    EXPECT_TRUE(importer.later);
    // A file specification is passed on as it came.
    LMRef<LMPasteboard> board = LMPasteboard::pasteboardWithUniqueName();
    const std::string flavour = "CorePasteboardFlavorType 0x4870666C";
    board->declareTypes({flavour}, nullptr);
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    board->setData(LMData::dataWithBytes(bytes, sizeof bytes).get(), flavour);
    auto specification = LMMake<LMDraggingInfo>(board, LMMakePoint(5, 5), LMDragOperationEvery, nullptr, nullptr,
                                                 controller.projectWindow(), 2);
    EXPECT_EQ(view->draggingEntered(specification.get()), LMDragOperationCopy);
    EXPECT_TRUE(view->performDragOperation(specification.get()));
    EXPECT_EQ(importer.specificationBytes, sizeof bytes);
}

// A sound server that stops answering holds up neither the picture nor the
// stop.
TEST_F(MonitorWindowTest, AStalledSoundServerHoldsNothingUp)
{
    torvel::testsupport::PrivateSoundServer server;
    if (!server.ready())
        GTEST_SKIP() << "no sound server to stall";
    server.stall(true);
    playASecond(monitor(), controller, false);
    server.stall(false);
}

// Clip movies of every odd kind play in the monitor from the play button
// and show ffmpeg's frame where ffmpeg can decode one.
struct MediaCase {
    const char* name;
    std::function<std::string()> make;
    uint8_t format;
    bool goesMissing;
    bool comparable; // ffmpeg's frame is the one to show
};

class MonitorMediaTest : public MonitorWindowTest, public ::testing::WithParamInterface<MediaCase> {
protected:
    Media media() override { return {GetParam().make(), GetParam().format, GetParam().goesMissing}; }
};

TEST_P(MonitorMediaTest, PlaysAndShowsTheClipsFrame)
{
    KXMovieView* view = monitor();
    ASSERT_NE(view->movie(), nullptr);
    if (GetParam().format == 1) {
        // The monitor runs at the clip's own rate, as ffprobe reads it.
        const auto probe = torvel::testsupport::RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                                         "-show_entries", "stream=r_frame_rate", "-of",
                                                         "default=nw=1:nk=1", dv});
        ASSERT_EQ(probe.status, 0);
        int num = 0, den = 1;
        ASSERT_EQ(std::sscanf(probe.out.c_str(), "%d/%d", &num, &den), 2);
        EXPECT_NEAR(view->frameRate(), double(num) / den, 1e-3);
    }
    const int32_t frame = playASecond(view, controller);
    const std::string shot = shoot(std::string("monitor-") + GetParam().name);
    if (!GetParam().comparable)
        return;
    // The clip's tone is heard, mono or stereo.
    EXPECT_GT(loudestInFirstSecond(view->movie()), 0.05f);
    LMRef<LMImage> shown = monitorPart(shot);
    ASSERT_TRUE(shown);
    LMRef<LMImage> expected =
        ffmpegFrame(frame, shown->pixelsWide(), shown->pixelsHigh(), std::string("expected-") + GetParam().name);
    ASSERT_TRUE(expected);
    EXPECT_GT(psnr(*shown, *expected), 24.0);
}

std::string copyOfDv(const std::string& name)
{
    const std::string dv = dvFixture();
    if (dv.empty())
        return {};
    const fs::path copy = fs::path(TORVEL_MONITOR_FIXTURES) / (name + "-" + std::to_string(getpid()) + ".dv");
    fs::copy_file(dv, copy, fs::copy_options::overwrite_existing);
    return copy.string();
}

INSTANTIATE_TEST_SUITE_P(
    OddMedia, MonitorMediaTest,
    ::testing::Values(
        MediaCase{"mono",
                  [] {
                      return madeFixture("pal-mono.mov", "720x576", "25",
                                         {"-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-c:a", "pcm_s16le", "-ac", "1",
                                          "-ar", "48000", "-f", "mov"});
                  },
                  2, false, true},
        MediaCase{"ntsc",
                  [] {
                      return madeFixture("ntsc-2s.dv", "720x480", "30000/1001",
                                         {"-pix_fmt", "yuv411p", "-c:v", "dvvideo", "-c:a", "pcm_s16le", "-ac", "2",
                                          "-ar", "48000", "-f", "dv"});
                  },
                  1, false, true},
        MediaCase{"oddsize",
                  [] {
                      return madeFixture("odd-321x241.mov", "321x241", "25",
                                         {"-pix_fmt", "yuvj420p", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "2",
                                          "-ar", "48000", "-f", "mov"});
                  },
                  2, false, false},
        MediaCase{"damaged", [] { return damagedDvFixture(); }, 2, false, false},
        MediaCase{"missing", [] { return copyOfDv("missing"); }, 2, true, false}),
    [](const ::testing::TestParamInfo<MediaCase>& info) { return std::string(info.param.name); });

// Full-screen playback over a fader that records its fades: the window
// covers the screen and holds the key, the copy plays a second after it
// shows, the space bar pauses and the pause holds through the watch, any
// other key ends it, the monitor's movie stands where full screen stopped,
// and the about-to-play flag is set only while setting up.
struct FullScreenRun {
    std::vector<std::string> fades;
    bool flagWhileFading = false;
    int completions = 0;
    LMRef<KXFullScreenMovieController> player;
    FullScreenRun()
    {
        KXFullScreenFader fader{[this](float, bool synchronous, float reset) {
                                    fades.push_back(synchronous && reset == 5.0f ? "out" : "out?");
                                    flagWhileFading = KXFullScreenMovieController::isAboutToPlayFullscreen();
                                },
                                [this](float, bool synchronous) { fades.push_back(synchronous ? "in?" : "in"); }};
        player = LMMake<KXFullScreenMovieController>(std::move(fader));
    }
    bool play(KXKSMovie* movie)
    {
        return player->playMovie(movie, 0x100, false, false, false, [this] { ++completions; });
    }
};

TEST_F(MonitorWindowTest, FullScreenPlaysACopyPausesOnSpaceAndEndsOnAnyOtherKey)
{
    KXKSMovie* movie = monitor()->movie();
    ASSERT_NE(movie, nullptr);
    KXSetMovieTimeClamped(movie->KSMovie(), 5 * 100);
    FullScreenRun run;
    ASSERT_TRUE(run.play(movie));
    EXPECT_TRUE(run.flagWhileFading);
    EXPECT_FALSE(KXFullScreenMovieController::isAboutToPlayFullscreen());
    EXPECT_EQ(run.fades, (std::vector<std::string>{"out", "in"}));
    // Playback waits for its starting timer, a second on.
    KXFullScreenMovieView* view = run.player->movieView();
    EXPECT_NE(run.player->startingTimer(), nullptr);
    EXPECT_FALSE(view->isPlaying());
    EXPECT_NE(view->movie(), movie) << "full screen plays a copy";
    EXPECT_EQ(view->currentFrame(), 5);
    LMWindow* window = run.player->window();
    ASSERT_TRUE(LMTestInput::waitFor([&] { return window->isVisible() && window->isKeyWindow(); }, 30.0));
    const LMRect screen = LMScreen::mainScreen()->frame();
    EXPECT_EQ(window->frame().size.width, screen.size.width);
    EXPECT_EQ(window->frame().size.height, screen.size.height);
    // The picture keeps the format's shape, centred, black around it.
    EXPECT_NEAR(view->frame().size.width / view->frame().size.height, 4.0 / 3.0, 0.05);
    EXPECT_NEAR(view->frame().origin.x * 2 + view->frame().size.width, screen.size.width, 2.0);

    ASSERT_TRUE(LMTestInput::waitFor([&] { return view->currentFrame() >= 15; }, 30.0));
    EXPECT_EQ(run.player->startingTimer(), nullptr);
    EXPECT_NE(run.player->periodicTimer(), nullptr);
    const int32_t playHead = KXPlayHeadMgr::playHead();
    LMTestInput::saveScreenshot(window, "fullscreen-playing");

    // The space bar pauses; the watch lets the pause hold.
    LMTestInput::key(window, u' ');
    ASSERT_TRUE(LMTestInput::waitFor([&] { return run.player->getPaused(); }, 10.0));
    EXPECT_FALSE(view->isPlaying());
    const int32_t held = view->currentFrame();
    run.player->servicePeriodicTimer();
    LMTestInput::spin(1.5);
    EXPECT_TRUE(run.player->isActive()) << "a pause ended full screen";
    EXPECT_EQ(view->currentFrame(), held);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), playHead) << "full screen moved the timeline's play head";

    // Escape ends it: the monitor's movie stands at the frame reached.
    LMTestInput::key(window, u'\x1b');
    ASSERT_TRUE(LMTestInput::waitFor([&] { return run.completions == 1; }, 10.0));
    EXPECT_FALSE(run.player->isActive());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(GetMovieTime(movie->KSMovie(), nullptr), held * 100);
    EXPECT_EQ(view->movie(), nullptr);
    EXPECT_EQ(run.player->periodicTimer(), nullptr);
    EXPECT_FALSE(run.player->cursorHidden());
    EXPECT_EQ(run.fades, (std::vector<std::string>{"out", "in", "out", "in"}));
    // A second ending does nothing more.
    run.player->stopMovieAndCloseWindow();
    EXPECT_EQ(run.completions, 1);
}

TEST_F(MonitorWindowTest, FullScreenPlaysTheSelectionOnlyAndEndsByItselfOrOnAClick)
{
    KXKSMovie* movie = monitor()->movie();
    ASSERT_NE(movie, nullptr);
    FullScreenRun run;
    // A selection of frames 10 to 19, the monitor's time outside it: the
    // copy starts at the selection and ends at its end by itself, within a
    // second of the watch.
    SetMovieSelection(movie->KSMovie(), 10 * 100, 10 * 100);
    KXSetMovieTimeClamped(movie->KSMovie(), 40 * 100);
    ASSERT_TRUE(run.play(movie));
    EXPECT_TRUE(run.player->movieView()->playsSelectionOnly());
    ASSERT_TRUE(LMTestInput::waitFor([&] { return run.completions == 1; }, 60.0));
    EXPECT_EQ(GetMovieTime(movie->KSMovie(), nullptr), 19 * 100);

    // Without a selection the whole movie plays, from the monitor's time;
    // a click ends it. The player is reused.
    SetMovieSelection(movie->KSMovie(), 0, 0);
    KXSetMovieTimeClamped(movie->KSMovie(), 30 * 100);
    ASSERT_TRUE(run.play(movie));
    KXFullScreenMovieView* view = run.player->movieView();
    EXPECT_FALSE(view->playsSelectionOnly());
    ASSERT_TRUE(LMTestInput::waitFor([&] { return view->isPlaying(); }, 30.0));
    LMTestInput::click(view, LMMakePoint(20, 20));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return run.completions == 2; }, 10.0));
    const TimeValue reached = GetMovieTime(movie->KSMovie(), nullptr);
    EXPECT_GE(reached, 30 * 100);
    EXPECT_LE(reached, GetMovieDuration(movie->KSMovie()));

    // Nothing to play: set-up fails, playback ends at once with its
    // completion and balanced fades, and the flag is cleared.
    EXPECT_FALSE(run.play(nullptr));
    EXPECT_EQ(run.completions, 3);
    EXPECT_FALSE(KXFullScreenMovieController::isAboutToPlayFullscreen());
    EXPECT_EQ(run.fades.size() % 2, 0u);
    EXPECT_EQ(run.fades.back(), "in");
}

TEST_F(MonitorWindowTest, FullScreenHoldsAPauseMadeBeforeThePictureStarts)
{
    KXKSMovie* movie = monitor()->movie();
    ASSERT_NE(movie, nullptr);
    FullScreenRun run;
    // The space bar pressed before the starting timer holds the picture:
    // the movie starts on the next press, and then ends by itself.
    SetMovieSelection(movie->KSMovie(), 5 * 100, 5 * 100);
    KXSetMovieTimeClamped(movie->KSMovie(), 0);
    ASSERT_TRUE(run.play(movie));
    KXFullScreenMovieView* view = run.player->movieView();
    LMWindow* window = run.player->window();
    ASSERT_TRUE(LMTestInput::waitFor([&] { return window->isVisible() && window->isKeyWindow(); }, 30.0));
    LMTestInput::key(window, u' ');
    ASSERT_TRUE(LMTestInput::waitFor([&] { return run.player->getPaused(); }, 10.0));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return run.player->startingTimer() == nullptr; }, 30.0));
    run.player->servicePeriodicTimer();
    EXPECT_FALSE(view->isPlaying()) << "the pause made while waiting held";
    EXPECT_TRUE(run.player->isActive());
    LMTestInput::key(window, u' ');
    ASSERT_TRUE(LMTestInput::waitFor([&] { return !run.player->getPaused() && view->isPlaying(); }, 10.0));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return run.completions == 1; }, 60.0)) << "the movie's end ends full screen";
}

} // namespace

// The trash window's preview: the row's clip as a movie of its own under
// the controller bar, played by the bar's button without the monitor, the
// play head or the main window's play controls hearing of it; black with
// the bar hidden when no row is selected. The view's frame never changes.
TEST_F(MonitorWindowTest, TheTrashPreviewShowsAndPlaysTheRowsClipOnItsOwn)
{
    auto window = LMMake<LMWindow>(LMMakeRect(200, 200, 248, 208), LMTitledWindowMask);
    auto preview = LMMake<KXTrashMovieView>(LMMakeRect(0, 0, 248, 208));
    window->contentView()->addSubview(preview.get());
    ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
    KXMovieView* view = preview->movieView();
    const auto crop = [&](const std::string& shot) -> LMRef<LMImage> {
        LMRef<LMImage> whole = LMImage::imageWithContentsOfFile(shot);
        if (!whole)
            return nullptr;
        const LMRect r = view->convertRectToView(view->bounds(), nullptr);
        const std::string cut = shot + ".picture.png";
        const auto cropped = torvel::testsupport::RunTool(
            {"ffmpeg", "-v", "error", "-y", "-i", shot, "-vf",
             "crop=" + std::to_string(int(r.size.width)) + ":" + std::to_string(int(r.size.height)) + ":" +
                 std::to_string(int(r.origin.x)) + ":" +
                 std::to_string(whole->pixelsHigh() - int(r.origin.y) - int(r.size.height)),
             cut});
        return cropped.status == 0 ? LMImage::imageWithContentsOfFile(cut) : nullptr;
    };
    const auto shot = [&](const std::string& name) {
        window->display();
        return crop(LMTestInput::saveScreenshot(window.get(), name));
    };
    int32_t notices = 0;
    const auto count = [&notices](LMNotification*) { ++notices; };
    LMNotificationCenter::defaultCenter().addObserver(&notices, count, KXMovieViewBeganPlayingNotification);
    LMNotificationCenter::defaultCenter().addObserver(&notices, count, KXMovieViewStoppedPlayingNotification);
    KXPlayHeadMgr::setPlayHead(7, nullptr, 0);

    // No row: black, no bar, the picture over the whole view.
    EXPECT_FALSE(preview->isControllerVisible());
    EXPECT_EQ(view->frame().size.height, 208.0f);

    _RKClip* clip = RKGetProject()->timelineClips;
    preview->showVideoClip(clip, false);
    EXPECT_TRUE(preview->isControllerVisible());
    EXPECT_EQ(preview->frame().size.height, 208.0f);
    // The picture keeps the 4:3 format's shape across the width, centred
    // above the bar.
    const LMRect picture = view->frame();
    EXPECT_EQ(picture.size.width, 248.0f);
    EXPECT_NEAR(picture.size.width / picture.size.height, 4.0 / 3.0, 0.02);
    EXPECT_NEAR(picture.origin.y + picture.size.height / 2, KXTrashMovieView::kBarHeight + 93.0f, 1.0f);
    ASSERT_NE(view->movie(), nullptr);
    EXPECT_NE(view->movie(), monitor()->movie());
    EXPECT_EQ(GetMovieDuration(view->movie()->KSMovie()), 50 * 100);
    EXPECT_FALSE(view->isPlaying());
    LMRef<LMImage> first = shot("trash-preview-first");
    ASSERT_TRUE(first);
    LMRef<LMImage> expected = ffmpegFrame(0, first->pixelsWide(), first->pixelsHigh(), "trash-preview-expected");
    ASSERT_TRUE(expected);
    EXPECT_GT(psnr(*first, *expected), 22.0) << "the preview does not show the clip's first frame";

    // The bar's button plays it; the picture moves, nothing else does.
    const LMRect button = preview->playButtonRect();
    LMTestInput::click(preview.get(), LMMakePoint(button.origin.x + button.size.width / 2, button.size.height / 2));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return view->isPlaying(); }, 10.0));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return view->currentFrame() >= 12; }, 30.0));
    EXPECT_FALSE(monitor()->isPlaying());
    LMTestInput::click(preview.get(), LMMakePoint(button.origin.x + button.size.width / 2, button.size.height / 2));
    ASSERT_TRUE(LMTestInput::waitFor([&] { return !view->isPlaying(); }, 10.0));
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 7);
    EXPECT_EQ(notices, 0) << "the main window's play controls heard of the preview";
    LMRef<LMImage> later = shot("trash-preview-played");
    ASSERT_TRUE(later);
    EXPECT_LT(psnr(*first, *later), 30.0) << "the picture did not move";

    // A press on the track puts the movie there; a double click plays at once.
    const LMRect track = preview->trackRect();
    LMTestInput::click(preview.get(), LMMakePoint(track.origin.x + track.size.width, track.size.height / 2));
    EXPECT_EQ(view->currentFrame(), 49);
    // Play at the end plays the clip again from its start.
    LMTestInput::click(preview.get(), LMMakePoint(button.origin.x + button.size.width / 2, button.size.height / 2));
    EXPECT_TRUE(view->isPlaying()) << "Play at the clip's end did not play it";
    EXPECT_LT(view->currentFrame(), 49);
    preview->stop(nullptr);
    preview->showVideoClip(clip, true);
    EXPECT_TRUE(view->isPlaying());
    EXPECT_EQ(view->currentFrame(), 0);

    // A clip with no movie to show: black, no bar, and play does nothing.
    preview->showVideoClip(nullptr, true);
    EXPECT_FALSE(preview->isControllerVisible());
    preview->start(nullptr);
    EXPECT_FALSE(view->isPlaying());
    preview->showVideoClip(clip, false);

    // The selection gone: black, stopped, the bar hidden.
    preview->showNothing();
    EXPECT_FALSE(view->isPlaying());
    EXPECT_FALSE(preview->isControllerVisible());
    EXPECT_EQ(view->frame().size.height, 208.0f);
    LMRef<LMImage> black = shot("trash-preview-black");
    ASSERT_TRUE(black);
    const uint32_t centre = black->pixelAt(black->pixelsWide() / 2, black->pixelsHigh() / 2);
    EXPECT_LT((centre & 0xFF) + ((centre >> 8) & 0xFF) + ((centre >> 16) & 0xFF), 30u);
    LMNotificationCenter::defaultCenter().removeObserver(&notices);
    window->orderOut(nullptr);
}
