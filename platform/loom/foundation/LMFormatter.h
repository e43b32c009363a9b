#pragma once
// Formatters turn a control's value into text and typed text back into a
// value. The number formatter's refusals carry the framework's three error
// descriptions ("Invalid number", "Fell short of minimum", "Maximum
// exceeded"), localized from the "Formatter" strings table.

#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"

#include <string>
#include <string_view>

inline constexpr std::string_view LMFormatterInvalidNumberKey = "Invalid number";
inline constexpr std::string_view LMFormatterFellShortOfMinimumKey = "Fell short of minimum";
inline constexpr std::string_view LMFormatterMaximumExceededKey = "Maximum exceeded";

class LMFormatter : public LMObject {
public:
    // Nil when the value cannot be shown.
    virtual LMRef<LMString> stringForObjectValue(const LMObject* value) const = 0;
    // The value of the text; false (with a description when asked for) when
    // it cannot be taken.
    virtual bool getObjectValue(LMRef<LMObject>* value, const LMString* string,
                                LMRef<LMString>* errorDescription) const = 0;

    // The framework's localized text of one of its error keys.
    static LMRef<LMString> localizedErrorDescription(std::string_view key);
};

class LMNumberFormatter : public LMFormatter {
public:
    LMNumberFormatter() = default;

    // Nil for no limit.
    LMNumber* minimum() const noexcept { return mMinimum.get(); }
    void setMinimum(const LMNumber* minimum) { mMinimum = const_cast<LMNumber*>(minimum); }
    LMNumber* maximum() const noexcept { return mMaximum.get(); }
    void setMaximum(const LMNumber* maximum) { mMaximum = const_cast<LMNumber*>(maximum); }
    const std::string& decimalSeparator() const noexcept { return mDecimalSeparator; }
    void setDecimalSeparator(std::string_view separator);
    bool allowsFloats() const noexcept { return mAllowsFloats; }
    void setAllowsFloats(bool allows) { mAllowsFloats = allows; }
    int32_t minimumFractionDigits() const noexcept { return mMinimumFractionDigits; }
    void setMinimumFractionDigits(int32_t digits);
    int32_t maximumFractionDigits() const noexcept { return mMaximumFractionDigits; }
    void setMaximumFractionDigits(int32_t digits);
    // A pattern such as "0", "0.00" or "#0.0#": the zeros after the point
    // are the fraction digits always shown, the hashes those shown when not
    // zero.
    void setFormat(std::string_view format);

    LMRef<LMString> stringForObjectValue(const LMObject* value) const override;
    bool getObjectValue(LMRef<LMObject>* value, const LMString* string,
                        LMRef<LMString>* errorDescription) const override;

private:
    LMRef<LMNumber> mMinimum;
    LMRef<LMNumber> mMaximum;
    std::string mDecimalSeparator = ".";
    bool mAllowsFloats = true;
    int32_t mMinimumFractionDigits = 0;
    int32_t mMaximumFractionDigits = 6;
};
