#pragma once
// Core failures reported as test failures.
#include "core/RKException.h"

#include <gtest/gtest.h>

namespace ShellTest {

// Runs a step of the core and reports an RKException that leaves it with
// its message (a missing service names itself there).
template <class Step>
void reportingCoreFailures(Step step)
{
    try {
        step();
    } catch (const RKException& failure) {
        ADD_FAILURE() << "core failure " << static_cast<int>(failure.failureMode) << ": "
                      << (failure.errorMessage ? failure.errorMessage : "");
    }
}

} // namespace ShellTest
