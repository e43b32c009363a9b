// Clips on pasteboards: record addresses inside the process, clip records
// between projects with their media imported and their photos copied.
#include "shell/KXPasteboardUtil.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKProject.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/views/LMPasteboard.h"
#include "shell/FilePath.h"
#include "shell/KXProject.h"
#include "shell/tests/ClipCellDouble.h"
#include "shell/tests/ProjectServiceDoubles.h"
#include "shell/tests/ProjectTestSupport.h"
#include "shell/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace ShellTest;

// Named, so that the helpers do not meet their namesakes of the other
// tests in one unity unit.
namespace pasteboardtest {

LMRef<LMString> S(const std::string& text)
{
    return LMString::string(text);
}

// Creates missing parent folders first, because an ofstream will not make them. The stream is a
// temporary, so it is flushed and closed when the statement ends and the bytes can be read back on
// the next line.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened yields an empty string, so a wrong path shows up as a failed
// comparison and not as an exception.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Cells that keep the "file", "stillImage" and "stillThumb" of every record
// they make a clip of.
class RecordingCells : public ClipCellDouble {
public:
    // One entry for each call of videoClipFromPropertyList, in call order. PasteboardTest compares
    // it whole, so order matters as much as content.
    std::vector<std::map<std::string, std::string>> seen;
    // Takes its notes before handing the record to ClipCellDouble, so the entry holds the values
    // as they arrive from the paste, after files and photos have been renamed.
    _RKClip* videoClipFromPropertyList(KXClipCellClass cellClass, LMDictionary* record, _RKProject* project,
                                       LMRef<LMString>* name) override
    {
        std::map<std::string, std::string> names;
        // A key the record lacks is noted as an empty string, so each entry has the same three
        // keys and the expected tables can spell them all out.
        for (const char* key : {"file", "stillImage", "stillThumb"})
            names[key] = text(record, key)->utf8();
        seen.push_back(names);
        return ClipCellDouble::videoClipFromPropertyList(cellClass, record, project, name);
    }
};

// The import controller: each file is copied into the current "Media"
// folder under a new name and a clip made of it.
class ImporterDouble : public KXClipImportServices {
public:
    // Registers itself for the whole of its lifetime. The destructor installs null, so the code
    // under test is not left with a pointer to a destroyed double.
    ImporterDouble() { KXInstallClipImportServices(this); }
    ~ImporterDouble() override { KXInstallClipImportServices(nullptr); }
    // The path lists exactly as passed in, one per call, including paths that turn out not to
    // exist. Tests use the outer size to prove that files are imported in one batch.
    std::vector<std::vector<std::string>> calls;
    // Returns a map from source path to the new clip, keyed by the string the caller passed so
    // that it can look its own paths up again. The same clips are appended to videoList; the map
    // holds plain pointers to them and owns nothing.
    std::map<std::string, _RKListBaseItem*> importFilenames(const std::vector<std::string>& paths, _RKClip** videoList,
                                                           _RKAudioClip**) override
    {
        calls.push_back(paths);
        std::map<std::string, _RKListBaseItem*> made;
        const std::string media = KXProject::projectMediaFolderPath(RKGetProject())->utf8();
        fs::create_directories(media);
        for (const std::string& path : paths) {
            if (!fs::exists(path))
                continue; // not imported: no record
            // The changed name lets a test tell a rewritten record from an untouched one:
            // "shared.dv" becomes "imported shared.dv". Overwriting lets the same source be
            // imported again without copy_file throwing.
            const fs::path copy = fs::path(media) / ("imported " + fs::path(path).filename().string());
            fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
            _RKClip* clip = RKCreateClip(1, false);
            clip->clipFileRef = RKNewClipFileRef();
            RKAddClipFileRef(clip->clipFileRef);
            // The reference points at the copy in the project's folder, not at the source, so the
            // name derived from the clip is the "imported" one.
            EXPECT_TRUE(FilePath::makeFLRef(S(copy.string()).get(), &clip->clipFileRef->fileRef));
            RKAppendClip(videoList, clip);
            made[path] = clip;
        }
        return made;
    }
};

// Gives each test an empty project in a new package on disk, the service doubles, and a pasteboard
// of its own. The doubles are members, so they are in place before SetUp runs and are still there
// during TearDown.
class PasteboardTest : public ::testing::Test {
protected:
    NeighbourDouble neighbours;
    ProjectShellDouble shell;
    ProjectMediaDouble media;
    RecordingCells cells;
    ImporterDouble importer;
    // The same project object that ImporterDouble gets from RKGetProject. It outlives a single
    // test, which is why it is cleared both before and after each one.
    _RKProject* project = RKGetProject();
    // A unique name keeps the tests off the user's pasteboard and off each other's. The checks
    // that begin with an empty board rely on this.
    LMRef<LMPasteboard> board = LMPasteboard::pasteboardWithUniqueName();
    fs::path package;

    void SetUp() override
    {
        clearProject(project);
        const fs::path parent = freshFolder("pasteboard");
        package = parent / "Here.TorvelProject";
        ASSERT_TRUE(KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package.string()).get()));
    }
    void TearDown() override
    {
        // The clips go first because they hold pointers to the file references that the next call
        // disposes.
        clearProject(project);
        RKDisposeAllClipFileRefs();
        KXProject::projectFolderPath(nullptr);
    }
    fs::path mediaFolder() const { return package / "Media"; }

    // A copy dictionary as another project (or this one) put it.
    void putCopy(std::string_view type, const std::string& mediaPath, LMRef<LMArray> clips)
    {
        // The type has to be declared before its property list is set. Declaring also replaces
        // what an earlier call put on the board, so the helper can be used in a loop.
        board->declareTypes({std::string(type)}, nullptr);
        auto copy = LMMutableDictionary::dictionary();
        if (!mediaPath.empty())
            copy->setObject(S(mediaPath), "KXPasteboardCopiedFromMediaPathKey");
        copy->setObject(clips, "KXPasteboardCopiedClipsKey");
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(board->setPropertyList(copy.get(), type));
    }
    // Builds a minimal video record. The extra keys are written last and so win over the defaults.
    // The result stays mutable so that callers can hang nested arrays such as "replacedClips" on
    // it.
    static LMRef<LMMutableDictionary> record(const std::string& name, std::map<std::string, std::string> keys = {})
    {
        auto clip = LMMutableDictionary::dictionary();
        clip->setObject(S("video"), "class");
        clip->setObject(S(name), "name");
        for (const auto& [key, value] : keys)
            clip->setObject(S(value), key);
        return clip;
    }
};

TEST_F(PasteboardTest, FileExtensionsAreComparedLowerCased)
{
    // A board with nothing on it gives an empty set and two negative answers, and so does a null
    // board for the video question.
    EXPECT_TRUE(KXPasteboardUtil::setOfFileExtensionsOnPasteboard(board.get()).empty());
    EXPECT_FALSE(KXPasteboardUtil::videoFilesOnPasteboard(board.get()));
    EXPECT_FALSE(KXPasteboardUtil::audioFilesOnPasteboard(board.get()));
    EXPECT_FALSE(KXPasteboardUtil::videoFilesOnPasteboard(nullptr));

    // Each row is one list of file names with the two expected answers. They are independent: the
    // mixed fourth row is both video and audio, the text file neither. A name without an
    // extension, such as README, does not disturb the answer from its neighbour.
    const struct {
        std::vector<const char*> paths;
        bool video, audio;
    } rows[] = {
        {{"/a/CLIP.MOV"}, true, false},
        {{"/a/trailer.m4v"}, false, true},
        {{"/a/Song.WAV", "/a/README"}, false, true},
        {{"/a.dv/noextension", "/b/photo.Jpeg", "/c/x.aif"}, true, true},
        {{"/a/sheet.txt"}, false, false},
    };
    for (const auto& row : rows) {
        auto paths = LMMutableArray::array();
        for (const char* path : row.paths)
            paths->addObject(S(path));
        // Declaring again drops the previous row, so after the loop the board holds just the last
        // one and the set is {"txt"}.
        board->declareTypes({std::string(LMFilenamesPboardType)}, nullptr);
        board->setPropertyList(paths.get(), LMFilenamesPboardType);
        SCOPED_TRACE(row.paths.front());
        EXPECT_EQ(KXPasteboardUtil::videoFilesOnPasteboard(board.get()), row.video);
        EXPECT_EQ(KXPasteboardUtil::audioFilesOnPasteboard(board.get()), row.audio);
    }
    EXPECT_EQ(KXPasteboardUtil::setOfFileExtensionsOnPasteboard(board.get()), std::set<std::string>{"txt"});
}

TEST_F(PasteboardTest, PointersNameOnlyLiveRecordsOfThisProcess)
{
    // Three records: a goes on the timeline, b on the shelf, and loose in no list at all. Both
    // project lists must count as live places for a pointer.
    _RKClip* a = makeClip("a", 1, kRKFileClip, 0, 30);
    _RKClip* b = makeClip("b", 2, kRKFileClip, 0, 30);
    _RKClip* loose = makeClip("loose", 3, kRKFileClip, 0, 30);
    RKAppendClip(&project->timelineClips, a);
    RKAppendClip(&project->shelfClips, b);
    _RKAudioClip* song = makeAudio("song", 4, 0, 0, 2.0);
    RKAddAudioClipToList(&project->audioClips, song);

    // Both types are declared in one call, since a second declaration would throw away the first
    // type's data.
    board->declareTypes({std::string(KXVideoClipPointerPboardType), std::string(KXAudioClipPointerPboardType)},
                        nullptr);
    // b is put before a, the reverse of their creation, so the comparison below also proves that
    // the order of the pointers is kept.
    board->setData(KXPasteboardUtil::dataForVideoClips({b, a}).get(), KXVideoClipPointerPboardType);
    board->setData(KXPasteboardUtil::dataForAudioClips({song}).get(), KXAudioClipPointerPboardType);
    LMRef<LMArray> pointers;
    LMRef<LMDictionary> dictionary;
    ASSERT_TRUE(KXPasteboardUtil::getClipArray(&pointers, &dictionary, board.get(), KXVideoClipPointerPboardType));
    EXPECT_EQ(ClipCellDouble::text(dictionary.get(), "KXSourceStillOwnsClips")->utf8(), "1");
    std::vector<_RKClip*> clips;
    ASSERT_TRUE(KXPasteboardUtil::videoClipsForPointers(pointers.get(), &clips));
    EXPECT_EQ(clips, (std::vector<_RKClip*>{b, a}));
    // Audio pointers are not video records, and the reverse.
    ASSERT_TRUE(KXPasteboardUtil::getClipArray(&pointers, nullptr, board.get(), KXAudioClipPointerPboardType));
    std::vector<_RKAudioClip*> audio;
    EXPECT_TRUE(KXPasteboardUtil::audioClipsForPointers(pointers.get(), &audio));
    EXPECT_EQ(audio, std::vector<_RKAudioClip*>{song});
    // clips still holds b and a from the call above, so finding it empty afterwards shows that a
    // refusal clears the output.
    EXPECT_FALSE(KXPasteboardUtil::videoClipsForPointers(pointers.get(), &clips));
    EXPECT_TRUE(clips.empty());

    // A record in no list of the project, a number that is no address, and
    // a full 64-bit value are all refused as a whole.
    auto forged = LMMutableArray::array();
    // The list starts with a live record, so its refusal shows that one bad pointer rejects the
    // lot and that the good part is not returned.
    KXPasteboardUtil::appendRKClip(a, forged.get());
    KXPasteboardUtil::appendRKClip(loose, forged.get());
    EXPECT_FALSE(KXPasteboardUtil::videoClipsForPointers(forged.get(), &clips));
    // A sign, trailing letters and an empty text must not parse. 18446744073709551615 is the
    // largest unsigned 64-bit value, so it parses but matches no record; twenty nines are beyond
    // that range and must not wrap round to something smaller.
    for (const char* text : {"-1", "12abc", "", "18446744073709551615", "99999999999999999999"}) {
        auto one = LMMutableArray::array();
        one->addObject(S(text));
        EXPECT_FALSE(KXPasteboardUtil::videoClipsForPointers(one.get(), &clips)) << text;
    }
    // No project list holds this record, so clearProject would not reach it. It is disposed once
    // nothing looks at its address any more.
    DisposeClip(loose);

    // Another process's token, damaged data and a missing array read as
    // nothing, with the out arguments cleared.
    auto foreign = LMMutableDictionary::dictionary();
    auto list = LMMutableArray::array();
    // The pointer is to a live record, so the foreign process token is the one thing that can
    // cause the refusal.
    KXPasteboardUtil::appendRKClip(a, list.get());
    foreign->setObject(list, "KXClipPointerArray");
    foreign->setObject(S("1"), "KXSourceStillOwnsClips");
    foreign->setObject(S(std::to_string(LMPasteboard::processToken() + 1)), "KXClipPointerProcess");
    const std::string foreignBytes = LMPropertyList::fromObject(foreign.get()).toBinary();
    // The dictionary is reused for the second case: the array goes and the right token comes back,
    // so here the missing array alone is at fault. foreignBytes was serialized earlier and is not
    // affected.
    foreign->removeObjectForKey("KXClipPointerArray");
    foreign->setObject(S(std::to_string(LMPasteboard::processToken())), "KXClipPointerProcess");
    const std::string noArray = LMPropertyList::fromObject(foreign.get()).toBinary();
    for (const std::string& bytes : {foreignBytes, noArray, std::string("bplist00 damaged"), std::string()}) {
        board->declareTypes({std::string(KXVideoClipPointerPboardType)}, nullptr);
        board->setData(LMData::dataWithBytes(bytes.data(), bytes.size()).get(), KXVideoClipPointerPboardType);
        // Both outputs are filled anew in each round. Otherwise they could be null from the start
        // and the checks for clearing would prove nothing.
        pointers = LMArray::array();
        dictionary = LMDictionary::dictionary();
        EXPECT_FALSE(KXPasteboardUtil::getClipArray(&pointers, &dictionary, board.get(), KXVideoClipPointerPboardType));
        EXPECT_FALSE(pointers);
        EXPECT_FALSE(dictionary);
    }
    // The board now declares the video type alone, so asking for audio fails. Null output
    // arguments are accepted.
    EXPECT_FALSE(KXPasteboardUtil::getClipArray(nullptr, nullptr, board.get(), KXAudioClipPointerPboardType));
}

TEST_F(PasteboardTest, CopiesWithinTheProjectImportNothing)
{
    writeText(mediaFolder() / "one.dv", "dv");
    _RKClip* one = makeClip("one", 1, kRKFileClip, 0, 30);
    one->clipFileRef = RKNewClipFileRef();
    RKAddClipFileRef(one->clipFileRef);
    ASSERT_TRUE(FilePath::makeFLRef(S((mediaFolder() / "one.dv").string()).get(), &one->clipFileRef->fileRef));
    // A title clip has no file reference, so it adds nothing to the file names: two clips on the
    // timeline give one path below.
    _RKClip* two = makeClip("two", 2, kRKTitleClip, 0, 60);
    RKAppendClip(&project->timelineClips, one);
    RKAppendClip(&project->timelineClips, two);
    _RKAudioClip* song = makeAudio("song", 3, 0, 10, 2.0);
    RKAddAudioClipToList(&project->audioClips, song);

    // An audio list alone: its type, no video type, no file names (the
    // clip has no file).
    KXPasteboardUtil::putVideoList(nullptr, project->audioClips, board.get());
    EXPECT_EQ(board->types(), std::vector<std::string>{std::string(KXAudioClipPropertyListPboardType)});
    EXPECT_EQ(KXPasteboardUtil::videoListFromPasteboard(board.get()), nullptr);
    // The list is made of new records that belong to the caller, hence the disposal after the
    // check.
    _RKAudioClip* audio = KXPasteboardUtil::audioListFromPasteboard(board.get());
    EXPECT_EQ(names(audio, true), std::vector<std::string>{"song"});
    RKDisposeAudioClipLIst(&audio);

    // This replaces the audio copy above; the exact list of types shows that nothing of it
    // remains.
    KXPasteboardUtil::putVideoList(project->timelineClips, nullptr, board.get());
    EXPECT_EQ(board->types(), (std::vector<std::string>{std::string(KXVideoClipPropertyListPboardType),
                                                        std::string(LMFilenamesPboardType)}));
    LMRef<LMObject> fileList = board->propertyListForType(LMFilenamesPboardType);
    auto* files = LMCast<LMArray>(fileList.get());
    ASSERT_TRUE(files);
    ASSERT_EQ(files->count(), 1u);
    EXPECT_EQ(LMCast<LMString>(files->firstObject())->utf8(), (mediaFolder() / "one.dv").string());
    EXPECT_TRUE(KXPasteboardUtil::didPasteboardComeFromCurrentProject(board.get()));

    _RKClip* pasted = KXPasteboardUtil::videoListFromPasteboard(board.get());
    EXPECT_EQ(names(pasted, false), (std::vector<std::string>{"one", "two"}));
    // The paste must build records of its own. Were it to return the project's list, disposing it
    // below would destroy the timeline.
    EXPECT_NE(pasted, project->timelineClips);
    // The copied media path equals the current project's, so the files are already in place and
    // the import controller is not asked.
    EXPECT_TRUE(importer.calls.empty());
    RKDisposeClipList(&pasted);

    // Nothing at all declares nothing.
    const int32_t count = board->changeCount();
    // An unchanged count means the board was not even redeclared, so an empty copy does not wipe
    // what was there before.
    KXPasteboardUtil::putVideoList(nullptr, nullptr, board.get());
    EXPECT_EQ(board->changeCount(), count);
}

TEST_F(PasteboardTest, WhereCopiedClipsCameFrom)
{
    EXPECT_FALSE(KXPasteboardUtil::didPasteboardComeFromCurrentProject(nullptr));
    EXPECT_FALSE(KXPasteboardUtil::didPasteboardComeFromCurrentProject(board.get()));
    const std::string here = KXProject::projectMediaFolderPath(project)->utf8();
    const struct {
        std::string_view type;
        std::string path;
        bool current;
    } rows[] = {
        {KXVideoClipPropertyListPboardType, here, true},
        {KXVideoClipPropertyListPboardType, "", true}, // no source path at all
        {KXAudioClipPropertyListPboardType, "/elsewhere/Media", false},
        {KXAudioClipPropertyListPboardType, here + "/", false}, // compared exactly
    };
    for (const auto& row : rows) {
        // An empty clip array is enough, because the answer depends on the media path stored
        // beside the clips and not on the clips.
        putCopy(row.type, row.path, LMArray::array());
        EXPECT_EQ(KXPasteboardUtil::didPasteboardComeFromCurrentProject(board.get()), row.current) << row.path;
    }
}

TEST_F(PasteboardTest, PastingFromAnotherProjectImportsEachFileOnceAndCopiesPhotosOnce)
{
    const fs::path other = freshFolder("pasteboard-other") / "Media";
    writeText(other / "shared.dv", "shared");
    writeText(other / "own.dv", "own");
    writeText(other / "photo.jpg", "new photo");
    writeText(other / "photo thumb.jpg", "thumb");
    writeText(other / "secret", "secret");
    // Two names are already taken, so the pasted photo has to go past photo.jpg and photo_1.jpg to
    // photo_2.jpg.
    writeText(mediaFolder() / "photo.jpg", "old photo");
    writeText(mediaFolder() / "photo_1.jpg", "older photo");

    // The inner record names shared.dv as the top-level ones do, so importing it once requires
    // gathering file names across nesting levels.
    auto nested = LMMutableArray::array();
    nested->addObject(record("inner", {{"file", "shared.dv"}}));
    auto outer = record("outer", {{"file", "own.dv"}});
    outer->setObject(nested, "replacedClips");
    auto clips = LMMutableArray::array();
    clips->addObject(record("first", {{"file", "shared.dv"}, {"stillImage", "photo.jpg"}}));
    clips->addObject(record("second", {{"file", "shared.dv"}, {"stillImage", "photo.jpg"},
                                       {"stillThumb", "photo thumb.jpg"}}));
    clips->addObject(outer);
    // Names that are not one plain component are never joined to a folder.
    clips->addObject(record("escape", {{"file", "../pasteboard-other/Media/secret"}, {"stillImage", "../secret"}}));
    clips->addObject(record("deep", {{"file", "a/b.dv"}, {"stillThumb", ".."}}));
    // This file was never written. Its path is still handed to the importer, which returns no clip
    // for it, and the record keeps its old name.
    clips->addObject(record("missing", {{"file", "gone.dv"}}));
    putCopy(KXVideoClipPropertyListPboardType, other.string(), clips);
    EXPECT_FALSE(KXPasteboardUtil::didPasteboardComeFromCurrentProject(board.get()));

    _RKClip* pasted = KXPasteboardUtil::videoListFromPasteboard(board.get());
    // A file that cannot be imported or a refused name does not cost the clip: all six records
    // come back, in order.
    EXPECT_EQ(names(pasted, false), (std::vector<std::string>{"first", "second", "outer", "escape", "deep", "missing"}));
    RKDisposeClipList(&pasted);

    // Five usable mentions of three files lead to one call with three paths. shared.dv is named by
    // first, second and inner; the names with folders in them are left out.
    ASSERT_EQ(importer.calls.size(), 1u);
    std::vector<std::string> imported = importer.calls[0];
    // Sorted because the order of the paths within the call is not part of what is checked.
    std::sort(imported.begin(), imported.end());
    EXPECT_EQ(imported, (std::vector<std::string>{(other / "gone.dv").string(), (other / "own.dv").string(),
                                                  (other / "shared.dv").string()}));
    // The top-level records as the cells read them (the nested one is the
    // cells' own business).
    ASSERT_EQ(cells.seen.size(), 6u);
    // The first two records share photo_2.jpg since the photo is copied once. The thumb keeps its
    // name because nothing in the folder had it. Refused names stay in the record as they were
    // written.
    const std::vector<std::map<std::string, std::string>> expected = {
        {{"file", "imported shared.dv"}, {"stillImage", "photo_2.jpg"}, {"stillThumb", ""}},
        {{"file", "imported shared.dv"}, {"stillImage", "photo_2.jpg"}, {"stillThumb", "photo thumb.jpg"}},
        {{"file", "imported own.dv"}, {"stillImage", ""}, {"stillThumb", ""}},
        {{"file", "../pasteboard-other/Media/secret"}, {"stillImage", "../secret"}, {"stillThumb", ""}},
        {{"file", "a/b.dv"}, {"stillImage", ""}, {"stillThumb", ".."}},
        {{"file", "gone.dv"}, {"stillImage", ""}, {"stillThumb", ""}},
    };
    EXPECT_EQ(cells.seen, expected);
    EXPECT_EQ(readText(mediaFolder() / "photo_2.jpg"), "new photo");
    EXPECT_EQ(readText(mediaFolder() / "photo.jpg"), "old photo");
    EXPECT_EQ(readText(mediaFolder() / "photo thumb.jpg"), "thumb");
    // A second copy of the same photo would have landed here.
    EXPECT_FALSE(fs::exists(mediaFolder() / "photo_3.jpg"));
    EXPECT_FALSE(fs::exists(mediaFolder() / "secret"));
    // One progress pass for the photos of the list.
    EXPECT_EQ(shell.progressOpens, 1);
    EXPECT_EQ(shell.progressCloses, 1);
}

TEST_F(PasteboardTest, NestedRecordsAreRewrittenAndAFailedImportLeavesThePasteboard)
{
    const fs::path other = freshFolder("pasteboard-nested") / "Media";
    writeText(other / "shared.dv", "shared");
    auto nested = LMMutableArray::array();
    nested->addObject(record("inner", {{"file", "shared.dv"}}));
    auto filtered = LMMutableArray::array();
    filtered->addObject(record("inner", {{"file", "shared.dv"}})); // equal, yet rewritten too
    auto outer = record("outer", {{"file", "shared.dv"}});
    outer->setObject(nested, "replacedClips");
    outer->setObject(filtered, "filteredClips");
    auto clips = LMMutableArray::array();
    clips->addObject(outer);
    // Three means the outer record and both inner ones. The inner two have equal contents, so a
    // set that compared by value would hold two and leave one of them without its new file name.
    EXPECT_EQ(KXPasteboardUtil::deepSetOfClipsInClipArray(clips.get()).size(), 3u);
    // Called directly, without a pasteboard, so that the records can be inspected afterwards. They
    // are changed in place, which is why outer and the nested arrays show the new names.
    KXPasteboardUtil::importFilesForClipArray(clips.get(), S(other.string()).get());
    ASSERT_EQ(importer.calls.size(), 1u);
    EXPECT_EQ(importer.calls[0].size(), 1u);
    EXPECT_EQ(ClipCellDouble::text(outer.get(), "file")->utf8(), "imported shared.dv");
    for (const LMMutableArray* array : {nested.get(), filtered.get()})
        EXPECT_EQ(ClipCellDouble::text(LMCast<LMDictionary>(array->firstObject()), "file")->utf8(),
                  "imported shared.dv");

    // Without an import controller a paste from elsewhere fails loudly and
    // leaves no list behind.
    KXInstallClipImportServices(nullptr);
    // A new record is needed, as outer already carries the imported name.
    auto again = LMMutableArray::array();
    again->addObject(record("outer", {{"file", "shared.dv"}}));
    putCopy(KXVideoClipPropertyListPboardType, other.string(), again);
    EXPECT_THROW(KXPasteboardUtil::videoListFromPasteboard(board.get()), LMException);
    // Puts the fixture's importer back, so the installed services match the member again for the
    // rest of its lifetime.
    KXInstallClipImportServices(&importer);
}

} // namespace pasteboardtest
