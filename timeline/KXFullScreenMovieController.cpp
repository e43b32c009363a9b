/*
 * Plays a copy of a movie over the main screen and calls a completion when playback ends.
 * playMovie fades out, gives the copy to the window's view, shows the window and leaves a one-shot
 * timer to start the picture. That timer then sets up a repeating watch, which hides an idle
 * cursor and notices when the movie has run out. Clicks, keys other than the space bar, the watch
 * and failures all lead to stopMovieAndCloseWindow, which mActive lets through once per playback.
 * The space bar, the starting timer and the watch share mPaused, so a paused movie is not taken
 * for a finished one.
 */
#include "timeline/KXFullScreenMovieController.h"

#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieHelpers.h"
#include "media/KXTimelineMovieServices.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoUtils.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMCursor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMScreen.h"
#include "shell/ImprovedView.h"
#include "shell/ScreenFader.h"
#include "support/RaiseUtil.h"

namespace {

// Above every ordinary and floating window, as a screen saver is.
constexpr int32_t kScreenSaverWindowLevel = 1000;
constexpr double kFadeSeconds = 1.0;
constexpr double kEmergencyResetSeconds = 5.0;
constexpr double kStartDelaySeconds = 1.0;
constexpr double kWatchSeconds = 1.0;
constexpr double kCursorIdleSeconds = 2.0;

// True only while playMovie is running, not for the whole playback; it is shared by all
// controllers.
bool sAboutToPlay = false;

// The space bar, whatever the modifiers held.
bool isSpaceBar(LMEvent* event)
{
    LMString* plain = event ? event->charactersIgnoringModifiers() : nullptr;
    return plain && plain->utf8() == " ";
}

// The builder registered for the "FullScreenMovie" layout. An owner of another class still gets a
// window, but no controller is then connected to the view, and playMovie refuses to go on without
// that connection.
LMRef<LMWindow> buildFullScreenWindow(LMObject* owner)
{
    auto* controller = dynamic_cast<KXFullScreenMovieController*>(owner);
    LMScreen* screen = LMScreen::mainScreen();
    const LMRect frame = screen ? screen->frame() : LMMakeRect(0, 0, 640, 480);
    auto window = LMMake<KXFullScreenMovieWindow>(frame);
    window->setTitle("FullScreenMovie");
    auto view = LMMake<KXFullScreenMovieView>(LMMakeRect(0, 0, frame.size.width, frame.size.height));
    window->contentView()->addSubview(view.get());
    if (controller)
        controller->connectMovieView(view.get());
    return window;
}

} // namespace

KXFullScreenMovieWindow::KXFullScreenMovieWindow(LMRect contentRect)
    : LMWindow(contentRect, LMBorderlessWindowMask), mMouseMovedTime(std::chrono::steady_clock::now())
{
}

// None when the window has no controller or one of another class, so callers test the result.
KXFullScreenMovieController* KXFullScreenMovieWindow::controller() const
{
    return dynamic_cast<KXFullScreenMovieController*>(windowController());
}

void KXFullScreenMovieWindow::sendEvent(LMEvent* event)
{
    if (event && event->type() == LMKeyDown) {
        // The key may end playback and close this window, so a reference is held until keyDown has
        // returned.
        LMRef<LMWindow> keep(this);
        keyDown(event);
        return;
    }
    LMWindow::sendEvent(event);
}

void KXFullScreenMovieWindow::keyDown(LMEvent* event)
{
    KXFullScreenMovieController* c = controller();
    if (!c)
        return;
    if (isSpaceBar(event)) {
        // A held space bar toggles once.
        if (!event->isARepeat())
            c->pause(!c->getPaused());
        // Repeats of a held space bar return here too; falling through would end playback.
        return;
    }
    c->stopMovieAndCloseWindow();
}

void KXFullScreenMovieWindow::mouseDown(LMEvent*)
{
    if (KXFullScreenMovieController* c = controller())
        c->stopMovieAndCloseWindow();
}

void KXFullScreenMovieWindow::rightMouseDown(LMEvent* event) { mouseDown(event); }

void KXFullScreenMovieWindow::otherMouseDown(LMEvent* event) { mouseDown(event); }

void KXFullScreenMovieWindow::mouseMoved(LMEvent*)
{
    // The watch measures idleness from this moment. The window gets these events because playMovie
    // asks for mouse-moved events.
    mMouseMovedTime = std::chrono::steady_clock::now();
    if (KXFullScreenMovieController* c = controller())
        c->mouseMoved();
}

KXFullScreenMovieView::KXFullScreenMovieView(LMRect frame) : KXMovieView(frame)
{
    setFollowsPlayHead(false);
    setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
}

// Keys and clicks that reach the view are passed to its window, so they act the same wherever they
// land.
void KXFullScreenMovieView::keyDown(LMEvent* event)
{
    if (LMWindow* w = window())
        w->keyDown(event);
}

void KXFullScreenMovieView::mouseDown(LMEvent* event)
{
    if (LMWindow* w = window())
        w->mouseDown(event);
}

void KXFullScreenMovieView::rightMouseDown(LMEvent* event)
{
    if (LMWindow* w = window())
        w->rightMouseDown(event);
}

void KXFullScreenMovieView::otherMouseDown(LMEvent* event)
{
    if (LMWindow* w = window())
        w->otherMouseDown(event);
}

KXFullScreenFader KXFullScreenFader::screens()
{
    return {[](float duration, bool synchronous, float reset) {
                ScreenFader::fadeOutWithDuration(duration, synchronous, reset);
            },
            [](float duration, bool synchronous) { ScreenFader::fadeInWithDuration(duration, synchronous); }};
}

KXFullScreenMovieController::KXFullScreenMovieController(KXFullScreenFader fader) : mFader(std::move(fader))
{
    // The static initialiser registers the layout once, with the first controller, before any
    // controller can ask for its window.
    static const bool registered = [] {
        LMLayout::registerLayout("FullScreenMovie", buildFullScreenWindow);
        return true;
    }();
    (void)registered;
}

KXFullScreenMovieController::~KXFullScreenMovieController()
{
    // Both timers call back through a plain this pointer, so they are invalidated before the
    // controller goes.
    setStartingTimer(nullptr);
    setPeriodicTimer(nullptr);
    showCursor();
}

bool KXFullScreenMovieController::isAboutToPlayFullscreen() noexcept { return sAboutToPlay; }

// Answers true once the window is up, though the picture starts later, and false after a failure,
// by which time the completion has already run. The three unnamed flags have no effect.
bool KXFullScreenMovieController::playMovie(KXKSMovie* movie, int16_t volume, bool, bool, bool,
                                            std::function<void()> completion)
{
    sAboutToPlay = true;
    // Clears the flag on every way out, the failure return included.
    struct ClearFlag {
        ~ClearFlag() { sAboutToPlay = false; }
    } clearFlag;
    // A playback still under way is ended first, so its completion runs once.
    stopMovieAndCloseWindow();
    // Set before anything can fail, because the catch block relies on stopMovieAndCloseWindow,
    // which does nothing while this is false.
    mActive = true;
    mPaused = false;
    // Kept first, so that a failure anywhere below still ends in the
    // completion and the caller takes its movie back.
    mCompletion = std::move(completion);
    mOriginalMovie = movie;
    try {
        Movie original = movie ? movie->KSMovie() : nullptr;
        ThrowIfNil_Private(original, LMString::string("No movie to play").get());
        TimeValue selectionStart = 0, selectionDuration = 0;
        GetMovieSelection(original, &selectionStart, &selectionDuration);
        // Playback uses a copy, never the monitor's movie.
        Movie copied = KXKSUtils::NewMovieCopy(original);
        ThrowIfNil_Private(copied, LMString::string("Unable to copy the movie").get());
        LMRef<KXKSMovie> copy = KXKSMovie::createKXKSMovieWithMovie(copied);
        ThrowIfNil_Private(copy.get(), LMString::string("Unable to copy the movie").get());
        KXSetMoviePlayHints(copied, true, false, true);

        LMWindow* w = window();
        ThrowIfNil_Private(w, LMString::string("Window not loaded").get());
        ThrowIfNil_Private(mMovieView.get(), LMString::string("Window not loaded").get());
        w->setAcceptsMouseMovedEvents(true);
        w->setLevel(kScreenSaverWindowLevel);
        w->setBackgroundColor(LMColor::blackColor().get());
        LMScreen* screen = LMScreen::mainScreen();
        if (screen)
            w->setFrame(w->frameRectForContentRect(screen->frame()), false);
        // Comes after the window has taken the screen's frame, since the view is fitted to the
        // content area as it is then.
        adjustMovieViewFrame(copy.get());

        // This fade is synchronous, so the window is swapped in behind a dark screen, and the
        // start delay begins only after it.
        mFader.fadeOut(kFadeSeconds, true, kEmergencyResetSeconds);
        LMRef<LMTimer> starting = LMTimer::scheduledTimerWithTimeInterval(
            kStartDelaySeconds, [this](LMTimer*) { serviceStartingTimer(); }, false);
        ThrowIfNil_Private(starting.get(), LMString::string("Unable to create timer").get());
        setStartingTimer(std::move(starting));

        KXSetMovieTimeClamped(copied, GetMovieTime(original, nullptr));
        mMovieView->setMovie(copy.get());
        // A selection without length means the whole movie plays; otherwise the copy is given the
        // same selection as the original.
        if (selectionDuration > 0) {
            SetMovieSelection(copied, selectionStart, selectionDuration);
            mMovieView->setPlaysSelectionOnly(true);
        } else {
            mMovieView->setPlaysSelectionOnly(false);
        }
        hideCursor();
        if (auto* fullScreen = dynamic_cast<KXFullScreenMovieWindow*>(w))
            fullScreen->setMouseMovedTime(std::chrono::steady_clock::now());
        showWindow(this);
        w->makeKeyAndOrderFront(this);
        // Volume comes in 256ths: 256 gives 1.0, 128 gives 0.5 and 0 is silent.
        mMovieView->setVolume(static_cast<float>(volume) / 256.0f);
        mFader.fadeIn(kFadeSeconds, false);
        return true;
    } catch (...) {
        stopMovieAndCloseWindow();
        return false;
    }
}

void KXFullScreenMovieController::adjustMovieViewFrame(KXKSMovie*)
{
    if (!mMovieView)
        return;
    // The whole content area each time, so a change of format between two
    // playbacks is fitted anew.
    LMView* content = mMovieView->superview();
    // A view without a superview is fitted within its own frame, and without video utilities the
    // whole area is used.
    const LMRect area = content ? content->bounds() : mMovieView->frame();
    KXVideoUtils* utils = KXVideoFactory::utils();
    const LMRect fitted = utils ? utils->bestVideoRectWithinRect(area) : area;
    improvedSetFrame(mMovieView.get(), fitted, true);
}

void KXFullScreenMovieController::pause(bool paused)
{
    // With no movie in the view the request is dropped and mPaused keeps its value, so the flag
    // changes only along with a call to the view.
    if (!mMovieView || !mMovieView->movie() || !mMovieView->movie()->KSMovie())
        return;
    if (paused)
        mMovieView->stop(this);
    else
        mMovieView->start(this);
    mPaused = paused;
}

void KXFullScreenMovieController::serviceStartingTimer()
{
    setStartingTimer(nullptr);
    if (!mActive || !mMovieView)
        return;
    KXKSMovie* movie = mMovieView->movie();
    KXTimelineMovieNeighbours().updateDVOut(movie ? movie->KSMovie() : nullptr, false);
    mMovieView->setRate(1.0f);
    mMovieView->setLoopMode(0);
    // A space bar pressed while the picture waited holds it: the movie
    // starts on the next press. (Started anyway, the pause flag would stay
    // up on a playing movie, and the watch would never end full screen when
    // the movie ran out.)
    if (!mPaused)
        mMovieView->start(this);
    // The watch begins only now. Running during the start delay, it would find a movie neither
    // playing nor paused and end playback at once.
    setPeriodicTimer(
        LMTimer::scheduledTimerWithTimeInterval(kWatchSeconds, [this](LMTimer*) { servicePeriodicTimer(); }, true));
}

void KXFullScreenMovieController::servicePeriodicTimer()
{
    if (!mActive)
        return;
    auto* w = dynamic_cast<KXFullScreenMovieWindow*>(isWindowLoaded() ? window() : nullptr);
    // Idleness is tested only on the one-second ticks, so hiding comes somewhat after two seconds.
    // If the mouse last moved 0.4 seconds after a tick, the next ticks find 0.6, 1.6 and 2.6
    // seconds, and the third hides the cursor.
    if (w && !mCursorHidden &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w->mouseMovedTime()).count() >=
            kCursorIdleSeconds)
        hideCursor();
    // A pause by the space bar holds: only a movie that stopped by itself
    // or a window that lost key status ends playback.
    const bool playing = mMovieView && mMovieView->isPlaying();
    if (!w || !w->isKeyWindow() || (!playing && !mPaused))
        stopMovieAndCloseWindow();
}

// The one way out of a playback. The order matters: the position is read while the view still
// holds the copy, the window closes behind a synchronous fade-out, and the completion runs before
// the picture fades back in.
void KXFullScreenMovieController::stopMovieAndCloseWindow()
{
    if (!mActive)
        return;
    // Cleared first, so that a further call made while closing or from the completion returns at
    // once.
    mActive = false;
    TimeValue reached = 0;
    if (mMovieView) {
        mMovieView->stop(this);
        KXTimelineMovieNeighbours().updateDVOut(nullptr, false);
        KXKSMovie* shown = mMovieView->movie();
        if (shown && shown->KSMovie())
            reached = GetMovieTime(shown->KSMovie(), nullptr);
    }
    // The monitor resumes where full-screen playback stopped.
    if (mOriginalMovie && mOriginalMovie->KSMovie())
        KXSetMovieTimeClamped(mOriginalMovie->KSMovie(), reached);
    if (mMovieView)
        mMovieView->setMovie(nullptr);
    setStartingTimer(nullptr);
    setPeriodicTimer(nullptr);
    mFader.fadeOut(kFadeSeconds, true, kEmergencyResetSeconds);
    close();
    showCursor();
    mPaused = false;
    mOriginalMovie = nullptr;
    // Moved out and cleared before the call, so a completion that starts another playback can
    // store its own without losing it here. The controller must outlive the call, as the fader is
    // used afterwards.
    std::function<void()> completion = std::move(mCompletion);
    mCompletion = nullptr;
    if (completion)
        completion();
    mFader.fadeIn(kFadeSeconds, false);
}

// Replacing a timer cancels the old one, so passing none is how a timer is stopped. Handing in the
// timer already held leaves it running.
void KXFullScreenMovieController::setStartingTimer(LMRef<LMTimer> timer)
{
    if (mStartingTimer && mStartingTimer != timer)
        mStartingTimer->invalidate();
    mStartingTimer = std::move(timer);
}

void KXFullScreenMovieController::setPeriodicTimer(LMRef<LMTimer> timer)
{
    if (mPeriodicTimer && mPeriodicTimer != timer)
        mPeriodicTimer->invalidate();
    mPeriodicTimer = std::move(timer);
}

void KXFullScreenMovieController::mouseMoved()
{
    showCursor();
}

// The flag pairs each hide with one unhide: hiding twice and then showing once makes one call of
// each.
void KXFullScreenMovieController::hideCursor()
{
    if (mCursorHidden)
        return;
    LMCursor::hide();
    mCursorHidden = true;
}

// Harmless while the cursor is visible, so mouse moves, the end of playback and the destructor can
// all call it freely.
void KXFullScreenMovieController::showCursor()
{
    if (!mCursorHidden)
        return;
    LMCursor::unhide();
    mCursorHidden = false;
}
