/*
 * Checks the exceptions that RKThrowIfOSErr and RKAssertNotNull throw, and the text
 * RKFailureModeName gives for them. A status goes through thrownBy, which catches the exception
 * and returns it by value so that a test can compare its fields one by one. The failure text is
 * not read from the exception but from the buffer behind RKGetFailureMessage, which outlives the
 * throw and is shared by successive failures. The order of calls inside the buffer test therefore
 * matters.
 */
#include "core/RKException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

RKException thrownBy(int32_t status, const unsigned char* message)
{
    // A call that does not throw is recorded with ADD_FAILURE, because the fatal macros cannot be
    // used in a function that returns a value. The caller then goes on with a zeroed exception.
    try {
        RKThrowIfOSErr(status, "core/SomeModule.cpp", 42, message);
    } catch (const RKException& exception) {
        return exception;
    }
    ADD_FAILURE() << "status " << status << " did not throw";
    return RKException{};
}

std::string messageBuffer()
{
    const unsigned char* buffer = RKGetFailureMessage();
    // The first byte holds the length and the text starts at the second, so no terminating zero is
    // relied on.
    return std::string(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
}

TEST(coreThrowIfOSErr, StatusSelectsFailureMode)
{
    const struct {
        int32_t status;
        RKFailureMode mode;
    } cases[] = {
        {-34, kRKNotEnoughDiskFailure}, {-45, kRKFileIOFailure},     {-47, kRKFileIOFailure},
        {-48, kRKFileIOFailure},        {-49, kRKFileIOFailure},     {-54, kRKFileIOFailure},
        {-108, kRKAllocationFailure},   {-227, kRKSoundInputFailure}, {-50, kRKOSStatusFailure},
        {-43, kRKOSStatusFailure},      {1, kRKOSStatusFailure},
    };
    // Statuses without a mode of their own, here -50, -43 and the positive 1, must end as
    // kRKOSStatusFailure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const RKException exception = thrownBy(c.status, nullptr);
        EXPECT_EQ(exception.failureMode, c.mode);
        EXPECT_EQ(exception.osStatus, c.status);
        EXPECT_STREQ(exception.errorMessage, "OS ERROR");
        EXPECT_STREQ(exception.moduleName, "core/SomeModule.cpp");
        EXPECT_EQ(exception.fileName, nullptr);
        EXPECT_EQ(exception.lineNumber, 42);
        EXPECT_EQ(exception.pascalMessage, nullptr);
        EXPECT_EQ(exception.silent, 0);
        EXPECT_EQ(exception.systemProblem, 0);
    }
}

TEST(coreThrowIfOSErr, MessageBufferFollowsTheLastFailure)
{
    // The literal is split because a hex escape takes in all the hex digits after it: the C of
    // Clip would become part of the length byte 10.
    const unsigned char name[] = "\x0a" "Clip 01.dv";
    thrownBy(-43, name);
    EXPECT_EQ(messageBuffer(), "Clip 01.dv");
    RKThrowIfOSErr(0, nullptr, 0, reinterpret_cast<const unsigned char*>("\x03" "new"));
    EXPECT_EQ(messageBuffer(), "Clip 01.dv") << "a zero status leaves the buffer alone";
    // A failure without a message must empty the buffer, or the name from the earlier failure
    // would still be reported.
    thrownBy(-43, nullptr);
    EXPECT_EQ(messageBuffer(), "");
}

TEST(coreThrowIfOSErr, LongMessageIsCutTo63Characters)
{
    unsigned char longName[256];
    // The length byte says 200, but the stored copy must carry a length of 63.
    longName[0] = 200;
    std::memset(longName + 1, 'x', 200);
    thrownBy(-45, longName);
    EXPECT_EQ(messageBuffer(), std::string(63, 'x'));
}

TEST(coreAssertNotNull, NullIsProgrammerFailure)
{
    int value = 0;
    EXPECT_NO_THROW(RKAssertNotNull(&value, "m", 1));
    try {
        RKAssertNotNull(nullptr, "core/RKClip.cpp", 77);
        FAIL();
    } catch (const RKException& exception) {
        EXPECT_EQ(exception.failureMode, kRKProgrammerFailure);
        EXPECT_STREQ(exception.errorMessage, "NULL PARAMETER");
        EXPECT_STREQ(exception.moduleName, "core/RKClip.cpp");
        EXPECT_EQ(exception.lineNumber, 77);
        EXPECT_EQ(exception.osStatus, 0);
    }
}

TEST(coreFailureModeName, NamesAndStatusText)
{
    const struct {
        int mode;
        const char* name;
    } cases[] = {
        {0, "exception"},
        {1, "AllocationFailure"},
        {2, "exception"},
        {3, "FileIOFailure"},
        {4, "exception"},
        {5, "ParseFailure"},
        {6, "ProgrammerFailure"},
        {7, "NotEnoughDiskFailure"},
        {8, "exception"},
        {9, "exception"},
        {10, "StillRenderingFailure"},
        {11, "exception"},
        {12, "NoCameraFailure"},
        {13, "CameraOperationFailed"},
        {15, "exception"},
        {16, "exception"},
        {17, "exception"},
        {18, "DroppedFrameFailure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        RKException exception{};
        exception.failureMode = static_cast<RKFailureMode>(c.mode);
        EXPECT_STREQ(RKFailureModeName(exception), c.name);
    }
    // This mode is tested apart since its text depends on osStatus. The same 32 bits are printed
    // twice, signed and unsigned: -36 becomes 4294967296 - 36 = 4294967260.
    RKException status{};
    status.failureMode = kRKOSStatusFailure;
    status.osStatus = -36;
    EXPECT_STREQ(RKFailureModeName(status), "OSErr:-36 (OSStatus:4294967260)");
}

} // namespace
