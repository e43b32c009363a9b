#pragma once
// A growable array of fixed-size blocks copied in and out as raw bytes (the
// matrix view's hot spots). It grows by half its capacity: 5, 7, 10, 15,
// 22, 33, 49… as blocks are appended one by one.
#include <cstddef>
#include <cstdint>
#include <vector>

class BlockList {
public:
    static constexpr uint32_t kInitialCapacity = 5;

    explicit BlockList(uint32_t blockSize);

    uint32_t blockSize() const noexcept { return mBlockSize; }
    uint32_t capacity() const noexcept { return mCapacity; }
    uint32_t count() const noexcept { return mCount; }
    // Overwrites below count, appends at count, stores nothing beyond it
    // (the list may still have grown).
    void writeBlockByRef(const void* block, uint32_t index);
    void appendBlockByRef(const void* block) { writeBlockByRef(block, mCount); }
    // Nothing when not above the present capacity.
    void expandToCapacity(uint32_t capacity);
    // Keeps the storage.
    void clearList() noexcept { mCount = 0; }
    // Valid until the next growth; null at or past count.
    void* blockRefAtIndex(uint32_t index);

private:
    uint32_t mBlockSize;
    uint32_t mCapacity = kInitialCapacity;
    uint32_t mCount = 0;
    std::vector<uint8_t> mBytes;
};
