// The project trash: its rows and size, dragging rows out, filling it with
// stray files, and emptying it, which deletes only files no other clip uses
// and never anything outside the project's package.
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKProjectFile.h"
#include "core/RKUndo.h"
#include "platform/loom/views/LMPasteboard.h"
#include "shell/FilePath.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXNewTrashController.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/KXProject.h"
#include "shell/KXStrayFilesUtil.h"
#include "shell/KXThumbUtil.h"
#include "shell/KXTrashPreview.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "shell/StringUtil.h"
#include "shell/tests/ClipCellDouble.h"
#include "shell/tests/CoreFailureReporting.h"
#include "shell/tests/ProjectServiceDoubles.h"
#include "shell/tests/ProjectTestSupport.h"
#include "shell/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

namespace fs = std::filesystem;
using namespace ShellTest;
using Question = KXNewTrashController::Question;

namespace {

// Stray files' lengths by name, and renders that may be pending.
struct TrashMediaDouble : ProjectDocumentMediaDouble {
    // The search runs over the whole path and minds case, so a project folder called "Empty" does
    // not turn its files into empty ones. A file whose path cannot be found counts as 2 frames
    // long, like an ordinary movie.
    int32_t movieFileDurationFrames(const FLRef* file) override
    {
        LMRef<LMString> path = FilePath::pathForFLRef(file);
        return path && path->utf8().find("empty") != std::string::npos ? 0 : 2;
    }
};
// One pending render is enough to make the trash refuse to empty. The count starts at 0, so tests
// that do not touch it are free to empty.
struct TrashNeighboursDouble : ProjectNeighboursDouble {
    int32_t pendingRenders = 0;
    int32_t RKCountEffectRenders() override { return pendingRenders; }
};

// The trash controller and the project record outlive a single test, so SetUp and TearDown both
// bring them back to nothing. The doubles are members and so are new for each test; they are
// destroyed only after TearDown has run and may still be called from there.
class TrashTest : public ::testing::Test {
protected:
    NeighbourDouble neighbours;
    ProjectDocumentShellDouble shell;
    TrashMediaDouble media;
    TrashNeighboursDouble others;
    ClipCellDouble cells;
    _RKProject* project = RKGetProject();
    KXNewTrashController& trash = KXNewTrashController::instance();
    fs::path package;
    fs::path mediaFolder;
    // The questions in the order they were put. Tests compare the whole vector, so an extra
    // question fails them as surely as a missing one.
    std::vector<Question> asked;
    // What the trash reported as not deleted. Each report replaces the one before, and it stays
    // empty when no report comes.
    std::vector<std::string> leftFiles;

    void SetUp() override
    {
        RKSetProjectOpen(0);
        clearProject(project);
        reportingCoreFailures([] { RKClearUndoStack(); });
        // The default answer is yes to everything, so a test that uses it sees the emptying go
        // through unless the trash itself refuses. A test that needs a refusal sets its own asker
        // afterwards.
        trash.setAsker([this](Question q) {
            asked.push_back(q);
            return true;
        });
        trash.setFailureReport([this](const std::vector<std::string>& paths) { leftFiles = paths; });
        trash.setSelectedRows({});
    }
    void TearDown() override
    {
        // The asker and the failure report capture this fixture, while the controller lives on.
        // Left in place they would be called on a destroyed object by whatever uses the trash
        // next.
        trash.setAsker(nullptr);
        trash.setFailureReport(nullptr);
        trash.setSelectedRows({});
        RKSetProjectOpen(0);
        clearProject(project);
        // The clips go first, then the file records they point to.
        // ATrashOfClipsWithoutMediaFilesIsEmptiedToo counts on this: it expects no file record at
        // all at a point where it has made none itself.
        RKDisposeAllClipFileRefs();
        KXProject::projectFolderPath(nullptr);
    }

    // Every test calls this first, since the other helpers write into the Media folder it makes.
    // An ASSERT that fails in here leaves only this helper, not the calling test, which then runs
    // on without an open project. The name is used twice, for the folder and for the package in
    // it: "Rows" gives Rows/Rows.TorvelProject.
    void makeProject(const std::string& name)
    {
        package = freshFolder(name) / (name + ".TorvelProject");
        ASSERT_TRUE(KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package.string()).get()));
        mediaFolder = package / "Media";
        fs::create_directories(mediaFolder);
        RKSetProjectOpen(1);
    }
    // The content is just a run of the letter x, no real media; only the length matters to the
    // tests. The parent folder has to exist already, because a stream that cannot open its file
    // fails without a word here.
    fs::path writeFile(const fs::path& path, size_t bytes)
    {
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        return path;
    }
    // The file has to be on disk before this is called, as the reference is made from its path. A
    // failure is reported with EXPECT because ASSERT cannot be used in a function that returns a
    // value. The caller owns the clip until it puts it into one of the project's lists or hands it
    // to the trash.
    _RKClip* clipOf(const char* name, uint64_t id, const fs::path& file)
    {
        _RKClip* clip = makeClip(name, id, kRKFileClip, 0, 50);
        FLRef ref{};
        EXPECT_TRUE(FilePath::makeFLRef(LMString::string(file.string()).get(), &ref)) << file;
        RKSetClipFileFromFLRef(clip, &ref);
        return clip;
    }
    // The audio twin of clipOf, with the same rules: the file comes first, and the caller owns the
    // clip until a list takes it.
    _RKAudioClip* audioOf(const char* name, uint64_t id, const fs::path& file)
    {
        _RKAudioClip* clip = makeAudio(name, id, 1, 0, 2.0);
        FLRef ref{};
        EXPECT_TRUE(FilePath::makeFLRef(LMString::string(file.string()).get(), &ref)) << file;
        RKSetAudioClipFile(clip, &ref, FourCC("AIFF"));
        return clip;
    }
    // Expected titles are looked up in the same string table the window uses, so the tests hold in
    // whatever language is loaded.
    std::string text(const char* key) { return StringUtil::localizedString(key)->utf8(); }
};

// Two video clips on one file and one audio clip on another keep rows and size apart: there are
// three rows but only two files to add up.
TEST_F(TrashTest, RowsAreTheVideoClipsThenTheAudioClipsAndASharedFileCountsOnce)
{
    makeProject("Rows");
    const fs::path shared = writeFile(mediaFolder / "shared.dv", 1000);
    const fs::path sound = writeFile(mediaFolder / "sound.aif", 300);
    _RKClip* first = clipOf("first", 1, shared);
    _RKClip* second = clipOf("second", 2, shared);
    _RKAudioClip* voice = audioOf("voice", 3, sound);

    EXPECT_FALSE(KXNewTrashController::haveTrash());
    // Zero takes the plural form; only a count of exactly one takes the singular.
    EXPECT_EQ(trash.countText()->utf8(), LMString::stringWithFormat(text("trashWindow-trashCountPlural").c_str(), 0)->utf8());
    trash.addVideoClipToTrash(first);
    EXPECT_EQ(trash.countText()->utf8(), LMString::stringWithFormat(text("trashWindow-trashCountSingular").c_str(), 1)->utf8());
    trash.addVideoClipToTrash(second);
    trash.addAudioClipToTrash(voice);
    EXPECT_EQ(trash.countText()->utf8(), LMString::stringWithFormat(text("trashWindow-trashCountPlural").c_str(), 3)->utf8());

    ASSERT_EQ(KXNewTrashController::numberOfRows(), 3);
    // Video rows come first, so the audio clip's row is the number of video clips plus its place
    // in the audio list: 2 + 0 = 2. Row 3 is one past the end. Both pointers start as null before
    // each call, so for rows 3 and -1 this checks only that no clip is handed out.
    const struct {
        int32_t row;
        _RKClip* video;
        _RKAudioClip* audio;
    } rows[] = {{0, first, nullptr}, {1, second, nullptr}, {2, nullptr, voice}, {3, nullptr, nullptr}, {-1, nullptr, nullptr}};
    for (const auto& expected : rows) {
        _RKClip* video = nullptr;
        _RKAudioClip* audio = nullptr;
        KXNewTrashController::getClipAtRow(expected.row, &video, &audio);
        EXPECT_EQ(video, expected.video) << "row " << expected.row;
        EXPECT_EQ(audio, expected.audio) << "row " << expected.row;
    }
    // 1000 bytes for shared.dv and 300 for sound.aif make 1300. Adding up clip by clip would give
    // 2300.
    EXPECT_EQ(KXNewTrashController::currentTrashSize(), 1300) << "the shared file counts once";

    // The delete button's title follows the selection.
    trash.setSelectedRows({0, 2});
    EXPECT_EQ(trash.deleteButtonTitle()->utf8(), text("trashWindow-deleteButtonPlural"));
    trash.setSelectedRows({1});
    EXPECT_EQ(trash.deleteButtonTitle()->utf8(), text("trashWindow-deleteButtonSingular"));
    // There are rows 0 to 2 here, so 7 is dropped and nothing is left selected. The earlier
    // selection of row 1 does not survive either.
    trash.setSelectedRows({7});
    EXPECT_TRUE(trash.selectedRows().empty()) << "a row that does not exist is not selected";
}

// The trash takes over every clip it is handed and keeps no transition: a
// transition is no row and is freed there (the leak checker at the test's
// exit says when it is not).
TEST_F(TrashTest, ATransitionHandedToTheTrashIsNoRowAndIsFreed)
{
    makeProject("Transition");
    trash.addVideoClipToTrash(makeClip("Cross Dissolve", 1, kRKTransitionClip, 0, 20));
    EXPECT_EQ(KXNewTrashController::numberOfRows(), 0);
    // An empty list is a null head pointer, so this checks the list itself and not only the row
    // count.
    EXPECT_EQ(project->videoTrashClips, nullptr);
}

// Rows 0 and 1 are the video clips and row 2 is the audio clip. The test plays the destination: it
// reads the video pointers from the pasteboard, has the trash give up the dragged video rows, and
// from then on owns the clip it took.
TEST_F(TrashTest, DraggingOutRowsZeroAndTwoToAVideoDestinationTakesOnlyTheVideoClip)
{
    makeProject("DragOut");
    const fs::path file = writeFile(mediaFolder / "a.dv", 10);
    _RKClip* first = clipOf("first", 1, file);
    _RKClip* second = clipOf("second", 2, file);
    _RKAudioClip* voice = audioOf("voice", 3, writeFile(mediaFolder / "b.aif", 10));
    trash.addVideoClipToTrash(first);
    trash.addVideoClipToTrash(second);
    trash.addAudioClipToTrash(voice);

    LMRef<LMPasteboard> owned = LMPasteboard::pasteboardWithUniqueName();
    LMPasteboard* board = owned.get();
    // Besides filling the pasteboard, this makes the trash remember the rows as dragged out;
    // draggedOutRows below gives them back. A mixed drag declares both the video and the audio
    // type, and the destination picks the one it can use.
    ASSERT_TRUE(trash.writeRowsToPasteboard({0, 2}, board));
    EXPECT_EQ(board->availableTypeFromArray({std::string(KXVideoClipPointerPboardType)}), KXVideoClipPointerPboardType);
    EXPECT_EQ(board->availableTypeFromArray({std::string(KXAudioClipPointerPboardType)}), KXAudioClipPointerPboardType);
    LMRef<LMArray> pointers;
    LMRef<LMDictionary> dictionary;
    // The board carries the clips themselves and not copies of them, which is why the list read
    // back is compared with first by address. The row in between, second, was not dragged and must
    // not turn up.
    ASSERT_TRUE(KXPasteboardUtil::getClipArray(&pointers, &dictionary, board, KXVideoClipPointerPboardType));
    std::vector<_RKClip*> read;
    ASSERT_TRUE(KXPasteboardUtil::videoClipsForPointers(pointers.get(), &read));
    EXPECT_EQ(read, std::vector<_RKClip*>{first});

    // With these flags the video rows among the dragged ones leave and the audio rows stay. The
    // clip is taken out of the trash's list but not freed, since the destination goes on using it.
    trash.deleteRows(trash.draggedOutRows(), true, false);
    // After row 0 has gone the audio clip really sits in row 1, yet its remembered number is still
    // 2. The numbers describe the trash as it was when the drag began, and dragOutCompleted clears
    // them.
    EXPECT_EQ(trash.draggedOutRows(), std::vector<int32_t>{2}) << "the audio row's number stays";
    EXPECT_EQ(names(project->videoTrashClips, false), std::vector<std::string>{"second"});
    EXPECT_EQ(names(project->audioTrashClips, true), std::vector<std::string>{"voice"});
    // The taken clip is alive, the destination's now.
    EXPECT_EQ(RKGetClipName(first)->utf8(), "first");
    trash.dragOutCompleted();
    EXPECT_TRUE(trash.draggedOutRows().empty());
    // No project list holds this clip any more, so clearing the project in TearDown would not free
    // it.
    DisposeClip(first);

    // Nothing of the trash on the pasteboard: nothing is declared.
    EXPECT_FALSE(trash.writeRowsToPasteboard({9}, board));
}

// Where the test above deletes rows directly, this one goes through
// relinquishOwnershipOfDraggedData, which is told who takes the data and as which type. All three
// rows are dragged, so both the destination and the type decide what leaves.
TEST_F(TrashTest, ADestinationTakingDraggedRowsTakesOnlyThoseOfItsType)
{
    makeProject("GiveUp");
    const fs::path file = writeFile(mediaFolder / "a.dv", 10);
    _RKClip* first = clipOf("first", 1, file);
    _RKAudioClip* voice = audioOf("voice", 2, writeFile(mediaFolder / "b.aif", 10));
    _RKAudioClip* music = audioOf("music", 3, writeFile(mediaFolder / "c.aif", 10));
    trash.addVideoClipToTrash(first);
    trash.addAudioClipToTrash(voice);
    trash.addAudioClipToTrash(music);
    LMRef<LMPasteboard> board = LMPasteboard::pasteboardWithUniqueName();
    ASSERT_TRUE(trash.writeRowsToPasteboard({0, 1, 2}, board.get()));
    // Dropped back into the trash itself: nothing leaves.
    EXPECT_TRUE(trash.relinquishOwnershipOfDraggedData(&trash, KXAudioClipPointerPboardType));
    EXPECT_EQ(names(project->audioTrashClips, true), (std::vector<std::string>{"voice", "music"}));
    // An audio track takes the audio rows; the video row stays.
    const int track = 0;
    // The destination is told apart from the trash by its address, so the address of a plain int
    // is enough to play another view.
    EXPECT_TRUE(trash.relinquishOwnershipOfDraggedData(&track, KXAudioClipPointerPboardType));
    EXPECT_EQ(project->audioTrashClips, nullptr);
    // The video clip was part of the same drag, but the type asked for was audio, so it is still
    // in the trash.
    EXPECT_EQ(names(project->videoTrashClips, false), std::vector<std::string>{"first"});
    trash.dragOutCompleted();
    // The taken records are the destination's now.
    DisposeAudioClip(voice);
    // Both audio clips left the trash without being freed, so the test frees them in the
    // destination's place.
    DisposeAudioClip(music);
}

// Four files, one fate each: used.dv is on the timeline, nested.dv belongs to a clip kept inside a
// shelf clip, alone.dv is used by a shelf clip and by nothing in the trash, and own.dv is used by
// a trashed clip alone. Only the last may be deleted.
TEST_F(TrashTest, EmptyingKeepsFilesUsedElsewhereThenSavesAndClearsUndo)
{
    makeProject("Empty");
    const fs::path used = writeFile(mediaFolder / "used.dv", 10);
    const fs::path nested = writeFile(mediaFolder / "nested.dv", 10);
    const fs::path alone = writeFile(mediaFolder / "alone.dv", 10);
    RKAppendClip(&project->timelineClips, clipOf("on the timeline", 1, used));
    _RKClip* keeper = clipOf("keeper", 2, alone);
    // This clip is in none of the project's top-level lists and can be reached only through
    // keeper. A search for users of a file that looks at the timeline and the shelf but not inside
    // their clips would delete nested.dv.
    RKAppendClip(&keeper->replacedClips, clipOf("kept inside", 3, nested));
    RKAppendClip(&project->shelfClips, keeper);
    // The trashed clips: one of the used file, one of the nested one, one
    // of its own file.
    trash.addVideoClipToTrash(clipOf("trashed used", 4, used));
    trash.addVideoClipToTrash(clipOf("trashed nested", 5, nested));
    const fs::path own = writeFile(mediaFolder / "own.dv", 10);
    trash.addVideoClipToTrash(clipOf("trashed own", 6, own));
    // Saving now puts the trashed clips into the project file, so their absence at the end shows
    // that emptying saved the project again.
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    // An undo step could bring a clip back after its file has been deleted, so emptying has to
    // leave none. The assertion after this makes sure there was one to clear.
    RKRecordUndoStep(8);
    ASSERT_GT(RKGetUndoLevel(), 0);

    // The first argument limits the emptying to the selected rows, the second asks for
    // confirmation. False and true therefore put the EmptyAll question, and the default asker
    // agrees.
    EXPECT_TRUE(trash.emptyTrashGuts(false, true));
    EXPECT_EQ(asked, std::vector<Question>{Question::EmptyAll});
    EXPECT_TRUE(fs::exists(used));
    EXPECT_TRUE(fs::exists(nested)) << "a clip kept inside another clip uses it";
    EXPECT_TRUE(fs::exists(alone));
    // Its only user was the clip being emptied, so this is the one file that goes.
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(leftFiles.empty());
    EXPECT_EQ(project->videoTrashClips, nullptr);
    EXPECT_EQ(RKGetUndoLevel(), 0);
    // The saved project no longer lists the trashed clips.
    const std::string saved = RunTool({"plistutil", "-i", (package / "Empty.TorvelProj").string(), "-f", "xml"}).out;
    EXPECT_EQ(saved.find("trashed own"), std::string::npos) << saved;
    // This also guards the check before it: if plistutil failed and gave no text, "trashed own"
    // would be missing for the wrong reason, and this line would fail.
    EXPECT_NE(saved.find("on the timeline"), std::string::npos) << saved;
}

// A file shared with a trashed clip that is not selected is still in use. Row 0 stays and holds
// shared.dv, so row 1 loses its record but not its file, while row 2 loses both.
TEST_F(TrashTest, EmptyingTheSelectionKeepsFilesOfTrashedClipsThatStay)
{
    makeProject("Selected");
    const fs::path shared = writeFile(mediaFolder / "shared.dv", 10);
    const fs::path own = writeFile(mediaFolder / "own.dv", 10);
    trash.addVideoClipToTrash(clipOf("stays", 1, shared));
    trash.addVideoClipToTrash(clipOf("goes shared", 2, shared));
    trash.addVideoClipToTrash(clipOf("goes own", 3, own));
    trash.setSelectedRows({1, 2});

    // The first argument is true, so only rows 1 and 2 go and the question is EmptySelected
    // instead of EmptyAll.
    EXPECT_TRUE(trash.emptyTrashGuts(true, true));
    EXPECT_EQ(asked, std::vector<Question>{Question::EmptySelected});
    EXPECT_TRUE(fs::exists(shared));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_EQ(names(project->videoTrashClips, false), std::vector<std::string>{"stays"});
}

// The asker agrees to the question about locked files and declines the one after it. That shows
// both the order of the two and that a yes to the first commits to nothing.
TEST_F(TrashTest, ADeclinedQuestionChangesNothingAndLockedFilesAreAskedAboutFirst)
{
    makeProject("Declined");
    const fs::path locked = writeFile(mediaFolder / "locked.dv", 10);
    // Taking away the write permission of owner, group and others is what makes the file count as
    // locked.
    fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    trash.addVideoClipToTrash(clipOf("locked", 1, locked));
    trash.setAsker([this](Question q) {
        asked.push_back(q);
        return q == Question::LockedFiles;
    });
    EXPECT_FALSE(trash.emptyTrashGuts(false, true));
    EXPECT_EQ(asked, (std::vector<Question>{Question::LockedFiles, Question::EmptyAll}));
    EXPECT_TRUE(fs::exists(locked));
    EXPECT_TRUE(KXNewTrashController::haveTrash());

    // Without confirmation (Command or Option held) a locked file goes too.
    asked.clear();
    EXPECT_TRUE(trash.emptyTrashGuts(false, false));
    EXPECT_TRUE(asked.empty());
    // On POSIX systems removing a file needs write permission on its folder, not on the file, so a
    // read-only file can be deleted.
    EXPECT_FALSE(fs::exists(locked));
}

// Clip records come from a project file and may name anything at all. Each trashed clip here tries
// another way out of the package, all are emptied in one go, and then the outside files are
// checked one by one. The package's own files among them must still be deleted.
TEST_F(TrashTest, HostileRecordsDeleteNothingOutsideThePackage)
{
    makeProject("Hostile");
    const fs::path outside = freshFolder("HostileOutside");
    const fs::path canary = writeFile(outside / "canary.dv", 10);
    const fs::path linkedCanary = writeFile(outside / "linked.dv", 10);
    const fs::path throughFolder = writeFile(outside / "through.dv", 10);
    // A record naming a file outside by its absolute path, one through a
    // link inside Media, one inside a linked folder, and still-image names
    // that climb out of Media.
    trash.addVideoClipToTrash(clipOf("absolute", 1, canary));
    fs::create_symlink(linkedCanary, mediaFolder / "link.dv");
    trash.addVideoClipToTrash(clipOf("link", 2, mediaFolder / "link.dv"));
    fs::create_directory_symlink(outside, mediaFolder / "away");
    trash.addVideoClipToTrash(clipOf("linked folder", 3, mediaFolder / "away" / "through.dv"));
    const fs::path still = writeFile(mediaFolder / "still.dv", 10);
    _RKClip* climbing = clipOf("climbing", 4, still);
    // The file record holds a plain pointer, so detach hands over the reference that
    // LMString::string made. With get in its place the string would be released at the end of the
    // statement and the record left pointing at freed memory.
    climbing->clipFileRef->stillImageName = LMString::string("../../HostileOutside/canary.dv").detach();
    climbing->clipFileRef->stillThumbName = LMString::string("..").detach();
    trash.addVideoClipToTrash(climbing);
    // A plain still-image name whose file in Media is a link out: the link
    // goes, what it points at stays (and keeps its permissions).
    const fs::path keep = writeFile(outside / "keep.jpg", 10);
    // With the owner's write permission missing, any attempt to unlock the file through the link
    // would show up as a changed permission below.
    fs::permissions(keep, fs::perms::owner_read);
    fs::create_symlink(keep, mediaFolder / "pic.jpg");
    const fs::path other = writeFile(mediaFolder / "other.dv", 10);
    _RKClip* linkedStill = clipOf("linked still", 5, other);
    linkedStill->clipFileRef->stillImageName = LMString::string("pic.jpg").detach();
    trash.addVideoClipToTrash(linkedStill);

    // Confirmation is off, so no answer to a question can be what keeps the outside files.
    EXPECT_TRUE(trash.emptyTrashGuts(false, false));
    EXPECT_TRUE(fs::exists(canary));
    EXPECT_TRUE(fs::exists(linkedCanary));
    EXPECT_TRUE(fs::exists(throughFolder));
    EXPECT_TRUE(fs::exists(keep)) << "a still image's link out deleted its target";
    EXPECT_EQ(fs::status(keep).permissions() & fs::perms::owner_write, fs::perms::none);
    // symlink_status looks at the link itself. Plain exists would follow it and report a link left
    // behind without its target as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mediaFolder / "pic.jpg")));
    EXPECT_FALSE(fs::exists(still)) << "the package's own file goes";
    EXPECT_EQ(project->videoTrashClips, nullptr) << "the records are dropped all the same";
}

// With no file to delete there is still a record to drop. An emptying that stopped as soon as it
// found no files would leave such a clip in the trash for good.
TEST_F(TrashTest, ATrashOfClipsWithoutMediaFilesIsEmptiedToo)
{
    makeProject("Colours");
    trash.addVideoClipToTrash(makeClip("no file", 1, kRKFileClip, 0, 50));
    // Checks the starting point: the clip made without a file has brought no file record along,
    // and none is left from an earlier test.
    ASSERT_EQ(RKCountClipFileRefs(), 0);
    EXPECT_TRUE(trash.emptyTrashGuts(false, true));
    EXPECT_EQ(asked, std::vector<Question>{Question::EmptyAll});
    EXPECT_EQ(project->videoTrashClips, nullptr);
}

// Pending renders are reported with confirmation on and off alike, unlike the other questions,
// which are left out when it is off. The asker answers yes here too, and still nothing is emptied.
TEST_F(TrashTest, WhileRendersArePendingNothingIsEmptied)
{
    makeProject("Rendering");
    const fs::path file = writeFile(mediaFolder / "a.dv", 10);
    trash.addVideoClipToTrash(clipOf("a", 1, file));
    others.pendingRenders = 1;
    for (bool confirm : {true, false}) {
        asked.clear();
        EXPECT_FALSE(trash.emptyTrashGuts(false, confirm));
        EXPECT_EQ(asked, std::vector<Question>{Question::RendersPending});
    }
    EXPECT_TRUE(fs::exists(file));
}

// Two stray files take different ways by their length in frames. The media double gives stray.dv 2
// frames, so it becomes a clip in the trash; it gives empty.dv 0 frames because of its name, so no
// clip is made and the file moves to the desktop trash.
TEST_F(TrashTest, StrayMoviesBecomeRowsAndEmptyStraysGoToTheDesktopTrash)
{
    makeProject("Strays");
    const fs::path movie = writeFile(mediaFolder / "stray.dv", 500);
    const fs::path empty = writeFile(mediaFolder / "empty.dv", 0);
    EXPECT_TRUE(trash.putStrayFilesIntoTrash({movie.string(), empty.string()}));
    ASSERT_EQ(KXNewTrashController::numberOfRows(), 1);
    // The new clip runs to the movie's length, the 2 frames the double answered.
    EXPECT_EQ(project->videoTrashClips->outPoint, 2);
    EXPECT_FALSE(fs::exists(empty));
    // The desktop trash follows the XDG rules: it lies in XDG_DATA_HOME, or in .local/share of the
    // home folder when that is not set, and the trashed files themselves are in its "files"
    // folder.
    const char* data = std::getenv("XDG_DATA_HOME");
    const fs::path trashFolder = fs::path(data ? data : (home() / ".local/share").string()) / "Trash";
    EXPECT_TRUE(fs::exists(trashFolder / "files" / "empty.dv"));
    // trash-list works from the info records kept beside the trashed files, so the file must have
    // been entered properly and not just moved into the folder.
    const std::string listed = RunTool({"trash-list"}).out;
    EXPECT_NE(listed.find("empty.dv"), std::string::npos) << listed;
}

// Names are marked as machine-made together with their folder. A marked file goes only if it is in
// this project's Media folder, no clip uses it and it is a regular file. Each file made below
// breaks one of these conditions, except made.dv.
TEST_F(TrashTest, MachineMadeFilesNoClipUsesGoToTheDesktopTrashAndNothingElseIsTouched)
{
    makeProject("Made");
    // The list belongs to the program and not to the project, so marks left by an earlier test
    // would upset the counts below.
    KXStrayFilesUtil::resetArrayOfMachineGeneratedFiles();
    const fs::path outside = freshFolder("MadeOutside");
    const fs::path canary = writeFile(outside / "canary.dv", 10);
    const fs::path linkTarget = writeFile(outside / "target.dv", 10);
    const fs::path unused = writeFile(mediaFolder / "made.dv", 10);
    const fs::path onTimeline = writeFile(mediaFolder / "used.dv", 10);
    const fs::path inTrash = writeFile(mediaFolder / "trashed.dv", 10);
    const fs::path photo = writeFile(mediaFolder / "photo.jpg", 10);
    const fs::path unmarked = writeFile(mediaFolder / "unrelated.dv", 10);
    const fs::path link = mediaFolder / "link.dv";
    fs::create_symlink(linkTarget, link);
    RKAppendClip(&project->timelineClips, clipOf("used", 1, onTimeline));
    // This clip shares used.dv with the timeline clip; what it adds is the still image name, the
    // only thing that keeps photo.jpg in use.
    _RKClip* still = clipOf("still", 2, onTimeline);
    still->clipFileRef->stillImageName = LMString::string("photo.jpg").detach();
    RKAppendClip(&project->shelfClips, still);
    // A clip in the project's trash still counts as a user, because it can be put back.
    trash.addVideoClipToTrash(clipOf("trashed", 3, inTrash));

    for (const char* name : {"made.dv", "made.dv", "used.dv", "trashed.dv", "photo.jpg", "link.dv", "..", "../x"})
        KXStrayFilesUtil::markFileNameAsMachineGenerated(mediaFolder.string(), name);
    // The same name made in another folder is that folder's, not this one's.
    KXStrayFilesUtil::markFileNameAsMachineGenerated(outside.string(), "canary.dv");
    // This file has the same name as the one marked in the outside folder but carries no mark of
    // its own, so it has to stay.
    writeFile(mediaFolder / "canary.dv", 10);

    // With no project open nothing goes and the list stays.
    RKSetProjectOpen(0);
    EXPECT_TRUE(KXStrayFilesUtil::arrayOfUnusedMachineGeneratedFiles().empty());
    KXStrayFilesUtil::deleteUnusedMachineGeneratedFiles();
    // Eight names marked in Media and one outside make 9. Marking drops nothing, neither the
    // second made.dv nor the names that climb out of the folder; they are sorted out only when the
    // unused files are worked out.
    EXPECT_EQ(KXStrayFilesUtil::machineGeneratedFiles().size(), 9u);
    RKSetProjectOpen(1);

    // The result keeps the order of marking and its duplicates, so made.dv is there twice. Used
    // files, "..", "../x" and the mark of the other folder are left out. The link is still listed
    // here; it is the deleting that passes over it.
    const std::vector<std::string> expected{unused.string(), unused.string(), link.string()};
    EXPECT_EQ(KXStrayFilesUtil::arrayOfUnusedMachineGeneratedFiles(), expected);
    // The second made.dv finds its file already moved and must not mind. Afterwards the whole list
    // is cleared, including the marks of files that were not moved.
    KXStrayFilesUtil::deleteUnusedMachineGeneratedFiles();
    EXPECT_TRUE(KXStrayFilesUtil::machineGeneratedFiles().empty());
    EXPECT_FALSE(fs::exists(unused));
    const char* data = std::getenv("XDG_DATA_HOME");
    const fs::path trashFolder = fs::path(data ? data : (home() / ".local/share").string()) / "Trash";
    EXPECT_TRUE(fs::exists(trashFolder / "files" / "made.dv"));
    for (const fs::path& kept : {onTimeline, inTrash, photo, unmarked, canary, linkTarget, mediaFolder / "canary.dv"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    // is_symlink looks at the link and not at its target; that the target stayed is checked in the
    // loop above through linkTarget.
    EXPECT_TRUE(fs::is_symlink(link)) << "a link is never moved nor followed";
}

// Of six files only two are stray. played.dv and photo.jpg are named by a clip's file record, one
// as its movie and one as its still image; .hidden starts with a dot, and folder-icon carries the
// icon file type. What remains is loose.dv and inner/lost.dv, so subfolders are searched as well.
TEST_F(TrashTest, OnlyFilesNoClipFileRecordNamesAreStray)
{
    makeProject("StrayScan");
    const fs::path played = writeFile(mediaFolder / "played.dv", 10);
    const fs::path photo = writeFile(mediaFolder / "photo.jpg", 10);
    writeFile(mediaFolder / ".hidden", 10);
    const fs::path icon = writeFile(mediaFolder / "folder-icon", 10);
    // The type code marks the file as an icon.
    FilePath::setAttributesForPath(LMString::string(icon.string()).get(), FourCC("icon"), 0, false);
    fs::create_directories(mediaFolder / "inner");
    const fs::path nested = writeFile(mediaFolder / "inner" / "lost.dv", 10);
    const fs::path loose = writeFile(mediaFolder / "loose.dv", 10);
    _RKClip* clip = clipOf("played", 1, played);
    clip->clipFileRef->stillImageName = LMString::string("photo.jpg").detach();
    RKAppendClip(&project->timelineClips, clip);

    std::vector<std::string> stray = KXStrayFilesUtil::setOfStrayFilesInProject(project);
    // The scan promises no order, so the result is sorted before comparing; inner/lost.dv then
    // comes before loose.dv.
    std::sort(stray.begin(), stray.end());
    EXPECT_EQ(stray, (std::vector<std::string>{nested.string(), loose.string()}));
}

// The clips' video cells as the trash's pictures see them: a cell made on
// first need holds the thumbnail; a clip named "no cell" has none, and the
// poster is a solid colour.
// The window's preview, telling what it was last asked to show ("video 1",
// "audio 3", "none") and how many times it was asked.
class RecordingPreview final : public KXTrashPreview {
public:
    using KXTrashPreview::KXTrashPreview;
    void showNothing() override { shown("none"); }
    // The clip's id and not its address is noted, so a copy of a clip gives the same text as the
    // original.
    void showVideoClip(_RKClip* clip, bool) override { shown("video " + std::to_string(clip->uniqueID)); }
    void showAudioClip(_RKAudioClip* clip, bool) override { shown("audio " + std::to_string(clip->uniqueID)); }
    void start(LMObject*) override {}
    void stop(LMObject*) override
    {
        // Only a test that sets events gets an entry; the others leave it null.
        if (events)
            events->push_back("preview stop");
    }
    bool isPlaying() const override { return false; }
    bool isControllerVisible() const override { return false; }
    std::string last;
    int shows = 0;
    std::vector<std::string>* events = nullptr;

private:
    // Showing the same clip twice leaves last unchanged, so shows is what tells a second showing
    // from none.
    void shown(std::string what)
    {
        last = std::move(what);
        ++shows;
    }
};

// The preview follows the selection the up and down arrows move, and after
// the trash lists change (an undo or redo) it shows what the selected row
// holds now; a row that keeps its clip (a copy put back by an undo) is not
// shown anew, so a playing preview plays on.
TEST_F(TrashTest, ThePreviewFollowsArrowKeysAndWhatTheSelectedRowHoldsAfterTheListsChange)
{
    // The maker has to be in place before the window is asked for, because the window gets its
    // preview from it. It is taken out again right after, and the cast below makes sure that the
    // window really holds the recording kind.
    KXInstallTrashPreviewMaker([](LMRect frame) { return LMRef<KXTrashPreview>(LMMake<RecordingPreview>(frame)); });
    makeProject("Preview");
    _RKClip* first = clipOf("first", 1, writeFile(mediaFolder / "a.dv", 10));
    _RKClip* second = clipOf("second", 2, writeFile(mediaFolder / "b.dv", 10));
    // The clips go straight into the project's lists, as an undo would put them there, without the
    // trash hearing of it. That is why updateTrashSize has to be called after this and after each
    // later change of the lists.
    RKAppendClip(&project->videoTrashClips, first);
    RKAppendClip(&project->videoTrashClips, second);
    RKAddAudioClipToList(&project->audioTrashClips, audioOf("voice", 3, writeFile(mediaFolder / "c.aif", 10)));
    ASSERT_TRUE(trash.window());
    KXInstallTrashPreviewMaker(nullptr);
    auto* preview = dynamic_cast<RecordingPreview*>(trash.movieView());
    ASSERT_NE(preview, nullptr);
    trash.updateTrashSize(true, true);

    // From a plain click on a row (-1: below the rows), the keys in turn;
    // Shift moves the far end of the selection away from the clicked row
    // and back towards it, as any list does.
    constexpr char16_t U = LMUpArrowFunctionKey, D = LMDownArrowFunctionKey;
    // The rows are 0 for video 1, 1 for video 2 and 2 for audio 3. With nothing selected, Down
    // starts at the first row and Up at the last. The preview shows the end of the selection that
    // moves: from row 1 with Shift, Down gives 1 and 2, Up gives 1 alone, and Up again gives 0 and
    // 1, showing video 1. At either end of the list a further key changes nothing.
    const struct {
        int32_t clicked;
        std::u16string keys;
        bool shift;
        std::vector<int32_t> rows;
        const char* shown;
    } keys[] = {
        {-1, {D}, false, {0}, "video 1"},          {-1, {U}, false, {2}, "audio 3"},
        {0, {D}, false, {1}, "video 2"},           {2, {U}, false, {1}, "video 2"},
        {0, {U}, false, {0}, "video 1"},           {2, {D}, false, {2}, "audio 3"},
        {0, {D}, true, {0, 1}, "video 2"},         {0, {D, D}, true, {0, 1, 2}, "audio 3"},
        {0, {D, U}, true, {0}, "video 1"},         {0, {D, D, U}, true, {0, 1}, "video 2"},
        {2, {U, U}, true, {0, 1, 2}, "video 1"},   {2, {U, U, D}, true, {1, 2}, "video 2"},
        {1, {D, U, U}, true, {0, 1}, "video 1"},   {0, {U, U}, true, {0}, "video 1"},
    };
    for (const auto& k : keys) {
        // A plain click starts each case afresh: it selects one row, or none for -1, and is the
        // fixed end for the Shift keys that follow.
        trash.listClicked(k.clicked, false, false, 1);
        for (char16_t key : k.keys)
            EXPECT_TRUE(trash.listKeyDown(key, false, k.shift));
        const std::string what = "from row " + std::to_string(k.clicked) + ", " + std::to_string(k.keys.size()) +
                                 " keys" + (k.shift ? " with Shift" : "");
        EXPECT_EQ(trash.selectedRows(), k.rows) << what;
        EXPECT_EQ(preview->last, k.shown) << what;
    }
    // A Shift click takes the rows from the clicked row to it.
    trash.listClicked(2, false, false, 1);
    trash.listClicked(0, true, false, 1);
    EXPECT_EQ(trash.selectedRows(), (std::vector<int32_t>{0, 1, 2}));
    // Row 2, the last one clicked without Shift, is still the fixed end, so the selection shrinks
    // from 0 to 2 down to 1 to 2.
    trash.listClicked(1, true, false, 1);
    EXPECT_EQ(trash.selectedRows(), (std::vector<int32_t>{1, 2}));
    EXPECT_FALSE(trash.listKeyDown(u'a', false, false)) << "other keys are the list's";

    // The first clip leaves the trash (an undo of its deletion): row 0, still
    // selected, now holds the second.
    trash.setSelectedRows({0});
    ASSERT_EQ(preview->last, "video 1");
    // The clip leaves the list before it is freed, or the list would hold a dead pointer. By the
    // time updateTrashSize runs, the clip the preview last showed no longer exists, so the trash
    // cannot look into it to see whether the row has changed.
    RKRemoveClipFromList(&project->videoTrashClips, first);
    DisposeClip(first);
    trash.updateTrashSize(true, true);
    EXPECT_EQ(trash.selectedRows(), std::vector<int32_t>{0});
    EXPECT_EQ(preview->last, "video 2");

    // A copy of the same clip put back in its place is not shown anew.
    const int shows = preview->shows;
    // The copy is made while second is still alive, so the two cannot have the same address. The
    // preview can find them equal only by what they hold, such as the id 2.
    _RKClip* copy = clipOf("second", 2, mediaFolder / "b.dv");
    RKRemoveClipFromList(&project->videoTrashClips, second);
    DisposeClip(second);
    RKAppendClip(&project->videoTrashClips, copy);
    trash.updateTrashSize(true, true);
    EXPECT_EQ(preview->shows, shows);

    // Row 1 selected, then taken away: black. Row 0 turning from a video
    // clip into the audio clip shows the audio clip.
    trash.setSelectedRows({1});
    ASSERT_EQ(preview->last, "audio 3");
    // This puts the video clip into the preview again, so the "audio 3" expected below is a new
    // showing and not what row 1 left there.
    trash.setSelectedRows({0});
    RKRemoveClipFromList(&project->videoTrashClips, copy);
    DisposeClip(copy);
    trash.updateTrashSize(true, true);
    EXPECT_EQ(preview->last, "audio 3");
    trash.setSelectedRows({0});
    // With the last clip gone row 0 no longer exists, so updateTrashSize has to drop it from the
    // selection as well as clear the preview.
    RKDisposeAudioClipLIst(&project->audioTrashClips);
    trash.updateTrashSize(true, true);
    EXPECT_TRUE(trash.selectedRows().empty());
    EXPECT_EQ(preview->last, "none");
}

// Nothing plays from the files an emptying may delete: Delete Selected and
// the window's Empty Trash stop the preview and the main window's monitor
// and bring the main movie up to date before they ask; the well's command
// (the File menu's Empty Trash) stops the preview before it asks.
TEST_F(TrashTest, EmptyingStopsWhatPlaysBeforeItAsks)
{
    std::vector<std::string> events;
    // Logs the two calls the test is about and gives plain answers to the rest. It installs itself
    // when made and uninstalls itself when destroyed, so no pointer to it is left behind even if
    // an assertion ends the test early. It has to be declared after events, which it refers to.
    struct Window final : KXIdleMainWindowServices {
        explicit Window(std::vector<std::string>& events) : events(events) { KXInstallMainWindowServices(this); }
        ~Window() override { KXInstallMainWindowServices(nullptr); }
        std::vector<std::string>& events;
        void monitorStop(LMObject*) override { events.push_back("monitor stop"); }
        void updateMainMovie() override { events.push_back("main movie"); }
        // The monitor claims to be playing, so code that stops it only when needed stops it here
        // too.
        bool monitorIsPlaying() override { return true; }
        float monitorRate() override { return 1; }
        void setMonitorRate(float) override {}
        void monitorStart(LMObject*) override {}
        void setPlayHead(int32_t, LMObject*, uint32_t) override {}
        void scrubberMoveInDirection(char16_t, int32_t) override {}
        bool isHighDefinitionFormat() override { return false; }
        void beginMicListener() override {}
        void endMicListener() override {}
        LMRef<LMString> currentVideoFormatName() override { return LMString::string("DV PAL"); }
    } window(events);
    KXInstallTrashPreviewMaker([](LMRect frame) { return LMRef<KXTrashPreview>(LMMake<RecordingPreview>(frame)); });
    makeProject("Stops");
    RKAppendClip(&project->videoTrashClips, clipOf("first", 1, writeFile(mediaFolder / "a.dv", 10)));
    ASSERT_TRUE(trash.window());
    KXInstallTrashPreviewMaker(nullptr);
    auto* preview = dynamic_cast<RecordingPreview*>(trash.movieView());
    ASSERT_NE(preview, nullptr);
    preview->events = &events;
    // Every question is declined, so the one clip is still in the trash for the next way of
    // emptying it.
    trash.setAsker([&events](Question q) {
        events.push_back(q == Question::EmptySelected ? "ask selected" : q == Question::EmptyAll ? "ask all" : "ask other");
        return false;
    });
    const struct {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> before;
    } roads[] = {
        {"Delete Selected", [this] { trash.deleteSelectedItems(false); },
         {"preview stop", "monitor stop", "main movie", "ask selected"}},
        {"the window's Empty Trash", [this] { trash.emptyTrash(false); },
         {"preview stop", "monitor stop", "main movie", "ask all"}},
        {"the well's Empty Trash", [this] { trash.emptyTrashWithoutWindowButConfirm(true); }, {"preview stop", "ask all"}},
    };
    for (const auto& road : roads) {
        // Delete Selected needs a selected row. Selecting comes before the clear, so whatever it
        // makes the preview do is not counted.
        trash.setSelectedRows({0});
        events.clear();
        road.run();
        // rfind with position 0 matches only at the start of the text, so this finds the first
        // entry that begins with "ask". The comparison takes the entries up to and including it;
        // what happens after the question is not looked at.
        const auto asked = std::find_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("ask", 0) == 0; });
        ASSERT_NE(asked, events.end()) << road.what;
        EXPECT_EQ(std::vector<std::string>(events.begin(), asked + 1), road.before) << road.what;
        EXPECT_TRUE(KXNewTrashController::haveTrash()) << road.what << ": declined, nothing goes";
    }
    // The vector is a local of this test, while the controller may keep the preview longer.
    // Without this a later stop would write into a destroyed vector.
    preview->events = nullptr;
}

// Plays the clips' video cells for the thumbnail code. A cell counts as existing once the map has
// an entry for its clip; asking with makeCell set makes a cell possible for any clip that can have
// one.
class TrashThumbnailCells : public KXThumbnailCells {
public:
    std::map<_RKClip*, LMRef<LMImage>> thumbs;
    int posters = 0;
    // A clip without a name can have a cell; only a null clip or the name "no cell" rules it out.
    bool video(_RKClip* clip) const { return clip && !(clip->name && clip->name->utf8() == "no cell"); }
    bool hasVideoClipCell(_RKClip* clip, bool makeCell) override
    {
        return video(clip) && (makeCell || thumbs.count(clip));
    }
    LMImage* cellThumbnail(_RKClip* clip, bool makeCell) override
    {
        if (!hasVideoClipCell(clip, makeCell))
            return nullptr;
        // Looking the clip up also adds it to the map with an empty picture, which is how a cell
        // made on demand comes to exist before it has a thumbnail. The map keeps the image; the
        // caller gets only a borrowed pointer.
        return thumbs[clip].get();
    }
    void setCellThumbnail(_RKClip* clip, LMImage* image) override
    {
        if (video(clip))
            thumbs[clip] = image;
    }
    LMRef<LMImage> cellMoviePoster(_RKClip* clip, int32_t, LMSize size) override
    {
        if (!video(clip))
            return nullptr;
        // Counts the pictures really drawn, so the test can tell one made anew from one found in
        // the cache.
        ++posters;
        LMRef<LMImage> poster = LMImage::imageWithSize(size);
        poster->lockFocus();
        LMColor::colorWithDeviceRed(0, 0, 1, 1)->setFill();
        LMRectFill(LMMakeRect(0, 0, size.width, size.height));
        poster->unlockFocus();
        return poster;
    }
    // No picture comes this way, so a thumbnail the test sees was made through cellMoviePoster.
    LMRef<LMImage> moviePoster(Movie, int32_t, LMSize) override { return nullptr; }
};

// A trashed video clip's row shows its cell's thumbnail, made from the
// movie's poster once and then found in the cache; a clip without a video
// cell shows none; every audio row shows the same picture.
TEST_F(TrashTest, RowsShowTheClipsThumbnailsMadeOnceAndTheAudioPicture)
{
    TrashThumbnailCells thumbnails;
    KXInstallThumbnailCells(&thumbnails);
    // The cache outlives a test, and a picture left in it could keep the poster from being drawn
    // and spoil the count.
    KXClearThumbnailCache();
    makeProject("Pictures");
    _RKClip* first = clipOf("first", 21, writeFile(mediaFolder / "a.dv", 10));
    _RKClip* bare = clipOf("no cell", 22, writeFile(mediaFolder / "b.dv", 10));
    RKAppendClip(&project->videoTrashClips, first);
    RKAppendClip(&project->videoTrashClips, bare);

    KXNewTrashController::preloadThumbnailsWithProgress();
    // Two clips are in the trash, but the one without a cell gets no poster.
    EXPECT_EQ(thumbnails.posters, 1);
    LMRef<LMImage> shown = KXNewTrashController::thumbnailForVideoClip(first);
    ASSERT_TRUE(shown);
    // The row shows the very image the cell holds, not a copy.
    EXPECT_EQ(shown.get(), thumbnails.thumbs[first].get());
    EXPECT_EQ(shown->pixelsWide(), 120);
    // The pixel reads as alpha, red, green and blue from the highest byte down, so this is the
    // opaque blue of the poster.
    EXPECT_EQ(shown->pixelAt(60, 45), 0xFF0000FFu);
    EXPECT_TRUE(KXNewTrashController::thumbnailForVideoClip(first));
    EXPECT_EQ(thumbnails.posters, 1) << "the picture comes from the cache after the first time";
    EXPECT_FALSE(KXNewTrashController::thumbnailForVideoClip(bare));
    EXPECT_FALSE(KXNewTrashController::thumbnailForVideoClip(nullptr));

    _RKAudioClip* one = audioOf("one", 31, writeFile(mediaFolder / "c.aif", 10));
    _RKAudioClip* two = audioOf("two", 32, writeFile(mediaFolder / "d.aif", 10));
    LMRef<LMImage> audio = KXNewTrashController::thumbnailForAudioClip(one);
    ASSERT_TRUE(audio);
    // Compared by address: both clips share a single picture.
    EXPECT_EQ(audio.get(), KXNewTrashController::thumbnailForAudioClip(two).get());
    DisposeAudioClip(one);
    DisposeAudioClip(two);
    // The double is a local, so it has to be uninstalled before the test ends. The audio clips
    // above were in no list and were freed by hand for the same reason that nothing else would do
    // it.
    KXInstallThumbnailCells(nullptr);
    KXClearThumbnailCache();
}

// The package's other keeper of rebuildable things: the thumbnail cache.
TEST_F(TrashTest, TheThumbnailCacheIsKeptInThePackageAndOnlyVersionTwoIsRead)
{
    makeProject("Thumbs");
    _RKClip* clip = clipOf("thumbed", 17, writeFile(mediaFolder / "a.dv", 10));
    // The key is the clip's id, a comma and the number passed in, here 17 and 250.
    EXPECT_EQ(KXThumbnailCacheKey(clip, 250), "17,250");
    LMRef<LMImage> picture = LMImage::imageWithSize(LMMakeSize(8, 6));
    picture->lockFocus();
    LMColor::colorWithDeviceRed(1, 0, 0, 1)->setFill();
    LMRectFill(LMMakeRect(0, 0, 8, 6));
    picture->unlockFocus();
    KXClearThumbnailCache();
    KXThumbnailCache()->setImageForString(picture.get(), KXThumbnailCacheKey(clip, 250));
    KXThumbnailCache()->setImageForString(picture.get(), KXThumbnailCacheKey(clip, 260));
    // No cell shows the picture here, so the save purges it.
    ASSERT_TRUE(KXSaveThumbnailCache());
    const fs::path file = package / "Cache" / "Thumbnails.plist";
    ASSERT_TRUE(fs::exists(file));
    KXLoadThumbnailCache();
    EXPECT_EQ(KXThumbnailCache()->count(), 0u);
    EXPECT_EQ(KXThumbnailCache()->version(), 2);
    // Written as the save writes it, with the picture under two keys.
    KXThumbnailCache()->setImageForString(picture.get(), KXThumbnailCacheKey(clip, 250));
    KXThumbnailCache()->setImageForString(picture.get(), KXThumbnailCacheKey(clip, 260));
    // Saving the cache directly goes around KXSaveThumbnailCache and its purge, so the version a
    // load will accept has to be set by hand.
    KXThumbnailCache()->setVersion(2);
    ASSERT_TRUE(KXThumbnailCache()->saveToFile(file));

    // Emptying the memory first makes sure that the two pictures counted next come from the file.
    KXClearThumbnailCache();
    KXLoadThumbnailCache();
    EXPECT_EQ(KXThumbnailCache()->count(), 2u);
    EXPECT_TRUE(KXRestoreClipThumbnail(clip, 250));
    // The key has to match exactly; a picture stored for 250 does not serve for 251.
    EXPECT_FALSE(KXRestoreClipThumbnail(clip, 251));
    // The archive keeps no sharing: the picture stored under two keys comes
    // back as two whole copies, each with every pixel it had.
    for (const char* key : {"17,250", "17,260"}) {
        LMImage* loaded = KXThumbnailCache()->imageForString(key);
        ASSERT_NE(loaded, nullptr) << key;
        EXPECT_EQ(loaded->size().width, 8) << key;
        EXPECT_EQ(loaded->size().height, 6) << key;
        // All 48 pixels of each copy are compared with the opaque red drawn above. ASSERT ends the
        // test at the first wrong one, so a broken picture does not fill the log.
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_EQ(loaded->pixelAt(x, y), 0xFFFF0000u) << key << " " << x << "," << y;
    }
    // One image under two keys goes from both.
    KXThumbnailCache()->setImageForString(picture.get(), "17,250");
    KXThumbnailCache()->setImageForString(picture.get(), "17,260");
    // The two lines before this replaced the loaded copies under the same keys, so the cache held
    // one image twice. Removing goes by the image and not by key, and takes the count from 2 to 0.
    KXThumbnailCache()->removeImage(picture.get());
    EXPECT_EQ(KXThumbnailCache()->count(), 0u);

    // Another version, a damaged file, no project: an empty cache.
    KXThumbnailCache()->setImageForString(picture.get(), "17,250");
    // Apart from its version this file is sound, so the version alone is the reason for refusing
    // it. The cache in memory still holds a picture when the load begins, so the count of 0 also
    // shows that a refused file clears it.
    KXThumbnailCache()->setVersion(1);
    ASSERT_TRUE(KXThumbnailCache()->saveToFile(file));
    KXLoadThumbnailCache();
    EXPECT_EQ(KXThumbnailCache()->count(), 0u) << "a version-1 cache is read";
    // The text starts like a binary property list, so it is the content after the signature that
    // makes the reading fail.
    WriteFileText(file.string(), "bplist00 not really");
    KXLoadThumbnailCache();
    EXPECT_EQ(KXThumbnailCache()->count(), 0u);
    RKSetProjectOpen(0);
    KXLoadThumbnailCache();
    EXPECT_EQ(KXThumbnailCache()->count(), 0u);
    EXPECT_FALSE(KXSaveThumbnailCache());
    // This clip was never put into a list, so the test has to free it.
    DisposeClip(clip);
}

// The cache file is turned into XML, damaged as text and turned back into a binary property list.
// Every variant is therefore a well-formed file with wrong contents, unlike the junk in the test
// above.
TEST_F(TrashTest, AThumbnailCacheAnotherToolDamagedGivesAnEmptyCache)
{
    makeProject("ThumbsDamaged");
    KXClearThumbnailCache();
    // This save leaves the package with its Cache folder, which the direct saves and the XML file
    // below need.
    ASSERT_TRUE(KXSaveThumbnailCache());
    const fs::path file = package / "Cache" / "Thumbnails.plist";
    KXThumbnailCache()->setImageForString(LMImage::imageWithSize(LMMakeSize(8, 6)).get(), "17,250");
    KXThumbnailCache()->setVersion(2);
    ASSERT_TRUE(KXThumbnailCache()->saveToFile(file));
    const fs::path xml = package / "Cache" / "Thumbnails.xml";
    ASSERT_EQ(RunTool({"plistutil", "-i", file.string(), "-o", xml.string(), "-f", "xml"}).status, 0);
    const std::string text = torvel::testsupport::ReadFileText(xml.string());
    // One way to damage the XML: the pattern to find, the text to put in its place, and the number
    // of pictures the cache should hold after loading.
    struct Damage {
        const char* what;
        const char* pattern;
        const char* replacement;
        size_t count;
    };
    // The first entry changes nothing and expects the one picture back, which shows that the way
    // through plistutil does no harm itself. The pattern for a whole picture uses [\s\S] because a
    // dot does not match line breaks, and stops at the first closing dict tag.
    const Damage damages[] = {
        {"as written", "^$", "", 1},
        {"a huge width", R"(<key>LMImageWidth</key>\s*<real>[^<]*</real>)", "<key>LMImageWidth</key><real>1e12</real>", 0},
        {"pictures not PNG", R"(<data>[^<]*</data>)", "<data>AAAAAAAA</data>", 0},
        {"a text for a picture", R"(<key>17,250</key>\s*<dict>[\s\S]*?</dict>)", "<key>17,250</key><string>x</string>", 0},
        {"a text for the version", R"(<integer>2</integer>)", "<string>2</string>", 0},
    };
    for (const Damage& damage : damages) {
        // Each damage starts from the text as first written, so they do not add up.
        const std::string damaged = std::regex_replace(text, std::regex(damage.pattern), damage.replacement);
        // Tells a pattern that matched nothing from a cache that took a damaged file.
        ASSERT_TRUE(damage.count == 1 || damaged != text) << damage.what;
        WriteFileText(xml.string(), damaged);
        ASSERT_EQ(RunTool({"plistutil", "-i", xml.string(), "-o", file.string(), "-f", "bin"}).status, 0)
            << damage.what;
        // A picture already in memory must not outlast the load: the undamaged file has to give 1
        // and not 2, the damaged ones 0 and not 1.
        KXThumbnailCache()->setImageForString(LMImage::imageWithSize(LMMakeSize(2, 2)).get(), "stale");
        KXLoadThumbnailCache();
        EXPECT_EQ(KXThumbnailCache()->count(), damage.count) << damage.what;
    }
}

} // namespace
