/*
 * Passes drawing, clicks, drags and edit commands from one view on to the tracks it holds. Each
 * draw rebuilds a list of hot spots, and clicks and contextual menus look up their cell there, so
 * they go by what was last drawn. Drag messages run through dragStatusChanged, which keeps
 * mFocusedTrack on the track under the pointer; the drop steps then go to that track. Cut and
 * clear change the core's lists first, then call updateForEdit, which a subclass can override, and
 * then post a change notice. Services from outside are reached through one exchangeable neighbours
 * object, which has to be installed before they are used.
 */
#include "timeline/DynamicMatrix.h"

#include "timeline/KXTimelineView.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKEditCommands.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/ImprovedView.h"
#include "shell/KXNotifications.h"
#include "shell/KXPasteboardUtil.h"

#include <algorithm>
#include <set>

namespace {

// Not owned; while it is null, DynamicMatrixNeighbour answers with the object below.
DynamicMatrixNeighbours* gMatrixNeighbours = nullptr;
// Its methods are the raising defaults, so a call made before installation fails with a named
// service instead of through a null pointer.
DynamicMatrixNeighbours gMatrixMissing;

// Callers pass __func__, so the exception names the service that was asked for. Because this
// function cannot return, the defaults with a result type need no return statement.
[[noreturn]] void matrixServiceMissing(const char* entryPoint)
{
    LMException::raise(LMGenericException, "the matrix view's neighbour service %s is not installed", entryPoint);
}

} // namespace

// Neighbours.

bool DynamicMatrixNeighbours::monitorIsPlaying()
{
    matrixServiceMissing(__func__);
}
void DynamicMatrixNeighbours::stopMonitor(LMObject*)
{
    matrixServiceMissing(__func__);
}
bool DynamicMatrixNeighbours::isInCameraMode()
{
    matrixServiceMissing(__func__);
}
void DynamicMatrixNeighbours::setCameraMode(bool)
{
    matrixServiceMissing(__func__);
}
_RKClip* DynamicMatrixNeighbours::videoListFromPasteboard(LMPasteboard*)
{
    matrixServiceMissing(__func__);
}
_RKAudioClip* DynamicMatrixNeighbours::audioListFromPasteboard(LMPasteboard*)
{
    matrixServiceMissing(__func__);
}
bool DynamicMatrixNeighbours::didPasteboardComeFromCurrentProject(LMPasteboard*)
{
    matrixServiceMissing(__func__);
}
bool DynamicMatrixNeighbours::audioFilesOnPasteboard(LMPasteboard*)
{
    matrixServiceMissing(__func__);
}
std::vector<std::string> DynamicMatrixNeighbours::filesUsedByClips(const std::vector<_RKClip*>&)
{
    matrixServiceMissing(__func__);
}
void DynamicMatrixNeighbours::importFiles(const std::vector<std::string>&, _RKClip**, _RKAudioClip**, LMPoint, bool)
{
    matrixServiceMissing(__func__);
}
void DynamicMatrixNeighbours::importFileSpecification(const LMData*, _RKClip**, LMPoint)
{
    matrixServiceMissing(__func__);
}
void DynamicMatrixNeighbours::importAudioFiles(const std::vector<std::string>&, uint8_t,
                                               const std::vector<std::string>&, bool)
{
    matrixServiceMissing(__func__);
}
void DynamicMatrixNeighbours::importAudioFileSpecification(const LMData*, uint8_t)
{
    matrixServiceMissing(__func__);
}
std::vector<std::string> DynamicMatrixNeighbours::songbankFilesOnPasteboard(LMPasteboard*)
{
    matrixServiceMissing(__func__);
}
bool DynamicMatrixNeighbours::openPasteProgress()
{
    matrixServiceMissing(__func__);
}
void DynamicMatrixNeighbours::closePasteProgress()
{
    matrixServiceMissing(__func__);
}
void DynamicMatrixNeighbours::updateEverything()
{
    matrixServiceMissing(__func__);
}
void DynamicMatrixNeighbours::deselectAndUpdateEverything()
{
    matrixServiceMissing(__func__);
}
void DynamicMatrixNeighbours::disableUpdateButtons()
{
    matrixServiceMissing(__func__);
}
LMMenu* DynamicMatrixNeighbours::shelfClipMenu()
{
    matrixServiceMissing(__func__);
}

void DynamicMatrixInstallNeighbours(DynamicMatrixNeighbours* neighbours)
{
    // The pointer is kept without ownership, so the object must live as long as it is installed.
    // Passing null brings the raising defaults back.
    gMatrixNeighbours = neighbours;
}

DynamicMatrixNeighbours& DynamicMatrixNeighbour()
{
    return gMatrixNeighbours ? *gMatrixNeighbours : gMatrixMissing;
}

// The drag source.

LMDragOperation DynamicTrackDragSource::draggingSourceOperationMaskForLocal(bool local)
{
    return mTrack->draggingSourceOperationMask(local);
}

void DynamicTrackDragSource::draggedImageEndedAt(LMImage*, LMPoint, LMDragOperation operation)
{
    // The end of a drag reaches the track that started it through this call, whether or not the
    // drop was accepted.
    mTrack->draggedImageEnded(operation);
}

// Drag information.

std::vector<std::string> DynamicMatrixDragInfo::pasteboardTypes() const
{
    // mInfo can be null, so the questions in this class answer with an empty list, 0, a zero point
    // or null instead of failing.
    LMPasteboard* board = pasteboard();
    return board ? board->types() : std::vector<std::string>{};
}

uint32_t DynamicMatrixDragInfo::sourceOperationMask() const
{
    return mInfo ? mInfo->draggingSourceOperationMask() : 0;
}

LMPoint DynamicMatrixDragInfo::locationInView() const
{
    // The drag location is converted from the window's coordinates to the view's. The zero point
    // returned without drag information is also a valid place, so a caller that must tell them
    // apart has to test the information itself, as dragStatusChanged does.
    return mInfo ? mMatrix->convertPointFromView(mInfo->draggingLocation(), nullptr) : LMZeroPoint;
}

LMPoint DynamicMatrixDragInfo::imageLocationInView() const
{
    return mInfo ? mMatrix->convertPointFromView(mInfo->draggedImageLocation(), nullptr) : LMZeroPoint;
}

LMPasteboard* DynamicMatrixDragInfo::pasteboard() const
{
    return mInfo ? mInfo->draggingPasteboard() : nullptr;
}

DynamicTrack* DynamicMatrixDragInfo::sourceTrack() const
{
    // The cast succeeds for drags begun by DynamicTrackDragImage, which wraps its track in this
    // source class. For any other source there is no track to name.
    auto* source = mInfo ? dynamic_cast<DynamicTrackDragSource*>(mInfo->draggingSource()) : nullptr;
    return source ? source->track() : nullptr;
}

bool DynamicMatrixDragInfo::cameFromThisProgram() const
{
    // A source object or view can be handed over only inside one process, so either of them
    // settles the question.
    return mInfo && (mInfo->draggingSource() || mInfo->draggingSourceView());
}

bool DynamicMatrixDragInfo::sourceRelinquishesOwnership() const
{
    // A track answers for itself; any other source counts as willing when it implements
    // KXClipDragOwner. relinquishOwnership below tests in the same order, so the two agree.
    if (DynamicTrack* track = sourceTrack())
        return track->answersRelinquishOwnership();
    return mInfo && dynamic_cast<KXClipDragOwner*>(mInfo->draggingSource()) != nullptr;
}

bool DynamicMatrixDragInfo::relinquishOwnership(DynamicTrack* receiver, const std::string& type) const
{
    // A source track's refusal is final: the KXClipDragOwner path is not tried after it.
    if (DynamicTrack* track = sourceTrack())
        return track->answersRelinquishOwnership() && track->relinquishOwnershipOfDraggedData(receiver, type);
    auto* owner = mInfo ? dynamic_cast<KXClipDragOwner*>(mInfo->draggingSource()) : nullptr;
    return owner && owner->relinquishOwnershipOfDraggedData(receiver, type);
}

// Life and set-up.

DynamicMatrix::DynamicMatrix(LMRect frame, DynamicTrackClock& clock) : LMView(frame), mClock(clock)
{
    // Needed for frameChanged to be called at all: the observer below listens for this view's own
    // frame notices.
    setPostsFrameChangedNotifications(true);
    LMNotificationCenter::defaultCenter().addObserver(
        this, [this](LMNotification*) { frameChanged(); }, LMViewFrameDidChangeNotification, this);
}

DynamicMatrix::~DynamicMatrix()
{
    // Observer and timer both call back into this object, so they go before the tracks are
    // detached.
    LMNotificationCenter::defaultCenter().removeObserver(this);
    mMouseRectsRebuildTimer.reset();
    // Tracks are shared references and may outlive the view, so each has to drop its pointer back
    // to it.
    for (const LMRef<DynamicTrack>& track : mTracks)
        track->detachView();
}

void DynamicMatrix::addTrack(DynamicTrack* track)
{
    if (!track || containsTrack(track))
        return;
    // The reference is taken before the former matrix lets go, since that one may hold the last.
    // setView comes after the removal, because removeTrack detaches the track from its view and
    // would undo it.
    mTracks.emplace_back(track);
    if (auto* former = dynamic_cast<DynamicMatrix*>(track->view()))
        former->removeTrack(track);
    track->setView(this);
    track->reflowWithAnimation(false);
    updateDragSettings();
}

void DynamicMatrix::removeTrack(DynamicTrack* track)
{
    auto found = std::find_if(mTracks.begin(), mTracks.end(),
                              [track](const LMRef<DynamicTrack>& t) { return t.get() == track; });
    if (!track || found == mTracks.end())
        return;
    // Holds the track to the end of the method, as erasing the entry may release the last other
    // reference.
    LMRef<DynamicTrack> keep = *found;
    track->detachView();
    mTracks.erase(found);
    // Later drag messages and drops go to mFocusedTrack, so it must not keep naming a track that
    // has left.
    if (mFocusedTrack == track)
        mFocusedTrack = nullptr;
    updateDragSettings();
}

bool DynamicMatrix::containsTrack(const DynamicTrack* track) const
{
    return std::any_of(mTracks.begin(), mTracks.end(), [track](const LMRef<DynamicTrack>& t) { return t.get() == track; });
}

void DynamicMatrix::updateDragSettings()
{
    // The set filters duplicates while the vector keeps the order of first appearance: tracks that
    // handle A, B and B, C register A, B, C. Called whenever a track joins or leaves, so that the
    // view accepts exactly what its present tracks handle.
    std::vector<std::string> types;
    std::set<std::string> seen;
    for (const LMRef<DynamicTrack>& track : mTracks)
        for (const std::string& type : track->handledDraggedTypes())
            if (seen.insert(type).second)
                types.push_back(type);
    if (types.empty())
        unregisterDraggedTypes();
    else
        registerForDraggedTypes(types);
}

void DynamicMatrix::removeAllCellsFromAllTracks()
{
    for (const LMRef<DynamicTrack>& track : mTracks)
        track->removeAllCells();
}

void DynamicMatrix::deselectAllTracks()
{
    for (const LMRef<DynamicTrack>& track : mTracks)
        track->deselectAllCells();
}

// Drawing and hit tests.

void DynamicMatrix::drawRect(LMRect rect)
{
    drawBackgroundInRect(rect);
    drawAllTracksInRect(rect);
}

void DynamicMatrix::drawAllTracksInRect(LMRect rect)
{
    for (const LMRef<DynamicTrack>& track : mTracks)
        track->drawInRect(rect);
    // Done right after drawing, so that the hot spots match the cells now on screen.
    updateHitDetectionInAllTracks();
}

void DynamicMatrix::updateHitDetectionInAllTracks()
{
    mHitDetection.clearList();
    for (const LMRef<DynamicTrack>& track : mTracks)
        track->appendHotSpotsToBlockList(mHitDetection);
}

// Searches from the last spot to the first, so where spots overlap, the one appended last wins, in
// line with later tracks being drawn over earlier ones. With three spots the indices run 2, 1, 0;
// an empty list skips the loop. The result points into the hit list and is valid only until that
// list is rebuilt.
const HotSpot* DynamicMatrix::cellHitTest(LMPoint point)
{
    for (uint32_t i = mHitDetection.count(); i-- > 0;) {
        const auto* spot = static_cast<const HotSpot*>(mHitDetection.blockRefAtIndex(i));
        // Both tests are needed: a spot's rectangle may reach beyond the area its track shows, and
        // a cropped part must not take clicks.
        if (spot->track && spot->track->pointInCroppedArea(point, spot->cell) && LMPointInRect(point, spot->rect))
            return spot;
    }
    return nullptr;
}

// Goes by the tracks' bounds, not their cells, so a drag over empty space still finds a track.
// Where bounds overlap, the first track added wins, the opposite of cellHitTest.
DynamicTrack* DynamicMatrix::trackHitTest(LMPoint point)
{
    for (const LMRef<DynamicTrack>& track : mTracks)
        if (LMPointInRect(point, track->bounds()))
            return track.get();
    return nullptr;
}

// Mouse and menus.

bool DynamicMatrix::becomeFirstResponder()
{
    // Taking the keyboard focus ends camera mode.
    if (DynamicMatrixNeighbour().isInCameraMode())
        DynamicMatrixNeighbour().setCameraMode(false);
    return true;
}

void DynamicMatrix::mouseDown(LMEvent* event)
{
    const LMPoint point = convertEventLocation(event);
    const HotSpot* hit = cellHitTest(point);
    if (!hit || !hit->track) {
        mFocusedTrack = nullptr;
        unhandledMouseDown(event, point);
        return;
    }
    // In the timeline black clips are the gaps between clips: no click.
    KXTimelineView* timeline = KXTimelineView::instance();
    // Without a timeline, or in another mode, a black clip takes the click like any other.
    if (hit->cell && hit->cell->rkClip() && RKIsBlackClip(hit->cell->rkClip()) && timeline &&
        timeline->mode() == KXTimelineMode)
        return;
    // Track and cell are copied out of the hot spot, because handling the click can redraw the
    // view and rebuild the list that hit points into.
    DynamicTrack* track = hit->track;
    DynamicTrackCell* cell = hit->cell;
    mFocusedTrack = track;
    // Keeps the track alive during its own mouse handling, even if it is removed from the matrix
    // meanwhile.
    LMRef<DynamicTrack> keep(track);
    track->mouseDownOnCell(event, cell);
}

void DynamicMatrix::unhandledMouseDown(LMEvent* event, LMPoint)
{
    // Clicks that hit no cell end here unless a subclass overrides this, as DMClipShelf does for
    // its rubber band.
    LMView::mouseDown(event);
}

LMMenu* DynamicMatrix::menuForEvent(LMEvent* event)
{
    const HotSpot* hit = cellHitTest(convertEventLocation(event));
    if (!hit || !hit->track)
        return nullptr;
    DynamicTrack* track = hit->track;
    DynamicTrackCell* cell = hit->cell;
    // The click is applied before the track is asked for its menu, so the menu is built with the
    // selection already up to date.
    track->clickCell(cell, event, event);
    return track->menuForEventOnCell(event, cell);
}

// Drag destination.

LMDragOperation DynamicMatrix::draggingEntered(LMDraggingInfo* info)
{
    // Every entry starts a drag anew, whatever an earlier one left.
    if (mFocusedTrack)
        mFocusedTrack->draggingExited(DynamicMatrixDragInfo(this, info));
    // With the old focus left in place, dragStatusChanged could find target and focus equal and
    // send an update without the draggingEntered that must come first.
    mFocusedTrack = nullptr;
    if (DynamicMatrixNeighbour().monitorIsPlaying())
        DynamicMatrixNeighbour().stopMonitor(this);
    return dragStatusChanged(info);
}

LMDragOperation DynamicMatrix::draggingUpdated(LMDraggingInfo* info)
{
    return dragStatusChanged(info);
}

void DynamicMatrix::draggingExited(LMDraggingInfo* info)
{
    // If the last location lies outside the visible part, this call already sends the exit and
    // clears the focus; otherwise the lines below do so.
    dragStatusChanged(info);
    // The drag has left the view: the track under it hears so even when the
    // last location the window system gave still lies over it.
    if (mFocusedTrack)
        mFocusedTrack->draggingExited(DynamicMatrixDragInfo(this, info));
    mFocusedTrack = nullptr;
    // The framework frees its drag information once the drag is over.
    mDraggingInfo = nullptr;
}

// Compares the track under the pointer with the focused one and sends what the difference calls
// for. In one drag, moving from track A to track B gives A an exit, then B an entry and an update;
// staying on B gives updates alone. The answer is that of draggingUpdated, even on entry.
LMDragOperation DynamicMatrix::dragStatusChanged(LMDraggingInfo* info)
{
    mDraggingInfo = LMRef<LMDraggingInfo>(info);
    DynamicMatrixDragInfo trackInfo(this, info);
    DynamicTrack* target = nullptr;
    // A drag that has left the view (exited) has no location of its own.
    const LMPoint point = trackInfo.locationInView();
    // Limited to the visible part because a track's bounds may be far larger, as the shelf's are.
    if (info && LMPointInRect(point, visibleRect()))
        target = trackHitTest(point);
    // A different number means another drag. The focus left by the earlier one is then dropped
    // without an exit message, since this drag never entered that track.
    const int32_t sequence = info ? info->draggingSequenceNumber() : 0;
    if (sequence != mLastDraggingSequenceNumber)
        mFocusedTrack = nullptr;
    else if (mFocusedTrack && mFocusedTrack != target) {
        mFocusedTrack->draggingExited(trackInfo);
        mFocusedTrack = nullptr;
    }
    if (target != mFocusedTrack) {
        if (target)
            target->draggingEntered(trackInfo);
        mFocusedTrack = target;
    }
    const LMDragOperation answer = mFocusedTrack ? mFocusedTrack->draggingUpdated(trackInfo) : LMDragOperationNone;
    mLastDraggingSequenceNumber = sequence;
    return answer;
}

bool DynamicMatrix::prepareForDragOperation(LMDraggingInfo* info)
{
    mDraggingInfo = LMRef<LMDraggingInfo>(info);
    // Without a focused track the drop is refused. A refusal also releases the drag information
    // kept above.
    const bool prepared = mFocusedTrack && mFocusedTrack->prepareForDragOperation(DynamicMatrixDragInfo(this, info));
    if (!prepared)
        mDraggingInfo = nullptr;
    return prepared;
}

bool DynamicMatrix::performDragOperation(LMDraggingInfo* info)
{
    mDraggingInfo = LMRef<LMDraggingInfo>(info);
    if (!mFocusedTrack) {
        mDraggingInfo = nullptr;
        return false;
    }
    // The drop may change the matrix's tracks, so this reference keeps the receiver alive until it
    // has answered.
    LMRef<DynamicTrack> keep(mFocusedTrack);
    const bool performed = mFocusedTrack->performDragOperation(DynamicMatrixDragInfo(this, info));
    // A refused drop is not concluded: the drag ends here.
    if (!performed)
        mDraggingInfo = nullptr;
    return performed;
}

void DynamicMatrix::concludeDragOperation(LMDraggingInfo* info)
{
    if (mFocusedTrack)
        mFocusedTrack->concludeDragOperation(DynamicMatrixDragInfo(this, info));
    // After a successful drop the focus has to last until here, so that the track that took the
    // data also concludes the drag.
    mFocusedTrack = nullptr;
    mDraggingInfo = nullptr;
}

// Edit commands.

void DynamicMatrix::cut(LMObject*)
{
    RKCutSelection();
    updateForEdit();
    LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::RKListChangedNotification);
}

LMResponder::ActionHandler DynamicMatrix::handlerForAction(LMSelector action)
{
    // Delete has no handler of its own: it runs clear, and other actions are looked up by the base
    // view.
    if (action == &LMDeleteAction)
        return [this](LMObject* sender) { clear(sender); };
    return LMView::handlerForAction(action);
}

void DynamicMatrix::clear(LMObject*)
{
    // Has to run while the selected clips still exist, since the core call after it removes them.
    prepareForClear();
    RKClearSelectedClips();
    updateForEdit();
    LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::RKListChangedNotification);
    KXUpdateMovieViewAtPlayHead();
}

// Clip lists on the pasteboard come first; file names are tried only when it yields neither video
// nor audio clips. Both lists belong to this method, which frees them after pasting as well as
// when pasting raises.
void DynamicMatrix::paste(LMObject*)
{
    DynamicMatrixNeighbours& n = DynamicMatrixNeighbour();
    LMPasteboard* board = LMPasteboard::generalPasteboard();
    _RKClip* videoList = n.videoListFromPasteboard(board);
    _RKAudioClip* audioList = n.audioListFromPasteboard(board);
    if (!videoList && !audioList) {
        const std::vector<std::string> types = board->types();
        if (std::find(types.begin(), types.end(), std::string(LMFilenamesPboardType)) != types.end()) {
            std::vector<std::string> names;
            const LMRef<LMObject> plist = board->propertyListForType(LMFilenamesPboardType);
            // Entries that are not strings are skipped, and the names are copied out while plist
            // still holds the array.
            if (auto* array = dynamic_cast<LMArray*>(plist.get()))
                for (size_t i = 0; i < array->count(); ++i)
                    if (auto* name = dynamic_cast<LMString*>(array->objectAtIndex(i)))
                        names.push_back(name->utf8());
            // An import started at once has finished when it returns, so
            // the lists are complete before they are pasted and freed.
            n.importFiles(names, &videoList, &audioList, LMMakePoint(-1, -1), false);
            // With no types left on the pasteboard, another paste does not import the same files
            // again.
            board->declareTypes({}, nullptr);
        }
    }
    // Counts video clips only, and the panel needs more than the threshold: at exactly that number
    // none opens. The flag records whether it really opened, so it is closed only in that case.
    const bool progress = RKCountListItems(reinterpret_cast<_RKListBaseItem*>(videoList)) > kPasteProgressThreshold &&
                          n.openPasteProgress();
    try {
        RKPasteClips(videoList, audioList, n.didPasteboardComeFromCurrentProject(board));
        n.updateEverything();
    } catch (...) {
        // The same clean-up as after a successful paste, followed by a rethrow so that the caller
        // still learns of the failure.
        if (progress)
            n.closePasteProgress();
        RKDisposeClipList(&videoList);
        RKDisposeAudioClipLIst(&audioList);
        throw;
    }
    if (progress)
        n.closePasteProgress();
    RKDisposeClipList(&videoList);
    RKDisposeAudioClipLIst(&audioList);
}

_RKClip* DynamicMatrix::splitClip()
{
    // Null means nothing was split; otherwise the result is the new clip, which DMClipShelf then
    // places in a slot.
    return RKSplitClipAtPlayhead();
}

void DynamicMatrix::updateForEdit()
{
    RKMediaLayer().updateMainMovie();
    KXResetScrubberSelection();
}

// Frame, tool tips and animation.

void DynamicMatrix::frameChanged()
{
    // Skips one notice, the one caused by fitFrameToTrackBounds, which has already measured the
    // tracks.
    if (mIgnoreNextFrameChangedNotification) {
        mIgnoreNextFrameChangedNotification = false;
        return;
    }
    // Walks over a copy, because a track's answer may add or remove tracks and so invalidate the
    // iteration. The copy also keeps each track alive during its call.
    for (const LMRef<DynamicTrack>& track : std::vector<LMRef<DynamicTrack>>(mTracks))
        track->viewFrameChanged();
}

void DynamicMatrix::fitFrameToTrackBounds()
{
    // Starting at 1 by 1 keeps the size above zero without any tracks. The visible size is the
    // lower limit: tracks filling 500 by 200 in a pane showing 400 by 300 give a frame of 500 by
    // 300.
    LMRect u = LMMakeRect(0, 0, 1, 1);
    for (const LMRef<DynamicTrack>& track : mTracks)
        u = LMUnionRect(u, track->occupiedRect());
    const LMRect visible = visibleRect();
    if (u.size.width < visible.size.width)
        u.size.width = visible.size.width;
    if (u.size.height < visible.size.height)
        u.size.height = visible.size.height;
    // The flag must be set only when the size really changes; otherwise no notice would use it up
    // and the next true resize would be ignored.
    if (u.size.width != frame().size.width || u.size.height != frame().size.height) {
        mIgnoreNextFrameChangedNotification = true;
        improvedSetFrameSize(this, u.size, true);
    }
}

// Tool tips vanish at once but return only after a quiet spell of kToolTipDelay, so a run of
// changes leads to one rebuild. While a timer is running, only the time of the last change is
// moved on.
void DynamicMatrix::invalidateMouseRects()
{
    removeAllToolTips();
    mToolTipCount = 0;
    mLastMouseRectInvalidationTime = mClock.now();
    if (!mMouseRectsRebuildTimer)
        scheduleToolTipRebuild();
}

void DynamicMatrix::scheduleToolTipRebuild()
{
    mMouseRectsRebuildTimer = mClock.startRepeatingTimer(kToolTipDelay, [this] { rebuildMouseRects(); });
}

void DynamicMatrix::rebuildMouseRects()
{
    // Suppose the delay is 1 second and changes come at 0 and 0.6. The timer fires at 1, just 0.4
    // after the last change, and is started anew; at 2 the gap is 1.4 and the rebuild goes ahead.
    if (mClock.now() - mLastMouseRectInvalidationTime < kToolTipDelay) {
        scheduleToolTipRebuild();
        return;
    }
    for (const LMRef<DynamicTrack>& track : mTracks)
        track->createToolTips();
    // The timer repeats, so it has to be stopped once the work is done. An empty timer also tells
    // invalidateMouseRects to start another.
    mMouseRectsRebuildTimer.reset();
}

bool DynamicMatrix::isAnimating() const
{
    return std::any_of(mTracks.begin(), mTracks.end(), [](const LMRef<DynamicTrack>& t) { return t->isAnimating(); });
}

// The host of the tracks.

LMPoint DynamicMatrix::convertEventLocation(const LMEvent* event) const
{
    return event ? convertPointFromView(event->locationInWindow(), nullptr) : LMZeroPoint;
}

LMPoint DynamicMatrix::currentMouseLocation() const
{
    LMWindow* w = window();
    return w ? convertPointFromView(w->mouseLocationOutsideOfEventStream(), nullptr) : LMZeroPoint;
}

void DynamicTrackDragImage(LMView* view, const LMImage* image, LMPoint origin, const LMEvent* mouseDown,
                           LMPasteboard* pasteboard, DynamicTrack* source)
{
    if (!source)
        return;
    // Lives on the stack, so view->dragImage must not return before the drag is over.
    DynamicTrackDragSource dragSource(source);
    if (!view->window()) {
        // Nowhere to drag from: the drag ends at once.
        source->draggedImageEnded(LMDragOperationNone);
        return;
    }
    view->dragImage(const_cast<LMImage*>(image), origin, LMZeroSize, const_cast<LMEvent*>(mouseDown), pasteboard,
                    &dragSource, true);
}

void DynamicMatrix::dragImage(const LMImage* image, LMPoint origin, const LMEvent* mouseDown, LMPasteboard* pasteboard,
                              DynamicTrack* source)
{
    DynamicTrackDragImage(this, image, origin, mouseDown, pasteboard, source);
}

void DynamicMatrix::addToolTipRect(LMRect rect, DynamicTrack* owner)
{
    // The track travels as plain user data and is not kept alive by the rectangle.
    LMView::addToolTipRect(rect, this, owner);
    ++mToolTipCount;
}

LMRef<LMString> DynamicMatrix::stringForToolTip(LMView*, LMToolTipTag, LMPoint point, void* userData)
{
    auto* track = static_cast<DynamicTrack*>(userData);
    // containsTrack compares addresses without following them, so a rectangle left from a removed
    // track gives no text instead of reaching a dead object.
    return containsTrack(track) ? track->stringForToolTipAtPoint(point) : nullptr;
}
