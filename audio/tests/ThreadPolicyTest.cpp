// The scheduling policy call with routines a test provides: missing calls,
// the round-robin quantum and the one-word record of other policies.
#include "audio/RKThreadPolicy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The defaults mark a call that never came: no policy, no words and setLimit still true.
struct Recorded {
    std::int32_t policy = -1;
    std::vector<std::int32_t> base;
    bool setLimit = true;
    int hostInfoStatus = 0;
};
// Global because the routines below are lambdas without captures and have no other way to reach
// the record.
Recorded gRecorded;

RKThreadPolicyRoutines FakeRoutines()
{
    RKThreadPolicyRoutines r;
    r.presence = &gRecorded;
    r.hostInfo = [](std::int32_t info[2]) {
        // Written even when the status reports failure. The second case thus shows that the
        // quantum is then 10 and not this 7.
        info[1] = 7;
        return gRecorded.hostInfoStatus;
    };
    r.threadSelf = []() -> std::uintptr_t { return 42; };
    r.priorityRange = [](std::int32_t, std::int32_t* lowest, std::int32_t* highest) {
        *lowest = 0;
        *highest = 63;
        return 0;
    };
    r.threadPolicy = [](std::uintptr_t thread, std::int32_t policy, const std::int32_t* base, std::int32_t count,
                        bool setLimit) {
        EXPECT_EQ(42u, thread);
        gRecorded.policy = policy;
        gRecorded.base.assign(base, base + count);
        gRecorded.setLimit = setLimit;
        // A status nothing else here returns, so finding it in the result proves that it was
        // passed through.
        return 5;
    };
    return r;
}

TEST(ThreadPolicy, RecordsAndMissingCalls)
{
    struct Case {
        const char* what;
        std::int32_t policy;
        int hostInfoStatus;
        int missing; // which routine is taken away (0: none)
        std::int32_t status;
        std::vector<std::int32_t> base;
    };
    const Case cases[] = {
        {"round robin", 2, 0, 0, 5, {38, 7}},
        {"round robin, no scheduling information", 2, 1, 0, 5, {38, 10}},
        {"another policy", 1, 0, 0, 5, {38}},
        {"a call missing", 2, 0, 3, 0, {}},
        {"the present-only name missing", 2, 0, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so an empty base means that the policy routine was not reached in
        // this one.
        gRecorded = Recorded{};
        gRecorded.hostInfoStatus = c.hostInfoStatus;
        RKThreadPolicyRoutines routines = FakeRoutines();
        if (c.missing == 1)
            routines.presence = nullptr;
        if (c.missing == 3)
            routines.threadSelf = nullptr;
        EXPECT_EQ(c.status, RKSetThreadSchedulingPolicyWith(routines, c.policy, 38));
        EXPECT_EQ(c.base, gRecorded.base);
        // A non-zero status comes only from the policy routine, which must have been told not to
        // set a limit. With a routine missing, the status is 0 and setLimit keeps its default.
        EXPECT_FALSE(c.status && gRecorded.setLimit);
    }
}

TEST(ThreadPolicy, TheSystemsCallsAnswerOrRefuse)
{
    // Granted or refused (without privilege), the call answers and the
    // thread goes on; a refusal is the system's status.
    const std::int32_t status = RKSetThreadSchedulingPolicy(kRKRoundRobinPolicy, kRKCompletionThreadPriority);
    // Real-time scheduling usually needs privilege, so EPERM is as good an answer as success.
    EXPECT_TRUE(status == 0 || status == EPERM) << status;
    EXPECT_EQ(0, RKSetThreadSchedulingPolicy(0, 0)) << "ordinary scheduling is always granted";
}

} // namespace
