/*
 * Lets the user set the start and end framing of a still's pan and zoom move, and plays the move
 * as a preview. awakeFromLayout must come first, as it supplies the controls;
 * applicationDidFinishLaunching then loads the saved framings. mWhichEnd picks the framing that
 * getZoom, getOffset and setEditedFraming work on, and the controls and the mouse edit through it.
 * While mAnimating is set, timer ticks supply the framing that drawRect uses instead. Edits stop a
 * running preview, and most of them store the result in the preferences.
 */
#include "photos/KXStillPreview.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKPreferences.h"
#include "core/RKProject.h"
#include "media/KXVideoUtils.h"
#include "photos/KXPansweepStartEndSwitchView.h"
#include "photos/KXPickwellView.h"
#include "photos/PQPhoto.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMCursor.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/runloop/LMTimer.h"
#include "shell/StringUtil.h"
#include "shell/KXDurationFields.h"
#include "shell/KXKeyboardUtil.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/KXAppController.h"
#include "shell/PlayControlView.h"
#include "timeline/KXPlayHeadMgr.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

KXStillPreview* gSharedStillPreview = nullptr;


} // namespace

void KXTracePhotos(const char* format, ...)
{
    // The environment is read once, at the first call. The variable only has to exist; its value
    // is not looked at.
    static const bool on = std::getenv("TORVEL_TRACE_PHOTOS") != nullptr;
    if (!on)
        return;
    std::va_list args;
    va_start(args, format);
    std::fputs("Torvel: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

KXStillPreview::KXStillPreview(LMRect frame) : LMView(frame) {}

// The timer and the observers call back through a bare pointer to this view, so both have to be
// gone before it is.
KXStillPreview::~KXStillPreview()
{
    stopAnimation();
    LMNotificationCenter::defaultCenter().removeObserver(this);
    if (gSharedStillPreview == this)
        gSharedStillPreview = nullptr;
}

KXStillPreview* KXStillPreview::sharedInstance() { return gSharedStillPreview; }

void KXStillPreview::awakeFromLayout(const KXStillPreviewControls& controls, KXPickwellView* browser)
{
    mControls = controls;
    mBrowser = browser;
    setPhotoObject(SourceKind::None, nullptr, nullptr);
    setCurrImageThumbPath({});
    LMNotificationCenter& centre = LMNotificationCenter::defaultCenter();
    centre.addObserver(this, [this](LMNotification* n) { clipChanged(n); },
                       KXVideoClipCellSelectionStateDidChangeNotification);
    centre.addObserver(this, [this](LMNotification* n) { clipChanged(n); }, RKListChangedNotification);
    centre.addObserver(this, [this](LMNotification*) { stopAnimation(); },
                       KXMovieViewBeganPlayingNotification);
    centre.addObserver(this, [this](LMNotification*) { adjustFrame(); },
                       KXVideoStandardDidChangeNotification);
    // Set here and not in the constructor, so sharedInstance gives null until the controls are
    // connected.
    gSharedStillPreview = this;
}

void KXStillPreview::applicationDidFinishLaunching()
{
    mApplicationDidFinishLaunching = true;
    adjustFrame();
    const float d = KXPreferences::defaultPanZoomDuration();
    mDragDelta = LMZeroPoint;
    mZoomStart = KXPreferences::panZoomStartZoom();
    mZoomEnd = KXPreferences::panZoomEndZoom();
    mOffsetStart = LMMakePoint(KXPreferences::panZoomOffsetStartX(), KXPreferences::panZoomOffsetStartY());
    mOffsetEnd = LMMakePoint(KXPreferences::panZoomOffsetEndX(), KXPreferences::panZoomOffsetEndY());
    // A saved duration of zero is shown as 5 seconds.
    mControls.durationText->setFloatValue(d == 0.0f ? 5.0f : d);
    mDurationDelegate = LMMake<KXDurationFormatterDelegate>(0.1f, 60.0f, mControls.durationSlider, d);
    mControls.durationText->setDelegate(mDurationDelegate.get());
    mControls.durationSlider->setMaxValue(30.0);
    mZoomDelegate = LMMake<KXDurationFormatterDelegate>(float(mControls.zoomSlider->minValue()),
                                                        float(mControls.zoomSlider->maxValue()),
                                                        mControls.zoomSlider, KXPreferences::panZoomStartZoom(),
                                                        StringUtil::userDecimalSeparator());
    mControls.zoomText->setDelegate(mZoomDelegate.get());
    mControls.zoomText->setFloatValue(mZoomStart);
    mControls.zoomSlider->setFloatValue(mZoomStart);
    const bool on = KXPreferences::shouldEnablePansweep();
    mControls.pansweepCheckBox->setState(on ? 1 : 0);
    // Must follow the loading of the framings: turning pan and zoom off sets both zooms to 1,
    // which a later load would undo.
    setPansweepState(on);
    if (mBrowser)
        pickwellImageSelected(mBrowser);
}

// 0 means the start framing and any other value the end. setEditedFraming makes the same test, so
// reads and writes reach the same end.
float KXStillPreview::getZoom() const { return mWhichEnd == 0 ? mZoomStart : mZoomEnd; }
LMPoint KXStillPreview::getOffset() const { return mWhichEnd == 0 ? mOffsetStart : mOffsetEnd; }

void KXStillPreview::setEditedFraming(float zoom, LMPoint offset)
{
    (mWhichEnd == 0 ? mZoomStart : mZoomEnd) = zoom;
    (mWhichEnd == 0 ? mOffsetStart : mOffsetEnd) = offset;
}

void KXStillPreview::setFramings(const KXStillFraming& start, const KXStillFraming& end)
{
    mZoomStart = start.zoom;
    mOffsetStart = start.offset;
    mZoomEnd = end.zoom;
    mOffsetEnd = end.offset;
}

// The check box itself holds the on/off state; before the controls are connected this answers
// false.
bool KXStillPreview::pansweepOn() const { return mControls.pansweepCheckBox && mControls.pansweepCheckBox->state() == 1; }

void KXStillPreview::showZoomInControls()
{
    mControls.zoomSlider->setFloatValue(getZoom());
    mControls.zoomText->setFloatValue(getZoom());
}

void KXStillPreview::zoom(LMObject* sender)
{
    auto* control = LMCast<LMControl>(sender);
    if (!control)
        return;
    float z = control->floatValue();
    if (sender == mControls.zoomText) {
        // Typed with "." or the locale's decimal separator; text that is no
        // number leaves the zoom as it was.
        const LMRef<LMString> typed = control->stringValue();
        if (!typed || !KXZoomFromText(typed->utf8(), StringUtil::userDecimalSeparator(), &z))
            z = getZoom();
    }
    stopAnimation();
    const float z0 = getZoom();
    // Logged as a whole number of hundredths: a zoom of 1.158 is written as 116.
    KXTracePhotos("zoom set to %ld hundredths", std::lround(double(z) * 100.0));
    if (z != z0) {
        // The correction needs both the old zoom and the old offset, since it acts only when
        // zooming out. The offset is therefore worked out before either is replaced.
        setEditedFraming(z, KXOffsetAfterZoom(bounds(), z0, z, getOffset()));
        setNeedsDisplay(true);
    }
    // Only the other control is written to, so the one the user is working is not disturbed.
    if (sender != mControls.zoomSlider)
        mControls.zoomSlider->setFloatValue(z);
    if (sender != mControls.zoomText)
        mControls.zoomText->setFloatValue(z);
    saveSettingsInPrefs();
    refreshMovieView();
}

// The sender's tag names the end to edit, 0 for the start; a sender that is no view counts as 0.
void KXStillPreview::setWhich(LMObject* sender)
{
    auto* view = LMCast<LMView>(sender);
    const int32_t t = view ? view->tag() : 0;
    stopAnimation();
    // With Option held, the framing being left is copied onto the one being entered. This has to
    // happen before mWhichEnd changes, or the copy would go the other way.
    if (t != mWhichEnd && KXKeyboardUtil::isOptionKeyDown())
        duplicateCurrentEndToOther();
    mWhichEnd = t;
    KXTracePhotos("editing the %s framing", t == 0 ? "start" : "end");
    showZoomInControls();
    setNeedsDisplay(true);
}

// Changes the edited end and the switch together, but neither redraws nor updates the zoom
// controls; a caller that needs this does it itself.
void KXStillPreview::setEnd(int32_t which)
{
    mWhichEnd = which;
    mControls.startFinishSwitch->selectCellWithTag(which);
}

void KXStillPreview::duplicateCurrentEndToOther()
{
    if (mWhichEnd == 0) {
        mZoomEnd = mZoomStart;
        mOffsetEnd = mOffsetStart;
    } else {
        mZoomStart = mZoomEnd;
        mOffsetStart = mOffsetEnd;
    }
}

void KXStillPreview::setDuration(LMObject* sender)
{
    const bool field = sender == mControls.durationText;
    // The field is rewritten before floatValue is read below, so d comes from the rewritten field.
    if (field)
        mControls.durationText->setFloatValueAsSecondsAndFrames(mControls.durationText->superFloatValue());
    auto* control = LMCast<LMControl>(sender);
    float d = control ? control->floatValue() : mDurationInSeconds;
    // A typed zero falls back to the saved duration. A sender that is no control keeps the current
    // one.
    if (field && d == 0.0f) {
        d = KXPreferences::defaultPanZoomDuration();
        mControls.durationText->setFloatValue(d);
    }
    stopAnimation();
    if (field)
        mControls.durationSlider->setFloatValue(d);
    else
        mControls.durationText->setFloatValue(d);
    mDurationInSeconds = d;
    saveSettingsInPrefs();
    LMEvent* event = LMApplication::sharedApplication().currentEvent();
    // A slider being dragged can send many changes, so the preview waits for the mouse to be let
    // go; a value from the field starts it at once.
    if (field || (event && event->type() == LMLeftMouseUp))
        previewPanAndZoom(nullptr);
    refreshMovieView();
}

void KXStillPreview::setDefaultDuration(float seconds)
{
    mControls.durationSlider->setFloatValue(seconds);
    mControls.durationText->setFloatValue(seconds);
    mDurationInSeconds = seconds;
}

void KXStillPreview::reverse(LMObject*)
{
    // Zoom and offset are swapped together: zooms 1.2 and 1.5 become 1.5 and 1.2, and each offset
    // stays with its zoom.
    std::swap(mZoomStart, mZoomEnd);
    std::swap(mOffsetStart, mOffsetEnd);
    setEnd(0);
    stopAnimation();
    saveSettingsInPrefs();
    previewPanAndZoom(nullptr);
}

void KXStillPreview::setPansweepState(bool on)
{
    mControls.pansweepCheckBox->setEnabled(true);
    if (!on) {
        if (mAnimating || mWhichEnd != 0) {
            stopAnimation();
            setNeedsDisplay(true);
        }
        setEnd(0);
        // Only the zooms are reset. The offsets stay, and togglePansweep relies on them when the
        // move is turned on again.
        mZoomStart = mZoomEnd = 1.0f;
        mControls.zoomSlider->setFloatValue(1.0f);
        mControls.zoomText->setFloatValue(1.0f);
    }
    mControls.startFinishSwitch->setEnabled(on);
    mControls.previewButton->setEnabled(on);
    mControls.reverseButton->setEnabled(on);
    mControls.pansweepCheckBox->setState(on ? 1 : 0);
}

void KXStillPreview::togglePansweep(LMObject*)
{
    // The check box has already taken its new state when this action runs, so it is read and not
    // inverted.
    const bool on = mControls.pansweepCheckBox->state() == 1;
    setPansweepState(on);
    if (on) {
        // Nearly equal ends make no visible move, so the whole standard move is put in. If only
        // the zooms are equal, as after switching off, the zooms alone are restored. The standard
        // offsets differ by 5 across, more than the 2 allowed here, so turning that move off and
        // on brings it back complete.
        if (std::fabs(mZoomStart - mZoomEnd) < 0.001f && std::fabs(mOffsetStart.x - mOffsetEnd.x) < 2.0f &&
            std::fabs(mOffsetStart.y - mOffsetEnd.y) < 2.0f) {
            setFramings(kKXStandardMoveStart, kKXStandardMoveEnd);
        } else if (mZoomStart == mZoomEnd) {
            mZoomStart = kKXStandardMoveStart.zoom;
            mZoomEnd = kKXStandardMoveEnd.zoom;
        }
        showZoomInControls();
    }
    // Saved after the framings are repaired, so the preferences hold the move that the preview
    // plays.
    saveSettingsInPrefs();
    if (on)
        previewPanAndZoom(this);
    else
        stopAnimation();
}

// Returns how long one frame lasts, not a rate: 25 frames a second give 0.04. The timer's interval
// and the animation's elapsed time both use it.
double KXStillPreview::frameRateInSeconds() const { return KXAnimationTickSeconds(RKMediaLayer().KXGetVideoFrameRate()); }

void KXStillPreview::previewPanAndZoom(LMObject*)
{
    if (!pansweepOn())
        return;
    if (mAnimating || mTimer) {
        stopAnimation();
        // The call repeats only once, because stopAnimation has cleared both the flag and the
        // timer.
        previewPanAndZoom(nullptr);
        return;
    }
    if (mSourceKind == SourceKind::None || !photosPaneSelected())
        return;
    mAnimating = true;
    // Remembered so that a zoom field which merely had the keys beforehand does not stop the
    // preview at its first tick.
    mZoomFieldHadKeysAtPreview = zoomFieldHasKeys();
    // Only the switch is moved here. mWhichEnd follows at the first tick, when endShown is 0 and
    // differs from it.
    mControls.startFinishSwitch->selectCellWithTag(0);
    // A zero duration would end the move at its first tick.
    if (mDurationInSeconds == 0.0f)
        setDefaultDuration(KXPreferences::defaultPanZoomDuration());
    mTimer = LMTimer::scheduledTimerWithTimeInterval(
        frameRateInSeconds(), [this](LMTimer*) { drawAnimationFrame(); }, true);
}

bool KXStillPreview::zoomFieldHasKeys() const
{
    LMWindow* window = mControls.zoomText ? mControls.zoomText->window() : nullptr;
    return window && window->firstResponder() == mControls.zoomText;
}

bool KXStillPreview::zoomFieldTakenDuringPreview() const
{
    if (!mControls.zoomText)
        return false;
    // An open editor counts even if the field had the keys at the start; keyboard focus alone
    // counts only when it came after the preview began.
    return mControls.zoomText->currentEditor() || (!mZoomFieldHadKeysAtPreview && zoomFieldHasKeys());
}

void KXStillPreview::drawAnimationFrame()
{
    // Going into the zoom field stops the preview where it is: its ticks
    // would set the field to the end they show, over what is being chosen
    // or typed there.
    if (mAnimating && zoomFieldTakenDuringPreview()) {
        // mWhichEnd stays at the end last shown, so a zoom typed now changes that framing.
        stopAnimation();
        KXTracePhotos("the preview of the move stopped for the zoom field");
        setNeedsDisplay(true);
        return;
    }
    // Progress comes from the number of ticks, not from a clock, so late timer calls slow the move
    // down but skip none of it. At 25 frames a second, a 5 second move ends at about tick 126.
    const KXAnimationTick tick =
        KXAnimationAt(mAnimationTicks, frameRateInSeconds(), mDurationInSeconds, startFraming(), endFraming());
    if (tick.finished || !mAnimating) {
        // Stopping first makes the next draw use the edited framing again, which setEnd(1) then
        // makes the end framing.
        stopAnimation();
        KXTracePhotos("the preview of the move ended");
        setEnd(1);
        showZoomInControls();
        setNeedsDisplay(true);
        return;
    }
    mMovingZoom = tick.moving.zoom;
    mMovingOffset = tick.moving.offset;
    // The switch and the zoom controls are touched only when the move crosses its middle, not at
    // each tick.
    if (tick.endShown != mWhichEnd) {
        mWhichEnd = tick.endShown;
        mControls.startFinishSwitch->selectCellWithTag(mWhichEnd);
        if (mControls.zoomSlider->floatValue() != getZoom())
            showZoomInControls();
    }
    // Counted up after use, so the first frame drawn is tick 0, exactly the start framing.
    ++mAnimationTicks;
    setNeedsDisplay(true);
}

// May be called when nothing runs. The timer is invalidated before its reference is dropped, and
// the tick count goes back to 0 so that the next preview starts over. mWhichEnd is left alone.
void KXStillPreview::stopAnimation()
{
    if (!mAnimating && !mTimer)
        return;
    if (mTimer)
        mTimer->invalidate();
    mAnimating = false;
    mTimer = nullptr;
    mAnimationTicks = 0;
}

// Stores both framings, the duration and the on/off state whichever of them changed. The values
// are all set before the two save calls, so that these include them.
void KXStillPreview::saveSettingsInPrefs()
{
    KXPreferences::setPanZoomStartZoom(mZoomStart);
    KXPreferences::setPanZoomEndZoom(mZoomEnd);
    KXPreferences::setPanZoomOffsetStartX(mOffsetStart.x);
    KXPreferences::setPanZoomOffsetStartY(mOffsetStart.y);
    KXPreferences::setPanZoomOffsetEndX(mOffsetEnd.x);
    KXPreferences::setPanZoomOffsetEndY(mOffsetEnd.y);
    KXPreferences::setDefaultPanZoomDuration(mDurationInSeconds);
    KXPreferences::setEnablePansweep(pansweepOn());
    RKSavePreferences(RKGetInterfaceStateRecord());
    LMUserDefaults::standardUserDefaults().synchronize();
}

void KXStillPreview::refreshMovieView()
{
    KXMainWindowServices& window = KXMainWindowNeighbours();
    _RKProject* project = RKGetProject();
    // The movie view is redrawn only during playback, and only when the play head is on a still or
    // filter clip whose rendering flag is set.
    if (!project || !window.monitorIsPlaying())
        return;
    int32_t offset = 0;
    _RKClip* clip = RKFindClipAtFrame(project->timelineClips, KXPlayHeadMgr::playHead(), &offset);
    if (clip && (clip->kind == kStillKind || clip->kind == kFilterClipKind) &&
        (clip->runtimeState.flags & kRenderingFlag))
        if (KXAppController* app = KXAppController::sharedInstance(); app && app->movieView())
            app->movieView()->setNeedsDisplay(true);
}

void KXStillPreview::adjustFrame()
{
    const LMRect f = frame();
    // An empty frame has no aspect ratio, and a height of 0 would be divided by below.
    if (f.size.width <= 0 || f.size.height <= 0)
        return;
    const double r = f.size.width / f.size.height;
    LMRect fitted = f;
    if (!KXVideoUtils::aspectRatiosAreSame(r, 16.0 / 9.0)) {
        fitted = RKMediaLayer().bestVideoRectWithinRect(f, false);
    } else {
        const double display = RKMediaLayer().getDisplayAspectRatio();
        if (display <= 0 || KXVideoUtils::aspectRatiosAreSame(display, 16.0 / 9.0))
            return;
        // The width is kept and the height follows the display. A 320 by 180 frame on a 4:3
        // display becomes 240 high and its origin moves down by 30, so its centre stays put.
        fitted.size.height = float(f.size.width / display);
        fitted.origin.y = f.origin.y - (fitted.size.height - f.size.height) * 0.5f;
    }
    // An empty result from the fitting leaves the present frame in place.
    if (fitted.size.width > 0 && fitted.size.height > 0) {
        setFrame(fitted);
        setNeedsDisplay(true);
    }
}

void KXStillPreview::drawRect(LMRect dirtyRect)
{
    // Black covers whatever the picture leaves free, and is all there is when no picture path is
    // set.
    LMColor::blackColor()->set();
    LMRectFill(dirtyRect);
    if (mCurrImageThumbPath.empty())
        return;
    const LMRect b = bounds();
    float z;
    LMPoint o;
    if (mAnimating) {
        z = mMovingZoom;
        o = mMovingOffset;
    } else {
        z = getZoom();
        o = getOffset();
        // A drag in progress is added only for drawing; the stored offset does not change until
        // the mouse is let go.
        o.x += mDragDelta.x;
        o.y += mDragDelta.y;
    }
    PQPhoto::drawImageFromPath(mCurrImageThumbPath, KXFramingImageRect(b, z, o), false, 1.0f);
}

// Runs its own event loop and returns only when the drag is over. A click without movement takes
// the same path and saves an unchanged offset.
void KXStillPreview::mouseDown(LMEvent* event)
{
    const LMPoint p0 = convertPointFromView(event->locationInWindow(), nullptr);
    // Noted before the preview is stopped, so that it can be started again after the drag.
    const bool wasAnimating = mAnimating;
    stopAnimation();
    // Kept for the whole drag, so that the cursor's push and pop match.
    const bool shown = mSourceKind != SourceKind::None;
    if (shown)
        KXStillPreview::closedHandCursor()->push();
    const float z = getZoom();
    LMPoint o = getOffset();
    // A picture lying wholly out of sight is brought back to the centre first, since otherwise
    // there would be nothing to take hold of.
    if (!LMIntersectsRect(KXFramingImageRect(bounds(), z, o), LMInsetRect(bounds(), -1, -1))) {
        o = LMZeroPoint;
        setEditedFraming(z, o);
    }
    KXDragShiftLock lock;
    lock.begin(p0);
    LMWindow* window = this->window();
    // Without a window the loop is skipped. A null event ends the drag just as letting go does.
    while (window) {
        LMRef<LMEvent> next = window->nextEventMatchingMask(LMLeftMouseUpMask | LMLeftMouseDraggedMask);
        if (!next || next->type() == LMLeftMouseUp)
            break;
        if (next->type() != LMLeftMouseDragged)
            continue;
        const LMPoint p = lock.follow(convertPointFromView(next->locationInWindow(), nullptr),
                                      (next->modifierFlags() & LMShiftKeyMask) != 0);
        // p0 and o stay fixed during the drag, so each delta is the full move so far. The previous
        // mDragDelta goes in as the one to keep when the new one would lose the picture.
        mDragDelta = KXDragDeltaKeepingSight(bounds(), z, o, LMMakePoint(p.x - p0.x, p.y - p0.y), mDragDelta);
        display();
    }
    if (shown)
        LMCursor::pop();
    // The drag becomes part of the offset: (10, 0) moved by (25, -5) is stored as (35, -5).
    // mDragDelta must then be zeroed, or drawRect would add the move twice.
    setEditedFraming(z, LMMakePoint(o.x + mDragDelta.x, o.y + mDragDelta.y));
    mDragDelta = LMZeroPoint;
    saveSettingsInPrefs();
    setNeedsDisplay(true);
    if (wasAnimating)
        previewPanAndZoom(nullptr);
}

namespace {

// A cursor drawn by a named picture, its hot spot at (8, 8); the framework's
// own shape when the picture is missing. Made once, kept for the process.
LMCursor* HandCursor(const char* name, LMCursor* fallback)
{
    LMRef<LMImage> image = LMImage::imageNamed(name);
    if (!image)
        return fallback;
    return new LMCursor(image.get(), LMMakePoint(8, 8));
}

} // namespace

LMCursor* KXStillPreview::openHandCursor()
{
    static LMCursor* const cursor = HandCursor("openHand", LMCursor::openHandCursor());
    return cursor;
}

LMCursor* KXStillPreview::closedHandCursor()
{
    static LMCursor* const cursor = HandCursor("closedHand", LMCursor::closedHandCursor());
    return cursor;
}

void KXStillPreview::resetCursorRects()
{
    // The open hand appears only when there is a picture to drag; mouseDown pushes the closed one
    // on top for the length of a drag.
    if (mSourceKind != SourceKind::None)
        addCursorRect(bounds(), KXStillPreview::openHandCursor());
}
