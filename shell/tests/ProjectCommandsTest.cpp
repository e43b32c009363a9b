// What the document commands must not lose: a close after a save that
// failed, a whole save-as package whose re-open failed, stray files of a
// "Media" folder that lies outside the package, and the speed of clips of
// older projects.
#include "core/RKCoreState.h"
#include "core/RKListItem.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "shell/KXAppController.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXLaunch.h"
#include "shell/KXProject.h"
#include "shell/KXStrayFilesUtil.h"
#include "shell/tests/ClipCellDouble.h"
#include "shell/tests/CoreFailureReporting.h"
#include "shell/tests/ProjectServiceDoubles.h"
#include "shell/tests/ProjectTestSupport.h"
#include "shell/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace ShellTest;

namespace {

class ProjectCommandsTest : public ::testing::Test {
protected:
    NeighbourDouble neighbours;
    ProjectDocumentShellDouble shell;
    ProjectDocumentMediaDouble media;
    ProjectNeighboursDouble others;
    ClipCellDouble cells;
    _RKProject* project = RKGetProject();
    fs::path package;
    fs::path file;

    void SetUp() override
    {
        RKSetProjectOpen(0);
        clearProject(project);
        reportingCoreFailures([] { RKClearUndoStack(); });
    }
    void TearDown() override
    {
        KXStrayFilesUtil::setTrashTaker(nullptr);
        KXStrayFilesUtil::setSweepQuestion(nullptr);
        RKSetProjectOpen(0);
        clearProject(project);
        KXProject::projectFolderPath(nullptr);
    }

    // A saved project of two clips in a new package, then an edit.
    void makeEditedProject(const std::string& name)
    {
        package = freshFolder(name) / (name + ".TorvelProject");
        ASSERT_TRUE(KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package.string()).get()));
        file = package / (name + ".TorvelProj");
        RKAppendClip(&project->timelineClips, makeClip("first", 10, kRKFileClip, 0, 100));
        RKSetProjectOpen(1);
        ASSERT_EQ(RKSaveProject(project, 0), 1);
        RKTakeSavedStateSnapshot();
        RKRecordUndoStepOnOpen(8);
        RKAppendClip(&project->timelineClips, makeClip("edited in", 11, kRKFileClip, 0, 50));
    }
};

// The core answers 3 both for "don't save" and for a save that failed; a
// close after a failed save must not take the edits away.
TEST_F(ProjectCommandsTest, CloseIsCancelledWhenTheSaveFailsAndTheEditsStay)
{
    makeEditedProject("FullDisk");
    std::ifstream in(file, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // The project file becomes a folder: the save cannot write it.
    fs::remove(file);
    fs::create_directory(file);
    shell.confirmSaveAnswer = 1; // Save
    KXAppController controller;
    EXPECT_FALSE(controller.closeProjectWindowAndSave(true));
    EXPECT_EQ(shell.criticalAlerts.size(), 1u) << "the save's own \"projectCouldntBeSaved\" alert";
    EXPECT_TRUE(RKIsProjectOpen());
    EXPECT_EQ(names(project->timelineClips, false), (std::vector<std::string>{"first", "edited in"}));
    EXPECT_EQ(KXSaveChangedProject(), KXQuitSteps::Save::Failed);

    // Cancel in the question keeps the project too; a save that works lets
    // the close go on.
    shell.confirmSaveAnswer = 2;
    EXPECT_FALSE(controller.closeProjectWindowAndSave(true));
    fs::remove(file);
    std::ofstream(file) << saved;
    shell.confirmSaveAnswer = 1;
    EXPECT_TRUE(controller.closeProjectWindowAndSave(true));
    EXPECT_EQ(names(project->timelineClips, false), (std::vector<std::string>{"first", "edited in"}));
}

TEST_F(ProjectCommandsTest, AFailedSaveAsRemovesOnlyAnIncompletePackageOfItsOwn)
{
    const fs::path folder = freshFolder("SaveAs");
    const fs::path made = folder / "Copy.TorvelProject";
    const fs::path old = folder / "Old.TorvelProject";
    fs::create_directories(made / "Media");
    fs::create_directories(old);
    auto S = [](const fs::path& path) { return LMString::string(path.string()); };
    struct Case {
        const char* what;
        fs::path newPackage;
        fs::path oldPackage;
        bool complete;
        bool removed;
    } cases[] = {
        {"an incomplete copy", made, old, false, true},
        {"a whole copy whose re-open failed", made, old, true, false},
        {"the open project's own package, in other case", folder / "old.torvelproject", old, false, false},
        {"something without the package extension", folder, old, false, false},
        {"a package that is not there", folder / "Gone.TorvelProject", old, false, false},
    };
    if (fs::exists(folder / "old.torvelproject"))
        GTEST_SKIP() << "the file system ignores case";
    for (const Case& c : cases)
        EXPECT_EQ(KXAppController::shouldRemoveFailedSaveAsPackage(S(c.newPackage).get(), S(c.oldPackage).get(),
                                                                   c.complete),
                  c.removed)
            << c.what;
}

// Save as onto the open package, into it or into its Media folder (which
// the copy would copy into itself), also through a link or in other case,
// is refused; a sibling whose name only begins like it is not.
// New closes the open project before it writes the new one's file: when
// the write fails, no project is open any more (the core must not go on
// counting the closed one as open).
TEST_F(ProjectCommandsTest, ANewProjectWhoseFileCannotBeWrittenLeavesNoProjectOpen)
{
    makeEditedProject("BeforeNew");
    KXAppController controller;
    const fs::path nowhere = freshFolder("NewUnwritable") / "missing" / "New.TorvelProj";
    EXPECT_FALSE(controller.writeNewProjectFile(LMURL::fileURLWithPath(nowhere.string()).get()));
    EXPECT_FALSE(RKIsProjectOpen());
    EXPECT_EQ(project->timelineClips, nullptr) << "the old project was closed";
    EXPECT_FALSE(fs::exists(nowhere));

    const fs::path written = freshFolder("NewWritable") / "New.TorvelProj";
    RKSetProjectOpen(1);
    EXPECT_TRUE(controller.writeNewProjectFile(LMURL::fileURLWithPath(written.string()).get()));
    EXPECT_TRUE(fs::is_regular_file(written));
}

// New's package whose project file cannot be written (a file-size limit
// stands for a full disk) is taken away again; what was at the path before
// stays.
TEST_F(ProjectCommandsTest, ANewPackageWithoutItsProjectFileIsTakenAway)
{
    KXAppController controller;
    const fs::path folder = freshFolder("NewFull");
    auto S = [](const fs::path& path) { return LMString::string(path.string()); };
    const fs::path full = folder / "Full.TorvelProject";
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit tiny{16, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    LMRef<LMURL> none = controller.makeNewProjectPackage(S(full).get());
    ::setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_FALSE(none);
    EXPECT_FALSE(fs::exists(fs::symlink_status(full)));

    const fs::path kept = folder / "Kept.TorvelProject";
    fs::create_directories(kept / "Media");
    std::ofstream(kept / "Media" / "clip.dv") << "kept";
    EXPECT_FALSE(controller.makeNewProjectPackage(S(kept).get()));
    EXPECT_TRUE(fs::is_regular_file(kept / "Media" / "clip.dv"));

    const fs::path fine = folder / "Fine.TorvelProject";
    EXPECT_TRUE(controller.makeNewProjectPackage(S(fine).get()));
    EXPECT_TRUE(fs::is_regular_file(fine / "Fine.TorvelProj"));
}

// Start and End stop the monitor and move the play head through the
// play-head manager, with their sender and the flags that let it drop a
// selection the frame leaves; End on an empty project goes to frame 0.
TEST_F(ProjectCommandsTest, StartAndEndMoveThePlayHeadThroughThePlayHeadManager)
{
    struct Window final : KXIdleMainWindowServices {
        Window() { KXInstallMainWindowServices(this); }
        ~Window() override { KXInstallMainWindowServices(nullptr); }
        struct Move {
            int32_t frame;
            LMObject* sender;
            uint32_t flags;
            bool operator==(const Move&) const = default;
        };
        std::vector<Move> moves;
        int stops = 0;
        void monitorStop(LMObject*) override { ++stops; }
        void setPlayHead(int32_t frame, LMObject* sender, uint32_t flags) override
        {
            moves.push_back({frame, sender, flags});
        }
        bool monitorIsPlaying() override { return false; }
        float monitorRate() override { return 0; }
        void setMonitorRate(float) override {}
        void monitorStart(LMObject*) override {}
        void scrubberMoveInDirection(char16_t, int32_t) override {}
        bool isHighDefinitionFormat() override { return false; }
        void beginMicListener() override {}
        void endMicListener() override {}
        LMRef<LMString> currentVideoFormatName() override { return LMString::string("DV PAL"); }
    } window;
    KXAppController controller;
    RKSetProjectOpen(1);
    controller.ksEnd(&controller);
    RKAppendClip(&project->timelineClips, makeClip("first", 10, kRKFileClip, 0, 100));
    controller.ksEnd(&controller);
    controller.ksHome(nullptr);
    EXPECT_EQ(window.moves, (std::vector<Window::Move>{{0, &controller, 18}, {99, &controller, 18}, {0, nullptr, 18}}));
    EXPECT_EQ(window.stops, 3);
}

TEST_F(ProjectCommandsTest, SaveAsIntoTheOpenPackageIsRefused)
{
    const fs::path folder = freshFolder("SaveAsInside");
    const fs::path open = folder / "Old.TorvelProject";
    fs::create_directories(open / "Media");
    fs::create_directory_symlink(open, folder / "Link.TorvelProject");
    auto S = [](const fs::path& path) { return LMString::string(path.string()); };
    struct Case {
        fs::path chosen;
        bool refused;
    } cases[] = {
        {open, true},
        {open.string() + "/", true},
        {open / "Copy.TorvelProject", true},
        {open / "Media" / "Copy.TorvelProject", true},
        {folder / "Link.TorvelProject" / "Media" / "Copy.TorvelProject", true},
        {folder / "Old.TorvelProject2", false},
        {folder / "Copy.TorvelProject", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXAppController::isInOpenPackage(S(c.chosen).get(), S(open).get()), c.refused) << c.chosen;
    if (!fs::exists(folder / "old.torvelproject"))
        EXPECT_TRUE(KXAppController::isInOpenPackage(S(folder / "old.torvelproject" / "X").get(), S(open).get()));
}

// Clips of older projects that play at a speed of their own are given the
// speed effect as the project opens: the shelf's first, one selected clip
// at a time, under the core's batch flag, the transitions re-rendered and
// the renders started once at the end; a clip that already carries the
// speed effect, a black clip and a transition are never converted.
class SpeedPane final : public KXIdleMainWindowServices {
public:
    SpeedPane() { KXInstallMainWindowServices(this); }
    ~SpeedPane() override { KXInstallMainWindowServices(nullptr); }
    struct Apply {
        std::string clip;
        bool shelf;
        bool reverse;
        float slider;
        int selected;
        uint8_t batch;
        bool operator==(const Apply&) const = default;
    };
    std::vector<Apply> applied;
    ProjectNeighboursDouble* effects = nullptr;
    bool applySpeedEffectToSelection(_RKClip** list, bool reverse, float slider) override
    {
        _RKProject* project = RKGetProject();
        auto* clip = static_cast<_RKClip*>(RKGetFirstSelectedItem());
        applied.push_back({clip && clip->name ? clip->name->utf8() : "?", list == &project->shelfClips, reverse, slider,
                           RKCountSelectedInList(project->shelfClips) + RKCountSelectedInList(project->timelineClips),
                           RKGetProjectRepairFlag()});
        if (!clip)
            return false;
        RKRecordUndoStep(32);
        if (junk) {
            // What an engine that cannot make the effect's movie does: a
            // clip of no frames put before the clip.
            _RKClip* empty = makeClip(clip->name->utf8().c_str(), 100 + applied.size(), kRKFileClip, 0, 0);
            RKInsertListItemAt(list, empty, RKGetListItemIndex(*list, clip));
            effects->speedEffectClips.insert(empty);
            return true;
        }
        // As the apply does: the clip's place taken by a clip of the effect.
        _RKClip* made = makeClip(clip->name->utf8().c_str(), 100 + applied.size(), kRKFileClip, 0, 50);
        const int16_t index = RKGetListItemIndex(*list, clip);
        RKRemoveListItem(list, clip);
        DisposeClip(clip);
        RKInsertListItemAt(list, made, index);
        effects->speedEffectClips.insert(made);
        return true;
    }
    bool junk = false;
    bool monitorIsPlaying() override { return false; }
    float monitorRate() override { return 0; }
    void setMonitorRate(float) override {}
    void monitorStart(LMObject*) override {}
    void monitorStop(LMObject*) override {}
    void scrubberMoveInDirection(char16_t, int32_t) override {}
    bool isHighDefinitionFormat() override { return false; }
    void beginMicListener() override {}
    void endMicListener() override {}
    LMRef<LMString> currentVideoFormatName() override { return LMString::string("DV PAL"); }
};

TEST_F(ProjectCommandsTest, ClipsWithASpeedOfTheirOwnGetTheSpeedEffectOnceEach)
{
    SpeedPane pane;
    pane.effects = &others;
    auto speeded = [](const char* name, uint64_t id, RKClipKind kind, float speed, bool reverse) {
        _RKClip* clip = makeClip(name, id, kind, 0, 50);
        clip->clipSpeed = speed;
        clip->reverseDirection = reverse ? 1 : 0;
        return clip;
    };
    RKAppendClip(&project->timelineClips, speeded("double", 1, kRKFileClip, 1.0f, false));
    RKAppendClip(&project->timelineClips, speeded("has the effect", 2, kRKFileClip, 1.0f, false));
    RKAppendClip(&project->timelineClips, speeded("black", 3, kRKBlackClip, 1.0f, false));
    RKAppendClip(&project->timelineClips, speeded("plain", 4, kRKFileClip, 0.0f, false));
    RKAppendClip(&project->timelineClips, speeded("slow", 5, kRKFileClip, -0.5f, false));
    RKAppendClip(&project->shelfClips, speeded("backwards", 6, kRKFileClip, 0.0f, true));
    others.speedEffectClips.insert(static_cast<_RKClip*>(project->timelineClips->next));
    RKSetProjectOpen(1);

    reportingCoreFailures([] { EXPECT_EQ(KXProject::convertClipsWithOwnSpeed(), 3); });
    using A = SpeedPane::Apply;
    EXPECT_EQ(pane.applied, (std::vector<A>{{"backwards", true, true, -0.0f, 1, 1},
                                            {"double", false, false, -1.0f, 1, 1},
                                            {"slow", false, false, 0.5f, 1, 1}}));
    EXPECT_EQ(RKGetProjectRepairFlag(), 0);
    EXPECT_EQ(others.rerenders, 1);
    EXPECT_EQ(others.renderStarts, 1);

    // Opened again, nothing is converted twice and no render starts.
    pane.applied.clear();
    EXPECT_EQ(KXProject::convertClipsWithOwnSpeed(), 0);
    EXPECT_TRUE(pane.applied.empty());
    EXPECT_EQ(others.renderStarts, 1);
}

// An apply that leaves the clip where it was and puts a clip of no frames
// before it (what an engine that cannot make the effect's movie does) is
// taken back: the project is as it was opened and nothing renders.
TEST_F(ProjectCommandsTest, ASpeedEffectThatCannotBeMadeLeavesTheClipAsItWas)
{
    SpeedPane pane;
    pane.effects = &others;
    pane.junk = true;
    _RKClip* fast = makeClip("fast", 1, kRKFileClip, 0, 50);
    fast->clipSpeed = 1.0f;
    RKAppendClip(&project->timelineClips, makeClip("before", 2, kRKFileClip, 0, 50));
    RKAppendClip(&project->timelineClips, fast);
    RKSetProjectOpen(1);
    const int16_t level = RKGetUndoLevel();
    reportingCoreFailures([&] { EXPECT_EQ(KXProject::convertClipsWithOwnSpeed(), 0); });
    ASSERT_EQ(pane.applied.size(), 1u);
    EXPECT_EQ(names(project->timelineClips, false), (std::vector<std::string>{"before", "fast"}));
    auto* kept = static_cast<_RKClip*>(project->timelineClips->next);
    EXPECT_EQ(kept->clipSpeed, 1.0f);
    EXPECT_EQ(kept->uniqueID, 1u);
    EXPECT_EQ(RKGetUndoLevel(), level) << "the step of the apply stays on the undo stack";
    EXPECT_EQ(others.renderStarts, 0);
    EXPECT_EQ(RKGetProjectRepairFlag(), 0);
}

TEST_F(ProjectCommandsTest, StrayFilesOfAMediaFolderOutsideThePackageGoOnlyWhenTheUserAgrees)
{
    makeEditedProject("Linked");
    const fs::path elsewhere = package.parent_path() / "SharedMedia";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "someone-elses.dv") << "dv";
    fs::remove_all(package / "Media");
    fs::create_directory_symlink(elsewhere, package / "Media");
    KXProject::projectFolderPath(nullptr);

    std::vector<std::string> taken;
    KXStrayFilesUtil::setTrashTaker([&](const std::vector<std::string>& paths) {
        taken = paths;
        return !paths.empty();
    });
    int asked = 0;
    bool agree = false;
    KXStrayFilesUtil::setSweepQuestion([&](const std::string&, size_t count) {
        ++asked;
        EXPECT_EQ(count, 1u);
        return agree;
    });
    EXPECT_TRUE(KXStrayFilesUtil::mediaFolderIsOutsidePackage(project));
    EXPECT_FALSE(KXStrayFilesUtil::moveStrayFilesIntoTrashForProject(project));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(taken.empty()) << "swept without the user's agreement";
    EXPECT_TRUE(fs::exists(elsewhere / "someone-elses.dv"));

    agree = true;
    EXPECT_TRUE(KXStrayFilesUtil::moveStrayFilesIntoTrashForProject(project));
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(fs::path(taken[0]).filename(), "someone-elses.dv");

    // A "Media" folder of the package's own is swept without a question.
    fs::remove(package / "Media");
    fs::create_directory(package / "Media");
    std::ofstream(package / "Media" / "stray.dv") << "dv";
    KXProject::projectFolderPath(nullptr);
    taken.clear();
    EXPECT_FALSE(KXStrayFilesUtil::mediaFolderIsOutsidePackage(project));
    EXPECT_TRUE(KXStrayFilesUtil::moveStrayFilesIntoTrashForProject(project));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(taken.size(), 1u);
}

} // namespace
