// Files made by ffmpeg opened as movies: durations, frame counts, sample
// rates and sample counts as ffprobe gives them, and the same figures in a
// self-contained copy written by us and read by ffprobe.
#include "platform/media/KSComponents.h"
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieImport.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSSoundMix.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/internal/ForeignMovieImport.h"
#include "platform/gfx/GWorld.h"
#include "platform/flint/FLMemory.h"
#include "testsupport/FileBytes.h"
#include "testsupport/ProbeReport.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include "platform/media/tests/HandleOwner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using torvel::testsupport::Lines;
using torvel::testsupport::ProbeFields;
using torvel::testsupport::ProbeRational;
using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::WriteFileBytes;
using torvel::testsupport::TempFolder;

// What ffprobe reports of a file's first video and first sound stream.
struct Probe {
    long videoFrames = -1;
    double videoSeconds = -1;
    int sampleRate = 0;
    long soundFrames = -1;
    std::string soundCodec;
    std::vector<double> videoTimes; // each picture's time, in order
};

// Figures from the packets themselves: frames counted, the video's span
// from its packets' times, and the sound's sample frames from the packet
// sizes (uncompressed sound) or durations (compressed sound).
Probe ProbeFile(const std::string& path)
{
    Probe probe;
    const auto report = RunTool({"ffprobe", "-v", "error", "-show_entries",
                                 "stream=index,codec_type,codec_name,sample_rate,channels,bits_per_sample,time_base,r_frame_rate:"
                                 "packet=stream_index,pts,duration,size",
                                 "-of", "compact", path});
    std::map<int, std::map<std::string, std::string>> byIndex;
    int video = -1, sound = -1;
    for (const auto& line : Lines(report.out)) {
        if (line.rfind("stream|", 0) != 0)
            continue;
        auto f = ProbeFields(line);
        const int index = std::atoi(f["index"].c_str());
        byIndex[index] = f;
        if (f["codec_type"] == "video" && video < 0)
            video = index;
        if (f["codec_type"] == "audio" && sound < 0)
            sound = index;
    }
    long frames = 0;
    double first = -1, end = 0, soundTicks = 0, soundBytes = 0;
    for (const auto& line : Lines(report.out)) {
        if (line.rfind("packet|", 0) != 0)
            continue;
        auto f = ProbeFields(line);
        const int index = std::atoi(f["stream_index"].c_str());
        if (index == video) {
            const double base = ProbeRational(byIndex[video]["time_base"]);
            const double pts = std::atof(f["pts"].c_str()) * base;
            probe.videoTimes.push_back(pts);
            double duration = std::atof(f["duration"].c_str()) * base;
            // A container without packet lengths (Flash movies): a picture
            // lasts one frame of the stream's rate.
            if (duration <= 0 && ProbeRational(byIndex[video]["r_frame_rate"]) > 0)
                duration = 1 / ProbeRational(byIndex[video]["r_frame_rate"]);
            ++frames;
            if (first < 0 || pts < first)
                first = pts;
            end = std::max(end, pts + duration);
        } else if (index == sound) {
            soundTicks += std::atof(f["duration"].c_str());
            soundBytes += std::atof(f["size"].c_str());
        }
    }
    std::sort(probe.videoTimes.begin(), probe.videoTimes.end());
    if (video >= 0) {
        probe.videoFrames = frames;
        probe.videoSeconds = end - std::max(0.0, first);
    }
    if (sound >= 0) {
        auto& s = byIndex[sound];
        probe.sampleRate = std::atoi(s["sample_rate"].c_str());
        const std::string codec = s["codec_name"];
        probe.soundCodec = codec;
        const int bits = std::atoi(s["bits_per_sample"].c_str());
        const int channels = std::atoi(s["channels"].c_str());
        if (codec.rfind("pcm_", 0) == 0 && bits > 0 && channels > 0) {
            probe.soundFrames = std::lround(soundBytes / (bits / 8 * channels));
        } else if (ProbeRational(s["time_base"]) * probe.sampleRate > 1) {
            // Packet times coarser than a sample frame (Matroska's
            // milliseconds) round each packet's length: count the frames
            // its packets decode to.
            const auto frames = RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                         "frame=nb_samples", "-of", "csv=p=0", path});
            probe.soundFrames = 0;
            for (const auto& line : Lines(frames.out))
                probe.soundFrames += std::atol(line.c_str());
        } else
            probe.soundFrames = std::lround(soundTicks * ProbeRational(s["time_base"]) * probe.sampleRate);
    }
    return probe;
}

Probe ProbeMovie(Movie movie)
{
    Probe probe;
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
        Track track = GetMovieIndTrack(movie, i);
        Media media = GetTrackMedia(track);
        OSType type = 0;
        GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        if (type == VideoMediaType && probe.videoFrames < 0) {
            probe.videoFrames = GetMediaSampleCount(media);
            probe.videoSeconds = static_cast<double>(GetMediaDuration(media)) / GetMediaTimeScale(media);
        } else if (type == SoundMediaType && probe.sampleRate == 0) {
            probe.sampleRate = GetMediaTimeScale(media);
            probe.soundFrames = GetMediaDuration(media);
        }
    }
    return probe;
}

// The share of a 440 Hz tone in the sound (Goertzel's power against the
// whole), and the sound's RMS.
void ToneOf(const std::vector<float>& samples, double rate, double* share, double* rms)
{
    const double w = 2 * M_PI * 440.0 / rate;
    double s1 = 0, s2 = 0, energy = 0;
    for (float x : samples) {
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += static_cast<double>(x) * x;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    const double n = static_cast<double>(samples.size());
    *share = energy > 0 ? 2 * power / (n * energy) : 0;
    *rms = n > 0 ? std::sqrt(energy / n) : 0;
}

// The mean difference of the colour components of the frame ffmpeg decodes
// and the frame we draw at its time (seconds), both at the picture's own size.
double PictureDifference(const std::string& path, Movie movie, int frame, double seconds, int width, int height,
                         const std::string& folder)
{
    const std::string raw = folder + "/frame.bgra";
    auto decoded = RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-vf", "select=eq(n\\," + std::to_string(frame) + ")",
                            "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", raw});
    const std::vector<std::uint8_t> theirs = ReadFileBytes(raw);
    if (decoded.status != 0 || theirs.size() != static_cast<std::size_t>(width) * height * 4)
        return 1000;
    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr)
        return 1000;
    SetMovieGWorld(movie, world, nullptr);
    SetMovieBox(movie, &bounds);
    SetMovieTimeValue(movie, static_cast<TimeValue>(seconds * GetMovieTimeScale(movie)));
    MoviesTask(movie, 0);
    const OSErr drawn = GetMoviesError();
    PixMapHandle map = GetGWorldPixMap(world);
    double total = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(GetPixBaseAddr(map) + y * GetPixRowBytes(map));
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = theirs.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            total += std::abs(static_cast<int>((row[x] >> 16) & 0xFF) - p[2]) +
                     std::abs(static_cast<int>((row[x] >> 8) & 0xFF) - p[1]) + std::abs(static_cast<int>(row[x] & 0xFF) - p[0]);
        }
    }
    SetMovieGWorld(movie, nullptr, nullptr);
    DisposeGWorld(world);
    return drawn == noErr ? total / (3.0 * width * height) : 1000;
}

struct Fixture {
    const char* name;
    std::vector<std::string> make; // ffmpeg arguments before the output path
    bool hasVideo;
    bool hasSound;
    int width = 0;
    int height = 0;
    // lavfi's tone is 1/8 of full scale; made stereo, each channel is 1/sqrt(2) of it.
    double rms = 0.125 / std::sqrt(2.0) / std::sqrt(2.0);
};

const std::vector<std::string> kNtscPicture = {"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001"};
const std::vector<std::string> kPalPicture = {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Fixture kFixtures[] = {
    {"ntsc.dv", Join(kNtscPicture, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1",
                                    "-target", "ntsc-dv"}), true, true, 720, 480},
    {"pal.dv", Join(kPalPicture, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1",
                                  "-target", "pal-dv"}), true, true, 720, 576},
    {"ntsc.avi", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le"}, true, true, 320, 240,
     0.125 / std::sqrt(2.0)},
    {"clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v", "mpeg4", "-c:a", "aac", "-ac", "2"},
     true, true, 320, 240},
    {"clip.mov", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16be", "-ac", "2"},
     true, true, 320, 240},
    {"tone.aiff", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1.5", "-ac", "2"}, false,
     true},
    {"tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "1.3", "-c:a", "pcm_s24le"},
     false, true, 0, 0, 0.125 / std::sqrt(2.0)},
    // An odd size, MP3 beside the pictures, and a picture left out (a
    // dropped frame): the one before it lasts two frames.
    {"dropped.avi", {"-f", "lavfi", "-i", "testsrc=size=321x241:rate=30000/1001", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=44100", "-t", "1", "-vf", "select=not(eq(n\\,5))", "-fps_mode",
                     "passthrough", "-c:v", "mjpeg", "-c:a", "libmp3lame", "-ac", "2"},
     true, true, 321, 241},
    // Floating-point sound in little-endian order.
    {"float.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.9", "-c:a", "pcm_f32le"},
     false, true, 0, 0, 0.125 / std::sqrt(2.0)},
    {"tone.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1.2", "-ac", "2"}, false,
     true},
    // Containers whose packets the demuxer takes apart: Matroska gives each
    // block's start, a transport stream cuts packets into 188-byte pieces.
    {"clip.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "libx264", "-bf", "0", "-pix_fmt",
                  "yuv420p", "-c:a", "aac", "-ac", "2"},
     true, true, 320, 240},
    {"avchd.mts", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "libx264", "-bf", "0", "-pix_fmt",
                   "yuv420p", "-c:a", "ac3", "-ac", "2", "-f", "mpegts"},
     true, true, 320, 240},
    // A Flash movie: Sorenson's H.263 pictures and MP3 sound.
    {"sorenson.flv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v", "flv1", "-q:v", "2", "-c:a",
                      "libmp3lame", "-ac", "2"},
     true, true, 320, 240},
    {"hdv.m2t", {"-f", "lavfi", "-i", "testsrc=size=480x270:rate=25", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "mpeg2video", "-bf", "0", "-q:v", "2",
                 "-c:a", "mp2", "-ac", "2", "-f", "mpegts"},
     true, true, 480, 270},
};

class ForeignImportTest : public ::testing::TestWithParam<Fixture> {
protected:
    static void SetUpTestSuite() { sFolder = new TempFolder("torvel-import"); }
    static void TearDownTestSuite()
    {
        delete sFolder;
        sFolder = nullptr;
    }
    static TempFolder* sFolder;
};
TempFolder* ForeignImportTest::sFolder = nullptr;

TEST_P(ForeignImportTest, FiguresMatchFfprobeAndSurviveFlattening)
{
    const Fixture& fixture = GetParam();
    const std::string path = *sFolder / fixture.name;
    auto made = RunTool(Join(Join({"ffmpeg", "-v", "error", "-y"}, fixture.make), {path}));
    ASSERT_EQ(0, made.status) << made.err;
    const Probe expected = ProbeFile(path);

    Handle ref = KSNewPathDataRef(path.c_str());
    Movie movie = nullptr;
    ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
    DisposeHandle(ref);
    const Probe ours = ProbeMovie(movie);
    if (fixture.hasVideo) {
        EXPECT_EQ(expected.videoFrames, ours.videoFrames);
        EXPECT_NEAR(expected.videoSeconds, ours.videoSeconds, 0.0005);
    }
    if (fixture.hasSound) {
        EXPECT_EQ(expected.sampleRate, ours.sampleRate);
        EXPECT_EQ(expected.soundFrames, ours.soundFrames);
    }

    // The picture and the sound as they play: frame 10 (after the first
    // key frame) as ffmpeg decodes it, the tone as the lavfi source made it
    // (DV sound needs the decompressor the media layer registers).
    if (fixture.hasVideo) {
        // Times from the first picture's (a transport stream's clock starts anywhere).
        EXPECT_LT(PictureDifference(path, movie, 10,
                                    expected.videoTimes.at(10) - expected.videoTimes.front() +
                                        0.25 * expected.videoSeconds / expected.videoFrames,
                                    fixture.width,
                                    fixture.height, sFolder->path()),
                  2.0);
    }
    if (fixture.hasSound && std::string(fixture.name).find(".dv") == std::string::npos) {
        std::vector<float> mixed(24000);
        ASSERT_EQ(noErr, KSMixMovieSound(movie, GetMovieTimeScale(movie) / 4, 24000, 48000, 1, mixed.data()));
        double share = 0, rms = 0;
        ToneOf(mixed, 48000, &share, &rms);
        EXPECT_GT(share, 0.9);
        EXPECT_NEAR(fixture.rms, rms, 0.1 * fixture.rms);
    }

    // A self-contained copy: ffprobe reads the same figures from it.
    const std::string flat = *sFolder / (std::string(fixture.name) + ".flat.mov");
    Handle flatRef = KSNewPathDataRef(flat.c_str());
    ASSERT_EQ(noErr, ConvertMovieToDataRef(movie, nullptr, flatRef, rAliasType, FourCC("MooV"), FourCC("MVPL"), 0,
                                           nullptr));
    DisposeHandle(flatRef);
    const Probe copied = ProbeFile(flat);
    if (fixture.hasVideo) {
        EXPECT_EQ(expected.videoFrames, copied.videoFrames);
        EXPECT_NEAR(expected.videoSeconds, copied.videoSeconds, 0.0005);
    }
    if (fixture.hasSound) {
        EXPECT_EQ(expected.sampleRate, copied.sampleRate);
        EXPECT_EQ(expected.soundFrames, copied.soundFrames);
        // The same coding, byte order included (DV sound leaves its frames).
        if (std::string(fixture.name).find(".dv") == std::string::npos) {
            EXPECT_EQ(expected.soundCodec, copied.soundCodec);
        }
    }
    // A raw DV file's sound refers to its picture's frames: the copy holds
    // each frame once.
    if (std::string(fixture.name).find(".dv") != std::string::npos) {
        EXPECT_LT(std::filesystem::file_size(flat), std::filesystem::file_size(path) * 21 / 20);
    }
    DisposeMovie(movie);
}

INSTANTIATE_TEST_SUITE_P(Files, ForeignImportTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

} // namespace

namespace {

// Little-endian integer and float sound in movie files made by ffmpeg: the
// mix holds the samples ffmpeg decodes (the byte order is marked by an
// 'enda' atom inside the description's 'wave' atom).
TEST(MovieFileSound, LittleEndianSamplesMixAsFfmpegDecodesThem)
{
    TempFolder folder("torvel-endian");
    for (const char* codec : {"pcm_s24le", "pcm_f32le", "pcm_s32le", "pcm_s24be"}) {
        SCOPED_TRACE(codec);
        const std::string path = folder / (std::string(codec) + ".mov");
        ASSERT_EQ(0, RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000", "-t", "0.5", "-c:a", codec, path})
                         .status);
        const std::string raw = folder / "decoded.f32";
        ASSERT_EQ(0, RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "f32le", "-ac", "1", raw}).status);
        const std::vector<std::uint8_t> bytes = ReadFileBytes(raw);
        std::vector<float> theirs(bytes.size() / 4);
        std::memcpy(theirs.data(), bytes.data(), theirs.size() * 4);
        ASSERT_GE(theirs.size(), 24000u);

        Handle ref = KSNewPathDataRef(path.c_str());
        Movie movie = nullptr;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        std::vector<float> ours(24000);
        ASSERT_EQ(noErr, KSMixMovieSound(movie, 0, 24000, 48000, 1, ours.data()));
        DisposeMovie(movie);
        // The mix may start a sample either side of ffmpeg's first one. Noise
        // (the wrong byte order) or silence lie far off the tone's 1/8.
        double best = HUGE_VAL;
        for (int shift = -2; shift <= 2; ++shift) {
            double sum = 0;
            for (std::size_t i = 2; i + 2 < ours.size(); ++i) {
                const double d = static_cast<double>(ours[i]) - theirs[i + shift];
                sum += d * d;
            }
            best = std::min(best, std::sqrt(sum / static_cast<double>(ours.size() - 4)));
        }
        EXPECT_LT(best, 2e-3);
    }
}

} // namespace

namespace {

// Puts a turn into the first track header's matrix the way ffmpeg writes
// its display rotation (clockwise degrees) for a picture of the size.
void WriteDisplayRotation(const std::string& path, int degrees, int width, int height)
{
    std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t tkhd = text.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    ASSERT_EQ(bytes[tkhd + 4], 0) << "a version 0 track header";
    std::int32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    auto set = [&](int a, int b, int c, int d, int tx, int ty) {
        m[0] = a * 0x10000, m[1] = b * 0x10000, m[3] = c * 0x10000, m[4] = d * 0x10000;
        m[6] = tx * 0x10000, m[7] = ty * 0x10000;
    };
    if (degrees == 90)
        set(0, 1, -1, 0, height, 0);
    else if (degrees == 180)
        set(-1, 0, 0, -1, width, height);
    else if (degrees == 270)
        set(0, -1, 1, 0, 0, width);
    std::uint8_t* at = bytes.data() + tkhd + 44;
    for (std::int32_t v : m) {
        const auto u = static_cast<std::uint32_t>(v);
        *at++ = static_cast<std::uint8_t>(u >> 24);
        *at++ = static_cast<std::uint8_t>(u >> 16);
        *at++ = static_cast<std::uint8_t>(u >> 8);
        *at++ = static_cast<std::uint8_t>(u);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

// A movie turned by its track matrix (a phone held upright): its natural
// bounds are the turned picture's and it draws the frame ffmpeg shows.
TEST(TurnedMovie, BoundsAndPictureFollowTheTrackMatrix)
{
    TempFolder folder("torvel-turned");
    for (const int degrees : {90, 180, 270}) {
        SCOPED_TRACE(degrees);
        const std::string path = folder / ("turned" + std::to_string(degrees) + ".mov");
        ASSERT_EQ(0, RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t",
                              "1", "-c:v", "mjpeg", "-q:v", "2", path})
                         .status);
        WriteDisplayRotation(path, degrees, 320, 240);
        const int width = degrees == 180 ? 320 : 240;
        const int height = degrees == 180 ? 240 : 320;
        auto probe = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream_side_data=rotation", "-of",
                              "csv=p=0", path});
        ASSERT_EQ(0, probe.status);
        EXPECT_NE(probe.out.find(std::to_string(degrees == 180 ? 180 : degrees == 90 ? -90 : 90)), std::string::npos)
            << probe.out;

        Handle ref = KSNewPathDataRef(path.c_str());
        Movie movie = nullptr;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        Rect bounds{};
        GetMovieNaturalBoundsRect(movie, &bounds);
        EXPECT_EQ(bounds.right - bounds.left, width);
        EXPECT_EQ(bounds.bottom - bounds.top, height);
        EXPECT_LT(PictureDifference(path, movie, 5, 5.5 / 25, width, height, folder.path()), 2.0);
        DisposeMovie(movie);
    }
}

} // namespace

namespace {

// The MPEG-4 importer component keeps the file's edit lists: the movie
// lasts what ffprobe says the file lasts, not every sample of its media
// (the sound's priming and padding).
TEST(MovieImportComponent, AnMPEG4FileLastsWhatItsEditListsSay)
{
    TempFolder folder("torvel-mpg4");
    const std::string path = folder / "edited.mp4";
    ASSERT_EQ(0, RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001",
                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "3.003", "-c:v", "mpeg4",
                          "-c:a", "aac", path})
                     .status);
    const auto probe = RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    ASSERT_EQ(0, probe.status);
    const double expected = std::atof(probe.out.c_str());

    Handle ref = KSNewPathDataRef(path.c_str());
    Component component = nullptr;
    ASSERT_EQ(noErr, GetMovieImporterForDataRef(rAliasType, ref, kGetMovieImporterDontConsiderGraphicsImporters,
                                                &component));
    ComponentInstance importer = nullptr;
    ASSERT_EQ(noErr, OpenAComponent(component, &importer));
    Movie movie = NewMovie(0);
    TimeValue added = 0;
    ASSERT_EQ(noErr, MovieImportDataRef(importer, ref, rAliasType, movie, nullptr, nullptr, 0, &added, 0, nullptr));
    CloseComponent(importer);
    DisposeHandle(ref);
    EXPECT_NEAR(static_cast<double>(GetMovieDuration(movie)) / GetMovieTimeScale(movie), expected, 0.002);
    EXPECT_NEAR(static_cast<double>(added) / GetMovieTimeScale(movie), expected, 0.002);
    DisposeMovie(movie);
}

// A picture wider than a track's size can hold is refused, not wrapped to
// a negative width.
TEST(ForeignImportLimits, APictureWiderThanATrackHoldsIsRefused)
{
    TempFolder folder("torvel-wide");
    const std::string path = folder / "wide.mkv";
    ASSERT_EQ(0, RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=size=40000x16:rate=1", "-frames:v",
                          "1", "-c:v", "ffv1", path})
                     .status);
    Handle ref = KSNewPathDataRef(path.c_str());
    Movie movie = nullptr;
    EXPECT_EQ(noMovieFound, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
    DisposeHandle(ref);
    if (movie)
        DisposeMovie(movie);
}

} // namespace

namespace {

OSErr OpenFile(const std::string& path, Movie* movie)
{
    Handle ref = KSNewPathDataRef(path.c_str());
    const OSErr status = NewMovieFromDataRef(movie, 0, nullptr, ref, rAliasType);
    DisposeHandle(ref);
    return status;
}

// The picture drawn at a time (seconds), as BGRA bytes of the given size.
std::vector<std::uint8_t> DrawnPicture(Movie movie, double seconds, int width, int height)
{
    std::vector<std::uint8_t> out;
    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr)
        return out;
    SetMovieGWorld(movie, world, nullptr);
    SetMovieBox(movie, &bounds);
    SetMovieTimeValue(movie, static_cast<TimeValue>(seconds * GetMovieTimeScale(movie)));
    MoviesTask(movie, 0);
    if (GetMoviesError() == noErr) {
        PixMapHandle map = GetGWorldPixMap(world);
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(GetPixBaseAddr(map) + y * GetPixRowBytes(map));
            for (int x = 0; x < width; ++x)
                out.insert(out.end(), {static_cast<std::uint8_t>(row[x]), static_cast<std::uint8_t>(row[x] >> 8),
                                       static_cast<std::uint8_t>(row[x] >> 16)});
        }
    }
    SetMovieGWorld(movie, nullptr, nullptr);
    DisposeGWorld(world);
    return out;
}

// The mean difference of the colour components of a drawn picture and
// picture n of ffmpeg's decode (BGR bytes, one picture after another).
double DifferenceFrom(const std::vector<std::uint8_t>& drawn, const std::vector<std::uint8_t>& decoded, int n)
{
    const std::size_t size = drawn.size();
    if (size == 0 || n < 0 || decoded.size() < (n + 1) * size)
        return 1000;
    double total = 0;
    for (std::size_t i = 0; i < size; ++i)
        total += std::abs(static_cast<int>(drawn[i]) - decoded[n * size + i]);
    return total / static_cast<double>(size);
}

// Pictures stored out of their showing order (a phone's H.264 with B
// pictures) show in their showing order at ffprobe's times, whether the
// file is read as a movie file, through the demuxer or copied, drawn in
// order or jumping about (back across a sync picture too); a self-contained
// copy keeps the order.
TEST(ForeignImportReordered, PicturesShowInTheirShowingOrder)
{
    TempFolder folder("torvel-bframes");
    const std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001", "-f",
                                           "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2",
                                           "-c:v", "libx264", "-bf", "2", "-g", "15", "-pix_fmt", "yuv420p",
                                           "-c:a", "aac", "-ac", "2"};
    // The pictures drawn, in the order asked for.
    const int frames[] = {0, 1, 2, 3, 4, 5, 6, 20, 19, 18, 33, 59, 14, 15, 16, 40};
    for (const char* name : {"phone.mp4", "phone.mkv", "phone.ts", "phone.mp4.flat.mov"}) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        if (std::string(name).find(".flat.") == std::string::npos) {
            auto made = RunTool(Join(Join({"ffmpeg", "-v", "error", "-y"}, make), {path}));
            ASSERT_EQ(0, made.status) << made.err;
        } else {
            // Our own copy of the movie file's movie.
            Movie original = nullptr;
            ASSERT_EQ(noErr, OpenFile(folder / "phone.mp4", &original));
            Handle flatRef = KSNewPathDataRef(path.c_str());
            ASSERT_EQ(noErr, ConvertMovieToDataRef(original, nullptr, flatRef, rAliasType, FourCC("MooV"),
                                                   FourCC("MVPL"), 0, nullptr));
            DisposeHandle(flatRef);
            DisposeMovie(original);
        }
        const Probe expected = ProbeFile(path);
        ASSERT_GE(expected.videoFrames, 60);
        const std::string raw = folder / "decoded.bgr";
        ASSERT_EQ(0, RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo",
                              "-pix_fmt", "bgr24", raw})
                         .status);
        const std::vector<std::uint8_t> decoded = ReadFileBytes(raw);
        Movie movie = nullptr;
        ASSERT_EQ(noErr, OpenFile(path, &movie));
        const Probe ours = ProbeMovie(movie);
        const double frame = expected.videoSeconds / expected.videoFrames;
        EXPECT_EQ(expected.videoFrames, ours.videoFrames);
        EXPECT_NEAR(expected.videoSeconds, ours.videoSeconds, frame);
        EXPECT_NEAR(expected.videoSeconds, static_cast<double>(GetMovieDuration(movie)) / GetMovieTimeScale(movie),
                    frame);
        for (const int n : frames) {
            SCOPED_TRACE(n);
            const double at = expected.videoTimes.at(n) - expected.videoTimes.front() + 0.25 * frame;
            const std::vector<std::uint8_t> drawn = DrawnPicture(movie, at, 320, 240);
            const double right = DifferenceFrom(drawn, decoded, n);
            // The neighbours it could be mistaken for are far further off.
            const double neighbour = std::min(DifferenceFrom(drawn, decoded, n - 1), DifferenceFrom(drawn, decoded, n + 1));
            EXPECT_LT(right, 2.0);
            EXPECT_GT(neighbour, 2 * right + 1);
        }
        DisposeMovie(movie);
    }
}

// A file cut off part way (a copy that never finished): pictures whose
// bytes are gone are reported as failures, not drawn as the last picture
// made, whatever order they are asked for in; those before the cut still
// draw.
TEST(ForeignImportReordered, PicturesCutOffTheFileAreReportedNotFrozen)
{
    TempFolder folder("torvel-cutoff");
    const std::string whole = folder / "whole.mp4";
    const std::string cut = folder / "cut.mp4";
    auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001",
                         "-t", "3", "-c:v", "libx264", "-bf", "3", "-b-pyramid", "normal", "-g", "30", "-pix_fmt",
                         "yuv420p", "-movflags", "faststart", whole});
    ASSERT_EQ(0, made.status) << made.err;
    const std::vector<std::uint8_t> bytes = ReadFileBytes(whole);
    {
        std::ofstream out(cut, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() / 2));
    }
    Movie movie = nullptr;
    ASSERT_EQ(noErr, OpenFile(cut, &movie));
    const double frame = 1001.0 / 30000.0;
    // Picture 40 lies about the cut: it is drawn for what it leaves in the
    // decoder, whichever way it goes.
    enum Outcome { Drawn, Failed, Either };
    struct Case {
        int picture;
        Outcome outcome;
    };
    const Case cases[] = {{0, Drawn},    {1, Drawn},  {40, Either}, {50, Failed}, {55, Failed}, {60, Failed},
                          {80, Failed},  {89, Failed}, {20, Drawn},  {88, Failed}, {38, Either}, {52, Failed},
                          {2, Drawn},    {89, Failed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const bool drawn = !DrawnPicture(movie, (c.picture + 0.25) * frame, 320, 240).empty();
        if (c.outcome != Either)
            EXPECT_EQ(c.outcome == Drawn, drawn);
    }
    DisposeMovie(movie);
}

// Files whose packets are copied (transport streams, cut into 188-byte
// pieces, and Matroska's laced blocks): past the in-memory limit (lowered
// here from 1 GiB) the copy goes into a scratch
// file in the temporary folder instead of memory, the movie shows every
// picture ffprobe counts in its showing order, a self-contained copy
// written from it needs nothing of the scratch file, and the scratch file
// goes with the movie.
TEST(ForeignImportLimits, ACopyPastTheMemoryLimitIsKeptOnDisk)
{
    TempFolder folder("torvel-bigcopy");
    const std::string scratchFolder = folder / "tmp";
    std::filesystem::create_directory(scratchFolder);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string keptTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", scratchFolder.c_str(), 1);
    const std::int64_t oldLimit = KSSetCopyInMemoryLimit(64 * 1024);
    const auto scratchFiles = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratchFolder))
            ++n;
        return n;
    };
    for (const char* name : {"big.ts", "big.m2ts"}) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        ASSERT_EQ(0, RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=320x240:rate=30000/1001", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "libx264", "-bf", "2", "-g",
                              "15", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", path})
                         .status);
        ASSERT_GT(std::filesystem::file_size(path), 64u * 1024u);
        const Probe expected = ProbeFile(path);
        const std::string raw = folder / "decoded.bgr";
        ASSERT_EQ(0, RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo",
                              "-pix_fmt", "bgr24", raw})
                         .status);
        const std::vector<std::uint8_t> decoded = ReadFileBytes(raw);
        Movie movie = nullptr;
        ASSERT_EQ(noErr, OpenFile(path, &movie));
        EXPECT_EQ(1u, scratchFiles()) << "one scratch file for the movie's media";
        const Probe ours = ProbeMovie(movie);
        const double frame = expected.videoSeconds / expected.videoFrames;
        EXPECT_EQ(expected.videoFrames, ours.videoFrames);
        EXPECT_NEAR(expected.videoSeconds, ours.videoSeconds, frame);
        for (const int n : {0, 3, 40, 17, 89}) {
            SCOPED_TRACE(n);
            const double at = expected.videoTimes.at(n) - expected.videoTimes.front() + 0.25 * frame;
            EXPECT_LT(DifferenceFrom(DrawnPicture(movie, at, 320, 240), decoded, n), 2.0);
        }
        // A self-contained copy holds the copied bytes itself.
        const std::string flat = folder / (std::string(name) + ".flat.mov");
        Handle flatRef = KSNewPathDataRef(flat.c_str());
        ASSERT_EQ(noErr, ConvertMovieToDataRef(movie, nullptr, flatRef, rAliasType, FourCC("MooV"), FourCC("MVPL"), 0,
                                               nullptr));
        DisposeHandle(flatRef);
        DisposeMovie(movie);
        EXPECT_EQ(0u, scratchFiles()) << "the scratch file goes with the movie";
        Movie reopened = nullptr;
        ASSERT_EQ(noErr, OpenFile(flat, &reopened));
        EXPECT_EQ(expected.videoFrames, ProbeMovie(reopened).videoFrames);
        EXPECT_LT(DifferenceFrom(DrawnPicture(reopened, 40 * frame + 0.25 * frame, 320, 240), decoded, 40), 2.0);
        DisposeMovie(reopened);
        const Probe written = ProbeFile(flat);
        EXPECT_EQ(expected.videoFrames, written.videoFrames);
    }
    KSSetCopyInMemoryLimit(oldLimit);
    if (oldTmp)
        ::setenv("TMPDIR", keptTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

} // namespace

namespace {

// A JPEG picture from a camera or ffmpeg opens as a one-picture movie of its
// own size that draws what ffmpeg decodes, whatever its sampling or coding;
// the graphics importer measures it. A file that only claims to be a JPEG
// is refused.
TEST(StillPicture, JPEGPicturesOpenAsOnePictureMovies)
{
    TempFolder folder("torvel-jpeg");
    struct Case {
        const char* name;
        std::vector<std::string> coding;
        int width, height;
    };
    const Case cases[] = {
        {"baseline.jpg", {"-pix_fmt", "yuvj420p"}, 320, 240},
        {"full.jpeg", {"-pix_fmt", "yuvj444p"}, 320, 240},
        {"odd.JPG", {"-pix_fmt", "yuvj420p"}, 301, 199},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        auto made = RunTool(Join({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size,
                                  "-frames:v", "1"},
                                 Join(c.coding, {"-f", "image2", path})));
        ASSERT_EQ(0, made.status) << made.err;

        Handle ref = KSNewPathDataRef(path.c_str());
        Boolean asImage = false, asMovie = false, preferImage = false;
        EXPECT_EQ(noErr, CanKestrelOpenDataRef(ref, rAliasType, &asImage, &asMovie, &preferImage, 0));
        EXPECT_TRUE(asImage);
        EXPECT_TRUE(asMovie);
        Movie movie = nullptr;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        ASSERT_EQ(1, GetMovieTrackCount(movie));
        Media media = GetTrackMedia(GetMovieIndTrack(movie, 1));
        EXPECT_EQ(1, GetMediaSampleCount(media));
        Rect bounds{};
        GetMovieNaturalBoundsRect(movie, &bounds);
        EXPECT_EQ(bounds.right - bounds.left, c.width);
        EXPECT_EQ(bounds.bottom - bounds.top, c.height);
        EXPECT_LT(PictureDifference(path, movie, 0, 0, c.width, c.height, folder.path()), 2.0);
        DisposeMovie(movie);

        ComponentDescription want{GraphicsImporterComponentType, FourCC("JPEG"), 0, 0, 0};
        ComponentInstance importer = nullptr;
        ASSERT_EQ(noErr, OpenAComponent(FindNextComponent(nullptr, &want), &importer));
        const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
        Handle data = nullptr;
        ASSERT_EQ(noErr, PtrToHand(bytes.data(), &data, static_cast<long>(bytes.size())));
        ASSERT_EQ(noErr, GraphicsImportSetDataHandle(importer, data));
        ImageDescriptionHandle description = nullptr;
        ASSERT_EQ(noErr, GraphicsImportGetImageDescription(importer, &description));
        EXPECT_EQ((*description)->cType, FourCC("jpeg"));
        EXPECT_EQ((*description)->width, c.width);
        EXPECT_EQ((*description)->height, c.height);
        DisposeHandle(reinterpret_cast<Handle>(description));
        DisposeHandle(data);
        CloseComponent(importer);
    }

    // Not a picture at all, and a picture's first bytes with nothing after.
    const std::string noise = folder / "noise.jpg";
    std::vector<std::uint8_t> bytes(4000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
    ASSERT_TRUE(WriteFileBytes(noise, bytes));
    const std::string header = folder / "header.jpg";
    bytes = ReadFileBytes(folder / "baseline.jpg");
    bytes.resize(120);
    ASSERT_TRUE(WriteFileBytes(header, bytes));
    for (const std::string& path : {noise, header}) {
        SCOPED_TRACE(path);
        Handle ref = KSNewPathDataRef(path.c_str());
        Movie movie = nullptr;
        EXPECT_EQ(noMovieFound, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
        EXPECT_EQ(movie, nullptr);
        DisposeHandle(ref);
    }
}

} // namespace

namespace {

// A coder's lead-in (the priming before the first heard sample, whether the
// file marks it or starts the sound ahead of the pictures) and its padding
// after the last are not part of the sound: a two-second tone lasts two
// seconds beside its pictures.
TEST(ForeignImportSound, ACodersLeadInAndPaddingAreNotHeard)
{
    TempFolder folder("torvel-lead-in");
    struct Case {
        const char* name;
        std::vector<std::string> coding;
    };
    const Case cases[] = {{"opus.webm", {"-c:v", "libvpx-vp9", "-c:a", "libopus"}},
                          {"aac.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        auto made = RunTool(Join(Join({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                                       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2"},
                                      c.coding),
                                 {path}));
        ASSERT_EQ(0, made.status) << made.err;
        Handle ref = KSNewPathDataRef(path.c_str());
        Movie movie = nullptr;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        Track sound = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
        ASSERT_NE(sound, nullptr);
        const double scale = GetMovieTimeScale(movie);
        EXPECT_NEAR(GetTrackDuration(sound) / scale, 2.0, 0.01);
        EXPECT_NEAR(GetMovieDuration(movie) / scale, 2.0, 0.01);
        DisposeMovie(movie);
    }
}

} // namespace

namespace {

// Sound a file starts after its first picture begins that much later in the
// movie: a clap heard two seconds into the file is heard two seconds in,
// beside its picture, whether the sound is compressed or not.
TEST(ForeignImportSound, SoundStartingAfterThePicturesKeepsItsPlace)
{
    TempFolder folder("torvel-late-sound");
    struct Case {
        const char* name;
        std::vector<std::string> coding;
    };
    const Case cases[] = {{"aac.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
                          {"mp2.ts", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}},
                          {"pcm.mkv", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        auto made = RunTool(Join(Join({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                                       "-itsoffset", "2", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                       "-t", "4"},
                                      c.coding),
                                 {path}));
        ASSERT_EQ(0, made.status) << made.err;
        // Where ffmpeg puts the sound's first sample against the first picture.
        auto startOf = [&](const char* stream) {
            auto probe = RunTool({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                  "stream=start_time", "-of", "csv=p=0", path});
            double start = -1;
            EXPECT_EQ(1, std::sscanf(probe.out.c_str(), "%lf", &start)) << probe.out << probe.err;
            return start;
        };
        const double video = startOf("v:0"), sound = startOf("a:0");
        ASSERT_GT(sound - video, 1.9);
        Handle ref = KSNewPathDataRef(path.c_str());
        Movie movie = nullptr;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        Track track = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
        ASSERT_NE(track, nullptr);
        const double scale = GetMovieTimeScale(movie);
        EXPECT_NEAR(GetTrackOffset(track) / scale, sound - video, 0.025);

        // The DV movie written from it is silent until then.
        const std::string dv = folder / (std::string(c.name) + ".dv");
        const ComponentDescription want{MovieExportType, FourCC("dvc!"), kPlatformManufacturer, 0, 0};
        ComponentInstance exporter = OpenComponent(FindNextComponent(nullptr, &want));
        ASSERT_NE(exporter, nullptr);
        Handle target = KSNewPathDataRef(dv.c_str());
        EXPECT_EQ(noErr, ConvertMovieToDataRef(movie, nullptr, target, rAliasType, FourCC("MooV"), FourCC("MVPL"), 0,
                                               exporter));
        DisposeHandle(target);
        CloseComponent(exporter);
        DisposeMovie(movie);
        auto quiet = RunTool({"ffmpeg", "-v", "info", "-nostats", "-i", dv, "-map", "0:a:0", "-af",
                              "silencedetect=noise=-50dB:duration=0.5", "-f", "null", "-"});
        ASSERT_EQ(0, quiet.status) << quiet.err;
        const auto at = quiet.err.find("silence_end: ");
        ASSERT_NE(at, std::string::npos) << quiet.err;
        EXPECT_NEAR(std::atof(quiet.err.c_str() + at + 13), sound - video, 0.045);
    }
}

} // namespace

namespace {

// A sound file lasts exactly the samples it was made from: neither the
// coder's lead-in nor its end padding is heard, and no heard sample is cut,
// whichever container says where the padding lies.
TEST(ForeignImportSound, ASoundFileLastsItsHeardSamples)
{
    TempFolder folder("torvel-heard-samples");
    struct Case {
        const char* name;
        std::vector<std::string> coding;
        long rate;
    };
    const Case cases[] = {{"ogg.opus", {"-c:a", "libopus"}, 48000},
                          {"opus.mka", {"-c:a", "libopus"}, 48000},
                          {"lame.mp3", {"-c:a", "libmp3lame"}, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        const std::string source = "sine=frequency=440:sample_rate=" + std::to_string(c.rate);
        auto made = RunTool(Join(Join({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", "2"}, c.coding),
                                 {path}));
        ASSERT_EQ(0, made.status) << made.err;
        Handle ref = KSNewPathDataRef(path.c_str());
        Movie movie = nullptr;
        ASSERT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
        DisposeHandle(ref);
        Track sound = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
        ASSERT_NE(sound, nullptr);
        ASSERT_EQ(GetMovieTimeScale(movie), c.rate);
        EXPECT_EQ(GetTrackDuration(sound), 2 * c.rate);
        DisposeMovie(movie);
    }
}

} // namespace
