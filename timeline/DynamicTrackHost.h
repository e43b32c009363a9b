#pragma once
// What an animated track needs of the matrix view that hosts it, of its
// cells and of time. The matrix view implements the host; the tracks' tests
// use doubles, so that layout, animation and the mouse protocol run
// without a window.
#include "core/RKForeignTypes.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMString.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class DynamicTrack;
class LMEvent;
class LMImage;
class LMPasteboard;

class DynamicTrackHost;

// One cell of a track: it draws itself where the track puts it.
class DynamicTrackCell : public LMObject {
public:
    virtual void drawWithFrame(LMRect frame, DynamicTrackHost* host) {}
    // The core record the cell stands for; none in the base.
    virtual _RKClip* rkClip() const { return nullptr; }
    // An audio clip cell of the timeline: a drag of it brings the main movie
    // up to date when the gesture ends.
    virtual bool isAudioClipCell() const { return false; }
    // The text of the cell's tool tip; none for a cell without one.
    virtual LMRef<LMString> toolTipString() const { return nullptr; }
};

class DynamicTrackHost {
public:
    virtual ~DynamicTrackHost() = default;

    virtual LMRect visibleRect() const = 0;
    virtual bool isFlipped() const { return false; }
    virtual void setNeedsDisplay() = 0;
    virtual void setNeedsDisplayInRect(LMRect rect) = 0;
    virtual void invalidateMouseRects() {}
    virtual void fitFrameToTrackBounds() {}
    // A tool-tip rectangle whose text the owner gives when the tip shows.
    virtual void addToolTipRect(LMRect rect, DynamicTrack* owner) {}
    // An event's location, and the pointer's location now, in the view.
    virtual LMPoint convertEventLocation(const LMEvent* event) const = 0;
    virtual LMPoint currentMouseLocation() const = 0;
    // Runs the framework's drag of the image with slide-back; returns when
    // the drag has ended (the track's end-of-drag callback has run).
    virtual void dragImage(const LMImage* image, LMPoint origin, const LMEvent* mouseDown, LMPasteboard* pasteboard,
                           DynamicTrack* source) = 0;
};

// What a drag over the track offers.
class DynamicTrackDragInfo {
public:
    virtual ~DynamicTrackDragInfo() = default;
    virtual std::vector<std::string> pasteboardTypes() const = 0;
    virtual uint32_t sourceOperationMask() const = 0;
    virtual LMPoint locationInView() const = 0;
    // The drag image's corner nearest the view's origin (the pointer's place
    // when the drag has no image of this program's).
    virtual LMPoint imageLocationInView() const { return locationInView(); }
};

// The animation's clock and its display timer (repeating, firing in the
// default, event-tracking and modal-panel modes). Destroying the handle
// stops the timer.
class DynamicTrackClock {
public:
    class Timer {
    public:
        virtual ~Timer() = default;
    };
    virtual ~DynamicTrackClock() = default;
    virtual double now() = 0;
    virtual std::unique_ptr<Timer> startRepeatingTimer(double interval, std::function<void()> action) = 0;
};

// The run loop's timers and the monotonic clock.
DynamicTrackClock& DynamicTrackRunLoopClock();
