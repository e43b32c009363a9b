/*
 * Checks folder listing, volume information, the user's standard folders and the Trash against
 * real directories. The tests build files under a TempFolder, turn paths into refs, call the FL
 * functions and compare the answers with expected paths, stat data or file contents. Tests that
 * touch the user's folders also hold a PrivateHome, declared after its TempFolder so that the
 * environment is restored before that folder object is destroyed. Where a desktop tool is
 * installed, its view of the same folders is compared too.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>
#include <string>

#include "platform/flint/FLFiles.h"
#include "platform/flint/FLFolderIterator.h"
#include "platform/flint/FLFolders.h"
#include "platform/flint/FLVolumes.h"
#include "platform/flint/tests/FlintTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

namespace {

using flint_test::PathOf;
using flint_test::RefFor;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileText;

// Points HOME and the XDG folders at a test folder for the test's life.
class PrivateHome {
public:
    explicit PrivateHome(const std::string& home)
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The value is copied because a later setenv may invalidate the pointer from getenv.
            // An empty optional marks a variable that was not set, which is different from one set
            // to an empty string.
            mSaved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        // The environment belongs to the whole process, so code run while this object lives sees
        // these values, child processes that inherit it included.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    }
    ~PrivateHome()
    {
        // mSaved has one entry per name, in the order of kNames, so the same index pairs them. A
        // variable that was unset before is removed again, not left empty.
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (mSaved[i])
                setenv(kNames[i], mSaved[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }

private:
    // A name added here is saved and restored without further work, but it keeps its real value
    // during the test unless the constructor also sets it.
    static constexpr const char* kNames[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    std::vector<std::optional<std::string>> mSaved;
};

// What a desktop tool prints; what it says on standard error is left out.
std::string RunCommand(const std::vector<std::string>& argv)
{
    return torvel::testsupport::RunTool(argv).out;
}


TEST(FlintFolders, IteratorListsItemsInBatchesWithoutResourceForks)
{
    TempFolder folder;
    std::set<std::string> expected;
    for (int i = 0; i < 23; ++i) {
        const std::string name = "clip " + std::to_string(i) + ".dv";
        WriteFileText(folder / name, "x");
        expected.insert(name);
    }
    std::filesystem::create_directory(folder / "sub");
    expected.insert("sub");
    // Left out of the expected names on purpose: the side file that holds a resource fork must not
    // be listed as an item.
    WriteFileText(folder / ".clip 0.dv.torvel-rsrc", "resource");

    const FLRef container = RefFor(folder.path());
    FLIterator iterator = nullptr;
    ASSERT_EQ(FLOpenIterator(&container, kFLIterateFlat, &iterator), noErr);
    std::set<std::string> seen;
    OSErr err = noErr;
    int calls = 0;
    while (err == noErr) {
        FLRef refs[10];
        FLName names[10];
        FLCatalogInfo infos[10];
        std::uint32_t count = 0;
        // Starts at 1 so that the check below proves the call cleared it.
        Boolean changed = 1;
        err = FLGetCatalogInfoBulk(iterator, 10, &count, &changed, kFLCatInfoNodeFlags, infos, refs, nullptr, names);
        ASSERT_TRUE(err == noErr || err == errFSNoMoreItems) << err;
        EXPECT_FALSE(changed);
        // The batch that reports errFSNoMoreItems can still carry items, so they are read before
        // the loop looks at err again.
        for (std::uint32_t i = 0; i < count; ++i) {
            seen.insert(names[i].text);
            EXPECT_EQ(PathOf(refs[i]), folder / names[i].text);
            EXPECT_EQ((infos[i].nodeFlags & kFLNodeIsDirectoryMask) != 0, std::string(names[i].text) == "sub");
        }
        ++calls;
    }
    EXPECT_EQ(seen, expected);
    // 23 files and one folder make 24 items, which arrive as 10, 10 and 4. The third call must
    // return its 4 items together with errFSNoMoreItems; needing a fourth, empty call would fail
    // here.
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(FLCloseIterator(iterator), noErr);

    const FLRef file = RefFor(folder / "clip 1.dv");
    // The iterator is closed by now, so its variable is free for two opens that must fail: one on
    // a file, one asking for a subtree walk.
    EXPECT_EQ(FLOpenIterator(&file, kFLIterateFlat, &iterator), errFSNotAFolder);
    EXPECT_EQ(FLOpenIterator(&container, kFLIterateSubtree, &iterator), errFSBadIteratorFlags);
}

TEST(FlintFolders, IteratorReportsAChangedFolder)
{
    TempFolder folder;
    WriteFileText(folder / "a", "");
    const FLRef container = RefFor(folder.path());
    FLIterator iterator = nullptr;
    ASSERT_EQ(FLOpenIterator(&container, kFLIterateFlat, &iterator), noErr);
    // Folder times are at least as fine as a jiffy; step past them.
    struct timespec later[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    // The access time is left alone and the modification time becomes second 1000000000, which is
    // in the past. So a change means a time that differs from the one seen at opening, not a newer
    // one. No item is added, and the count below stays 1.
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.path().c_str(), later, 0), 0);
    std::uint32_t count = 0;
    Boolean changed = 0;
    // Five items are asked for and one exists, so the first call already reaches the end. The
    // change is reported beside that status, not in place of it.
    EXPECT_EQ(FLGetCatalogInfoBulk(iterator, 5, &count, &changed, kFLCatInfoNone, nullptr, nullptr, nullptr, nullptr),
              errFSNoMoreItems);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(changed);
    FLCloseIterator(iterator);
}

TEST(FlintFolders, VolumesComeFromTheMountTable)
{
    FLVolumeRefNum first = 0;
    FLVolumeInfo info{};
    FLName name{};
    FLRef root{};
    // Volume 0 with an index of 1 or more looks a volume up by its place in the list; a volume
    // number with index 0, as further down, looks up that one volume.
    ASSERT_EQ(FLGetVolumeInfo(0, 1, &first, &info, &name, &root), noErr);
    EXPECT_LT(first, 0);
    EXPECT_GT(info.totalBytes, 0u);
    EXPECT_LE(info.freeBytes, info.totalBytes);
    EXPECT_GT(info.blockSize, 0u);
    EXPECT_GT(name.length, 0);

    // The same volume by its number; and the volume of a file agrees with
    // the catalog.
    FLVolumeInfo again{};
    FLVolumeRefNum actual = 0;
    ASSERT_EQ(FLGetVolumeInfo(first, 0, &actual, &again, nullptr, nullptr), noErr);
    EXPECT_EQ(actual, first);
    EXPECT_EQ(again.totalBytes, info.totalBytes);

    TempFolder folder;
    const FLRef here = RefFor(folder.path());
    FLCatalogInfo catalog{};
    ASSERT_EQ(FLGetCatalogInfo(&here, kFLCatInfoVolume, &catalog, nullptr, nullptr, nullptr), noErr);
    // info is filled afresh for the volume that holds the test folder, which need not be the first
    // one listed above. Only then can it be compared with statvfs on that folder.
    ASSERT_EQ(FLGetVolumeInfo(catalog.volume, 0, nullptr, &info, nullptr, nullptr), noErr);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(folder.path().c_str(), &vfs), 0);
    EXPECT_EQ(info.totalBlocks, vfs.f_blocks);

    // Indexes start at 1, and the walk stops at the first one that fails. The check after it makes
    // sure that the stop was the end of the list (nsvErr) and not another error. Every output may
    // be null here.
    std::uint32_t index = 1;
    while (FLGetVolumeInfo(0, index, nullptr, nullptr, nullptr, nullptr) == noErr)
        ++index;
    EXPECT_EQ(FLGetVolumeInfo(0, index, nullptr, nullptr, nullptr, nullptr), nsvErr);
    EXPECT_EQ(FLGetVolumeInfo(12345, 0, nullptr, nullptr, nullptr, nullptr), nsvErr);
}

TEST(FlintFolders, FindFolderAnswersTheUsersFolders)
{
    TempFolder home;
    PrivateHome env(home.path());
    std::filesystem::create_directories(home / "config");
    // Only the videos folder is configured, and its $HOME has to be expanded. Documents has no
    // entry, so the cases below expect the plain "Documents" folder under the home folder.
    WriteFileText(home / "config/user-dirs.dirs", "# written by a test\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");

    const struct {
        OSType type;
        std::string path;
    } cases[] = {
        {kCurrentUserFolderType, home.path()},
        {kMovieDocumentsFolderType, home / "Filme"},
        {kDocumentsFolderType, home / "Documents"},
        {kPreferencesFolderType, home / "config/Torvel"},
        {kApplicationSupportFolderType, home / "data/Torvel"},
        {kTrashFolderType, home / "data/Trash/files"},
    };
    for (const auto& c : cases) {
        // Four characters and the terminating zero.
        char code[5];
        FourCCToText(c.type, code);
        SCOPED_TRACE(code);
        FLRef ref{};
        // Each folder but the home folder must be missing at first and must not be made by a mere
        // question. The second call, with kCreateFolder, makes it. A case whose folder already
        // existed would fail here.
        if (c.type != kCurrentUserFolderType) {
            EXPECT_EQ(FLFindFolder(kUserDomain, c.type, kDontCreateFolder, &ref), fnfErr);
        }
        ASSERT_EQ(FLFindFolder(kUserDomain, c.type, kCreateFolder, &ref), noErr);
        EXPECT_EQ(PathOf(ref), c.path);
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        if (c.type != kCurrentUserFolderType) {
            // 077 covers the group and other bits: mode 0700 leaves 0, while 0755 would leave 055
            // and fail.
            EXPECT_EQ(st.st_mode & 077, 0u) << "folders made for the user are private";
        }
    }
    if (torvel::testsupport::ToolOnPath("xdg-user-dir")) {
        EXPECT_EQ(RunCommand({"xdg-user-dir", "VIDEOS"}), home / "Filme" + "\n");
    }

    FLRef temporary{};
    FLRef again{};
    // The temporary folder is there even when creation is not asked for, and both domains must
    // lead to the same one.
    ASSERT_EQ(FLFindFolder(kOnSystemDisk, kTemporaryFolderType, kDontCreateFolder, &temporary), noErr);
    ASSERT_EQ(FLFindFolder(kUserDomain, kTemporaryFolderType, kCreateFolder, &again), noErr);
    EXPECT_EQ(FLCompareRefs(&temporary, &again), noErr) << "one private folder per process";
    struct stat st {};
    ASSERT_EQ(::stat(PathOf(temporary).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    FLRef unused{};
    // An unknown folder type is not found even when creation is allowed; an unknown domain is
    // reported as a missing volume.
    EXPECT_EQ(FLFindFolder(kUserDomain, FourCC("zzzz"), kCreateFolder, &unused), fnfErr);
    EXPECT_EQ(FLFindFolder(1234, kTrashFolderType, kCreateFolder, &unused), nsvErr);
}

TEST(FlintFolders, MovingToTheTrashIsListedByTheDesktop)
{
    TempFolder home;
    PrivateHome env(home.path());
    std::filesystem::create_directory(home / "project");
    WriteFileText(home / "project/clip 01.dv", "first");
    WriteFileText(home / "project/.clip 01.dv.torvel-rsrc", "rsrc");
    const FLRef first = RefFor(home / "project/clip 01.dv");
    FLRef trashed{};
    ASSERT_EQ(FLMoveObjectToTrash(&first, &trashed), noErr);
    // A ref follows its item: after the move the old ref and the returned one are equal, and the
    // old one gives the path in the Trash.
    EXPECT_EQ(FLCompareRefs(&first, &trashed), noErr);
    EXPECT_EQ(PathOf(first), home / "data/Trash/files/clip 01.dv");
    EXPECT_EQ(torvel::testsupport::ReadFileText(home / "data/Trash/files/.clip 01.dv.torvel-rsrc"), "rsrc");
    const std::string info = torvel::testsupport::ReadFileText(home / "data/Trash/info/clip 01.dv.trashinfo");
    // The original path is stored percent-encoded, so the space in "clip 01.dv" becomes %20 while
    // the slashes stay. The date varies from run to run, so only its key is checked.
    EXPECT_NE(info.find("[Trash Info]\nPath=" + home.path() + "/project/clip%2001.dv\nDeletionDate="),
              std::string::npos)
        << info;

    // A second item of the same name gets a name of its own.
    WriteFileText(home / "project/clip 01.dv", "second");
    const FLRef second = RefFor(home / "project/clip 01.dv");
    ASSERT_EQ(FLMoveObjectToTrash(&second, nullptr), noErr);
    // The number goes before the extension and starts at 2, so "clip 01.dv" becomes "clip 01.2.dv"
    // and the first item keeps its name.
    EXPECT_EQ(torvel::testsupport::ReadFileText(home / "data/Trash/files/clip 01.2.dv"), "second");

    // The trash test the editor makes: the item is directly in the Trash.
    FLRef trashFolder{};
    // No creation is needed, since the first move has already made the folder.
    ASSERT_EQ(FLFindFolder(kUserDomain, kTrashFolderType, kDontCreateFolder, &trashFolder), noErr);
    FLRef parent{};
    ASSERT_EQ(FLGetCatalogInfo(&first, kFLCatInfoNone, nullptr, nullptr, nullptr, &parent), noErr);
    EXPECT_EQ(FLCompareRefs(&parent, &trashFolder), noErr);
    // An item that is already in the Trash cannot be moved there again.
    EXPECT_EQ(FLMoveObjectToTrash(&first, nullptr), badMovErr);

    std::string listing;
    // GTEST_SKIP leaves the test at once and marks it skipped, so this part has to stay behind the
    // checks that need no tool.
    if (torvel::testsupport::ToolOnPath("trash-list"))
        listing = RunCommand({"trash-list"});
    else if (torvel::testsupport::ToolOnPath("gio"))
        listing = RunCommand({"gio", "trash", "--list"});
    else
        GTEST_SKIP() << "neither trash-list nor gio is installed";
    // The tools list items by the path they came from, so the original path is looked for. The
    // side file moved along with its item must not appear as an entry of its own.
    EXPECT_NE(listing.find(home / "project/clip 01.dv"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(".torvel-rsrc"), std::string::npos) << listing;
}

TEST(FlintFolders, ItemsAnywhereInsideATrashAreInTheTrash)
{
    TempFolder home;
    PrivateHome env(home.path());
    namespace fs = std::filesystem;
    const std::string h = home.path();
    for (const char* folder : {"data/Trash/files/Old.TorvelProject/Media", "volume/.Trash-1000/files/Trip.TorvelProject",
                               "volume/.Trash/1000/files/Deep/Er", "volume/.Trash-x/files", "volume/Trash/files",
                               "projects/Trip.TorvelProject", "projects/files"})
        fs::create_directories(home / folder);
    // The first link leads straight to an item in the Trash, the second to a folder above the
    // Trash, so links are tried at different depths.
    fs::create_directory_symlink(home / "data/Trash/files/Old.TorvelProject", home / "projects/Linked.TorvelProject");
    fs::create_directory_symlink(home / "data", home / "linkeddata");

    // On a volume, .Trash-1000/files and .Trash/1000/files count as a Trash, but .Trash-x/files
    // does not. Parent steps are resolved before the decision:
    // data/Trash/files/../../Trip.TorvelProject is data/Trip.TorvelProject, which lies outside
    // although the text contains Trash/files.
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        // The user's Trash: its direct items, a package's project file and
        // anything deeper.
        {h + "/data/Trash/files/Old.TorvelProject", true},
        {h + "/data/Trash/files/Old.TorvelProject/Project", true},
        {h + "/data/Trash/files/Old.TorvelProject/Media/clip.dv", true},
        {h + "/data/Trash/files/Old.TorvelProject/../Old.TorvelProject/Project", true},
        // The volumes' per-user Trash folders, in both layouts.
        {h + "/volume/.Trash-1000/files/Trip.TorvelProject/Project", true},
        {h + "/volume/.Trash/1000/files/Deep/Er/Project", true},
        // Reached through links, or a link that leads in.
        {h + "/projects/Linked.TorvelProject/Project", true},
        {h + "/linkeddata/Trash/files/Old.TorvelProject/Project", true},
        // Not a Trash: the Trash folders themselves, its info folder, look-alikes.
        {h + "/data/Trash/files", false},
        {h + "/data/Trash", false},
        {h + "/data/Trash/info/Old.TorvelProject.trashinfo", false},
        {h + "/volume/.Trash-x/files/Project", false},
        {h + "/volume/Trash/files/Project", false},
        {h + "/projects/Trip.TorvelProject/Project", false},
        {h + "/projects/files/Project", false},
        {h + "/data/Trash/files/../../Trip.TorvelProject/Project", false},
        {"", false},
    };
    // The project files named in these paths are not written until after the loop, so the answer
    // must also be right when the last part of a path does not exist.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FLIsPathInTrash(c.path), c.inside);
    }

    // The ref form of the question needs real files, because RefFor expects each path to resolve.
    // A null ref counts as not in the Trash.
    WriteFileText(home / "data/Trash/files/Old.TorvelProject/Project", "x");
    WriteFileText(home / "projects/Trip.TorvelProject/Project", "x");
    const FLRef trashed = RefFor(home / "data/Trash/files/Old.TorvelProject/Project");
    const FLRef kept = RefFor(home / "projects/Trip.TorvelProject/Project");
    EXPECT_TRUE(FLIsInTrash(&trashed));
    EXPECT_FALSE(FLIsInTrash(&kept));
    EXPECT_FALSE(FLIsInTrash(nullptr));
}

} // namespace
