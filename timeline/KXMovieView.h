#pragma once
// The monitor: a view that shows a movie of the media layer (the timeline
// movie or a shelf movie) and plays it at the movie's frame rate with its
// sound on the machine's sound output. While it is stopped it shows the
// frame at the movie's current time and runs no timer; while it plays, a
// timer at the frame rate shows the frame the clock has reached, and every
// frame the clock passed without its being shown is counted as dropped.
// The play head follows the frames shown; a play-head move made by anyone
// else shows the frame there. Main thread only.
#include "timeline/KXPlayHeadMgr.h"

#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMView.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class KXKSMovie;
struct SndChannel;
struct SndQueuedBuffer;

class KXMovieView : public LMView, public KXPlayHeadObserver {
public:
    explicit KXMovieView(LMRect frame);
    ~KXMovieView() override;

    // The movie shown (none shows black). A new movie stops playback.
    void setMovie(KXKSMovie* movie);
    KXKSMovie* movie() const noexcept { return mMovie.get(); }
    // The play head minus the movie frame: a shelf movie starts at the
    // shelf selection's first frame, the timeline movie at 0.
    void setPlayHeadOffset(int32_t offset) noexcept { mPlayHeadOffset = offset; }

    // Playback: rate (1 forwards, negative backwards, fractions slower, 0
    // holds), loop mode (0 stops at the end), start and stop with their
    // notifications. The rate may change while the movie plays: the clock
    // goes on from the frame shown. Sound plays at rate 1 only; at any other
    // rate the picture plays silent.
    // The monitor's movie view in a view's tree (the window's monitor area),
    // when there is one.
    static KXMovieView* findIn(LMView* view);
    // The one in the application controller's monitor area.
    static KXMovieView* monitor();
    bool isPlaying() const noexcept { return mTimer != nullptr; }
    float rate() const noexcept { return mRate; }
    void setRate(float rate);
    // Varispeed: the play head's handle drives the rate. The movie holds at
    // its first or last frame instead of stopping there.
    void setVarispeeding(bool on) noexcept { mVarispeeding = on; }
    bool isVarispeeding() const noexcept { return mVarispeeding; }
    void setLoopMode(int mode) noexcept { mLoopMode = mode; }
    // With selection only, playback starts inside the movie's selection and
    // stops at its end (a movie without a selection plays whole).
    void setPlaysSelectionOnly(bool only) noexcept { mPlaysSelectionOnly = only; }
    bool playsSelectionOnly() const noexcept { return mPlaysSelectionOnly; }
    // A view that does not follow the play head (a copy of the monitor's
    // movie played elsewhere) neither moves it nor is moved by it.
    void setFollowsPlayHead(bool follows) noexcept { mFollowsPlayHead = follows; }
    // What the log calls this view ("monitor" unless told); a literal.
    void setLogName(const char* name) noexcept { mLogName = name; }
    // A movie view in another window (a preview) tells its owner when it
    // starts and stops playing instead of the whole program, whose play
    // controls stand for the monitor.
    void setPlayingObserver(std::function<void(bool playing)> observer) { mPlayingObserver = std::move(observer); }
    void start(LMObject* sender);
    void stop(LMObject* sender);
    // The movie's volume, 1.0 full.
    void setVolume(float volume);
    float volume() const noexcept { return mVolume; }
    // One frame forward, and the play head put at the movie's time.
    void stepForward(LMObject* sender);
    void setPlayHeadFromMovieTime();

    // The frame at the movie's current time drawn into the picture.
    void showCurrentFrame();
    // What the last playback showed and dropped; the frame last drawn.
    int64_t framesShown() const noexcept { return mFramesShown; }
    int64_t framesDropped() const noexcept { return mFramesDropped; }
    int32_t currentFrame() const;
    // Sound frames (48 kHz) the last playback handed to the sound output.
    int64_t soundFramesQueued() const noexcept { return mSoundFramesQueued; }
    // Frames per second of the movie (its time scale over 100 units a
    // frame); 25 when there is no movie.
    double frameRate() const;
    // The picture as last drawn (nil before anything was).
    LMImage* picture() const noexcept { return mPicture.get(); }

    // Media files dropped from outside the program are imported (after the
    // drop, on the next turn of the event loop); sound files and the
    // program's own cells are refused. A click on the monitor does nothing.
    LMDragOperation draggingEntered(LMDraggingInfo* info) override;
    bool performDragOperation(LMDraggingInfo* info) override;

    void drawRect(LMRect dirtyRect) override;
    bool isOpaque() const override { return true; }
    void setFrame(LMRect frame) override;
    void playHeadWasChangedBySender(LMObject* sender) override;

    // Turns the clock: one tick of playback (the timer's action).
    void tick();

private:
    void startSound(int32_t frame);
    void feedSound();
    void stopSound();
    // The frames playback may show: the selection's when playing it only.
    void playableFrames(int32_t& first, int32_t& last) const;
    // The clock's timer for the current rate, firing in every run-loop mode
    // so that playback goes on under a mouse-tracking loop.
    void scheduleTimer();

    LMRef<KXKSMovie> mMovie;
    LMRef<LMImage> mPicture;
    LMRef<LMTimer> mTimer;
    float mRate = 1.0f;
    bool mVarispeeding = false;
    float mVolume = 1.0f;
    int mLoopMode = 0;
    bool mPlaysSelectionOnly = false;
    bool mFollowsPlayHead = true;
    const char* mLogName = "monitor";
    std::function<void(bool)> mPlayingObserver;
    int32_t mPlayHeadOffset = 0;
    bool mMovingPlayHead = false;
    // Playback's clock: the frame it started from and when.
    int32_t mStartFrame = 0;
    int32_t mLastShown = 0;
    std::chrono::steady_clock::time_point mStartTime;
    // How often the play head follows, and when it last moved.
    double mPlayHeadInterval = 0;
    std::chrono::steady_clock::time_point mLastPlayHeadMove;
    int64_t mFramesShown = 0;
    int64_t mFramesDropped = 0;

    // Sound: buffers queued on the channel, released once played.
    SndChannel* mChannel = nullptr;
    std::deque<std::unique_ptr<SndQueuedBuffer>> mSoundBuffers;
    std::shared_ptr<std::atomic<int64_t>> mBuffersPlayed;
    // The debug log's context of the view ("movie view").
    uint32_t mDebugContext = 0;
    int64_t mBuffersQueued = 0;
    int64_t mSoundFramesQueued = 0; // at 48 kHz, from the start frame
};
