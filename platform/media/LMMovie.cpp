/*
 * Opens a movie from a file URL and ties its lifetime to the wrapper, through an ownership flag
 * that the destructor reads.
 */
#include "platform/media/LMMovie.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/flint/FLMemory.h"

LMRef<LMMovie> LMMovie::movieWithURL(LMURL* url)
{
    // The constructor is protected, so a local subclass is needed to make one.
    struct FrameworkMovie final : LMMovie {};
    auto movie = LMMake<FrameworkMovie>();
    if (!movie->OpenURL(url, true))
        return nullptr;
    return movie;
}

LMMovie::~LMMovie()
{
    if (mOwnsMovie && mMovie)
        DisposeMovie(mMovie);
}

bool LMMovie::OpenURL(LMURL* url, bool)
{
    if (!url || !url->isFileURL())
        return false;
    Handle dataRef = KSNewPathDataRef(url->path()->UTF8String());
    if (!dataRef)
        return false;
    Movie movie = nullptr;
    const OSErr status = NewMovieFromDataRef(&movie, newMovieActive, nullptr, dataRef, rAliasType);
    // The handle is only needed for the call, so it goes on failure too.
    DisposeHandle(dataRef);
    if (status != noErr || !movie)
        return false;
    mMovie = movie;
    mURL = url;
    mOwnsMovie = true;
    return true;
}

Movie LMMovie::ReleaseMovie() noexcept
{
    Movie movie = mMovie;
    mMovie = nullptr;
    mOwnsMovie = false;
    return movie;
}
