#pragma once
// Makes every file write of the process past a size fail, as a full disk
// would, for as long as the object lives: the process's file-size limit is
// lowered and the signal such a write raises is ignored, so the write
// reports its failure instead.

#include <cstdint>

namespace torvel::testsupport {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return mActive; }

private:
    bool mActive = false;
    std::uint64_t mSoft = 0;
    std::uint64_t mHard = 0;
    void (*mHandler)(int) = nullptr;
};

} // namespace torvel::testsupport
