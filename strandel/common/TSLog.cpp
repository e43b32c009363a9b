/*
 * Writes printf-style messages to standard error when the environment variable MP2DloggingEnabled
 * is 1, true or yes, in any letter case. The first message reads the variable and stores the
 * answer for the whole process, so later changes to it have no effect.
 */
#include "strandel/common/TSLog.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace {

// -1 while unread, then 0 or 1 for the rest of the process.
std::atomic<int> logEnabled{-1};
std::once_flag logEnabledOnce;

bool tsLogPreferenceIsTrue(const char* value)
{
    if (value == nullptr)
        return false;
    std::string_view v(value);
    auto equalsNoCase = [&](std::string_view word) {
        if (v.size() != word.size())
            return false;
        // Only the value is lowered, so the words compared against must be lower case.
        for (size_t i = 0; i < v.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(v[i])) != word[i])
                return false;
        return true;
    };
    return equalsNoCase("1") || equalsNoCase("true") || equalsNoCase("yes");
}

int tsLogReadPreference()
{
    // Threads racing on their first message wait here for a single read, so the load below always
    // finds 0 or 1.
    std::call_once(logEnabledOnce, [] {
        logEnabled.store(tsLogPreferenceIsTrue(std::getenv("MP2DloggingEnabled")) ? 1 : 0,
                         std::memory_order_release);
    });
    return logEnabled.load(std::memory_order_acquire);
}

} // namespace

extern "C" void TSLogImpl(const char* format, ...)
{
    int enabled = logEnabled.load(std::memory_order_acquire);
    if (enabled < 0)
        enabled = tsLogReadPreference();
    if (enabled == 0 || format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
