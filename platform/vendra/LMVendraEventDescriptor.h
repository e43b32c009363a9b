#pragma once
// A value handed to or answered by a script: nothing ('null'), a text
// ('utxt'), a number ('doub'), a truth value ('bool') or a list of values
// ('list'). Scripts receive them as their own values and answer them back
// the same way.
#include "platform/flint/FourCharCode.h"

#include <optional>
#include <string>
#include <vector>

class LMVendraEventDescriptor {
public:
    static constexpr OSType typeNull = FourCC("null");
    static constexpr OSType typeText = FourCC("utxt");
    static constexpr OSType typeNumber = FourCC("doub");
    static constexpr OSType typeBoolean = FourCC("bool");
    static constexpr OSType typeList = FourCC("list");

    LMVendraEventDescriptor() = default;
    static LMVendraEventDescriptor text(std::string value);
    static LMVendraEventDescriptor number(double value);
    static LMVendraEventDescriptor boolean(bool value);
    static LMVendraEventDescriptor list(std::vector<LMVendraEventDescriptor> items);

    OSType descriptorType() const noexcept { return mType; }
    // The value as text (numbers and truth values written out); none for
    // the empty descriptor and for lists.
    std::optional<std::string> stringValue() const;
    double numberValue() const noexcept { return mNumber; }
    const std::vector<LMVendraEventDescriptor>& items() const noexcept { return mItems; }

private:
    OSType mType = typeNull;
    std::string mText;
    double mNumber = 0;
    std::vector<LMVendraEventDescriptor> mItems;
};
