/*
 * Builds numbers of three kinds and converts between them when they are read. Booleans and
 * integers fill both the integer and the real field, while a real leaves the integer field 0, so
 * integerValue works from mReal for that kind. Integers past 2^63 - 1 carry a flag and an exact
 * unsigned field, with mInteger pinned to the signed maximum so that signed reads saturate.
 */
#include "platform/loom/foundation/LMNumber.h"

#include <charconv>
#include <cmath>
#include <limits>

LMRef<LMNumber> LMNumber::numberWithBool(bool value) {
    return LMMake<LMNumber>(Kind::Bool, value ? 1 : 0, value ? 1.0 : 0.0);
}

LMRef<LMNumber> LMNumber::numberWithInteger(int64_t value) {
    return LMMake<LMNumber>(Kind::Integer, value, static_cast<double>(value));
}

LMRef<LMNumber> LMNumber::numberWithUnsignedInteger(uint64_t value) {
    // A value that fits is stored signed, so 5 has one representation whichever factory made it;
    // isEqual relies on this when it compares the flags.
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return numberWithInteger(static_cast<int64_t>(value));
    auto number = LMMake<LMNumber>(Kind::Integer, std::numeric_limits<int64_t>::max(), static_cast<double>(value));
    number->mUnsigned = true;
    number->mUnsignedInteger = value;
    return number;
}

uint64_t LMNumber::unsignedIntegerValue() const noexcept {
    if (mUnsigned)
        return mUnsignedInteger;
    const int64_t value = integerValue();
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

LMRef<LMNumber> LMNumber::numberWithDouble(double value) {
    return LMMake<LMNumber>(Kind::Real, 0, value);
}

bool LMNumber::boolValue() const noexcept {
    return mKind == Kind::Real ? mReal != 0.0 : mInteger != 0;
}

int64_t LMNumber::integerValue() const noexcept {
    if (mKind != Kind::Real)
        return mInteger;
    // Out-of-range and NaN reals saturate instead of being undefined.
    if (std::isnan(mReal))
        return 0;
    // The literal rounds to 2^63 as a double, the first value the cast below could not hold, hence
    // >= and not >.
    if (mReal >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (mReal <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(mReal);
}

double LMNumber::doubleValue() const noexcept {
    return mKind == Kind::Real || mUnsigned ? mReal : static_cast<double>(mInteger);
}

std::string LMNumber::description() const {
    if (mUnsigned)
        return std::to_string(mUnsignedInteger);
    if (mKind != Kind::Real)
        return std::to_string(mInteger);
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, mReal);
    return std::string(text, result.ptr);
}

bool LMNumber::isEqual(const LMObject* other) const {
    auto* number = dynamic_cast<const LMNumber*>(other);
    if (!number)
        return false;
    if (mUnsigned || number->mUnsigned)
        return mUnsigned == number->mUnsigned && mUnsignedInteger == number->mUnsignedInteger;
    // Compared as integers because doubles would blur them: 2^53 and 2^53 + 1 convert to the same
    // double.
    if (mKind != Kind::Real && number->mKind != Kind::Real)
        return mInteger == number->mInteger;
    return doubleValue() == number->doubleValue();
}

size_t LMNumber::hash() const {
    // Equal numbers must hash alike, so 1, 1.0 and true all hash as the double 1.0. Large integers
    // that round to one double share a hash, and isEqual tells them apart.
    return std::hash<double>()(doubleValue());
}
