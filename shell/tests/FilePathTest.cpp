/*
 * Runs the shell's path helpers on real files and compares the outcome with the file system, with
 * du, find and df, or with fixed strings. Each test starts from a folder of its own, set up by the
 * fixture, and builds there the files, links and folders it needs; paths and literals are turned
 * into toolbox strings on the way into a helper. Helpers are expected to report trouble through
 * false, null or zero. Two tests change state of the whole process, the umask and XDG_DATA_HOME,
 * and put it back right after the calls that need it, so that later tests are not affected.
 */
#include "shell/FilePath.h"
#include "shell/tests/ShellTestSupport.h"

#include "platform/flint/FLFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The reference returned owns the string. In P(...).get() it is a temporary that lives to the end
// of the full expression, so the bare pointer is good for the call it is passed to and must not be
// kept.
LMRef<LMString> P(const fs::path& path)
{
    return LMString::string(path.string());
}

using ShellTest::S;

class FilePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the running test, which keeps tests from seeing each other's
        // files.
        mFolder = ShellTest::freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    fs::path mFolder;
};

TEST_F(FilePathTest, ExistenceAndFolderCreation)
{
    ShellTest::WriteFileText(mFolder / "plain", "x");
    EXPECT_TRUE(FilePath::doesFileExist(P(mFolder / "plain").get()));
    EXPECT_FALSE(FilePath::doesDirectoryExist(P(mFolder / "plain").get()));
    EXPECT_TRUE(FilePath::doesDirectoryExist(P(mFolder).get()));
    EXPECT_FALSE(FilePath::doesFileExist(P(mFolder / "missing").get()));

    // Something already there: true, and nothing is made.
    EXPECT_TRUE(FilePath::createDir(P(mFolder / "plain").get()));
    // The true above means only that something exists at the path; the file must not have been
    // replaced by a folder.
    EXPECT_TRUE(fs::is_regular_file(mFolder / "plain"));

    // None of the three levels exists beforehand, so one call has to make the parents too.
    EXPECT_TRUE(FilePath::createDir(P(mFolder / "a" / "b" / "c").get()));
    EXPECT_TRUE(fs::is_directory(mFolder / "a" / "b" / "c"));

    // A plain file in the way: the folders below it cannot be made, and the
    // answer says so.
    EXPECT_FALSE(FilePath::createDir(P(mFolder / "plain" / "sub" / "deeper").get()));

    LMRef<LMString> temporary = FilePath::temporaryDirectory();
    ASSERT_TRUE(temporary);
    // Only the last component is compared, since the folder above it depends on the machine.
    EXPECT_EQ(fs::path(temporary->utf8()).filename(), "Torvel");
}

// What the shell creates is private to its owner, as everything the toolbox
// creates: folders 0700, files 0600 (whatever the umask leaves of them).
TEST_F(FilePathTest, CreatedItemsArePrivate)
{
    // A fixed umask makes the result independent of the caller's. Under 022 an ordinary folder
    // would come out as 0755 and a file as 0644, so 0700 and 0600 can only come from the creating
    // code. The checks before the mask is restored are EXPECTs: a failing ASSERT would leave the
    // test with the mask still changed.
    const mode_t mask = ::umask(022);
    EXPECT_TRUE(FilePath::createDir(P(mFolder / "a" / "b").get()));
    FLRef ref{};
    // The file does not exist yet, so this call creates it as well as filling in the reference.
    EXPECT_TRUE(FilePath::makeFLRef(P(mFolder / "a" / "b" / "new.mov").get(), &ref));
    ::umask(mask);
    // Masking with 07777 drops the file type bits. A path that cannot be examined gives 0, which
    // matches none of the expected modes, so a missing item fails the test too.
    auto mode = [](const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    EXPECT_EQ(mode(mFolder / "a"), 0700u);
    EXPECT_EQ(mode(mFolder / "a" / "b"), 0700u);
    EXPECT_EQ(mode(mFolder / "a" / "b" / "new.mov"), 0600u);
}

TEST_F(FilePathTest, SizesCountsAndFreeSpaceAgreeWithTheSystemTools)
{
    // The tree holds four files, one hidden and one empty, and two folders, one of them empty.
    ShellTest::WriteFileText(mFolder / "one.dv", std::string(12345, 'a'));
    ShellTest::WriteFileText(mFolder / ".hidden", std::string(17, 'b'));
    fs::create_directories(mFolder / "sub" / "empty");
    ShellTest::WriteFileText(mFolder / "sub" / "two.mov", std::string(70000, 'c'));
    ShellTest::WriteFileText(mFolder / "sub" / "three", "");

    uint32_t counter = 5; // raised, never reset
    uint64_t size = FilePath::sizeAtPath(P(mFolder).get(), &counter);
    // du prints the size, a tab and the path; stoull stops at the tab.
    uint64_t du = std::stoull(ShellTest::RunTool({"du", "-sb", mFolder.string()}).out);
    // With -b du counts the bytes of the contents and not the disk blocks they occupy, which is
    // what makes the two totals comparable.
    EXPECT_EQ(size, du);

    // One line of output is one item, so names must not contain line breaks. -mindepth 1 leaves
    // out the starting folder itself.
    auto found = [&](const char* type) {
        return static_cast<uint32_t>(
            ShellTest::Lines(ShellTest::RunTool({"find", mFolder.string(), "-mindepth", "1", "-type", type}).out).size());
    };
    uint32_t files = found("f");
    uint32_t folders = found("d");
    EXPECT_EQ(files, 4u);
    // The folder itself, each entry once and each sub-folder once more.
    EXPECT_EQ(counter, 5 + 1 + files + 2 * folders);
    // With true the files are counted through all levels and folders add nothing. With false the
    // item counts as one, whatever it holds, so the empty folder gives 0 one way and 1 the other.
    EXPECT_EQ(FilePath::countFiles(P(mFolder).get(), true), files);
    EXPECT_EQ(FilePath::countFiles(P(mFolder).get(), false), 1u);
    EXPECT_EQ(FilePath::countFiles(P(mFolder / "sub" / "empty").get(), true), 0u);
    EXPECT_EQ(FilePath::countFiles(P(mFolder / "sub" / "empty").get(), false), 1u);
    EXPECT_EQ(FilePath::countFiles(P(mFolder / "nothing").get(), true), 0u);

    LMRef<LMArray> paths =
        LMArray::arrayWithObjects({P(mFolder / "sub"), P(mFolder / "one.dv"), P(mFolder / "nothing")});
    // Two files under sub, one for the plain file and none for the missing path.
    EXPECT_EQ(FilePath::countFilesFromArray(paths.get(), true), 3u);

    uint32_t untouched = 7;
    // A missing path gives size 0 and leaves the counter as it was.
    EXPECT_EQ(FilePath::sizeAtPath(P(mFolder / "nothing").get(), &untouched), 0u);
    EXPECT_EQ(untouched, 7u);
    // The counter is optional; null is accepted.
    EXPECT_EQ(FilePath::sizeAtPath(P(mFolder / "one.dv").get(), nullptr), 12345u);

    // df reports the same statvfs answer; allow for other writers on the disk
    // between the two calls.
    uint64_t free = FilePath::availableSpaceAtPath(P(mFolder).get());
    const std::vector<std::string> dfLines =
        ShellTest::Lines(ShellTest::RunTool({"df", "-B1", "--output=avail", mFolder.string()}).out);
    // The figure stands on the last line, below df's heading. If df printed nothing, stoull throws
    // on the empty string, so the test fails instead of comparing with a made-up zero.
    uint64_t df = std::stoull(dfLines.empty() ? std::string() : dfLines.back());
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(df), 64.0 * 1024 * 1024);
    EXPECT_EQ(FilePath::availableSpaceAtPath(P(mFolder / "nothing").get()), 0u);
}

// A path typed into a save panel may put the new package on another volume
// than the panel's folder: the space is that of the volume it goes to,
// measured at the nearest folder above it that exists.
TEST_F(FilePathTest, FreeSpaceForANewPathIsThatOfItsOwnVolume)
{
    // Taking an error code keeps the file system calls from throwing, so a machine without
    // /dev/shm skips the test.
    std::error_code error;
    const fs::path shm = "/dev/shm";
    struct stat memory{};
    struct stat disk{};
    // Equal device numbers mean one volume, where a wrong choice of volume could not be noticed.
    if (!fs::is_directory(shm, error) || stat(shm.c_str(), &memory) != 0 || stat(mFolder.c_str(), &disk) != 0 ||
        memory.st_dev == disk.st_dev)
        GTEST_SKIP() << "no second volume at /dev/shm";
    const auto avail = [](const fs::path& folder) {
        std::error_code e;
        return static_cast<double>(fs::space(folder, e).available);
    };
    const double slack = 64.0 * 1024 * 1024;
    const double onDisk = avail(mFolder);
    const double inMemory = avail(shm);
    // The two amounts must differ by more than 256 MiB. Answers are accepted within 64 MiB either
    // way, so no answer can pass for both volumes, even if other programs write meanwhile.
    ASSERT_GT(std::abs(onDisk - inMemory), 4 * slack) << "both volumes have the same room";
    const fs::path link = mFolder / "to-shm";
    fs::create_directory_symlink(shm, link);
    // /dev/shm is shared by all processes; the process number keeps this name apart from those of
    // other runs.
    const std::string unique = "torvel-" + std::to_string(getpid());
    // The cases go from an existing parent to several missing levels, first on the disk, then in
    // memory. The last ones reach the memory volume through a link, so the path's text points to
    // the disk while the space is that of the link's target. In the final one the ".." cancels the
    // missing folder, which leads back to the link.
    struct Case {
        fs::path path;
        double expected;
    } cases[] = {
        {mFolder / "New.TorvelProject", onDisk},
        {mFolder / "missing" / "deeper" / "New.TorvelProject", onDisk},
        {shm / (unique + ".TorvelProject"), inMemory},
        {shm / unique / "missing" / "New.TorvelProject/", inMemory},
        {link / "New.TorvelProject", inMemory},
        {link / "missing" / ".." / "New.TorvelProject", inMemory},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(static_cast<double>(FilePath::availableSpaceForNewPath(P(c.path).get())), c.expected, slack)
            << c.path;
    // The nearest existing folder has to be found by looking upwards, not by creating the missing
    // ones.
    EXPECT_FALSE(fs::exists(shm / unique, error)) << "measuring makes nothing";
    EXPECT_EQ(FilePath::availableSpaceForNewPath(P("").get()), 0u);
}

TEST_F(FilePathTest, UniquePaths)
{
    fs::create_directories(mFolder / "Movie.TorvelProject");
    fs::create_directories(mFolder / "Movie 1.TorvelProject");
    ShellTest::WriteFileText(mFolder / "movie.mov", "");
    ShellTest::WriteFileText(mFolder / "movie_tmp_1.mov", "");
    ShellTest::WriteFileText(mFolder / "clip_3.dv", "");
    ShellTest::WriteFileText(mFolder / "My Movie", "");
    ShellTest::WriteFileText(mFolder / "Take 3b.mov", "");

    // A free name comes back unchanged. A taken one gets the delimiter and a number before its
    // extension, or has the number it already ends in raised: clip_3 becomes clip_4. With Movie
    // and Movie 1 both taken the answer is Movie 2. The delimiter _tmp_ behaves differently:
    // movie_tmp_1 is taken as well, and the suffix is added a second time. In Take 3b the letter
    // after the number is dropped, giving Take 4.
    struct Case {
        const char* name;
        const char* delimiter;
        const char* unique;
    } cases[] = {
        {"Movie.TorvelProject", " ", "Movie 2.TorvelProject"},
        {"Free.TorvelProject", " ", "Free.TorvelProject"},
        {"movie.mov", "_tmp_", "movie_tmp_1_tmp_1.mov"},
        {"clip_3.dv", "_", "clip_4.dv"},
        {"My Movie", " ", "My Movie 1"},
        {"Take 3b.mov", " ", "Take 4.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LMRef<LMString> unique = FilePath::makeUniquePath(P(mFolder / c.name).get(), S(c.delimiter).get());
        EXPECT_EQ(unique->utf8(), (mFolder / c.unique).string());
    }

    LMRef<LMString> stamped = FilePath::makeUniqueFilePath(P(mFolder).get(), S("dv").get());
    std::string name = fs::path(stamped->utf8()).filename().string();
    // yyyyMMddHHmm, then milliseconds: 15 digits, no seconds.
    ASSERT_EQ(name.size(), 15u + 3u) << name;
    EXPECT_EQ(name.substr(15), ".dv");
    // The first character that is not a digit is the dot at index 15, so the whole stamp consists
    // of digits.
    EXPECT_EQ(name.find_first_not_of("0123456789"), 15u);
    ShellTest::WriteFileText(stamped->utf8(), "");
    LMRef<LMString> prefixed = FilePath::makeUniqueFileNameWithTime(P(mFolder / "cap").get());
    // rfind limited to position 0 asks whether the name begins with the prefix.
    EXPECT_EQ(fs::path(prefixed->utf8()).filename().string().rfind("cap", 0), 0u);

    // The separator after the parent goes too, so the rest is a relative path.
    EXPECT_EQ(FilePath::uniqueSubPath(S("/a/b").get(), S("/a/b/c/d.mov").get())->utf8(), "c/d.mov");
    EXPECT_FALSE(FilePath::uniqueSubPath(nullptr, S("/a").get()));
}

TEST_F(FilePathTest, ReferencesSpecificationsAndURLs)
{
    fs::path file = mFolder / "new file.dv";
    FLSpec spec{};
    // As with the reference in the test above, a file that is missing is created, and it is empty.
    ASSERT_TRUE(FilePath::makeFLSpec(P(file).get(), &spec));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    // The name is a Pascal string: byte 0 holds the length and the characters start at byte 1,
    // with no closing zero to rely on.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]), "new file.dv");

    FLRef ref{};
    ASSERT_TRUE(FilePath::getFLRef(&ref, P(file).get(), false));
    EXPECT_EQ(FilePath::pathForFLRef(&ref)->utf8(), file.string());
    // The space has to be escaped as %20 in the URL, while the plain path above keeps it.
    EXPECT_EQ(FilePath::urlForFLRef(&ref)->utf8(), "file://" + mFolder.string() + "/new%20file.dv");
    EXPECT_EQ(FilePath::urlForFLSpec(&spec)->utf8(), FilePath::urlForFLRef(&ref)->utf8());
    EXPECT_EQ(FilePath::fullFileNameFromFLRef(&ref)->utf8(), "new file.dv");
    EXPECT_EQ(FilePath::fullFileNameFromFLSpec(&spec)->utf8(), "new file.dv");
    EXPECT_FALSE(FilePath::fullFileNameFromFLRef(nullptr));
    // This lookup fails, and the same reference is converted next, so the conversion also depends
    // on the failure leaving it usable.
    EXPECT_FALSE(FilePath::getFLRef(&ref, P(mFolder / "absent").get(), false));

    FLSpec converted{};
    EXPECT_TRUE(FilePath::convertFLRef(&ref, &converted));
    // Both specifications name a file in the same folder, so their parent numbers have to agree.
    EXPECT_EQ(converted.parID, spec.parID);

    EXPECT_EQ(KXCreateParentURL(S("file:///a/b/c.mov").get())->utf8(), "file:///a/b");
    EXPECT_EQ(KXCreateParentURL(S("file:///a/b/").get())->utf8(), "file:///a");
    EXPECT_FALSE(KXCreateParentURL(nullptr));
    // An application that is not found gives null.
    EXPECT_FALSE(FilePath::pathForAppWithSignature(FourCC("Plty")));
}

TEST_F(FilePathTest, AliasesAreResolved)
{
    ShellTest::WriteFileText(mFolder / "target.mov", "x");
    // link2 leads to link1 and that to the file, so a resolver that stops after one step would
    // answer link1.
    fs::create_symlink(mFolder / "target.mov", mFolder / "link1");
    fs::create_symlink(mFolder / "link1", mFolder / "link2");
    fs::create_directories(mFolder / "real");
    fs::create_directory_symlink(mFolder / "real", mFolder / "folderlink");
    ShellTest::WriteFileText(mFolder / "real" / "inside.dv", "y");
    fs::create_symlink(mFolder / "gone", mFolder / "broken");

    // Only a link that ends at an existing file counts as an alias file: a link to a folder and
    // one whose target is gone both give false.
    EXPECT_TRUE(FilePath::isAliasFileAtPath(P(mFolder / "link2").get()));
    EXPECT_FALSE(FilePath::isAliasFileAtPath(P(mFolder / "target.mov").get()));
    EXPECT_FALSE(FilePath::isAliasFileAtPath(P(mFolder / "folderlink").get()));
    EXPECT_FALSE(FilePath::isAliasFileAtPath(P(mFolder / "broken").get()));

    // The whole chain is followed. A plain file answers with its own path, while a folder and a
    // broken link give null, so callers have to check the result.
    EXPECT_EQ(FilePath::pathContentOfAliasAtPath(P(mFolder / "link2").get())->utf8(),
              (mFolder / "target.mov").string());
    EXPECT_EQ(FilePath::pathContentOfAliasAtPath(P(mFolder / "target.mov").get())->utf8(),
              (mFolder / "target.mov").string());
    EXPECT_FALSE(FilePath::pathContentOfAliasAtPath(P(mFolder / "real").get()));
    EXPECT_FALSE(FilePath::pathContentOfAliasAtPath(P(mFolder / "broken").get()));

    EXPECT_EQ(FilePath::stringByResolvingAliasesInPath(P(mFolder / "link2").get())->utf8(),
              (mFolder / "target.mov").string());
}

TEST_F(FilePathTest, NamesAndDisplayPaths)
{
    // The colon is removed and the slash becomes a colon, in that order in effect: changing the
    // slash first and removing colons afterwards would lose both and give abc.
    EXPECT_EQ(FilePath::validFilename(S("a:b/c").get())->utf8(), "ab:c");
    // The extension is compared without regard to case and written as asked for, so a.MOV becomes
    // a.mov. A different extension is kept and the wanted one added after it, and an empty path
    // yields the bare extension.
    struct Case {
        const char* path;
        const char* ensured;
    } cases[] = {{"a.MOV", "a.mov"}, {"a.dv", "a.dv.mov"}, {"a", "a.mov"}, {"a.mov", "a.mov"}, {"", ".mov"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FilePath::ensurePath(S(c.path).get(), "mov")->utf8(), c.ensured);
    }
    EXPECT_EQ(FilePath::ensurePath(nullptr, "mov")->utf8(), ".mov");

    ShellTest::WriteFileText(mFolder / "clip.DV", "");
    ShellTest::WriteFileText(mFolder / "dv", "");
    // The last argument asks for an exact match of case, which clip.DV fails. The file named just
    // dv has no extension, so it must not be found in either mode.
    EXPECT_FALSE(FilePath::findFirstFileInDirectory(P(mFolder).get(), "dv", true));
    EXPECT_EQ(FilePath::findFirstFileInDirectory(P(mFolder).get(), "dv", false)->utf8(),
              (mFolder / "clip.DV").string());
    EXPECT_FALSE(FilePath::findFirstFileInDirectory(P(mFolder / "absent").get(), "dv", false));

    ShellTest::WriteFileText(mFolder / "Holiday.mov", "");
    // The true marks the extension as hidden, and that mark is what makes the display path below
    // leave out .mov. The two zeros set no type and no creator.
    ASSERT_TRUE(FilePath::setAttributesForPath(P(mFolder / "Holiday.mov").get(), 0, 0, true));
    EXPECT_EQ(FilePath::displayPathForSystemPath(P(mFolder / "Holiday.mov").get(), false)->utf8(),
              (mFolder / "Holiday").string());
}

TEST_F(FilePathTest, AttributesAndLocks)
{
    fs::path file = mFolder / "clip.bin";
    ShellTest::WriteFileText(file, "data");
    fs::create_directories(mFolder / "folder");

    // Attributes can be set only on something that exists; no file is made for them.
    EXPECT_FALSE(FilePath::setAttributesForPath(P(mFolder / "absent").get(), FourCC("dvc!"), 0, false));
    ASSERT_TRUE(FilePath::setAttributesForPath(P(file).get(), FourCC("dvc!"), FourCC("Qlmk"), false));
    EXPECT_EQ(FilePath::fileTypeForFileAtPath(P(file).get()), FourCC("dvc!"));
    // Zero keeps what is there.
    ASSERT_TRUE(FilePath::setAttributesForPath(P(file).get(), 0, 0, false));
    EXPECT_EQ(FilePath::fileTypeForFileAtPath(P(file).get()), FourCC("dvc!"));

    // A folder takes only the hidden-extension attribute.
    ASSERT_TRUE(FilePath::setAttributesForPath(P(mFolder / "folder").get(), FourCC("dvc!"), FourCC("Qlmk"), true));
    // The call succeeded, yet the folder has no type: the type and creator passed in were left
    // aside.
    EXPECT_EQ(FilePath::fileTypeForFileAtPath(P(mFolder / "folder").get()), 0u);
    EXPECT_EQ(FilePath::fileTypeForFileAtPath(S("").get()), 0u);
    EXPECT_EQ(FilePath::fileTypeForFileAtPath(P(mFolder / "absent").get()), 0u);

    // 0640 lets the owner read and write and the group read. The second call finds the mode
    // already right and still has to answer true.
    EXPECT_TRUE(FilePath::ensurePermissions(0640, P(file).get()));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(FilePath::ensurePermissions(0640, P(file).get()));
    EXPECT_FALSE(FilePath::ensurePermissions(0640, P(mFolder / "absent").get()));

    FLRef ref{};
    ASSERT_TRUE(FilePath::getFLRef(&ref, P(file).get(), false));
    // The lock is set through one function and cleared through another below, so both have to work
    // on the same flag, which is read back from the catalogue each time.
    ASSERT_EQ(KXSetFileRefLocked(&ref, 1), noErr);
    FLCatalogInfo info{};
    ASSERT_EQ(FLGetCatalogInfo(&ref, kFLCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_TRUE(info.nodeFlags & kFLNodeLockedMask);
    ASSERT_EQ(FilePath::setLocked(false, &ref), noErr);
    ASSERT_EQ(FLGetCatalogInfo(&ref, kFLCatInfoNodeFlags | kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_FALSE(info.nodeFlags & kFLNodeLockedMask);
    // The creator set at the start is still there, so changing the mode, locking and unlocking did
    // not overwrite it.
    EXPECT_EQ(info.deskInfo.file.fileCreator, FourCC("Qlmk"));
}

TEST_F(FilePathTest, DeletingAndTrashing)
{
    fs::create_directories(mFolder / "gone" / "inner");
    ShellTest::WriteFileText(mFolder / "gone" / "inner" / "f", "x");
    // With false the item is deleted outright, together with everything inside the folder.
    FilePath::deleteFileAtPath(P(mFolder / "gone").get(), false);
    EXPECT_FALSE(fs::exists(mFolder / "gone"));

    // Two items of the same name both reach the Trash; neither is lost.
    fs::path trash = ShellTest::home() / "XDG_DATA_HOME" / "Trash" / "files";
    std::error_code ignored;
    // The Trash may hold items already, or not exist yet, and going through a missing folder would
    // throw. Only the growth by two is checked at the end.
    size_t before = fs::exists(trash) ? std::distance(fs::directory_iterator(trash), fs::directory_iterator()) : 0;
    for (int round = 0; round < 2; ++round) {
        // Both rounds use the same path, so the second item meets the name of the first in the
        // Trash and must not replace it.
        ShellTest::WriteFileText(mFolder / "twice.mov", "round " + std::to_string(round));
        FilePath::deleteFileAtPath(P(mFolder / "twice.mov").get(), true);
        EXPECT_FALSE(fs::exists(mFolder / "twice.mov"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(trash), fs::directory_iterator()), static_cast<long>(before + 2));

    // When the Trash refuses, the item is renamed in place with the time
    // (hours, minutes, seconds, milliseconds) and offered once more.
    std::string dataHome = std::getenv("XDG_DATA_HOME");
    fs::path blocked = mFolder / "data";
    fs::create_directories(blocked);
    // A plain file stands where the Trash folder would have to be, so nothing can be moved into
    // it.
    ShellTest::WriteFileText(blocked / "Trash", "not a folder");
    ::setenv("XDG_DATA_HOME", blocked.c_str(), 1);
    ShellTest::WriteFileText(mFolder / "refused.mov", "x");
    FilePath::deleteFileAtPath(P(mFolder / "refused.mov").get(), true);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    EXPECT_FALSE(fs::exists(mFolder / "refused.mov"));
    // Stays empty if no renamed file is found, and the length check below then fails.
    std::string renamed;
    for (const fs::directory_entry& entry : fs::directory_iterator(mFolder))
        if (entry.path().filename().string().rfind("refused.mov_", 0) == 0)
            renamed = entry.path().filename().string();
    // The length is asserted first because fixed positions are read afterwards. The prefix
    // refused.mov_ has 12 characters, so the time starts at index 12 and its dashes fall at 14, 17
    // and 20.
    ASSERT_EQ(renamed.size(), std::string("refused.mov_HH-MM-SS-mmm").size()) << renamed;
    EXPECT_EQ(renamed.substr(12).find_first_not_of("0123456789-"), std::string::npos);
    EXPECT_EQ(renamed[14], '-');
    EXPECT_EQ(renamed[17], '-');
    EXPECT_EQ(renamed[20], '-');

    // A locked file still goes: the lock is cleared first.
    ShellTest::WriteFileText(mFolder / "locked.dv", "x");
    FLRef ref{};
    ASSERT_TRUE(FilePath::getFLRef(&ref, P(mFolder / "locked.dv").get(), false));
    ASSERT_EQ(KXSetFileRefLocked(&ref, 1), noErr);
    // Works from the reference alone, without a path, and XDG_DATA_HOME has its old value again by
    // now.
    FilePath::moveFileToTrashWithFileRef(&ref);
    EXPECT_FALSE(fs::exists(mFolder / "locked.dv"));
}

} // namespace
