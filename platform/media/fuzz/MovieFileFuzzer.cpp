// Feeds arbitrary bytes to the movie-resource reader; every input must end
// in a movie or a status, never a crash or an unbounded allocation.
#include "platform/media/KSMovieStorage.h"
#include "platform/media/fuzz/WalkMovie.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Movie movie = nullptr;
    if (KSNewMovieFromMemory(data, size, "/nonexistent/fuzz.mov", &movie) == noErr && movie) {
        KSFuzzWalkAndDisposeMovie(movie);
    }
    return 0;
}
