#pragma once
// The camera-mode view's decisions, kept apart from its drawing so that
// they can be checked without a window: how the transport buttons and the
// Import button follow the deck's state, when the idle timer runs fast or
// slow, how the playback volume is muted while the deck records and given
// back after, and what the status screen says.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The deck states of the tape commands (0 unknown ... 17 reserved).
namespace KXCameraState {
inline constexpr int32_t kUnknown = 0;
inline constexpr int32_t kNoDeck = 1;
inline constexpr int32_t kStopped = 2;
inline constexpr int32_t kPlaying = 3;
inline constexpr int32_t kRewinding = 6;
inline constexpr int32_t kFastForwarding = 7;
inline constexpr int32_t kPlayPaused = 8;
inline constexpr int32_t kReversePlay = 10;
inline constexpr int32_t kRecording = 11;
inline constexpr int32_t kRecordPaused = 12;
inline constexpr int32_t kNoTransportControl = 16;
inline constexpr int32_t kReserved = 17;
} // namespace KXCameraState

// What a deck state makes of the buttons. A flag of -1 leaves the view's
// value as it was.
struct KXTransportLooks {
    bool rewindOn = false;
    bool stopOn = false;
    bool playOn = false;
    bool pauseOn = false;
    bool fastForwardOn = false;
    bool importEnabled = true;
    bool transportEnabled = true;
    int8_t forceRedraw = -1;
    int8_t slowTimerAllowed = -1;
    // The status screen is redrawn at once (the stopped state).
    bool redisplay = false;
};

// The looks for a state; a deck without transport control (type 2) never
// enables the transport buttons.
KXTransportLooks KXTransportLooksForState(int32_t state, bool deckWithoutTransportControl);

enum class KXIdleTimer { Keep, Fast, Slow };

// The watch over the preview's frames that picks the idle timer: fast while
// pictures arrive or the status screen is redrawn with the slow timer
// forbidden, slow once no picture came for 60 ticks (1 s) and the slow timer
// is allowed.
struct KXFrameWatch {
    uint32_t lastFrameCount = 0;
    uint32_t lastFrameTick = 0;
    bool forceRedraw = false;
    bool slowTimerAllowed = true;

    struct Step {
        KXIdleTimer timer = KXIdleTimer::Keep;
        bool redisplay = false;
        // The status screen comes back in front of the HDV picture.
        bool showStatusScreen = false;
    };
    // One idle step at `now` (ticks) with the preview's frame counter, the
    // timer now running and the HDV completion fraction (1.0 without HDV).
    Step step(uint32_t frameCount, uint32_t now, bool usingFastTimer, double hdvCompletion);
};

// The master-volume slider and the playback volume, as the view reaches them.
class KXVolumeAccess {
public:
    virtual ~KXVolumeAccess() = default;
    virtual int32_t sliderValue() = 0;
    virtual void setSliderValue(int32_t value) = 0;
    virtual void setPlaybackVolume(int16_t volume) = 0;
};

// Mutes while the deck records (states 11 and 12) and gives the saved
// volume back on leaving them, once each way.
class KXRecordMute {
public:
    void follow(int32_t state, KXVolumeAccess& volume);
    // Leaving camera mode: the saved volume comes back when it was muted.
    void restore(KXVolumeAccess& volume);
    void reset() { mMuted = false; }
    bool muted() const noexcept { return mMuted; }

private:
    bool mMuted = false;
    int32_t mSavedSliderValue = 0;
};

// How the wait for an HDV capture to write what it received ended.
enum class KXCompletionWaitEnd {
    Completed, // the decoder wrote all it had (fraction 0.99 or more)
    Cancelled, // the user pressed Stop on the panel
    TimedOut,  // the decoder wrote nothing for the time allowed
    Refused,   // a wait was already running
    CameraGone, // the camcorder left the bus and all it sent has been written
};

// What the wait does at each turn of its loop, every 30 ms.
struct KXCompletionWaitHooks {
    std::function<double()> fraction;   // the HDV completion fraction
    std::function<void(double)> step;   // keep the window alive, idle the session, show the fraction
    std::function<bool()> cancelled;    // the user cancelled
    std::function<void()> pause;        // the 30 ms between turns
    std::function<double()> now;        // seconds, any origin
    std::function<uint64_t()> written;  // what the capture has written so far
    std::function<bool()> cameraGone;   // the camcorder left the bus (none: never asked)
    std::function<void()> endInput;     // once it has left: nothing more comes, the input ends
    std::function<bool()> inputFinished; // all that came has been written (none: at once)
};

// Waits while the fraction is below 0.99, the user has not cancelled and
// the capture has written something in the last `stallSeconds` (a decoder
// far behind the tape is waited for as long as it writes). A camcorder that
// leaves the bus meanwhile sends nothing more: its input is ended and the
// wait goes on until what it sent has been written. Only one wait
// runs at a time: a wait asked for while one runs (an idle step inside it)
// is refused at once.
KXCompletionWaitEnd KXWaitForCaptureCompletion(const KXCompletionWaitHooks& hooks, double stallSeconds);
bool KXCaptureCompletionWaitRunning();

// Whether a stop of the tape from `previousState` waits for an HDV capture
// to write what it received: the tape was moving under the head or paused
// in play (play, frame steps, play-pause, shuttle, reverse play).
bool KXStopAwaitsCaptureCompletion(int32_t previousState);

// The program's own pause of the tape under an HDV capture whose decoder is
// behind it: the recording ends once the pause shows. Any other transport
// command given before it shows, or another state showing first, drops
// that end, so that a later pause by the camcorder's own button does not
// end a recording the user resumed.
class KXPauseEndsRecording {
public:
    // A transport command (a camera state asked for) was given;
    // `heldForDecoder` when it was a pause holding the tape for the decoder.
    void commanded(int32_t state, bool heldForDecoder);
    // The state shown changed: true when the recording ends now.
    bool stateChanged(int32_t state);
    bool pending() const { return mPending; }

private:
    bool mPending = false;
};

// A worker thread that tells when its work has ended, so that it can be
// waited for with a time-out.
struct KXEndingThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};
KXEndingThread KXStartEndingThread(std::function<void()> work);
// Joins the threads that end within `seconds`; the others stay in the list.
// True when none is left.
bool KXJoinEndingThreads(std::vector<KXEndingThread>& threads, double seconds);

// "hh:mm:ss:ff"; empty when there is no time code (hours -1).
std::string KXFormatCameraTimeCode(const int32_t timeCode[4]);
