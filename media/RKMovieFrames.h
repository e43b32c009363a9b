#pragma once
// Placing a movie's picture in a rectangle with the right pixel aspect,
// starting the media framework, the sound clock, and drawing single movie
// frames into graphics ports.
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSTypes.h"

#include <cstdint>

void RKFitMovieBoxInRect(Movie movie, const Rect* rect, double pixelAspect);
void RKFitMovieBoxInRectNoEnlarge(Movie movie, const Rect* rect, double pixelAspect);
void RKZoomMovieBoxInRect(Movie movie, const Rect* rect, double pixelAspect, double zoom, double shiftX, double shiftY);
// The layer's second entry for the same operation.
void RKZoomMovieBoxInRect2(Movie movie, const Rect* rect, double pixelAspect, double zoom, double shiftX,
                           double shiftY);

// Starts the media framework and keeps the sound clock and a time base
// driven by it; registers the audio subsystem's in-process sound output
// device (once) and has the audio subsystem start its streams and outputs.
void RKInitMovieToolbox();
double RKGetClockSeconds();
// The time base made at start-up (NULL before).
TimeBase RKGetMasterTimeBase();

bool RKDrawMovieFrameIntoPort(Movie movie, std::int32_t frame, CGrafPtr port, TimeScale scale,
                              TimeValue unitsPerFrame);
