#pragma once
// The Qt side of views and windows: the widgets that stand for them, the
// way back from a widget to its view, and the event hand-over between Qt's
// delivery and the framework's responders.
//
// Every view has one widget. Custom views use ViewWidget, which paints
// through drawRect and hands its input to the framework; standard controls
// use Qt's own widget class wrapped in BridgedWidget, which hands input to
// the view first, whose default handling calls the Qt class's own handler
// back ("native" handling).
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/foundation/LMGeometry.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QWidget>

#include <utility>

class LMView;
class LMWindow;

class LMViewBacking {
public:
    virtual ~LMViewBacking() = default;
    virtual QWidget* widget() = 0;
    // The Qt class's own handlers, for the views' default (native) handling.
    virtual void nativeMousePress(QMouseEvent*) {}
    virtual void nativeMouseMove(QMouseEvent*) {}
    virtual void nativeMouseRelease(QMouseEvent*) {}
    virtual void nativeMouseDoubleClick(QMouseEvent*) {}
    virtual void nativeWheel(QWheelEvent*) {}
    virtual void nativeKeyPress(QKeyEvent*) {}
    virtual void nativeKeyRelease(QKeyEvent*) {}
    virtual void nativePaint(QPaintEvent*) {}
    // True for the generic widget of custom views.
    virtual bool isCustom() const { return false; }

    LMView* view = nullptr;
};

// The framework's handling of a widget's events (LMView.cpp).
namespace LMViewBridge {
// True when the framework took the event.
bool mouseEvent(LMViewBacking* backing, QMouseEvent* event);
bool wheelEvent(LMViewBacking* backing, QWheelEvent* event);
bool keyEvent(LMViewBacking* backing, QKeyEvent* event);
void paintEvent(LMViewBacking* backing, QPaintEvent* event);
bool otherEvent(LMViewBacking* backing, QEvent* event);
} // namespace LMViewBridge

// The widget of custom views.
class ViewWidget final : public QWidget, public LMViewBacking {
public:
    ViewWidget();
    QWidget* widget() override { return this; }
    bool isCustom() const override { return true; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

// A standard Qt control as a view's widget.
template <class Base>
class BridgedWidget : public Base, public LMViewBacking {
public:
    template <class... Args>
    explicit BridgedWidget(Args&&... args) : Base(std::forward<Args>(args)...) {}
    QWidget* widget() override { return this; }
    void nativeMousePress(QMouseEvent* e) override { Base::mousePressEvent(e); }
    void nativeMouseMove(QMouseEvent* e) override { Base::mouseMoveEvent(e); }
    void nativeMouseRelease(QMouseEvent* e) override { Base::mouseReleaseEvent(e); }
    void nativeMouseDoubleClick(QMouseEvent* e) override { Base::mouseDoubleClickEvent(e); }
    void nativeWheel(QWheelEvent* e) override { Base::wheelEvent(e); }
    void nativeKeyPress(QKeyEvent* e) override { Base::keyPressEvent(e); }
    void nativeKeyRelease(QKeyEvent* e) override { Base::keyReleaseEvent(e); }
    void nativePaint(QPaintEvent* e) override { Base::paintEvent(e); }

protected:
    bool event(QEvent* e) override { return LMViewBridge::otherEvent(this, e) || Base::event(e); }
    void paintEvent(QPaintEvent* e) override { LMViewBridge::paintEvent(this, e); }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (!LMViewBridge::mouseEvent(this, e))
            Base::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!LMViewBridge::mouseEvent(this, e))
            Base::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (!LMViewBridge::mouseEvent(this, e))
            Base::mouseReleaseEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (!LMViewBridge::mouseEvent(this, e))
            Base::mouseDoubleClickEvent(e);
    }
    void wheelEvent(QWheelEvent* e) override
    {
        if (!LMViewBridge::wheelEvent(this, e))
            Base::wheelEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (!LMViewBridge::keyEvent(this, e))
            Base::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent* e) override
    {
        if (!LMViewBridge::keyEvent(this, e))
            Base::keyReleaseEvent(e);
    }
};

// Widgets and their views and windows.
QWidget* LMWidgetOfView(const LMView* view);
LMViewBacking* LMBackingOfView(const LMView* view);
// The view a widget stands for, or the nearest ancestor widget's view.
LMView* LMViewOfWidget(const QWidget* widget);
// Whether the widget itself stands for a view (not a helper widget inside one).
bool LMWidgetIsView(const QWidget* widget);
QWidget* LMWidgetOfWindow(const LMWindow* window);
// The window of a widget (through a sheet's reparenting too); nil for
// widgets of no framework window.
LMWindow* LMWindowOfWidget(const QWidget* widget);

// Screen coordinates: y up from the bottom of the primary screen.
float LMPrimaryScreenHeight();
LMPoint LMScreenPointFromGlobal(QPointF global);
QPointF LMGlobalFromScreenPoint(LMPoint point);
LMRect LMScreenRectFromGlobal(QRect global);
QRect LMGlobalFromScreenRect(LMRect rect);
// The framework screen of a Qt screen (kept for the life of the screen).
class LMScreen;
class QScreen;
LMScreen* LMScreenForQScreen(QScreen* screen);
QString LMQString(const LMString* string);
LMRef<LMString> LMStringFromQString(const QString& string);
