// Movies made here, written as movie files, read by ffprobe and ffmpeg and
// by our own reader; reference movies; damaged files.
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/flint/FLMemory.h"

#include "platform/media/tests/HandleOwner.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds movies through the storage and flatten calls, then checks the written files twice: with
// ffprobe or ffmpeg run through the shell, and by opening them again and comparing tracks, edits
// and sample bytes. The tests share one folder per process and the bytes of one DV file, both
// prepared once before the first test. Frame n of that file starts at byte n * 120000 and lasts
// 100 units at time scale 2997, and the expected numbers for DV tracks follow from this. Where a
// storage is used, samples are added and inserted into tracks first, then the resource is written,
// and the storage is closed before a tool reads the file.
std::string RunCommand(const std::string& command)
{
    std::string out;
    // The deleter is pclose, so the child is waited for on every return. A unique_ptr does not
    // call its deleter on null, so a failed popen goes straight to the empty result.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe)
        return out;
    std::array<char, 4096> buffer{};
    // fgets takes at most 4095 characters at a time. A longer line arrives in pieces that the
    // appends join again, and newlines are kept, which is why expected strings below end in a
    // newline.
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    return out;
}

class MovieFileTest : public ::testing::Test {
protected:
    // gtest calls this once per process before the first test of the suite, so the folder and the
    // DV bytes are static and later tests use what is set up here.
    static void SetUpTestSuite()
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        sFolder = fs::temp_directory_path() / ("torvel-movie-" + std::to_string(getpid()));
        fs::create_directories(sFolder);
        // One second of 525/60 DV made by ffmpeg, once per build tree: made
        // under a name of its own and renamed, for processes side by side.
        fs::create_directories(TORVEL_MEDIA_FIXTURES);
        const std::string shared = (fs::path(TORVEL_MEDIA_FIXTURES) / "source.dv").string();
        // The existence check alone decides whether ffmpeg runs. The file gets its final name only
        // after ffmpeg has ended, so a process that sees the name does not read a file still being
        // written.
        if (!fs::exists(shared)) {
            const std::string partial = shared + ".part-" + std::to_string(getpid()) + ".dv";
            // 720x480 in 4:1:1 at 30000/1001 frames a second is the 525/60 DV format, whose frames
            // all have the same size of 120000 bytes. The frame arithmetic in this suite rests on
            // that.
            RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 1 -pix_fmt yuv411p "
                       "-c:v dvvideo -f dv " + partial);
            // Both names are in the same folder, so the rename replaces the target in one step. If
            // two processes get here together, the later rename simply puts an equivalent file in
            // place.
            fs::rename(partial, shared);
        }
        // The reference track refers to a copy beside the movies.
        const std::string dv = (sFolder / "source.dv").string();
        fs::copy_file(shared, dv, fs::copy_options::overwrite_existing);
        std::ifstream in(dv, std::ios::binary);
        // The whole file is kept in memory as the reference for every later memcmp of sample
        // bytes.
        sDV.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Removes only this process's folder; the shared fixture is outside it and serves the next
    // run.
    static void TearDownTestSuite() { fs::remove_all(sFolder); }

    // Returns a new handle that the caller has to dispose of, which the tests do by wrapping it in
    // a HandleOwner. The remaining fields stay zero from NewHandleClear.
    static Handle ImageDesc()
    {
        Handle h = NewHandleClear(sizeof(ImageDescription));
        auto* d = reinterpret_cast<ImageDescription*>(*h);
        d->idSize = sizeof(ImageDescription);
        d->cType = FourCC("dvc ");
        d->width = 720;
        d->height = 480;
        // Resolution is 16.16 fixed point: 0x0048 in the upper half is 72 pixels per inch.
        d->hRes = 0x00480000;
        d->vRes = 0x00480000;
        d->frameCount = 1;
        d->depth = 24;
        // An ID of -1 says that the description carries no colour table of its own.
        d->clutID = -1;
        return h;
    }
    // Describes the layout that BuildMovie writes: two channels of 16 bits, high byte first, so
    // one sample of both channels takes 4 bytes. The caller owns the handle.
    static Handle SoundDesc()
    {
        Handle h = NewHandleClear(sizeof(SoundDescription));
        auto* d = reinterpret_cast<SoundDescription*>(*h);
        d->descSize = sizeof(SoundDescription);
        d->dataFormat = FourCC("twos");
        d->numChannels = 2;
        d->sampleSize = 16;
        // The rate is unsigned 16.16 fixed point. 48000 << 16 is 3145728000, more than a signed
        // 32-bit integer holds, so the literal has to be unsigned.
        d->sampleRate = 48000u << 16;
        return h;
    }

    // DV frames and 48 kHz sound; the video track plays frames 0-19 then
    // 5-14 (two edits); a third track refers to the DV file's own frames.
    Movie BuildMovie(Movie movie)
    {
        // 2997 units a second with 100 units a frame gives 29.97 frames a second without
        // fractions. Edit positions in the tracks are counted in this scale.
        SetMovieTimeScale(movie, 2997);
        const std::size_t frames = sDV.size() / 120000;
        // The reference track below needs 25 whole frames in the file and the video track 20.
        EXPECT_GE(frames, 29u);
        Track video = NewMovieTrack(movie, KSIntToFixed(720), KSIntToFixed(480), 0);
        // No data reference is given, so the samples belong to the movie itself and not to another
        // file. The reference track below differs in exactly this.
        Media vmedia = NewTrackMedia(video, VideoMediaType, 2997, nullptr, 0);
        HandleOwner idesc(ImageDesc());
        BeginMediaEdits(vmedia);
        for (std::size_t f = 0; f < 20; ++f) {
            HandleOwner frame(NewHandle(120000));
            std::memcpy(*frame.h, sDV.data() + f * 120000, 120000);
            // Each call adds one sample of 100 units, so after the loop the media is 2000 units
            // long and frame f starts at f * 100.
            EXPECT_EQ(noErr, AddMediaSample(vmedia, frame.h, 0, 120000, 100,
                                            reinterpret_cast<SampleDescriptionHandle>(idesc.h), 1, 0, nullptr));
        }
        EndMediaEdits(vmedia);
        // Samples in a media do not play until an edit puts them in the track. This one maps media
        // time 0 to 2000, frames 0 to 19, to the start of the track.
        EXPECT_EQ(noErr, InsertMediaIntoTrack(video, 0, 0, 2000, kFixed1));
        // A track start of -1 appends. Media time 500 to 1500 is frames 5 to 14, which land at
        // track time 2000 to 3000, so the track plays 30 frames from 20 stored ones.
        EXPECT_EQ(noErr, InsertMediaIntoTrack(video, -1, 500, 1000, kFixed1));

        Track sound = NewMovieTrack(movie, 0, 0, 0x100);
        Media smedia = NewTrackMedia(sound, SoundMediaType, 48000, nullptr, 0);
        HandleOwner sdesc(SoundDesc());
        const int samples = 48000; // one second of a 440 Hz tone
        // 48000 samples of 4 bytes make 192000 bytes, added below as one block.
        HandleOwner pcm(NewHandle(samples * 4));
        auto* bytes = reinterpret_cast<std::uint8_t*>(*pcm.h);
        for (int i = 0; i < samples; ++i) {
            const auto v = static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 48000));
            for (int c = 0; c < 2; ++c) {
                // The high byte goes first, as the "twos" format wants it: a value of 300, 0x012C,
                // is stored as 01 2C. Both channels get the same value.
                bytes[i * 4 + c * 2] = static_cast<std::uint8_t>(v >> 8);
                bytes[i * 4 + c * 2 + 1] = static_cast<std::uint8_t>(v);
            }
        }
        BeginMediaEdits(smedia);
        // One call adds all 48000 samples with a duration of 1 each, so media time counts samples
        // and the media lasts one second at its scale of 48000.
        EXPECT_EQ(noErr, AddMediaSample(smedia, pcm.h, 0, samples * 4, 1,
                                        reinterpret_cast<SampleDescriptionHandle>(sdesc.h), samples, 0, nullptr));
        EndMediaEdits(smedia);
        EXPECT_EQ(noErr, InsertMediaIntoTrack(sound, 0, 0, samples, kFixed1));

        const std::string dvPath = (sFolder / "source.dv").string();
        HandleOwner dvRef(KSNewPathDataRef(dvPath.c_str()));
        Track reference = NewMovieTrack(movie, KSIntToFixed(720), KSIntToFixed(480), 0);
        // With a data reference the media's samples are found in the DV file, and only offsets and
        // sizes are recorded in the movie.
        Media rmedia = NewTrackMedia(reference, VideoMediaType, 2997, dvRef.h, rAliasType);
        // The offset is a position in the DV file: frame 24 starts at byte 2880000 and ends at
        // 3000000. The video track's sample description serves here too, since the frames are the
        // same.
        for (std::size_t f = 0; f < 25; ++f)
            EXPECT_EQ(noErr, AddMediaSampleReference(rmedia, static_cast<long>(f * 120000), 120000, 100,
                                                     reinterpret_cast<SampleDescriptionHandle>(idesc.h), 1, 0,
                                                     nullptr));
        EXPECT_EQ(noErr, InsertMediaIntoTrack(reference, 0, 0, 2500, kFixed1));
        // One disabled track among enabled ones lets the read-back test see that the enabled state
        // is kept per track.
        SetTrackEnabled(reference, false);
        HandleOwner wide(NewHandle(4));
        std::memcpy(*wide.h, "\0\0\0\1", 4);
        // Four bytes of user data that the storage test counts again after reading the movie back.
        AddUserData(GetMovieUserData(movie), wide.h, FourCC("wide"));
        // The movie passed in is returned, so a test can write BuildMovie(NewMovie(0)) and still
        // owns the result.
        return movie;
    }

    // DV frames from..to-1 of the fixture added as samples, then the edits ended.
    static void AddDVFrames(Media media, Handle description, int from, int to)
    {
        // The upper bound is excluded: from 5 to 8 adds frames 5, 6 and 7. New samples follow
        // those already in the media, so media time stays frame * 100 when calls continue where
        // the last one stopped.
        for (int f = from; f < to; ++f) {
            HandleOwner frame(NewHandle(120000));
            std::memcpy(*frame.h, sDV.data() + f * 120000, 120000);
            // A failed ASSERT returns from this helper only, and the calling test goes on. ASSERT
            // also needs a function that returns void.
            ASSERT_EQ(noErr, AddMediaSample(media, frame.h, 0, 120000, 100,
                                            reinterpret_cast<SampleDescriptionHandle>(description), 1, 0, nullptr));
        }
        EndMediaEdits(media);
    }

    // Prints the bare values, one line for each stream or section. -count_frames decodes the
    // streams, so a count covers frames that could be read and not just table entries, and
    // -enable_drefs lets ffprobe follow references to other files. The path goes into a shell
    // command as it is, so one with spaces has to arrive quoted.
    static std::string Probe(const std::string& path, const std::string& entries)
    {
        return RunCommand("ffprobe -v error -enable_drefs 1 -count_frames -show_entries " + entries +
                   " -of csv=p=0 " + path);
    }

    static inline fs::path sFolder;
    static inline std::vector<char> sDV;
};

// Writes the built movie into a storage and keeps the original open, so the file can be judged by
// the tools and then compared track by track with the movie in memory.
TEST_F(MovieFileTest, StorageMovieIsReadByFFprobeAndDecodesEveryFrame)
{
    const std::string path = (sFolder / "storage.mov").string();
    HandleOwner ref(KSNewPathDataRef(path.c_str()));
    DataHandler handler = nullptr;
    Movie movie = nullptr;
    // Creates the file and gives back both an empty movie and the handler. The handler is needed
    // again to write the resource and to close the file.
    ASSERT_EQ(noErr, CreateMovieStorage(ref.h, rAliasType, FourCC("TVOD"), 0, 0, &handler, &movie));
    BuildMovie(movie);
    EXPECT_EQ(3000, GetMovieDuration(movie)) << "20 + 10 frames of 100 units";
    ASSERT_EQ(noErr, AddMovieToStorage(movie, handler));
    CloseMovieStorage(handler);

    const std::string streams = Probe(path, "stream=codec_name,nb_read_frames");
    // ffprobe applies the edits, so it reads 30 frames from the video track although only 20 are
    // stored.
    EXPECT_NE(std::string::npos, streams.find("dvvideo,30")) << streams;
    EXPECT_NE(std::string::npos, streams.find("pcm_s16be")) << streams;
    EXPECT_NE(std::string::npos, streams.find("dvvideo,25")) << streams;
    // Durations in seconds: the movie 30 frames at 29.97; the streams their
    // media: 20 frames of video, one second of sound, 25 referenced frames.
    const std::string durations = Probe(path, "stream=duration:format=duration");
    // At 2997 units a second, 2000 units are 0.667334 s, 2500 are 0.834168 s and 3000 are 1.001001
    // s. The streams come first in track order, and the movie's own duration comes last.
    EXPECT_EQ("0.667334\n1.000000\n0.834168\n1.001001\n", durations);
    // framemd5 prints one line per decoded frame below header lines that start with #. Counting
    // the other lines gives the number of frames.
    const std::string decoded = RunCommand("ffmpeg -v error -enable_drefs 1 -i " + path + " -map 0:0 -f framemd5 - | grep -vc '^#'");
    EXPECT_EQ(30, std::atoi(decoded.c_str())) << decoded;

    // Read back: same tracks, edits, samples and user data.
    Movie back = nullptr;
    // Opened by data reference and not through the handler, which is closed by now, so what is
    // compared comes from the file.
    ASSERT_EQ(noErr, NewMovieFromDataRef(&back, 0, nullptr, ref.h, rAliasType));
    ASSERT_EQ(GetMovieTrackCount(movie), GetMovieTrackCount(back));
    EXPECT_EQ(GetMovieTimeScale(movie), GetMovieTimeScale(back));
    EXPECT_EQ(GetMovieDuration(movie), GetMovieDuration(back));
    // Tracks and edits are both counted from 1, so the loops run up to and including the count.
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
        SCOPED_TRACE(i);
        Track a = GetMovieIndTrack(movie, i), b = GetMovieIndTrack(back, i);
        EXPECT_EQ(GetTrackEnabled(a), GetTrackEnabled(b));
        // The edit counts have to agree before the loop, since it asks both tracks for the same
        // edit numbers.
        ASSERT_EQ(GetTrackEditCount(a), GetTrackEditCount(b));
        for (long e = 1; e <= GetTrackEditCount(a); ++e) {
            TimeValue da, ma, db, mb;
            Fixed ra, rb;
            GetTrackEdit(a, e, &da, &ma, &ra);
            GetTrackEdit(b, e, &db, &mb, &rb);
            EXPECT_EQ(da, db);
            EXPECT_EQ(ma, mb);
            EXPECT_EQ(ra, rb);
        }
        EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(a)), GetMediaSampleCount(GetTrackMedia(b)));
        EXPECT_EQ(GetMediaDuration(GetTrackMedia(a)), GetMediaDuration(GetTrackMedia(b)));
    }
    EXPECT_EQ(1, CountUserDataType(GetMovieUserData(back), FourCC("wide")));
    // The reference track plays the DV file's own frame 24.
    HandleOwner sample(NewHandle(0));
    long size = 0;
    // Track 3 is the reference track. Media time 2400 is frame 24 at 100 units a frame, the last
    // one it refers to. The handle starts empty and receives the sample, with its length in size.
    ASSERT_EQ(noErr, GetMediaSample(GetTrackMedia(GetMovieIndTrack(back, 3)), sample.h, 0, &size, 2400, nullptr,
                                    nullptr, nullptr, nullptr, 1, nullptr, nullptr));
    ASSERT_EQ(120000, size);
    EXPECT_EQ(0, std::memcmp(*sample.h, sDV.data() + 24 * 120000, 120000));
    DisposeMovie(back);
    DisposeMovie(movie);
}

// Flattening has to copy the referenced DV frames into the new file, which is why the last probe
// leaves out -enable_drefs and still expects the 25 frames of the reference track.
TEST_F(MovieFileTest, FlattenedMovieIsSelfContainedWithTheResourceFirst)
{
    // This movie is made without a storage, so flattening has to write the samples that were added
    // to it as well as the referenced ones.
    Movie movie = BuildMovie(NewMovie(0));
    const std::string path = (sFolder / "flat.mov").string();
    HandleOwner ref(KSNewPathDataRef(path.c_str()));
    Movie flat = FlattenMovieData(movie, flattenForceMovieResourceBeforeMovieData, ref.h, rAliasType, 0, 0, 0);
    ASSERT_NE(nullptr, flat) << GetMoviesError();
    std::ifstream in(path, std::ios::binary);
    char head[32];
    in.read(head, sizeof head);
    // An atom starts with a 4-byte size followed by its type, so finding the type at byte 24 puts
    // the start of the resource at byte 20, ahead of the media data.
    EXPECT_EQ(0, std::memcmp(head + 24, "moov", 4));
    const std::string streams = Probe(path, "stream=codec_name,nb_read_frames");
    EXPECT_NE(std::string::npos, streams.find("dvvideo,30")) << streams;
    EXPECT_NE(std::string::npos, streams.find("dvvideo,25")) << streams;
    // Without drefs ffprobe still finds every stream: the data is inside.
    const std::string noRefs = RunCommand("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + path);
    EXPECT_NE(std::string::npos, noRefs.find("25")) << noRefs;
    DisposeMovie(flat);
    DisposeMovie(movie);
}

TEST_F(MovieFileTest, ProgressCancelStopsFlatteningAndLeavesNoFile)
{
    Movie movie = BuildMovie(NewMovie(0));
    // Only the percent message is answered with an error, so flattening is let through its opening
    // message and is stopped while under way.
    SetMovieProgressProc(movie, [](Movie, short message, short, Fixed, long) -> OSErr {
        return message == movieProgressUpdatePercent ? userCanceledErr : noErr;
    }, 0);
    const std::string path = (sFolder / "cancelled.mov").string();
    HandleOwner ref(KSNewPathDataRef(path.c_str()));
    // The result is just null on failure. The reason is read from GetMoviesError, which has to
    // hand back the very error that the progress procedure returned.
    EXPECT_EQ(nullptr, FlattenMovieData(movie, 0, ref.h, rAliasType, 0, 0, 0));
    EXPECT_EQ(userCanceledErr, GetMoviesError());
    EXPECT_FALSE(fs::exists(path));
    DisposeMovie(movie);
}

// Covers two ways to update: samples added through the storage that is still open, and samples
// added to a movie read back, whose storage is opened only for the update.
TEST_F(MovieFileTest, UpdatedStorageKeepsEveryAtomWhole)
{
    const std::string path = (sFolder / "updated.mov").string();
    HandleOwner ref(KSNewPathDataRef(path.c_str()));
    DataHandler handler = nullptr;
    Movie movie = nullptr;
    ASSERT_EQ(noErr, CreateMovieStorage(ref.h, rAliasType, 0, 0, 0, &handler, &movie));
    SetMovieTimeScale(movie, 2997);
    Track video = NewMovieTrack(movie, KSIntToFixed(720), KSIntToFixed(480), 0);
    Media media = NewTrackMedia(video, VideoMediaType, 2997, nullptr, 0);
    HandleOwner desc(ImageDesc());
    auto addFrames = [&](int from, int to) { AddDVFrames(media, desc.h, from, to); };
    addFrames(0, 5);
    // Media time 0 to 500 is the five frames just added. Samples added later need an edit of their
    // own before they play.
    ASSERT_EQ(noErr, InsertMediaIntoTrack(video, -1, 0, 500, kFixed1));
    ASSERT_EQ(noErr, AddMovieToStorage(movie, handler));
    // Samples added after the resource was written, then the resource updated.
    addFrames(5, 8);
    // Appends media time 500 to 800, the three new frames, to the 500 units already in the track.
    ASSERT_EQ(noErr, InsertMediaIntoTrack(video, -1, 500, 300, kFixed1));
    ASSERT_EQ(noErr, UpdateMovieInStorage(movie, handler));
    CloseMovieStorage(handler);
    // All 8 frames must decode: the five written before the first resource and the three that
    // follow it in the file.
    EXPECT_EQ("8\n", Probe(path, "stream=nb_read_frames"));

    // A movie read back gets a track of samples kept in memory, and the
    // storage opened again is updated in place.
    Movie back = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&back, 0, nullptr, ref.h, rAliasType));
    // Taken before any sample is added, to show that adding samples and inserting them leaves the
    // file alone.
    const auto sizeBefore = fs::file_size(path);
    Track sound = NewMovieTrack(back, 0, 0, 0x100);
    Media smedia = NewTrackMedia(sound, SoundMediaType, 48000, nullptr, 0);
    HandleOwner sdesc(SoundDesc());
    // 4800 samples of zeros, which is silence, last a tenth of a second at 48000 a second.
    HandleOwner pcm(NewHandleClear(4800 * 4));
    ASSERT_EQ(noErr, AddMediaSample(smedia, pcm.h, 0, 4800 * 4, 1, reinterpret_cast<SampleDescriptionHandle>(sdesc.h),
                                    4800, 0, nullptr));
    ASSERT_EQ(noErr, InsertMediaIntoTrack(sound, 0, 0, 4800, kFixed1));
    EXPECT_EQ(sizeBefore, fs::file_size(path)) << "nothing written before the update";
    // The handler variable is used again. The earlier storage is closed, so this is a new opening
    // of the same file.
    ASSERT_EQ(noErr, OpenMovieStorage(ref.h, rAliasType, 0, &handler));
    ASSERT_EQ(noErr, UpdateMovieInStorage(back, handler));
    CloseMovieStorage(handler);
    const std::string streams = Probe(path, "stream=codec_name,nb_read_frames");
    EXPECT_NE(std::string::npos, streams.find("dvvideo,8")) << streams;
    EXPECT_NE(std::string::npos, streams.find("pcm_s16be")) << streams;
    // 4800 / 48000 is 0.1 s, the duration of the new sound stream.
    EXPECT_NE(std::string::npos, Probe(path, "stream=duration").find("0.100000"));
    Movie again = nullptr;
    // Reads the file once more with our own reader, which must find the video track and the added
    // sound track.
    ASSERT_EQ(noErr, NewMovieFromDataRef(&again, 0, nullptr, ref.h, rAliasType));
    EXPECT_EQ(2, GetMovieTrackCount(again));
    DisposeMovie(again);
    DisposeMovie(back);
    DisposeMovie(movie);
}

TEST_F(MovieFileTest, RawDVOpensThroughFFmpeg)
{
    const std::string dv = (sFolder / "source.dv").string();
    HandleOwner ref(KSNewPathDataRef(dv.c_str()));
    Movie movie = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref.h, rAliasType));
    ASSERT_EQ(1, GetMovieTrackCount(movie));
    // The import must give one sample per 120000-byte frame.
    EXPECT_EQ(static_cast<long>(sDV.size() / 120000), GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(movie, 1))));
    DisposeMovie(movie);

    // A DV file cut inside its first frame is no movie.
    const std::string cut = (sFolder / "cut.dv").string();
    // The stream is a temporary that ends with this statement, so the 1000 bytes are flushed and
    // the file is closed before it is opened as a movie.
    std::ofstream(cut, std::ios::binary).write(sDV.data(), 1000);
    HandleOwner cutRef(KSNewPathDataRef(cut.c_str()));
    Movie none = nullptr;
    EXPECT_NE(noErr, NewMovieFromDataRef(&none, 0, nullptr, cutRef.h, rAliasType));
    EXPECT_EQ(nullptr, none);
}

// Damage is tried on the bytes in memory, so no damaged file is written. A cut must give an error,
// while flipped bytes may give either an error or a movie.
TEST_F(MovieFileTest, TruncatedAndCorruptFilesGiveErrors)
{
    Movie movie = BuildMovie(NewMovie(0));
    const std::string path = (sFolder / "whole.mov").string();
    HandleOwner ref(KSNewPathDataRef(path.c_str()));
    Movie flat = FlattenMovieData(movie, 0, ref.h, rAliasType, 0, 0, 0);
    ASSERT_NE(nullptr, flat);
    // The movies are only needed to make the file. From here on the test works with the file's
    // bytes alone.
    DisposeMovie(flat);
    DisposeMovie(movie);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    // Cut inside the resource, and flip bytes all over it.
    for (std::size_t cut : {std::size_t{8}, std::size_t{30}, std::size_t{200}, std::size_t{900}}) {
        SCOPED_TRACE(cut);
        Movie m = nullptr;
        // The length passed is the cut, so the reader sees a block that ends there even though the
        // vector goes on.
        EXPECT_NE(noErr, KSNewMovieFromMemory(bytes.data(), cut, path.c_str(), &m));
    }
    // A fixed seed makes the same damage on each run with the same C library, so a failing round
    // can be repeated.
    std::srand(7);
    for (int round = 0; round < 200; ++round) {
        // Each round starts from a fresh copy, so damage does not add up over the 200 rounds.
        std::vector<std::uint8_t> damaged(bytes.begin(), bytes.begin() + 2000);
        for (int k = 0; k < 4; ++k)
            damaged[20 + std::rand() % 1980] = static_cast<std::uint8_t>(std::rand());
        Movie m = nullptr;
        // Both results are accepted; the point is that the reader returns at all. A movie that was
        // opened still has to be disposed of.
        if (KSNewMovieFromMemory(damaged.data(), damaged.size(), path.c_str(), &m) == noErr)
            DisposeMovie(m);
    }
    const std::string missing = (sFolder / "missing.mov").string();
    HandleOwner missingRef(KSNewPathDataRef(missing.c_str()));
    Movie m = nullptr;
    // A file that does not exist has its own error, unlike the damaged ones above, where any error
    // will do.
    EXPECT_EQ(fnfErr, NewMovieFromDataRef(&m, 0, nullptr, missingRef.h, rAliasType));
}

// A capture writer appends samples and updates the resource again and
// again; once the file passes 4 GiB the old resource must still become an
// mdat that holds everything after it. The 4 GiB are a hole in a sparse file.
TEST_F(MovieFileTest, UpdatesPastFourGibibytesKeepEverySample)
{
    const std::string path = (sFolder / "huge.mov").string();
    HandleOwner ref(KSNewPathDataRef(path.c_str()));
    DataHandler handler = nullptr;
    Movie movie = nullptr;
    ASSERT_EQ(noErr, CreateMovieStorage(ref.h, rAliasType, 0, 0, 0, &handler, &movie));
    SetMovieTimeScale(movie, 2997);
    Track video = NewMovieTrack(movie, KSIntToFixed(720), KSIntToFixed(480), 0);
    Media media = NewTrackMedia(video, VideoMediaType, 2997, nullptr, 0);
    HandleOwner desc(ImageDesc());
    auto addFrames = [&](int from, int to) { AddDVFrames(media, desc.h, from, to); };
    // Frames 0 to 3 and the first resource end up below the hole.
    addFrames(0, 4);
    ASSERT_EQ(noErr, InsertMediaIntoTrack(video, -1, 0, 400, kFixed1));
    ASSERT_EQ(noErr, AddMovieToStorage(movie, handler));
    // What the camcorder wrote meanwhile: more than 4 GiB, then three frames.
    const auto grown = fs::file_size(path) + (std::uintmax_t{1} << 32) + 4096;
    // Growing a file this way fills it with zeros as far as readers can tell, and a file system
    // with sparse files stores no blocks for them.
    fs::resize_file(path, grown);
    // Frames 4 to 6 are added after the growth. Their media time still continues at 400, since the
    // hole is in the file and not in the media.
    addFrames(4, 7);
    ASSERT_EQ(noErr, InsertMediaIntoTrack(video, -1, 400, 300, kFixed1));
    ASSERT_EQ(noErr, UpdateMovieInStorage(movie, handler));
    CloseMovieStorage(handler);
    DisposeMovie(movie);

    // Four frames from before the hole and three from after it must all decode.
    EXPECT_EQ("7\n", Probe(path, "stream=nb_read_frames"));
    Movie back = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&back, 0, nullptr, ref.h, rAliasType));
    HandleOwner sample(NewHandle(0));
    long size = 0;
    // Media time 600 is frame 6, the last one added, so its offset has to be right beyond the
    // 32-bit range.
    ASSERT_EQ(noErr, GetMediaSample(GetTrackMedia(GetMovieIndTrack(back, 1)), sample.h, 0, &size, 600, nullptr,
                                    nullptr, nullptr, nullptr, 1, nullptr, nullptr));
    ASSERT_EQ(120000, size);
    EXPECT_EQ(0, std::memcmp(*sample.h, sDV.data() + 6 * 120000, 120000));
    DisposeMovie(back);
    // The file goes now and does not wait for the suite's teardown, as its apparent size is over 4
    // GiB.
    fs::remove(path);
}

// A self-contained movie opened through a relative path and updated stays
// self-contained: ffprobe reads its track without following references, and
// a copy moved elsewhere plays its own bytes.
TEST_F(MovieFileTest, SelfContainedMovieUpdatedThroughARelativePathStaysSelfContained)
{
    Movie source = BuildMovie(NewMovie(0));
    const fs::path flatPath = sFolder / "self.mov";
    HandleOwner flatRef(KSNewPathDataRef(flatPath.c_str()));
    Movie flat = FlattenMovieData(source, 0, flatRef.h, rAliasType, 0, 0, 0);
    ASSERT_NE(nullptr, flat) << GetMoviesError();
    DisposeMovie(flat);
    DisposeMovie(source);

    // The path is worked out from the current folder, so the test does not depend on where it is
    // started.
    const std::string relative = fs::relative(flatPath, fs::current_path()).string();
    // An absolute path here would not exercise the relative case, so the test stops.
    ASSERT_NE('/', relative[0]);
    HandleOwner ref(KSNewPathDataRef(relative.c_str()));
    Movie movie = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref.h, rAliasType));
    DataHandler handler = nullptr;
    ASSERT_EQ(noErr, OpenMovieStorage(ref.h, rAliasType, 0, &handler));
    // The poster time is the only change, so the update writes a new resource without any new
    // samples.
    SetMoviePosterTime(movie, 100);
    ASSERT_EQ(noErr, UpdateMovieInStorage(movie, handler));
    CloseMovieStorage(handler);
    DisposeMovie(movie);

    const std::string noRefs = RunCommand("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                                          flatPath.string());
    // One line per track in order: 30 video frames through the edits, the sound, and the 25 frames
    // that were references before flattening. The sound's count is of decoded audio blocks, not of
    // samples.
    EXPECT_EQ("30\n47\n25\n", noRefs);
    const fs::path moved = sFolder / "elsewhere" / "renamed.mov";
    fs::create_directories(moved.parent_path());
    // The file is renamed and not copied, so nothing is left at the old path. A reference to that
    // path would now find no file.
    fs::rename(flatPath, moved);
    HandleOwner movedRef(KSNewPathDataRef(moved.c_str()));
    Movie copy = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&copy, 0, nullptr, movedRef.h, rAliasType));
    HandleOwner sample(NewHandle(0));
    long size = 0;
    // The time is in the media and not in the track: 1900 is stored frame 19, the last of the 20,
    // wherever the edits play it.
    ASSERT_EQ(noErr, GetMediaSample(GetTrackMedia(GetMovieIndTrack(copy, 1)), sample.h, 0, &size, 1900, nullptr,
                                    nullptr, nullptr, nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(0, std::memcmp(*sample.h, sDV.data() + 19 * 120000, 120000));
    DisposeMovie(copy);
}

} // namespace

namespace {

// A shared movie in a project's sub-folder refers to media in another
// sub-folder; the whole project is moved: the references lead from the
// movie up to the folder both share and down to the media, so our reader
// and ffprobe both play the moved project's own media.
TEST_F(MovieFileTest, AReferenceMovieMovedWithItsMediaPlaysThem)
{
    const fs::path project = sFolder / "project";
    fs::create_directories(project / "Media" / "Clips");
    fs::create_directories(project / "Shared Movies" / "Disc");
    // The project gets its own copy under another name, so the movie's references cannot be met by
    // source.dv in the suite's folder.
    fs::copy_file(sFolder / "source.dv", project / "Media" / "Clips" / "clip.dv");
    const fs::path moviePath = project / "Shared Movies" / "Disc" / "ref.mov";
    {
        // The inner block disposes of the references and descriptions used for writing before the
        // project moves. Below it, everything starts from the moved path.
        HandleOwner ref(KSNewPathDataRef(moviePath.c_str()));
        DataHandler handler = nullptr;
        Movie movie = nullptr;
        ASSERT_EQ(noErr, CreateMovieStorage(ref.h, rAliasType, FourCC("TVOD"), 0, 0, &handler, &movie));
        SetMovieTimeScale(movie, 2997);
        const std::string dvPath = (project / "Media" / "Clips" / "clip.dv").string();
        HandleOwner dvRef(KSNewPathDataRef(dvPath.c_str()));
        HandleOwner idesc(ImageDesc());
        Track track = NewMovieTrack(movie, KSIntToFixed(720), KSIntToFixed(480), 0);
        Media media = NewTrackMedia(track, VideoMediaType, 2997, dvRef.h, rAliasType);
        for (long f = 0; f < 25; ++f)
            ASSERT_EQ(noErr, AddMediaSampleReference(media, f * 120000, 120000, 100,
                                                     reinterpret_cast<SampleDescriptionHandle>(idesc.h), 1, 0,
                                                     nullptr));
        // One edit over 25 frames of 100 units, so the track plays each referenced frame once.
        ASSERT_EQ(noErr, InsertMediaIntoTrack(track, 0, 0, 2500, kFixed1));
        ASSERT_EQ(noErr, AddMovieToStorage(movie, handler));
        CloseMovieStorage(handler);
        DisposeMovie(movie);
    }
    const fs::path moved = sFolder / "moved project";
    // Moves the whole tree, so the absolute path used for writing no longer exists. From the
    // movie's folder the media is still two levels up and then down through Media and Clips.
    fs::rename(project, moved);
    const fs::path movedMovie = moved / "Shared Movies" / "Disc" / "ref.mov";
    HandleOwner ref(KSNewPathDataRef(movedMovie.c_str()));
    Movie back = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&back, 0, nullptr, ref.h, rAliasType));
    HandleOwner sample(NewHandle(0));
    long size = 0;
    // Media time 2400 is frame 24, the last reference, at byte 2880000 of the moved clip.
    ASSERT_EQ(noErr, GetMediaSample(GetTrackMedia(GetMovieIndTrack(back, 1)), sample.h, 0, &size, 2400, nullptr,
                                    nullptr, nullptr, nullptr, 1, nullptr, nullptr));
    ASSERT_EQ(120000, size);
    EXPECT_EQ(0, std::memcmp(*sample.h, sDV.data() + 24 * 120000, 120000));
    DisposeMovie(back);
    // The moved path contains spaces and Probe hands it to the shell, hence the single quotes.
    EXPECT_EQ("dvvideo,25\n", Probe("'" + movedMovie.string() + "'", "stream=codec_name,nb_read_frames"));
    fs::remove_all(moved);
}

} // namespace
