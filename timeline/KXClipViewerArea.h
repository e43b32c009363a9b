#pragma once
// The clip viewer and timeline area of the main window: the timeline view
// in its scroll view, with the zoom slider's view left of the horizontal
// scroll bar, connected to the window's timeline toggle.
#include "timeline/KXTimelineScrollView.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXVolumeController.h"

#include "platform/loom/views/LMSlider.h"

class KXTimelineToggle;
class LMResponder;

class KXClipViewerArea {
public:
    static constexpr float kZoomSliderWidth = 80.0f;
    // The volume controls' left edge in the toggle's row.
    static constexpr float kVolumeControlsX = 210.0f;

    // The scroll view (its frame), the timeline view filling its content
    // and the slider from zoom 1 to 5.
    explicit KXClipViewerArea(LMRect frame);
    ~KXClipViewerArea();

    KXTimelineScrollView* scrollView() const noexcept { return mScrollView.get(); }
    KXTimelineView* timelineView() const noexcept { return mTimelineView.get(); }
    LMSlider* zoomSlider() const noexcept { return mZoomSlider.get(); }
    KXVolumeController* volumeController() const noexcept { return mVolumeController.get(); }

    // Once the window's views exist: the slider's view joins the scroll
    // view, the toggle (sending through the target) switches the view's
    // mode, the clip volume controls join the toggle's row right of the
    // trash, and the view takes the clip-viewer mode and the project's clips.
    void awakeFromLayout(KXTimelineToggle* toggle, LMResponder* toggleTarget);

private:
    LMRef<KXTimelineScrollView> mScrollView;
    LMRef<KXTimelineView> mTimelineView;
    LMRef<LMSlider> mZoomSlider;
    LMRef<KXVolumeController> mVolumeController;
};
