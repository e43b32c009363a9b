/*
 * Runs a function on a joinable POSIX thread with a requested stack size and priority. start moves
 * the function into a heap object and passes that to entry, which owns it from then on; if
 * real-time scheduling is refused, creation is tried again with inherited scheduling. join, also
 * called by the destructor, waits for the end and makes the object ready for another start.
 */
#include "strandel/common/StrandelThread.h"

#include "strandel/common/TSLog.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sched.h>

namespace {

// The host's libraries (libavcodec, the sanitizers) need more stack than
// the smallest sizes the threads were designed with.
constexpr std::size_t kSmallestStack = 1u << 20;

struct ThreadStart {
    std::function<void()> body;
};

} // namespace

StrandelThread::~StrandelThread() { join(); }

void* StrandelThread::entry(void* argument)
{
    // Takes ownership, so the function and whatever it captured are destroyed on this thread when
    // it finishes.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    start->body();
    return nullptr;
}

bool StrandelThread::start(const char* name, const Attributes& attributes, std::function<void()> body)
{
    if (mStarted)
        return false;
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body)});
    pthread_attr_t attr;
    TS_LOG_IF_FAILED(pthread_attr_init(&attr));
    TS_LOG_IF_FAILED(pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE));
    // Small requests are raised to the minimum: 65536 becomes 1048576. Zero keeps the system's
    // default size.
    if (attributes.stackSize > 0)
        TS_LOG_IF_FAILED(pthread_attr_setstacksize(&attr, std::max(attributes.stackSize, kSmallestStack)));
    int result = 0;
    if (attributes.priority > 0) {
        sched_param param{};
        TS_LOG_IF_FAILED(pthread_attr_getschedparam(&attr, &param));
        param.sched_priority = attributes.priority;
        // Without explicit scheduling the new thread would take its creator's policy and ignore
        // the two settings below.
        TS_LOG_IF_FAILED(pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED));
        TS_LOG_IF_FAILED(pthread_attr_setschedpolicy(&attr, SCHED_RR));
        TS_LOG_IF_FAILED(pthread_attr_setschedparam(&attr, &param));
        result = pthread_create(&mThread, &attr, entry, start.get());
        // A failed create leaves the start object untouched and still owned here, so the second
        // attempt can pass the same pointer.
        if (result == EPERM || result == EINVAL) {
            TSLogImpl("%s: round-robin priority %d refused (%d); the thread runs with inherited scheduling\n", name,
                      attributes.priority, result);
            TS_LOG_IF_FAILED(pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED));
            result = pthread_create(&mThread, &attr, entry, start.get());
        }
    } else {
        result = pthread_create(&mThread, &attr, entry, start.get());
    }
    TS_LOG_IF_FAILED(pthread_attr_destroy(&attr));
    if (result != 0) {
        TSLogImpl("%s: pthread_create failed (%ld)\n", name, static_cast<long>(result));
        return false;
    }
    // Released only after success; on the failure path above, the unique_ptr frees it. The thread
    // may already have deleted the object, so it must not be read here.
    start.release(); // the thread owns it now
    mStarted = true;
    return true;
}

void StrandelThread::join()
{
    // A thread cannot wait for its own end, so a call from inside the body returns at once and
    // leaves mStarted set.
    if (!mStarted || pthread_equal(mThread, pthread_self()))
        return;
    TS_LOG_IF_FAILED(pthread_join(mThread, nullptr));
    mStarted = false;
}
