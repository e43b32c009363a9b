#pragma once
// The common base of the light drawing and mouse layers that a view keeps
// over its own content (play head, snap lines, marquee, chapter markers,
// bookmarks, volume envelopes): the owner view it draws into, its frame in
// the owner's coordinates, and a local coordinate space that the frame
// shows, mapped both ways in single precision. The base draws nothing and
// takes no clicks. The owner and the delegate are plain links: the owner
// keeps its overlays and outlives them (or clears the links).
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"

class LMEvent;
class LMView;

class ViewOverlay : public LMObject {
public:
    // Visible and enabled, coordinate space (0, 0, 1, 1), no owner, no
    // delegate, a zero frame.
    ViewOverlay() = default;

    LMView* ownerView() const noexcept { return mOwnerView; }
    void setOwnerView(LMView* view) noexcept { mOwnerView = view; }
    LMObject* delegate() const noexcept { return mDelegate; }
    void setDelegate(LMObject* delegate) noexcept { mDelegate = delegate; }
    // Setting the frame or the coordinate space requests no redisplay.
    LMRect frame() const noexcept { return mFrame; }
    void setFrame(LMRect frame) noexcept { mFrame = frame; }
    bool isVisible() const noexcept { return mIsVisible; }
    // A change of either flag asks for a redisplay.
    virtual void setIsVisible(bool visible);
    bool isEnabled() const noexcept { return mIsEnabled; }
    virtual void setIsEnabled(bool enabled);
    LMRect coordinateSpace() const noexcept { return mCoordinateSpace; }
    void setCoordinateSpace(LMRect space) noexcept { mCoordinateSpace = space; }

    // With the limit the local point is clamped to the coordinate space.
    LMPoint localPointFromViewPoint(LMPoint viewPoint, bool withRangeLimit) const;
    LMPoint viewPointFromLocalPoint(LMPoint localPoint) const;
    // Owner pixels per local unit; exactly 0 for a space of no extent.
    float horzScale() const;
    float vertScale() const;

    // Asks the owner to redraw the frame; nothing without an owner or with
    // an empty frame.
    virtual void setNeedsDisplay();
    // The rectangle being redrawn, in owner coordinates.
    virtual void drawInRect(LMRect rect);
    // Whether the overlay handled the click; the owner goes on to its next
    // overlay on false.
    virtual bool mouseDown(LMEvent* event);

private:
    LMView* mOwnerView = nullptr;
    LMObject* mDelegate = nullptr;
    LMRect mFrame{};
    bool mIsVisible = true;
    bool mIsEnabled = true;
    LMRect mCoordinateSpace{{0.0f, 0.0f}, {1.0f, 1.0f}};
};
