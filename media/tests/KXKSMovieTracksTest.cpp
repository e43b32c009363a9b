// Volume tween tracks and chapter and compression-marker tracks.
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/tests/MovieTestDoubles.h"
#include "core/RKClip.h"
#include "platform/flint/FLMemory.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSModifierTracks.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSSoundMix.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace movietest;
using torvel::testsupport::TempFolder;

// Tween values are volumes with 256 as full. The start value of -1 keeps a failed read from
// looking like silence, which is 0.
short TweenAt(Track tween, TimeValue time)
{
    short value = -1;
    EXPECT_TRUE(KSGetTweenTrackValue(tween, time, &value)) << "at " << time;
    return value;
}

// Calls visit(start in the track, duration, sample handle) for each sample
// the track plays, in track order (media and movie share one time scale).
template <class Visit>
void ForEachPlayedSample(Track track, Visit visit)
{
    // Runs along the track while the inner loop runs along the media. An edit can start anywhere
    // in the media, so a sample's place in the track is this position plus its distance from the
    // edit's media time.
    TimeValue at = 0;
    for (long i = 1; i <= GetTrackEditCount(track); ++i) {
        TimeValue duration = 0, mediaTime = 0;
        GetTrackEdit(track, i, &duration, &mediaTime, nullptr);
        // An empty edit has a negative media time. The loop is then skipped, but the track
        // position still moves on by the edit's duration, so a gap shifts the start of what
        // follows.
        for (TimeValue media = mediaTime; mediaTime >= 0 && media < mediaTime + duration;) {
            Handle sample = NewHandle(0);
            long size = 0;
            TimeValue sampleTime = 0, sampleDuration = 0;
            // At most one sample is asked for at a time, so each one is visited by itself even
            // where neighbours have equal durations.
            EXPECT_EQ(noErr, GetMediaSample(GetTrackMedia(track), sample, 0, &size, media, &sampleTime, &sampleDuration,
                                            nullptr, nullptr, 1, nullptr, nullptr));
            // A sample can reach past the end of the edit that plays it. A sample of 3000 units in
            // an edit of 1000 is reported with 1000.
            const TimeValue end = std::min(sampleTime + sampleDuration, mediaTime + duration);
            visit(at + (media - mediaTime), end - media, sample, size);
            // The handle lives only for the visit, so a visitor has to copy whatever it wants to
            // keep.
            DisposeHandle(sample);
            media = end;
        }
        at += duration;
    }
}

// Times are in movie units, 100 to a frame in these tests, and volumes run from 0 to 256.
struct Ramp {
    TimeValue start, duration;
    short from, to;
    bool operator==(const Ramp&) const = default;
};

// The ramps a tween track plays, in track order.
std::vector<Ramp> Ramps(Track tween)
{
    std::vector<Ramp> ramps;
    ForEachPlayedSample(tween, [&](TimeValue start, TimeValue duration, Handle sample, long) {
        // Each sample is an atom container: an entry holds a data atom, and its 4 bytes are two
        // big-endian 16-bit volumes, first the start and then the end of the ramp.
        const KSAtom entry = KSFindChildByIndex(sample, kParentAtomIsContainer, kTweenEntry, 1, nullptr);
        long dataSize = 0;
        Ptr data = nullptr;
        KSGetAtomDataPtr(sample, KSFindChildByIndex(sample, entry, kTweenData, 1, nullptr), &dataSize, &data);
        EXPECT_EQ(4, dataSize);
        ramps.push_back({start, duration, static_cast<short>(KSReadBE16(reinterpret_cast<std::uint8_t*>(data))),
                         static_cast<short>(KSReadBE16(reinterpret_cast<std::uint8_t*>(data) + 2))});
    });
    return ramps;
}

LMRef<KXKSMovie> IndexMovie(int32_t frames)
{
    return KXKSMovie::createKXKSMovieWithMovie(MakeIndexMovie(frames));
}

TEST(TweenTracks, MarkersBecomeRampsCutToTheMovie)
{
    MovieServicesScope scope;
    LMRef<KXKSMovie> movie = IndexMovie(40);
    Track sound = AddConstantSound(movie->KSMovie(), 4000, 100);
    // The markers are given with the later one first, to show that their order does not matter.
    // Volumes become 1.0 * 256 = 256 and 0.5 * 256 = 128, and frame 30 becomes time 3000.
    Track tween = movie->createTweenTrackForSoundTrack(sound, Markers({{30, 0.5f}, {0, 1.0f}}).get(), nullptr, false);
    ASSERT_NE(nullptr, tween);
    EXPECT_EQ((std::vector<Ramp>{{0, 3000, 256, 128}}), Ramps(tween)) << "sorted, one sample of 3000 units";
    EXPECT_EQ(1, GetMediaSampleCount(GetTrackMedia(tween)));
    // Halfway through the ramp the value lies halfway between its ends: (256 + 128) / 2 = 192.
    EXPECT_EQ(192, TweenAt(tween, 1500));
    EXPECT_EQ(0, GetTrackReferenceCount(sound, kTrackReferenceModifier)) << "not linked when not asked";
    // A ramp runs between two markers, so a single marker gives no track here. Clips are
    // different: end points are added for them, and one marker is enough, as the tests further
    // down show.
    EXPECT_EQ(nullptr, movie->createTweenTrackForSoundTrack(sound, Markers({{5, 1.0f}}).get(), nullptr, true));
    EXPECT_EQ(nullptr, movie->createTweenTrackForSoundTrack(sound, Markers({}).get(), nullptr, true));

    LMRef<KXKSMovie> shortMovie = IndexMovie(10);
    // The second marker lies at frame 30 of a movie of 10 frames. The ramp's length is cut from
    // 3000 to 1000 units, while its volumes stay 256 and 128.
    Track cut = shortMovie->createTweenTrackForSoundTrack(nullptr, Markers({{0, 1.0f}, {30, 0.5f}}).get(), nullptr, true);
    EXPECT_EQ((std::vector<Ramp>{{0, 1000, 256, 128}}), Ramps(cut)) << "a ramp past the end ends with the movie";
    EXPECT_EQ(noErr, shortMovie->addTweenSampleToTrack(cut, 20, 5, 0, 0, false)) << "after the end: nothing";
    EXPECT_EQ(1000, GetTrackDuration(cut));
    // A start before frame 0 is passed over like one after the end: no error, and the track keeps
    // its length.
    EXPECT_EQ(noErr, shortMovie->addTweenSampleToTrack(cut, -1, 5, 0, 0, true));
    EXPECT_EQ(1000, GetTrackDuration(cut));
}

TEST(TweenTracks, PopsArePaddedWithSilence)
{
    MovieServicesScope scope;
    LMRef<KXKSMovie> movie = IndexMovie(60);
    Track tween = movie->addTweenTrackWithName(nullptr);
    // Start and length are given in frames: 40 and 10 become 4000 and 1000 units.
    ASSERT_EQ(noErr, movie->addTweenSampleToTrack(tween, 40, 10, 256, 128, false));
    EXPECT_EQ(4000, GetTrackOffset(tween));
    movie->expandTweenTracksToAvoidPops();
    EXPECT_EQ(0, GetTrackOffset(tween));
    // Silence fills the gap before the ramp, which moves the track's offset to 0, and one silent
    // frame of 100 units follows it.
    EXPECT_EQ((std::vector<Ramp>{{0, 4000, 0, 0}, {4000, 1000, 256, 128}, {5000, 100, 0, 0}}), Ramps(tween));
    EXPECT_EQ(0, TweenAt(tween, 3000));
    // The boundary belongs to the ramp: time 4000 already gives its start volume, not the silence
    // before it.
    EXPECT_EQ(256, TweenAt(tween, 4000));
    EXPECT_EQ(0, TweenAt(tween, 5050));

    // A track ending at 1234 units gets its silent frame at frame 12.
    LMRef<KXKSMovie> odd = KXKSMovie::createEmptyKXKSMovie();
    AddConstantSound(odd->KSMovie(), 1234, 1);
    ASSERT_EQ(1234, GetMovieDuration(odd->KSMovie()));
    Track ending = odd->addTweenTrackWithName(nullptr);
    // 30 frames would be 3000 units, but the sample is cut to the movie's 1234, which is not a
    // whole number of frames.
    odd->addTweenSampleToTrack(ending, 0, 30, 256, 256, false);
    EXPECT_EQ(1234, GetTrackDuration(ending));
    odd->expandOneTweenTrackToAvoidPops(ending, false);
    EXPECT_EQ(0, TweenAt(ending, 1210));
    // 1234 / 100 cut down is frame 12, so the silence starts at 1200 and takes over the last 34
    // units of the ramp.
    EXPECT_EQ(1200, Ramps(ending).at(1).start);
}

TEST(TweenTracks, OneTweenDrivesEverySoundItIsLinkedTo)
{
    MovieServicesScope scope;
    LMRef<KXKSMovie> movie = IndexMovie(60);
    std::vector<Track> sounds;
    for (int i = 0; i < 3; ++i)
        sounds.push_back(AddConstantSound(movie->KSMovie(), 6000, 1000));
    Track tween = movie->addTweenTrackWithName(nullptr);
    movie->addTweenSampleToTrack(tween, 0, 60, 256, 0, false);
    for (Track sound : sounds)
        ASSERT_EQ(noErr, movie->linkTweenTrack(tween, sound));
    for (Track sound : sounds) {
        EXPECT_EQ(1, GetTrackReferenceCount(sound, kTrackReferenceModifier));
        Handle map = nullptr;
        ASSERT_EQ(noErr, GetMediaInputMap(GetTrackMedia(sound), &map));
        ASSERT_NE(nullptr, map);
        // A link has two parts, a reference from the sound track to the tween and an entry in the
        // sound media's input map. Each sound must have exactly one of both, although all three
        // share the tween.
        EXPECT_EQ(1, KSCountChildrenOfType(map, kParentAtomIsContainer, kTrackModifierInput));
        KSDisposeAtomContainer(map);
        // Halfway from 256 to 0 the volume is 128, a gain of 128 / 256 = 0.5.
        EXPECT_NEAR(0.5, KSGetSoundTrackGain(sound, 3000), 1e-3);
    }
    EXPECT_NE(noErr, movie->linkTweenTrack(tween, sounds[0])) << "a second link of the same pair is refused";

    // This sound is already linked to the shared tween; the fade still gets a track of its own,
    // over the movie's full 6000 units.
    Track fade = movie->addTweenTrackToFadeSoundTrack(sounds[1], 0, 256);
    ASSERT_NE(nullptr, fade);
    EXPECT_EQ((std::vector<Ramp>{{0, 6000, 0, 256}}), Ramps(fade));
}

TEST(TweenTracks, EnvelopesOfCellsAndAudioClips)
{
    MovieServicesScope scope;
    LMRef<KXKSMovie> movie = IndexMovie(60);
    Track sound = AddConstantSound(movie->KSMovie(), 6000, 1000);
    // A clip of 30 frames without markers, then one of 20 with an envelope,
    // then a cell that holds no video clip.
    _RKClip* plain = MakeClip(kRKFileClip, 0, 30);
    // From 100 to 120 this clip plays 20 frames. After the 30 frames of the plain clip it covers
    // 3000 to 5000 in the movie.
    _RKClip* shaped = MakeClip(kRKFileClip, 100, 120);
    auto first = LMMake<TestCell>();
    first->clip = plain;
    auto second = LMMake<TestCell>();
    second->clip = shaped;
    second->markers = Markers({{0, 1.0f}, {10, 0.5f}});
    auto other = LMMake<TestCell>();
    other->videoClipCell = false;
    // The cell without a video clip stands between the two clips, to show that it takes no time:
    // the second clip still starts at 3000.
    Track tween = movie->createTweenTrackForSoundTrack(
        sound, nullptr, LMArray::arrayWithObjects({first, other, second}).get(), true);
    ASSERT_NE(nullptr, tween);
    // The second clip's envelope starts where it plays: after the first clip.
    EXPECT_EQ((std::vector<Ramp>{{3000, 1000, 256, 128}, {4000, 1000, 128, 128}}), Ramps(tween));
    // Halfway down the ramp the volume is 192, and 192 / 256 = 0.75.
    EXPECT_NEAR(0.75, KSGetSoundTrackGain(sound, 3500), 1e-3);
    EXPECT_EQ(nullptr, movie->createTweenTrackForSoundTrack(sound, nullptr, LMArray::array().get(), true));

    // An audio clip's envelope lies in its file's frames: the trimmed start
    // moves it forward.
    auto* audio = new _RKAudioClip();
    audio->inPoint = 10;
    audio->outPoint = 40;
    audio->trimmedStartFrame = 5;
    audio->volume = 128;
    // The clip holds a plain pointer, so detach hands it the reference and the test has to release
    // it by hand before deleting the clip.
    audio->volumeMarkers = Markers({{15, 1.0f}}).detach();
    Track clipTween = movie->createTweenTrackForSoundTrack(sound, nullptr, audio, false);
    ASSERT_NE(nullptr, clipTween);
    // The marker at 15 moves by the 5 trimmed frames to 20, time 2000. The ramps run from the in
    // point, 1000, to the out point, 4000, and both ends take the single marker's volume.
    EXPECT_EQ((std::vector<Ramp>{{1000, 1000, 256, 256}, {2000, 2000, 256, 256}}), Ramps(clipTween));
    audio->volumeMarkers->release();
    delete audio;
    DisposeClip(plain);
    DisposeClip(shaped);
}

TEST(TweenTracks, AClipMoviesOwnTweenIsMadeAndRemoved)
{
    MovieServicesScope scope;
    _RKClip* clip = MakeClip(kRKFileClip, 10, 40);
    auto cell = LMMake<TestCell>();
    cell->clip = clip;
    // The clip gets a plain pointer to a cell that the reference above owns. It is cleared again
    // before the clip is disposed.
    clip->clipCell = cell.get();
    cell->movie = IndexMovie(60);
    Track a = AddConstantSound(cell->movie->KSMovie(), 6000, 10);
    Track b = AddConstantSound(cell->movie->KSMovie(), 6000, 10);
    // The cell and its movie are complete here, so the missing markers are what gives null.
    EXPECT_EQ(nullptr, KXKSMovie::createTweenTrackForMovieInVideoClip(clip)) << "no markers, no tween";
    cell->markers = Markers({{5, 0.5f}});
    cell->volume = 1.0f;
    Track tween = KXKSMovie::createTweenTrackForMovieInVideoClip(clip);
    ASSERT_NE(nullptr, tween);
    // Markers in clip frames move by the in point; end points at the in and
    // out points take the first and last markers' volumes.
    EXPECT_EQ((std::vector<Ramp>{{1000, 500, 128, 128}, {1500, 2500, 128, 128}}), Ramps(tween));
    EXPECT_EQ(1, GetTrackReferenceCount(a, kTrackReferenceModifier));
    EXPECT_EQ(1, GetTrackReferenceCount(b, kTrackReferenceModifier));
    // Deleting has to undo the whole link: the references from both sounds, the input map entries
    // and the track itself. The null map below shows that not even an empty container is left on
    // the media.
    KXKSMovie::deleteTweenTrack(tween, clip);
    EXPECT_EQ(0, GetTrackReferenceCount(a, kTrackReferenceModifier));
    EXPECT_EQ(0, GetTrackReferenceCount(b, kTrackReferenceModifier));
    Handle map = nullptr;
    GetMediaInputMap(GetTrackMedia(a), &map);
    EXPECT_EQ(nullptr, map);
    EXPECT_EQ(nullptr, cell->movie->firstTweenTrack());
    clip->clipCell = nullptr;
    DisposeClip(clip);
}

// The texts of a text track's samples with their start and duration.
struct TextSample {
    TimeValue start, duration;
    std::string text;
    bool operator==(const TextSample&) const = default;
};

// A sample is a 16-bit big-endian count, the letters and a closing zero. The count includes the
// zero, so the text is one shorter: for "Hello" the count is 6 and the sample takes 2 + 6 = 8
// bytes. Sizes are collected when the caller passes a vector.
std::vector<TextSample> Texts(Track track, std::vector<long>* sizes = nullptr)
{
    std::vector<TextSample> samples;
    ForEachPlayedSample(track, [&](TimeValue start, TimeValue duration, Handle sample, long size) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(*sample);
        const std::uint16_t count = KSReadBE16(bytes);
        samples.push_back({start, duration, std::string(reinterpret_cast<const char*>(bytes + 2), count - 1)});
        if (sizes)
            sizes->push_back(size);
    });
    return samples;
}

// Reads the first user data item of the type, or gives an empty string if there is none. The
// length comes from the handle, since the bytes need not end in a zero.
std::string Item(Track track, OSType type)
{
    Handle item = NewHandle(0);
    std::string text;
    if (GetUserData(GetTrackUserData(track), item, type, 1) == noErr)
        text.assign(*item, static_cast<std::size_t>(GetHandleSize(item)));
    DisposeHandle(item);
    return text;
}

TEST(ChapterTracks, ChaptersWithTheFirstChaptersNameAndOneMarkEach)
{
    MovieServicesScope scope;
    scope.movie.chapters = {LMMake<TestChapter>(300, "Hello"), LMMake<TestChapter>(600, "World"),
                            LMMake<TestChapter>(2000, "Beyond")};
    // 900 frames put the movie's end at 90000 units, before the third chapter at frame 2000.
    LMRef<KXKSMovie> movie = IndexMovie(900);
    movie->generateChapterMarkers();
    Track chapters = movie->firstTextTrack();
    ASSERT_NE(nullptr, chapters);
    std::vector<long> sizes;
    // No chapter lies at frame 0, so one named "Beginning" fills the time up to the first. Each
    // chapter lasts until the next one starts, and the last until the end of the video.
    EXPECT_EQ((std::vector<TextSample>{{0, 30000, "Beginning"}, {30000, 30000, "Hello"}, {60000, 30000, "World"}}),
              Texts(chapters, &sizes))
        << "a chapter past the video's end adds nothing";
    EXPECT_EQ(8, sizes.at(1)) << "five letters: the count, the letters and a zero";
    Track video = movie->firstVideoTrack();
    EXPECT_EQ(1, GetTrackReferenceCount(video, kTrackReferenceChapterList)) << "the chapter track is set up once";
    EXPECT_EQ(chapters, GetTrackReference(video, kTrackReferenceChapterList, 1));
    EXPECT_EQ("Chapter Track", Item(chapters, FourCC("name")));
    EXPECT_EQ("chap", Item(chapters, FourCC("chap")));
    EXPECT_EQ("chap", Item(chapters, FourCC("kgit")));
    // The track is not meant to show its text in the picture. It is found through the video
    // track's chapter reference, which a disabled track still has.
    EXPECT_FALSE(GetTrackEnabled(chapters));

    Track marks = movie->getPlatterlyCompressionMarkerTrack();
    ASSERT_NE(nullptr, marks);
    EXPECT_NE(chapters, marks);
    // The marks follow the chapters' times exactly, including the added one at 0, with the same
    // text in each.
    EXPECT_EQ((std::vector<TextSample>{{0, 30000, "<USER>"}, {30000, 30000, "<USER>"}, {60000, 30000, "<USER>"}}),
              Texts(marks));
    EXPECT_EQ("comp", Item(marks, FourCC("kgit")));
    EXPECT_FALSE(GetTrackEnabled(marks));
    EXPECT_EQ(2, movie->textTrackCount());
    EXPECT_FALSE(movie->doesTrackHaveName(chapters, LMString::string("Platterly Compression Marker Track").get()));
    EXPECT_FALSE(movie->doesTrackHaveName(chapters, LMString::string("Chapter").get())) << "the whole name, not its start";
    EXPECT_FALSE(movie->doesTrackHaveName(nullptr, LMString::string("Chapter Track").get()));

    movie->disableAllTracksExceptTextTracks();
    EXPECT_TRUE(GetTrackEnabled(chapters));
    EXPECT_FALSE(GetTrackEnabled(video));
    // This is the opposite of the call before it, not an undo: the text tracks go off and the
    // video goes on, whatever their state was.
    movie->enableAllTracksExceptTextTracks();
    EXPECT_FALSE(GetTrackEnabled(marks));
    EXPECT_TRUE(GetTrackEnabled(video));

    LMRef<KXKSMovie> blank = KXKSMovie::createEmptyKXKSMovie();
    blank->addChapterMarkerAtTime(0, 10, LMString::string("No video").get());
    EXPECT_EQ(nullptr, blank->firstTextTrack()) << "a movie without video takes no chapters";
}

// A movie like the timeline's colour clips: each picture (16 x 16, one
// colour) held for many frames, at 2,500 units a second (25 frames).
struct HeldPicture {
    std::array<std::uint8_t, 3> rgb;
    int32_t frames;
};
Movie MakeHeldPictureMovie(const std::vector<HeldPicture>& pictures)
{
    Movie movie = NewMovie(newMovieActive);
    SetMovieTimeScale(movie, 2500);
    Track track = NewMovieTrack(movie, KSIntToFixed(16), KSIntToFixed(16), 0);
    Media media = NewTrackMedia(track, VideoMediaType, 2500, nullptr, 0);
    Handle description = NewHandleClear(sizeof(ImageDescription));
    auto* d = reinterpret_cast<ImageDescription*>(*description);
    d->idSize = sizeof(ImageDescription);
    d->cType = kRawCodecType;
    d->width = 16;
    d->height = 16;
    // Raw pixels of 32 bits take 4 bytes each, alpha first and then red, green and blue, which is
    // why the colour is copied in from the second byte on.
    d->depth = 32;
    d->dataSize = 16 * 16 * 4;
    Handle picture = NewHandleClear(16 * 16 * 4);
    BeginMediaEdits(media);
    for (const HeldPicture& held : pictures) {
        for (int i = 0; i < 16 * 16; ++i) {
            auto* pixel = reinterpret_cast<std::uint8_t*>(*picture) + 4 * i;
            pixel[0] = 255;
            std::copy(held.rgb.begin(), held.rgb.end(), pixel + 1);
        }
        // One sample lasts for the whole hold: 30 frames become a single sample of 3000 units, not
        // 30 samples.
        AddMediaSample(media, picture, 0, 16 * 16 * 4, held.frames * 100,
                       reinterpret_cast<SampleDescriptionHandle>(description), 1, 0, nullptr);
    }
    EndMediaEdits(media);
    // Inserted after all the samples are in, so that the media's duration covers every picture.
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), kFixed1);
    DisposeHandle(picture);
    DisposeHandle(description);
    return movie;
}

// The PSNR of ffmpeg's frame of the movie at the time (seeking as a
// disc-authoring program or a user's "ffmpeg -ss" does) against one colour.
double FramePSNR(const std::string& path, double at, const std::array<std::uint8_t, 3>& rgb)
{
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", at);
    auto frame = torvel::testsupport::RunTool({"ffmpeg", "-v", "error", "-ss", time, "-i", path, "-frames:v", "1",
                                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // One rgb24 frame of 16 x 16 is exactly 768 bytes. Other sizes mean no frame or more than one;
    // the returned 0.0 then also fails the caller's comparison.
    if (frame.status != 0 || frame.out.size() != 16 * 16 * 3) {
        ADD_FAILURE() << "no frame at " << time << ": " << frame.err;
        return 0.0;
    }
    double total = 0.0;
    for (std::size_t i = 0; i < frame.out.size(); ++i) {
        // The output is a string of char, which may be signed. Without the cast a red of 230 could
        // be read as -26 and the difference would be wrong.
        const double diff = static_cast<std::uint8_t>(frame.out[i]) - rgb[i % 3];
        total += diff * diff;
    }
    const double mse = total / static_cast<double>(frame.out.size());
    // An exact match would divide by zero, so it gets a fixed 99. The 40 dB asked for by the
    // caller allows a mean squared error of about 6.5.
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(ChapterTracks, AWrittenMovieHasEachChapterOnceWithItsFrameAtItsTime)
{
    MovieServicesScope scope(2); // 25 frames a second
    TempFolder folder("torvel-chapter-frames");
    const std::string path = folder / "sent.mov";
    const std::array<std::uint8_t, 3> red{230, 20, 20}, green{20, 200, 40}, blue{30, 40, 220};
    // 30 + 20 + 25 = 75 frames make 3 seconds. Red starts at 0, green at 1.2 and blue at 2.0
    // seconds.
    LMRef<KXKSMovie> timeline =
        KXKSMovie::createKXKSMovieWithMovie(MakeHeldPictureMovie({{red, 30}, {green, 20}, {blue, 25}}));
    // At 25 frames a second the chapters start at 0, 1.6 and 2.0 seconds. The second lies inside
    // the green picture, so its start cannot be taken from a change of picture.
    scope.movie.chapters = {LMMake<TestChapter>(0, "Start"), LMMake<TestChapter>(40, "Middle"),
                            LMMake<TestChapter>(50, "Last")};
    // The timeline movie carries its chapters already, as the program's does.
    timeline->generateChapterMarkers();
    timeline->generateChapterMarkers();
    EXPECT_EQ(2, timeline->textTrackCount()) << "chapters made again replace the old ones";

    // Preparing changes the movie it is given, so a copy is prepared and written, in that order,
    // and the timeline keeps its own tracks.
    Movie copy = KXKSUtils::NewMovieCopy(timeline->KSMovie());
    ASSERT_NE(nullptr, copy);
    KXKSMovie::prepareCopyForWriting(copy);
    ASSERT_EQ(noErr, KXKSMovie::writeMovie(copy, LMString::string(path).get(), false, true, 0, nullptr, nullptr));
    DisposeMovie(copy);

    auto chapters = torvel::testsupport::RunTool({"ffprobe", "-v", "error", "-show_entries",
                                                  "chapter=start_time,end_time:chapter_tags=title", "-of", "csv=p=0",
                                                  path});
    ASSERT_EQ(0, chapters.status) << chapters.err;
    EXPECT_EQ("0.000000,1.600000,Start\n1.600000,2.000000,Middle\n2.000000,3.000000,Last\n", chapters.out);
    auto streams = torvel::testsupport::RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration,nb_frames", "-of", "csv=p=0", path});
    ASSERT_EQ(0, streams.status) << streams.err;
    // The timeline holds three samples, yet the file must tell of 75 frames: a picture held for
    // many frames is given once per frame in the written movie.
    EXPECT_NE(std::string::npos, streams.out.find("video,3.000000,75\n"))
        << "75 frames of video in three seconds: " << streams.out;
    std::size_t tracks = 0;
    // Counts the lines of the output, one per stream. The step moves past the newline just found;
    // without it the search would find the same one forever.
    for (std::size_t at = 0; (at = streams.out.find('\n', at)) != std::string::npos; ++at, ++tracks) {
    }
    EXPECT_EQ(3u, tracks) << "video, chapters and marks: " << streams.out;
    // 6 seconds would be twice the movie's length, the sign of a track whose content was added a
    // second time.
    EXPECT_EQ(std::string::npos, streams.out.find(",6.000000")) << "no track runs past the video: " << streams.out;

    // The frame at each chapter (and at the last frame of a held picture)
    // is the timeline's picture at that time, not the next one.
    const struct {
        double at;
        std::array<std::uint8_t, 3> rgb;
    } frames[] = {{0.0, red}, {1.16, red}, {1.6, green}, {1.96, green}, {2.0, blue}, {2.96, blue}};
    for (const auto& frame : frames)
        EXPECT_GT(FramePSNR(path, frame.at, frame.rgb), 40.0) << "at " << frame.at;
    // A picture takes 16 * 16 * 4 = 1024 bytes, and 8192 are allowed for everything else. Storing
    // all 75 frames would take 76800 bytes.
    EXPECT_LT(std::filesystem::file_size(path), 3u * 1024u + 8192u) << "each held picture is stored once";
}

// Pictures stored out of their showing order (H.264 with B pictures) in
// the copy a share writes: one held longer than a frame (a gap in a
// variable-rate movie) cannot be told again, since a repeat would decode as
// a new picture, so the copy is refused with the status rather than written
// short of frames; without a gap the copy is ready. (Held pictures stored
// in order are told again: ChapterTracks.)
TEST(WritingCopies, AReorderedPictureHeldLongerThanAFrameRefusesTheCopy)
{
    if (!torvel::testsupport::ToolOnPath("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is needed";
    TempFolder folder("torvel-held-pictures");
    // In the second case the filter adds 0.4 seconds to every picture from number 10 on, counted
    // from 0. The picture before them, the tenth, then lasts 0.04 + 0.4 = 0.44 seconds.
    const struct {
        const char* name;
        const char* filter;
        OSErr status;
    } cases[] = {{"steady.mp4", "null", noErr},
                 // The tenth picture held 0.44 s.
                 {"gap.mp4", "setpts=N/(25*TB)+gte(N\\,10)*0.4/TB", featureUnsupported}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        // Passthrough keeps the times the filter made; a constant rate would fill the gap with
        // repeated pictures. The B pictures asked for here are what puts the stored order out of
        // step with the showing order.
        const auto made = torvel::testsupport::RunTool(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1", "-vf",
             c.filter, "-fps_mode", "passthrough", "-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p",
             path});
        ASSERT_EQ(0, made.status) << made.err;
        Handle ref = KSNewPathDataRef(path.c_str());
        Movie movie = nullptr;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        Movie copy = KXKSUtils::NewMovieCopy(movie);
        ASSERT_NE(nullptr, copy);
        // The timeline's clock: 100 units a frame.
        SetMovieTimeScale(copy, 2500);
        // The steady movie has B pictures too and is accepted, so the refusal comes from the gap
        // together with the reordering, not from the reordering alone.
        EXPECT_EQ(c.status, KXKSMovie::prepareCopyForWriting(copy));
        DisposeMovie(copy);
        DisposeMovie(movie);
    }
}

TEST(ChapterTracks, ChaptersGoIntoMovieFiles)
{
    MovieServicesScope scope;
    TempFolder folder("torvel-chapters");
    const std::string path = folder / "chapters.mov";
    LMRef<KXKSMovie> movie = IndexMovie(90);
    Handle ref = KSNewPathDataRef(path.c_str());
    // Flattening hands back a movie for the new file, which is disposed at once since only the
    // file is wanted. The data reference is kept to open the file again below.
    DisposeMovie(FlattenMovieData(movie->KSMovie(), flattenAddMovieToDataFork, ref, rAliasType, FourCC("MVPL"), 0,
                                  createMovieFileDeleteCurFile));
    FLRef file;
    // The file reference is made from the path only now, because it needs a file that exists.
    ASSERT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &file, nullptr));
    const std::vector<std::uint8_t> before = torvel::testsupport::ReadFileBytes(path);
    // Having no chapters counts as success, so the result alone cannot tell whether anything was
    // written; the bytes are compared for that.
    EXPECT_TRUE(KXKSMovie::copyChaptersFromProjectIntoMovieFile(&file));
    EXPECT_EQ(before, torvel::testsupport::ReadFileBytes(path)) << "no chapters: the file is not touched";

    scope.movie.chapters = {LMMake<TestChapter>(0, "Start"), LMMake<TestChapter>(45, "Middle")};
    EXPECT_TRUE(KXKSMovie::copyChaptersFromProjectIntoMovieFile(&file));
    Movie read = nullptr;
    // The file is opened anew, so the texts checked are those stored in it and not those of a
    // movie still in memory.
    ASSERT_EQ(noErr, NewMovieFromDataRef(&read, 0, nullptr, ref, rAliasType));
    Track text = GetMovieIndTrackType(read, 1, TextMediaType, movieTrackMediaType);
    ASSERT_NE(nullptr, text);
    // A chapter at frame 0 leaves no room for an added "Beginning". Frame 45 is time 4500, and the
    // last chapter runs to the end of the 90 frames at 9000.
    EXPECT_EQ((std::vector<TextSample>{{0, 4500, "Start"}, {4500, 4500, "Middle"}}), Texts(text));
    DisposeMovie(read);
    DisposeHandle(ref);
}

} // namespace
