/*
 * Exercises the pins that lock an audio clip to a frame of a video clip, from setting and parsing
 * them to following, remembering and repairing them through edits. A pin names a video clip, a
 * frame in it and a frame in the audio, and a refresh puts the audio's start at the movie frame of
 * the pinned video frame minus the pinned audio frame. The tests build a timeline and audio clips
 * in the shared project, call the core functions and read back pin slot 0. That slot also carries
 * a remembered movie position, with -1 for none, and the clip and frame the pin was originally on.
 */
#include "CoreServiceDoubles.h"

#include "core/RKAudioClip.h"
#include "core/RKClipTiming.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using coretest::CoreTest;
using coretest::failureOf;

class coreAudioPins : public CoreTest {
protected:
    // Borrowed from the core, not owned: it is fetched again in SetUp once the base fixture is
    // ready.
    _RKProject* project = nullptr;
    // The timeline clips in order, so video[1] is the second clip. Disposing a clip does not
    // update this vector, so its entry must not be used afterwards.
    std::vector<_RKClip*> video;

    void SetUp() override
    {
        CoreTest::SetUp();
        project = RKGetProject();
        shell.mouseDown = true; // refreshes run at once unless a test says otherwise
    }

    // Clips lie end to end in the order given: {150, 300} puts frame 0 of the second clip at movie
    // frame 150. Many expected values below rest on that sum.
    void makeTimeline(std::initializer_list<int64_t> lengths)
    {
        for (int64_t length : lengths)
            video.push_back(appendClip(&project->timelineClips, length));
    }

    // The project's list holds the returned clip, so a test that disposes of one takes it off the
    // list first. The length goes into both the out point and the trimmed end, keeping the
    // untrimmed clip consistent.
    _RKAudioClip* addAudio(int32_t startFrame, int64_t length, bool selected = false)
    {
        _RKAudioClip* clip = RKCreateAudioClip();
        clip->startFrame = startFrame;
        clip->outPoint = length;
        clip->trimmedEndFrame = static_cast<int32_t>(length);
        clip->selected = selected ? 1 : 0;
        RKAppendListItem(&project->audioClips, clip);
        return clip;
    }

    // Pins the clip so that it sits at its pin, as a lock leaves it.
    void pin(_RKAudioClip* clip, _RKClip* to, int32_t frameInVideo)
    {
        // The audio frame is derived from where the clip lies now. With lengths 150 and 300, frame
        // 100 of the second clip is movie frame 250; audio starting at 40 is then pinned at its
        // own frame 210.
        const int64_t movieFrame = RKGetClipStartFrame(project->timelineClips, to, frameInVideo);
        // A failed ASSERT returns from this helper only; the calling test goes on with an unpinned
        // clip.
        ASSERT_GE(movieFrame, 0);
        ASSERT_TRUE(RKSetAudioPin(clip, to->uniqueID, static_cast<int32_t>(movieFrame) - clip->startFrame,
                                  frameInVideo));
    }

    static const _RKAudioPushPin& pinOf(const _RKAudioClip* clip) { return clip->pushPins[0]; }
};

TEST_F(coreAudioPins, PinRecords)
{
    makeTimeline({100});
    _RKAudioClip* clip = addAudio(0, 50);
    EXPECT_FALSE(RKIsAudioClipLocked(clip));
    // The audio frame comes before the video frame in this call, the reverse of the text form
    // parsed further down. Distinct values, 4 and 6, would expose a swap.
    EXPECT_TRUE(RKSetAudioPin(clip, video[0]->uniqueID, 4, 6));
    EXPECT_TRUE(RKIsAudioClipLocked(clip));
    EXPECT_EQ(pinOf(clip).tempPlayheadFrameInMovie, -1);
    EXPECT_EQ(pinOf(clip).origClipUniqueID, -1);
    EXPECT_EQ(pinOf(clip).origPinFrameInVideo, -1);
    // A set pin refuses another and stays as it was.
    EXPECT_FALSE(RKSetAudioPin(clip, 999, 1, 1));
    EXPECT_EQ(pinOf(clip).clipUniqueID, video[0]->uniqueID);
    EXPECT_EQ(pinOf(clip).pinFrameInAudio, 4);
    RKClearAudioClipPin(clip);
    EXPECT_FALSE(RKIsAudioClipLocked(clip));
    EXPECT_EQ(pinOf(clip).origClipUniqueID, -1); // clearing keeps the other fields
    RKClearPushPin(nullptr);

    // Extraction pins at the clip start; an in point past 31 bits pins frame 0.
    clip->inPoint = 12;
    RKPinAudioClipToClipStart(clip, video[0]);
    EXPECT_EQ(pinOf(clip).pinFrameInAudio, 12);
    EXPECT_EQ(pinOf(clip).pinFrameInVideo, 0);
    RKClearAudioClipPin(clip);
    clip->inPoint = INT64_C(0x80000000);
    RKPinAudioClipToClipStart(clip, video[0]);
    EXPECT_EQ(pinOf(clip).pinFrameInAudio, 0);
    RKPinAudioClipToClipStart(nullptr, video[0]);
    RKPinAudioClipToClipStart(clip, nullptr);
}

TEST_F(coreAudioPins, LockingOneClipPinsItAtThePlayHead)
{
    makeTimeline({150, 300});
    _RKAudioClip* clip = addAudio(40, 400, true);
    // Movie frame 250 lies 100 frames into the second video clip, which starts at 150, and 210
    // frames into the audio, which starts at 40. With one clip selected, the play head decides the
    // pin.
    project->playHead = 250;
    RKToggleLockSelectedAudio();
    EXPECT_EQ(pinOf(clip).clipUniqueID, video[1]->uniqueID);
    EXPECT_EQ(pinOf(clip).pinFrameInVideo, 100);
    EXPECT_EQ(pinOf(clip).pinFrameInAudio, 210);
    EXPECT_EQ(RKGetUndoStepKind(), 38);
    EXPECT_TRUE(RKSelectionHasLockedAudio(RKGetCurrentSelection()));
    EXPECT_FALSE(RKSelectionHasUnlockedAudio(RKGetCurrentSelection()));

    // All locked: the command unlocks.
    RKToggleLockSelectedAudio();
    EXPECT_FALSE(RKIsAudioClipLocked(clip));
    EXPECT_EQ(RKGetUndoStepKind(), 39);
    EXPECT_TRUE(shell.alertKeys.empty());
}

TEST_F(coreAudioPins, LockingSeveralClipsPinsEachAtItsOwnStart)
{
    makeTimeline({100, 100});
    _RKAudioClip* first = addAudio(20, 50, true);
    _RKAudioClip* second = addAudio(130, 50, true);
    // A trimmed start moves the pin by the same amount on both sides. The clip starts at movie
    // frame 130, frame 30 of the second video clip; with 5 frames trimmed the pin joins audio
    // frame 5 to video frame 35.
    second->trimmedStartFrame = 5;
    // Frame 1000 is past the 200 frames of video, so this clip stays unlocked. The others are
    // still locked, the undo step is still recorded and no alert is raised.
    _RKAudioClip* beyond = addAudio(1000, 50, true);
    project->playHead = 10;
    RKToggleLockSelectedAudio();
    EXPECT_EQ(pinOf(first).clipUniqueID, video[0]->uniqueID);
    EXPECT_EQ(pinOf(first).pinFrameInVideo, 20);
    EXPECT_EQ(pinOf(first).pinFrameInAudio, 0);
    EXPECT_EQ(pinOf(second).clipUniqueID, video[1]->uniqueID);
    EXPECT_EQ(pinOf(second).pinFrameInVideo, 35);
    EXPECT_EQ(pinOf(second).pinFrameInAudio, 5);
    EXPECT_FALSE(RKIsAudioClipLocked(beyond));
    EXPECT_EQ(RKGetUndoStepKind(), 38);
    EXPECT_TRUE(shell.alertKeys.empty());
}

TEST_F(coreAudioPins, LockingWithNoVideoUnderThePlayHeadLeavesNoUndoStep)
{
    makeTimeline({100});
    _RKAudioClip* clip = addAudio(0, 500, true);
    // The audio spans frame 300 but the video ends after 100, so there is nothing to pin to. The
    // command must alert and leave the undo level at 0, or undo would offer a step that changed
    // nothing.
    project->playHead = 300;
    RKToggleLockSelectedAudio();
    EXPECT_FALSE(RKIsAudioClipLocked(clip));
    EXPECT_EQ(RKGetUndoLevel(), 0);
    EXPECT_EQ(shell.alertKeys, std::vector<std::string>{"kAlertNoVideoClipToLockTo"});

    // Nothing happens without an audio selection.
    clip->selected = 0;
    video[0]->selected = 1;
    RKToggleLockSelectedAudio();
    EXPECT_EQ(RKGetUndoLevel(), 0);
    EXPECT_EQ(shell.alertKeys.size(), 1u);
}

TEST_F(coreAudioPins, RefreshFollowsTheVideoAndLeavesLostPinsAlone)
{
    makeTimeline({150, 300});
    _RKAudioClip* clip = addAudio(40, 400);
    // Movie frame 250 minus start 40 pins audio frame 210. That offset stays fixed in this test,
    // so the later starts are the new movie frame less 210: 300 gives 90 and 350 gives 140.
    pin(clip, video[1], 100);
    _RKAudioClip* loose = addAudio(7, 10);

    // The video clip moves 50 frames later: the audio follows.
    video[0]->outPoint += 50;
    RKRefreshAudioPins();
    EXPECT_EQ(clip->startFrame, 90);
    EXPECT_EQ(loose->startFrame, 7);
    EXPECT_EQ(timeline.audioTrackUpdates, 1);

    // Within 30 ticks and with the mouse button up nothing is done.
    shell.mouseDown = false;
    video[0]->outPoint += 50;
    RKRefreshAudioPins();
    EXPECT_EQ(clip->startFrame, 90);
    shell.mouseDown = true;
    RKRefreshAudioPins();
    EXPECT_EQ(clip->startFrame, 140);

    // A trim takes the pinned frame away: the audio stays, the pin is kept.
    video[1]->outPoint = 80;
    RKRefreshAudioPins();
    EXPECT_EQ(clip->startFrame, 140);
    EXPECT_TRUE(RKIsAudioClipLocked(clip));

    // The pinned clip leaves the timeline: the same.
    video[1]->outPoint = 300;
    _RKClip* gone = video[1];
    RKRemoveClipFromList(&project->timelineClips, gone);
    DisposeClip(gone);
    video.pop_back();
    // Shortening the first clip shifts the timeline, so an audio clip that still followed a
    // position would move. It stays at 140 because its pinned clip cannot be found.
    video[0]->outPoint = 10;
    RKRefreshAudioPins();
    EXPECT_EQ(clip->startFrame, 140);
    EXPECT_TRUE(RKIsAudioClipLocked(clip));

    // A damaged timeline clears the pin of the clip being followed.
    const RKItemType kept = project->timelineClips->itemType;
    // A list with the wrong item type cannot be walked as clips, which is a different outcome from
    // a clip that is merely absent: here the pin is dropped. The type is put back before the
    // assertion so that later use of the list works.
    project->timelineClips->itemType = static_cast<RKItemType>(99);
    RKRefreshAudioPins();
    project->timelineClips->itemType = kept;
    EXPECT_FALSE(RKIsAudioClipLocked(clip));
}

TEST_F(coreAudioPins, ParsingTheTextForm)
{
    struct Case {
        const char* text;
        uint64_t clipID;
        int32_t inVideo;
        int32_t inAudio;
        int64_t originalID;
        int32_t originalFrame;
    };
    // Each record reads clip, video frame, audio frame, then an optional original clip and frame.
    // Only the first record is taken, a trailing return is accepted, and a record with fewer than
    // three numbers changes nothing. With just three, the originals keep their earlier values.
    const Case cases[] = {
        {"[12 30 5]", 12, 30, 5, 77, 78},
        {"[12 30 5 9 4];[13 31 6 10 5]", 12, 30, 5, 9, 4},
        {"[12 30 5 -1 -1]\r", 12, 30, 5, -1, -1},
        {"[12 30]", 0, 0, 0, 77, 78},
        {"garbage", 0, 0, 0, 77, 78},
        {"", 0, 0, 0, 77, 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        _RKAudioClip* clip = RKCreateAudioClip();
        // Marker values: if the parser reset the original fields when the text leaves them out, 77
        // and 78 would be lost.
        clip->pushPins[0].origClipUniqueID = 77;
        clip->pushPins[0].origPinFrameInVideo = 78;
        RKParseAudioPins(c.text, clip);
        EXPECT_EQ(pinOf(clip).clipUniqueID, c.clipID);
        EXPECT_EQ(pinOf(clip).pinFrameInVideo, c.inVideo);
        EXPECT_EQ(pinOf(clip).pinFrameInAudio, c.inAudio);
        EXPECT_EQ(pinOf(clip).origClipUniqueID, c.originalID);
        EXPECT_EQ(pinOf(clip).origPinFrameInVideo, c.originalFrame);
        DisposeAudioClip(clip);
    }
    _RKAudioClip* clip = RKCreateAudioClip();
    EXPECT_EQ(failureOf([&] { RKParseAudioPins(nullptr, clip); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(failureOf([] { RKParseAudioPins("[1 2 3]", nullptr); }).failureMode, kRKBadArgumentFailure);
    DisposeAudioClip(clip);
}

TEST_F(coreAudioPins, CutChecksFindAudioThatWouldStartBeforeTheMovie)
{
    makeTimeline({100, 100, 100});
    _RKAudioClip* pushed = addAudio(50, 100);
    pin(pushed, video[0], 80);
    _RKAudioClip* safe = addAudio(70, 100);
    pin(safe, video[0], 90);
    _RKAudioClip* orphan = addAudio(0, 100);
    ASSERT_TRUE(RKSetAudioPin(orphan, 4242, 90, 90)); // its clip is gone
    // The selection is inclusive, so cutting 10 to 69 removes 60 frames. The first pin moves from
    // movie frame 80 to 20 with audio frame 30, giving a start of -10. The second moves from 90 to
    // 30 with audio frame 20, giving a start of 10, so it may stay locked.
    RKSetFrameSelection(&project->selection.frameSel, 10, 69);
    EXPECT_TRUE(RKCheckAudioLocksForEdit(1));
    RKUnlockAudioForEdit(1);
    EXPECT_FALSE(RKIsAudioClipLocked(pushed));
    EXPECT_TRUE(RKIsAudioClipLocked(safe));
    EXPECT_TRUE(RKIsAudioClipLocked(orphan));
    // Once the offending lock is gone the check must come back false; the pin to an absent clip
    // does not count.
    EXPECT_FALSE(RKCheckAudioLocksForEdit(1));
}

TEST_F(coreAudioPins, CropChecksFindPinsInTheCroppedAwayParts)
{
    makeTimeline({100, 100, 100});
    _RKAudioClip* before = addAudio(100, 100);
    pin(before, video[1], 5); // movie frame 105, before the selection
    _RKAudioClip* inside = addAudio(100, 100);
    pin(inside, video[1], 30);
    _RKAudioClip* after = addAudio(180, 100);
    pin(after, video[1], 90); // movie frame 190, after it
    // Cropping keeps 120 to 179. The pins lie at movie frames 105, 130 and 190, so only the first
    // and last fall in the parts that go.
    RKSetFrameSelection(&project->selection.frameSel, 120, 179);
    EXPECT_TRUE(RKCheckAudioLocksForEdit(6));
    // Positions are remembered while the pins still name their clips, since the movie frame is
    // worked out from clip and frame; the unlock comes after.
    RKRememberAudioPinsForCrop(6);
    EXPECT_EQ(pinOf(before).tempPlayheadFrameInMovie, 105);
    EXPECT_EQ(pinOf(inside).tempPlayheadFrameInMovie, -1);
    EXPECT_EQ(pinOf(after).tempPlayheadFrameInMovie, 190);
    RKRememberAudioPinsForCrop(1); // only crops remember
    RKUnlockAudioForEdit(6);
    EXPECT_FALSE(RKIsAudioClipLocked(before));
    EXPECT_TRUE(RKIsAudioClipLocked(inside));
    EXPECT_FALSE(RKIsAudioClipLocked(after));
}

TEST_F(coreAudioPins, RememberedPinsReattachToTheVideoNowUnderThem)
{
    makeTimeline({100, 100, 100});
    _RKAudioClip* clip = addAudio(200, 50);
    pin(clip, video[2], 10); // movie frame 210
    _RKAudioClip* lost = addAudio(280, 50);
    pin(lost, video[2], 90); // movie frame 290
    RKRememberAudioPinPositions();
    EXPECT_EQ(pinOf(clip).tempPlayheadFrameInMovie, 210);

    // The last clip is split in two and loses its end.
    _RKClip* old = video[2];
    RKRemoveClipFromList(&project->timelineClips, old);
    DisposeClip(old);
    // The new clips cover movie frames 200 to 204 and 205 to 274. Remembered frame 210 is
    // therefore frame 5 of the second one, while 290 has no video under it and its lock is
    // dropped. Both remembered positions are used up, so a later restore cannot apply them again.
    _RKClip* head = appendClip(&project->timelineClips, 5);
    _RKClip* tail = appendClip(&project->timelineClips, 70);
    RKRestoreAudioPinPositions();
    EXPECT_EQ(pinOf(clip).clipUniqueID, tail->uniqueID);
    EXPECT_EQ(pinOf(clip).pinFrameInVideo, 5);
    EXPECT_EQ(pinOf(clip).tempPlayheadFrameInMovie, -1);
    EXPECT_EQ(clip->startFrame, 200);
    EXPECT_FALSE(RKIsAudioClipLocked(lost));
    EXPECT_EQ(pinOf(lost).tempPlayheadFrameInMovie, -1);
    (void)head;
}

TEST_F(coreAudioPins, PinsInTheFramesThatAReplacingClipTakes)
{
    makeTimeline({100, 100, 100});
    _RKAudioClip* lateInA = addAudio(0, 50);
    pin(lateInA, video[0], 80);
    _RKAudioClip* earlyInA = addAudio(0, 50);
    pin(earlyInA, video[0], 10);
    // The last 30 frames of a 100-frame clip are 70 to 99, which takes in the pin at 80 but not
    // the one at 10. Both pins on this clip still get their original clip and frame recorded,
    // whether or not they are in the span.
    RKRepinAudioAfterSplit(video[0], nullptr, 30, 0);
    EXPECT_EQ(pinOf(lateInA).tempPlayheadFrameInMovie, 80);
    EXPECT_EQ(pinOf(earlyInA).tempPlayheadFrameInMovie, -1);
    EXPECT_EQ(pinOf(lateInA).origClipUniqueID, static_cast<int64_t>(video[0]->uniqueID));
    EXPECT_EQ(pinOf(earlyInA).origPinFrameInVideo, 10);

    // A span from b that reaches into the clip after it.
    _RKAudioClip* inB = addAudio(100, 50);
    pin(inB, video[1], 99);
    _RKAudioClip* coveredInC = addAudio(200, 50);
    pin(coveredInC, video[2], 40);
    _RKAudioClip* pastInC = addAudio(200, 80);
    pin(pastInC, video[2], 60);
    // From movie frame 100, 150 frames reach to 249. Pins at 199 and 240 are covered, the second
    // one in the following clip, and the pin at 260 is past the end.
    RKRepinAudioAfterSplit(nullptr, video[1], 0, 150);
    EXPECT_EQ(pinOf(inB).tempPlayheadFrameInMovie, 199);
    EXPECT_EQ(pinOf(coveredInC).tempPlayheadFrameInMovie, 240);
    EXPECT_EQ(pinOf(pastInC).tempPlayheadFrameInMovie, -1);
    EXPECT_EQ(pinOf(inB).origClipUniqueID, -1); // the walk keeps the originals
}

TEST_F(coreAudioPins, DragsUnlockAndLockAgain)
{
    makeTimeline({100, 100});
    _RKAudioClip* dragged = addAudio(10, 50, true);
    pin(dragged, video[0], 20);
    _RKAudioClip* still = addAudio(10, 50);
    pin(still, video[0], 30);
    // Only selected clips are unlocked. The mark left on them tells the later repin which clips
    // were locked before the drag, so clips that were never locked stay that way.
    RKUnpinSelectedAudioForDrag();
    EXPECT_FALSE(RKIsAudioClipLocked(dragged));
    EXPECT_EQ(dragged->relockMark, 1);
    EXPECT_TRUE(RKIsAudioClipLocked(still));

    dragged->startFrame = 110;
    // The play head gives the pin after a drag: 130 is frame 30 of the second video clip and frame
    // 20 of audio starting at 110.
    project->playHead = 130;
    RKGetCurrentSelection();
    RKRepinMarkedAudioClips();
    EXPECT_EQ(dragged->relockMark, 0);
    EXPECT_EQ(pinOf(dragged).clipUniqueID, video[1]->uniqueID);
    EXPECT_EQ(pinOf(dragged).pinFrameInVideo, 30);
    EXPECT_EQ(pinOf(dragged).pinFrameInAudio, 20);

    // After a keyboard move the clip is locked at its own start.
    RKUnpinSelectedAudioForDrag();
    // The play head is still at 130, but this path takes the clip's start instead: movie frame 60
    // with audio frame 0.
    dragged->startFrame = 60;
    RKRepinMarkedAudioAfterMove();
    EXPECT_EQ(pinOf(dragged).clipUniqueID, video[0]->uniqueID);
    EXPECT_EQ(pinOf(dragged).pinFrameInVideo, 60);
    EXPECT_EQ(pinOf(dragged).pinFrameInAudio, 0);
}

TEST_F(coreAudioPins, ReanchoringAfterAnOpen)
{
    makeTimeline({100, 100});
    // Frames recorded as taken after a clip's start decide what becomes of an original: frame 3
    // falls within these 10 and is cleared, while 150, past the 100 frames of the clip before, is
    // kept and given that clip's identifier.
    video[1]->framesTakenAfter = 10;
    struct Case {
        const char* what;
        int32_t startFrame;
        int32_t frameInAudio;
        int64_t originalID;
        int32_t originalFrame;
        bool locked;
        int clipIndex;
        int64_t expectedOriginal; // -2: the first clip's identifier
        int32_t expectedOriginalFrame;
    };
    const Case cases[] = {
        {"beyond the video", 300, 10, 0, -1, false, -1, 0, -1},
        {"no original", 50, 70, 0, -1, true, 1, 0, -1},
        {"original in the frames taken after", 50, 70, 5, 3, true, 1, 0, -1},
        {"original beyond the clip before", 50, 70, 5, 150, true, 1, -2, 150},
        {"original inside", 50, 70, 5, 50, true, 1, 0, -1},
        {"before the movie", -80, 20, 0, -1, false, -1, 0, -1},
    };
    std::vector<_RKAudioClip*> clips;
    for (const Case& c : cases) {
        _RKAudioClip* clip = addAudio(c.startFrame, 100);
        // Identifier 999 matches no timeline clip, so the new anchor has to come from the audio's
        // own place: start 50 plus audio frame 70 is movie frame 120. The first row gives 310 and
        // the last -60, both outside the video, so those locks go.
        ASSERT_TRUE(RKSetAudioPin(clip, 999, c.frameInAudio, 7));
        clip->pushPins[0].origClipUniqueID = c.originalID;
        clip->pushPins[0].origPinFrameInVideo = c.originalFrame;
        clip->pushPins[0].tempPlayheadFrameInMovie = 5;
        clips.push_back(clip);
    }
    _RKAudioClip* unlocked = addAudio(0, 10);
    unlocked->pushPins[0].tempPlayheadFrameInMovie = 9;
    RKReanchorAudioPins();
    for (size_t i = 0; i < clips.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const _RKAudioPushPin& p = pinOf(clips[i]);
        EXPECT_EQ(p.tempPlayheadFrameInMovie, -1);
        EXPECT_EQ(p.clipUniqueID != 0, c.locked);
        // Rows that end unlocked carry clip index -1, which must not reach the lookup below.
        if (!c.locked)
            continue;
        EXPECT_EQ(p.clipUniqueID, video[c.clipIndex]->uniqueID);
        // Frame 120 of the movie is frame 20 of the second clip.
        EXPECT_EQ(p.pinFrameInVideo, 20);
        const int64_t original = c.expectedOriginal == -2 ? static_cast<int64_t>(video[0]->uniqueID) : c.expectedOriginal;
        EXPECT_EQ(p.origClipUniqueID, original);
        EXPECT_EQ(p.origPinFrameInVideo, c.expectedOriginalFrame);
    }
    EXPECT_EQ(pinOf(unlocked).tempPlayheadFrameInMovie, -1);
}

// A lock saved on a frame its clip no longer holds (a trim took it, the
// pin stays) is re-anchored on open to the clip under the audio's pinned
// frame, at that frame: the next refresh leaves the audio where it was.
TEST_F(coreAudioPins, ReanchoringKeepsTheAudioWhereItWas)
{
    makeTimeline({53, 12, 40});
    const struct {
        const char* what;
        int clipIndex;     // the clip the pin names
        int32_t frameInVideo;
    } cases[] = {
        {"a stale frame on the clip under", 0, 20},
        {"a frame another clip no longer holds", 1, 20},
        {"a pin that agrees", 0, 39},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        _RKAudioClip* clip = addAudio(39, 30);
        // Audio frame 0 at start 39 means movie frame 39, inside the first clip of 53 frames. Were
        // the stale frame 20 kept on that clip, the refresh would pull the audio back to 20.
        ASSERT_TRUE(RKSetAudioPin(clip, video[c.clipIndex]->uniqueID, 0, c.frameInVideo));
        RKReanchorAudioPins();
        RKRefreshAudioPins();
        EXPECT_EQ(clip->startFrame, 39);
        EXPECT_EQ(pinOf(clip).clipUniqueID, video[0]->uniqueID);
        EXPECT_EQ(pinOf(clip).pinFrameInVideo, 39);
        RKRemoveListItem(&project->audioClips, clip);
        DisposeAudioClip(clip);
    }
}

TEST_F(coreAudioPins, AudioPushedBeforeTheStartByAVideoNudge)
{
    makeTimeline({100, 100});
    video[0]->selected = 1;
    _RKAudioClip* near = addAudio(10, 50);
    pin(near, video[0], 20);
    _RKAudioClip* far = addAudio(150, 50);
    pin(far, video[0], 99);
    _RKAudioClip* other = addAudio(5, 50);
    pin(other, video[1], 10);
    _RKAudioClip* orphan = addAudio(0, 50);
    ASSERT_TRUE(RKSetAudioPin(orphan, 4242, 1, 1));
    // Moving the selected video by -20 takes the audio from 10 to -10, whereas -5 leaves it at 5.
    // The call answers yes or no and leaves the pins alone.
    EXPECT_TRUE(RKCountAudioPushedBeforeStart(-20));
    EXPECT_FALSE(RKCountAudioPushedBeforeStart(-5));
    EXPECT_TRUE(RKIsAudioClipLocked(near));
    // Pins on the selected video go even where the audio would stay in the movie, as with the one
    // at 150. Those on the other clip or on an absent one are kept.
    EXPECT_TRUE(RKUnpinAudioOfSelectedClips(-20));
    EXPECT_FALSE(RKIsAudioClipLocked(near));
    EXPECT_FALSE(RKIsAudioClipLocked(far));
    EXPECT_TRUE(RKIsAudioClipLocked(other));
    EXPECT_TRUE(RKIsAudioClipLocked(orphan));
}

TEST_F(coreAudioPins, StepsForReplacingClips)
{
    makeTimeline({100, 100});
    const uint64_t oldID = video[0]->uniqueID;
    const uint64_t newID = 5000;
    _RKAudioClip* early = addAudio(0, 50);
    pin(early, video[0], 3);
    _RKAudioClip* late = addAudio(0, 50);
    pin(late, video[0], 15);
    _RKAudioClip* elsewhere = addAudio(100, 50);
    pin(elsewhere, video[1], 15);
    // The first 10 frames pass to the new clip. The pin at 3 moves over with its frame unchanged
    // and notes its original; the pin at 15 stays on the old clip, whose frames now begin 10
    // later, so it becomes 5. Both are counted.
    RKRetargetPinsContext retarget{10, oldID, newID, 0};
    RKForEachAudioClip(nullptr, RKRetargetAudioPinsStep, false, &retarget);
    EXPECT_EQ(retarget.count, 2);
    EXPECT_EQ(pinOf(early).clipUniqueID, newID);
    EXPECT_EQ(pinOf(early).pinFrameInVideo, 3);
    EXPECT_EQ(pinOf(early).origClipUniqueID, static_cast<int64_t>(oldID));
    EXPECT_EQ(pinOf(early).origPinFrameInVideo, 3);
    EXPECT_EQ(pinOf(late).clipUniqueID, oldID);
    EXPECT_EQ(pinOf(late).pinFrameInVideo, 5);
    EXPECT_EQ(pinOf(elsewhere).pinFrameInVideo, 15);

    // Taking the replacing clip away puts the pin back on its original.
    early->pushPins[0].tempPlayheadFrameInMovie = 40;
    RKRestoreOriginalPinsContext restore{newID, 0};
    RKForEachAudioClip(nullptr, RKRestoreOriginalPinsStep, false, &restore);
    EXPECT_EQ(restore.count, 1);
    EXPECT_EQ(pinOf(early).clipUniqueID, oldID);
    EXPECT_EQ(pinOf(early).pinFrameInVideo, 3);
    EXPECT_EQ(pinOf(early).origClipUniqueID, 0);
    EXPECT_EQ(pinOf(early).origPinFrameInVideo, -1);
    EXPECT_EQ(pinOf(early).tempPlayheadFrameInMovie, -1);

    // A pin already on its original takes the original frame.
    late->pushPins[0].origClipUniqueID = static_cast<int64_t>(oldID);
    late->pushPins[0].origPinFrameInVideo = 15;
    RKRestoreOriginalPinsContext again{oldID, 0};
    RKForEachAudioClip(nullptr, RKRestoreOriginalPinsStep, false, &again);
    EXPECT_EQ(again.count, 0);
    EXPECT_EQ(pinOf(late).pinFrameInVideo, 15);
    EXPECT_EQ(pinOf(late).origPinFrameInVideo, -1);

    // Unpinning keeps pins that are remembered for a restore.
    late->pushPins[0].tempPlayheadFrameInMovie = 15;
    // Both pins name this clip now. The remembered position of 15 protects one of them, because a
    // restore still needs it.
    RKForEachAudioClip(nullptr, RKUnpinFromClipStep, false, video[0]);
    EXPECT_FALSE(RKIsAudioClipLocked(early));
    EXPECT_TRUE(RKIsAudioClipLocked(late));
    EXPECT_TRUE(RKIsAudioClipLocked(elsewhere));
    EXPECT_EQ(failureOf([&] { RKUnpinFromClipStep(late, false, nullptr); }).failureMode, kRKBadArgumentFailure);
}

} // namespace
