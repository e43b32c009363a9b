#pragma once
// The table of the core's entry points that are declared but not built yet.
#include <cstddef>

struct RKOpenEntryPoint {
    const char* name;
    void (*call)(); // calls the entry point with empty arguments
};

extern const RKOpenEntryPoint kRKOpenEntryPoints[];
extern const size_t kRKOpenEntryPointCount;

// The programmer failure with the entry point's name as message.
[[noreturn]] void RKThrowOpenEntryPoint(const char* name);
