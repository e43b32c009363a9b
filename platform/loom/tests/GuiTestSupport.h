#pragma once
// What the window tests share: a private configuration folder (window
// frames are kept in the defaults), synthetic input through Qt's test
// functions, and screenshots saved for a person to look at.
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"
#include "testsupport/TempFolder.h"

#include <QPoint>
#include <QWidget>

#include <functional>
#include <string>

namespace guitest {

// Points the defaults at a folder of the test's own; made once per process.
void useTemporaryConfiguration();

QWidget* widgetOf(LMView* view);
QWidget* widgetOf(LMWindow* window);
// A view point as the widget's pixel.
QPoint pixelOf(LMView* view, LMPoint point);

void press(LMView* view, LMPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           Qt::MouseButton button = Qt::LeftButton);
void drag(LMView* view, LMPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void release(LMView* view, LMPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             Qt::MouseButton button = Qt::LeftButton);
// A press followed by a release that waits in the queue (so that a view
// tracking the mouse in its mouse down sees it).
void click(LMView* view, LMPoint point, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void clickWidget(QWidget* widget, QPoint pixel, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void key(LMWindow* window, int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {},
         bool autoRepeat = false);

// Runs the action on a later pass of whatever loop is running then.
void later(int milliseconds, std::function<void()> action);
// Lets the loop run for a while in the default mode.
void spin(int milliseconds);
// Lets the loop run until the condition holds (true) or the time is up.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 5000);
// Shows the window and waits until it is key.
bool showAndWaitForKey(LMWindow* window);

// Saves a PNG under TORVEL_SCREENSHOTS (or the temporary folder) and
// answers its path; empty when it could not be written.
std::string saveScreenshot(LMWindow* window, const std::string& name);
// Share of pixels that differ from the most common one: 0 for a blank image.
double nonBlankShare(const std::string& pngPath);

} // namespace guitest
