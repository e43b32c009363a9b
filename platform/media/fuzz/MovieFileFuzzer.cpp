// Feeds arbitrary bytes to the movie-resource reader; every input must end
// in a movie or a status, never a crash or an unbounded allocation.
#include "platform/media/KSMovieStorage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Movie movie = nullptr;
    if (KSNewMovieFromMemory(data, size, "/nonexistent/fuzz.mov", &movie) == noErr && movie) {
        // Walk what was read, as a player would.
        for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
            Track track = GetMovieIndTrack(movie, i);
            Media media = GetTrackMedia(track);
            TrackTimeToMediaTime(GetTrackDuration(track) / 2, track);
            GetMediaSample(media, nullptr, 0, nullptr, GetMediaDuration(media) / 2, nullptr, nullptr, nullptr,
                           nullptr, 4, nullptr, nullptr);
        }
        GetMovieDuration(movie);
        DisposeMovie(movie);
    }
    return 0;
}
