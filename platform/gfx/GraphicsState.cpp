// The per-thread current port lives on the thread's QThread object rather
// than in a thread_local of this library: the program and the support
// library each carry their own copy of this code, and a port made current
// through one must be current for the other.
#include "platform/gfx/internal/PortRecord.h"
#include "platform/gfx/InkPort.h"

#include <QThread>
#include <QVariant>

namespace gfx_internal {
namespace {

constexpr char kStateProperty[] = "torvel.gfx.threadState";

// Frees the state this copy made for the thread when the thread ends.
struct ThreadStateOwner {
    ThreadGraphicsState* state = nullptr;
    ~ThreadStateOwner() { delete state; }
};
thread_local ThreadStateOwner tStateOwner;
thread_local ThreadGraphicsState* tCachedState = nullptr;

} // namespace

ThreadGraphicsState& threadGraphicsState() {
    if (tCachedState)
        return *tCachedState;
    QThread* thread = QThread::currentThread();
    QVariant value = thread->property(kStateProperty);
    auto* state = static_cast<ThreadGraphicsState*>(value.value<void*>());
    if (!state) {
        state = new ThreadGraphicsState;
        tStateOwner.state = state;
        thread->setProperty(kStateProperty, QVariant::fromValue<void*>(state));
    }
    tCachedState = state;
    return *state;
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
