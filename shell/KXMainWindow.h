#pragma once
// The main (project) window: the monitor area with the monitor and the
// camera view, the scrubber bar and play controls under the monitor, the
// pane tab view with its row of pane buttons, and the clip viewer or
// timeline along the bottom. KXMainWindow keeps the keyboard for itself and
// turns keys into transport commands, routes the edit commands, places
// sheets under the scrubber bar or over the panes, protects the camera
// preview while zooming, keeps its frame and takes a click on its
// background as "deselect everything". KXMainWindowView is its background:
// the bevel around the panes, the panel behind the monitor and the "HD"
// badge of high-definition projects.
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"

// The informal protocol of sheet delegates: a delegate that answers true
// to one of these chooses where its sheet drops from.
class KXSheetPlacement {
public:
    virtual ~KXSheetPlacement() = default;
    virtual bool wantsSheetUnderScrubber() { return false; }
    virtual bool wantsSheetOverShelf() { return false; }
};

// The edit commands the window answers besides the framework's copy,
// select all and cancel.
extern const LMSelectorName KXSelectNoneAction;
extern const LMSelectorName KXSplitClipAction;

inline constexpr const char* KXMainWindowFrameName = "metalwindowframe";

class KXMainWindow : public LMWindow, public LMWindowDelegate {
public:
    KXMainWindow(LMRect contentRect, uint32_t styleMask);

    // The window's size outside the monitor's video area: {365, 249}.
    static LMSize getWindowExtraSpace() { return LMSize{365.0f, 249.0f}; }

    // Set-up after the window's views are made.
    void awakeFromLayout();
    // Stops playback; closes the project unless the application is quitting.
    // The window itself is hidden only through the project's closing.
    void close() override;
    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override { return true; }

    bool windowShouldZoom(LMWindow* window, LMRect newFrame) override;
    void zoom(LMObject* sender);
    LMRect windowWillPositionSheet(LMWindow* window, LMWindow* sheet, LMRect proposed) override;
    bool windowShouldClose(LMWindow* window) override;

    void copy(LMObject* sender);
    void selectAll(LMObject* sender);
    void selectNone(LMObject* sender);
    void cancel(LMObject* sender);
    void splitClip(LMObject* sender);

    void keyDown(LMEvent* event) override;
    bool performKeyEquivalent(LMEvent* event) override;
    void mouseDown(LMEvent* event) override;
    // Plays at the rate, or stops when already playing at it.
    void fastPlayAtRate(int32_t rate);

    void saveWindowFrame();
    void restoreWindowFrame();

    ActionHandler handlerForAction(LMSelector action) override;
};

class KXMainWindowView : public LMView {
public:
    using LMView::LMView;
    void drawRect(LMRect dirtyRect) override;
    void drawBackgroundBehindMovieViewInRect(LMRect dirtyRect);
    void viewDidEndLiveResize() override;
    // Where the "HD" badge goes in this view, or an empty rectangle when the
    // project is not high-definition or the room is too small.
    LMRect highDefinitionBadgeRect();
    // The panel behind the monitor, in this view's coordinates.
    LMRect panelBehindMovieView();
};
