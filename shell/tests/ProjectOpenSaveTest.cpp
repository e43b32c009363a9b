// Saving the current project into its package and opening it again, through
// the core's open and save and the shell's project document.
#include "core/RKCoreState.h"
#include "core/RKProjectFile.h"
#include "core/RKUndo.h"
#include "shell/FilePath.h"
#include "shell/KXDebugFactory.h"
#include "shell/KXProject.h"
#include "shell/tests/ClipCellDouble.h"
#include "shell/tests/CoreFailureReporting.h"
#include "shell/tests/ProjectServiceDoubles.h"
#include "shell/tests/ProjectTestSupport.h"
#include "shell/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ShellTest;

namespace {

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProjectOpenSaveTest : public ::testing::Test {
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
        RKSetProjectOpen(0);
        clearProject(project);
        KXProject::projectFolderPath(nullptr);
    }

    // A new package with a project in it, open and not yet saved.
    void makeProject(const std::string& name, int clips = 3) { makeProjectIn(freshFolder(name), name, clips); }

    void makeProjectIn(const fs::path& parent, const std::string& name, int clips)
    {
        package = parent / (name + ".TorvelProject");
        ASSERT_TRUE(KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package.string()).get()));
        file = package / (name + ".TorvelProj");
        RKAppendClip(&project->shelfClips, makeClip("on the shelf", 1, kRKFileClip, 0, 40));
        for (int i = 0; i < clips; ++i) {
            const std::string clipName = "clip " + std::to_string(i);
            RKAppendClip(&project->timelineClips,
                         makeClip(clipName.c_str(), 10 + i, i % 3 == 1 ? kRKTransitionClip : kRKFileClip, 0, 100 + i));
        }
        RKAddAudioClipToList(&project->audioClips, makeAudio("music", 2, 0, 0, 20.0));
        RKAddAudioClipToList(&project->audioClips, makeAudio("voice", 3, 1, 30, 2.0));
        project->bookmarks->addObject(LMMake<TestBookmark>(12));
        RKSetProjectOpen(1);
    }

    void reopen()
    {
        const FLSpec spec = project->projectFile;
        RKSetProjectOpen(0);
        clearProject(project);
        project->projectFile = spec;
        RKOpenProject(project, nullptr);
    }
};

TEST_F(ProjectOpenSaveTest, SavedProjectReopensRecordByRecordAndOutsideToolsReadIt)
{
    makeProject("RoundTrip");
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    EXPECT_TRUE(fs::exists(package / "RoundTrip.~TorvelProj"));
    EXPECT_EQ(fs::file_size(package / "RoundTrip.~TorvelProj"), 0u); // the empty file the package began with
    EXPECT_EQ(media.timelineRebuilds, 1);
    EXPECT_EQ(shell.thumbnailSaves, 1);
    EXPECT_EQ(shell.progressOpens, shell.progressCloses);

    const auto lint = RunTool({"xmllint", "--noout", file.string()});
    EXPECT_TRUE(lint.started);
    EXPECT_EQ(lint.status, 0) << lint.err;
    // plistutil turns the file into its binary form and back.
    const fs::path binary = package.parent_path() / "binary.plist";
    const auto toBinary = RunTool({"plistutil", "-i", file.string(), "-o", binary.string()});
    EXPECT_TRUE(toBinary.started);
    EXPECT_EQ(toBinary.status, 0) << toBinary.err;
    const auto back = RunTool({"plistutil", "-i", binary.string()});
    EXPECT_NE(back.out.find("<string>clip 2</string>"), std::string::npos);

    reopen();
    ASSERT_TRUE(RKIsProjectOpen());
    EXPECT_EQ(names(project->shelfClips, false), std::vector<std::string>{"on the shelf"});
    EXPECT_EQ(names(project->timelineClips, false), (std::vector<std::string>{"clip 0", "clip 1", "clip 2"}));
    EXPECT_EQ(names(project->audioClips, true), (std::vector<std::string>{"music", "voice"}));
    EXPECT_EQ(project->bookmarks->count(), 1u);
    EXPECT_TRUE(fs::is_directory(package / "Media"));
    EXPECT_NE(project->mediaFolderID, 0);
    EXPECT_EQ(others.previewResizes, 1);
    // A second save keeps the first save's file as the backup.
    const std::string first = readText(file);
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    EXPECT_EQ(readText(package / "RoundTrip.~TorvelProj"), first);
}

// A web camera recording into the project when another project opens (or
// the project closes): the recording ends while its clip is still one of
// the project's records, once, and nothing counts as recording afterwards,
// also when the camera view could not end it.
TEST_F(ProjectOpenSaveTest, AWebCameraRecordingEndsBeforeTheProjectCloses)
{
    struct Case {
        const char* what;
        bool viewEndsIt;
        bool byOpen;
    } cases[] = {
        {"another project opens", true, true},
        {"the project closes", true, false},
        {"the camera view cannot end it", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeProject(std::string("Recording") + (c.byOpen ? "Open" : "Close") + (c.viewEndsIt ? "" : "Stuck"));
        ASSERT_EQ(RKSaveProject(project, 0), 1);
        RKAppendClip(&project->shelfClips, makeClip("recording", 50, kRKFileClip, 0, 10));
        RKSetWebCameraRecording(true);
        EXPECT_TRUE(RKIsAppBusy()) << "a web camera's recording is a capture";
        others.webRecordingEnds = 0;
        std::vector<std::string> shelfWhenEnded;
        others.onEndWebCameraRecording = [&] {
            shelfWhenEnded = names(project->shelfClips, false);
            if (c.viewEndsIt)
                RKSetWebCameraRecording(false);
        };
        if (c.byOpen) {
            RKOpenProject(project, nullptr);
        } else {
            RKCloseProject(project);
            RKSetProjectOpen(0);
        }
        EXPECT_EQ(others.webRecordingEnds, 1);
        EXPECT_EQ(shelfWhenEnded, (std::vector<std::string>{"on the shelf", "recording"}));
        EXPECT_FALSE(RKIsWebCameraRecording());
        EXPECT_FALSE(RKIsAppBusy());
        others.onEndWebCameraRecording = nullptr;
        RKSetProjectOpen(0);
        clearProject(project);
    }
}

TEST_F(ProjectOpenSaveTest, PackageOnAPathWithBlanksAndQuotes)
{
    makeProject("Our \"Trip\" 'to' $HOME; é", 1);
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    reopen();
    ASSERT_TRUE(RKIsProjectOpen());
    EXPECT_EQ(names(project->timelineClips, false), std::vector<std::string>{"clip 0"});
    EXPECT_TRUE(fs::is_directory(package / "Media"));
    EXPECT_EQ(KXProject::projectName(project)->utf8(), "Our \"Trip\" 'to' $HOME; é");
}

TEST_F(ProjectOpenSaveTest, UnreadableFileOffersTheBackup)
{
    makeProject("Backup");
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    std::ofstream(file, std::ios::trunc) << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>ver\n";

    shell.backupAnswer = 1; // the default button: no backup
    reopen();
    EXPECT_FALSE(RKIsProjectOpen());
    EXPECT_EQ(shell.backupOffers, 1);
    ASSERT_FALSE(shell.alerts.empty());
    EXPECT_EQ(shell.alerts.back(), "kAlertCantReadProject");
    EXPECT_EQ(project->timelineClips, nullptr);

    shell.backupAnswer = -1; // "Open Backup"
    reopen();
    EXPECT_TRUE(RKIsProjectOpen());
    EXPECT_EQ(names(project->timelineClips, false).size(), 3u);
}

TEST_F(ProjectOpenSaveTest, SavesThatAskFirstOrCannotWrite)
{
    makeProject("Ask");
    // An unchanged project is not written when closing.
    const auto before = fs::last_write_time(file);
    EXPECT_EQ(RKSaveProject(project, 1), 1);
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(fs::last_write_time(file), before);
    // Not open: nothing to save.
    RKSetProjectOpen(0);
    EXPECT_EQ(RKSaveProject(project, 0), 3);
    RKSetProjectOpen(1);
    // A project whose file went away is not saved.
    fs::remove(file);
    EXPECT_EQ(RKSaveProject(project, 0), 3);
    ASSERT_EQ(shell.criticalAlerts.size(), 1u);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ProjectOpenSaveTest, FullDiskKeepsThePreviousProject)
{
    makeProject("FullDisk", 400);
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    const std::string saved = readText(file);
    RKAppendClip(&project->timelineClips, makeClip("one more", 99, kRKFileClip, 0, 5));

    // A file-size limit below the project's size stands for a full disk.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = saved.size() + 16; // the backup copy fits, the new file does not
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int16_t answer = RKSaveProject(project, 0);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(answer, 3);
    EXPECT_EQ(shell.criticalAlerts.size(), 1u);
    EXPECT_EQ(readText(file), saved);
    EXPECT_EQ(readText(package / "FullDisk.~TorvelProj"), saved);
    for (const auto& entry : fs::directory_iterator(package))
        EXPECT_EQ(entry.path().filename().string().find(".XXXXXX"), std::string::npos);
}

// Runs as a child process alone in a mount namespace of its own, so it can
// mount a small tmpfs without rights outside it; false when the system does
// not let it.
bool enterPrivateMounts()
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    auto write = [](const char* path, const std::string& text) {
        std::ofstream out(path);
        out << text;
        return static_cast<bool>(out.flush());
    };
    write("/proc/self/setgroups", "deny");
    if (!write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST_F(ProjectOpenSaveTest, AFullFileSystemKeepsThePreviousProject)
{
    const fs::path parent = freshFolder("FullTmpfs");
    // What the child found, one letter per check that failed.
    const fs::path report = parent.parent_path() / "FullTmpfs.report";
    fs::remove(report);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!enterPrivateMounts() || mount("tmpfs", parent.c_str(), "tmpfs", 0, "size=64m") != 0)
            _exit(77);
        std::string failed;
        makeProjectIn(parent, "FullTmpfs", 300);
        if (RKSaveProject(project, 0) != 1)
            failed += 'a';
        const std::string saved = readText(file);
        for (int i = 0; i < 3000; ++i)
            RKAppendClip(&project->timelineClips, makeClip("grown", 500 + i, kRKFileClip, 0, 7));
        // Room for the backup copy and a part of the new, much larger file.
        struct statvfs fsInfo {};
        statvfs(parent.c_str(), &fsInfo);
        const uint64_t used = (fsInfo.f_blocks - fsInfo.f_bfree) * uint64_t(fsInfo.f_frsize);
        const std::string size = "size=" + std::to_string(used + 2 * saved.size() + 65536);
        if (mount("tmpfs", parent.c_str(), "tmpfs", MS_REMOUNT, size.c_str()) != 0)
            _exit(78);
        if (RKSaveProject(project, 0) != 3)
            failed += 'b';
        if (shell.criticalAlerts.size() != 1)
            failed += 'c';
        if (readText(file) != saved)
            failed += 'd';
        if (readText(package / "FullTmpfs.~TorvelProj") != saved)
            failed += 'e';
        for (const auto& entry : fs::directory_iterator(package))
            if (entry.path().filename().string().find(".XXXXXX") != std::string::npos)
                failed += 'f';
        // No room even for the backup copy: the old backup stays whole.
        fs::resize_file(file, 0);
        std::ofstream(file, std::ios::app) << saved << "<!-- newer -->";
        statvfs(parent.c_str(), &fsInfo);
        const uint64_t nowUsed = (fsInfo.f_blocks - fsInfo.f_bfree) * uint64_t(fsInfo.f_frsize);
        const std::string tiny = "size=" + std::to_string(nowUsed + saved.size() / 2);
        if (mount("tmpfs", parent.c_str(), "tmpfs", MS_REMOUNT, tiny.c_str()) != 0)
            _exit(79);
        if (RKSaveProject(project, 0) != 3)
            failed += 'g';
        if (readText(package / "FullTmpfs.~TorvelProj") != saved)
            failed += 'h';
        if (readText(file) != saved + "<!-- newer -->")
            failed += 'i';
        for (const auto& entry : fs::directory_iterator(package))
            if (entry.path().filename().string().rfind("FullTmpfs.", 0) == 0 && entry.path().extension() != ".TorvelProj" &&
                entry.path().extension() != ".~TorvelProj")
                failed += 'j';
        std::ofstream(report) << failed << "done";
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // a: first save, b: second save's answer, c: one alert, d: file kept,
    // e: backup kept, f: no temporary file left; with no room for the backup:
    // g: the save's answer, h: backup kept whole, i: file kept, j: no
    // temporary file left
    EXPECT_EQ(readText(report), "done");
}

TEST_F(ProjectOpenSaveTest, KilledSaveLeavesAReadableProject)
{
    makeProject("Killed", 2000);
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    ASSERT_EQ(RKSaveProject(project, 0), 1); // the backup now holds the same project
    const std::string saved = readText(file);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                RKWriteProjectFile(project);
        }
        usleep(20000 + 7000 * round);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(readText(file) == saved) << "round " << round;
        // The backup is whole too: it is replaced, never emptied and refilled.
        EXPECT_TRUE(readText(package / "Killed.~TorvelProj") == saved) << "round " << round;
        for (const auto& entry : fs::directory_iterator(package))
            if (entry.path().filename().string().rfind("Killed.", 0) == 0 && entry.path().extension() != ".TorvelProj" &&
                entry.path().extension() != ".~TorvelProj")
                fs::remove(entry.path()); // the killed save's unfinished temporary file
    }
    reopen();
    EXPECT_TRUE(RKIsProjectOpen());
    EXPECT_EQ(names(project->timelineClips, false).size(), 2000u);
}

TEST_F(ProjectOpenSaveTest, ProjectFilesThatCannotBeOpened)
{
    makeProject("Refused");
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    // Too large to be a project: refused unread.
    fs::resize_file(file, kRKMaxProjectFileBytes + 1);
    shell.backupAnswer = 1;
    reopen();
    EXPECT_FALSE(RKIsProjectOpen());
    // A file that is not there: the open ends quietly.
    fs::remove(file);
    const size_t alerts = shell.alerts.size();
    reopen();
    EXPECT_FALSE(RKIsProjectOpen());
    EXPECT_EQ(shell.alerts.size(), alerts);
}

// Opens the project in a child process, so that an open that waits for
// ever fails the test instead of hanging it; answers the child's report:
// "open", "closed" or "timed out".
std::string openInChild(const FLSpec& spec, ProjectDocumentShellDouble& shell, const fs::path& report)
{
    fs::remove(report);
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);
        _RKProject* project = RKGetProject();
        RKSetProjectOpen(0);
        clearProject(project);
        project->projectFile = spec;
        RKOpenProject(project, nullptr);
        std::ofstream out(report);
        out << (RKIsProjectOpen() ? "open" : "closed");
        for (const std::string& alert : shell.alerts)
            out << "\n" << alert;
        out.flush();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        return "timed out";
    return readText(report);
}

TEST_F(ProjectOpenSaveTest, AProjectFileThatIsALinkAFifoOrADeviceIsRefused)
{
    makeProject("Link");
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    const FLSpec spec = project->projectFile;
    const fs::path outside = package.parent_path() / "notes.txt";
    const std::string notes = "Clip: my shopping list\nVersion: 0.9\n";
    const fs::path report = package.parent_path() / "open.report";

    struct Row {
        const char* what;
        std::function<void()> make;
    };
    const Row rows[] = {
        {"a link to a text file outside the package", [&] { fs::create_symlink(outside, file); }},
        {"a link to the package's own backup", [&] { fs::create_symlink("Link.~TorvelProj", file); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        {"a link to a device", [&] { fs::create_symlink("/dev/null", file); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::ofstream(outside, std::ios::trunc) << notes;
        fs::remove(file);
        row.make();
        const std::string answer = openInChild(spec, shell, report);
        EXPECT_EQ(answer.substr(0, answer.find('\n')), "closed");
        // The can't-open alert names the file.
        EXPECT_NE(answer.find("Link.TorvelProj"), std::string::npos) << answer;
        // Nothing is written through the link or beside what it leads to.
        EXPECT_EQ(readText(outside), notes);
        EXPECT_FALSE(fs::exists(package.parent_path() / "notes.Torvel2Project"));
        EXPECT_FALSE(fs::exists(package.parent_path() / "Media"));
        EXPECT_FALSE(fs::exists(package / "Link.Torvel2Project"));
    }

    // A save that finds a link where the project file was refuses too.
    fs::remove(file);
    fs::create_symlink(outside, file);
    const std::string backup = readText(package / "Link.~TorvelProj");
    RKSetProjectOpen(1);
    EXPECT_EQ(RKSaveProject(project, 0), 3);
    EXPECT_EQ(readText(outside), notes);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(readText(package / "Link.~TorvelProj"), backup);

    // A device named directly.
    FLSpec device{};
    ASSERT_TRUE(FilePath::makeFLSpec(LMString::string("/dev/null").get(), &device));
    const std::string answer = openInChild(device, shell, report);
    EXPECT_EQ(answer.substr(0, answer.find('\n')), "closed");
    EXPECT_NE(answer.find("null"), std::string::npos) << answer;
}

// Values out of the core's ranges are read as the nearest sound ones.
TEST_F(ProjectOpenSaveTest, OutOfRangeProjectValuesAreClampedWhenRead)
{
    makeProject("Clamp", 2);
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    std::string text = readText(file);
    const auto setValue = [&](const std::string& key, const std::string& element) {
        const size_t at = text.find("<key>" + key + "</key>");
        ASSERT_NE(at, std::string::npos) << key;
        const size_t start = text.find('<', at + key.size() + 11);
        const size_t end = text.find('>', text.find("</", start)) + 1;
        text.replace(start, end - start, element);
    };
    setValue("selectionType", "<integer>99</integer>");
    setValue("selectionStartFrame", "<integer>50</integer>");
    setValue("selectionEndFrame", "<integer>-3</integer>");
    setValue("playheadPosition", "<integer>-77</integer>");
    setValue("timelineZoom", "<real>1e300</real>");
    std::ofstream(file, std::ios::trunc) << text;

    reopen();
    ASSERT_TRUE(RKIsProjectOpen());
    EXPECT_EQ(project->selection.selType, kRKNothingSelected);
    EXPECT_EQ(project->selection.frameSel.startFrame, -1);
    EXPECT_EQ(project->selection.frameSel.endFrame, -1);
    EXPECT_EQ(project->playHead, 0);
    EXPECT_TRUE(std::isfinite(project->timelineZoom));
    EXPECT_GT(project->timelineZoom, 0.0f);
}

} // namespace

namespace {

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

// The developer's conversion test over a folder of projects: every project
// file below it (not inside a Media folder) is kept as read, as its property
// list and as saved again from that, in a private folder of the run.
TEST_F(ProjectOpenSaveTest, ConversionTestKeepsThreeVersionsOfEveryProjectBelowAFolder)
{
    const fs::path root = freshFolder("Converted");
    makeProjectIn(root, "First", 3);
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    RKSetProjectOpen(0);
    clearProject(project);
    fs::create_directories(root / "Nested");
    makeProjectIn(root / "Nested", "Second", 2);
    ASSERT_EQ(RKSaveProject(project, 0), 1);
    RKSetProjectOpen(0);
    clearProject(project);
    // Not projects: one inside a Media folder, a text file, a link loop.
    std::ofstream(root / "First.TorvelProject" / "Media" / "Old.TorvelProj") << "not looked at";
    std::ofstream(root / "notes.txt") << "text";
    fs::create_directory_symlink(root, root / "Nested" / "Loop");
    // A Timestamp line, as older writers left in the file, is taken out.
    {
        std::ofstream(root / "First.TorvelProject" / "First.TorvelProj", std::ios::app) << "  Timestamp: 12:00\r";
    }

    KXDebugFactory::ConversionFolders folders;
    ASSERT_TRUE(KXDebugFactory::makeConversionFolders(&folders));
    EXPECT_EQ(fs::status(folders.root).permissions() & fs::perms::all, fs::perms::owner_all);
    // The backups beside the projects ("~TorvelProj") are project files too.
    EXPECT_EQ(KXDebugFactory::runConversionTest(root, folders), 4);

    const std::vector<std::string> all{"First.TorvelProj", "First.~TorvelProj", "Second.TorvelProj",
                                       "Second.~TorvelProj"};
    EXPECT_EQ(namesIn(folders.input), all);
    EXPECT_EQ(namesIn(folders.xml), all); // the Media link is gone again
    for (const std::string& name : all)
        EXPECT_TRUE(fs::is_regular_file(folders.output / name)) << name;
    EXPECT_EQ(readText(folders.input / "First.TorvelProj").find("Timestamp"), std::string::npos);
    // What was saved again opens with the clips it began with.
    project->projectFile = FLSpec{};
    FLRef ref{};
    ASSERT_TRUE(FilePath::makeFLRef(LMString::string((folders.output / "Second.TorvelProj").string()).get(), &ref));
    ASSERT_TRUE(FilePath::convertFLRef(&ref, &project->projectFile));
    RKOpenProject(project, nullptr);
    ASSERT_TRUE(RKIsProjectOpen());
    EXPECT_EQ(names(project->timelineClips, false), (std::vector<std::string>{"clip 0", "clip 1"}));
    fs::remove_all(folders.root);
}

TEST(ConversionTestText, CarriageReturnsAndTimestampLinesAreNormalised)
{
    const struct {
        const char* in;
        const char* out;
    } kCases[] = {
        {"a\rb\r", "a\nb\n"},
        {"one\n  Timestamp: 1\ntwo\n", "one\ntwo\n"},
        {"  Timestamp: 1\r  Timestamp: 2\rend", "end"},
        {"keep  Timestamp: no line feed", "keep  Timestamp: no line feed"},
        {" Timestamp: one space\n", " Timestamp: one space\n"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(KXDebugFactory::normalizedProjectText(c.in), c.out) << c.in;
}
