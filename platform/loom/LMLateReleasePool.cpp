#include "platform/loom/LMLateReleasePool.h"

#include <vector>

namespace {

struct LateReleaseFrames {
    // Frame 0 holds objects added with no pool open; it drains at thread end.
    std::vector<std::vector<LMRef<LMObject>>> frames{1};
};

thread_local LateReleaseFrames tLateReleaseFrames;

// Releasing may release more objects late, or open and close pools (which
// can move the frames), so the innermost frame is looked up afresh each time.
void drainInnermostLateReleaseFrame() {
    auto& frames = tLateReleaseFrames.frames;
    while (!frames.back().empty()) {
        std::vector<LMRef<LMObject>> batch;
        batch.swap(frames.back());
        batch.clear();
    }
}

} // namespace

LMLateReleasePool::LMLateReleasePool() : mDepth(tLateReleaseFrames.frames.size()) {
    tLateReleaseFrames.frames.emplace_back();
}

LMLateReleasePool::~LMLateReleasePool() {
    auto& frames = tLateReleaseFrames.frames;
    while (frames.size() > mDepth) {
        drainInnermostLateReleaseFrame();
        frames.pop_back();
    }
}

void LMLateReleasePool::addObject(LMRef<LMObject> object) {
    tLateReleaseFrames.frames.back().push_back(std::move(object));
}

size_t LMLateReleasePool::pendingCount() {
    size_t count = 0;
    for (const auto& frame : tLateReleaseFrames.frames)
        count += frame.size();
    return count;
}
