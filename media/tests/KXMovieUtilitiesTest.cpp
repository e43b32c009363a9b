// The movie utilities and helpers: segment edits, protection, durations,
// descriptions, hints, files and clip movies' sound.
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieHelpers.h"
#include "media/tests/MovieTestDoubles.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/media/KSModifierTracks.h"
#include "platform/media/KSSoundMix.h"
#include "testsupport/CommaLocale.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using namespace movietest;
using torvel::testsupport::TempFolder;

// Builds the array of track IDs, boxed as number objects, that the protected edits and
// KXDisposeTracksWithIDs take.
LMRef<LMArray> IDs(std::initializer_list<long> ids)
{
    auto array = LMMutableArray::array();
    for (long id : ids)
        array->addObject(LMNumber::numberWithInteger(id));
    return array;
}

TEST(MovieSegments, InsertingIntoTheSameMovieGoesThroughACopy)
{
    MovieServicesScope scope;
    Movie movie = MakeIndexMovie(10);
    // Source and destination are one movie here. The 100 units at 300, which is frame 3, go in at
    // 700, so frame 3 is heard from again between frames 6 and 7 and the length grows from 1000 to
    // 1100.
    ASSERT_EQ(noErr, KXInsertMovieSegment(movie, movie, 300, 100, 700));
    EXPECT_EQ(1100, GetMovieDuration(movie));
    const int expected[] = {0, 1, 2, 3, 4, 5, 6, 3, 7, 8, 9};
    // Each probe lands in the middle of a 100-unit frame, at 50, 150 and so on, so an edit
    // boundary cannot decide the result.
    for (int frame = 0; frame < 11; ++frame)
        EXPECT_EQ(expected[frame], FrameIndexAt(movie, frame * 100 + 50)) << "frame " << frame;
    DisposeMovie(movie);
}

TEST(MovieSegments, AnExtendedInsertStretchesTheSourcesLastUnit)
{
    MovieServicesScope scope;
    Movie source = MakeIndexMovie(10);
    Movie destination = MakeIndexMovie(0);
    // The source ends at 1000, so a request for 300 units from 900 finds only 100 of them. The
    // other 200 must be made up for the destination to reach 300.
    ASSERT_EQ(noErr, KXInsertMovieSegmentExtended(source, destination, 900, 300, 0, nullptr));
    EXPECT_EQ(300, GetMovieDuration(destination));
    EXPECT_EQ(9, FrameIndexAt(destination, 50));
    EXPECT_EQ(9, FrameIndexAt(destination, 299)) << "the unit at 999 fills the 200 missing units";
    Track video = GetMovieIndTrack(destination, 1);
    TimeValue duration = 0, mediaTime = 0;
    Fixed rate = 0;
    // Edits are numbered from 1, so the edit count is also the index of the last edit, the one
    // that holds the stretched unit.
    ASSERT_EQ(noErr, GetTrackEdit(video, GetTrackEditCount(video), &duration, &mediaTime, &rate));
    EXPECT_EQ(200, duration) << "one unit stretched over 200";
    DisposeMovie(source);
    DisposeMovie(destination);
}

TEST(MovieSegments, ProtectedTracksLeaveTheEditAndComeBack)
{
    MovieServicesScope scope;
    Movie movie = MakeIndexMovie(100); // 10000 units, track 1
    // Track i starts at 100 * i, so each sound track has an offset of its own and a restore that
    // mixed up two tracks would show.
    for (int i = 2; i <= 7; ++i) {
        Track sound = AddConstantSound(movie, 3000, 100);
        SetTrackOffset(sound, 100 * i);
    }
    Track three = GetMovieTrack(movie, 3), seven = GetMovieTrack(movie, 7);
    // A volume other than the default 0x100 on track 3 shows that the restore brings back the
    // recorded value. Track 7 keeps the default for comparison.
    SetTrackVolume(three, 100);
    Movie source = NewMovie(0);
    SetMovieTimeScale(source, 2997);
    AddConstantSound(source, 500, 7);
    // The protection changes the tracks in place and returns the record that the restore needs, so
    // the record must be kept until the edit is done.
    LMRef<LMMutableDictionary> record = KXKSUtils::protectTracksWithIDs(IDs({3, 7}).get(), movie, source);
    // The video ends at 10000, so an offset of 15000 puts both tracks beyond the movie's former
    // end, out of reach of an edit inside it.
    EXPECT_EQ(15000, GetTrackOffset(three));
    EXPECT_EQ(15000, GetTrackOffset(seven));
    EXPECT_EQ(1, GetTrackVolume(three)) << "the smallest volume the source's tracks (256) do not use";
    // The edit moves them; the restore puts them back as they were.
    SetTrackOffset(three, 42);
    SetTrackVolume(seven, 3);
    // The record is keyed by the track ID as a string. This entry is too short to describe a
    // track, and the restore must skip it and leave track 4 at 400.
    record->setObject(LMArray::arrayWithObjects({LMNumber::numberWithInt(9)}), "4");
    KXKSUtils::restoreProtectedTracksInMovie(movie, record.get());
    EXPECT_EQ(300, GetTrackOffset(three));
    EXPECT_EQ(100, GetTrackVolume(three));
    EXPECT_EQ(700, GetTrackOffset(seven));
    EXPECT_EQ(0x100, GetTrackVolume(seven));
    EXPECT_EQ(400, GetTrackOffset(GetMovieTrack(movie, 4))) << "an entry of one element is left alone";

    // A protected insert: the source's sound goes into a track of its own
    // or an unprotected one, never into the protected tracks.
    const long before = GetMovieTrackCount(movie);
    // Tracks 2 to 7 are all the sound tracks there are, so with all of them protected the insert
    // has to make a new one, and the count rises by one. The offsets checked below show that the
    // 500 units inserted at 0 did not shift the protected tracks.
    ASSERT_EQ(noErr, KXInsertMovieSegmentProtected(source, movie, 0, 500, 0, IDs({2, 3, 4, 5, 6, 7}).get()));
    EXPECT_EQ(before + 1, GetMovieTrackCount(movie));
    for (long id = 2; id <= 7; ++id)
        EXPECT_EQ(100 * id, GetTrackOffset(GetMovieTrack(movie, id))) << "track " << id;
    // Removing the first 500 units would otherwise cut into track 2, which starts at 200.
    // Protected, it keeps that offset.
    ASSERT_EQ(noErr, KXDeleteMovieSegmentProtected(movie, 0, 500, IDs({2}).get()));
    EXPECT_EQ(200, GetTrackOffset(GetMovieTrack(movie, 2)));
    DisposeMovie(source);
    DisposeMovie(movie);
}

TEST(MovieUtilities, UnusedVolumesAndDurationsInFrames)
{
    MovieServicesScope scope;
    Movie movie = NewMovie(0);
    // The search starts at 1 and not at 0, even when the movie has no tracks.
    EXPECT_EQ(1, KXKSUtils::findVolumeNotUsedByMovie(movie));
    // The used volumes 1, 2 and 256 leave a gap, and the answer is the first free value in it, 3,
    // not one past the largest.
    for (short volume : {1, 2, 256})
        SetTrackVolume(NewMovieTrack(movie, 0, 0, 0), volume);
    EXPECT_EQ(3, KXKSUtils::findVolumeNotUsedByMovie(movie));
    // Zero is the result for no movie, and it cannot be mistaken for the search's first candidate,
    // 1.
    EXPECT_EQ(0, KXKSUtils::findVolumeNotUsedByMovie(nullptr));
    DisposeMovie(movie);

    Movie video = MakeIndexMovie(10);
    Movie sound = NewMovie(0);
    SetMovieTimeScale(sound, 2500);
    AddConstantSound(sound, 300, 0);
    Movie empty = NewMovie(0);
    // At scale 2500 a frame is 100 units. With video, halves go to the even frame: 1.5 gives 2,
    // 2.5 gives 2 and 3.5 gives 4. With sound only, a started frame counts whole: 101 units give 2
    // and 100 give 1. A zero duration, a zero scale or a null movie gives 0.
    const struct {
        Movie movie;
        int64_t duration;
        TimeScale scale;
        int64_t frames;
    } cases[] = {
        {video, 150, 2500, 2}, {video, 250, 2500, 2}, {video, 350, 2500, 4}, {sound, 150, 2500, 2},
        {sound, 101, 2500, 2}, {sound, 100, 2500, 1}, {empty, 150, 2500, 2}, {video, 0, 2500, 0},
        {video, 100, 0, 0},    {nullptr, 100, 2500, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.duration << " at " << c.scale);
        EXPECT_EQ(c.frames, KXKSUtils::durationToFrames(c.movie, c.duration, c.scale));
    }
    // At 29.97 a duration between frames is read again from the video media.
    EXPECT_EQ(10, KXKSUtils::durationToFrames(video, 1010, 2997));
    DisposeMovie(video);
    DisposeMovie(sound);
    DisposeMovie(empty);
}

TEST(MovieUtilities, DescriptionsOfTracksAndMedia)
{
    MovieServicesScope scope;
    Movie movie = MakeIndexMovie(3);
    // With only a video track there is no sound media, and the description comes back with zero
    // channels instead of an error.
    EXPECT_EQ(nullptr, KXKSUtils::getSoundMedia(movie));
    EXPECT_EQ(0, KXKSUtils::getSoundDescription(movie).numChannels);
    Track sound = AddConstantSound(movie, 300, 0);
    // The sound was added after the video, so from here on the last track is the sound track.
    // getMovieCodecType below gives the sound format too, while getVideoCodecType still finds the
    // video.
    EXPECT_EQ(GetTrackMedia(sound), KXKSUtils::getMediaGuts(movie)) << "the media of the last track";
    EXPECT_EQ(kRawCodecType, KXKSUtils::getVideoCodecType(movie));
    EXPECT_EQ(k16BitBigEndianFormat, KXKSUtils::getMovieCodecType(movie));
    EXPECT_EQ(48000.0, KXKSUtils::getMovieSoundSampleRate(movie));
    EXPECT_EQ(1, KXKSUtils::getMovieSoundNumChannels(movie));
    int32_t width = 0, height = 0;
    KXKSUtils::getMovieResolution(movie, &width, &height);
    EXPECT_EQ(4, width);
    EXPECT_NEAR(29.97, KXKSUtils::getMovieVideoFrameRate(movie), 1e-9);
    // A sample size that is not a whole number of bytes is rounded up: 12 bits take 2 bytes.
    const struct {
        short bits;
        int32_t bytes;
    } sizes[] = {{16, 2}, {12, 2}, {8, 1}};
    for (const auto& s : sizes) {
        Handle description = NewHandle(0);
        // The description is copied from a working sound track and only its sample size is
        // changed, so the bit depth is the one thing that differs between the cases.
        GetMediaSampleDescription(GetTrackMedia(sound), 1, reinterpret_cast<SampleDescriptionHandle>(description));
        reinterpret_cast<SoundDescription*>(*description)->sampleSize = s.bits;
        Movie one = NewMovie(0);
        Track track = NewMovieTrack(one, 0, 0, 0x100);
        Media media = NewTrackMedia(track, SoundMediaType, 48000, nullptr, 0);
        Handle data = NewHandleClear(8);
        // The sample is added to the media but not inserted into the track, so the sample size has
        // to be found without any edit in the track.
        AddMediaSample(media, data, 0, 8, 1, reinterpret_cast<SampleDescriptionHandle>(description), 4, 0, nullptr);
        EXPECT_EQ(s.bytes, KXKSUtils::getMovieSoundSampleSizeBytes(one)) << s.bits << " bits";
        DisposeHandle(data);
        DisposeHandle(description);
        DisposeMovie(one);
    }
    DisposeMovie(movie);
}

TEST(MovieHelpers, TracksReferencesTimesAndHints)
{
    MovieServicesScope scope;
    Movie movie = MakeIndexMovie(10);
    Track sound = AddConstantSound(movie, 1000, 0);
    Track tween = NewMovieTrack(movie, 0, 0, 0);
    // The tween media is given no samples, so its duration stays zero and KXDisposeEmptyTracks
    // will take the track away further down.
    NewTrackMedia(tween, TweenMediaType, 2997, nullptr, 0);
    Track other = AddConstantSound(movie, 1000, 0);
    // The sound track refers to both the tween and the other sound, and the other sound only to
    // the tween. Removing the references to the tween must leave exactly one, and it must be
    // readable at index 1 whatever its index was before.
    AddTrackReference(sound, tween, kTrackReferenceModifier, nullptr);
    AddTrackReference(sound, other, kTrackReferenceModifier, nullptr);
    AddTrackReference(other, tween, kTrackReferenceModifier, nullptr);
    KXRemoveTrackReferencesTo(tween, kTrackReferenceModifier);
    EXPECT_EQ(1, GetTrackReferenceCount(sound, kTrackReferenceModifier));
    EXPECT_EQ(other, GetTrackReference(sound, kTrackReferenceModifier, 1));
    EXPECT_EQ(0, GetTrackReferenceCount(other, kTrackReferenceModifier));
    EXPECT_EQ(sound, KXGetFirstTrackOfType(movie, AudioMediaCharacteristic, movieTrackCharacteristic));

    KXDisposeEmptyTracks(movie); // the tween track has no media time
    EXPECT_EQ(3, GetMovieTrackCount(movie));
    // This removes both sound tracks and leaves the video. The variables sound and other refer to
    // disposed tracks from here on and must not be used again.
    KXDisposeSoundAndTweenTracks(movie);
    EXPECT_EQ(1, GetMovieTrackCount(movie));

    // Times outside the movie are pulled to its ends: -5 becomes 0, and 5000 becomes 1000, the
    // length of the ten frames.
    KXSetMovieTimeClamped(movie, -5);
    EXPECT_EQ(0, GetMovieTime(movie, nullptr));
    KXSetMovieTimeClamped(movie, 5000);
    EXPECT_EQ(1000, GetMovieTime(movie, nullptr));
    // A count of 2 to the 40th does not fit in 32 bits. The result is held at the largest signed
    // value, where plain truncation would give 0.
    scope.format.durationFramesOverride = int64_t{1} << 40;
    EXPECT_EQ(2147483647, KXGetMovieDurationFrames(movie));
    Movie none = nullptr;
    // The movie is passed by address so that the caller's variable can be cleared. A variable that
    // is already null gives paramErr.
    EXPECT_EQ(paramErr, KXDisposeMovie(&none));
    EXPECT_EQ(noErr, KXDisposeMovie(&movie));
    EXPECT_EQ(nullptr, movie);

    // HDV playback modes: 1 no hints, 2 single field high quality, 3 high quality.
    const long kBoth = hintsSingleField | hintsHighQuality;
    // Format 4 keeps both hints although preference 1 asks for none. The two rows of format 7
    // differ only in full screen: preference 2 keeps both hints in a window but loses the single
    // field hint in full screen on this display. Preference 0 with format 10 clears both.
    const struct {
        uint8_t format;
        int32_t preference;
        bool fullScreen;
        int32_t width, height;
        long hints;
    } hdv[] = {
        {4, 1, false, 640, 480, kBoth},
        {7, 2, true, 1920, 1200, hintsHighQuality},
        {7, 2, false, 1920, 1200, kBoth},
        {10, 0, false, 1920, 1200, 0},
    };
    for (const auto& h : hdv) {
        SCOPED_TRACE(testing::Message() << "format " << int{h.format} << " preference " << h.preference);
        scope.SetFormat(h.format);
        scope.shell.hdvQuality = h.preference;
        scope.timeline.aboutToPlayFullscreen = h.fullScreen;
        scope.movie.screenWidth = h.width;
        scope.movie.screenHeight = h.height;
        Movie m = NewMovie(0);
        // The hints are switched on beforehand, so a zero in the result means that the call
        // cleared them and not that they were never set.
        SetMoviePlayHints(m, hintsDeinterlaceFields | kBoth, hintsDeinterlaceFields | kBoth);
        KXSetMoviePlayHints(m, true, false, true);
        EXPECT_EQ(h.hints, GetMoviePlayHints(m) & kBoth);
        DisposeMovie(m);
    }
}

TEST(MovieHelpers, SoundAppendedFrameByFrame)
{
    MovieServicesScope scope;
    // A source whose sound frame n holds the value n: what is heard tells
    // which frame of the source was copied.
    Movie source = NewMovie(0);
    SetMovieTimeScale(source, 2997);
    // This constant sound serves only to supply a sample description. The block below replaces its
    // movie with the ramp.
    Track from = AddConstantSound(source, 2000, 0);
    {
        Handle description = NewHandle(0);
        GetMediaSampleDescription(GetTrackMedia(from), 1, reinterpret_cast<SampleDescriptionHandle>(description));
        Movie ramp = NewMovie(0);
        SetMovieTimeScale(ramp, 2997);
        Track track = NewMovieTrack(ramp, 0, 0, 0x100);
        Media media = NewTrackMedia(track, SoundMediaType, 48000, nullptr, 0);
        // The samples are 16-bit with the high byte first. 32000 of them stay below the signed
        // limit of 32767, so no value turns negative, and at 48000 a second they last 1998 units,
        // well past the frame copied below.
        Handle samples = NewHandle(32000 * 2);
        for (int i = 0; i < 32000; ++i) {
            (*samples)[2 * i] = static_cast<char>(i >> 8);
            (*samples)[2 * i + 1] = static_cast<char>(i & 0xFF);
        }
        AddMediaSample(media, samples, 0, 64000, 1, reinterpret_cast<SampleDescriptionHandle>(description), 32000, 0,
                       nullptr);
        // The length is given in the media's own scale, 32000 samples at 48000, not in movie
        // units.
        InsertMediaIntoTrack(track, 0, 0, 32000, kFixed1);
        DisposeHandle(samples);
        DisposeHandle(description);
        DisposeMovie(source);
        // The old track went with its movie, so both variables must move to the ramp together.
        source = ramp;
        from = track;
    }
    Movie clipMovie = nullptr;
    Track sound = nullptr;
    // Movie and track both start as null and are made by this first call. Frame 12 starts at 12 *
    // 100 = 1200 units in the source.
    ASSERT_EQ(noErr, KXAppendSoundFrameToClipMovie(nullptr, &clipMovie, nullptr, &sound, from, 12));
    ASSERT_NE(nullptr, sound);
    EXPECT_EQ(100, GetTrackDuration(sound));
    float first = 0;
    ASSERT_EQ(noErr, KSMixMovieSound(clipMovie, 0, 1, 48000, 1, &first));
    // Unit 1200 is sample 1200 * 48000 / 2997 = 19219. The mixer delivers floats, so multiplying
    // by 32768 brings back the integer that was stored there.
    EXPECT_EQ(1200 * 48000 / 2997, std::lround(first * 32768)) << "the copy starts at the source's unit 1200";
    // Without a source, a frame of the format's silence.
    ASSERT_EQ(noErr, KXAppendSoundFrameToClipMovie(nullptr, &clipMovie, nullptr, &sound, nullptr, 0));
    EXPECT_EQ(200, GetTrackDuration(sound));
    // No sound track can be made: a failure, never 0.
    Movie other = nullptr;
    Track none = nullptr;
    Movie models = NewMovie(0);
    Track bare = NewMovieTrack(models, 0, 0, 0); // a track without media models nothing
    EXPECT_EQ(paramErr, KXAppendSoundFrameToClipMovie(nullptr, &other, nullptr, &none, bare, 0));
    EXPECT_EQ(nullptr, none);
    // The track variable's address is required, because the caller has to hand the same track back
    // for the next frame.
    EXPECT_EQ(paramErr, KXAppendSoundFrameToClipMovie(nullptr, &other, nullptr, nullptr, from, 0));
    DisposeMovie(models);
    DisposeMovie(other);
    DisposeMovie(clipMovie);
    DisposeMovie(source);
}

TEST(MovieUtilities, FilesApplicationsAndTheWidescreenMarker)
{
    MovieServicesScope scope(5);
    TempFolder folder("torvel-utilities");
    // The file is written before the reference is made, so the path exists by then. Its content is
    // a single x, so a file type can only come from the name.
    auto refFor = [&](const std::string& name) {
        torvel::testsupport::WriteFileText(folder / name, "x");
        FLRef ref;
        FLPathMakeRef(reinterpret_cast<const std::uint8_t*>((folder / name).c_str()), &ref, nullptr);
        return ref;
    };
    FLRef upper = refFor("Clip.DV"), bare = refFor("Clip");
    // A programmer failure thrown in this block is accepted and skips the rest of it. Any other
    // failure mode fails the test. The checks that must hold in either case stand after the block.
    try {
        // The extension is in upper case and must still be recognised.
        EXPECT_EQ(FourCC("dvc!"), KXKSUtils::getDeskInfo(&upper).fileType);
        FLRef gone = bare;
        std::filesystem::remove(folder / "Clip");
        EXPECT_EQ(FourCC("MooV"), KXKSUtils::getDeskInfo(&gone).fileType) << "a file that is not there";
        torvel::testsupport::WriteFileText(folder / "Clip", "x");
        bare = refFor("Clip");
    } catch (const RKException& failure) {
        EXPECT_EQ(kRKProgrammerFailure, failure.failureMode) << "only the core's existence test may be missing";
    }
    EXPECT_TRUE(KXKSUtils::isDV(&upper));
    EXPECT_FALSE(KXKSUtils::isDV(&bare));
    EXPECT_FALSE(KXKSUtils::isDV(nullptr));

    // The accepted versions begin somewhere above 3.5 and no higher than 3.99.
    const struct {
        const char* version;
        bool valid;
    } versions[] = {{"4.0.1", true}, {"3.99", true}, {"3.5", false}};
    // The version is read with "." whatever the user's locale.
    torvel::testsupport::CommaDecimalLocale comma;
    ASSERT_TRUE(comma.ready()) << comma.error();
    for (const auto& v : versions) {
        SCOPED_TRACE(v.version);
        const std::string app = folder / (std::string("Platterly ") + v.version);
        std::filesystem::create_directories(app + "/Contents");
        torvel::testsupport::WriteFileText(app + "/Contents/Info.plist",
                                           std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                                                       "<dict><key>LCBundleVersion</key><string>") +
                                               v.version + "</string></dict></plist>\n");
        scope.movie.platterlyPath = app;
        // A fresh path for each case stays null when the application is refused, so a result from
        // the round before cannot hide an error.
        LMRef<LMString> path;
        EXPECT_EQ(v.valid, KXKSUtils::haveValidPlatterlyApplication(&path));
        EXPECT_EQ(v.valid ? app : std::string(), path ? path->utf8() : std::string());
    }
    scope.movie.platterlyPath.clear();
    // An empty path is refused, and a caller that only wants the yes or no may pass null for the
    // result.
    EXPECT_FALSE(KXKSUtils::haveValidPlatterlyApplication(nullptr));

    // A 16:9 project marks the movie file with 'wide' 1.
    const std::string moviePath = folder / "wide.mov";
    Movie movie = MakeIndexMovie(2);
    Handle ref = KSNewPathDataRef(moviePath.c_str());
    DataHandler storage = nullptr;
    Movie stored = nullptr;
    ASSERT_EQ(noErr, CreateMovieStorage(ref, rAliasType, FourCC("MVPL"), 0, createMovieFileDeleteCurFile, &storage, &stored));
    ASSERT_EQ(noErr, InsertMovieSegment(movie, stored, 0, 200, 0));
    // The movie has to be written to the storage and the storage closed before the marker is
    // added, because that call works on the finished file through its path.
    ASSERT_EQ(noErr, AddMovieToStorage(stored, storage));
    CloseMovieStorage(storage);
    KXKSUtils::addWideUserDataToMovieAtPath(LMString::string(moviePath).get());
    Movie read = nullptr;
    // The movie is read anew from the file, so the checks see what was saved and not the copy in
    // memory. The marker must be one byte of value 1 and be present just once.
    ASSERT_EQ(noErr, NewMovieFromDataRef(&read, 0, nullptr, ref, rAliasType));
    Handle item = NewHandle(0);
    ASSERT_EQ(noErr, GetUserData(GetMovieUserData(read), item, FourCC("wide"), 1));
    ASSERT_EQ(1, GetHandleSize(item));
    EXPECT_EQ(1, **item);
    EXPECT_EQ(1, CountUserDataType(GetMovieUserData(read), FourCC("wide")));
    DisposeHandle(item);
    DisposeHandle(ref);
    DisposeMovie(read);
    DisposeMovie(stored);
    DisposeMovie(movie);
}

TEST(MovieUtilities, BlankSpaceIsSolidColourInTheTrack)
{
    MovieServicesScope scope;
    Movie movie = MakeIndexMovie(0);
    LMRef<KXKSMovie> colour = KXKSMovie::movieWithSolidColor(LMColor::blackColor().get(), 1);
    ASSERT_TRUE(colour);
    Track track = nullptr;
    // The new track takes its settings from the solid colour movie's video track but none of its
    // content, so the length measured below comes from the blank space alone: 3 frames of 100
    // units.
    ASSERT_EQ(noErr, AddEmptyTrackToMovie(colour->firstVideoTrack(), movie, nullptr, 0, &track));
    EXPECT_TRUE(KXKSUtils::appendBlankSpaceToTrack(track, LMColor::whiteColor().get(), 3));
    EXPECT_EQ(300, GetTrackDuration(track));
    EXPECT_FALSE(KXKSUtils::insertBlankSpaceInTrack(nullptr, LMColor::whiteColor().get(), 0, 3));
    DisposeMovie(movie);
}

} // namespace

namespace {

TEST(MovieHelpers, ComponentsDescriptionsFilesAndConversion)
{
    MovieServicesScope scope;
    // The last row is a subtype without a component, for which the result is null and there is
    // nothing to close.
    const struct {
        OSType type, subtype;
        bool found;
    } components[] = {{FourCC("grip"), FourCC("TIFF"), true},
                      {FourCC("imco"), FourCC("dvc "), true},
                      {FourCC("grip"), FourCC("JPEG"), true},
                      {FourCC("grip"), FourCC("XPM "), false}};
    for (const auto& c : components) {
        ComponentInstance instance = KXOpenComponentByType(c.type, c.subtype);
        EXPECT_EQ(c.found, instance != nullptr);
        if (instance)
            CloseComponent(instance);
    }
    // The sound file exporter carries the sound maker's code.
    ComponentInstance aiff = KXOpenAIFFExporter();
    ASSERT_NE(nullptr, aiff);
    EXPECT_EQ(FourCC("AIFF"), GetComponentInstanceSubType(aiff));
    CloseComponent(aiff);
    SoundDescriptionHandle pcm = KXNewPCMSoundDescription();
    ASSERT_NE(nullptr, pcm);
    EXPECT_EQ(36, (*pcm)->descSize);
    EXPECT_EQ(FourCC("NONE"), (*pcm)->dataFormat);
    EXPECT_EQ(2, (*pcm)->numChannels);
    EXPECT_EQ(16, (*pcm)->sampleSize);
    // The rate is 16.16 fixed point, so 48000, or 0xBB80, sits in the upper half. It exceeds the
    // signed limit of 32767, hence the cast to unsigned before comparing.
    EXPECT_EQ(0xBB800000u, static_cast<std::uint32_t>((*pcm)->sampleRate));
    DisposeHandle(reinterpret_cast<Handle>(pcm));

    TempFolder folder("torvel-convert");
    const std::string path = folder / "converted.mov";
    torvel::testsupport::WriteFileText(path, " ");
    FLRef file;
    ASSERT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &file, nullptr));
    // Picture and sound both last 3000 units, so the file must report 30 frames and 3000 / 2997
    // seconds.
    Movie movie = MakeIndexMovie(30);
    AddConstantSound(movie, 3000, 7);
    ASSERT_EQ(noErr, KXConvertMovieToFile(movie, &file, LMString::string("Export").get(),
                                          LMString::string("Writing").get(), false, nullptr, FourCC("MooV")));
    EXPECT_FALSE(scope.shell.progressValues.empty()) << "the main progress panel moved";
    EXPECT_EQ(3000 / 100, KXGetMovieFileDurationFrames(&file));
    EXPECT_NEAR(3000 / 2997.0, KXGetMovieFileDurationSeconds(&file), 1e-9);
    Movie opened = KXOpenMovieFileAtPath(LMString::string(path).get());
    ASSERT_NE(nullptr, opened);
    // A movie opened this way is not active, so a caller who wants to play it must activate it
    // first.
    EXPECT_FALSE(GetMovieActive(opened));
    // The video is track 1 and is only disabled here. The call after it removes the track by its
    // ID, leaving the sound alone.
    EXPECT_TRUE(KXEnableOnlyTracksOfType(&opened, SoundMediaType));
    EXPECT_FALSE(GetTrackEnabled(GetMovieIndTrack(opened, 1)));
    KXDisposeTracksWithIDs(opened, LMArray::arrayWithObjects({LMNumber::numberWithInt(1)}).get());
    EXPECT_EQ(1, GetMovieTrackCount(opened));
    DisposeMovie(opened);
    EXPECT_EQ(nullptr, KXOpenMovieFileAtPath(LMString::string(folder / "missing.mov").get()));
    // A failure is reported as -1, which can be told from a movie of zero length.
    EXPECT_EQ(-1.0, KXGetMovieFileDurationSeconds(nullptr));

    scope.shell.cancelAfterProgress = true;
    EXPECT_EQ(userCanceledErr, KXConvertMovieToFile(movie, &file, LMString::string("Export").get(),
                                                    LMString::string("Writing").get(), false, nullptr, FourCC("MooV")));
    EXPECT_FALSE(std::filesystem::exists(path)) << "a cancelled conversion leaves no partial file";
    // The cancelled run removed the file, so the old reference now points at nothing and the
    // conversion fails with fnfErr. The file and its reference have to be made again before the
    // next case.
    EXPECT_EQ(fnfErr, KXConvertMovieToFile(movie, &file, nullptr, nullptr, false, nullptr, FourCC("MooV")));
    torvel::testsupport::WriteFileText(path, " ");
    ASSERT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &file, nullptr));
    // A graphics importer is a valid open component but has no export function, so the error must
    // come from the component's kind and not from a null instance.
    ComponentInstance notAnExporter = KXOpenComponentByType(FourCC("grip"), FourCC("TIFF"));
    EXPECT_EQ(badComponentSelector,
              KXConvertMovieToFile(movie, &file, nullptr, nullptr, false, notAnExporter, FourCC("MooV")))
        << "an exporter this framework cannot run";
    CloseComponent(notAnExporter);
    DisposeMovie(movie);
}

TEST(MovieHelpers, AClipsMovieAndStorage)
{
    MovieServicesScope scope;
    TempFolder folder("torvel-storage");
    const std::string path = folder / "render.mov";
    torvel::testsupport::WriteFileText(path, "old");
    _RKClip* clip = MakeClip(kRKFileClip, 0, 10);
    clip->clipFileRef = MakeClipFile(path, FourCC("MooV"));
    Movie movie = nullptr;
    DataHandler storage = nullptr;
    // The clip's file already holds the text old, so creating the storage has to replace existing
    // content.
    ASSERT_EQ(noErr, CreateMovieAndStorage(clip, &movie, &storage));
    EXPECT_EQ(2997, GetMovieTimeScale(movie));
    Track sound = nullptr;
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_EQ(noErr, KXAppendSoundFrameToClipMovie(clip, &movie, &storage, &sound, nullptr, frame));
    EXPECT_EQ(300, GetTrackDuration(sound));
    // The movie must be added to the storage before closing, or the file could not be opened as a
    // movie. The three frames are then counted from the file, after the movie in memory is gone.
    ASSERT_EQ(noErr, AddMovieToStorage(movie, storage));
    CloseMovieStorage(storage);
    DisposeMovie(movie);
    EXPECT_EQ(3, KXGetMovieFileDurationFrames(&clip->clipFileRef->fileRef));

    _RKClip* bare = MakeClip(kRKFileClip, 0, 10);
    Movie none = nullptr;
    DataHandler noStorage = nullptr;
    // A clip without a file reference raises an exception instead of returning an error code, so
    // callers must check for the file first or catch it.
    EXPECT_THROW(CreateMovieAndStorage(bare, &none, &noStorage), LMException);
    Movie plain = nullptr;
    // Without a clip no storage is needed, and the result is an empty movie with the same time
    // scale.
    ASSERT_EQ(noErr, CreateMovieAndStorage(nullptr, &plain, nullptr));
    EXPECT_EQ(2997, GetMovieTimeScale(plain));
    DisposeMovie(plain);
    RKDisposeClipFileRef(clip->clipFileRef);
    // The file reference was disposed separately, so it is cleared to keep DisposeClip from
    // meeting a stale pointer.
    clip->clipFileRef = nullptr;
    DisposeClip(clip);
    DisposeClip(bare);
    EXPECT_FALSE(KXKSMovie::createMovieFromFileInBundleWithName(LMString::string("NoSuchMovie").get(),
                                                                LMString::string("mov").get()));
}

} // namespace
