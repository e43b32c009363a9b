/*
 * Makes the framework's events, from a caller's values or from Qt's events, and turns them back
 * into Qt events for widgets. LMEventFromQt() fills in the fields and attaches a native record
 * with the receiving widget, the live Qt event and a clone of it. LMDeliverNatively() hands the
 * live event to its receiver once and remembers the result; when there is no live event it finds a
 * widget and sends a clone or an event built from the fields. Click counts come from a record of
 * the last press, kept for each thread.
 */
#include "platform/loom/views/LMEvent.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/internal/ApplicationPrivate.h"
#include "platform/loom/views/internal/WidgetBridge.h"
#include "platform/loom/views/internal/WindowPrivate.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include <chrono>
#include <cmath>
#include <cstdio>

// Writes LMEvent's private fields in groups. A factory calls set() for the fields common to all
// events and then the one group its kind needs; the other groups stay as the constructor left
// them.
struct LMEventAccess {
    static LMEvent& set(LMEvent& e, LMEventType type, LMPoint location, uint32_t flags, double timestamp, LMWindow* window)
    {
        e.mType = type;
        e.mLocation = location;
        e.mModifierFlags = flags;
        e.mTimestamp = timestamp;
        // The event holds a reference to its window, so a window closed while the event waits is
        // still there when the event is handled.
        e.mWindow = LMRef<LMObject>(window);
        return e;
    }
    static void mouse(LMEvent& e, int32_t clicks, int32_t button, float pressure)
    {
        e.mClickCount = clicks;
        e.mButtonNumber = button;
        e.mPressure = pressure;
    }
    static void key(LMEvent& e, LMRef<LMString> characters, LMRef<LMString> ignoring, bool repeat, uint16_t code)
    {
        e.mCharacters = std::move(characters);
        e.mCharactersIgnoringModifiers = std::move(ignoring);
        e.mIsARepeat = repeat;
        e.mKeyCode = code;
    }
    static void scroll(LMEvent& e, float dx, float dy)
    {
        e.mDeltaX = dx;
        e.mDeltaY = dy;
    }
    static void tracking(LMEvent& e, int32_t number, void* userData)
    {
        e.mTrackingNumber = number;
        e.mUserData = userData;
    }
    static void other(LMEvent& e, int16_t subtype, intptr_t data1, intptr_t data2)
    {
        e.mSubtype = subtype;
        e.mData1 = data1;
        e.mData2 = data2;
    }
    static void native(LMEvent& e, std::unique_ptr<LMEvent::Native> native) { e.mNative = std::move(native); }
};

namespace {

// Qt's Control becomes the command flag and Qt's Meta the control flag, so Ctrl+Shift arrives as
// command with shift. LMQtModifiersFromFlags() is the way back, and the two must be changed
// together.
uint32_t flagsFromQt(Qt::KeyboardModifiers modifiers)
{
    uint32_t flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= LMShiftKeyMask;
    if (modifiers & Qt::ControlModifier)
        flags |= LMCommandKeyMask;
    if (modifiers & Qt::AltModifier)
        flags |= LMAlternateKeyMask;
    if (modifiers & Qt::MetaModifier)
        flags |= LMControlKeyMask;
    if (modifiers & Qt::KeypadModifier)
        flags |= LMNumericPadKeyMask;
    return flags;
}


// The framework's character for keys that have none of their own.
char16_t specialCharacter(int key)
{
    switch (key) {
    case Qt::Key_Up: return LMUpArrowFunctionKey;
    case Qt::Key_Down: return LMDownArrowFunctionKey;
    case Qt::Key_Left: return LMLeftArrowFunctionKey;
    case Qt::Key_Right: return LMRightArrowFunctionKey;
    case Qt::Key_Insert: return LMInsertFunctionKey;
    case Qt::Key_Delete: return LMDeleteFunctionKey;
    case Qt::Key_Home: return LMHomeFunctionKey;
    case Qt::Key_End: return LMEndFunctionKey;
    case Qt::Key_PageUp: return LMPageUpFunctionKey;
    case Qt::Key_PageDown: return LMPageDownFunctionKey;
    case Qt::Key_Help: return LMHelpFunctionKey;
    case Qt::Key_Backspace: return LMDeleteCharacter;
    case Qt::Key_Return: return LMCarriageReturnCharacter;
    case Qt::Key_Enter: return LMEnterCharacter;
    case Qt::Key_Tab: return LMTabCharacter;
    case Qt::Key_Backtab: return LMBackTabCharacter;
    case Qt::Key_Escape: return LMEscapeCharacter;
    default:
        // Qt numbers its function keys in a row, and the framework's characters are taken to run
        // the same way: F5 gives LMF1FunctionKey + 4. The 0 below means that the key's own text is
        // to be used.
        if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
            return static_cast<char16_t>(LMF1FunctionKey + (key - Qt::Key_F1));
        return 0;
    }
}

bool isFunctionKey(char16_t c)
{
    // The range is the upper end of Unicode's Private Use Area, where ordinary typed text doesn't
    // fall.
    return c >= 0xF700 && c <= 0xF8FF;
}

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta || key == Qt::Key_Alt ||
           key == Qt::Key_CapsLock || key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

LMRef<LMString> stringOf(char16_t c)
{
    return LMStringFromQString(QString(QChar(c)));
}

// Without a window the location stays in screen coordinates. LMQtMouseEventFor() reads an event
// without a window in the same way.
LMPoint windowPointFromGlobal(LMWindow* window, QPointF global)
{
    if (!window)
        return LMScreenPointFromGlobal(global);
    return window->convertScreenToBase(LMScreenPointFromGlobal(global));
}

// Click counting across presses of one button near one place.
struct ClickState {
    // No pressed button equals NoButton, so the first press starts a count of 1.
    Qt::MouseButton button = Qt::NoButton;
    QPointF position;
    double time = -1;
    int32_t count = 0;
};
thread_local ClickState tClicks;

// Counts on past two, which Qt's double-click event alone can't do. Each press is compared with
// the one before it, not with the first. With an interval of 400 ms, presses on one spot at 10.0,
// 10.3 and 10.6 seconds count 1, 2 and 3, and one at 11.2 starts again at 1. A change of button or
// a move of more than 4 units on either axis also starts again.
int32_t countClick(Qt::MouseButton button, QPointF global, double time)
{
    const double interval = QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
    const QPointF moved = global - tClicks.position;
    if (button == tClicks.button && time - tClicks.time <= interval && std::abs(moved.x()) <= 4 &&
        std::abs(moved.y()) <= 4)
        ++tClicks.count;
    else
        tClicks.count = 1;
    tClicks.button = button;
    tClicks.position = global;
    tClicks.time = time;
    return tClicks.count;
}

int32_t buttonNumber(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 0;
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    // Further buttons, such as back and forward, share the number 3.
    default: return 3;
    }
}

} // namespace

// Undoes flagsFromQt(). Flags without a Qt modifier, such as LMFunctionKeyMask, are dropped.
Qt::KeyboardModifiers LMQtModifiersFromFlags(uint32_t flags)
{
    Qt::KeyboardModifiers modifiers;
    if (flags & LMShiftKeyMask)
        modifiers |= Qt::ShiftModifier;
    if (flags & LMCommandKeyMask)
        modifiers |= Qt::ControlModifier;
    if (flags & LMAlternateKeyMask)
        modifiers |= Qt::AltModifier;
    if (flags & LMControlKeyMask)
        modifiers |= Qt::MetaModifier;
    if (flags & LMNumericPadKeyMask)
        modifiers |= Qt::KeypadModifier;
    return modifiers;
}

LMEvent::LMEvent() = default;
LMEvent::~LMEvent() = default;

LMWindow* LMEvent::window() const noexcept
{
    // The field is filled from an LMWindow in LMEventAccess::set(), so the cast back needs no
    // check; an event without a window gives null.
    return static_cast<LMWindow*>(mWindow.get());
}

char16_t LMEvent::firstCharacterIgnoringModifiers() const
{
    if (!mCharactersIgnoringModifiers || mCharactersIgnoringModifiers->empty())
        return 0;
    QString text = QString::fromStdString(mCharactersIgnoringModifiers->utf8());
    // This is one UTF-16 unit: a character beyond U+FFFF gives its high surrogate.
    return text.isEmpty() ? 0 : text.at(0).unicode();
}

LMRef<LMEvent> LMEvent::mouseEventWithType(LMEventType type, LMPoint location, uint32_t modifierFlags, double timestamp,
                                           LMWindow* window, int32_t clickCount, float pressure)
{
    auto event = LMMake<LMEvent>();
    LMEventAccess::set(*event, type, location, modifierFlags, timestamp, window);
    // The type alone fixes the button number: right gives 1, other gives 2, and the remaining
    // types give 0.
    int32_t button = type == LMRightMouseDown || type == LMRightMouseUp || type == LMRightMouseDragged ? 1
                     : type == LMOtherMouseDown || type == LMOtherMouseUp || type == LMOtherMouseDragged ? 2
                                                                                                           : 0;
    LMEventAccess::mouse(*event, clickCount, button, pressure);
    return event;
}

LMRef<LMEvent> LMEvent::keyEventWithType(LMEventType type, LMPoint location, uint32_t modifierFlags, double timestamp,
                                         LMWindow* window, const LMString* characters,
                                         const LMString* charactersIgnoringModifiers, bool isARepeat, uint16_t keyCode)
{
    auto event = LMMake<LMEvent>();
    LMEventAccess::set(*event, type, location, modifierFlags, timestamp, window);
    // The event refers to the caller's strings and makes no copies. The const is cast away to fit
    // the reference type, so a caller shouldn't change the strings afterwards.
    LMEventAccess::key(*event, LMRef<LMString>(const_cast<LMString*>(characters)),
                       LMRef<LMString>(const_cast<LMString*>(charactersIgnoringModifiers)), isARepeat, keyCode);
    return event;
}

LMRef<LMEvent> LMEvent::otherEventWithType(LMEventType type, LMPoint location, uint32_t modifierFlags, double timestamp,
                                           LMWindow* window, int16_t subtype, intptr_t data1, intptr_t data2)
{
    auto event = LMMake<LMEvent>();
    LMEventAccess::set(*event, type, location, modifierFlags, timestamp, window);
    LMEventAccess::other(*event, subtype, data1, data2);
    return event;
}

LMRef<LMEvent> LMEvent::enterExitEventWithType(LMEventType type, LMPoint location, uint32_t modifierFlags,
                                               double timestamp, LMWindow* window, int32_t trackingNumber,
                                               void* userData)
{
    auto event = LMMake<LMEvent>();
    LMEventAccess::set(*event, type, location, modifierFlags, timestamp, window);
    LMEventAccess::tracking(*event, trackingNumber, userData);
    return event;
}

double LMEvent::currentTimestamp()
{
    using namespace std::chrono;
    // Seconds on the steady clock, which doesn't jump when the system time is set. They have
    // meaning as differences and can't be turned into a date.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

uint32_t LMEvent::currentModifierFlags()
{
    // Without an application there is no keyboard to ask, so the answer is no flags. Otherwise the
    // window system is asked for the state now, not for the one at the last event.
    if (!QCoreApplication::instance())
        return 0;
    return flagsFromQt(QGuiApplication::queryKeyboardModifiers());
}

uint32_t LMEvent::pressedMouseButtons()
{
    if (!QCoreApplication::instance())
        return 0;
    Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
    // Bit n stands for the button that buttonNumber() calls n: left with middle held gives 1 + 4 =
    // 5.
    uint32_t bits = 0;
    if (buttons & Qt::LeftButton)
        bits |= 1;
    if (buttons & Qt::RightButton)
        bits |= 2;
    if (buttons & Qt::MiddleButton)
        bits |= 4;
    return bits;
}

LMPoint LMEvent::mouseLocation()
{
    LMApplication::sharedApplication();
    return LMScreenPointFromGlobal(QCursor::pos());
}

std::string LMEvent::description() const
{
    char text[160];
    // snprintf cuts the text at the buffer's size instead of running past it. The characters are
    // appended to the string afterwards, so their length doesn't matter here.
    std::snprintf(text, sizeof text, "LMEvent: type=%d loc=(%g,%g) time=%.3f flags=0x%x count=%d", mType,
                  mLocation.x, mLocation.y, mTimestamp, mModifierFlags, mClickCount);
    std::string result = text;
    if (mCharacters)
        result += " chars=\"" + mCharacters->utf8() + "\"";
    return result;
}

// Gives null for a kind of Qt event without a counterpart here, so the caller has to test the
// result.
LMRef<LMEvent> LMEventFromQt(QWidget* receiver, QEvent* qe)
{
    LMWindow* window = LMWindowOfWidget(receiver);
    auto event = LMMake<LMEvent>();
    auto native = std::make_unique<LMEvent::Native>();
    native->receiver = receiver;
    // Qt's event lasts just for the present delivery, while the clone can be sent later. The live
    // pointer must be cleared before that event is gone, because LMDeliverNatively() uses it
    // whenever it is set.
    native->live = qe;
    native->copy.reset(qe->clone());
    const double now = LMEvent::currentTimestamp();
    switch (qe->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(qe);
        native->globalPosition = m->globalPosition();
        LMPoint location = windowPointFromGlobal(window, m->globalPosition());
        LMEventType type;
        Qt::MouseButton button = m->button();
        // Releases and drags carry the count of the press before them, so the mouse-up of a double
        // click also reports 2.
        int32_t clicks = tClicks.count;
        if (qe->type() == QEvent::MouseMove) {
            Qt::MouseButtons held = m->buttons();
            // Qt names no button on a move, so it is taken from those held down, left before right
            // before the others. Moving with left and right held is a left drag; with none held it
            // is a plain move.
            button = held & Qt::LeftButton ? Qt::LeftButton
                     : held & Qt::RightButton ? Qt::RightButton
                     : held ? Qt::MiddleButton
                            : Qt::NoButton;
            type = button == Qt::LeftButton ? LMLeftMouseDragged
                   : button == Qt::RightButton ? LMRightMouseDragged
                   : button != Qt::NoButton ? LMOtherMouseDragged
                                            : LMMouseMoved;
            if (type == LMMouseMoved)
                clicks = 0;
        } else if (qe->type() == QEvent::MouseButtonRelease) {
            type = button == Qt::LeftButton ? LMLeftMouseUp : button == Qt::RightButton ? LMRightMouseUp : LMOtherMouseUp;
        } else {
            // Qt sends its double-click event in place of the second press. Both kinds therefore
            // become a mouse-down, and the count tells them apart.
            type = button == Qt::LeftButton ? LMLeftMouseDown : button == Qt::RightButton ? LMRightMouseDown : LMOtherMouseDown;
            clicks = countClick(button, m->globalPosition(), now);
        }
        LMEventAccess::set(*event, type, location, flagsFromQt(m->modifiers()), now, window);
        LMEventAccess::mouse(*event, clicks, buttonNumber(button), button == Qt::NoButton ? 0.0f : 1.0f);
        break;
    }
    case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(qe);
        native->globalPosition = w->globalPosition();
        LMEventAccess::set(*event, LMScrollWheel, windowPointFromGlobal(window, w->globalPosition()),
                           flagsFromQt(w->modifiers()), now, window);
        // Qt reports 120 for one notch of a common wheel, so 120 becomes 1.0 and a finer step of
        // -60 becomes -0.5.
        LMEventAccess::scroll(*event, w->angleDelta().x() / 120.0f, w->angleDelta().y() / 120.0f);
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(qe);
        // Qt's key events carry no position, so the pointer's place at this moment is used.
        native->globalPosition = QCursor::pos();
        uint32_t flags = flagsFromQt(k->modifiers());
        LMPoint location = windowPointFromGlobal(window, QCursor::pos());
        // Pressing and releasing a modifier both become LMFlagsChanged with empty characters; the
        // flags and the scan code tell what happened.
        if (isModifierKey(k->key())) {
            LMEventAccess::set(*event, LMFlagsChanged, location, flags, now, window);
            LMEventAccess::key(*event, LMString::string(), LMString::string(), false,
                               static_cast<uint16_t>(k->nativeScanCode()));
            break;
        }
        LMRef<LMString> characters;
        LMRef<LMString> ignoring;
        const char16_t special = specialCharacter(k->key());
        if (special) {
            characters = ignoring = stringOf(special);
            if (isFunctionKey(special))
                flags |= LMFunctionKeyMask;
            // Arrow keys carry the keypad flag as well as the function-key flag. The test relies
            // on the arrows' characters forming one run from up to right.
            if (special >= LMUpArrowFunctionKey && special <= LMRightArrowFunctionKey)
                flags |= LMNumericPadKeyMask;
        } else {
            QString text = k->text();
            // Qt's text may be a control character, such as U+0001 for Ctrl+A. Those and U+007F
            // don't count as printable.
            const bool printable = !text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F;
            QString plain;
            const int key = k->key();
            // Without Control or Meta the typed text serves as the plain form too, so Shift+1
            // gives "!" in both strings: Shift is not taken out.
            if (printable && !(k->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
                plain = text;
            else if (key >= 0x20 && key <= 0x7E) {
                // Qt's codes for letter keys are the capital letters, so the case is set from
                // Shift: Ctrl+S gives "s" and Ctrl+Shift+S gives "S".
                QChar c(static_cast<char16_t>(key));
                plain = (k->modifiers() & Qt::ShiftModifier) ? QString(c) : QString(c.toLower());
            } else if (printable) {
                plain = text;
            }
            ignoring = LMStringFromQString(plain);
            // With Control held the plain form replaces Qt's text, so a shortcut sees "a" for
            // Ctrl+A and not a control character. Otherwise the text is used, or the plain form if
            // there is none.
            characters = (k->modifiers() & Qt::ControlModifier) ? ignoring : LMStringFromQString(text.isEmpty() ? plain : text);
        }
        LMEventAccess::set(*event, qe->type() == QEvent::KeyPress ? LMKeyDown : LMKeyUp, location, flags, now, window);
        LMEventAccess::key(*event, characters, ignoring, k->isAutoRepeat(), static_cast<uint16_t>(k->nativeScanCode()));
        break;
    }
    default:
        return nullptr;
    }
    LMEventAccess::native(*event, std::move(native));
    return event;
}

// Builds a Qt mouse event from the fields. The global position comes from the native record if
// there is one, else through the window, and for an event without a window the location is read as
// a screen point.
std::unique_ptr<QMouseEvent> LMQtMouseEventFor(LMEvent* event, QWidget* widget)
{
    if (!event || !widget)
        return nullptr;
    QPointF global;
    if (event->native())
        global = event->native()->globalPosition;
    else if (event->window())
        global = LMGlobalFromScreenPoint(event->window()->convertBaseToScreen(event->locationInWindow()));
    else
        global = LMGlobalFromScreenPoint(event->locationInWindow());
    QEvent::Type type;
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons = Qt::NoButton;
    // Follows Qt's rules for the two button fields. A press lists its button among those held, a
    // release no longer does, and a move names no button but lists the held ones.
    switch (event->type()) {
    case LMLeftMouseDown: type = QEvent::MouseButtonPress; button = Qt::LeftButton; buttons = button; break;
    case LMRightMouseDown: type = QEvent::MouseButtonPress; button = Qt::RightButton; buttons = button; break;
    case LMOtherMouseDown: type = QEvent::MouseButtonPress; button = Qt::MiddleButton; buttons = button; break;
    case LMLeftMouseUp: type = QEvent::MouseButtonRelease; button = Qt::LeftButton; break;
    case LMRightMouseUp: type = QEvent::MouseButtonRelease; button = Qt::RightButton; break;
    case LMOtherMouseUp: type = QEvent::MouseButtonRelease; button = Qt::MiddleButton; break;
    case LMLeftMouseDragged: type = QEvent::MouseMove; buttons = Qt::LeftButton; break;
    case LMRightMouseDragged: type = QEvent::MouseMove; buttons = Qt::RightButton; break;
    case LMOtherMouseDragged: type = QEvent::MouseMove; buttons = Qt::MiddleButton; break;
    case LMMouseMoved: type = QEvent::MouseMove; break;
    // Events other than mouse buttons and moves have no form here; the caller gets null.
    default: return nullptr;
    }
    QPointF local = widget->mapFromGlobal(global);
    // Qt wants the same point three times: in the widget, in its top-level window and on the
    // screen.
    QPointF scene = widget->window()->mapFromGlobal(global);
    return std::make_unique<QMouseEvent>(type, local, scene, global, button, buttons, LMQtModifiersFromFlags(event->modifierFlags()));
}

// Returns what the widget answered, or false when there was nowhere to send the event or no Qt
// form for it.
bool LMDeliverNatively(LMEvent* event)
{
    if (!event)
        return false;
    LMEvent::Native* native = event->native();
    // A handler may pass the same event on more than once. The widget gets it the first time, and
    // later calls return the remembered result.
    if (native && native->delivered)
        return native->result;
    if (native && native->live && native->receiver) {
        // Marked before the delivery, since the widget's handlers may come back here with this
        // event and would otherwise deliver it again without end.
        native->delivered = true;
        native->result = LMQtDeliver(native->receiver, native->live);
        return native->result;
    }
    LMWindow* window = event->window();
    QWidget* windowWidget = LMWidgetOfWindow(window);
    QWidget* target = native && native->receiver ? native->receiver.data() : nullptr;
    std::unique_ptr<QEvent> made;
    switch (event->type()) {
    case LMKeyDown:
    case LMKeyUp:
    case LMFlagsChanged:
        if (!target) {
            QWidget* focus = QApplication::focusWidget();
            // A key goes to the focus widget if that lies in the event's own window, else to the
            // window itself, so it can't land in another window.
            target = focus && windowWidget && (focus == windowWidget || windowWidget->isAncestorOf(focus)) ? focus
                                                                                                           : windowWidget;
        }
        if (native && native->copy) {
            // The copy keeps the real key and scan code, which the fields can't give back; the
            // event built below has just text and Qt::Key_unknown. It is cloned once more so that
            // the record keeps its own.
            made.reset(native->copy->clone());
        } else {
            QString text = event->characters() ? QString::fromStdString(event->characters()->utf8()) : QString();
            made = std::make_unique<QKeyEvent>(event->type() == LMKeyUp ? QEvent::KeyRelease : QEvent::KeyPress,
                                               Qt::Key_unknown, LMQtModifiersFromFlags(event->modifierFlags()), text,
                                               event->isARepeat());
        }
        break;
    default:
        if (!target && windowWidget) {
            QWidget* content = windowWidget;
            if (auto* w = dynamic_cast<WindowWidget*>(windowWidget); w && w->content)
                content = w->content;
            // The window's y grows up from the bottom and Qt's down from the top: in a content 300
            // high, y 40 becomes 260. Where no child lies under the point, the content itself gets
            // the event.
            QPointF local(event->locationInWindow().x, content->height() - event->locationInWindow().y);
            target = content->childAt(local.toPoint());
            if (!target)
                target = content;
        }
        if (target)
            made = LMQtMouseEventFor(event, target);
        break;
    }
    if (!target || !made)
        return false;
    bool result = LMQtDeliver(target, made.get());
    if (native) {
        native->delivered = true;
        native->result = result;
    }
    return result;
}
