// The torvel program: the application object, the core's entry points of
// the shell, the launch checks and the event loop.
#include "IdleSubsystems.h"
#include "MenuServices.h"
#include "ImportNeighbours.h"
#include "ShellNeighbours.h"
#include "CameraExportNeighbours.h"
#include "ShareNeighbours.h"
#include "app/AutoreelNeighbours.h"
#include "ShelfNeighbours.h"
#include "VoiceOverControls.h"
#include "TimelineNeighbours.h"
#include "TimelineTrace.h"

#include "capture/KXAVCManager.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "capture/RKVideoDeck.h"
#include "capture/view/KXSeqGrabberView.h"
#include "core/RKCoreState.h"
#include "core/RKInterfaceState.h"
#include "core/RKServiceRegistry.h"
#include "effects/RKTransitionSettings.h"
#include "import/KXImportController.h"
#include "media/KXMoviePreloader.h"
#include "media/KXVideoFactory.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/flint/FLProcesses.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXAppController.h"
#include "shell/KXApplication.h"
#include "shell/KXLaunch.h"
#include "shell/KXPreferences.h"
#include "shell/KXShellServices.h"
#include "effects/KXPanZoomRenderer.h"
#include "photos/KXStillPreview.h"
#include "panes/KXEffectController.h"
#include "panes/KXLivePreview.h"
#include "panes/KXSongbankDataSource.h"
#include "platform/loom/views/LMButton.h"
#include "share/sheet/KXShareMenu.h"
#include "share/sheet/KXShareWindowController.h"
#include "timeline/KXClipShelfArea.h"
#include "timeline/KXTrashMovieView.h"
#include "timeline/KXBookmarkController.h"
#include "timeline/KXChapterMarkerController.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXClipViewerArea.h"
#include "timeline/KXMonitor.h"
#include "timeline/KXScrubberView2.h"
#include "timeline/KXTimelineAudioTrack.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"
#include "timeline/DMClipShelf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The system's random numbers (the automatic movie's random transitions,
// the core's probe file names) differ from launch to launch;
// TORVEL_RANDOM_SEED fixes them, for tests that need the same picks.
void seedRandomNumbers()
{
    unsigned seed = 0;
    if (const char* fixed = std::getenv("TORVEL_RANDOM_SEED"); fixed && *fixed)
        seed = static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
    else
        seed = std::random_device{}();
    srandom(seed);
}

// "--quit-after-launch" lets the tests start the program, see it come up
// and end; the launch otherwise runs as the user's would.
class TorvelController final : public KXAppController {
public:
    explicit TorvelController(bool quitAfterLaunch) : mQuitAfterLaunch(quitAfterLaunch) {}
    void applicationDidFinishLaunching() override
    {
        // The video format objects follow the project's format (the default
        // format's preference while no project is open).
        KXVideoFactory::reconfigure();
        RKRestoreTransitionSettings(&RKGetInterfaceStateRecord()->transitionSettings);
        KXAppController::applicationDidFinishLaunching();
        if (applicationIsTerminating())
            return;
        mVoiceOver.placeIn(this);
        TraceTimelineIfAsked();
        if (mCameraPane)
            mCameraPane->grabberView()->applicationDidFinishLaunching();
        KXAddImportMenuItems(LMApplication::sharedApplication().mainMenu());
        KXAddBookmarkMenuItems(LMApplication::sharedApplication().mainMenu());
        KXBookmarkController::installNeighbours({
            [this] {
                KXTimelineView* timeline = timelineView();
                const float pixelsPerFrame = timeline ? timeline->pixelsPerFrame() : 0.0f;
                return pixelsPerFrame > 0.0f ? 1.0f / pixelsPerFrame : 0.0f;
            },
            [this] {
                if (KXTimelineView* timeline = timelineView())
                    timeline->setNeedsDisplay(true);
            },
        });
        KXAddChapterMenuItems(LMApplication::sharedApplication().mainMenu());
        KXChapterMarkerController::installNeighbours({
            // The movie goes straight to the disc-authoring application,
            // without the share sheet, telling the user it starts.
            [] { KXShareWindowController::shareToPlatterlyWithoutShareWindowAndShowProgress(true); },
            nullptr,
            nullptr,
        });
        mCameraExport.install();
        // A camera present at launch has been found above; the first one
        // plugged in later brings camera mode up.
        KXAppController::switchToCameraModeOnFirstCamera();
        KXAddShareMenuItems(LMApplication::sharedApplication().mainMenu(), &mShare);
        const LMBundle* main = LMBundle::mainBundle();
        LMWindow* window = projectWindow();
        LMRect content = window ? window->contentRectForFrameRect(window->frame()) : LMZeroRect;
        std::fprintf(stderr, "Torvel started (resources in %s): window %s %.0f x %.0f\n",
                     main ? main->bundlePath().c_str() : "no bundle", window && window->isVisible() ? "shown" : "hidden",
                     content.size.width, content.size.height);
        if (mQuitAfterLaunch)
            LMApplicationTerminate(0);
    }

    // The clip viewer and timeline area in place of the plain view.
    LMRef<LMView> makeClipViewer(LMRect frame) override
    {
        mClipViewerArea = std::make_unique<KXClipViewerArea>(frame);
        return LMRef<LMView>(mClipViewerArea->scrollView());
    }

    void clipViewerDidAwakeFromLayout() override { mClipViewerArea->awakeFromLayout(timelineToggle(), this); }

    // The clip shelf in the "clips" pane.
    LMRef<LMView> makeShelfPane(LMRect frame, LMRef<LMView>* shelf) override
    {
        mShelfArea = std::make_unique<KXClipShelfArea>(frame);
        if (shelf)
            *shelf = LMRef<LMView>(mShelfArea->shelf());
        return LMRef<LMView>(mShelfArea->scrollView());
    }

    void shelfDidAwakeFromLayout() override { mShelfArea->awakeFromLayout(); }

    // The titles, transitions and effects panes.
    LMRef<LMView> makePane(std::string_view identifier, LMRect frame) override
    {
        if (LMView* pane = KXMakePluginPane(std::string(identifier), frame))
            return LMRef<LMView>(pane);
        if (identifier == "audio")
            return LMRef<LMView>(mSongbank->makePane(frame));
        if (identifier == "dvd")
            return LMRef<LMView>(KXChapterMarkerController::sharedInstance()->makePaneView(frame));
        if (identifier == "photos")
            return KXMakePhotosPane(frame);
        return KXAppController::makePane(identifier, frame);
    }

    // The one place where the views learn of the open project: the timeline
    // and the monitor.
    void setProjectOnViews(KXProjectOnViews change) override
    {
        KXTimelineView* timeline = mClipViewerArea ? mClipViewerArea->timelineView() : nullptr;
        switch (change) {
        case KXProjectOnViews::Closing:
            mProjectShown = false;
            // No clip of the closing project is opened any more in idle time.
            KXMoviePreloader::instance()->stopLoading();
            // Renders of the closing project end with it, parked ones too.
            KXPanZoomRenderer::abandonAllRenders();
            // The monitor lets go of the movie before its clips go.
            if (mMonitor)
                mMonitor->clearProject();
            if (timeline) {
                timeline->didBeginLoadingProject();
                timeline->videoTrack()->removeAllCells();
                timeline->voiceTrack()->removeAllCells();
                timeline->musicTrack()->removeAllCells();
            }
            KXCellRepository::freeCellsAndResetRepository();
            return;
        case KXProjectOnViews::Opened:
            initInterface();
            if (timeline) {
                timeline->videoTrack()->updateContents();
                timeline->voiceTrack()->updateContents();
                timeline->musicTrack()->updateContents();
                timeline->tracksDidChangeAdjustFrame();
            }
            // With the cells in place the chooser finds the timeline movie.
            if (mMonitor)
                mMonitor->setOpenProject();
            // The interface is up: the timeline clips' movies open one by
            // one in idle time from here.
            KXMoviePreloader::instance()->startLoading();
            mProjectShown = true;
            // The camcorders on the bus are judged against the project now
            // open: one of another format is not the current camera.
            revalidateCameras(0);
            break;
        case KXProjectOnViews::NotOpened:
            // The monitor was cleared when the last project closed and
            // stays black.
            if (timeline)
                timeline->setNeedsDisplay(true);
            break;
        }
        // The saved zoom and play-head place apply once the views have
        // settled.
        if (timeline)
            LMPerformAfterDelay([timeline = LMRef<KXTimelineView>(timeline)] { timeline->didFinishLoadingProject(); },
                                0.1);
    }

    // Files named on the command line open as the desktop's would: while
    // launching they are remembered and opened in place of the last project.
    void openFilesNamedOnCommandLine(const std::vector<std::string>& files)
    {
        for (const std::string& file : files) {
            if (!openFileFromDesktop(LMString::string(file).get()))
                std::fprintf(stderr, "Torvel: %s is %s\n", file.c_str(),
                             pendingFile() ? "opened once the program has started" : "not a project this program opens");
        }
    }

    // The monitor in place of the plain view; setProjectOnViews tells it
    // when a project opens and closes.
    LMRef<LMView> makeMovieView(LMRect frame) override
    {
        mMonitor = std::make_unique<KXMonitor>(frame, [this] { return timelineView(); }, KXMonitor::windowOf(this));
        mMonitor->setDVOutUpdater([](Movie movie, bool force) { KXCameraExportController::updateDVOut(movie, force); });
        mMonitor->setDVOutCloser([] { KXCameraExportController::closeDVOut(nullptr); });
        return LMRef<LMView>(mMonitor->view());
    }
    void movieViewDidAwakeFromLayout() override
    {
        mMonitor->awakeFromLayout();
    }
    // A change of the project's format: the monitor takes the format's
    // shape in its pane.
    void monitorViewsFollowVideoStandard() override
    {
        if (mMonitor)
            mMonitor->view()->superFrameChanged(nullptr);
        // The project's format changed: a current camcorder of another
        // format is let go (the camera list says so). The deck list is not
        // checked again here: that check gives an empty project the
        // camcorder's format, which would undo the change being made.
        if (mProjectShown && RKGetCaptureState() == 0 && !KXAVCManager::sharedInstance().forgetIncompatibleCurrentDeck())
            LMNotificationCenter::defaultCenter().postNotificationName(KXCameraListDidChangeNotification);
        const LMRect frame = mMonitor ? mMonitor->view()->frame() : LMZeroRect;
        traceLifecycle(("monitor: " + std::to_string(static_cast<int>(frame.size.width)) + " x " +
                        std::to_string(static_cast<int>(frame.size.height)))
                           .c_str());
    }
    // The timeline view's mode at launch.
    void setClipViewerMode(int32_t mode, bool animate) override
    {
        if (KXTimelineView* timeline = timelineView())
            timeline->setMode(static_cast<uint8_t>(mode), animate);
    }
    // The camera view in the monitor area's camera item.
    LMRef<LMView> makeCameraView(LMRect frame) override
    {
        mCameraPane = LMMake<KXCameraPane>(frame);
        mCameraPane->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
        return LMRef<LMView>(mCameraPane.get());
    }
    bool cameraViewTakesMasterVolume() override
    {
        return mCameraPane && mCameraPane->grabberView()->updateMasterVolume(nullptr);
    }
    void applicationWillTerminate() override
    {
        if (mCameraPane)
            mCameraPane->grabberView()->applicationWillTerminate();
        KXCameraExportController::closeDVOut(nullptr);
        KXCameraExportController::releaseSharedInstance();
        KXAppController::applicationWillTerminate();
    }
    // The scrubber bar under the monitor, with what it asks of the window.
    LMRef<LMView> makeScrubberBar(LMRect frame) override
    {
        frame.size.height = KXScrubberView2::preferredHeight();
        auto scrubber = LMMake<KXScrubberView2>(frame);
        scrubber->setAutoresizingMask(LMViewWidthSizable | LMViewMaxYMargin);
        KXInstallScrubberNeighbours({
            [this] {
                if (KXTimelineView* timeline = timelineView()) {
                    timeline->voiceTrack()->deselectAllCells();
                    timeline->musicTrack()->deselectAllCells();
                }
            },
            [](bool enabled) {
                if (LMButton* apply = KXEffectController::sharedInstance().effectsApplyButton())
                    apply->setEnabled(enabled);
            },
            [this](bool shelf) -> LMResponder* {
                if (shelf)
                    return shelfView();
                return timelineView();
            },
            [this](bool shelf) {
                if (shelf && shelfView())
                    shelfView()->updateForEdit();
                else if (!shelf && timelineView())
                    timelineView()->updateForEdit();
            },
        });
        return scrubber;
    }
    KXTimelineView* timelineView() const { return mClipViewerArea ? mClipViewerArea->timelineView() : nullptr; }
    LMView* timelineKeyView() const override
    {
        if (KXTimelineView* timeline = timelineView())
            return timeline;
        return KXAppController::timelineKeyView();
    }
    DMClipShelf* shelfView() const { return mShelfArea ? mShelfArea->shelf() : nullptr; }
    KXMovieView* monitorView() const { return mMonitor ? mMonitor->movieView() : nullptr; }

private:
    bool mQuitAfterLaunch;
    VoiceOverControls mVoiceOver;
    LMRef<KXSongbankDataSource> mSongbank = LMMake<KXSongbankDataSource>();
    std::unique_ptr<KXClipViewerArea> mClipViewerArea;
    std::unique_ptr<KXClipShelfArea> mShelfArea;
    std::unique_ptr<KXMonitor> mMonitor;
    // The open project is on the views (between its open and its close).
    bool mProjectShown = false;
    // The deck list checked against the project just opened; never while
    // a capture runs, nor from within a check that changed the format.
    static void revalidateCameras(int32_t previousCount)
    {
        static bool checking = false;
        if (checking || RKGetCaptureState() != 0)
            return;
        checking = true;
        KXAVCManager::sharedInstance().validateDeckList(previousCount);
        checking = false;
    }
    LMRef<KXCameraPane> mCameraPane;
    ShareNeighbours mShare{[this] { return mMonitor.get(); }};
    CameraExportNeighbours mCameraExport{[this] { return mMonitor.get(); }};
};

} // namespace

int main(int argc, char** argv)
{
    const bool quit = argc > 1 && std::strcmp(argv[1], "--quit-after-launch") == 0;
    seedRandomNumbers();
    KXApplication::install();
    // The process manager lists this process under the application's signature.
    // Unlisted, a copy started later would not find this one: it is said.
    if (const OSErr listed = FLRegisterProcess(FourCC("Qlmk"), "Torvel"); listed != noErr)
        std::fprintf(stderr, "Torvel: this copy could not be listed among the running programs (error %d): "
                             "a copy started later opens its files itself\n", listed);
    IdleShellServices shell;
    RKInstallShellServices(&shell);
    ShellNeighbours neighbours;
    IdleSubsystems idle;
    TimelineNeighbours timeline;
    ImportNeighbours importing;
    ShelfNeighbours shelf;
    TorvelController controller(quit);
    KXInstallLivePreviewer();
    KXInstallProgramAutoreel();
    // The trash window previews its rows in a movie view of the monitor's kind.
    KXInstallTrashPreviewMaker([](LMRect frame) { return LMRef<KXTrashPreview>(LMMake<KXTrashMovieView>(frame)); });
    MenuServices menus([&controller] { return controller.timelineView(); }, [&controller] { return controller.shelfView(); },
                       [&controller] { return controller.monitorView(); });
    KXAppController::setLaunching(true);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        // The desktop's recent documents open with a file URL.
        std::string file = argv[i];
        if (std::strncmp(argv[i], "file:", 5) == 0) {
            LMRef<LMURL> url = LMURL::URLWithString(argv[i]);
            if (!url || !url->isFileURL()) {
                std::fprintf(stderr, "Torvel: %s is not a file on this computer\n", argv[i]);
                continue;
            }
            file = url->path()->utf8();
        }
        files.push_back(std::filesystem::absolute(file).lexically_normal().string());
    }
    // The desktop opens files with a new copy: while another copy runs, it
    // opens them (asking to save its project first) and this one ends.
    if (!files.empty() && KXIsAnotherCopyRunning()) {
        if (KXHandFilesToRunningCopy(files)) {
            std::fprintf(stderr, "Torvel: another copy is running in this session; it opens the files\n");
            RKInstallShellServices(nullptr);
            return 0;
        }
        // It did not answer. A copy that has ended meanwhile (it was quitting)
        // leaves the files to this one, also when it ends only while this one
        // starts; one still running without taking them ends this launch with
        // the already-running alert, before any file is opened.
        std::fprintf(stderr, "Torvel: the copy already running did not take the files\n");
        controller.openFilesNamedOnCommandLine(files);
    } else {
        controller.openFilesNamedOnCommandLine(files);
    }
    const int status = KXProgramMain(argc, argv, &controller);
    RKInstallShellServices(nullptr);
    return status;
}
