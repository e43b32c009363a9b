/*
 * Runs the clip media functions on real files in a temporary folder. makeFrameFile writes sparse
 * files whose frames carry an index, a date and a sample rate, clipOf binds a clip to such a file,
 * and the FrameMedia double decodes the same header bytes, so each expected value can be traced to
 * what was written. Several tests delete the file after binding, to tell remembered answers from
 * fresh reads. Open counts and the reading flag are checked after reads, since they must return to
 * rest on success and on failure.
 */
#include "CoreServiceDoubles.h"

#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLMemory.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using coretest::CoreTest;
using coretest::failureOf;

// Also the distance between frames in a file: frame 110 starts at byte 110 * 120000 = 13200000.
constexpr int32_t kFrameSize = 120000;

// Frames of the files below carry their index in their first four bytes;
// the double reads a recording date and a sample rate from bytes 8 and 16.
class FrameMedia : public coretest::TestMediaLayer {
public:
    int blackFramesPrepared = 0;
    bool mpeg4 = false;
    uint32_t mpeg4Created = 0;

    void prepareBlackDVFrame() override { ++blackFramesPrepared; }
    // The colour goes into the first bytes of an otherwise zero frame, where a test can copy it
    // back out.
    Ptr newColorDVFrame(uint8_t, const RGBColor* colour) override
    {
        Ptr frame = NewPtrClear(kFrameSize);
        std::memcpy(frame, colour, sizeof *colour);
        return frame;
    }
    // A zero in the file comes back as 1 with found false, meaning the frame was read but carries
    // no date. A value such as 3166425600 is returned as it is with found true.
    uint32_t dvFrameRecordingSeconds(const uint8_t* frame, bool* found) override
    {
        uint32_t seconds = 0;
        std::memcpy(&seconds, frame + 8, sizeof seconds);
        *found = seconds > 1;
        return seconds == 0 ? 1 : seconds;
    }
    // The text must have room for 256 bytes, which is the size of the arrays the tests pass.
    void formatRecordingDate(uint32_t seconds, int16_t, char* text) override
    {
        std::snprintf(text, 256, "date %u", seconds);
    }
    // Hands on whatever the file holds, 5 or 192000 included, so turning down odd rates is left to
    // the code under test.
    int32_t dvFrameAudioSampleRate(const uint8_t* frame) override
    {
        int32_t rate = 0;
        std::memcpy(&rate, frame + 16, sizeof rate);
        return rate;
    }
    bool KXIsMPEG4Clip(_RKClip*) override { return mpeg4; }
    uint32_t KXCreationDateSecondsForMPEG4File(const FLRef*) override { return mpeg4Created; }
    int32_t movieFileDurationFrames(const FLRef*) override { return 0; }
};

class coreClipMedia : public CoreTest {
protected:
    FrameMedia frames;
    torvel::testsupport::TempFolder folder{"clip-media"};

    void SetUp() override
    {
        CoreTest::SetUp();
        // Installed after the base set-up, so that this double is the one in place while the test
        // runs.
        RKInstallMediaLayerServices(&frames);
    }

    void TearDown() override
    {
        RKDisposeAllClipFileRefs();
        CoreTest::TearDown();
    }

    // A sparse file of that many frames, each marked with its index.
    FLRef makeFrameFile(const std::string& name, int32_t count, uint32_t recordingSeconds = 0, int32_t rate = 0)
    {
        const std::string path = folder / name;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        // Gives the file its full length at once; the bytes not written below read as zeros. The
        // cast comes before the multiplication because 32 bits would overflow from 17896 frames
        // on.
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(count) * kFrameSize), 0);
        for (int32_t i = 0; i < count; ++i) {
            // Index at byte 0, date at 8, rate at 16, four bytes each. These offsets must stay in
            // step with FrameMedia and markerOf.
            uint8_t header[20] = {};
            std::memcpy(header, &i, sizeof i);
            std::memcpy(header + 8, &recordingSeconds, sizeof recordingSeconds);
            std::memcpy(header + 16, &rate, sizeof rate);
            EXPECT_EQ(::pwrite(fd, header, sizeof header, static_cast<off_t>(i) * kFrameSize),
                      static_cast<ssize_t>(sizeof header));
        }
        ::close(fd);
        FLRef ref{};
        EXPECT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, nullptr), noErr);
        return ref;
    }

    _RKClip* clipOf(const FLRef& file, RKClipKind kind, int64_t in, int64_t out)
    {
        _RKClip* clip = appendClip(&RKGetProject()->timelineClips, 0);
        clip->kind = kind;
        clip->inPoint = in;
        clip->outPoint = out;
        // Binds through the real function, so clips given the same file share its record.
        RKSetClipFileFromFLRef(clip, &file);
        return clip;
    }

    static int32_t markerOf(const std::vector<uint8_t>& frame)
    {
        int32_t index = -1;
        std::memcpy(&index, frame.data(), sizeof index);
        return index;
    }
};

TEST_F(coreClipMedia, FramesAreReadFromTheirPlaceInTheFile)
{
    const FLRef file = makeFrameFile("clip.dv", 150);
    _RKClip* clip = clipOf(file, kRKFileClip, 100, 140);
    _RKClip* still = clipOf(file, kRKStillClip, 0, 150);
    struct Case {
        _RKClip* clip;
        int32_t clipFrame;
        bool noMapping;
        int32_t marker;
    };
    // For the file clip the in point is added: 100 + 10 = 110, unless noMapping asks for file
    // frame 10 itself. The still gives file frame 0 for each frame asked, mapped or not.
    const Case cases[] = {
        {clip, 10, false, 110}, {clip, 0, false, 100}, {clip, 10, true, 10}, {still, 0, false, 0},
        {still, 77, false, 0},  {still, 149, true, 0},
    };
    std::vector<uint8_t> buffer(kFrameSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clipFrame << (c.noMapping ? " unmapped" : ""));
        int32_t count = -1;
        uint8_t format = 0;
        EXPECT_TRUE(ReadDVFrameFromClip(c.clip, c.clipFrame, reinterpret_cast<Ptr>(buffer.data()), &count, &format,
                                        c.noMapping));
        EXPECT_EQ(count, kFrameSize);
        EXPECT_EQ(format, 1);
        EXPECT_EQ(markerOf(buffer), c.marker);
        // Each read closes the file it opened and takes its reading flag off again, or the next
        // read would be refused as busy.
        EXPECT_EQ(c.clip->clipFileRef->openCount, 0);
        EXPECT_EQ(c.clip->runtimeState.flags & kRKClipReadingFrame, 0u);
    }
    EXPECT_EQ(clip->clipFileRef, still->clipFileRef); // one record per file
}

TEST_F(coreClipMedia, ReadFailuresAndFramesWithoutAFile)
{
    const FLRef file = makeFrameFile("short.dv", 20);
    // The clip claims 50 frames of a file that has 20, so frame 30 is inside the clip but beyond
    // the file.
    _RKClip* clip = clipOf(file, kRKFileClip, 0, 50);
    std::vector<uint8_t> buffer(kFrameSize, 0xEE);
    Ptr bytes = reinterpret_cast<Ptr>(buffer.data());
    int32_t count = -1;
    EXPECT_EQ(failureOf([&] { RKReadClipFrame(clip, 30, bytes, &count, nullptr); }).failureMode,
              kRKFrameBeyondFileFailure);
    // The count is set to 0 although the call fails, and the file is closed on that way out too.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(clip->clipFileRef->openCount, 0);

    // A read already in progress on the clip refuses a second one.
    clip->runtimeState.flags |= kRKClipReadingFrame;
    const RKException busy = failureOf([&] { RKReadClipFrame(clip, 1, bytes, &count, nullptr); });
    EXPECT_EQ(busy.failureMode, kRKOSStatusFailure);
    EXPECT_STREQ(busy.errorMessage, "file is busy when trying to ReadDVFrameFromClip");
    EXPECT_EQ(clip->clipFileRef->openCount, 0);
    // The test set this flag itself, so no read will clear it; left on, it would make the reads
    // below fail as busy.
    clip->runtimeState.flags &= ~kRKClipReadingFrame;

    // A file that cannot be opened delivers nothing, and says so.
    ASSERT_EQ(::unlink((folder / "short.dv").c_str()), 0);
    // A value no read would give, to show that the 0 below was written by the call.
    count = 1234;
    EXPECT_TRUE(RKReadClipFrame(clip, 1, bytes, &count, nullptr));
    EXPECT_EQ(count, 0);

    // A rendering clip has nothing to read.
    clip->runtimeState.flags |= kRKClipRendering;
    // False means there is nothing to read, unlike the missing file above, which answers true with
    // a count of 0.
    EXPECT_FALSE(RKReadClipFrame(clip, 1, bytes, &count, nullptr));

    // Black and colour clips make their frame in their colour.
    _RKClip* colour = RKCreateClip(1, true);
    colour->kind = kRKBlackClip;
    colour->color = {0x1111, 0x2222, 0x3333};
    EXPECT_TRUE(RKReadClipFrame(colour, 5, bytes, &count, nullptr));
    EXPECT_EQ(count, kFrameSize);
    RGBColor painted{};
    std::memcpy(&painted, buffer.data(), sizeof painted);
    EXPECT_EQ(painted.green, 0x2222);
    // There is no file to open, hence false, but the black frame is prepared on the way. The count
    // of 1 covers the whole test, so the read above did not prepare one.
    EXPECT_FALSE(RKOpenClipMedia(colour, fsRdPerm, false));
    EXPECT_EQ(frames.blackFramesPrepared, 1);

    // A kind outside the known ones is refused as a bad argument, just like a null clip.
    colour->kind = static_cast<RKClipKind>(9);
    EXPECT_EQ(failureOf([&] { RKReadClipFrame(colour, 0, bytes, &count, nullptr); }).failureMode,
              kRKBadArgumentFailure);
    EXPECT_EQ(failureOf([&] { RKReadClipFrame(nullptr, 0, bytes, &count, nullptr); }).failureMode,
              kRKBadArgumentFailure);
    DisposeClip(colour);
}

TEST_F(coreClipMedia, RecordingDates)
{
    struct Case {
        const char* what;
        uint32_t inFrames;
        int32_t clipFrame;
        uint32_t answer;
        const char* text;
    };
    // An answer of 1 means the frame was read and had no date; it is remembered like a real date,
    // but the text stays empty. Frame 500 of a 30-frame clip still finds the date instead of
    // failing.
    const Case cases[] = {
        {"5 May 2004", 3166425600u, 0, 3166425600u, "date 3166425600"},
        {"no packs", 0, 0, 1, ""},
        {"frame past the out point", 3166425600u, 500, 3166425600u, "date 3166425600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FLRef file = makeFrameFile(std::string(c.what) + ".dv", 30, c.inFrames);
        _RKClip* clip = clipOf(file, kRKFileClip, 0, 30);
        // Old text in the buffer shows that the call overwrites it even when there is no date to
        // format.
        char text[256] = "stale";
        EXPECT_EQ(RKGetClipRecordingDate(clip, c.clipFrame, 0, text), c.answer);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(clip->recordDate, c.answer);
        // Known from now on, without reading.
        ASSERT_EQ(::unlink((folder / (std::string(c.what) + ".dv")).c_str()), 0);
        std::strcpy(text, "stale");
        EXPECT_EQ(RKGetClipRecordingDate(clip, c.clipFrame, 0, text), c.answer);
        EXPECT_STREQ(text, c.text);
    }

    // A file that cannot be read gives no date and remembers nothing.
    const FLRef gone = makeFrameFile("gone.dv", 5, 3166425600u);
    _RKClip* clip = clipOf(gone, kRKFileClip, 0, 5);
    ASSERT_EQ(::unlink((folder / "gone.dv").c_str()), 0);
    char text[256] = "stale";
    // 0 stands for a failed read and is not kept in the clip as an answer, unlike the 1 for a file
    // without dates.
    EXPECT_EQ(RKGetClipRecordingDate(clip, 0, 0, text), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(clip->recordDate, 0u);

    // MPEG-4 files give their creation date.
    frames.mpeg4 = true;
    frames.mpeg4Created = 3000000000u;
    // The frames file is already deleted, so this answer can come only from the creation date. The
    // value is above the signed 32-bit range and has to stay unsigned throughout.
    EXPECT_EQ(RKGetClipRecordingDate(clip, 0, 0, text), 3000000000u);
    EXPECT_STREQ(text, "date 3000000000");
    // Clears what the clip may remember, so that the creation date of 0 decides the next answer.
    clip->recordDate = 0;
    frames.mpeg4Created = 0;
    EXPECT_EQ(RKGetClipRecordingDate(clip, 0, 0, text), 0u);
    EXPECT_EQ(RKGetClipRecordingDate(nullptr, 0, 0, text), 0u);
}

TEST_F(coreClipMedia, AudioSampleRates)
{
    struct Case {
        int32_t inFrames;
        uint32_t answer;
    };
    // The three rates 48000, 44100 and 32000 are passed through; the other values in the table
    // give 0.
    const Case cases[] = {{48000, 48000}, {44100, 44100}, {32000, 32000}, {5, 0}, {192000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inFrames);
        // The rate is part of the name, so each case gets a file and a record of its own.
        const FLRef file = makeFrameFile("rate" + std::to_string(c.inFrames) + ".dv", 2, 0, c.inFrames);
        _RKClip* clip = clipOf(file, kRKFileClip, 0, 2);
        EXPECT_EQ(RKGetClipAudioSampleRate(clip), c.answer);
    }
    _RKClip* title = RKCreateClip(1, true);
    title->kind = kRKTitleClip;
    // A title clip has no file to ask and answers 48000.
    EXPECT_EQ(RKGetClipAudioSampleRate(title), 48000u);
    DisposeClip(title);
}

TEST_F(coreClipMedia, BindingOpeningAndDeletingMediaFiles)
{
    const FLRef file = makeFrameFile("bound.dv", 3);
    _RKClip* clip = clipOf(file, kRKFileClip, 0, 3);
    ASSERT_NE(clip->clipFileRef, nullptr);
    EXPECT_EQ(clip->clipFileRef->fileType, FourCC("dvc!")); // from the file's extension
    // Binding does not work out the duration yet; -1 marks it as unknown.
    EXPECT_EQ(clip->mediaDuration, -1);
    EXPECT_TRUE(RKIsClipFileRefListed(clip->clipFileRef));
    EXPECT_EQ(std::memcmp(RKGetClipFLRef(clip), &file, sizeof file), 0);
    EXPECT_EQ(RKGetClipFLRef(nullptr), nullptr);
    EXPECT_EQ(RKGetClipFileSize(clip), 3u * kFrameSize);

    EXPECT_TRUE(RKOpenClipMedia(clip, fsRdPerm, false));
    // Deleting is refused with a failure while the file is open. Once it is closed, the same call
    // returns quietly for a listed record.
    EXPECT_EQ(failureOf([&] { RKDeleteClipMediaFile(clip); }).failureMode, kRKBadArgumentFailure);
    RKCloseClipMedia(clip);
    EXPECT_EQ(clip->clipFileRef->openCount, 0);
    // A listed record keeps its file.
    RKDeleteClipMediaFile(clip);
    EXPECT_TRUE(std::filesystem::exists(folder / "bound.dv"));

    RKSetClipFileFlag4(clip, true);
    EXPECT_TRUE(RKGetClipFileFlag4(clip));
    RKSetClipFileFlag4(clip, false);
    EXPECT_FALSE(RKGetClipFileFlag4(clip));
    EXPECT_FALSE(RKGetClipFileFlag4(nullptr));

    // The capture's own file: a new record, refused for a listed file.
    const FLRef capture = makeFrameFile("capture.dv", 1);
    _RKClip* captured = RKCreateClip(1, true);
    RKAttachNewClipFile(captured, &capture, FourCC("dvc!"), false);
    EXPECT_FALSE(RKIsClipFileRefListed(captured->clipFileRef));
    // The refusal leaves the clip with the record it had, which is why the delete below still
    // finds capture.dv.
    EXPECT_EQ(failureOf([&] { RKAttachNewClipFile(captured, &file, 0, true); }).failureMode, kRKBadArgumentFailure);
    // An unlisted record's file is deleted with it.
    RKDeleteClipMediaFile(captured);
    EXPECT_FALSE(std::filesystem::exists(folder / "capture.dv"));
    // This clip is not in the project, so the test disposes of both parts itself, and clears the
    // pointer so that the clip does not go with a record already gone.
    RKDisposeClipFileRef(captured->clipFileRef);
    captured->clipFileRef = nullptr;
    DisposeClip(captured);
}

TEST_F(coreClipMedia, FileSizesPastFourGigabytes)
{
    const std::string path = folder / "long.dv";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 5 << 30 is 5368709120, above the 32-bit limit of 4294967296; a size cut to 32 bits would
    // come back as 1073741824. The 64-bit constant keeps the shift itself from overflowing.
    ASSERT_EQ(::ftruncate(fd, INT64_C(5) << 30), 0); // sparse: no disk used
    ::close(fd);
    FLRef file{};
    ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &file, nullptr), noErr);
    _RKClip* clip = clipOf(file, kRKFileClip, 0, 1);
    EXPECT_EQ(RKGetClipFileSize(clip), UINT64_C(5) << 30);
    // A null clip is a failure here, whereas RKGetClipFLRef answers null for it.
    EXPECT_EQ(failureOf([] { RKGetClipFileSize(nullptr); }).failureMode, kRKBadArgumentFailure);
}

} // namespace
