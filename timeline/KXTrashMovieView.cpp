/*
 * Plays a copy of a clip's movie in an embedded movie view and draws, by hand, a controller bar
 * under it. Both clip entry points build the copy and hand it to showMovie, which falls back to
 * plain black when there is none. Whether the bar shows also decides whether there is anything to
 * play: starting, pressing and the picture's layout all depend on it. The movie's own time is the
 * one record of position; the knob is computed from it at each draw, and scrubbing writes it.
 * Playing changes come back through an observer, which runs the timer that keeps the knob moving.
 */
#include "timeline/KXTrashMovieView.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKException.h"
#include "media/KXKSMovie.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoUtils.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMBezierPath.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "timeline/KXMovieView.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// Movie time is counted in these units, frames from 0: a duration of 3000 is 30 frames, the last
// of them 29.
constexpr int32_t kUnitsPerFrame = 100;
constexpr float kButtonWidth = 28.0f;
constexpr float kKnobRadius = 5.0f;

// A new movie holding the source's whole duration from time 0; nil when
// the copy cannot be made.
LMRef<KXKSMovie> copyOfWholeMovie(KXKSMovie* source)
{
    // A null source, a source without a movie and an empty duration all end in nil, so callers
    // need no checks of their own before calling.
    Movie movie = source ? source->KSMovie() : nullptr;
    const TimeValue duration = movie ? GetMovieDuration(movie) : 0;
    if (duration <= 0)
        return nullptr;
    LMRef<KXKSMovie> copy = KXKSMovie::createEmptyKXKSMovie();
    if (!copy || !copy->insertMovie(source, 0, duration, 0))
        return nullptr;
    return copy;
}

void logFailure(const char* what, const char* why)
{
    std::fprintf(stderr, "Torvel: the trash's preview of %s could not be made (%s)\n", what, why);
}

} // namespace

KXTrashMovieView::KXTrashMovieView(LMRect frame) : KXTrashPreview(frame)
{
    mView = LMMake<KXMovieView>(LMMakeRect(0, 0, frame.size.width, frame.size.height));
    // Not the monitor: no play head, no files dropped in, no word to the
    // main window's play controls.
    mView->setFollowsPlayHead(false);
    mView->setLogName("trash preview");
    mView->unregisterDraggedTypes();
    // The observer captures this view, so the destructor has to take it away again.
    mView->setPlayingObserver([this](bool playing) { playingChanged(playing); });
    mView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    addSubview(mView.get());
    // Comes last because it already uses the movie view: the preview starts out black, with its
    // bar hidden.
    showNothing();
}

KXTrashMovieView::~KXTrashMovieView()
{
    // The timer's block captures this view and the run loop was handed the timer too, so letting
    // go of the member alone could leave it firing into a destroyed view.
    if (mFollower)
        mFollower->invalidate();
    // Cleared before the stop, so that stopping cannot call playingChanged on a view that is being
    // destroyed.
    mView->setPlayingObserver(nullptr);
    mView->stop(nullptr);
}

void KXTrashMovieView::setFrame(LMRect frame)
{
    // The base class takes the frame first, because the layout reads bounds().
    KXTrashPreview::setFrame(frame);
    layoutPicture();
}

LMRect KXTrashMovieView::pictureArea() const
{
    const LMRect all = bounds();
    const float bar = mBarVisible ? kBarHeight : 0.0f;
    // The bar takes the strip from y 0 to 22 and the picture starts above it. A view shorter than
    // the bar gets a picture of height 0, never a negative one.
    return LMMakeRect(0, bar, all.size.width, std::max(0.0f, all.size.height - bar));
}

void KXTrashMovieView::layoutPicture()
{
    // A clip is drawn at the project format's display shape (4:3 or 16:9),
    // with black bars above and below or at the sides; black alone takes
    // the whole area.
    const LMRect area = pictureArea();
    LMRect picture = area;
    // An area under one point either way is not fitted to a shape, and without the video utilities
    // the picture fills the whole area.
    if (mBarVisible && area.size.width >= 1 && area.size.height >= 1)
        if (KXVideoUtils* utils = KXVideoFactory::utils())
            picture = utils->bestVideoRectWithinRect(area, false);
    mView->setFrame(picture);
    setNeedsDisplay(true);
}

void KXTrashMovieView::setBarVisible(bool visible)
{
    // An unchanged state does no layout, which is why showMovie lays the picture out itself after
    // calling this.
    if (visible == mBarVisible)
        return;
    mBarVisible = visible;
    layoutPicture();
}

void KXTrashMovieView::showNothing()
{
    mView->stop(this);
    setBarVisible(false);
    mView->setMovie(KXKSMovie::movieWithSolidColor(LMColor::blackColor().get(), 1).get());
}

void KXTrashMovieView::showMovie(LMRef<KXKSMovie> movie, bool play)
{
    // A clip whose movie could not be made (the log says why) shows black
    // with no bar: there is nothing to play.
    if (!movie || !movie->KSMovie()) {
        showNothing();
        return;
    }
    // The old movie is stopped before it is replaced, so its follower timer does not run on into
    // the new one.
    mView->stop(this);
    setBarVisible(true);
    // The project's format may have changed since the last clip.
    layoutPicture();
    SetMovieTimeValue(movie->KSMovie(), 0);
    mView->setMovie(movie.get());
    setNeedsDisplay(true);
    if (play)
        mView->start(this);
}

void KXTrashMovieView::showVideoClip(_RKClip* clip, bool play)
{
    // Stays null when making the movie throws or the copy fails; showMovie then shows black, so a
    // bad clip never raises out of the preview.
    LMRef<KXKSMovie> copy;
    try {
        LMRef<KXKSMovie> source = clip ? KXKSMovie::createMovieForRKClip(clip) : nullptr;
        copy = copyOfWholeMovie(source.get());
    } catch (const RKException& failure) {
        logFailure("a video clip", RKFailureModeName(failure));
    } catch (const std::exception& failure) {
        logFailure("a video clip", failure.what());
    }
    showMovie(std::move(copy), play);
}

void KXTrashMovieView::showAudioClip(_RKAudioClip* clip, bool play)
{
    LMRef<KXKSMovie> copy;
    try {
        LMRef<KXKSMovie> source = clip ? KXKSMovie::createMovieForAudioClip(clip) : nullptr;
        Movie movie = source ? source->KSMovie() : nullptr;
        const TimeValue duration = movie ? GetMovieDuration(movie) : 0;
        // A picture for the view: black under the whole sound.
        if (duration > 0 && source->addNewTrackWithSolidColor(LMColor::blackColor().get(), 0, duration, 0))
            copy = copyOfWholeMovie(source.get());
    } catch (const RKException& failure) {
        logFailure("an audio clip", RKFailureModeName(failure));
    } catch (const std::exception& failure) {
        logFailure("an audio clip", failure.what());
    }
    showMovie(std::move(copy), play);
}

void KXTrashMovieView::start(LMObject* sender)
{
    if (!mBarVisible)
        return;
    // Must come before the start, or a movie standing on its last frame would have nothing left to
    // play.
    rewindAtEnd();
    mView->start(sender);
}

void KXTrashMovieView::rewindAtEnd()
{
    // A clip played to its end plays again from its start.
    KXKSMovie* shown = mView->movie();
    Movie movie = shown ? shown->KSMovie() : nullptr;
    const TimeValue duration = movie ? GetMovieDuration(movie) : 0;
    const int32_t last = static_cast<int32_t>(duration / kUnitsPerFrame) - 1;
    // With a duration of 3000, frame 29 or later goes back to time 0. A movie of a single frame
    // has last 0 and is left alone.
    if (movie && last > 0 && mView->currentFrame() >= last) {
        SetMovieTimeValue(movie, 0);
        mView->showCurrentFrame();
    }
}

void KXTrashMovieView::stop(LMObject* sender)
{
    mView->stop(sender);
}

bool KXTrashMovieView::isPlaying() const
{
    return mView->isPlaying();
}

void KXTrashMovieView::playingChanged(bool playing)
{
    std::fprintf(stderr, "Torvel: the trash preview %s at frame %d\n", playing ? "started" : "stopped",
                 static_cast<int>(mView->currentFrame()));
    // The old timer goes on every change, so two starts in a row cannot leave two timers running.
    if (mFollower) {
        mFollower->invalidate();
        mFollower = nullptr;
    }
    // The knob follows the movie while it plays.
    if (playing) {
        mFollower = LMTimer::timerWithTimeInterval(0.1, [this](LMTimer*) { setNeedsDisplay(true); }, true);
        LMRunLoop::currentRunLoop().addTimer(mFollower.get(), LMRunLoopCommonModes);
    }
    setNeedsDisplay(true);
}

LMRect KXTrashMovieView::playButtonRect() const
{
    return LMMakeRect(0, 0, kButtonWidth, kBarHeight);
}

LMRect KXTrashMovieView::trackRect() const
{
    const float x = kButtonWidth + kKnobRadius + 4;
    // The track starts at 28 + 5 + 4 = 37; in a view 320 wide it is 320 - 37 - 5 - 6 = 272 wide.
    // The minimum of 1 keeps scrubTo from dividing by zero in a very narrow view.
    return LMMakeRect(x, 0, std::max(1.0f, bounds().size.width - x - kKnobRadius - 6), kBarHeight);
}

float KXTrashMovieView::position() const
{
    KXKSMovie* shown = mView->movie();
    Movie movie = shown ? shown->KSMovie() : nullptr;
    const TimeValue duration = movie ? GetMovieDuration(movie) : 0;
    if (duration <= kUnitsPerFrame)
        return 0.0f;
    const int32_t last = static_cast<int32_t>(duration / kUnitsPerFrame) - 1;
    // For a duration of 3000, frame 15 gives 15 / 29, about 0.52, and the last frame gives exactly
    // 1, which puts the knob at the track's right end.
    return std::clamp(static_cast<float>(mView->currentFrame()) / static_cast<float>(last), 0.0f, 1.0f);
}

void KXTrashMovieView::drawRect(LMRect)
{
    // The bars beside a picture of another shape.
    LMColor::blackColor()->setFill();
    LMRectFill(pictureArea());
    if (!mBarVisible)
        return;
    const LMRect bar = LMMakeRect(0, 0, bounds().size.width, kBarHeight);
    LMColor::colorWithDeviceWhite(0.82f, 1)->setFill();
    LMRectFill(bar);
    LMColor::colorWithDeviceWhite(0.55f, 1)->setFill();
    LMRectFill(LMMakeRect(0, kBarHeight - 1, bar.size.width, 1));
    // Play: a triangle; while playing, pause: two bars.
    LMColor::colorWithDeviceWhite(0.15f, 1)->setFill();
    const float cx = kButtonWidth / 2, cy = kBarHeight / 2;
    if (mView->isPlaying()) {
        LMRectFill(LMMakeRect(cx - 5, cy - 6, 3.5f, 12));
        LMRectFill(LMMakeRect(cx + 1.5f, cy - 6, 3.5f, 12));
    } else {
        LMRef<LMBezierPath> triangle = LMBezierPath::bezierPath();
        triangle->moveToPoint(LMMakePoint(cx - 4, cy - 6));
        triangle->lineToPoint(LMMakePoint(cx + 6, cy));
        triangle->lineToPoint(LMMakePoint(cx - 4, cy + 6));
        triangle->closePath();
        triangle->fill();
    }
    // The track with its knob at the movie's position.
    const LMRect track = trackRect();
    LMColor::colorWithDeviceWhite(0.45f, 1)->setFill();
    LMRectFill(LMMakeRect(track.origin.x, cy - 1.5f, track.size.width, 3));
    // On a track from 37, 272 wide, position 0.5 puts the knob's centre at 173. trackRect leaves
    // room at both ends for the knob's radius.
    const float knob = track.origin.x + position() * track.size.width;
    LMColor::colorWithDeviceWhite(0.2f, 1)->setFill();
    LMRef<LMBezierPath> circle = LMBezierPath::bezierPath();
    circle->appendArc(LMMakePoint(knob, cy), kKnobRadius, 0.0f, 180.0f);
    circle->appendArc(LMMakePoint(knob, cy), kKnobRadius, 180.0f, 360.0f);
    circle->closePath();
    circle->fill();
}

void KXTrashMovieView::scrubTo(LMPoint point)
{
    KXKSMovie* shown = mView->movie();
    Movie movie = shown ? shown->KSMovie() : nullptr;
    const TimeValue duration = movie ? GetMovieDuration(movie) : 0;
    if (duration <= 0)
        return;
    const LMRect track = trackRect();
    // A point beyond either end counts as that end, so a drag may run off the track.
    const float fraction = std::clamp((point.x - track.origin.x) / track.size.width, 0.0f, 1.0f);
    const int32_t last = std::max<int32_t>(0, static_cast<int32_t>(duration / kUnitsPerFrame) - 1);
    // Rounds to the nearest frame: x 173 on a track from 37, 272 wide, is 0.5, and 0.5 * 29 + 0.5
    // = 15, so the time becomes 1500.
    const auto frame = static_cast<int32_t>(fraction * static_cast<float>(last) + 0.5f);
    SetMovieTimeValue(movie, static_cast<TimeValue>(frame) * kUnitsPerFrame);
    mView->showCurrentFrame();
    setNeedsDisplay(true);
}

void KXTrashMovieView::mouseDown(LMEvent* event)
{
    if (!mBarVisible || !event)
        return;
    const LMPoint at = convertPointFromView(event->locationInWindow(), nullptr);
    // Presses on the picture do nothing; only the bar reacts.
    if (at.y > kBarHeight)
        return;
    if (at.x < kButtonWidth) {
        if (mView->isPlaying())
            mView->stop(this);
        else
            start(this);
        setNeedsDisplay(true);
        return;
    }
    // Stopped first, since a playing movie would move on from the time the press sets.
    mView->stop(this);
    // Marks a drag that began on the track's side of the bar. It then goes on scrubbing even above
    // the bar, because scrubTo looks only at x.
    mScrubbing = true;
    scrubTo(at);
}

void KXTrashMovieView::mouseDragged(LMEvent* event)
{
    if (mScrubbing && event)
        scrubTo(convertPointFromView(event->locationInWindow(), nullptr));
}

void KXTrashMovieView::mouseUp(LMEvent*)
{
    mScrubbing = false;
}
