#pragma once
// The Qt side of windows: the top-level widget, its menu bar and the
// window's tracking and cursor rectangles.
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/internal/WidgetBridge.h"

#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include <vector>

class LMCursor;
class LMView;

// The top-level widget of a window (a child widget of its parent while it
// is a sheet).
class WindowWidget final : public QWidget {
public:
    explicit WindowWidget(LMWindow* window);
    LMWindow* window = nullptr;
    // The content view's widget and the menu bar above it.
    QPointer<QWidget> content;
    QPointer<QMenuBar> menuBar;
    void layoutContent();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

struct TrackingRect {
    LMTrackingRectTag tag = 0;
    LMView* view = nullptr;
    LMRect rect;
    LMResponder* owner = nullptr;
    void* userData = nullptr;
    bool inside = false;
};

struct CursorRect {
    LMView* view = nullptr;
    LMRect rect;
    LMRef<LMObject> cursor;
};

struct LMWindow::Private {
    QPointer<WindowWidget> widget;
    LMRef<LMView> contentView;
    LMRef<LMObject> backgroundColor;
    int32_t windowNumber = 0;
    // The frame decoration the window manager adds (left, top, right,
    // bottom), learnt once the window is shown.
    QMargins decoration;
    LMSize minContentSize{1, 1};
    LMSize maxContentSize{16384, 16384};
    std::vector<TrackingRect> trackingRects;
    std::vector<CursorRect> cursorRects;
    bool cursorRectsValid = false;
    LMRef<LMObject> currentRectCursor;
    // The custom view that took the last mouse down: it hears the drags and
    // the mouse up.
    LMRef<LMView> mouseDownView;
    LMRect frameBeforeZoom;
    bool zoomed = false;
};

struct LMWindowAccess {
    static int32_t windowNumber(LMWindow* window);
    // Qt moved the focus to a widget of the window (the widget given).
    static void focusMovedTo(LMWindow* window, QWidget* now);
    static void mainMenuChanged(LMWindow* window);
    static void attachSheet(LMWindow* parent, LMWindow* sheet);
    static void endSheet(LMWindow* sheet);
    // A view leaves the window: its rectangles go, and it stops being
    // first responder.
    static void viewLeaving(LMWindow* window, LMView* view);
    static void updateTracking(LMWindow* window, LMPoint location, LMEvent* cause);
    static void pointerLeft(LMWindow* window);
};
