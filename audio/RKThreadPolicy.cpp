// The calling thread's scheduling policy through the C library's calls,
// looked up by name.
#include "audio/RKThreadPolicy.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace {

// The system's own calls behind the five routines.
int RKHostInfo(std::int32_t info[2])
{
    // Process 0 means the caller. The quantum comes back in info[1] as whole milliseconds:
    // 100000000 nanoseconds give 100.
    auto* interval = reinterpret_cast<int (*)(pid_t, timespec*)>(dlsym(RTLD_DEFAULT, "sched_rr_get_interval"));
    timespec quantum{};
    if (!interval || interval(0, &quantum) != 0)
        return errno ? errno : EINVAL;
    info[0] = 0;
    info[1] = static_cast<std::int32_t>(quantum.tv_sec * 1000 + quantum.tv_nsec / 1000000);
    return 0;
}

std::uintptr_t RKThreadSelf() { return static_cast<std::uintptr_t>(pthread_self()); }

int RKPriorityRange(std::int32_t policy, std::int32_t* lowest, std::int32_t* highest)
{
    *lowest = sched_get_priority_min(policy);
    *highest = sched_get_priority_max(policy);
    // Both system calls return -1 for a policy they do not know; the caller then goes on with its
    // unscaled priority.
    return *lowest < 0 || *highest < 0 ? EINVAL : 0;
}

// Uses only base[0]; the quantum in base[1] and the count have no place in this system call. The
// result is the error number itself, not -1 with errno.
int RKThreadPolicyCall(std::uintptr_t thread, std::int32_t policy, const std::int32_t* base, std::int32_t count,
                       bool)
{
    sched_param parameter{};
    parameter.sched_priority = base[0];
    (void)count;
    return pthread_setschedparam(static_cast<pthread_t>(thread), policy, &parameter);
}

// A routine whose name is not found stays unset, and RKSetThreadSchedulingPolicyWith then leaves
// the thread unchanged.
RKThreadPolicyRoutines RKLookUpRoutines()
{
    // The names must all be there for the routines to be used.
    RKThreadPolicyRoutines routines;
    routines.presence = dlsym(RTLD_DEFAULT, "pthread_setschedparam");
    if (dlsym(RTLD_DEFAULT, "sched_rr_get_interval"))
        routines.hostInfo = RKHostInfo;
    if (dlsym(RTLD_DEFAULT, "pthread_self"))
        routines.threadSelf = RKThreadSelf;
    if (dlsym(RTLD_DEFAULT, "sched_get_priority_max") && dlsym(RTLD_DEFAULT, "sched_get_priority_min"))
        routines.priorityRange = RKPriorityRange;
    if (routines.presence)
        routines.threadPolicy = RKThreadPolicyCall;
    return routines;
}

} // namespace

std::int32_t RKSetThreadSchedulingPolicyWith(const RKThreadPolicyRoutines& routines, std::int32_t policy,
                                             std::int32_t basePriority)
{
    // Returns 0 although nothing was changed, so 0 does not prove that the policy was applied.
    if (!routines.complete())
        return 0;
    const std::uintptr_t thread = routines.threadSelf();
    std::int32_t base[2] = {basePriority, 0};
    std::int32_t count = 1;
    std::int32_t systemPolicy = SCHED_OTHER;
    if (policy == kRKRoundRobinPolicy) {
        std::int32_t info[2] = {0, 0};
        // Falls back to 10 when the system cannot tell its quantum.
        base[1] = routines.hostInfo(info) == 0 ? info[1] : 10;
        count = 2;
        systemPolicy = SCHED_RR;
    }
    // The design's priorities run from 0 to 63; the system's range is its own.
    std::int32_t lowest = 0, highest = 0;
    if (routines.priorityRange(systemPolicy, &lowest, &highest) == 0) {
        const std::int32_t clamped = basePriority < 0 ? 0 : basePriority > 63 ? 63 : basePriority;
        // Maps 0 to 63 linearly onto the system's range, rounding down. With a range of 1 to 99, 0
        // gives 1, 31 gives 1 + 3038 / 63 = 49, and 63 gives 99.
        base[0] = lowest + (highest - lowest) * clamped / 63;
    }
    return routines.threadPolicy(thread, systemPolicy, base, count, false);
}

std::int32_t RKSetThreadSchedulingPolicy(std::int32_t policy, std::int32_t basePriority)
{
    // Kept between calls, and looked up again only while the set is incomplete.
    static RKThreadPolicyRoutines routines;
    if (!routines.complete())
        routines = RKLookUpRoutines();
    const std::int32_t status = RKSetThreadSchedulingPolicyWith(routines, policy, basePriority);
    // The exchange lets a single thread print the message, once per run; the status is still
    // returned each time.
    static std::atomic<bool> told{false};
    if (status != 0 && !told.exchange(true))
        std::fprintf(stderr, "Torvel: raising a completion thread's priority was refused (%d); it keeps its own\n",
                     status);
    return status;
}
