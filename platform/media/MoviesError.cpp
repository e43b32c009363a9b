// The framework's last status and its sticky first failure. Kept per thread,
// so a capture thread's calls do not overwrite what the main thread reads.
#include "platform/media/internal/MovieModel.h"

namespace {
thread_local OSErr gKSLastError = noErr;
thread_local OSErr gKSStickyError = noErr;
} // namespace

void ksmodel::SetError(OSErr status)
{
    gKSLastError = status;
    if (status != noErr && gKSStickyError == noErr)
        gKSStickyError = status;
}

OSErr GetMoviesError() { return gKSLastError; }
OSErr GetMoviesStickyError() { return gKSStickyError; }
void ClearMoviesStickyError() { gKSStickyError = noErr; }
OSErr EnterMovies() { return ksmodel::Succeed(); }
