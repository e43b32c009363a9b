// Extracting the sound of timeline clips: ranges cut out of forward and
// reversed clips, the audio clip under the muted video, the clips that have
// no sound of their own, failed conversions and paste-over.
#include "EditTestSupport.h"

#include "core/RKAudioExtraction.h"
#include "core/RKClipTiming.h"
#include "core/RKEditCommands.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"
#include "platform/flint/FLErrors.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

using edittest::EditTest;

// The clip movies' sound: every clip has some; the conversion into the new
// file fails for the clips a test names.
class ExtractionMedia : public coretest::TestMediaLayer {
public:
    std::set<std::string> failingClips;
    std::vector<std::string> converted;
    int disposedMovies = 0;
    // Status given back for a conversion that is to fail. The tests expect -34 to come out as
    // kRKNotEnoughDiskFailure, and one of them sets userCanceledErr here instead to get the silent
    // failure.
    OSErr convertStatus = -34;
    bool failAll = false;
    LMRef<LMObject> createMovieForRKClip(_RKClip*) override { return LMString::string("movie"); }
    // The address of a member serves as a movie that is not null. It is an opaque token: this
    // class takes movies back without reading through them.
    Movie audioOnlyMovie(LMObject*) override { return reinterpret_cast<Movie>(&disposedMovies); }
    void KXDisposeMovie(Movie) override { ++disposedMovies; }
    OSErr KXConvertMovieToFile(Movie, FLRef*, LMString*, LMString* text, OSType fileType) override
    {
        EXPECT_EQ(fileType, FourCC("AIFF"));
        const std::string name = text ? text->utf8() : "";
        converted.push_back(name);
        return failAll || failingClips.count(name) ? convertStatus : noErr;
    }
};

class ExtractionTimeline : public edittest::EditTimeline {
public:
    int videoTrackUpdates = 0;
    int timelineModeSwitches = 0;
    void updateVideoTrack() override { ++videoTrackUpdates; }
    void changeViewToTimelineModeAndAnimate(bool) override { ++timelineModeSwitches; }
};

class ExtractionShell : public edittest::EditShell {
public:
    int opened = 0, closed = 0;
    bool KXMainProgressCanOpen() override { return true; }
    void KXMainProgressOpen(LMString*, LMString*, LMString*, uint8_t, double, uint8_t, uint8_t) override { ++opened; }
    void KXMainProgressClose() override { ++closed; }
};

class coreAudioExtraction : public EditTest {
protected:
    torvel::testsupport::TempFolder folder{"torvel-extract"};
    ExtractionMedia extractionMedia;
    ExtractionTimeline extractionTimeline;
    ExtractionShell extractionShell;

    // The base set-up comes first, so the three doubles installed after it are the ones in force
    // during the test. The media folder is the temporary one, which makes mediaFiles() a count of
    // what extraction left on disk.
    void SetUp() override
    {
        EditTest::SetUp();
        RKInstallMediaLayerServices(&extractionMedia);
        RKInstallTimelineServices(&extractionTimeline);
        RKInstallShellServices(&extractionShell);
        extractionShell.mediaFolder = folder.path();
    }

    // The timeline as played pieces: in-out (~ reversed), the volume.
    std::string pieces() const
    {
        // Pieces are written in list order with one space between them. A reversed, muted piece
        // holding media frames 40 to 79 reads "40-80~@0", since outPoint is one past the last
        // frame.
        std::string text;
        for (auto* clip = project->timelineClips; clip != nullptr; clip = static_cast<_RKClip*>(clip->next)) {
            if (!text.empty())
                text += ' ';
            text += std::to_string(clip->inPoint) + "-" + std::to_string(clip->outPoint);
            if (clip->reverseDirection)
                text += "~";
            text += "@" + std::to_string(clip->volume);
        }
        return text;
    }

    size_t mediaFiles() const
    {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }

    // Takes both ends inclusive: 20 and 59 cut out the 40 frames of piece 20-60. The initialiser
    // gives the end before the start, following the field order of _RKFrameSelection. The flags
    // true and false ask for an undo step and for clips that stay in the timeline; the paste-over
    // test passes the opposite pair.
    void extract(int32_t start, int32_t end)
    {
        _RKFrameSelection range{1, end, start};
        RKExtractAudioFromClips(&range, true, false);
    }
};

TEST_F(coreAudioExtraction, ARangeInsideOneClipIsCutOutAndOnlyItIsExtracted)
{
    struct Case {
        const char* what;
        bool reversed;
        int32_t start, end;
        const char* expected;
        // Expected fields of the audio clip under the range's first piece. audioStart is the range
        // start less audioIn, so the sound begins at the range's first frame: 20 - 40 = -20 for
        // the reversed clip.
        int64_t audioIn, audioOut;
        int32_t audioStart;
    };
    // A reversed clip with media 0 to 99 plays frame 99 first, so played frame 20 is media 79 and
    // played frame 59 is media 40. The piece played first is therefore 80-100.
    const Case cases[] = {
        {"forward: 20, 40 and 40 frames", false, 20, 59, "0-20@256 20-60@0 60-100@256 0-50@256", 20, 60, 0},
        {"reversed: 20, 40 and 40 played frames, the middle holding media 40 to 79", true, 20, 59,
         "80-100~@256 40-80~@0 0-40~@256 0-50@256", 40, 80, -20},
        {"a range ending on the clip's last frame cuts nothing there", false, 20, 99, "0-20@256 20-100@0 0-50@256",
         20, 100, 0},
        {"a range across two clips", false, 90, 119, "0-90@256 90-100@0 0-20@0 20-50@256", 90, 100, 0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        _RKClip* a = add(&project->timelineClips, "A", 0, 100, 200);
        a->reverseDirection = each.reversed ? 1 : 0;
        add(&project->timelineClips, "B", 0, 50, 200);

        extract(each.start, each.end);

        EXPECT_EQ(pieces(), each.expected);
        EXPECT_EQ(RKGetUndoStepKind(), 33);
        int32_t offset = -1;
        _RKClip* first = RKFindClipAtFrame(project->timelineClips, each.start, &offset);
        EXPECT_EQ(offset, 0);
        // The audio clip locked under the range's first piece.
        _RKAudioClip* audio = project->audioClips;
        // Searches by pin because the range across two clips mutes a piece of A and a piece of B,
        // so the audio list can hold more than the clip wanted here.
        while (audio != nullptr && audio->pushPins[0].clipUniqueID != first->uniqueID)
            audio = static_cast<_RKAudioClip*>(audio->next);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->inPoint, first->inPoint);
        EXPECT_EQ(audio->inPoint, each.audioIn);
        EXPECT_EQ(audio->outPoint, each.audioOut);
        EXPECT_EQ(audio->startFrame, each.audioStart);
        EXPECT_EQ(audio->track, kRKVoiceTrack);
        EXPECT_EQ(audio->flags & 0x10u, 0x10u);
        EXPECT_EQ(audio->volume, 256);
        EXPECT_EQ(audio->trimmedEndFrame, 200);
        EXPECT_DOUBLE_EQ(audio->durationSeconds, 200 / 29.97);
        EXPECT_TRUE(audio->selected);
        EXPECT_EQ(RKGetClipFileFrameCount(audio->clipFile), 200);
        EXPECT_EQ(RKGetAudioClipName(audio)->utf8(), "kInterfaceStrAudio");
        for (auto* clip = project->timelineClips; clip != nullptr; clip = static_cast<_RKClip*>(clip->next))
            EXPECT_FALSE(clip->selected);
        EXPECT_FALSE(project->selection.frameSel.isValid);
        EXPECT_GT(extractionTimeline.timelineModeSwitches, 0);

        // One undo has to remove the audio clips and join the cut pieces again, because the cut,
        // the muting and the new clips belong to the single step of kind 33.
        RKUndoLastEdit();
        EXPECT_EQ(project->audioClips, nullptr);
        EXPECT_EQ(describe(project->timelineClips), each.reversed ? "A0-100~ B0-50" : "A0-100 B0-50");
        // The cases share one project, so the stack and both lists are emptied before the next
        // one. The audio list should be null already; the guard covers a failed check above, which
        // does not end the test.
        RKClearUndoStack();
        RKDisposeClipList(&project->timelineClips);
        if (project->audioClips != nullptr)
            RKDisposeAudioClipLIst(&project->audioClips);
    }
}

TEST_F(coreAudioExtraction, ClipsWithoutSoundOfTheirOwnAreLeftAlone)
{
    EXPECT_FALSE(RKCanExtractAudio(nullptr));
    _RKClip* plain = add(&project->timelineClips, "A", 0, 30, 100, true);
    ASSERT_NE(plain->volumeMarkers, nullptr);
    plain->volumeMarkers->addObject(LMMake<coretest::TestMarker>(7));
    // Kept to compare by address later: the audio clip must receive this very array, not one with
    // equal contents.
    LMMutableArray* envelope = plain->volumeMarkers;
    _RKClip* black = addKind(&project->timelineClips, "K", kRKBlackClip, 30, true);
    _RKClip* still = addKind(&project->timelineClips, "S", kRKStillClip, 30, true);
    _RKClip* panZoom = addKind(&project->timelineClips, "P", kRKPanZoomClip, 30);
    _RKClip* rendering = add(&project->timelineClips, "R", 0, 30, 100);
    rendering->runtimeState.flags |= kRKClipRendering;
    EXPECT_TRUE(RKCanExtractAudio(plain));
    EXPECT_FALSE(RKCanExtractAudio(black));
    EXPECT_FALSE(RKCanExtractAudio(still));
    EXPECT_FALSE(RKCanExtractAudio(panZoom));
    EXPECT_FALSE(RKCanExtractAudio(rendering));

    // The selected run: only the plain clip gives sound.
    RKExtractAudioFromSelection();
    EXPECT_EQ(RKCountAudioClips(project->audioClips), 1);
    EXPECT_EQ(extractionMedia.converted, std::vector<std::string>{"A"});
    EXPECT_EQ(black->volume, 256);
    EXPECT_EQ(still->volume, 256);
    EXPECT_EQ(plain->volume, 0);
    // The volume envelope went with the sound.
    EXPECT_EQ(project->audioClips->volumeMarkers, envelope);
    ASSERT_NE(plain->volumeMarkers, nullptr);
    EXPECT_EQ(plain->volumeMarkers->count(), 0u);
    EXPECT_EQ(mediaFiles(), 1u);
}

TEST_F(coreAudioExtraction, AFailedConversionSkipsTheClipAndRemovesItsFile)
{
    add(&project->timelineClips, "A", 0, 30, 100, true);
    _RKClip* b = add(&project->timelineClips, "B", 0, 30, 100, true);
    add(&project->timelineClips, "C", 0, 30, 100, true);
    extractionMedia.failingClips = {"B"};
    RKExtractAudioFromSelection();
    EXPECT_EQ(RKCountAudioClips(project->audioClips), 2);
    EXPECT_EQ(b->volume, 256);
    EXPECT_EQ(pieces(), "0-30@0 0-30@256 0-30@0");
    EXPECT_EQ(mediaFiles(), 2u);
    EXPECT_EQ(extractionMedia.disposedMovies, 3);
    EXPECT_EQ(extractionShell.opened, 1);
    EXPECT_EQ(extractionShell.closed, 1);
    // The skipped clip is told; the others keep their step.
    EXPECT_EQ(extractionShell.exceptionAlerts, std::vector<RKFailureMode>{kRKNotEnoughDiskFailure});
    EXPECT_EQ(RKGetUndoStepKind(), 33);
}

// A sound file that cannot be written, with nothing else extracted: the
// split range goes back together, the undo step is withdrawn (Undo then
// undoes the edit before) and the failure reaches the caller, which shows
// it. A cancelled conversion goes back the same way, with the silent
// failure.
TEST_F(coreAudioExtraction, AFailedWriteWithNothingExtractedTakesTheStepBack)
{
    const struct {
        const char* what;
        OSErr status;
        RKFailureMode mode;
    } rows[] = {{"disk full", -34, kRKNotEnoughDiskFailure}, {"cancelled", userCanceledErr, kRKUserCancelledFailure}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RKDisposeClipList(&project->timelineClips);
        add(&project->timelineClips, "A", 0, 100, 200);
        add(&project->timelineClips, "B", 0, 50, 200);
        RKClearUndoStack();
        RKRecordUndoStep(6); // an earlier edit
        // Taken before the cut. The range 20 to 59 splits A into 0-20, 20-60 and 60-100, so pieces
        // left unjoined after the failure would change this text.
        const std::string before = pieces();
        extractionMedia.failAll = true;
        extractionMedia.convertStatus = row.status;
        try {
            extract(20, 59);
            ADD_FAILURE() << "the failed write was not reported";
        } catch (const RKException& failure) {
            EXPECT_EQ(failure.failureMode, row.mode);
        }
        EXPECT_EQ(pieces(), before);
        EXPECT_EQ(RKCountAudioClips(project->audioClips), 0);
        EXPECT_EQ(mediaFiles(), 0u);
        // One level of kind 6 means that the extraction's own step is gone and the earlier edit is
        // next to be undone.
        EXPECT_EQ(RKGetUndoLevel(), 1);
        EXPECT_EQ(RKGetUndoStepKind(), 6);
        EXPECT_EQ(extractionShell.closed, extractionShell.opened);
        EXPECT_TRUE(extractionShell.exceptionAlerts.empty()); // the caller shows it
    }
}

TEST_F(coreAudioExtraction, PasteOverRecordsNoStepAndTakesTheRangeOutOfTheTimeline)
{
    add(&project->timelineClips, "A", 0, 40, 100);
    _RKClip* b = add(&project->timelineClips, "B", 0, 30, 100);
    add(&project->timelineClips, "C", 0, 30, 100);
    RKClearUndoStack();
    // A fills movie frames 0 to 39, so 40 to 69 is exactly B and no clip has to be cut.
    _RKFrameSelection range{1, 69, 40};
    RKExtractAudioFromClips(&range, false, true);
    EXPECT_EQ(RKGetUndoLevel(), 0);
    EXPECT_EQ(pieces(), "0-40@256 0-30@256");
    // B is out of the list but still allocated, which is why its fields can be read here and why
    // the test has to free it with DisposeClip.
    EXPECT_EQ(b->prev, nullptr);
    EXPECT_EQ(b->volume, 0);
    ASSERT_NE(project->audioClips, nullptr);
    EXPECT_FALSE(project->audioClips->selected);
    DisposeClip(b);
}

// The paste-over command owns the clips that extraction takes out of the
// timeline: none of them outlives the command.
TEST_F(coreAudioExtraction, PasteOverWithExtractionFreesTheClipsItTakesOut)
{
    add(&project->timelineClips, "A", 0, 40, 100);
    _RKClip* b = add(&project->timelineClips, "B", 0, 30, 100);
    add(&project->timelineClips, "C", 0, 30, 100);
    _RKClip* pasted = nullptr;
    add(&pasted, "P", 0, 30, 100);
    // This extra reference keeps the name readable after its clip is freed and turns its retain
    // count into a test for leaks: a clip still alive would hold a second one.
    LMRef<LMString> takenOutName(b->name);
    extractionShell.extractAudioInPasteOver = 1;
    // Frame 40 is the first frame of B, and P is as long as B, so the paste replaces B and nothing
    // else.
    setPlayHead(40);
    RKPasteOverAtPlayhead(pasted);
    EXPECT_EQ(timelineText(), "A0-40 P0-30* C0-30");
    // An undo step can keep the clip or its name alive, so the stack is cleared before the count
    // is read.
    RKClearUndoStack();
    // Only this test still holds the name of the clip taken out.
    EXPECT_EQ(takenOutName->retainCount(), 1u);
    RKDisposeClipList(&pasted);
}

} // namespace
