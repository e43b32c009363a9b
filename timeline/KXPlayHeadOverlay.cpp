#include "timeline/KXPlayHeadOverlay.h"

#include "timeline/CollectionUtil.h"
#include "timeline/DynamicMatrix.h"
#include "timeline/KXMovieView.h"
#include "timeline/KXTimeCodeDisplay.h"
#include "timeline/KXTimelineView.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKClipTiming.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "platform/flint/FLTime.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMBezierPath.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMTrackingEvents.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXAppController.h"
#include "shell/KXImageUtil.h"
#include "shell/KXKeyboardUtil.h"
#include "shell/PlayControlView.h"
#include "shell/UserInterfaceUtil.h"

#include <algorithm>
#include <cmath>

namespace {

// Left-mouse-up, left-mouse-dragged and periodic events.
constexpr uint64_t kPlayHeadTrackingMask = 0x10044;
// A button that never comes up ends the drag as a release would.
constexpr double kPlayHeadTrackingTimeout = 600.0;
constexpr float kScrollMargin = 20.0f;
constexpr uint32_t kDragFlags = KXPlayHeadFlagAdjustSelection | KXPlayHeadFlagIncremental;

void compositeAt(const LMImage* image, LMPoint origin, float fraction)
{
    if (!image)
        return;
    const LMSize size = image->size();
    KXImageUtil::drawImageInRect(image, LMMakeRect(origin.x, origin.y, size.width, size.height),
                                 LMMakeRect(0, 0, size.width, size.height), LMCompositeSourceOver, fraction, false);
}

} // namespace

LMRef<KXPlayHeadOverlay> KXPlayHeadOverlay::playHeadOverlay()
{
    return LMMake<KXPlayHeadOverlay>();
}

KXPlayHeadOverlay::KXPlayHeadOverlay()
{
    KXPlayHeadMgr::addObserver(this);
    LMNotificationCenter::defaultCenter().addObserver(this, &KXPlayHeadOverlay::clipCellSelectionStateChanged,
                                                      KXVideoClipCellSelectionStateDidChangeNotification);
}

KXPlayHeadOverlay::~KXPlayHeadOverlay()
{
    KXPlayHeadMgr::removeObserver(this);
    LMNotificationCenter::defaultCenter().removeObserver(this);
}

LMRef<LMImage> KXPlayHeadOverlay::image()
{
    return KXImageUtil::imageNamed("PlayHead");
}

LMRef<LMImage> KXPlayHeadOverlay::selectedImage()
{
    return KXImageUtil::imageNamed(UserInterfaceUtil::isGraphiteTheme() ? "PlayHeadSelected-Graphite"
                                                                        : "PlayHeadSelected-Blue");
}

LMRef<LMImage> KXPlayHeadOverlay::ghostImage()
{
    return KXImageUtil::imageNamed("PlayHead");
}

LMSize KXPlayHeadOverlay::imageSize()
{
    LMRef<LMImage> handle = image();
    return handle ? handle->size() : LMZeroSize;
}

// Geometry.

void KXPlayHeadOverlay::playHeadLineForLocation(int32_t frame, LMPoint* top, LMPoint* bottom) const
{
    const LMRect space = coordinateSpace();
    LMPoint t = viewPointFromLocalPoint(LMPoint{static_cast<float>(frame), space.origin.y + space.size.height});
    LMPoint b = viewPointFromLocalPoint(LMPoint{static_cast<float>(frame), space.origin.y});
    t.y -= imageSize().height - 2.0f;
    t.x = std::floor(t.x) + 0.5f;
    b.x = std::floor(b.x) + 0.5f;
    if (top)
        *top = t;
    if (bottom)
        *bottom = b;
}

LMRect KXPlayHeadOverlay::imageRectForLocation(int32_t frame) const
{
    LMPoint top{};
    playHeadLineForLocation(frame, &top, nullptr);
    const LMSize size = imageSize();
    return LMMakeRect(top.x - 10.0f, top.y - 2.0f, size.width, size.height);
}

LMRect KXPlayHeadOverlay::timeCodeRectFromImageRect(LMRect imageRect) const
{
    return LMMakeRect(frame().origin.x, imageRect.origin.y, frame().size.width, imageRect.size.height - 2.0f);
}

LMRect KXPlayHeadOverlay::enclosingRectForLocation(int32_t location) const
{
    const LMRect handle = imageRectForLocation(location);
    const LMRect column = LMMakeRect(handle.origin.x, frame().origin.y, handle.size.width, frame().size.height);
    const LMRect label = KXTimeCodeDisplay::rectForFrames(location, ownerView(), kLabelPointSize,
                                                          timeCodeRectFromImageRect(handle), handle);
    return LMIntegralRect(LMUnionRect(column, label));
}

float KXPlayHeadOverlay::frameXCoordinate(int32_t location) const
{
    if (LMIsEmptyRect(frame()))
        return 0.0f;
    return std::floor(viewPointFromLocalPoint(LMPoint{static_cast<float>(location), 0.0f}).x) + 0.5f;
}

// Drawing and keeping the screen current.

void KXPlayHeadOverlay::drawInRect(LMRect)
{
    if (LMIsEmptyRect(frame()) || RKIsShelfSelection())
        return;
    const int32_t p = KXPlayHeadMgr::playHead();
    LMPoint top{}, bottom{};
    playHeadLineForLocation(p, &top, &bottom);
    LMColor::darkGrayColor()->set();
    LMRef<LMBezierPath> line = LMBezierPath::bezierPath();
    line->moveToPoint(top);
    line->lineToPoint(bottom);
    line->stroke(1.0f);
    const LMRect handle = imageRectForLocation(p);
    compositeAt((mIsMouseDown ? selectedImage() : image()).get(), handle.origin, 1.0f);
    KXTimeCodeDisplay::drawForFrames(p, ownerView(), kLabelPointSize, timeCodeRectFromImageRect(handle), handle,
                                     LMColor::colorWithDeviceRed(0.76f, 0.76f, 0.76f, 0.6f).get());
    if (isGhostPlayHeadOn() && mGhostPlayHeadFrame != p) {
        playHeadLineForLocation(mGhostPlayHeadFrame, &top, &bottom);
        LMColor::colorWithDeviceRed(0.0f, 0.0f, 0.0f, 0.25f)->set();
        LMRef<LMBezierPath> ghost = LMBezierPath::bezierPath();
        ghost->moveToPoint(top);
        ghost->lineToPoint(bottom);
        ghost->stroke(1.0f);
        compositeAt(ghostImage().get(), imageRectForLocation(mGhostPlayHeadFrame).origin, 0.5f);
    }
}

void KXPlayHeadOverlay::playHeadWasChangedBySender(LMObject*)
{
    if (RKIsShelfSelection() || !isVisible() || LMIsEmptyRect(frame()) || !ownerView())
        return;
    const int32_t p = KXPlayHeadMgr::playHead();
    const int32_t last = KXPlayHeadMgr::lastPlayHead();
    if (p == last)
        return;
    ownerView()->setNeedsDisplayInRect(LMUnionRect(enclosingRectForLocation(last), enclosingRectForLocation(p)));
}

void KXPlayHeadOverlay::clipCellSelectionStateChanged(LMNotification*)
{
    if (RKIsShelfSelection() && !LMIsEmptyRect(frame()) && ownerView())
        ownerView()->setNeedsDisplayInRect(enclosingRectForLocation(KXPlayHeadMgr::playHead()));
}

void KXPlayHeadOverlay::turnOnGhostPlayHeadAtFrame(int32_t location)
{
    mGhostPlayHeadFrame = location;
    if (!LMIsEmptyRect(frame()) && ownerView())
        ownerView()->setNeedsDisplayInRect(enclosingRectForLocation(location));
}

void KXPlayHeadOverlay::turnOffGhostPlayHead()
{
    if (!isGhostPlayHeadOn())
        return;
    if (!LMIsEmptyRect(frame()) && ownerView())
        ownerView()->setNeedsDisplayInRect(enclosingRectForLocation(mGhostPlayHeadFrame));
    mGhostPlayHeadFrame = kNoGhost;
}

// Clicks and the drag.

LMPoint KXPlayHeadOverlay::ownerPoint(LMPoint windowPoint) const
{
    return ownerView() ? ownerView()->convertPointFromView(windowPoint, nullptr) : windowPoint;
}

bool KXPlayHeadOverlay::didMouseEventHitPlayHead(const LMEvent* event) const
{
    if (LMIsEmptyRect(frame()) || !event)
        return false;
    return LMPointInRect(ownerPoint(event->locationInWindow()), imageRectForLocation(KXPlayHeadMgr::playHead()));
}

int32_t KXPlayHeadOverlay::dragFrameForLocalX(float localX) const
{
    const LMRect space = coordinateSpace();
    const float rounded = std::round(localX);
    int64_t f = std::isfinite(rounded) ? static_cast<int64_t>(std::clamp(rounded, -2147483648.0f, 2147483520.0f)) : 0;
    const float end = space.origin.x + space.size.width;
    if (static_cast<float>(f) >= end)
        f = std::max<int64_t>(f - 1, 0);
    return static_cast<int32_t>(f);
}

float KXPlayHeadOverlay::determineNewSpeed(float pixelDistance, float oldPlaySpeed, float pixelsPerFrame,
                                           float frameRate)
{
    const float d = pixelDistance * (1.0f / pixelsPerFrame);
    const float r = frameRate;
    float s = (d / 0.5f) / r;
    if (2.0f * d >= 2.0f * r)
        s = std::floor(s);
    else if (2.0f * d <= -2.0f * r)
        s = std::ceil(s);
    else if (!(s >= -0.5f && s <= 0.5f))
        s = std::trunc(s / 0.5f) * 0.5f;
    s = std::clamp(s, -5.0f, 5.0f);
    if (s == 0.0f)
        return 0.0f;
    if ((s > 0.0f && oldPlaySpeed >= 0.0f) || (s < 0.0f && oldPlaySpeed <= 0.0f)) {
        if (oldPlaySpeed == 0.0f)
            return s * 0.5f;
        const float limit = 1.5f * oldPlaySpeed;
        if (s > 0.0f && s > limit)
            return limit;
        if (s < 0.0f && s < limit)
            return limit;
        return s;
    }
    // Playback passes through a stop before it changes direction.
    return 0.0f;
}

float KXPlayHeadOverlay::determineNewSpeed(float pixelDistance, float oldPlaySpeed) const
{
    KXTimelineView* timeline = KXTimelineView::instance();
    const float ppf = timeline ? timeline->pixelsPerFrame() : 1.0f;
    return determineNewSpeed(pixelDistance, oldPlaySpeed, ppf, static_cast<float>(RKMediaLayer().KXGetVideoFrameRate()));
}

LMRef<LMMutableArray> KXPlayHeadOverlay::arrayOfSelectedClips() const
{
    LMRef<LMMutableArray> clips = LMMutableArray::array();
    _RKProject* project = RKGetProject();
    for (_RKListBaseItem* item = project ? project->timelineClips : nullptr; item; item = item->next)
        if (item->selected)
            CollectionUtil::addPointerToArray(item, clips.get());
    return clips;
}

void KXPlayHeadOverlay::selectClipsInArray(const LMArray* clips)
{
    _RKProject* project = RKGetProject();
    for (size_t i = 0; project && clips && i < clips->count(); ++i)
        RKSelectClipInList(static_cast<_RKListBaseItem*>(CollectionUtil::pointerInArrayAtIndex(clips, i)),
                           project->timelineClips);
    LMNotificationCenter::defaultCenter().postNotificationName(KXVideoClipCellSelectionStateDidChangeNotification,
                                                               LMRef<LMObject>(this));
    KXNotifySelectionChanged();
    KXUpdateMovieViewAtPlayHead();
}

bool KXPlayHeadOverlay::mouseDown(LMEvent* event)
{
    if (LMIsEmptyRect(frame()) || !event)
        return false;
    KXTimelineView* timeline = KXTimelineView::instance();
    bool option = KXKeyboardUtil::isOptionKeyDown();
    const LMPoint click = ownerPoint(event->locationInWindow());
    if (!option && click.y < imageRectForLocation(0).origin.y)
        return false;
    const LMRef<KXPlayHeadOverlay> keep(this);
    if (RKIsShelfSelection()) {
        if (KXAppController* controller = KXAppController::sharedInstance())
            if (auto* shelf = dynamic_cast<DynamicMatrix*>(controller->shelf()))
                shelf->deselectAllTracks();
        KXUpdateMovieViewAtPlayHead();
    }
    KXMovieView* monitor = KXMovieView::monitor();
    const bool wasPlaying = monitor && monitor->isPlaying();
    if (monitor)
        monitor->stop(this);
    // The monitor's movie and its rate before the drag, given back after it.
    const bool hasMovie = monitor && monitor->movie();
    const float rateBefore = monitor ? monitor->rate() : 1.0f;
    PlayControlView* controls = nullptr;
    if (KXAppController* controller = KXAppController::sharedInstance())
        controls = controller->playControls();
    if (option && hasMovie) {
        if (controls)
            controls->setPlayButtonLockState(true, true);
        monitor->start(this);
        monitor->setRate(0.0f);
    }
    LMRef<LMMutableArray> selectedAtStart = arrayOfSelectedClips();
    if (timeline)
        timeline->collectSnapLocations(true, true, true, true, true, nullptr);
    LMTrackingEventSource& events = mTrackingEvents ? *mTrackingEvents : LMCurrentTrackingEvents();
    events.startPeriodicEvents(1.0, 0.1);
    uint32_t lastEvaluation = TickCount();
    mIsMouseDown = true;
    float speed = 0.0f;
    bool startAtClick = true;
    bool forcedStop = false;
    bool selectionCleared = false;
    LMPoint mouse = click;
    auto finish = [&] {
        mIsMouseDown = false;
        if (monitor) {
            if (hasMovie)
                monitor->setRate(0.0f);
            if (controls)
                controls->setPlayButtonLockState(false, false);
            monitor->setVarispeeding(false);
            monitor->stop(this);
            monitor->setRate(rateBefore);
        }
    };
    auto endTracking = [&] {
        events.stopPeriodicEvents();
        if (timeline)
            timeline->disposeSnapLocations();
    };
    try {
        while (mIsMouseDown) {
            // Option is read on every pass; a forced stop counts as its
            // release for one pass.
            const bool wasOption = option;
            option = forcedStop ? false : KXKeyboardUtil::isOptionKeyDown();
            forcedStop = false;
            if (option != wasOption && monitor) {
                if (!option) {
                    startAtClick = true;
                    monitor->stop(this);
                } else {
                    monitor->start(this);
                    if (hasMovie)
                        monitor->setRate(0.0f);
                    speed = 0.0f;
                }
            }
            if (monitor)
                monitor->setVarispeeding(option);

            const int32_t f = dragFrameForLocalX(localPointFromViewPoint(mouse, true).x);
            if (!option) {
                if (!selectionCleared)
                    selectionCleared = KXPlayHeadMgr::modifySelectionForProposedPlayHead(f);
                LMPoint top{};
                playHeadLineForLocation(f, &top, nullptr);
                int32_t snapped = f;
                if (timeline)
                    timeline->snapWithStartFrame(&snapped, nullptr, top.y, top.y);
                KXPlayHeadMgr::setPlayHead(snapped, this, kDragFlags);
            } else if (startAtClick) {
                KXPlayHeadMgr::setPlayHead(dragFrameForLocalX(localPointFromViewPoint(click, true).x), this,
                                           kDragFlags);
            }
            startAtClick = false;

            LMRef<LMEvent> next = events.nextEventMatchingMask(kPlayHeadTrackingMask, kPlayHeadTrackingTimeout);
            if (!next || next->type() == LMLeftMouseUp)
                mIsMouseDown = false;
            // The mouse where it is now, whatever the event.
            if (ownerView() && ownerView()->window())
                mouse = ownerPoint(ownerView()->window()->mouseLocationOutsideOfEventStream());
            else if (next && next->type() == LMLeftMouseDragged)
                mouse = ownerPoint(next->locationInWindow());
            const uint32_t now = TickCount();

            if (!mIsMouseDown && option) {
                if (monitor)
                    monitor->stop(this);
            } else if (mIsMouseDown && option && hasMovie && now > lastEvaluation + 1) {
                const float ppf = timeline ? timeline->pixelsPerFrame() : 1.0f;
                const float distance = mouse.x - static_cast<float>(KXPlayHeadMgr::playHead()) * ppf;
                const float frames = ppf > 0.0f ? distance / ppf : 0.0f;
                const float proposed = (frames > 1.0f || frames < -1.0f) ? determineNewSpeed(distance, speed) : 0.0f;
                if (proposed >= kForcedStopSpeed || proposed <= -kForcedStopSpeed) {
                    forcedStop = true;
                } else if (proposed != speed) {
                    speed = proposed;
                    monitor->setRate(speed);
                }
                lastEvaluation = now;
            }
            if (ownerView())
                ownerView()->scrollRectToVisible(LMInsetRect(imageRectForLocation(f), -kScrollMargin, 0.0f));
        }
    } catch (...) {
        finish();
        endTracking();
        throw;
    }
    finish();
    if (selectionCleared) {
        _RKProject* project = RKGetProject();
        int32_t offset = 0;
        _RKClip* at = project ? RKFindClipAtFrame(project->timelineClips, KXPlayHeadMgr::playHead(), &offset) : nullptr;
        if (at && CollectionUtil::doesArrayContainPointer(selectedAtStart.get(), at))
            selectClipsInArray(selectedAtStart.get());
    }
    endTracking();
    if (wasPlaying && monitor)
        monitor->start(this);
    if (ownerView())
        ownerView()->setNeedsDisplayInRect(imageRectForLocation(KXPlayHeadMgr::playHead()));
    return true;
}
