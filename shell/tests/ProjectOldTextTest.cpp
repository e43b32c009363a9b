// Old text projects: recognised, upgraded and read line by line.
#include "core/RKClipFileRef.h"
#include "core/RKProjectFile.h"
#include "core/RKUndo.h"
#include "shell/KXProject.h"
#include "shell/tests/ClipCellDouble.h"
#include "shell/tests/CoreFailureReporting.h"
#include "shell/tests/ProjectServiceDoubles.h"
#include "shell/tests/ProjectTestSupport.h"
#include "shell/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace fs = std::filesystem;
using namespace ShellTest;

namespace {

// Writes small text project files into fresh packages, opens them, and checks what the core's one
// shared project holds afterwards. The doubles stand in for alerts, media and the other services,
// and keep what they were told, so a test compares the project's lists as well as the alerts and
// calls that a read caused. Most tests go through open(), which lays out the package, clears the
// project and calls the core's RKOpenProject; tests that need a link or an older copy in place
// first lay out the package themselves. Since the project outlives each test, it is closed and
// cleared both before and after.
class ProjectOldTextTest : public ::testing::Test {
protected:
    NeighbourDouble neighbours;
    ProjectDocumentShellDouble shell;
    ProjectDocumentMediaDouble media;
    ProjectNeighboursDouble others;
    ClipCellDouble cells;
    _RKProject* project = RKGetProject();
    fs::path folder;
    fs::path file;

    void SetUp() override
    {
        RKSetProjectOpen(0);
        clearProject(project);
        reportingCoreFailures([] { RKClearUndoStack(); });
    }
    void TearDown() override
    {
        // The doubles are members, so they are still alive here and are destroyed only after this
        // clean-up has run.
        RKSetProjectOpen(0);
        clearProject(project);
        KXProject::projectFolderPath(nullptr);
    }

    // Opens an old project file of these lines (each ended by a line feed)
    // in a fresh package whose Media folder holds the given files.
    void open(const std::string& name, const std::string& body, std::vector<std::string> mediaFiles = {})
    {
        folder = freshFolder(name) / (name + ".TorvelProject");
        fs::create_directories(folder / "Media");
        for (const std::string& media : mediaFiles)
            std::ofstream(folder / "Media" / media) << "media";
        file = folder / (name + ".TorvelProj");
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before the core opens it. Binary mode keeps the line feeds and odd
        // bytes of the body as given.
        std::ofstream(file, std::ios::binary) << body;
        // A test may call open() several times, so the records of the last file must go before the
        // next one is read.
        clearProject(project);
        // A failed ASSERT here leaves only open(), not the calling test, so callers still have to
        // check whether the project is open.
        ASSERT_TRUE(FilePath::makeFLSpec(S(file.string()).get(), &project->projectFile));
        project->mediaFolderID = 0;
        reportingCoreFailures([this] { RKOpenProject(project, nullptr); });
    }

    // Looks only at the last alert, so alerts given earlier in the same read, such as one for a
    // missing file, do no harm. The alerts pile up over several opens: a test that opens in a loop
    // has to clear them before each round, or an old failure would count for the new file.
    bool readFailed() const
    {
        return !RKIsProjectOpen() && !shell.alerts.empty() && shell.alerts.back() == "kAlertCantReadProject";
    }
};

const char* const kHeader = "Torvel Project\n// made long ago\nExternal Version: 3.5\nVersion: 0.9\n";

// One file runs through most kinds of records, so an expectation below often depends on lines far
// apart. Only "missing.dv" is not in the Media folder; the lines that follow it up to "Shelf:"
// belong to the dropped clip "Gone" and must not end up on a neighbour.
TEST_F(ProjectOldTextTest, ReadsRecordsMarkersAndBookmarksAndDropsRecordsWithoutMedia)
{
    const std::string body = std::string(kHeader) +
                             "VideoStandard: NTSC-WIDE\n"
                             "ProjectSelection: 5 10 20\n"
                             "PlayHead: 77\n"
                             "AudioTrackMute: 1 0 1\n"
                             "Type: 3\n" // before any record: skipped
                             "Clip: First clip\n"
                             "File: a:b.dv\n"
                             "Frames: 500 In:10 Out:40 Thumb:30\n"
                             "Volume/Fade: 500 1 0\n"
                             "Attributes: 1 0 1 0 1\n"
                             "ClipVolumeMarker: \n" // no VolumeMarkerVersion: ignored
                             "ChapterMarker: \n"
                             "ChapterMarkerLocation: 12\n"
                             "ChapterMarkerTitle: Scene one\n"
                             "BeginReplacedList\n"
                             "  Clip: Inner\n"
                             "  File: inner.dv\n"
                             "EndReplacedList\n"
                             "Clip: Gone\n"
                             "File: missing.dv\n"
                             "Frames: 5 In:1 Out:2\n"
                             "Attributes: 1 1 1 1 1\n"
                             "Shelf: On the shelf\n"
                             "File: shelf.dv\n"
                             "ShelfXY: 3 4\n"
                             "Music: Song\n"
                             "File: song.aif\n"
                             "AudioInfo: 30 12.5 0 TrimStart:2 TrimEnd:300\n"
                             "Bookmark: \n"
                             "BookmarkLocation: 99\n"
                             "BeginEffectInfo\n" // no current clip after a bookmark: a parse failure? no: skipped
                             ;
    // The last line above has no record to describe: "missing file", skipped.
    open("Read", body, {"a b.dv", "inner.dv", "shelf.dv", "song.aif"});
    ASSERT_TRUE(RKIsProjectOpen());
    EXPECT_EQ(project->videoStandard, 1);
    // The kind is not stored as written: the line's first number is 5 and the selection type
    // becomes 3.
    EXPECT_EQ(project->selection.selType, 3);
    // Valid as read (10 to 20), then cleared by the missing file's report.
    EXPECT_EQ(project->selection.frameSel.isValid, 0);
    EXPECT_EQ(project->playHead, 77);
    // Of the three numbers "1 0 1" the first is the video track's and the last is audio track 2's;
    // the 0 between them is not checked here.
    EXPECT_EQ(project->videoTrackMuted, 1);
    EXPECT_EQ(project->audioTrack2Muted, 1);
    ASSERT_EQ(names(project->timelineClips, false), std::vector<std::string>{"First clip"});
    auto* first = static_cast<_RKClip*>(project->timelineClips);
    EXPECT_EQ(first->inPoint, 10);
    EXPECT_EQ(first->outPoint, 40);
    // In and out points are kept as written, but "Thumb:30" comes back as 29.
    EXPECT_EQ(first->thumb, 29);
    // The 500 of the "Volume/Fade" line is not kept; the clip ends up with 384.
    EXPECT_EQ(first->volume, 384);
    // The mask 0x7C picks the five bits from 0x04 to 0x40. Three must be set and 0x10 and 0x20
    // must be clear; flags outside the mask are left unchecked.
    EXPECT_EQ(first->clipFlags & 0x7C, 0x04u | 0x08u | 0x40u);
    EXPECT_TRUE(first->volumeMarkers == nullptr || first->volumeMarkers->count() == 0);
    ASSERT_TRUE(first->chapterMarkers);
    ASSERT_EQ(first->chapterMarkers->count(), 1u);
    auto* chapter = static_cast<ProjectNeighboursDouble::Marker*>(first->chapterMarkers->objectAtIndex(0));
    EXPECT_EQ(chapter->location, 12);
    EXPECT_EQ(chapter->title, "Scene one");
    ASSERT_TRUE(first->clipFileRef);
    // The record says "a:b.dv" while the file on disk is "a b.dv": the colon in an old name has to
    // be matched by a space, or the clip would be dropped as missing.
    EXPECT_EQ(FilePath::pathForFLRef(&first->clipFileRef->fileRef)->utf8(), (folder / "Media" / "a b.dv").string());
    // The lines of the inner clip are indented in the file, so leading spaces must not hide a
    // keyword. The inner clip hangs on the clip that was current at the begin line and does not
    // appear in the timeline.
    EXPECT_EQ(names(first->replacedClips, false), std::vector<std::string>{"Inner"});
    EXPECT_EQ(names(project->shelfClips, false), std::vector<std::string>{"On the shelf"});
    EXPECT_EQ(static_cast<_RKClip*>(project->shelfClips)->shelfX, 3);
    ASSERT_EQ(names(project->audioClips, true), std::vector<std::string>{"Song"});
    auto* song = static_cast<_RKAudioClip*>(project->audioClips);
    EXPECT_EQ(song->startFrame, 30);
    EXPECT_EQ(song->trimmedEndFrame, 300);
    ASSERT_EQ(project->bookmarks->count(), 1u);
    EXPECT_EQ(static_cast<ProjectNeighboursDouble::Bookmark*>(project->bookmarks->objectAtIndex(0))->location, 99);
    // The missing file was reported once; its record vanished with its lines.
    EXPECT_EQ(std::count(shell.alerts.begin(), shell.alerts.end(), "cantOpen:missing.dv"), 1);
    // The first clip's fades were applied when the next record began.
    ASSERT_FALSE(others.fades.empty());
    EXPECT_EQ(others.fades.front(), "First clip 10 44/44");
    // The old file was kept beside the upgraded one.
    EXPECT_TRUE(fs::exists(folder / "Read.Torvel2Project"));
    EXPECT_FALSE(RKProjectWrittenBy30To304());
}

// Projects of older versions lose the volume markers their music clips
// kept past their trimmed ends when the shell opens them; newer ones keep
// theirs as saved.
TEST_F(ProjectOldTextTest, OlderVersionsHaveTheirCroppedVolumeMarkersRemovedOnOpen)
{
    struct Case {
        const char* version;
        int cleanups;
    };
    // The versions lie below 3.0, on the last version that still needs the clean-up, and above it.
    // Only "External Version" differs between the files, so that line decides, not "Version: 0.9",
    // which is the same in all three.
    for (const Case& c : {Case{"2.5", 1}, Case{"3.04", 1}, Case{"3.5", 0}}) {
        SCOPED_TRACE(c.version);
        const fs::path package = freshFolder(std::string("Cropped") + c.version) / "Cropped.TorvelProject";
        fs::create_directories(package / "Media");
        std::ofstream(package / "Media" / "song.aif") << "media";
        const fs::path projectFile = package / "Cropped.TorvelProj";
        std::ofstream(projectFile, std::ios::binary)
            << "Torvel Project\nExternal Version: " << c.version << "\nVersion: 0.9\n"
            << "Music: Song\nFile: song.aif\nAudioInfo: 30 12.5 0 TrimStart:2 TrimEnd:300\n";
        // The double lives through the whole loop, so its count has to start from zero for each
        // version.
        others.croppedMarkerCleanups = 0;
        // Opens through the shell rather than with the fixture's open(), which calls the core
        // directly: the clean-up is a step of the shell's own opening.
        reportingCoreFailures([&] { KXProject::openProject(LMURL::fileURLWithPath(projectFile.string()).get()); });
        ASSERT_TRUE(RKIsProjectOpen());
        EXPECT_EQ(others.croppedMarkerCleanups, c.cleanups);
        RKSetProjectOpen(0);
        clearProject(project);
    }
}

// Each body must end in the read-failure alert with nothing left in the timeline, even where a
// valid "Clip: a" was read before the bad line. Those clips name no file, but that is not what
// fails: the deep file at the end has none either and opens.
TEST_F(ProjectOldTextTest, LinesThatEndTheRead)
{
    std::string deep = std::string(kHeader) + "Clip: top\n";
    // The top clip is level 1 and each round adds one, so 48 rounds make 49 levels, one more than
    // the reader takes.
    for (int i = 0; i < 48; ++i)
        deep += "BeginReplacedList\nClip: level\n";
    // The 64-bit row has points that each fit, but their distance is 18446744073709551614, about
    // twice the largest signed 64-bit value, so a plain subtraction would overflow. "Version:
    // 0.90" fails although it equals 0.9 as a number, and so does 0.9 with a space after it: the
    // text has to match exactly.
    const struct {
        const char* name;
        std::string body;
    } rows[] = {
        {"lower case standard", std::string(kHeader) + "VideoStandard: ntsc\n"},
        {"four attributes", std::string(kHeader) + "Clip: a\nAttributes: 1 0 1 0\n"},
        {"shelf in a nested list", std::string(kHeader) + "Clip: a\nBeginReplacedList\nShelf: b\n"},
        {"49 levels", deep},
        {"wrong version", "Version: 0.9 \nClip: a\n"},
        {"version 0.90", "Version: 0.90\n"},
        {"location without marker", std::string(kHeader) + "Clip: a\nChapterMarkerLocation: 3\n"},
        // Records the core could not hold.
        {"points a whole 64-bit range apart",
         std::string(kHeader) + "Clip: a\nFrames: 0 In:-9223372036854775807 Out:9223372036854775807\n"},
        {"out point before in point", std::string(kHeader) + "Clip: a\nFrames: 100 In:50 Out:10\n"},
        {"audio out before in", std::string(kHeader) + "Music: s\nFrames: 100 In:90 Out:5\n"},
        {"audio trims backwards",
         std::string(kHeader) + "Music: s\nAudioInfo: 30 12.5 0 TrimStart:500 TrimEnd:-3\n"},
        {"speed of 1e11", std::string(kHeader) + "Clip: a\nFrameSpeed: 100000000000\n"},
        {"speed past the fastest", std::string(kHeader) + "Clip: a\nFrameSpeed: -5\n"},
        // The marker that an inner clip's lines described ends with its list.
        {"marker line after the list's end",
         std::string(kHeader) + "Clip: a\nBeginReplacedList\nClip: inner\nChapterMarker: \n"
                                "EndReplacedList\nChapterMarkerLocation: 12\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, the alert of the row before would make readFailed() true for a file that
        // gave no alert.
        shell.alerts.clear();
        open("Fail", row.body);
        EXPECT_TRUE(readFailed());
        EXPECT_EQ(project->timelineClips, nullptr);
    }
    // 48 levels are read.
    std::string ok = std::string(kHeader) + "Clip: top\n";
    // The top clip and 47 nested ones make 48 levels, the deepest nesting that still opens.
    for (int i = 0; i < 47; ++i)
        ok += "BeginReplacedList\nClip: level\n";
    open("Deep", ok);
    EXPECT_TRUE(RKIsProjectOpen());
}

TEST_F(ProjectOldTextTest, RecognitionAndTheUpgradeCopy)
{
    // A clip line before "<?xml": old text (and no "Version: " line: empty).
    open("Mixed", "Clip: first\n<?xml version=\"1.0\"?>\n");
    EXPECT_TRUE(RKIsProjectOpen());
    EXPECT_EQ(project->timelineClips, nullptr);
    EXPECT_TRUE(fs::exists(folder / "Mixed.Torvel2Project"));
    // Cancelling the upgrade keeps the copy, but never over an existing one.
    shell.alertAnswer = 2;
    folder = freshFolder("Cancel") / "Cancel.TorvelProject";
    fs::create_directories(folder);
    // The copy's name is taken before the open, which open() gives no chance to do. The text
    // "mine" shows at the end whether the file was overwritten.
    std::ofstream(folder / "Cancel.Torvel2Project") << "mine";
    file = folder / "Cancel.TorvelProj";
    std::ofstream(file) << kHeader;
    ASSERT_TRUE(FilePath::makeFLSpec(S(file.string()).get(), &project->projectFile));
    project->mediaFolderID = 0;
    reportingCoreFailures([this] { RKOpenProject(project, nullptr); });
    // The first file left the project open, so this also checks that a cancelled open does not
    // leave that state standing.
    EXPECT_FALSE(RKIsProjectOpen());
    std::ifstream in(folder / "Cancel.Torvel2Project");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

// Names that lead out of the Media folder are treated like missing files: their clips are dropped
// and reading goes on to the last clip, whose file is a plain one in the folder.
TEST_F(ProjectOldTextTest, MediaNamesThatLeaveTheMediaFolderAreMissing)
{
    const fs::path outside = freshFolder("Outside") / "secret.dv";
    std::ofstream(outside) << "secret";
    const std::string body = std::string(kHeader) + "Clip: link\nFile: link.dv\nClip: dots\nFile: ..\nClip: up\nFile: "
                                                    "../../Outside/secret.dv\nClip: kept\nFile: kept.dv\n";
    folder = freshFolder("Hostile") / "Hostile.TorvelProject";
    fs::create_directories(folder / "Media");
    // The link itself lies in the Media folder and its target exists, so a check of the name or of
    // mere existence would let it pass; only where it leads gives it away.
    fs::create_symlink(outside, folder / "Media" / "link.dv");
    std::ofstream(folder / "Media" / "kept.dv") << "kept";
    file = folder / "Hostile.TorvelProj";
    std::ofstream(file) << body;
    ASSERT_TRUE(FilePath::makeFLSpec(S(file.string()).get(), &project->projectFile));
    project->mediaFolderID = 0;
    reportingCoreFailures([this] { RKOpenProject(project, nullptr); });
    ASSERT_TRUE(RKIsProjectOpen());
    EXPECT_EQ(names(project->timelineClips, false), std::vector<std::string>{"kept"});
    // Opening must not have moved or rewritten the file outside the package either.
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
}

TEST_F(ProjectOldTextTest, MissingFileOfAClipWhoseNestedListIsOpen)
{
    // The clip whose file is missing lives in the list below the one its
    // begin line opened; it goes, with the open list, and reading goes on.
    for (const char* begin : {"BeginReplacedList", "BeginFilteredList"}) {
        SCOPED_TRACE(begin);
        open("OpenList",
             std::string(kHeader) + "Clip: outer\n" + begin + "\nClip: inner\nFile: inner.dv\nEndReplacedList\n" + begin +
                 "\nFile: missing.dv\nClip: next\nFile: next.dv\n",
             {"inner.dv", "next.dv"});
        ASSERT_TRUE(RKIsProjectOpen());
        EXPECT_EQ(names(project->timelineClips, false), std::vector<std::string>{"next"});
    }
}

// Random record, list and marker lines, with media files present and
// missing: every read ends in an open project or the read-failure alert,
// and every list left behind can be walked and freed.
TEST_F(ProjectOldTextTest, RandomLineSequencesLeaveSoundLists)
{
    static const char* const kLines[] = {
        "Clip: a", "Shelf: s", "Music: m", "Voice: v", "SoundFX: x", "Bookmark: ", "File: here.dv", "File: gone.dv",
        "BeginReplacedList", "BeginFilteredList", "EndReplacedList", "EndFilteredList", "ChapterMarker: ",
        "ChapterMarkerLocation: 3", "ChapterMarkerTitle: t", "ClipVolumeMarker: ", "ClipVolumeMarkerVolume: 2",
        "BookmarkLocation: 4", "Frames: 10 In:1 Out:5", "AudioInfo: 3 1.0 1", "Volume/Fade: 1 1 1",
        "FadeIn: 3 FadeOut:4", "Type: 2", "VolumeMarkerVersion: 1",
        // Weighted towards the lines that open, close and drop records.
        "Clip: a", "File: gone.dv", "BeginReplacedList", "EndReplacedList"};
    // Each run draws new files. To repeat a failing run, put the seed from its trace here: mt19937
    // gives the same numbers everywhere, and the plain remainders below keep the choice of lines
    // the same too, which the standard's distributions would not promise between libraries.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Visits every clip, going down into both nested lists of each. The callers ignore the count:
    // the point is to touch each link, so that a pointer to a freed clip shows up as a crash, or
    // under a memory checker. It is a std::function because the lambda has to call itself.
    std::function<size_t(_RKClip*)> walk = [&](_RKClip* clip) {
        size_t count = 0;
        for (; clip; clip = static_cast<_RKClip*>(clip->next))
            count += 1 + walk(clip->replacedClips) + walk(clip->filteredClips);
        return count;
    };
    for (int round = 0; round < 60; ++round) {
        std::string body = kHeader;
        const int lines = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < lines; ++i)
            body += std::string(kLines[random() % std::size(kLines)]) + "\n";
        // A failure prints the whole file, so it can be turned into a fixed test without the seed.
        SCOPED_TRACE(body);
        shell.alerts.clear();
        open("Random", body, {"here.dv"});
        // Both results are fine for a random file; what is not allowed is a project that stays
        // closed without the read-failure alert.
        EXPECT_TRUE(RKIsProjectOpen() || readFailed());
        walk(static_cast<_RKClip*>(project->timelineClips));
        walk(static_cast<_RKClip*>(project->shelfClips));
        size_t audio = 0;
        for (_RKListBaseItem* item = project->audioClips; item; item = item->next)
            ++audio;
        // Each audio item needs a line of its own, so a file of 40 lines can give 40 items at
        // most; more would mean that a record was added twice.
        EXPECT_LE(audio, static_cast<size_t>(lines));
        RKSetProjectOpen(0);
        // This is the other half of the check: freeing the lists would trip over a clip that two
        // lists share.
        clearProject(project);
    }
}

TEST_F(ProjectOldTextTest, NamesThatAreNotUTF8AreReadInTheSystemEncodingAndSaved)
{
    // In UTF-8 the bytes e9 and e8 each announce two more bytes of a character, but a line feed
    // and an "n" follow them, so neither name is valid as it stands.
    open("Latin", std::string(kHeader) + "Clip: Caf\xe9\nFile: a.dv\nChapterMarker: \nChapterMarkerTitle: Sc\xe8ne\n",
         {"a.dv"});
    ASSERT_TRUE(RKIsProjectOpen());
    auto* clip = static_cast<_RKClip*>(project->timelineClips);
    ASSERT_TRUE(clip && clip->name && clip->chapterMarkers && clip->chapterMarkers->count() == 1);
    // Only validity is checked, not the letter itself, because that depends on the encoding the
    // system uses.
    EXPECT_TRUE(LMString::isValidUTF8(clip->name->utf8())) << clip->name->utf8();
    auto* chapter = static_cast<ProjectNeighboursDouble::Marker*>(clip->chapterMarkers->objectAtIndex(0));
    EXPECT_TRUE(LMString::isValidUTF8(chapter->title)) << chapter->title;
    // The upgraded project can be saved as a property list.
    EXPECT_EQ(RKSaveProject(project, 0), 1);
}

TEST_F(ProjectOldTextTest, SelectionsAndVolumeMarkerLines)
{
    // A range that runs backwards (20 to 10) or starts below zero is marked invalid, yet the file
    // still opens and the selection keeps its kind. No file is missing here, so unlike in the
    // first test the valid range stays valid.
    const struct {
        const char* line;
        uint8_t kind, valid;
    } rows[] = {{"ProjectSelection: 5 10 20", 3, 1}, {"ProjectSelection: 1 20 10", 1, 0}, {"ProjectSelection: 1 -1 10", 1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        open("Selection", std::string(kHeader) + row.line + "\n");
        ASSERT_TRUE(RKIsProjectOpen());
        EXPECT_EQ(project->selection.selType, row.kind);
        EXPECT_EQ(project->selection.frameSel.isValid, row.valid);
    }
    // The "VolumeMarkerVersion" line has to come before the marker; without it, marker lines are
    // ignored, as the first test shows.
    open("Markers", std::string(kHeader) + "VolumeMarkerVersion: 1\nClip: a\nFile: a.dv\nClipVolumeMarker: \n"
                                           "ClipVolumeMarkerLocation: 7\nClipVolumeMarkerVolume: 2.0\n"
                                           "ClipVolumeMarkerFlags: 3\n",
         {"a.dv"});
    ASSERT_TRUE(RKIsProjectOpen());
    auto* clip = static_cast<_RKClip*>(project->timelineClips);
    ASSERT_TRUE(clip && clip->volumeMarkers && clip->volumeMarkers->count() == 1);
    auto* marker = static_cast<ProjectNeighboursDouble::Marker*>(clip->volumeMarkers->objectAtIndex(0));
    EXPECT_EQ(marker->location, 7);
    // The line asks for 2.0 and the marker gets 1.5, while location and flags are taken as
    // written.
    EXPECT_FLOAT_EQ(marker->volume, 1.5f);
    EXPECT_EQ(marker->flags, 3u);
}

TEST(ProjectWriterVersionTest, VersionRangesSetTheirFlags)
{
    const struct {
        float version;
        bool before30, by302, by303, by304;
    } rows[] = {
        {3.01f, false, true, true, true}, {3.0f, false, true, true, true}, {0.0f, false, false, false, false},
        {3.05f, false, false, false, false}, {2.5f, true, false, false, false}, {3.04f, false, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        RKSetProjectWriterVersion(row.version);
        EXPECT_EQ(RKProjectWrittenBefore30(), row.before30);
        EXPECT_EQ(RKProjectWrittenBy30To302(), row.by302);
        EXPECT_EQ(RKProjectWrittenBy30To303(), row.by303);
        EXPECT_EQ(RKProjectWrittenBy30To304(), row.by304);
    }
    // The version is global state of the core, so it goes back to 0, where every flag is off, for
    // the tests that run after this one.
    RKSetProjectWriterVersion(0.0f);
}

} // namespace
