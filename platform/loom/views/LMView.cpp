/*
 * Keeps a tree of views in step with a tree of Qt widgets and carries events, painting and
 * geometry between them. Qt's events for native controls enter through LMViewBridge, become
 * framework events and go to the view's methods; a view that does not override them hands them
 * back to Qt through LMHandleNatively. Thread-local scopes remember the live Qt event for that
 * round trip. Frames and bounds have y upwards unless a view is flipped, and updateWidgetGeometry
 * turns them into widget pixels. Superviews hold their subviews by reference, so a widget must
 * leave its Qt parent before that parent is deleted.
 */
#include "platform/loom/views/LMView.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMCursor.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/internal/ApplicationPrivate.h"
#include "platform/loom/views/internal/GraphicsContextPrivate.h"
#include "platform/loom/views/internal/ViewPrivate.h"
#include "platform/loom/views/internal/WindowPrivate.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <typeinfo>

// Made by extras() on the first addToolTipRect; code that only reads or removes checks mExtras for
// null instead of creating it.
struct LMView::Extras {
    struct ToolTipRect {
        LMToolTipTag tag;
        LMRect rect;
        // A bare pointer: the owner has to outlive the rectangle or be removed with it.
        LMToolTipOwner* owner;
        void* userData;
    };
    std::vector<ToolTipRect> toolTips;
    LMToolTipTag nextToolTip = 1;
};

namespace {

// Holds the view's pointer on its widget. Whether the property is valid is also the test for a
// view's widget, so it is reset to an invalid value when the two part.
const char* const kViewProperty = "torvelView";
// Shared by all views and counting from 1, which leaves 0 free as addTrackingRect's answer for
// failure.
LMTrackingRectTag sNextTrackingTag = 1;

// The Qt event a widget is handling now, for the views' default handling.
struct NativeScope {
    const QWidget* widget;
    QEvent* event;
    const LMEvent* framework;
    NativeScope* outer;
};
// Head of a stack linked through outer; an event handled inside another one, as in a nested event
// loop, pushes its own entry.
thread_local NativeScope* tNative = nullptr;

class NativeEventScope {
public:
    NativeEventScope(const QWidget* widget, QEvent* event, const LMEvent* framework)
        : mScope{widget, event, framework, tNative}
    {
        tNative = &mScope;
    }
    // Restoring in the destructor keeps the stack right when a handler throws.
    ~NativeEventScope() { tNative = mScope.outer; }
    // tNative holds the address of mScope, so a copy would restore the stack at the wrong time.
    NativeEventScope(const NativeEventScope&) = delete;
    NativeEventScope& operator=(const NativeEventScope&) = delete;

private:
    NativeScope mScope;
};

// The Qt event the widget is handling for this very framework event.
QEvent* liveEventFor(const QWidget* widget, const LMEvent* framework)
{
    // Both the widget and the framework event must match. An event passed to another view, or kept
    // and handled after its delivery, finds nothing here.
    for (NativeScope* s = tNative; s; s = s->outer)
        if (s->widget == widget && s->framework == framework)
            return s->event;
    return nullptr;
}

struct PaintScope {
    const QWidget* widget;
    QPaintEvent* event;
    PaintScope* outer;
};
// The same kind of stack for painting, read by LMCurrentPaintEvent.
thread_local PaintScope* tPaint = nullptr;

bool isNativeBacking(const LMViewBacking* backing)
{
    return backing && !backing->isCustom();
}

// The framework event for a Qt event a widget got: the one being delivered
// when it came from it, else a new one.
LMRef<LMEvent> eventForWidget(QWidget* widget, QEvent* event)
{
    LMEvent* current = LMApplication::sharedApplication().currentEvent();
    if (current && current->native() && current->native()->live == event)
        return LMRef<LMEvent>(current);
    return LMEventFromQt(widget, event);
}

void post(std::string_view name, LMView* view)
{
    LMNotificationCenter::defaultCenter().postNotificationName(name, LMRef<LMObject>(view));
}

// The framework's springs: the change is shared among the flexible parts in
// proportion to their sizes (equally when they are all zero).
void distribute(float delta, bool minFlexible, bool sizeFlexible, bool maxFlexible, float minPart, float sizePart,
                float maxPart, float* origin, float* size)
{
    // Fixed parts weigh nothing, and a negative part, such as the margin of a view reaching past
    // its superview, counts as zero.
    float parts[3] = {minFlexible ? std::max(minPart, 0.0f) : 0, sizeFlexible ? std::max(sizePart, 0.0f) : 0,
                      maxFlexible ? std::max(maxPart, 0.0f) : 0};
    const int count = int(minFlexible) + int(sizeFlexible) + int(maxFlexible);
    if (count == 0)
        return;
    float total = parts[0] + parts[1] + parts[2];
    float shares[3];
    for (int i = 0; i < 3; ++i) {
        const bool flexible = i == 0 ? minFlexible : i == 1 ? sizeFlexible : maxFlexible;
        // With delta 30, a flexible size of 100 and a flexible far margin of 50, the size gets 20
        // and the margin 10. If both were zero, each would get 15. The far margin's share is not
        // stored; it is simply the room left over.
        shares[i] = !flexible ? 0 : total > 0 ? delta * parts[i] / total : delta / count;
    }
    *origin += shares[0];
    *size += shares[1];
}

} // namespace

// Widgets and their views.

ViewWidget::ViewWidget()
{
    // Moves are wanted without a pressed button too.
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground, false);
}

bool ViewWidget::event(QEvent* event)
{
    // Tool tips and drags are offered to the view first; what it leaves goes through Qt's usual
    // dispatch, which leads to the handlers below.
    return LMViewBridge::otherEvent(this, event) || QWidget::event(event);
}

void ViewWidget::paintEvent(QPaintEvent* event)
{
    LMViewBridge::paintEvent(this, event);
}

// A custom view's input reaches it through its window's dispatch; events
// that Qt hands on to the widget itself are only accepted.
void ViewWidget::mousePressEvent(QMouseEvent* event) { event->accept(); }
void ViewWidget::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void ViewWidget::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void ViewWidget::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void ViewWidget::wheelEvent(QWheelEvent* event) { event->accept(); }
// Unlike the mouse events, keys are ignored, so Qt passes them on to the parent widget.
void ViewWidget::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void ViewWidget::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

QWidget* LMWidgetOfView(const LMView* view)
{
    return view && view->backing() ? view->backing()->widget() : nullptr;
}

LMViewBacking* LMBackingOfView(const LMView* view)
{
    return view ? view->backing() : nullptr;
}

// Climbs to the nearest widget that belongs to a view, so a control's inner child widget answers
// with the control's view. Reaching the window without finding one gives null.
LMView* LMViewOfWidget(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (dynamic_cast<const WindowWidget*>(w))
            return nullptr;
        QVariant value = w->property(kViewProperty);
        if (value.isValid())
            return static_cast<LMView*>(value.value<void*>());
        // Tested after the property, so a view's widget that has no parent, and is therefore a
        // window to Qt, is still recognised.
        if (w->isWindow())
            return nullptr;
    }
    return nullptr;
}

bool LMWidgetIsView(const QWidget* widget)
{
    // Looks at this widget alone, where LMViewOfWidget also searches its parents.
    return widget && widget->property(kViewProperty).isValid();
}

QWidget* LMWidgetOfWindow(const LMWindow* window)
{
    return window && window->privateData() ? window->privateData()->widget.data() : nullptr;
}

LMWindow* LMWindowOfWidget(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // Tested before isWindow, which would otherwise end the climb at a top-level WindowWidget
        // before it was recognised.
        if (auto* windowWidget = dynamic_cast<const WindowWidget*>(w))
            return windowWidget->window;
        if (w->isWindow())
            return nullptr;
    }
    return nullptr;
}

float LMPrimaryScreenHeight()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? static_cast<float>(primary->geometry().height()) : 0.0f;
}

LMPoint LMScreenPointFromGlobal(QPointF global)
{
    // Qt measures from the top of the primary screen and the framework from its bottom: on a
    // screen 1080 high, Qt's y of 100 becomes 980. Without a screen the height counts as 0.
    return LMMakePoint(static_cast<float>(global.x()), LMPrimaryScreenHeight() - static_cast<float>(global.y()));
}

QPointF LMGlobalFromScreenPoint(LMPoint point)
{
    return QPointF(point.x, LMPrimaryScreenHeight() - point.y);
}

LMRect LMScreenRectFromGlobal(QRect global)
{
    // The origin is the lower edge, so the height is taken off too: y 100 and height 200 on a 1080
    // screen give 780.
    return LMMakeRect(global.x(), LMPrimaryScreenHeight() - (global.y() + global.height()), global.width(),
                      global.height());
}

QRect LMGlobalFromScreenRect(LMRect rect)
{
    // Rounded to the nearest pixel, since a plain cast would cut 99.6 down to 99.
    return QRect(static_cast<int>(std::lround(rect.origin.x)),
                 static_cast<int>(std::lround(LMPrimaryScreenHeight() - LMMaxY(rect))),
                 static_cast<int>(std::lround(rect.size.width)), static_cast<int>(std::lround(rect.size.height)));
}

QString LMQString(const LMString* string)
{
    // A null string becomes a null QString, which Qt also treats as empty.
    return string ? QString::fromUtf8(string->utf8().data(), static_cast<qsizetype>(string->utf8().size())) : QString();
}

LMRef<LMString> LMStringFromQString(const QString& string)
{
    return LMString::string(string.toStdString());
}

// The bridge from Qt's delivery to the framework.

bool LMViewBridge::mouseEvent(LMViewBacking* backing, QMouseEvent* event)
{
    LMView* view = backing->view;
    if (!view || backing->isCustom())
        return false;
    LMRef<LMEvent> converted = eventForWidget(backing->widget(), event);
    if (!converted)
        return false;
    // The handler may take the view out of its superview, which can drop the last other reference.
    LMRef<LMView> keep(view);
    // Has to be open while the handler runs: through it LMHandleNatively finds this Qt event again
    // from the framework one.
    NativeEventScope scope(backing->widget(), event, converted.get());
    switch (converted->type()) {
    case LMLeftMouseDown: view->mouseDown(converted.get()); break;
    case LMLeftMouseDragged: view->mouseDragged(converted.get()); break;
    case LMLeftMouseUp: view->mouseUp(converted.get()); break;
    case LMRightMouseDown: view->rightMouseDown(converted.get()); break;
    case LMRightMouseDragged: view->rightMouseDragged(converted.get()); break;
    case LMRightMouseUp: view->rightMouseUp(converted.get()); break;
    case LMOtherMouseDown: view->otherMouseDown(converted.get()); break;
    case LMOtherMouseDragged: view->otherMouseDragged(converted.get()); break;
    case LMOtherMouseUp: view->otherMouseUp(converted.get()); break;
    // Plain moves skip the view's own methods and go straight to the Qt control.
    case LMMouseMoved: LMHandleNatively(view, converted.get()); break;
    default: return false;
    }
    return true;
}

bool LMViewBridge::wheelEvent(LMViewBacking* backing, QWheelEvent* event)
{
    LMView* view = backing->view;
    if (!view || backing->isCustom())
        return false;
    LMRef<LMEvent> converted = eventForWidget(backing->widget(), event);
    if (!converted)
        return false;
    LMRef<LMView> keep(view);
    NativeEventScope scope(backing->widget(), event, converted.get());
    view->scrollWheel(converted.get());
    return true;
}

bool LMViewBridge::keyEvent(LMViewBacking* backing, QKeyEvent* event)
{
    LMView* view = backing->view;
    if (!view || backing->isCustom())
        return false;
    LMRef<LMEvent> converted = eventForWidget(backing->widget(), event);
    if (!converted)
        return false;
    LMRef<LMView> keep(view);
    NativeEventScope scope(backing->widget(), event, converted.get());
    // A converted key event that is neither down nor up is passed on as a change of modifier
    // flags.
    if (converted->type() == LMKeyDown)
        view->keyDown(converted.get());
    else if (converted->type() == LMKeyUp)
        view->keyUp(converted.get());
    else
        view->flagsChanged(converted.get());
    return true;
}

void LMViewBridge::paintEvent(LMViewBacking* backing, QPaintEvent* event)
{
    LMView* view = backing->view;
    // replaceBacking and the destructor clear the link before deleting the widget; a paint without
    // a view is left to the control itself.
    if (!view) {
        backing->nativePaint(event);
        return;
    }
    LMRef<LMView> keep(view);
    LMRect bounds = view->bounds();
    // The context gets the flip, height and bounds origin, as drawRect works in the view's
    // coordinates and not the widget's.
    auto context = LMMakeWidgetGraphicsContext(backing->widget(), view->isFlipped(), bounds.size.height,
                                               QPointF(bounds.origin.x, bounds.origin.y));
    // Lets LMView::drawRect find the Qt paint event, which its own signature does not carry.
    PaintScope scope{backing->widget(), event, tPaint};
    tPaint = &scope;
    struct Restore {
        PaintScope* outer;
        // Runs on a throw as well, so tPaint is not left pointing into a finished stack frame.
        ~Restore() { tPaint = outer; }
    } restore{scope.outer};
    LMGraphicsContext::Scope current(context.get());
    try {
        view->drawRect(LMViewAccess::viewRectFromWidget(view, event->rect()));
    } catch (...) {
        // The drawing is flushed on both ways out, while the widget is still inside its paint
        // event.
        context->flushGraphics();
        throw;
    }
    context->flushGraphics();
}

bool LMViewBridge::otherEvent(LMViewBacking* backing, QEvent* event)
{
    LMView* view = backing->view;
    if (!view)
        return false;
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        LMPoint point = LMViewAccess::viewPointFromWidget(view, help->pos());
        LMRef<LMString> text;
        // False lets Qt show the widget's plain tip, the one set with setToolTip.
        if (!LMViewAccess::toolTipAt(view, point, &text))
            return false;
        if (text && !text->empty())
            QToolTip::showText(help->globalPos(), LMQString(text.get()), backing->widget());
        else
            QToolTip::hideText();
        // A rectangle that was hit counts as handled even when its text is empty; the tip is then
        // hidden and the plain one is not used instead.
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        return LMDragDestinationEvent(view, event);
    default:
        return false;
    }
}

QPaintEvent* LMCurrentPaintEvent(const QWidget* widget)
{
    // Searched from the innermost paint outwards. Outside a paint of this widget the answer is
    // null.
    for (PaintScope* s = tPaint; s; s = s->outer)
        if (s->widget == widget)
            return s->event;
    return nullptr;
}

// Gives an event to the Qt control's own handling. This is the default behind the view's event
// methods, so an override that calls the base method gets the control's normal behaviour. Views on
// a custom backing have no such handling and are left alone.
void LMHandleNatively(LMView* view, LMEvent* event)
{
    LMViewBacking* backing = view ? view->backing() : nullptr;
    if (!isNativeBacking(backing) || !event)
        return;
    QWidget* widget = backing->widget();
    QEvent* live = liveEventFor(widget, event);
    switch (event->type()) {
    case LMLeftMouseDown:
    case LMRightMouseDown:
    case LMOtherMouseDown:
    case LMLeftMouseDragged:
    case LMRightMouseDragged:
    case LMOtherMouseDragged:
    case LMMouseMoved:
    case LMLeftMouseUp:
    case LMRightMouseUp:
    case LMOtherMouseUp: {
        std::unique_ptr<QMouseEvent> made;
        QMouseEvent* mouse = nullptr;
        // The live event is preferred, so that the control's accepting or ignoring acts on the
        // event Qt is delivering. Otherwise an equivalent one is built, which made keeps alive
        // until the call below is over.
        if (live && (live->type() == QEvent::MouseButtonPress || live->type() == QEvent::MouseButtonRelease ||
                     live->type() == QEvent::MouseButtonDblClick || live->type() == QEvent::MouseMove))
            mouse = static_cast<QMouseEvent*>(live);
        else
            mouse = (made = LMQtMouseEventFor(event, widget)).get();
        if (!mouse)
            return;
        // Chosen by Qt's type, because a framework mouse-down can stand for either a press or a
        // double click in Qt.
        switch (mouse->type()) {
        case QEvent::MouseButtonPress: backing->nativeMousePress(mouse); break;
        case QEvent::MouseButtonDblClick: backing->nativeMouseDoubleClick(mouse); break;
        case QEvent::MouseMove: backing->nativeMouseMove(mouse); break;
        case QEvent::MouseButtonRelease: backing->nativeMouseRelease(mouse); break;
        default: break;
        }
        return;
    }
    case LMScrollWheel:
        // Wheel events are not rebuilt: once the delivery is over, this does nothing.
        if (live && live->type() == QEvent::Wheel)
            backing->nativeWheel(static_cast<QWheelEvent*>(live));
        return;
    case LMKeyDown:
    case LMKeyUp:
        // Keys work after the delivery too, by way of the copy kept with the framework event.
        if (live && (live->type() == QEvent::KeyPress || live->type() == QEvent::KeyRelease)) {
            if (live->type() == QEvent::KeyPress)
                backing->nativeKeyPress(static_cast<QKeyEvent*>(live));
            else
                backing->nativeKeyRelease(static_cast<QKeyEvent*>(live));
        } else if (event->native() && event->native()->copy &&
                   (event->native()->copy->type() == QEvent::KeyPress ||
                    event->native()->copy->type() == QEvent::KeyRelease)) {
            auto* key = static_cast<QKeyEvent*>(event->native()->copy.get());
            if (key->type() == QEvent::KeyPress)
                backing->nativeKeyPress(key);
            else
                backing->nativeKeyRelease(key);
        }
        return;
    default:
        return;
    }
}

// Geometry helpers.

LMRect LMViewAccess::viewRectFromWidget(const LMView* view, QRect rect)
{
    LMRect bounds = view->bounds();
    float x = rect.x() + bounds.origin.x;
    // In an unflipped view 100 high, a widget rectangle at y 10 with height 20 lies at y 70: its
    // lower edge is 30 below the top.
    float y = view->isFlipped() ? rect.y() + bounds.origin.y
                                : bounds.origin.y + bounds.size.height - (rect.y() + rect.height());
    return LMMakeRect(x, y, rect.width(), rect.height());
}

QRectF LMViewAccess::widgetRectFromView(const LMView* view, LMRect rect)
{
    LMRect bounds = view->bounds();
    float x = rect.origin.x - bounds.origin.x;
    // The inverse of viewRectFromWidget: y 70 with height 20 has its top at 90, which is 10 below
    // the top of a view 100 high.
    float y = view->isFlipped() ? rect.origin.y - bounds.origin.y
                                : bounds.origin.y + bounds.size.height - LMMaxY(rect);
    return QRectF(x, y, rect.size.width, rect.size.height);
}

QPointF LMViewAccess::widgetPointFromView(const LMView* view, LMPoint point)
{
    LMRect bounds = view->bounds();
    float x = point.x - bounds.origin.x;
    float y = view->isFlipped() ? point.y - bounds.origin.y : bounds.origin.y + bounds.size.height - point.y;
    return QPointF(x, y);
}

LMPoint LMViewAccess::viewPointFromWidget(const LMView* view, QPointF point)
{
    LMRect bounds = view->bounds();
    float x = static_cast<float>(point.x()) + bounds.origin.x;
    // A point has no height to take off, so flipping it differs from flipping a rectangle's
    // origin.
    float y = view->isFlipped() ? static_cast<float>(point.y()) + bounds.origin.y
                                : bounds.origin.y + bounds.size.height - static_cast<float>(point.y());
    return LMMakePoint(x, y);
}

bool LMViewAccess::toolTipAt(LMView* view, LMPoint point, LMRef<LMString>* text)
{
    if (!view->mExtras)
        return false;
    // Rectangles are tried in the order they were added, so the earliest match wins where they
    // overlap. Those without an owner are passed over.
    for (const auto& tip : view->mExtras->toolTips) {
        if (!tip.owner || !LMMouseInRect(point, tip.rect, view->isFlipped()))
            continue;
        *text = tip.owner->stringForToolTip(view, tip.tag, point, tip.userData);
        return true;
    }
    return false;
}

void LMViewAccess::attachToWindow(LMView* view, LMWindow* window)
{
    view->setWindowRecursively(window);
}

void LMViewAccess::detachFromWindow(LMView* view)
{
    // The window is told first, while the view's widget still stands in the window's widget tree.
    view->setWindowRecursively(nullptr);
    if (QWidget* widget = LMWidgetOfView(view)) {
        // To Qt a widget without a parent is a window of its own, so it is hidden before it is cut
        // loose.
        widget->hide();
        widget->setParent(nullptr);
    }
}

void LMViewAccess::setFrameFromWindow(LMView* view, LMSize size)
{
    LMRect old = view->mFrame;
    if (old.origin == LMZeroPoint && old.size == size)
        return;
    view->mFrame = LMRect{LMZeroPoint, size};
    // Runs the same resizing and notices as setFrame. The widget itself is left alone for a
    // content view, as updateWidgetGeometry returns early.
    view->frameChanged(old.size, old.origin != LMZeroPoint);
}

// Views.

LMView::LMView(LMRect frame) : mBacking(new ViewWidget()), mFrame(frame)
{
    commonInit();
}

// The view takes over the backing and deletes its widget in the destructor. Null gives a plain
// custom view.
LMView::LMView(LMRect frame, LMViewBacking* backing) : mBacking(backing), mFrame(frame)
{
    if (!mBacking)
        mBacking = new ViewWidget();
    commonInit();
}

void LMView::commonInit()
{
    LMApplication::sharedApplication();
    mBacking->view = this;
    QWidget* widget = mBacking->widget();
    widget->setProperty(kViewProperty, QVariant::fromValue(static_cast<void*>(this)));
    widget->setMouseTracking(true);
    // Stays hidden until the view has a place; without a parent, showing it would open a separate
    // window.
    widget->hide();
    updateWidgetGeometry();
}

void LMView::replaceBacking(LMViewBacking* backing)
{
    if (!backing || backing == mBacking)
        return;
    QWidget* old = mBacking->widget();
    QWidget* widget = backing->widget();
    backing->view = this;
    widget->setProperty(kViewProperty, QVariant::fromValue(static_cast<void*>(this)));
    widget->setMouseTracking(true);
    // The new widget takes over the old one's parent and geometry, so the view's frame needs no
    // change.
    widget->setParent(old->parentWidget());
    widget->setGeometry(old->geometry());
    // Qt deletes a widget's children with it, so the subviews' widgets have to move over before
    // the old widget goes.
    for (const auto& sub : mSubviews)
        LMWidgetOfView(sub.get())->setParent(widget);
    // The window keeps its own pointer to the content widget, which would otherwise be left
    // pointing at a deleted one.
    if (mWindow && mWindow->contentView() == this)
        if (auto* windowWidget = dynamic_cast<WindowWidget*>(old->parentWidget()))
            windowWidget->content = widget;
    widget->setVisible(old->isVisible());
    // Placed directly below the old widget, the new one ends up in its position among the siblings
    // once that is deleted.
    widget->stackUnder(old);
    // Cleared before the delete, so events sent while the old widget is torn down do not reach the
    // view.
    mBacking->view = nullptr;
    old->setProperty(kViewProperty, QVariant());
    mBacking = backing;
    delete old;
}

LMView::~LMView()
{
    for (const auto& sub : mSubviews) {
        // Others may hold references to a subview and outlive this view. Its link upwards is
        // cleared, and its widget is freed from this one so that Qt does not delete it.
        sub->mSuperview = nullptr;
        if (QWidget* widget = LMWidgetOfView(sub.get())) {
            widget->hide();
            widget->setParent(nullptr);
        }
    }
    mSubviews.clear();
    // The window gets the chance to forget this view before its memory is gone.
    if (mWindow)
        LMWindowAccess::viewLeaving(mWindow, this);
    if (mBacking) {
        QWidget* widget = mBacking->widget();
        // As in replaceBacking, the links are cut in both directions before the widget goes.
        mBacking->view = nullptr;
        widget->setProperty(kViewProperty, QVariant());
        delete widget;
    }
}

LMView::Extras& LMView::extras()
{
    if (!mExtras)
        mExtras = std::make_unique<Extras>();
    return *mExtras;
}

void LMView::addSubview(LMView* view)
{
    addSubview(view, LMWindowAbove, nullptr);
}

void LMView::addSubview(LMView* view, LMWindowOrderingMode place, LMView* relativeTo)
{
    // The descendant test keeps the tree free of cycles, which would make the walks up and down it
    // endless. Null raises as well.
    if (!view || view == this || isDescendantOf(view))
        LMException::raise(LMInvalidArgumentException, "a view cannot be its own subview");
    // Leaving the old superview can release the last reference, so one is held until the new
    // superview has its own.
    LMRef<LMView> keep(view);
    view->removeFromSuperview();
    view->viewWillMoveToSuperview(this);
    auto position = mSubviews.end();
    if (relativeTo) {
        // Searched after the removal above, so moving a view within the same superview finds the
        // right place. Putting C below B in [A, B] gives [A, C, B], as does putting it above A. If
        // relativeTo is not a subview here, the view goes to the end, on top.
        auto it = std::find_if(mSubviews.begin(), mSubviews.end(),
                               [relativeTo](const LMRef<LMView>& v) { return v.get() == relativeTo; });
        if (it != mSubviews.end())
            position = place == LMWindowBelow ? it : it + 1;
    } else if (place == LMWindowBelow) {
        position = mSubviews.begin();
    }
    mSubviews.insert(position, keep);
    view->mSuperview = this;
    QWidget* widget = LMWidgetOfView(view);
    widget->setParent(mBacking->widget());
    // Qt stacks siblings by raising: the last subview on top.
    for (const auto& sub : mSubviews)
        LMWidgetOfView(sub.get())->raise();
    // Needs mSuperview and the widget's parent in place, since the position is worked out from the
    // superview's bounds and flip.
    view->updateWidgetGeometry();
    view->setWindowRecursively(mWindow);
    // Qt hides a widget when its parent changes, so visibility is set again from the view's own
    // flag.
    widget->setVisible(!view->mHidden);
    didAddSubview(view);
    view->viewDidMoveToSuperview();
    setNeedsDisplayInRect(view->frame());
}

void LMView::removeFromSuperview()
{
    LMView* superview = mSuperview;
    if (!superview)
        return;
    // Erasing the view from mSubviews below drops the superview's reference.
    LMRef<LMView> keep(this);
    superview->willRemoveSubview(this);
    viewWillMoveToSuperview(nullptr);
    // Done while the view is still in the tree, so the window callbacks can still see its
    // superview.
    setWindowRecursively(nullptr);
    QWidget* widget = mBacking->widget();
    widget->hide();
    widget->setParent(nullptr);
    std::erase_if(superview->mSubviews, [this](const LMRef<LMView>& v) { return v.get() == this; });
    mSuperview = nullptr;
    viewDidMoveToSuperview();
    // The frame is in the superview's coordinates and names the area that is now uncovered.
    superview->setNeedsDisplayInRect(mFrame);
}

void LMView::replaceSubview(LMView* oldView, LMView* newView)
{
    if (!oldView || oldView->mSuperview != this || !newView)
        return;
    LMRef<LMView> keepOld(oldView);
    // The old view serves as the marker for the place, so it leaves last: replacing B in [A, B, C]
    // by X goes through [A, B, X, C] to [A, X, C].
    addSubview(newView, LMWindowAbove, oldView);
    oldView->removeFromSuperview();
}

bool LMView::isDescendantOf(const LMView* view) const
{
    // The search starts at the view itself, so a view counts as its own descendant; addSubview and
    // setHidden depend on this.
    for (const LMView* v = this; v; v = v->mSuperview)
        if (v == view)
            return true;
    return false;
}

namespace {

void willMove(LMView* view, LMWindow* window)
{
    // A subtree already in that window is skipped whole.
    if (view->window() == window)
        return;
    view->viewWillMoveToWindow(window);
    for (const auto& sub : view->subviews())
        willMove(sub.get(), window);
}

} // namespace

void LMView::setWindowRecursively(LMWindow* window)
{
    if (mWindow == window)
        return;
    // The change takes three passes over the subtree: each view is told, then the pointers are
    // set, then each is told again. In viewDidMoveToWindow a view can therefore count on its
    // subviews having the new window already.
    willMove(this, window);
    struct Walk {
        static void set(LMView* view, LMWindow* window)
        {
            // Told before the pointer changes, so the old window can still identify the view as
            // its own.
            if (view->mWindow && view->mWindow != window)
                LMWindowAccess::viewLeaving(view->mWindow, view);
            view->mWindow = window;
            for (const auto& sub : view->mSubviews)
                set(sub.get(), window);
        }
        static void did(LMView* view)
        {
            view->viewDidMoveToWindow();
            for (const auto& sub : view->mSubviews)
                did(sub.get());
        }
    };
    Walk::set(this, window);
    if (window)
        window->invalidateCursorRectsForView(this);
    Walk::did(this);
}

LMView* LMView::viewWithTag(int32_t tag)
{
    // Searches depth first, the view before its subviews, so the first of several equal tags wins.
    if (this->tag() == tag)
        return this;
    for (const auto& sub : mSubviews)
        if (LMView* found = sub->viewWithTag(tag))
            return found;
    return nullptr;
}

void LMView::setFrame(LMRect frame)
{
    LMRect old = mFrame;
    // An equal frame causes no layout and no notification, which also ends loops of views that set
    // each other's frames.
    if (old == frame)
        return;
    mFrame = frame;
    frameChanged(old.size, old.origin != frame.origin);
}

void LMView::frameChanged(LMSize oldSize, bool moved)
{
    // Overridden resizing methods and observers run below and may release the view.
    LMRef<LMView> keep(this);
    const bool resized = oldSize != mFrame.size;
    if (resized && mAutoresizesSubviews)
        resizeSubviewsWithOldSize(oldSize);
    updateWidgetGeometry();
    // Subviews whose frames did not change may still have to move on screen. When an unflipped
    // superview grows from 100 to 150, a view at y 10 with height 20 goes from 70 to 120 below the
    // top.
    if (resized)
        for (const auto& sub : mSubviews)
            sub->updateWidgetGeometry();
    if (mWindow)
        mWindow->invalidateCursorRectsForView(this);
    if (mPostsFrameChanged && (resized || moved))
        post(LMViewFrameDidChangeNotification, this);
}

void LMView::setFrameOrigin(LMPoint origin)
{
    setFrame(LMRect{origin, mFrame.size});
}

void LMView::setFrameSize(LMSize size)
{
    setFrame(LMRect{mFrame.origin, size});
}

void LMView::setBoundsOrigin(LMPoint origin)
{
    if (origin == mBoundsOrigin)
        return;
    // This is how scrolling works: the subviews keep their frames and only their widgets move.
    // Raising the origin's x by 10 shifts them 10 to the left.
    mBoundsOrigin = origin;
    for (const auto& sub : mSubviews)
        sub->updateWidgetGeometry();
    setNeedsDisplay(true);
    if (mWindow)
        mWindow->invalidateCursorRectsForView(this);
    post(LMViewBoundsDidChangeNotification, this);
}

void LMView::resizeSubviewsWithOldSize(LMSize oldSize)
{
    // A copy is walked, because an overridden resize method may add or remove subviews.
    for (const auto& sub : std::vector<LMRef<LMView>>(mSubviews))
        sub->resizeWithOldSuperviewSize(oldSize);
}

void LMView::resizeWithOldSuperviewSize(LMSize oldSize)
{
    if (!mSuperview || mAutoresizingMask == LMViewNotSizable)
        return;
    // The superview's frame already has its new size here, which is why the old one is passed in.
    LMSize newSize = mSuperview->frame().size;
    LMRect f = mFrame;
    // In a superview widened from 200 to 260, a view at x 20 with width 120 has 60 left on the
    // right. With the width and right margin flexible, the extra 60 is split 40 to 20 and the
    // width becomes 160.
    distribute(newSize.width - oldSize.width, mAutoresizingMask & LMViewMinXMargin,
               mAutoresizingMask & LMViewWidthSizable, mAutoresizingMask & LMViewMaxXMargin, f.origin.x, f.size.width,
               oldSize.width - LMMaxX(f), &f.origin.x, &f.size.width);
    distribute(newSize.height - oldSize.height, mAutoresizingMask & LMViewMinYMargin,
               mAutoresizingMask & LMViewHeightSizable, mAutoresizingMask & LMViewMaxYMargin, f.origin.y,
               f.size.height, oldSize.height - LMMaxY(f), &f.origin.y, &f.size.height);
    // A superview can shrink by more than the view's size: a width of 30 taking the whole of -50
    // would end at -20.
    f.size.width = std::max(f.size.width, 0.0f);
    f.size.height = std::max(f.size.height, 0.0f);
    setFrame(f);
}

void LMView::updateWidgetGeometry()
{
    QWidget* widget = mBacking ? mBacking->widget() : nullptr;
    if (!widget)
        return;
    if (mWindow && mWindow->contentView() == this)
        return; // the window lays its content view out
    // Without a superview there is nothing to place the widget in, so only its size is set.
    if (!mSuperview) {
        widget->resize(std::max(0, static_cast<int>(std::lround(mFrame.size.width))),
                       std::max(0, static_cast<int>(std::lround(mFrame.size.height))));
        return;
    }
    LMRect superBounds = mSuperview->bounds();
    float x = mFrame.origin.x - superBounds.origin.x;
    // Qt wants the distance from the top, so in an unflipped superview the frame's upper edge is
    // measured down from the top of the bounds.
    float top = mSuperview->isFlipped() ? mFrame.origin.y - superBounds.origin.y
                                        : superBounds.origin.y + superBounds.size.height - LMMaxY(mFrame);
    // The edges are rounded, not the width, so neighbours that share an edge share it in pixels
    // too: 0 to 10.5 and 10.5 to 21 become widths 11 and 10 with neither gap nor overlap.
    const long left = std::lround(x);
    const long right = std::lround(x + mFrame.size.width);
    const long upper = std::lround(top);
    const long lower = std::lround(top + mFrame.size.height);
    widget->setGeometry(static_cast<int>(left), static_cast<int>(upper), static_cast<int>(std::max(0L, right - left)),
                        static_cast<int>(std::max(0L, lower - upper)));
}

LMRect LMView::visibleRect() const
{
    if (!mSuperview || (mWindow && mWindow->contentView() == this))
        return bounds();
    LMRect super = mSuperview->visibleRect();
    // Each level clips the result to its own bounds, so the rectangle has passed through the whole
    // chain of superviews. Hidden views are not taken into account.
    return LMIntersectionRect(convertRectFromView(super, mSuperview), bounds());
}

void LMView::setHidden(bool hidden)
{
    if (mHidden == hidden)
        return;
    mHidden = hidden;
    // A view without a place only remembers the flag, since showing its parentless widget would
    // open a window; addSubview applies the flag later.
    if (QWidget* widget = LMWidgetOfView(this); widget && (mSuperview || (mWindow && mWindow->contentView() == this)))
        widget->setVisible(!hidden);
    if (mWindow) {
        mWindow->invalidateCursorRectsForView(this);
        // If the hidden view or something inside it had the keyboard, the window takes over, so
        // that keys do not go to a view nobody sees.
        if (hidden && mWindow->firstResponder() && dynamic_cast<LMView*>(mWindow->firstResponder()) &&
            static_cast<LMView*>(mWindow->firstResponder())->isDescendantOf(this))
            mWindow->makeFirstResponder(mWindow);
    }
}

bool LMView::isHiddenOrHasHiddenAncestor() const
{
    for (const LMView* v = this; v; v = v->mSuperview)
        if (v->mHidden)
            return true;
    return false;
}

namespace {

// From a view's coordinates to its superview's (or the window's for the
// top view).
LMPoint pointInSuperview(const LMView* view, LMPoint point)
{
    LMRect bounds = view->bounds();
    LMRect frame = view->frame();
    // The distance from the top edge means the same whether or not a view is flipped, so it links
    // the two systems. With bounds 50 high and the frame at y 20, an unflipped point at y 10 is 40
    // from the top; that is 30 in an unflipped superview and 60 in a flipped one.
    float fromTop = view->isFlipped() ? point.y - bounds.origin.y : bounds.origin.y + bounds.size.height - point.y;
    bool superFlipped = view->superview() ? view->superview()->isFlipped() : false;
    return LMMakePoint(frame.origin.x + point.x - bounds.origin.x,
                       superFlipped ? frame.origin.y + fromTop : frame.origin.y + frame.size.height - fromTop);
}

LMPoint pointFromSuperview(const LMView* view, LMPoint point)
{
    LMRect bounds = view->bounds();
    LMRect frame = view->frame();
    bool superFlipped = view->superview() ? view->superview()->isFlipped() : false;
    // The same steps backwards: y 30 in the unflipped superview is 40 from the top, which is y 10
    // in the view.
    float fromTop = superFlipped ? point.y - frame.origin.y : frame.origin.y + frame.size.height - point.y;
    return LMMakePoint(point.x - frame.origin.x + bounds.origin.x,
                       view->isFlipped() ? fromTop + bounds.origin.y : bounds.origin.y + bounds.size.height - fromTop);
}

LMPoint toWindow(const LMView* view, LMPoint point)
{
    for (const LMView* v = view; v; v = v->superview())
        point = pointInSuperview(v, point);
    return point;
}

LMPoint fromWindow(const LMView* view, LMPoint point)
{
    // The way down starts at the outermost view, but the links lead only upwards, so the chain is
    // collected first and walked in reverse.
    std::vector<const LMView*> chain;
    for (const LMView* v = view; v; v = v->superview())
        chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        point = pointFromSuperview(*it, point);
    return point;
}

LMRect rectThrough(LMRect rect, const std::function<LMPoint(LMPoint)>& convert)
{
    LMPoint a = convert(rect.origin);
    LMPoint b = convert(LMMakePoint(LMMaxX(rect), LMMaxY(rect)));
    // Between a flipped and an unflipped view the corners change places: the lower one may come
    // out above the other. Taking the minimum and the absolute difference gives a proper rectangle
    // either way.
    return LMMakeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

} // namespace

LMPoint LMView::convertPointFromView(LMPoint point, const LMView* view) const
{
    // Conversion goes by way of the window's coordinates, and a null view stands for those. Two
    // views must therefore be in the same tree for the result to mean anything.
    LMPoint inWindow = view ? toWindow(view, point) : point;
    return fromWindow(this, inWindow);
}

LMPoint LMView::convertPointToView(LMPoint point, const LMView* view) const
{
    LMPoint inWindow = toWindow(this, point);
    return view ? fromWindow(view, inWindow) : inWindow;
}

LMRect LMView::convertRectFromView(LMRect rect, const LMView* view) const
{
    return rectThrough(rect, [&](LMPoint p) { return convertPointFromView(p, view); });
}

LMRect LMView::convertRectToView(LMRect rect, const LMView* view) const
{
    return rectThrough(rect, [&](LMPoint p) { return convertPointToView(p, view); });
}

LMSize LMView::convertSizeFromView(LMSize size, const LMView*) const
{
    // Views are moved and flipped but not scaled or turned, so sizes stay the same.
    return size;
}

LMSize LMView::convertSizeToView(LMSize size, const LMView*) const
{
    return size;
}

// Drawing.

void LMView::drawRect(LMRect)
{
    // A standard control draws itself as Qt draws it.
    if (!isNativeBacking(mBacking))
        return;
    QWidget* widget = mBacking->widget();
    QPaintEvent* event = LMCurrentPaintEvent(widget);
    // Called outside a paint of this widget, there is no Qt event to pass on and nothing is drawn.
    if (!event)
        return;
    // The Qt control opens its own painter on the widget, and Qt allows only one active at a time,
    // so the framework's is suspended first.
    if (LMGraphicsContext* context = LMGraphicsContext::currentContext())
        context->privateData()->suspend();
    mBacking->nativePaint(event);
}

void LMView::setNeedsDisplay(bool needsDisplay)
{
    mNeedsDisplay = needsDisplay;
    if (needsDisplay)
        if (QWidget* widget = LMWidgetOfView(this))
            widget->update();
}

void LMView::setNeedsDisplayInRect(LMRect rect)
{
    if (LMIsEmptyRect(rect))
        return;
    mNeedsDisplay = true;
    if (QWidget* widget = LMWidgetOfView(this))
        widget->update(LMViewAccess::widgetRectFromView(this, rect).toAlignedRect());
}

void LMView::display()
{
    if (QWidget* widget = LMWidgetOfView(this))
        widget->repaint();
    mNeedsDisplay = false;
}

void LMView::displayIfNeeded()
{
    if (mNeedsDisplay)
        display();
    // Drawing can run code that changes the subviews, so a copy is walked.
    for (const auto& sub : std::vector<LMRef<LMView>>(mSubviews))
        sub->displayIfNeeded();
}

void LMView::displayRect(LMRect rect)
{
    // The needs-display flag is left standing, since only a part has been drawn.
    if (QWidget* widget = LMWidgetOfView(this))
        widget->repaint(LMViewAccess::widgetRectFromView(this, rect).toAlignedRect());
}

bool LMView::inLiveResize() const
{
    return mWindow && mWindow->inLiveResize();
}

LMRef<LMData> LMView::dataWithPNGInsideRect(LMRect rect)
{
    QWidget* widget = LMWidgetOfView(this);
    if (!widget)
        return nullptr;
    // Draws the widget and its children into a pixmap, so the view need not be on screen.
    QPixmap pixmap = widget->grab(LMViewAccess::widgetRectFromView(this, rect).toAlignedRect());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!pixmap.save(&buffer, "PNG"))
        return nullptr;
    return LMData::dataWithBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Events.

LMView* LMView::hitTest(LMPoint point)
{
    // The point is in the superview's coordinates. A hidden view takes its whole subtree out of
    // the search.
    if (mHidden)
        return nullptr;
    const bool superFlipped = mSuperview ? mSuperview->isFlipped() : false;
    // Tested before the subviews, so the part of a subview that reaches past this frame cannot be
    // hit.
    if (!LMMouseInRect(point, mFrame, superFlipped))
        return nullptr;
    LMPoint local = pointFromSuperview(this, point);
    // Walked from the last subview, which is on top, so the view the user sees under the pointer
    // wins.
    for (auto it = mSubviews.rbegin(); it != mSubviews.rend(); ++it)
        if (LMView* hit = (*it)->hitTest(local))
            return hit;
    return this;
}

bool LMView::performKeyEquivalent(LMEvent* event)
{
    // Asks the subviews in order until one takes the key. The copy allows for a handler that
    // changes the tree.
    for (const auto& sub : std::vector<LMRef<LMView>>(mSubviews))
        if (!sub->isHidden() && sub->performKeyEquivalent(event))
            return true;
    return false;
}

// Defines the default for an event method: a Qt control handles the event itself, while a custom
// view passes it along the responder chain. rightMouseDown is written out below because a context
// menu comes first there.
#define LM_NATIVE_OR_PASS(name)                                                                              \
    void LMView::name(LMEvent* event)                                                                        \
    {                                                                                                        \
        if (isNativeBacking(mBacking))                                                                       \
            LMHandleNatively(this, event);                                                                   \
        else                                                                                                 \
            LMResponder::name(event);                                                                        \
    }

LM_NATIVE_OR_PASS(mouseDown)
LM_NATIVE_OR_PASS(mouseDragged)
LM_NATIVE_OR_PASS(mouseUp)
LM_NATIVE_OR_PASS(rightMouseDragged)
LM_NATIVE_OR_PASS(rightMouseUp)
LM_NATIVE_OR_PASS(otherMouseDown)
LM_NATIVE_OR_PASS(otherMouseDragged)
LM_NATIVE_OR_PASS(otherMouseUp)
LM_NATIVE_OR_PASS(scrollWheel)
LM_NATIVE_OR_PASS(keyDown)
LM_NATIVE_OR_PASS(keyUp)

#undef LM_NATIVE_OR_PASS

void LMView::rightMouseDown(LMEvent* event)
{
    if (LMMenu* menu = menuForEvent(event)) {
        // A chosen menu item may give the view another menu, so this one is held while it is open.
        LMRef<LMMenu> keep(menu);
        LMMenu::popUpContextMenu(menu, event, this);
        return;
    }
    if (isNativeBacking(mBacking)) {
        LMHandleNatively(this, event);
        return;
    }
    LMResponder::rightMouseDown(event);
}

LMMenu* LMView::menuForEvent(LMEvent*)
{
    return menu();
}

void LMView::setMenu(LMMenu* menu)
{
    mMenu = LMRef<LMObject>(menu);
}

LMMenu* LMView::menu() const
{
    return LMCast<LMMenu>(mMenu);
}

LMTrackingRectTag LMView::addTrackingRect(LMRect rect, LMResponder* owner, void* userData, bool assumeInside)
{
    // The rectangles are kept by the window, so the view has to be in one before any can be added.
    if (!mWindow)
        return 0;
    TrackingRect tracking;
    tracking.tag = sNextTrackingTag++;
    tracking.view = this;
    tracking.rect = rect;
    tracking.owner = owner;
    tracking.userData = userData;
    tracking.inside = assumeInside;
    mWindow->privateData()->trackingRects.push_back(tracking);
    return tracking.tag;
}

void LMView::removeTrackingRect(LMTrackingRectTag tag)
{
    // Tags are unique across views, so the tag alone finds the entry in the list the window's
    // views share.
    if (mWindow)
        std::erase_if(mWindow->privateData()->trackingRects, [tag](const TrackingRect& r) { return r.tag == tag; });
}

void LMView::addCursorRect(LMRect rect, LMCursor* cursor)
{
    // An empty rectangle could not be entered by the pointer, so it is not kept.
    if (!mWindow || !cursor || LMIsEmptyRect(rect))
        return;
    mWindow->privateData()->cursorRects.push_back(CursorRect{this, rect, LMRef<LMObject>(cursor)});
}

void LMView::discardCursorRects()
{
    // Views share the window's list, so only this view's entries are taken out.
    if (mWindow)
        std::erase_if(mWindow->privateData()->cursorRects, [this](const CursorRect& r) { return r.view == this; });
}

void LMView::setToolTip(const LMString* toolTip)
{
    if (QWidget* widget = LMWidgetOfView(this))
        widget->setToolTip(LMQString(toolTip));
}

LMRef<LMString> LMView::toolTip() const
{
    QWidget* widget = LMWidgetOfView(this);
    // An empty tip reads back as null, so setting an empty string and setting none look the same.
    if (!widget || widget->toolTip().isEmpty())
        return nullptr;
    return LMStringFromQString(widget->toolTip());
}

LMToolTipTag LMView::addToolTipRect(LMRect rect, LMToolTipOwner* owner, void* userData)
{
    Extras& e = extras();
    // Tags are unique within this view only and are not used again after a removal.
    LMToolTipTag tag = e.nextToolTip++;
    e.toolTips.push_back(Extras::ToolTipRect{tag, rect, owner, userData});
    return tag;
}

void LMView::removeToolTip(LMToolTipTag tag)
{
    if (mExtras)
        std::erase_if(mExtras->toolTips, [tag](const Extras::ToolTipRect& r) { return r.tag == tag; });
}

void LMView::removeAllToolTips()
{
    if (mExtras)
        mExtras->toolTips.clear();
}

void LMView::registerForDraggedTypes(const std::vector<std::string>& types)
{
    // Types add up over several calls, and one given twice is kept once.
    for (const auto& type : types)
        if (std::find(mDraggedTypes.begin(), mDraggedTypes.end(), type) == mDraggedTypes.end())
            mDraggedTypes.push_back(type);
    if (QWidget* widget = LMWidgetOfView(this))
        widget->setAcceptDrops(!mDraggedTypes.empty());
}

void LMView::unregisterDraggedTypes()
{
    mDraggedTypes.clear();
    if (QWidget* widget = LMWidgetOfView(this))
        widget->setAcceptDrops(false);
}

LMResponder* LMView::nextResponder() const
{
    // A responder set explicitly goes before the superview. The content view leads on to the
    // window, and any other view without a superview ends the chain.
    if (LMResponder* next = LMResponder::nextResponder())
        return next;
    if (mSuperview)
        return mSuperview;
    if (mWindow && mWindow->contentView() == this)
        return mWindow;
    return nullptr;
}

std::string LMView::description() const
{
    // typeid on the object gives the class it really has, so subclasses need no override; the
    // spelling of the name depends on the compiler.
    return std::string("<") + typeid(*this).name() + " " + LMStringFromRect(mFrame) + ">";
}

