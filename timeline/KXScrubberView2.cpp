#include "timeline/KXScrubberView2.h"

#include "timeline/KXGeometry.h"
#include "timeline/KXTimeCodeDisplay.h"
#include "timeline/KXTimelineNeighbours.h"

#include "shell/KXMainWindowServices.h"
#include "shell/KXMenuValidator.h"
#include "shell/KXNotifications.h"
#include "shell/UserInterfaceUtil.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKEditCommands.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMTrackingEvents.h"
#include "platform/loom/views/LMWindow.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

KXScrubberView2* gScrubber = nullptr;
KXScrubberView2::Neighbours gScrubberNeighbours;
float gSideMargin = 0.0f;

constexpr int32_t kNoSavedDuration = -99999;
constexpr uint64_t kDragOrUpMask = LMLeftMouseDraggedMask | LMLeftMouseUpMask;
constexpr float kTimeCodePointSize = 10.0f;

LMRef<LMImage> image(std::string_view name) { return LMImage::imageNamed(name); }

// The image of the current theme: "<base>-Graphite" or "<base>-Blue".
LMRef<LMImage> themed(std::string_view base)
{
    std::string name(base);
    name += UserInterfaceUtil::isGraphiteTheme() ? "-Graphite" : "-Blue";
    return LMImage::imageNamed(name);
}

float widthOf(const LMImage* i) { return i ? i->size().width : 0.0f; }
float heightOf(const LMImage* i) { return i ? i->size().height : 0.0f; }

int32_t low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// The monitor stopped for the length of a press and started again after it
// when it was playing.
class MonitorHold {
public:
    MonitorHold(LMObject* sender, bool always) : mSender(sender)
    {
        KXMainWindowServices& window = KXMainWindowNeighbours();
        mWasPlaying = window.monitorIsPlaying();
        if (mWasPlaying || always)
            window.monitorStop(sender);
    }
    ~MonitorHold()
    {
        if (mWasPlaying)
            KXMainWindowNeighbours().monitorStart(mSender);
    }
    MonitorHold(const MonitorHold&) = delete;
    MonitorHold& operator=(const MonitorHold&) = delete;

private:
    LMObject* mSender;
    bool mWasPlaying = false;
};

// The render hold of the effect queue for the length of a press.
class RenderHold {
public:
    RenderHold() { KXTimelineNeighbour().setRenderingHold(true); }
    ~RenderHold() { KXTimelineNeighbour().setRenderingHold(false); }
    RenderHold(const RenderHold&) = delete;
    RenderHold& operator=(const RenderHold&) = delete;
};

[[noreturn]] void missingScrubberNeighbour(const char* what)
{
    LMException::raise(LMGenericException, "the scrubber bar's neighbour %s is not installed", what);
}

} // namespace

void KXInstallScrubberNeighbours(KXScrubberView2::Neighbours neighbours) { gScrubberNeighbours = std::move(neighbours); }

KXScrubberView2::KXScrubberView2(LMRect frame) : LMView(frame)
{
    gScrubber = this;
    const int32_t first = firstFrame();
    setLeftFrame(first);
    setRightFrame(first);
    clearSavedMovieDuration();
    KXPlayHeadMgr::addObserver(this);
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    center.addObserver(this, &KXScrubberView2::frameSelectionChanged, KXNotifications::KXFrameSelectionChangedNotification);
    center.addObserver(this, &KXScrubberView2::clipSelectionChanged, KXVideoClipCellSelectionStateDidChangeNotification);
    setPostsFrameChangedNotifications(true);
    center.addObserver(this, &KXScrubberView2::viewFrameDidChange, LMViewFrameDidChangeNotification, this);
    center.addObserver(this, &KXScrubberView2::themeDidChange, LMControlTintDidChangeNotification);
}

KXScrubberView2::~KXScrubberView2()
{
    KXPlayHeadMgr::removeObserver(this);
    LMNotificationCenter::defaultCenter().removeObserver(this);
    setCachedImage(nullptr);
    if (mTrackingTag != 0)
        removeTrackingRect(mTrackingTag);
    if (gScrubber == this)
        gScrubber = nullptr;
}

KXScrubberView2* KXScrubberView2::instance() { return gScrubber; }

void KXScrubberView2::setLeftFrame(int32_t frame)
{
    if (frame == mLeftFrame)
        return;
    mLeftFrame = frame;
    setNeedsDisplay(true);
}

void KXScrubberView2::setRightFrame(int32_t frame)
{
    if (frame == mRightFrame)
        return;
    mRightFrame = frame;
    setNeedsDisplay(true);
}

// ---- Geometry ----

float KXScrubberView2::sideMarginWidth()
{
    if (gSideMargin == 0.0f) {
        const float left = widthOf(image("ScrubberSelectionMarkerLeft").get());
        const float right = widthOf(image("ScrubberSelectionMarkerRight").get());
        const float head = widthOf(image("PlayHead").get()) / 2.0f;
        // Whole pixels: a half-pixel margin (a head of odd width) would
        // widen the bar by one when its rectangle is made integral.
        gSideMargin = std::ceil(std::max({left, right, head}));
    }
    return gSideMargin;
}

float KXScrubberView2::preferredHeight()
{
    return heightOf(themed("ScrubberBarCenter").get()) + heightOf(image("ScrubberSelectionMarkerLeft").get());
}

LMRect KXScrubberView2::scrubberBarRect() const
{
    const LMRect b = bounds();
    const float margin = sideMarginWidth();
    const float height = heightOf(themed("ScrubberBarCenter").get());
    return LMIntegralRect(LMMakeRect(b.origin.x + margin, LMMaxY(b) - height, b.size.width - 2 * margin, height));
}

LMRect KXScrubberView2::selectionMarkerRect() const
{
    const LMRect b = bounds();
    const LMRect bar = scrubberBarRect();
    const float height = heightOf(image("ScrubberSelectionMarkerLeft").get());
    return LMIntegralRect(LMMakeRect(b.origin.x, bar.origin.y - height, b.size.width, height));
}

LMRect KXScrubberView2::rulerRect() const
{
    const LMRect bar = scrubberBarRect();
    return LMIntegralRect(LMMakeRect(bar.origin.x, bar.origin.y - 5.0f, bar.size.width, 5.0f));
}

LMRect KXScrubberView2::selectionRect() const
{
    const LMRect bar = scrubberBarRect();
    const float left = pixelFromFrame(mLeftFrame);
    const float right = pixelFromFrame(mRightFrame);
    return LMIntegralRect(LMMakeRect(left, bar.origin.y, right - left, bar.size.height));
}

LMRect KXScrubberView2::playHeadRectForLocation(int32_t frame) const
{
    // The head hangs from the bar's top edge; a head taller than the bar
    // points into the marker strip below it.
    const LMSize size = image("PlayHead") ? image("PlayHead")->size() : LMSize{};
    return LMIntegralRect(LMMakeRect(pixelFromFrame(frame) - size.width / 2.0f, LMMaxY(scrubberBarRect()) - size.height,
                                     size.width, size.height));
}

// ---- Frames and pixels ----

float KXScrubberView2::pixelFromFrame(int32_t frame) const
{
    const LMRect bar = scrubberBarRect();
    const int32_t d = movieDuration();
    return KXMapValueToRange(static_cast<float>(frame - firstFrame()), 0.0f, static_cast<float>(d - 1),
                             bar.origin.x, bar.origin.x + bar.size.width, true, false);
}

int32_t KXScrubberView2::frameFromPixel(float x) const
{
    const int32_t first = firstFrame();
    const int32_t d = movieDuration();
    // Nothing to map onto: every pixel stands for the first frame (the map
    // would clamp into an empty range and answer the frame before it).
    if (d <= 0)
        return first;
    const LMRect bar = scrubberBarRect();
    const float local = KXMapValueToRange(x, bar.origin.x, bar.origin.x + bar.size.width, 0.0f,
                                          static_cast<float>(d - 1), true, true);
    return first + static_cast<int32_t>(local);
}

float KXScrubberView2::framesPerPixel() const
{
    const float width = scrubberBarRect().size.width;
    return width == 0.0f ? 0.0f : static_cast<float>(movieDuration()) / width;
}

int32_t KXScrubberView2::firstFrame() const
{
    return RKIsProjectOpen() ? KXTimelineNeighbour().monitorOffsetFromFirstClip() : 0;
}

int32_t KXScrubberView2::lastFrame() const { return frameFromPixel(LMMaxX(scrubberBarRect())); }

int32_t KXScrubberView2::movieDuration() const
{
    return mSavedMovieDuration != kNoSavedDuration ? mSavedMovieDuration : computeMovieDuration();
}

int32_t KXScrubberView2::computeMovieDuration()
{
    if (!RKIsProjectOpen())
        return 0;
    const _RKSelection* selection = RKGetCurrentSelection();
    if (selection && selection->firstSelectedItem) {
        if (selection->selType == kRKShelfSelection) {
            int64_t sum = 0;
            for (_RKListBaseItem* item = selection->firstSelectedItem; item; item = item->next)
                if (item->selected)
                    sum += RKGetClipPlaybackDuration(static_cast<_RKClip*>(item));
            return low32(sum);
        }
        if (selection->selType == kRKTimelineSelection)
            return low32(RKGetSelectionSpanFrames());
    }
    return RKGetMovieLength(true);
}

int32_t KXScrubberView2::computeVideoTrackDuration()
{
    return RKIsProjectOpen() ? RKGetClipListDuration(RKGetProject()->timelineClips) : 0;
}

bool KXScrubberView2::audioOnly()
{
    if (!RKIsProjectOpen())
        return true;
    return !RKIsSelectionValid(RKGetCurrentSelection()) && !RKGetProject()->timelineClips;
}

void KXScrubberView2::saveMovieDurationNow() { mSavedMovieDuration = computeMovieDuration(); }

void KXScrubberView2::clearSavedMovieDuration() { mSavedMovieDuration = kNoSavedDuration; }

// ---- Drawing ----

bool KXScrubberView2::isIncrementalMove() const { return (KXPlayHeadMgr::flags() & KXPlayHeadFlagIncremental) != 0; }

void KXScrubberView2::drawRect(LMRect rect) { drawPass(rect, inLiveResize()); }

void KXScrubberView2::drawPass(LMRect rect, bool liveResize)
{
    if (KXPlayHeadMgr::playHead() != mPlayHead) {
        setNeedsDisplay(true);
        mPlayHead = KXPlayHeadMgr::playHead();
    }
    saveMovieDurationNow();
    // The duration is cleared on every way out, a throwing core call
    // included, so that no stale value outlives the pass.
    struct ClearDuration {
        KXScrubberView2* view;
        ~ClearDuration() { view->clearSavedMovieDuration(); }
    } clearDuration{this};
    if (!liveResize && isIncrementalMove()) {
        rebuildCachedImageIfNeeded();
        drawCachedImage();
    } else {
        setCachedImage(nullptr);
        drawScrubberBarInRect(rect);
        drawSelectionInRect(rect, liveResize);
        if (liveResize)
            return;
        drawClipBoundaries(rect);
    }
    drawRulerInRect(rect);
    drawSelectionMarkersInRect(rect);
    drawPlayHeadInRect(rect);
    drawTimeCodeInRect(rect);
}

void KXScrubberView2::rebuildCachedImageIfNeeded()
{
    const LMRect bar = scrubberBarRect();
    if (mCachedImage && isIncrementalMove() && bar == mCachedRect)
        return;
    const LMRect b = bounds();
    LMRef<LMImage> cache = LMImage::imageWithSize(b.size);
    cache->lockFocus();
    drawScrubberBarInRect(b);
    drawSelectionInRect(b, false);
    drawClipBoundaries(b);
    cache->unlockFocus();
    setCachedImage(cache.get());
    setCachedRect(bar);
}

void KXScrubberView2::drawCachedImage()
{
    if (mCachedImage)
        mCachedImage->drawInRect(mCachedRect, mCachedRect, LMCompositeCopy, 1.0f);
}

bool KXScrubberView2::doesCachedImageContainRect(LMRect rect) const
{
    return mCachedImage && rect.origin.x >= mCachedRect.origin.x && rect.origin.y >= mCachedRect.origin.y &&
           LMMaxX(rect) <= LMMaxX(mCachedRect) && LMMaxY(rect) <= LMMaxY(mCachedRect);
}

void KXScrubberView2::drawScrubberBarInRect(LMRect rect)
{
    const LMRect bar = scrubberBarRect();
    if (!LMIntersectsRect(rect, bar))
        return;
    const LMRef<LMImage> end = themed("ScrubberBarLeft");
    const LMRef<LMImage> center = themed("ScrubberBarCenter");
    UserInterfaceUtil::drawHorzScaledWidgetInRect(bar, end.get(), center.get(), end.get(), nullptr,
                                                  LMCompositeSourceOver, 1.0f, true);
    if (!RKIsProjectOpen() || RKGetProject()->selection.selType == kRKShelfSelection)
        return;
    // The stretch where only audio runs.
    const int32_t video = computeVideoTrackDuration();
    if (video < lastFrame() || video == 0) {
        const float x = pixelFromFrame(video);
        const LMRect noVideo = LMMakeRect(x, bar.origin.y, LMMaxX(bar) - x, bar.size.height);
        const LMRef<LMImage> noVideoEnd = image("ScrubberBarNoVideoLeft");
        UserInterfaceUtil::drawHorzScaledWidgetInRect(noVideo, noVideoEnd.get(), image("ScrubberBarNoVideoCenter").get(),
                                                      noVideoEnd.get(), nullptr, LMCompositeSourceOver, 1.0f, true);
    }
}

void KXScrubberView2::drawFancyScrubberSelectionInRect(LMRect rect, float alpha)
{
    UserInterfaceUtil::drawHorzScaledWidgetInRect(rect, image("ScrubberBarSelectionLeft").get(),
                                                  image("ScrubberBarSelectionCenter").get(),
                                                  image("ScrubberBarSelectionRight").get(), nullptr,
                                                  LMCompositeSourceOver, alpha, true);
}

void KXScrubberView2::drawSelectionInRect(LMRect rect, bool liveResize)
{
    if (liveResize)
        return;
    const LMRect band = selectionRect();
    if (band.size.width > 0 && LMIntersectsRect(rect, band))
        drawFancyScrubberSelectionInRect(band, 1.0f);
}

std::vector<KXScrubberView2::Boundary> KXScrubberView2::clipBoundaries() const
{
    std::vector<Boundary> boundaries;
    if (!RKIsProjectOpen())
        return boundaries;
    _RKProject* project = RKGetProject();
    const _RKClip* list = project->selection.selType == kRKShelfSelection ? project->shelfClips
                                                                           : project->timelineClips;
    const int32_t first = firstFrame();
    const int32_t last = lastFrame();
    // About three pixels; a boundary closer than that to the last one drawn
    // is skipped, and the next is measured from the one drawn.
    const float spacing = 3.0f * framesPerPixel();
    int64_t pos = 0;
    int64_t lastDrawn = 0;
    for (const _RKListBaseItem* item = list; item; item = item->next) {
        pos += RKGetClipPlaybackDuration(static_cast<const _RKClip*>(item));
        if (static_cast<float>(pos - lastDrawn) < spacing || pos <= first || pos >= last)
            continue;
        lastDrawn = pos;
        boundaries.push_back({static_cast<int32_t>(pos), mLeftFrame <= pos && pos <= mRightFrame});
    }
    return boundaries;
}

void KXScrubberView2::drawClipBoundaries(LMRect rect)
{
    const LMRect bar = scrubberBarRect();
    if (!LMIntersectsRect(rect, bar))
        return;
    const LMRef<LMImage> plain = themed("ScrubberClipBoundary");
    const LMRef<LMImage> selected = image("ScrubberClipBoundarySelected");
    for (const Boundary& boundary : clipBoundaries()) {
        const LMImage* picture = boundary.inRange ? selected.get() : plain.get();
        if (!picture)
            continue;
        const LMPoint origin{pixelFromFrame(boundary.frame) - 1.0f, bar.origin.y};
        if (LMIntersectsRect(LMRect{origin, picture->size()}, rect))
            picture->compositeToPoint(origin, LMCompositeSourceOver);
    }
}

void KXScrubberView2::drawSelectionMarkersInRect(LMRect rect)
{
    const LMRect strip = selectionMarkerRect();
    if (audioOnly() || !LMIntersectsRect(rect, strip))
        return;
    LMPoint mouse = mouseLocationInView();
    if (!RKSelectionHasFrameRange() && !LMPointInRect(mouse, bounds()))
        return;
    const LMRef<LMImage> left =
        isLeftMarkerSelected() ? themed("ScrubberSelectionMarkerLeftSelected") : image("ScrubberSelectionMarkerLeft");
    const LMRef<LMImage> right = isRightMarkerSelected() ? themed("ScrubberSelectionMarkerRightSelected")
                                                         : image("ScrubberSelectionMarkerRight");
    if (left) {
        const LMRect r = LMIntegralRect(LMMakeRect(pixelFromFrame(mLeftFrame) - left->size().width + 1.0f,
                                                   strip.origin.y, left->size().width, strip.size.height));
        if (LMIntersectsRect(r, rect))
            left->compositeToPoint(r.origin, LMCompositeSourceOver);
    }
    if (right) {
        const LMRect r = LMIntegralRect(
            LMMakeRect(pixelFromFrame(mRightFrame) - 1.0f, strip.origin.y, right->size().width, strip.size.height));
        if (LMIntersectsRect(r, rect))
            right->compositeToPoint(r.origin, LMCompositeSourceOver);
    }
}

void KXScrubberView2::drawPlayHeadInRect(LMRect rect)
{
    const LMRect head = playHeadRectForLocation(KXPlayHeadMgr::playHead());
    if (!LMIntersectsRect(head, rect))
        return;
    const LMRef<LMImage> picture = mIsMouseDownInScrubber ? themed("PlayHeadSelected") : image("PlayHead");
    if (picture)
        picture->compositeToPoint(head.origin, LMCompositeSourceOver);
}

void KXScrubberView2::drawTimeCodeInRect(LMRect rect)
{
    const LMRect bar = scrubberBarRect();
    if (!LMIntersectsRect(rect, bar))
        return;
    LMGraphicsContext::saveGraphicsState();
    LMRectClip(LMMakeRect(bar.origin.x, bar.origin.y + 1.0f, bar.size.width, bar.size.height - 3.0f));
    int32_t frames = KXPlayHeadMgr::playHead();
    if (RKIsProjectOpen() && RKGetProject()->selection.selType == kRKShelfSelection) {
        _RKProject* project = RKGetProject();
        frames -= low32(RKGetClipStartFrame(project->shelfClips,
                                            static_cast<_RKClip*>(project->selection.firstSelectedItem), 0));
        frames = std::max(frames, 0);
    }
    const LMRef<LMColor> background = LMColor::colorWithDeviceRed(1.0f, 1.0f, 1.0f, 0.6f);
    KXTimeCodeDisplay::drawForFrames(frames, this, kTimeCodePointSize, bar,
                                     playHeadRectForLocation(KXPlayHeadMgr::playHead()), background.get());
    LMGraphicsContext::restoreGraphicsState();
}

void KXScrubberView2::playHeadWasChangedBySender(LMObject*)
{
    mPlayHead = KXPlayHeadMgr::playHead();
    if (!isIncrementalMove()) {
        setNeedsDisplay(true);
        return;
    }
    const LMRect bar = scrubberBarRect();
    const int32_t before = KXPlayHeadMgr::lastPlayHead();
    const LMRect oldHead = playHeadRectForLocation(before);
    const LMRect newHead = playHeadRectForLocation(mPlayHead);
    const LMRect oldCode = KXTimeCodeDisplay::rectForFrames(before, this, kTimeCodePointSize, bar, oldHead);
    const LMRect newCode = KXTimeCodeDisplay::rectForFrames(mPlayHead, this, kTimeCodePointSize, bar, newHead);
    const LMRect area = LMIntegralRect(LMUnionRect(LMUnionRect(oldHead, newHead), LMUnionRect(oldCode, newCode)));
    if (KXMainWindowNeighbours().monitorIsPlaying() || !window())
        setNeedsDisplayInRect(area);
    else
        displayRect(area);
}

void KXScrubberView2::viewFrameDidChange(LMNotification*)
{
    if (mTrackingTag != 0)
        removeTrackingRect(mTrackingTag);
    mTrackingTag = addTrackingRect(bounds(), this, nullptr, false);
}

void KXScrubberView2::mouseEntered(LMEvent*) { setNeedsDisplay(true); }

void KXScrubberView2::mouseExited(LMEvent*) { setNeedsDisplay(true); }

void KXScrubberView2::viewDidEndLiveResize()
{
    setNeedsDisplay(true);
    LMView::viewDidEndLiveResize();
}

void KXScrubberView2::themeDidChange(LMNotification*) { setCachedImage(nullptr); }

// ---- Interaction ----

bool KXScrubberView2::firstResponderIsSelf() const { return window() && window()->firstResponder() == this; }

bool KXScrubberView2::isPlayHeadSelected() const { return firstResponderIsSelf(); }

bool KXScrubberView2::isLeftMarkerSelected() const
{
    return firstResponderIsSelf() && mLeftFrame == KXPlayHeadMgr::playHead() && mLeftFrame != mRightFrame;
}

bool KXScrubberView2::isRightMarkerSelected() const
{
    return firstResponderIsSelf() && mRightFrame == KXPlayHeadMgr::playHead() && mRightFrame != mLeftFrame;
}

LMTrackingEventSource& KXScrubberView2::trackingEvents() const
{
    return mTrackingEvents ? *mTrackingEvents : LMCurrentTrackingEvents();
}

LMRef<LMEvent> KXScrubberView2::nextDragOrUp()
{
    // Nil when no event came within the time-out: the press then ends as
    // at a release where the pointer was last seen.
    return trackingEvents().nextEventMatchingMask(kDragOrUpMask, mTrackingTimeout);
}

LMPoint KXScrubberView2::mouseLocationInView() const
{
    LMWindow* w = window();
    if (!w)
        return LMPoint{-1.0f, -1.0f};
    return convertPointFromView(w->convertScreenToBase(LMEvent::mouseLocation()), nullptr);
}

void KXScrubberView2::mouseDown(LMEvent* event)
{
    if (window() && window()->firstResponder() != this)
        window()->makeFirstResponder(this);
    RenderHold hold;
    const LMPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    if (event->modifierFlags() & LMShiftKeyMask) {
        if (!audioOnly())
            mouseDownInSelectionMarkers(event);
        return;
    }
    if (LMPointInRect(p, selectionMarkerRect()) && !audioOnly())
        mouseDownInSelectionMarkers(event);
    else
        mouseDownInScrubberBar(event);
}

bool KXScrubberView2::mouseDownInScrubberBar(LMEvent* event)
{
    mIsMouseDownInScrubber = true;
    MonitorHold monitor(this, false);
    LMPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    while (mIsMouseDownInScrubber) {
        KXPlayHeadMgr::setPlayHead(frameFromPixel(p.x), this, KXPlayHeadFlagIncremental);
        const LMRef<LMEvent> next = nextDragOrUp();
        if (!next || next->type() == LMLeftMouseUp)
            mIsMouseDownInScrubber = false;
        else
            p = convertPointFromView(next->locationInWindow(), nullptr);
    }
    setNeedsDisplayInRect(playHeadRectForLocation(KXPlayHeadMgr::playHead()));
    return true;
}

bool KXScrubberView2::selectionMarkerInitialMouseDown(LMEvent* event, LMPoint* point)
{
    if (mLeftFrame != firstFrame() || mRightFrame != mLeftFrame)
        return true;
    const int32_t f = frameFromPixel(point->x);
    if (event->modifierFlags() & LMShiftKeyMask) {
        const int32_t head = KXPlayHeadMgr::playHead();
        changeLeftFrame(KXMinInt(head, f));
        changeRightFrame(KXMaxInt(head, f));
        KXPlayHeadMgr::setPlayHead(f, this);
        return true;
    }
    KXPlayHeadMgr::setPlayHead(f, this);
    const LMRef<LMEvent> next = nextDragOrUp();
    if (!next || next->type() == LMLeftMouseUp)
        return false;
    *point = convertPointFromView(next->locationInWindow(), nullptr);
    const float reach = widthOf(image("ScrubberSelectionMarkerRight").get()) + 4.0f;
    if (std::abs(point->x - scrubberBarRect().origin.x) > reach)
        changeLeftFrame(f);
    changeRightFrame(f);
    return true;
}

bool KXScrubberView2::mouseDownInSelectionMarkers(LMEvent* event)
{
    MonitorHold monitor(this, true);
    LMPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    if (selectionMarkerInitialMouseDown(event, &p)) {
        bool draggingLeft = std::abs(pixelFromFrame(mLeftFrame) - p.x) < std::abs(pixelFromFrame(mRightFrame) - p.x);
        if (!gScrubberNeighbours.deselectAudioTracks)
            missingScrubberNeighbour("deselectAudioTracks");
        gScrubberNeighbours.deselectAudioTracks();
        for (;;) {
            const int32_t f = frameFromPixel(p.x);
            if (draggingLeft && f > mRightFrame) {
                changeLeftFrame(mRightFrame);
                draggingLeft = false;
            } else if (!draggingLeft && f < mLeftFrame) {
                changeRightFrame(mLeftFrame);
                draggingLeft = true;
            }
            if (draggingLeft)
                changeLeftFrame(f);
            else
                changeRightFrame(f);
            KXPlayHeadMgr::setPlayHead(f, this);
            const LMRef<LMEvent> next = nextDragOrUp();
            KXNotifications::notifySelectionChanged(nullptr);
            if (!next || next->type() == LMLeftMouseUp)
                break;
            p = convertPointFromView(next->locationInWindow(), nullptr);
        }
    }
    if (!gScrubberNeighbours.setEffectsApplyEnabled)
        missingScrubberNeighbour("setEffectsApplyEnabled");
    gScrubberNeighbours.setEffectsApplyEnabled(KXMainWindowNeighbours().canApplyEffectsToSelection());
    return true;
}

void KXScrubberView2::keyDown(LMEvent* event)
{
    if (event->firstCharacterIgnoringModifiers() == LMDeleteCharacter) {
        if (RKIsProjectOpen() && RKGetCurrentSelection())
            clear(this);
        return;
    }
    LMView::keyDown(event);
}

void KXScrubberView2::moveInDirection(char16_t key, int32_t frames)
{
    if (key != LMLeftArrowFunctionKey && key != LMRightArrowFunctionKey)
        return;
    const bool left = key == LMLeftArrowFunctionKey;
    if (isLeftMarkerSelected()) {
        if (left)
            changeLeftFrame(std::max(mLeftFrame - frames, 0));
        else
            changeLeftFrame(std::min(mLeftFrame + frames, mRightFrame));
    } else if (isRightMarkerSelected()) {
        if (left)
            changeRightFrame(std::max(mRightFrame - frames, mLeftFrame));
        else
            changeRightFrame(mRightFrame + frames);
    }
    const int32_t head = KXPlayHeadMgr::playHead();
    KXPlayHeadMgr::setPlayHead(left ? std::max(head - frames, firstFrame()) : std::min(head + frames, lastFrame()),
                               nullptr);
}

void KXScrubberView2::changeLeftFrame(int32_t frame)
{
    setLeftFrame(frame);
    updateProjectSelection();
}

void KXScrubberView2::changeRightFrame(int32_t frame)
{
    const _RKSelection* selection = RKIsProjectOpen() ? RKGetCurrentSelection() : nullptr;
    if (!selection || (selection->selType != kRKTimelineSelection && selection->selType != kRKShelfSelection))
        frame = std::min(frame, computeVideoTrackDuration());
    setRightFrame(frame);
    updateProjectSelection();
}

void KXScrubberView2::updateProjectSelection()
{
    if (!RKIsProjectOpen())
        return;
    _RKFrameSelection& frames = RKGetProject()->selection.frameSel;
    if (movieDuration() == 0 || mLeftFrame == mRightFrame)
        RKClearFrameSelection(&frames);
    else
        RKSetFrameSelection(&frames, mLeftFrame, mRightFrame);
    RKGetCurrentSelection();
    KXNotifications::notifyFrameSelectionChanged(this);
}

void KXScrubberView2::resetSelection()
{
    const int32_t first = firstFrame();
    setLeftFrame(first);
    setRightFrame(first);
    updateProjectSelection();
    setNeedsDisplay(true);
}

void KXScrubberView2::selectAll(LMObject*)
{
    changeLeftFrame(firstFrame());
    changeRightFrame(lastFrame());
    setCachedImage(nullptr);
    setNeedsDisplay(true);
}

bool KXScrubberView2::croppable() const
{
    return 0 <= mLeftFrame && mLeftFrame < mRightFrame && mRightFrame - mLeftFrame < movieDuration();
}

void KXScrubberView2::cut(LMObject*)
{
    performEdit(0);
    resetSelection();
}

void KXScrubberView2::paste(LMObject*) { performEdit(1); }

void KXScrubberView2::clear(LMObject*)
{
    performEdit(2);
    resetSelection();
}

void KXScrubberView2::performEdit(int32_t code)
{
    if (code < 0 || code > 2 || !RKIsProjectOpen())
        return;
    const bool shelfHadSelection = RKCountSelectedListItems(RKGetProject()->shelfClips) > 0;
    // The views are brought up to date whatever the edit did, also when the
    // core refused it halfway: its failure goes on to the caller after.
    const auto refresh = [shelfHadSelection] {
        if (!gScrubberNeighbours.updateForEdit)
            missingScrubberNeighbour("updateForEdit");
        gScrubberNeighbours.updateForEdit(shelfHadSelection);
        KXMainWindowNeighbours().updateMainMovie();
    };
    try {
        switch (code) {
        case 0:
            RKCutSelection();
            break;
        case 2:
            RKClearSelectedClips();
            break;
        default: {
            if (!gScrubberNeighbours.pasteTarget)
                missingScrubberNeighbour("pasteTarget");
            LMResponder* target = gScrubberNeighbours.pasteTarget(RKIsShelfSelection());
            if (!target || !target->tryToPerform(&LMPasteAction, this))
                LMBeep();
            break;
        }
        }
    } catch (const RKException&) {
        refresh();
        throw;
    }
    refresh();
}

LMResponder::ActionHandler KXScrubberView2::handlerForAction(LMSelector action)
{
    if (action == &LMCutAction)
        return [this](LMObject* sender) { cut(sender); };
    if (action == &LMPasteAction)
        return [this](LMObject* sender) { paste(sender); };
    if (action == &LMDeleteAction)
        return [this](LMObject* sender) { clear(sender); };
    if (action == &LMSelectAllAction)
        return [this](LMObject* sender) { selectAll(sender); };
    return LMView::handlerForAction(action);
}

bool KXScrubberView2::validateMenuItem(LMMenuItem* item) { return KXMenuValidator::validateMenuItem(item); }

void KXScrubberView2::frameSelectionChanged(LMNotification* notification)
{
    if (notification && notification->object() == this)
        return;
    if (RKIsProjectOpen() && RKGetProject()->selection.frameSel.isValid) {
        const _RKFrameSelection& frames = RKGetProject()->selection.frameSel;
        setLeftFrame(frames.startFrame);
        setRightFrame(frames.endFrame);
    } else {
        setLeftFrame(firstFrame());
        setRightFrame(firstFrame());
    }
}

void KXScrubberView2::clipSelectionChanged(LMNotification*) { clipChanged(); }

void KXScrubberView2::clipChanged()
{
    setCachedImage(nullptr);
    const _RKSelection* selection = RKIsProjectOpen() ? RKGetCurrentSelection() : nullptr;
    if (!selection) {
        resetSelection();
    } else if (selection->selType == kRKShelfSelection) {
        resetSelection();
        changeLeftFrame(firstFrame());
        changeRightFrame(firstFrame());
    } else if (!RKSelectionHasFrameRange()) {
        resetSelection();
    } else if (selection->selType == kRKTimelineSelection && RKCountSelectedListItems(RKGetProject()->timelineClips)) {
        _RKClip* firstClip = nullptr;
        _RKClip* lastClip = nullptr;
        RKGetSelectedClipRun(&firstClip, &lastClip);
        _RKClip* list = RKGetProject()->timelineClips;
        const int64_t a = RKGetClipStartFrame(list, firstClip, 0);
        const int64_t b = RKGetClipStartFrame(list, lastClip, 0) + RKGetClipPlaybackDuration(lastClip);
        const int64_t s = selection->frameSel.startFrame;
        const int64_t e = selection->frameSel.endFrame;
        if ((s < a && e <= a) || (s >= b && e > b)) {
            resetSelection();
        } else {
            changeLeftFrame(low32(std::max(s, a)));
            changeRightFrame(low32(std::min(e, b)));
        }
    }
    setNeedsDisplay(true);
}
