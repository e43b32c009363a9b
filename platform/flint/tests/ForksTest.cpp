/*
 * Checks reading, writing, positioning, sizing and opening of forks on a ten-byte file. The
 * fixture writes the file and opens its data fork for reading and writing before each test, and
 * closes it afterwards if it is still open. Calls on that fork share one mark, so the order of
 * steps within a test matters. The last test follows a resource fork into its side file and
 * through a rename.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/flint/FLForks.h"
#include "platform/flint/tests/FlintTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

namespace {

using flint_test::RefFor;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileText;

class FlintForks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each digit is its own offset, so the bytes read show where a read took place.
        WriteFileText(mFolder / "clip.dv", "0123456789");
        mRef = RefFor(mFolder / "clip.dv");
        ASSERT_EQ(FLOpenFork(&mRef, 0, nullptr, fsRdWrPerm, &mFork), noErr);
    }
    void TearDown() override
    {
        // A test that closes the fork itself must set mFork back to 0, or it would be closed twice
        // here.
        if (mFork) {
            EXPECT_EQ(FLCloseFork(mFork), noErr);
        }
    }

    TempFolder mFolder;
    FLRef mRef{};
    FLIORefNum mFork = 0;
};

TEST_F(FlintForks, ReadsAnswerEndOfFileAndBadPositions)
{
    // The rows depend on their order, since each starts at the mark the row before it left. The
    // first leaves 5, so one byte on from the mark reads "67" from offset 6 and leaves 8. fsAtMark
    // ignores its offset, here 99. A read past the end still moves the mark, to 50, while a
    // refused position leaves it alone.
    const struct {
        const char* what;
        std::uint16_t mode;
        std::int64_t offset;
        ByteCount request;
        OSErr status;
        const char* bytes;
        std::int64_t markAfter;
    } cases[] = {
        {"within the fork", fsFromStart, 2, 3, noErr, "234", 5},
        {"from the mark", fsFromMark, 1, 2, noErr, "67", 8},
        {"at the mark", fsAtMark, 99, 1, noErr, "8", 9},
        {"across the end", fsFromStart, 8, 5, eofErr, "89", 10},
        {"at the end", fsAtMark, 0, 4, eofErr, "", 10},
        {"past the end", fsFromStart, 50, 4, eofErr, "", 50},
        {"from the end", fsFromLEOF | noCacheMask, -2, 2, noErr, "89", 10},
        {"before the start", fsFromStart, -1, 4, posErr, "", 10},
        {"before the start from the end", fsFromLEOF, -11, 1, posErr, "", 10},
        {"unknown mode", 0x0100, 0, 1, errFSBadPosMode, "", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[16] = {};
        // Starts at a wrong value, so a call that fails must still set the count to 0.
        ByteCount actual = 99;
        EXPECT_EQ(FLReadFork(mFork, c.mode, c.offset, c.request, buffer, &actual), c.status);
        EXPECT_EQ(std::string(buffer, actual), c.bytes);
        std::int64_t mark = -1;
        ASSERT_EQ(FLGetForkPosition(mFork, &mark), noErr);
        EXPECT_EQ(mark, c.markAfter);
    }
}

TEST_F(FlintForks, PositionAndSizeFollowTheEnd)
{
    EXPECT_EQ(FLSetForkPosition(mFork, fsFromStart, 4), noErr);
    EXPECT_EQ(FLSetForkPosition(mFork, fsFromStart, 11), eofErr);
    std::int64_t mark = 0;
    FLGetForkPosition(mFork, &mark);
    EXPECT_EQ(mark, 10) << "a position past the end stops at the end";
    // 10 - 11 is before the start, so the call is refused and, unlike the one past the end, does
    // not move the mark.
    EXPECT_EQ(FLSetForkPosition(mFork, fsFromMark, -11), posErr);
    FLGetForkPosition(mFork, &mark);
    EXPECT_EQ(mark, 10);

    // Two bytes beyond the end at 10 means offset 12. The gap at 10 and 11 is filled with zeros,
    // and the size becomes 12 + 2 = 14.
    ASSERT_EQ(FLWriteFork(mFork, fsFromLEOF, 2, 2, "ab", nullptr), noErr);
    std::int64_t size = 0;
    ASSERT_EQ(FLGetForkSize(mFork, &size), noErr);
    EXPECT_EQ(size, 14);
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(torvel::testsupport::ReadFileText(mFolder / "clip.dv"), std::string("0123456789\0\0ab", 14));

    // The mark lay beyond the new end, so cutting the fork to 3 bytes pulls it back to 3.
    ASSERT_EQ(FLSetForkSize(mFork, fsFromStart, 3), noErr);
    FLGetForkPosition(mFork, &mark);
    EXPECT_EQ(mark, 3);
    std::uint64_t reserved = 0;
    ASSERT_EQ(FLAllocateFork(mFork, kFLAllocContiguousMask, fsFromStart, 0, 1 << 16, &reserved), noErr);
    FLGetForkSize(mFork, &size);
    EXPECT_EQ(size, 3) << "reserving space leaves the logical size";
    EXPECT_EQ(FLAllocateFork(mFork, 0x80, fsFromStart, 0, 1, &reserved), errFSBadAllocFlags);
}

TEST_F(FlintForks, OpensAndReferenceNumbersAreChecked)
{
    FLIORefNum second = 0;
    // The fixture's fork already holds write access, so a second writer is refused, even one
    // willing to share. A reader is still let in below.
    EXPECT_EQ(FLOpenFork(&mRef, 0, nullptr, fsWrPerm, &second), opWrErr);
    EXPECT_EQ(FLOpenFork(&mRef, 0, nullptr, fsRdWrShPerm, &second), opWrErr);

    FLIORefNum reader = 0;
    ASSERT_EQ(FLOpenFork(&mRef, 0, nullptr, fsRdPerm, &reader), noErr);
    EXPECT_EQ(FLWriteFork(reader, fsFromStart, 0, 1, "x", nullptr), wrPermErr);
    ASSERT_EQ(FLCloseFork(reader), noErr);
    EXPECT_EQ(FLCloseFork(reader), rfNumErr);
    char byte = 0;
    EXPECT_EQ(FLReadFork(reader, fsAtMark, 0, 1, &byte, nullptr), rfNumErr);

    // The fixture's exclusive writer has to go first, or the shared opens would be refused.
    ASSERT_EQ(FLCloseFork(mFork), noErr);
    mFork = 0;
    FLIORefNum shared1 = 0;
    FLIORefNum shared2 = 0;
    ASSERT_EQ(FLOpenFork(&mRef, 0, nullptr, fsRdWrShPerm, &shared1), noErr);
    ASSERT_EQ(FLOpenFork(&mRef, 0, nullptr, fsRdWrShPerm, &shared2), noErr);
    EXPECT_NE(shared1, shared2);
    // Sharing works only among writers that all ask for it; an exclusive one is refused while they
    // are open.
    EXPECT_EQ(FLOpenFork(&mRef, 0, nullptr, fsRdWrPerm, &second), opWrErr);
    FLCloseFork(shared1);
    FLCloseFork(shared2);

    // The data fork is opened by an empty name, and "DATA" does not stand for it.
    EXPECT_EQ(FLOpenFork(&mRef, 4, "DATA", fsRdPerm, &second), errFSForkNotFound);
    EXPECT_EQ(FLOpenFork(&mRef, 13, "RESOURCE_FORK", fsRdPerm, &second), errFSForkNotFound)
        << "a resource fork that was never written is not there to read";
    const FLRef folder = RefFor(mFolder.path());
    EXPECT_EQ(FLOpenFork(&folder, 0, nullptr, fsRdPerm, &second), notAFileErr);
}

TEST_F(FlintForks, ResourceForkIsKeptBesideItsFile)
{
    FLName name{};
    ASSERT_EQ(FLGetResourceForkName(&name), noErr);
    FLIORefNum rsrc = 0;
    // Opening for writing makes a resource fork that is not there yet, where opening for reading
    // reports errFSForkNotFound.
    ASSERT_EQ(FLOpenFork(&mRef, name.length, name.text, fsRdWrPerm, &rsrc), noErr);
    ASSERT_EQ(FLWriteFork(rsrc, fsFromStart, 0, 3, "RES", nullptr), noErr);
    Boolean isResource = 0;
    FLRef owner{};
    ASSERT_EQ(FLGetForkCBInfo(rsrc, &owner, &isResource), noErr);
    EXPECT_TRUE(isResource);
    EXPECT_EQ(FLCompareRefs(&owner, &mRef), noErr);
    ASSERT_EQ(FLCloseFork(rsrc), noErr);
    EXPECT_EQ(torvel::testsupport::ReadFileText(mFolder / ".clip.dv.torvel-rsrc"), "RES");
    EXPECT_EQ(torvel::testsupport::ReadFileText(mFolder / "clip.dv"), "0123456789") << "the data fork is untouched";

    FLRef renamed{};
    // 7 is the number of characters in "tape.dv". The rename must take the side file along, or the
    // resource fork would lose its file. The data fork is still open meanwhile and must close
    // without error in TearDown.
    ASSERT_EQ(FLRenameUnicode(&mRef, 7, "tape.dv", &renamed), noErr);
    EXPECT_EQ(torvel::testsupport::ReadFileText(mFolder / ".tape.dv.torvel-rsrc"), "RES");
}

} // namespace
