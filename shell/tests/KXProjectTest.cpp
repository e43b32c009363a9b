// The project package, its paths and the project file's dictionary.
#include "shell/KXProject.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKMediaNames.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "shell/FilePath.h"
#include "shell/KXCacheFolder.h"
#include "shell/KXIconUtil.h"
#include "shell/KXThumbUtil.h"
#include "shell/KXPreferences.h"
#include "shell/tests/ClipCellDouble.h"
#include "shell/tests/ProjectServiceDoubles.h"
#include "shell/tests/ProjectTestSupport.h"
#include "shell/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace ShellTest;

namespace {

// Makes the parent folders first, so a test can name a file deep in a package without other
// preparation. An existing file is replaced, and size 0 gives an empty one.
void writeBytes(const fs::path& path, size_t size)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

// Base for the project tests. The doubles are members, so they are in place before SetUp runs and
// until after TearDown. The project is not owned here: it is the one current record that the core
// hands out, shared by all tests, and so it is cleared both before and after each of them.
class ProjectTest : public ::testing::Test {
protected:
    NeighbourDouble neighbours;
    ProjectShellDouble shell;
    ProjectMediaDouble media;
    ClipCellDouble cells;
    _RKProject* project = RKGetProject();

    void SetUp() override { clearProject(project); }
    void TearDown() override
    {
        clearProject(project);
        KXProject::projectFolderPath(nullptr);
    }

    // A new package in a fresh folder; the current record points at its file.
    fs::path makePackage(const std::string& folder, const std::string& name)
    {
        const fs::path parent = freshFolder(folder);
        LMRef<LMURL> url =
            KXProject::createProjectInDirectory(LMURL::fileURLWithPath((parent / (name + ".TorvelProject")).string()).get());
        // A fatal assertion can't be used in a function that returns a value, so this one only
        // records the failure and goes on.
        EXPECT_TRUE(url);
        return parent / (name + ".TorvelProject");
    }

};

TEST_F(ProjectTest, NewPackageHoldsOneEmptyProjectFileAndDerivesEveryPath)
{
    const fs::path package = makePackage("new", "Trip");
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(package))
        entries.push_back(entry.path().filename().string());
    // The two extensions differ: ".TorvelProject" is the package folder and ".TorvelProj" the file
    // inside it.
    ASSERT_EQ(entries, std::vector<std::string>{"Trip.TorvelProj"});
    EXPECT_EQ(fs::file_size(package / "Trip.TorvelProj"), 0u);
    EXPECT_EQ(FilePath::fileTypeForFileAtPath(S((package / "Trip.TorvelProj").string()).get()), FourCC("TeXT"));
    // A file of 0 bytes already counts as a project file, so its contents can't be what decides.
    EXPECT_TRUE(KXProject::isTorvelProjectFile(S((package / "Trip.TorvelProj").string()).get()));
    EXPECT_EQ(project->mediaFolderID, 0);

    EXPECT_EQ(KXProject::projectFolderPath(project)->utf8(), package.string());
    EXPECT_EQ(KXProject::projectFilePath(project)->utf8(), (package / "Trip.TorvelProj").string());
    // The path is answered although the folder has not been made: the listing above held the
    // project file alone.
    EXPECT_EQ(KXProject::projectMediaFolderPath(project)->utf8(), (package / "Media").string());
    // The backup lies beside the project file, with a tilde put in front of the extension.
    EXPECT_EQ(KXProject::backupProjectFilePath(project)->utf8(), (package / "Trip.~TorvelProj").string());
    EXPECT_EQ(KXProject::projectFileNameWithExtension(project)->utf8(), "Trip.TorvelProj");
    EXPECT_EQ(KXProject::projectName(project)->utf8(), "Trip");

    // Anything already at the path refuses the package.
    EXPECT_FALSE(KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package.string()).get()));
}

// The timeline movie's cache files go only into a real Cache folder of the
// open package, made when missing.
TEST_F(ProjectTest, CacheFolderPathsStayInsideTheOpenPackage)
{
    const fs::path package = makePackage("cache", "Trip");
    // The record still points at the package here, so the refusal comes from the open flag alone,
    // and no Cache folder is left behind.
    RKSetProjectOpen(0);
    EXPECT_FALSE(KXCacheFolder::pathToFileWithName(S("Timeline").get()));
    EXPECT_FALSE(fs::exists(package / "Cache"));

    RKSetProjectOpen(1);
    LMRef<LMString> path = KXCacheFolder::pathToFileWithName(S("Timeline").get());
    // Asking for a file's path makes the Cache folder as a side effect.
    ASSERT_TRUE(path);
    EXPECT_EQ(path->utf8(), (package / "Cache" / "Timeline").string());
    EXPECT_TRUE(fs::is_directory(package / "Cache"));
    // Each of these names would mean the folder itself, its parent, or something below or outside
    // it. They are refused, not cleaned up into a usable name.
    for (const char* name : {"", ".", "..", "../Timeline", "a/b"})
        EXPECT_FALSE(KXCacheFolder::pathToFileWithName(S(name).get())) << name;

    // A link named "Cache" (to a folder outside) and a file named "Cache"
    // are not written through.
    fs::remove_all(package / "Cache");
    const fs::path outside = freshFolder("cache-outside");
    // The link leads to a real folder, so a test for a directory that follows links would let it
    // pass; the link itself has to be noticed.
    fs::create_directory_symlink(outside, package / "Cache");
    EXPECT_FALSE(KXCacheFolder::pathToFileWithName(S("Timeline").get()));
    // Removes the link and leaves the folder it points to.
    fs::remove(package / "Cache");
    std::ofstream(package / "Cache") << "x";
    EXPECT_FALSE(KXCacheFolder::pathToFileWithName(S("Timeline").get()));
    // The open flag belongs to the whole process, so it is put back for the tests that follow.
    RKSetProjectOpen(0);
}

// The Cache folder and the folders made in it carry the project-folder
// icon as the desktop reads it (the picture file and the desktop entry
// naming it), set again at every call; the folder serves without its icon
// when the icon resource is missing or damaged.
TEST_F(ProjectTest, CacheFolderAndItsFoldersCarryTheProjectFolderIcon)
{
    const fs::path package = makePackage("cache-icon", "Trip");
    RKSetProjectOpen(1);
    LMRef<LMString> path = KXCacheFolder::pathToCacheFolder();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->utf8(), (package / "Cache").string());
    EXPECT_FALSE(fs::exists(package / "Cache")) << "the path alone makes nothing";

    // Wants all three parts of the icon: the picture file, the desktop entry that names it, and
    // the type code on the picture. A missing entry file reads as empty text, so the answer is
    // false and not an exception.
    const auto hasIcon = [](const fs::path& folder) {
        std::ifstream entry(folder / ".directory");
        const std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
        return fs::is_regular_file(folder / ".folder-icon.png") &&
               text.find("[Desktop Entry]\nIcon=./.folder-icon.png\n") != std::string::npos &&
               FilePath::fileTypeForFileAtPath(S((folder / ".folder-icon.png").string()).get()) == FourCC("icon");
    };
    ASSERT_TRUE(KXCacheFolder::createCacheFolderIfAbsent());
    EXPECT_TRUE(hasIcon(package / "Cache"));
    // Only the picture goes; the folder stays. The next call therefore takes the path for an
    // existing folder and must still write the icon.
    fs::remove(package / "Cache" / ".folder-icon.png");
    path = KXCacheFolder::createCacheFolderIfAbsent();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->utf8(), (package / "Cache").string());
    EXPECT_TRUE(hasIcon(package / "Cache")) << "the icon is set again when the folder exists";

    path = KXCacheFolder::createFolderInCacheFolder(S("HDV").get());
    ASSERT_TRUE(path);
    EXPECT_EQ(path->utf8(), (package / "Cache" / "HDV").string());
    EXPECT_TRUE(hasIcon(package / "Cache" / "HDV"));
    // "Plain" and "Away" are well-formed names already taken by a file and by a link to a folder,
    // so they test what lies at the path, while the other names in the list below test the
    // spelling.
    std::ofstream(package / "Cache" / "Plain") << "x";
    const fs::path outside = freshFolder("cache-icon-outside");
    fs::create_directory_symlink(outside, package / "Cache" / "Away");
    for (const char* name : {"", ".", "..", "../Up", "a/b", "Plain", "Away"})
        EXPECT_FALSE(KXCacheFolder::createFolderInCacheFolder(S(name).get())) << name;
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing is written through a link";

    // The editing core's form, on the folder a specification names.
    const fs::path media = package / "Media";
    fs::create_directory(media);
    // This entry point takes a file specification and a C string in place of path strings, and
    // answers 1 for success.
    FLSpec spec{};
    ASSERT_TRUE(FilePath::makeFLSpec(S(media.string()).get(), &spec));
    EXPECT_EQ(KXCreateIconForFolder(&spec, "ProjectFolder"), 1);
    EXPECT_TRUE(hasIcon(media));

    // A missing resource, and one that is no icon family, answer false and
    // leave the folder as it is.
    const fs::path bare = freshFolder("cache-icon-bare");
    EXPECT_FALSE(KXIconUtil::createIconForFolderWithPath(S(bare.string()).get(), S("NoSuchIcon").get()));
    const fs::path resources = LMBundle::mainBundle()->resourcePath();
    // The resources folder is shared by all processes running these tests; the process id keeps
    // one from overwriting or deleting another's damaged file.
    const std::string damagedName = "DamagedIcon" + std::to_string(::getpid());
    // The text begins like an icon family but holds no members, so the file is found and then
    // fails when it is read.
    std::ofstream(resources / (damagedName + ".icns")) << "icns and then no members";
    EXPECT_FALSE(KXIconUtil::createIconForFolderWithPath(S(bare.string()).get(), S(damagedName).get()));
    fs::remove(resources / (damagedName + ".icns"));
    // Neither failed call left a picture or a desktop entry behind.
    EXPECT_TRUE(fs::is_empty(bare));
    RKSetProjectOpen(0);
    // With the project closed both calls refuse, although the package and its Cache folder are
    // still on disk.
    EXPECT_FALSE(KXCacheFolder::createCacheFolderIfAbsent());
    EXPECT_FALSE(KXCacheFolder::createFolderInCacheFolder(S("HDV").get()));
}

// The thumbnail cache is saved whole in the package's own Cache folder: a
// link put in its place (a package from elsewhere) is replaced, never
// written or read through; an older version and a pipe read as empty.
TEST_F(ProjectTest, ThumbnailCacheFileStaysInsideThePackage)
{
    const fs::path package = makePackage("thumbs", "Trip");
    RKSetProjectOpen(1);
    // Drops any cache an earlier test left; the next call to KXThumbnailCache still has one to
    // give, so it must start a new one.
    KXSetThumbnailCache(nullptr);
    KXThumbnailCache()->setImageForString(LMImage::imageWithSize(LMMakeSize(4, 3)).get(), "17,250");
    fs::create_directory(package / "Cache");
    const fs::path canary = freshFolder("thumbs-outside") / "canary";
    std::ofstream(canary) << "canary";
    const fs::path file = package / "Cache" / "Thumbnails.plist";
    // The link sits exactly where the cache will be saved. If saving followed it, the known text
    // in the canary would be lost.
    fs::create_symlink(canary, file);

    // No cell shows the picture, so the save purges it: an empty cache.
    EXPECT_TRUE(KXSaveThumbnailCache());
    {
        std::ifstream in(canary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "canary");
    }
    // symlink_status looks at the entry itself, so a regular file here means that the link was
    // replaced.
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
    KXLoadThumbnailCache();
    EXPECT_EQ(KXThumbnailCache()->version(), 2);

    // Another version is thrown away.
    auto old = FlexibleImageCache::flexibleImageCache();
    old->setImageForString(LMImage::imageWithSize(LMMakeSize(4, 3)).get(), "1,1");
    // The saved file does hold a picture, so the count of 0 after loading must come from its
    // version.
    old->setVersion(1);
    ASSERT_TRUE(old->saveToFile(file));
    KXLoadThumbnailCache();
    EXPECT_EQ(KXThumbnailCache()->count(), 0u);

    // A link to a cache outside is not read, nor is a pipe (it would hang).
    old->setVersion(2);
    ASSERT_TRUE(old->saveToFile(canary));
    fs::remove(file);
    fs::create_symlink(canary, file);
    KXLoadThumbnailCache();
    EXPECT_EQ(KXThumbnailCache()->count(), 0u);
    fs::remove(file);
    // Opening a pipe for reading normally blocks until a writer appears, so the loader has to look
    // at the kind of file before it opens it.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    KXLoadThumbnailCache();
    EXPECT_EQ(KXThumbnailCache()->count(), 0u);
    // Saving puts a regular file in the pipe's place, as it did with the link.
    EXPECT_TRUE(KXSaveThumbnailCache());
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
    RKSetProjectOpen(0);
    KXSetThumbnailCache(nullptr);
}

TEST_F(ProjectTest, NamesAndBackupsFollowTheTables)
{
    // The package's name wins when the enclosing folder has the package extension: "Trip" inside
    // "Holiday.TorvelProject" is called "Holiday". In a plain folder the file's own name is used,
    // and only the last extension is cut, so "A.B.TorvelProj" gives "A.B".
    const struct {
        const char* file;
        const char* name;
    } names[] = {
        {"/a/Holiday.TorvelProject/Trip.TorvelProj", "Holiday"},
        {"/a/Folder/Trip.TorvelProj", "Trip"},
        {"/a/Folder/A.B.TorvelProj", "A.B"},
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(KXProject::projectNameFromProjectFilePath(S(row.file).get())->utf8(), row.name);
    }
    const fs::path folder = freshFolder("backup");
    writeBytes(folder / "A.B.TorvelProj", 0);
    FilePath::makeFLSpec(S((folder / "A.B.TorvelProj").string()).get(), &project->projectFile);
    // The tilde goes in front of the last extension; the dot inside "A.B" is left alone.
    EXPECT_EQ(KXProject::backupProjectFilePath(project)->utf8(), (folder / "A.B.~TorvelProj").string());
}

TEST_F(ProjectTest, PathsFollowTheRecordsFileWhenTheFolderIdentifierStays)
{
    const fs::path first = makePackage("cacheFirst", "First");
    // The identifier stays at 77 while the record is pointed at another file. A path remembered
    // under the identifier alone would go on answering with the first package.
    project->mediaFolderID = 77;
    EXPECT_EQ(KXProject::projectFilePath(project)->utf8(), (first / "First.TorvelProj").string());
    const fs::path second = freshFolder("cacheSecond") / "Second.TorvelProject";
    writeBytes(second / "Second.TorvelProj", 0);
    ASSERT_TRUE(FilePath::makeFLSpec(S((second / "Second.TorvelProj").string()).get(), &project->projectFile));
    EXPECT_EQ(KXProject::projectFilePath(project)->utf8(), (second / "Second.TorvelProj").string());
    EXPECT_EQ(KXProject::backupProjectFilePath(project)->utf8(), (second / "Second.~TorvelProj").string());
}

TEST_F(ProjectTest, UniqueNamesCountUpFromTheDefaultName)
{
    const fs::path folder = freshFolder("unique");
    LMRef<LMString> first = KXProject::uniqueNameForProjectAtPath(S(folder.string()).get());
    // The first free name carries no number; counting starts at 1 with the first clash.
    EXPECT_EQ(first->utf8(), "My Movie");
    // A name counts as taken when a package with the extension exists, while the answer comes back
    // without the extension.
    fs::create_directory(folder / "My Movie.TorvelProject");
    EXPECT_EQ(KXProject::uniqueNameForProjectAtPath(S(folder.string()).get())->utf8(), "My Movie 1");
    fs::create_directory(folder / "My Movie 1.TorvelProject");
    EXPECT_EQ(KXProject::uniqueNameForProjectAtPath(S(folder.string()).get())->utf8(), "My Movie 2");
}

TEST_F(ProjectTest, RecognisesOldProjectFoldersAndFindsProjectFiles)
{
    const fs::path root = freshFolder("recognise");
    // The older layout is a plain folder with a project file of the same name and no extension, so
    // its name alone can't mark it as a project.
    writeBytes(root / "Trip" / "Trip", 10);
    // An old project file, without extension, known by its creator.
    EXPECT_FALSE(KXProject::isTorvelProjectFile(S((root / "Trip" / "Trip").string()).get()));
    // The file's ten bytes mean nothing; setting the type and creator codes is what turns the
    // answer for this folder around.
    FilePath::setAttributesForPath(S((root / "Trip" / "Trip").string()).get(), FourCC("TeXT"), FourCC("Qlmk"), false);
    fs::create_directories(root / "Trip" / "Media");
    ASSERT_TRUE(KXProject::isPathInProjectPackage(S((root / "Trip").string()).get()));
    // The answer is a path, not a yes or no: the folder that holds the project, the same for the
    // project folder and for its Media folder. Null means that the path is in no project.
    EXPECT_EQ(KXProject::isPathInProjectPackage(S((root / "Trip").string()).get())->utf8(), root.string());
    ASSERT_TRUE(KXProject::isPathInProjectPackage(S((root / "Trip" / "Media").string()).get()));
    EXPECT_EQ(KXProject::isPathInProjectPackage(S((root / "Trip" / "Media").string()).get())->utf8(), root.string());
    EXPECT_FALSE(KXProject::isPathInProjectPackage(S(root.string()).get()));

    // DefaultDirectory naming the old project's Media folder gives the
    // folder that holds the project.
    KXProject::setDefaultDirectory(S((root / "Trip" / "Media").string()).get());
    EXPECT_EQ(KXProject::defaultDirectory()->utf8(), root.string());
    // Cleared in between, because both settings expect the same answer and the first could
    // otherwise stand in for the second.
    KXProject::setDefaultDirectory(S("").get());
    KXProject::setDefaultDirectory(S((root / "Trip" / "Trip").string()).get());
    EXPECT_EQ(KXProject::defaultDirectory()->utf8(), root.string());

    const fs::path package = root / "Holiday.TorvelProject";
    // The three steps here build up an order of preference. Alone in the package, a file with its
    // extension in lower case is found.
    writeBytes(package / "trip.torvelproj", 1);
    EXPECT_EQ(KXProject::pathToProjectFileInPackage(S(package.string()).get())->utf8(),
              (package / "trip.torvelproj").string());
    // A file with the extension in its usual spelling is preferred to the lower-case one.
    writeBytes(package / "Other.TorvelProj", 1);
    EXPECT_EQ(KXProject::pathToProjectFileInPackage(S(package.string()).get())->utf8(),
              (package / "Other.TorvelProj").string());
    // A file named after the package is preferred to both.
    writeBytes(package / "Holiday.TorvelProj", 1);
    EXPECT_EQ(KXProject::pathToProjectFileInPackage(S(package.string()).get())->utf8(),
              (package / "Holiday.TorvelProj").string());
    fs::create_directories(root / "Empty.TorvelProject");
    EXPECT_FALSE(KXProject::pathToProjectFileInPackage(S((root / "Empty.TorvelProject").string()).get()));
}

TEST_F(ProjectTest, SizeCountsWhatCannotBeMadeAgainAndNeverFollowsLinks)
{
    const fs::path package = makePackage("size", "Trip");
    const size_t MB = 1 << 20;
    for (const char* name : {"a.dv", "b.dv", "c.dv"})
        writeBytes(package / "Media" / name, MB);
    writeBytes(package / "Trip.TorvelProj", 20 * 1024);
    writeBytes(package / "Cache" / "Trip Movie.mov", 5 * MB);
    writeBytes(package / "Cache" / "Thumbnails.plist", MB);
    const fs::path outside = freshFolder("size-outside") / "big";
    writeBytes(outside, 8 * MB);
    fs::create_symlink(outside, package / "Cache" / "link");
    // A link counts with its own size, which is the length of the path stored in it; following it
    // would add 8 MB instead.
    const uint64_t linkSize = fs::read_symlink(package / "Cache" / "link").string().size();
    // Starts at 77 to show that the call sets the value and does not add to it.
    uint64_t count = 77;
    const uint64_t total = KXProject::projectSizeInBytes(project, &count);
    // 3 MB of media, 5 MB of movie and 1 MB of thumbnails make 9 MB; the project file and the link
    // itself come on top.
    EXPECT_EQ(total, 9 * MB + 20 * 1024 + linkSize);
    // The second figure leaves out the thumbnails and the link, which can be made again: 3 MB and
    // 5 MB are 8 MB, plus the 20 KB project file.
    EXPECT_EQ(count, 8 * MB + 20 * 1024);
}

TEST_F(ProjectTest, MediaNamesStayInsideTheMediaFolder)
{
    const fs::path package = makePackage("names", "Trip");
    const fs::path mediaFolder = package / "Media";
    writeBytes(mediaFolder / "clip 01.dv", 10);
    // A slash in a stored name stands for a dash on disk, so "a/b.dv" must find this file and not
    // look for a folder "a".
    writeBytes(mediaFolder / "a-b.dv", 10);
    writeBytes(package / "Trip.secret", 10);
    // Both links lie inside Media; what counts is where they lead. This one leaves the folder and
    // is refused, while the next one stays inside and is found.
    fs::create_symlink("../Trip.secret", mediaFolder / "escape.dv");
    fs::create_symlink("clip 01.dv", mediaFolder / "inside.dv");
    const struct {
        const char* name;
        RKMediaNameAnswer answer;
    } rows[] = {
        {"clip 01.dv", RKMediaNameAnswer::Found},  {"a/b.dv", RKMediaNameAnswer::Found},
        {"inside.dv", RKMediaNameAnswer::Found},   {"gone.dv", RKMediaNameAnswer::Missing},
        {"../Trip.secret", RKMediaNameAnswer::Missing}, // "..-Trip.secret" is not there
        {"..", RKMediaNameAnswer::Refused},        {".", RKMediaNameAnswer::Refused},
        {"", RKMediaNameAnswer::Refused},          {"escape.dv", RKMediaNameAnswer::Refused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path;
        EXPECT_EQ(RKResolveMediaName(mediaFolder.string(), row.name, &path), row.answer);
        // A missing file still gets a path, and that path must lie directly in Media. For a
        // refused name no path is expected.
        if (row.answer != RKMediaNameAnswer::Refused) {
            EXPECT_EQ(fs::path(path).parent_path(), mediaFolder);
        }
    }
}

TEST_F(ProjectTest, ListSnapshotsAndQueries)
{
    // These two questions take no record and look at the current project, the one the clips are
    // added to below.
    EXPECT_FALSE(KXProject::hasVideoClipsInTimeline());
    RKAppendClip(&project->timelineClips, makeClip("a", 1, kRKFileClip, 0, 10));
    RKAppendClip(&project->timelineClips, makeClip("b", 2, kRKFileClip, 0, 10));
    RKAddAudioClipToList(&project->audioClips, makeAudio("m", 3, 0, 0, 2.0));
    EXPECT_TRUE(KXProject::hasVideoClipsInTimeline());
    EXPECT_TRUE(KXProject::hasAudioClipsInTimeline());
    // The counts also show that the lists are kept apart: two timeline clips, nothing on the
    // shelf, one audio clip.
    EXPECT_EQ(KXProject::clipViewerList(project)->count(), 2u);
    EXPECT_EQ(KXProject::shelfList(project)->count(), 0u);
    EXPECT_EQ(KXProject::musicTrackList(project)->count(), 1u);
}

// The dictionary a project writes, read back into an empty record.
class ProjectFormatTest : public ProjectTest {
protected:
    // Puts something in every list and gives the settings uncommon values, so that a key that is
    // not written, or not read back, shows up as a difference.
    void fill()
    {
        RKAppendClip(&project->shelfClips, makeClip("shelf one", 11, kRKFileClip, 5, 50));
        RKAppendClip(&project->timelineClips, makeClip("first", 12, kRKFileClip, 0, 100));
        RKAppendClip(&project->timelineClips, makeClip("cross", 13, kRKTransitionClip, 0, 30));
        RKAppendClip(&project->timelineClips, makeClip("title", 14, kRKTitleClip, 0, 60));
        RKAppendClip(&project->videoTrashClips, makeClip("thrown", 15, kRKFileClip, 0, 20));
        RKAddAudioClipToList(&project->audioClips, makeAudio("song", 16, 0, 10, 30.0));
        RKAddAudioClipToList(&project->audioClips, makeAudio("voice", 17, 1, 40, 3.0));
        RKAddAudioClipToList(&project->audioTrashClips, makeAudio("old", 18, 1, 0, 1.0));
        project->bookmarks->addObject(LMMake<TestBookmark>(42));
        project->bookmarks->addObject(LMMake<TestBookmark>(7));
        project->selection.selType = static_cast<RKSelectionType>(2);
        project->selection.frameSel.startFrame = 10;
        project->selection.frameSel.endFrame = 20;
        project->playHead = 33;
        // This value has the top bit set: read as a signed 64-bit integer it is -16, so it tests
        // that the id keeps its full range through the file.
        project->lastClipUniqueID = 0xFFFFFFFFFFFFFFF0ull;
        project->audioTrack2Muted = 1;
        media.formatId = 6;
    }
};

TEST_F(ProjectFormatTest, WritesEveryKeyAndReadsTheSameProjectBack)
{
    makePackage("format", "Trip");
    fill();
    LMRef<LMDictionary> written = KXProject::objectAsPropertyList(project);
    EXPECT_EQ(ClipCellDouble::text(written.get(), "version")->utf8(), "4.1");
    EXPECT_EQ(ClipCellDouble::text(written.get(), "videoStandard")->utf8(), "DV-PAL-WIDE");
    EXPECT_FLOAT_EQ(written->objectForKeyOfClass<LMNumber>("timelineZoom")->floatValue(), 2.5f);
    // Nothing muted means no key at all. Otherwise the array holds the numbers of the muted
    // tracks, here only 2.
    EXPECT_FALSE(written->objectForKey("mutedVideoTracks"));
    auto* mutedAudio = written->objectForKeyOfClass<LMArray>("mutedAudioTracks");
    ASSERT_TRUE(mutedAudio);
    ASSERT_EQ(mutedAudio->count(), 1u);
    EXPECT_EQ(LMCast<LMNumber>(mutedAudio->objectAtIndex(0))->integerValue(), 2);
    auto* videoClips = written->objectForKeyOfClass<LMArray>("videoClips");
    // Shelf and timeline clips share one array and are told apart by "track": the shelf clip comes
    // first with 0, the three timeline clips follow with 1. The trashed clip is not among them.
    ASSERT_EQ(videoClips->count(), 4u);
    const int64_t tracks[] = {0, 1, 1, 1};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(ClipCellDouble::number(LMCast<LMDictionary>(videoClips->objectAtIndex(i)), "track"), tracks[i]);
    EXPECT_EQ(written->objectForKeyOfClass<LMArray>("bookmarks")->count(), 2u);

    // Through the XML form that the file holds.
    const std::string xml = LMPropertyList::fromObject(written.get()).toXML();
    LMRef<LMObject> read = LMPropertyList::fromXML(xml).toObject();
    // The record is emptied and the current format changed to 1, so what is checked below can only
    // come from the dictionary just read.
    clearProject(project);
    media.formatId = 1;
    // Success is answered with the same record that was passed in.
    ASSERT_EQ(KXProject::initWithPropertyList(read.get(), project), project);
    EXPECT_EQ(project->videoStandard, 6);
    EXPECT_EQ(media.formatId, 6);
    EXPECT_EQ(names(project->shelfClips, false), std::vector<std::string>{"shelf one"});
    EXPECT_EQ(names(project->timelineClips, false), (std::vector<std::string>{"first", "cross", "title"}));
    EXPECT_EQ(names(project->videoTrashClips, false), std::vector<std::string>{"thrown"});
    EXPECT_EQ(names(project->audioClips, true), (std::vector<std::string>{"song", "voice"}));
    EXPECT_EQ(names(project->audioTrashClips, true), std::vector<std::string>{"old"});
    EXPECT_EQ(static_cast<_RKClip*>(project->timelineClips->next)->kind, kRKTransitionClip);
    EXPECT_EQ(static_cast<_RKAudioClip*>(project->audioClips->next)->startFrame, 40);
    EXPECT_EQ(project->selection.selType, 2);
    EXPECT_EQ(project->selection.frameSel.startFrame, 10);
    EXPECT_EQ(project->selection.frameSel.endFrame, 20);
    EXPECT_EQ(project->playHead, 33);
    EXPECT_EQ(project->lastClipUniqueID, 0xFFFFFFFFFFFFFFF0ull);
    EXPECT_FLOAT_EQ(project->timelineZoom, 2.5f);
    EXPECT_FLOAT_EQ(project->relativePlayHeadPosition, 0.25f);
    EXPECT_EQ(project->audioTrack2Muted, 1);
    EXPECT_EQ(project->audioTrack1Muted, 0);
    EXPECT_EQ(project->videoTrackMuted, 0);
    ASSERT_EQ(project->bookmarks->count(), 2u);
    EXPECT_EQ(LMCast<TestBookmark>(project->bookmarks->objectAtIndex(0))->location, 42);
    // Each progress display opened during the work must be closed again, whatever the number.
    EXPECT_EQ(shell.progressOpens, shell.progressCloses);
    // One shelf clip, three timeline clips and two audio clips make 6.
    EXPECT_EQ(shell.subtaskValue, 6.0); // the trash lists are not counted
}

TEST_F(ProjectFormatTest, AnEmptyProjectWritesNoOptionalKeys)
{
    makePackage("format-empty", "Empty");
    LMRef<LMDictionary> written = KXProject::objectAsPropertyList(project);
    for (const char* key : {"mutedVideoTracks", "mutedAudioTracks", "bookmarks"})
        EXPECT_FALSE(written->objectForKey(key)) << key;
    // With both audio tracks muted, the numbers are listed in track order.
    project->videoTrackMuted = project->audioTrack1Muted = project->audioTrack2Muted = 1;
    written = KXProject::objectAsPropertyList(project);
    auto* muted = written->objectForKeyOfClass<LMArray>("mutedAudioTracks");
    ASSERT_EQ(muted->count(), 2u);
    EXPECT_EQ(LMCast<LMNumber>(muted->objectAtIndex(0))->integerValue(), 1);
    EXPECT_EQ(LMCast<LMNumber>(muted->objectAtIndex(1))->integerValue(), 2);
}

// A project with no frame range keeps none: the cleared form -1 to -1 is
// written and read back as it is, and a range the core cannot hold is
// read as that same cleared form, never as the range 0 to 0.
TEST_F(ProjectFormatTest, FrameSelectionIsReadBackAsWritten)
{
    makePackage("frame-selection", "Frames");
    // The stored values are 64 bits wide because a file can hold numbers that the record's fields
    // can't. One bad end clears both: 50 to -3 and -7 to 4 read as -1 to -1, and so does 0 to 2 to
    // the power 40, which doesn't fit in 32 bits.
    const struct {
        int64_t start, end;
        int32_t readStart, readEnd;
    } rows[] = {{-1, -1, -1, -1}, {0, 0, 0, 0}, {5, 9, 5, 9}, {50, -3, -1, -1}, {-7, 4, -1, -1},
                {0, 1LL << 40, -1, -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.start) + " " + std::to_string(row.end));
        // Starts from a complete written dictionary and overwrites two keys, so the other keys
        // stay as a real project has them.
        LMRef<LMMutableDictionary> written = KXProject::objectAsPropertyList(project)->mutableCopy();
        written->setObject(LMNumber::numberWithInteger(row.start), "selectionStartFrame");
        written->setObject(LMNumber::numberWithInteger(row.end), "selectionEndFrame");
        LMRef<LMObject> read = LMPropertyList::fromXML(LMPropertyList::fromObject(written.get()).toXML()).toObject();
        // 123 and 456 occur in no row, so a field that the read left alone would show.
        project->selection.frameSel.startFrame = 123;
        project->selection.frameSel.endFrame = 456;
        ASSERT_EQ(KXProject::initWithPropertyList(read.get(), project), project);
        EXPECT_EQ(project->selection.frameSel.startFrame, row.readStart);
        EXPECT_EQ(project->selection.frameSel.endFrame, row.readEnd);
    }
    // Cleared by the core and saved: the same cleared range after reading.
    RKClearFrameSelection(&project->selection.frameSel);
    LMRef<LMObject> read =
        LMPropertyList::fromXML(LMPropertyList::fromObject(KXProject::objectAsPropertyList(project).get()).toXML())
            .toObject();
    // Set to the range 0 to 0 first, so the -1 to -1 below has to come from the file.
    project->selection.frameSel.startFrame = project->selection.frameSel.endFrame = 0;
    ASSERT_EQ(KXProject::initWithPropertyList(read.get(), project), project);
    EXPECT_EQ(project->selection.frameSel.startFrame, -1);
    EXPECT_EQ(project->selection.frameSel.endFrame, -1);
}

// The least that is accepted: a dictionary with only a version. A null version leaves the
// dictionary empty, which the reader must refuse.
LMRef<LMMutableDictionary> minimal(LMRef<LMObject> version)
{
    auto d = LMMutableDictionary::dictionary();
    if (version)
        d->setObject(version, "version");
    return d;
}

TEST_F(ProjectFormatTest, VersionsAndRootsThatAreRefused)
{
    makePackage("versions", "V");
    // The version may be a string or a number, and 4, 4.0 and 4.1 are accepted. Text that gives no
    // number, "nan" included, counts as no version; infinity and huge values count as unknown ones
    // and must not upset the conversion to an integer. The 419 for 4.2 is what 4.2 times 100 gives
    // in single precision, about 419.99998, once the fraction is cut off.
    const struct {
        LMRef<LMObject> version;
        const char* reason; // empty: accepted
    } rows[] = {
        {S("4.1"), ""},
        {S("4.0"), ""},
        {S("4"), ""},
        {LMNumber::numberWithDouble(4.1), ""},
        {S("4.2"), "unknown version:4.2 (419)"},
        {S("abc"), "no version number key in dict:"},
        {nullptr, "no version number key in dict:"},
        {S("nan"), "no version number key in dict:"},
        {S("inf"), "unknown version:inf ("},
        {LMNumber::numberWithDouble(1e300), "unknown version:"},
        {LMNumber::numberWithDouble(-1e30), "unknown version:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        clearProject(project);
        LMRef<LMMutableDictionary> d = minimal(row.version);
        // An empty reason marks the rows that must be read without an exception.
        if (!*row.reason) {
            EXPECT_EQ(KXProject::initWithPropertyList(d.get(), project), project);
            continue;
        }
        try {
            KXProject::initWithPropertyList(d.get(), project);
            // Reached only when no exception came. The reasons are compared as prefixes, because
            // the text after them depends on the value or the dictionary.
            ADD_FAILURE() << "accepted";
        } catch (const LMException& e) {
            EXPECT_EQ(e.reason()->utf8().rfind(row.reason, 0), 0u) << e.reason()->utf8();
        }
    }
    try {
        // An array is a valid property list but no project, so it fails with a message of its own
        // before any version is looked for.
        KXProject::initWithPropertyList(LMArray::array().get(), project);
        ADD_FAILURE() << "an array root was accepted";
    } catch (const LMException& e) {
        EXPECT_EQ(e.reason()->utf8().rfind("can't make KXProject from plist:", 0), 0u);
    }
}

TEST_F(ProjectFormatTest, ZoomAndPlayHeadProportionAreKeptInRange)
{
    makePackage("zoom", "Z");
    // A zoom of 0 or less, or none at all, becomes 1. A proportion outside 0 to 1 becomes 0 and is
    // not moved to the nearer end: 1.5 gives 0, not 1. The end value 1.0 itself is kept, and a
    // string counts as no number.
    const struct {
        LMRef<LMObject> zoom, relative;
        float expectedZoom, expectedRelative;
    } rows[] = {
        {LMNumber::numberWithDouble(0), LMNumber::numberWithDouble(1.5), 1.0f, 0.0f},
        {LMNumber::numberWithDouble(-2), LMNumber::numberWithDouble(-0.2), 1.0f, 0.0f},
        {LMNumber::numberWithDouble(3), LMNumber::numberWithDouble(1.0), 3.0f, 1.0f},
        {nullptr, S("x"), 1.0f, 0.0f},
    };
    for (const auto& row : rows) {
        clearProject(project);
        LMRef<LMMutableDictionary> d = minimal(S("4.1"));
        if (row.zoom)
            d->setObject(row.zoom, "timelineZoom");
        d->setObject(row.relative, "relativePlayHeadPosition");
        ASSERT_EQ(KXProject::initWithPropertyList(d.get(), project), project);
        EXPECT_FLOAT_EQ(project->timelineZoom, row.expectedZoom);
        EXPECT_FLOAT_EQ(project->relativePlayHeadPosition, row.expectedRelative);
    }
}

TEST_F(ProjectFormatTest, DamagedClipRecordsCostOnlyThemselves)
{
    makePackage("damaged", "D");
    // Makes the clip double turn down the record of this name, for the case of a well-formed
    // record whose clip can't be made.
    cells.refuseName = "refused";
    // A null class or track leaves the key out, which is not the same as storing an empty value: a
    // video record without a track goes to the shelf.
    auto record = [](const char* cls, const char* name, LMRef<LMObject> track) {
        auto r = LMMutableDictionary::dictionary();
        if (cls)
            r->setObject(S(cls), "class");
        r->setObject(S(name), "name");
        if (track)
            r->setObject(track, "track");
        return r;
    };
    LMRef<LMMutableDictionary> d = minimal(S("4.1"));
    // Two of these seven entries survive, "noTrack" on the shelf and "onTimeline" in the timeline.
    // The other five are left out: an unknown class, no class, a refused clip, an audio record
    // among videos and a string. The video record in the audio list below makes six.
    d->setObject(LMArray::arrayWithObjects({
                     record("video", "noTrack", nullptr),
                     record("photo", "photo", LMNumber::numberWithInt(1)),
                     record(nullptr, "classless", LMNumber::numberWithInt(1)),
                     record("video", "refused", LMNumber::numberWithInt(1)),
                     record("audio", "audioInVideo", LMNumber::numberWithInt(1)),
                     record("video", "onTimeline", LMNumber::numberWithInt(1)),
                     S("not a dictionary"),
                 }),
                 "videoClips");
    d->setObject(LMArray::arrayWithObjects({record("video", "videoInAudio", nullptr), record("audio", "a", nullptr)}),
                 "audioClips");
    // The read as a whole succeeds in spite of the damaged records.
    ASSERT_EQ(KXProject::initWithPropertyList(d.get(), project), project);
    EXPECT_EQ(names(project->shelfClips, false), std::vector<std::string>{"noTrack"});
    EXPECT_EQ(names(project->timelineClips, false), std::vector<std::string>{"onTimeline"});
    EXPECT_EQ(names(project->audioClips, true), std::vector<std::string>{"a"});
    // The open tells the user of the six records left out; a pasted list's
    // damaged record is no part of the project file and is not counted.
    EXPECT_EQ(KXProject::clipRecordsLeftOut(), 6);
    _RKClip* pasted = nullptr;
    // The last argument is what marks this list as not being part of the project file. Its one
    // record is unusable, so the head stays null and the earlier count of 6 remains.
    KXProject::initCliplist(&pasted, LMArray::arrayWithObjects({record("photo", "p", nullptr)}).get(), project, false);
    EXPECT_EQ(pasted, nullptr);
    EXPECT_EQ(KXProject::clipRecordsLeftOut(), 6);

    // A clip list that is not an array fails the whole read.
    clearProject(project);
    // The line is drawn between entry and list: a bad entry is dropped, but a list of the wrong
    // type could hide any number of clips, so the read ends with an exception.
    d->setObject(S("nope"), "videoTrashClips");
    EXPECT_THROW(KXProject::initWithPropertyList(d.get(), project), LMException);
}

TEST_F(ProjectFormatTest, ProjectFilesFromOutsideAreReadSafely)
{
    // Three kinds of broken input: text that stops in the middle of an element, a version that
    // refers to an external entity, and nesting far deeper than a project needs. The last has no
    // text here because it is built by the loops below.
    const struct {
        const char* name;
        std::string xml;
    } rows[] = {
        {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>version</key><string>4.1"},
        {"entity", "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                   "<plist version=\"1.0\"><dict><key>version</key><string>&x;</string></dict></plist>"},
        {"deep", ""},
    };
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 300; ++i)
        deep += "<array>";
    for (int i = 0; i < 300; ++i)
        deep += "</array>";
    deep += "</plist>";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string& xml = std::string(row.name) == "deep" ? deep : row.xml;
        // Parsing, conversion and reading stand in one expression, so the refusal may come from
        // any of the three steps, with any type of exception.
        EXPECT_ANY_THROW(KXProject::initWithPropertyList(LMPropertyList::fromXML(xml).toObject().get(), project));
    }
}

} // namespace
