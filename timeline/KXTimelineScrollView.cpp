/*
 * Puts the zoom slider's view and the horizontal scroll bar side by side in one row, using the
 * slider width taken in awakeFromLayout.
 */
#include "timeline/KXTimelineScrollView.h"

KXTimelineScrollView::KXTimelineScrollView(LMRect frame) : LMScrollView(frame) {}

void KXTimelineScrollView::awakeFromLayout()
{
    if (!mZoomSliderParentView)
        return;
    addSubview(mZoomSliderParentView.get());
    mZoomSliderWidth = mZoomSliderParentView->frame().size.width;
    tile();
}

LMRect KXTimelineScrollView::scrollerFrameBesideSlider(LMRect bar, float width)
{
    // For a bar 400 wide and a slider 100 wide the scroller starts at 101 and is 299 wide, while
    // the slider covers 1 to 101.
    return LMMakeRect(width + 1.0f, bar.origin.y, bar.size.width - width - 1.0f, bar.size.height);
}

LMRect KXTimelineScrollView::sliderFrameBesideScroller(LMRect bar, float width)
{
    return LMMakeRect(1.0f, bar.origin.y, width, bar.size.height);
}

void KXTimelineScrollView::tile()
{
    // The plain layout comes first so that the full bar is divided, not one already shortened by
    // an earlier pass.
    LMScrollView::tile();
    if (!mZoomSliderParentView || !hasHorizontalScroller())
        return;
    const LMRect bar = horizontalScrollerFrame();
    if (LMIsEmptyRect(bar))
        return;
    setHorizontalScrollerFrame(scrollerFrameBesideSlider(bar, mZoomSliderWidth));
    mZoomSliderParentView->setFrame(sliderFrameBesideScroller(bar, mZoomSliderWidth));
}
