/*
 * Answers the core's timeline calls by passing them on to the marker, chapter marker, play-head,
 * bookmark and collection classes, to the shared cell repository, and to the timeline view and the
 * shelf when these exist. The core hands over markers, cells and movies as plain objects, so the
 * methods that need a concrete class cast first. A marker or bookmark of the wrong class raises an
 * exception, while a cell of the wrong class is quietly passed over. Nothing is stored here; all
 * state lives in the objects the calls are passed to.
 */
#include "timeline/KXTimelineCoreServices.h"

#include "timeline/KXTimelineView.h"

#include "timeline/DMClipShelf.h"

#include "timeline/CollectionUtil.h"
#include "timeline/KXBookmark.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXChapterMarkerController.h"
#include "timeline/KXFullScreenMovieController.h"
#include "timeline/KXMarker.h"
#include "timeline/KXMarkerController.h"
#include "timeline/KXPlayHeadMgr.h"

#include "platform/loom/foundation/LMException.h"

namespace {

// Casts a marker argument and raises LMInvalidArgumentException when the cast fails, so callers
// use the result without a null test. They pass __func__ as `what`, which makes the message name
// the service: "setMarkerLocation: not a marker".
template <class T>
T* checked(LMObject* object, const char* what)
{
    auto* typed = LMCast<T>(object);
    if (!typed)
        LMException::raise(LMInvalidArgumentException, "%s: not a marker", what);
    return typed;
}

} // namespace

void KXTimelineCoreServices::changeViewToTimelineModeAndAnimate(bool animate)
{
    // The view is looked up at each call, so the services may be installed before a view exists.
    if (KXTimelineView* view = KXTimelineView::instance())
        view->changeViewToTimelineModeAndAnimate(animate);
}

int32_t KXTimelineCoreServices::KXGetPlayHead()
{
    // The leading :: is needed: without it the name would find this member, and the method would
    // call itself without end.
    return ::KXGetPlayHead();
}

void KXTimelineCoreServices::KXSetPlayHead(int32_t frame)
{
    ::KXSetPlayHead(frame);
}

void KXTimelineCoreServices::setPlayHeadWithoutSender(int32_t frame)
{
    KXPlayHeadMgr::setPlayHead(frame, nullptr, 0);
}

int32_t KXTimelineCoreServices::playHeadRelativeToSelection()
{
    return KXPlayHeadMgr::playHeadRelativeToSelection();
}

void KXTimelineCoreServices::deselectMarkersInArray(LMArray* markers, bool hideRampStart)
{
    KXMarker::deselectMarkersInArray(markers, hideRampStart);
}

void KXTimelineCoreServices::adjustVolumeMarkersForNewInPoint(_RKClip* clip, int64_t oldInPoint)
{
    KXMarkerController::adjustVolumeMarkersForNewInPoint(clip, oldInPoint);
}

void KXTimelineCoreServices::adjustVolumeMarkersForNewOutPoint(_RKClip* clip, int64_t oldOutPoint)
{
    KXMarkerController::adjustVolumeMarkersForNewOutPoint(clip, oldOutPoint);
}

void KXTimelineCoreServices::cropVolumeMarkersForAudioClip(_RKAudioClip* clip, int32_t oldTrimmedStartFrame)
{
    KXMarkerController::cropVolumeMarkersForAudioClip(clip, oldTrimmedStartFrame);
}

void KXTimelineCoreServices::splitVolumeMarkers(_RKAudioClip* first, _RKAudioClip* second)
{
    KXMarkerController::splitVolumeMarkers(first, second);
}

void KXTimelineCoreServices::adjustClipMarkersForSpeed(LMMutableArray* markers, _RKClip* clip)
{
    KXMarkerController::adjustClipMarkersForSpeed(markers, clip);
}

void KXTimelineCoreServices::adjustMarkersForFades(_RKClip* clip, _RKAudioClip* audioClip, bool fadeIn, bool fadeOut,
                                                   int64_t fadeInFrames, int64_t fadeOutFrames)
{
    // The core counts fade frames in 64 bits and the controller in 32, so both lengths must fit an
    // int32_t.
    KXMarkerController::adjustMarkersForFades(clip, audioClip, fadeIn, fadeOut, static_cast<int32_t>(fadeInFrames),
                                              static_cast<int32_t>(fadeOutFrames));
}

LMRef<LMObject> KXTimelineCoreServices::markerAtLocation(int32_t frame)
{
    return KXMarker::markerAtLocation(frame);
}

void KXTimelineCoreServices::setMarkerLocation(LMObject* marker, int32_t frame)
{
    checked<KXMarker>(marker, __func__)->setLocation(frame);
}

void KXTimelineCoreServices::setMarkerVolume(LMObject* marker, float volume)
{
    checked<KXMarker>(marker, __func__)->setVolume(volume);
}

void KXTimelineCoreServices::setMarkerFlagsUnselectedUnprotected(LMObject* marker, uint32_t flags)
{
    // Both bits are cleared whatever the caller passes; the other flags go through unchanged.
    checked<KXMarker>(marker, __func__)->setFlags(flags & ~(kKXMarkerSelected | kKXMarkerProtected));
}

LMRef<LMObject> KXTimelineCoreServices::chapterMarkerAtLocation(int32_t frame, LMString* title)
{
    return KXChapterMarker::chapterMarkerAtLocation(frame, title);
}

void KXTimelineCoreServices::setChapterMarkerLocation(LMObject* marker, int32_t frame)
{
    checked<KXChapterMarker>(marker, __func__)->setLocation(frame);
}

void KXTimelineCoreServices::setChapterMarkerTitle(LMObject* marker, LMString* title)
{
    checked<KXChapterMarker>(marker, __func__)->setTitle(title);
}

LMRef<LMMutableArray> KXTimelineCoreServices::extractChapterMarkersFromClipList(_RKClip** list)
{
    // The core passes the address of the list's head, the controller takes the first clip. A null
    // address and an empty list both arrive there as null.
    return KXChapterMarkerController::extractChapterMarkersFromClipList(list ? *list : nullptr);
}

void KXTimelineCoreServices::applyChapterMarkers(LMArray* markers, _RKClip** list)
{
    // The head is passed by value: the controller can change the clips, but not which clip the
    // list begins with.
    KXChapterMarkerController::applyChapterMarkers(markers, list ? *list : nullptr);
}

void KXTimelineCoreServices::splitChapterMarkers(LMArray* markers, int32_t splitLocation, LMMutableArray* first,
                                                 LMMutableArray* second)
{
    KXChapterMarkerController::splitChapterMarkers(markers, splitLocation, first, second);
}

void KXTimelineCoreServices::adjustChapterMarkers(LMArray* markers, LMMutableArray* output, int64_t inPoint,
                                                  int64_t outPoint, int64_t inAdjust)
{
    KXChapterMarkerController::adjustChapterMarkers(markers, output, inPoint, outPoint, inAdjust);
}

void KXTimelineCoreServices::removeBadChapterMarkers()
{
    KXChapterMarkerController::removeBadChapterMarkers();
}

void KXTimelineCoreServices::removeCroppedVolumeMarkersFromAllAudioClips()
{
    KXMarkerController::removeCroppedVolumeMarkersFromAllAudioClips();
}

LMRef<LMMutableArray> KXTimelineCoreServices::deepCopiedMutableArrayFromArray(LMArray* array)
{
    return CollectionUtil::deepCopiedMutableArrayFromArray(array);
}

bool KXTimelineCoreServices::isArrayIdenticalToArray(LMArray* a, LMArray* b)
{
    return CollectionUtil::isArrayIdenticalToArray(a, b);
}

void KXTimelineCoreServices::setCellForClip(LMObject* cell, _RKClip* clip)
{
    auto* videoCell = LMCast<KXCommonVideoClipCell>(cell);
    // With a cell of another class or a null clip neither the cell nor the repository is touched.
    if (!videoCell || !clip)
        return;
    // The link has two directions, cell to clip and clip to cell. Both are set here, as otherwise
    // a lookup by clip and the cell's own record could disagree.
    videoCell->setRKClip(clip);
    KXCellRepository::sharedRepository()->setCellForClip(videoCell, clip);
}

LMRef<LMObject> KXTimelineCoreServices::cellForRKClip(_RKClip* clip)
{
    return LMRef<LMObject>(KXCellRepository::sharedRepository()->cellForRKClip(clip));
}

void KXTimelineCoreServices::setCellMovie(LMObject* cell, LMObject* movie)
{
    if (auto* clipCell = LMCast<KXClipCell>(cell))
        clipCell->setMovie(movie);
}

LMRef<LMObject> KXTimelineCoreServices::cellMovie(LMObject* cell)
{
    auto* clipCell = LMCast<KXClipCell>(cell);
    // For a video clip cell, movie() can open the media when it is not open yet, so asking is not
    // free. An object that is no clip cell answers null.
    return clipCell ? LMRef<LMObject>(clipCell->movie()) : nullptr;
}

void KXTimelineCoreServices::willDisposeOfRKClip(LMObject* watcher, _RKClip* clip)
{
    if (auto* cell = LMCast<KXCommonVideoClipCell>(watcher))
        cell->willDisposeOfRKClip(clip);
}

void KXTimelineCoreServices::willDisposeOfRKAudioClip(LMObject* watcher, _RKAudioClip* clip)
{
    // Only timeline audio clip cells are told here; a watcher of another class is ignored, as in
    // the video counterpart above.
    if (auto* cell = LMCast<KXTimelineAudioClipCell>(watcher))
        cell->willDisposeOfRKAudioClip(clip);
}

void KXTimelineCoreServices::shelfFirstFreeCell(int16_t* x, int16_t* y)
{
    const LMPoint p = DMClipShelf::instance() ? DMClipShelf::instance()->firstFreeCell() : LMMakePoint(-1, -1);
    // Each result is written only when its pointer is given, so a caller may ask for one
    // coordinate alone.
    if (x)
        *x = static_cast<int16_t>(p.x);
    if (y)
        *y = static_cast<int16_t>(p.y);
}

void KXTimelineCoreServices::shelfPushDisplaceAfterPoint(int16_t* x, int16_t* y)
{
    // Both pointers are required here because they carry the slot in as well as the answer out.
    // With either missing, nothing is pushed aside.
    if (!x || !y)
        return;
    const LMPoint p = DMClipShelf::instance() ? DMClipShelf::instance()->pushDisplaceAfterPoint(LMMakePoint(*x, *y))
                                              : LMMakePoint(-1, -1);
    *x = static_cast<int16_t>(p.x);
    *y = static_cast<int16_t>(p.y);
}

LMRef<LMObject> KXTimelineCoreServices::createBookmarkAtLocation(int32_t frame)
{
    return KXBookmark::createBookmarkAtLocation(frame);
}

void KXTimelineCoreServices::setBookmarkLocation(LMObject* bookmark, int32_t frame)
{
    // A null object fails this cast too and so raises like an object of another class.
    auto* mark = dynamic_cast<KXBookmark*>(bookmark);
    if (!mark)
        LMException::raise(LMGenericException, "not a bookmark: %@", bookmark);
    mark->setLocation(frame);
}

bool KXTimelineCoreServices::isAboutToPlayFullscreen() { return KXFullScreenMovieController::isAboutToPlayFullscreen(); }
