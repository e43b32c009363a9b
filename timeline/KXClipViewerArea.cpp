/*
 * Builds the scroll view, timeline view and zoom slider as one unit, then connects them to the
 * window in a second step. The constructor needs only a frame, while awakeFromLayout expects the
 * toggle to sit in its superview already, because the volume controls take their row from it. The
 * views' action handlers capture plain pointers and hold no references.
 */
#include "timeline/KXClipViewerArea.h"

#include "timeline/KXTimelineVideoTrack.h"

#include "shell/KXTimelineToggle.h"

KXClipViewerArea::KXClipViewerArea(LMRect frame)
{
    mScrollView = LMMake<KXTimelineScrollView>(frame);
    mScrollView->setHasHorizontalScroller(true);
    mScrollView->setHasVerticalScroller(false);
    const LMSize content = mScrollView->contentSize();
    mTimelineView = LMMake<KXTimelineView>(LMMakeRect(0, 0, content.width, content.height));
    mTimelineView->setAutoresizingMask(LMViewHeightSizable);
    mScrollView->setDocumentView(mTimelineView.get());
    auto sliderView = LMMake<LMView>(LMMakeRect(0, 0, kZoomSliderWidth, 15));
    mZoomSlider = LMMake<LMSlider>(LMMakeRect(2, 0, kZoomSliderWidth - 4, 15));
    mZoomSlider->setAutoresizingMask(LMViewWidthSizable);
    mZoomSlider->setMinValue(1.0);
    mZoomSlider->setMaxValue(5.0);
    mZoomSlider->setDoubleValue(1.0);
    sliderView->addSubview(mZoomSlider.get());
    KXTimelineView* view = mTimelineView.get();
    LMSlider* slider = mZoomSlider.get();
    // A captured reference to the slider would form a cycle, since the slider itself holds this
    // handler.
    mZoomSlider->setActionHandler([view, slider](LMObject*) { view->setZoom(slider->floatValue(), false, slider); });
    mScrollView->setZoomSliderParentView(sliderView.get());
    mScrollView->setZoomSlider(slider);
    mTimelineView->setZoomSlider(slider);
}

KXClipViewerArea::~KXClipViewerArea()
{
    // The members are destroyed after this body, the volume controller first, so the timeline view
    // must drop its pointer to it now.
    mTimelineView->setVolumeController(nullptr);
}

void KXClipViewerArea::awakeFromLayout(KXTimelineToggle* toggle, LMResponder* toggleTarget)
{
    mScrollView->awakeFromLayout();
    KXTimelineView* view = mTimelineView.get();
    view->setTimelineToggle(toggle);
    if (toggle) {
        // The toggle sends its action only when it has a target.
        toggle->setTarget(toggleTarget);
        toggle->setActionHandler([view, toggle](LMObject*) { view->changeView(toggle); });
    }
    // A second call finds the controller set and adds no second row of controls.
    if (toggle && toggle->superview() && !mVolumeController) {
        mVolumeController = LMMake<KXVolumeController>();
        const LMRect row = toggle->frame();
        mVolumeController->makeControlsInView(toggle->superview(), LMMakePoint(kVolumeControlsX, row.origin.y));
        view->setVolumeController(mVolumeController.get());
    }
    view->awakeFromLayout();
    view->positionTracks(0.0f);
    view->videoTrack()->updateContents();
    view->tracksDidChangeAdjustFrame();
}
