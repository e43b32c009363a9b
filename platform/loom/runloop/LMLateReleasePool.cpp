#include "platform/loom/runloop/LMLateReleasePool.h"

#include <vector>

namespace {

// Set once the thread's frames are gone: an object released late by what
// runs after that (exit handlers) is released at once, and pools do nothing.
thread_local bool tFramesEnded = false;

struct LateReleaseFrames {
    // Frame 0 holds objects added with no pool open; it drains at thread end.
    std::vector<std::vector<LMRef<LMObject>>> frames{1};
    ~LateReleaseFrames() {
        while (!frames.empty()) {
            while (!frames.back().empty()) {
                std::vector<LMRef<LMObject>> batch;
                batch.swap(frames.back());
                batch.clear();
            }
            frames.pop_back();
        }
        tFramesEnded = true;
    }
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

LMLateReleasePool::LMLateReleasePool() : mDepth(tFramesEnded ? 0 : tLateReleaseFrames.frames.size()) {
    if (!tFramesEnded)
        tLateReleaseFrames.frames.emplace_back();
}

LMLateReleasePool::~LMLateReleasePool() {
    if (tFramesEnded)
        return;
    auto& frames = tLateReleaseFrames.frames;
    while (frames.size() > mDepth) {
        drainInnermostLateReleaseFrame();
        frames.pop_back();
    }
}

void LMLateReleasePool::addObject(LMRef<LMObject> object) {
    if (tFramesEnded)
        return; // released here, as the reference goes
    tLateReleaseFrames.frames.back().push_back(std::move(object));
}

size_t LMLateReleasePool::pendingCount() {
    size_t count = 0;
    if (tFramesEnded)
        return count;
    for (const auto& frame : tLateReleaseFrames.frames)
        count += frame.size();
    return count;
}
