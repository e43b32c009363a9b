#pragma once
// The play head over the timeline: a one-pixel line across the tracks, a
// handle at its top with the time-code label beside it, and the ghost, a
// faded copy where the play head stood when a click or drag began. It keeps
// the screen current as the play head moves, tells whether a click hit the
// handle, and runs the play-head drag: the play head follows the mouse,
// snapped to the timeline's snap locations, and never leaves the movie
// (frame 0 to its length - 1). The owner is not flipped; local x counts
// frames and local y runs 0 to 1 over the overlay's frame.
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/ViewOverlay.h"

#include "platform/loom/foundation/LMArray.h"

#include <cstdint>

class LMImage;
class LMNotification;
class LMTrackingEventSource;

class KXPlayHeadOverlay : public ViewOverlay, public KXPlayHeadObserver {
public:
    static constexpr int32_t kNoGhost = INT32_MIN;
    static constexpr float kLabelPointSize = 10.0f;
    // Speeds at or beyond this stop the varispeed playback.
    static constexpr float kForcedStopSpeed = 4.5f;

    static LMRef<KXPlayHeadOverlay> playHeadOverlay();
    KXPlayHeadOverlay();
    ~KXPlayHeadOverlay() override;

    // Looked up by name each time: "PlayHead", and "PlayHeadSelected-
    // Graphite" or "-Blue" by the appearance theme.
    static LMRef<LMImage> image();
    static LMRef<LMImage> selectedImage();
    static LMRef<LMImage> ghostImage();
    static LMSize imageSize();

    void playHeadLineForLocation(int32_t frame, LMPoint* top, LMPoint* bottom) const;
    LMRect imageRectForLocation(int32_t frame) const;
    LMRect timeCodeRectFromImageRect(LMRect imageRect) const;
    LMRect enclosingRectForLocation(int32_t frame) const;
    float frameXCoordinate(int32_t frame) const;
    float playHeadXCoordinate() const { return frameXCoordinate(KXPlayHeadMgr::playHead()); }

    void drawInRect(LMRect rect) override;
    void playHeadWasChangedBySender(LMObject* sender) override;
    void clipCellSelectionStateChanged(LMNotification* notification);

    void turnOnGhostPlayHeadAtFrame(int32_t frame);
    void turnOffGhostPlayHead();
    bool isGhostPlayHeadOn() const noexcept { return mGhostPlayHeadFrame != kNoGhost; }
    int32_t ghostPlayHeadFrame() const noexcept { return mGhostPlayHeadFrame; }
    bool isMouseDown() const noexcept { return mIsMouseDown; }

    bool didMouseEventHitPlayHead(const LMEvent* event) const;
    // The drag; false for a click it does not take (an empty frame, or below
    // the handle row without Option).
    bool mouseDown(LMEvent* event) override;
    void doVarispeedPlay(LMEvent* event) { mouseDown(event); }

    // The varispeed speed for a pixel distance from the play head and the
    // speed before: twice the distance in seconds, quantised, at most 5, at
    // most half again the old speed, and through a stop when the direction
    // changes.
    float determineNewSpeed(float pixelDistance, float oldPlaySpeed) const;
    static float determineNewSpeed(float pixelDistance, float oldPlaySpeed, float pixelsPerFrame, float frameRate);
    // The frame a drag at a local x means: rounded, and kept before the
    // coordinate space's end and not below 0.
    int32_t dragFrameForLocalX(float localX) const;

    LMRef<LMMutableArray> arrayOfSelectedClips() const;
    void selectClipsInArray(const LMArray* clips);

    // The drag's event source (the application's unless one is given).
    void setTrackingEvents(LMTrackingEventSource* source) noexcept { mTrackingEvents = source; }

private:
    LMPoint ownerPoint(LMPoint windowPoint) const;

    int32_t mGhostPlayHeadFrame = kNoGhost;
    bool mIsMouseDown = false;
    LMTrackingEventSource* mTrackingEvents = nullptr;
};
