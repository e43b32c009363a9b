// Real files made with ffmpeg, read by the import engine's first step (the
// file opened as a movie, what it holds, its length in frames of the
// current format) and compared with what ffprobe says of them. Files that
// are not movies (a FIFO, a device, damaged movies) end in a status and
// never hang the import.
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "import/KXImportableObject.h"
#include "media/KXMediaLayerServices.h"
#include "testsupport/ProbeReport.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using torvel::testsupport::Lines;
using torvel::testsupport::ProbeFields;
using torvel::testsupport::ProbeRational;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::ToolOnPath;

// One file for ffmpeg to make. The extension in name picks the container unless the arguments
// force one, and video and sound say which streams must come out, which is checked with ffprobe
// before the importer is judged.
struct Fixture {
    const char* name;
    std::vector<std::string> arguments;  // ffmpeg's, before the output
    bool video;
    bool sound;
};

// Two seconds at 25 pictures a second, so 50 pictures.
const std::vector<std::string> kBars{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"};
const std::vector<std::string> kTone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};

// Flattens the parts in the order given. The order matters, since ffmpeg applies options to the
// input or output that follows them.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<Fixture>& fixtures()
{
    // Inputs stand before the coder options in each entry, because the output path is appended at
    // the end and those options must apply to it.
    static const std::vector<Fixture> all{
        {"matroska.mkv", join({kBars, kTone, {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}}), true, true},
        {"transport.ts", join({kBars, kTone, {"-c:v", "mpeg2video", "-c:a", "mp2"}}), true, true},
        {"phone.mov",
         join({{"-f", "lavfi", "-i", "testsrc=size=320x176:rate=30:duration=2"}, kTone,
               {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata:s:v", "rotate=90"}}),
         true, true},
        {"pcm.mov", join({kBars, kTone, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}}), true, true},
        {"ntsc.dv", join({{"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001:duration=2"}, kTone,
                          {"-target", "ntsc-dv"}}),
         true, true},
        {"pal-wide.dv", join({{"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=2"}, kTone,
                              {"-target", "pal-dv", "-aspect", "16:9"}}),
         true, true},
        {"mjpeg.avi", join({kBars, {"-c:v", "mjpeg"}}), true, false},
        {"sorenson.flv", join({kBars, kTone, {"-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "44100"}}), true, true},
        {"tone.mp3", join({kTone, {"-c:a", "libmp3lame"}}), false, true},
        {"odd.mp4", join({{"-f", "lavfi", "-i", "testsrc=size=321x241:rate=30000/1001:duration=2"}, kTone, {"-c:v", "libx264", "-pix_fmt", "yuv444p", "-c:a", "aac"}}), true, true},
        {"ntsc.mp4", join({{"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30000/1001:duration=2"}, kTone, {"-c:v", "libx264", "-bf", "3", "-c:a", "aac"}}), true, true},
        {"mono.wav", join({{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"}, {"-ac", "1"}}), false, true},
        {"f32.wav", join({kTone, {"-c:a", "pcm_f32le"}}), false, true},
        {"s24le.mov", join({kBars, kTone, {"-c:v", "mjpeg", "-c:a", "pcm_s24le"}}), true, true},
        {"s16be.mov", join({kBars, kTone, {"-c:v", "mjpeg", "-c:a", "pcm_s16be"}}), true, true},
        {"vp9.webm", join({kBars, kTone, {"-c:v", "libvpx-vp9", "-c:a", "libopus"}}), true, true},
        {"prog.mpg", join({kBars, kTone, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}}), true, true},
        // A fragmented MPEG-4 file keeps its samples after its movie resource.
        {"fragment.mp4", join({kBars, kTone, {"-c:v", "libx264", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}}), true, true},
    };
    return all;
}

struct Probe {
    double seconds = 0;
    bool video = false;
    bool sound = false;
};

// What a file plays for as ffmpeg plays it: its pictures, and its sound as
// decoded (a coder's lead-in and padding left out where the file marks
// them) less any part of it that starts before the pictures.
Probe probe(const std::string& path)
{
    Probe result;
    // The compact form gives one line for each stream and one for the format, with fields parted
    // by "|", such as "format|duration=2.000000".
    auto run = RunTool({"ffprobe", "-v", "error", "-show_entries",
                        "format=duration:stream=codec_type,start_time,duration", "-of", "compact", path});
    double formatSeconds = 0, videoStart = 0, videoSeconds = -1, soundStart = 0;
    // A missing or "N/A" value becomes -1, which the code below can tell from a real length of 0.
    auto number = [](const std::string& text) { return text.empty() || text == "N/A" ? -1.0 : ProbeRational(text); };
    for (const std::string& line : Lines(run.out)) {
        auto fields = ProbeFields(line);
        // Only the first video and the first audio stream count; later ones of the same kind fall
        // through without effect.
        if (line.rfind("format|", 0) == 0)
            formatSeconds = number(fields["duration"]);
        else if (fields["codec_type"] == "video" && !result.video) {
            result.video = true;
            // An unknown start, -1 from number, is raised to 0 here, as is a start before zero.
            videoStart = std::max(0.0, number(fields["start_time"]));
            videoSeconds = number(fields["duration"]);
        } else if (fields["codec_type"] == "audio" && !result.sound) {
            result.sound = true;
            soundStart = number(fields["start_time"]);
        }
    }
    // A container that gives its streams no length leaves only the format's, which counts from
    // zero: with a format length of 3.4 and a video start of 1.4 the pictures last 2.0 seconds.
    if (result.video && videoSeconds < 0)
        videoSeconds = std::max(0.0, formatSeconds - videoStart);
    result.seconds = result.video ? videoSeconds : formatSeconds;
    if (result.sound) {
        // The path goes in as the shell's $0, so spaces or quotes in it need no escaping. The
        // sound is decoded to mono 16-bit samples at 48000 a second and the bytes counted: 192000
        // bytes / 96000 give 2.0 seconds.
        auto decoded = RunTool({"sh", "-c", "ffmpeg -v error -i \"$0\" -map 0:a:0 -f s16le -ac 1 -ar 48000 - | wc -c", path});
        double heard = std::atof(decoded.out.c_str()) / (2.0 * 48000);
        // Sound from before the first picture is taken off: with pictures from 1.5, sound from 1.4
        // and 2.1 seconds heard, 2.0 remain.
        if (result.video)
            heard -= std::max(0.0, videoStart - soundStart);
        // The longer of pictures and sound sets the length, and a file without pictures lasts as
        // long as its sound.
        result.seconds = result.video ? std::max(result.seconds, heard) : heard;
    }
    return result;
}

// The shell's one answer the format needs: the default video standard.
class FixtureShell : public RKShellServices {
public:
    uint8_t KXPrefsDefaultVideoFormat() override { return 1; }
};

class ImportFixtures : public ::testing::Test {
protected:
    // The services are installed once for the whole suite and are therefore static members, while
    // folder belongs to the fixture object, which is made anew for each test.
    static void SetUpTestSuite()
    {
        RKInstallShellServices(&sShell);
        RKInstallMediaLayerServices(&sMedia);
    }
    static void TearDownTestSuite()
    {
        RKInstallMediaLayerServices(nullptr);
        RKInstallShellServices(nullptr);
    }

    // The record of the path, read on a thread of its own: a read that has
    // not ended after a minute has hung.
    static std::unique_ptr<KXImportableInfo> readWithin(const std::string& path, const std::string& unblock = {})
    {
        // The launch policy is named so that the read really gets its own thread; a deferred one
        // would only start in get(), and wait_for would never answer ready.
        auto reading =
            std::async(std::launch::async, [path] { return KXImportableObject::infoForObject(KXImportItem::path(path)); });
        if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << path << " hung the import";
            // A reader stuck on a FIFO is released by a writer that opens and closes it. With
            // O_NONBLOCK the open fails at once when nobody reads, so the helper itself does not
            // block here.
            if (!unblock.empty()) {
                const int fd = ::open(unblock.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        // get() also rethrows an exception that the read ended with, so it shows up in the test
        // that asked.
        return reading.get();
    }

    static FixtureShell sShell;
    static KXMediaLayerCoreServices sMedia;
    TempFolder folder{"torvel-import-fixtures"};
};

FixtureShell ImportFixtures::sShell;
KXMediaLayerCoreServices ImportFixtures::sMedia;

TEST_F(ImportFixtures, MoviesAndSoundsOfManyKindsOpenWithFFprobesContentsAndLength)
{
    if (!ToolOnPath("ffmpeg") || !ToolOnPath("ffprobe"))
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const double rate = sMedia.KXGetVideoFrameRate();
    // With a rate of 0 each expected length would be 0 frames, and the comparison below would say
    // nothing about the import.
    ASSERT_GT(rate, 0);
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        const std::string path = folder.path() + "/" + fixture.name;
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
        argv.insert(argv.end(), fixture.arguments.begin(), fixture.arguments.end());
        argv.push_back(path);
        auto made = RunTool(argv);
        // A file that cannot be made ends the whole test here, since there is nothing to compare
        // the import with.
        ASSERT_EQ(made.status, 0) << made.err;
        const Probe expected = probe(path);
        // Makes sure that ffmpeg wrote the streams the table promises, so that a later mismatch
        // points at the importer.
        ASSERT_EQ(expected.video, fixture.video);
        ASSERT_EQ(expected.sound, fixture.sound);

        auto info = readWithin(path);
        EXPECT_EQ(info->status, 0);
        EXPECT_NE(info->file.movie, nullptr);
        EXPECT_EQ(info->hasVideo(), expected.video);
        EXPECT_EQ(info->hasSound(), expected.sound);
        // One frame of slack allows for rounding: 2 seconds at a rate of 25 are 50 frames, and 49
        // to 51 pass.
        EXPECT_NEAR(info->durationFrames, expected.seconds * rate, 1.0);
    }
}

TEST_F(ImportFixtures, ALinkToAMovieReadsAsTheMovie)
{
    if (!ToolOnPath("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is needed";
    const std::string path = folder.path() + "/pal.dv";
    auto made = RunTool(join({{"ffmpeg", "-v", "error", "-y"}, kTone,
                              {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=1", "-target", "pal-dv",
                               path}}));
    ASSERT_EQ(made.status, 0) << made.err;
    std::filesystem::create_symlink(path, folder.path() + "/link.dv");
    auto direct = readWithin(path);
    auto linked = readWithin(folder.path() + "/link.dv");
    EXPECT_EQ(linked->status, 0);
    EXPECT_TRUE(linked->hasVideo());
    // Compared with the direct read instead of a fixed number, so the test holds at whatever frame
    // rate is current.
    EXPECT_EQ(linked->durationFrames, direct->durationFrames);
}

TEST_F(ImportFixtures, FIFOsDevicesAndDamagedMoviesEndInAStatusWithoutHanging)
{
    if (!ToolOnPath("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is needed";
    const std::string good = folder.path() + "/good.mov";
    auto made = RunTool(join({{"ffmpeg", "-v", "error", "-y"}, kBars, kTone, {"-c:v", "mjpeg", "-c:a", "pcm_s16le", good}}));
    ASSERT_EQ(made.status, 0) << made.err;
    const auto size = std::filesystem::file_size(good);
    // The first tenth of the movie only; the same length of noise.
    std::filesystem::copy_file(good, folder.path() + "/cut.mov");
    // Shrinking the copy cuts off its tail and leaves the good file whole, as its length is needed
    // at the end.
    std::filesystem::resize_file(folder.path() + "/cut.mov", size / 10);
    {
        std::ofstream noise(folder.path() + "/noise.mov", std::ios::binary);
        // The fixed seed makes the same noise on each run. The top byte is used because the low
        // bits of such a generator repeat after few steps.
        uint32_t x = 12345;
        for (size_t i = 0; i < size / 10; ++i) {
            x = x * 1103515245u + 12345u;
            noise.put(static_cast<char>(x >> 24));
        }
    }
    std::ofstream(folder.path() + "/empty.mp4").close();
    const std::string fifo = folder.path() + "/pipe.mov";
    // Nobody writes to this FIFO, so a plain open for reading would wait forever; this is the case
    // that the time limit in readWithin is for.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const std::string& path : {folder.path() + "/noise.mov", folder.path() + "/empty.mp4", fifo,
                                    std::string("/dev/zero"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        // Only the FIFO has an end that a writer can release; the other paths pass an empty
        // string, which skips that step.
        auto info = readWithin(path, path == fifo ? fifo : std::string());
        EXPECT_NE(info->status, 0);
        EXPECT_EQ(info->file.movie, nullptr);
        EXPECT_EQ(info->durationFrames, 0);
    }
    // A cut movie either fails or reads as the part that is there.
    auto cut = readWithin(folder.path() + "/cut.mov");
    // How much of a cut movie can be read is left open. The bound is the whole movie's length plus
    // one frame, so reporting more than the file ever held fails.
    if (cut->status == 0)
        EXPECT_LE(cut->durationFrames, probe(good).seconds * sMedia.KXGetVideoFrameRate() + 1);
}

} // namespace
