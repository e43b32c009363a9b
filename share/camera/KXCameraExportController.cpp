// Recording the movie to a DV camcorder: checks, leader and trailer, the
// deck waits, playback on its own thread, and the end.
#include "share/camera/KXCameraExportController.h"

#include "capture/RKAVCCommands.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoDeck.h"
#include "capture/RKVideoOutput.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "platform/flint/FLTime.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMColor.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/tapelink/AVCDevice.h"
#include "share/camera/KXHDVCameraExportController.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <typeinfo>

namespace {

// Not owned here, and null until setServices() is called. Callers test it before each use, so an
// export without services skips the monitor and play head steps.
KXCameraExportServices* gServices = nullptr;
// Never null: setSegmentInserter() puts the editor's own insert back when it is given null, so
// prepareForExportToCamera() calls it without a test.
KXCameraExportController::SegmentInserter gSegmentInserter = &KXInsertMovieSegment;
LMRef<KXCameraExportController> gShared;

constexpr uint8_t kRecordOperand = 0x75;
constexpr uint8_t kRecordPauseOperand = 0x7D;
constexpr uint8_t kWindStopOperand = 0x60;
constexpr uint8_t kResponseNotImplemented = 0x08;
constexpr uint8_t kResponseInTransition = 0x0B;
// Ticks are sixtieths of a second, so each deck wait lasts at most 15 seconds.
constexpr uint32_t kDeckWaitTicks = 900;
constexpr uint32_t kRecordResendTicks = 30;
// Playback that does not move for this long has lost its device.
constexpr auto kPlaybackStall = std::chrono::seconds(10);

LMRef<LMString> Text(std::string_view key) { return StringUtil::localizedString(key); }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Gives 1 for the default button and 2 for any other outcome, whichever way the alert is run. A
// null alternateButton leaves an alert with a single button.
int32_t Alert(const char* title, const char* message, const char* defaultButton, const char* alternateButton)
{
    if (gServices)
        return gServices->runAlert(title, message, defaultButton, alternateButton);
    return LMRunInformationalAlertPanel(Text(title).get(), Text(message).get(), Text(defaultButton).get(),
                                        alternateButton ? Text(alternateButton).get() : nullptr,
                                        nullptr) == LMAlertDefaultReturn
               ? 1
               : 2;
}

// Deck states after a wait that let the export go on.
bool Accepted(int32_t state, int32_t target)
{
    // 0 is not in the list unless it is the target. The waits start from 0 and pollDeckState()
    // gives 0 for a failed query, so a deck that never answered is not taken as ready.
    return state == KXCameraExportController::kDeckStateNotReported || state == target || state == 2 || state == 13 ||
           state == 14;
}

// Device messages that the device is going away.
Tapelink::IOReturn KXCameraExportDeviceMessage(Tapelink::AVCDeviceCommandInterface*, uint32_t messageType, void*, void*);

} // namespace

// Declared outside the unnamed namespace on purpose: inside it, this would name a different
// function, local to this file, and the call below would not link.
void KXAVCManagerBusDidChange(int32_t code);

namespace {

Tapelink::IOReturn KXCameraExportDeviceMessage(Tapelink::AVCDeviceCommandInterface*, uint32_t messageType, void*, void*)
{
    if (messageType == Tapelink::kIOMessageServiceIsTerminated || messageType == Tapelink::kIOMessageServiceIsSuspended ||
        messageType == Tapelink::kIOMessageServiceIsRequestingClose)
        KXAVCManagerBusDidChange(2);
    return 0;
}

} // namespace

void KXCameraExportController::setServices(KXCameraExportServices* services) { gServices = services; }
void KXCameraExportController::setSegmentInserter(SegmentInserter inserter)
{
    gSegmentInserter = inserter != nullptr ? inserter : &KXInsertMovieSegment;
}
KXCameraExportServices* KXCameraExportController::services() { return gServices; }

KXCameraExportController* KXCameraExportController::sharedInstance(bool make)
{
    // A controller whose init() fails is not kept, so gShared stays empty and the next call with
    // make set tries again. The pointer returned is borrowed; gShared holds the reference.
    if (!gShared && make) {
        auto controller = LMMake<KXCameraExportController>();
        if (controller->init())
            gShared = controller;
    }
    return gShared.get();
}

void KXCameraExportController::releaseSharedInstance()
{
    if (gShared)
        gShared->stopAnimation();
    gShared = nullptr;
    KXHDVCameraExportController::setSharedHDVInstance(nullptr);
}

void KXCameraExportController::exportMovieToCamera(LMObject* sender, int32_t preroll, int32_t postroll,
                                                   bool selectionOnly, KXKSMovie* usingMovie, uint32_t options)
{
    KXCameraExportController* controller = nullptr;
    const KXVideoFormat* format = KXVideoFactory::format();
    // The project's codec alone picks the controller. For this codec the HDTV bit survives only
    // together with the file bit: options 4 becomes 0, while 6 stays 6.
    if (format != nullptr && format->getCodecType() == FourCC("twnc")) {
        controller = KXHDVCameraExportController::sharedHDVInstance(true);
        if ((options & kOptionToHDTV) != 0 && (options & kOptionToFile) == 0)
            options &= ~kOptionToHDTV;
    } else {
        controller = sharedInstance(true);
    }
    if (controller == nullptr)
        return;
    // Must come before the run, because the steps read the roll lengths and the option flags from
    // the members set here.
    controller->setPreroll(preroll, postroll, selectionOnly, usingMovie, options);
    try {
        controller->exportMovieToCamera(sender);
    } catch (...) {
        // A failure of the editor's own layers: the deck, the DV output,
        // the flags and the panel are given back before it goes on up.
        controller->abandonExport();
        throw;
    }
}

void KXCameraExportController::abandonExport()
{
    // Set before the join: idleMovie() leaves its loop once cancelHasBeenRequested() is true, and
    // without that the join could last until the movie's end.
    mStopRequested = true;
    if (mPlaybackThread.joinable())
        mPlaybackThread.join();
    RKSetExportingToCamera(false);
    closeDVOut(nullptr);
    setDVOutExportFlag(false);
    activateDCI(false);
    mLastMovie = nullptr;
    mMovie = nullptr;
    // Comes last because it clears mStopRequested, which the playback thread had to see until it
    // was joined.
    closeWindow();
}

KXCameraExportController::KXCameraExportController() = default;

KXCameraExportController::~KXCameraExportController()
{
    // Destroying a std::thread that is still joinable ends the process, and the thread's function
    // also uses this object's members.
    if (mPlaybackThread.joinable())
        mPlaybackThread.join();
    // A virtual call made in a destructor runs this class's version, even when the object was
    // built as a subclass.
    activateDCI(false);
    // The window may outlive its controller in the application's lists.
    if (isWindowLoaded() && window()->delegate() == this)
        window()->setDelegate(nullptr);
}

bool KXCameraExportController::init()
{
    if (!initWithTitle(Text("cameraExportProgressTitle").get(), Text("cameraExportProgressUpperText").get(), nullptr,
                       false, 100.0, true))
        return false;
    if (mCancelButton)
        mCancelButton->setTitle(Text("cameraExportProgressStopBtn")->utf8());
    // The main window asks the sheet's delegate where the sheet drops from.
    window()->setDelegate(this);
    return true;
}

void KXCameraExportController::setPreroll(int32_t preroll, int32_t postroll, bool selectionOnly, KXKSMovie*,
                                          uint32_t options)
{
    // Seconds of black before and after, as typed in the share tab: held to
    // what a tape leader can be, so the frame counts below stay small.
    mPrerollSecs = clampedRollSeconds(preroll);
    // With the limit of 600 seconds and a rate of 30, a leader is at most 18000 frames and a
    // trailer 18005. A negative entry counts as 0.
    mPostrollSecs = clampedRollSeconds(postroll);
    mSelectionOnly = selectionOnly;
    mExportToHDTV = (options & kOptionToHDTV) != 0;
    // With neither file bit set the export goes to the deck. With both set, as in options 3,
    // mExportFromFile is true and mExportToFile false.
    if ((options & (kOptionFromFile | kOptionToFile)) == 0) {
        mExportFromFile = false;
        mExportToFile = false;
    } else {
        // From a file wins when both are asked for.
        mExportFromFile = (options & kOptionFromFile) != 0;
        mExportToFile = !mExportFromFile;
    }
}

bool KXCameraExportController::pollDeckState(Tapelink::AVCDevice* device, int32_t* state)
{
    uint32_t transport = 0;
    uint8_t code = 0;
    // A given device is asked directly; otherwise the question goes through mDci. One of the two
    // arguments is null whenever a device is passed.
    const int32_t status = RKAVCGetTransportState(device, device != nullptr ? nullptr : mDci.get(), &transport, &code);
    // *state is left as it was here, so a caller that gives up waiting still holds the last
    // settled state, or its starting value.
    if (status == 0 && code == kResponseInTransition)
        return false;
    // A deck that cannot tell its state must not be confused with one that is gone: the first
    // gives 16, which the waits accept at their end, the second gives 0, which they refuse.
    if (status == kRKAVCTimeoutStatus || (status == 0 && code == kResponseNotImplemented))
        *state = kDeckStateNotReported;
    else if (status == 0)
        *state = RKDeckStateFromTransportState(transport);
    else
        *state = 0; // a failure other than a time-out: the deck is not there
    return true;
}

void KXCameraExportController::exportMovieToCamera(LMObject*)
{
    mUsingConverterBox = false;
    mLostCameraConnection = false;
    startAnimation();
    if (mProgressIndicator)
        mProgressIndicator->setIndeterminate(true);
    setUpperText(Text("cameraExportProgressRunningUpperText").get());
    setLowerText(Text("cameraExportProgressRunningLowerText").get());
    if (gServices)
        gServices->setCameraMode(false);

    // Only an export to the deck itself opens the command interface and runs the checks. Saving to
    // a file or exporting with the HDTV option goes straight to prepareForExportToCamera().
    const bool addressDeck = !mExportToFile && !mExportToHDTV;
    if (addressDeck) {
        // Stays 0 if the interface cannot be activated or the deck never settles before the
        // deadline, and 0 is what brings up the alert for a missing camera below.
        int32_t state = 0;
        if (activateDCI(true) == 0) {
            // A deck in transition is asked again until it settles; the
            // panel shows (with its Stop button) once that takes a while.
            if (typeid(*this) == typeid(KXCameraExportController))
                showWindowWithDelay();
            const uint32_t deadline = TickCount() + kDeckWaitTicks;
            while (!pollDeckState(nullptr, &state) && TickCount() < deadline) {
                // Lets the panel handle events during the wait, so a press of Stop reaches
                // cancel() and is seen in mStopRequested on the next line.
                beResponsive();
                if (mStopRequested)
                    break;
                SleepMs(50);
            }
        }
        // A stop during the wait ends the export without an alert, ahead of the test for a missing
        // camera, which state 0 would otherwise trigger.
        if (mStopRequested) {
            activateDCI(false);
            endBeforeRecording();
            return;
        }
        bool goOn = true;
        if (mDci == nullptr || state == 0) {
            Alert("kAlertCantExportToCamera", "cameraExportCantFindCamera-msg", "OK", nullptr);
            goOn = false;
        } else {
            int32_t err1 = 0, err2 = 0;
            if (!cameraCheckForExport(state, &err1, &err2)) {
                if (err2 == 3) {
                    Alert("kAlertCantExportToCamera", "cameraExportWrongMode-msg", "OK", nullptr);
                    goOn = false;
                } else if (err2 == 2) {
                    // Going on without a recordable tape is treated as a converter box: both
                    // record waits then return true at once, and no stop command is sent at the
                    // end.
                    if (Alert("exportNoTape-title", "exportNoTape-msg", "Continue", "Cancel") == 1)
                        mUsingConverterBox = true;
                    else
                        goOn = false;
                }
            }
            // This deck type counts as a converter box even when the check passed, so no record
            // commands go to it.
            if (CRKVideoDeck* deck = RKGetCurrentDeck(); goOn && deck != nullptr && RKGetDeckType(deck) == 2)
                mUsingConverterBox = true;
        }
        if (!goOn) {
            activateDCI(false);
            endBeforeRecording();
            return;
        }
    }
    // Cleared again after the deck checks because cancelHasBeenRequested() also reads this flag;
    // left set, it would end the record waits and the playback at once.
    mLostCameraConnection = false;
    if (prepareForExportToCamera())
        startExportToCamera();
    // startExportToCamera() returns only after the recording has ended, and endExportToCamera()
    // still needs mDci for the stop command, so the interface is let go here and not earlier.
    if (addressDeck)
        activateDCI(false);
}

bool KXCameraExportController::cameraCheckForExport(int32_t deckState, int32_t* err1, int32_t* err2)
{
    *err1 = 0;
    *err2 = 0;
    // The same state 12 is what putDeckInRecordPauseWithWait() waits for later. Here it is refused
    // because no command of this export has put the deck there yet.
    if (deckState == 12) { // record pause: a camcorder in camera mode
        *err2 = 3;
        return false;
    }
    if (deckState == 13 || deckState == 14) {
        *err2 = 2;
        return false;
    }
    // Starts as 1 and the call's result is not looked at, so the tape is refused only if the query
    // writes 0 here.
    uint8_t recordable = 1;
    RKAVCGetMediumInfo(nullptr, mDci.get(), nullptr, &recordable, nullptr);
    if (!recordable) {
        *err2 = 2;
        return false;
    }
    return true;
}

// A format rate of 29.97 gives 30 and 25 gives 25. Without a format, or with a rate of 1 or less,
// the result is 30. It counts whole frames for the rolls; the timing code uses 30000/1001 in place
// of 30.
int32_t KXCameraExportController::roundedFrameRate() const
{
    const KXVideoFormat* format = KXVideoFactory::format();
    const double rate = format ? format->getFrameRate() : 29.97;
    return static_cast<int32_t>(std::lround(rate > 1.0 ? rate : 29.97));
}

bool KXCameraExportController::prepareForExportToCamera()
{
    if (gServices) {
        gServices->stopMonitor();
        // The black is inserted into the monitor's movie itself, so a whole-movie export first has
        // a fresh one made. A selection export works on the movie already in the monitor.
        if (!mSelectionOnly)
            gServices->generateProjectMovieSuitableForExport(true);
    }
    // Holds for this exact class only. A subclass does not get mMovie or the panel from here, and
    // the leader and trailer are skipped if it has left mMovie null.
    if (typeid(*this) == typeid(KXCameraExportController)) {
        LMRef<KXKSMovie> shown = gServices ? gServices->monitorMovie() : nullptr;
        mMovie = shown ? shown->KSMovie() : nullptr;
        showWindow();
    }
    const int32_t rate = roundedFrameRate();
    mLeaderFrames = 0;
    mTrailerFrames = 0;
    if (mMovie) {
        LMRef<KXKSMovie> black = KXKSMovie::movieWithSolidColor(LMColor::blackColor().get(), 1);
        Movie frame = black ? black->KSMovie() : nullptr;
        const TimeValue frameLength = frame ? GetMovieDuration(frame) : 0;
        // No black movie, or one without length, counts as a failed insert and takes the same way
        // out below as an insert that fails halfway.
        bool complete = frame != nullptr && frameLength > 0;
        if (complete && mPrerollSecs > 0) {
            // Each frame goes in at time 0 and pushes the rest later: 3 seconds at a rate of 30
            // makes 90 inserts.
            const int32_t frames = mPrerollSecs * rate;
            for (int32_t i = 0; complete && i < frames; ++i) {
                complete = gSegmentInserter(frame, mMovie, 0, frameLength, 0) == noErr;
                mLeaderFrames += complete ? 1 : 0;
            }
        }
        // The trailer goes where the movie ended: 5 frames even without
        // seconds of postroll.
        const int32_t frames = std::max(mPostrollSecs, 0) * rate + 5;
        // Read once the leader is in, so it includes the leader. All trailer frames go in at this
        // one time; as they are all the same black, their order does not matter. A postroll of 2
        // seconds at 25 gives 2 * 25 + 5 = 55 frames.
        const TimeValue end = GetMovieDuration(mMovie);
        for (int32_t i = 0; complete && i < frames; ++i) {
            complete = gSegmentInserter(frame, mMovie, 0, frameLength, end) == noErr;
            mTrailerFrames += complete ? 1 : 0;
        }
        if (!complete) {
            // A tape with a shorter leader or trailer than asked for is not
            // what the user wanted: nothing is recorded, the editor's movie
            // is made again without the black, and the user is told.
            mMovie = nullptr;
            if (gServices) {
                if (mSelectionOnly)
                    gServices->updateMainMovie();
                else
                    gServices->generateProjectMovieSuitableForExport(true);
            }
            // Runs before the alert so that the progress panel is already gone when the message
            // appears.
            endBeforeRecording();
            Alert("kAlertCantExportToCamera", "cameraExportBlackFailed-msg", "OK", nullptr);
            return false;
        }
    }
    if (!mSelectionOnly)
        RKSelectNothing();
    if (gServices) {
        gServices->gotoBeginning();
        if (mSelectionOnly)
            gServices->setPlayHeadAtFirstSelectedClip();
        else
            gServices->setPlayHead(0);
    }
    KXResetScrubberSelection();
    setLowerText(LMString::string("").get());
    if (mProgressIndicator) {
        mProgressIndicator->setIndeterminate(false);
        mProgressIndicator->setDoubleValue(0.0);
    }
    mStartTicks = 0;
    // Keeps a reference to the monitor's movie, the one holding the leader and trailer, through
    // the playback. endExportToCamera() puts it back into the monitor and lets it go.
    mLastMovie = gServices ? gServices->monitorMovie() : nullptr;
    if (mMovie) {
        KXSetMoviePlayHints(mMovie, false, false, false);
        // Playback has to start at the first frame of the leader, wherever the monitor last stood.
        SetMovieTimeValue(mMovie, 0);
    }
    return true;
}

void KXCameraExportController::startExportToCamera()
{
    // Set before the output is updated, since this flag is what forces the output on whatever the
    // preference says.
    setDVOutExportFlag(true);
    // Forced: an output already open for play-through took its frames from
    // the movie before the leader and trailer went in.
    updateDVOut(mMovie, true);
    // Every early way out from here goes through endExportToCamera(), which undoes the export
    // flag, the output and the black in the movie. Marking the connection as lost makes it show
    // the alert.
    if (!DVOutIsReady()) {
        mLostCameraConnection = true;
        endExportToCamera();
        return;
    }
    if (!putDeckInRecordPauseWithWait(nullptr)) {
        endExportToCamera();
        return;
    }
    if (!putDeckInRecordWithWait(nullptr)) {
        endExportToCamera();
        return;
    }
    // Must be set before the thread starts. idleMovie() clears it when playback ends, and
    // idleDialog() loops while it is set; setting it later could undo that clearing and leave the
    // loop running.
    RKSetExportingToCamera(true);
    mLastMovieTime = 0;
    // The output has to be playing before the thread looks at it: idleMovie() would otherwise
    // leave its loop at once and report the connection as lost.
    if (std::shared_ptr<CRKVideoOutput> output = currentDVOut())
        output->SetRate(true);
    mPlaybackThread = std::thread([this] { idleMovie(); });
    // Keeps the main thread until the recording is over, then joins the thread and calls
    // endExportToCamera() itself.
    idleDialog();
}

bool KXCameraExportController::putDeckInRecordPauseWithWait(Tapelink::AVCDevice* device)
{
    if (mUsingConverterBox)
        return true;
    if (device == nullptr && mDci == nullptr)
        return false;
    uint8_t code = 0;
    if (RKAVCRecord(device, device != nullptr ? nullptr : mDci.get(), kRecordPauseOperand, &code) != 0) {
        mLostCameraConnection = true;
        return false;
    }
    int32_t state = 0;
    const uint32_t deadline = TickCount() + kDeckWaitTicks;
    // Leaves early only on state 12. A deck that does not report its state is polled for the full
    // 15 seconds, and only then let through by Accepted().
    while (TickCount() < deadline) {
        beResponsive();
        if (cancelHasBeenRequested())
            return false;
        if (!pollDeckState(device, &state)) {
            SleepMs(50);
            continue;
        }
        if (state == 12)
            break;
    }
    if (Accepted(state, 12))
        return true;
    mLostCameraConnection = true;
    return false;
}

bool KXCameraExportController::putDeckInRecordWithWait(Tapelink::AVCDevice* device)
{
    if (mUsingConverterBox)
        return true;
    Tapelink::AVCDeviceCommandInterface* dci = device != nullptr ? nullptr : mDci.get();
    uint8_t code = 0;
    // No return is needed here: cancelHasBeenRequested() counts a lost connection as a cancel, so
    // the test that follows ends the wait.
    if (RKAVCRecord(device, dci, kRecordOperand, &code) != 0)
        mLostCameraConnection = true;
    if (cancelHasBeenRequested())
        return false;
    int32_t state = 0;
    const uint32_t start = TickCount();
    const uint32_t deadline = start + kDeckWaitTicks;
    while (TickCount() < deadline) {
        beResponsive();
        if (cancelHasBeenRequested())
            return false;
        if (!pollDeckState(device, &state)) {
            SleepMs(50);
            continue;
        }
        if (state == 11)
            break;
        // Some decks take RECORD only once they are ready: it goes again
        // every half second.
        const uint32_t elapsed = TickCount() - start;
        // The command goes out on polls that fall on a multiple of 30 ticks: at 60 elapsed it is
        // sent, at 61 it is not. The test for more than 0 keeps it from following the first RECORD
        // within the same tick.
        if (elapsed > 0 && elapsed % kRecordResendTicks == 0 && RKAVCRecord(device, dci, kRecordOperand, &code) != 0)
            mLostCameraConnection = true;
    }
    if (Accepted(state, 11))
        return true;
    mLostCameraConnection = true;
    return false;
}

void KXCameraExportController::idleMovie()
{
    const std::shared_ptr<CRKVideoOutput> output = currentDVOut();
    const TimeValue duration = mMovie ? GetMovieDuration(mMovie) : 0;
    const double rate = roundedFrameRate() == 25 ? 25.0 : 30000.0 / 1001.0;
    // One frame in the movie's time units, rounded: a time scale of 600 gives 20 at 30000/1001
    // frames a second and 24 at 25. Without a movie it is 100.
    const TimeValue frameLength =
        static_cast<TimeValue>(std::lround(mMovie ? GetMovieTimeScale(mMovie) / rate : 100.0));
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // Asks for the lowest real-time priority so that ordinary threads hold up the playback less. A
    // refusal is only logged, and the export goes on at normal priority.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) != 0) {
        std::fputs("Failed to change priority.\n", stderr);
        std::fflush(stderr);
    }
    auto lastMove = std::chrono::steady_clock::now();
    // No movie time is -1, so the first pass always counts as movement and the stall clock starts
    // there.
    TimeValue seen = -1;
    while (output && output->IsPlaying() && !cancelHasBeenRequested()) {
        const TimeValue now = output->MovieTime();
        mLastMovieTime = now;
        // Ends when less than one whole frame is left: with a duration of 6000 and a frame of 20,
        // time 5980 goes on and 5990 stops.
        if (now + frameLength > duration || output->Finished()) {
            output->SetRate(false);
            break;
        }
        // A failure or stall is looked for only while the time stands still; each change of time
        // starts the 10 seconds afresh.
        if (now != seen) {
            seen = now;
            lastMove = std::chrono::steady_clock::now();
        } else if (output->Failed() || std::chrono::steady_clock::now() - lastMove > kPlaybackStall) {
            // The frames stopped reaching the device.
            mLostCameraConnection = true;
            break;
        }
        output->WaitForTimeAfter(now, 50);
    }
    // Playback that stopped before the movie's end without a cancel reached
    // the camera only in part.
    if (!mLostCameraConnection && !cancelHasBeenRequested() &&
        (!output || (!output->Finished() && output->MovieTime() + frameLength <= duration)))
        mLostCameraConnection = true;
    // Has to be the last step: it ends the loop in idleDialog(), and by then mLostCameraConnection
    // must hold its final value.
    RKSetExportingToCamera(false);
}

void KXCameraExportController::idleDialog()
{
    const TimeValue duration = mMovie ? GetMovieDuration(mMovie) : 0;
    const int32_t rate = roundedFrameRate();
    // Frames of black ahead of the movie, taken off the played position below so that the play
    // head follows the editor's own frames.
    const int32_t leader = std::max(mPrerollSecs, 0) * rate;
    const double exact = rate == 25 ? 25.0 : 30000.0 / 1001.0;
    const double frameLength = mMovie ? GetMovieTimeScale(mMovie) / exact : 100.0;
    int32_t rangeStart = 0;
    int32_t rangeEnd = 0;
    if (mSelectionOnly) {
        rangeStart = gServices ? gServices->offsetFromFirstClip() : 0;
        rangeEnd = rangeStart + static_cast<int32_t>(RKGetSelectionSpanFrames());
    } else {
        rangeEnd = RKGetMovieLength(false);
    }
    const bool movePlayHead = RKIsMidSpeedMachine();
    while (RKIsExportingToCamera() && !cancelHasBeenRequested()) {
        const float fraction =
            duration > 0 ? static_cast<float>(mLastMovieTime.load()) / static_cast<float>(duration) : 0.0f;
        LMRef<LMString> remaining = timeStringForPercent(fraction);
        LMRef<LMString> shown = lowerText();
        // The label is written only when the text differs, which spares a redraw on most passes.
        if (remaining && (!shown || shown->utf8() != remaining->utf8()))
            setLowerText(remaining.get());
        setValue(static_cast<double>(fraction) * 100.0);
        beResponsive();
        if (movePlayHead) {
            // For a time scale of 600, time 3010 is frame 150. With a 2 second leader at 30 that
            // is 150 - 60 = 90 frames past rangeStart.
            const int32_t frame =
                static_cast<int32_t>(mLastMovieTime.load() / frameLength) + rangeStart - leader;
            // The leader gives frames before rangeStart and the trailer frames past rangeEnd, so
            // the play head rests at either end meanwhile. The inner max keeps the upper bound
            // from falling below the lower, which std::clamp requires.
            if (gServices)
                gServices->setPlayHead(std::clamp(frame, rangeStart, std::max(rangeStart, rangeEnd)));
            SleepMs(100);
        } else {
            SleepMs(200);
        }
    }
    // After a cancel the thread may still be in its loop; it reads the same two flags and leaves
    // by itself, so the join ends.
    if (mPlaybackThread.joinable())
        mPlaybackThread.join();
    endExportToCamera();
}

void KXCameraExportController::endExportToCamera()
{
    // Also reached from the early ways out of startExportToCamera(), where no thread was started
    // and there is nothing to join.
    if (mPlaybackThread.joinable())
        mPlaybackThread.join();
    RKSetExportingToCamera(false);
    if (gServices) {
        gServices->displayMovieView();
        if (mLastMovie)
            gServices->setMonitorMovie(mLastMovie.get());
    }
    mLastMovie = nullptr;
    if (mProgressIndicator)
        mProgressIndicator->setIndeterminate(true);
    // Chosen before closeWindow() clears mStopRequested. A lost connection shows the cancelling
    // text too, since it counts as a cancel.
    setLowerText(Text(cancelHasBeenRequested() ? "cameraExportProgressCancelling" : "cameraExportProgressFinishing").get());
    // The stop goes only to a deck this export put into record and can still reach. If the command
    // fails, the loss is reported below like one during playback.
    if (mDci != nullptr && !mLostCameraConnection && !mUsingConverterBox) {
        uint8_t code = 0;
        if (RKAVCWind(nullptr, mDci.get(), kWindStopOperand, &code) != 0)
            mLostCameraConnection = true;
    }
    {
        LMRef<KXKSMovie> shown = gServices ? gServices->monitorMovie() : nullptr;
        updateDVOut(shown ? shown->KSMovie() : nullptr);
    }
    closeDVOut(nullptr);
    setDVOutExportFlag(false);
    updateDVOut(nullptr);
    // The leader and trailer went into the editor's movie: it is made again.
    if (gServices) {
        if (mSelectionOnly)
            gServices->updateMainMovie();
        else
            gServices->generateProjectMovieSuitableForExport(true);
    }
    mMovie = nullptr;
    // Read after the stop command, which can still set it, and kept so that a single answer
    // decides between the beep and the alert.
    const bool lost = mLostCameraConnection.load();
    closeWindow();
    // A stop by the user is not a loss, so it takes this branch as well. With a converter box a
    // loss gives neither beep nor alert.
    if (!lost) {
        if (KXPreferences::shouldBeepWhenExportCompletes())
            LMBeep();
    } else if (!mUsingConverterBox) {
        Alert("cameraExportLostConn-title", "cameraExportLostConn-msg", "OK", nullptr);
    }
}

bool KXCameraExportController::cancelHasBeenRequested() const
{
    // Read by the playback thread as well as the main one, which is why both flags are atomic.
    return mStopRequested.load() || mLostCameraConnection.load();
}

void KXCameraExportController::cancel(LMObject* sender)
{
    KXProgressPanelController::cancel(sender);
    mStopRequested = true;
}

void KXCameraExportController::endBeforeRecording()
{
    // Nothing was recorded: no busy bar is left running and no panel stays
    // up or comes up late; a panel never shown is not closed, which would
    // keep the next export's from showing.
    if (isShown()) {
        closeWindow();
        return;
    }
    setStartDate(nullptr);
    stopAnimation();
    if (mProgressIndicator)
        mProgressIndicator->setIndeterminate(false);
    mCancelRequested = false;
    // exportMovieToCamera() does not clear this at its start, so a stop left set here would end
    // the next export at its first check.
    mStopRequested = false;
}

void KXCameraExportController::closeWindow()
{
    // No busy bar is left running in a panel that waits for the next export,
    // and no delayed showing is left due.
    setStartDate(nullptr);
    // closeWindow() is also the last step of a finished export, so the panel's state and both stop
    // flags are reset here for the next run of the same shared controller.
    stopAnimation();
    if (mProgressIndicator)
        mProgressIndicator->setIndeterminate(false);
    KXProgressPanelController::closeWindow();
    mCancelRequested = false;
    mStopRequested = false;
}

int32_t KXCameraExportController::activateDCI(bool activate)
{
    // May be called at any time and more than once: with no interface open it does nothing and
    // gives 0.
    if (!activate) {
        if (mDci) {
            mDci->deactivate();
            mDci.reset();
        }
        return 0;
    }
    int32_t status = Tapelink::kIOReturnError;
    CRKVideoDeck* deck = RKGetCurrentDeck();
    if (deck == nullptr) {
        mDci = nullptr;
        return status;
    }
    Tapelink::AVCDevice* device = deck->GetDevice();
    if (device == nullptr || !device->isAttached())
        return status;
    // An interface still open is deactivated before a new one takes its place, so at most one is
    // held.
    activateDCI(false);
    mDci = std::make_unique<Tapelink::AVCDeviceCommandInterface>(device);
    // On failure mDci stays set and only the status tells. exportMovieToCamera() then keeps state
    // 0, shows its alert and lets the interface go through activateDCI(false).
    status = mDci->activateWithMessageCallback(&KXCameraExportDeviceMessage, this);
    return status;
}

// Setting this during an export also stops it: the record waits and both playback loops end at
// their next check.
void KXCameraExportController::setLostCameraConnection(bool lost) { mLostCameraConnection = lost; }
