// Channel logging is switched off whatever is asked of it.
#include "support/LogChannels.h"

#include <gtest/gtest.h>

namespace {

TEST(LogChannels, NoChannelIsEverEnabled) {
    EXPECT_EQ(KXLogChannels(), 0u);
    for (int i = 0; i < 3; ++i) {
        ResetKXLogChannels();
        EXPECT_EQ(KXLogChannels(), 0u);
    }
    KXLogImpl(0xFFFFFFFFu, nullptr, 1, "two", 3.0);
}

} // namespace
