/*
 * Shows the clips of one audio bar, voice or music, in the timeline, and handles their layout,
 * drawing, selection and mouse presses. updateContents rebuilds the cell list from the project's
 * single audio clip list, keeping the clips whose track matches mAudioBar, then reflows; list
 * notices and selection changes lead back to it. Track cells live in a process-wide map shared by
 * both bars, so rebuilding a list does not remake them. Selection is stored in the clip records,
 * not in the track, and drawing reads it from there.
 */
#include "timeline/KXTimelineAudioTrack.h"

#include "timeline/DynamicMatrixGeometry.h"
#include "timeline/KXAudioClipTrackCell.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXMarkerCell.h"
#include "timeline/KXMovieView.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMImage.h"
#include "shell/KXAppController.h"
#include "shell/KXImageUtil.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/UserInterfaceUtil.h"

#include <cmath>
#include <unordered_map>

namespace {

// The track cell of each of the repository's audio cells, shared by both
// tracks so that a clip moved to the other track keeps its waveform.
// It lives as long as the process: its cells give their waveform caches
// back to the controller, which must not happen during the process's exit.
std::unordered_map<const KXTimelineAudioClipCell*, LMRef<KXAudioClipTrackCell>>& audioTrackCells()
{
    // The map is keyed by the repository's cell rather than by the clip record, so entries must be
    // erased before a cell's address could be used again.
    static auto* cells = new std::unordered_map<const KXTimelineAudioClipCell*, LMRef<KXAudioClipTrackCell>>();
    return *cells;
}

} // namespace

KXTimelineAudioTrack::KXTimelineAudioTrack(uint8_t audioBar, DynamicTrackClock& clock)
    : DynamicTrack(clock), mAudioBar(audioBar), mClock(clock)
{
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    // The same key is observed whichever bar this is: both bars' clips sit in one list, and
    // updateContents picks out its own.
    center.addObserver(this, &KXTimelineAudioTrack::tracksDidChange, KXNotifications::RKListChangedNotification,
                       KXNotifications::RKMusicTrackKey());
    center.addObserver(this, &KXTimelineAudioTrack::audioClipImported, "AudioClipImported");
    KXPlayHeadMgr::addObserver(this);
}

KXTimelineAudioTrack::~KXTimelineAudioTrack()
{
    // Everything registered in the constructor is undone here. The timer has to go as well, since
    // its callback holds a plain pointer to this track.
    LMNotificationCenter::defaultCenter().removeObserver(this);
    KXPlayHeadMgr::removeObserver(this);
    destroyIdleTimer();
}

void KXTimelineAudioTrack::setProject(_RKProject* project)
{
    mProject = project;
    // With a null project, updateContents falls back to the current one from RKGetProject().
    updateContents();
    reflowWithAnimation(false);
}

KXTimelineView* KXTimelineAudioTrack::timelineView() const
{
    // Null when there is no view or it is of another class; callers must handle both.
    return dynamic_cast<KXTimelineView*>(view());
}

// Following the list.

void KXTimelineAudioTrack::tracksDidChange(LMNotification*)
{
    updateContents();
}

void KXTimelineAudioTrack::audioClipImported(LMNotification*)
{
    hideDropIndicator();
    if (view())
        view()->setNeedsDisplay();
}

// Layout.

float KXTimelineAudioTrack::preferredTrackHeight()
{
    LMRef<LMImage> image = KXImageUtil::imageNamed("AudioTrack1-Normal-Center");
    // Without the picture, the row takes the timeline's fixed audio row height.
    return image ? image->size().height : KXTimelineView::kAudioRowHeight;
}

KXAudioClipTrackCell* KXTimelineAudioTrack::cellForAudioClip(_RKAudioClip* clip)
{
    if (!clip)
        return nullptr;
    KXTimelineView* host = timelineView();
    // The lookup has two steps: the repository gives the cell that stands for the clip, and the
    // map gives the track cell drawn for it, made on first use.
    KXTimelineAudioClipCell* common = KXCellRepository::sharedRepository()->cellForRKAudioClip(clip, host);
    if (!common)
        return nullptr;
    auto& cells = audioTrackCells();
    auto found = cells.find(common);
    if (found != cells.end())
        return found->second.get();
    LMRef<KXAudioClipTrackCell> made = LMMake<KXAudioClipTrackCell>(common);
    // The map keeps its own reference, so the plain pointer returned stays good until the entry is
    // erased by updateContents or removeAllCells.
    cells.emplace(common, made);
    return made.get();
}

KXAudioClipTrackCell* KXTimelineAudioTrack::existingCellForAudioClip(const _RKAudioClip* clip)
{
    // Unlike cellForAudioClip, this adds nothing to the map, so it suits a caller that must not
    // create cells as a side effect.
    KXTimelineAudioClipCell* common = clip ? KXCellRepository::sharedRepository()->existingCellForRKAudioClip(clip)
                                           : nullptr;
    if (!common)
        return nullptr;
    auto found = audioTrackCells().find(common);
    return found == audioTrackCells().end() ? nullptr : found->second.get();
}

void KXTimelineAudioTrack::updateContents()
{
    // Track cells whose record went (a closed project, a deleted clip) go
    // with it.
    auto& cells = audioTrackCells();
    // The iterator moves on only for a kept entry; erase already returns the next one, and a
    // further step would skip it.
    for (auto it = cells.begin(); it != cells.end();) {
        if (it->second->audioClip()) {
            ++it;
            continue;
        }
        // The marker cells are told first, while the entry still holds the track cell that leads
        // to the clip cell.
        KXMarkerCell::cellDidLeaveTracks(it->second->clipCell());
        it = cells.erase(it);
    }
    cellArray()->removeAllObjects();
    // The project set on the track wins over the current one.
    _RKProject* project = mProject ? mProject : RKGetProject();
    for (_RKListBaseItem* item = project ? project->audioClips : nullptr; item; item = item->next) {
        auto* clip = static_cast<_RKAudioClip*>(item);
        if (clip->track != mAudioBar)
            continue;
        if (KXAudioClipTrackCell* cell = cellForAudioClip(clip))
            cellArray()->addObject(cell);
    }
    reflowWithAnimation(false);
}

void KXTimelineAudioTrack::removeAllCells()
{
    // A project that closes takes its track cells and their waveform caches
    // with it.
    for (size_t i = 0; i < numberOfCells(); ++i)
        if (auto* cell = dynamic_cast<KXAudioClipTrackCell*>(cellAtIndex(i))) {
            KXMarkerCell::cellDidLeaveTracks(cell->clipCell());
            audioTrackCells().erase(cell->clipCell());
        }
    DynamicTrack::removeAllCells();
}

void KXTimelineAudioTrack::reflowWithAnimation(bool animate)
{
    bool anyAnimating = false;
    for (size_t i = 0; i < numberOfCells(); ++i) {
        DynamicTrackCell* cell = cellAtIndex(i);
        _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
        if (!clip)
            continue;
        if (clip->track != mAudioBar) {
            // Moved to the other bar: the cells are taken again from the list.
            updateContents();
            // updateContents ends with its own reflow, unanimated, over a list holding only this
            // bar's clips, so the nested call does not come back here. The loop must stop, as the
            // list it was walking has been replaced.
            return;
        }
        setRectOfCell(cell, computeCellBounds(cell), animate);
        if (cellAnimating(cell))
            anyAnimating = true;
    }
    // Animation goes on while at least one cell is still moving and is switched off once none is.
    setNeedsAnimation(anyAnimating);
    if (view())
        view()->setNeedsDisplay();
}

LMRect KXTimelineAudioTrack::cellBoundsForClip(const _RKAudioClip* clip, LMRect b, float ppf)
{
    // A missing clip, a NaN scale or one above 2^31 gives an empty rectangle at the left edge.
    if (!clip || ppf > 2147483648.0f || std::isnan(ppf))
        return LMMakeRect(b.origin.x, b.origin.y, 0.0f, b.size.height);
    // The sum is made in 64 bits, so two large frame numbers cannot overflow before the conversion
    // to float.
    const float start = static_cast<float>(static_cast<int64_t>(clip->startFrame) + clip->trimmedStartFrame);
    const float span = static_cast<float>(static_cast<int64_t>(clip->trimmedEndFrame) - clip->trimmedStartFrame);
    // At 0.5 pixels per frame, a clip starting at frame 100 and trimmed to 20..80 lies 60 pixels
    // from the left edge and is 30 wide.
    return LMMakeRect(b.origin.x + std::round(ppf * start), b.origin.y, std::round(ppf * span), b.size.height);
}

LMRect KXTimelineAudioTrack::computeCellBounds(const DynamicTrackCell* cell) const
{
    KXTimelineView* host = timelineView();
    // Without a timeline view the scale is 0, so the cell has no width.
    return cellBoundsForClip(KXAudioClipTrackCell::audioClipOf(cell), bounds(),
                             host ? host->pixelsPerFrame() : 0.0f);
}

LMRect KXTimelineAudioTrack::occupiedRect()
{
    LMRect r = LMZeroRect;
    for (size_t i = 0; i < numberOfCells(); ++i)
        r = LMUnionRect(r, DynamicMatrixGeometry::originIntegralRect(cellPresentRect(cellAtIndex(i))));
    return r;
}

// Drawing.

bool KXTimelineAudioTrack::canCrop(const _RKAudioClip*)
{
    // While volume levels are being edited, no clip can be cropped.
    return !KXPreferences::shouldEditVolumeLevels();
}

void KXTimelineAudioTrack::backingImageNames(const _RKAudioClip* clip, bool selected, std::string* left,
                                             std::string* centre, std::string* right)
{
    const std::string state = selected ? "H" : "N";
    // An end counts as cropped when the in or out point differs from the trimmed frame on that
    // side. An in point of 30 over a trimmed start of 0 gives the left end its trim picture, which
    // is the same for both selection states.
    const bool leftCropped = clip && clip->inPoint != static_cast<int64_t>(clip->trimmedStartFrame);
    const bool rightCropped = clip && clip->outPoint != static_cast<int64_t>(clip->trimmedEndFrame);
    *centre = "audio-purple_M-" + state;
    *left = leftCropped ? "audio_LandR_trim-NH" : "audio-purple_L-" + state;
    *right = rightCropped ? "audio_LandR_trim-NH" : "audio-purple_R-" + state;
}

void KXTimelineAudioTrack::drawBackingForCell(const DynamicTrackCell* cell, LMRect rect, bool selected, float alpha)
{
    _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
    if (!clip)
        return;
    std::string left, centre, right;
    backingImageNames(clip, selected, &left, &centre, &right);
    // The backing covers only the part left after cropping, so a clip cropped to nothing draws
    // none.
    const LMRect cropped = KXAudioClipTrackCell::croppedCellRect(clip, rect);
    if (LMIsEmptyRect(cropped))
        return;
    LMRef<LMImage> l = KXImageUtil::imageNamed(left);
    LMRef<LMImage> c = KXImageUtil::imageNamed(centre);
    LMRef<LMImage> r = KXImageUtil::imageNamed(right);
    UserInterfaceUtil::drawHorzScaledWidgetInRect(cropped, l.get(), c.get(), r.get(), nullptr, LMCompositeSourceOver,
                                                  alpha, true);
}

void KXTimelineAudioTrack::drawInRect(LMRect r)
{
    KXTimelineView* host = timelineView();
    // Below a mode ratio of 1 the track draws nothing, the drop indicator included.
    if (!host || host->modeRatio() < 1.0f)
        return;
    const LMRect visible = host->visibleRect();
    for (size_t i = 0; i < numberOfCells(); ++i) {
        auto* cell = dynamic_cast<KXAudioClipTrackCell*>(cellAtIndex(i));
        _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
        const LMRect cr = DynamicMatrixGeometry::originIntegralRect(cellPresentRect(cell));
        // Cells outside the area being redrawn are skipped.
        if (!clip || !LMIntersectsRect(cr, r))
            continue;
        drawBackingForCell(cell, cr, clip->selected != 0, kBackingAlpha);
        // An empty visible rectangle would leave the interior nothing to draw in, so the cell's
        // own rectangle stands in for it.
        cell->drawInteriorWithFrame(cr, LMIsEmptyRect(visible) ? cr : visible);
    }
    // Where a drag over the track would land.
    const LMRect indicator = dropIndicatorRect();
    if (!LMIsEmptyRect(indicator) && LMIntersectsRect(indicator, r)) {
        LMRef<LMImage> cap = KXImageUtil::imageNamed("AudioTrack-EndCap");
        LMRef<LMImage> centre = KXImageUtil::imageNamed("AudioTrack1-DraggingNew");
        UserInterfaceUtil::drawHorzScaledWidgetInRect(indicator, cap.get(), centre.get(), nullptr, nullptr,
                                                      LMCompositeSourceOver, 1.0f, true);
    }
}

LMRect KXTimelineAudioTrack::dropIndicatorRect()
{
    const LMPoint p = dropIndicatorPoint();
    // The negated comparison also turns away a NaN position, along with any x of -1 or less.
    if (currentDragOperationMask() == 0 || !(p.x > -1.0f))
        return LMZeroRect;
    const LMRect b = bounds();
    // The point must lie at least one point inside the bar's top and bottom, while the left and
    // right edges themselves still count.
    const LMRect inside = LMInsetRect(b, 0.0f, 1.0f);
    if (!(p.x >= inside.origin.x && p.x <= LMMaxX(inside) && p.y >= inside.origin.y && p.y <= LMMaxY(inside)))
        return LMZeroRect;
    LMRef<LMImage> centre = KXImageUtil::imageNamed("AudioTrack1-DraggingNew");
    // Without the picture the width is 0, so the result is empty and drawInRect draws no
    // indicator.
    const float width = centre ? centre->size().width : 0.0f;
    return LMMakeRect(p.x, b.origin.y, width, b.size.height);
}

// Selection and mouse.

LMRef<LMArray> KXTimelineAudioTrack::selectedCells()
{
    LMRef<LMMutableArray> selected = LMMutableArray::array();
    for (size_t i = 0; i < numberOfCells(); ++i) {
        DynamicTrackCell* cell = cellAtIndex(i);
        if (_RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell); clip && clip->selected)
            selected->addObject(cell);
    }
    return selected;
}

void KXTimelineAudioTrack::deselectAllCells()
{
    _RKProject* project = RKGetProject();
    // The project's list holds the clips of both bars, so this clears the other bar's selection
    // too. A result of 0 ends the call without a redraw or a notice.
    if (!project || RKDeselectAllListItems(project->audioClips) == 0)
        return;
    if (view())
        view()->setNeedsDisplayInRect(occupiedRect());
    KXNotifications::notifySelectionChanged(this);
}

void KXTimelineAudioTrack::selectCell(DynamicTrackCell* cell)
{
    _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
    if (!clip)
        return;
    // Everything is deselected before the clip is selected; the other order would clear the new
    // selection as well.
    KXTimelineNeighbour().deselectEverything();
    RKSelectListItem(clip);
    RKGetCurrentSelection();
    KXNotifySelectionChanged();
    if (view())
        view()->setNeedsDisplay();
}

void KXTimelineAudioTrack::toggleSelectionState(DynamicTrackCell* cell)
{
    _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
    if (!clip)
        return;
    clip->selected = clip->selected ? 0 : 1;
    KXTimelineView* host = timelineView();
    // The bar rebuilt is the one the clip is on, which need not be this track.
    if (host)
        (clip->track == kRKVoiceTrack ? host->voiceTrack() : host->musicTrack())->updateContents();
    else
        updateContents();
    KXNotifications::notifySelectionChanged(this);
}

LMMenu* KXTimelineAudioTrack::menuForEventOnCell(const LMEvent*, DynamicTrackCell*)
{
    _RKProject* project = RKGetProject();
    // The menu depends only on whether some audio clip is selected, on either bar; the event and
    // the cell are not looked at.
    if (!project || RKCountSelectedListItems(project->audioClips) == 0)
        return nullptr;
    return KXTimelineNeighbour().contextualMenuNamed("timelineAudioClipMenu");
}

DynamicTrackCell* KXTimelineAudioTrack::audibleCellAtPoint(LMPoint point)
{
    // Cells are drawn from first to last, so the search runs backwards and finds the topmost of
    // overlapping clips.
    for (size_t i = numberOfCells(); i-- > 0;) {
        DynamicTrackCell* cell = cellAtIndex(i);
        if (pointInCroppedArea(point, cell))
            return cell;
    }
    return nullptr;
}

LMPoint KXTimelineAudioTrack::eventPoint(const LMEvent* event) const
{
    if (!view())
        return LMZeroPoint;
    // Without an event, or for a change of modifier keys, the mouse's current place is used
    // instead of the event's.
    if (!event || event->type() == LMFlagsChanged)
        return view()->currentMouseLocation();
    return view()->convertEventLocation(event);
}

void KXTimelineAudioTrack::mouseDownOnCell(const LMEvent* mouseDown, DynamicTrackCell* cell)
{
    // Playback stops before the play head can be moved below.
    if (KXAppController* controller = KXAppController::sharedInstance())
        if (KXMovieView* movie = KXMovieView::findIn(controller->movieView()))
            movie->stop(this);
    const LMPoint p = eventPoint(mouseDown);
    _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell);
    uint8_t side = KXCropSideNone;
    // Crop handles are tested before the cropped area, so a press on a handle is taken even where
    // the area test would refuse it.
    if (clip && pointInCropHandle(p, cell, &side, nullptr)) {
        mLeftCropHandleSelected = side == KXCropSideLeft;
        mRightCropHandleSelected = side == KXCropSideRight;
        const int64_t marker = side == KXCropSideLeft ? clip->inPoint : clip->outPoint;
        // The play head goes to the cropped edge: a clip starting at frame 200 with an in point of
        // 30 puts it at 230.
        KXPlayHeadMgr::setPlayHead(clip->startFrame + static_cast<int32_t>(marker), this);
        if (view())
            view()->setNeedsDisplay();
    } else if (!pointInCroppedArea(p, cell)) {
        // The cropped-away part of a clip takes no clicks.
        return;
    }
    // The crop flags hold only while the base class handles this press, so they are cleared on the
    // normal way out and on an exception; a flag left set would turn the next press into a crop.
    try {
        DynamicTrack::mouseDownOnCell(mouseDown, cell);
    } catch (...) {
        mLeftCropHandleSelected = mRightCropHandleSelected = false;
        throw;
    }
    mLeftCropHandleSelected = mRightCropHandleSelected = false;
}

void KXTimelineAudioTrack::clickCell(DynamicTrackCell* cell, const LMEvent* mouseDown, const LMEvent* mouseUp)
{
    // The modifiers are taken from the press, so keys changed before the release do not alter the
    // click.
    const uint32_t flags = mouseDown ? mouseDown->modifierFlags() : 0;
    DynamicTrack::clickCell(cell, mouseDown, mouseUp);
    KXTimelineView* host = timelineView();
    if (host)
        host->videoTrack()->deselectAllCells();
    // Shift or Command toggles this clip and keeps other audio clips selected; a plain click
    // leaves it the only one. Video clips are deselected in both cases.
    if (flags & (LMShiftKeyMask | LMCommandKeyMask)) {
        toggleSelectionState(cell);
    } else {
        selectCell(cell);
        if (view())
            view()->setNeedsDisplay();
        updateContents();
    }
}

// Idle timer.

void KXTimelineAudioTrack::createIdleTimer()
{
    // A second call keeps the running timer.
    if (mIdleTimer)
        return;
    mIdleTimer = mClock.startRepeatingTimer(kIdleInterval, [this] { processIdleTimer(); });
}

void KXTimelineAudioTrack::destroyIdleTimer()
{
    mIdleTimer.reset();
}

void KXTimelineAudioTrack::processIdleTimer()
{
    // However many changes set the flag between two ticks, one notice goes out for them.
    if (!mIdleTimer || !mNeedToSendSelectionChangedMessage)
        return;
    KXNotifySelectionChanged();
    mNeedToSendSelectionChangedMessage = false;
}

void KXTimelineAudioTrack::finishLoopNotices()
{
    // The timer goes first, so no tick can send the pending notice a second time.
    destroyIdleTimer();
    if (mNeedToSendSelectionChangedMessage) {
        // The flag is cleared before the notice, so an observer that comes back here finds nothing
        // left to send.
        mNeedToSendSelectionChangedMessage = false;
        KXNotifySelectionChanged();
    }
}

