#pragma once
// The rubber band: a drag that starts on empty space of a view draws a
// translucent rectangle from the click to the pointer and selects, live,
// every clip cell of the given tracks that the rectangle touches. With
// Command or Shift held the clips selected before stay selected. Listeners
// hear of the changes in one notice per idle tick that found changes, and
// at the latest when the drag ends, never once per cell.
#include "timeline/DynamicTrack.h"
#include "timeline/ViewOverlay.h"

#include "platform/loom/foundation/LMArray.h"

#include <memory>
#include <vector>

class LMTrackingEventSource;

class KXMarqueeOverlay : public ViewOverlay {
public:
    static constexpr double kIdleInterval = 0.2;
    static constexpr float kScrollMargin = 10.0f;
    static constexpr float kRedrawMargin = 5.0f;
    static constexpr float kCellRedrawMargin = 10.0f;
    static constexpr float kFillAlpha = 0.24f;

    explicit KXMarqueeOverlay(std::vector<LMRef<DynamicTrack>> tracks = {},
                              DynamicTrackClock& clock = DynamicTrackRunLoopClock());
    ~KXMarqueeOverlay() override;

    void drawInRect(LMRect rect) override;
    // Runs the whole drag; false for an overlay with an empty frame.
    bool mouseDown(LMEvent* event) override;
    LMRef<LMArray> selectedCellsInTracks() const;
    bool selectCellsInRect(LMRect rect, bool extend, const LMArray* original);
    bool selectCellsInRect(LMRect rect, DynamicTrack* track, bool extend, const LMArray* original);
    // The drag's rectangle from the click to the pointer: standard, and one
    // point thick when it has only one dimension.
    static LMRect marqueeRect(LMPoint click, LMPoint mouse);

    void createIdleTimer();
    void destroyIdleTimer();
    void sendPendingNotification();
    bool hasSelection() const noexcept { return mHaveSelection; }
    LMRect selectionRect() const noexcept { return mSelectionRect; }
    bool idleTimerRunning() const noexcept { return mIdleTimer != nullptr; }
    bool notificationPending() const noexcept { return mSelectionChangedAndNeedsMessageSent; }
    // The loop's event source (the application's unless one is given).
    void setTrackingEvents(LMTrackingEventSource* source) noexcept { mTrackingEvents = source; }

private:
    std::vector<LMRef<DynamicTrack>> mTracks;
    DynamicTrackClock& mClock;
    bool mHaveSelection = false;
    LMRect mSelectionRect = LMZeroRect;
    std::unique_ptr<DynamicTrackClock::Timer> mIdleTimer;
    bool mSelectionChangedAndNeedsMessageSent = false;
    LMTrackingEventSource* mTrackingEvents = nullptr;
};
