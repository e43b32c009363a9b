/*
 * Runs the file helpers against real files in a temporary folder, with the application's services
 * replaced by test doubles. The fixture owns the folder and installs a media layer whose folder
 * creation goes to the real disk, so results can be checked through the file system as well as
 * through return values. Dialogs are imitated by filled-in reply records and by a control function
 * that logs the locations it is given. Tests that change state of the whole process take care to
 * contain it: the environment variable is put back, and descriptor limits are lowered only in a
 * forked child.
 */
#include "CoreServiceDoubles.h"

#include "core/RKFileUtilities.h"
#include "platform/flint/FLFolders.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLNavigation.h"
#include "platform/loom/foundation/LMURL.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using coretest::CoreTest;
using coretest::failureOf;
using coretest::refFor;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileText;

std::string specName(const FLSpec& spec)
{
    // The name is a length byte followed by its characters, so the length is passed on and no
    // terminator is needed.
    return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

// Folders made by the disk manager.
class FolderMedia : public coretest::TestMediaLayer {
public:
    int32_t createFolderWithCustomIcon(const FLSpec* folder, int16_t) override
    {
        FLDirID made = 0;
        // Returns the identifier of the new folder. When creation fails, the item may already be
        // there, so its identifier is looked up in the catalog instead; 0 means that neither way
        // worked. The icon argument is ignored.
        const OSErr status = FLpDirCreate(folder, &made);
        if (status == noErr)
            return made;
        FLRef existing{};
        FLCatalogInfo info{};
        if (FLpMakeFLRef(folder, &existing) != noErr ||
            FLGetCatalogInfo(&existing, kFLCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr)
            return 0;
        return info.nodeID;
    }
};

class coreFileUtilities : public CoreTest {
protected:
    TempFolder folder{"file-utilities"};
    FolderMedia folders;

    void SetUp() override
    {
        // The base sets up first, so the media layer installed here is the one in force when the
        // test body starts. It is a member of the fixture, which keeps the installed pointer valid
        // until after TearDown.
        CoreTest::SetUp();
        RKInstallMediaLayerServices(&folders);
    }
};

TEST_F(coreFileUtilities, ReadingLines)
{
    struct Case {
        std::string bytes;
        int32_t size;
        std::vector<std::pair<std::string, int16_t>> lines;
    };
    // Each row lists the successive calls as text and answer, where 1 means that a line end was
    // read. CR and LF each end a line, so the pair CR LF yields an extra empty line. With size 4,
    // three characters and the terminator fit: "abcdef" comes back as "abc" and "def" with answer
    // 0, and the line end left over gives an empty line with answer 1. A 0xFF byte stops the
    // reading like the end of the file.
    const Case cases[] = {
        {"ab\r\nc", 512, {{"ab", 1}, {"", 1}, {"c", 0}}},
        {"one\rtwo\n", 512, {{"one", 1}, {"two", 1}, {"", 0}}},
        {"abcdef\n", 4, {{"abc", 0}, {"def", 0}, {"", 1}}},
        {std::string("ab\xFFzz", 5), 512, {{"ab", 0}}},
        {"", 512, {{"", 0}}},
        {"x", 1, {{"", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes, size " << c.size);
        ASSERT_TRUE(WriteFileText(folder / "lines", c.bytes));
        FILE* stream = std::fopen((folder / "lines").c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        // Eight spare bytes filled with a marker follow the size the reader is told, so a write
        // just past its limit shows up in the check below.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 8, '#');
        for (const auto& [text, answer] : c.lines) {
            EXPECT_EQ(RKReadLine(buffer.data(), c.size, stream), answer);
            EXPECT_STREQ(buffer.data(), text.c_str());
            EXPECT_EQ(buffer[static_cast<size_t>(c.size)], '#'); // never past the buffer
        }
        std::fclose(stream);
    }
    char buffer[8];
    // A missing stream or buffer answers 0, the same as a line without an end.
    EXPECT_EQ(RKReadLine(buffer, 8, nullptr), 0);
    EXPECT_EQ(RKReadLine(nullptr, 8, stdin), 0);
}

TEST_F(coreFileUtilities, NameTokens)
{
    FILE* stream = std::fopen((folder / "tokens").c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    // Blanks become colons so that the name stays one token, and a CR closes it. Decoding below
    // reverses this and also skips leading blanks.
    RKWriteNameToken(stream, "My Holiday Clip.dv");
    std::fclose(stream);
    EXPECT_EQ(torvel::testsupport::ReadFileText(folder / "tokens"), "My:Holiday:Clip.dv\r");

    char name[256];
    EXPECT_EQ(RKDecodeNameToken("  My:Holiday:Clip.dv\r", name), 1);
    EXPECT_STREQ(name, "My Holiday Clip.dv");
    // A token with nothing but blanks, or with more than 255 characters, throws instead of
    // returning 0. The limit comes from the 256-byte buffer: 255 characters and the terminator
    // just fill it.
    EXPECT_EQ(failureOf([&] { RKDecodeNameToken("   \r", name); }).failureMode, kRKParseFailure);
    EXPECT_EQ(failureOf([&] { RKDecodeNameToken(std::string(256, 'a').c_str(), name); }).failureMode,
              kRKParseFailure);
    EXPECT_EQ(RKDecodeNameToken(std::string(255, 'a').c_str(), name), 1);

    FLSpec spec{};
    EXPECT_EQ(RKDecodeFLSpecToken("(-2)(17)My:Clip.dv", &spec), 1);
    EXPECT_EQ(spec.vRefNum, -2);
    EXPECT_EQ(spec.parID, 17);
    EXPECT_EQ(specName(spec), "My Clip.dv");
    FLSpec same = spec;
    EXPECT_EQ(RKFLSpecsEqual(&spec, &same), 1);
    // Index 0 is the length, so this alters the first letter. A difference in case alone must make
    // the specifications unequal.
    same.name[1] = 'm';
    EXPECT_EQ(RKFLSpecsEqual(&spec, &same), 0);
    // Malformed specifications answer 0 and do not throw, unlike bad name tokens. Here the second
    // number lacks its parentheses; in the next check the name has 64 characters, which is too
    // long.
    EXPECT_EQ(RKDecodeFLSpecToken("(-2)17 name", &spec), 0);
    EXPECT_EQ(RKDecodeFLSpecToken(("(-2)(17)" + std::string(64, 'n')).c_str(), &spec), 0);
    // 65537 is 65536 + 1, so the low 16 bits leave 1. The token is still accepted.
    EXPECT_EQ(RKDecodeFLSpecToken("(65537)(17)x", &spec), 1);
    EXPECT_EQ(spec.vRefNum, 1); // narrowed to 16 bits
}

TEST_F(coreFileUtilities, DisplayText)
{
    struct Size {
        double bytes;
        const char* text;
    };
    // The index after # tells which unit was chosen. 1048064 is 1023.5 * 1024 and already counts
    // as 1 of the next unit, and 1572864 is 1.5 * 1048576 and rounds up to 2. From 1073741824 on,
    // two decimals are kept. Zero has a blank before the unit, the other values have none.
    const Size sizes[] = {
        {0, "0 generalStrings#2"},           {1, "1generalStrings#2"},
        {1048064, "1generalStrings#1"},      {1572864, "2generalStrings#1"},
        {1073741824, "1.00generalStrings#0"}, {5.5 * 1073741824.0, "5.50generalStrings#0"},
    };
    for (const Size& s : sizes) {
        char text[64];
        RKFormatByteSize(text, s.bytes);
        EXPECT_STREQ(text, s.text) << s.bytes;
    }

    struct Escape {
        std::string text;
        int32_t capacity;
        std::string escaped;
    };
    // The capacity includes the terminator. The first text has 4 bytes; escaping the CR adds one
    // and needs 6 bytes in all, and escaping \x01 adds two more and needs 8. A capacity of 7
    // therefore allows only the first. Bytes above 0x7F are escaped one at a time, so one UTF-8
    // character can turn into two escapes.
    const Escape escapes[] = {
        {"a\rb\x01", 64, "a\\rb\\01"},
        {"a\rb\x01", 5, "a\rb\x01"},        // length + 1: unchanged
        {"a\rb\x01", 7, "a\\rb\x01"},       // room for the first escape only
        {"line\n\xC3\xA9", 64, "line\\n\\C3\\A9"},
    };
    for (const Escape& e : escapes) {
        // The array is zeroed because memcpy brings no terminator along.
        char text[64] = {};
        std::memcpy(text, e.text.data(), e.text.size());
        RKEscapeControlCharacters(text, e.capacity);
        EXPECT_EQ(std::string(text), e.escaped) << e.capacity;
    }
    char code[16];
    RKFourCharCodeToEscapedText(FourCC("dvc!"), code, sizeof code);
    EXPECT_STREQ(code, "dvc!");
    // The bytes are 41 00 01 42. The zero in the middle must be escaped like other control
    // characters and must not end the text early.
    RKFourCharCodeToEscapedText(0x41000142, code, sizeof code);
    EXPECT_STREQ(code, "A\\00\\01B");

    struct Thousands {
        uint32_t value;
        const char* text;
    };
    for (const Thousands& t : {Thousands{0, "0"}, Thousands{999, "999"}, Thousands{1000, "1,000"},
                               Thousands{1234567, "1,234,567"}, Thousands{4294967295u, "4,294,967,295"}}) {
        // The largest value takes 13 characters with its commas, so 16 bytes hold it and the
        // terminator.
        char text[16];
        RKFormatWithThousands(text, t.value);
        EXPECT_STREQ(text, t.text);
    }

    // Three dots go and the length byte drops from 7 to 4. A name made of dots alone ends up with
    // length 0.
    unsigned char dotted[] = "\x07...abcd";
    RKStripLeadingDots(dotted);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dotted + 1), dotted[0]), "abcd");
    unsigned char dots[] = "\x02..";
    RKStripLeadingDots(dots);
    EXPECT_EQ(dots[0], 0);

    char safe[40];
    // With a size of 0 the result stops at 31 characters: 5 for "Disk_", 7 for "Folder_" and 19
    // for the rest. Colons turn into underscores.
    RKCopySafeFileName(safe, "Disk:Folder:Very long file name that goes on", 0);
    EXPECT_STREQ(safe, "Disk_Folder_Very long file name");
    RKCopySafeFileName(safe, "a:b", 10);
    EXPECT_STREQ(safe, "a_b");
    char padded[16] = "abc";
    EXPECT_EQ(RKPadWithBlanks(padded, 6), 6);
    EXPECT_STREQ(padded, "abc   ");
    // The answer is the width asked for, not the length of the text: a width below the current
    // length returns 2 and cuts nothing.
    EXPECT_EQ(RKPadWithBlanks(padded, 2), 2);
    EXPECT_STREQ(padded, "abc   ");
}

TEST_F(coreFileUtilities, FilesInTheTrash)
{
    const char* kept = std::getenv("XDG_DATA_HOME");
    // The value is copied because the pointer from getenv may no longer be good after setenv.
    // Later the pointer is only compared with null, to tell an unset variable from an empty one.
    const std::string previous = kept ? kept : "";
    // The Trash is found below this folder, so pointing it into the temporary folder keeps the
    // test away from the user's own Trash.
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ASSERT_TRUE(WriteFileText(folder / "gone.dv", "x"));
    ASSERT_TRUE(WriteFileText(folder / "kept.dv", "x"));
    FLRef gone = refFor(folder / "gone.dv");
    FLRef stays = refFor(folder / "kept.dv");
    EXPECT_EQ(RKIsFileInTrash(&gone), 0); // no Trash yet
    FLRef trashed{};
    ASSERT_EQ(FLMoveObjectToTrash(&gone, &trashed), noErr);
    EXPECT_EQ(RKIsFileInTrash(&trashed), 1);
    EXPECT_EQ(RKIsFileInTrash(&stays), 0);
    // A project package's file in the Trash lies below the Trash's item.
    std::filesystem::create_directories(folder / "data/Trash/files/Old.TorvelProject");
    ASSERT_TRUE(WriteFileText(folder / "data/Trash/files/Old.TorvelProject/Old.TorvelProj", "x"));
    FLRef inPackage = refFor(folder / "data/Trash/files/Old.TorvelProject/Old.TorvelProj");
    // The parent of this file is the package and not the Trash folder, so comparing the direct
    // parent alone would give the wrong answer.
    EXPECT_EQ(RKIsFileInTrash(&inPackage), 1);
    if (kept)
        setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST_F(coreFileUtilities, SaveDialogRepliesBecomeFilesAndFolders)
{
    ASSERT_TRUE(WriteFileText(folder / "movie.mov", "old"));
    NavReplyRecord reply{};
    reply.validRecord = true;
    reply.selectionType = typeFLRef;
    // The selection is the folder that will hold the new item; the item's own name comes
    // separately in saveFileName.
    reply.selection = refFor(folder.path());
    FLSpec spec{};
    // Leading dots are dropped, since a name that starts with one would make a hidden file.
    std::strcpy(reply.saveFileName, "..hidden name.mov");
    EXPECT_EQ(RKCreateFileFromNavReply(&spec, &reply, true, false), 1);
    EXPECT_EQ(specName(spec), "hidden name.mov");
    EXPECT_TRUE(std::filesystem::exists(folder / "hidden name.mov"));

    std::strcpy(reply.saveFileName, "movie.mov");
    EXPECT_EQ(RKCreateFileFromNavReply(&spec, &reply, true, false), 0); // exists, not replacing
    reply.replacing = true;
    // With replacing set, the existing file is emptied: its 3 bytes of old content must be gone,
    // although the helper writes nothing new.
    EXPECT_EQ(RKCreateFileFromNavReply(&spec, &reply, true, false), 1);
    EXPECT_EQ(std::filesystem::file_size(folder / "movie.mov"), 0u);

    std::strcpy(reply.saveFileName, "Export");
    // The two flags ask for a file or for a folder. With both false, as in the next call, nothing
    // is created and the specification describes the selected folder itself.
    EXPECT_EQ(RKCreateFileFromNavReply(&spec, &reply, false, true), 1);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "Export"));
    EXPECT_EQ(RKCreateFileFromNavReply(&spec, &reply, false, false), 1);
    EXPECT_EQ(specName(spec), std::filesystem::path(folder.path()).filename().string());
    // A selection of another type than typeFLRef cannot be read as a reference, so the answer is
    // 0.
    reply.selectionType = FourCC("alis");
    EXPECT_EQ(RKCreateFileFromNavReply(&spec, &reply, true, false), 0);
    // The refusals above are reported by the return value alone, without an alert to the user.
    EXPECT_TRUE(shell.alertKeys.empty());
}

TEST_F(coreFileUtilities, FoldersVolumesAndTheCatalog)
{
    LMRef<LMURL> url = LMURL::fileURLWithPath(folder / "made/for/us");
    int16_t volume = 0;
    int32_t directory = 0;
    // No URL is not an error: the call succeeds and the directory stays 0.
    ASSERT_EQ(RKGetURLVolumeAndDirID(nullptr, &volume, &directory), noErr);
    EXPECT_EQ(directory, 0);
    // Only the last folder, "us", is still missing, and the next call has to create it.
    std::filesystem::create_directories(folder / "made/for");
    ASSERT_EQ(RKGetURLVolumeAndDirID(url.get(), &volume, &directory), noErr);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "made/for/us"));
    FLRef made = refFor(folder / "made/for/us");
    FLCatalogInfo info{};
    ASSERT_EQ(FLGetCatalogInfo(&made, kFLCatInfoNodeID | kFLCatInfoVolume | kFLCatInfoParentDirID, &info, nullptr,
                               nullptr, nullptr),
              noErr);
    EXPECT_EQ(directory, info.nodeID);
    EXPECT_EQ(volume, info.volume);
    int16_t sameVolume = 0;
    int32_t sameDirectory = 0;
    // The path, and the parent URL with a subfolder name, must lead to the same identifier as the
    // full URL did.
    EXPECT_EQ(RKGetPathVolumeAndDirID((folder / "made/for/us").c_str(), &sameVolume, &sameDirectory), noErr);
    EXPECT_EQ(sameDirectory, directory);
    LMRef<LMURL> parent = LMURL::fileURLWithPath(folder / "made/for");
    EXPECT_EQ(RKGetSubfolderVolumeAndDirID(parent.get(), "us", &sameVolume, &sameDirectory), noErr);
    EXPECT_EQ(sameDirectory, directory);

    // Catalog lookups by folder identifier and name.
    ASSERT_TRUE(WriteFileText(folder / "made/for/us/clip.dv", "x"));
    const unsigned char clipName[] = "\x07" "clip.dv";
    int32_t parentID = 0;
    // With a name, the parent is the directory passed in. With a null name the question is about
    // that directory itself, so the answer is one level higher.
    EXPECT_EQ(RKGetParentID(volume, directory, clipName, &parentID), noErr);
    EXPECT_EQ(parentID, directory);
    EXPECT_EQ(RKGetParentID(volume, directory, nullptr, &parentID), noErr);
    EXPECT_EQ(parentID, info.parentDirID);
    int32_t itemID = 0;
    bool isFolder = true;
    // For a file the identifier returned is that of the folder containing it; for a folder it is
    // the folder's own. isFolder starts as true so that the first check proves it was written.
    EXPECT_EQ(RKGetCatalogItemID(volume, directory, clipName, &itemID, &isFolder), noErr);
    EXPECT_FALSE(isFolder);
    EXPECT_EQ(itemID, directory);
    EXPECT_EQ(RKGetCatalogItemID(volume, directory, nullptr, &itemID, &isFolder), noErr);
    EXPECT_TRUE(isFolder);
    EXPECT_EQ(itemID, directory);

    // Desk flags and the custom icon flag.
    EXPECT_EQ(RKChangeDeskFlags(volume, directory, clipName, true, kIsInvisible | kNameLocked), noErr);
    EXPECT_EQ(RKChangeDeskFlags(volume, directory, clipName, false, kNameLocked), noErr);
    FLRef clip = refFor(folder / "made/for/us/clip.dv");
    ASSERT_EQ(FLGetCatalogInfo(&clip, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.deskInfo.file.deskFlags, kIsInvisible);
    FLSpec usSpec{};
    ASSERT_EQ(FLGetCatalogInfo(&made, kFLCatInfoNone, nullptr, nullptr, &usSpec, nullptr), noErr);
    EXPECT_EQ(RKSetFolderCustomIconFlag(&usSpec), noErr);
    ASSERT_EQ(FLGetCatalogInfo(&made, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.deskInfo.folder.deskFlags & kHasCustomIcon, kHasCustomIcon);

    // URLs of specifications and of folders by identifier.
    FLSpec clipSpec{};
    ASSERT_EQ(FLGetCatalogInfo(&clip, kFLCatInfoNone, nullptr, nullptr, &clipSpec, nullptr), noErr);
    URLRef clipURL = RKCreateURLFromFLSpec(&clipSpec);
    ASSERT_NE(clipURL, nullptr);
    EXPECT_EQ(clipURL->path()->utf8(), folder / "made/for/us/clip.dv");
    // Takes the address of the variable, so that it can be set to null once the reference is
    // released.
    RKReleaseAndClear(reinterpret_cast<LMObject**>(&clipURL));
    EXPECT_EQ(clipURL, nullptr);
    // With an empty name, the volume and the directory identifier alone stand for the folder, and
    // the URL is that of the directory itself.
    FLSpec location{volume, directory, {}};
    URLRef folderURL = nullptr;
    EXPECT_EQ(RKCreateURLForDirectory(&folderURL, &location), noErr);
    ASSERT_NE(folderURL, nullptr);
    EXPECT_EQ(folderURL->path()->utf8(), folder / "made/for/us");
    // The URL was handed over to the caller, who has to release it.
    folderURL->release();

    // Renamed and moved in one.
    FLSpec parentSpec{};
    FLRef forRef = refFor(folder / "made/for");
    ASSERT_EQ(FLGetCatalogInfo(&forRef, kFLCatInfoNone, nullptr, nullptr, &parentSpec, nullptr), noErr);
    const unsigned char newName[] = "\x08" "renamed!";
    // parentSpec describes the destination folder itself. On success clipSpec is updated, so it
    // names the file under its new name and can go on being used.
    EXPECT_EQ(RKRenameAndMove(&clipSpec, &parentSpec, newName), noErr);
    EXPECT_TRUE(std::filesystem::exists(folder / "made/for/renamed!"));
    EXPECT_EQ(specName(clipSpec), "renamed!");

    // Volumes by reference and by name.
    RKVolumeParameters parameters{};
    ASSERT_EQ(RKGetVolumeInfo(nullptr, volume, &parameters), noErr);
    EXPECT_EQ(parameters.volume, volume);
    EXPECT_GT(parameters.info.totalBytes, 0u);
    RKVolumeParameters byName{};
    // The name found by reference number is used for a lookup with number 0. The check below
    // compares the two lookups by name with each other, not with the volume of the test folder.
    EXPECT_EQ(RKGetVolumeInfo(parameters.name, 0, &byName), noErr);
    int16_t real = 0;
    EXPECT_EQ(RKGetVolumeRefNum(parameters.name, 0, &real), noErr);
    EXPECT_EQ(real, byName.volume);
    const unsigned char noSuchVolume[] = "\x0cNo Such Disk";
    EXPECT_NE(RKGetVolumeInfo(noSuchVolume, 0, &byName), noErr);
    // The output record is required, even when the volume itself is valid.
    EXPECT_EQ(RKGetVolumeInfo(nullptr, volume, nullptr), paramErr);

    // Folders found by type.
    URLRef temporary = nullptr;
    ASSERT_EQ(RKGetFolderURL(kTemporaryFolderType, "Sub", &temporary), noErr);
    EXPECT_EQ(temporary->lastPathComponent(), "Sub");
    temporary->release();
}

// A dialog's control entry, recorded.
struct DialogLog {
    std::vector<std::string> locations;
};

OSErr recordLocation(NavDialogRef dialog, int32_t selector, void* parameters)
{
    // The dialog handle is really the address of a DialogLog, cast by the test below; no real
    // dialog exists. Only successful requests are logged, so the number of entries tells how many
    // locations were set.
    auto* log = reinterpret_cast<DialogLog*>(dialog);
    if (selector != kNavCtlSetLocation)
        return paramErr;
    const auto* location = static_cast<const NavLocation*>(parameters);
    char path[1024];
    if (FLRefMakePath(&location->folder, reinterpret_cast<uint8_t*>(path), sizeof path) != noErr)
        return fnfErr;
    log->locations.push_back(path);
    return noErr;
}

TEST_F(coreFileUtilities, DialogsStartAtALocation)
{
    DialogLog log;
    NavCallbackRecord callback{reinterpret_cast<NavDialogRef>(&log), recordLocation};
    FLRef here = refFor(folder.path());
    EXPECT_EQ(RKNavSetLocation(&callback, &here), noErr);
    // Detached from its LMRef because the call takes the address of the pointer and may release
    // the URL and clear it. While the pointer is still set, releasing it is up to the test.
    URLRef url = LMURL::fileURLWithPath(folder.path()).detach();
    RKNavStartAtLocation(1, &callback, &url, kTemporaryFolderType, nullptr); // not the start message
    RKNavStartAtLocation(kNavCBStart, &callback, &url, kTemporaryFolderType, nullptr);
    // The direct call and the start message add one entry each; the message with selector 1 adds
    // none.
    ASSERT_EQ(log.locations.size(), 2u);
    EXPECT_EQ(log.locations[1], folder.path());
    url->release();
    // A URL that leads nowhere is dropped for the folder of that type.
    URLRef missing = LMURL::fileURLWithPath(folder / "no/such").detach();
    RKNavStartAtLocation(kNavCBStart, &callback, &missing, kTemporaryFolderType, nullptr);
    EXPECT_EQ(missing, nullptr);
    // The third entry shows that a location was still set after the URL was dropped.
    ASSERT_EQ(log.locations.size(), 3u);
}

TEST_F(coreFileUtilities, CodeFromTheSystemAndFromBundles)
{
    EXPECT_NE(RKLoadSystemFrameworkFunction("System.framework", "getrlimit", nullptr), nullptr);
    EXPECT_EQ(RKLoadSystemFrameworkFunction("System.framework", "", nullptr), nullptr);
    EXPECT_EQ(RKLoadSystemFrameworkFunction("Missing.framework", "getrlimit", nullptr), nullptr);
    // A folder as the last argument replaces the default place to search, and this one holds no
    // such framework.
    EXPECT_EQ(RKLoadSystemFrameworkFunction("System.framework", "getrlimit", folder.path().c_str()), nullptr);
    EXPECT_EQ(RKGetBundleFunction(nullptr, "getrlimit"), nullptr);
    int64_t current = 0;
    int64_t maximum = 0;
    ASSERT_EQ(RKGetOpenFileLimits(&current, &maximum), 0);
    rlimit limits{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
    // The first value is the soft limit, the one that getrlimit reports as rlim_cur.
    EXPECT_EQ(current, static_cast<int64_t>(limits.rlim_cur));
}

// In a child process, with a soft limit just above the files open now:
// fills the table, then opens one more with the retry.
int openWithRetryAtALowLimit(const std::string& path, bool canRaise)
{
    // New descriptors are taken from the lowest free one.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    // The limit is one more than the highest descriptor number allowed. If the lowest free number
    // is 5, a limit of 8 leaves 5, 6 and 7 to use, provided they are free.
    const int64_t open = lowestFree;
    rlimit limits{};
    getrlimit(RLIMIT_NOFILE, &limits);
    limits.rlim_cur = static_cast<rlim_t>(open + 3);
    // Lowering the hard limit too leaves no room to raise the soft one. An unprivileged process
    // cannot undo this, one more reason to do it in a child.
    if (!canRaise)
        limits.rlim_max = limits.rlim_cur;
    if (setrlimit(RLIMIT_NOFILE, &limits) != 0)
        return 10;
    FLRef file = refFor(path);
    // One open and close first: the sanitizers' checks of the toolbox's
    // fork records need descriptors of their own the first time only.
    FLIORefNum warm = 0;
    if (FLOpenFork(&file, 0, nullptr, fsRdPerm, &warm) != noErr || FLCloseFork(warm) != noErr)
        return 14;
    int16_t warmRetry = 0;
    if (RKOpenDataForkWithRetry(&file, fsRdPerm, &warmRetry) != noErr || FLCloseFork(warmRetry) != noErr ||
        RKGetOpenFileLimits(nullptr, nullptr) != 0)
        return 15;
    // Every descriptor the limit allows is taken.
    int taken = 0;
    // Opens until the system refuses. The count guards against a limit that did not take effect,
    // which would keep the loop running far longer.
    while (::open("/dev/null", O_RDONLY) != -1)
        if (++taken > 100)
            return 11;
    int16_t retried = 0;
    // The first attempt inside must fail, as no descriptor is left. If the limit can be raised, it
    // grows by 10, in the example from 8 to 18, and the second attempt succeeds; this needs a hard
    // limit of at least open + 13. Otherwise tmfoErr comes back and the soft limit is unchanged.
    const OSErr status = RKOpenDataForkWithRetry(&file, fsRdPerm, &retried);
    int64_t soft = 0;
    RKGetOpenFileLimits(&soft, nullptr);
    if (canRaise)
        return status == noErr && retried > 0 && soft == open + 13 ? 0 : 12;
    return status == tmfoErr && soft == open + 3 ? 0 : 13;
}

TEST_F(coreFileUtilities, OpeningPastTheOpenFileLimitRaisesIt)
{
    ASSERT_TRUE(WriteFileText(folder / "media.dv", "frames"));
    for (bool canRaise : {true, false}) {
        SCOPED_TRACE(canRaise ? "the limit can grow" : "the limit is the hard limit");
        // Each case gets its own child, so the lowered limit and the used-up descriptors vanish
        // with it. Test failures recorded in the child would not reach the parent, which is why
        // the result travels as an exit code. The child leaves through _exit, so the fixture's
        // destructor does not run there and remove the folder the parent still uses.
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0)
            ::_exit(openWithRetryAtALowLimit(folder / "media.dv", canRaise));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit code, so this is checked first. After that, a code
        // from 10 to 15 tells which step failed.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
