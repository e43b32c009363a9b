#pragma once
// Drag and drop. A view starts a drag with dragImage (LMView.h) and a
// source that says which operations it allows and hears where the drag
// ended; views registered for dragged types hear the destination calls
// with the dragging information.

#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/views/LMView.h"

class LMImage;
class LMPasteboard;
class LMWindow;

class LMDraggingSource {
public:
    virtual ~LMDraggingSource() = default;
    // The operations allowed inside the application (local) or outside it.
    virtual LMDragOperation draggingSourceOperationMaskForLocal(bool isLocal) = 0;
    virtual void draggedImageBeganAt(LMImage* image, LMPoint screenPoint) {}
    virtual void draggedImageMovedTo(LMImage* image, LMPoint screenPoint) {}
    // operation: what the destination did (LMDragOperationNone when refused).
    virtual void draggedImageEndedAt(LMImage* image, LMPoint screenPoint, LMDragOperation operation) {}
};

class LMDraggingInfo : public LMObject {
public:
    LMPasteboard* draggingPasteboard() const noexcept { return mPasteboard.get(); }
    // In the destination window's coordinates.
    LMPoint draggingLocation() const noexcept { return mLocation; }
    // Where the drag image's bottom-left corner is, in the destination
    // window's coordinates: the pointer's place less the image's offset from
    // it, for a drag this application started with an image; otherwise the
    // pointer's place.
    LMPoint draggedImageLocation() const noexcept { return mImageLocation; }
    void setDraggedImageLocation(LMPoint location) noexcept { mImageLocation = location; }
    LMDragOperation draggingSourceOperationMask() const noexcept { return mSourceMask; }
    // The source when the drag started in this application; nil otherwise.
    LMDraggingSource* draggingSource() const noexcept { return mSource; }
    // The view the drag started from (nil when from elsewhere).
    LMView* draggingSourceView() const noexcept { return mSourceView; }
    LMWindow* draggingDestinationWindow() const noexcept { return mWindow; }
    int32_t draggingSequenceNumber() const noexcept { return mSequence; }

    LMDraggingInfo(LMRef<LMPasteboard> pasteboard, LMPoint location, LMDragOperation mask, LMDraggingSource* source,
                   LMView* sourceView, LMWindow* window, int32_t sequence);

private:
    LMRef<LMPasteboard> mPasteboard;
    LMPoint mLocation;
    LMPoint mImageLocation;
    LMDragOperation mSourceMask;
    LMDraggingSource* mSource;
    LMView* mSourceView;
    LMWindow* mWindow;
    int32_t mSequence;
};
