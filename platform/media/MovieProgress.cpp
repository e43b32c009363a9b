// The movie's progress procedure around long operations.
#include "platform/media/internal/MovieModel.h"

#include <algorithm>

OSErr ksmodel::ReportProgress(MovieRecord* movie, short message, short operation, double fraction)
{
    if (!movie || !movie->progress)
        return noErr;
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    OSErr answer = movie->progress(movie, message, operation, static_cast<Fixed>(clamped * kFixed1),
                                   movie->progressRefcon);
    // Only the user's cancel stops the operation; other answers are notes.
    return answer == userCanceledErr ? userCanceledErr : noErr;
}

void SetMovieProgressProc(Movie movie, MovieProgressUPP proc, long refcon)
{
    if (!movie) {
        ksmodel::SetError(invalidMovie);
        return;
    }
    movie->progress = proc;
    movie->progressRefcon = refcon;
    ksmodel::SetError(noErr);
}
