// A timeline of ten DV clips with edits and music past the video, rendered
// to a self-contained movie file and saved as the cache's reference movie:
// both read in ffprobe with the duration and streams the timeline has.
#include "media/KXMovieHelpers.h"
#include "media/tests/TimelineFixture.h"
#include "platform/flint/FLMemory.h"
#include "platform/media/KSMovieStorage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include <unistd.h>

namespace {

using namespace timelinetest;
using torvel::testsupport::RunTool;
namespace fs = std::filesystem;

// Builds a timeline from real DV clips, writes it out as a movie in two ways and lets ffprobe
// judge the files. ProbeFile runs the tool and sorts its flat key=value lines into a Probe, one
// map per stream. The test creates the DV source if it is not there, edits the timeline, flattens
// it into a self-contained file, then has the builder write the cache's reference movie. Both
// files must show the timeline's length, and they must agree on the number of video and audio
// streams.
struct Probe {
    double duration = 0;
    std::vector<std::map<std::string, std::string>> streams;
    int Count(const std::string& type) const
    {
        int n = 0;
        for (const auto& s : streams)
            n += s.at("codec_type") == type;
        return n;
    }
    // The pointer leads into this Probe's streams, so it is valid only while the Probe lives and
    // its list is unchanged.
    const std::map<std::string, std::string>* First(const std::string& type) const
    {
        for (const auto& s : streams)
            if (s.at("codec_type") == type)
                return &s;
        return nullptr;
    }
};

Probe ProbeFile(const std::string& path, bool followReferences)
{
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    // A reference movie keeps its media in other files, and ffprobe opens those only with this
    // option.
    if (followReferences)
        argv.insert(argv.end(), {"-enable_drefs", "1"});
    argv.insert(argv.end(), {"-show_entries", "format=duration:stream=codec_type,codec_name,width,height", "-of",
                             "flat", path});
    const auto result = RunTool(argv);
    Probe probe;
    for (const std::string& line : torvel::testsupport::Lines(result.out)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // Text values arrive in quotes and numbers may not, so the quotes are stripped before the
        // value is stored or converted.
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        if (key == "format.duration") {
            probe.duration = std::stod(value);
        } else if (key.rfind("streams.stream.", 0) == 0) {
            // 15 is the length of "streams.stream.". The line
            // streams.stream.0.codec_name="dvvideo" leaves 0.codec_name, which stores dvvideo
            // under codec_name in stream 0.
            const std::string rest = key.substr(15);
            const auto dot = rest.find('.');
            const size_t index = std::stoul(rest.substr(0, dot));
            // Stream numbers come from the keys, so the list grows to fit whichever index turns
            // up.
            if (probe.streams.size() <= index)
                probe.streams.resize(index + 1);
            probe.streams[index][rest.substr(dot + 1)] = value;
        }
    }
    return probe;
}

TEST_F(TimelineBuilderWithAudio, TenDVClipsWithEditsRenderToAFileFfprobeReads)
{
    const std::string dv = fixtures + "/ntsc-2s.dv";
    if (!std::filesystem::exists(dv)) {
        // ffmpeg writes under a name with the process ID, and the file is renamed only after
        // success. An interrupted run or a second test process therefore never leaves a
        // half-written file under the final name.
        const std::string partial = dv + ".part-" + std::to_string(getpid()) + ".dv";
        ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001",
                           "-f", "lavfi", "-i", "sine=f=330:r=48000", "-t", "2", "-pix_fmt", "yuv411p", "-c:v",
                           "dvvideo", "-c:a", "pcm_s16le", "-ac", "2", "-ar", "48000", "-f", "dv", partial})
                      .status,
                  0);
        std::filesystem::rename(partial, dv);
    }
    LMRef<LMURL> url = LMURL::fileURLWithPath(dv);
    for (int i = 0; i < 10; ++i) {
        // The last clip ends at source frame 27 + 20 = 47, within the roughly 60 frames of the
        // two-second source.
        _RKClip* clip = Append(i * 3, i * 3 + 20);
        LMRef<KXKSMovie> movie = KXKSMovie::initWithURL(url.get(), true);
        ASSERT_TRUE(movie);
        // Done before the first Update, so the builder works from the DV movie. The cast relies on
        // the clip's cell being a TestCell.
        static_cast<movietest::TestCell*>(clip->clipCell)->movie = movie;
    }
    Update(audioList);
    // Edits: one clip out, two swapped, one trimmed, music past the end.
    Remove(At(3));
    Move(At(5), 6);
    At(0)->outPoint -= 5;
    AddAudio("a.aiff", 150, 0, 80);
    Update(audioList);
    // Nine clips remain after the removal: the first was trimmed from 20 frames to 15 and the
    // other eight keep 20, which makes 175.
    const int64_t videoFrames = 15 + 8 * 20;
    ASSERT_EQ(VideoFrames(), videoFrames);
    ASSERT_TRUE(builder->doesMovieExactlyMatchVideoList(list));
    ASSERT_NE(builder->blackTrackID(), 0);
    // The music ends at frame 150 + 80 = 230, which is 55 frames past the picture, so the sound
    // and not the video sets the movie's length.
    const int64_t frames = 150 + 80;
    EXPECT_EQ(GetMovieDuration(movie()), frames * 100);

    const std::string rendered = folder / "rendered.mov";
    Handle ref = KSNewPathDataRef(rendered.c_str());
    Movie flat = FlattenMovieData(movie(), flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData, ref,
                                  rAliasType, FourCC("Qlmk"), 0, createMovieFileDeleteCurFile);
    DisposeHandle(ref);
    ASSERT_NE(flat, nullptr);
    DisposeMovie(flat);
    const double seconds = frames / 29.97;
    const Probe probe = ProbeFile(rendered, false);
    // 230 frames last about 7.67 seconds; one and a half frames of difference are allowed for
    // rounding.
    EXPECT_NEAR(probe.duration, seconds, 1.5 / 29.97);
    ASSERT_NE(probe.First("video"), nullptr);
    EXPECT_EQ(probe.First("video")->at("codec_name"), "dvvideo");
    EXPECT_EQ(probe.First("video")->at("width"), "720");
    EXPECT_EQ(probe.First("video")->at("height"), "480");
    // The clips' pictures and the black filler after them; the clips' own
    // sound (read from the DV frames' audio blocks) and the music.
    EXPECT_EQ(probe.Count("video"), 2);
    EXPECT_EQ(probe.Count("audio"), 2);

    // The cache's reference movie names the clips' files and reads the same.
    fs::create_directory(folder / "Cache");
    scope.neighbours.cacheFolder = folder / "Cache";
    builder->writeToCache();
    const std::string reference = folder / "Cache/Timeline Movie.mov";
    // The reference movie points at the DV files instead of holding their media, so it has to be
    // far smaller than the rendered one.
    EXPECT_LT(std::filesystem::file_size(reference), std::filesystem::file_size(rendered) / 4);
    const Probe cached = ProbeFile(reference, true);
    EXPECT_NEAR(cached.duration, seconds, 1.5 / 29.97);
    EXPECT_EQ(cached.Count("video"), probe.Count("video"));
    EXPECT_EQ(cached.Count("audio"), probe.Count("audio"));
}

} // namespace
