// The movie object: its time base and factories, track access, sound-track
// utilities, chunked AIFF import, and the solid-colour and picture movies
// with the small editing operations.
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/RKDVFrameMetadata.h"
#include "media/tests/MovieTestDoubles.h"
#include "core/RKClip.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/LMImageWorld.h"
#include "platform/media/KSMovieDrawing.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace movietest;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::ToolOnPath;

// Each channel runs from 0 to 255, since PixelAt takes it from one byte of a 32-bit pixel.
struct Colour {
    int red, green, blue;
};

// The colour the movie shows in the middle of its picture at the time.
Colour PixelAt(Movie movie, TimeValue time, int width = 720, int height = 480)
{
    // A Rect lists top, left, bottom, right, so the height comes before the width. Its fields are
    // 16 bits wide, hence the casts.
    const Rect bounds{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    GWorldPtr world = nullptr;
    EXPECT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
    SetMovieGWorld(movie, world, nullptr);
    SetMovieBox(movie, &bounds);
    // The time has to be set before MoviesTask, because that call does the drawing into the world
    // set above.
    SetMovieTimeValue(movie, time);
    MoviesTask(movie, 0);
    PixMapHandle pixels = GetGWorldPixMap(world);
    // Row bytes count bytes and may exceed four times the width, so the row offset is added before
    // the cast to 32-bit pixels. For 720 x 480 this reads row 240, pixel 360.
    const auto* row = reinterpret_cast<const std::uint32_t*>(GetPixBaseAddr(pixels) + (height / 2) * GetPixRowBytes(pixels));
    const std::uint32_t p = row[width / 2];
    // The movie lets go of the world before it is disposed; otherwise it would keep pointing at
    // freed memory and the next drawing would go there.
    SetMovieGWorld(movie, nullptr, nullptr);
    DisposeGWorld(world);
    // The top byte of the pixel is skipped: 0xFF00FF00 gives red 0, green 255, blue 0.
    return Colour{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

void ExpectColour(Colour expected, Colour seen)
{
    // DV keeps colours within a few steps.
    EXPECT_NEAR(expected.red, seen.red, 12);
    EXPECT_NEAR(expected.green, seen.green, 12);
    EXPECT_NEAR(expected.blue, seen.blue, 12);
}

TEST(MovieObject, TrackKindsAndCountsSeeOrIgnoreDisabledTracks)
{
    // Declared first so that it is destroyed last, after the movie references below have been
    // released.
    MovieServicesScope scope;
    LMRef<KXKSMovie> movie = KXKSMovie::createKXKSMovieWithMovie(MakeIndexMovie(3));
    ASSERT_TRUE(movie);
    // A second has 2997 units and an index movie's frame takes 100 of them, so three frames last
    // 300 units. The times in this test are in these units.
    EXPECT_EQ(2997, GetMovieTimeScale(movie->KSMovie()));
    Movie m = movie->KSMovie();
    Track second = GetMovieIndTrack(MakeIndexMovie(1), 1);
    Track video2 = nullptr;
    AddEmptyTrackToMovie(second, m, nullptr, 0, &video2);
    InsertTrackSegment(second, video2, 0, 100, 200); // covers 200 … 300
    // The source track belongs to a temporary movie, which can go only once its segment has been
    // inserted into the new track.
    DisposeMovie(GetTrackMovie(second));
    for (int i = 0; i < 2; ++i) {
        Track text = NewMovieTrack(m, 0, 0, 0);
        NewTrackMedia(text, TextMediaType, 2997, nullptr, 0);
        SetTrackEnabled(text, false);
    }
    EXPECT_EQ(2, movie->videoTrackCount());
    EXPECT_EQ(2, movie->textTrackCount()) << "text tracks are counted disabled too";
    EXPECT_NE(nullptr, movie->firstTextTrack());
    // A disabled video track drops out of the count, while the text tracks above are counted
    // although they are disabled.
    SetTrackEnabled(video2, false);
    EXPECT_EQ(1, movie->videoTrackCount());
    SetTrackEnabled(video2, true);

    // Starts at -1 so that the 100 below must have been written by the call.
    int32_t trackTime = -1;
    // Both tracks reach time 300: the first covers 0 to 300, the second 200 to 300. The time
    // handed back is relative to the track found, 300 - 200 = 100.
    EXPECT_EQ(video2, movie->findVideoTrackAtMovieTime(300, &trackTime)) << "the end is inside, the later track wins";
    EXPECT_EQ(100, trackTime);
    EXPECT_EQ(movie->firstVideoTrack(), movie->findVideoTrackAtMovieTime(100, nullptr));
    EXPECT_EQ(nullptr, movie->findVideoTrackAtMovieTime(301, nullptr));
    // The answer is in frames, not units: 300 / 100 = 3.
    EXPECT_EQ(3, movie->durationOfLongestVideoTrack());
    EXPECT_EQ(nullptr, movie->audioOnlyMovie()) << "a movie without sound has no sound-only copy";

    const std::string text = movie->description();
    EXPECT_NE(std::string::npos, text.find("---------------- KXKSMovie ------------------\nMovie duration = 300\n"));
    EXPECT_NE(std::string::npos, text.find("Video track 2\n    ID              = 2\n    Offset          = 200\n"));
    EXPECT_NE(std::string::npos, text.find("Text track 2\n"));
}

TEST(MovieObject, SoundTracksVolumesMutingAndSoundOnlyCopies)
{
    MovieServicesScope scope;
    LMRef<KXKSMovie> movie = KXKSMovie::createKXKSMovieWithMovie(MakeIndexMovie(10));
    Movie m = movie->KSMovie();
    Track clipSound = AddConstantSound(m, 1000, 10);
    Track music = AddConstantSound(m, 500, 10);
    Track voice = AddConstantSound(m, 500, 10);
    // The voice now plays from 200 to 700. All three sounds overlap between 200 and 500, which
    // gives the 3 simultaneous tracks; at 600 the music has ended and two are left.
    SetTrackOffset(voice, 200);
    // Stores the bar number as a single byte in the track's user data. The clip sound gets no such
    // item, and that is how it is told from music and voice when muting by bar.
    auto tag = [](Track track, std::uint8_t bar) {
        Handle item = nullptr;
        PtrToHand(&bar, &item, 1);
        AddUserData(GetTrackUserData(track), item, kKXAudioBarUserDataType);
        DisposeHandle(item);
    };
    tag(music, 0);
    tag(voice, 1);
    EXPECT_EQ(3, movie->soundTrackCount());
    EXPECT_EQ(3, movie->simultaneousSoundTracks());
    EXPECT_EQ(2, movie->countSoundTracksAtTime(600));

    movie->setMute(true, kKXClipSoundAudioBar);
    EXPECT_EQ(0, GetTrackVolume(clipSound)) << "-1 mutes the clips' own sound";
    EXPECT_EQ(256, GetTrackVolume(music));
    movie->setMute(true, 1);
    EXPECT_EQ(0, GetTrackVolume(voice));
    EXPECT_EQ(256, GetTrackVolume(music));
    // Only the clip sound is unmuted here. The voice stays at 0, which the restore check below
    // relies on.
    movie->setMute(false, kKXClipSoundAudioBar);
    EXPECT_EQ(256, GetTrackVolume(clipSound));

    // The dictionary holds each track's volume from before the change, so restoring brings the
    // voice back to its muted 0 and the music to 256, not one volume for both.
    LMRef<LMMutableDictionary> volumes = movie->setVolumeForAllSoundTracks(128);
    EXPECT_EQ(128, GetTrackVolume(music));
    movie->restoreTrackVolumesUsingDict(volumes.get());
    EXPECT_EQ(0, GetTrackVolume(voice));
    EXPECT_EQ(256, GetTrackVolume(music));

    // The sound-only copy is a movie of its own, which the caller has to dispose. It keeps the
    // three sound tracks and has no video track.
    Movie soundOnly = movie->audioOnlyMovie();
    ASSERT_NE(nullptr, soundOnly);
    EXPECT_EQ(3, GetMovieTrackCount(soundOnly));
    EXPECT_EQ(0, GetMovieIndTrackType(soundOnly, 1, VideoMediaType, movieTrackMediaType) != nullptr);
    DisposeMovie(soundOnly);

    movie->disableSoundTracks();
    EXPECT_EQ(0, GetTrackUsage(music));
}

TEST(MovieObject, ClipFramesFollowTheClipsSpeed)
{
    MovieServicesScope scope;
    LMRef<KXKSMovie> movie = KXKSMovie::createEmptyKXKSMovie();
    _RKClip* clip = MakeClip(kRKFileClip, 20, 120);
    EXPECT_EQ(25, movie->getKSMovieFrameFromClipFrame(5, clip)) << "normal speed: clip frame plus the in point";
    RKSetClipSpeedFactor(clip, 2.0);
    // 5 / 2 = 2.5 comes out as frame 2, so the fraction is cut off. The in point of 20 that
    // counted at normal speed is not part of this result.
    EXPECT_EQ(2, movie->getKSMovieFrameFromClipFrame(5, clip)) << "twice the speed: half the clip frame";
    DisposeClip(clip);
    EXPECT_EQ(" Reference", KXKSMovie::refMovieSuffix()->utf8());
}

TEST(MovieObject, AiffFilesImportInChunksOfTheAskedSeconds)
{
    if (!ToolOnPath("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    MovieServicesScope scope;
    TempFolder folder("torvel-aiff");
    const std::string path = folder / "tone.aiff";
    // Twelve seconds are not a multiple of the 5-second chunk, so the import has to make a shorter
    // last chunk.
    ASSERT_EQ(0, RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=1000:r=44100", "-ac", "2", "-t", "12",
                          "-c:a", "pcm_s16be", path})
                     .status);
    LMRef<LMURL> url = LMURL::fileURLWithPath(path);
    EXPECT_FALSE(KXKSMovie::initWithAiffURL(url.get(), 0.0f)) << "0 seconds a chunk is refused";
    EXPECT_FALSE(KXKSMovie::initWithAiffURL(nullptr, 5.0f));
    LMRef<KXKSMovie> movie = KXKSMovie::initWithAiffURL(url.get(), 5.0f);
    ASSERT_TRUE(movie);
    Media media = GetTrackMedia(movie->firstSoundTrack());
    // 5 seconds of 44.1 kHz 16-bit stereo: 882000 bytes a chunk.
    std::vector<long> chunkBytes;
    // The loop has no step of its own, because the next position is known only after
    // GetMediaSample has told how many samples it found. The null handle asks for sizes without
    // data, and the limit of 1000000 samples lies well above the 220500 in a 5-second chunk, so a
    // call can report a whole chunk.
    for (TimeValue t = 0; t < GetMediaDuration(media);) {
        long size = 0, count = 0;
        TimeValue sampleTime = 0, duration = 0;
        ASSERT_EQ(noErr, GetMediaSample(media, nullptr, 0, &size, t, &sampleTime, &duration, nullptr, nullptr, 1000000,
                                        &count, nullptr));
        chunkBytes.push_back(size);
        t = sampleTime + duration * count;
    }
    // A second takes 44100 * 4 = 176400 bytes. The last chunk holds the remaining 2 seconds,
    // 352800 bytes, and the three together make the full 12 seconds.
    EXPECT_EQ((std::vector<long>{882000, 882000, 352800}), chunkBytes);
    SetMovieTimeScale(movie->KSMovie(), 600);
    EXPECT_EQ(12 * 600, GetMovieDuration(movie->KSMovie()));
}

TEST(SolidColourMovies, ColoursPicturesAndThe16x9Flag)
{
    MovieServicesScope scope;
    LMRef<KXKSMovie> one = KXKSMovie::movieWithSolidColor(LMColor::colorWithDeviceRed(1, 0, 0, 1).get(), 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(100, GetMovieDuration(one->KSMovie()));
    ExpectColour({255, 0, 0}, PixelAt(one->KSMovie(), 0));
    // A pattern colour is expected to come out black instead of failing, and the movie still lasts
    // its 3 frames, 300 units.
    LMRef<KXKSMovie> pattern = KXKSMovie::movieWithSolidColor(LMColor::colorWithPatternNamed("bricks").get(), 3);
    ASSERT_TRUE(pattern);
    ExpectColour({0, 0, 0}, PixelAt(pattern->KSMovie(), 0));
    EXPECT_EQ(300, GetMovieDuration(pattern->KSMovie()));

    // Formats 1 and 5 have 480 lines, 2 and 6 have 576; 5 and 6 are the wide ones. The flag has to
    // follow the format, since the height alone cannot tell wide from normal.
    const struct {
        uint8_t format;
        bool wide;
    } formats[] = {{1, false}, {5, true}, {2, false}, {6, true}};
    for (const auto& f : formats) {
        SCOPED_TRACE(testing::Message() << "format " << int{f.format});
        scope.SetFormat(f.format);
        LMRef<KXKSMovie> movie = KXKSMovie::movieWithSolidColor(LMColor::whiteColor().get(), 2);
        ASSERT_TRUE(movie);
        EXPECT_EQ(f.wide, RKDVMovieIsWidescreen(GetTrackMedia(movie->firstVideoTrack())));
        Fixed width = 0, height = 0;
        GetTrackDimensions(movie->firstVideoTrack(), &width, &height);
        EXPECT_EQ(f.format == 2 || f.format == 6 ? 576 : 480, KSFixedToInt(height));
    }
}

// Colour clips of one colour share one painted frame; each movie still
// lasts its clip's length and shows its colour at its start and end, and a
// clip of another colour or another format gets a frame of its own.
TEST(SolidColourMovies, ColourClipsShareTheirFrame)
{
    MovieServicesScope scope;
    // The colour is written after RKMakeColorClip, so the test's value is the one that stays in
    // the clip. Channels are 16 bits here, and 0xFFFF is the 255 that PixelAt reads.
    auto colourClip = [](int64_t frames, _RKClipColor rgb) {
        _RKClip* clip = MakeClip(kRKBlackClip, 0, frames);
        RKMakeColorClip(clip);
        clip->color = rgb;
        return clip;
    };
    // The first two clips differ in length alone and the third differs from the first in colour
    // alone, so each sharing check below has one cause.
    _RKClip* records[] = {colourClip(30, {0, 0xFFFF, 0}), colourClip(250, {0, 0xFFFF, 0}),
                          colourClip(30, {0xFFFF, 0, 0xFFFF})};
    LMRef<KXKSMovie> shortGreen = KXKSMovie::createMovieForRKClip(records[0]);
    LMRef<KXKSMovie> longGreen = KXKSMovie::createMovieForRKClip(records[1]);
    LMRef<KXKSMovie> magenta = KXKSMovie::createMovieForRKClip(records[2]);
    ASSERT_TRUE(shortGreen && longGreen && magenta);
    Media shortMedia = GetTrackMedia(shortGreen->firstVideoTrack());
    Media longMedia = GetTrackMedia(longGreen->firstVideoTrack());
    EXPECT_TRUE(MediaDataIsShared(shortMedia, longMedia));
    EXPECT_FALSE(MediaDataIsShared(shortMedia, GetTrackMedia(magenta->firstVideoTrack())));
    EXPECT_EQ(3000, GetMovieDuration(shortGreen->KSMovie()));
    EXPECT_EQ(25000, GetMovieDuration(longGreen->KSMovie()));
    // One stored sample is held for all 250 frames, which is what lets clips of different lengths
    // use the same picture data.
    EXPECT_EQ(1, GetMediaSampleCount(longMedia));
    // 2999 is the last unit inside a movie of 3000, so a frame that ended too early would show
    // here.
    for (TimeValue t : {0, 2999})
        ExpectColour({0, 255, 0}, PixelAt(shortGreen->KSMovie(), t));
    for (TimeValue t : {0, 12500, 24999})
        ExpectColour({0, 255, 0}, PixelAt(longGreen->KSMovie(), t));
    ExpectColour({255, 0, 255}, PixelAt(magenta->KSMovie(), 1500));

    // The 16:9 format: its own frame, flagged wide, at its own size.
    scope.SetFormat(6);
    // The same clip record as the short green movie, so the format is the one thing that can lead
    // to a new frame.
    LMRef<KXKSMovie> wide = KXKSMovie::createMovieForRKClip(records[0]);
    ASSERT_TRUE(wide);
    EXPECT_FALSE(MediaDataIsShared(shortMedia, GetTrackMedia(wide->firstVideoTrack())));
    EXPECT_TRUE(RKDVMovieIsWidescreen(GetTrackMedia(wide->firstVideoTrack())));
    ExpectColour({0, 255, 0}, PixelAt(wide->KSMovie(), 0, 720, 576));
    for (_RKClip* clip : records)
        DisposeClip(clip);
}

TEST(SolidColourMovies, EditsSplitsLayersAndImages)
{
    MovieServicesScope scope;
    LMRef<KXKSMovie> movie = KXKSMovie::createKXKSMovieWithMovie(MakeIndexMovie(10));
    Track black = movie->addNewTrackWithSolidColor(LMColor::blackColor().get(), 500, 1000, 32767);
    ASSERT_NE(nullptr, black);
    EXPECT_EQ(500, GetTrackOffset(black));
    // A track's duration counts from the movie's start and includes the empty part before its
    // offset. The black track therefore shows from 500 to 1000, and the movie stays 1000 units
    // long.
    EXPECT_EQ(1000, GetTrackDuration(black));
    EXPECT_EQ(32767, GetTrackLayer(black));

    // Splitting at 0 still gives two movies, the first of them empty, and the movie itself is left
    // whole: the split at 400 below again divides all 1000 units.
    LMRef<LMArray> halves = movie->splitMovieAtTime(0);
    ASSERT_TRUE(halves && halves->count() == 2);
    EXPECT_EQ(0, GetMovieDuration(static_cast<KXKSMovie*>(halves->objectAtIndex(0))->KSMovie()));
    EXPECT_EQ(1000, GetMovieDuration(static_cast<KXKSMovie*>(halves->objectAtIndex(1))->KSMovie()));
    halves = movie->splitMovieAtTime(400);
    auto* second = static_cast<KXKSMovie*>(halves->objectAtIndex(1));
    EXPECT_EQ(600, GetMovieDuration(second->KSMovie()));
    // Time 50 of the second half is 400 + 50 = 450 of the whole movie, inside frame 4.
    EXPECT_EQ(4, FrameIndexAt(second->KSMovie(), 50));

    ASSERT_TRUE(movie->appendMovie(movie.get())) << "onto itself, through a copy";
    EXPECT_EQ(2000, GetMovieDuration(movie->KSMovie()));
    // The appended copy starts at 1000, so 1350 is its time 350, inside frame 3.
    EXPECT_EQ(3, FrameIndexAt(movie->KSMovie(), 1350));
    movie->deleteVideoTracks();
    EXPECT_EQ(0, movie->videoTrackCount());

    LMRef<LMImage> image = LMImageWithWorld({64, 48});
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    // The current port and device are saved because SetGWorld changes them for all drawing that
    // follows; they are put back once the image has been painted.
    GetGWorld(&port, &device);
    SetGWorld(LMImageWorld(image.get()), nullptr);
    const RGBColor green{0, 0xFFFF, 0};
    RGBForeColor(&green);
    const Rect all{0, 0, 48, 64};
    PaintRect(&all);
    SetGWorld(port, device);
    LMRef<KXKSMovie> pictures = KXKSMovie::createEmptyKXKSMovie();
    ASSERT_TRUE(pictures->insertImage(image.get(), 200, 5));
    Track picture = pictures->firstVideoTrack();
    EXPECT_EQ(200, GetTrackOffset(picture));
    // The 5 frames take 500 units, and the duration includes the 200 empty units before them.
    EXPECT_EQ(700, GetTrackDuration(picture));
    ExpectColour({0, 255, 0}, PixelAt(pictures->KSMovie(), 300, 64, 48));
    LMRef<LMImage> poster = KXKSUtils::posterImageForMovie(pictures.get(), {32, 24});
    EXPECT_FALSE(poster) << "nothing shows at the poster time 0";
    // 300 lies inside the picture's 200 to 700, so a poster can now be made.
    SetMoviePosterTime(pictures->KSMovie(), 300);
    poster = KXKSUtils::posterImageForMovie(pictures.get(), {32, 24});
    ASSERT_TRUE(poster);
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(GetPixBaseAddr(GetGWorldPixMap(LMImageWorld(poster.get()))));
    // Compared exactly, without the tolerance ExpectColour allows for DV: full alpha, no red, full
    // green, no blue.
    EXPECT_EQ(0xFF00FF00u, pixels[0]);
}

} // namespace
