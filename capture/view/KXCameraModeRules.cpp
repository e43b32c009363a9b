/*
 * Makes the camera mode's decisions apart from the view: how the transport buttons look, when a
 * still picture is redrawn, when the sound is muted and how long a stop waits for the capture.
 * What these need comes in as arguments, a volume interface or hooks, and the answers go back as
 * plain values for the caller to act on. The small classes remember the last call, so they must be
 * fed each state or tick in order. The thread helpers at the end work as a pair through a shared
 * ended flag.
 */
#include "capture/view/KXCameraModeRules.h"

#include <chrono>
#include <cstdio>

// A field that a case does not set keeps the struct's initial value, as forceRedraw does for state
// 4; a state not listed keeps them all.
KXTransportLooks KXTransportLooksForState(int32_t state, bool deckWithoutTransportControl)
{
    KXTransportLooks looks;
    switch (state) {
    case 0:
    case 1:
    case 13:
    case 14:
    case 15:
    case 17:
        looks.importEnabled = false;
        looks.transportEnabled = false;
        looks.slowTimerAllowed = 1;
        break;
    case 2:
        looks.stopOn = true;
        looks.forceRedraw = 0;
        looks.redisplay = true;
        looks.slowTimerAllowed = 1;
        break;
    case 3:
        looks.playOn = true;
        looks.forceRedraw = 1;
        looks.slowTimerAllowed = 0;
        break;
    case 4:
        looks.pauseOn = looks.fastForwardOn = true;
        looks.slowTimerAllowed = 0;
        break;
    case 5:
        looks.pauseOn = looks.rewindOn = true;
        looks.slowTimerAllowed = 0;
        break;
    case 6:
        looks.rewindOn = true;
        looks.forceRedraw = 1;
        looks.slowTimerAllowed = 0;
        break;
    case 7:
        looks.fastForwardOn = true;
        looks.forceRedraw = 1;
        looks.slowTimerAllowed = 0;
        break;
    case 8:
        looks.playOn = looks.pauseOn = true;
        looks.importEnabled = false;
        looks.slowTimerAllowed = 0;
        break;
    case 9:
        looks.playOn = looks.fastForwardOn = true;
        looks.importEnabled = false;
        looks.forceRedraw = 0;
        looks.slowTimerAllowed = 0;
        break;
    case 10:
        looks.rewindOn = looks.playOn = true;
        looks.importEnabled = false;
        looks.forceRedraw = 0;
        break;
    case 11:
        looks.playOn = true;
        looks.transportEnabled = false;
        looks.slowTimerAllowed = 0;
        break;
    case 12:
        looks.pauseOn = true;
        looks.transportEnabled = false;
        looks.slowTimerAllowed = 0;
        break;
    case 16:
        looks.playOn = true;
        looks.transportEnabled = false;
        looks.forceRedraw = 1;
        looks.slowTimerAllowed = 0;
        break;
    default:
        break;
    }
    // Comes after the switch so that it overrides whatever the state allowed.
    if (deckWithoutTransportControl)
        looks.transportEnabled = false;
    return looks;
}

// With the last new frame at tick 1000, nothing happens at 1060; at 1061 the forced redraw starts,
// provided hdvCompletion is above 0.999. From then on lastFrameTick holds the last redraw, so the
// next one comes at 1063. A changed frame count ends this at once.
KXFrameWatch::Step KXFrameWatch::step(uint32_t frameCount, uint32_t now, bool usingFastTimer, double hdvCompletion)
{
    Step result;
    if (frameCount != lastFrameCount) {
        lastFrameCount = frameCount;
        lastFrameTick = now;
        forceRedraw = false;
        if (!usingFastTimer)
            result.timer = KXIdleTimer::Fast;
    } else if (forceRedraw) {
        if (now - lastFrameTick > 1) {
            result.redisplay = true;
            lastFrameTick = now;
        }
        if (!usingFastTimer && !slowTimerAllowed)
            result.timer = KXIdleTimer::Fast;
    } else if (now - lastFrameTick > 60 && hdvCompletion > 0.999) {
        forceRedraw = true;
        result.showStatusScreen = true;
        result.redisplay = true;
        lastFrameTick = now;
        if (usingFastTimer && slowTimerAllowed)
            result.timer = KXIdleTimer::Slow;
        else if (!usingFastTimer && !slowTimerAllowed)
            result.timer = KXIdleTimer::Fast;
    }
    return result;
}

void KXRecordMute::follow(int32_t state, KXVolumeAccess& volume)
{
    const bool recording = state == KXCameraState::kRecording || state == KXCameraState::kRecordPaused;
    if (recording && !mMuted) {
        // Saved only on the way into recording. Without the mMuted test, a second call while
        // recording would save the 0 set here and lose the user's volume.
        mSavedSliderValue = volume.sliderValue();
        volume.setSliderValue(0);
        mMuted = true;
        volume.setPlaybackVolume(0);
    } else if (!recording && mMuted) {
        restore(volume);
    }
}

void KXRecordMute::restore(KXVolumeAccess& volume)
{
    if (!mMuted)
        return;
    // Playback takes the low 16 bits, the slider the full saved value.
    volume.setPlaybackVolume(static_cast<int16_t>(mSavedSliderValue & 0xFFFF));
    volume.setSliderValue(mSavedSliderValue);
    mMuted = false;
}

std::string KXFormatCameraTimeCode(const int32_t timeCode[4])
{
    // A first field of -1 means there is no time code, and gives an empty string.
    if (timeCode[0] == -1)
        return {};
    // Large enough for any values: four ints of up to 11 characters, three colons and the closing
    // zero make 48.
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", timeCode[0], timeCode[1], timeCode[2], timeCode[3]);
    return text;
}

namespace {
bool sWaitingForCaptureCompletion = false;
} // namespace

bool KXCaptureCompletionWaitRunning() { return sWaitingForCaptureCompletion; }

// Loops until the capture is written, the camera is gone, the user cancels or writing stalls. A
// call made while another is still waiting, such as from inside a hook, is refused.
KXCompletionWaitEnd KXWaitForCaptureCompletion(const KXCompletionWaitHooks& hooks, double stallSeconds)
{
    if (sWaitingForCaptureCompletion)
        return KXCompletionWaitEnd::Refused;
    sWaitingForCaptureCompletion = true;
    // Clears the flag on every return below, and also when a hook throws.
    struct Clear {
        ~Clear() { sWaitingForCaptureCompletion = false; }
    } clear;
    double lastWriteTime = hooks.now();
    uint64_t lastWritten = hooks.written();
    bool gone = false;
    for (;;) {
        const double fraction = hooks.fraction();
        if (!gone && fraction >= 0.99)
            return KXCompletionWaitEnd::Completed;
        // gone stays set, so endInput is called once. From then on the fraction no longer counts,
        // and the wait ends when the input is finished or there is no hook to ask.
        if (!gone && hooks.cameraGone && hooks.cameraGone()) {
            gone = true;
            if (hooks.endInput)
                hooks.endInput();
        }
        if (gone && (!hooks.inputFinished || hooks.inputFinished()))
            return KXCompletionWaitEnd::CameraGone;
        hooks.step(fraction);
        if (hooks.cancelled())
            return KXCompletionWaitEnd::Cancelled;
        const double now = hooks.now();
        // Each change in the written count restarts the stall clock: with stallSeconds 5 and the
        // last change at 12.0, the wait times out at 17.0.
        if (const uint64_t written = hooks.written(); written != lastWritten) {
            lastWritten = written;
            lastWriteTime = now;
        } else if (now - lastWriteTime >= stallSeconds) {
            return KXCompletionWaitEnd::TimedOut;
        }
        hooks.pause();
    }
}

bool KXStopAwaitsCaptureCompletion(int32_t previousState)
{
    switch (previousState) {
    case KXCameraState::kPlaying:
    case 4: // frame step forward
    case 5: // frame step back
    case KXCameraState::kPlayPaused:
    case 9: // forward shuttle
    case KXCameraState::kReversePlay:
        return true;
    default:
        return false;
    }
}

// Each command replaces the pending one, so any command other than a held pause cancels it.
void KXPauseEndsRecording::commanded(int32_t state, bool heldForDecoder)
{
    mPending = state == KXCameraState::kPlayPaused && heldForDecoder;
}

// Answers true once at most for each command: the first state change uses up the pending pause,
// whether or not it is the pause itself.
bool KXPauseEndsRecording::stateChanged(int32_t state)
{
    const bool ends = mPending && state == KXCameraState::kPlayPaused;
    mPending = false;
    return ends;
}

KXEndingThread KXStartEndingThread(std::function<void()> work)
{
    KXEndingThread started;
    // Shared with the thread, so the flag still exists if the entry is dropped after the thread
    // has been detached.
    started.ended = std::make_shared<std::atomic<bool>>(false);
    started.thread = std::thread([work = std::move(work), ended = started.ended] {
        struct Mark {
            std::atomic<bool>& ended;
            ~Mark() { ended = true; }
        } mark{*ended};
        work();
    });
    return started;
}

// The time is one deadline for all threads, not for each. Once it has passed, later threads get no
// wait but are still joined if they have ended.
bool KXJoinEndingThreads(std::vector<KXEndingThread>& threads, double seconds)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    std::vector<KXEndingThread> left;
    for (KXEndingThread& entry : threads) {
        // std::thread has no join with a time limit, so the flag is polled every 10 ms.
        while (!entry.ended->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (entry.ended->load()) {
            if (entry.thread.joinable())
                entry.thread.join();
        } else {
            left.push_back(std::move(entry));
        }
    }
    // Each old entry has been joined or moved from by now, so replacing the vector destroys no
    // joinable thread.
    threads = std::move(left);
    return threads.empty();
}
