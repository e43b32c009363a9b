#pragma once
// What tests of windows share, whatever folder they are in: synthetic
// input handed to the real widgets through Qt's own delivery, waits that
// keep the event loop running, and screenshots. Tests only.
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"

#include <cstdint>
#include <functional>
#include <string>

namespace LMTestInput {

// A press followed by a release that waits in the queue, so that a view or
// control that tracks the mouse inside its mouse down finds it there.
void click(LMView* view, LMPoint pointInView, uint32_t modifierFlags = 0);
// The same click delivered as the window system delivers it: to the
// innermost widget under the point (the inside of a table or an outline,
// not its frame).
void clickInside(LMView* view, LMPoint pointInView, uint32_t modifierFlags = 0);
void press(LMView* view, LMPoint pointInView, uint32_t modifierFlags = 0);
void drag(LMView* view, LMPoint pointInView, uint32_t modifierFlags = 0);
// The pointer moving over the view with no button held.
void move(LMView* view, LMPoint pointInView, uint32_t modifierFlags = 0);
void release(LMView* view, LMPoint pointInView, uint32_t modifierFlags = 0);
// Puts the real pointer over the point (where the screen lets it go), for
// code that asks where the pointer is rather than reading events.
void warpPointer(LMView* view, LMPoint pointInView);
// A key pressed and released in the window's focus (or the window): a
// character, or one of the framework's key characters (arrows, Home, End,
// delete, Return, Escape), with the framework's modifier flags.
void key(LMWindow* window, char16_t character, uint32_t modifierFlags = 0, bool autoRepeat = false);
// Types the text into the window's focus.
void type(LMWindow* window, const std::string& text);

// Runs the action after the delay in the common modes (so also inside
// modal runs and tracking loops).
void later(double seconds, std::function<void()> action);
// Keeps the loop running until the condition holds (true) or the time is up.
bool waitFor(const std::function<bool()>& condition, double seconds = 5.0);
void spin(double seconds);
// Shows the window and waits until it is the key window.
bool showAndWaitForKey(LMWindow* window);

// Saves the window as drawn now as a PNG in TORVEL_SCREENSHOTS (else the
// temporary folder) and answers its path; empty when it failed.
std::string saveScreenshot(LMWindow* window, const std::string& name);
// The share of pixels unlike the most common one: 0 for a blank picture.
double nonBlankShare(const std::string& pngPath);

} // namespace LMTestInput
