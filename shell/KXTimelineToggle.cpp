/*
 * Holds the current mode and derives both pictures from it, from the press state and from the
 * theme; picture changes go through updateImagesWithHitViewTrackingView. A mode set from outside
 * through setMode changes the pictures silently. A click runs its own event loop in mouseDown,
 * sets the mode by the same setMode and sends the action only if the mode really changed. Theme
 * changes are noticed when the toggle is drawn.
 */
#include "shell/KXTimelineToggle.h"

#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXImageUtil.h"
#include "shell/UserInterfaceUtil.h"

namespace {

// Not owned: the constructor puts the new toggle here and the destructor takes it out.
KXTimelineToggle* gLatestToggle = nullptr;

} // namespace

KXTimelineToggle* KXTimelineToggle::timelineToggleView() { return gLatestToggle; }

KXTimelineToggle::KXTimelineToggle(LMRect frame) : LMControl(frame)
{
    const float half = frame.size.width / 2;
    mClipImageView = LMMake<LMImageView>(LMMakeRect(0, 0, half, frame.size.height));
    mTimelineImageView = LMMake<LMImageView>(LMMakeRect(half, 0, frame.size.width - half, frame.size.height));
    for (LMImageView* view : {mClipImageView.get(), mTimelineImageView.get()}) {
        view->setImageScaling(LMScaleProportionallyUpOrDown);
        addSubview(view);
    }
    gLatestToggle = this;
    // mMode starts as kTimelineMode, so this call passes the equality test in setMode and loads
    // the first pictures.
    setMode(kClipViewerMode);
}

KXTimelineToggle::~KXTimelineToggle()
{
    // Destroying an older toggle must not clear the entry of a newer one.
    if (gLatestToggle == this)
        gLatestToggle = nullptr;
}

void KXTimelineToggle::setMode(uint8_t mode)
{
    if (mode == mMode)
        return;
    mMode = mode;
    updateImagesForAutoToggle();
    setNeedsDisplay(true);
}

std::string_view KXTimelineToggle::imageNameFor(bool clipPicture, uint8_t mode, bool pressed, bool graphite)
{
    // A picture is "on" when it shows the current mode.
    const bool on = clipPicture ? mode == kClipViewerMode : mode == kTimelineMode;
    // Only the picture that is on has Blue and Graphite variants. In clip viewer mode with nothing
    // pressed under the graphite theme, the clip picture is "TimelineSwitch-Clip-1N-Graphite" and
    // the timeline picture "TimelineSwitch-Timeline-0N".
    if (clipPicture) {
        if (on)
            return pressed ? (graphite ? "TimelineSwitch-Clip-1H-Graphite" : "TimelineSwitch-Clip-1H-Blue")
                           : (graphite ? "TimelineSwitch-Clip-1N-Graphite" : "TimelineSwitch-Clip-1N-Blue");
        return pressed ? "TimelineSwitch-Clip-0H" : "TimelineSwitch-Clip-0N";
    }
    if (on)
        return pressed ? (graphite ? "TimelineSwitch-Timeline-1H-Graphite" : "TimelineSwitch-Timeline-1H-Blue")
                       : (graphite ? "TimelineSwitch-Timeline-1N-Graphite" : "TimelineSwitch-Timeline-1N-Blue");
    return pressed ? "TimelineSwitch-Timeline-0H" : "TimelineSwitch-Timeline-0N";
}

void KXTimelineToggle::updateImagesWithHitViewTrackingView(LMView* pressed, LMView* tracking)
{
    const bool graphite = UserInterfaceUtil::isGraphiteTheme();
    if (mClipImageView) {
        // Looks pressed only while the pointer is over the picture the press began on; dragging
        // off releases it and dragging back presses it again.
        const bool down = pressed && pressed == mClipImageView.get() && tracking == pressed;
        mClipImageView->setImage(KXImageUtil::imageNamed(imageNameFor(true, mMode, down, graphite)).get());
    }
    if (mTimelineImageView) {
        const bool down = pressed && pressed == mTimelineImageView.get() && tracking == pressed;
        mTimelineImageView->setImage(KXImageUtil::imageNamed(imageNameFor(false, mMode, down, graphite)).get());
    }
}

void KXTimelineToggle::updateImagesForAutoToggle() { updateImagesWithHitViewTrackingView(nullptr, nullptr); }

void KXTimelineToggle::updateImagesForCurrentTheme()
{
    if (UserInterfaceUtil::isCurrentThemeEqualTo(mLastTheme.get()))
        return;
    // The theme is remembered here so that later draws return early instead of loading the
    // pictures again each time.
    setLastTheme(UserInterfaceUtil::currentTheme().get());
    updateImagesForAutoToggle();
}

void KXTimelineToggle::drawRect(LMRect) { updateImagesForCurrentTheme(); }

LMImageView* KXTimelineToggle::imageViewAtWindowPoint(LMPoint point) const
{
    // A null view stands for window coordinates; the result is in the toggle's own, the same as
    // the frames of its two image views.
    const LMPoint inToggle = convertPointFromView(point, nullptr);
    if (mClipImageView && LMMouseInRect(inToggle, mClipImageView->frame(), isFlipped()))
        return mClipImageView.get();
    if (mTimelineImageView && LMMouseInRect(inToggle, mTimelineImageView->frame(), isFlipped()))
        return mTimelineImageView.get();
    return nullptr;
}

void KXTimelineToggle::mouseDown(LMEvent* event)
{
    if (!event)
        return;
    // The action may release the toggle, and members are still used after it is sent.
    LMRef<KXTimelineToggle> keep(this);
    const uint8_t before = mMode;
    LMImageView* pressed = imageViewAtWindowPoint(event->locationInWindow());
    LMImageView* tracking = pressed;
    updateImagesWithHitViewTrackingView(pressed, pressed);
    // The window is asked for again on each turn, so the loop ends if the toggle is taken out of
    // its window during the press.
    while (LMWindow* window = this->window()) {
        LMRef<LMEvent> next = window->nextEventMatchingMask(LMLeftMouseUpMask | LMLeftMouseDraggedMask);
        if (!next)
            break;
        tracking = imageViewAtWindowPoint(next->locationInWindow());
        if (next->type() == LMLeftMouseUp)
            break;
        updateImagesWithHitViewTrackingView(pressed, tracking);
    }
    // Only a press and release on the timeline picture asks for the
    // timeline; every other outcome asks for the clip viewer.
    const bool timeline = pressed && pressed == mTimelineImageView.get() && tracking == pressed;
    // A full click on the timeline picture in mode 1 gives mode 0 and an action; the same click in
    // mode 0 changes nothing and sends none. A press begun outside both pictures gives mode 1.
    setMode(timeline ? kTimelineMode : kClipViewerMode);
    if (mMode != before && target() && action())
        sendAction(action(), target());
    // setMode returns early when the mode is unchanged, which would leave a picture looking
    // pressed without this call.
    updateImagesForAutoToggle();
}
