#pragma once
// What the fuzz targets do with a movie they could read: walk it as a player
// would (every track's media at its middle, the duration), then dispose it.
#include "platform/media/KSMovies.h"

inline void KSFuzzWalkAndDisposeMovie(Movie movie)
{
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
        Track track = GetMovieIndTrack(movie, i);
        Media media = GetTrackMedia(track);
        TrackTimeToMediaTime(GetTrackDuration(track) / 2, track);
        GetMediaSample(media, nullptr, 0, nullptr, GetMediaDuration(media) / 2, nullptr, nullptr, nullptr, nullptr, 4,
                       nullptr, nullptr);
    }
    GetMovieDuration(movie);
    DisposeMovie(movie);
}
