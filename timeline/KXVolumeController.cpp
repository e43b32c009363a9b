/*
 * Sets the volume of timeline clips from a small text field in percent and from a slider in a
 * pop-up panel, keeping the two in step. A press on the button opens the panel and, while the
 * mouse stays down, a repeating timer turns the same press into a slider drag. A drag is a
 * sequence: the press records one undo step, pauses the movie and begins the volume change on the
 * tracks, moves write volumes, and the release ends the change and resumes playback a little
 * earlier. The text field does the whole job in one action. A second timer fades the panel out
 * after the pointer leaves it.
 */
#include "timeline/KXVolumeController.h"

#include "timeline/KXMarkerCell.h"
#include "timeline/KXMarkerOverlay.h"
#include "timeline/KXMovieView.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineAudioTrack.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/foundation/LMValue.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMImage.h"
#include "shell/DateTimeUtil.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"
#include "shell/UserInterfaceUtil.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kVolumeButtonSize = 22.0f;
constexpr float kVolumeLabelWidth = 48.0f;
constexpr float kVolumeFieldWidth = 40.0f;
constexpr float kVolumeFieldHeight = 18.0f;
constexpr float kVolumeSliderWidth = 22.0f;
constexpr float kVolumeSliderHeight = 110.0f;
constexpr float kVolumeBoxMargin = 4.0f;

// Hands the cell array of the video, voice and music tracks in turn to the operation, skipping a
// missing track and doing nothing without a timeline. The array pointer is only borrowed for the
// length of the call, so the operation must not keep it.
template <typename Operation>
void forEachVolumeTrack(KXTimelineView* view, Operation operation)
{
    if (!view)
        return;
    for (DynamicTrack* track : {static_cast<DynamicTrack*>(view->videoTrack()), static_cast<DynamicTrack*>(view->voiceTrack()),
                                static_cast<DynamicTrack*>(view->musicTrack())})
        if (track)
            operation(track->cells().get());
}

// There may be no current event, for instance when a timer drives the change; that counts as shift
// not held.
bool shiftHeldForVolume()
{
    const LMEvent* event = LMApplication::sharedApplication().currentEvent();
    return event && (event->modifierFlags() & LMShiftKeyMask) != 0;
}

} // namespace

// The style argument is ignored: the panel is borderless whatever mask the caller passes.
KXVolumeWindow::KXVolumeWindow(LMRect contentRect, uint32_t) : LMPanel(contentRect, LMBorderlessWindowMask) {}

// Resizes the window to fit its content box and leaves its origin alone, so the box must be set
// before this is called.
void KXVolumeWindow::awakeFromLayout()
{
    if (!mContentBox)
        return;
    const LMRect content = mContentBox->frame();
    const LMRect needed = frameRectForContentRect(LMMakeRect(0, 0, content.size.width, content.size.height));
    LMRect frame = this->frame();
    frame.size = needed.size;
    setFrame(frame, true);
}

// The action goes out on the press and not on the release. showVolumeWindow therefore still finds
// the mouse button down and can carry the same press on into a slider drag.
void KXVolumeButton::mouseDown(LMEvent*)
{
    if (isEnabled())
        sendAction();
}

KXVolumeController::KXVolumeController() = default;

// The action handlers capture a bare pointer to the controller, and the tracking rectangle and the
// delegates name it too, so they are all detached here before it goes.
KXVolumeController::~KXVolumeController()
{
    // The controls may outlive the controller in their window.
    if (mVolumeButton)
        mVolumeButton->setActionHandler(nullptr);
    if (mVolumeSlider) {
        mVolumeSlider->setActionHandler(nullptr);
        mVolumeSlider->setDelegate(nullptr);
    }
    if (mVolumeTextField) {
        mVolumeTextField->setActionHandler(nullptr);
        mVolumeTextField->setDelegate(nullptr);
    }
    if (mVolumeWindow)
        mVolumeWindow->orderOut(nullptr);
    setMouseTrackingTimer(nullptr);
    setFadeOutTimerWithStartTime(nullptr, 0.0, 0.0);
    if (mVolumeBox && mTrackingTag)
        mVolumeBox->removeTrackingRect(mTrackingTag);
}

// Builds the row of button, label and percent field in the parent, and the slider in its own
// floating panel. With a null parent the row is built but placed in no view. The two
// awakeFromLayout calls come last because they need the finished button and boxes.
void KXVolumeController::makeControlsInView(LMView* parent, LMPoint origin)
{
    mVolumeButton = LMMake<KXVolumeButton>(LMMakeRect(origin.x, origin.y, kVolumeButtonSize, kVolumeButtonSize));
    mVolumeButton->setBordered(false);
    mVolumeLabelField = LMTextField::labelWithString(StringUtil::localizedString("ClipVolume_Label")->utf8(),
                                                     LMMakeRect(origin.x + kVolumeButtonSize + 2.0f, origin.y + 2.0f,
                                                                kVolumeLabelWidth, kVolumeFieldHeight));
    // With an origin x of 0 the label covers 24 to 72 and the field starts at 22 + 4 + 48 = 74.
    // The background image starts at 73 and is 42 wide, one unit beyond the field on either side.
    const float fieldX = origin.x + kVolumeButtonSize + 4.0f + kVolumeLabelWidth;
    mVolumeTextBackgroundImage =
        LMMake<LMImageView>(LMMakeRect(fieldX - 1.0f, origin.y + 1.0f, kVolumeFieldWidth + 2.0f, kVolumeFieldHeight + 2.0f));
    mVolumeTextField = LMMake<LMTextField>(LMMakeRect(fieldX, origin.y + 2.0f, kVolumeFieldWidth, kVolumeFieldHeight));
    // The formatter refuses what is not a number; the range is clamped when
    // the value arrives.
    auto formatter = LMMake<LMNumberFormatter>();
    formatter->setFormat("0");
    mVolumeTextField->setFormatter(formatter.get());
    mVolumeTextField->setAlignment(LMRightTextAlignment);
    mVolumeTextField->setDelegate(this);
    mVolumeTextField->setFloatValue(100.0f);
    if (parent) {
        parent->addSubview(mVolumeButton.get());
        parent->addSubview(mVolumeLabelField.get());
        parent->addSubview(mVolumeTextBackgroundImage.get());
        parent->addSubview(mVolumeTextField.get());
    }

    // The margin counts on both sides: 22 + 8 = 30 wide and 110 + 8 = 118 high.
    const LMRect boxFrame = LMMakeRect(0, 0, kVolumeSliderWidth + 2 * kVolumeBoxMargin, kVolumeSliderHeight + 2 * kVolumeBoxMargin);
    mVolumeWindow = LMMake<KXVolumeWindow>(boxFrame, LMBorderlessWindowMask);
    mVolumeWindow->setLevel(LMFloatingWindowLevel);
    mVolumeBox = LMMake<LMBox>(boxFrame);
    mVolumeSlider = LMMake<MouseEventSlider>(LMMakeRect(kVolumeBoxMargin, kVolumeBoxMargin, kVolumeSliderWidth, kVolumeSliderHeight));
    mVolumeSlider->setMinValue(0.0);
    mVolumeSlider->setMaxValue(kMaxVolume);
    // The slider works in factors and the text field in percent, so 1.0 here matches the 100 set
    // in the field above.
    mVolumeSlider->setDoubleValue(1.0);
    mVolumeSlider->setContinuous(true);
    mVolumeSlider->setDelegate(this);
    mVolumeBox->addSubview(mVolumeSlider.get());
    mVolumeWindow->setContentView(mVolumeBox.get());
    mVolumeWindow->setContentBox(mVolumeBox.get());

    mVolumeButton->setActionHandler([this](LMObject* sender) { showVolumeWindow(sender); });
    mVolumeSlider->setActionHandler([this](LMObject* sender) { volumeSliderChanged(sender); });
    mVolumeTextField->setActionHandler([this](LMObject* sender) { volumeTextFieldChanged(sender); });
    mVolumeWindow->awakeFromLayout();
    awakeFromLayout();
}

// Can be called again: the old tracking rectangle is removed before a new one is added, otherwise
// two would report the pointer entering and leaving. A tag of zero means that none is set.
void KXVolumeController::awakeFromLayout()
{
    if (mVolumeButton) {
        mVolumeButton->setImageNamesForTheme(LMAppearanceBlueThemeIdentifier, {.off = "clipvolume_popup-N-blue",
                                                      .offPressed = "clipvolume_popup-P-blue"});
        mVolumeButton->setImageNamesForTheme(LMAppearanceGraphiteThemeIdentifier, {.off = "clipvolume_popup-N-graphite",
                                                          .offPressed = "clipvolume_popup-P-graphite"});
    }
    if (mVolumeBox) {
        if (mTrackingTag)
            mVolumeBox->removeTrackingRect(mTrackingTag);
        mTrackingTag = mVolumeBox->addTrackingRect(mVolumeBox->bounds(), this, nullptr, false);
    }
}

KXTimelineView* KXVolumeController::timeline() const
{
    return KXTimelineView::instance();
}

bool KXVolumeController::timelineHasSelectedMarker() const
{
    KXTimelineView* view = timeline();
    return view && view->firstSelectedMarker();
}

// Gives 0 when there is no timeline, which can't be told apart from a silent selection.
float KXVolumeController::timelineVolumeOfSelection() const
{
    KXTimelineView* view = timeline();
    return view ? view->volumeOfSelection() : 0.0f;
}

void KXVolumeController::setVolumeOnTracks(float volume, bool onlySelected)
{
    forEachVolumeTrack(timeline(), [&](const LMArray* cells) { KXMarkerCell::setVolume(volume, cells, onlySelected); });
}

// Places the panel by taking the button's corner through window coordinates to screen coordinates,
// then moving kPanelLeftShift to the left. Forgetting earlier slider changes makes the next fade
// the slow one until the slider moves again.
void KXVolumeController::showVolumeWindow(LMObject*)
{
    if (!mVolumeWindow || !mVolumeButton)
        return;
    LMRect frame = mVolumeWindow->frame();
    LMPoint origin = mVolumeButton->convertRectToView(mVolumeButton->bounds(), nullptr).origin;
    if (LMWindow* window = mVolumeButton->window())
        origin = window->convertBaseToScreen(origin);
    frame.origin = LMMakePoint(origin.x - kPanelLeftShift, origin.y);
    mVolumeWindow->setFrame(frame, true);
    makeWindowVisibleAtFullAlpha();
    mSliderChangedAfterWindowOpened = false;
    // Tracking starts only while the primary mouse button is down. If the action arrives any other
    // way, the panel simply opens.
    if (LMEvent::pressedMouseButtons() & 1u)
        startMouseTrackingTimer();
}

// Shared by real drags and the simulate methods. It records no undo step itself; mouseDownInSlider
// does that once for the whole drag.
void KXVolumeController::volumeSliderChanged(LMObject*)
{
    if (!mVolumeSlider)
        return;
    const bool modal = LMRunLoop::currentRunLoop().currentMode() == LMModalPanelRunLoopMode;
    // Snapping to 1.0 changes the slider's own value, so it has to come before the value is read.
    // Holding shift allows values close to 1.0, and a modal session leaves the value as it was
    // set.
    if (!shiftHeldForVolume() && !modal)
        UserInterfaceUtil::snapSliderToValue(mVolumeSlider.get(), 1.0f, kSnapPixels);
    float volume = mVolumeSlider->floatValue();
    const bool onlySelected = timelineHasSelectedMarker();
    setVolumeOnTracks(volume, onlySelected);
    // With a marker selected, the volume is read back from the timeline after it was set, so
    // slider and field show what the selection now reports and not what was asked for.
    if (timelineHasSelectedMarker()) {
        volume = timelineVolumeOfSelection();
        mVolumeSlider->setFloatValue(volume);
    }
    if (mVolumeTextField)
        mVolumeTextField->setFloatValue(volume * 100.0f);
    mSliderChangedAfterWindowOpened = true;
}

// Takes the percent from the field, clamps it and applies it as one complete change: 80 becomes
// 0.8. The undo step is recorded and the movie stopped before the tracks change, and the picture
// is refreshed afterwards.
void KXVolumeController::volumeTextFieldChanged(LMObject*)
{
    if (!mVolumeTextField)
        return;
    float volume = mVolumeTextField->floatValue() / 100.0f;
    // The negated test catches a value that is not a number as well as negative ones. An entry of
    // -20 gives -0.2, so the field is rewritten to 0 and the volume becomes 0.
    if (!(volume >= 0.0f)) {
        mVolumeTextField->setFloatValue(0.0f);
        volume = 0.0f;
    } else if (volume > kMaxVolume) {
        mVolumeTextField->setFloatValue(kMaxVolume * 100.0f);
        volume = kMaxVolume;
    }
    if (mVolumeSlider)
        mVolumeSlider->setFloatValue(volume);
    const bool onlySelected = timelineHasSelectedMarker();
    RKRecordUndoStep(KXMarkerOverlay::kVolumeUndoKind);
    KXMovieView* monitor = KXMovieView::monitor();
    const bool wasPlaying = monitor && monitor->isPlaying();
    if (monitor)
        monitor->stop(this);
    const int32_t playHead = KXPlayHeadMgr::playHead();
    setVolumeOnTracks(volume, onlySelected);
    KXUpdateMovieViewAtPlayHead();
    // Editing in the field ends once this action has returned.
    LMRef<LMTextField> field = mVolumeTextField;
    // The block holds its own reference to the field and does not touch the controller, so it may
    // run after the controller is gone. The field may have left its window by then, hence the
    // test.
    LMPerformAfterDelay(
        [field] {
            if (LMWindow* window = field->window())
                window->makeFirstResponder(nullptr);
        },
        0.01);
    // wasPlaying is true only if there was a monitor, so the pointer needs no second test here.
    if (wasPlaying) {
        resumePlaybackEarlierThan(playHead);
        monitor->start(this);
    }
}

// Steps back kResumeEarlierSeconds in frames, but not before the start. If that time comes to 60
// frames, frame 100 resumes at 40 and frame 30 at 0. The upper bound keeps the conversion to a
// 32-bit integer in range.
int32_t KXVolumeController::resumeFrame(int32_t frame, double framesPerSecond)
{
    const double earlier = static_cast<double>(frame) - kResumeEarlierSeconds * framesPerSecond;
    if (!(earlier > 0.0))
        return 0;
    return static_cast<int32_t>(std::min(earlier, static_cast<double>(INT32_MAX)));
}

void KXVolumeController::resumePlaybackEarlierThan(int32_t frame)
{
    KXPlayHeadMgr::setPlayHead(resumeFrame(frame, RKMediaLayer().KXGetVideoFrameRate()), this, 0);
}

// Opens a drag and must be paired with mouseUpInSlider, which undoes the temporary state set here.
// A null or foreign slider is ignored.
void KXVolumeController::mouseDownInSlider(MouseEventSlider* slider)
{
    if (!slider || slider != mVolumeSlider.get())
        return;
    mTurnOffVolumeLevelsOnMouseUp = false;
    // Volume levels are shown for the length of the drag. The flag remembers that this press
    // turned them on, so levels that were already on stay on after the release.
    if (!KXPreferences::shouldEditVolumeLevels()) {
        KXPreferences::setEditVolumeLevels(true);
        mTurnOffVolumeLevelsOnMouseUp = true;
        if (KXTimelineView* view = timeline())
            view->didShowHideVolumeLevels(this);
    }
    // The undo step comes before the tracks begin their change, so one undo covers the drag and
    // not each movement of the slider.
    RKRecordUndoStep(KXMarkerOverlay::kVolumeUndoKind);
    KXMovieView* monitor = KXMovieView::monitor();
    mMoviePausedForSlider = monitor && monitor->isPlaying();
    if (monitor)
        monitor->stop(this);
    mPausedPlayHeadLocation = KXPlayHeadMgr::playHead();
    const float begin = timelineVolumeOfSelection();
    forEachVolumeTrack(timeline(), [&](const LMArray* cells) { KXMarkerCell::beginSettingVolume(begin, cells); });
}

// Closes the drag: the levels go back to how they were, the clips end their change, and only then
// does a movie that was playing refresh, step back from the remembered play head and start again.
void KXVolumeController::mouseUpInSlider(MouseEventSlider* slider)
{
    if (!slider || slider != mVolumeSlider.get())
        return;
    if (mTurnOffVolumeLevelsOnMouseUp) {
        mTurnOffVolumeLevelsOnMouseUp = false;
        KXPreferences::setEditVolumeLevels(false);
        if (KXTimelineView* view = timeline())
            view->didShowHideVolumeLevels(this);
    }
    // Every track's clips end their sequence; the movie is rebuilt by each.
    forEachVolumeTrack(timeline(), [](const LMArray* cells) { KXMarkerCell::endSettingVolumeInCellArray(cells); });
    if (mMoviePausedForSlider) {
        KXUpdateMovieViewAtPlayHead();
        resumePlaybackEarlierThan(mPausedPlayHeadLocation);
        if (KXMovieView* monitor = KXMovieView::monitor())
            monitor->start(this);
        mMoviePausedForSlider = false;
    }
}

// Writes the two controls only and leaves the tracks alone; 0.5 shows as 50 in the field.
void KXVolumeController::setControlVolume(float volume)
{
    if (mVolumeSlider)
        mVolumeSlider->setFloatValue(volume);
    if (mVolumeTextField)
        mVolumeTextField->setFloatValue(volume * 100.0f);
}

void KXVolumeController::setControlsHidden(bool hidden)
{
    for (LMView* view : {static_cast<LMView*>(mVolumeButton.get()), static_cast<LMView*>(mVolumeLabelField.get()),
                         static_cast<LMView*>(mVolumeTextField.get()),
                         static_cast<LMView*>(mVolumeTextBackgroundImage.get())})
        if (view)
            view->setHidden(hidden);
}

// Disabling the button also stops a click from opening the panel, because
// KXVolumeButton::mouseDown tests the enabled state.
void KXVolumeController::setControlsEnabled(bool enabled)
{
    for (LMControl* control : {static_cast<LMControl*>(mVolumeButton.get()),
                               static_cast<LMControl*>(mVolumeLabelField.get()),
                               static_cast<LMControl*>(mVolumeTextField.get())})
        if (control)
            control->setEnabled(enabled);
}

bool KXVolumeController::isVolumeWindowOpen() const
{
    return mVolumeWindow && mVolumeWindow->isVisible();
}

// The fade is cancelled first so that its timer does not go on working on a closed panel.
void KXVolumeController::closeVolumeWindow()
{
    setFadeOutTimerWithStartTime(nullptr, 0.0, 0.0);
    if (mVolumeWindow)
        mVolumeWindow->orderOut(this);
}

void KXVolumeController::mouseEntered(LMEvent*)
{
    makeWindowVisibleAtFullAlpha();
}

// Once the slider has been moved since the panel opened, the quick fade is used; a panel left
// untouched gets the slow one.
void KXVolumeController::mouseExited(LMEvent*)
{
    startFadeOutTimerWithDuration(mSliderChangedAfterWindowOpened ? kQuickFadeSeconds : kSlowFadeSeconds);
}

// The timer's block holds a reference to the controller, which thus stays alive until the timer is
// invalidated. Adding the timer to the common modes keeps it firing while the run loop is in an
// event-tracking mode.
void KXVolumeController::startMouseTrackingTimer()
{
    LMRef<KXVolumeController> self(this);
    LMRef<LMTimer> timer = LMTimer::scheduledTimerWithTimeInterval(
        kTrackingTickSeconds, [self](LMTimer* fired) { self->serviceMouseTrackingTimer(fired); }, true);
    LMRunLoop::currentRunLoop().addTimer(timer.get(), LMRunLoopCommonModes);
    setMouseTrackingTimer(timer.get());
}

// Replaces the timer, or stops it when given null. Invalidating the old one matters because it
// repeats and holds the controller. Clearing mHasStartedTracking makes the next press wait for the
// pointer to reach the track again.
void KXVolumeController::setMouseTrackingTimer(LMTimer* timer)
{
    LMRef<LMTimer> keep(timer);
    if (mMouseTrackingTimer && mMouseTrackingTimer.get() != timer)
        mMouseTrackingTimer->invalidate();
    mMouseTrackingTimer = keep;
    mHasStartedTracking = false;
}

// Maps the pointer's height linearly to the slider's range. With a bottom of 10, a height of 90
// and a range of 0 to 1.5, a pointer at 70 gives 60 * 1.5 / 90 = 1.0, and one at 200 is held at
// 1.5. A track without height gives the minimum. The bounds are ordered first because std::clamp
// needs the lower one first.
float KXVolumeController::sliderValueAt(float pointerY, float trackBottom, float trackHeight, float minimum, float maximum)
{
    if (!(trackHeight > 0.0f))
        return minimum;
    const float value = (pointerY - trackBottom) * (maximum - minimum) / trackHeight;
    return std::clamp(value, std::min(minimum, maximum), std::max(minimum, maximum));
}

// One tick of the press that opened the panel. Until the pointer reaches the track it only waits,
// and a release in that phase ends tracking with no undo step and no change. After that the drag
// goes on even outside the track, with the value clamped, until the button is released.
void KXVolumeController::serviceMouseTrackingTimer(LMTimer*)
{
    // Stopping the timer below can drop the reference held by its block, so this one keeps the
    // controller alive to the end of the method.
    LMRef<KXVolumeController> keep(this);
    if (!mVolumeSlider || !mVolumeWindow) {
        setMouseTrackingTimer(nullptr);
        return;
    }
    // The knob's centre can't get closer to either end than half its thickness, so the usable
    // track is shorter by one knob. If the knob were 10 thick, bounds of 110 would give a track
    // from 5 to 105.
    LMRect track = mVolumeSlider->bounds();
    track.origin.y += kKnobThickness / 2.0f;
    track.size.height -= kKnobThickness;
    LMPoint pointer = mVolumeWindow->convertScreenToBase(LMEvent::mouseLocation());
    pointer = mVolumeSlider->convertPointFromView(pointer, nullptr);
    const bool buttonDown = (LMEvent::pressedMouseButtons() & 1u) != 0;
    if (!mHasStartedTracking) {
        if (!buttonDown) {
            setMouseTrackingTimer(nullptr);
            return;
        }
        if (!LMPointInRect(pointer, track))
            return;
        mouseDownInSlider(mVolumeSlider.get());
        mHasStartedTracking = true;
    }
    // Tracking is cleared before the drag is closed, so no later tick can close the same drag a
    // second time.
    if (!buttonDown) {
        setMouseTrackingTimer(nullptr);
        mouseUpInSlider(mVolumeSlider.get());
        return;
    }
    // The view's y grows upwards: the value is the pointer's height over
    // the track's bottom, in slider units.
    const float value = sliderValueAt(pointer.y, track.origin.y, track.size.height,
                                      static_cast<float>(mVolumeSlider->minValue()),
                                      static_cast<float>(mVolumeSlider->maxValue()));
    // Setting the slider from code is followed by an explicit call to its handler, which passes
    // the value on to the tracks. A value equal to the slider's is skipped.
    if (value != mVolumeSlider->floatValue()) {
        mVolumeSlider->setFloatValue(value);
        volumeSliderChanged(mVolumeSlider.get());
    }
}

void KXVolumeController::startFadeOutTimerWithDuration(double seconds)
{
    LMRef<KXVolumeController> self(this);
    LMRef<LMTimer> timer = LMTimer::scheduledTimerWithTimeInterval(
        kFadeTickSeconds, [self](LMTimer* fired) { self->serviceFadeOutTimer(fired); }, true);
    setFadeOutTimerWithStartTime(timer.get(), DateTimeUtil::secondsSinceStartup(), seconds);
}

// Replaces or, with null, cancels the fade. The start must come from
// DateTimeUtil::secondsSinceStartup, since serviceFadeOutTimer subtracts it from that clock.
void KXVolumeController::setFadeOutTimerWithStartTime(LMTimer* timer, double start, double duration)
{
    LMRef<LMTimer> keep(timer);
    if (mFadeOutTimer && mFadeOutTimer.get() != timer)
        mFadeOutTimer->invalidate();
    mFadeOutTimer = keep;
    mFadeOutTimerStartTime = start;
    mFadeOutTimerDuration = duration;
}

// Opacity falls in a straight line with elapsed time and not with the number of ticks, so late
// ticks don't lengthen the fade. Half a second into a two-second fade it is 0.75. A duration of
// zero closes the panel on the first tick and avoids a division by zero.
void KXVolumeController::serviceFadeOutTimer(LMTimer*)
{
    const double elapsed = DateTimeUtil::secondsSinceStartup() - mFadeOutTimerStartTime;
    const double alpha = mFadeOutTimerDuration > 0.0 ? 1.0 - elapsed / mFadeOutTimerDuration : 0.0;
    if (alpha <= 0.0) {
        if (mVolumeWindow)
            mVolumeWindow->orderOut(this);
        setFadeOutTimerWithStartTime(nullptr, 0.0, 0.0);
        return;
    }
    if (mVolumeWindow)
        mVolumeWindow->setAlphaValue(static_cast<float>(alpha));
}

// The fade has to be cancelled before the opacity is restored, or its next tick would lower it
// again.
void KXVolumeController::makeWindowVisibleAtFullAlpha()
{
    setFadeOutTimerWithStartTime(nullptr, 0.0, 0.0);
    if (!mVolumeWindow)
        return;
    mVolumeWindow->setAlphaValue(1.0f);
    mVolumeWindow->orderFront(this);
}

// Replaces text the formatter refused with 100 and returns true to report it handled; other
// controls get false. The delayed warning holds only a weak token, so it does not keep the
// controller alive and checks the token before using the bare pointer.
bool KXVolumeController::controlDidFailToFormatString(LMControl* control, LMString*, LMString*)
{
    if (!control || control != mVolumeTextField.get())
        return false;
    // The warning comes once the field has its value; a controller gone by
    // then warns no more.
    std::weak_ptr<bool> alive = mAlive;
    LMPerformAfterDelay(
        [this, alive] {
            if (alive.lock())
                warnAboutBadVolume();
        },
        0.01);
    mVolumeTextField->setObjectValue(LMNumber::numberWithInt(100).get());
    return true;
}

// The message comes from the localized strings, so each translation's format has to suit these
// three int arguments.
void KXVolumeController::warnAboutBadVolume()
{
    LMBeep();
    LMRef<LMString> format = StringUtil::localizedString("BadVolume_AlertMessage");
    LMRef<LMString> message = LMString::stringWithFormat(format->utf8().c_str(), 0, 150, 100);
    LMRunAlertPanel(StringUtil::localizedString("BadVolume_AlertTitle").get(), message.get(), nullptr, nullptr,
                    nullptr);
}

// The three simulate methods run the same handlers as a real drag, without timer or pointer. They
// are to be called in the order down, drag, up, because the undo step and the start of the volume
// change happen only in the first.
void KXVolumeController::simulateMouseDownInSlider()
{
    mouseDownInSlider(mVolumeSlider.get());
}

void KXVolumeController::simulateDragInSliderWithNewValue(float value)
{
    if (!mVolumeSlider)
        return;
    mVolumeSlider->setFloatValue(value);
    volumeSliderChanged(mVolumeSlider.get());
}

// The final value is applied while the drag is still open, and only then is the drag closed, as in
// a real release after a last movement.
void KXVolumeController::simulateMouseUpInSliderWithNewValue(float value)
{
    if (!mVolumeSlider)
        return;
    mVolumeSlider->setFloatValue(value);
    volumeSliderChanged(mVolumeSlider.get());
    mouseUpInSlider(mVolumeSlider.get());
}
