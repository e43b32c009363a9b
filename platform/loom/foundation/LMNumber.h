/*
 * Stores a value as an integer and as a double side by side, with a kind that decides which one
 * the reads start from. The 32-bit and float accessors go through integerValue or doubleValue and
 * then cast. No public method changes a number once it is made, so handles can share it.
 */
#pragma once
// A boolean, integer or real number as an object.

#include "platform/loom/foundation/LMObject.h"

#include <cstdint>

class LMNumber : public LMObject {
public:
    enum class Kind { Bool, Integer, Real };

    static LMRef<LMNumber> numberWithBool(bool value);
    static LMRef<LMNumber> numberWithInteger(int64_t value);
    static LMRef<LMNumber> numberWithDouble(double value);
    static LMRef<LMNumber> numberWithInt(int32_t value) { return numberWithInteger(value); }
    static LMRef<LMNumber> numberWithUnsignedInt(uint32_t value) { return numberWithInteger(value); }
    // Integers up to 2^64 - 1; integerValue saturates past 2^63 - 1.
    static LMRef<LMNumber> numberWithUnsignedInteger(uint64_t value);
    static LMRef<LMNumber> numberWithFloat(float value) { return numberWithDouble(value); }

    Kind kind() const noexcept { return mKind; }
    bool boolValue() const noexcept;
    int64_t integerValue() const noexcept;
    // The cast keeps the low 32 bits and does not saturate: 2^32 + 5 reads as 5.
    int32_t intValue() const noexcept { return static_cast<int32_t>(integerValue()); }
    uint32_t unsignedIntValue() const noexcept { return static_cast<uint32_t>(integerValue()); }
    // True for an integer made unsigned past 2^63 - 1.
    bool isUnsigned() const noexcept { return mUnsigned; }
    uint64_t unsignedIntegerValue() const noexcept;
    double doubleValue() const noexcept;
    float floatValue() const noexcept { return static_cast<float>(doubleValue()); }

    std::string description() const override;
    // Numbers compare by value whatever their kind (1 equals 1.0 and true).
    bool isEqual(const LMObject* other) const override;
    size_t hash() const override;

    LMNumber(Kind kind, int64_t integer, double real) : mKind(kind), mInteger(integer), mReal(real) {}

private:
    Kind mKind;
    // Stays 0 for a Real, and 2^63 - 1 when mUnsigned is set.
    int64_t mInteger;
    double mReal;
    bool mUnsigned = false;
    // Meaningful only with mUnsigned set; otherwise it stays 0.
    uint64_t mUnsignedInteger = 0;
};
