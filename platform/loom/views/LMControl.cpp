/*
 * Gives controls their value, its conversions to text and numbers, their action, and mouse
 * tracking for native widgets. The typed getters and setters go through the virtual objectValue
 * and setObjectValue, so a subclass that keeps its value elsewhere needs to override only those
 * two. Enabled state and font live in the Qt widget: without one the control counts as enabled and
 * font changes are ignored.
 */
#include "platform/loom/views/LMControl.h"

#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/internal/FontPrivate.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QFont>
#include <QFontInfo>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <charconv>
#include <system_error>

namespace {

// The number a text starts with (after spaces and a plus sign), read the
// same in every locale; 0 when it starts with none.
double numberFromText(const std::string& text)
{
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    // from_chars accepts neither leading spaces nor a plus sign, so both are skipped by hand. Text
    // after the number is ignored: " +12 px" gives 12.
    while (begin < end && *begin == ' ')
        ++begin;
    if (begin < end && *begin == '+')
        ++begin;
    double value = 0;
    auto result = std::from_chars(begin, end, value);
    // Numbers out of range, such as 1e999, and the words for infinity and NaN also count as 0.
    return result.ec != std::errc() || !std::isfinite(value) ? 0.0 : value;
}

// A point is a pixel here: a widget font still given in points (the
// application's default) is read as the pixels it is drawn with, so text
// drawn with the control's font matches the control's own.
float shownPixelSize(const QFont& font)
{
    // Qt answers -1 for the pixel size of a font that was set in points; QFontInfo then tells the
    // size really used.
    return font.pixelSize() > 0 ? static_cast<float>(font.pixelSize()) : static_cast<float>(QFontInfo(font).pixelSize());
}

} // namespace

LMControl::LMControl(LMRect frame) : LMView(frame) {}

LMControl::LMControl(LMRect frame, LMViewBacking* backing) : LMView(frame, backing) {}

bool LMControl::sendAction(LMSelector action, LMResponder* target)
{
    // Only the control's own action goes to the handler. This comes before the test for a null
    // action, so a handler also works on a control that has no selector set.
    if (mActionHandler && action == mAction) {
        // The handler may release the control or install another handler while it runs. The extra
        // reference and the copy keep both alive until it returns.
        LMRef<LMControl> keep(this);
        ActionHandler handler = mActionHandler;
        handler(this);
        return true;
    }
    if (!action)
        return false;
    return LMApplication::sharedApplication().sendAction(action, target, this);
}

void LMControl::userChangedValue()
{
    sendAction();
}

bool LMControl::isEnabled() const
{
    QWidget* widget = LMWidgetOfView(this);
    return widget ? widget->isEnabled() : true;
}

void LMControl::setEnabled(bool enabled)
{
    if (QWidget* widget = LMWidgetOfView(this))
        widget->setEnabled(enabled);
    setNeedsDisplay(true);
}

LMRef<LMObject> LMControl::objectValue() const
{
    return mValue;
}

void LMControl::setObjectValue(const LMObject* value)
{
    mValue = const_cast<LMObject*>(value);
    setNeedsDisplay(true);
}

LMRef<LMString> LMControl::stringValue() const
{
    LMRef<LMObject> value = objectValue();
    if (!value)
        return LMString::string();
    if (auto* string = LMCast<LMString>(value))
        return LMRef<LMString>(string);
    // Strings have returned above, so the formatter sees only other values; if it answers null,
    // the description is used.
    if (LMFormatter* f = formatter())
        if (LMRef<LMString> text = f->stringForObjectValue(value.get()))
            return text;
    return LMString::string(value->description());
}

void LMControl::setStringValue(const LMString* value)
{
    // Null is stored as an empty string, so the control holds a string object afterwards.
    setObjectValue(value ? static_cast<const LMObject*>(value) : LMString::string().get());
}

void LMControl::setStringValue(std::string_view value)
{
    setStringValue(LMString::string(value).get());
}

double LMControl::doubleValue() const
{
    LMRef<LMObject> value = objectValue();
    if (auto* number = LMCast<LMNumber>(value))
        return number->doubleValue();
    // Text typed by the user is read as a number here; values that are neither number nor string
    // give 0.
    if (auto* string = LMCast<LMString>(value))
        return numberFromText(string->utf8());
    return 0.0;
}

void LMControl::setDoubleValue(double value)
{
    setObjectValue(LMNumber::numberWithDouble(value).get());
}

int32_t LMControl::intValue() const
{
    double value = doubleValue();
    // Converting a double outside the int range is undefined, so the limits are tested first.
    // Written as a negation, the test also catches NaN, which gives 0. So -3e9 gives INT32_MIN,
    // 3e9 gives INT32_MAX, and 2.9 is cut to 2.
    if (!(value > -2147483648.0))
        return value != value ? 0 : INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

void LMControl::setIntValue(int32_t value)
{
    setObjectValue(LMNumber::numberWithInt(value).get());
}

float LMControl::floatValue() const
{
    return static_cast<float>(doubleValue());
}

void LMControl::setFloatValue(float value)
{
    setObjectValue(LMNumber::numberWithFloat(value).get());
}

LMFormatter* LMControl::formatter() const
{
    return LMCast<LMFormatter>(mFormatter);
}

void LMControl::setFormatter(LMFormatter* formatter)
{
    mFormatter = LMRef<LMObject>(formatter);
    // Setting the same value again lets a subclass that shows it in a widget redo its text with
    // the new formatter.
    setObjectValue(objectValue().get());
}

void LMControl::setFont(std::string_view family, float size)
{
    QWidget* widget = LMWidgetOfView(this);
    if (!widget)
        return;
    // Starts from the widget's present font, so an empty family or a size of 0 keeps what it had,
    // and the weight is untouched.
    QFont font = widget->font();
    if (!family.empty())
        font.setFamily(QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())));
    // A point is a pixel.
    if (size > 0)
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    widget->setFont(font);
}

float LMControl::fontSize() const
{
    QWidget* widget = LMWidgetOfView(this);
    if (!widget)
        return 0;
    return shownPixelSize(widget->font());
}

std::string LMControl::fontFamily() const
{
    QWidget* widget = LMWidgetOfView(this);
    return widget ? widget->font().family().toStdString() : std::string();
}

LMRef<LMFont> LMControl::font() const
{
    QWidget* widget = LMWidgetOfView(this);
    if (!widget)
        return LMFont::systemFontOfSize(0);
    const QFont font = widget->font();
    return LMMake<LMFont>(font.family().toStdString(), shownPixelSize(font), font.bold(), font.italic());
}

void LMControl::setFont(const LMFont* font)
{
    if (QWidget* widget = LMWidgetOfView(this))
        widget->setFont(LMQFontOf(font));
}

void LMControl::mouseDown(LMEvent* event)
{
    LMViewBacking* backing = this->backing();
    // Only a left press on a control with a native widget that tracks the mouse is followed here;
    // custom-drawn views and other events take the plain view's path.
    if (!backing || backing->isCustom() || !mTracksMouse || !event || event->type() != LMLeftMouseDown) {
        LMView::mouseDown(event);
        return;
    }
    // Handling the press may run an action that releases the control, yet the loop and the flag
    // below still use it.
    LMRef<LMControl> keep(this);
    mTracking = true;
    LMHandleNatively(this, event);
    // Follow the mouse here, as the framework's controls do, until it goes up.
    while (LMWindow* window = this->window()) {
        // The window is fetched anew on each pass, so the loop ends if an action takes the control
        // out of its window. A null event ends it too.
        LMRef<LMEvent> next = window->nextEventMatchingMask(LMLeftMouseUpMask | LMLeftMouseDraggedMask);
        if (!next)
            break;
        // The release is handed to the widget before the loop stops, or the widget would stay
        // pressed.
        LMHandleNatively(this, next.get());
        if (next->type() == LMLeftMouseUp)
            break;
    }
    // The loop's exits all lead here, whether by release, a lost window or no further event, so
    // the flag does not stay set.
    mTracking = false;
}
