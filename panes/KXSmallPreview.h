#pragma once
// The small preview of the titles, transitions and effects panes: a movie
// view kept at the project format's shape (always starting again from its
// laid-out size), in which a plug-in that asks for a point (a centre, a
// direction) has it picked with a crosshair cursor. The point, on a
// 640 x 480 picture with its origin at the top left, goes to the plug-in
// parameters and to the selected plug-in's record; a drag re-renders a
// low-quality preview as it goes and the release renders a quick one.
#include "timeline/KXMovieView.h"

class LMCursor;

class KXSmallPreview : public KXMovieView {
public:
    explicit KXSmallPreview(LMRect frame);

    // The view's bounds as laid out, shared by all small previews (the last
    // to wake sets them).
    void awakeFromLayout();
    static LMRect layoutBounds();
    void resizeForCurrentVideoFormat();

    // The visible pane's selected plug-in takes a picked point.
    static bool supportsPointPicking();
    // The event's point in 640 x 480 units (y from the top).
    LMPoint pointForEvent(LMEvent* event) const;
    void updatePointForEvent(LMEvent* event);
    // A stored point (640 x 480 units, y from the top, as a click stores
    // it) set back into the plug-in parameters and shown as the dot.
    void setXAndY(float x, float y);
    LMPoint point() const noexcept { return mPoint; }

    void mouseDown(LMEvent* event) override;
    void mouseDragged(LMEvent* event) override;
    void mouseUp(LMEvent* event) override;
    void drawRect(LMRect dirtyRect) override;
    void resetCursorRects() override;
    // The crosshair over the picture while a point can be picked, drawn by the picture "crosshair".
    static LMCursor* crosshairCursor();
    bool acceptsFirstMouse(LMEvent*) override { return true; }
    bool mouseDownCanMoveWindow() const override { return false; }

private:
    LMPoint mPoint{};
};
