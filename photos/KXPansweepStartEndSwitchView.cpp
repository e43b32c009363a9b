/*
 * Holds one of four states, Start or End, each enabled or disabled, and draws it either from a
 * named picture or as two plain rectangles. A press only marks the view as pressed; the release
 * clears that mark and, when it lands inside the bounds, goes to switchElementClicked. That method
 * alone runs the flip action, after the new state is stored, so the owner can read the new tag
 * from the switch it is handed. Position and enabling share a single state value, so changing one
 * has to carry the other along.
 */
#include "photos/KXPansweepStartEndSwitchView.h"

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"

namespace {

// The half width of the switch, taken at the first click and used for every
// switch afterwards.
int32_t gHalfWidth = -1;

} // namespace

KXPansweepStartEndSwitchView::KXPansweepStartEndSwitchView(LMRect frame)
    : LMView(LMMakeRect(frame.origin.x, frame.origin.y, 34, 15))
{
}

int32_t KXPansweepStartEndSwitchView::tag() const
{
    return mState == KXSwitchState::End || mState == KXSwitchState::DisabledEnd ? 1 : 0;
}

// Does not run the flip action, so the owner can set the position from its own data without being
// called back.
void KXPansweepStartEndSwitchView::selectCellWithTag(int32_t tag)
{
    const bool disabled = !isEnabled();
    if (tag == 0)
        mState = disabled ? KXSwitchState::DisabledStart : KXSwitchState::Start;
    else
        mState = disabled ? KXSwitchState::DisabledEnd : KXSwitchState::End;
    setNeedsDisplay(true);
}

bool KXPansweepStartEndSwitchView::isEnabled() const
{
    return mState == KXSwitchState::Start || mState == KXSwitchState::End;
}

// Each branch changes only the opposite kind of state, so a repeated call leaves the position
// alone: End becomes DisabledEnd, stays so on a second disable, and returns to End on enabling.
void KXPansweepStartEndSwitchView::setEnabled(bool enabled)
{
    if (enabled) {
        if (mState == KXSwitchState::DisabledStart)
            mState = KXSwitchState::Start;
        else if (mState == KXSwitchState::DisabledEnd)
            mState = KXSwitchState::End;
    } else {
        if (mState == KXSwitchState::Start)
            mState = KXSwitchState::DisabledStart;
        else if (mState == KXSwitchState::End)
            mState = KXSwitchState::DisabledEnd;
    }
    setNeedsDisplay(true);
}

void KXPansweepStartEndSwitchView::switchElementClicked(LMEvent* event)
{
    // A width of 34 gives 17.
    if (gHalfWidth < 0)
        gHalfWidth = static_cast<int32_t>(frame().size.width) / 2;
    const bool mouseUp = event && event->type() == LMLeftMouseUp;
    // Without a mouse-up there is no point to convert, so x stays 0 and KXSwitchClickFlips is told
    // through mouseUp that it means nothing.
    const float x = mouseUp ? convertPointFromView(event->locationInWindow(), nullptr).x : 0;
    if (!KXSwitchClickFlips(mState, mouseUp, x, gHalfWidth))
        return;
    mState = mState == KXSwitchState::End ? KXSwitchState::Start : KXSwitchState::End;
    setNeedsDisplay(true);
    if (mFlip)
        mFlip(this);
}

void KXPansweepStartEndSwitchView::mouseDown(LMEvent*)
{
    if (!isEnabled())
        return;
    mPressed = true;
    setNeedsDisplay(true);
}

void KXPansweepStartEndSwitchView::mouseUp(LMEvent* event)
{
    if (mPressed) {
        mPressed = false;
        setNeedsDisplay(true);
    }
    const LMPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    // Letting go outside the switch drops the click, though the pressed look has already been
    // cleared above.
    if (LMPointInRect(p, bounds()))
        switchElementClicked(event);
}

void KXPansweepStartEndSwitchView::drawRect(LMRect)
{
    // The picture of the state: its pressed look while the mouse is down in it.
    const char* name = nullptr;
    switch (mState) {
    case KXSwitchState::Start: name = mPressed ? "psweep-switch_start-P" : "psweep-switch_start-N"; break;
    case KXSwitchState::End: name = mPressed ? "psweep-switch_end-P" : "psweep-switch_end-N"; break;
    case KXSwitchState::DisabledStart: name = "psweep-switch_start-D"; break;
    case KXSwitchState::DisabledEnd: name = "psweep-switch_end-D"; break;
    }
    if (LMRef<LMImage> image = LMImage::imageNamed(name)) {
        const LMSize size = image->size();
        image->drawInRect(bounds(), LMMakeRect(0, 0, size.width, size.height), LMCompositeSourceOver, 1.0f);
        return;
    }
    // Without the pictures: two halves, the shown one lit; both dimmed while disabled.
    const LMRect b = bounds();
    const bool enabled = isEnabled();
    const float half = b.size.width / 2;
    // The second half takes what is left of the width, so the two always meet and fill the bounds:
    // 0 to 17 and 17 to 34 for a width of 34.
    const LMRect halves[2] = {LMMakeRect(b.origin.x, b.origin.y, half, b.size.height),
                              LMMakeRect(b.origin.x + half, b.origin.y, b.size.width - half, b.size.height)};
    for (int32_t i = 0; i < 2; ++i) {
        // The index doubles as the tag: 0 is the left half, 1 the right.
        const bool lit = tag() == i;
        LMColor::colorWithDeviceRed(lit ? 0.4f : 0.25f, lit ? 0.64f : 0.25f, lit ? 0.87f : 0.25f,
                                    enabled ? 1.0f : 0.4f)
            ->set();
        LMRectFill(halves[i]);
    }
}
