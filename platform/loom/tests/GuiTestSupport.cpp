/*
 * Turns points in a view into Qt mouse and key events and delivers them to the widget behind it,
 * so that tests act as a user would. press, drag and release are separate steps that a test puts
 * in order itself, while click goes through clickWidget, which queues the release before it
 * presses. Waiting and screenshots are passed on to LMTestInput, with milliseconds turned into
 * seconds. useTemporaryConfiguration changes the environment of the whole process, so it belongs
 * before any code that reads those variables.
 */
#include "GuiTestSupport.h"

#include "platform/loom/views/internal/ViewPrivate.h"
#include "platform/loom/views/internal/WidgetBridge.h"
#include "platform/loom/testinput/LMTestInput.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace guitest {

void useTemporaryConfiguration()
{
    // Static, so the folder object lasts until the process ends and later calls keep the same
    // paths.
    static torvel::testsupport::TempFolder folder("torvel-gui-test");
    static bool done = false;
    if (done)
        return;
    done = true;
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("HOME", folder.path().c_str(), 1);
}

QWidget* widgetOf(LMView* view)
{
    return LMWidgetOfView(view);
}

QWidget* widgetOf(LMWindow* window)
{
    return LMWidgetOfWindow(window);
}

QPoint pixelOf(LMView* view, LMPoint point)
{
    // toPoint rounds to the nearest whole pixel, so 10.6 becomes 11.
    return LMViewAccess::widgetPointFromView(view, point).toPoint();
}

void press(LMView* view, LMPoint point, Qt::KeyboardModifiers modifiers, Qt::MouseButton button)
{
    QTest::mousePress(widgetOf(view), button, modifiers, pixelOf(view, point));
}

void drag(LMView* view, LMPoint point, Qt::KeyboardModifiers modifiers)
{
    QWidget* widget = widgetOf(view);
    QPoint pixel = pixelOf(view, point);
    // A move changes no button, hence NoButton, but the left one is reported as held, which makes
    // it a drag.
    QMouseEvent move(QEvent::MouseMove, pixel, widget->mapToGlobal(pixel), Qt::NoButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(widget, &move);
}

void release(LMView* view, LMPoint point, Qt::KeyboardModifiers modifiers, Qt::MouseButton button)
{
    QTest::mouseRelease(widgetOf(view), button, modifiers, pixelOf(view, point));
}

void clickWidget(QWidget* widget, QPoint pixel, Qt::KeyboardModifiers modifiers)
{
    // The release waits in the queue, so that a control tracking the mouse
    // inside its mouse down finds it there, as it would with a real mouse.
    QPointF global = widget->mapToGlobal(QPointF(pixel));
    // The queue takes ownership of a posted event, so it must come from new; events given to
    // sendEvent can live on the stack.
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(pixel), global,
                                                        Qt::LeftButton, Qt::NoButton, modifiers));
    QTest::mousePress(widget, Qt::LeftButton, modifiers, pixel);
    // Delivers the release if nothing took it during the press; otherwise the queue holds none and
    // this does nothing.
    QCoreApplication::sendPostedEvents(widget, QEvent::MouseButtonRelease);
}

void click(LMView* view, LMPoint point, Qt::KeyboardModifiers modifiers)
{
    clickWidget(widgetOf(view), pixelOf(view, point), modifiers);
}

void key(LMWindow* window, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text, bool autoRepeat)
{
    QWidget* target = QApplication::focusWidget();
    // Keys go to the focused widget only if it belongs to this window; otherwise the window's own
    // widget gets them.
    if (!target || LMWindowOfWidget(target) != window)
        target = widgetOf(window);
    QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text, autoRepeat);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text, autoRepeat);
    QApplication::sendEvent(target, &release);
}

void later(int milliseconds, std::function<void()> action)
{
    // With qApp as context, the action is dropped if the application object is gone by then.
    QTimer::singleShot(milliseconds, qApp, std::move(action));
}

void spin(int milliseconds)
{
    LMTestInput::spin(milliseconds / 1000.0);
}

bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    return LMTestInput::waitFor(condition, milliseconds / 1000.0);
}

bool showAndWaitForKey(LMWindow* window)
{
    return LMTestInput::showAndWaitForKey(window);
}

std::string saveScreenshot(LMWindow* window, const std::string& name)
{
    return LMTestInput::saveScreenshot(window, name);
}

double nonBlankShare(const std::string& pngPath)
{
    return LMTestInput::nonBlankShare(pngPath);
}

} // namespace guitest
