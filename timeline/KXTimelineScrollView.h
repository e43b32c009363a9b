#pragma once
// The scroll view around the timeline view. It makes room at the left end
// of its horizontal scroll bar for the view that holds the zoom slider, so
// that the slider sits in the scroll bar's row.
#include "platform/loom/views/LMScrollView.h"

class LMSlider;

class KXTimelineScrollView : public LMScrollView {
public:
    explicit KXTimelineScrollView(LMRect frame);

    // The window's outlets.
    void setZoomSliderParentView(LMView* view) noexcept { mZoomSliderParentView = view; }
    LMView* zoomSliderParentView() const noexcept { return mZoomSliderParentView.get(); }
    void setZoomSlider(LMSlider* slider) noexcept { mZoomSlider = slider; }
    LMSlider* zoomSlider() const noexcept { return mZoomSlider; }
    float zoomSliderWidth() const noexcept { return mZoomSliderWidth; }

    // Adds the slider's view and keeps the width it has now.
    void awakeFromLayout();
    // The plain layout, then the scroll bar shortened by the slider's
    // width + 1 on its left and the slider's view in that room.
    void tile() override;

    // Where the scroll bar and the slider's view go for a scroll bar laid
    // out at `bar` and a slider `width` wide.
    static LMRect scrollerFrameBesideSlider(LMRect bar, float width);
    static LMRect sliderFrameBesideScroller(LMRect bar, float width);

private:
    LMRef<LMView> mZoomSliderParentView;
    LMSlider* mZoomSlider = nullptr;
    float mZoomSliderWidth = 0.0f;
};
