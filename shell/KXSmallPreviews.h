#pragma once
// The small previews beside the plug-in panes and the monitor.
//
// KXSmallBlackPreview is the black box that stands in for a pane's live
// preview while nothing is being previewed. It keeps the shape of the
// project's format, always starting again from its laid-out size, and when
// the selected plug-in takes a point picked in the picture it hands the
// click to the pane's live preview (the pane subclasses name it).
//
// KXInkwellView is the application's large preview: it shows the frame at
// the play head while the clip under the play head is still being rendered.
#include "platform/loom/views/LMView.h"

#include <cstdint>

class KXSmallBlackPreview : public LMView {
public:
    // The frame is the view's laid-out frame (awakeFromLayout runs).
    explicit KXSmallBlackPreview(LMRect frame);

    // The bounds of the small black preview laid out last, shared by all.
    static LMRect layedOutBounds();
    void awakeFromLayout();
    // Back to the laid-out size around the centre, then fitted to the
    // current format's picture shape.
    void resizeForCurrentVideoFormat();

    void drawRect(LMRect dirtyRect) override;
    // Stores a plug-in's point (640 x 480 units, y from the top, as the
    // plug-in records keep it) in format pixels as the picked point of the
    // plug-in parameters, and redraws.
    void setXAndY(float x, float y);

    int32_t tag() const override { return 100; }
    bool acceptsFirstMouse(LMEvent*) override { return true; }
    bool mouseDownCanMoveWindow() const override { return false; }

    // The live preview to hand clicks to: none here.
    virtual LMView* smallPreview() { return nullptr; }
    // Shows the live preview in place of the black box: nothing here.
    virtual void displaySmallPreview() {}

    void mouseDown(LMEvent* event) override;
    void mouseDragged(LMEvent* event) override;

private:
    // Whether the visible pane's selected plug-in takes a picked point.
    static bool selectedPluginTakesPoint();
};

// The black boxes of the effects, titles and transitions panes: their live
// previews are the panes' preview views.
class KXSmallBlackEffectsPreview : public KXSmallBlackPreview {
public:
    using KXSmallBlackPreview::KXSmallBlackPreview;
    LMView* smallPreview() override;
    void displaySmallPreview() override;
};

class KXSmallBlackTitlesPreview : public KXSmallBlackPreview {
public:
    using KXSmallBlackPreview::KXSmallBlackPreview;
    LMView* smallPreview() override;
    void displaySmallPreview() override;
};

class KXSmallBlackTransitionsPreview : public KXSmallBlackPreview {
public:
    using KXSmallBlackPreview::KXSmallBlackPreview;
    LMView* smallPreview() override;
    void displaySmallPreview() override;
};

class KXInkwellView : public LMView {
public:
    using LMView::LMView;
    ~KXInkwellView() override;

    // The frame under the play head drawn from its clip while that clip is
    // still being rendered (not a still or a pan-and-zoom clip); then what
    // the view itself draws.
    void drawRect(LMRect dirtyRect) override;
    void viewDidEndLiveResize() override;
};
