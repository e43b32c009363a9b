/*
 * Sets view frames and marks for redraw what a real change touched, hands out standard window
 * buttons, and finds a view's opaque ancestor. The three setters follow one path: read the old
 * frame, apply the new one, compare, and let markChanged do the marking. They accept a null view
 * and do nothing with it.
 */
#include "shell/ImprovedView.h"

#include "platform/loom/views/LMWindow.h"

namespace {

// The style mask of textured windows, whose buttons these are.
constexpr uint32_t kTexturedWindowMask = 256;

void markChanged(LMView* view, LMRect oldFrame)
{
    // The superview repaints the area the view has left; the view's own marking covers just its
    // new place.
    if (LMView* superview = view->superview())
        superview->setNeedsDisplayInRect(oldFrame);
    view->setNeedsDisplay(true);
}

} // namespace

void improvedSetFrame(LMView* view, LMRect frame, bool needsDisplay)
{
    if (!view)
        return;
    // Read before the change, since afterwards the view no longer knows its old place.
    const LMRect old = view->frame();
    view->setFrame(frame);
    if (needsDisplay && old != frame)
        markChanged(view, old);
}

void improvedSetFrameOrigin(LMView* view, LMPoint origin, bool needsDisplay)
{
    if (!view)
        return;
    const LMRect old = view->frame();
    view->setFrameOrigin(origin);
    if (needsDisplay && old != view->frame())
        markChanged(view, old);
}

void improvedSetFrameSize(LMView* view, LMSize size, bool needsDisplay)
{
    if (!view)
        return;
    const LMRect old = view->frame();
    view->setFrameSize(size);
    if (needsDisplay && old != view->frame())
        markChanged(view, old);
}

bool usingQuentaMetalWidgets(const LMView*)
{
    return true;
}

bool usingNewMetalWidgets(const LMView* view)
{
    // The framework here is newer than every version the test tells apart.
    return usingQuentaMetalWidgets(view);
}

LMRef<LMButton> newCloseButton(const LMView*)
{
    return LMWindow::standardWindowButton(LMWindowCloseButton, kTexturedWindowMask);
}

LMRef<LMButton> newMinimizeButton(const LMView*)
{
    return LMWindow::standardWindowButton(LMWindowMiniaturizeButton, kTexturedWindowMask);
}

LMRef<LMButton> newZoomButton(const LMView*)
{
    return LMWindow::standardWindowButton(LMWindowZoomButton, kTexturedWindowMask);
}

LMView* opaqueAncestor(LMView* view)
{
    // Also ends the recursion below when the top of the hierarchy has no superview.
    if (!view)
        return nullptr;
    // The content view stands where the window's border view is elsewhere.
    if (view->isOpaque() || (view->window() && view->window()->contentView() == view))
        return view;
    return opaqueAncestor(view->superview());
}
