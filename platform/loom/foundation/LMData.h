/*
 * Wraps a byte vector that no method here changes, so the pointer, span and reference it hands out
 * stay valid as long as the object lives.
 */
#pragma once
// An immutable run of bytes as an object.

#include "platform/loom/foundation/LMObject.h"

#include <cstdint>
#include <span>
#include <vector>

class LMData : public LMObject {
public:
    LMData() = default;
    explicit LMData(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) {}

    static LMRef<LMData> dataWithBytes(const void* bytes, size_t length);

    const uint8_t* bytes() const noexcept { return mBytes.data(); }
    size_t length() const noexcept { return mBytes.size(); }
    std::span<const uint8_t> span() const noexcept { return mBytes; }
    const std::vector<uint8_t>& vector() const noexcept { return mBytes; }

    // "<0a1b2c3d …>", grouped by four bytes.
    std::string description() const override;
    bool isEqual(const LMObject* other) const override {
        auto* data = dynamic_cast<const LMData*>(other);
        return data && data->mBytes == mBytes;
    }
    // Equal data has equal length, so this agrees with isEqual; different data of one length
    // shares a hash.
    size_t hash() const override { return mBytes.size(); }

private:
    std::vector<uint8_t> mBytes;
};
