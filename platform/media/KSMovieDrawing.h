#pragma once
// Drawing a movie: the graphics world it draws into, the box its picture
// fills there, and the task call that draws the frame at its current time.
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSMovies.h"

void SetMovieGWorld(Movie movie, CGrafPtr port, GDHandle device);
void GetMovieGWorld(Movie movie, CGrafPtr* port, GDHandle* device);
// The rectangle of the enabled visual tracks' sizes at the origin.
void GetMovieNaturalBoundsRect(Movie movie, Rect* bounds);
// The box starts as the natural bounds.
void SetMovieBox(Movie movie, const Rect* box);
void GetMovieBox(Movie movie, Rect* box);
// The movie draws only inside the region (a copy is kept); NULL removes it.
void SetMovieDisplayClipRgn(Movie movie, RgnHandle region);
// Draws the frame of every enabled video track at the movie's current
// time into its graphics world, scaled into the box. maxMilliSecToUse is
// not needed: a frame is drawn whole.
void MoviesTask(Movie movie, long maxMilliSecToUse);
OSErr UpdateMovie(Movie movie);
