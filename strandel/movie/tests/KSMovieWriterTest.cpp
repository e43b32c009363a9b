// The movie writer on its own: the file layout (regions, chunks,
// alignment, header), the movie built from it as ffprobe and the media
// framework read it, trimming, a clip without sound, write failures and
// files past 4 GiB.
#include "strandel/movie/KSMovieWriter.h"

#include "platform/flint/FLMemory.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

constexpr int64_t kRegion = 92160; // A: 20 Layer II frames of 48 kHz stereo

std::vector<uint8_t> pictureBytes(int n)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(2000 + (n * 7919) % 7000));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(n * 31 + i * 7);
    return bytes;
}

std::vector<uint8_t> soundBytes(int n)
{
    std::vector<uint8_t> bytes(4608);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(n + i);
    return bytes;
}

struct Packet {
    std::string type;
    int64_t pos = 0;
    int64_t size = 0;
};

// Every packet of the movie's media, the pictures before the tracks' start
// included (ffprobe would leave those out).
std::vector<Packet> probePackets(const std::string& path)
{
    std::vector<Packet> packets;
    auto probe = RunTool({"ffprobe", "-v", "error", "-ignore_editlist", "1", "-show_entries",
                          "packet=codec_type,pos,size", "-of", "compact=p=0", path});
    EXPECT_EQ(probe.status, 0) << probe.err;
    for (const std::string& line : torvel::testsupport::Lines(probe.out)) {
        std::stringstream fields(line);
        Packet p;
        for (std::string field; std::getline(fields, field, '|');) {
            const size_t eq = field.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "codec_type")
                p.type = value;
            else if (key == "pos")
                p.pos = std::stoll(value);
            else if (key == "size")
                p.size = std::stoll(value);
        }
        if (!p.type.empty())
            packets.push_back(p);
    }
    return packets;
}

// Video and audio fed from two threads, as the decoder's stages feed them;
// finished hears when each side has given its last sample.
void feed(KSMovieWriter& writer, int pictures, int sounds, const std::function<void(bool pictures)>& finished = {})
{
    std::thread video([&] {
        for (int n = 0; n < pictures; ++n) {
            std::vector<uint8_t> bytes = pictureBytes(n);
            EXPECT_EQ(0, writer.addVideoSample(bytes.data(), bytes.size()));
        }
        if (finished)
            finished(true);
    });
    for (int n = 0; n < sounds; ++n) {
        std::vector<uint8_t> bytes = soundBytes(n);
        EXPECT_EQ(0, writer.addAudioSample(bytes.data(), bytes.size()));
    }
    if (finished)
        finished(false);
    video.join();
}

Movie readMovie(const std::string& path)
{
    Handle ref = KSNewPathDataRef(path.c_str());
    Movie movie = nullptr;
    EXPECT_EQ(noErr, NewMovieFromDataRef(&movie, 0, nullptr, ref, rAliasType));
    DisposeHandle(ref);
    return movie;
}

// Stands for a disk slower than the producers: while samples are fed, each
// write waits until both queues are full (or their side has given its last
// sample), however fast or slow the producers run.
struct SlowDisk {
    std::function<bool(bool pictures)> queueIsFull;
    std::atomic<bool> feeding{false};
    std::atomic<bool> picturesDone{false};
    std::atomic<bool> soundDone{false};

    void hold() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (feeding && !((picturesDone || queueIsFull(true)) && (soundDone || queueIsFull(false)))) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the producers never filled the queues";
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

// A file whose writes fail after a given number of bytes, whose positions
// lie 4 GiB further on (a sparse file past 4 GiB), or that is slow.
class TestFile final : public KSMovieWriter::OutputFile {
public:
    TestFile(const char* path, int64_t failAfter, int64_t shift, const SlowDisk* slow)
        : mFd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)), mFailAfter(failAfter), mShift(shift),
          mSlow(slow)
    {
    }
    ~TestFile() override
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    bool seek(int64_t position) override
    {
        mPosition = position >= 16 ? position + mShift : position;
        return true;
    }
    bool write(const void* bytes, size_t count) override
    {
        if (mSlow)
            mSlow->hold();
        if (mWritten + static_cast<int64_t>(count) > mFailAfter) {
            mError = ENOSPC;
            return false;
        }
        if (::pwrite(mFd, bytes, count, mPosition) != static_cast<ssize_t>(count)) {
            mError = errno;
            return false;
        }
        mWritten += static_cast<int64_t>(count);
        mPosition += static_cast<int64_t>(count);
        return true;
    }
    int64_t position() override { return mPosition; }
    bool close() override
    {
        const bool ok = ::close(mFd) == 0;
        mFd = -1;
        return ok;
    }
    int error() const override { return mError; }

private:
    int mFd;
    int64_t mFailAfter;
    int64_t mShift;
    const SlowDisk* mSlow;
    int64_t mPosition = 0;
    int64_t mWritten = 0;
    int mError = 0;
};

class TestWriter : public KSMovieWriter {
public:
    TestWriter(int64_t failAfter, int64_t shift, bool slow = false) : mFailAfter(failAfter), mShift(shift), mSlow(slow)
    {
        mDisk.queueIsFull = [this](bool pictures) { return queueIsFull(pictures); };
    }

    // Feeds the samples; a slow disk holds every write meanwhile until the
    // queues are full.
    void feedSlowly(int pictures, int sounds)
    {
        mDisk.feeding = true;
        feed(*this, pictures, sounds, [&](bool isPictures) { (isPictures ? mDisk.picturesDone : mDisk.soundDone) = true; });
        mDisk.feeding = false;
    }

protected:
    std::unique_ptr<OutputFile> openOutputFile(const char* path) override
    {
        return std::make_unique<TestFile>(path, mFailAfter, mShift, mSlow ? &mDisk : nullptr);
    }

private:
    int64_t mFailAfter;
    int64_t mShift;
    bool mSlow;
    SlowDisk mDisk;
};

struct LayoutCase {
    const char* name;
    int32_t timeScale;
    int framesPerChunk;
    int pictures;
};

class KSMovieWriterLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// With a disk slower than the producers (the queues are full at every
// write while samples come): the first
// audio region of two regions (2 × 92160 bytes) at 16, the first picture at
// 184832, chunks of half a second (15 pictures at 29.97, 12 at 25) each at
// a multiple of 512 with a region of 92160 bytes of sound before the next,
// the last chunks one after the other; the samples the bytes that were
// given; the tracks trimmed to start three pictures in and end together.
TEST_P(KSMovieWriterLayoutTest, RegionsAndChunksLieWhereTheyBelong)
{
    const LayoutCase& c = GetParam();
    TempFolder folder("movie-writer");
    const std::string path = folder / "layout.mov";
    const int sounds = static_cast<int>(int64_t{c.pictures} * 100 * 48000 / c.timeScale / 1152) + 5;
    {
        TestWriter writer(INT64_MAX, 0, true);
        KSMovieWriter::VideoParams params;
        params.timeScale = c.timeScale;
        ASSERT_EQ(0, writer.open(path.c_str(), &params, nullptr));
        EXPECT_TRUE(writer.isOpen());
        writer.feedSlowly(c.pictures, sounds);
        EXPECT_EQ(0, writer.close());
        EXPECT_FALSE(writer.isOpen());
    }
    const std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_GT(file.size(), 16u);
    EXPECT_EQ(0, std::memcmp(file.data(), "\0\0\0\x08wide", 8));
    EXPECT_EQ(0, std::memcmp(file.data() + 12, "mdat", 4));

    std::vector<Packet> video, audio;
    for (const Packet& p : probePackets(path))
        (p.type == "video" ? video : audio).push_back(p);
    ASSERT_EQ(video.size(), size_t{static_cast<size_t>(c.pictures)});
    EXPECT_EQ(video.front().pos, 184832);
    EXPECT_EQ(audio.front().pos, 16);
    std::vector<std::pair<int64_t, int>> chunks; // runs of pictures one after the other: start, count
    for (size_t i = 0; i < video.size(); ++i) {
        if (i == 0 || video[i].pos != video[i - 1].pos + video[i - 1].size)
            chunks.emplace_back(video[i].pos, 0);
        ++chunks.back().second;
    }
    ASSERT_GE(chunks.size(), 3u);
    // The last run holds the chunks written once no sound was left: one
    // after the other, from where the sound ended.
    for (size_t k = 0; k + 1 < chunks.size(); ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        EXPECT_EQ(chunks[k].first % 512, 0);
        EXPECT_EQ(chunks[k].second, c.framesPerChunk);
    }
    // The sound lies in the regions: before the first chunk within two
    // regions, after each chunk within one, before the next chunk.
    int64_t audioBytes = 0;
    for (const Packet& p : audio) {
        audioBytes += p.size;
        auto next = std::upper_bound(chunks.begin(), chunks.end(), p.pos,
                                     [](int64_t pos, const auto& chunk) { return pos < chunk.first; });
        if (next == chunks.end())
            continue; // after the last chunk: the sound runs on
        const int64_t regionStart =
            next == chunks.begin() ? 16 : std::prev(next)->first + [&] {
                int64_t bytes = 0;
                for (const Packet& v : video)
                    if (v.pos >= std::prev(next)->first && v.pos < next->first)
                        bytes += v.size;
                return bytes;
            }();
        EXPECT_GE(p.pos, regionStart);
        EXPECT_LE(p.pos + p.size - regionStart, next == chunks.begin() ? 2 * kRegion : kRegion);
        EXPECT_LE(p.pos + p.size, next->first);
    }
    EXPECT_EQ(audioBytes, int64_t{sounds} * 4608);
    // The pictures' bytes, as ffmpeg reads them back.
    const std::string copy = folder / "video.bin";
    auto dumped = RunTool({"ffmpeg", "-v", "error", "-ignore_editlist", "1", "-i", path, "-map", "0:v", "-c", "copy",
                           "-f", "data", copy});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    std::vector<uint8_t> expected;
    for (int n = 0; n < c.pictures; ++n) {
        const std::vector<uint8_t> bytes = pictureBytes(n);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(ReadFileBytes(copy) == expected);

    Movie movie = readMovie(path);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(GetMovieTimeScale(movie), 90000);
    ASSERT_EQ(GetMovieTrackCount(movie), 2);
    const int64_t trim = int64_t{3} * 100 * 90000 / c.timeScale + 1; // 9010 at 29.97, 10801 at 25
    const int64_t videoUnits = int64_t{c.pictures} * 100 * 90000 / c.timeScale;
    const int64_t audioUnits = int64_t{sounds} * 1152 * 90000 / 48000;
    EXPECT_NEAR(GetMovieDuration(movie), std::min(videoUnits, audioUnits) - trim, 2);
    Track videoTrack = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    Track audioTrack = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
    ASSERT_TRUE(videoTrack && audioTrack);
    EXPECT_EQ(GetTrackDuration(videoTrack), GetTrackDuration(audioTrack));
    Fixed width = 0, height = 0;
    GetTrackDimensions(videoTrack, &width, &height);
    EXPECT_EQ(width >> 16, 1920);
    EXPECT_EQ(GetMediaTimeScale(GetTrackMedia(videoTrack)), c.timeScale);
    EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(videoTrack)), c.pictures);
    DisposeMovie(movie);
}

INSTANTIATE_TEST_SUITE_P(Rates, KSMovieWriterLayoutTest,
                         ::testing::Values(LayoutCase{"p2997", 2997, 15, 150}, LayoutCase{"p25", 2500, 12, 125}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures that come with no sound are written while they come (a clip
// without audio must not keep them all in memory); the movie has no sound
// track and is not trimmed.
TEST(KSMovieWriterTest, ClipWithoutSoundIsWrittenAsItComes)
{
    TempFolder folder("movie-writer");
    const std::string path = folder / "silent.mov";
    KSMovieWriter writer;
    ASSERT_EQ(0, writer.open(path.c_str(), nullptr, nullptr));
    constexpr int kPictures = 150;
    for (int n = 0; n < kPictures; ++n) {
        const std::vector<uint8_t> bytes = pictureBytes(n);
        ASSERT_EQ(0, writer.addVideoSample(const_cast<uint8_t*>(bytes.data()), bytes.size()));
    }
    // Everything but the last few pictures reaches the file before close.
    uintmax_t size = 0;
    for (int i = 0; i < 500 && size < 184832 + 100 * 2000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        size = std::filesystem::file_size(path);
    }
    EXPECT_GE(size, 184832u + 100 * 2000);
    EXPECT_EQ(0, writer.close());
    Movie movie = readMovie(path);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(GetMovieTrackCount(movie), 1);
    EXPECT_EQ(GetMovieDuration(movie), int64_t{kPictures} * 100 * 90000 / 2997);
    DisposeMovie(movie);
    auto probe = RunTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
                          "csv=p=0", path});
    EXPECT_EQ(probe.out, std::to_string(kPictures) + "\n");
}

// A disk that fills up: the samples that could not be written are left
// out, the rest make a movie, and close says what went wrong.
TEST(KSMovieWriterTest, FullDiskSurfacesAtClose)
{
    TempFolder folder("movie-writer");
    const std::string path = folder / "full.mov";
    TestWriter writer(600000, 0);
    ASSERT_EQ(0, writer.open(path.c_str(), nullptr, nullptr));
    feed(writer, 60, 84);
    EXPECT_EQ(dskFulErr, writer.close());
    Movie movie = readMovie(path);
    ASSERT_NE(movie, nullptr);
    Track videoTrack = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    ASSERT_NE(videoTrack, nullptr);
    const long written = GetMediaSampleCount(GetTrackMedia(videoTrack));
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 60);
    DisposeMovie(movie);
    auto decoded = RunTool({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
}

// A header that cannot be written throws; the writer still goes away
// quietly, and a writer deleted while open finishes its movie.
TEST(KSMovieWriterTest, FailuresNeverEscapeTheDestructor)
{
    TempFolder folder("movie-writer");
    const std::string broken = folder / "broken.mov";
    {
        TestWriter writer(0, 0);
        ASSERT_EQ(0, writer.open(broken.c_str(), nullptr, nullptr));
        feed(writer, 5, 5);
        EXPECT_THROW(writer.close(), std::exception);
    }
    const std::string left = folder / "left.mov";
    {
        auto writer = std::make_unique<KSMovieWriter>();
        ASSERT_EQ(0, writer->open(left.c_str(), nullptr, nullptr));
        feed(*writer, 20, 30);
    }
    auto probe = RunTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
                          "csv=p=0", left});
    EXPECT_EQ(probe.status, 0) << probe.err;
}

// Media data past 4 GiB: the header is one 'mdat' with a 64-bit size, the
// references keep 64-bit offsets, and every sample reads back.
TEST(KSMovieWriterTest, PastFourGibibytesTheHeaderGrowsTo64Bits)
{
    TempFolder folder("movie-writer");
    const std::string path = folder / "huge.mov";
    constexpr int64_t kShift = int64_t{1} << 32;
    {
        TestWriter writer(INT64_MAX, kShift);
        ASSERT_EQ(0, writer.open(path.c_str(), nullptr, nullptr));
        feed(writer, 30, 42);
        EXPECT_EQ(0, writer.close());
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    uint8_t header[16];
    ASSERT_EQ(std::fread(header, 1, 16, file), 16u);
    std::fclose(file);
    EXPECT_EQ(0, std::memcmp(header, "\0\0\0\x01mdat", 8));
    const uint64_t size = uint64_t{header[8]} << 56 | uint64_t{header[9]} << 48 | uint64_t{header[10]} << 40 |
                          uint64_t{header[11]} << 32 | uint64_t{header[12]} << 24 | uint64_t{header[13]} << 16 |
                          uint64_t{header[14]} << 8 | header[15];
    EXPECT_GT(size, uint64_t{kShift});
    EXPECT_LT(size, std::filesystem::file_size(path));
    Movie movie = readMovie(path);
    ASSERT_NE(movie, nullptr);
    Track videoTrack = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    Handle sample = NewHandle(0);
    long bytes = 0;
    ASSERT_EQ(noErr, GetMediaSample(GetTrackMedia(videoTrack), sample, 0, &bytes, 700, nullptr, nullptr, nullptr,
                                    nullptr, 1, nullptr, nullptr));
    const std::vector<uint8_t> seventh = pictureBytes(7);
    ASSERT_EQ(bytes, static_cast<long>(seventh.size()));
    EXPECT_EQ(0, std::memcmp(*sample, seventh.data(), seventh.size()));
    DisposeHandle(sample);
    DisposeMovie(movie);
    auto probe = RunTool({"ffprobe", "-v", "error", "-ignore_editlist", "1", "-select_streams", "v", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, "30\n");
}

TEST(KSMovieWriterTest, OpenOnceCloseWithoutSamples)
{
    TempFolder folder("movie-writer");
    const std::string path = folder / "empty.mov";
    KSMovieWriter writer;
    uint8_t byte = 0;
    EXPECT_EQ(-1, writer.addVideoSample(&byte, 1));
    EXPECT_EQ(0, writer.close());
    ASSERT_EQ(0, writer.open(path.c_str(), nullptr, nullptr));
    EXPECT_EQ(-1, writer.open(path.c_str(), nullptr, nullptr));
    EXPECT_EQ(-1, writer.open((folder / "missing/x.mov").c_str(), nullptr, nullptr));
    EXPECT_EQ(0, writer.close());
    EXPECT_EQ(-1, writer.addAudioSample(&byte, 1));
    const std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_GT(file.size(), 24u);
    EXPECT_EQ(0, std::memcmp(file.data(), "\0\0\0\x08wide\0\0\0\x08mdat", 16));
    EXPECT_EQ(0, std::memcmp(file.data() + 20, "moov", 4));
    Movie movie = readMovie(path);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(GetMovieTrackCount(movie), 0);
    DisposeMovie(movie);

    // The description handed out is the stored one, else one made from
    // the parameters.
    ImageDescription** made = writer.getImageDesc();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ((*made)->idSize, 86);
    EXPECT_EQ((*made)->cType, FourCC("twnc"));
    EXPECT_EQ((*made)->width, 1440);
    (*made)->width = 1280;
    writer.setImageDesc(made);
    ImageDescription** stored = writer.getImageDesc();
    EXPECT_EQ((*stored)->width, 1280);
    DisposeHandle(reinterpret_cast<Handle>(made));
    DisposeHandle(reinterpret_cast<Handle>(stored));
}

TEST(KSMovieWriterTest, MediaDataHeaderForm)
{
    struct {
        int64_t end;
        const char* start;
        uint64_t size;
    } const cases[] = {
        {16, "\0\0\0\x08wide", 8},
        {0x100000007, "\0\0\0\x08wide", 0xFFFFFFFF},
        {0x100000008, "\0\0\0\x01mdat", 0x100000008},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        uint8_t header[16];
        KSMediaDataHeaderBE(c.end, header);
        EXPECT_EQ(0, std::memcmp(header, c.start, 8));
        // The 'wide' form has the mdat's 32-bit size at 8, the other its
        // 64-bit size.
        const bool wide = header[4] == 'w';
        uint64_t size = 0;
        for (int i = 0; i < (wide ? 4 : 8); ++i)
            size = size << 8 | header[8 + i];
        EXPECT_EQ(size, c.size);
        if (wide) {
            EXPECT_EQ(0, std::memcmp(header + 12, "mdat", 4));
        }
    }
}

} // namespace
