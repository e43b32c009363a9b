/*
 * These tests check the records that tie clips to media files: how they are listed and found, how
 * their forks are opened and closed by count, and the file size, type and path queries beside
 * them. The fixture makes real files in a temporary folder, so opens, sizes and missing files are
 * answered by the file layer and not by a double. Listed records stay until tear-down, which
 * disposes them all, closing their forks, before the folder is removed.
 */
#include "CoreServiceDoubles.h"
#include "core/RKClipFileRef.h"
#include "core/RKDiskFileQueries.h"
#include "platform/flint/FLForks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using coretest::failureOf;

// A private folder with real files, removed afterwards.
class coreClipFiles : public coretest::CoreTest {
protected:
    std::filesystem::path folder;

    void SetUp() override
    {
        CoreTest::SetUp();
        std::random_device seed;
        // The random number keeps test processes running at the same time out of each other's
        // folders.
        folder = std::filesystem::temp_directory_path() / ("torvel-core-" + std::to_string(seed()));
        std::filesystem::create_directories(folder);
    }

    void TearDown() override
    {
        // Records may still hold open forks on files in the folder, so they go first and the
        // folder after them.
        RKDisposeAllClipFileRefs();
        std::filesystem::remove_all(folder);
        CoreTest::TearDown();
    }

    FLRef makeFile(const std::string& name, size_t dataBytes)
    {
        const std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary) << std::string(dataBytes, 'd');
        return refFor(path);
    }

    static FLRef refFor(const std::filesystem::path& path)
    {
        FLRef ref{};
        EXPECT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, nullptr), noErr) << path;
        return ref;
    }

    // Once listed, the record is freed by the fixture's tear-down, so tests need not dispose it
    // themselves.
    _RKClipFileRef* listedRecord(const FLRef& file)
    {
        _RKClipFileRef* ref = RKNewClipFileRef();
        ref->fileRef = file;
        RKAddClipFileRef(ref);
        return ref;
    }
};

TEST_F(coreClipFiles, NewRecordAndTheList)
{
    _RKClipFileRef* ref = RKNewClipFileRef();
    EXPECT_EQ(ref->itemType, kRKClipFileRefItem);
    EXPECT_EQ(RKGetClipFileFrameCount(ref), 0) << "a count of 0 is known: nothing is read";
    EXPECT_EQ(RKGetClipFileFrameCount(nullptr), 0);
    // Reading or setting the frame count of no record is quietly accepted, unlike the operations
    // in the loop below, which raise a failure for null.
    RKSetClipFileFrameCount(nullptr, 5);
    EXPECT_FALSE(RKIsClipFileRefListed(ref));
    RKAddClipFileRef(ref);
    // Adding a record that is already listed has no effect, so the count stays at 1.
    RKAddClipFileRef(ref);
    EXPECT_EQ(RKCountClipFileRefs(), 1);
    RKRemoveClipFileRef(ref);
    EXPECT_TRUE(RKIsClipFileRefListed(ref)) << "records stay listed until the project closes";
    // The unary plus turns each lambda into a plain function pointer. Without it every lambda has
    // a type of its own, and the braced list could not be looped over.
    for (auto operation : {+[] { RKAddClipFileRef(nullptr); }, +[] { RKRemoveClipFileRef(nullptr); },
                           +[] { RKSetClipFileType(nullptr, 0); }, +[] { RKDisposeClipFileRef(nullptr); },
                           +[] { RKOpenClipFileForks(nullptr, fsRdPerm, false); },
                           +[] { RKCloseClipFileForks(nullptr); }})
        EXPECT_EQ(failureOf(operation).failureMode, kRKBadArgumentFailure);

    RKSetClipFileType(ref, FourCC("AIFF"));
    EXPECT_TRUE(RKIsAudioFileType(ref));
    RKSetClipFileType(ref, FourCC("dvc!"));
    EXPECT_FALSE(RKIsAudioFileType(ref));

    // Disposing a listed record takes it out of the list.
    RKDisposeClipFileRef(ref);
    EXPECT_EQ(RKCountClipFileRefs(), 0);
}

TEST_F(coreClipFiles, FindsARecordThroughAnotherPathToTheSameFile)
{
    const FLRef file = makeFile("Clip 01.dv", 10);
    _RKClipFileRef* ref = listedRecord(file);
    // The folder has to exist for the path through it and back out to resolve. The two paths
    // differ as text, so the match must rest on the file they lead to.
    std::filesystem::create_directory(folder / "sub");
    const FLRef sameFile = refFor(folder / "sub" / ".." / "Clip 01.dv");
    EXPECT_EQ(RKFindClipFileRefByFLRef(&sameFile), ref);
    const FLRef other = makeFile("Clip 02.dv", 10);
    EXPECT_EQ(RKFindClipFileRefByFLRef(&other), nullptr);
}

TEST_F(coreClipFiles, StillNamesAreLookedUpExactly)
{
    _RKClipFileRef* ref = listedRecord(makeFile("still.dv", 1));
    // The record's fields are raw pointers; detach hands the reference over, so that the string
    // outlives the temporary that made it.
    ref->stillImageName = LMMake<LMString>("Photo.jpg").detach();
    ref->stillThumbName = LMMake<LMString>("Photo thumb.jpg").detach();
    EXPECT_TRUE(RKIsNameInClipFiles(LMString::string("Photo.jpg").get()));
    EXPECT_TRUE(RKIsNameInClipFiles(LMString::string("Photo thumb.jpg").get()));
    EXPECT_FALSE(RKIsNameInClipFiles(LMString::string("photo.jpg").get()));
    EXPECT_FALSE(RKIsNameInClipFiles(nullptr));
}

TEST_F(coreClipFiles, ForkOpensAreCounted)
{
    _RKClipFileRef* ref = listedRecord(makeFile("Clip 01.dv", 100));
    EXPECT_TRUE(RKOpenClipFileForks(ref, fsRdPerm, false));
    const int16_t fork = ref->forkRefNum;
    EXPECT_GT(fork, 0);
    EXPECT_TRUE(RKOpenClipFileForks(ref, fsRdPerm, true));
    EXPECT_EQ(ref->openCount, 2);
    EXPECT_EQ(ref->forkRefNum, fork) << "one fork for both opens";
    EXPECT_TRUE(RKGetClipFileInUseMark(ref));

    // The shared fork was opened for reading, so it cannot serve a writer. The request is refused
    // before the count is touched.
    const RKException writeWhileOpen = failureOf([&] { RKOpenClipFileForks(ref, fsWrPerm, false); });
    EXPECT_EQ(writeWhileOpen.failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(ref->openCount, 2) << "a refused open changes nothing";

    // Only the close that brings the count from 1 to 0 closes the fork; until then the other user
    // still reads through the same number.
    RKCloseClipFileForks(ref);
    EXPECT_EQ(ref->openCount, 1);
    EXPECT_EQ(ref->forkRefNum, fork);
    RKCloseClipFileForks(ref);
    EXPECT_EQ(ref->openCount, 0);
    EXPECT_EQ(ref->forkRefNum, 0);
    int64_t position = 0;
    EXPECT_NE(FLGetForkPosition(fork, &position), noErr) << "the fork is really closed";
    // A close too many is ignored and the count does not fall below 0; a negative count would
    // upset the next open.
    RKCloseClipFileForks(ref);
    EXPECT_EQ(ref->openCount, 0);

    // A count without a fork is an inconsistent record.
    ref->openCount = 0;
    // First a fork number with a count of 0, then a count of 3 with no fork. Either mismatch makes
    // an open fail, since the count could no longer tell when to close the fork.
    ref->forkRefNum = 12;
    EXPECT_EQ(failureOf([&] { RKOpenClipFileForks(ref, fsRdPerm, false); }).failureMode, kRKBadArgumentFailure);
    ref->forkRefNum = 0;
    ref->openCount = 3;
    EXPECT_EQ(failureOf([&] { RKOpenClipFileForks(ref, fsRdPerm, false); }).failureMode, kRKBadArgumentFailure);
    // The record is still listed and tear-down will dispose it, so it is put back into a
    // consistent state.
    ref->openCount = 0;
}

TEST_F(coreClipFiles, FailedOpenResetsTheCount)
{
    _RKClipFileRef* ref = listedRecord(makeFile("gone.dv", 1));
    std::filesystem::remove(folder / "gone.dv");
    // A file that has gone is an ordinary outcome reported by false, not by an exception. The
    // count must return to 0, or later opens would take the record for open without a fork.
    EXPECT_FALSE(RKOpenClipFileForks(ref, fsRdPerm, false));
    EXPECT_EQ(ref->openCount, 0);
    EXPECT_EQ(ref->forkRefNum, 0);
}

TEST_F(coreClipFiles, ClosingTheProjectFilesClosesTheirForks)
{
    _RKClipFileRef* ref = listedRecord(makeFile("Clip 01.dv", 100));
    RKOpenClipFileForks(ref, fsRdPerm, false);
    RKOpenClipFileForks(ref, fsRdPerm, false);
    // The number is kept aside because the record is gone after the next call. Two opens are
    // outstanding, and disposal has to close the fork all the same.
    const int16_t fork = ref->forkRefNum;
    RKDisposeAllClipFileRefs();
    EXPECT_EQ(RKCountClipFileRefs(), 0);
    int64_t position = 0;
    EXPECT_NE(FLGetForkPosition(fork, &position), noErr);
}

TEST_F(coreClipFiles, FileSizeAndType)
{
    const FLRef file = makeFile("Clip 01.dv", 100);
    FLName resourceFork{};
    FLGetResourceForkName(&resourceFork);
    FLIORefNum fork = 0;
    // The resource fork is opened by its name and given 20 bytes, so that the size below is the
    // sum of both forks, 100 + 20.
    ASSERT_EQ(FLOpenFork(&file, resourceFork.length, resourceFork.text, fsWrPerm, &fork), noErr);
    const char bytes[20] = {};
    ByteCount written = 0;
    ASSERT_EQ(FLWriteFork(fork, fsFromStart, 0, sizeof bytes, bytes, &written), noErr);
    RKCloseForkSync(fork);

    EXPECT_EQ(RKGetFileSize(&file), 120u);
    const FLRef folderRef = refFor(folder);
    // Folders and missing files have size 0, so a caller cannot tell them from an empty file by
    // size alone.
    EXPECT_EQ(RKGetFileSize(&folderRef), 0u);
    EXPECT_EQ(RKGetFileType(&file), FourCC("dvc!"));
    std::filesystem::remove(folder / "Clip 01.dv");
    EXPECT_EQ(RKGetFileSize(&file), 0u);
    EXPECT_EQ(RKGetFileType(&file), kUnknownType);

    EXPECT_EQ(failureOf([] { RKCloseForkSync(0); }).failureMode, kRKBadArgumentFailure);
    // Zero is refused as a fork number outright, while 30000 looks like one but is not open. That
    // failure also carries the status of the failed close.
    const RKException notOpen = failureOf([] { RKCloseForkSync(30000); });
    EXPECT_EQ(notOpen.failureMode, kRKBadArgumentFailure);
    EXPECT_STREQ(notOpen.errorMessage, "Couldn't RKCloseAsync file");
    EXPECT_NE(notOpen.osStatus, 0);
}

TEST_F(coreClipFiles, ColonPaths)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", "/"}, {"Volume:Folder:File", "/Volume/Folder/File"}, {"a:", "/a/"}};
    // Colons become slashes and one slash is put in front, so "a:" turns into "/a/" and an empty
    // path into "/" alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The path is rewritten in place and can grow by the leading slash, so the buffer must be
        // longer than the text.
        char path[300] = {};
        std::strcpy(path, c.in);
        RKMakePathFromColonPath(path);
        EXPECT_STREQ(path, c.out);
    }
    char longPath[300] = {};
    std::memset(longPath, 'x', 254);
    RKMakePathFromColonPath(longPath);
    EXPECT_EQ(std::strlen(longPath), 254u) << "too long to take a leading slash";
}

} // namespace
