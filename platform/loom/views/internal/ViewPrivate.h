#pragma once
// What the framework's Qt side needs of views beyond their public face.
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/internal/WidgetBridge.h"

#include <QEvent>
#include <QPaintEvent>

struct LMViewAccess {
    static void attachToWindow(LMView* view, LMWindow* window);
    static void detachFromWindow(LMView* view);
    // The content view takes the size the window gives it.
    static void setFrameFromWindow(LMView* view, LMSize size);
    // A widget rectangle in the view's coordinates and back.
    static LMRect viewRectFromWidget(const LMView* view, QRect rect);
    static QRectF widgetRectFromView(const LMView* view, LMRect rect);
    static QPointF widgetPointFromView(const LMView* view, LMPoint point);
    static LMPoint viewPointFromWidget(const LMView* view, QPointF point);
    static LMDragOperation lastDragOperation(const LMView* view) { return view->mLastDragOperation; }
    static void setLastDragOperation(LMView* view, LMDragOperation operation) { view->mLastDragOperation = operation; }
    // The text of the tool-tip rectangle under the point; false when none.
    static bool toolTipAt(LMView* view, LMPoint point, LMRef<LMString>* text);
};

// Qt's own handling of a framework event by a standard control's widget:
// the live Qt event when it is the one being delivered to that widget, else
// one made from the framework event.
void LMHandleNatively(LMView* view, LMEvent* event);
// The paint event being handled for a widget (nil outside painting).
QPaintEvent* LMCurrentPaintEvent(const QWidget* widget);
// Drag destination events of a view's widget (LMDragging.cpp); true when taken.
bool LMDragDestinationEvent(LMView* view, QEvent* event);
