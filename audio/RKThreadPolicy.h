#pragma once
// Raising the calling thread's scheduling policy. The system's calls are
// looked up by name the first time (and again until all are found), so the
// program runs where they are missing: then nothing is done and 0 answered.
#include <cstdint>

inline constexpr std::int32_t kRKRoundRobinPolicy = 2;
inline constexpr std::int32_t kRKCompletionThreadPriority = 38;

// The policy call's status (0, or the system's refusal), 0 when the calls
// are not available. Round robin asks for real-time round-robin scheduling
// at the priority mapped from the 0 to 63 range onto the system's.
std::int32_t RKSetThreadSchedulingPolicy(std::int32_t policy, std::int32_t basePriority);

// The five routines the policy call works with, as found by name.
struct RKThreadPolicyRoutines {
    void* presence = nullptr;     // looked up with the others, never called
    // Reads the round-robin quantum into the two words (minimum timeout,
    // minimum quantum in milliseconds); non-zero on failure.
    int (*hostInfo)(std::int32_t info[2]) = nullptr;
    std::uintptr_t (*threadSelf)() = nullptr;
    int (*priorityRange)(std::int32_t policy, std::int32_t* lowest, std::int32_t* highest) = nullptr;
    // Sets the thread's policy from a base record of count words.
    int (*threadPolicy)(std::uintptr_t thread, std::int32_t policy, const std::int32_t* base, std::int32_t count,
                        bool setLimit) = nullptr;
    bool complete() const { return presence && hostInfo && threadSelf && priorityRange && threadPolicy; }
};
// The policy call with given routines (the system's, or a test's).
std::int32_t RKSetThreadSchedulingPolicyWith(const RKThreadPolicyRoutines& routines, std::int32_t policy,
                                             std::int32_t basePriority);
