/*
 * Checks how files and folders are referenced, described, copied, moved and deleted through the FL
 * calls. Each test works in a temporary folder of its own, acts through references or specs, and
 * compares the answers with the disk or with a second call. The steps of a test build on each
 * other: a reference made early is used again after its item was renamed, locked or removed, so
 * moving a step changes what later ones mean.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/flint/FLFiles.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/tests/FlintTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

namespace {

using flint_test::PathOf;
using flint_test::RefFor;
using flint_test::SpecName;
using torvel::testsupport::TempFolder;
using flint_test::TypeOf;
using torvel::testsupport::WriteFileText;

TEST(FlintFiles, SameFileByAnyPathGivesEqualReferences)
{
    TempFolder folder;
    std::filesystem::create_directories(folder / "real/sub");
    WriteFileText(folder / "real/sub/clip.dv", "dv");
    // A hard link shares the inode of clip.dv, while the symbolic link is a second way to its
    // folder; both must end at the same identity.
    ASSERT_EQ(::link((folder / "real/sub/clip.dv").c_str(), (folder / "hardlink.dv").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "real").c_str(), (folder / "linked").c_str()), 0);

    const FLRef original = RefFor(folder / "real/sub/clip.dv");
    const std::string others[] = {
        folder / "hardlink.dv",
        folder / "linked/sub/clip.dv",
        folder / "real/sub/../sub/./clip.dv",
        folder / "linked/../real/sub/clip.dv",
    };
    for (const std::string& path : others) {
        SCOPED_TRACE(path);
        const FLRef other = RefFor(path);
        EXPECT_EQ(FLCompareRefs(&original, &other), noErr);
        // Equal references must also match byte for byte, so none of their bytes may depend on the
        // path used.
        EXPECT_EQ(std::memcmp(&original, &other, sizeof original), 0);
    }
    // The path kept is the first, canonical one.
    EXPECT_EQ(PathOf(RefFor(folder / "linked/sub/clip.dv")), folder / "real/sub/clip.dv");

    // Same content in another file, so the difference must come from identity.
    WriteFileText(folder / "other.dv", "dv");
    const FLRef other = RefFor(folder / "other.dv");
    EXPECT_EQ(FLCompareRefs(&original, &other), errFSRefsDifferent);
}

TEST(FlintFiles, MissingItemsAnswerTheirStatus)
{
    TempFolder folder;
    FLRef ref{};
    auto make = [&](const std::string& p) {
        return FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(p.c_str()), &ref, nullptr);
    };
    // A missing last component is told apart from a missing folder above it.
    EXPECT_EQ(make(folder / "nothing"), fnfErr);
    EXPECT_EQ(make(folder / "no/folder/file"), dirNFErr);

    const FLRef garbage{};
    FLCatalogInfo info{};
    EXPECT_EQ(FLGetCatalogInfo(&garbage, kFLCatInfoNone, &info, nullptr, nullptr, nullptr), errFSBadFSRef);

    WriteFileText(folder / "gone", "x");
    // Made while the file exists, so the reference is well formed and just its item is gone:
    // fnfErr, unlike errFSBadFSRef for the zeroed one.
    const FLRef gone = RefFor(folder / "gone");
    std::filesystem::remove(folder / "gone");
    EXPECT_EQ(FLGetCatalogInfo(&gone, kFLCatInfoNone, nullptr, nullptr, nullptr, nullptr), fnfErr);
}

TEST(FlintFiles, TypeAndCreatorLiveInExtendedAttributesAndSurviveACopy)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "copies");
    const FLRef parent = RefFor(folder.path());
    FLCatalogInfo info{};
    info.deskInfo.file.fileType = FourCC("TeXT");
    info.deskInfo.file.fileCreator = FourCC("Qlmk");
    info.deskInfo.file.deskFlags = kIsInvisible;
    FLRef project{};
    const char name[] = "Trip.TorvelProj";
    ASSERT_EQ(FLCreateFileUnicode(&parent, std::strlen(name), name, kFLCatInfoDeskInfo, &info, &project, nullptr),
              noErr);

    char raw[5] = {};
    // The attribute holds four bytes without a terminator; the fifth byte of raw, zero from the
    // start, ends the string.
    ASSERT_EQ(::getxattr((folder / name).c_str(), "user.torvel.type", raw, 4), 4);
    EXPECT_STREQ(raw, "TeXT");
    ASSERT_EQ(::getxattr((folder / name).c_str(), "user.torvel.creator", raw, 4), 4);
    EXPECT_STREQ(raw, "Qlmk");

    FLRef resourceOwner = project;
    FLIORefNum fork = 0;
    // 13 is the length of RESOURCE_FORK. Writing 4 bytes here gives the copy below a fork to bring
    // along.
    ASSERT_EQ(FLOpenFork(&resourceOwner, 13, "RESOURCE_FORK", fsRdWrPerm, &fork), noErr);
    ASSERT_EQ(FLWriteFork(fork, fsFromStart, 0, 4, "rsrc", nullptr), noErr);
    ASSERT_EQ(FLCloseFork(fork), noErr);

    const FLRef copies = RefFor(folder / "copies");
    FLRef copy{};
    ASSERT_EQ(FLCopyObject(&project, &copies, 0, nullptr, &copy), noErr);
    OSType creator = 0;
    EXPECT_EQ(TypeOf(copy, &creator), FourCC("TeXT"));
    EXPECT_EQ(creator, FourCC("Qlmk"));
    FLCatalogInfo copied{};
    ASSERT_EQ(FLGetCatalogInfo(&copy, kFLCatInfoDeskInfo | kFLCatInfoRsrcSizes, &copied, nullptr, nullptr, nullptr),
              noErr);
    EXPECT_EQ(copied.deskInfo.file.deskFlags, kIsInvisible);
    EXPECT_EQ(copied.rsrcLogicalSize, 4u) << "the resource fork travels with the copy";
    // The first copy took the name Trip.TorvelProj in copies, so a second one under that name is
    // refused.
    EXPECT_EQ(FLCopyObject(&project, &copies, 0, nullptr, &copy), dupFNErr);

    // A copy under a new name keeps the codes, not those of its extension.
    const char renamed[] = "renamed.mov";
    ASSERT_EQ(FLCopyObject(&project, &copies, std::strlen(renamed), renamed, &copy), noErr);
    // By its extension the copy would answer MooV, so TeXT shows that the stored type wins.
    EXPECT_EQ(TypeOf(copy), FourCC("TeXT"));
}

TEST(FlintFiles, FilesWithoutCodesAnswerTheirExtensions)
{
    // d.AIFF shows that case does not matter, and .mov that a leading dot starts a name and not an
    // extension.
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.dv", "dvc!"}, {"b.mov", "MooV"}, {"c.aif", "AIFF"}, {"d.AIFF", "AIFF"},
        {"e.mp3", "MPG3"}, {"f.mp4", "mpg4"}, {"noextension", "????"}, {".mov", "????"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileText(folder / c.name, "");
        char type[5];
        FourCCToText(TypeOf(RefFor(folder / c.name)), type);
        EXPECT_STREQ(type, c.type);
    }

    // Setting a code and clearing it again: the extension answers once more.
    const FLRef ref = RefFor(folder / "a.dv");
    FLCatalogInfo info{};
    info.deskInfo.file.fileType = FourCC("TRFX");
    ASSERT_EQ(FLSetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info), noErr);
    EXPECT_EQ(TypeOf(ref), FourCC("TRFX"));
    // A type of 0 takes the stored type away instead of storing four zero bytes.
    info.deskInfo.file.fileType = 0;
    ASSERT_EQ(FLSetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info), noErr);
    EXPECT_EQ(TypeOf(ref), FourCC("dvc!"));
}

TEST(FlintFiles, SpecsNameItemsAndComeBackToTheSameReference)
{
    TempFolder folder;
    WriteFileText(folder / "clip.dv", "x");
    // 94 bytes, past the 63 a spec name can hold, so this one goes through the shortened form.
    const std::string longName = std::string(90, 'n') + ".mov";
    WriteFileText(folder / longName, "y");

    for (const std::string& name : {std::string("clip.dv"), longName}) {
        SCOPED_TRACE(name);
        const FLRef ref = RefFor(folder / name);
        FLSpec spec{};
        FLCatalogInfo info{};
        ASSERT_EQ(FLGetCatalogInfo(&ref, kFLCatInfoVolume | kFLCatInfoParentDirID, &info, nullptr, &spec, nullptr),
                  noErr);
        EXPECT_EQ(spec.vRefNum, info.volume);
        EXPECT_EQ(spec.parID, info.parentDirID);
        // The first byte of a spec name is its length.
        EXPECT_LE(spec.name[0], 63);
        FLRef back{};
        ASSERT_EQ(FLpMakeFLRef(&spec, &back), noErr);
        EXPECT_EQ(FLCompareRefs(&ref, &back), noErr);
    }

    // A spec may name what does not exist yet; creating it makes it real.
    const FLRef parent = RefFor(folder.path());
    FLCatalogInfo parentInfo{};
    ASSERT_EQ(FLGetCatalogInfo(&parent, kFLCatInfoVolume | kFLCatInfoNodeID, &parentInfo, nullptr, nullptr, nullptr),
              noErr);
    FLSpec spec{};
    const unsigned char name[] = "\x07new.mov";
    // fnfErr still leaves a filled spec, and FLpCreate below relies on that.
    EXPECT_EQ(FLMakeFLSpec(parentInfo.volume, parentInfo.nodeID, name, &spec), fnfErr);
    EXPECT_EQ(SpecName(spec), "new.mov");
    FLRef missing{};
    EXPECT_EQ(FLpMakeFLRef(&spec, &missing), fnfErr);
    ASSERT_EQ(FLpCreate(&spec, FourCC("Qlmk"), FourCC("MooV")), noErr);
    EXPECT_EQ(FLpCreate(&spec, FourCC("Qlmk"), FourCC("MooV")), dupFNErr);
    ASSERT_EQ(FLpMakeFLRef(&spec, &missing), noErr);
    EXPECT_EQ(PathOf(missing), folder / "new.mov");

    // Split in two because \x03a would be read as one hexadecimal escape.
    const unsigned char badName[] = "\x03"
                                    "a/b";
    EXPECT_EQ(FLMakeFLSpec(parentInfo.volume, parentInfo.nodeID, badName, &spec), bdNamErr);
    EXPECT_EQ(FLMakeFLSpec(parentInfo.volume, 999999, name, &spec), dirNFErr);
}

TEST(FlintFiles, ReferencesFollowRenamesAndMoves)
{
    TempFolder folder;
    std::filesystem::create_directories(folder / "album/inner");
    std::filesystem::create_directory(folder / "elsewhere");
    WriteFileText(folder / "album/inner/clip.dv", "x");
    const FLRef clip = RefFor(folder / "album/inner/clip.dv");
    // Both references are made before the changes and used unchanged after them.
    const FLRef album = RefFor(folder / "album");

    FLRef renamed{};
    // clip is not named in this call, yet its kept path must change from album/inner/clip.dv to
    // trips/inner/clip.dv.
    ASSERT_EQ(FLRenameUnicode(&album, 5, "trips", &renamed), noErr);
    EXPECT_EQ(FLCompareRefs(&album, &renamed), noErr);
    EXPECT_EQ(PathOf(clip), folder / "trips/inner/clip.dv") << "items inside a renamed folder are found";

    const FLRef elsewhere = RefFor(folder / "elsewhere");
    ASSERT_EQ(FLMoveObject(&clip, &elsewhere, nullptr), noErr);
    EXPECT_EQ(PathOf(clip), folder / "elsewhere/clip.dv");

    WriteFileText(folder / "elsewhere/taken", "");
    EXPECT_EQ(FLRenameUnicode(&clip, 5, "taken", nullptr), dupFNErr);
    // The slash makes this more than a single component, so it is refused as a name.
    EXPECT_EQ(FLRenameUnicode(&clip, 3, "../", nullptr), bdNamErr);
    EXPECT_EQ(FLMoveObject(&album, &album, nullptr), badMovErr);
    // clip.dv holds "x", so an empty taken shows that the refused rename did not replace it.
    EXPECT_EQ(torvel::testsupport::ReadFileText(folder / "elsewhere/taken"), "");
}

TEST(FlintFiles, DeleteRefusesBusyAndLockedItems)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "full");
    WriteFileText(folder / "full/item", "x");
    const FLRef full = RefFor(folder / "full");
    EXPECT_EQ(FLDeleteObject(&full), fBsyErr);

    const FLRef item = RefFor(folder / "full/item");
    FLIORefNum fork = 0;
    // Opening just the resource fork is enough to make the file busy, and the flags below name
    // that fork and not the data fork.
    ASSERT_EQ(FLOpenFork(&item, 13, "RESOURCE_FORK", fsWrPerm, &fork), noErr);
    EXPECT_EQ(FLDeleteObject(&item), fBsyErr) << "a file with an open fork is busy";
    FLCatalogInfo info{};
    ASSERT_EQ(FLGetCatalogInfo(&item, kFLCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.nodeFlags, kFLNodeResOpenMask | kFLNodeForkOpenMask);
    // Closed before the lock is set, so the next refusal comes from the lock and not from an open
    // fork.
    ASSERT_EQ(FLCloseFork(fork), noErr);

    info.nodeFlags = kFLNodeLockedMask;
    ASSERT_EQ(FLSetCatalogInfo(&item, kFLCatInfoNodeFlags, &info), noErr);
    EXPECT_EQ(FLDeleteObject(&item), fLckdErr);
    EXPECT_EQ(FLOpenFork(&item, 0, nullptr, fsRdWrPerm, &fork), fLckdErr);
    // Its Desk information still changes, and it stays locked.
    info.deskInfo.file.fileType = FourCC("dvc!");
    ASSERT_EQ(FLSetCatalogInfo(&item, kFLCatInfoDeskInfo, &info), noErr);
    EXPECT_EQ(TypeOf(item), FourCC("dvc!"));
    ASSERT_EQ(FLGetCatalogInfo(&item, kFLCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.nodeFlags, kFLNodeLockedMask);
    // Unlocked again, or the deletion below would still answer fLckdErr.
    info.nodeFlags = 0;
    ASSERT_EQ(FLSetCatalogInfo(&item, kFLCatInfoNodeFlags, &info), noErr);

    ASSERT_EQ(FLDeleteObject(&item), noErr);
    EXPECT_FALSE(std::filesystem::exists(folder / "full/item"));
    // The hidden file of the resource fork has to go with the item.
    EXPECT_FALSE(std::filesystem::exists(folder / "full/.item.torvel-rsrc"));
    // The same call answered fBsyErr while the folder held the item.
    EXPECT_EQ(FLDeleteObject(&full), noErr);
}

TEST(FlintFiles, CatalogReportsSizesDatesAndFolders)
{
    TempFolder folder;
    std::filesystem::create_directory(folder / "media");
    WriteFileText(folder / "media/a.dv", std::string(1000, 'a'));
    // Put there by hand under the sidecar name, so its 4 bytes must show up as the size of the
    // resource fork.
    WriteFileText(folder / "media/.a.dv.torvel-rsrc", "1234");
    WriteFileText(folder / "media/b.dv", "");
    const FLRef a = RefFor(folder / "media/a.dv");
    const FLRef media = RefFor(folder / "media");

    FLCatalogInfo info{};
    FLName name{};
    FLRef parent{};
    ASSERT_EQ(FLGetCatalogInfo(&a, kFLCatInfoGettableInfo, &info, &name, nullptr, &parent), noErr);
    EXPECT_EQ(info.dataLogicalSize, 1000u);
    EXPECT_EQ(info.rsrcLogicalSize, 4u);
    EXPECT_EQ(info.nodeFlags, 0);
    EXPECT_STREQ(name.text, "a.dv");
    EXPECT_EQ(FLCompareRefs(&parent, &media), noErr);
    struct stat st {};
    ::stat((folder / "media/a.dv").c_str(), &st);
    // The catalog counts seconds from 1904 and stat from 1970, hence the conversion.
    EXPECT_EQ(FLSeconds1904ToUnix(info.contentModDate.seconds), st.st_mtim.tv_sec);

    FLCatalogInfo folderInfo{};
    ASSERT_EQ(FLGetCatalogInfo(&media, kFLCatInfoGettableInfo, &folderInfo, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(folderInfo.nodeFlags & kFLNodeIsDirectoryMask, kFLNodeIsDirectoryMask);
    EXPECT_EQ(folderInfo.valence, 2u) << "the resource fork beside a.dv is no item";
    // The parent identifier seen from the file is the folder's own identifier.
    EXPECT_EQ(info.parentDirID, folderInfo.nodeID);

    // A content date set through the catalog reads back.
    FLCatalogInfo dated{};
    dated.contentModDate = FLUTCDateTime{FLUnixToSeconds1904(1100000000), 0x8000};
    ASSERT_EQ(FLSetCatalogInfo(&a, kFLCatInfoContentMod, &dated), noErr);
    // info still holds the date read at the start, so a match shows that the new one was stored.
    ASSERT_EQ(FLGetCatalogInfo(&a, kFLCatInfoContentMod, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.contentModDate.seconds, dated.contentModDate.seconds);
    EXPECT_EQ(info.contentModDate.fraction, 0x8000);
    // Sizes can be read but not set through the catalog.
    EXPECT_EQ(FLSetCatalogInfo(&a, kFLCatInfoDataSizes, &dated), errFSBadInfoBitmap);
}

TEST(FlintFiles, CreatedItemsArePrivateToTheirOwner)
{
    TempFolder folder;
    const FLRef parent = RefFor(folder.path());
    FLRef file{};
    FLDirID dirID = 0;
    ASSERT_EQ(FLCreateFileUnicode(&parent, 4, "clip", kFLCatInfoNone, nullptr, &file, nullptr), noErr);
    ASSERT_EQ(FLCreateDirectoryUnicode(&parent, 5, "Media", kFLCatInfoNone, nullptr, nullptr, nullptr, &dirID),
              noErr);
    // The identifier of an ordinary folder is expected to be 16 or higher.
    EXPECT_GE(dirID, 16);
    struct stat st {};
    ::stat((folder / "clip").c_str(), &st);
    // 077 covers the permission bits of the group and others, and none may be set.
    EXPECT_EQ(st.st_mode & 077, 0u);
    ::stat((folder / "Media").c_str(), &st);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(FLCreateFileUnicode(&parent, 4, "clip", kFLCatInfoNone, nullptr, nullptr, nullptr), dupFNErr);
    EXPECT_EQ(FLCreateFileUnicode(&parent, 0, "", kFLCatInfoNone, nullptr, nullptr, nullptr), errFSMissingName);
    // The reference given as parent is the file made above, so nothing can be created in it.
    EXPECT_EQ(FLCreateFileUnicode(&file, 1, "x", kFLCatInfoNone, nullptr, nullptr, nullptr), errFSNotAFolder);
}

} // namespace

namespace {

TEST(FlintFiles, ExchangeSwapsWholeFilesAndTheirForks)
{
    TempFolder folder;
    WriteFileText(folder / "old.mov", "old content");
    WriteFileText(folder / ".old.mov.torvel-rsrc", "old fork");
    WriteFileText(folder / "new.mov", "new content, longer");
    FLRef oldRef = RefFor(folder / "old.mov");
    FLRef newRef = RefFor(folder / "new.mov");
    // The names stay where they are and the files change places: old.mov then has the longer
    // content, and the fork "old fork" follows its data to new.mov.
    ASSERT_EQ(FLExchangeObjects(&oldRef, &newRef), noErr);
    EXPECT_EQ(torvel::testsupport::ReadFileText(folder / "old.mov"), "new content, longer");
    EXPECT_EQ(torvel::testsupport::ReadFileText(folder / "new.mov"), "old content");
    EXPECT_EQ(torvel::testsupport::ReadFileText(folder / ".new.mov.torvel-rsrc"), "old fork");
    // new.mov had no resource fork, so none may be left beside old.mov.
    EXPECT_FALSE(std::filesystem::exists(folder / ".old.mov.torvel-rsrc"));
    // Each reference followed its file.
    EXPECT_EQ(PathOf(oldRef), folder / "new.mov");
    EXPECT_EQ(PathOf(newRef), folder / "old.mov");
    // Exchanging a file with itself is no error.
    EXPECT_EQ(FLExchangeObjects(&oldRef, &oldRef), noErr);

    std::filesystem::create_directories(folder / "sub");
    FLRef sub = RefFor(folder / "sub");
    EXPECT_EQ(FLExchangeObjects(&oldRef, &sub), notAFileErr);
    // The full listing, hidden names included, shows that no helper file is left over.
    EXPECT_EQ(folder.list(), (std::vector<std::string>{".new.mov.torvel-rsrc", "new.mov", "old.mov", "sub"}));
}

} // namespace
