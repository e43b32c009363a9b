/*
 * Keeps the blocks back to back in one byte vector, block i starting at i times the block size.
 */
#include "timeline/BlockList.h"

#include <algorithm>
#include <cstring>

BlockList::BlockList(uint32_t blockSize) : mBlockSize(blockSize), mBytes(size_t{kInitialCapacity} * blockSize)
{
}

void BlockList::expandToCapacity(uint32_t capacity)
{
    if (capacity <= mCapacity)
        return;
    mBytes.resize(size_t{capacity} * mBlockSize, 0);
    mCapacity = capacity;
}

void BlockList::writeBlockByRef(const void* block, uint32_t index)
{
    // Grows already when the last free slot is written: index 4 at capacity 5 gives max(7, 5) = 7.
    if (index + 1 >= mCapacity)
        expandToCapacity(std::max(static_cast<uint32_t>(mCapacity * 1.5), index + 1));
    if (index > mCount)
        return;
    std::memcpy(mBytes.data() + size_t{index} * mBlockSize, block, mBlockSize);
    if (index == mCount)
        mCount = index + 1;
}

void* BlockList::blockRefAtIndex(uint32_t index)
{
    return index < mCount ? mBytes.data() + size_t{index} * mBlockSize : nullptr;
}
