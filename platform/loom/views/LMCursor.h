#pragma once
// Cursors: the standard shapes and cursors made from images. set() makes a
// cursor the application's cursor until another is set (the arrow gives the
// widgets their own cursors back); push and pop keep a stack; hide and unhide
// nest.

#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"

class LMImage;

class LMCursor : public LMObject {
public:
    enum class Shape { Arrow, IBeam, Crosshair, PointingHand, OpenHand, ClosedHand, ResizeLeft, ResizeRight,
                       ResizeLeftRight, ResizeUp, ResizeDown, ResizeUpDown, DisappearingItem, OperationNotAllowed,
                       Custom };

    static LMCursor* arrowCursor();
    static LMCursor* IBeamCursor();
    static LMCursor* crosshairCursor();
    static LMCursor* pointingHandCursor();
    static LMCursor* openHandCursor();
    static LMCursor* closedHandCursor();
    static LMCursor* resizeLeftCursor();
    static LMCursor* resizeRightCursor();
    static LMCursor* resizeLeftRightCursor();
    static LMCursor* resizeUpCursor();
    static LMCursor* resizeDownCursor();
    static LMCursor* resizeUpDownCursor();
    static LMCursor* disappearingItemCursor();
    static LMCursor* operationNotAllowedCursor();
    // The cursor the application shows now.
    static LMCursor* currentCursor();

    // A cursor drawn by the image, its hot spot in the image's flipped
    // coordinates (from the top left).
    LMCursor(LMImage* image, LMPoint hotSpot);
    explicit LMCursor(Shape shape);

    Shape shape() const noexcept { return mShape; }
    LMImage* image() const;
    LMPoint hotSpot() const noexcept { return mHotSpot; }

    void set();
    void push();
    static void pop();
    static void hide();
    static void unhide();

private:
    Shape mShape;
    LMRef<LMObject> mImage;
    LMPoint mHotSpot;
};
