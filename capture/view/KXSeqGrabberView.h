#pragma once
// Camera mode: the view that stands in the monitor area in place of the
// monitor and drives import from a tape deck. It polls the current deck
// from an idle timer (fast while pictures arrive, slow when nothing moves),
// shows the deck's live picture or a blue status screen with the deck's
// state and the tape's time code, mirrors the deck's state in the transport
// buttons and the Import button, mutes the playback sound while the deck
// records, starts and stops captures, and lets the decks go when camera
// mode ends. KXCameraControlView is the row of five transport buttons under
// the picture; KXCameraPane holds the picture, the Import button and that
// row as the camera item of the monitor area. Web cameras are grabbed
// through the sequence grabber (KXWebCamera.cpp: preview, recording,
// conversion to the project's format); the camera menu lists the decks and
// the web cameras and follows them as they come and go (KXCameraMenu.cpp).
#include "capture/view/KXCameraModeRules.h"
#include "capture/view/KXHDVCaptureView.h"
#include "platform/gfx/GWorld.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMView.h"
#include "platform/media/KSMovies.h"
#include "platform/sound/SequenceGrabber.h"

#include <memory>
#include <string>

class KXSeqGrabberView;
class KXCameraPreview;
class LMNotification;
struct _RKClip;
struct RKException;

class KXCameraControlView final : public LMView {
public:
    KXCameraControlView(LMRect frame, KXSeqGrabberView* grabberView);
    LMButton* rewindButton() const noexcept { return mRewindButton.get(); }
    LMButton* stopButton() const noexcept { return mStopButton.get(); }
    LMButton* playButton() const noexcept { return mPlayButton.get(); }
    LMButton* pauseButton() const noexcept { return mPauseButton.get(); }
    LMButton* fastForwardButton() const noexcept { return mFastForwardButton.get(); }

    void cameraReverse(LMObject* sender);
    void cameraStop(LMObject* sender);
    void cameraPlay(LMObject* sender);
    void cameraPause(LMObject* sender);
    void cameraFastForward(LMObject* sender);

private:
    LMRef<LMButton> mRewindButton;
    LMRef<LMButton> mStopButton;
    LMRef<LMButton> mPlayButton;
    LMRef<LMButton> mPauseButton;
    LMRef<LMButton> mFastForwardButton;
    KXSeqGrabberView* mGrabberView;
};

class KXSeqGrabberView final : public LMView, private KXVolumeAccess {
public:
    explicit KXSeqGrabberView(LMRect frame);
    ~KXSeqGrabberView() override;
    // The one camera-mode view; nil while none exists.
    static KXSeqGrabberView* shared();

    // Set-up once the Import button and the control view exist.
    void awakeFromLayout(LMButton* importButton, KXCameraControlView* controlView);
    // The end of launching: HDV capture cache files of an earlier run are
    // removed from the open project's Cache folder.
    void applicationDidFinishLaunching();
    // Quitting: timers stop and every deck is let go.
    void applicationWillTerminate();

    void viewDidBecomeVisible();
    void viewDidBecomeHidden();
    void setTimerRunning(bool running);
    void installFastTimer();
    void installSlowTimer();
    // Every 15 s while camera mode is live: the machine is kept awake.
    void nodoz();
    // The idle step: polls the deck, keeps the buttons, the Import button,
    // the volume and the timer in step with its state.
    void grabSomeTime();
    void updateTC();
    void toggleCapture(LMObject* sender);
    // The tape stopped while the HDV decoder still writes what it received:
    // the progress panel ("HDVCaptureCompleting") shows until it has
    // written it all, the user cancels, or it has written nothing for a
    // minute; a camcorder pulled out meanwhile sends nothing more, and what
    // it sent is still written. The window keeps drawing meanwhile. Then
    // the capture ends, and only then is the user told how it ended (a
    // time-out, the camcorder gone, a failure).
    // After a pause (the program's own, under an HDV capture) only the
    // recording ends, the tape staying paused.
    enum class KXCompletionWaitFor { Stop, Pause, Import };
    KXCompletionWaitEnd runModalWaitForCaptureCompletion(KXCompletionWaitFor reason);
    // Transport commands: 2 stop, 3 play, 8 pause, 6 rewind, 7 fast forward.
    void changeCameraState(int32_t state);
    void stop(LMObject*) { changeCameraState(KXCameraState::kStopped); }
    void play(LMObject*) { changeCameraState(KXCameraState::kPlaying); }
    void pause(LMObject*) { changeCameraState(KXCameraState::kPlayPaused); }
    void rewind(LMObject*) { changeCameraState(KXCameraState::kRewinding); }
    void fastForward(LMObject*) { changeCameraState(KXCameraState::kFastForwarding); }
    // Rewind (6) or fast forward (7) from its button, which acts when
    // pressed, while held and when let go: pressed on a playing tape it
    // shuttles (faster at once and every 2 s while held, normal play when
    // let go); otherwise it winds once. Any other sender winds as a press.
    void heldWind(int32_t state, LMObject* sender);
    bool isScanning() const noexcept { return mScanning; }
    // The master volume slider moved: true when this view took it.
    bool updateMasterVolume(LMObject* sender);

    int32_t currentCameraState() const;
    bool isRunning() const noexcept { return mRunning; }
    bool usingFastTimer() const noexcept { return mUsingFastTimer; }
    bool volumeMutedForRecord() const noexcept { return mMute.muted(); }
    // The time code last drawn; empty when none.
    const std::string& currentTimeCode() const noexcept { return mCurrentTC; }
    KXCameraControlView* cameraControlView() const noexcept { return mControlView; }
    LMButton* importButton() const noexcept { return mImportButton; }
    void updateImportButton();

    void drawRect(LMRect dirtyRect) override;
    bool isOpaque() const override { return true; }
    void setFrame(LMRect frame) override;

    // --- Web cameras ---
    // Sets up the grabber on the chosen camera and starts its preview; a
    // failure leaves the view without a web camera.
    void initializeSGGrabber();
    // Tears the grabber down; safe when there is none.
    void disposeSGGrabber();
    // Starts or ends a web-camera recording.
    void sgToggleCapture(LMObject* sender);
    // Ends a running web-camera recording, its clip kept, before the project
    // is saved for quitting, closed or replaced; nothing when none runs.
    void finishWebCameraRecording();
    void updateSGClipDuration();
    // Whether a recording ends with a conversion to the project's format.
    bool willNeedTranscode() const;
    // Seconds of the running web-camera recording; 0.0 without one.
    static double sequenceGrabberRecordingRunTime();
    OSErr startSequenceGrabber();
    OSErr stopSequenceGrabber();
    // Places the picture in r (pillar-boxed in wide formats); the status
    // of setting the channel's bounds.
    int16_t imSeqGrabberViewSGSetChannelBounds(const Rect* r);
    bool hasWebCameraGrabber() const noexcept { return mSeqGrabber != nullptr; }
    bool oculetActive() const noexcept { return mOculetActive; }
    bool sgInitializing() const noexcept { return mSGInitializing; }
    _RKClip* recordingClip() const noexcept { return mNewClip; }
    // The view's own port: the grabber's preview is drawn into it.
    GWorldPtr previewPort() const noexcept { return mPreviewWorld; }

    // --- The camera menu ---
    void setCameraMenuButton(LMButton* button);
    // The help button shown on the status screen while no camera is there.
    void setCameraConnHelpButton(LMButton* button);
    // The HDV picture laid over this view: put away when the status screen
    // comes back and when camera mode ends.
    void setHDVView(KXHDVCaptureView* view) { mHDVView = view; }
    // The status screen in front: this view shown, the HDV picture hidden.
    void showStatusScreen();
    LMMenu* cameraListMenu() const noexcept { return mCameraListMenu.get(); }
    // The web-camera part, rebuilt on a thread of its own.
    void updateIIDCCamerasInCameraMenu();
    void updateAVCCamerasInCameraMenu();
    void updateCameraMenuButton();
    void showCameraMenu(LMObject* sender);
    LMMenu* menuForEvent(LMEvent* event) override;
    void selectCamera(LMMenuItem* item);
    void incompatibleCamera(LMObject* sender);
    void unsupportedCamera(LMObject* sender);
    void quickvaneMissingCamera(LMObject* sender);
    // The help button of the status screen: the help pages on connecting a
    // camera.
    void showCameraConnectionHelp(LMObject* sender);
    void iidcEventOccured(LMNotification* notification);
    void oculetIrisChanged(LMNotification* notification);
    void jxCamListDidChange(LMNotification* notification);
    // Waits (10 s at most) for the menu's rebuild threads; false when one
    // did not end in time (told on standard error; it is kept to be joined
    // later, or let go when the program ends).
    static bool joinCameraScans();

private:
    // The deck state last polled and the one last shown.
    void setCameraStates(int32_t state, int32_t last);
    void configureSGComponent();
    void configureSGVideoChannel();
    void configureSGAudioChannel();
    void idleWebCamera();
    void endWebCameraRecording();
    // Pictures of the camera that the recording just ended does not hold.
    int64_t mPicturesLost = 0;
    void disposeRecordingStorage();
    bool makePreviewWorld();
    Rect viewRectAsInkwell() const;
    void traceMenu() const;
    void rebuildWebCameraItems(const std::vector<struct KXCameraMenuEntry>& entries);
    void idleDeck();
    // The alert of a capture that failed (its files could not be made or
    // written, the disk was too slow, memory ran out); the session has ended.
    void showCaptureFailure(const RKException& failure);
    void applyState(int32_t state);
    // The deck stops and the capture ends; after a wait that did not
    // complete, what the decoder still holds is dropped. A failure of the
    // end is told.
    void stopDeckEndingCapture(bool dropUnwritten);
    // After the completion wait, the camcorder having left the bus: the
    // capture ends (dropping what the decoder has not written when the user
    // gave up on it) and the deck list is made again.
    void endCaptureOfGoneCamera(bool dropUnwritten);
    // The program's pause under a capture: the recording ends, the tape
    // stays paused. A failure of the end is told.
    void endRecordingAtPause(bool dropUnwritten);
    // The Import button's end of a recording the decoder had to catch up
    // with: the recording ends, the tape plays on. A failure is told.
    void endRecordingAtImport(bool dropUnwritten);
    void releaseDecks();
    void findDecks();
    void initializeDVGrabber();
    // KXVolumeAccess: the master-volume slider and the monitor's volume.
    int32_t sliderValue() override;
    void setSliderValue(int32_t value) override;
    void setPlaybackVolume(int16_t volume) override;
    void drawStatusScreen(LMRect rect);
    void windOrShuttle(int32_t state, LMEventType trigger);
    // The streamed sound's playback level camera mode found, given back
    // when it ends (camera mode sets it from the master volume slider).
    int16_t mLevelBeforeCameraMode = 256;
    bool mScanning = false;
    // The program paused the tape under an HDV capture: the recording ends
    // once the pause shows and the decoder has caught up.
    KXPauseEndsRecording mPauseEndsRecording;
    double mScanStart = 0.0;
    double mScanLastEvent = 0.0;

    LMButton* mImportButton = nullptr;
    KXCameraControlView* mControlView = nullptr;
    bool mRunning = false;
    bool mUsingFastTimer = false;
    LMRef<LMTimer> mRepeatTimer;
    LMRef<LMTimer> mNodozTimer;
    int16_t mLastNodozResult = 1;
    std::string mCurrentTC;
    KXFrameWatch mFrameWatch;
    KXRecordMute mMute;
    std::unique_ptr<KXCameraPreview> mPreview;
    int32_t mDrawCountdown = 0;
    const void* mLastDeck = nullptr;
    bool mImportEnabled = false;
    bool mTransportEnabled = false;

    // Web cameras.
    bool mSGInitializing = false;
    bool mOculetActive = false;
    bool mPreviewBoundsChanged = false;
    SeqGrabComponent mSeqGrabber = nullptr;
    SGChannel mVideoChannel = nullptr;
    SGChannel mAudioChannel = nullptr;
    _RKClip* mNewClip = nullptr;
    // The recording's clip went to the timeline (else the shelf) when it began.
    bool mRecordingToTimeline = false;
    GWorldPtr mOffscreenGWorldPtr = nullptr;
    Rect mOffscreenRect{0, 0, 0, 0};
    GWorldPtr mPreviewWorld = nullptr;
    DataHandler mRecordingStorage = nullptr;
    Movie mRecordingMovie = nullptr;
    Handle mRecordingDataRef = nullptr;
    bool mThumbnailPending = false;
    bool mThumbnailFromWideSwitch = false;
    void makeRecordingThumbnail();
    // The camera menu.
    LMRef<LMMenu> mCameraListMenu;
    LMButton* mCameraMenuButton = nullptr;
    LMButton* mCameraConnHelpButton = nullptr;
    KXHDVCaptureView* mHDVView = nullptr;
    void showCameraConnHelpButton(bool shown);
};

// The camera item of the monitor area: the picture with the Import button
// and the transport row under it.
class KXCameraPane final : public LMView {
public:
    explicit KXCameraPane(LMRect frame);
    KXSeqGrabberView* grabberView() const noexcept { return mGrabberView.get(); }
    KXHDVCaptureView* hdvCaptureView() const noexcept { return mHDVCaptureView.get(); }
    KXHDVBufferView* hdvBufferView() const noexcept { return mHDVBufferView.get(); }

private:
    LMRef<KXSeqGrabberView> mGrabberView;
    // The HDV camera's picture over the camera-mode view and its status line.
    LMRef<KXHDVCaptureView> mHDVCaptureView;
    LMRef<KXHDVBufferView> mHDVBufferView;
    LMRef<LMButton> mImportButton;
    LMRef<LMButton> mCameraMenuButton;
    LMRef<LMButton> mCameraConnHelpButton;
    LMRef<KXCameraControlView> mControlView;
};

// Removes "HDVCache_*.m2t" entries of the folder (never following a link);
// false when the folder could not be listed.
bool KXRemoveHDVCacheFiles(const std::string& folder);
