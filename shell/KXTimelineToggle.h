#pragma once
// The timeline toggle: the two-picture switch between the clip viewer and
// the timeline view of the editing area. It follows the mode the timeline
// view sets (setMode), and a click on one of its pictures asks for the other
// mode through its target and action. The toggle draws nothing itself: its
// two image views show the pictures, chosen by mode, press and theme.
#include "platform/loom/views/LMControl.h"
#include "platform/loom/views/LMImageView.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <string_view>

class KXTimelineToggle : public LMControl {
public:
    static constexpr uint8_t kClipViewerMode = 1;
    static constexpr uint8_t kTimelineMode = 0;

    // The most recently created toggle that still exists, or nil.
    static KXTimelineToggle* timelineToggleView();

    // The clip-viewer picture in the left half, the timeline picture in the
    // right half; mode 1 (clip viewer).
    explicit KXTimelineToggle(LMRect frame);
    ~KXTimelineToggle() override;

    LMImageView* clipImageView() const noexcept { return mClipImageView.get(); }
    void setClipImageView(LMImageView* view) { mClipImageView = view; }
    LMImageView* timelineImageView() const noexcept { return mTimelineImageView.get(); }
    void setTimelineImageView(LMImageView* view) { mTimelineImageView = view; }

    uint8_t mode() const noexcept { return mMode; }
    // Called by the timeline view whenever it switches by itself; no action.
    void setMode(uint8_t mode);

    LMString* lastTheme() const noexcept { return mLastTheme.get(); }
    void setLastTheme(LMString* theme) { mLastTheme = theme; }

    void mouseDown(LMEvent* event) override;
    void drawRect(LMRect dirtyRect) override;

    // Makes the pictures again when the theme changed since the last time.
    void updateImagesForCurrentTheme();
    // The pictures of the mode, with nothing pressed.
    void updateImagesForAutoToggle();
    // pressed: the picture the mouse went down on (or nil); tracking: the
    // picture under the pointer now (or nil).
    void updateImagesWithHitViewTrackingView(LMView* pressed, LMView* tracking);

    // The image name a picture shows (tables of the artwork).
    static std::string_view imageNameFor(bool clipPicture, uint8_t mode, bool pressed, bool graphite);

private:
    // The image view under a point of the window, or nil.
    LMImageView* imageViewAtWindowPoint(LMPoint point) const;

    LMRef<LMImageView> mClipImageView;
    LMRef<LMImageView> mTimelineImageView;
    uint8_t mMode = 0;
    LMRef<LMString> mLastTheme;
};
