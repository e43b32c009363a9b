// The movie exporters: what each writes as ffprobe and ffmpeg read it,
// settings, progress and cancel, pictures kept in shape inside frames of
// another shape, and edits at other rates and gaps rendered as they play.
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/gfx/GWorld.h"
#include "platform/flint/FLMemory.h"
#include "testsupport/FileBytes.h"
#include "testsupport/ProbeReport.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include "platform/media/tests/HandleOwner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using torvel::testsupport::Lines;
using torvel::testsupport::ProbeFields;
using torvel::testsupport::ProbeRational;
using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileBytes;

// The streams of a file, and the key-frame flags of its first video stream.
struct FileReport {
    // Field names map to ffprobe's text, so numbers are compared as strings, such as "160" for a
    // width.
    std::vector<std::map<std::string, std::string>> streams;
    // Holds one entry per packet of that stream, so its size also serves as the frame count in the
    // tests.
    std::vector<bool> keyFrames;
    // Returns the first stream of the type as a copy. With no such stream the map is empty, which
    // is how the sound-only case recognises that a file has no video.
    std::map<std::string, std::string> Stream(const std::string& type) const
    {
        for (const auto& s : streams)
            if (s.at("codec_type") == type)
                return s;
        return {};
    }
};

// Runs ffprobe once and goes through its lines twice. The index of the first video stream has to
// be known before packets can be matched to it, and two passes make the order of the sections in
// the output irrelevant.
FileReport Report(const std::string& path)
{
    FileReport report;
    auto out = RunTool({"ffprobe", "-v", "error", "-show_entries",
                        "stream=index,codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels:"
                        "packet=stream_index,flags",
                        "-of", "compact", path});
    // Stays -1 when there is no video stream. No packet carries that index, so keyFrames is then
    // empty.
    int video = -1;
    for (const auto& line : Lines(out.out)) {
        auto f = ProbeFields(line);
        // In the compact format a line starts with its section's name, and rfind with position 0
        // tests for just that prefix.
        if (line.rfind("stream|", 0) == 0) {
            if (f["codec_type"] == "video" && video < 0)
                video = std::atoi(f["index"].c_str());
            report.streams.push_back(f);
        }
    }
    for (const auto& line : Lines(out.out)) {
        auto f = ProbeFields(line);
        // ffprobe writes a packet's flags as letters and places, such as "K__" for a key frame, so
        // looking for the K is enough.
        if (line.rfind("packet|", 0) == 0 && std::atoi(f["stream_index"].c_str()) == video)
            report.keyFrames.push_back(f["flags"].find('K') != std::string::npos);
    }
    return report;
}

// Replaces a leaf of the settings (under parentType, or at the top).
void SetLeaf(KSAtomContainer settings, KSAtomType parentType, KSAtomType type, const std::vector<std::uint8_t>& bytes)
{
    // With a parentType of 0 the leaf goes directly under the container's root.
    KSAtom parent = kParentAtomIsContainer;
    if (parentType) {
        parent = KSFindChildByIndex(settings, kParentAtomIsContainer, parentType, 1, nullptr);
        if (!parent) {
            // A missing parent is created empty, so a test can set a leaf in a group that the
            // exporter's settings lack. A failed ASSERT leaves this helper but not the calling
            // test, which runs on with the failure recorded.
            ASSERT_EQ(noErr, KSInsertChild(settings, kParentAtomIsContainer, parentType, 1, 0, 0, nullptr, &parent));
        }
    }
    // An existing leaf gets new data in place. Inserting a second atom of the same type instead
    // would leave the old one at index 1, where this same lookup finds it first.
    const KSAtom atom = KSFindChildByIndex(settings, parent, type, 1, nullptr);
    if (atom)
        ASSERT_EQ(noErr, KSSetAtomData(settings, atom, static_cast<long>(bytes.size()), bytes.data()));
    else
        ASSERT_EQ(noErr, KSInsertChild(settings, parent, type, 1, 0, static_cast<long>(bytes.size()), bytes.data(),
                                       nullptr));
}

// Packs each value as four big-endian bytes whatever the host's order, so 10u << 16 becomes 00 0A
// 00 00.
std::vector<std::uint8_t> BE32s(std::initializer_list<std::uint32_t> values)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : values) {
        std::uint8_t b[4];
        KSWriteBE32(b, v);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}

// Spatial settings: codec, component, depth, quality.
std::vector<std::uint8_t> Spatial(OSType codec, std::uint16_t depth, std::uint32_t quality)
{
    // Makes 14 bytes: codec 4, component 4 (left at 0), depth 2, quality 4. The depth is only 16
    // bits wide, so its two bytes are pushed by hand, high byte first, between the 32-bit fields.
    std::vector<std::uint8_t> bytes = BE32s({codec, 0});
    bytes.push_back(static_cast<std::uint8_t>(depth >> 8));
    bytes.push_back(static_cast<std::uint8_t>(depth));
    const auto q = BE32s({quality});
    bytes.insert(bytes.end(), q.begin(), q.end());
    return bytes;
}

// Making the source with ffmpeg is slow, so it is done once per suite and kept in sFolder, while
// each test opens its own movie on that file. The derived fixture's tests form a suite of their
// own, for which the inherited set-up makes a folder again.
class MovieExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sFolder = new TempFolder("torvel-export");
        // Two seconds of pictures at 29.97 frames a second and a stereo
        // 440 Hz tone at 48 kHz, in a movie file.
        const std::string path = *sFolder / "source.mov";
        // Two seconds at 30000/1001 is 59.94 frames, which gives the 60 frames that the cases at
        // full rate expect.
        auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001",
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "mjpeg",
                             "-c:a", "pcm_s16be", "-ac", "2", path});
        ASSERT_EQ(0, made.status) << made.err;
    }
    static void TearDownTestSuite()
    {
        delete sFolder;
        sFolder = nullptr;
    }

    void SetUp() override
    {
        HandleOwner ref(KSNewPathDataRef((*sFolder / "source.mov").c_str()));
        ASSERT_EQ(noErr, NewMovieFromDataRef(&mMovie, 0, nullptr, ref.h, rAliasType));
        // At 2997 units a second one frame lasts 2997 * 1001 / 30000 = 99.9999 units, so frame n
        // starts at about 100 * n. The sums in the tests below rely on this scale.
        SetMovieTimeScale(mMovie, 2997);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when an ASSERT in SetUp has failed, so there may be no
        // movie here.
        if (mMovie)
            DisposeMovie(mMovie);
    }

    // Opens the first component that matches type, subtype and maker. The caller closes the
    // instance. The maker matters for AIFF, which the tests ask for under kSoundManufacturer.
    ComponentInstance Exporter(OSType subtype, OSType maker = kPlatformManufacturer)
    {
        const ComponentDescription want{MovieExportType, subtype, maker, 0, 0};
        return OpenComponent(FindNextComponent(nullptr, &want));
    }

    // The file type passed is the same for each exporter, because the exporter instance decides
    // the format: a DV exporter still writes DV here. A null exporter makes the plain
    // self-contained copy that the full-disk test also covers.
    OSErr Export(ComponentInstance exporter, const std::string& path)
    {
        HandleOwner ref(KSNewPathDataRef(path.c_str()));
        return ConvertMovieToDataRef(mMovie, nullptr, ref.h, rAliasType, FourCC("MooV"), FourCC("MVPL"), 0, exporter);
    }

    static TempFolder* sFolder;
    Movie mMovie = nullptr;
};
TempFolder* MovieExportTest::sFolder = nullptr;

// Runs one sequence over a table: open the exporter, change some settings if the case has any,
// export the two-second source, then compare what ffprobe sees with the row and let ffmpeg decode
// the whole file.
TEST_F(MovieExportTest, EachExporterWritesWhatItsSettingsName)
{
    struct Case {
        const char* name;
        OSType subtype;
        OSType maker;
        // Null leaves the exporter's own defaults, so such rows pin down what the defaults are.
        std::function<void(KSAtomContainer)> settle;
        const char* video;    // codec_name, or empty for none
        const char* rate;     // r_frame_rate
        int width, height;
        // The source lasts two seconds, so this is twice the rate: 20 at 10/1, 50 at 25/1, 60 at
        // 30000/1001.
        std::size_t frames;
        // With a spacing of 10, frames 0 and 10 must be key frames and no others. A spacing of 1
        // demands that each frame is one, as in DV.
        int keySpacing;       // 0: not checked
        const char* sound;    // codec_name
        int soundRate;
    };
    const Case cases[] = {
        {"e-mail.mov", FourCC("MooV"), kPlatformManufacturer,
         [](KSAtomContainer s) {
             SetLeaf(s, kExportVideoSettingsType, kExportSpatialSettingsType, Spatial(FourCC("h263"), 32, 512));
             // The temporal leaf holds quality, then the frame rate as 16.16 fixed point, then the
             // key-frame spacing. Ten frames a second with a key every ten gives 20 frames with
             // keys at 0 and 10.
             SetLeaf(s, kExportVideoSettingsType, kExportTemporalSettingsType, BE32s({512, 10u << 16, 10}));
             // Widths and heights are 16.16 fixed point too, hence the shift.
             SetLeaf(s, kExportVideoSettingsType, kExportWidthType, BE32s({160u << 16}));
             SetLeaf(s, kExportVideoSettingsType, kExportHeightType, BE32s({120u << 16}));
             SetLeaf(s, kExportSoundSettingsType, kExportSoundCompressionType, BE32s({FourCC("mp4a")}));
             SetLeaf(s, kExportSoundSettingsType, kExportSoundSampleRateType, BE32s({22050u << 16}));
         },
         "h263", "10/1", 160, 120, 20, 10, "aac", 22050},
        {"cd-rom.mov", FourCC("MooV"), kPlatformManufacturer,
         [](KSAtomContainer s) {
             // This case sets no sound leaves, so the sound must keep the default format and the
             // source's 48000 Hz while the video settings change.
             SetLeaf(s, kExportVideoSettingsType, kExportSpatialSettingsType, Spatial(FourCC("h263"), 24, 512));
             SetLeaf(s, kExportVideoSettingsType, kExportTemporalSettingsType, BE32s({512, 15u << 16, 15}));
             SetLeaf(s, kExportVideoSettingsType, kExportWidthType, BE32s({320u << 16}));
             SetLeaf(s, kExportVideoSettingsType, kExportHeightType, BE32s({240u << 16}));
         },
         "h263", "15/1", 320, 240, 30, 15, "pcm_s16be", 48000},
        {"defaults.mov", FourCC("MooV"), kPlatformManufacturer, nullptr, "mjpeg", "30000/1001", 320, 240, 60, 0,
         "pcm_s16be", 48000},
        {"ntsc.dv", FourCC("dvc!"), kPlatformManufacturer, nullptr, "dvvideo", "30000/1001", 720, 480, 60, 1,
         "pcm_s16le", 48000},
        {"pal.dv", FourCC("dvc!"), kPlatformManufacturer,
         [](KSAtomContainer s) {
             // Only the size is set. The 576 lines alone must move the DV exporter from its
             // default 720x480 at 30000/1001 to 25 frames a second.
             SetLeaf(s, kExportVideoSettingsType, kExportWidthType, BE32s({720u << 16}));
             SetLeaf(s, kExportVideoSettingsType, kExportHeightType, BE32s({576u << 16}));
         },
         "dvvideo", "25/1", 720, 576, 50, 1, "pcm_s16le", 48000},
        {"web.mp4", FourCC("mpg4"), kPlatformManufacturer, nullptr, "mpeg4", "30000/1001", 320, 240, 60, 0, "aac",
         48000},
        {"phone.3gp", FourCC("3gpp"), kPlatformManufacturer, nullptr, "h263", "15/1", 176, 144, 30, 15, "aac", 16000},
        {"sound.aiff", FourCC("AIFF"), kSoundManufacturer, nullptr, "", "", 0, 0, 0, 0, "pcm_s16be", 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComponentInstance exporter = Exporter(c.subtype, c.maker);
        ASSERT_NE(nullptr, exporter);
        if (c.settle) {
            KSAtomContainer settings = nullptr;
            // The settings are read, altered and handed back whole, so leaves that a case does not
            // name keep the exporter's defaults. The container fetched here belongs to the test,
            // which disposes it after the set call.
            ASSERT_EQ(noErr, MovieExportGetSettingsAsAtomContainer(exporter, &settings));
            c.settle(settings);
            ASSERT_EQ(noErr, MovieExportSetSettingsFromAtomContainer(exporter, settings));
            KSDisposeAtomContainer(settings);
        }
        const std::string path = *sFolder / c.name;
        ASSERT_EQ(noErr, Export(exporter, path));
        CloseComponent(exporter);
        const FileReport report = Report(path);
        auto video = report.Stream("video");
        // An empty codec name marks a case whose file must have no video stream at all, as with
        // AIFF.
        if (*c.video) {
            EXPECT_EQ(c.video, video["codec_name"]);
            EXPECT_EQ(c.rate, video["r_frame_rate"]);
            EXPECT_EQ(std::to_string(c.width), video["width"]);
            EXPECT_EQ(std::to_string(c.height), video["height"]);
            EXPECT_EQ(c.frames, report.keyFrames.size());
            if (c.keySpacing) {
                // The remainder is 0 at each multiple of the spacing, so this catches missing key
                // frames as well as extra ones.
                for (std::size_t i = 0; i < report.keyFrames.size(); ++i)
                    EXPECT_EQ(i % c.keySpacing == 0, report.keyFrames[i]) << "frame " << i;
            }
        } else {
            EXPECT_TRUE(video.empty());
        }
        auto sound = report.Stream("audio");
        EXPECT_EQ(c.sound, sound["codec_name"]);
        EXPECT_EQ(std::to_string(c.soundRate), sound["sample_rate"]);
        // Every file decodes in ffmpeg without a complaint.
        auto decoded = RunTool({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(0, decoded.status);
        // At this log level ffmpeg prints errors alone, so any text at all means that some packet
        // did not decode.
        EXPECT_EQ("", decoded.err);
    }
}

} // namespace

namespace {

// The frames ffmpeg decodes from a file, as framemd5 hashes of rgb24 pictures.
std::vector<std::string> FrameHashes(const std::vector<std::string>& input)
{
    // The input comes as a list of arguments, not a path, because options that describe a raw file
    // have to stand before its -i.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
    argv.insert(argv.end(), input.begin(), input.end());
    for (const char* a : {"-an", "-pix_fmt", "rgb24", "-f", "framemd5", "-"})
        argv.push_back(a);
    std::vector<std::string> hashes;
    // Lines starting with '#' are the format's header. The hash follows the last comma; the fields
    // before it, timestamps among them, are dropped, so files with different time bases can still
    // be compared picture by picture.
    for (const auto& line : Lines(RunTool(argv).out))
        if (!line.empty() && line[0] != '#')
            hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

// Decodes the file's sound as mono floats at 48 kHz.
std::vector<float> SoundOf(const std::string& path, const std::string& folder)
{
    // The scratch file has a fixed name and -y overwrites it, so a second call in the same folder
    // replaces the first one's data.
    const std::string raw = folder + "/sound.f32";
    RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-ac", "1", "-ar", "48000", "-f", "f32le", raw});
    const auto bytes = ReadFileBytes(raw);
    std::vector<float> samples(bytes.size() / 4);
    // The bytes are 32-bit little-endian floats copied as they are, which relies on a
    // little-endian host.
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// The power of a tone in a stretch of sound, against the stretch's whole power.
double ToneShare(const std::vector<float>& s, std::size_t from, std::size_t count, double frequency)
{
    // This is the Goertzel algorithm, which gets one frequency's power without a full transform. w
    // is the tone's phase step per sample at 48 kHz: about 0.0576 radians for 440 Hz.
    const double w = 2 * M_PI * frequency / 48000.0;
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = from; i < from + count && i < s.size(); ++i) {
        const double s0 = s[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += static_cast<double>(s[i]) * s[i];
    }
    // The last two states give the squared magnitude of the tone's Fourier term.
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    // Scaled so that a pure tone gives about 1: a sine of amplitude A over N samples has power
    // (A*N/2)^2 and energy A^2*N/2, and 2 * power / (N * energy) is then 1. Silence returns 0
    // instead of dividing by zero.
    return energy > 0 ? 2 * power / (static_cast<double>(count) * energy) : 0;
}

// The mean square of the stretch. Samples past the end count as zeros because the divisor stays
// count, so a file that is too short looks silent; the sound test therefore checks the length as
// well.
double Energy(const std::vector<float>& s, std::size_t from, std::size_t count)
{
    double energy = 0;
    for (std::size_t i = from; i < from + count && i < s.size(); ++i)
        energy += static_cast<double>(s[i]) * s[i];
    return energy / static_cast<double>(count);
}


// The first second played at half speed (an edit at rate 1/2), half a
// second of nothing (an empty edit inside the tracks), then the next
// second: other programs ignore such edit lists, so exports render them.
class EditedMovieExportTest : public MovieExportTest {
protected:
    void SetUp() override
    {
        MovieExportTest::SetUp();
        mEdited = NewMovie(0);
        // Both movies use the same scale, so the times below mean the same in the source and in
        // the edit.
        SetMovieTimeScale(mEdited, 2997);
        ASSERT_EQ(noErr, InsertMovieSegment(mMovie, mEdited, 0, 2997, 0));
        // Stretching 2997 units to 5994 plays the first second at half speed, and the next insert
        // therefore goes in at 5994.
        ASSERT_EQ(noErr, ScaleMovieSegment(mEdited, 0, 2997, 2 * 2997));
        ASSERT_EQ(noErr, InsertMovieSegment(mMovie, mEdited, 2997, 2997, 2 * 2997));
        // Inserted last, at the seam, so that it pushes the second part back and lies between the
        // two. The integer division gives 1498 units: the gap runs from 5994 to 7492 and the movie
        // ends at 10489.
        ASSERT_EQ(noErr, InsertEmptyMovieSegment(mEdited, 2 * 2997, 2997 / 2));
        ASSERT_EQ(3 * 2997 + 2997 / 2, GetMovieDuration(mEdited));
    }
    void TearDown() override
    {
        DisposeMovie(mEdited);
        MovieExportTest::TearDown();
    }
    OSErr ExportEdited(ComponentInstance exporter, const std::string& path)
    {
        HandleOwner ref(KSNewPathDataRef(path.c_str()));
        // The file type says AIFF even when the pictures test passes a MooV exporter; as in
        // Export, the given instance decides what is written.
        return ConvertMovieToDataRef(mEdited, nullptr, ref.h, rAliasType, FourCC("AIFF"), FourCC("MVPL"), 0, exporter);
    }
    Movie mEdited = nullptr;
};

// Builds a second version of the export by hand: the edited movie is drawn at each frame's time,
// the pixels are saved raw, and ffmpeg hashes both files. Equal lists show that the pictures and
// their order match.
TEST_F(EditedMovieExportTest, PicturesDecodedByFfmpegAreTheMoviesFramesAtTheSameTimes)
{
    ComponentInstance exporter = Exporter(FourCC("MooV"));
    KSAtomContainer settings = nullptr;
    ASSERT_EQ(noErr, MovieExportGetSettingsAsAtomContainer(exporter, &settings));
    // PNG is lossless, and without that the hashes could not be equal to those of pictures drawn
    // directly.
    SetLeaf(settings, kExportVideoSettingsType, kExportSpatialSettingsType, Spatial(FourCC("png "), 24, 1023));
    SetLeaf(settings, kExportVideoSettingsType, kExportWidthType, BE32s({160u << 16}));
    SetLeaf(settings, kExportVideoSettingsType, kExportHeightType, BE32s({120u << 16}));
    ASSERT_EQ(noErr, MovieExportSetSettingsFromAtomContainer(exporter, settings));
    KSDisposeAtomContainer(settings);
    const std::string path = *sFolder / "edited.mov";
    ASSERT_EQ(noErr, ExportEdited(exporter, path));
    CloseComponent(exporter);

    // Our frames at the export's times, drawn into a world of its size.
    GWorldPtr world = nullptr;
    // A Rect is top, left, bottom, right, so this is 160 wide and 120 high.
    const Rect bounds{0, 0, 120, 160};
    ASSERT_EQ(noErr, NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0));
    SetMovieGWorld(mEdited, world, nullptr);
    SetMovieBox(mEdited, &bounds);
    std::vector<std::uint8_t> ours;
    // 3.5 * 30000 / 1001 is 104.9, so 105 frames are expected.
    const long frames = std::lround(3.5 * 30000 / 1001);
    PixMapHandle map = GetGWorldPixMap(world);
    for (long i = 0; i < frames; ++i) {
        for (int y = 0; y < 120; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(map) + y * GetPixRowBytes(map));
            // Each frame starts from opaque black. In the gap the movie has no picture to draw,
            // and the previous frame would otherwise remain in the world. Rows are reached through
            // the row bytes, which may be more than 160 * 4.
            std::fill(row, row + 160, 0xFF000000u);
        }
        // Turns the frame number into movie time, rounded to the nearest unit: frame 1 is at 100,
        // frame 62 at 6200. The multiplication is done in double because it would soon outgrow 32
        // bits.
        SetMovieTimeValue(mEdited, static_cast<TimeValue>(std::llround(i * 1001.0 * 2997 / 30000)));
        MoviesTask(mEdited, 0);
        for (int y = 0; y < 120; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(GetPixBaseAddr(map) + y * GetPixRowBytes(map));
            // Takes red, green and blue from each pixel and drops the top byte, which gives the
            // rgb24 order that ffmpeg is told to expect below.
            for (int x = 0; x < 160; ++x)
                for (int shift : {16, 8, 0})
                    ours.push_back(static_cast<std::uint8_t>(row[x] >> shift));
        }
    }
    // The world is disposed next while mEdited lives on until TearDown, so the movie must let go
    // of it first.
    SetMovieGWorld(mEdited, nullptr, nullptr);
    DisposeGWorld(world);
    const std::string raw = *sFolder / "ours.rgb";
    ASSERT_TRUE(WriteFileBytes(raw, ours));

    const auto exported = FrameHashes({"-i", path});
    // A raw file has no header, so format, size and rate have to be given here and must match the
    // loop above.
    const auto model = FrameHashes({"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "160x120", "-r", "30000/1001", "-i", raw});
    // This has to be an ASSERT, since the lines below index up to frame 64.
    ASSERT_EQ(static_cast<std::size_t>(frames), exported.size());
    EXPECT_EQ(model, exported);
    // The slowed second shows each picture twice; the gap is black.
    EXPECT_EQ(exported[2], exported[3]);
    // Frames 62 and 64 are at 6200 and 6400, inside the gap from 5994 to 7492. That they are black
    // follows from the comparison with the model, which was cleared to black.
    EXPECT_EQ(exported[62], exported[64]);
}

TEST_F(EditedMovieExportTest, SoundIsHeardAsItPlays)
{
    ComponentInstance exporter = Exporter(FourCC("AIFF"), kSoundManufacturer);
    const std::string path = *sFolder / "edited.aiff";
    ASSERT_EQ(noErr, ExportEdited(exporter, path));
    CloseComponent(exporter);
    const auto sound = SoundOf(path, sFolder->path());
    // 10489 units at 2997 a second make 167992 samples at 48 kHz.
    EXPECT_EQ(std::lround(GetMovieDuration(mEdited) * 48000.0 / 2997), static_cast<long>(sound.size()));
    // Half speed: the 440 Hz tone an octave lower; then silence; then 440 Hz.
    EXPECT_GT(ToneShare(sound, 24000, 48000, 220), 0.9);
    // The gap covers samples 96000 to about 119992. The stretch measured, 98400 to 117400, keeps
    // clear of both edges, where some of the neighbouring tone may run over.
    EXPECT_LT(Energy(sound, 2 * 48000 + 2400, 19000), 1e-8);
    // The last part starts near sample 119992, so 121000 to 161000 lies wholly within it.
    EXPECT_GT(ToneShare(sound, 121000, 40000, 440), 0.9);
}

// Here no exporter is passed, so the file type alone has to lead to one. An unknown type must be
// refused before a file is created.
TEST_F(MovieExportTest, AskedForFileTypesFindTheirExporters)
{
    const std::string aiff = *sFolder / "typed.aiff";
    HandleOwner ref(KSNewPathDataRef(aiff.c_str()));
    ASSERT_EQ(noErr, ConvertMovieToDataRef(mMovie, nullptr, ref.h, rAliasType, FourCC("AIFF"), 0, 0, nullptr));
    auto soxi = RunTool({"soxi", "-r", aiff});
    EXPECT_EQ("48000\n", soxi.out);
    HandleOwner other(KSNewPathDataRef((*sFolder / "typed.xyz").c_str()));
    EXPECT_EQ(cantFindHandler,
              ConvertMovieToDataRef(mMovie, nullptr, other.h, rAliasType, FourCC("xyz "), 0, 0, nullptr));
    EXPECT_FALSE(std::filesystem::exists(*sFolder / "typed.xyz"));
}

TEST_F(MovieExportTest, SettingsAndSampleDescriptionsAreChecked)
{
    ComponentInstance exporter = Exporter(FourCC("AIFF"), kSoundManufacturer);
    // Forty zero bytes do not form an atom container, and the exporter has to say so instead of
    // taking them as empty settings.
    Handle junk = NewHandleClear(40);
    EXPECT_EQ(paramErr, MovieExportSetSettingsFromAtomContainer(exporter, junk));
    DisposeHandle(junk);
    // A mono 22050 Hz description makes a mono 22050 Hz file.
    HandleOwner description(NewHandleClear(sizeof(SoundDescription)));
    auto* d = reinterpret_cast<SoundDescription*>(*description.h);
    d->descSize = sizeof(SoundDescription);
    d->dataFormat = k16BitBigEndianFormat;
    d->numChannels = 1;
    d->sampleSize = 16;
    // The rate is 16.16 fixed point, hence the shift.
    d->sampleRate = 22050u << 16;
    // The same sound description offered as video must be refused, which shows that the media type
    // is checked and not just the handle.
    EXPECT_EQ(paramErr, MovieExportSetSampleDescription(exporter, reinterpret_cast<SampleDescriptionHandle>(description.h),
                                                        VideoMediaType));
    ASSERT_EQ(noErr, MovieExportSetSampleDescription(exporter, reinterpret_cast<SampleDescriptionHandle>(description.h),
                                                     SoundMediaType));
    const std::string path = *sFolder / "mono.aiff";
    ASSERT_EQ(noErr, Export(exporter, path));
    CloseComponent(exporter);
    EXPECT_EQ("22050\n", RunTool({"soxi", "-r", path}).out);
    EXPECT_EQ("1\n", RunTool({"soxi", "-c", path}).out);
    // The sample count follows from the movie's length: 5994 units, for instance, would be 44100
    // samples at 22050 Hz.
    EXPECT_EQ(std::to_string(std::lround(GetMovieDuration(mMovie) * 22050.0 / 2997)) + "\n",
              RunTool({"soxi", "-s", path}).out);
}

// The progress procedure is a plain function, so its count is kept outside the fixture, and the
// test resets it before exporting.
int sProgressCalls = 0;
OSErr CancelHalfway(Movie, short message, short, Fixed percent, long)
{
    ++sProgressCalls;
    // The conditional covers the whole && expression: the cancel is returned for an update at one
    // half or more, and other messages get noErr. kFixed1 is 1.0, the end of the export.
    return message == movieProgressUpdatePercent && percent >= kFixed1 / 2 ? userCanceledErr : noErr;
}

TEST_F(MovieExportTest, CancelStopsTheExportAndLeavesNoFile)
{
    ComponentInstance exporter = Exporter(FourCC("dvc!"));
    SetMovieProgressProc(mMovie, CancelHalfway, 0);
    // An export may move the movie's time as it works. An odd value set beforehand shows, in the
    // check at the end, that the time is put back even after a cancel.
    SetMovieTimeValue(mMovie, 1234);
    sProgressCalls = 0;
    const std::string path = *sFolder / "cancelled.dv";
    EXPECT_EQ(userCanceledErr, Export(exporter, path));
    // With 60 frames in the export, more than 20 calls before the halfway cancel mean that
    // progress is reported steadily and not just at a few stages.
    EXPECT_GT(sProgressCalls, 20);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(1234, GetMovieTime(mMovie, nullptr));
    CloseComponent(exporter);
    SetMovieProgressProc(mMovie, nullptr, 0);
}

// A disk that fills up mid-way: every export path ends in a failure and
// leaves no file behind (a file-size limit stands in for the full disk).
TEST_F(MovieExportTest, AFullDiskFailsTheExportAndLeavesNoFile)
{
    struct Case {
        const char* name;
        OSType subtype; // 0: the self-contained copy without an exporter
        OSType maker;
    };
    const Case cases[] = {{"full.dv", FourCC("dvc!"), kPlatformManufacturer},
                          {"full.mov", FourCC("MooV"), kPlatformManufacturer},
                          {"full.aiff", FourCC("AIFF"), kSoundManufacturer},
                          {"full.mp4", FourCC("mpg4"), kPlatformManufacturer},
                          {"flat.mov", 0, 0}};
    struct sigaction ignore {}, previous {};
    // Passing the file-size limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored the write fails with an error instead, much as on a full disk.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &previous));
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = *sFolder / c.name;
        ComponentInstance exporter = c.subtype ? Exporter(c.subtype, c.maker) : nullptr;
        EXPECT_EQ(c.subtype != 0, exporter != nullptr);
        rlimit small = saved;
        // Only the soft limit is lowered. An ordinary process may raise it again up to the hard
        // limit, which is left alone.
        small.rlim_cur = 20000;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        const OSErr status = Export(exporter, path);
        // The limit holds for the whole process, the test's own output included, so it is lifted
        // right after the export and before any check can print.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_NE(noErr, status);
        EXPECT_FALSE(std::filesystem::exists(path));
        if (exporter)
            CloseComponent(exporter);
    }
    sigaction(SIGXFSZ, &previous, nullptr);
}

TEST_F(MovieExportTest, PicturesOfAnotherShapeGetBars)
{
    struct Case {
        const char* name;
        int width, height;     // the picture asked for
        // Half of what the picture leaves free in a 720x480 frame: (480 - 405) / 2 is 37 after
        // rounding down, and (720 - 540) / 2 is 90.
        int barRows, barColumns; // black at the top and at the left of the DV frame
    };
    const Case cases[] = {{"letterbox.dv", 720, 405, 37, 0}, {"pillarbox.dv", 540, 480, 0, 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComponentInstance exporter = Exporter(FourCC("dvc!"));
        KSAtomContainer settings = nullptr;
        ASSERT_EQ(noErr, MovieExportGetSettingsAsAtomContainer(exporter, &settings));
        SetLeaf(settings, kExportVideoSettingsType, kExportWidthType, BE32s({static_cast<std::uint32_t>(c.width) << 16}));
        SetLeaf(settings, kExportVideoSettingsType, kExportHeightType, BE32s({static_cast<std::uint32_t>(c.height) << 16}));
        ASSERT_EQ(noErr, MovieExportSetSettingsFromAtomContainer(exporter, settings));
        KSDisposeAtomContainer(settings);
        const std::string path = *sFolder / c.name;
        ASSERT_EQ(noErr, Export(exporter, path));
        CloseComponent(exporter);
        const std::string raw = *sFolder / "bars.gray";
        // Decodes just the first frame as one byte of brightness per pixel, so pixel x, y is at y
        // * 720 + x.
        RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", raw});
        const auto luma = ReadFileBytes(raw);
        // Stops here if the frame has another size, because mean reads by that fixed layout.
        ASSERT_EQ(720u * 480u, luma.size());
        // Averages a rectangle given as top, left, bottom, right, with bottom and right exclusive.
        auto mean = [&](int top, int left, int bottom, int right) {
            double sum = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = left; x < right; ++x)
                    sum += luma[static_cast<std::size_t>(y) * 720 + x];
            return sum / ((bottom - top) * (right - left));
        };
        if (c.barRows) {
            // The two rows next to the picture are left out, since lossy coding blurs the edge.
            // The limit of 20 leaves room for video black, which is stored as 16.
            EXPECT_LT(mean(0, 0, c.barRows - 2, 720), 20);
            EXPECT_LT(mean(480 - c.barRows + 2, 0, 480, 720), 20);
        }
        if (c.barColumns) {
            // The outer 8 columns on each side are left out as well, so for 90-column bars the
            // stretches are 8 to 87 and 632 to 711.
            EXPECT_LT(mean(0, 8, 480, c.barColumns - 2), 20);
            EXPECT_LT(mean(0, 720 - c.barColumns + 2, 480, 712), 20);
        }
        // The middle must be clearly brighter than black, or a wholly black frame would pass the
        // checks on the bars.
        EXPECT_GT(mean(c.barRows + 4, c.barColumns + 4, 480 - c.barRows - 4, 720 - c.barColumns - 4), 40);
    }
}

} // namespace
