#pragma once
// A pointer held as an object, for user information that carries the
// address of a record. The value does not own what it points to.

#include "platform/loom/foundation/LMObject.h"

class LMValue : public LMObject {
public:
    explicit LMValue(const void* pointer) : mPointer(pointer) {}
    static LMRef<LMValue> valueWithPointer(const void* pointer) { return LMMake<LMValue>(pointer); }

    void* pointerValue() const noexcept { return const_cast<void*>(mPointer); }

    std::string description() const override;
    bool isEqual(const LMObject* other) const override {
        auto* value = dynamic_cast<const LMValue*>(other);
        return value && value->mPointer == mPointer;
    }
    size_t hash() const override { return reinterpret_cast<uintptr_t>(mPointer) >> 3; }

private:
    const void* mPointer;
};
