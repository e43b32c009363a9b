/*
 * Turns numbers into decimal text and typed text back into numbers, with a configurable separator
 * and number of fraction digits. Both directions work on text with a plain point: writing formats
 * and trims first and puts the separator in last, while reading swaps the separator for the point
 * before parsing. The fraction setters keep the minimum no larger than the maximum. Refused text
 * is reported through a localized description.
 */
#include "platform/loom/foundation/LMFormatter.h"

#include "platform/loom/foundation/LMBundle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <charconv>
#include <system_error>

LMRef<LMString> LMFormatter::localizedErrorDescription(std::string_view key)
{
    LMBundle* bundle = LMBundle::mainBundle();
    // Without a main bundle the key itself serves as the text, so a refusal still has a
    // description.
    if (!bundle)
        return LMString::string(key);
    return bundle->localizedStringForKey(key, key, "Formatter");
}

void LMNumberFormatter::setDecimalSeparator(std::string_view separator)
{
    // An empty separator is ignored: getObjectValue would match it at every position without
    // moving on, and so refuse all text that is not blank.
    if (!separator.empty())
        mDecimalSeparator = std::string(separator);
}

void LMNumberFormatter::setMinimumFractionDigits(int32_t digits)
{
    mMinimumFractionDigits = std::clamp(digits, 0, 15);
    // The maximum follows the minimum up: with the default maximum of 6, a minimum of 8 sets both
    // to 8.
    mMaximumFractionDigits = std::max(mMaximumFractionDigits, mMinimumFractionDigits);
}

void LMNumberFormatter::setMaximumFractionDigits(int32_t digits)
{
    mMaximumFractionDigits = std::clamp(digits, 0, 15);
    // Here the minimum gives way: with 2 and 6 set, a maximum of 1 leaves both at 1.
    mMinimumFractionDigits = std::min(mMinimumFractionDigits, mMaximumFractionDigits);
}

void LMNumberFormatter::setFormat(std::string_view format)
{
    size_t point = format.find('.');
    if (point == std::string_view::npos) {
        mMinimumFractionDigits = mMaximumFractionDigits = 0;
        return;
    }
    std::string_view fraction = format.substr(point + 1);
    // "#0.0#" has the fraction "0#", which gives a minimum of 1 and a maximum of 2; "0.00" gives 2
    // and 2.
    int32_t zeros = static_cast<int32_t>(std::count(fraction.begin(), fraction.end(), '0'));
    int32_t hashes = static_cast<int32_t>(std::count(fraction.begin(), fraction.end(), '#'));
    mMinimumFractionDigits = zeros;
    mMaximumFractionDigits = zeros + hashes;
}

LMRef<LMString> LMNumberFormatter::stringForObjectValue(const LMObject* value) const
{
    auto* number = LMCast<LMNumber>(value);
    if (!number)
        return nullptr;
    double v = number->doubleValue();
    if (!std::isfinite(v))
        return nullptr;
    // Written the same in every locale.
    std::string result =
        LMString::stringWithFormat("%.*f", static_cast<int>(mAllowsFloats ? mMaximumFractionDigits : 0), v)->utf8();
    size_t point = result.find('.');
    // With a minimum of 0 and a maximum of 6, 2.5 is written "2.500000" and cut to "2.5". Text
    // without a point skips this, so the zeros of a whole 100 stay.
    if (point != std::string::npos) {
        // Trailing zeros beyond the digits always shown go.
        size_t keep = point + 1 + static_cast<size_t>(mMinimumFractionDigits);
        while (result.size() > keep && result.back() == '0')
            result.pop_back();
        if (result.back() == '.')
            result.pop_back();
        else
            result.replace(point, 1, mDecimalSeparator);
    }
    // A tiny negative such as -0.0000001 is written "-0.000000" and trimmed to "-0".
    if (result == "-0")
        result = "0";
    return LMString::string(result);
}

bool LMNumberFormatter::getObjectValue(LMRef<LMObject>* value, const LMString* string,
                                       LMRef<LMString>* errorDescription) const
{
    std::string text = string ? string->utf8() : std::string();
    // Surrounding spaces do not count.
    while (!text.empty() && text.front() == ' ')
        text.erase(text.begin());
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    auto fail = [&](std::string_view key) {
        if (errorDescription)
            *errorDescription = localizedErrorDescription(key);
        return false;
    };
    // Blank text is accepted and means no value, so the limits are not checked.
    if (text.empty()) {
        if (value)
            *value = nullptr;
        return true;
    }
    // The separator becomes the C locale's point; anything else than a sign,
    // digits and one separator is not a number.
    std::string plain;
    bool seenPoint = false;
    bool seenDigit = false;
    for (size_t i = 0; i < text.size();) {
        // The separator is compared as a whole string because it may be longer than one character.
        if (text.compare(i, mDecimalSeparator.size(), mDecimalSeparator) == 0) {
            if (seenPoint || !mAllowsFloats)
                return fail(LMFormatterInvalidNumberKey);
            seenPoint = true;
            plain += '.';
            i += mDecimalSeparator.size();
            continue;
        }
        const char c = text[i];
        if ((c == '-' || c == '+') && plain.empty()) {
            plain += c;
        } else if (c >= '0' && c <= '9') {
            plain += c;
            seenDigit = true;
        } else {
            return fail(LMFormatterInvalidNumberKey);
        }
        ++i;
    }
    if (!seenDigit)
        return fail(LMFormatterInvalidNumberKey);
    double number = 0;
    // std::from_chars takes a leading minus but not a plus, so the plus is stepped over.
    const char* first = plain.c_str() + (plain[0] == '+' ? 1 : 0);
    auto [end, error] = std::from_chars(first, plain.c_str() + plain.size(), number);
    if (error != std::errc() || end != plain.c_str() + plain.size() || !std::isfinite(number))
        return fail(LMFormatterInvalidNumberKey);
    // Both limits are inclusive: a number equal to one is accepted.
    if (mMinimum && number < mMinimum->doubleValue())
        return fail(LMFormatterFellShortOfMinimumKey);
    if (mMaximum && number > mMaximum->doubleValue())
        return fail(LMFormatterMaximumExceededKey);
    if (value)
        *value = mAllowsFloats ? LMNumber::numberWithDouble(number) : LMNumber::numberWithInteger(static_cast<int64_t>(number));
    return true;
}
