// Writing movies to files: the export types as ffprobe reads them, the size
// estimates, improper types, the web rewrite with its movie resource first,
// cancel, reference movies with their load hints and sound-only AIFF files.
#include "media/KXKSMovie.h"
#include "media/KXMovieExport.h"
#include "media/KXMovieHelpers.h"
#include "core/RKCoreState.h"
#include "media/tests/TimelineFixture.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieStorage.h"
#include "testsupport/ProbeReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>

namespace {

using namespace timelinetest;
using torvel::testsupport::Lines;
using torvel::testsupport::ProbeFields;
using torvel::testsupport::ProbeRational;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

// Two seconds of 320 x 240 pictures at 29.97 frames a second with a stereo
// tone, made once for the suite.
class MovieWriting : public ::testing::Test {
protected:
    // Runs once before the suite's first test; the tests share the folder and the source file, so
    // a test must not change source.mov. The pictures are motion JPEG and the sound is 16-bit PCM
    // at 48 kHz, the rate the sound tests expect back.
    static void SetUpTestSuite()
    {
        sFolder = new TempFolder("torvel-writing");
        auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001",
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "mjpeg",
                             "-c:a", "pcm_s16be", "-ac", "2", *sFolder / "source.mov"});
        ASSERT_EQ(0, made.status) << made.err;
    }
    static void TearDownTestSuite()
    {
        delete sFolder;
        sFolder = nullptr;
    }
    // Opens the shared file anew for each test, so time scales, times and ownership changed by one
    // test do not reach the next. At 2997 units a second a frame of 29.97 a second lasts 100
    // units, which matches the format double's units per frame.
    void SetUp() override
    {
        Handle ref = KSNewPathDataRef((*sFolder / "source.mov").c_str());
        ASSERT_EQ(noErr, NewMovieFromDataRef(&mMovie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        SetMovieTimeScale(mMovie, 2997);
    }
    void TearDown() override
    {
        // The movie is null here when opening it failed or when a test handed it to a movie
        // object, which then disposes of it; disposing of it here as well would free it twice.
        if (mMovie)
            DisposeMovie(mMovie);
    }
    static std::string Path(const std::string& name) { return *sFolder / name; }

    static TempFolder* sFolder;
    // As a member, the scope is built before SetUp and destroyed after TearDown, so the doubles
    // are still installed while the movie is opened and disposed of.
    Scope mScope{1};
    Movie mMovie = nullptr;
};
TempFolder* MovieWriting::sFolder = nullptr;

// The first video stream's codec, rate, frame count and the spacing of its
// key frames (the largest gap between two), as ffprobe reads them.
struct VideoReport {
    std::string codec;
    double rate = 0;
    int frames = 0;
    // Stays 0 with fewer than two key frames and is 1 when each frame is one, so the two cases can
    // be told apart.
    int keySpacing = 0;
};

// Has ffprobe print one line for the stream and one for each packet, and tells them apart by their
// prefix, so the order of the two sections does not matter. Packets are counted as frames. A file
// that can't be read gives an empty codec and zeros, which then fail the caller's checks.
VideoReport ReportVideo(const std::string& path)
{
    VideoReport report;
    auto out = RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,r_frame_rate:packet=flags", "-of", "compact", path});
    int last = -1;
    for (const auto& line : Lines(out.out)) {
        auto f = ProbeFields(line);
        if (line.rfind("stream|", 0) == 0) {
            report.codec = f["codec_name"];
            report.rate = ProbeRational(f["r_frame_rate"]);
        } else if (line.rfind("packet|", 0) == 0) {
            // Here the frame count is still the zero-based number of this packet, as it is raised
            // only afterwards. Key frames at packets 0, 10 and 20 give gaps of 10 and 10, so a
            // spacing of 10. The stretch after the last key frame is not measured.
            if (f["flags"].find('K') != std::string::npos) {
                if (last >= 0)
                    report.keySpacing = std::max(report.keySpacing, report.frames - last);
                last = report.frames;
            }
            ++report.frames;
        }
    }
    return report;
}

TEST_F(MovieWriting, EachExportTypeWritesItsCodecRateAndKeyFrames)
{
    struct Row {
        int16_t type;
        uint8_t format;
        const char* codec;
        double rate;
        int keySpacing; // 0: every frame a key frame
    };
    // The compressed types expect a key frame once a second, so their spacing equals their rate.
    // The two seconds of source are just enough to measure it: at 10 frames a second there are 20
    // frames with key frames at 0 and 10. DV is tried in both its NTSC and PAL forms.
    const Row rows[] = {
        {kKXExportToEmail, 1, "h263", 10.0, 10},
        {kKXExportToWeb, 1, "h263", 12.0, 12},
        {kKXExportToCDROM, 1, "h263", 15.0, 15},
        {kKXExportTo3GPP, 1, "h263", 15.0, 15},
        {kKXExportToDV, 1, "dvvideo", 30000.0 / 1001, 0},
        {kKXExportToDV, 2, "dvvideo", 25.0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " format " << int(row.format));
        mScope.SetFormat(row.format);
        // Movies of a project run at its format's time scale.
        SetMovieTimeScale(mMovie, row.format == 2 ? 2500 : 2997);
        const std::string path = Path("export-" + std::to_string(row.type) + "-" + std::to_string(row.format) + ".mov");
        // Starts as true so that the check below passes only if the writer itself clears the flag.
        bool cancelled = true;
        ASSERT_EQ(noErr, KXKSMovie::writeMovie(mMovie, LMString::string(path).get(), true, false, row.type, nullptr,
                                               &cancelled));
        EXPECT_FALSE(cancelled);
        const VideoReport report = ReportVideo(path);
        EXPECT_EQ(report.codec, row.codec);
        // One frame of slack covers rates that don't divide two seconds evenly: at 30000/1001 the
        // product is 59.94, while a file holds whole frames.
        EXPECT_NEAR(report.rate, row.rate, 0.01);
        // Two seconds of the source at the export's rate.
        EXPECT_NEAR(report.frames, 2.0 * row.rate, 1.0);
        // The table's 0 stands for a gap of 1, which is what the report gives when neighbouring
        // frames are both key frames.
        EXPECT_EQ(report.keySpacing, row.keySpacing ? row.keySpacing : 1);
    }
}

TEST_F(MovieWriting, EstimatesFollowTheTypeTheFormatAndWholeSeconds)
{
    struct Row {
        int32_t type;
        int32_t frames;
        uint8_t format;
        double low;
        double high;
        const char* key;
    };
    // The length is cut to whole seconds before it is multiplied: 300 frames at 29.97 are 10.01 s
    // and count as 10, so e-mail's 201000 to 255000 is 20100 to 25500 for each second. For PAL,
    // 250 frames at 25 are also 10 s, and the e-mail figures are 97 percent of those. Types
    // without an estimate, and an unknown type such as 1000, give 0 for both bounds.
    const Row rows[] = {
        {kKXExportToEmail, 300, 1, 201000, 255000, "exportMovieToEmailInfo"},
        {kKXExportToEmail, 250, 2, 194970, 247350, "exportMovieToEmailInfo"},
        {kKXExportToEmail, 329, 1, 201000, 255000, "exportMovieToEmailInfo"}, // 10.98 s count as 10
        {kKXExportTo3GPP, 300, 1, 0, 122880, "exportMovieTo3GPPInfo"},
        {kKXExportToDV, 30, 1, 0, 3686400, "exportMovieToDVInfo"},
        {kKXExportToDV, 25, 2, 0, 3604000, "exportMovieToDVInfo"}, // DV is not reduced for PAL
        {kKXExportToDV, 30, 3, 240000, 330000, "exportMovieToDVInfo"},
        {kKXExportDefault, 300, 1, 0, 0, "exportMovieDefaultInfo"},
        {kKXExportToExpert, 300, 1, 0, 0, "exportMovieToExpertInfo"},
        {1000, 300, 1, 0, 0, "exportMovieDefaultInfo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " format " << int(row.format));
        mScope.SetFormat(row.format);
        // No row expects -1, so an output that is left unwritten shows up even in the rows whose
        // bounds are 0.
        double low = -1, high = -1;
        LMRef<LMString> description;
        KXKSMovie::estimatedDiskUsageForExportType(row.type, row.frames, row.format, &low, &high, &description);
        EXPECT_DOUBLE_EQ(low, row.low);
        EXPECT_DOUBLE_EQ(high, row.high);
        ASSERT_TRUE(description);
        EXPECT_EQ(description->utf8(), row.key);
        // Every output may be left out.
        KXKSMovie::estimatedDiskUsageForExportType(row.type, row.frames, row.format, nullptr, nullptr, nullptr);
    }
}

TEST_F(MovieWriting, TypesThatCannotBeExportedAreRefusedBeforeAnyFileIsTouched)
{
    for (int16_t type : {kKXExportDefault, kKXExportToExpert, int16_t(0), int16_t(300)}) {
        SCOPED_TRACE(type);
        const std::string path = Path("improper.mov");
        FLRef ref{};
        // The reference is made for a path that does not exist yet, hence fnfErr; the call below
        // still takes it. This also proves that the file found or not found after the refusal is
        // not an old one.
        ASSERT_EQ(fnfErr, FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &ref, nullptr));
        try {
            KXCompressMovieFile(mMovie, &ref, type, nullptr);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "no failure raised";
        } catch (const LMException& e) {
            EXPECT_EQ(e.reason()->utf8(), "Improper export type.");
        }
        EXPECT_FALSE(std::filesystem::exists(path));
        // Through the writer the refusal is a failure, never a success.
        EXPECT_NE(noErr, KXKSMovie::writeMovie(mMovie, LMString::string(path).get(), true, false, type, nullptr,
                                               nullptr));
        // Clears away whatever the writer may have left, because the next type uses the same path
        // and begins by expecting it to be absent.
        std::filesystem::remove(path);
    }
}

TEST_F(MovieWriting, VideoSettingsNeedTheirAtomsAndAMovieFileType)
{
    ComponentInstance exporter = KXOpenComponentByType(MovieExportType, FourCC("MooV"));
    ASSERT_TRUE(exporter);
    // No settings yet: the 'vide' atom is missing.
    EXPECT_EQ(kKXExportSettingsAtomMissing, KXSetExportVideoSettings(exporter, kKXExportToEmail));
    // The exporter still has no settings, yet the answer differs from the one above, so the type
    // has to be judged before the atoms are looked for.
    EXPECT_EQ(paramErr, KXSetExportVideoSettings(exporter, kKXExportTo3GPP));
    CloseComponent(exporter);
}

TEST_F(MovieWriting, WebStreamingPutsTheMovieResourceFirstAtTheSamePath)
{
    const std::string path = Path("streaming.mov");
    // A time inside the movie, about 0.41 s in, lets the check after the export show that the
    // writer gives the movie's current time back.
    SetMovieTimeValue(mMovie, 1234);
    ASSERT_EQ(noErr, KXKSMovie::writeMovie(mMovie, LMString::string(path).get(), true, false, kKXExportToWebStreaming,
                                           nullptr, nullptr));
    EXPECT_EQ(GetMovieTime(mMovie, nullptr), 1234);
    // At trace level ffprobe logs each atom to the error output as it meets it, so the order of
    // the names in the text is the order of the atoms in the file.
    auto trace = RunTool({"ffprobe", "-v", "trace", path});
    const auto moov = trace.err.find("type:'moov'");
    const auto mdat = trace.err.find("type:'mdat'");
    // Both finds must succeed before they are compared: npos is the largest value, so a missing
    // mdat would otherwise pass as coming after moov.
    ASSERT_NE(moov, std::string::npos);
    ASSERT_NE(mdat, std::string::npos);
    EXPECT_LT(moov, mdat);
    EXPECT_EQ(ReportVideo(path).codec, "h263");
    // The rewrite may not leave a temporary file beside the finished movie. The folder is shared
    // by the suite, so files from other tests are looked at too.
    for (const auto& entry : std::filesystem::directory_iterator(sFolder->path()))
        EXPECT_EQ(entry.path().filename().string().find("_tmp_"), std::string::npos) << entry.path();
}

// A progress procedure that lets the opening message pass and refuses the first percentage update,
// so the cancel arrives when the export is already under way.
OSErr CancelAtOnce(Movie, short message, short, Fixed, long)
{
    return message == movieProgressUpdatePercent ? userCanceledErr : noErr;
}

TEST_F(MovieWriting, ACancelledExportAnswersZeroWithTheFlagSet)
{
    const std::string path = Path("cancelled.mov");
    bool cancelled = false;
    SetMovieTimeValue(mMovie, 500);
    // With a flag to set, a cancel is not an error: the status is noErr and only the flag tells it
    // from a finished export, so callers have to look at both. The movie's time is restored on
    // this path as well.
    EXPECT_EQ(noErr, KXKSMovie::writeMovie(mMovie, LMString::string(path).get(), true, false, kKXExportToEmail,
                                           CancelAtOnce, &cancelled));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(GetMovieTime(mMovie, nullptr), 500);
    // Without a flag to set the cancel is the status.
    EXPECT_EQ(userCanceledErr, KXKSMovie::writeMovie(mMovie, LMString::string(path).get(), true, false,
                                                     kKXExportToEmail, CancelAtOnce, nullptr));
}

TEST_F(MovieWriting, ReferenceMoviesPointIntoTheMediaWithLoadHints)
{
    const std::string path = Path("reference.mov");
    for (bool blending : {false, true}) {
        SCOPED_TRACE(blending);
        mScope.shell.fieldBlending = blending;
        // The third argument is false here and true in the export tests. With it false, type 0 is
        // accepted, though the same type is refused when exporting.
        ASSERT_EQ(noErr, KXKSMovie::writeMovie(mMovie, LMString::string(path).get(), false, false, 0, nullptr,
                                               nullptr));
        // A reference movie is small: its samples stay in the source file.
        EXPECT_LT(std::filesystem::file_size(path), std::filesystem::file_size(Path("source.mov")) / 10);
        Movie read = nullptr;
        Handle ref = KSNewPathDataRef(path.c_str());
        ASSERT_EQ(noErr, NewMovieFromDataRef(&read, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        long hints = 0;
        for (long i = 1; i <= GetMovieTrackCount(read); ++i) {
            OSType type = 0;
            Track track = GetMovieIndTrack(read, i);
            GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
            long trackHints = 0;
            GetTrackLoadSettings(track, nullptr, nullptr, nullptr, &trackHints);
            if (type == VideoMediaType)
                hints = trackHints;
            else
                EXPECT_EQ(trackHints, 0);
        }
        // The expected hints depend on the machine: with blending on and a new enough version they
        // are 0x4000100, otherwise 0x100100. On an older version both rounds expect the same
        // value.
        const bool deinterlace = blending && RKGetKestrelVersion() >= 0x06508000;
        EXPECT_EQ(hints, 0x100 | (deinterlace ? 0x4000000 : 0x100000));
        // Converts the read movie's duration to 2997 units a second before comparing, as its time
        // scale need not be the source's. Multiplying first keeps the integer division from losing
        // precision.
        EXPECT_EQ(GetMovieDuration(read) * 2997 / GetMovieTimeScale(read), GetMovieDuration(mMovie));
        DisposeMovie(read);
    }
}

// Sample frames and rate of a sound file, as soxi reads them.
std::pair<long, long> Soxi(const std::string& path)
{
    // Text that is not a number turns into 0, so a missing or unreadable file fails the rate check
    // instead of passing unnoticed.
    auto samples = RunTool({"soxi", "-s", path});
    auto rate = RunTool({"soxi", "-r", path});
    return {std::atol(samples.out.c_str()), std::atol(rate.out.c_str())};
}

TEST_F(MovieWriting, SoundOnlyFilesHaveTheExactLengthOfWhatTheyCameFrom)
{
    // A movie's sound.
    LMRef<KXKSMovie> source = KXKSMovie::createKXKSMovieWithMovie(mMovie);
    mMovie = nullptr; // the object owns it now
    const std::string moviePath = Path("movie.aif");
    LMRef<KXKSMovie> fromMovie = KXKSMovie::createFlattenedMovieFromMovie(source.get(), LMString::string(moviePath).get());
    ASSERT_TRUE(fromMovie);
    EXPECT_EQ(GetMovieDuration(fromMovie->KSMovie()), GetMovieDuration(source->KSMovie()));
    const auto [samples, rate] = Soxi(moviePath);
    EXPECT_EQ(rate, 48000);
    // The slack is one video frame of sound, 48000 / 29.97 or about 1602 samples, around the
    // expected 96000.
    EXPECT_NEAR(samples, 2.0 * 48000, 48000 / 29.97);

    // A clip list's: two clips with sound, the second trimmed to 6 frames.
    _RKClip* list = nullptr;
    _RKClip* first = MakeNumberedClip(1, 10, 0, 10);
    _RKClip* second = MakeNumberedClip(2, 10, 2, 8);
    for (_RKClip* clip : {first, second}) {
        Movie m = static_cast<movietest::TestCell*>(clip->clipCell)->movie->KSMovie();
        // The sound lasts as long as the clip's whole movie, not just its trimmed part, so the
        // list's length comes out right only if the in and out points are applied to the sound.
        movietest::AddConstantSound(m, GetMovieDuration(m), 1000);
        RKAppendClip(&list, clip);
    }
    const std::string listPath = Path("list.aif");
    LMRef<KXKSMovie> fromList = KXKSMovie::createAIFFMovieForClipList(list, LMString::string(listPath).get());
    ASSERT_TRUE(fromList);
    // The first clip gives 10 frames and the second 8 - 2 = 6, so 16 frames of 100 units make
    // 1600. In samples that is about 25626, again within one frame.
    EXPECT_EQ(GetMovieDuration(fromList->KSMovie()), 16 * 100);
    EXPECT_EQ(fromList->videoTrackCount(), 0);
    const auto [listSamples, listRate] = Soxi(listPath);
    EXPECT_EQ(listRate, 48000);
    EXPECT_NEAR(listSamples, 16 * 48000 / 29.97, 48000 / 29.97);
    FreeClipList(&list);
}

} // namespace

namespace {

// A DV file shared with the project's chapters is the DV stream alone: whole
// frames, exactly as many as the movie has, with nothing written after them
// (a DV stream has no place for chapters).
TEST_F(MovieWriting, ADVFileWithChaptersHasExactlyTheMoviesFrames)
{
    mScope.SetFormat(2);
    SetMovieTimeScale(mMovie, 2500);
    // Both chapters lie inside the 50-frame movie, so they are valid ones that the DV writer has
    // to leave out, not ones dropped for being past the end.
    mScope.movie.chapters = {LMMake<movietest::TestChapter>(10, "One"), LMMake<movietest::TestChapter>(30, "Two")};
    const std::string path = Path("chapters.dv");
    bool cancelled = true;
    ASSERT_EQ(noErr, KXKSMovie::writeMovie(mMovie, LMString::string(path).get(), true, true, kKXExportToDV, nullptr,
                                           &cancelled));
    mScope.movie.chapters.clear();
    EXPECT_FALSE(cancelled);
    // Two seconds at 2500 units are 50 frames of 100 units; the integer division drops any part of
    // a frame.
    const std::int64_t frames = GetMovieDuration(mMovie) / 100;
    EXPECT_EQ(50, frames);
    // A PAL DV frame takes 144000 bytes, so the file must be exactly 7,200,000 bytes long.
    // Anything added after the stream, or a frame cut short, changes that size.
    EXPECT_EQ(static_cast<std::uintmax_t>(frames) * 144000u, std::filesystem::file_size(path));
    EXPECT_EQ(frames, ReportVideo(path).frames);
}

} // namespace
