/*
 * Connects the timeline movie code to the interface around it through one replaceable services
 * object. Each request goes through KXTimelineMovieNeighbours, which hands out the installed
 * object or, failing that, a base-class one whose methods raise. An implementation can therefore
 * override a part of the set and inherit the raising bodies for the rest. This slot is separate
 * from the one behind KXMovieNeighbours, so installing one set does not provide the other.
 */
#include "media/KXTimelineMovieServices.h"
#include "media/KXKSMovie.h"
#include "platform/loom/foundation/LMException.h"

namespace {

// Not owned and not locked: the installed object must outlive its use here, and changing it is for
// the main thread.
KXTimelineMovieServices* gInstalledTimelineMovieServices = nullptr;

[[noreturn]] void KXTimelineServiceMissing(const char* entryPoint)
{
    // The entry point's name is filled into the message, which is how a failed call can be traced
    // to the method that was not overridden.
    LMException::raise(LMGenericException, "%s is not available", entryPoint);
}

} // namespace

void KXInstallTimelineMovieServices(KXTimelineMovieServices* services)
{
    gInstalledTimelineMovieServices = services;
}

KXTimelineMovieServices& KXTimelineMovieNeighbours()
{
    // Built on the first call and kept, so the reference handed out with nothing installed stays
    // valid.
    static KXTimelineMovieServices missing;
    return gInstalledTimelineMovieServices ? *gInstalledTimelineMovieServices : missing;
}

// The preloader asks this before requesting a cell's movie, so that a movie already open is not
// requested again.
bool KXTimelineMovieServices::cellHasMovie(LMObject*) { KXTimelineServiceMissing(__func__); }
bool KXTimelineMovieServices::isVideoClipCell(LMObject*) { KXTimelineServiceMissing(__func__); }
bool KXTimelineMovieServices::cellHasThumbnail(LMObject*) { KXTimelineServiceMissing(__func__); }
LMRef<LMObject> KXTimelineMovieServices::decodeMarker(LMKeyedUnarchiver&) { KXTimelineServiceMissing(__func__); }
LMRef<LMArray> KXTimelineMovieServices::applyKSEffectToMovieInVideoClip(_RKClip*) { KXTimelineServiceMissing(__func__); }
void KXTimelineMovieServices::setMonitorMovie(KXKSMovie*) { KXTimelineServiceMissing(__func__); }
void KXTimelineMovieServices::monitorMovieChangedByKestrel() { KXTimelineServiceMissing(__func__); }
void KXTimelineMovieServices::setMonitorPlaysSelectionOnly(bool) { KXTimelineServiceMissing(__func__); }
// Raises and does not answer false: a neutral answer would let idle-time work run as if the
// monitor were known to be at rest.
bool KXTimelineMovieServices::isMonitorPlaying() { KXTimelineServiceMissing(__func__); }
void KXTimelineMovieServices::updateDVOut(Movie, bool) { KXTimelineServiceMissing(__func__); }
LMRef<LMString> KXTimelineMovieServices::pathForSharedPlatterlyMovieWithName(LMString*) { KXTimelineServiceMissing(__func__); }
LMRef<LMString> KXTimelineMovieServices::cacheFolderPathToFileWithName(LMString*) { KXTimelineServiceMissing(__func__); }
void KXTimelineMovieServices::progressIncrementSubtaskValueBy(double) { KXTimelineServiceMissing(__func__); }
bool KXTimelineMovieServices::isProjectWindowVisible() { KXTimelineServiceMissing(__func__); }
bool KXTimelineMovieServices::isMouseButtonDown() { KXTimelineServiceMissing(__func__); }
bool KXTimelineMovieServices::isClipViewerAnimating() { KXTimelineServiceMissing(__func__); }
bool KXTimelineMovieServices::isModalWindowUp() { KXTimelineServiceMissing(__func__); }
bool KXTimelineMovieServices::projectWindowHasSheet() { KXTimelineServiceMissing(__func__); }
bool KXTimelineMovieServices::isApplicationActive() { KXTimelineServiceMissing(__func__); }
// The summary is not touched before the exception, so a caller that catches it still has the
// values it put there.
bool KXTimelineMovieServices::currentEvent(KXEventSummary*) { KXTimelineServiceMissing(__func__); }
LMPoint KXTimelineMovieServices::mouseLocation() { KXTimelineServiceMissing(__func__); }
// The preloader subtracts an event's timestamp from this value, so an implementation must take
// both from the same clock, in seconds.
double KXTimelineMovieServices::secondsSinceStartup() { KXTimelineServiceMissing(__func__); }
