#pragma once
// The direction picker of the titles and transitions panes: a bevel with
// four arrows (up, down, left, right) whose hot areas are quarter-circle
// wedges of radius 20 around the centre. The pane enables the directions the
// plug-in supports; a press shows the arrow held and selects it at once, a
// release over an arrow stores the direction in the editing core's settings
// and plays a quick preview of the plug-in in the pane's preview view.
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMView.h"

#include <cstdint>
#include <string_view>

// A wedge: the arc from one angle to the other (degrees, counter-clockwise
// from the positive x axis) closed by lines to the centre.
struct KXDirectionWedge {
    LMPoint centre{};
    float radius = 0;
    float fromAngle = 0;
    float toAngle = 0;
    bool containsPoint(LMPoint point) const;
};

class KXPluginDirectionView : public LMView {
public:
    enum Direction : uint8_t { kNone = 0, kUp = 1, kDown = 2, kLeft = 3, kRight = 4 };
    static constexpr float kWedgeRadius = 20;

    // Both directions disabled, no direction; the frame grows by 1 on every
    // side.
    explicit KXPluginDirectionView(LMRect frame);

    void enableVertical() { mVerticalSupported = true; }
    void enableHorizontal() { mHorizontalSupported = true; }
    void disableAll() { mVerticalSupported = mHorizontalSupported = false; }
    bool verticalSupported() const noexcept { return mVerticalSupported; }
    bool horizontalSupported() const noexcept { return mHorizontalSupported; }

    uint8_t direction() const noexcept { return mDirection; }
    // Stores the direction; the next drawing shows it.
    void setDirection(uint8_t direction) { mDirection = direction; }
    // Selects the direction, redraws at once and, with preview, stores it
    // for the pane's title or transition and previews the plug-in.
    void setDefaultDirectionPreview(uint8_t direction, bool preview);

    KXDirectionWedge pathFromAngleToAngle(float fromAngle, float toAngle) const;
    KXDirectionWedge upPath() const { return pathFromAngleToAngle(45, 135); }
    KXDirectionWedge leftPath() const { return pathFromAngleToAngle(135, 225); }
    KXDirectionWedge downPath() const { return pathFromAngleToAngle(225, 315); }
    KXDirectionWedge rightPath() const { return pathFromAngleToAngle(315, 45); }

    LMRef<LMImage> upSelected() const { return selectedImage(kUp); }
    LMRef<LMImage> downSelected() const { return selectedImage(kDown); }
    LMRef<LMImage> leftSelected() const { return selectedImage(kLeft); }
    LMRef<LMImage> rightSelected() const { return selectedImage(kRight); }
    // The selected look's image name of the arrow, for the held arrow, the
    // last press's change and the theme.
    static std::string_view selectedImageName(uint8_t arrow, uint8_t heldArrow, bool changedByPress, bool graphite);
    LMRef<LMImage> bevelImage() const;

    // The arrow held down (shared by all pickers) and whether the last
    // setDefaultDirectionPreview changed the direction.
    static uint8_t heldArrow();
    static bool changedByPress();

    void drawRect(LMRect dirtyRect) override;
    void mouseDown(LMEvent* event) override;
    void mouseUp(LMEvent* event) override;
    bool mouseDownCanMoveWindow() const override { return false; }

private:
    LMRef<LMImage> selectedImage(uint8_t arrow) const;
    // The enabled wedge under the point (view coordinates), kNone when none:
    // up, down, then right, left, each pair only while enabled.
    void hitWedges(LMPoint point, bool preview, bool setHeld);

    bool mVerticalSupported = false;
    bool mHorizontalSupported = false;
    uint8_t mDirection = kNone;
    LMPoint mUpPosition{};
    LMPoint mDownPosition{};
    LMPoint mRightPosition{};
    LMPoint mLeftPosition{};
};
