// Opens arbitrary bytes as a foreign file (sound files, AVI, MPEG-4, raw DV
// ...) through the import path that reads them with libavformat; every
// input must end in a movie or a status, never a crash or an unbounded
// allocation. The bytes go to a private temporary file, as the demuxers
// read files by path.
#include "platform/media/KSMovieStorage.h"
#include "platform/media/fuzz/WalkMovie.h"
#include "platform/media/KSMovies.h"
#include "platform/flint/FLMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// One private file per process, removed when the process ends.
struct Scratch {
    std::string path;
    Scratch()
    {
        const char* folder = std::getenv("TMPDIR");
        path = std::string(folder && *folder ? folder : "/tmp") + "/torvel-foreign-XXXXXX";
        const int fd = mkstemp(path.data());
        if (fd >= 0)
            close(fd);
        else
            path.clear();
    }
    ~Scratch()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
};

const std::string& ScratchPath()
{
    static const Scratch scratch;
    return scratch.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = ScratchPath();
    if (path.empty())
        return 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written)
        return 0;
    Handle ref = KSNewPathDataRef(path.c_str());
    Movie movie = nullptr;
    if (ref && NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType) == noErr && movie) {
        KSFuzzWalkAndDisposeMovie(movie);
    }
    if (ref)
        DisposeHandle(ref);
    return 0;
}
