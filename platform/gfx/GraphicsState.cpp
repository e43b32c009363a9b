// The current port is per thread, as drawing code expects: each thread sets
// and restores its own.
#include "platform/gfx/internal/PortRecord.h"
#include "platform/gfx/InkPort.h"

namespace gfx_internal {

ThreadGraphicsState& threadGraphicsState() {
    thread_local ThreadGraphicsState state;
    return state;
}

CGrafPtr currentPortOrFail() {
    ThreadGraphicsState& state = threadGraphicsState();
    state.error = state.port ? noErr : paramErr;
    return state.port;
}

void setRegionToRect(OpaqueRgnHandle& region, const Rect& r) {
    region.rects.clear();
    if (!EmptyRect(&r))
        region.rects.push_back(r);
}

} // namespace gfx_internal
