#pragma once
// Views: rectangles of a window that draw themselves and take events. A
// view's frame is in its superview's coordinates, its bounds in its own; y
// grows upwards unless the view is flipped (isFlipped). Each view stands on
// one Qt widget; custom views draw in drawRect through the current graphics
// context, standard controls are Qt's own widgets behind the framework's
// control classes.
//
// Subviews are retained by their superview. A view knows its window while it
// is in one; views remove their tracking rectangles, cursor rectangles and
// tool tips when they leave their window.

#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/views/LMResponder.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LMCursor;
class LMDraggingInfo;
class LMDraggingSource;
class LMEvent;
class LMImage;
class LMMenu;
class LMPasteboard;
class LMScrollView;
class LMView;
class LMViewBacking;
class LMWindow;

inline constexpr std::string_view LMViewFrameDidChangeNotification = "LMViewFrameDidChangeNotification";
inline constexpr std::string_view LMViewBoundsDidChangeNotification = "LMViewBoundsDidChangeNotification";

// How a view follows its superview's size.
enum LMAutoresizingMask : uint32_t {
    LMViewNotSizable = 0,
    LMViewMinXMargin = 1,
    LMViewWidthSizable = 2,
    LMViewMaxXMargin = 4,
    LMViewMinYMargin = 8,
    LMViewHeightSizable = 16,
    LMViewMaxYMargin = 32,
};

enum LMWindowOrderingMode { LMWindowBelow = -1, LMWindowOut = 0, LMWindowAbove = 1 };

// Drag operations (a mask).
using LMDragOperation = uint32_t;
inline constexpr LMDragOperation LMDragOperationNone = 0;
inline constexpr LMDragOperation LMDragOperationCopy = 1;
inline constexpr LMDragOperation LMDragOperationLink = 2;
inline constexpr LMDragOperation LMDragOperationGeneric = 4;
inline constexpr LMDragOperation LMDragOperationPrivate = 8;
inline constexpr LMDragOperation LMDragOperationMove = 16;
inline constexpr LMDragOperation LMDragOperationDelete = 32;
inline constexpr LMDragOperation LMDragOperationEvery = 0xffffffffu;

using LMTrackingRectTag = int32_t;
using LMToolTipTag = int32_t;

// Who supplies the text of a tool-tip rectangle when the pointer rests there.
class LMToolTipOwner {
public:
    virtual ~LMToolTipOwner() = default;
    virtual LMRef<LMString> stringForToolTip(LMView* view, LMToolTipTag tag, LMPoint point, void* userData) = 0;
};

class LMView : public LMResponder {
public:
    explicit LMView(LMRect frame);
    ~LMView() override;

    // Hierarchy.
    LMView* superview() const noexcept { return mSuperview; }
    const std::vector<LMRef<LMView>>& subviews() const noexcept { return mSubviews; }
    LMWindow* window() const noexcept { return mWindow; }
    void addSubview(LMView* view);
    void addSubview(LMView* view, LMWindowOrderingMode place, LMView* relativeTo);
    void removeFromSuperview();
    void replaceSubview(LMView* oldView, LMView* newView);
    bool isDescendantOf(const LMView* view) const;
    virtual void viewWillMoveToWindow(LMWindow* window) {}
    virtual void viewDidMoveToWindow() {}
    virtual void viewWillMoveToSuperview(LMView* superview) {}
    virtual void viewDidMoveToSuperview() {}
    virtual void didAddSubview(LMView* subview) {}
    virtual void willRemoveSubview(LMView* subview) {}

    // Tags: -1 unless set; viewWithTag searches this view and its
    // descendants, depth first.
    virtual int32_t tag() const { return mTag; }
    void setTag(int32_t tag) { mTag = tag; }
    LMView* viewWithTag(int32_t tag);

    // Geometry.
    LMRect frame() const noexcept { return mFrame; }
    virtual void setFrame(LMRect frame);
    void setFrameOrigin(LMPoint origin);
    void setFrameSize(LMSize size);
    LMRect bounds() const noexcept { return LMRect{mBoundsOrigin, mFrame.size}; }
    void setBoundsOrigin(LMPoint origin);
    virtual bool isFlipped() const { return false; }
    uint32_t autoresizingMask() const noexcept { return mAutoresizingMask; }
    void setAutoresizingMask(uint32_t mask) { mAutoresizingMask = mask; }
    bool autoresizesSubviews() const noexcept { return mAutoresizesSubviews; }
    void setAutoresizesSubviews(bool autoresizes) { mAutoresizesSubviews = autoresizes; }
    virtual void resizeSubviewsWithOldSize(LMSize oldSize);
    virtual void resizeWithOldSuperviewSize(LMSize oldSuperviewSize);
    // LMViewFrameDidChangeNotification after each frame change (on by default).
    void setPostsFrameChangedNotifications(bool posts) { mPostsFrameChanged = posts; }
    bool postsFrameChangedNotifications() const noexcept { return mPostsFrameChanged; }
    // The part of the bounds not clipped by the superviews.
    LMRect visibleRect() const;
    bool isHidden() const noexcept { return mHidden; }
    void setHidden(bool hidden);
    bool isHiddenOrHasHiddenAncestor() const;

    // Coordinates: from or to another view of the same window; nil for the
    // window's coordinates.
    LMPoint convertPointFromView(LMPoint point, const LMView* view) const;
    LMPoint convertPointToView(LMPoint point, const LMView* view) const;
    LMRect convertRectFromView(LMRect rect, const LMView* view) const;
    LMRect convertRectToView(LMRect rect, const LMView* view) const;
    LMSize convertSizeFromView(LMSize size, const LMView* view) const;
    LMSize convertSizeToView(LMSize size, const LMView* view) const;

    // Drawing. drawRect draws the dirty part of the bounds in the current
    // graphics context; a standard control's own drawing is its base
    // class's drawRect.
    virtual void drawRect(LMRect dirtyRect);
    void setNeedsDisplay(bool needsDisplay);
    void setNeedsDisplayInRect(LMRect rect);
    bool needsDisplay() const noexcept { return mNeedsDisplay; }
    // Draws now (and the subviews).
    void display();
    void displayIfNeeded();
    void displayRect(LMRect rect);
    virtual bool isOpaque() const { return false; }
    bool inLiveResize() const;
    virtual void viewWillStartLiveResize() {}
    virtual void viewDidEndLiveResize() {}
    // The view's drawing (and its subviews') as a PNG of the rectangle.
    LMRef<LMData> dataWithPNGInsideRect(LMRect rect);

    // Events.
    // The deepest view under the point (in the superview's coordinates), or nil.
    virtual LMView* hitTest(LMPoint point);
    // Whether the click that brings an inactive window forward also acts here.
    virtual bool acceptsFirstMouse(LMEvent* event) { return false; }
    virtual bool mouseDownCanMoveWindow() const { return !isOpaque(); }
    // Offered to every subview, depth first; false when none takes it.
    bool performKeyEquivalent(LMEvent* event) override;
    // A standard control handles its events as Qt does; a custom view passes
    // them on to its next responder.
    void mouseDown(LMEvent* event) override;
    void mouseDragged(LMEvent* event) override;
    void mouseUp(LMEvent* event) override;
    void rightMouseDown(LMEvent* event) override;
    void rightMouseDragged(LMEvent* event) override;
    void rightMouseUp(LMEvent* event) override;
    void otherMouseDown(LMEvent* event) override;
    void otherMouseDragged(LMEvent* event) override;
    void otherMouseUp(LMEvent* event) override;
    void scrollWheel(LMEvent* event) override;
    void keyDown(LMEvent* event) override;
    void keyUp(LMEvent* event) override;
    // The menu shown by a right click; the view's own menu by default.
    LMMenu* menuForEvent(LMEvent* event) override;
    void setMenu(LMMenu* menu);
    LMMenu* menu() const;

    // Tracking rectangles (in this view's coordinates): the owner hears
    // mouseEntered and mouseExited with the tag and the user data.
    LMTrackingRectTag addTrackingRect(LMRect rect, LMResponder* owner, void* userData, bool assumeInside);
    void removeTrackingRect(LMTrackingRectTag tag);
    // Cursor rectangles: set again through resetCursorRects whenever the
    // window finds them invalid (after frame changes, on request).
    virtual void resetCursorRects() {}
    void addCursorRect(LMRect rect, LMCursor* cursor);
    void discardCursorRects();

    // Tool tips: one text for the whole view, or rectangles whose owner
    // supplies the text.
    void setToolTip(const LMString* toolTip);
    LMRef<LMString> toolTip() const;
    LMToolTipTag addToolTipRect(LMRect rect, LMToolTipOwner* owner, void* userData);
    void removeToolTip(LMToolTipTag tag);
    void removeAllToolTips();

    // Scrolling inside an enclosing scroll view.
    LMScrollView* enclosingScrollView() const;
    void scrollPoint(LMPoint point);
    bool scrollRectToVisible(LMRect rect);
    // Scrolls towards the event's location when it lies outside the visible
    // part; true when it scrolled.
    bool autoscroll(LMEvent* event);

    // Drag and drop. A view that registers types receives the destination
    // calls while a drag carrying one of them is over it.
    void registerForDraggedTypes(const std::vector<std::string>& types);
    void unregisterDraggedTypes();
    const std::vector<std::string>& registeredDraggedTypes() const noexcept { return mDraggedTypes; }
    virtual LMDragOperation draggingEntered(LMDraggingInfo* info) { return LMDragOperationNone; }
    virtual LMDragOperation draggingUpdated(LMDraggingInfo* info) { return mLastDragOperation; }
    virtual void draggingExited(LMDraggingInfo* info) {}
    virtual bool prepareForDragOperation(LMDraggingInfo* info) { return true; }
    virtual bool performDragOperation(LMDraggingInfo* info) { return false; }
    virtual void concludeDragOperation(LMDraggingInfo* info) {}
    // Starts a drag of the pasteboard's contents with the image at a point of
    // this view, from the mouse-down event; returns when the drag ends.
    void dragImage(LMImage* image, LMPoint at, LMSize offset, LMEvent* event, LMPasteboard* pasteboard,
                   LMDraggingSource* source, bool slideBack);

    // The next responder is the superview, or the window for a content view.
    LMResponder* nextResponder() const override;
    std::string description() const override;

    // The platform side.
    LMViewBacking* backing() const noexcept { return mBacking; }

protected:
    // For standard controls: the view stands on the given widget (owned).
    LMView(LMRect frame, LMViewBacking* backing);
    // Moves the view onto another widget (a control changing its kind);
    // the old one goes.
    void replaceBacking(LMViewBacking* backing);

private:
    friend class LMWindow;
    friend struct LMViewAccess;
    void commonInit();
    void setWindowRecursively(LMWindow* window);
    void updateWidgetGeometry();
    void frameChanged(LMSize oldSize, bool moved);

    LMViewBacking* mBacking = nullptr;
    LMView* mSuperview = nullptr;
    LMWindow* mWindow = nullptr;
    std::vector<LMRef<LMView>> mSubviews;
    LMRect mFrame;
    LMPoint mBoundsOrigin;
    uint32_t mAutoresizingMask = LMViewNotSizable;
    bool mAutoresizesSubviews = true;
    bool mPostsFrameChanged = true;
    bool mHidden = false;
    bool mNeedsDisplay = true;
    int32_t mTag = -1;
    LMRef<LMObject> mMenu;
    std::vector<std::string> mDraggedTypes;
    LMDragOperation mLastDragOperation = LMDragOperationNone;
    // Tool tips and cursor rectangles, made on first use.
    struct Extras;
    std::unique_ptr<Extras> mExtras;
    Extras& extras();
};
