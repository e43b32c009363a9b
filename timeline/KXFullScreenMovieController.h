#pragma once
// Full-screen playback: a copy of the monitor's movie played on the whole
// main screen in a borderless window above every other, black around the
// picture. The displays fade to black, the window is shown, they fade back
// in, and a second later the movie starts. The space bar pauses and
// resumes; any other key, any click, the movie's end or the window losing
// key status ends it: the displays fade out and in around the closing, the
// monitor's movie is left at the frame reached and the completion runs.
// The application controller keeps one controller and reuses it. Main
// thread only.
#include "timeline/KXMovieView.h"

#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/LMWindowController.h"

#include <chrono>
#include <cstdint>
#include <functional>

class KXKSMovie;
class KXFullScreenMovieController;

// The full-screen window: borderless yet able to become key, taking the
// keys and clicks that end or pause playback.
class KXFullScreenMovieWindow : public LMWindow {
public:
    explicit KXFullScreenMovieWindow(LMRect contentRect);
    bool canBecomeKeyWindow() const override { return true; }
    // Every key comes here, before the menus' key equivalents.
    void sendEvent(LMEvent* event) override;
    void keyDown(LMEvent* event) override;
    void mouseDown(LMEvent* event) override;
    void rightMouseDown(LMEvent* event) override;
    void otherMouseDown(LMEvent* event) override;
    void mouseMoved(LMEvent* event) override;
    // When the mouse last moved (steady clock).
    std::chrono::steady_clock::time_point mouseMovedTime() const noexcept { return mMouseMovedTime; }
    void setMouseMovedTime(std::chrono::steady_clock::time_point time) noexcept { mMouseMovedTime = time; }

private:
    KXFullScreenMovieController* controller() const;
    std::chrono::steady_clock::time_point mMouseMovedTime{};
};

// The movie view of the window: its keys and clicks go to the window
// unchanged, and it leaves the play head alone.
class KXFullScreenMovieView : public KXMovieView {
public:
    explicit KXFullScreenMovieView(LMRect frame);
    void keyDown(LMEvent* event) override;
    void mouseDown(LMEvent* event) override;
    void rightMouseDown(LMEvent* event) override;
    void otherMouseDown(LMEvent* event) override;
    bool acceptsFirstResponder() const override { return false; }
};

// How the displays fade (the screen fader unless a test puts its own).
struct KXFullScreenFader {
    std::function<void(float duration, bool synchronous, float emergencyReset)> fadeOut;
    std::function<void(float duration, bool synchronous)> fadeIn;
    static KXFullScreenFader screens();
};

class KXFullScreenMovieController : public LMWindowController {
public:
    explicit KXFullScreenMovieController(KXFullScreenFader fader = KXFullScreenFader::screens());
    ~KXFullScreenMovieController() override;

    // The layout's window holds a full-screen movie view filling it, which
    // the layout connects here.
    std::string windowLayoutName() const override { return "FullScreenMovie"; }
    void connectMovieView(KXFullScreenMovieView* view) { mMovieView = view; }

    // Plays a copy of the movie full screen at the volume (256 full); the
    // three mutes are taken and not applied. False when setting up failed
    // (playback then ended and the completion ran).
    bool playMovie(KXKSMovie* movie, int16_t volume, bool muteMovieBar, bool muteVoiceBar, bool muteMusicBar,
                   std::function<void()> completion);
    // True only while playMovie runs (the media layer's play hints read it).
    static bool isAboutToPlayFullscreen() noexcept;

    void pause(bool paused);
    bool getPaused() const noexcept { return mPaused; }
    // Ends full-screen playback (nothing when it is not playing).
    void stopMovieAndCloseWindow();
    void adjustMovieViewFrame(KXKSMovie* movie);

    // The timers' actions.
    void serviceStartingTimer();
    void servicePeriodicTimer();
    LMTimer* startingTimer() const noexcept { return mStartingTimer.get(); }
    LMTimer* periodicTimer() const noexcept { return mPeriodicTimer.get(); }
    void setStartingTimer(LMRef<LMTimer> timer);
    void setPeriodicTimer(LMRef<LMTimer> timer);

    KXFullScreenMovieView* movieView() const noexcept { return mMovieView.get(); }
    // From playMovie until playback has ended.
    bool isActive() const noexcept { return mActive; }
    bool cursorHidden() const noexcept { return mCursorHidden; }
    void mouseMoved();

private:
    void hideCursor();
    void showCursor();

    KXFullScreenFader mFader;
    LMRef<KXFullScreenMovieView> mMovieView;
    LMRef<LMTimer> mStartingTimer;
    LMRef<LMTimer> mPeriodicTimer;
    LMRef<KXKSMovie> mOriginalMovie;
    std::function<void()> mCompletion;
    bool mPaused = false;
    bool mActive = false;
    bool mCursorHidden = false;
};
