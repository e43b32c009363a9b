#include "capture/view/KXSeqGrabberView.h"

#include "capture/KXAVCManager.h"
#include "capture/RKCaptureSession.h"
#include "capture/RKDeckClock.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoCaptor1394.h"
#include "capture/RKVideoDeck.h"
#include "capture/view/IIDCNotifier.h"
#include "capture/view/KXWebCameraRules.h"
#include "capture/view/KXWebCameraState.h"
#include "media/KXVideoBridge.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/media/KSVideoDigitizer.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKProjectFile.h"
#include "core/RKAudioServices.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "media/RKFormatSequence.h"
#include "core/RKMemory.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/power/PMActivity.h"
#include "platform/tapelink/AVCDevice.h"
#include "shell/KXAlerts.h"
#include "shell/KXAppController.h"
#include "shell/KXCacheFolder.h"
#include "shell/KXFailureAlerts.h"
#include "shell/KXImageUtil.h"
#include "shell/KXMainProgress.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

// The deck's picture as the captor hands it over: each frame is decoded
// into an offscreen world the size of a DV frame, which the view shows.
class KXCameraPreview final : public RKDVCaptureHost {
public:
    KXCameraPreview()
    {
        const Rect bounds{0, 0, 576, 720};
        if (NewGWorld(&mWorld, 32, &bounds, nullptr, nullptr, 0) != noErr)
            mWorld = nullptr;
    }
    ~KXCameraPreview() override
    {
        if (mWorld)
            DisposeGWorld(mWorld);
        for (ImageDescriptionHandle description : mDescriptions) {
            if (description)
                DisposeHandle(reinterpret_cast<Handle>(description));
        }
    }
    CGrafPtr previewPort() override { return mWorld; }
    int32_t drawPreviewFrame(CGrafPtr port, const Rect&, const uint8_t* frame, uint32_t size, int32_t accuracy) override
    {
        if (port == nullptr || frame == nullptr || (size != 120000 && size != 144000))
            return paramErr;
        const bool pal = size == 144000;
        ImageDescriptionHandle description = descriptionFor(pal);
        if (description == nullptr)
            return memFullErr;
        const Rect source{0, 0, static_cast<int16_t>(pal ? 576 : 480), 720};
        MatrixRecord matrix;
        RectMatrix(&matrix, &source, &source);
        std::lock_guard lock(mLock);
        const OSErr status = RKDecompressDVFrameOnce(frame, description, port, &source, &matrix, srcCopy,
                                                     static_cast<CodecQ>(accuracy), static_cast<int32_t>(size), 0);
        if (status == noErr)
            mHeight = pal ? 576 : 480;
        return status;
    }
    void paintNoData(CGrafPtr, const Rect&) override { mHeight = 0; }
    // The last picture, or nil when none is there.
    LMRef<LMImage> picture()
    {
        std::lock_guard lock(mLock);
        if (mWorld == nullptr || mHeight == 0)
            return nullptr;
        LMRef<LMImage> whole = KXImageFromGWorldWithOptions(mWorld, false, false);
        if (whole)
            whole->setSize(LMSize{720.0f, 576.0f});
        return whole;
    }
    int32_t height() const noexcept { return mHeight; }

private:
    ImageDescriptionHandle descriptionFor(bool pal)
    {
        ImageDescriptionHandle& description = mDescriptions[pal ? 1 : 0];
        if (description == nullptr) {
            description = reinterpret_cast<ImageDescriptionHandle>(RKNewHandleClear(sizeof(ImageDescription)));
            if (description == nullptr)
                return nullptr;
            ImageDescription& d = **description;
            d.idSize = sizeof(ImageDescription);
            d.cType = pal ? kDVCPALCodecType : kDVCNTSCCodecType;
            d.width = 720;
            d.height = static_cast<int16_t>(pal ? 576 : 480);
            d.hRes = d.vRes = 0x00480000;
            d.frameCount = 1;
            d.depth = 24;
            d.clutID = -1;
        }
        return description;
    }
    std::mutex mLock;
    GWorldPtr mWorld = nullptr;
    ImageDescriptionHandle mDescriptions[2] = {nullptr, nullptr};
    int32_t mHeight = 0;
};

namespace {

// Process-wide camera-mode state (one view exists).
int32_t sCameraState = 0;
int32_t sLastCameraState = -1;
RKTimeCode sTimeCode{-1, 0, 0, 0};
bool sLowResAlertShown = false;
float sDVImportButtonWidth = 0;
float sSGImportButtonWidth = 0;

// The capture's failure alert has been shown and no capture has run since:
// a failure that comes back every idle step (a Media folder that takes no
// files) is told once.
bool sCaptureFailureShown = false;

// "camera:" lines on standard error (state changes, captures started and
// stopped) when TORVEL_TRACE_CAMERA is set.
bool TracingCamera()
{
    static const bool tracing = std::getenv("TORVEL_TRACE_CAMERA") != nullptr;
    return tracing;
}

LMRef<LMString> Localized(const char* key)
{
    return StringUtil::localizedString(key);
}

// How long the tape's stop waits for an HDV decoder that writes nothing
// before the capture ends without the rest.
constexpr double kCaptureCompletionStall = 60.0;

// The current deck's device sends an MPEG-2 transport stream (HDV).
bool CurrentDeckIsHDV()
{
    CRKVideoDeck* deck = RKGetCurrentDeck();
    Tapelink::AVCDevice* device = deck != nullptr ? deck->GetDevice() : nullptr;
    return device != nullptr && device->isMPEGDevice();
}

// Each button: its title, its action on the control view.
LMRef<LMButton> TransportButton(LMView* row, float x, const char* title)
{
    auto button = LMMake<LMButton>(LMMakeRect(x, 0, 44, 28));
    button->setButtonType(LMPushOnPushOffButton);
    button->setBezelStyle(LMRoundedBezelStyle);
    button->setTitle(std::string_view(title));
    row->addSubview(button.get());
    return button;
}

} // namespace

// --- Transport buttons ----------------------------------------------------

KXCameraControlView::KXCameraControlView(LMRect frame, KXSeqGrabberView* grabberView)
    : LMView(frame), mGrabberView(grabberView)
{
    // A click on a transport button sends its command; the buttons' on
    // states follow the deck's state from the next idle step, never the
    // click itself.
    mRewindButton = TransportButton(this, 0, "<<");
    mStopButton = TransportButton(this, 48, "Stop");
    mPlayButton = TransportButton(this, 96, "Play");
    mPauseButton = TransportButton(this, 144, "||");
    mFastForwardButton = TransportButton(this, 192, ">>");
    struct Entry {
        LMButton* button;
        void (KXCameraControlView::*command)(LMObject*);
    };
    for (Entry entry : {Entry{mRewindButton.get(), &KXCameraControlView::cameraReverse},
                        Entry{mStopButton.get(), &KXCameraControlView::cameraStop},
                        Entry{mPlayButton.get(), &KXCameraControlView::cameraPlay},
                        Entry{mPauseButton.get(), &KXCameraControlView::cameraPause},
                        Entry{mFastForwardButton.get(), &KXCameraControlView::cameraFastForward}}) {
        LMButton* button = entry.button;
        const bool held = button == mRewindButton.get() || button == mFastForwardButton.get();
        button->setActionHandler([this, button, held, command = entry.command](LMObject* sender) {
            if (!held)
                button->setState(button->state() ? 0 : 1);
            (this->*command)(sender);
        });
        button->setState(0);
    }
    // Rewind and fast forward act when pressed, while held and when let go:
    // held while the tape plays, they shuttle faster and faster.
    for (LMButton* button : {mRewindButton.get(), mFastForwardButton.get()}) {
        button->sendActionOn(LMLeftMouseDownMask | LMLeftMouseUpMask | LMPeriodicMask);
        button->setPeriodicDelay(0.03f, 0.03f);
    }
}

void KXCameraControlView::cameraReverse(LMObject* sender) { mGrabberView->heldWind(KXCameraState::kRewinding, sender); }
void KXCameraControlView::cameraStop(LMObject* sender) { mGrabberView->stop(sender); }
void KXCameraControlView::cameraPlay(LMObject* sender) { mGrabberView->play(sender); }
void KXCameraControlView::cameraPause(LMObject* sender) { mGrabberView->pause(sender); }
void KXCameraControlView::cameraFastForward(LMObject* sender)
{
    mGrabberView->heldWind(KXCameraState::kFastForwarding, sender);
}

// --- The camera-mode view -------------------------------------------------

namespace {
KXSeqGrabberView* sSharedView = nullptr;
} // namespace

KXSeqGrabberView::KXSeqGrabberView(LMRect frame) : LMView(frame), mPreview(std::make_unique<KXCameraPreview>())
{
    sSharedView = this;
}

KXSeqGrabberView* KXSeqGrabberView::shared()
{
    return sSharedView;
}

KXSeqGrabberView::~KXSeqGrabberView()
{
    if (sSharedView == this)
        sSharedView = nullptr;
    if (mRepeatTimer)
        mRepeatTimer->invalidate();
    if (mNodozTimer)
        mNodozTimer->invalidate();
    RKInstallDVCaptureHost(nullptr);
    LMNotificationCenter::defaultCenter().removeObserver(this);
    disposeSGGrabber();
    if (mPreviewWorld)
        DisposeGWorld(mPreviewWorld);
}

void KXSeqGrabberView::awakeFromLayout(LMButton* importButton, KXCameraControlView* controlView)
{
    mRunning = false;
    mRepeatTimer = nullptr;
    mImportButton = importButton;
    mControlView = controlView;
    if (mImportButton) {
        mImportButton->setButtonType(LMPushOnPushOffButton);
        sDVImportButtonWidth = mImportButton->frame().size.width;
        LMStringAttributes font;
        font.font = LMFont::systemFontOfSize(13);
        LMRef<LMString> sgTitle = Localized("importButtonSGGrabber");
        sSGImportButtonWidth = LMStringSize(sgTitle ? sgTitle->utf8() : std::string("Record"), font).width + 40;
        mImportButton->setActionHandler([this](LMObject* sender) { toggleCapture(sender); });
        mImportButton->setEnabled(false);
    }
    if (mControlView) {
        for (LMButton* button : {mControlView->rewindButton(), mControlView->stopButton(), mControlView->playButton(),
                                 mControlView->pauseButton(), mControlView->fastForwardButton()})
            button->setEnabled(false);
    }
    RKInstallDVCaptureHost(mPreview.get());
    mCameraListMenu = LMMake<LMMenu>("Camera Menu");
    mCameraListMenu->setAutoenablesItems(false);
    updateCameraMenuButton();
    updateImportButton();
}

void KXSeqGrabberView::showCaptureFailure(const RKException& failure)
{
    // Marked first: the picture clock runs under the alert too.
    sCaptureFailureShown = true;
    if (TracingCamera())
        std::fprintf(stderr, "camera: capture failure alert (%d, status %d)\n", static_cast<int>(failure.failureMode),
                     static_cast<int>(failure.osStatus));
    setNeedsDisplay(true);
    if (!KXShowExceptionAlertShown(failure))
        KXAlertWithTitleAndMessageKeys(1, "kAlertCaptureFailed", "kAlertCaptureFailedExplain", false);
    if (mImportButton)
        mImportButton->setState(gCaptureRecording ? 1 : 0);
}

bool KXRemoveHDVCacheFiles(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code failure;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure))
        entries.push_back(it->path());
    if (failure)
        return false;
    // From the last entry to the first, as the listing gave them.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::string name = entry->filename().string();
        if (name.size() >= 13 && name.rfind("HDVCache_", 0) == 0 && name.compare(name.size() - 4, 4, ".m2t") == 0) {
            std::error_code ignored;
            fs::remove(*entry, ignored);
        }
    }
    return true;
}

void KXSeqGrabberView::applicationDidFinishLaunching()
{
    // The simulated web camera films the movie file that the setting
    // "SimulatedWebCameraMovie" names; it comes and goes with that file. Its
    // input is called "SimulatedWebCameraName" when that is set.
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    LMRef<LMString> film = defaults.stringForKey("SimulatedWebCameraMovie");
    if (film && !film->utf8().empty()) {
        LMRef<LMString> named = defaults.stringForKey("SimulatedWebCameraName");
        const std::string input = named && !named->utf8().empty() ? named->utf8() : std::string("Simulated Camera");
        KSSetSimulatedVideoDevice("Simulated Web Camera", input, film->utf8());
        IIDCNotifier::watchFolder(std::filesystem::path(film->utf8()).parent_path().string());
    }
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    center.addObserver(this, &KXSeqGrabberView::iidcEventOccured, IIDCDeviceNotifcation);
    center.addObserver(this, &KXSeqGrabberView::oculetIrisChanged, IIDCOculetIrisNotification);
    center.addObserver(this, &KXSeqGrabberView::jxCamListDidChange, KXNotifications::JXCameraListDidChangeNotification);
    IIDCNotifier::start();
    LMRef<LMString> probe = KXCacheFolder::pathToFileWithName(LMString::string("HDVCache_").get());
    if (probe)
        KXRemoveHDVCacheFiles(std::filesystem::path(probe->utf8()).parent_path().string());
}

void KXSeqGrabberView::applicationWillTerminate()
{
    setTimerRunning(false);
    if (mSeqGrabber && gCaptureRecording)
        sgToggleCapture(this);
    disposeSGGrabber();
    IIDCNotifier::stop();
    joinCameraScans();
    try {
        RKEndDVCapture(0, 0);
    } catch (const RKException&) {
    } catch (const RKCameraException&) {
    }
    releaseDecks();
    // The decks' polling threads end before the process takes its statics
    // (their clock among them) down.
    RKResetDeckControl();
    RKDisposeCaptureSession();
    RKDisposeDeckList();
}

void KXSeqGrabberView::releaseDecks()
{
    for (int32_t n = RKCountDecks(); n >= 1; --n) {
        try {
            RKReleaseDeck(RKGetNthDeck(n));
        } catch (const RKException&) {
        } catch (const RKCameraException&) {
        }
    }
}

void KXSeqGrabberView::setTimerRunning(bool running)
{
    if (running) {
        if (mRunning)
            return;
        if (!mRepeatTimer)
            installSlowTimer();
        // The machine stays awake while camera mode is live.
        mNodozTimer = LMTimer::scheduledTimerWithTimeInterval(15.0, [this](LMTimer*) { nodoz(); }, true);
        mRunning = true;
        return;
    }
    if (!mRunning)
        return;
    if (mRepeatTimer)
        mRepeatTimer->invalidate();
    mRepeatTimer = nullptr;
    if (mNodozTimer)
        mNodozTimer->invalidate();
    mNodozTimer = nullptr;
    mRunning = false;
}

void KXSeqGrabberView::nodoz()
{
    const OSErr kept = UpdateSystemActivity(UsrActivity);
    if (TracingCamera() && kept != mLastNodozResult)
        std::fprintf(stderr, "camera: kept awake (%d)\n", static_cast<int>(kept));
    mLastNodozResult = kept;
}

void KXSeqGrabberView::installFastTimer()
{
    if (mRepeatTimer && mUsingFastTimer)
        return;
    if (mRepeatTimer)
        mRepeatTimer->invalidate();
    // The picture clock: it runs in menu tracking and modal panels too.
    mRepeatTimer = LMTimer::timerWithTimeInterval(0.01, [this](LMTimer*) { grabSomeTime(); }, true);
    LMRunLoop& loop = LMRunLoop::currentRunLoop();
    loop.addTimer(mRepeatTimer.get(), LMDefaultRunLoopMode);
    loop.addTimer(mRepeatTimer.get(), LMEventTrackingRunLoopMode);
    loop.addTimer(mRepeatTimer.get(), LMModalPanelRunLoopMode);
    mUsingFastTimer = true;
}

void KXSeqGrabberView::installSlowTimer()
{
    if (mRepeatTimer && !mUsingFastTimer)
        return;
    if (mRepeatTimer)
        mRepeatTimer->invalidate();
    mRepeatTimer = LMTimer::timerWithTimeInterval(0.5, [this](LMTimer*) { grabSomeTime(); }, true);
    LMRunLoop& loop = LMRunLoop::currentRunLoop();
    loop.addTimer(mRepeatTimer.get(), LMDefaultRunLoopMode);
    loop.addTimer(mRepeatTimer.get(), LMModalPanelRunLoopMode);
    mUsingFastTimer = false;
}

void KXSeqGrabberView::findDecks()
{
    // The deck part of the camera menu: the list follows the bus, and the
    // first deck is current when none is.
    try {
        RKRefreshDeckList(0, 0);
        if (RKGetCurrentDeck() == nullptr && RKCountDecks() > 0)
            RKSelectDeck(1);
        KXAVCManager::sharedInstance().forgetIncompatibleCurrentDeck();
    } catch (const RKException&) {
    } catch (const RKCameraException&) {
    }
    if (mCameraListMenu && KXWebCameraState().selectedCameraInput < 0)
        updateAVCCamerasInCameraMenu();
}

void KXSeqGrabberView::initializeDVGrabber()
{
    try {
        RKSyncGrabberWithCameraMode();
        RKResetCaptureSession();
        RKSetCameraMode(1);
    } catch (const RKCameraException&) {
        sTimeCode.hours = -1;
    } catch (const RKException&) {
        sTimeCode.hours = -1;
    }
}

void KXSeqGrabberView::viewDidBecomeVisible()
{
    try {
        mLevelBeforeCameraMode = RKAudio().RKGetPlaybackVolumeLevel();
    } catch (const RKException&) {
        mLevelBeforeCameraMode = 256;
    }
    sCaptureFailureShown = false;
    mMute.reset();
    mDrawCountdown = 3;
    sCameraState = 0;
    // The camcorder is captured from, not played to.
    KXMainWindowNeighbours().turnDVOutOffForCameraMode();
    sLastCameraState = -1;
    mLastDeck = nullptr;
    mFrameWatch = KXFrameWatch{};
    mFrameWatch.lastFrameCount = RKDVPreviewFrameCount();
    findDecks();
    initializeDVGrabber();
    {
        const KXWebCameraGlobals& state = KXWebCameraState();
        if ((RKGetCurrentDeck() == nullptr || state.selectedCameraInput >= 0) && state.webCameraPresent) {
            mSGInitializing = true;
            initializeSGGrabber();
        }
    }
    grabSomeTime();
    setTimerRunning(true);
    if (sCameraState == KXCameraState::kRecording || sCameraState == KXCameraState::kRecordPaused)
        mMute.follow(sCameraState, *this);
    else
        updateMasterVolume(nullptr);
}

void KXSeqGrabberView::viewDidBecomeHidden()
{
    setTimerRunning(false);
    if (mSeqGrabber && gCaptureRecording)
        toggleCapture(this);
    disposeSGGrabber();
    try {
        RKSetCameraMode(0);
    } catch (const RKException&) {
    } catch (const RKCameraException&) {
    }
    showStatusScreen();
    // The capture ends with camera mode: the session's idle step sees it.
    try {
        RKIdleDVCapture();
    } catch (const RKException&) {
    } catch (const RKCameraException&) {
    }
    releaseDecks();
    // The monitor's movie goes to the camcorder again (when the preference
    // says so) and the monitor shows the play head's frame.
    KXMainWindowNeighbours().restoreDVOutAfterCameraMode();
    mMute.restore(*this);
    // The camcorder's sound followed the master volume slider; the rest of
    // the program's streamed sound plays at the level it had before.
    setPlaybackVolume(mLevelBeforeCameraMode);
    if (KXAppController* app = KXAppController::sharedInstance())
        app->updateMasterVolume(nullptr);
    if (TracingCamera())
        std::fprintf(stderr, "camera: left\n");
}

int32_t KXSeqGrabberView::currentCameraState() const { return sCameraState; }

void KXSeqGrabberView::setCameraStates(int32_t state, int32_t last)
{
    sCameraState = state;
    sLastCameraState = last;
}

void KXSeqGrabberView::grabSomeTime()
{
    if (mSGInitializing) {
        if (!mUsingFastTimer)
            installFastTimer();
        setNeedsDisplay(true);
        return;
    }
    if (mSeqGrabber) {
        idleWebCamera();
        if (mImportButton && (mImportButton->state() != 0) != (gCaptureRecording != 0))
            mImportButton->setState(gCaptureRecording ? 1 : 0);
        return;
    }
    idleDeck();
}

void KXSeqGrabberView::idleDeck()
{
    const uint32_t now = RKDeckTicks();
    if (KXWebCameraGlobals& shared = KXWebCameraState(); shared.hdvTooSlowAlertPending) {
        shared.hdvTooSlowAlertPending = false;
        KXAlertWithTitleAndMessageKeys(1, "HDVTooSlow-title",
                                       RKGetCPUType() == 0x108 ? "HDVUnsupported-msg" : "HDVTooSlow-msg", false);
    }
    CRKVideoDeck* deck = RKGetCurrentDeck();
    try {
        if (deck != nullptr) {
            sCameraState = RKPollCurrentDeck();
            RKIdleCaptureSession();
            const int32_t state = sCameraState;
            const bool steady = (state >= 2 && state <= 5) || (state >= 8 && state <= 14) || state == 16;
            if (state == KXCameraState::kNoDeck)
                sTimeCode.hours = -1;
            if (!steady || state != sLastCameraState) {
                if (state != KXCameraState::kNoDeck)
                    RKGetDeckTimeCode(deck, &sTimeCode);
                if (state == KXCameraState::kStopped)
                    LMTimer::scheduledTimerWithTimeInterval(1.5, [view = LMRef<KXSeqGrabberView>(this)](LMTimer*) {
                        view->updateTC();
                    }, false);
            }
        } else {
            sCameraState = KXCameraState::kNoDeck;
            sTimeCode.hours = -1;
        }
    } catch (const RKCameraException&) {
        sTimeCode.hours = -1;
    } catch (const RKException& failure) {
        sTimeCode.hours = -1;
        if (TracingCamera())
            std::fprintf(stderr, "camera: deck failure %d (%s, status %d)\n", static_cast<int>(failure.failureMode),
                         failure.errorMessage ? failure.errorMessage : "", failure.osStatus);
        if (static_cast<int>(failure.failureMode) == 19) {
            setNeedsDisplay(true);
            if (!sLowResAlertShown) {
                sLowResAlertShown = true;
                KXAlertWithTitleAndMessageKeys(1, "LowResFramesTitle", "LowResFramesMsg", false);
            }
        } else if (!sCaptureFailureShown && failure.failureMode != 0) {
            // The capture could not write its files, the disk was too slow
            // or memory ran out: the session has ended; the user hears why.
            showCaptureFailure(failure);
        }
    }
    if (RKGetCaptureState() != 0 && RKGetCurrentCaptureClip() != nullptr)
        sCaptureFailureShown = false;

    const bool capturing = gCaptureRecording != 0;
    if (mImportButton && (mImportButton->state() != 0) != capturing)
        mImportButton->setState(capturing ? 1 : 0);

    if (sCameraState != sLastCameraState) {
        // Paused by the program under an HDV capture whose decoder is
        // behind the tape: the recording ends once the decoder has written
        // what it received (or the user gives up), the tape held meanwhile.
        if (mPauseEndsRecording.pending() && sCameraState == KXCameraState::kPlayPaused &&
            KXCaptureCompletionWaitRunning())
            return;
        if (mPauseEndsRecording.stateChanged(sCameraState)) {
            if (RKGetCaptureState() != 0 && gCaptureRecording && CurrentDeckIsHDV() &&
                RKCameraMode().hdvCompletionFraction() < 0.99) {
                mMute.follow(sCameraState, *this);
                runModalWaitForCaptureCompletion(KXCompletionWaitFor::Pause);
                return;
            }
            endRecordingAtPause(false);
        }
        // The tape stopped under an HDV capture whose decoder has not yet
        // written all it received: the capture goes on until it has (or
        // the user gives up), then the deck's stop ends it. The state is
        // applied by the next step. An idle step inside the wait leaves it.
        if (KXStopAwaitsCaptureCompletion(sLastCameraState) && sCameraState == KXCameraState::kStopped &&
            RKGetCaptureState() != 0 && gCaptureRecording && RKCameraMode().hdvCompletionFraction() < 0.99 &&
            CurrentDeckIsHDV()) {
            if (KXCaptureCompletionWaitRunning())
                return;
            mMute.follow(sCameraState, *this);
            runModalWaitForCaptureCompletion(KXCompletionWaitFor::Stop);
            return;
        }
        applyState(sCameraState);
    }

    const KXFrameWatch::Step step =
        mFrameWatch.step(RKDVPreviewFrameCount(), now, mUsingFastTimer, RKCameraMode().hdvCompletionFraction());
    if (step.showStatusScreen)
        showStatusScreen();
    if (step.timer == KXIdleTimer::Fast)
        installFastTimer();
    else if (step.timer == KXIdleTimer::Slow)
        installSlowTimer();
    if (step.redisplay || mFrameWatch.lastFrameTick == now)
        setNeedsDisplay(true);

    if (deck != mLastDeck) {
        mLastDeck = deck;
        if (mImportButton)
            mImportButton->setEnabled(deck != nullptr && mImportEnabled);
        if (mControlView) {
            for (LMButton* button : {mControlView->rewindButton(), mControlView->stopButton(), mControlView->playButton(),
                                     mControlView->pauseButton(), mControlView->fastForwardButton()})
                button->setEnabled(deck != nullptr && mTransportEnabled);
        }
        setNeedsDisplay(true);
    }
}

void KXSeqGrabberView::applyState(int32_t state)
{
    if (TracingCamera())
        std::fprintf(stderr, "camera: state %d\n", state);
    mMute.follow(state, *this);
    sLastCameraState = state;
    mFrameWatch.lastFrameCount = RKDVPreviewFrameCount();
    CRKVideoDeck* deck = RKGetCurrentDeck();
    bool withoutControl = false;
    try {
        withoutControl = deck != nullptr && RKGetDeckType(deck) == 2;
    } catch (const RKException&) {
    }
    const KXTransportLooks looks = KXTransportLooksForState(state, withoutControl);
    if (looks.forceRedraw >= 0)
        mFrameWatch.forceRedraw = looks.forceRedraw != 0;
    if (looks.slowTimerAllowed >= 0)
        mFrameWatch.slowTimerAllowed = looks.slowTimerAllowed != 0;
    if (looks.redisplay)
        setNeedsDisplay(true);
    mImportEnabled = looks.importEnabled;
    mTransportEnabled = looks.transportEnabled;
    if (mControlView) {
        mControlView->rewindButton()->setState(looks.rewindOn);
        mControlView->stopButton()->setState(looks.stopOn);
        mControlView->playButton()->setState(looks.playOn);
        mControlView->pauseButton()->setState(looks.pauseOn);
        mControlView->fastForwardButton()->setState(looks.fastForwardOn);
    }
    if (mImportButton)
        mImportButton->setEnabled(looks.importEnabled && deck != nullptr);
    if (mControlView) {
        for (LMButton* button : {mControlView->rewindButton(), mControlView->stopButton(), mControlView->playButton(),
                                 mControlView->pauseButton(), mControlView->fastForwardButton()})
            button->setEnabled(looks.transportEnabled && deck != nullptr);
    }
}

namespace {

// The current deck's camcorder has left the bus (or there is none).
bool CurrentCameraGone()
{
    CRKVideoDeck* deck = RKGetCurrentDeck();
    const Tapelink::AVCDevice* device = deck != nullptr ? deck->GetDevice() : nullptr;
    return device == nullptr || !device->isAttached();
}

} // namespace

KXCompletionWaitEnd KXSeqGrabberView::runModalWaitForCaptureCompletion(KXCompletionWaitFor reason)
{
    if (KXCaptureCompletionWaitRunning())
        return KXCompletionWaitEnd::Refused;
    if (TracingCamera())
        std::fprintf(stderr, "camera: HDV completion wait\n");
    bool failed = false;
    RKException failure{};
    KXCompletionWaitEnd end = KXCompletionWaitEnd::Completed;
    {
        // A camcorder pulled out meanwhile is left to this wait to end.
        KXAVCManager::sharedInstance().holdCaptureEnd(true);
        struct Release {
            ~Release() { KXAVCManager::sharedInstance().holdCaptureEnd(false); }
        } release;
        // What the tape does meanwhile: stopped, paused, or playing on past
        // the import's end.
        const char* upper = reason == KXCompletionWaitFor::Pause    ? "HDVCaptureCompleting-upper-paused"
                            : reason == KXCompletionWaitFor::Import ? "HDVCaptureCompleting-upper-ended"
                                                                    : "HDVCaptureCompleting-upper";
        KXMainProgress::openWithTitle(Localized("HDVCaptureCompleting-title").get(), Localized(upper).get(),
                                      Localized("HDVCaptureCompleting-lower").get(), false, 1.0, true, true);
        KXCompletionWaitHooks hooks;
        hooks.fraction = [reason] {
            if (reason == KXCompletionWaitFor::Import && RKCaptorRecordingEndReached())
                return 1.0;
            return RKCameraMode().hdvCompletionFraction();
        };
        hooks.step = [&](double fraction) {
            KXMainProgress::beResponsive();
            try {
                RKIdleCaptureSession();
            } catch (const RKCameraException&) {
            } catch (const RKException& caught) {
                if (!failed && caught.failureMode != 0) {
                    failed = true;
                    failure = caught;
                }
            }
            KXMainProgress::setValue(fraction);
        };
        hooks.cancelled = [] { return KXMainProgress::didUserCancel(); };
        hooks.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
        hooks.now = [] { return LMDate::timeIntervalSinceReferenceDateNow(); };
        hooks.written = [] {
            CRKVideoCaptor* captor = RKGetCurrentCaptor();
            return captor != nullptr ? RKCaptorGetBytesWritten(captor) : uint64_t{0};
        };
        // Checked before the turn's idle work, which would take a camcorder
        // that left through the deck list's rebuild and its slow finish.
        hooks.cameraGone = [] { return CurrentCameraGone(); };
        // Nothing more comes from a camcorder that left: its input ends, and
        // the wait goes on while the decoder writes what it received.
        hooks.endInput = [] {
            if (TracingCamera()) {
                CRKVideoCaptor* captor = RKGetCurrentCaptor();
                const uint64_t written = captor != nullptr ? RKCaptorGetBytesWritten(captor) : 0;
                std::fprintf(stderr, "camera: the camera left the bus during the HDV completion wait (%llu bytes written)\n",
                             static_cast<unsigned long long>(written));
            }
            RKEndCaptorInput();
        };
        hooks.inputFinished = [] { return RKCaptorInputFinished(); };
        end = KXWaitForCaptureCompletion(hooks, kCaptureCompletionStall);
        KXMainProgress::close();
    }
    if (TracingCamera())
        std::fprintf(stderr, "camera: HDV completion wait %s\n",
                     end == KXCompletionWaitEnd::Completed   ? "completed"
                     : end == KXCompletionWaitEnd::Cancelled  ? "cancelled"
                     : end == KXCompletionWaitEnd::CameraGone ? "ended: the camera is gone"
                                                              : "timed out");
    // The capture ends first: when the user is told, its clip is in place.
    const bool gone = end == KXCompletionWaitEnd::CameraGone || CurrentCameraGone();
    const bool dropUnwritten = end == KXCompletionWaitEnd::Cancelled || end == KXCompletionWaitEnd::TimedOut;
    if (gone)
        endCaptureOfGoneCamera(dropUnwritten);
    else if (reason == KXCompletionWaitFor::Pause)
        endRecordingAtPause(dropUnwritten);
    else if (reason == KXCompletionWaitFor::Import)
        endRecordingAtImport(dropUnwritten);
    else
        stopDeckEndingCapture(dropUnwritten);
    if (failed)
        showCaptureFailure(failure);
    else if (end == KXCompletionWaitEnd::TimedOut)
        KXAlertWithTitleAndMessageKeys(1, "HDVCaptureIncomplete-title", "HDVCaptureIncomplete-msg", false);
    else if (end == KXCompletionWaitEnd::CameraGone)
        KXAlertWithTitleAndMessageKeys(1, "HDVCaptureCameraGone-title", "HDVCaptureCameraGone-msg", false);
    return end;
}

void KXSeqGrabberView::endCaptureOfGoneCamera(bool dropUnwritten)
{
    // Nothing more comes from the camcorder: the clip keeps what the decoder
    // wrote (all it received, unless the user gave up on the rest), and the
    // deck list is made again without the camcorder.
    try {
        if (dropUnwritten)
            RKAbandonCaptorInput();
        RKEndDVCapture(0, 0);
    } catch (const RKCameraException&) {
    } catch (const RKException& failure) {
        if (failure.failureMode != 0)
            showCaptureFailure(failure);
    } catch (const LMException&) {
    }
    if (TracingCamera())
        std::fprintf(stderr, "camera: capture of the camera that left ended\n");
    KXAVCManager::sharedInstance().discoverDecks();
}

void KXSeqGrabberView::stopDeckEndingCapture(bool dropUnwritten)
{
    try {
        if (dropUnwritten)
            RKAbandonCaptorInput();
        RKStopDeck();
    } catch (const RKCameraException&) {
    } catch (const RKException& failure) {
        // The clip keeps what was written; the user hears why it ended
        // short (the decoder did not finish, the signal was damaged).
        if (failure.failureMode != 0)
            showCaptureFailure(failure);
    } catch (const LMException&) {
    }
}

void KXSeqGrabberView::endRecordingAtPause(bool dropUnwritten)
{
    // The tape stays paused and the session goes on showing it; only the
    // recording ends. What the decoder has not written when the user gave
    // up is left out of the clip.
    try {
        if (RKGetCaptureState() != 0 && gCaptureRecording)
            RKStopCaptureRecording(0, 0);
    } catch (const RKCameraException&) {
    } catch (const RKException& failure) {
        if (failure.failureMode != 0)
            showCaptureFailure(failure);
    } catch (const LMException&) {
    }
    if (TracingCamera())
        std::fprintf(stderr, "camera: recording ended at the pause%s\n", dropUnwritten ? ", the rest left out" : "");
}

void KXSeqGrabberView::endRecordingAtImport(bool dropUnwritten)
{
    // The tape plays on; the recording ends as the Import button asked. What
    // the decoder had not written when the user gave up is left out.
    try {
        if (RKGetCaptureState() != 0 && gCaptureRecording)
            RKToggleDVCapture(0, 0);
    } catch (const RKCameraException&) {
    } catch (const RKException& failure) {
        if (failure.failureMode != 0)
            showCaptureFailure(failure);
    } catch (const LMException&) {
    }
    if (mImportButton)
        mImportButton->setState(gCaptureRecording ? 1 : 0);
    if (TracingCamera())
        std::fprintf(stderr, "camera: recording ended at the import's end point%s\n",
                     dropUnwritten ? ", the rest left out" : "");
}

void KXSeqGrabberView::updateTC()
{
    if (sCameraState != KXCameraState::kStopped || RKGetCurrentDeck() == nullptr)
        return;
    try {
        RKGetDeckTimeCode(RKGetCurrentDeck(), &sTimeCode);
    } catch (const RKException&) {
    } catch (const RKCameraException&) {
    }
    setNeedsDisplay(true);
}

void KXSeqGrabberView::toggleCapture(LMObject* sender)
{
    if (mSeqGrabber) {
        sgToggleCapture(sender);
        if (mImportButton)
            mImportButton->setState(gCaptureRecording ? 1 : 0);
        if (TracingCamera())
            std::fprintf(stderr, "camera: capture %s\n", gCaptureRecording ? "started" : "stopped");
        return;
    }
    const bool fromButton = mImportButton != nullptr && sender == mImportButton;
    if (!fromButton && (mImportButton == nullptr || !mImportButton->isEnabled())) {
        LMBeep();
        return;
    }
    // Ended while the tape plays on and the HDV decoder is behind it: the
    // recording ends where the tape was at the click, once the decoder has
    // written what came before (the panel shows meanwhile); what comes
    // after is left out.
    if (mRunning && RKGetCaptureState() != 0 && gCaptureRecording && CurrentDeckIsHDV() &&
        RKCameraMode().hdvCompletionFraction() < 0.99 && !KXCaptureCompletionWaitRunning()) {
        RKMarkCaptorRecordingEnd();
        runModalWaitForCaptureCompletion(KXCompletionWaitFor::Import);
        return;
    }
    bool failed = false;
    if (mRunning) {
        try {
            RKToggleDVCapture(0, 0);
        } catch (const RKCameraException&) {
        } catch (const RKException& failure) {
            // Told every time the user asks: the capture did not start (or
            // ended) because its files could not be made or written.
            if (failure.failureMode != 0)
                showCaptureFailure(failure);
        } catch (const LMException&) {
            failed = true;
        }
    }
    if (!failed && mImportButton)
        mImportButton->setState(gCaptureRecording ? 1 : 0);
    if (TracingCamera())
        std::fprintf(stderr, "camera: capture %s\n", gCaptureRecording ? "started" : "stopped");
}

void KXSeqGrabberView::changeCameraState(int32_t state)
{
    if (RKGetCurrentDeck() == nullptr)
        return;
    try {
        if (state != KXCameraState::kRewinding && state != KXCameraState::kFastForwarding)
            mScanning = false;
        mPauseEndsRecording.commanded(state, false);
        switch (state) {
        case KXCameraState::kStopped:
            if (RKGetCaptureState() != 0 && gCaptureRecording && CurrentDeckIsHDV() &&
                RKCameraMode().hdvCompletionFraction() < 0.99) {
                // The HDV decoder is behind the tape: only the tape stops;
                // the idle step waits for the decoder before the capture
                // ends.
                RKDeckStop(RKGetCurrentDeck());
            } else {
                // Pictures only previewed are not waited for.
                stopDeckEndingCapture(!gCaptureRecording);
            }
            break;
        case KXCameraState::kPlaying:
            RKTogglePlayDeck();
            break;
        case KXCameraState::kPlayPaused:
            if (RKGetCaptureState() != 0 && gCaptureRecording && CurrentDeckIsHDV() &&
                RKGetDeckState(RKGetCurrentDeck(), nullptr, false) != KXCameraState::kPlayPaused &&
                RKCameraMode().hdvCompletionFraction() < 0.99) {
                // The HDV decoder is behind the tape: only the tape pauses;
                // the idle step waits for the decoder before the recording
                // ends.
                RKDeckPlayPause(RKGetCurrentDeck());
                mPauseEndsRecording.commanded(state, true);
            } else {
                RKTogglePauseDeck();
            }
            break;
        case KXCameraState::kRewinding:
        case KXCameraState::kFastForwarding:
            windOrShuttle(state, LMLeftMouseDown);
            break;
        default:
            break;
        }
    } catch (const RKCameraException&) {
    } catch (const RKException&) {
    } catch (const LMException&) {
    }
}

void KXSeqGrabberView::heldWind(int32_t state, LMObject* sender)
{
    if (RKGetCurrentDeck() == nullptr)
        return;
    auto* button = dynamic_cast<LMButton*>(sender);
    const LMEventType trigger = button ? button->actionEventType() : LMLeftMouseDown;
    mPauseEndsRecording.commanded(state, false);
    try {
        windOrShuttle(state, trigger);
    } catch (const RKCameraException&) {
    } catch (const RKException&) {
    } catch (const LMException&) {
    }
}

void KXSeqGrabberView::windOrShuttle(int32_t state, LMEventType trigger)
{
    const bool forward = state == KXCameraState::kFastForwarding;
    LMButton* held = nullptr;
    if (mControlView)
        held = forward ? mControlView->fastForwardButton() : mControlView->rewindButton();
    auto step = [forward](int32_t count, const char* const* strings) {
        if (forward)
            RKFastForwardDeck(count, strings);
        else
            RKRewindDeck(count, strings);
    };
    const double now = LMDate::timeIntervalSinceReferenceDateNow();
    switch (trigger) {
    case LMLeftMouseDown:
        if (sCameraState == KXCameraState::kPlaying) {
            // Held while the tape plays: the picture scans until the button
            // is let go, one speed faster at once and again every 2 s.
            mScanning = true;
            mScanStart = now;
            mScanLastEvent = 0.0;
            if (mControlView)
                mControlView->playButton()->setState(1);
        } else {
            mScanning = false;
            if (held)
                held->setState(0);
            step(0, nullptr);
        }
        break;
    case LMPeriodic:
        if (!mScanning)
            break;
        if (mScanLastEvent == 0.0 || mScanLastEvent - mScanStart >= 2.0) {
            if (mScanLastEvent != 0.0)
                mScanStart = mScanLastEvent;
            if (held)
                held->setState(0);
            step(0, nullptr);
            if (TracingCamera())
                std::fprintf(stderr, "camera: shuttle %s faster\n", forward ? "forward" : "back");
        }
        mScanLastEvent = now;
        break;
    default:
        if (!mScanning)
            break;
        // Let go: the tape plays at its normal speed again.
        mScanning = false;
        {
            const char* const release[2] = {"", "-1"};
            step(2, release);
        }
        if (TracingCamera())
            std::fprintf(stderr, "camera: shuttle let go\n");
        break;
    }
}

bool KXSeqGrabberView::updateMasterVolume(LMObject*)
{
    if (!mRunning)
        return false;
    mMute.reset();
    const int32_t value = sliderValue();
    KXPreferences::setMasterVolumeLevel(value);
    setPlaybackVolume(static_cast<int16_t>(value & 0xFFFF));
    return true;
}

int32_t KXSeqGrabberView::sliderValue()
{
    KXAppController* app = KXAppController::sharedInstance();
    LMSlider* slider = app ? app->masterVolumeSlider() : nullptr;
    return slider ? slider->intValue() : 0;
}

void KXSeqGrabberView::setSliderValue(int32_t value)
{
    KXAppController* app = KXAppController::sharedInstance();
    if (LMSlider* slider = app ? app->masterVolumeSlider() : nullptr)
        slider->setIntValue(value);
}

void KXSeqGrabberView::setPlaybackVolume(int16_t volume)
{
    // The level the camcorder's sound plays through at (256 unity).
    try {
        RKAudio().RKSetPlaybackVolumeLevel(volume);
    } catch (const RKException& failure) {
        std::fprintf(stderr, "camera: the playback volume was not set (%s)\n",
                     failure.errorMessage ? failure.errorMessage : "no sound layer");
    }
    if (TracingCamera())
        std::fprintf(stderr, "camera: playback volume %d\n", static_cast<int>(volume));
}

void KXSeqGrabberView::updateImportButton()
{
    if (!mImportButton)
        return;
    const bool web = mSeqGrabber != nullptr;
    LMRef<LMString> title =
        Localized(web ? (mOculetActive ? "importButtonSGGrabber-Oculet" : "importButtonSGGrabber") : "importButtonDVGrabber");
    mImportButton->setTitle(title.get());
    LMRect frame = mImportButton->frame();
    const float width = web ? sSGImportButtonWidth : sDVImportButtonWidth;
    if (width > 0)
        frame.size.width = width;
    if (LMView* superview = mImportButton->superview())
        frame.origin.x = superview->frame().size.width / 2 - frame.size.width / 2;
    mImportButton->setFrame(frame);
    mImportButton->setNeedsDisplay(true);
}

void KXSeqGrabberView::drawRect(LMRect)
{
    const LMRect rect = bounds();
    // A web camera's picture: the grabber's preview in the view's port,
    // black bars beside it in a wide project.
    if (mSeqGrabber && !mSGInitializing && (!mOculetActive || IIDCNotifier::oculetIrisIsOpen()) && mPreviewWorld) {
        LMColor::blackColor()->setFill();
        LMRectFill(rect);
        if (LMRef<LMImage> picture = KXImageFromGWorldWithOptions(mPreviewWorld, false, false)) {
            picture->setSize(LMSize{rect.size.width, rect.size.height});
            picture->drawInRect(rect, LMMakeRect(0, 0, rect.size.width, rect.size.height), LMCompositeSourceOver, 1.0f);
        }
        return;
    }
    const int32_t state = sCameraState;
    const bool pictureStates = state == 3 || state == 8 || state == 11 || state == 12;
    if (!mFrameWatch.forceRedraw && pictureStates && RKGetCaptureState() != 0) {
        if (LMRef<LMImage> picture = mPreview->picture()) {
            LMColor::blackColor()->setFill();
            LMRectFill(rect);
            // The frame at the video's shape, as large as the view allows.
            const float frameHeight = static_cast<float>(mPreview->height());
            const float aspect = frameHeight == 576 ? 720.0f * 1.0926f / 576.0f : 720.0f * 0.9f / 480.0f;
            float width = rect.size.width;
            float height = width / aspect;
            if (height > rect.size.height) {
                height = rect.size.height;
                width = height * aspect;
            }
            const LMRect target = LMMakeRect(rect.origin.x + (rect.size.width - width) / 2,
                                             rect.origin.y + (rect.size.height - height) / 2, width, height);
            // Only the frame's own lines of the offscreen world.
            picture->drawInRect(target, LMMakeRect(0, 576 - frameHeight, 720, frameHeight), LMCompositeCopy, 1.0f);
            return;
        }
    }
    drawStatusScreen(rect);
}

void KXSeqGrabberView::showStatusScreen()
{
    if (mHDVView && !mHDVView->isHidden())
        mHDVView->finishHidingOnMainThread();
    setHidden(false);
    setNeedsDisplay(true);
    if (TracingCamera())
        std::fprintf(stderr, "camera: status screen shown\n");
}

void KXSeqGrabberView::setCameraConnHelpButton(LMButton* button)
{
    mCameraConnHelpButton = button;
    if (!mCameraConnHelpButton)
        return;
    mCameraConnHelpButton->setHidden(true);
    mCameraConnHelpButton->setActionHandler([this](LMObject* sender) { showCameraConnectionHelp(sender); });
}

void KXSeqGrabberView::showCameraConnHelpButton(bool shown)
{
    // Changed only when it differs: drawing must not redraw itself.
    if (mCameraConnHelpButton && mCameraConnHelpButton->isHidden() == shown) {
        mCameraConnHelpButton->setHidden(!shown);
        if (TracingCamera())
            std::fprintf(stderr, "camera: help button %s\n", shown ? "shown" : "hidden");
    }
}

void KXSeqGrabberView::drawStatusScreen(LMRect rect)
{
    LMColor::colorWithDeviceRed(0.0f, 0.0f, 0.85f, 1.0f)->setFill();
    LMRectFill(rect);
    LMStringAttributes attributes;
    attributes.font = LMFont::fontWithName("Helvetica", 18);
    attributes.foregroundColor = LMColor::whiteColor();
    const float anchorX = rect.origin.x + rect.size.width / 2;
    const float anchorY = rect.size.height / 3;
    std::string text;
    if (RKGetCurrentDeck() == nullptr || KXWebCameraState().selectedCameraInput >= 0) {
        const char* key = mSGInitializing ? "InitingSG"
                          : (mOculetActive && !IIDCNotifier::oculetIrisIsOpen()) ? "OculetIrisClosed"
                                                                                   : "noCameraAttached";
        LMRef<LMString> none = Localized(key);
        text = none ? none->utf8() : std::string();
        showCameraConnHelpButton(std::strcmp(key, "noCameraAttached") == 0);
    } else if (showCameraConnHelpButton(false), sCameraState == 0 && mDrawCountdown > 0) {
        --mDrawCountdown;
    } else {
        LMRef<LMString> name = RKShell().localizedStringFromEnumeration("kCameraStates", sCameraState);
        if (name) {
            text = name->utf8();
        } else {
            LMRef<LMString> format = Localized("unknownCameraState");
            char buffer[128];
            std::snprintf(buffer, sizeof buffer, format ? format->utf8().c_str() : "%d", sCameraState);
            text = buffer;
        }
    }
    if (!text.empty()) {
        const LMSize size = LMStringSize(text, attributes);
        LMStringDrawAtPoint(text, LMMakePoint(anchorX - size.width / 2, anchorY), attributes);
    }
    const int32_t fields[4] = {sTimeCode.hours, sTimeCode.minutes, sTimeCode.seconds, sTimeCode.frames};
    mCurrentTC = RKGetCurrentDeck() != nullptr ? KXFormatCameraTimeCode(fields) : std::string();
    if (!mCurrentTC.empty()) {
        const LMSize size = LMStringSize(mCurrentTC, attributes);
        LMStringDrawAtPoint(mCurrentTC, LMMakePoint(frame().size.width - (size.width + 30), 30), attributes);
    }
}

// --- The camera item of the monitor area ------------------------------------

KXCameraPane::KXCameraPane(LMRect frame) : LMView(frame)
{
    mGrabberView = LMMake<KXSeqGrabberView>(LMMakeRect(8, 80, frame.size.width - 16, frame.size.height - 88));
    mGrabberView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    addSubview(mGrabberView.get());
    mImportButton = LMMake<LMButton>(LMMakeRect(frame.size.width / 2 - 50, 44, 100, 28));
    mImportButton->setBezelStyle(LMRoundedBezelStyle);
    mImportButton->setAutoresizingMask(LMViewMinXMargin | LMViewMaxXMargin | LMViewMaxYMargin);
    addSubview(mImportButton.get());
    mControlView = LMMake<KXCameraControlView>(LMMakeRect(frame.size.width / 2 - 118, 8, 236, 28), mGrabberView.get());
    mControlView->setAutoresizingMask(LMViewMinXMargin | LMViewMaxXMargin | LMViewMaxYMargin);
    addSubview(mControlView.get());
    // The camera menu's button, at the left of the Import button's row.
    mCameraMenuButton = LMMake<LMButton>(LMMakeRect(8, 44, 90, 28));
    mCameraMenuButton->setBezelStyle(LMRoundedBezelStyle);
    mCameraMenuButton->setTitle(std::string_view("Cameras"));
    mCameraMenuButton->setAutoresizingMask(LMViewMaxXMargin | LMViewMaxYMargin);
    addSubview(mCameraMenuButton.get());
    mGrabberView->awakeFromLayout(mImportButton.get(), mControlView.get());
    mGrabberView->setCameraMenuButton(mCameraMenuButton.get());
    // The help on connecting a camera, under the status screen's text.
    const LMRect picture = mGrabberView->bounds();
    mCameraConnHelpButton =
        LMMake<LMButton>(LMMakeRect(picture.size.width / 2 - 110, picture.size.height / 3 - 60, 220, 28));
    mCameraConnHelpButton->setBezelStyle(LMRoundedBezelStyle);
    mCameraConnHelpButton->setTitle(Localized("cameraConnectionHelpButton").get());
    mCameraConnHelpButton->setAutoresizingMask(LMViewMinXMargin | LMViewMaxXMargin | LMViewMinYMargin |
                                               LMViewMaxYMargin);
    mGrabberView->addSubview(mCameraConnHelpButton.get());
    mGrabberView->setCameraConnHelpButton(mCameraConnHelpButton.get());
    // The HDV picture stands where the camera-mode view stands, above a
    // strip for its status line.
    constexpr float kStatusHeight = 20;
    mHDVCaptureView = LMMake<KXHDVCaptureView>(
        LMMakeRect(8, 80 + kStatusHeight, frame.size.width - 16, frame.size.height - 88 - kStatusHeight));
    mHDVCaptureView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    addSubview(mHDVCaptureView.get());
    mGrabberView->setHDVView(mHDVCaptureView.get());
    mHDVBufferView = LMMake<KXHDVBufferView>(LMMakeRect(8, 80, frame.size.width - 16, kStatusHeight));
    mHDVBufferView->setAutoresizingMask(LMViewWidthSizable | LMViewMaxYMargin);
    addSubview(mHDVBufferView.get());
    mHDVBufferView->awakeFromLayout();
    mHDVCaptureView->awakeFromLayout(mGrabberView.get(), mHDVBufferView.get());
}
