#pragma once
// Windows: a top-level Qt widget holding the content view (and, for the
// windows that show it, the main menu above it). Frames are in screen
// coordinates: y up from the bottom of the primary screen, the frame
// including the title bar the window manager adds. Windows are ordered in
// (made visible) and out; the application keeps every visible window alive.
//
// A sheet is a window attached to another window's content, covering it from
// the top edge its delegate chooses; its parent takes no input while it is
// attached.

#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/views/LMResponder.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LMButton;
class LMColor;
class LMCursor;
class LMScreen;
class LMView;
class LMWindowController;

inline constexpr std::string_view LMWindowDidBecomeKeyNotification = "LMWindowDidBecomeKeyNotification";
inline constexpr std::string_view LMWindowDidResignKeyNotification = "LMWindowDidResignKeyNotification";
inline constexpr std::string_view LMWindowDidBecomeMainNotification = "LMWindowDidBecomeMainNotification";
inline constexpr std::string_view LMWindowDidResignMainNotification = "LMWindowDidResignMainNotification";
inline constexpr std::string_view LMWindowDidResizeNotification = "LMWindowDidResizeNotification";
inline constexpr std::string_view LMWindowDidMoveNotification = "LMWindowDidMoveNotification";
inline constexpr std::string_view LMWindowWillCloseNotification = "LMWindowWillCloseNotification";
inline constexpr std::string_view LMWindowDidEndSheetNotification = "LMWindowDidEndSheetNotification";

enum LMWindowStyleMask : uint32_t {
    LMBorderlessWindowMask = 0,
    LMTitledWindowMask = 1,
    LMClosableWindowMask = 2,
    LMMiniaturizableWindowMask = 4,
    LMResizableWindowMask = 8,
    LMUtilityWindowMask = 16,
    LMTexturedBackgroundWindowMask = 256,
};

enum LMWindowButton : int32_t {
    LMWindowCloseButton = 0,
    LMWindowMiniaturizeButton = 1,
    LMWindowZoomButton = 2,
    LMWindowToolbarButton = 3,
    LMWindowDocumentIconButton = 4,
};

inline constexpr int32_t LMNormalWindowLevel = 0;
inline constexpr int32_t LMFloatingWindowLevel = 3;
inline constexpr int32_t LMModalPanelWindowLevel = 8;

// The window's questions and news; every answer has a default.
class LMWindowDelegate {
public:
    virtual ~LMWindowDelegate() = default;
    virtual bool windowShouldClose(LMWindow* window) { return true; }
    virtual void windowWillClose(LMWindow* window) {}
    virtual void windowDidBecomeKey(LMWindow* window) {}
    virtual void windowDidResignKey(LMWindow* window) {}
    virtual void windowDidBecomeMain(LMWindow* window) {}
    virtual void windowDidResignMain(LMWindow* window) {}
    virtual void windowDidResize(LMWindow* window) {}
    virtual void windowDidMove(LMWindow* window) {}
    // The frame size the user may resize to.
    virtual LMSize windowWillResize(LMWindow* window, LMSize proposedFrameSize) { return proposedFrameSize; }
    virtual bool windowShouldZoom(LMWindow* window, LMRect newFrame) { return true; }
    // Where a sheet hangs from, in the window's coordinates: the sheet's top
    // edge lies on the rectangle's bottom edge, centred on its middle. The
    // proposal is the top of the content area across its width.
    virtual LMRect windowWillPositionSheet(LMWindow* window, LMWindow* sheet, LMRect proposed) { return proposed; }
};

class LMWindow : public LMResponder {
public:
    LMWindow(LMRect contentRect, uint32_t styleMask);
    ~LMWindow() override;

    uint32_t styleMask() const noexcept { return mStyleMask; }

    // Content.
    LMView* contentView() const;
    void setContentView(LMView* view);

    LMRef<LMString> title() const;
    void setTitle(const LMString* title);
    void setTitle(std::string_view title);
    bool isDocumentEdited() const noexcept { return mDocumentEdited; }
    // The file or folder the window stands for (the desktop's proxy icon
    // and path menu); the empty string when none.
    LMRef<LMString> representedFilename() const;
    void setRepresentedFilename(const LMString* path);
    void setDocumentEdited(bool edited);

    // Frame and content rectangles (screen coordinates).
    LMRect frame() const;
    void setFrame(LMRect frame, bool display);
    void setFrameOrigin(LMPoint origin);
    void setFrameTopLeftPoint(LMPoint point);
    void setContentSize(LMSize size);
    LMRect contentRectForFrameRect(LMRect frame) const;
    LMRect frameRectForContentRect(LMRect content) const;
    LMSize minSize() const;
    void setMinSize(LMSize size);
    LMSize maxSize() const;
    void setMaxSize(LMSize size);
    void setContentMinSize(LMSize size);
    LMSize contentMinSize() const;
    // Centred horizontally, a third of the way down the screen's visible frame.
    void center();
    LMScreen* screen() const;

    // Frames kept in the application's defaults under "LMWindow Frame <name>",
    // as "x y width height" followed by the screen's visible frame.
    bool setFrameAutosaveName(std::string_view name);
    const std::string& frameAutosaveName() const noexcept { return mAutosaveName; }
    // False (and the frame unchanged) when nothing is stored under the name.
    bool setFrameUsingName(std::string_view name);
    void saveFrameUsingName(std::string_view name);
    std::string stringWithSavedFrame() const;
    void setFrameFromString(std::string_view text);

    void zoom(LMObject* sender);
    void performZoom(LMObject* sender);
    bool isZoomed() const;
    void miniaturize(LMObject* sender);
    void deminiaturize(LMObject* sender);
    bool isMiniaturized() const;

    // Ordering and the key and main windows.
    void makeKeyAndOrderFront(LMObject* sender);
    void orderFront(LMObject* sender);
    void orderFrontRegardless();
    void orderBack(LMObject* sender);
    void orderOut(LMObject* sender);
    void makeKeyWindow();
    void makeMainWindow();
    bool isVisible() const;
    bool isKeyWindow() const;
    bool isMainWindow() const;
    virtual bool canBecomeKeyWindow() const;
    virtual bool canBecomeMainWindow() const;
    virtual void becomeKeyWindow();
    virtual void resignKeyWindow();
    virtual void becomeMainWindow();
    virtual void resignMainWindow();
    int32_t level() const noexcept { return mLevel; }
    void setLevel(int32_t level);
    float alphaValue() const;
    void setAlphaValue(float alpha);

    // Closing: close orders the window out after windowWillClose and the
    // notification; performClose asks the delegate first (a refusal beeps).
    virtual void close();
    void performClose(LMObject* sender);

    void setDelegate(LMWindowDelegate* delegate) { mDelegate = delegate; }
    LMWindowDelegate* delegate() const noexcept { return mDelegate; }
    LMWindowController* windowController() const noexcept { return mWindowController; }
    void setWindowController(LMWindowController* controller) { mWindowController = controller; }

    // Responders.
    LMResponder* firstResponder() const noexcept { return mFirstResponder; }
    // False when the current first responder refuses to resign; a new
    // responder that refuses leaves the window itself first responder.
    bool makeFirstResponder(LMResponder* responder);
    void setInitialFirstResponder(LMView* view) { mInitialFirstResponder = view; }
    LMView* initialFirstResponder() const noexcept { return mInitialFirstResponder; }
    // The button that Return presses.
    void setDefaultButton(LMButton* button) { mDefaultButton = button; }
    LMButton* defaultButton() const noexcept { return mDefaultButton; }

    // Events: the dispatch of an event that reached this window (overridable).
    virtual void sendEvent(LMEvent* event);
    // The next event of the application matching the mask, waiting in the
    // event-tracking mode until it comes (or until the date, in the mode).
    LMRef<LMEvent> nextEventMatchingMask(uint64_t mask);
    LMRef<LMEvent> nextEventMatchingMask(uint64_t mask, const LMDate* untilDate, std::string_view mode,
                                         bool dequeue);
    void postEvent(LMEvent* event, bool atStart);
    void discardEventsMatchingMask(uint64_t mask, LMEvent* beforeEvent);
    LMPoint mouseLocationOutsideOfEventStream() const;
    bool acceptsMouseMovedEvents() const noexcept { return mAcceptsMouseMoved; }
    void setAcceptsMouseMovedEvents(bool accepts) { mAcceptsMouseMoved = accepts; }
    LMPoint convertBaseToScreen(LMPoint point) const;
    LMPoint convertScreenToBase(LMPoint point) const;
    // The window's own handling at the end of the chain: a textured window
    // moves with a drag on its background.
    void mouseDown(LMEvent* event) override;
    void keyDown(LMEvent* event) override;
    bool performKeyEquivalent(LMEvent* event) override;
    ActionHandler handlerForAction(LMSelector action) override;

    // Sheets.
    LMWindow* attachedSheet() const noexcept { return mAttachedSheet; }
    bool isSheet() const noexcept { return mSheetParent != nullptr; }
    LMWindow* sheetParent() const noexcept { return mSheetParent; }

    // Display.
    void display();
    void displayIfNeeded();
    void setViewsNeedDisplay(bool needsDisplay);
    void setBackgroundColor(LMColor* color);
    LMRef<LMColor> backgroundColor() const;
    bool inLiveResize() const noexcept { return mInLiveResize; }
    // The window's content as it is drawn now, as PNG bytes.
    LMRef<LMData> dataWithPNGOfContent() const;

    // Cursor rectangles are asked again (resetCursorRects) at the next
    // pointer movement.
    void invalidateCursorRectsForView(LMView* view);
    void resetCursorRects();

    // The main menu shows in windows that show it (titled document windows).
    void setShowsMainMenu(bool shows);
    bool showsMainMenu() const noexcept { return mShowsMainMenu; }

    // A button like the window's own close, miniaturize or zoom button that
    // acts on the window it is in; the window manager draws the real ones.
    static LMRef<LMButton> standardWindowButton(LMWindowButton kind, uint32_t styleMask);
    // The window's own buttons belong to the window manager: nil here.
    LMButton* standardWindowButton(LMWindowButton kind) const { return nullptr; }

    std::string description() const override;
    LMResponder* nextResponder() const override;

    struct Private;
    Private* privateData() const noexcept { return d.get(); }

private:
    friend struct LMWindowAccess;
    std::unique_ptr<Private> d;
    uint32_t mStyleMask;
    LMWindowDelegate* mDelegate = nullptr;
    LMWindowController* mWindowController = nullptr;
    LMResponder* mFirstResponder = nullptr;
    LMView* mInitialFirstResponder = nullptr;
    LMButton* mDefaultButton = nullptr;
    LMWindow* mAttachedSheet = nullptr;
    LMWindow* mSheetParent = nullptr;
    std::string mAutosaveName;
    int32_t mLevel = LMNormalWindowLevel;
    bool mDocumentEdited = false;
    bool mAcceptsMouseMoved = false;
    bool mInLiveResize = false;
    bool mShowsMainMenu = false;
};

// Panels: utility windows that do not become the main window.
class LMPanel : public LMWindow {
public:
    LMPanel(LMRect contentRect, uint32_t styleMask) : LMWindow(contentRect, styleMask) {}
    bool canBecomeMainWindow() const override { return false; }
    bool isFloatingPanel() const noexcept { return mFloating; }
    void setFloatingPanel(bool floating);
    bool worksWhenModal() const noexcept { return mWorksWhenModal; }
    void setWorksWhenModal(bool works) { mWorksWhenModal = works; }

private:
    bool mFloating = false;
    bool mWorksWhenModal = false;
};
