/*
 * Runs the file bridge against real temporary folders and reads the results back from disk. Paths
 * turn into FLRef or FLSpec values through refFor and specFor, pass through a KX call, and are
 * then checked by folder listing, file text or extended attribute. Both fixtures build on CoreTest
 * and own a folder; the media one also makes it the shell's media folder and resets the name
 * counter, so numbering starts afresh in its tests. The frame movie test installs a recording
 * media layer and has to put the fixture's own back before it ends.
 */
#include "CoreServiceDoubles.h"

#include "core/KXFileBridge.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMURL.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using coretest::CoreTest;
using coretest::refFor;
using torvel::testsupport::ReadFileText;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileText;

// Asks for no catalog fields, only the spec. The lookup has to succeed, so the path must already
// exist; a destination still to be created needs FLMakeFLSpec instead, as in the replace test.
FLSpec specFor(const std::string& path)
{
    FLRef ref = refFor(path);
    FLSpec spec{};
    EXPECT_EQ(FLGetCatalogInfo(&ref, kFLCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    return spec;
}

// The name is built from the stored length, not by searching for a terminator.
std::string nameOf(const FLRef& ref)
{
    FLName name{};
    EXPECT_EQ(KXGetFLRefName(&ref, &name), noErr);
    return std::string(name.text, name.length);
}

// Reads the attribute through an outside tool, so the check does not rest on the bridge's own
// reading code. With --only-values the output is the bare value and can be compared directly, as
// with "MooV".
std::string attribute(const std::string& path, const char* name)
{
    const auto result = RunTool({"getfattr", "--only-values", "-n", name, path});
    EXPECT_TRUE(result.started) << "getfattr is missing";
    return result.out;
}

class coreMediaFiles : public CoreTest {
protected:
    TempFolder folder{"media-files"};

    void SetUp() override
    {
        // The base set-up runs first, so nothing it does to the shell can undo the folder set
        // next.
        CoreTest::SetUp();
        shell.mediaFolder = folder.path();
        // The counter is no member of the fixture, so without this a test could go on from numbers
        // used by an earlier one.
        KXResetMediaFileCounter();
    }

    // The name of the file made for the name (none: NULL).
    std::string create(const std::string* name, OSType type = FourCC("MooV"), OSType creator = FourCC("MVPL"))
    {
        FLRef ref{};
        FLSpec spec{};
        // A null pointer passes NULL, while an empty string passes a real but empty LMString; both
        // cases are tested. The LMRef keeps the string alive during the call, which gets only the
        // bare pointer.
        LMRef<LMString> text = name ? LMString::string(*name) : nullptr;
        // The bridge takes the creator before the type, the reverse of this helper's own order.
        // Both are OSType, so the compiler would not notice a swap.
        const OSErr status = KXCreateProjectMediaFile(text.get(), &ref, &spec, creator, type);
        EXPECT_EQ(status, noErr) << (name ? *name : "(no name)");
        return status == noErr ? nameOf(ref) : std::string();
    }

    // Lets tests pass string literals. Taking the address selects the pointer overload, so this
    // does not call itself.
    std::string create(const std::string& name, OSType type = FourCC("MooV"), OSType creator = FourCC("MVPL"))
    {
        return create(&name, type, creator);
    }
};

TEST_F(coreMediaFiles, NumberedNamesGoOnCountingAfterAReset)
{
    EXPECT_EQ(create("Clip"), "Clip 01.mov");
    EXPECT_EQ(create("Clip"), "Clip 02.mov");
    // The cast selects the pointer overload. With no name given, the base name "Clip" is used and
    // the count goes on to 03.
    EXPECT_EQ(create(static_cast<const std::string*>(nullptr)), "Clip 03.mov");
    KXResetMediaFileCounter();
    // The reset starts the count over, but 01 to 03 are still on disk, so the next free name is
    // 04. A reset must never lead to an existing file being reused.
    EXPECT_EQ(create("Clip"), "Clip 04.mov");
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"Clip 01.mov", "Clip 02.mov", "Clip 03.mov", "Clip 04.mov"}));
    // The type and creator are the file's own, as other tools see them.
    EXPECT_EQ(attribute(folder / "Clip 01.mov", "user.torvel.type"), "MooV");
    EXPECT_EQ(attribute(folder / "Clip 01.mov", "user.torvel.creator"), "MVPL");
    struct stat st {};
    ASSERT_EQ(::stat((folder / "Clip 01.mov").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(coreMediaFiles, TheHundredthNameHasThreeDigits)
{
    // The files are written directly, so the counter has not seen them; only looking at the disk
    // can show that 01 to 99 are taken.
    for (int n = 1; n <= 99; ++n) {
        char name[32];
        // Two digits are a minimum width: 1 gives "01", 99 stays "99", and 100 simply grows to
        // three digits.
        std::snprintf(name, sizeof name, "Clip %02d.mov", n);
        ASSERT_TRUE(WriteFileText(folder / name, ""));
    }
    EXPECT_EQ(create("Clip"), "Clip 100.mov");
}

TEST_F(coreMediaFiles, ExtensionsByTypeAndNamesThatKeepTheirNumber)
{
    struct Case {
        const char* name;
        OSType type;
        const char* made;
    };
    // The cases share one folder, so their order matters: the second "Take 07" is numbered only
    // because the first took the name. A known extension gives way to the one for the type, so
    // "Song.mp3" as AIFF becomes "Song 01.aiff". A name ending in a number keeps it, even a single
    // digit as in "Shot 5", but "00" does not count as one and gets 01 added.
    const Case cases[] = {
        {"Capture", FourCC("dvc!"), "Capture 01.dv"},
        {"Song.mp3", FourCC("AIFF"), "Song 01.aiff"},
        {"Bought", FourCC("m4p "), "Bought 01.m4p"},
        {"Title", FourCC("TLFX"), "Title 01.mov"},
        {"Take 07", FourCC("MooV"), "Take 07.mov"},
        {"Take 07", FourCC("MooV"), "Take 07 01.mov"}, // taken now: numbered
        {"Scene 00", FourCC("MooV"), "Scene 00 01.mov"},
        {"Shot 5", FourCC("dvc!"), "Shot 5.dv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create(c.name, c.type, FourCC("Qlmk")), c.made);
    }
    EXPECT_EQ(attribute(folder / "Capture 01.dv", "user.torvel.type"), "dvc!");
    EXPECT_EQ(attribute(folder / "Capture 01.dv", "user.torvel.creator"), "Qlmk");
}

TEST_F(coreMediaFiles, NamesFromOutsideStayOnePlainNameInTheMediaFolder)
{
    struct Case {
        // A std::string, not a char pointer, so that a case can hold a NUL byte. Its length of 8
        // is 3 + 1 + 4; without it the text would end at "nul".
        std::string name;
        const char* made;
    };
    // Slashes become dashes, leading dots go and the extension is replaced: "../../escape.mov"
    // turns into "..-..-escape.mov", then "-..-escape.mov", then "-..-escape 01.mov". If nothing
    // remains, as with "..." or an empty name, "Clip" is used, and those two cases share its
    // numbering.
    const Case cases[] = {
        {"../../escape.mov", "-..-escape 01.mov"},
        {".hidden", "hidden 01.mov"},
        {"...", "Clip 01.mov"},
        {"", "Clip 02.mov"},
        {"AC/DC Live", "AC-DC Live 01.mov"},
        {std::string("nul\0byte", 8), "nulbyte 01.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create(c.name), c.made);
    }
    TempFolder outside("outside");
    EXPECT_TRUE(outside.list().empty());
}

TEST_F(coreMediaFiles, LongNamesFitAFileName)
{
    // The limit of 255 counts bytes, not characters. 200 letters and the 7 bytes of " 01.mov" make
    // 207 and would fit, but 120 wide characters take 360 bytes and must be shortened.
    std::string latin(200, 'a');
    std::string wide;
    for (int i = 0; i < 120; ++i)
        wide += "\xE6\x98\xA0"; // three bytes each
    const std::string madeLatin = create(latin);
    const std::string madeWide = create(wide);
    EXPECT_LE(madeLatin.size(), 255u);
    EXPECT_LE(madeWide.size(), 255u);
    // Any shortening has to come out of the base name, since number and extension must survive
    // whole.
    EXPECT_EQ(madeLatin.substr(madeLatin.size() - 7), " 01.mov");
    EXPECT_EQ(madeWide.substr(madeWide.size() - 7), " 01.mov");
    // With 7 bytes for the ending, 248 are left, which is 82 characters of three bytes and 2 bytes
    // over. A cut at a plain byte count would split a character.
    EXPECT_TRUE(LMString::isValidUTF8(madeWide));
}

TEST_F(coreMediaFiles, UniqueMediaFilesBesideAGivenFileAndTheirFailures)
{
    TempFolder elsewhere("elsewhere");
    FLRef ref{};
    FLSpec spec{};
    // Receives a string that the caller owns and must release. Callers that do not want it pass
    // null, as the later calls do.
    LMString* path = nullptr;
    LMRef<LMURL> url = LMURL::fileURLWithPath(elsewhere / "export.mov");
    EXPECT_EQ(KXCreateUniqueMediaFile(&ref, &spec, url.get(), false, false, FourCC("MVPL"), FourCC("MooV"), &path),
              noErr);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->utf8(), elsewhere / "export.mov");
    KXReleaseObject(path);
    // Without the unique flag an existing name is refused.
    EXPECT_EQ(KXCreateUniqueMediaFile(&ref, &spec, url.get(), false, false, 0, 0, nullptr), dupFNErr);
    EXPECT_EQ(KXCreateUniqueMediaFile(&ref, &spec, nullptr, true, true, 0, 0, nullptr), coreFoundationUnknownErr);
    // The parent folder "no" does not exist. It is not created on the way; the call fails instead.
    LMRef<LMURL> missingFolder = LMURL::fileURLWithPath(elsewhere / "no/such.mov");
    EXPECT_EQ(KXCreateUniqueMediaFile(&ref, &spec, missingFolder.get(), true, false, 0, 0, nullptr),
              coreFoundationUnknownErr);
    // Without a media folder there is nowhere to put a project file, so even the default name
    // fails.
    shell.mediaFolder.clear();
    EXPECT_EQ(KXCreateProjectMediaFile(nullptr, &ref, &spec, 0, 0), coreFoundationUnknownErr);
}

TEST_F(coreMediaFiles, MovieFileTypeFollowsTheFormat)
{
    struct Case {
        uint8_t format;
        OSType creator;
        OSType type;
    };
    const Case cases[] = {{1, FourCC("Qlmk"), FourCC("dvc!")}, {6, FourCC("Qlmk"), FourCC("dvc!")},
                          {3, FourCC("MVPL"), FourCC("MooV")}, {7, FourCC("MVPL"), FourCC("MooV")}};
    for (const Case& c : cases) {
        // The call takes no format argument; it learns the format from the media layer, so the
        // case is set there.
        media.formatId = c.format;
        // Zeroed for each case, so a value left from the one before cannot pass the check.
        OSType creator = 0;
        OSType type = 0;
        EXPECT_EQ(KXGetMovieFileTypeAndCreator(&creator, &type), noErr);
        EXPECT_EQ(creator, c.creator);
        EXPECT_EQ(type, c.type);
    }
}

class coreFileBridge : public CoreTest {
protected:
    TempFolder folder{"file-bridge"};
};

TEST_F(coreFileBridge, ReferencesNamesLocksAndForks)
{
    ASSERT_TRUE(WriteFileText(folder / "clip.dv", "0123456789"));
    FLRef clip = refFor(folder / "clip.dv");
    EXPECT_TRUE(KXFLRefExists(&clip));
    EXPECT_EQ(nameOf(clip), "clip.dv");
    EXPECT_EQ(KXGetFLRefName(&clip, nullptr), paramErr);
    FLSpec spec{};
    EXPECT_EQ(KXFLRefToFLSpec(&clip, &spec), noErr);
    // The spec holds a counted string: the first byte is the length, here 7, and the text follows
    // it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]), "clip.dv");
    EXPECT_EQ(KXCheckFileLocked(&clip), noErr);
    // Taking away write permission is what makes the file count as locked.
    ASSERT_EQ(::chmod((folder / "clip.dv").c_str(), 0400), 0);
    EXPECT_EQ(KXCheckFileLocked(&clip), fLckdErr);
    ASSERT_EQ(::chmod((folder / "clip.dv").c_str(), 0600), 0);

    // An arbitrary start value, to show that a failed query leaves the caller's variable alone.
    int64_t position = 77;
    EXPECT_EQ(KXGetForkPosition(-1, &position), -1);
    EXPECT_EQ(position, 77);
    EXPECT_EQ(KXSetForkPosition(-1, fsFromStart, 0), -1);
    EXPECT_EQ(KXGetForkSize(1, nullptr), paramErr);
    FLIORefNum fork = 0;
    ASSERT_EQ(FLOpenFork(&clip, 0, nullptr, fsRdPerm, &fork), noErr);
    EXPECT_EQ(KXSetForkPosition(fork, fsFromStart, 4), noErr);
    EXPECT_EQ(KXGetForkPosition(fork, &position), noErr);
    EXPECT_EQ(position, 4);
    int64_t size = 0;
    EXPECT_EQ(KXGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 10);
    FLCloseFork(fork);

    ASSERT_EQ(::unlink((folder / "clip.dv").c_str()), 0);
    // The reference is the one made while the file existed, so existence must be looked up on each
    // call and not remembered.
    EXPECT_FALSE(KXFLRefExists(&clip));
}

TEST_F(coreFileBridge, FolderDeskWordsChangeOnlyFolders)
{
    ASSERT_TRUE(WriteFileText(folder / "file", "x"));
    FLRef self = refFor(folder.path());
    FLRef file = refFor(folder / "file");
    KXSetFolderDeskWords(&self, 0x00200030, 0x00100005);
    KXSetFolderDeskWords(&self, 0, 0); // zero words are left alone
    KXSetFolderDeskWords(&file, 0x11111111, 0x22222222);
    FLCatalogInfo info{};
    ASSERT_EQ(FLGetCatalogInfo(&self, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr), noErr);
    uint32_t words[2];
    std::memcpy(words, info.deskInfo.bytes, sizeof words);
    // The words land in the reverse of the argument order: the last argument fills the first four
    // bytes of the desk info, the middle one the next four.
    EXPECT_EQ(words[0], 0x00100005u);
    EXPECT_EQ(words[1], 0x00200030u);
    ASSERT_EQ(FLGetCatalogInfo(&file, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr), noErr);
    std::memcpy(words, info.deskInfo.bytes, sizeof words);
    EXPECT_NE(words[0], 0x22222222u);
}

TEST_F(coreFileBridge, ListingAFolderInBatches)
{
    FLRef self = refFor(folder.path());
    Handle items = nullptr;
    // The start values of count and changed are ones the call should not return, so an output it
    // failed to write would show.
    int32_t count = -1;
    uint8_t changed = 9;
    ASSERT_EQ(KXListFolderItems(&self, &items, &count, &changed), noErr);
    // An empty folder still yields a handle, of size 0, which the caller has to dispose of like
    // any other.
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(GetHandleSize(items), 0);
    DisposeHandle(items);

    // 23 is prime, so unless a batch holds exactly 1 or 23 items, the last one is only partly
    // filled. The handle must then be sized to the items found, not to whole batches.
    for (int i = 0; i < 23; ++i)
        ASSERT_TRUE(WriteFileText(folder / ("f" + std::to_string(i)), ""));
    ASSERT_EQ(KXListFolderItems(&self, &items, &count, &changed), noErr);
    EXPECT_EQ(count, 23);
    EXPECT_EQ(GetHandleSize(items), static_cast<Size>(23 * sizeof(FLRef)));
    const FLRef first = reinterpret_cast<const FLRef*>(*items)[0];
    // Only the first letter is checked, because the order of the listing is not fixed.
    EXPECT_EQ(nameOf(first).front(), 'f');
    DisposeHandle(items);

    FLRef file = refFor(folder / "f0");
    EXPECT_NE(KXListFolderItems(&file, &items, &count, &changed), noErr);
    // The variable still held the handle disposed of above, so null proves that a failing call
    // clears its output and leaves no stale handle to dispose of twice.
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(KXListFolderItems(&self, nullptr, &count, &changed), paramErr);
}

TEST_F(coreFileBridge, ReplacingByCopyOrMove)
{
    struct Case {
        bool copy;
        bool destinationExists;
    };
    const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.copy ? "copy" : "move") << (c.destinationExists ? " over" : " new"));
        TempFolder work("replace");
        std::filesystem::create_directories(work / "in");
        ASSERT_TRUE(WriteFileText(work / "in/new.mov", "new content"));
        // The resource fork lies beside the file under a dot, the file's name and a suffix. It has
        // to travel with the file and take on the new name, or the fork would be lost from
        // project.mov.
        ASSERT_TRUE(WriteFileText(work / "in/.new.mov.torvel-rsrc", "new fork"));
        if (c.destinationExists) {
            ASSERT_TRUE(WriteFileText(work / "project.mov", "old content"));
        }
        FLSpec source = specFor(work / "in/new.mov");
        FLSpec destination{};
        FLRef workRef = refFor(work.path());
        // A counted name: 0x0b is 11, the length of "project.mov". The escape ends at "p", which
        // is no hex digit.
        const unsigned char name[] = "\x0bproject.mov";
        FLCatalogInfo folderInfo{};
        ASSERT_EQ(FLGetCatalogInfo(&workRef, kFLCatInfoNodeID | kFLCatInfoVolume, &folderInfo, nullptr, nullptr,
                                   nullptr),
                  noErr);
        // When the destination does not exist yet, fnfErr is the expected answer and the spec is
        // still filled in for use below.
        const OSErr made = FLMakeFLSpec(folderInfo.volume, folderInfo.nodeID, name, &destination);
        ASSERT_TRUE(made == noErr || made == fnfErr);
        EXPECT_TRUE(KXReplaceFile(&source, &destination, c.copy));
        EXPECT_EQ(ReadFileText(work / "project.mov"), "new content");
        EXPECT_EQ(ReadFileText(work / ".project.mov.torvel-rsrc"), "new fork");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(destination.name + 1), destination.name[0]), "project.mov");
        // The exact listing also shows that no temporary file is left behind.
        EXPECT_EQ(work.list(), (std::vector<std::string>{".project.mov.torvel-rsrc", "in", "project.mov"}));
        EXPECT_EQ(std::filesystem::exists(work / "in/new.mov"), c.copy);
    }
}

TEST_F(coreFileBridge, AReplacedFileSurvivesAFailureMidCopy)
{
    std::filesystem::create_directories(folder / "in");
    ASSERT_TRUE(WriteFileText(folder / "in/big.mov", std::string(256 * 1024, 'n')));
    ASSERT_TRUE(WriteFileText(folder / "project.mov", "old content"));
    FLSpec source = specFor(folder / "in/big.mov");
    FLSpec destination = specFor(folder / "project.mov");
    // The size limit holds for a whole process, so the copy runs in a child and the test process
    // keeps its own limits.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Writes past 64 KiB fail: the copy breaks off in the middle.
        ::signal(SIGXFSZ, SIG_IGN);
        // Exceeding the limit would normally kill the child through SIGXFSZ. With the signal
        // ignored the write returns an error instead, and the bridge has to handle it. The child
        // leaves through _exit so that it does not run the parent's clean-up, and reports 0 when
        // the replacement failed as it should.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(KXReplaceFile(&source, &destination, true) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the replacement should have failed";
    // The old content can survive only if the destination stays untouched until the copy is
    // complete. The listing below shows that the partial copy is removed too.
    EXPECT_EQ(ReadFileText(folder / "project.mov"), "old content");
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"in", "project.mov"}));

    // A move whose source is gone changes nothing either.
    ASSERT_EQ(::unlink((folder / "in/big.mov").c_str()), 0);
    EXPECT_FALSE(KXReplaceFile(&source, &destination, false));
    EXPECT_EQ(ReadFileText(folder / "project.mov"), "old content");
}

// The movie calls of a frame movie, recorded.
class FrameMovieMedia : public coretest::TestMediaLayer {
public:
    std::vector<std::string> calls;
    bool raiseOnStorage = false;
    OSErr addStatus = noErr;
    uint32_t addedSize = 0;
    OSType dataRefType = 0;
    // The addresses of these three members serve as movie, track and media: distinct, not null and
    // never read through here.
    int movieToken = 0;
    int trackToken = 0;
    int mediaToken = 0;

    int32_t KXGetVideoWidth() override { return 720; }
    int32_t KXGetVideoHeight() override { return 480; }
    void KXSetWidescreenBitIfNecessary(void*) override { calls.push_back("widescreen"); }
    OSErr createMovieAndStorage(_RKClip*, Movie* movie, DataHandler*) override
    {
        calls.push_back("storage");
        // Raised before the movie is set, so the caller's movie stays null after this failure.
        if (raiseOnStorage)
            LMException::raise(LMGenericException, "Unable to get data reference for clip");
        *movie = reinterpret_cast<Movie>(&movieToken);
        return noErr;
    }
    Track newMovieTrack(Movie, Fixed width, Fixed height, int16_t) override
    {
        calls.push_back("track " + std::to_string(KSFixedToInt(width)) + "x" + std::to_string(KSFixedToInt(height)));
        return reinterpret_cast<Track>(&trackToken);
    }
    Media newTrackMedia(Track, OSType, TimeScale scale, Handle dataRef, OSType type) override
    {
        calls.push_back("media " + std::to_string(scale) + (dataRef ? " in memory" : " in file"));
        dataRefType = type;
        return reinterpret_cast<Media>(&mediaToken);
    }
    // Not recorded, like the edit calls and moviesError, so none of them appears in the expected
    // lists.
    void setMediaTimeScale(Media, TimeScale) override {}
    OSErr beginMediaEdits(Media) override { return noErr; }
    OSErr addMediaSample(Media, Handle, int32_t, uint32_t size, TimeValue duration, SampleDescriptionHandle, int32_t,
                         int16_t, TimeValue*) override
    {
        calls.push_back("sample " + std::to_string(duration));
        addedSize = size;
        return addStatus;
    }
    OSErr endMediaEdits(Media) override { return noErr; }
    OSErr moviesError() override { return noErr; }
};

TEST_F(coreFileBridge, FrameMoviesAreMadeOnTheFirstFrame)
{
    FrameMovieMedia movies;
    RKInstallMediaLayerServices(&movies);
    Ptr frame = NewPtrClear(1000);
    ImageDescription description{};
    // Smaller than the 1000-byte buffer, so the check on addedSize shows that the sample size
    // comes from the description.
    description.dataSize = 900;
    ImageDescription* descriptionPointer = &description;
    // These variables carry the state from call to call: while they are null the movie, track and
    // media get created, and once set they are reused.
    Movie movie = nullptr;
    DataHandler storage = nullptr;
    Track track = nullptr;
    Media media = nullptr;
    _RKClip* clip = RKCreateClip(1, true);
    EXPECT_EQ(KXCreateMovieFromFrames(clip, &movie, &storage, &track, &media, frame, &descriptionPointer), noErr);
    EXPECT_EQ(KXCreateMovieFromFrames(clip, &movie, &storage, &track, &media, frame, &descriptionPointer), noErr);
    // The first call gives five entries, the second only "widescreen" and "sample 100". A sample
    // lasting 100 units at a scale of 2997 makes 29.97 frames per second.
    EXPECT_EQ(movies.calls, (std::vector<std::string>{"widescreen", "storage", "track 720x480", "media 2997 in file",
                                                      "sample 100", "widescreen", "sample 100"}));
    EXPECT_EQ(movies.addedSize, 900u);

    // Without a clip the samples stay in memory.
    movies.calls.clear();
    Movie loose = nullptr;
    Track looseTrack = nullptr;
    Media looseMedia = nullptr;
    EXPECT_EQ(KXCreateMovieFromFrames(nullptr, &loose, &storage, &looseTrack, &looseMedia, frame, &descriptionPointer),
              noErr);
    EXPECT_EQ(movies.calls[3], "media 2997 in memory");
    EXPECT_EQ(movies.dataRefType, FourCC("hndl"));

    // Failures come back as the failing step's status, never as success.
    movies.addStatus = -2014;
    // The movie already exists, so only the sample step can fail, and its status comes back
    // unchanged.
    EXPECT_EQ(KXCreateMovieFromFrames(clip, &movie, &storage, &track, &media, frame, &descriptionPointer), -2014);
    movies.raiseOnStorage = true;
    Movie none = nullptr;
    // A null movie forces the storage step, which raises. The exception must not leave the bridge
    // but turn into paramErr; addStatus is still -2014, so this result also shows that the sample
    // step was not reached.
    EXPECT_EQ(KXCreateMovieFromFrames(clip, &none, &storage, &track, &media, frame, &descriptionPointer), paramErr);
    DisposePtr(frame);
    DisposeClip(clip);
    // The recorder is a local about to be destroyed, so the installed pointer must not outlive it.
    // The explicit this is needed because the local media hides the fixture's member.
    RKInstallMediaLayerServices(&this->media);
}

} // namespace
