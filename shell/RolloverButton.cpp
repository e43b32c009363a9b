/*
 * A button keeps two images and swaps them as the pointer enters and leaves a tracking rectangle
 * laid over it. The base class holds whichever image is showing, while mOriginalImage remembers
 * the normal one. The rectangle has a fixed size, so it is built again when the frame changes,
 * after a move to a superview and, when there is none, at the next draw.
 */
#include "shell/RolloverButton.h"

#include "platform/loom/views/LMFont.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/runloop/LMPerform.h"
#include "shell/UserInterfaceUtil.h"

#include <cmath>

RolloverButton::RolloverButton(LMRect frame) : LMButton(frame)
{
    setBordered(false);
    LMNotificationCenter::defaultCenter().addObserver(this, &RolloverButton::frameChanged,
                                                      LMViewFrameDidChangeNotification, this);
}

LMRef<RolloverButton> RolloverButton::rolloverButtonWithFrame(LMRect frame)
{
    return LMMake<RolloverButton>(frame);
}

RolloverButton::~RolloverButton()
{
    *mAlive = false;
    establishTrackingRect(false);
    LMNotificationCenter::defaultCenter().removeObserver(this);
}

void RolloverButton::setImage(LMImage* image)
{
    mOriginalImage = LMRef<LMImage>(image);
    LMButton::setImage(image);
    setNeedsDisplay(true);
}

void RolloverButton::setRolloverImage(LMImage* image)
{
    mRolloverImage = LMRef<LMImage>(image);
}

void RolloverButton::setTitleCenterPoint(LMPoint point)
{
    if (point == mTitleCenterPoint)
        return;
    mTitleCenterPoint = point;
    setNeedsDisplay(true);
}

void RolloverButton::mouseEntered(LMEvent*)
{
    if (!mRolloverImage)
        return;
    // Goes to the base class, because this class's setImage would overwrite mOriginalImage and
    // mouseExited could not bring the normal image back.
    LMButton::setImage(mRolloverImage.get());
    redisplay();
}

void RolloverButton::mouseExited(LMEvent*)
{
    LMButton::setImage(mOriginalImage.get());
    redisplay();
}

void RolloverButton::redisplay()
{
    setNeedsDisplay(true);
}

void RolloverButton::establishTrackingRect(bool establish)
{
    if (mTrackingTag != 0) {
        removeTrackingRect(mTrackingTag);
        mTrackingTag = 0;
    }
    if (establish && mRolloverImage) {
        const LMRect whole = LMMakeRect(0, 0, std::floor(frame().size.width), std::floor(frame().size.height));
        mTrackingTag = addTrackingRect(whole, this, nullptr, false);
    }
}

void RolloverButton::viewDidMoveToSuperview()
{
    std::weak_ptr<bool> alive = mAlive;
    // Runs from the event loop later; the weak flag is tested before `this` is used, since the
    // button may be gone by then.
    LMPerformAfterDelay(
        [this, alive] {
            if (auto flag = alive.lock(); flag && *flag)
                frameChanged(nullptr);
        },
        0);
}

void RolloverButton::frameChanged(LMNotification*)
{
    establishTrackingRect(true);
}

void RolloverButton::drawRect(LMRect dirtyRect)
{
    if (mTrackingTag == 0)
        establishTrackingRect(true);
    LMRef<LMString> text = title();
    // A centre point of (0, 0) counts as not set.
    if (!text || text->empty() || mTitleCenterPoint == LMPoint{}) {
        LMButton::drawRect(dirtyRect);
        return;
    }
    // The title is blanked so that the base class draws without it, then put back and drawn over
    // the point.
    setTitle(std::string_view());
    LMButton::drawRect(dirtyRect);
    setTitle(text.get());
    UserInterfaceUtil::drawStringCenteredOverPoint(text.get(), mTitleCenterPoint, font().get(), nullptr, nullptr);
}
