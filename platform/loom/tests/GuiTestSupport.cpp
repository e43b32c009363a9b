#include "GuiTestSupport.h"

#include "platform/loom/internal/ViewPrivate.h"
#include "platform/loom/internal/WidgetBridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace guitest {

void useTemporaryConfiguration()
{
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
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(pixel), global,
                                                        Qt::LeftButton, Qt::NoButton, modifiers));
    QTest::mousePress(widget, Qt::LeftButton, modifiers, pixel);
    QCoreApplication::sendPostedEvents(widget, QEvent::MouseButtonRelease);
}

void click(LMView* view, LMPoint point, Qt::KeyboardModifiers modifiers)
{
    clickWidget(widgetOf(view), pixelOf(view, point), modifiers);
}

void key(LMWindow* window, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text, bool autoRepeat)
{
    QWidget* target = QApplication::focusWidget();
    if (!target || LMWindowOfWidget(target) != window)
        target = widgetOf(window);
    QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text, autoRepeat);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text, autoRepeat);
    QApplication::sendEvent(target, &release);
}

void later(int milliseconds, std::function<void()> action)
{
    QTimer::singleShot(milliseconds, qApp, std::move(action));
}

void spin(int milliseconds)
{
    QTest::qWait(milliseconds);
}

bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QTest::qWait(5);
    }
    return true;
}

bool showAndWaitForKey(LMWindow* window)
{
    window->makeKeyAndOrderFront(nullptr);
    QWidget* widget = widgetOf(window);
    if (!QTest::qWaitForWindowExposed(widget, 5000))
        return false;
    for (int i = 0; i < 100 && !window->isKeyWindow(); ++i) {
        widget->activateWindow();
        QTest::qWait(20);
    }
    return window->isKeyWindow();
}

std::string saveScreenshot(LMWindow* window, const std::string& name)
{
    const char* root = std::getenv("TORVEL_SCREENSHOTS");
    std::filesystem::path folder = root && *root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::path path = folder / (name + ".png");
    LMRef<LMData> png = window->dataWithPNGOfContent();
    if (!png)
        return {};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png->bytes()), static_cast<std::streamsize>(png->length()));
    return out ? path.string() : std::string();
}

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
    for (const auto& [colour, count] : counts)
        most = std::max(most, count);
    const double total = double(image.width()) * image.height();
    return (total - most) / total;
}

} // namespace guitest
