/*
 * Translates between plain seconds and the shown number, whole seconds plus frames ÷ 100. The
 * field stores the seconds apart from what it shows, so rounding to frames does not eat into the
 * stored value. The delegate works on the text while it is typed: it checks the characters,
 * remembers the last accepted reading, moves the slider, and puts a limit or the default back when
 * formatting fails. Both split seconds with the same helper at the current frame rate, so they
 * agree on where a second rolls over.
 */
#include "shell/KXDurationFields.h"

#include "core/RKMediaLayerServices.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/StringUtil.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace {

// The split of seconds that carries a fraction rounding to a whole second
// into the seconds: whole seconds and x (frames ÷ 100).
void splitSeconds(float seconds, int32_t framesPerSecond, int32_t* whole, float* x)
{
    // At 25 frames the factor is 0.25, so 3.28 seconds gives 0.28 × 0.25 = 0.07, which is 7
    // frames.
    const float factor = static_cast<float>(framesPerSecond) / 100.0f;
    float wholeSeconds = std::trunc(seconds);
    float fraction = (seconds - wholeSeconds) * factor;
    // Without the carry, 3.99 seconds at 25 frames would give 0.2475 and round to a frame 25 that
    // does not exist; above 0.2449 it becomes 4 seconds and 0 frames. A negative fraction never
    // gets here.
    if (fraction > factor - 0.0051f) {
        wholeSeconds += 1;
        fraction = 0;
    }
    *whole = static_cast<int32_t>(wholeSeconds);
    *x = fraction;
}

// Nearest, halves to the even one.
int32_t roundHalfEven(double value)
{
    // Relies on the default floating-point rounding mode: 12.5 gives 12.
    return static_cast<int32_t>(std::nearbyint(value));
}

void showAlert(const LMString* message)
{
    LMRunAlertPanel(StringUtil::localizedString("InvalidValue").get(), message, StringUtil::localizedString("OK").get(),
                    nullptr, nullptr);
}

} // namespace

// The rate is asked for on each call, so a changed format counts from the next conversion on; text
// already shown is not redone.
int32_t KXDurationFramesPerSecond()
{
    // Every 25-frame format counts 25, every other 30 (29.97 rounds to 30).
    const double rate = RKMediaLayer().KXGetVideoFrameRate();
    return std::lround(rate) == 25 ? 25 : 30;
}

KXDurationTextField::KXDurationTextField(LMRect frame) : LMTextField(frame) {}

void KXDurationTextField::awakeFromLayout()
{
    // Goes past the override, which would only return the still unset mActualFloat.
    mActualFloat = superFloatValue();
}

void KXDurationTextField::setFloatValue(float seconds)
{
    // Kept unrounded: at 25 frames, 3.5 seconds stays 3.5 here while the frames become 12 and the
    // base class receives 3.125.
    mActualFloat = seconds;
    int32_t whole = 0;
    float x = 0;
    splitSeconds(seconds, KXDurationFramesPerSecond(), &whole, &x);
    mActualFrames = roundHalfEven(x * 100.0);
    // The base class is named because a plain call would come back into this override.
    LMTextField::setFloatValue(static_cast<float>(whole) + x);
}

float KXDurationTextField::superFloatValue() const
{
    return LMTextField::floatValue();
}

void KXDurationTextField::setFloatValueAsSecondsAndFrames(float value)
{
    const int32_t framesPerSecond = KXDurationFramesPerSecond();
    const float whole = std::trunc(value);
    // The hundredths are the frames, so 3.07 means 7; rounding absorbs the float error in the
    // subtraction.
    const int32_t frames = roundHalfEven((value - whole) * 100.0);
    // At 25 frames 3.24 is the last value accepted within a second and 3.25 is refused.
    if (frames >= framesPerSecond) {
        showAlert(LMString::stringWithFormat(StringUtil::localizedString("SecondsAndFramesFormat")->UTF8String(),
                                             framesPerSecond)
                      .get());
        // No member has changed yet, so this rebuilds the display from the previous seconds.
        setFloatValue(mActualFloat);
        return;
    }
    mActualFrames = frames;
    // At 25 frames 3.07 becomes 3 + 7 ÷ 25 = 3.28 seconds.
    mActualFloat = whole + static_cast<float>(frames) / static_cast<float>(framesPerSecond);
    // The value already has the shown form. The override would take it for seconds and convert it
    // a second time.
    LMTextField::setFloatValue(value);
}

// The delegate.

KXDurationFormatterDelegate::KXDurationFormatterDelegate(float minimum, float maximum, LMSlider* auxSlider,
                                                         float defaultValue, std::string_view separator)
    : mMinVal(minimum), mMaxVal(maximum), mAuxSlider(auxSlider), mDefaultValue(defaultValue),
      mAuxSliderIsScaled(auxSlider && auxSlider->minValue() == 0.0 && auxSlider->maxValue() == 1.0),
      mSeparator(separator.empty() ? std::string(":") : std::string(separator))
{
}

void KXDurationFormatterDelegate::convert(float seconds, int32_t* wholeSeconds, int32_t* frames) const
{
    float x = 0;
    splitSeconds(seconds, KXDurationFramesPerSecond(), wholeSeconds, &x);
    *frames = roundHalfEven(x * 100.0);
}

float KXDurationFormatterDelegate::valueOfText(const std::string& text) const
{
    std::string plain;
    for (size_t i = 0; i < text.size();) {
        // The separator is matched whole and may be longer than one character. It is never empty,
        // as the constructor puts ":" in its place; an empty one would match without moving i and
        // loop forever.
        if (text.compare(i, mSeparator.size(), mSeparator) == 0) {
            plain += '.';
            i += mSeparator.size();
        } else {
            plain += text[i++];
        }
    }
    float value = 0;
    // Reads "." as the decimal point in every locale and stops at the first character that does
    // not fit, so "3:07:5" reads 3.07.
    auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    return result.ec == std::errc() && std::isfinite(value) ? value : 0.0f;
}

void KXDurationFormatterDelegate::setAuxSliderValue(float value)
{
    if (!mAuxSlider)
        return;
    if (mAuxSliderIsScaled) {
        // With a range of 1 to 5, 2 gives 0.25, or 0.75 reversed. Equal limits give 0 rather than
        // a division by zero. Values outside the range are not clamped.
        value = mMaxVal != mMinVal ? (value - mMinVal) / (mMaxVal - mMinVal) : 0.0f;
        if (mAuxSliderIsReversed)
            value = 1.0f - value;
    }
    mAuxSlider->setFloatValue(value);
}

void KXDurationFormatterDelegate::controlTextDidChange(LMNotification* notification)
{
    LMDictionary* info = notification ? notification->userInfo() : nullptr;
    auto* editor = info ? info->objectForKeyOfClass<LMFieldEditor>(LMFieldEditorKey) : nullptr;
    if (!editor)
        return;
    // Built on the first change; the separator has no setter, so the set stays right. A minus sign
    // is refused unless the separator contains one.
    if (mAllowableCharset.empty())
        mAllowableCharset = "01234567890" + mSeparator;
    const std::string typed = editor->string()->utf8();
    // Only characters are checked, not their order: "3::7" passes and reads 3, and an empty text
    // passes and reads 0.
    const bool clean = typed.find_first_not_of(mAllowableCharset) == std::string::npos;
    if (!clean) {
        LMBeep();
        // The last valid value is already the text's own reading (seconds
        // and frames ÷ 100) and comes back as it was typed; the default is
        // seconds and is shown as seconds and frames.
        const bool fromDefault = mLastValidValue == 0;
        const float restore = fromDefault ? mDefaultValue : mLastValidValue;
        int32_t whole = 0;
        int32_t frames = 0;
        // At 25 frames a default of 3.28 and a last reading of 3.07 both come back as "3:07", the
        // first by conversion, the second by its hundredths.
        if (mSeparator == ":" && fromDefault) {
            convert(restore, &whole, &frames);
        } else {
            whole = static_cast<int32_t>(std::trunc(restore));
            frames = roundHalfEven((restore - std::trunc(restore)) * 100.0);
        }
        char text[64];
        // Two digits are needed because the text is read as a decimal: "3:7" would mean 70
        // hundredths.
        std::snprintf(text, sizeof text, "%d%s%02d", whole, mSeparator.c_str(), frames);
        editor->setString(std::string_view(text));
    } else {
        mLastValidValue = valueOfText(typed);
    }
    // The text is read again because the refusal above may have replaced it.
    if (mAuxSlider)
        setAuxSliderValue(valueOfText(editor->string()->utf8()));
}

bool KXDurationFormatterDelegate::controlDidFailToFormatString(LMControl* control, LMString*, LMString* errorDescription)
{
    // The framework's three descriptions, looked up once.
    static const LMRef<LMString> invalid = LMFormatter::localizedErrorDescription(LMFormatterInvalidNumberKey);
    static const LMRef<LMString> tooSmall = LMFormatter::localizedErrorDescription(LMFormatterFellShortOfMinimumKey);
    static const LMRef<LMString> tooLarge = LMFormatter::localizedErrorDescription(LMFormatterMaximumExceededKey);
    (void)invalid;
    int32_t minWhole = 0, minFrames = 0, maxWhole = 0, maxFrames = 0;
    convert(mMinVal, &minWhole, &minFrames);
    convert(mMaxVal, &maxWhole, &maxFrames);
    LMRef<LMString> separator = LMString::string(mSeparator);
    // A missing description becomes an empty string, so the format and the comparisons below have
    // an object to use.
    LMRef<LMString> description = errorDescription ? LMRef<LMString>(errorDescription) : LMString::string();
    // The localized format must take these seven arguments in this order: the description, then
    // whole seconds, separator and frames for the minimum and again for the maximum.
    showAlert(LMString::stringWithFormat(StringUtil::localizedString("InvalidValueErrorFormat")->UTF8String(), description,
                                         minWhole, separator, minFrames, maxWhole, separator, maxFrames)
                  .get());
    float value = mDefaultValue;
    float nudged = mDefaultValue - 1;
    // The description's text is the only sign of which limit was broken, so it is compared with
    // the framework's own wording. Anything else falls back to the default.
    if (description->isEqualToString(tooSmall.get())) {
        value = mMinVal;
        nudged = mMinVal + 1;
    } else if (description->isEqualToString(tooLarge.get())) {
        value = mMaxVal;
        nudged = mMaxVal - 1;
    }
    if (control) {
        // Set once to a different value first, so the field shows the text
        // again even when the value itself did not change.
        control->setFloatValue(nudged);
        control->setFloatValue(value);
    }
    setAuxSliderValue(value);
    return false;
}
