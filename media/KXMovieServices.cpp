/*
 * Routes the movie code's requests to whichever services object was installed last, and supplies
 * the behaviour for requests nobody answers. Callers go through KXMovieNeighbours, which picks the
 * installed object or a plain base-class one at each call. The base-class bodies all raise through
 * one helper, so an implementation overrides just the entry points it can serve. The installed
 * pointer is the only changing state and has no lock, so installation belongs before the first
 * use.
 */
#include "media/KXMovieServices.h"
#include "media/KXKSMovie.h"
#include "platform/loom/foundation/LMException.h"

namespace {

// Borrowed: whoever installs the object must keep it alive until it is replaced or uninstalled
// with null.
KXMovieServices* gInstalledServices = nullptr;

// Being noreturn, it lets the entry points below that answer a value end without a return
// statement.
[[noreturn]] void KXServiceMissing(const char* entryPoint)
{
    LMException::raise(LMGenericException, "%s is not available", entryPoint);
}

} // namespace

void KXInstallMovieServices(KXMovieServices* services)
{
    gInstalledServices = services;
}

KXMovieServices& KXMovieNeighbours()
{
    static KXMovieServices missing;
    // Chosen anew at each call, so a reference kept by a caller does not follow a later
    // installation.
    return gInstalledServices ? *gInstalledServices : missing;
}

// __func__ is the bare function name, so the message here reads "getSilentAudioMovie is not
// available".
LMRef<KXKSMovie> KXMovieServices::getSilentAudioMovie() { KXServiceMissing(__func__); }
OSErr KXMovieServices::getMaxCompressionSize(PixMapHandle, const Rect*, int16_t, CodecQ, long*) { KXServiceMissing(__func__); }
OSErr KXMovieServices::compressImage(PixMapHandle, const Rect*, CodecQ, ImageDescriptionHandle, Ptr) { KXServiceMissing(__func__); }
CGrafPtr KXMovieServices::projectWindowPort() { KXServiceMissing(__func__); }
// KXGetMovieFileDurationSeconds catches this exception and answers -1.0, the same as for a file
// without a URL.
LMRef<LMURL> KXMovieServices::urlForFLRef(const FLRef*) { KXServiceMissing(__func__); }
LMRef<LMColor> KXMovieServices::colorFromRGBColor(const RGBColor&) { KXServiceMissing(__func__); }
// Raising differs from answering false, which tells KXSetHDVPlayHints that there is no view and
// leads it to treat the display as small.
bool KXMovieServices::monitorViewSize(int32_t*, int32_t*) { KXServiceMissing(__func__); }
bool KXMovieServices::mainScreenSize(int32_t*, int32_t*) { KXServiceMissing(__func__); }
LMRef<KXKSMovie> KXMovieServices::monitorMovie() { KXServiceMissing(__func__); }
LMRef<LMString> KXMovieServices::pathForAppWithSignature(OSType) { KXServiceMissing(__func__); }
bool KXMovieServices::isCommonVideoClipCell(LMObject*) { KXServiceMissing(__func__); }
_RKClip* KXMovieServices::rkClip(LMObject*) { KXServiceMissing(__func__); }
int32_t KXMovieServices::startPos(LMObject*) { KXServiceMissing(__func__); }
LMRef<LMArray> KXMovieServices::volumeMarkers(LMObject*) { KXServiceMissing(__func__); }
float KXMovieServices::volume(LMObject*) { KXServiceMissing(__func__); }
int32_t KXMovieServices::markerLocation(LMObject*) { KXServiceMissing(__func__); }
// Entry points without a result raise as well, so a missing setter is noticed and not silently
// passed over.
void KXMovieServices::setMarkerLocation(LMObject*, int32_t) { KXServiceMissing(__func__); }
float KXMovieServices::markerVolume(LMObject*) { KXServiceMissing(__func__); }
LMRef<LMObject> KXMovieServices::markerWithMarker(LMObject*) { KXServiceMissing(__func__); }
void KXMovieServices::sortMarkerArray(LMMutableArray*) { KXServiceMissing(__func__); }
LMRef<LMMutableArray> KXMovieServices::adjustClipMarkers(LMArray*, int32_t, int32_t, float) { KXServiceMissing(__func__); }
void KXMovieServices::addEndPointMarkersToArray(LMMutableArray*, float, int32_t, int32_t) { KXServiceMissing(__func__); }
void KXMovieServices::removeRedundantMarkersFromArray(LMMutableArray*) { KXServiceMissing(__func__); }
void KXMovieServices::bumpLocationsOfMarkersInArray(LMMutableArray*, int32_t) { KXServiceMissing(__func__); }
LMRef<LMArray> KXMovieServices::createChapterReferenceArrayForProject() { KXServiceMissing(__func__); }
int32_t KXMovieServices::globalLocation(LMObject*) { KXServiceMissing(__func__); }
LMRef<LMString> KXMovieServices::chapterTitle(LMObject*) { KXServiceMissing(__func__); }
