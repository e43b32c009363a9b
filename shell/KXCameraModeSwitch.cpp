// The camera/edit mode switch of the main window, and what follows a
// capture on the way back to edit mode.
#include "shell/KXAppController.h"
#include "shell/KXMainWindow.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXNotifications.h"
#include "shell/StringUtil.h"

#include "core/RKCaptureServices.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKProjectFile.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/runloop/LMTimer.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMTabView.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXPreferences.h"

#include "core/RKClip.h"
#include "core/RKClipMedia.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/FilePath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The switch's state: "Camera" or "Edit"; the program starts editing.
bool sSwitchShowsCamera = false;

// The first camera's switch to camera mode: whether it has happened, and
// a look one second later is due.
bool sAutomaticSwitchDone = false;
bool sWatchingCameras = false;
bool sFirstCameraRetryDue = false;

bool ProgramIsFree()
{
    KXAppController* app = KXAppController::sharedInstance();
    if (app == nullptr || KXAppController::isLaunching() || !RKIsProjectOpen() || RKIsAppBusy() ||
        RKGetCaptureState() != 0)
        return false;
    if (KXMainWindowNeighbours().monitorIsPlaying())
        return false;
    return app->visibleProjectWindow() != nullptr;
}

bool CameraConnected()
{
    try {
        return RKCapture().currentDeck() != nullptr;
    } catch (const RKException&) {
        return false;
    }
}

struct FirstCameraWatch {
    void cameraListDidChange(LMNotification*)
    {
        if (sAutomaticSwitchDone)
            return;
        if (!ProgramIsFree()) {
            if (!sFirstCameraRetryDue) {
                sFirstCameraRetryDue = true;
                LMTimer::scheduledTimerWithTimeInterval(1.0, [this](LMTimer*) {
                    sFirstCameraRetryDue = false;
                    cameraListDidChange(nullptr);
                }, false);
            }
            return;
        }
        if (!CameraConnected() || KXAppController::isInCameraMode())
            return;
        sAutomaticSwitchDone = true;
        LMNotificationCenter::defaultCenter().removeObserver(this);
        KXAppController::setCameraMode(true);
    }
};
FirstCameraWatch sFirstCameraWatch;

} // namespace

void KXAppController::switchToCameraModeOnFirstCamera()
{
    if (sWatchingCameras || sAutomaticSwitchDone)
        return;
    sWatchingCameras = true;
    LMNotificationCenter::defaultCenter().addObserver(&sFirstCameraWatch, &FirstCameraWatch::cameraListDidChange,
                                                      KXNotifications::JXCameraListDidChangeNotification);
}

bool KXAppController::isInCameraMode()
{
    return sSwitchShowsCamera;
}

void KXAppController::setCameraMode(bool on)
{
    KXAppController* app = sharedInstance();
    if (on && app && app->pluginsTabView())
        app->pluginsTabView()->selectTabViewItemWithIdentifier("clips");
    sSwitchShowsCamera = on;
    if (app)
        app->setCameraModeFromSource(nullptr);
}

void KXAppController::setCameraModeFromSource(LMObject* sender)
{
    if (KXMainWindow* window = projectWindow()) {
        if (LMView* content = window->contentView())
            content->setNeedsDisplay(true);
    }
    const bool camera = isInCameraMode();
    if (sender != nullptr) {
        // The switch's left half is the camera, its right half editing: a
        // click on the half of the mode the window is already in changes
        // nothing (the middle belongs to both). The keyboard and other
        // events always change the mode.
        LMEvent* event = LMApplication::sharedApplication().currentEvent();
        LMView* modeSwitch = editModeButton();
        if (event && modeSwitch && event->type() == LMLeftMouseUp) {
            const LMPoint at = modeSwitch->convertPointFromView(event->locationInWindow(), nullptr);
            const int32_t middle = static_cast<int32_t>(modeSwitch->frame().size.width) / 2;
            if ((camera && at.x < middle) || (!camera && at.x > middle))
                return;
        }
        setCameraMode(!camera);
        return;
    }
    // The switch shows the mode the window is in.
    if (LMButton* button = dynamic_cast<LMButton*>(editModeButton()))
        button->setTitle(StringUtil::localizedString(camera ? "CameraMode" : "EditMode")->utf8());
    if (camera) {
        if (LMTabView* monitorArea = getTabView())
            monitorArea->selectTabViewItemWithIdentifier("camera");
        // The scrubber bar leaves the window while the camera is shown; the
        // controller keeps it, and where it was, for the way back.
        if (mScrubberBar && mScrubberBar->superview()) {
            mScrubberBarHome = LMRef<LMView>(mScrubberBar->superview());
            mScrubberBar->removeFromSuperview();
        }
        traceMode();
        return;
    }
    mNeedToSwitchToEditModeWhenDoneProcessingClips = true;
    captureStateChangedGuts(true);
    traceMode();
}

void KXAppController::traceMode() const
{
    if (std::getenv("TORVEL_TRACE_CAMERA") == nullptr)
        return;
    std::fprintf(stderr, "camera: mode %s, scrubber bar %s\n", isInCameraMode() ? "camera" : "edit",
                 mScrubberBar && mScrubberBar->superview() ? "in the window" : "kept aside");
}

void KXAppController::capturedClip(LMNotification* notification)
{
    if (KXMenu().cameraWillTranscode())
        return;
    auto* number = notification ? dynamic_cast<LMNumber*>(notification->object()) : nullptr;
    auto* clip = number ? reinterpret_cast<_RKClip*>(static_cast<uintptr_t>(number->integerValue())) : nullptr;
    if (!clip)
        return;
    // The captured clip's cell lets go of the movie the capture wrote into.
    KXMenu().clipCellDropMovie(clip);
    if (std::find(mClipsCaptured.begin(), mClipsCaptured.end(), clip) == mClipsCaptured.end())
        mClipsCaptured.push_back(clip);
}

void KXAppController::captureStateChanged()
{
    captureStateChangedGuts(false);
}

void KXAppController::captureStateChangedGuts(bool force)
{
    if (!(force || RKGetCaptureState() == 0) || mClipsCaptured.empty()) {
        delayedSwitchBackToEditMode();
        return;
    }
    KXMenuServices& program = KXMenu();
    for (_RKClip* clip : mClipsCaptured)
        if (program.capturedClipFit(clip) == KXMenuServices::ClipFit::Misfit &&
            std::find(mClipsNeedArc.begin(), mClipsNeedArc.end(), clip) == mClipsNeedArc.end())
            mClipsNeedArc.push_back(clip);
    mClipsCaptured.clear();
    if (mClipsNeedArc.empty()) {
        delayedSwitchBackToEditMode();
        return;
    }
    // A widescreen project: the format's display aspect ratio rounds to 2,
    // as 16:9 does.
    const bool widescreen = std::lround(program.displayAspectRatio()) == std::lround(16.0 / 9.0);
    const uint8_t format = program.videoFormatId();
    const bool boxing = KXPreferences::shouldDoAutoDvPillarLetterboxing();
    if (widescreen) {
        if (boxing)
            pillarboxCapturedClipsNeedArc();
        else if (format == 5 || format == 6)
            updateWidescreenBitForCapturedClips();
        else {
            mClipsNeedArc.clear();
            delayedSwitchBackToEditMode();
        }
        return;
    }
    if (boxing)
        letterboxCapturedClipsNeedArc();
    else if (format == 1 || format == 2)
        updateWidescreenBitForCapturedClips();
    else {
        mClipsNeedArc.clear();
        delayedSwitchBackToEditMode();
    }
}

namespace {

// Clears the flag however the boxing ends.
struct BoxingFlag {
    explicit BoxingFlag(bool& flag) : mFlag(flag) { mFlag = true; }
    ~BoxingFlag() { mFlag = false; }
    bool& mFlag;
};

} // namespace

static void boxCapturedClips(KXAppController* app, std::vector<_RKClip*>& clips, bool letterbox, bool& boxingFlag)
{
    BoxingFlag boxing(boxingFlag);
    KXNotifications::finalUpdateCapturedClip();
    const std::vector<_RKClip*> converted = std::move(clips);
    clips.clear();
    try {
        KXMenu().boxVideoClips(converted, letterbox);
    } catch (...) {
        // The captured clips already converted are in the project; the
        // records they replaced go.
        app->updateEverything();
        KXAppController::disposeClips(converted);
        app->delayedSwitchBackToEditMode();
        throw;
    }
    // The captured originals go to the desktop's trash and their records
    // are disposed of.
    for (_RKClip* clip : converted)
        if (FLRef* file = clip ? RKGetClipFLRef(clip) : nullptr)
            FilePath::moveFileToTrashWithFileRef(file);
    app->updateEverything();
    KXAppController::disposeClips(converted);
    app->delayedSwitchBackToEditMode();
}

void KXAppController::letterboxCapturedClipsNeedArc()
{
    boxCapturedClips(this, mClipsNeedArc, true, mBoxing);
}

void KXAppController::pillarboxCapturedClipsNeedArc()
{
    boxCapturedClips(this, mClipsNeedArc, false, mBoxing);
}

void KXAppController::updateWidescreenBitForCapturedClips()
{
    const std::vector<_RKClip*> clips = std::move(mClipsNeedArc);
    mClipsNeedArc.clear();
    try {
        KXMenu().updateWidescreenBitForVideoClips(clips);
    } catch (...) {
        delayedSwitchBackToEditMode();
        throw;
    }
    delayedSwitchBackToEditMode();
}

void KXAppController::alertDidEnd(int32_t returnCode, int32_t contextInfo)
{
    constexpr int32_t kFirstButton = 1000;
    if (returnCode == kFirstButton) {
        if (contextInfo == 1234)
            LMTimer::scheduledTimerWithTimeInterval(0.1, [this](LMTimer*) { letterboxCapturedClipsNeedArc(); }, false);
        else if (contextInfo == 1235)
            LMTimer::scheduledTimerWithTimeInterval(0.1, [this](LMTimer*) { pillarboxCapturedClipsNeedArc(); }, false);
        return;
    }
    mClipsNeedArc.clear();
    delayedSwitchBackToEditMode();
}

void KXAppController::delayedSwitchBackToEditMode()
{
    if (!mNeedToSwitchToEditModeWhenDoneProcessingClips)
        return;
    if (!isLaunching())
        KXMainWindowNeighbours().showUpdatedTimelineMovieInMonitor();
    if (LMTabView* monitorArea = getTabView())
        monitorArea->selectTabViewItemWithIdentifier("kestrel");
    // The monitor shows the timeline's picture at once, not the camera's
    // last one.
    if (mMovieView)
        mMovieView->display();
    // The scrubber bar comes back under the monitor (into the window's
    // content when the place it left is gone).
    if (mScrubberBar && !mScrubberBar->superview()) {
        LMView* home = mScrubberBarHome ? mScrubberBarHome.get() : nullptr;
        if (!home)
            if (KXMainWindow* window = projectWindow())
                home = window->contentView();
        if (home)
            home->addSubview(mScrubberBar.get());
    }
    mScrubberBarHome = nullptr;
    mNeedToSwitchToEditModeWhenDoneProcessingClips = false;
}
