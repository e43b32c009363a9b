/*
 * Exercises the bridge's helpers for clip names, for copying strings into fixed buffers, for
 * making clip movies and for refreshing audio tracks. Where the fixture's services are too plain,
 * a test installs a double that returns long entries or records what it was asked for. A double
 * that is local to a test body is replaced by the fixture's own before it goes out of scope.
 * Objects returned as raw pointers by the copying calls belong to the test, which releases them.
 */
#include "CoreServiceDoubles.h"

#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using coretest::CoreTest;

class coreObjectBridge : public CoreTest {};

// A shell whose enumerated entries are long, to see the copies cut them.
class LongEntryShell : public coretest::TestShell {
public:
    LMRef<LMString> localizedStringFromEnumeration(const char*, int32_t) override
    {
        // Forty single bytes and one character of two bytes, 42 in all, so that a buffer can be
        // sized to end in the middle of the last character.
        return LMString::string(std::string(40, 'a') + "\xC3\xA9");
    }
    LMRef<LMString> stringFromEnumerationInBundle(LMString*, int32_t, BundleRef, bool) override
    {
        return LMString::string(std::string(300, 'b'));
    }
};

TEST_F(coreObjectBridge, NextClipNamesNumberThePieces)
{
    struct Case {
        const char* name;
        const char* next;
    };
    // Only the text after the last slash counts as a piece number, and only if it is one to three
    // digits without a leading zero. So 999 still goes up to 1000, but 1000 is taken as part of
    // the name and gets a new "/1", as do "01", "x" and an empty ending.
    const Case cases[] = {{"Beach", "Beach/1"},           {"Beach/1", "Beach/2"},
                          {"Beach/999", "Beach/1000"},    {"Beach/1000", "Beach/1000/1"},
                          {"Beach/01", "Beach/01/1"},     {"Beach/x", "Beach/x/1"},
                          {"A/B/7", "A/B/8"},             {"Beach/", "Beach//1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KXNextClipName(LMString::string(c.name).get())->utf8(), c.next);
    }
}

TEST_F(coreObjectBridge, UTF8CopiesAreCutAtWholeCharacters)
{
    std::string twoByte;
    for (int i = 0; i < 200; ++i)
        twoByte += "\xC3\xA9"; // 200 characters, 400 bytes
    char out[256];
    KXCopyUTF8CString(out, LMString::string(twoByte).get());
    // 126 characters of two bytes make 252 bytes, which fit in 256 with the terminator.
    EXPECT_EQ(std::string(out), twoByte.substr(0, 252));

    std::string threeByte;
    for (int i = 0; i < 200; ++i)
        threeByte += "\xE2\x82\xAC"; // 126 characters would still be 378 bytes
    KXCopyUTF8CString(out, LMString::string(threeByte).get());
    // Here 126 characters do not fit, and 62 are kept, 186 bytes. The copy is not filled up to the
    // last character that would fit, which would be the 85th.
    EXPECT_EQ(std::string(out), threeByte.substr(0, 62 * 3));

    // Empty and null strings leave the buffer as it was, so a caller has to give it a content of
    // its own beforehand.
    std::strcpy(out, "kept");
    KXCopyUTF8CString(out, LMString::string("").get());
    EXPECT_STREQ(out, "kept");
    KXCopyUTF8CString(out, nullptr);
    EXPECT_STREQ(out, "kept");
}

TEST_F(coreObjectBridge, EnumeratedEntriesRespectTheCallersBuffer)
{
    LongEntryShell longShell;
    // This shell lives only as long as the test body, so the fixture's shell has to be installed
    // again at the end.
    RKInstallShellServices(&longShell);
    char small[8];
    // The filling makes a missing terminator visible: eight bytes must hold seven letters and the
    // zero.
    std::memset(small, 'z', sizeof small);
    KXCopyLocalizedEnumCString(small, sizeof small, "generalStrings", 0);
    EXPECT_STREQ(small, "aaaaaaa");
    // There is room for 41 bytes before the terminator, enough for the letters and half of the
    // last character.
    char edge[42];
    KXCopyLocalizedEnumCString(edge, sizeof edge, "generalStrings", 0);
    EXPECT_EQ(std::strlen(edge), 40u); // the two-byte character does not fit whole

    unsigned char pascal[300];
    std::memset(pascal, 0xEE, sizeof pascal);
    auto* bundle = reinterpret_cast<BundleRef>(&pascal); // any non-NULL bundle
    // The size includes the length byte, so 15 characters fill bytes 1 to 15 and byte 16 must keep
    // its filling.
    KXGetBundleEnumPString(pascal, 16, nullptr, 0, bundle, true);
    EXPECT_EQ(pascal[0], 15);
    EXPECT_EQ(pascal[16], 0xEE);
    // Even with 256 bytes of room, only 127 of the 300 characters are kept. Without a bundle the
    // result is an empty string, not the old content.
    KXGetBundleEnumPString(pascal, 256, nullptr, 0, bundle, true);
    EXPECT_EQ(pascal[0], 127);
    KXGetBundleEnumPString(pascal, 256, nullptr, 0, nullptr, true);
    EXPECT_EQ(pascal[0], 0);
    RKInstallShellServices(&shell);
}

TEST_F(coreObjectBridge, SmallAnswers)
{
    unsigned char media[256];
    KXGetMediaFolderName(media);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(media + 1), media[0]), "Media");
    // Without the project's folder and name there is no reference-movie path.
    EXPECT_EQ(KXReferenceMoviePath(RKGetProject()), nullptr);

    char utf8[16];
    EXPECT_TRUE(KXSystemCStringToUTF8(utf8, sizeof utf8, "Clip"));
    EXPECT_STREQ(utf8, "Clip");
    // Three bytes cannot hold four letters and a terminator. This direction answers true or false,
    // while the opposite one answers an OSErr, where success is zero.
    EXPECT_FALSE(KXSystemCStringToUTF8(utf8, 3, "Clip"));
    EXPECT_EQ(KXUTF8ToSystemCString(utf8, sizeof utf8, "Clip"), noErr);
    EXPECT_STREQ(utf8, "Clip");

    // Starts with a value that is not null, since the call must overwrite whatever the variable
    // held. The key comes back without its extension, as a Pascal string in a block that the
    // caller frees.
    Ptr block = reinterpret_cast<Ptr>(1);
    const unsigned char key[] = "\x0ekAnything.txt";
    KXGetLocalizedPString(key, &block);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block + 1, static_cast<unsigned char>(block[0])), "kAnything");
    RKDisposePtr(block);

    KXSetCellForClip(nullptr, nullptr);
    KXSetProjectWindowEdited();
    EXPECT_EQ(shell.windowEdited.back(), false);
}

TEST_F(coreObjectBridge, NextAudioClipNameSkipsTakenNumbers)
{
    _RKAudioClip* list = nullptr;
    auto add = [&](const char* name) {
        // The clip is a bare zeroed block without marker arrays, so the loop at the end takes it
        // apart by hand: unlink, release the name, free the block.
        auto* clip = reinterpret_cast<_RKAudioClip*>(RKNewPtrClear(sizeof(_RKAudioClip)));
        clip->itemType = kRKAudioClipItem;
        // Detaching passes the string's reference to the clip, which is why the name is released
        // separately later.
        clip->name = LMString::string(name).detach();
        RKAppendListItem(&list, clip);
        return clip;
    };
    add("Song/1");
    _RKAudioClip* second = add("Song/2");
    _RKAudioClip* other = add("Song/x");
    // Number 3 is the first free one after the clip's own 2. The clip called "Song/x" has no
    // number to raise, so it starts a series of its own.
    LMString* next = KXCopyNextAudioClipName(second, list);
    EXPECT_EQ(next->utf8(), "Song/3");
    KXReleaseObject(next);
    next = KXCopyNextAudioClipName(other, list);
    EXPECT_EQ(next->utf8(), "Song/x/1");
    KXReleaseObject(next);
    while (list != nullptr) {
        _RKAudioClip* clip = list;
        RKRemoveListItem(&list, clip);
        KXReleaseObject(clip->name);
        RKDisposePtr(clip);
    }
}

} // namespace

#include "core/RKClipFileRef.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/runloop/LMLateReleasePool.h"

#include <filesystem>
#include <fstream>

namespace {

// A movie object that remembers what it was made for.
class FakeMovieObject : public LMObject {
public:
    explicit FakeMovieObject(std::string made) : made(std::move(made)) {}
    std::string made;
    bool soundDisabled = false;
    // The object's own address serves as its movie handle. It is never followed, only passed
    // around, and it is different for each object.
    MovieRecord* movie = reinterpret_cast<MovieRecord*>(this);
};

class MovieMediaLayer : public coretest::TestMediaLayer {
public:
    // Holding a reference here keeps each object readable after the call under test has returned.
    std::vector<LMRef<FakeMovieObject>> made;
    int32_t videoMediaTimeScale = 0;

    LMRef<LMObject> movieWithSolidColor(uint16_t r, uint16_t g, uint16_t b, int64_t frames) override
    {
        return keep("colour " + std::to_string(r) + "/" + std::to_string(g) + "/" + std::to_string(b) + " for " +
                    std::to_string(frames));
    }
    LMRef<LMObject> movieObjectForFile(const FLRef*) override { return keep("file"); }
    Movie KSMovie(LMObject* object) override { return static_cast<FakeMovieObject*>(object)->movie; }
    void SetMovieTimeScale(Movie, int32_t) override {}
    bool setEnabledVideoMediaTimeScale(Movie, int32_t scale) override
    {
        videoMediaTimeScale = scale;
        return true;
    }
    void disableSoundTracks(LMObject* object) override { static_cast<FakeMovieObject*>(object)->soundDisabled = true; }

private:
    LMRef<LMObject> keep(std::string what)
    {
        made.push_back(LMMake<FakeMovieObject>(std::move(what)));
        return made.back();
    }
};

class coreClipMovies : public coretest::CoreTest {
protected:
    LMLateReleasePool pool; // the turn of the event loop the movie objects live for
    MovieMediaLayer movies;
    void SetUp() override
    {
        CoreTest::SetUp();
        // Installed after the base setup, so that this media layer is the one in force during the
        // test.
        RKInstallMediaLayerServices(&movies);
    }
};

TEST_F(coreClipMovies, BlackAndRenderingClipsGetSolidColourMovies)
{
    _RKClip* red = RKCreateClip(1, true);
    red->kind = kRKBlackClip;
    red->clipFlags = kRKClipIsFullColorClip;
    red->color = {65535, 0, 0};
    red->outPoint = 90;
    EXPECT_NE(KXCreateClipMovie(red), nullptr);
    EXPECT_EQ(movies.made.back()->made, "colour 65535/0/0 for 90");

    _RKClip* rendering = RKCreateClip(1, true);
    rendering->runtimeState.flags |= kRKClipRendering;
    // This clip has a colour but no full colour flag, so its colour must not reach the movie: a
    // rendering clip is shown as black for its length.
    rendering->color = {1, 2, 3};
    rendering->outPoint = 40;
    KXCreateClipMovie(rendering);
    EXPECT_EQ(movies.made.back()->made, "colour 0/0/0 for 40");

    // Without a colour or a media file there is no movie.
    _RKClip* bare = RKCreateClip(1, true);
    EXPECT_EQ(KXCreateClipMovie(bare), nullptr);
    for (_RKClip* clip : {red, rendering, bare})
        DisposeClip(clip);
}

TEST_F(coreClipMovies, RenderedStillMediaOpensAsDV)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "torvel-core-still-movie.dv";
    // The file has to exist before a file reference can be made from its path.
    std::ofstream(path, std::ios::binary) << "still";
    auto* fileRef = reinterpret_cast<_RKClipFileRef*>(RKNewPtrClear(sizeof(_RKClipFileRef)));
    ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &fileRef->fileRef, nullptr), noErr);
    FLDeskInfo info{};
    // The type is set to the still type first, so that the different type read back at the end
    // proves that opening the movie rewrote it.
    info.file.fileType = FourCC("STiL");
    ASSERT_EQ(KXSetDeskInfo(&fileRef->fileRef, &info, nullptr), noErr);

    _RKClip* still = RKCreateClip(2, true);
    still->kind = kRKStillClip;
    still->clipFileRef = fileRef;
    RKGetProject()->videoStandard = 2;
    EXPECT_NE(KXCreateClipMovie(still), nullptr);
    EXPECT_EQ(movies.made.back()->made, "file");
    EXPECT_TRUE(movies.made.back()->soundDisabled);
    EXPECT_EQ(movies.videoMediaTimeScale, 2500);
    FLDeskInfo after{};
    ASSERT_EQ(KXGetDeskInfo(&fileRef->fileRef, &after, nullptr, nullptr), noErr);
    EXPECT_EQ(after.file.fileType, FourCC("dvc!"));

    // The clip only points to the file record, so the record is freed separately, after the clip.
    DisposeClip(still);
    RKDisposePtr(fileRef);
    std::filesystem::remove(path);
}

} // namespace

namespace {

class TrackTimeline : public coretest::TestTimeline {
public:
    int32_t mode = 0;
    std::vector<std::string> updated;
    int32_t clipViewerMode() override { return mode; }
    void updateMusicTrack() override { updated.push_back("music"); }
    void updateVoiceTrack() override { updated.push_back("voice"); }
};

TEST_F(coreObjectBridge, AudioTracksUpdateOnlyInTheTimelineView)
{
    TrackTimeline tracks;
    RKInstallTimelineServices(&tracks);
    _RKAudioClip clip{};
    clip.track = kRKVoiceTrack;
    KXUpdateAudioClipTrack(&clip);
    clip.track = kRKMusicTrack;
    KXUpdateAudioClipTrack(&clip);
    // In the other viewer mode a clip with a known track updates nothing, and neither does a null
    // clip, so the list stays at the two earlier entries.
    tracks.mode = 1;
    KXUpdateAudioClipTrack(&clip);
    KXUpdateAudioClipTrack(nullptr);
    EXPECT_EQ(tracks.updated, (std::vector<std::string>{"voice", "music"}));
    RKInstallTimelineServices(&timeline);
}

} // namespace
