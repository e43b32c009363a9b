// Clip movies, movie assembly and audio clips in movies; export movies
// written to files and judged by ffprobe (streams, durations, chapters) and
// by sox (the mixed sound level against the volume envelopes).
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieHelpers.h"
#include "media/tests/MovieTestDoubles.h"
#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSEffects.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSSoundMix.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

using namespace movietest;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::ToolOnPath;

// Media files made once for the whole test program.
class MediaFiles {
public:
    static MediaFiles& Get()
    {
        static MediaFiles files;
        return files;
    }
    std::string Path(const std::string& name) const { return mFolder / name; }
    // Makes the file with ffmpeg unless it is there; false when it cannot.
    bool Make(const std::string& name, const std::vector<std::string>& arguments)
    {
        if (std::filesystem::exists(Path(name)))
            return true;
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back(Path(name));
        return RunTool(argv).status == 0;
    }
    // A movie file of our own made from a movie.
    void Write(const std::string& name, Movie movie)
    {
        Handle ref = KSNewPathDataRef(Path(name).c_str());
        DisposeMovie(FlattenMovieData(movie, flattenAddMovieToDataFork, ref, rAliasType, FourCC("MVPL"), 0,
                                      createMovieFileDeleteCurFile));
        DisposeHandle(ref);
    }

private:
    TempFolder mFolder{"torvel-clip-movies"};
};

// ffmpeg's tones peak at 1/8; made stereo from mono, each channel takes
// 1/√2 of that.
const double kChannelAmplitude = 0.125 / std::sqrt(2.0);

// A DV clip of three seconds with a 440 Hz tone in stereo.
std::string ToneClipMovie()
{
    MediaFiles::Get().Make("tone.mov", {"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001", "-f", "lavfi",
                                        "-i", "sine=f=440:r=48000", "-t", "3", "-pix_fmt", "yuv411p", "-c:v",
                                        "dvvideo", "-c:a", "pcm_s16be", "-ac", "2"});
    return MediaFiles::Get().Path("tone.mov");
}

// Ten seconds of a 1000 Hz tone, 44.1 kHz stereo AIFF.
std::string MusicFile()
{
    MediaFiles::Get().Make("music.aiff",
                           {"-f", "lavfi", "-i", "sine=f=1000:r=44100", "-t", "10", "-ac", "2", "-c:a", "pcm_s16be"});
    return MediaFiles::Get().Path("music.aiff");
}

// Our own file of numbered 4 × 4 pictures, one a frame.
std::string IndexMovieFile(int32_t frames)
{
    const std::string name = "index" + std::to_string(frames) + ".mov";
    if (!std::filesystem::exists(MediaFiles::Get().Path(name))) {
        Movie movie = MakeIndexMovie(frames);
        MediaFiles::Get().Write(name, movie);
        DisposeMovie(movie);
    }
    return MediaFiles::Get().Path(name);
}

class ClipMovies : public testing::Test {
protected:
    void SetUp() override
    {
        if (!ToolOnPath("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
    }
    void TearDown() override
    {
        for (_RKClip* clip : mClips) {
            clip->clipCell = nullptr;
            if (clip->clipFileRef)
                RKDisposeClipFileRef(clip->clipFileRef);
            clip->clipFileRef = nullptr;
            DisposeClip(clip);
        }
        for (_RKAudioClip* clip : mAudioClips)
            FreeAudioClip(clip);
    }
    _RKClip* Clip(RKClipKind kind, int64_t in, int64_t out, const std::string& path = {})
    {
        _RKClip* clip = MakeClip(kind, in, out);
        if (!path.empty())
            clip->clipFileRef = MakeClipFile(path, 0);
        mClips.push_back(clip);
        return clip;
    }
    // A cell for the clip at its place in the list, with the clip's movie.
    LMRef<TestCell> Cell(_RKClip* clip, int32_t startPos)
    {
        auto cell = LMMake<TestCell>();
        cell->clip = clip;
        cell->startPos = startPos;
        clip->clipCell = cell.get();
        cell->movie = KXKSMovie::createMovieForRKClip(clip);
        return cell;
    }
    _RKAudioClip* AudioClip(int32_t start, int64_t in, int64_t out, RKAudioTrack track)
    {
        _RKAudioClip* clip = MakeAudioClip(MusicFile(), FourCC("AIFF"), start, in, out, track);
        mAudioClips.push_back(clip);
        scope.shell.audioClips.push_back(clip);
        return clip;
    }

    MovieServicesScope scope;
    std::vector<_RKClip*> mClips;
    std::vector<_RKAudioClip*> mAudioClips;
};

TEST_F(ClipMovies, SolidClipsReversedClipsAndSpeed)
{
    _RKClip* colour = Clip(kRKBlackClip, 0, 90);
    RKMakeColorClip(colour);
    colour->color = {0, 0, 0xFFFF};
    LMRef<KXKSMovie> blue = KXKSMovie::createMovieForRKClip(colour);
    ASSERT_TRUE(blue);
    EXPECT_EQ(9000, GetMovieDuration(blue->KSMovie()));
    Fixed width = 0, height = 0;
    GetTrackDimensions(blue->firstVideoTrack(), &width, &height);
    EXPECT_EQ(720, KSFixedToInt(width));

    _RKClip* rendering = Clip(kRKFileClip, 0, 10, IndexMovieFile(20));
    rendering->runtimeState.flags |= kRKClipRendering;
    LMRef<KXKSMovie> black = KXKSMovie::createMovieForRKClip(rendering);
    ASSERT_TRUE(black);
    EXPECT_EQ(kDVCNTSCCodecType, KXKSUtils::getVideoCodecType(black->KSMovie()))
        << "a clip still rendering shows black, not its file";
    _RKClip* panZoom = Clip(kRKPanZoomClip, 0, 10, IndexMovieFile(20));
    panZoom->runtimeState.flags |= kRKClipRendering;
    LMRef<KXKSMovie> rendered = KXKSMovie::createMovieForRKClip(panZoom);
    EXPECT_EQ(3, FrameIndexAt(rendered->KSMovie(), 350)) << "a pan-and-zoom clip plays what was rendered so far";
    EXPECT_FALSE(KXKSMovie::createMovieForRKClip(Clip(kRKFileClip, 0, 10))) << "no media file, no movie";

    _RKClip* reversed = Clip(kRKFileClip, 10, 13, IndexMovieFile(20));
    reversed->reverseDirection = 1;
    LMRef<KXKSMovie> backwards = KXKSMovie::createMovieForRKClip(reversed);
    ASSERT_TRUE(backwards);
    EXPECT_EQ(300, GetMovieDuration(backwards->KSMovie()));
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(12 - frame, FrameIndexAt(backwards->KSMovie(), frame * 100 + 50));

    _RKClip* fast = Clip(kRKFileClip, 0, 100, IndexMovieFile(120));
    RKSetClipSpeedFactor(fast, 2.0);
    LMRef<KXKSMovie> doubled = KXKSMovie::createMovieForRKClip(fast);
    ASSERT_TRUE(doubled);
    EXPECT_EQ(5000, GetMovieDuration(doubled->KSMovie()));
    EXPECT_EQ(40, FrameIndexAt(doubled->KSMovie(), 2000));
}

TEST_F(ClipMovies, RenderedTitlesOpenAsDV)
{
    const std::string path = MediaFiles::Get().Path("title.dv");
    ASSERT_TRUE(MediaFiles::Get().Make("title.dv", {"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001", "-t",
                                                    "0.2", "-pix_fmt", "yuv411p", "-c:v", "dvvideo", "-f", "dv"}));
    _RKClip* title = Clip(kRKTitleClip, 0, 5, path);
    FLDeskInfo desk{};
    ASSERT_EQ(noErr, KXGetDeskInfo(&title->clipFileRef->fileRef, &desk, nullptr, nullptr));
    desk.file.fileType = FourCC("TLFX");
    ASSERT_EQ(noErr, KXSetDeskInfo(&title->clipFileRef->fileRef, &desk, nullptr));
    LMRef<KXKSMovie> movie = KXKSMovie::createMovieForRKClip(title);
    ASSERT_TRUE(movie);
    ASSERT_EQ(noErr, KXGetDeskInfo(&title->clipFileRef->fileRef, &desk, nullptr, nullptr));
    EXPECT_EQ(FourCC("dvc!"), desk.file.fileType);
    EXPECT_EQ(600, GetMovieDuration(movie->KSMovie()));
}

TEST_F(ClipMovies, ClipsGoIntoMoviesAtTheirPlayedLength)
{
    LMRef<KXKSMovie> destination = KXKSMovie::createEmptyKXKSMovie();
    Movie one = MakeIndexMovie(1);
    ScaleMovieSegment(one, 0, 100, 1); // a still's movie: one unit, with sound
    AddConstantSound(one, 1, 5);
    const std::string stillPath = MediaFiles::Get().Path("still.mov");
    MediaFiles::Get().Write("still.mov", one);
    DisposeMovie(one);

    _RKClip* still = Clip(kRKStillClip, 0, 150, stillPath);
    LMRef<KXKSMovie> stillMovie = KXKSMovie::createMovieForRKClip(still);
    ASSERT_TRUE(stillMovie);
    EXPECT_EQ(0, GetTrackUsage(stillMovie->firstSoundTrack())) << "a still's sound takes no part";
    ASSERT_EQ(1, GetMovieDuration(stillMovie->KSMovie()));
    SetMovieTimeScale(stillMovie->KSMovie(), 5994);
    KXKSMovie::appendClip(still, stillMovie->KSMovie(), destination->KSMovie());
    EXPECT_EQ(15000, GetMovieDuration(destination->KSMovie())) << "one unit scaled to 150 frames";
    EXPECT_EQ(5994, GetMovieTimeScale(stillMovie->KSMovie())) << "the clip movie keeps its own time scale";

    _RKClip* black = Clip(kRKBlackClip, 0, 50);
    LMRef<KXKSMovie> shortBlack = KXKSMovie::movieWithSolidColor(LMColor::blackColor().get(), 10);
    KXKSMovie::addClip(black, shortBlack->KSMovie(), destination->KSMovie(), 15000, nullptr);
    EXPECT_EQ(20000, GetMovieDuration(destination->KSMovie())) << "a short black movie scaled up to the clip";

    _RKClip* plain = Clip(kRKFileClip, 5, 8, IndexMovieFile(20));
    LMRef<KXKSMovie> plainMovie = KXKSMovie::createMovieForRKClip(plain);
    KXKSMovie::addClip(plain, plainMovie->KSMovie(), destination->KSMovie(), 0, nullptr);
    EXPECT_EQ(20300, GetMovieDuration(destination->KSMovie()));
    EXPECT_EQ(6, FrameIndexAt(destination->KSMovie(), 150));
    EXPECT_EQ(0, FrameIndexAt(destination->KSMovie(), 350)) << "the still moved back by the inserted clip";
}

// Every edit of a list's movie plays at the normal rate where nothing is
// stretched: colour clips (their pictures held as long as they play) between
// plain clips, each edit's rate read back from the movie and from the file
// it is written to.
// A picture the codec refuses: the track stays empty and the codec's
// status comes back; a colour clip whose picture cannot be made leaves the
// movie marked short of pictures (it is painted anew once the codec takes
// it again).
TEST_F(ClipMovies, APictureTheCodecRefusesIsReportedAndMarksTheMovieShortOfPictures)
{
    const OSErr refused = -8961;
    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, 480, 720};
    ASSERT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
    LMRef<KXKSMovie> pictures = KXKSMovie::createEmptyKXKSMovie();
    ASSERT_TRUE(pictures);
    Track track = NewMovieTrack(pictures->KSMovie(), KSIntToFixed(720), KSIntToFixed(480), 0);
    ASSERT_NE(nullptr, track);
    scope.movie.compressStatus = refused;
    EXPECT_EQ(refused, KXKSMovie::appendToTrack(track, world, 3, codecMaxQuality));
    EXPECT_EQ(0, GetTrackDuration(track));
    EXPECT_FALSE(KXKSMovie::movieFromGWorld(world, 3, codecMaxQuality));
    scope.movie.compressStatus = noErr;
    EXPECT_EQ(noErr, KXKSMovie::appendToTrack(track, world, 3, codecMaxQuality));
    EXPECT_EQ(300, GetTrackDuration(track));
    DisposeGWorld(world);

    // A colour of this test's own, so no frame painted before stands in.
    _RKClip* first = Clip(kRKFileClip, 0, 10, IndexMovieFile(20));
    _RKClip* colour = Clip(kRKBlackClip, 0, 25);
    RKMakeColorClip(colour);
    colour->color = {0x1357, 0x2468, 0x9ABC};
    scope.movie.compressStatus = refused;
    auto cells = LMArray::arrayWithObjects({Cell(first, 0), Cell(colour, 10)});
    LMRef<KXKSMovie> shortOne = KXKSMovie::createKXKSMovieFromClipCells(cells.get(), false, false, false);
    ASSERT_TRUE(shortOne);
    EXPECT_EQ(codecErr, shortOne->missingPicturesStatus());
    EXPECT_EQ(10 * 100, GetMovieDuration(shortOne->KSMovie()));
    scope.movie.compressStatus = noErr;
    LMRef<KXKSMovie> whole = KXKSMovie::createKXKSMovieFromClipCells(cells.get(), false, false, false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(noErr, whole->missingPicturesStatus());
    EXPECT_EQ((10 + 25) * 100, GetMovieDuration(whole->KSMovie()));
}

TEST_F(ClipMovies, HeldPicturesAndPlainClipsKeepTheNormalEditRate)
{
    _RKClip* first = Clip(kRKFileClip, 2, 9, IndexMovieFile(20));
    _RKClip* colour = Clip(kRKBlackClip, 0, 75); // three seconds at 25 frames
    RKMakeColorClip(colour);
    colour->color = {0xFFFF, 0, 0};
    _RKClip* second = Clip(kRKFileClip, 0, 12, IndexMovieFile(20));
    auto cells = {Cell(first, 0), Cell(colour, 1), Cell(second, 2)};
    first->next = colour;
    colour->next = second;
    LMRef<KXKSMovie> movie = KXKSMovie::createMovieForRKClipList(first);
    first->next = colour->next = nullptr;
    ASSERT_TRUE(movie);
    EXPECT_EQ((7 + 75 + 12) * 100, GetMovieDuration(movie->KSMovie()));
    const auto rates = [](Movie m) {
        std::vector<Fixed> seen;
        for (long t = 1; t <= GetMovieTrackCount(m); ++t) {
            Track track = GetMovieIndTrack(m, t);
            for (long e = 1; e <= GetTrackEditCount(track); ++e) {
                TimeValue duration = 0, mediaTime = 0;
                Fixed rate = 0;
                EXPECT_EQ(noErr, GetTrackEdit(track, e, &duration, &mediaTime, &rate));
                if (mediaTime != -1)
                    seen.push_back(rate);
            }
        }
        return seen;
    };
    const std::vector<Fixed> read = rates(movie->KSMovie());
    ASSERT_FALSE(read.empty());
    for (Fixed rate : read)
        EXPECT_EQ(kFixed1, rate) << "an edit at " << rate << "/65536";
    EXPECT_EQ(8, FrameIndexAt(movie->KSMovie(), 650)) << "the first clip from its in point";
    EXPECT_EQ(0, FrameIndexAt(movie->KSMovie(), (7 + 75) * 100 + 50)) << "the second clip after the whole colour";

    // The written file's edit lists say the same to another reader.
    const std::string path = MediaFiles::Get().Path("held-rates.mov");
    Handle ref = KSNewPathDataRef(path.c_str());
    DisposeMovie(FlattenMovieData(movie->KSMovie(), flattenAddMovieToDataFork, ref, rAliasType, FourCC("MVPL"), 0,
                                  createMovieFileDeleteCurFile));
    DisposeHandle(ref);
    auto trace = torvel::testsupport::RunTool({"ffprobe", "-v", "trace", "-i", path});
    size_t edits = 0;
    for (size_t at = 0; (at = trace.err.find(" rate=", at)) != std::string::npos; ++at, ++edits)
        EXPECT_EQ(trace.err.compare(at, 15, " rate=1.000000\n"), 0) << trace.err.substr(at, 30);
    EXPECT_GT(edits, 0u) << trace.err.substr(0, 2000);
}

TEST_F(ClipMovies, AListsMovieIsItsClipsEndToEnd)
{
    _RKClip* first = Clip(kRKFileClip, 2, 5, IndexMovieFile(20));
    _RKClip* second = Clip(kRKFileClip, 10, 12, IndexMovieFile(20));
    _RKClip* without = Clip(kRKFileClip, 0, 4);
    // A transition not rendered yet has no movie either: black frames keep
    // its place.
    _RKClip* transition = Clip(kRKTransitionClip, 0, 2);
    auto a = Cell(first, 0);
    auto t = Cell(transition, 3);
    auto b = Cell(second, 5);
    auto c = Cell(without, 7); // no media: its cell has no movie and it is skipped
    first->next = transition;
    transition->next = second;
    second->next = without;
    LMRef<KXKSMovie> movie = KXKSMovie::createMovieForRKClipList(first);
    first->next = transition->next = second->next = nullptr;
    ASSERT_TRUE(movie);
    EXPECT_EQ(700, GetMovieDuration(movie->KSMovie()));
    const int expected[] = {2, 3, 4, -2, -2, 10, 11};
    for (int frame = 0; frame < 7; ++frame) {
        const int32_t shown = FrameIndexAt(movie->KSMovie(), frame * 100 + 50);
        if (expected[frame] == -2)
            EXPECT_NE(-1, shown) << "frame " << frame << " has no picture";
        else
            EXPECT_EQ(expected[frame], shown) << "frame " << frame;
    }
}

// The tracks of the movie whose user data 'abar' says the bar.
std::vector<Track> SoundTracksOfBar(KXKSMovie* movie, int bar)
{
    std::vector<Track> tracks;
    for (long i = 1; Track track = movie->soundTrackAtIndex(i); ++i) {
        Handle item = NewHandle(0);
        if (GetUserData(GetTrackUserData(track), item, kKXAudioBarUserDataType, 1) == noErr && **item == bar)
            tracks.push_back(track);
        DisposeHandle(item);
    }
    return tracks;
}

TEST_F(ClipMovies, AudioClipsAreCutToTheVideoOrExtendIt)
{
    // Cells of a selection starting at frame 10: the range is 10 … 70.
    auto first = Cell(Clip(kRKFileClip, 0, 30, IndexMovieFile(30)), 10);
    auto second = Cell(Clip(kRKFileClip, 0, 30, IndexMovieFile(30)), 40);
    AudioClip(0, 0, 60, kRKMusicTrack);  // starts before the range
    AudioClip(60, 0, 30, kRKVoiceTrack); // runs past it
    AudioClip(20, 5, 5, kRKMusicTrack);  // nothing to play
    LMRef<KXKSMovie> cut = KXKSMovie::createKXKSMovieFromClipCells(
        LMArray::arrayWithObjects({first, LMMake<TestCell>(), second}).get(), true, false, false);
    ASSERT_TRUE(cut);
    EXPECT_EQ(6000, GetMovieDuration(cut->KSMovie()));
    std::vector<Track> music = SoundTracksOfBar(cut.get(), 0), voice = SoundTracksOfBar(cut.get(), 1);
    ASSERT_EQ(1u, music.size());
    ASSERT_EQ(1u, voice.size());
    EXPECT_EQ(0, GetTrackOffset(music[0]));
    EXPECT_EQ(5000, GetTrackDuration(music[0])) << "cut at the range start: frames 10 … 60";
    EXPECT_EQ(5000, GetTrackOffset(voice[0]));
    EXPECT_EQ(6000, GetTrackDuration(voice[0])) << "cut at the range end";
    EXPECT_EQ(2, cut->tweenTrackCount()) << "one volume track per audio clip";
    EXPECT_EQ(1, GetTrackReferenceCount(music[0], FourCC("ssrc")));

    // Muting the music track silences exactly the sound that came from it.
    std::vector<float> mix(48000 * 2);
    cut->setMute(true, 0);
    ASSERT_EQ(noErr, KSMixMovieSound(cut->KSMovie(), 0, 48000, 48000, 2, mix.data()));
    EXPECT_EQ(0.0f, *std::max_element(mix.begin(), mix.begin() + 48000 * 1)) << "music muted";
    ASSERT_EQ(noErr, KSMixMovieSound(cut->KSMovie(), 5500, 1000, 48000, 2, mix.data()));
    EXPECT_NEAR(kChannelAmplitude, *std::max_element(mix.begin(), mix.begin() + 2000), 0.005) << "the voice still plays";

    LMRef<KXKSMovie> extended = KXKSMovie::createKXKSMovieFromClipCells(
        LMArray::arrayWithObjects({first, second}).get(), true, false, true);
    // The voice clip ends at frame 90, 20 past the range's end at 70: the
    // video is padded with black for those 20 frames.
    EXPECT_EQ(8000, GetTrackDuration(SoundTracksOfBar(extended.get(), 1).at(0)));
    EXPECT_EQ(6000 + 2000, GetTrackDuration(extended->firstVideoTrack()));
}

// The mean level of the movie's picture at a time, drawn into a 720 × 480
// world.
double MeanLevel(Movie movie, TimeValue time)
{
    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, 480, 720};
    EXPECT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
    SetMovieGWorld(movie, world, nullptr);
    SetMovieTimeValue(movie, time);
    EXPECT_EQ(noErr, UpdateMovie(movie));
    PixMapHandle pixels = GetGWorldPixMap(world);
    double total = 0;
    for (int y = 0; y < 480; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(GetPixBaseAddr(pixels)) + y * GetPixRowBytes(pixels);
        for (int x = 0; x < 720 * 4; ++x)
            if (x % 4 != 3)
                total += row[x];
    }
    SetMovieGWorld(movie, nullptr, nullptr);
    DisposeGWorld(world);
    return total / (720.0 * 480 * 3);
}

// A clip with a framework effect (edge detection) goes into the export
// movie with the effect's tracks, so the shared picture is the edges the
// monitor shows; the cell's own movie is left as it was.
TEST_F(ClipMovies, TheExportMovieDrawsAClipsFrameworkEffect)
{
    _RKClip* clip = Clip(kRKFileClip, 0, 60, ToneClipMovie());
    auto cell = Cell(clip, 0);
    ASSERT_TRUE(cell->movie);
    const long tracks = GetMovieTrackCount(cell->movie->KSMovie());
    LMRef<KXKSMovie> plain = KXKSMovie::createKXKSMovieFromClipCells(LMArray::arrayWithObjects({cell}).get(), false,
                                                                     false, false);
    ASSERT_TRUE(plain);
    KSAtomContainer effect = nullptr;
    ASSERT_EQ(noErr, KSNewAtomContainer(&effect));
    ASSERT_EQ(noErr, KSGetEffectParameterList(FourCC("edge"), effect));
    clip->effectHandle = effect;
    LMRef<KXKSMovie> edges = KXKSMovie::createKXKSMovieFromClipCells(LMArray::arrayWithObjects({cell}).get(), false,
                                                                     false, false);
    clip->effectHandle = nullptr;
    ASSERT_TRUE(edges);
    EXPECT_EQ(tracks, GetMovieTrackCount(cell->movie->KSMovie())) << "the effect's tracks stay out of the cell's movie";
    EXPECT_EQ(GetMovieDuration(plain->KSMovie()), GetMovieDuration(edges->KSMovie()));
    for (const TimeValue time : {TimeValue(0), TimeValue(3000), TimeValue(5900)}) {
        const double before = MeanLevel(plain->KSMovie(), time);
        const double after = MeanLevel(edges->KSMovie(), time);
        EXPECT_GT(before, 60.0) << "at " << time;
        EXPECT_LT(after, before / 3) << "at " << time << ": edges on black";
    }
    KSDisposeAtomContainer(effect);
}

TEST_F(ClipMovies, SoundAloneGetsABlackPicture)
{
    AudioClip(10, 0, 20, kRKMusicTrack);
    LMRef<KXKSMovie> sound = KXKSMovie::createKXKSMovieFromClipCells(LMArray::array().get(), true, false, true);
    ASSERT_TRUE(sound);
    EXPECT_EQ(1000, GetTrackOffset(SoundTracksOfBar(sound.get(), 0).at(0)));
    Track video = sound->firstVideoTrack();
    ASSERT_NE(nullptr, video);
    // One unit of black at 0, padded past the sound's end: 2999 units are 30 frames.
    EXPECT_EQ(1 + 3000, GetTrackDuration(video));
    LMRef<KXKSMovie> none = KXKSMovie::createKXKSMovieFromClipCells(LMArray::array().get(), true, false, false);
    EXPECT_EQ(0, none->soundTrackCount());
    EXPECT_EQ(1, GetMovieDuration(none->KSMovie())) << "without extending: no sound, one unit of black";
}

// The "key=value" lines of one section of ffprobe's default output.
std::map<std::string, std::string> Fields(const std::string& section)
{
    std::map<std::string, std::string> fields;
    for (const std::string& line : torvel::testsupport::Lines(section)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

// Sections "[STREAM] … [/STREAM]" of ffprobe's default output.
std::vector<std::string> Sections(const std::string& text, const std::string& name)
{
    std::vector<std::string> sections;
    std::size_t at = 0;
    while ((at = text.find("[" + name + "]", at)) != std::string::npos) {
        const std::size_t end = text.find("[/" + name + "]", at);
        sections.push_back(text.substr(at, end - at));
        at = end;
    }
    return sections;
}

// sox's "Maximum amplitude" of a stretch of a sound file.
double MaximumAmplitude(const std::string& path, double start, double seconds)
{
    const auto result = RunTool({"sox", path, "-n", "trim", std::to_string(start), std::to_string(seconds), "stat"},
                                {.errorsToOutput = true});
    const std::string label = "Maximum amplitude:";
    const std::size_t at = result.out.find(label);
    return at == std::string::npos ? -1 : std::stod(result.out.substr(at + label.size()));
}

void WriteWave(const std::string& path, const std::vector<float>& stereo, int rate)
{
    std::vector<std::uint8_t> bytes;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto dataBytes = static_cast<std::uint32_t>(stereo.size() * 2);
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    u32(36 + dataBytes);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(2);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * 4));
    u16(4);
    u16(16);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    u32(dataBytes);
    for (float s : stereo)
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767))));
    torvel::testsupport::WriteFileBytes(path, bytes);
}

TEST_F(ClipMovies, ExportMoviesPlayInOtherPlayersWithTheirEnvelopesAndChapters)
{
    if (!ToolOnPath("ffprobe") || !ToolOnPath("sox"))
        GTEST_SKIP() << "ffprobe and sox are needed";
    // A tone clip of 60 frames whose volume falls from 1.0 to 0.5, a blue
    // clip of 30 frames, the music on frames 60 … 90 at half volume, and
    // two chapters.
    auto tone = Cell(Clip(kRKFileClip, 0, 60, ToneClipMovie()), 0);
    tone->markers = Markers({{0, 1.0f}, {60, 0.5f}});
    _RKClip* blueClip = Clip(kRKBlackClip, 0, 30);
    RKMakeColorClip(blueClip);
    blueClip->color = {0, 0, 0xFFFF};
    auto blue = Cell(blueClip, 60);
    _RKAudioClip* music = AudioClip(60, 0, 30, kRKMusicTrack);
    music->volume = 128;
    scope.movie.chapters = {LMMake<TestChapter>(30, "Tone"), LMMake<TestChapter>(60, "Blue")};
    LMRef<KXKSMovie> movie =
        KXKSMovie::createKXKSMovieFromClipCells(LMArray::arrayWithObjects({tone, blue}).get(), true, true, false);
    ASSERT_TRUE(movie);
    ASSERT_EQ(9000, GetMovieDuration(movie->KSMovie()));

    TempFolder folder("torvel-export");
    const std::string path = folder / "export.mov";
    Handle ref = KSNewPathDataRef(path.c_str());
    Movie flat = FlattenMovieData(movie->KSMovie(), flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData,
                                  ref, rAliasType, FourCC("MVPL"), 0, createMovieFileDeleteCurFile);
    ASSERT_NE(nullptr, flat);

    const auto probe = RunTool({"ffprobe", "-v", "error", "-show_streams", "-show_chapters", "-show_format", path});
    ASSERT_EQ(0, probe.status) << probe.err;
    const auto format = Fields(Sections(probe.out, "FORMAT").at(0));
    EXPECT_NEAR(3.003, std::stod(format.at("duration")), 0.002) << "90 frames at 29.97";
    std::map<std::string, int> kinds;
    for (const std::string& stream : Sections(probe.out, "STREAM")) {
        const auto f = Fields(stream);
        ++kinds[f.at("codec_type") + "/" + f.at("codec_name")];
        if (f.at("codec_type") == "video") {
            EXPECT_EQ("720", f.at("width"));
        }
    }
    EXPECT_EQ(1, kinds["video/dvvideo"]) << probe.out;
    EXPECT_EQ(2, kinds["audio/pcm_s16be"]) << "the clip's own sound and the music";
    const auto chapters = Sections(probe.out, "CHAPTER");
    ASSERT_EQ(3u, chapters.size()) << probe.out;
    const struct {
        const char* title;
        double start, end;
    } expected[] = {{"Beginning", 0, 30 / 29.97}, {"Tone", 30 / 29.97, 60 / 29.97}, {"Blue", 60 / 29.97, 90 / 29.97}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto c = Fields(chapters[i]);
        EXPECT_EQ(expected[i].title, c.at("TAG:title"));
        EXPECT_NEAR(expected[i].start, std::stod(c.at("start_time")), 0.001);
        EXPECT_NEAR(expected[i].end, std::stod(c.at("end_time")), 0.001);
    }

    // The sound as the mix plays the file read back: the tone at full
    // volume at first, at 0.75 halfway, the music alone at half volume.
    Movie read = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&read, newMovieActive, nullptr, ref, rAliasType));
    std::vector<float> mix(48000 * 3 * 2);
    ASSERT_EQ(noErr, KSMixMovieSound(read, 0, 48000 * 3, 48000, 2, mix.data()));
    const std::string wave = folder / "mix.wav";
    WriteWave(wave, mix, 48000);
    const struct {
        double start, seconds, level;
    } levels[] = {
        {0.0, 0.1, kChannelAmplitude},               // the tone, envelope at 1.0
        {30 / 29.97, 0.02, kChannelAmplitude * 0.75}, // halfway down to 0.5
        {62 / 29.97, 0.2, kChannelAmplitude * 0.5},   // the music alone, clip volume 0.5
    };
    for (const auto& l : levels) {
        SCOPED_TRACE(testing::Message() << "at " << l.start << " s");
        EXPECT_NEAR(l.level, MaximumAmplitude(wave, l.start, l.seconds), 0.003);
    }
    DisposeMovie(read);
    DisposeMovie(flat);
    DisposeHandle(ref);
}


// Music that outlasts the pictures by 90 frames (the automatic movie's
// tail): the pictures are padded with black up to the sound's last frame
// and no further, with or without chapters, so an exported file has exactly
// the timeline's frames.
TEST_F(ClipMovies, MusicPastThePicturesPadsThemToItsLastFrameExactly)
{
    auto picture = Cell(Clip(kRKFileClip, 0, 30, IndexMovieFile(30)), 0);
    auto second = Cell(Clip(kRKFileClip, 0, 30, IndexMovieFile(30)), 30);
    AudioClip(0, 0, 60 + 90, kRKMusicTrack);
    scope.movie.chapters = {LMMake<TestChapter>(30, "Second")};
    for (const bool chapters : {false, true}) {
        SCOPED_TRACE(chapters);
        LMRef<KXKSMovie> movie = KXKSMovie::createKXKSMovieFromClipCells(
            LMArray::arrayWithObjects({picture, second}).get(), true, chapters, true);
        ASSERT_TRUE(movie);
        EXPECT_EQ(15000, GetTrackDuration(movie->firstVideoTrack()));
        EXPECT_EQ(15000, GetMovieDuration(movie->KSMovie()));
    }
}

} // namespace
