#pragma once
// The framework's movie object: one movie of the media framework, opened
// from a URL or handed over by its maker. A movie the object opened from a
// URL belongs to the object, which disposes it when the object goes; a
// movie handed over stays the business of whoever handed it (a subclass
// that takes it over disposes it itself, see ReleaseMovie).
#include "platform/loom/foundation/LMURL.h"
#include "platform/media/KSMovies.h"

class LMMovie : public LMObject {
public:
    // The wrapped movie; NULL when there is none.
    Movie KSMovie() const noexcept { return mMovie; }
    // The URL the movie was opened from; nil for a movie handed over.
    LMURL* URL() const noexcept { return mURL.get(); }

    // A movie object for the file a URL names (an active movie whose media
    // refer to the file's bytes); nil when the URL is not a file URL or
    // no movie can be read from the file.
    static LMRef<LMMovie> movieWithURL(LMURL* url);

protected:
    LMMovie() = default;
    ~LMMovie() override;
    // Opens the file; false (and no movie) when it cannot. byReference:
    // media refer to the file's bytes, which is the only way this
    // framework opens files, so the flag changes nothing.
    bool OpenURL(LMURL* url, bool byReference);
    // Takes a movie the caller made; the object does not dispose it.
    void AdoptMovie(Movie movie) noexcept { mMovie = movie; }
    // Forgets the movie without disposing it (for a subclass that disposes
    // it itself) and answers it.
    Movie ReleaseMovie() noexcept;

private:
    Movie mMovie = nullptr;
    LMRef<LMURL> mURL;
    bool mOwnsMovie = false;
};
