// The core's import over the real media layer: raw DV streams copied into
// the project (wrong standards refused, trailing partial frames dropped,
// cancel), stills imported as one-frame files, the progress of a batch, and
// still clips of the frame the monitor shows in DV and HDV projects.
// Kept out of unity batches: it implements the core's services.
#include "media/KXKSMovie.h"
#include "media/KXMediaLayerServices.h"
#include "media/KXMovieHelpers.h"
#include "media/RKDigitalVideo.h"
#include "media/tests/DVFixtures.h"
#include "media/tests/TimelineMovieDoubles.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipImport.h"
#include "core/RKClipTiming.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovies.h"
#include "testsupport/FileBytes.h"
#include "testsupport/OrientedJPEG.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileBytes;

// DV streams are copied through the buffered DV file object itself, as the
// media layer's own entries answer the core.
class ImportFormat : public timelinetest::Format {
public:
    // The calls that create, open, read, write, close and dispose a DV file record all go to the
    // same mMedia. A record belongs to the implementation that made it, so forwarding some of them
    // and leaving the rest to the base class would mix two implementations on one record.
    RKDVFileRecord* RKNewDVFileRef(int16_t fork) override { return mMedia.RKNewDVFileRef(fork); }
    int16_t RKOpenDVFileForRead(RKDVFileRecord* file, uint64_t size, uint64_t count) override
    {
        return mMedia.RKOpenDVFileForRead(file, size, count);
    }
    int16_t RKOpenDVFileForWrite(RKDVFileRecord* file, uint64_t size, uint64_t count) override
    {
        return mMedia.RKOpenDVFileForWrite(file, size, count);
    }
    bool RKReadDVFile(RKDVFileRecord* file, void* buffer, int64_t count, int64_t* countRead) override
    {
        return mMedia.RKReadDVFile(file, buffer, count, countRead);
    }
    void RKWriteDVFileFrame(RKDVFileRecord* file, const void* frame, int64_t size) override
    {
        mMedia.RKWriteDVFileFrame(file, frame, size);
    }
    void RKCloseDVFile(RKDVFileRecord* file) override { mMedia.RKCloseDVFile(file); }
    void RKDisposeDVFileRef(RKDVFileRecord** file) override { mMedia.RKDisposeDVFileRef(file); }

private:
    KXMediaLayerCoreServices mMedia;
};

// Keeps what an import tells the user, so that a test can compare it afterwards, and lets the test
// open or close the progress panel. Services not overridden here are answered by
// timelinetest::Shell.
class ImportShell : public timelinetest::Shell {
public:
    // Set in SetUp. It is answered for any project, so imported copies land in the test's
    // temporary folder.
    std::string mediaFolder;
    // Alert texts in the order shown. A null text is kept as an empty string, so the count still
    // matches the number of alerts.
    std::vector<std::string> alerts;
    // Closed at first: a test that expects progress values has to open it, because
    // RKMovieProgressProc reports nothing while it is closed.
    bool panelOpen = false;
    LMRef<LMString> localizedString(const char* key) override
    {
        // The text keeps its %@ placeholder, so the finished alert names the refused file and the
        // test can search for that name.
        if (std::strcmp(key, "kAlertDVFileWrongFormat") == 0)
            return LMString::string("\"%@\" is not in this project's video standard.");
        return timelinetest::Shell::localizedString(key);
    }
    LMRef<LMString> projectMediaFolderPath(_RKProject*) override { return LMString::string(mediaFolder); }
    void KXMarkFileRefAsMachineGenerated(const FLRef*) override {}
    // Answers at once with 1, so an import that raises an alert carries on without waiting for
    // anyone.
    int16_t KXAlertWithText(int16_t, LMString* text, bool) override
    {
        alerts.push_back(text ? text->utf8() : "");
        return 1;
    }
    LMRef<LMString> fullFileNameFromFLRef(const FLRef* file) override { return pathForFLRef(file); }
    bool KXMainProgressIsOpen() override { return panelOpen; }
    // Five seconds at 29.97 frames a second are 149.85 frames, for which the tests expect 150; at
    // 25 frames a second they are exactly 125.
    double KXPrefsDefaultStillDuration() override { return 5.0; }
};

// Logs which of the two play head positions the core asks for. The monitor test compares that log,
// not the positions, to see whether the timeline or the selection was used.
class ImportTimeline : public timelinetest::Timeline {
public:
    int32_t playHead = 3;
    int32_t relativePlayHead = 6;
    // Compared as a whole list, so a second question within one case fails it just as the wrong
    // question does. The test clears it before each case.
    std::vector<std::string> asked;
    int32_t KXGetPlayHead() override
    {
        asked.push_back("play head");
        return playHead;
    }
    int32_t playHeadRelativeToSelection() override
    {
        asked.push_back("relative");
        return relativePlayHead;
    }
    // New clips carry no markers to keep in place.
    void adjustVolumeMarkersForNewInPoint(_RKClip*, int64_t) override {}
    void adjustVolumeMarkersForNewOutPoint(_RKClip*, int64_t) override {}
    void adjustChapterMarkers(LMArray* markers, LMMutableArray* output, int64_t, int64_t, int64_t) override
    {
        // The markers pass through unchanged; the new points are not applied to them.
        output->addObjectsFromArray(markers);
    }
};

// Answers with whatever movie a test puts in monitor. It starts as null, which stands for an empty
// monitor.
class ImportMovies : public timelinetest::MovieServices {
public:
    LMRef<KXKSMovie> monitor;
    LMRef<KXKSMovie> monitorMovie() override { return monitor; }
};

// Installs the service doubles before each test and disposes of the clips after it. Tests choose a
// video format with setFormat before they import, since expected sizes and lengths follow from it.
class ClipImport : public ::testing::Test {
protected:
    // Done once for the suite, because the fixture files are shared and the tests only read them.
    // When making them fails, failed carries the text for the message.
    static void SetUpTestSuite()
    {
        RKInitDigitalVideo();
        std::string failed;
        ASSERT_TRUE(MakeDVFixtures(&failed)) << failed;
    }

    void SetUp() override
    {
        // GoogleTest builds a new fixture object for every test and the services are its members,
        // so their addresses have to be installed again each time.
        RKInstallMediaLayerServices(&format);
        RKInstallShellServices(&shell);
        RKInstallTimelineServices(&timeline);
        KXInstallMovieServices(&movies);
        // The folder must exist before mediaFiles is called, since directory_iterator throws for a
        // missing folder.
        std::filesystem::create_directory(media());
        shell.mediaFolder = media();
    }

    void TearDown() override
    {
        // Clips go before the file references they point to. TearDown runs before the fixture's
        // members are destroyed, so the services are still there to answer during the disposal.
        for (_RKClip* clip : clips)
            DisposeClip(clip);
        // Normally empty by now. It catches the shelf clip that stays behind when an assertion
        // ends the monitor test before its own cleanup.
        RKDisposeClipList(&RKGetProject()->shelfClips);
        RKDisposeAllClipFileRefs();
    }

    // Changes the shell's default format and the scope's current format together, so that code
    // asking either one gets the same answer.
    void setFormat(uint8_t formatId)
    {
        shell.defaultFormat = formatId;
        scope.SetFormat(formatId);
    }
    std::string media() const { return folder.path() + "/Media"; }

    // Gives full paths in no particular order, as directory_iterator promises none; the tests
    // compare just the number of files.
    std::vector<std::string> mediaFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(media()))
            names.push_back(entry.path().string());
        return names;
    }

    // The buffer starts zeroed, so if the call fails without writing, the result is an empty path
    // beside the failed expectation.
    static std::string pathOf(const FLRef& file)
    {
        std::vector<uint8_t> path(4096);
        EXPECT_EQ(FLRefMakePath(&file, path.data(), static_cast<uint32_t>(path.size())), noErr);
        return reinterpret_cast<const char*>(path.data());
    }

    // Declared first, so it is constructed before the service doubles below and destroyed after
    // them.
    timelinetest::Scope scope{1};
    ImportFormat format;
    ImportShell shell;
    ImportTimeline timeline;
    ImportMovies movies;
    TempFolder folder{"torvel-import"};
    // Clips that TearDown disposes of. Tests add a clip straight after checking it for null, so a
    // later failed assertion does not leak it.
    std::vector<_RKClip*> clips;
};

// Each case writes a source of an exact byte length, imports it and compares the copy with the
// beginning of that source.
TEST_F(ClipImport, DVStreamsAreCopiedWholeFramesOnlyIntoProjectsOfTheirStandard)
{
    struct Case {
        const char* what;
        const char* fixture;
        uint8_t projectFormat;
        // Passed to RKImportDVStream. In the first case it agrees with the project although the
        // fixture is 625/50, so the refusal cannot come from comparing these two numbers.
        uint8_t standard;
        int32_t halfFrames; // the source's length in half frames
        bool cancel;
        // A cancelled copy is marked -1 as well; the cancel field tells it from a refusal.
        int32_t expectedFrames; // -1: refused
    };
    // The cancelled case uses the same source and project as the 10.5 frame case, so the cancel
    // alone accounts for its different outcome.
    const Case cases[] = {
        {"PAL into an NTSC project is refused", "625-4x3-32k", 1, 1, 21, false, -1},
        {"10.5 NTSC frames give 10", "525-4x3-48k", 1, 1, 21, false, 10},
        {"3.5 PAL frames give 3", "625-4x3-32k", 2, 2, 7, false, 3},
        {"exactly 4 PAL frames", "625-16x9-48k", 6, 2, 8, false, 4},
        {"a cancel stops the copy", "525-4x3-48k", 1, 1, 21, true, -1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        setFormat(each.projectFormat);
        // This is the project's frame size, while sourceFrame below is the fixture's. They differ
        // in the refused case, 120000 against 144000.
        const int32_t frameSize = format.KXGetFrameBufferSize();
        // The fixture's frames over and over, as long as the case needs.
        const std::vector<uint8_t> frames = ReadFileBytes(DVFixturePath(each.fixture));
        // Fixture names begin with the line count, so a leading 6 means 625 lines and 144000 bytes
        // a frame.
        const size_t sourceFrame = each.fixture[0] == '6' ? 144000 : 120000;
        // Multiplying before halving keeps the half frame: 21 half frames of 120000 give 1260000
        // bytes, which is 10 whole frames and 60000 bytes over.
        const size_t bytes = sourceFrame * static_cast<size_t>(each.halfFrames) / 2;
        // With an empty fixture the loop below would add nothing and never end.
        ASSERT_FALSE(frames.empty());
        std::vector<uint8_t> fixture;
        while (fixture.size() < bytes)
            fixture.insert(fixture.end(), frames.begin(), frames.end());
        const std::string source = folder.path() + "/" + each.fixture + " source.dv";
        // The loop may have gathered more than needed, so the file is cut at bytes, in the middle
        // of a frame where halfFrames is odd.
        ASSERT_TRUE(WriteFileBytes(source, fixture.data(), bytes));
        FLRef sourceRef{};
        ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(source.c_str()), &sourceRef, nullptr), noErr);
        LMRef<LMURL> url = LMURL::fileURLWithPath(source);
        // The shell serves all the cases, so what the previous one left in it is cleared first.
        shell.alerts.clear();
        shell.progressValues.clear();
        shell.panelOpen = true;
        shell.cancelAfterProgress = each.cancel;
        // Copies from earlier cases stay in the folder, so a refusal is judged by an unchanged
        // count and not by an empty folder.
        const size_t filesBefore = mediaFiles().size();

        _RKClip* clip = nullptr;
        RKFailureMode failure = kRKNoFailureClass;
        // A cancel arrives as an exception, and clip then keeps its null. The failure mode is
        // saved so it can be checked outside the handler.
        try {
            clip = RKImportDVStream(&sourceRef, url.get(), each.standard, 0, 1);
        } catch (const RKException& caught) {
            failure = caught.failureMode;
        }
        if (each.expectedFrames < 0) {
            EXPECT_EQ(clip, nullptr);
            if (each.cancel) {
                EXPECT_EQ(failure, kRKUserCancelledFailure);
            } else {
                // A refusal is told to the user exactly once, with the file's name, and leaves no
                // started copy in the media folder.
                ASSERT_EQ(shell.alerts.size(), 1u);
                EXPECT_NE(shell.alerts[0].find(std::string(each.fixture) + " source.dv"), std::string::npos);
                EXPECT_EQ(mediaFiles().size(), filesBefore);
            }
            continue;
        }
        ASSERT_NE(clip, nullptr);
        clips.push_back(clip);
        EXPECT_TRUE(shell.alerts.empty());
        EXPECT_EQ(clip->kind, kRKFileClip);
        EXPECT_EQ(RKGetClipMediaFrames(clip), each.expectedFrames);
        EXPECT_EQ(clip->inPoint, 0);
        // The out point is the frame after the last one: 10 frames run from 0 to 9, and the out
        // point is 10.
        EXPECT_EQ(clip->outPoint, each.expectedFrames);
        EXPECT_EQ(clip->name->utf8(), std::string(each.fixture) + " source.dv");
        EXPECT_EQ(clip->clipFileRef->fileType, FourCC("dvc!"));
        const std::vector<uint8_t> copied = ReadFileBytes(pathOf(clip->clipFileRef->fileRef));
        // Must hold before the comparison below, which reads that many bytes from fixture too; a
        // longer copy could run past its end.
        ASSERT_EQ(copied.size(), static_cast<size_t>(each.expectedFrames) * frameSize);
        EXPECT_EQ(0, std::memcmp(copied.data(), fixture.data(), copied.size()));
        // Calling back() on an empty vector is undefined, so this has to stop the test first.
        ASSERT_FALSE(shell.progressValues.empty());
        // The progress ends at the full 100 even where a trailing half frame was left out of the
        // copy.
        EXPECT_DOUBLE_EQ(shell.progressValues.back(), 100.0);
    }
}

TEST_F(ClipImport, AStillBecomesAClipOfTheDefaultLengthWhoseFileHoldsOneFrame)
{
    const std::string picture = folder.path() + "/card.png";
    const auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:duration=1",
                               "-frames:v", "1", picture});
    ASSERT_EQ(made.status, 0) << made.err;
    setFormat(1);
    _importableFile item{};
    ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(picture.c_str()), &item.fileRef, nullptr), noErr);
    item.movie = KXOpenMovieFileAtPath(LMString::string(picture).get());
    ASSERT_NE(item.movie, nullptr);

    // At format 1's rate the default of 5.0 seconds is 149.85 frames, so the count is rounded up
    // and not truncated to 149.
    const int32_t frames = RKGetDefaultStillFrames();
    EXPECT_EQ(frames, 150);
    const RGBColor black{0, 0, 0};
    _RKClip* clip = new_RKClipFromFile(&item, frames, &black, 1.0, 0.0, 0.0);
    // The test opened this movie and disposes of it as soon as the clip is made, ahead of any
    // assertion that could leave the test early.
    DisposeMovie(item.movie);
    ASSERT_NE(clip, nullptr);
    clips.push_back(clip);
    EXPECT_EQ(clip->kind, kRKStillClip);
    EXPECT_EQ(clip->inPoint, 0);
    EXPECT_EQ(clip->outPoint, 150);
    EXPECT_EQ(clip->name->utf8(), "card.png");
    const std::string file = pathOf(clip->clipFileRef->fileRef);
    // One 525/60 frame is 120000 bytes. The clip's 150 frames exist just as its in and out points;
    // the picture is not repeated in the file.
    EXPECT_EQ(ReadFileBytes(file).size(), 120000u);
    FLRef ref = clip->clipFileRef->fileRef;
    EXPECT_EQ(RKGetDVFileVideoStandard(&ref), 1);
}

// A phone's portrait photo is stored sideways with an orientation tag: the
// still made of it stands upright in the frame, as its thumbnail does.
TEST_F(ClipImport, AStillTaggedAsTurnedIsImportedUpright)
{
    // The orientations are Exif values. 6 shows the stored picture turned a quarter clockwise, so
    // the red left half ends up on top; 8 turns it the other way and puts red at the bottom; 3
    // turns it half round and swaps left and right.
    struct Case {
        int orientation;
        bool portrait;
        char top, bottom; // the picture's colour near the top and bottom of the frame's middle
    };
    // Stored 320 x 160: red on the left half, blue on the right.
    for (const Case& c : {Case{1, false, 'R', 'R'}, Case{6, true, 'R', 'B'}, Case{8, true, 'B', 'R'},
                          Case{3, false, 'B', 'B'}}) {
        SCOPED_TRACE(c.orientation);
        const std::string picture = folder.path() + "/portrait" + std::to_string(c.orientation) + ".jpg";
        const auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=160x160", "-f",
                                   "lavfi", "-i", "color=blue:s=160x160", "-filter_complex", "[0][1]hstack",
                                   "-frames:v", "1", "-q:v", "2", picture});
        ASSERT_EQ(made.status, 0) << made.err;
        // Written after the encoding, so the stored pixels stay as they are and the tag alone says
        // how to turn them.
        ASSERT_TRUE(torvel::testsupport::WriteOrientationTag(picture, c.orientation));
        setFormat(1);
        _importableFile item{};
        ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(picture.c_str()), &item.fileRef, nullptr), noErr);
        ASSERT_EQ(RKOpenMovieFromFLRef(&item.fileRef, &item.movie), noErr);
        ASSERT_NE(item.movie, nullptr);
        Rect box{};
        GetMovieBox(item.movie, &box);
        // The movie's box must already have its sides swapped for 6 and 8, so the turn is expected
        // from the opening of the file, before a still is made.
        EXPECT_EQ(box.right - box.left, c.portrait ? 160 : 320);
        EXPECT_EQ(box.bottom - box.top, c.portrait ? 320 : 160);

        const RGBColor black{0, 0, 0};
        _RKClip* clip = new_RKClipFromFile(&item, 30, &black, 1.0, 0.0, 0.0);
        DisposeMovie(item.movie);
        ASSERT_NE(clip, nullptr);
        clips.push_back(clip);
        const std::string frame = folder.path() + "/frame" + std::to_string(c.orientation) + ".rgb";
        // The frame is decoded by ffmpeg and not by this library, so a mistake made alike in
        // writing and reading cannot hide.
        const auto decoded = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "dv", "-i", pathOf(clip->clipFileRef->fileRef),
                                      "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", frame});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        const std::vector<uint8_t> rgb = ReadFileBytes(frame);
        // 720 by 480 pixels of three bytes are 1036800 bytes. colourAt indexes without a check and
        // relies on this.
        ASSERT_EQ(rgb.size(), 720u * 480u * 3u);
        // Dark in all three channels counts as black; otherwise the stronger of red and blue wins,
        // which tolerates the losses of JPEG and DV. The pixel at 360, 60 starts at byte (60 × 720
        // + 360) × 3 = 130680.
        const auto colourAt = [&](int x, int y) {
            const uint8_t* p = &rgb[(std::size_t(y) * 720 + x) * 3];
            if (p[0] < 60 && p[1] < 60 && p[2] < 60)
                return 'K';
            return p[0] > p[2] ? 'R' : 'B';
        };
        // A landscape picture fills the frame's width, split left and right
        // unless turned half round; a portrait one stands in the middle, black
        // beside it.
        if (!c.portrait) {
            // Columns 200 and 520 lie 160 pixels either side of the middle, well clear of the
            // blurred seam between the colours.
            EXPECT_EQ(colourAt(200, 240), c.orientation == 3 ? 'B' : 'R');
            EXPECT_EQ(colourAt(520, 240), c.orientation == 3 ? 'R' : 'B');
        } else {
            EXPECT_EQ(colourAt(360, 60), c.top);
            EXPECT_EQ(colourAt(360, 420), c.bottom);
            // Scaled to 480 lines, the 1:2 picture is 240 square pixels wide, or 264 of the
            // format's 10:11 pixels. That is about columns 228 to 492, so 40 and 680 fall in the
            // black beside it.
            EXPECT_EQ(colourAt(40, 240), 'K');
            EXPECT_EQ(colourAt(680, 240), 'K');
        }
    }
}

// A title renders its text with the format's pixel aspect; the media layer
// answered none, so every title render in a DV project failed on its first
// frame and was taken back.
TEST_F(ClipImport, TheMediaLayerAnswersTheFormatsPixelAspect)
{
    // Asked directly, because the installed format service is a test double that forwards only the
    // DV file calls to the real layer.
    KXMediaLayerCoreServices media;
    struct Case {
        uint8_t format;
        int16_t width, height;
    };
    // The wide forms have pixels 4/3 as wide as the normal ones: 10/11 × 4/3 = 40/33 for format 5,
    // and 59/54 × 4/3 = 118/81 for format 6.
    for (const Case& c : {Case{1, 10, 11}, Case{5, 40, 33}, Case{2, 59, 54}, Case{6, 118, 81}}) {
        // The cast makes the trace show a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.format));
        setFormat(c.format);
        EXPECT_EQ(media.getPixelWidth(), c.width);
        EXPECT_EQ(media.getPixelHeight(), c.height);
    }
}

// What the core asks of the media layer for its clips: the length of a DV
// file in frames (0 for a file that is no movie), a colour clip's frame as a
// DV frame of the project's format that ffmpeg decodes to the colour, and
// the thumbnail world freed.
TEST_F(ClipImport, TheMediaLayerMeasuresDVFilesAndPaintsColourFrames)
{
    KXMediaLayerCoreServices media;
    for (const DVFixture& fixture : kDVFixtures) {
        SCOPED_TRACE(fixture.name);
        setFormat(fixture.format);
        const std::string path = DVFixturePath(fixture.name);
        FLRef file{};
        ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &file, nullptr), noErr);
        const auto frameSize = static_cast<size_t>(fixture.height == 576 ? 144000 : 120000);
        // The expected length comes from the file's size alone: raw DV has no header, so bytes
        // divided by the frame size is the frame count.
        EXPECT_EQ(media.movieFileDurationFrames(&file), static_cast<int32_t>(ReadFileBytes(path).size() / frameSize));
    }
    const std::string text = folder.path() + "/notes.txt";
    torvel::testsupport::WriteFileText(text, "no movie");
    FLRef notAMovie{};
    // The path resolves, so the 0 below is the answer to the file's content and not to a missing
    // file.
    ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(text.c_str()), &notAMovie, nullptr), noErr);
    EXPECT_EQ(media.movieFileDurationFrames(&notAMovie), 0);

    struct Case {
        uint8_t format;
        RGBColor colour;
        int red, green, blue;
    };
    // RGBColor channels have 16 bits, so 0xFFFF corresponds to 255 in the decoded bytes.
    for (const Case& c : {Case{2, {0xFFFF, 0, 0}, 255, 0, 0}, Case{1, {0, 0, 0xFFFF}, 0, 0, 255},
                          Case{6, {0, 0, 0}, 0, 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.format));
        setFormat(c.format);
        Ptr frame = media.newColorDVFrame(c.format, &c.colour);
        ASSERT_NE(frame, nullptr);
        const auto size = static_cast<size_t>(GetPtrSize(frame));
        EXPECT_EQ(size, static_cast<size_t>(c.format == 1 ? 120000 : 144000));
        const std::string dv = folder.path() + "/colour.dv";
        // The bytes are copied into a vector for writing, and the frame, which belongs to the
        // caller, is released right after.
        WriteFileBytes(dv, std::vector<uint8_t>(frame, frame + size));
        RKDisposePtr(frame);
        const std::string pixel = folder.path() + "/colour.rgb";
        const auto decoded = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "dv", "-i", dv, "-frames:v", "1", "-vf",
                                      "crop=64:64:320:240,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", pixel});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        const std::vector<uint8_t> rgb = ReadFileBytes(pixel);
        ASSERT_EQ(rgb.size(), 3u);
        // The leeway of 24 allows for the conversion to video colour and back and for DV's lossy
        // compression.
        EXPECT_NEAR(rgb[0], c.red, 24);
        EXPECT_NEAR(rgb[1], c.green, 24);
        EXPECT_NEAR(rgb[2], c.blue, 24);
    }

    const Rect bounds{0, 0, 90, 120};
    GWorldPtr thumbnail = nullptr;
    ASSERT_EQ(NewGWorld(&thumbnail, 32, &bounds, nullptr, nullptr, 0), noErr);
    media.DisposeGWorld(thumbnail);
}

TEST_F(ClipImport, TheMonitorsFrameBecomesAStillClipOfTheProjectFormat)
{
    struct Case {
        const char* what;
        uint8_t formatId;
        bool shelf;
        // The default five seconds in the project's frames, 125 at the 25 frames a second of
        // format 2.
        int32_t expectedFrames;
        bool dvFile;
    };
    const Case cases[] = {
        {"DV-PAL: a one-frame DV file", 2, false, 125, true},
        {"HDV: a movie file with one sample", 7, false, 150, false},
        {"the selection in the shelf: relative to it", 2, true, 125, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        setFormat(each.formatId);
        movies.monitor = timelinetest::MakeNumberedClipMovie(1, 10);
        timeline.asked.clear();
        if (each.shelf) {
            // The shelf's list takes this clip, so it is not added to clips as well; TearDown
            // would then dispose of it twice.
            _RKClip* shelved = RKCreateClip(each.formatId, true);
            shelved->outPoint = 10;
            shelved->selected = 1;
            RKAppendClip(&RKGetProject()->shelfClips, shelved);
            // Called for its effect on the selection, not for its result. The assertion after it
            // makes sure the case really runs with a shelf selection.
            RKGetCurrentSelection();
            ASSERT_TRUE(RKIsShelfSelection());
        }
        _RKClip* clip = movies.monitor->writeCurrentFrameAsStillClip();
        ASSERT_NE(clip, nullptr);
        clips.push_back(clip);
        EXPECT_EQ(timeline.asked, std::vector<std::string>{each.shelf ? "relative" : "play head"});
        EXPECT_EQ(clip->kind, kRKStillClip);
        // The mask leaves other flags out of the comparison.
        EXPECT_EQ(clip->clipFlags & kRKClipNonInterlaced, kRKClipNonInterlaced);
        EXPECT_EQ(clip->outPoint, each.expectedFrames);
        FLRef file = clip->clipFileRef->fileRef;
        const std::string path = pathOf(file);
        if (each.dvFile) {
            EXPECT_EQ(ReadFileBytes(path).size(), 144000u);
            EXPECT_EQ(RKGetDVFileVideoStandard(&file), 2);
        } else {
            Movie written = KXOpenMovieFileAtPath(LMString::string(path).get());
            ASSERT_NE(written, nullptr);
            Track video = GetMovieIndTrackType(written, 1, VideoMediaType, movieTrackMediaType);
            ASSERT_NE(video, nullptr);
            // The still's length is kept in the clip's out point, so the movie file needs a single
            // sample however long the clip is.
            EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(video)), 1);
            DisposeMovie(written);
        }
        // Empties the shelf, then has the selection worked out again so that it does not keep the
        // disposed clip into the next case.
        RKDisposeClipList(&RKGetProject()->shelfClips);
        RKGetCurrentSelection();
    }

    // Nothing on the monitor: no clip and no file.
    const size_t files = mediaFiles().size();
    movies.monitor = nullptr;
    EXPECT_EQ(movies.monitor.get(), nullptr);
    // The movie asked is a real one, so the null answer shows that the empty monitor decides and
    // not the movie the method is called on.
    EXPECT_EQ(timelinetest::MakeNumberedClipMovie(1, 2)->writeCurrentFrameAsStillClip(), nullptr);
    EXPECT_EQ(mediaFiles().size(), files);
}

// The percentage is a fixed-point fraction with 65536 as the whole, and index counts from 0. The
// second of four files therefore covers 25 to 50: halfway, (1 + 32768 / 65536) / 4 gives 37.5.
TEST_F(ClipImport, ABatchsProgressGivesEachFileItsShare)
{
    shell.panelOpen = true;
    MovieProgressRecord progress{};
    progress.index = 1;
    progress.count = 4;
    for (int32_t percent : {0, 32768, 65536})
        EXPECT_EQ(RKMovieProgressProc(nullptr, 1, 0, percent, &progress), noErr);
    EXPECT_EQ(shell.progressValues, (std::vector<double>{25.0, 37.5, 50.0}));
    // Other messages, or a closed panel, move nothing.
    EXPECT_EQ(RKMovieProgressProc(nullptr, 2, 0, 65536, &progress), noErr);
    shell.panelOpen = false;
    EXPECT_EQ(RKMovieProgressProc(nullptr, 1, 0, 65536, &progress), noErr);
    // Still the three values from the loop, after one call with another message and one with the
    // panel closed.
    EXPECT_EQ(shell.progressValues.size(), 3u);
    // A cancel is kept in the record and answered -128.
    shell.panelOpen = true;
    shell.cancelAfterProgress = true;
    EXPECT_EQ(RKMovieProgressProc(nullptr, 1, 0, 0, &progress), userCanceledErr);
    // The return value carries just an error code, so the reason for the stop is read from the
    // record.
    EXPECT_EQ(progress.failure.failureMode, kRKUserCancelledFailure);
}

} // namespace
