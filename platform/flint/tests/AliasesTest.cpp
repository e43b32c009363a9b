/*
 * Checks symbolic links treated as alias files, and alias records held in handles. The link test
 * builds one chain of links and looks at it in turn through alias queries, a copy and resolving,
 * so its steps share the files made at the start. The record test makes a handle from a file,
 * reads the path and name back, and disposes of it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/flint/FLAliases.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/tests/FlintTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

namespace {

using flint_test::PathOf;
using flint_test::RefFor;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileText;

// The no-follow option makes the reference stand for the link itself rather than for the file it
// leads to. EXPECT is used because a fatal ASSERT does not compile in a function that returns a
// value.
FLRef LinkRef(const std::string& path)
{
    FLRef ref{};
    EXPECT_EQ(FLPathMakeRefWithOptions(reinterpret_cast<const std::uint8_t*>(path.c_str()),
                                       kFLPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr),
              noErr);
    return ref;
}

TEST(FlintAliases, SymbolicLinksAreAliasFiles)
{
    TempFolder folder;
    WriteFileText(folder / "movie.mov", "m");
    ASSERT_EQ(::symlink("movie.mov", (folder / "first").c_str()), 0);
    // second leads to first and first to movie.mov, a chain of two links; one target is absolute
    // and the other relative, so both kinds are resolved.
    ASSERT_EQ(::symlink((folder / "first").c_str(), (folder / "second").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (folder / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (folder / "loop").c_str()), 0);

    const FLRef second = LinkRef(folder / "second");
    Boolean isAlias = 0;
    // Starts at 1, so the false answer below shows the call wrote it.
    Boolean isFolder = 1;
    ASSERT_EQ(FLIsAliasFile(&second, &isAlias, &isFolder), noErr);
    EXPECT_TRUE(isAlias);
    EXPECT_FALSE(isFolder);
    FLCatalogInfo info{};
    ASSERT_EQ(FLGetCatalogInfo(&second, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.deskInfo.file.deskFlags & kIsAlias, kIsAlias);
    FLIORefNum fork = 0;
    EXPECT_EQ(FLOpenFork(&second, 0, nullptr, fsRdPerm, &fork), notAFileErr);

    // Copying the link copies the file it points at, with that file's modes.
    std::filesystem::create_directory(folder / "copies");
    std::filesystem::permissions(folder / "movie.mov", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
    const FLRef copies = RefFor(folder / "copies");
    FLRef copy{};
    ASSERT_EQ(FLCopyObject(&second, &copies, 0, nullptr, &copy), noErr);
    // The copy has the link's name but the movie's content.
    EXPECT_EQ(torvel::testsupport::ReadFileText(folder / "copies/second"), "m");
    EXPECT_EQ(std::filesystem::status(folder / "copies/second").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const FLRef movie = RefFor(folder / "movie.mov");
    ASSERT_EQ(FLIsAliasFile(&movie, &isAlias, nullptr), noErr);
    EXPECT_FALSE(isAlias);

    // With 0 as the second argument one link is followed, from second to first; with 1 below the
    // whole chain is, down to movie.mov.
    FLRef oneStep = second;
    Boolean wasAliased = 0;
    ASSERT_EQ(FLResolveAliasFile(&oneStep, 0, nullptr, &wasAliased), noErr);
    EXPECT_TRUE(wasAliased);
    EXPECT_EQ(PathOf(oneStep), folder / "first");

    FLRef chain = second;
    ASSERT_EQ(FLResolveAliasFile(&chain, 1, &isFolder, &wasAliased), noErr);
    EXPECT_EQ(FLCompareRefs(&chain, &movie), noErr);

    FLRef plain = movie;
    ASSERT_EQ(FLResolveAliasFile(&plain, 1, nullptr, &wasAliased), noErr);
    EXPECT_FALSE(wasAliased);
    EXPECT_EQ(FLCompareRefs(&plain, &movie), noErr);

    for (const char* broken : {"dangling", "loop"}) {
        SCOPED_TRACE(broken);
        FLRef ref = LinkRef(folder / broken);
        // A missing target and a link to itself are both expected to end as fnfErr, so the loop
        // must not be followed forever.
        EXPECT_EQ(FLResolveAliasFile(&ref, 1, nullptr, nullptr), fnfErr);
    }
}

TEST(FlintAliases, AliasRecordsNameTheirItemByPath)
{
    TempFolder folder;
    WriteFileText(folder / "sound.aiff", "a");
    const FLRef sound = RefFor(folder / "sound.aiff");
    AliasHandle alias = nullptr;
    ASSERT_EQ(FLNewAliasMinimal(&sound, &alias), noErr);
    ASSERT_NE(alias, nullptr);
    std::uint8_t path[1024];
    FLName name{};
    ASSERT_EQ(FLCopyAliasInfo(alias, &name, path, sizeof path), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), folder / "sound.aiff");
    EXPECT_STREQ(name.text, "sound.aiff");
    EXPECT_EQ(FLCopyAliasInfo(alias, nullptr, path, 4), pathTooLongErr);
    DisposeHandle(alias);

    Handle notAlias = NewHandleClear(16);
    // A zeroed handle is not an alias record, and the call has to notice.
    EXPECT_EQ(FLCopyAliasInfo(notAlias, nullptr, path, sizeof path), paramErr);
    DisposeHandle(notAlias);
}

} // namespace
