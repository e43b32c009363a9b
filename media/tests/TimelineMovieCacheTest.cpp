// The timeline movie cache: the round trip through the package's Cache
// folder, the version rule, missing and hostile files, the copy for the
// disc-authoring application.
#include "media/tests/TimelineFixture.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMPropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using namespace timelinetest;
namespace fs = std::filesystem;

// Saves a built timeline to disk as a pair of files, a property list of snapshots and a movie, and
// checks what a new builder makes of them. The fixture points the neighbours' cache folder at a
// test folder, so writing and reading meet only through those files. A typical case writes a good
// pair with BuildAndWrite, damages the archive through EditArchive or removes a file, then expects
// Read to give null. Others carry on with the builder that was read, to see which clips the next
// Update rebuilds. The keyed archiver is tested alone, without the fixture.
class TimelineCache : public TimelineBuilderWithAudio {
protected:
    void SetUp() override
    {
        TimelineBuilderWithAudio::SetUp();
        fs::create_directory(folder / "Cache");
        // A filled-in path stands for an open project: while it is empty, Neighbours answers null
        // for every cache file name.
        scope.neighbours.cacheFolder = folder / "Cache";
    }
    std::string DataPath() const { return folder / "Cache/Timeline Movie Data.plist"; }
    std::string MoviePath() const { return folder / "Cache/Timeline Movie.mov"; }
    // Gives null when the saved pair cannot be used, so tests check acceptance and refusal with
    // the same call. It depends on the cache folder set at the time of the call, not on the
    // current builder.
    LMRef<KXMovieBuilder> Read()
    {
        return KXMovieBuilder::readCachedMovieBuilderWithName(LMString::string("Timeline").get());
    }
    // Builds a timeline with markers, an audio clip past the video, and
    // writes it to the cache.
    void BuildAndWrite()
    {
        Append(0, 10);
        SetMarkers(Append(2, 8), Markers({{0, 1.0f}, {3, 0.5f}}));
        Append(4, 14);
        // The clips give 10 + 6 + 10 = 26 frames of picture, and the sound runs from frame 5 to 5
        // + 40 = 45. The 19 frames without a clip are why a black track is expected below.
        AddAudio("a.aiff", 5, 0, 40);
        Update(audioList);
        ASSERT_NE(builder->blackTrackID(), 0);
        builder->writeToCache();
        ASSERT_TRUE(fs::exists(DataPath()));
        ASSERT_TRUE(fs::exists(MoviePath()));
    }
    // Rewrites the archive through a change of its property list.
    void EditArchive(const std::function<void(LMPropertyList::Dictionary& root)>& change)
    {
        LMPropertyList archive = LMPropertyList::readFile(DataPath());
        change(archive.asDictionary()["$top"].asDictionary()["root"].asDictionary());
        archive.writeFile(DataPath());
    }
};

TEST_F(TimelineCache, RoundTripGivesTheSameSnapshotsTracksAndPictures)
{
    // A failed ASSERT inside BuildAndWrite returns only from that helper; this wrapper ends the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(BuildAndWrite());
    LMRef<KXMovieBuilder> read = Read();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name()->utf8(), "Timeline");
    EXPECT_EQ(read->blackTrackID(), builder->blackTrackID());
    ASSERT_EQ(read->videoClipInfoArray()->count(), 3u);
    EXPECT_TRUE(read->doesMovieExactlyMatchVideoList(list));
    ASSERT_EQ(read->audioClipInfoArray()->count(), 1u);
    KXAudioClipInfo* audioInfo = KXAudioClipInfoAt(read->audioClipInfoArray(), 0);
    EXPECT_TRUE(KXAudioClipInfoMatchesClip(audioInfo, audio[0]));
    // Snapshots refer to their tracks by ID, so the IDs have to be the same after the movie has
    // been through its file.
    EXPECT_EQ(audioInfo->soundTrackID(), KXAudioClipInfoAt(builder->audioClipInfoArray(), 0)->soundTrackID());
    Movie original = movie();
    Movie cached = read->movie()->KSMovie();
    ASSERT_EQ(GetMovieTrackCount(cached), GetMovieTrackCount(original));
    // Each original track is looked up in the cached movie by ID, since equal counts alone would
    // not show that the IDs survived.
    for (long i = 1; i <= GetMovieTrackCount(original); ++i)
        EXPECT_NE(GetMovieTrack(cached, GetTrackID(GetMovieIndTrack(original, i))), nullptr);
    // The first update after opening changes nothing, and the pictures come
    // from the cache file (the numbered clips lived in memory).
    builder = read;
    EXPECT_TRUE(Update(audioList).empty());
    ExpectMovieShowsList();
    EXPECT_NE(builder->blackTrackID(), 0);
    // Saving again over the files that the read movie refers to keeps them whole.
    builder->writeToCache();
    LMRef<KXMovieBuilder> again = Read();
    ASSERT_TRUE(again);
    builder = again;
    ExpectMovieShowsList();
}

TEST_F(TimelineCache, OtherVersionsMissingMoviesAndNoProjectReadAsNothing)
{
    ASSERT_NO_FATAL_FAILURE(BuildAndWrite());
    // One version on either side of the accepted 12, so both older and newer archives are refused.
    for (int64_t version : {11, 13}) {
        SCOPED_TRACE(version);
        EditArchive([&](LMPropertyList::Dictionary& root) {
            root["movieBuilderVersion"] = LMPropertyList::integer(version);
        });
        EXPECT_FALSE(Read());
    }
    // Going back to 12 makes the same files readable again, which shows that the version caused
    // the refusals and not the rewriting of the archive.
    EditArchive([](LMPropertyList::Dictionary& root) { root["movieBuilderVersion"] = LMPropertyList::integer(12); });
    EXPECT_TRUE(Read());
    // The archive is still valid here; without its movie it must not be accepted.
    fs::remove(MoviePath());
    EXPECT_FALSE(Read());
    scope.neighbours.cacheFolder.clear();
    builder->writeToCache(); // silent with no project
    EXPECT_FALSE(Read());
}

TEST_F(TimelineCache, HostileArchivesReadAsNothing)
{
    ASSERT_NO_FATAL_FAILURE(BuildAndWrite());
    // The good archive is kept in memory because each case below overwrites the file.
    const LMPropertyList saved = LMPropertyList::readFile(DataPath());
    using Root = LMPropertyList::Dictionary;
    // The return type has to be written out: a deduced one would return a copy, and the cases
    // would change that copy instead of the archive. Index 0 relies on BuildAndWrite having filled
    // both arrays.
    auto snapshot = [](Root& root, const char* array) -> Root& {
        return root[array].asArray()[0].asDictionary();
    };
    struct Case {
        const char* what;
        std::function<void(Root&)> change;
    };
    // Each entry breaks one rule on an otherwise good archive. The numbers are chosen to leave
    // their range clearly: 70000 is above the 16-bit limit of 65535, 1 << 40 does not fit a 32-bit
    // ID, and 1 << 62 frames at 100 units each would overflow 64 bits. The lambdas hold snapshot
    // by reference, which is valid because it outlives the loop.
    const Case cases[] = {
        {"a class not read here", [](Root& root) { root["$class"] = LMPropertyList("LMURL"); }},
        {"a snapshot of the other kind",
         [](Root& root) { root["audioClipInfoArray"].asArray().push_back(root["videoClipInfoArray"].asArray()[0]); }},
        {"a string among the snapshots",
         [](Root& root) { root["videoClipInfoArray"].asArray().push_back(LMPropertyList("clip")); }},
        {"a plain dictionary", [](Root& root) { root["videoClipInfoArray"].asArray().push_back(Root{}); }},
        {"a string among the markers",
         [&](Root& root) { snapshot(root, "videoClipInfoArray")["volumeMarkerArray"] = LMPropertyList::Array{LMPropertyList("x")}; }},
        {"markers that are no array",
         [&](Root& root) { snapshot(root, "videoClipInfoArray")["volumeMarkerArray"] = LMPropertyList("x"); }},
        {"a name that is no string", [&](Root& root) { snapshot(root, "videoClipInfoArray")["clipName"] = LMPropertyList::integer(3); }},
        {"a number of another kind", [&](Root& root) { snapshot(root, "videoClipInfoArray")["inPoint"] = LMPropertyList("0"); }},
        {"a colour out of range", [&](Root& root) { snapshot(root, "videoClipInfoArray")["redColor"] = LMPropertyList::integer(70000); }},
        {"a duration past any movie",
         [&](Root& root) { snapshot(root, "videoClipInfoArray")["durationFrames"] = LMPropertyList::integer(1ll << 62); }},
        {"a negative duration",
         [&](Root& root) { snapshot(root, "videoClipInfoArray")["durationFrames"] = LMPropertyList::integer(-5); }},
        {"a track ID out of range", [](Root& root) { root["blackTrackID"] = LMPropertyList::integer(1ll << 40); }},
        {"a black track that is a clip's track", [](Root& root) { root["blackTrackID"] = LMPropertyList::integer(1); }},
        {"an audio track that is not there",
         [&](Root& root) { snapshot(root, "audioClipInfoArray")["soundTrackID"] = LMPropertyList::integer(999); }},
        {"no snapshot arrays", [](Root& root) { root.erase("videoClipInfoArray"); }},
        {"data", [](Root& root) { root["movieBuilderName"] = LMPropertyList(LMPropertyList::Data{1, 2}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the good file first, so damage does not add up and a refusal belongs to this
        // case alone.
        saved.writeFile(DataPath());
        EditArchive(c.change);
        EXPECT_FALSE(Read());
    }
    // XML cut off in the middle. The temporary stream closes at the end of the statement, so the
    // text is on disk before Read runs. The parse failure must come out as null, not as an
    // exception.
    std::ofstream(DataPath()) << "<?xml version=\"1.0\"?><plist><dict><key>$top</key>";
    EXPECT_FALSE(Read());
}

TEST_F(TimelineCache, AMovieThatCannotBeSavedLeavesNoArchiveToPairWithTheOldOne)
{
    Append(0, 10);
    Append(0, 10);
    Update();
    builder->writeToCache();
    ASSERT_TRUE(Read());
    // Changes the clip order, so the movie already on disk no longer fits the snapshots the next
    // write would save.
    Move(At(1), 0);
    Update();
    // Keeps the movie alive while the builder is without it; it is put back after the write.
    LMRef<KXKSMovie> kept(builder->movie());
    // Without a movie, writeToCache has nothing to save as the movie half of the pair.
    builder->setMovie(nullptr);
    builder->writeToCache();
    builder->setMovie(kept.get());
    // The old movie file stays; the new snapshots must not be read with it.
    ASSERT_TRUE(fs::exists(MoviePath()));
    EXPECT_FALSE(Read());
}

TEST_F(TimelineCache, ASnapshotWithAnEffectIsRebuiltAfterReading)
{
    Append(0, 10);
    _RKClip* withEffect = Append(0, 10);
    // Only a non-null mark that says the clip has an effect; it is the clip's own address, not a
    // real handle.
    withEffect->effectHandle = reinterpret_cast<Handle>(withEffect);
    Append(0, 10);
    Update();
    builder->writeToCache();
    builder = Read();
    ASSERT_TRUE(builder);
    // The clips before and after keep their cached pictures, so the list of rebuilt names holds
    // just the middle one.
    EXPECT_EQ(Update(), std::vector<std::string>{RKGetClipName(withEffect)->utf8()});
    ExpectMovieShowsList();
    // Taken away again before the clip is disposed of, because the value never was a handle.
    withEffect->effectHandle = nullptr;
}

TEST_F(TimelineCache, CopyForTheDiscAuthoringApplicationReplacesTheOldOne)
{
    const std::string destination = folder / "copy.mov";
    std::ofstream(destination) << "old";
    // Nothing has been cached yet, so the copy has to fail, and it must do so before it touches
    // the existing destination.
    EXPECT_FALSE(builder->makeCopyOfCachedMovieToPath(LMString::string(destination).get()));
    std::ifstream untouched(destination);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(untouched), {}), "old");
    EXPECT_FALSE(builder->makeCopyOfCachedMovieToPath(nullptr));
    EXPECT_FALSE(builder->makeCopyOfCachedMovieToPath(LMString::string("").get()));
    ASSERT_NO_FATAL_FAILURE(BuildAndWrite());
    EXPECT_TRUE(builder->makeCopyOfCachedMovieToPath(LMString::string(destination).get()));
    EXPECT_EQ(fs::file_size(destination), fs::file_size(MoviePath()));
    // A folder in the way: the copy fails and what is there stays.
    EXPECT_FALSE(builder->makeCopyOfCachedMovieToPath(LMString::string(folder / "nowhere/copy.mov").get()));
    // Collects files in the folder whose names start with ".copy.mov", as a temporary file beside
    // the destination would. Neither the good copy nor the failed ones may leave one behind.
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        if (entry.path().filename().string().rfind(".copy.mov", 0) == 0)
            leftovers.push_back(entry.path());
    EXPECT_TRUE(leftovers.empty());
}

TEST(KeyedArchive, ReadsOnlyTheClassesItIsGiven)
{
    // Knows only how to encode itself; reading it back depends on the decoder in the class table
    // below.
    struct Point : LMObject, LMCoding {
        int32_t x = 0;
        std::string classNameForArchiving() const override { return "Point"; }
        void encodeWithCoder(LMKeyedArchiver& coder) const override { coder.encodeInt32(x, "x"); }
    };
    auto point = LMMake<Point>();
    point->x = 7;
    auto root = LMMutableArray::array();
    root->addObject(point);
    root->addObject(LMString::string("text"));
    root->addObject(LMNumber::numberWithInteger(-3));
    root->addObject(LMArray::array());
    const LMPropertyList archive = LMKeyedArchiver::archivedPropertyList(root.get());
    // Only Point needs an entry: the string, the number and the array come back without one. The
    // key must match the one used by encodeWithCoder.
    LMKeyedUnarchiver::ClassTable classes{{"Point", [](LMKeyedUnarchiver& coder) -> LMRef<LMObject> {
                                               auto p = LMMake<Point>();
                                               p->x = coder.decodeInt32ForKey("x");
                                               return p;
                                           }}};
    LMRef<LMObject> decoded = LMKeyedUnarchiver::unarchiveObjectWithPropertyList(archive, classes);
    auto* array = LMCast<LMMutableArray>(decoded);
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->count(), 4u);
    EXPECT_EQ(LMCast<Point>(array->objectAtIndex(0))->x, 7);
    EXPECT_EQ(LMCast<LMString>(array->objectAtIndex(1))->utf8(), "text");
    EXPECT_EQ(LMCast<LMNumber>(array->objectAtIndex(2))->integerValue(), -3);
    // The element went in as a plain LMArray but is expected back as a mutable one.
    EXPECT_NE(LMCast<LMMutableArray>(array->objectAtIndex(3)), nullptr);
    // The same archive with an empty table throws at Point instead of leaving the element out.
    EXPECT_THROW(LMKeyedUnarchiver::unarchiveObjectWithPropertyList(archive, {}), LMException);
    // An object that cannot be archived stops the write.
    root->addObject(LMDate::date());
    EXPECT_THROW(LMKeyedArchiver::archivedPropertyList(root.get()), LMException);
}

} // namespace
