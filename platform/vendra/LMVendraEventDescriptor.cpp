/*
 * Builds tagged values through factories, and writes text, numbers and truth values out as strings
 * while the empty value and lists give none.
 */
#include "platform/vendra/LMVendraEventDescriptor.h"

#include <cmath>
#include <cstdio>

LMVendraEventDescriptor LMVendraEventDescriptor::text(std::string value)
{
    LMVendraEventDescriptor d;
    d.mType = typeText;
    d.mText = std::move(value);
    return d;
}

LMVendraEventDescriptor LMVendraEventDescriptor::number(double value)
{
    LMVendraEventDescriptor d;
    d.mType = typeNumber;
    d.mNumber = value;
    return d;
}

LMVendraEventDescriptor LMVendraEventDescriptor::boolean(bool value)
{
    LMVendraEventDescriptor d;
    d.mType = typeBoolean;
    // Truth values share mNumber with numbers, so numberValue() answers 1 or 0 for them.
    d.mNumber = value ? 1 : 0;
    return d;
}

LMVendraEventDescriptor LMVendraEventDescriptor::list(std::vector<LMVendraEventDescriptor> items)
{
    LMVendraEventDescriptor d;
    d.mType = typeList;
    d.mItems = std::move(items);
    return d;
}

std::optional<std::string> LMVendraEventDescriptor::stringValue() const
{
    if (mType == typeText)
        return mText;
    if (mType == typeBoolean)
        return std::string(mNumber != 0 ? "true" : "false");
    if (mType == typeNumber) {
        char buffer[40];
        // Whole numbers below 1e15 print as plain digits, so 42.0 gives "42"; 0.1 takes the other
        // branch and gives "0.10000000000000001", enough digits to read the same double back.
        if (std::isfinite(mNumber) && mNumber == std::trunc(mNumber) && std::fabs(mNumber) < 1e15)
            std::snprintf(buffer, sizeof buffer, "%.0f", mNumber);
        else
            std::snprintf(buffer, sizeof buffer, "%.17g", mNumber);
        return std::string(buffer);
    }
    return std::nullopt;
}
