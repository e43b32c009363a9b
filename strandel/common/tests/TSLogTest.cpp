/*
 * Runs each log scenario in a child process, then matches the exit code and the whole of standard
 * error against a pattern. A scenario sets or clears the preference in the child's environment
 * before its first log call, because that call fixes the answer for the process. The assertions at
 * the end are checked at compile time.
 */
#include "strandel/common/MpegSystemsDecoderObject.h"
#include "strandel/common/TSLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// The preference is read once per process, so each case runs in a fresh
// process (threadsafe death tests re-execute the test binary).
class TSLogTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Both tests that use this call it before their other log calls, so the single read of the
// preference happens while four threads compete for it.
void logFromThreads()
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { TSLogImpl("%s", ""); });
    for (auto& t : threads)
        t.join();
}

TEST_F(TSLogTest, SilentWithoutPreference)
{
    EXPECT_EXIT(
        {
            unsetenv("MP2DloggingEnabled");
            logFromThreads();
            TSLogImpl("packet %d lost\n", 7);
            std::fflush(stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(TSLogTest, SilentWhenPreferenceFalse)
{
    EXPECT_EXIT(
        {
            setenv("MP2DloggingEnabled", "false", 1);
            TSLogImpl("packet %d lost\n", 7);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(TSLogTest, WritesExactlyAsFormattedAndReadsOnce)
{
    EXPECT_EXIT(
        {
            setenv("MP2DloggingEnabled", "YES", 1);
            logFromThreads();
            TSLogImpl("a%db", 1);
            TSLogImpl("c%s\n", "d");
            // Later changes of the preference do not count in this process.
            unsetenv("MP2DloggingEnabled");
            TSLogImpl("e");
            std::fflush(stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^a1bcd\ne$");
}

// The zero result has to leave no text, or the anchored pattern would not match. The other
// argument shows the source text of the call printed beside its value, -3.
TEST_F(TSLogTest, ThreadCallFailureNamesCallAndCode)
{
    EXPECT_EXIT(
        {
            setenv("MP2DloggingEnabled", "1", 1);
            TS_LOG_IF_FAILED(0);
            TS_LOG_IF_FAILED(-1 - 2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^TSLogTest\\.cpp:[0-9]+: -1 - 2 failed \\(-3\\)\n$");
}

static_assert(MpegSystemsDecoderObject::HDV_SONY == 4 && MpegSystemsDecoderObject::HDV_JVC == 3);
static_assert(MpegSystemsDecoderObject::TransportStreamPacketSize == 188);
static_assert(sizeof(MpegSystemsDecoderObject) == 1);

} // namespace
