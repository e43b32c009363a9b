#pragma once
// A button that shows a rollover image while the pointer is over it, and
// its title centred over a point of its own when given one.
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/foundation/LMNotification.h"

class RolloverButton : public LMButton {
public:
    explicit RolloverButton(LMRect frame);
    static LMRef<RolloverButton> rolloverButtonWithFrame(LMRect frame);
    ~RolloverButton() override;

    // The normal image, shown at once (also while the pointer is inside).
    void setImage(LMImage* image) override;
    LMImage* rolloverImage() const noexcept { return mRolloverImage.get(); }
    void setRolloverImage(LMImage* image);
    LMImage* originalImage() const noexcept { return mOriginalImage.get(); }
    LMPoint titleCenterPoint() const noexcept { return mTitleCenterPoint; }
    void setTitleCenterPoint(LMPoint point);
    LMTrackingRectTag trackingTag() const noexcept { return mTrackingTag; }

    void mouseEntered(LMEvent* event) override;
    void mouseExited(LMEvent* event) override;
    void redisplay();
    // Removes the tracking rectangle; with the flag and a rollover image,
    // installs one over the whole button.
    void establishTrackingRect(bool establish);
    void viewDidMoveToSuperview() override;
    void frameChanged(LMNotification* notification);
    void drawRect(LMRect dirtyRect) override;

private:
    LMTrackingRectTag mTrackingTag = 0;
    LMRef<LMImage> mRolloverImage;
    LMRef<LMImage> mOriginalImage;
    LMPoint mTitleCenterPoint{};
    // Cancels a pending frameChanged when the button goes first.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
