// Functions loaded by name from the system's frameworks and from bundles,
// and the process's open-file limit, raised when a project's many media
// files need it.
#include "core/RKFileUtilities.h"

#include "platform/flint/FLForks.h"
#include "platform/flint/FLMachine.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"

#include <sys/resource.h>

#include <string>

namespace {

// Differs from the -1 that getrlimit and setrlimit return, so a caller can tell a missing function
// from a refused call.
constexpr OSErr kLimitFunctionsMissing = -4;
// Step of each retry: a limit of 256 becomes 266 before the next attempt to open.
constexpr int64_t kRetryRaise = 10;
constexpr int64_t kRaisedLimit = 1000;

using LimitFunction = int (*)(int, rlimit*);
using SetLimitFunction = int (*)(int, const rlimit*);

// Looked up on first use and kept for the life of the process.
LimitFunction gGetLimit;
SetLimitFunction gSetLimit;

// Looks both functions up again while either pointer is null, so a failed lookup is not remembered
// and the next limit call tries once more.
bool haveLimitFunctions()
{
    if (gGetLimit == nullptr || gSetLimit == nullptr)
        RKLoadResourceLimitFunctions();
    return gGetLimit != nullptr && gSetLimit != nullptr;
}

} // namespace

void* RKLoadSystemFrameworkFunction(const char* framework, const char* function, const char* frameworksFolder)
{
    if (framework == nullptr || function == nullptr || framework[0] == '\0' || function[0] == '\0')
        return nullptr;
    // Only a readable version above 0x0FFF goes on to the lookup: 0x1000 passes, while 0x0FFF or a
    // failed query gives null.
    int32_t version = 0;
    if (Gestalt(gestaltSystemVersion, &version) != noErr || version <= 0x0FFF)
        return nullptr;
    // The system's own frameworks stand for the platform's libraries; a
    // given folder holds bundles of that name.
    LMBundle* bundle = frameworksFolder == nullptr
                           ? LMBundle::systemFramework(framework)
                           : LMBundle::bundleWithPath(std::string(frameworksFolder) + "/" + framework);
    return RKGetBundleFunction(bundle, function);
}

// Accepts a null bundle, so the loader above can hand over its result unchecked. An LMException
// from the lookup becomes null too, which leaves callers one failure value to test.
void* RKGetBundleFunction(BundleRef bundle, const char* name)
{
    if (bundle == nullptr || name == nullptr)
        return nullptr;
    try {
        return bundle->functionPointerForName(name);
    } catch (const LMException&) {
        return nullptr;
    }
}

// Clearing the caller's pointer after the release makes a second call on the same variable do
// nothing.
void RKReleaseAndClear(LMObject** object)
{
    if (object == nullptr || *object == nullptr)
        return;
    (*object)->release();
    *object = nullptr;
}

void RKLoadResourceLimitFunctions()
{
    gGetLimit = reinterpret_cast<LimitFunction>(RKLoadSystemFrameworkFunction("System.framework", "getrlimit", nullptr));
    gSetLimit =
        reinterpret_cast<SetLimitFunction>(RKLoadSystemFrameworkFunction("System.framework", "setrlimit", nullptr));
}

int32_t RKGetOpenFileLimits(int64_t* current, int64_t* maximum)
{
    rlimit limits{};
    int32_t status = kLimitFunctionsMissing;
    if (haveLimitFunctions())
        status = gGetLimit(RLIMIT_NOFILE, &limits);
    // Either pointer may be null; on failure a given one receives -1, so no stale number is left
    // in it.
    if (current != nullptr)
        *current = status == 0 ? static_cast<int64_t>(limits.rlim_cur) : -1;
    if (maximum != nullptr)
        *maximum = status == 0 ? static_cast<int64_t>(limits.rlim_max) : -1;
    return status;
}

int32_t RKSetOpenFileLimit(int64_t value)
{
    if (!haveLimitFunctions())
        return kLimitFunctionsMissing;
    // The present limits are read first because setrlimit takes both values: the hard limit goes
    // back unchanged and just the soft one moves. A value above the hard limit is refused with a
    // non-zero status, which is what ends the retries of the fork opener below.
    rlimit limits{};
    if (int status = gGetLimit(RLIMIT_NOFILE, &limits); status != 0)
        return status;
    limits.rlim_cur = static_cast<rlim_t>(value);
    return gSetLimit(RLIMIT_NOFILE, &limits);
}

int32_t RKRaiseOpenFileLimitBy(int64_t delta)
{
    int64_t current = 0;
    if (int32_t status = RKGetOpenFileLimits(&current, nullptr); status != 0)
        return status;
    return RKSetOpenFileLimit(current + delta);
}

void RKRaiseOpenFileLimit()
{
    if (RKGetOpenFileLimits(nullptr, nullptr) != 0)
        return;
    RKSetOpenFileLimit(kRaisedLimit);
    RKGetOpenFileLimits(nullptr, nullptr);
}

OSErr RKOpenDataForkWithRetry(const FLRef* ref, int8_t permission, int16_t* forkRefNum)
{
    // Leaves on success, on an error other than tmfoErr, or once the limit cannot be raised
    // further. The caller's reference number is written on success only.
    for (;;) {
        FLName forkName{};
        if (OSErr status = FLGetDataForkName(&forkName); status != noErr)
            return status;
        FLIORefNum opened = 0;
        const OSErr status = FLOpenFork(ref, forkName.length, forkName.text, permission, &opened);
        if (status == noErr && forkRefNum != nullptr)
            *forkRefNum = opened;
        if (status != tmfoErr)
            return status;
        // Too many files open: room for ten more, while the limit can grow.
        if (RKRaiseOpenFileLimitBy(kRetryRaise) != 0)
            return tmfoErr;
    }
}
