#pragma once
// Operations every view gets: frame setters that redraw only when the frame
// really changed, and the window's standard buttons and a view's opaque
// ancestor.
#include "platform/loom/views/LMButton.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/views/LMView.h"

// Applies the frame; with needsDisplay and a frame that differs from the
// old one, marks the old frame in the superview and the whole view for
// display. improvedSetFrame compares the rectangle passed, the other two the
// frame read back after the change.
void improvedSetFrame(LMView* view, LMRect frame, bool needsDisplay);
void improvedSetFrameOrigin(LMView* view, LMPoint origin, bool needsDisplay);
void improvedSetFrameSize(LMView* view, LMSize size, bool needsDisplay);

// The framework's window class makes standard window buttons here.
bool usingQuentaMetalWidgets(const LMView* view);
bool usingNewMetalWidgets(const LMView* view);
LMRef<LMButton> newCloseButton(const LMView* view);
LMRef<LMButton> newMinimizeButton(const LMView* view);
LMRef<LMButton> newZoomButton(const LMView* view);
// The view itself when opaque or at the top of its window; else its
// superview's opaque ancestor; nil with no superview.
LMView* opaqueAncestor(LMView* view);
