// Movie boxes, media framework start-up and single movie frames.
#include "media/RKMovieFrames.h"
#include "media/internal/DVCoreAccess.h"
#include "platform/gfx/InkPort.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSTimeBase.h"

#include <algorithm>
#include <cmath>

namespace {

// Computes boxes that centre a movie in a rectangle, keeps the process-wide sound clock and time
// base, and draws one frame of a movie into a port. The box functions measure the movie first,
// then hand a size and a shift to one placing function; with nothing to fit they leave the movie's
// box alone. The clock and time base live in one static state object that start-up fills, so the
// clock reads as zero seconds until then.
struct KSFit {
    double squareWidth; // the movie's width in square pixels
    double height;
    double scale;
    bool valid;
};

// The smaller of the two ratios becomes the scale, so the whole picture fits. A 720 by 480 movie
// with aspect 0.9 measures 648 by 480; in a 320 by 240 rectangle the ratios are 0.494 and 0.5, and
// the first wins. A null argument returns the zeroed record, whose valid is false.
KSFit KSMeasure(Movie movie, const Rect* rect, double aspect)
{
    KSFit fit{};
    if (!movie || !rect)
        return fit;
    Rect natural;
    GetMovieNaturalBoundsRect(movie, &natural);
    const double w = natural.right - natural.left;
    fit.height = natural.bottom - natural.top;
    fit.squareWidth = std::rint(w * aspect);
    const double rw = rect->right - rect->left;
    const double rh = rect->bottom - rect->top;
    // A movie without a picture has no box to fit.
    fit.valid = fit.squareWidth > 0 && fit.height > 0;
    if (fit.valid)
        fit.scale = std::min(rw / fit.squareWidth, rh / fit.height);
    return fit;
}

void KSPlaceBox(Movie movie, const Rect* rect, double width, double height, std::int32_t moveRight = 0,
                std::int32_t moveDown = 0)
{
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    const std::int32_t rw = rect->right - rect->left;
    const std::int32_t rh = rect->bottom - rect->top;
    // Half of the spare room goes before the box. A box larger than the rectangle gets a negative
    // offset and overhangs both sides: 400 in 320 starts 40 to the left.
    const std::int32_t left = rect->left + (rw - w) / 2 + moveRight;
    const std::int32_t top = rect->top + (rh - h) / 2 + moveDown;
    const Rect box{static_cast<std::int16_t>(top), static_cast<std::int16_t>(left), static_cast<std::int16_t>(top + h),
                   static_cast<std::int16_t>(left + w)};
    SetMovieBox(movie, &box);
}

// The sound clock and the master time base, kept from start-up for the
// life of the process.
struct KSMovieToolboxState {
    ComponentInstance clock = nullptr;
    TimeBase timeBase = nullptr;
    ~KSMovieToolboxState()
    {
        // The time base goes first because it runs on the clock as its master.
        if (timeBase)
            DisposeTimeBase(timeBase);
        if (clock)
            CloseComponent(clock);
    }
};

KSMovieToolboxState& KSToolbox()
{
    static KSMovieToolboxState state;
    return state;
}

} // namespace

void RKFitMovieBoxInRect(Movie movie, const Rect* rect, double pixelAspect)
{
    const KSFit fit = KSMeasure(movie, rect, pixelAspect);
    if (!fit.valid)
        return;
    KSPlaceBox(movie, rect, std::rint(fit.scale * fit.squareWidth), std::rint(fit.scale * fit.height));
}

void RKFitMovieBoxInRectNoEnlarge(Movie movie, const Rect* rect, double pixelAspect)
{
    const KSFit fit = KSMeasure(movie, rect, pixelAspect);
    if (!fit.valid)
        return;
    // From scale 1 upward the measured size is used as it is: 648 by 480 in 1296 by 1000 stays
    // that size and is placed 324 in and 260 down.
    if (fit.scale >= 1)
        KSPlaceBox(movie, rect, fit.squareWidth, fit.height);
    else
        KSPlaceBox(movie, rect, std::rint(fit.scale * fit.squareWidth), std::rint(fit.scale * fit.height));
}

void RKZoomMovieBoxInRect(Movie movie, const Rect* rect, double pixelAspect, double zoom, double shiftX, double shiftY)
{
    const KSFit fit = KSMeasure(movie, rect, pixelAspect);
    if (!fit.valid)
        return;
    // Shifts are counted in whole units of the rectangle's width divided by 152, with the fraction
    // dropped: 640 gives 4, and a width under 152 gives 0 and so no shift.
    const std::int32_t unit = (rect->right - rect->left) / 152;
    const auto right = static_cast<std::int32_t>(std::trunc(shiftX * unit * pixelAspect + 0.5));
    // The sign is reversed, since port coordinates grow downwards: at unit 4 a shiftY of -5 moves
    // the box 20 down.
    const auto down = static_cast<std::int32_t>(std::trunc(0.5 - shiftY * unit));
    // Zoom multiplies the fitting scale, so zoom 1 with no shift gives the same box as
    // RKFitMovieBoxInRect.
    KSPlaceBox(movie, rect, std::rint(fit.scale * zoom * fit.squareWidth), std::rint(fit.scale * zoom * fit.height),
               right, down);
}

void RKZoomMovieBoxInRect2(Movie movie, const Rect* rect, double pixelAspect, double zoom, double shiftX, double shiftY)
{
    RKZoomMovieBoxInRect(movie, rect, pixelAspect, zoom, shiftX, shiftY);
}

void RKInitMovieToolbox()
{
    // The framework must be entered before the movie and time base calls that follow.
    EnterMovies();
    KSMovieToolboxState& state = KSToolbox();
    // The guards here and below let a repeated call keep the existing clock and time base.
    if (!state.clock) {
        const ComponentDescription soundClock{clockComponentType, kSoundClockSubType, 0, 0, 0};
        state.clock = OpenComponent(FindNextComponent(nullptr, &soundClock));
    }
    if (!state.timeBase) {
        state.timeBase = NewTimeBase();
        SetTimeBaseMasterClock(state.timeBase, state.clock, nullptr);
        // A rate of 1.0 sets the time base running at the speed of its master clock.
        SetTimeBaseRate(state.timeBase, kFixed1);
    }
    // The application's own sound output device, for this application only.
    const ComponentDescription soundOutput{FourCC("sdev"), FourCC("qlmk"), FourCC("vndr"), 0, 0};
    if (!FindNextComponent(nullptr, &soundOutput))
        RegisterComponent(&soundOutput, rkdv::SoundOutputComponentEntry(), 0);
    // Last: the streams note the master time base's time.
    rkdv::InitSoundStreamsAndOutputs();
}

double RKGetClockSeconds()
{
    ComponentInstance clock = KSToolbox().clock;
    TimeRecord now{};
    // A failed reading also returns 0.0, and the test on scale keeps the division below from
    // dividing by zero.
    if (!clock || ClockGetTime(clock, &now) != noErr || now.scale <= 0)
        return 0.0;
    return static_cast<double>(now.value) / now.scale;
}

// The static state keeps ownership and disposes of the time base at exit, so callers must not.
TimeBase RKGetMasterTimeBase() { return KSToolbox().timeBase; }

bool RKDrawMovieFrameIntoPort(Movie movie, std::int32_t frame, CGrafPtr port, TimeScale scale,
                              TimeValue unitsPerFrame)
{
    if (!movie || !port || scale <= 0 || unitsPerFrame <= 0)
        return false;
    // Frame positions are computed in the caller's scale, so the movie is switched to it for the
    // copy and switched back afterwards.
    const TimeScale oldScale = GetMovieTimeScale(movie);
    SetMovieTimeScale(movie, scale);
    const TimeValue duration = GetMovieDuration(movie);
    TimeValue start = 1;
    if (frame >= 0) {
        // The product is taken in 64 bits so that a large frame number cannot overflow. A position
        // at or past the end falls back to the last frame's range: with duration 30030 and 1001
        // units per frame, frame 40 starts at 29029.
        const std::int64_t at = std::int64_t{frame} * unitsPerFrame;
        start = at >= duration ? std::max<TimeValue>(duration - unitsPerFrame, 0) : static_cast<TimeValue>(at);
    }
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(port, nullptr);
    // A new movie holding the frame's range.
    TimeValue selectionStart = 0, selectionDuration = 0;
    GetMovieSelection(movie, &selectionStart, &selectionDuration);
    SetMovieSelection(movie, start, unitsPerFrame);
    Movie copy = CopyMovieSelection(movie);
    // The selection was read in the temporary scale, so it is put back before the old scale
    // returns.
    SetMovieSelection(movie, selectionStart, selectionDuration);
    SetGWorld(savedPort, savedDevice);
    SetMovieTimeScale(movie, oldScale);
    // Tested only now, so that a failed copy still leaves the movie, port and device restored.
    if (!copy)
        return false;
    Rect bounds;
    GetPortBounds(port, &bounds);
    SetMovieGWorld(copy, port, nullptr);
    // The box is the port's full bounds, so the picture is stretched to them whatever its
    // proportions.
    SetMovieBox(copy, &bounds);
    SetMovieDisplayClipRgn(copy, nullptr);
    SetMovieVolume(copy, 0);
    // The copy needs this one call to draw before it is disposed of.
    MoviesTask(copy, 0);
    DisposeMovie(copy);
    return true;
}
