#include "core/OpenEntryPoints.h"
#include "core/RKException.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

// Lists the entry points whose Parts are not built yet, and checks that each
// one refuses with the programmer failure naming itself.
TEST(coreOpenEntryPoints, EachThrowsTheProgrammerFailureWithItsName)
{
    std::cout << kRKOpenEntryPointCount << " entry points still open:";
    for (size_t i = 0; i < kRKOpenEntryPointCount; ++i) {
        const RKOpenEntryPoint& entry = kRKOpenEntryPoints[i];
        std::cout << ' ' << entry.name;
        SCOPED_TRACE(entry.name);
        try {
            entry.call();
            ADD_FAILURE() << "returned";
        } catch (const RKException& failure) {
            EXPECT_EQ(failure.failureMode, kRKProgrammerFailure);
            EXPECT_STREQ(failure.errorMessage, entry.name);
        }
    }
    std::cout << '\n';
}

} // namespace
