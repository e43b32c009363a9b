#pragma once
// What the framework's Qt side shares about event delivery.
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <memory>

class LMWindow;

// Qt's keyboard modifiers for the framework's modifier flags.
Qt::KeyboardModifiers LMQtModifiersFromFlags(uint32_t flags);

// The Qt event a framework event came from. The live event exists only
// while Qt delivers it; the copy stays for handing the event on later.
struct LMEvent::Native {
    QPointer<QWidget> receiver;
    QEvent* live = nullptr;
    std::unique_ptr<QEvent> copy;
    QPointF globalPosition;
    // Set once Qt's own handling has run for it.
    bool delivered = false;
    bool result = false;
};

// Qt's own delivery of an event, past the framework's.
bool LMQtDeliver(QObject* receiver, QEvent* event);
// Qt's own handling of a framework event: the event it came from, to the
// widget Qt meant it for; a posted or hand-made event goes to the widget
// under its location (or the focus widget for keys).
bool LMDeliverNatively(LMEvent* event);
// A framework event for a Qt input event (nil for other events).
LMRef<LMEvent> LMEventFromQt(QWidget* receiver, QEvent* event);
// A Qt mouse event for a widget, made from a framework event.
std::unique_ptr<QMouseEvent> LMQtMouseEventFor(LMEvent* event, QWidget* widget);

// Application bookkeeping the windows use.
namespace LMApplicationInternal {
void windowCreated(LMWindow* window);
void windowDestroyed(LMWindow* window);
void windowOrderedIn(LMWindow* window);
void windowOrderedOut(LMWindow* window);
void windowActivated(LMWindow* window);
// Whether input to the widget is blocked by a modal run or a sheet.
bool isInputBlocked(const QWidget* widget);
// The completion of the sheet, taken out (empty when none).
std::function<void(int32_t)> takeSheetCompletion(LMWindow* sheet);
// Runs the work with the event as the application's current event.
void runWithCurrentEvent(LMRef<LMEvent> event, const std::function<void()>& work);
} // namespace LMApplicationInternal
