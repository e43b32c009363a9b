/*
 * Drives real widgets with synthetic mouse and key events, waits on the running event loop and
 * measures screenshots. The mouse calls go through one helper that turns a view's point into
 * widget pixels and either sends the event at once or leaves it in the queue. The two click calls
 * depend on that difference: the release is queued before the press is sent. Waits poll a
 * condition between short runs of the event loop, so timers and queued events go on being handled.
 */
#include "platform/loom/testinput/LMTestInput.h"

#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/internal/ApplicationPrivate.h"
#include "platform/loom/views/internal/ViewPrivate.h"
#include "platform/loom/views/internal/WidgetBridge.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace LMTestInput {

namespace {

// Rounds to the nearest whole pixel, so 10.6 becomes 11 and is not cut to 10.
QPoint pixelOf(LMView* view, LMPoint point)
{
    return LMViewAccess::widgetPointFromView(view, point).toPoint();
}

// The innermost widget under the view's point that is no view of its own,
// and the point in it.
QWidget* innermost(LMView* view, LMPoint point, QPoint* pixel)
{
    QWidget* widget = LMWidgetOfView(view);
    if (!widget)
        return nullptr;
    *pixel = pixelOf(view, point);
    // Goes down one found child at a time and stops at a child that is a view in its own right, as
    // that one takes its own input. The result may be the view's widget itself.
    for (QWidget* child = widget->childAt(*pixel); child && !LMWidgetIsView(child);
         child = widget->childAt(*pixel)) {
        *pixel = child->mapFrom(widget, *pixel);
        // The mapping above needs the old widget as its parent, so the step down comes after it.
        widget = child;
    }
    return widget;
}

// Without held, a move is sent with no button down, which makes it a hover and not a drag. With
// inside, both the receiver and the coordinates are those of the innermost widget.
void mouse(QEvent::Type type, LMView* view, LMPoint point, uint32_t flags, bool post, bool held = true,
           bool inside = false)
{
    QWidget* widget = LMWidgetOfView(view);
    QPoint innerPixel;
    if (inside)
        widget = innermost(view, point, &innerPixel);
    if (!widget)
        return;
    QPointF pixel = inside ? QPointF(innerPixel) : QPointF(pixelOf(view, point));
    QPointF global = widget->mapToGlobal(pixel);
    // As Qt has it, a move is caused by no button, and the held buttons describe the state after
    // the event: left for a press, none for a release.
    Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease || !held ? Qt::NoButton : Qt::LeftButton;
    auto* event = new QMouseEvent(type, pixel, global, button, buttons, LMQtModifiersFromFlags(flags));
    if (post) {
        // A posted event belongs to Qt's queue, which deletes it; a sent one stays with the
        // sender, hence the delete in the other branch.
        QCoreApplication::postEvent(widget, event);
    } else {
        QApplication::sendEvent(widget, event);
        delete event;
    }
}

// Answers Qt's key code and fills in the text the key would type. Arrows, Home, End, the page keys
// and forward delete leave the text empty.
int qtKeyOf(char16_t c, QString* text)
{
    switch (c) {
    case LMUpArrowFunctionKey: return Qt::Key_Up;
    case LMDownArrowFunctionKey: return Qt::Key_Down;
    case LMLeftArrowFunctionKey: return Qt::Key_Left;
    case LMRightArrowFunctionKey: return Qt::Key_Right;
    case LMHomeFunctionKey: return Qt::Key_Home;
    case LMEndFunctionKey: return Qt::Key_End;
    case LMPageUpFunctionKey: return Qt::Key_PageUp;
    case LMPageDownFunctionKey: return Qt::Key_PageDown;
    case LMDeleteFunctionKey: return Qt::Key_Delete;
    case LMDeleteCharacter: *text = QStringLiteral("\b"); return Qt::Key_Backspace;
    case LMCarriageReturnCharacter: *text = QStringLiteral("\r"); return Qt::Key_Return;
    case LMEnterCharacter: *text = QStringLiteral("\r"); return Qt::Key_Enter;
    case LMTabCharacter: *text = QStringLiteral("\t"); return Qt::Key_Tab;
    case LMEscapeCharacter: *text = QString(QChar(0x1b)); return Qt::Key_Escape;
    default:
        *text = QString(QChar(c));
        // Both cases of a letter give one key code: 'c' and 'C' are both Key_A + 2, Key_C. The
        // case is kept in the text alone.
        if (c >= 'a' && c <= 'z')
            return Qt::Key_A + (c - 'a');
        if (c >= 'A' && c <= 'Z')
            return Qt::Key_A + (c - 'A');
        // Qt's codes for printable ASCII equal the characters, so digits and punctuation pass
        // unchanged. Beyond that the key is unknown but the text is still delivered.
        if (c >= 0x20 && c < 0x7f)
            return c;
        return Qt::Key_unknown;
    }
}

} // namespace

void press(LMView* view, LMPoint point, uint32_t flags)
{
    mouse(QEvent::MouseButtonPress, view, point, flags, false);
}

void drag(LMView* view, LMPoint point, uint32_t flags)
{
    mouse(QEvent::MouseMove, view, point, flags, false);
}

void move(LMView* view, LMPoint point, uint32_t flags)
{
    mouse(QEvent::MouseMove, view, point, flags, false, false);
}

void warpPointer(LMView* view, LMPoint point)
{
    if (QWidget* widget = LMWidgetOfView(view))
        QCursor::setPos(widget->mapToGlobal(pixelOf(view, point)));
}

void release(LMView* view, LMPoint point, uint32_t flags)
{
    mouse(QEvent::MouseButtonRelease, view, point, flags, false);
}

void click(LMView* view, LMPoint point, uint32_t flags)
{
    QWidget* widget = LMWidgetOfView(view);
    // Queued before the press is sent, because the press may not return until a tracking loop
    // inside it has seen the release.
    mouse(QEvent::MouseButtonRelease, view, point, flags, true);
    mouse(QEvent::MouseButtonPress, view, point, flags, false);
    // If nothing tracked the mouse, the release is still waiting; delivering it here completes the
    // click before the call returns.
    if (widget)
        QCoreApplication::sendPostedEvents(widget, QEvent::MouseButtonRelease);
}

void clickInside(LMView* view, LMPoint point, uint32_t flags)
{
    QPoint pixel;
    // The release is queued for the innermost widget, so the flush below has to name that same
    // widget and not the view's.
    QWidget* widget = innermost(view, point, &pixel);
    mouse(QEvent::MouseButtonRelease, view, point, flags, true, true, true);
    mouse(QEvent::MouseButtonPress, view, point, flags, false, true, true);
    if (widget)
        QCoreApplication::sendPostedEvents(widget, QEvent::MouseButtonRelease);
}

void key(LMWindow* window, char16_t character, uint32_t flags, bool autoRepeat)
{
    QWidget* target = QApplication::focusWidget();
    // A focus widget in another window would swallow the key, so the key then goes to the window's
    // own widget.
    if (!target || LMWindowOfWidget(target) != window)
        target = LMWidgetOfWindow(window);
    if (!target)
        return;
    QString text;
    const int qtKey = qtKeyOf(character, &text);
    // A command or control chord carries no text, or a focused field could insert the letter.
    if (flags & (LMCommandKeyMask | LMControlKeyMask))
        text = QString();
    QKeyEvent down(QEvent::KeyPress, qtKey, LMQtModifiersFromFlags(flags), text, autoRepeat);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, qtKey, LMQtModifiersFromFlags(flags), text, autoRepeat);
    QApplication::sendEvent(target, &up);
}

void type(LMWindow* window, const std::string& text)
{
    // Goes by UTF-16 units: a character outside the basic plane arrives as two keys, and a capital
    // comes without a Shift flag.
    for (QChar c : QString::fromStdString(text))
        key(window, c.unicode());
}

void later(double seconds, std::function<void()> action)
{
    auto timer = LMTimer::timerWithTimeInterval(seconds, [action = std::move(action)](LMTimer*) { action(); }, false);
    // The loop retains the timer, so it outlives the local reference and is let go once it has
    // fired.
    LMRunLoop::currentRunLoop().addTimer(timer.get(), LMRunLoopCommonModes);
}

bool waitFor(const std::function<bool()>& condition, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is asked before the clock, so one that already holds answers true even with no
    // time given.
    while (!condition()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        QTest::qWait(5);
    }
    return true;
}

void spin(double seconds)
{
    QTest::qWait(static_cast<int>(seconds * 1000));
}

bool showAndWaitForKey(LMWindow* window)
{
    window->makeKeyAndOrderFront(nullptr);
    QWidget* widget = LMWidgetOfWindow(window);
    if (!widget || !QTest::qWaitForWindowExposed(widget, 5000))
        return false;
    // Activation is asked for again on each poll, since a window manager may ignore a single
    // request.
    return waitFor([&] {
        if (!window->isKeyWindow())
            widget->activateWindow();
        return window->isKeyWindow();
    });
}

std::string saveScreenshot(LMWindow* window, const std::string& name)
{
    const char* root = std::getenv("TORVEL_SCREENSHOTS");
    std::filesystem::path folder = root && *root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
    std::error_code error;
    // A folder that can't be made is not reported here; opening the file then fails and the answer
    // is empty.
    std::filesystem::create_directories(folder, error);
    std::filesystem::path path = folder / (name + ".png");
    LMRef<LMData> png = window ? window->dataWithPNGOfContent() : nullptr;
    if (!png)
        return {};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png->bytes()), static_cast<std::streamsize>(png->length()));
    return out ? path.string() : std::string();
}

// With 95 of 100 pixels white the share is (100 - 95) / 100 = 0.05. A picture that can't be read
// counts as blank.
double nonBlankShare(const std::string& pngPath)
{
    QImage image(QString::fromStdString(pngPath));
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return 0;
    image = image.convertToFormat(QImage::Format_ARGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    int most = 0;
    for (const auto& entry : counts)
        most = std::max(most, entry.second);
    const double total = double(image.width()) * image.height();
    return (total - most) / total;
}

} // namespace LMTestInput
