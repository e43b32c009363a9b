#pragma once
// What the overlays of marks in the timeline's time bar share (chapter
// markers and bookmarks): local x counts frames of the movie and local y
// runs 0 to 1 over the bar; a mark's picture hangs with its column 4 on the
// frame and its bottom 3 points below the bar's top; a press within 5
// pixels of a mark moves the play head to it and is kept while the mouse
// stays within 5 pixels of the mark, and handed back to the view (to drag
// the play head) once it goes further.
#include "timeline/ViewOverlay.h"

#include <cstdint>

class LMImage;
class LMTrackingEventSource;

class KXTimeBarMarkOverlay : public ViewOverlay {
public:
    static constexpr int32_t kClickTolerance = 5;
    static constexpr float kDragTolerance = 5.0f;

    // An owner, a frame at least 10 x 10, a space at least 1 frame wide,
    // visible.
    bool hasDrawableFrame() const;
    // The picture at a frame (source over).
    void drawMarkImage(const LMImage* image, int32_t location) const;
    // The frame under a point of the owner (kept inside the space) and a
    // pixel tolerance in frames, fractions dropped.
    int32_t frameAtViewPoint(LMPoint point) const;
    int32_t frameToleranceForPixels(int32_t pixels) const;
    // The event's window location in the owner's coordinates.
    LMPoint ownerPointOfEvent(const LMEvent* event) const;
    // After the play head went to a mark: true when the button came up near
    // it, false once the mouse went beyond the drag tolerance.
    bool trackPressOnMark(int32_t location);

    // The press's event source (the application's unless one is given).
    void setTrackingEvents(LMTrackingEventSource* source) noexcept { mTrackingEvents = source; }

private:
    LMTrackingEventSource* mTrackingEvents = nullptr;
};
