/*
 * Checks the frame arithmetic of clips and the edits built on it. Tables pin the speed
 * conversions, the mapping between clip and media frames, lookups in a clip list and default still
 * lengths. The split and nudge tests then verify that edits turn played positions into media
 * ranges and leave clips, chapter markers, play head and undo steps consistent, also when an edit
 * is refused. In and out points are media frames with the out point exclusive, while positions
 * given to the lookups and to a split count played frames.
 */
#include "CoreServiceDoubles.h"

#include "core/RKClipTiming.h"
#include "core/RKProjectFile.h"
#include "core/RKUndo.h"

#include <gtest/gtest.h>

namespace {

using coretest::CoreTest;
using coretest::failureOf;
using coretest::TestMarker;

class coreClipTiming : public CoreTest {
protected:
    // Makes a clip that belongs to no list, so the caller has to dispose of it. Speed 0 is normal
    // speed.
    static _RKClip* makeClip(int64_t in, int64_t out, float speed = 0.0f, bool reversed = false)
    {
        _RKClip* clip = RKCreateClip(1, true);
        clip->inPoint = in;
        clip->outPoint = out;
        clip->clipSpeed = speed;
        clip->reverseDirection = reversed ? 1 : 0;
        return clip;
    }

    // Disposes of the clip at the end of the scope, also when a fatal assertion leaves the test
    // early. A copy would dispose of the same clip twice, so holders are built in place.
    struct ClipHolder {
        _RKClip* clip;
        ~ClipHolder() { DisposeClip(clip); }
    };
};

// A speed s of zero or more gives the rate 1 + s, and a negative one gives 1 / (1 - s): 4 plays at
// 5 times, -2 at a third. The played length is media divided by rate, with halves going to the
// even number: 5 / 2 = 2.5 gives 2, but 7 / 2 = 3.5 gives 4.
TEST_F(coreClipTiming, SpeedRatesAndPlayedLengthsRoundHalfToEven)
{
    struct Case {
        float speed;
        float rate;
        int32_t media;
        int32_t played;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 100, 100},  {1.0f, 2.0f, 100, 50},   {1.0f, 2.0f, 5, 2},      {1.0f, 2.0f, 7, 4},
        {2.0f, 3.0f, 100, 33},   {4.0f, 5.0f, 12, 2},     {-1.0f, 0.5f, 100, 200}, {-2.0f, 1.0f / 3.0f, 10, 30},
        {-4.0f, 0.2f, 3, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " media " << c.media);
        ClipHolder holder{makeClip(0, c.media, c.speed)};
        EXPECT_FLOAT_EQ(RKGetClipSpeedFactor(holder.clip), c.rate);
        EXPECT_EQ(RKMediaToPlaybackFrames(c.media, holder.clip), c.played);
        EXPECT_EQ(RKGetClipPlaybackDuration(holder.clip), c.played);
    }
    ClipHolder slow{makeClip(0, 100, -1.0f)};
    // At half speed 50 played frames use up 50 x 0.5 = 25 media frames; at double speed below, 40
    // use up 80.
    EXPECT_EQ(RKPlaybackToMediaFrames(50, slow.clip), 25);
    ClipHolder fast{makeClip(0, 100, 1.0f)};
    EXPECT_EQ(RKClipPlaybackToMediaFrames(fast.clip, 40), 80);
    EXPECT_EQ(failureOf([] { RKClipPlaybackToMediaFrames(nullptr, 1); }).failureMode, kRKBadArgumentFailure);
    // The duration of no clip is 0, whereas the conversion above raises a failure for null.
    EXPECT_EQ(RKGetClipPlaybackDuration(nullptr), 0);
}

TEST_F(coreClipTiming, ClipFramesMapToMediaFramesBothWays)
{
    struct Case {
        bool reversed;
        int64_t clipFrame;
        int32_t options;
        int32_t media;
    };
    // The range is 10 to 110. Forward, frame 0 is 10; reversed, it is 110 - 1 = 109. With options
    // 3 a frame past the end is held at the last one, so 100 gives 109, or 10 when reversed; with
    // 7 the exclusive end 110 can come out. With options 1, reversed frame 40 gives 49, not the
    // mirrored 109 - 40 = 69.
    const Case cases[] = {
        {false, 0, 3, 10},  {false, 99, 3, 109}, {false, 100, 3, 109}, {false, 100, 7, 110},
        {true, 0, 3, 109},  {true, 99, 3, 10},   {true, 100, 3, 10},   {true, 0, 7, 110},
        {true, 40, 1, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reversed " << c.reversed << " frame " << c.clipFrame << " options "
                                        << c.options);
        ClipHolder holder{makeClip(10, 110, 0.0f, c.reversed)};
        EXPECT_EQ(RKClipFrameToMediaFrameEx(holder.clip, c.clipFrame, c.options), c.media);
    }
    ClipHolder forward{makeClip(10, 110)};
    EXPECT_EQ(RKMediaFrameToClipFrame(forward.clip, 10), 0);
    EXPECT_EQ(RKMediaFrameToClipFrame(forward.clip, 109), 99);
    ClipHolder reversed{makeClip(10, 110, 0.0f, true)};
    // On a reversed clip the way back counts from the out point, 110 - 109 = 1, so it does not
    // mirror the options 3 mapping above, where frame 0 gives 109.
    EXPECT_EQ(RKMediaFrameToClipFrame(reversed.clip, 109), 1);
    ClipHolder fast{makeClip(0, 100, 1.0f)};
    EXPECT_EQ(RKClipFrameToMediaFrame(fast.clip, 40), 80);
    EXPECT_EQ(RKMediaFrameToClipFrame(fast.clip, 80), 40);
    // Black clips and stills measure a length only: no media offset.
    ClipHolder black{makeClip(5, 50)};
    // With an in point of 5, an ordinary clip would turn frame 3 into 8; here it stays 3.
    black.clip->kind = kRKBlackClip;
    EXPECT_EQ(RKClipFrameToMediaFrame(black.clip, 3), 3);
    EXPECT_EQ(failureOf([] { RKClipFrameToMediaFrameEx(nullptr, 0, 3); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(failureOf([] { RKMediaFrameToClipFrameEx(nullptr, 0, 3); }).failureMode, kRKBadArgumentFailure);
}

TEST_F(coreClipTiming, ClipAtFrameAndStartFrames)
{
    _RKClip* list = nullptr;
    _RKClip* first = appendClip(&list, 30);
    _RKClip* second = appendClip(&list, 20);
    struct Case {
        int32_t frame;
        _RKClip* clip;
        int32_t offset;
    };
    // The clips cover frames 0 to 29 and 30 to 49, so frame 49 is 19 into the second. Frame 50 is
    // past the end and gives no clip and -1, while a negative frame still gives the first clip,
    // with the negative offset kept.
    const Case cases[] = {{0, first, 0}, {29, first, 29}, {30, second, 0}, {49, second, 19}, {50, nullptr, -1},
                          {-3, first, -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // A value that no row expects, so a lookup that failed to write the offset would show.
        int32_t offset = 77;
        EXPECT_EQ(RKFindClipAtFrame(list, c.frame, &offset), c.clip);
        EXPECT_EQ(offset, c.offset);
    }
    EXPECT_EQ(RKGetClipStartFrame(list, second, 0), 30);
    // An offset equal to the clip's length is allowed and gives the frame just after it, 30 + 20 =
    // 50; one more is refused with -1.
    EXPECT_EQ(RKGetClipStartFrame(list, second, 20), 50);
    EXPECT_EQ(RKGetClipStartFrame(list, second, 21), -1);
    _RKClip* stranger = makeClip(0, 5);
    EXPECT_EQ(RKGetClipStartFrame(list, stranger, 0), -1);
    // The clip was not in the list, so disposing of the list below would not reach it.
    DisposeClip(stranger);
    EXPECT_EQ(RKGetClipListDuration(list), 50);
    EXPECT_FALSE(RKListHasSpeedOrReverse(list));
    second->reverseDirection = 1;
    EXPECT_TRUE(RKListHasSpeedOrReverse(list));
    EXPECT_FALSE(RKListHasSpeedOrReverse(nullptr));
    RKDisposeClipList(&list);
}

TEST_F(coreClipTiming, DefaultStillLengthsRoundUpAndFallBackToTenSeconds)
{
    struct Case {
        double rate;
        double seconds;
        int32_t frames;
    };
    // 29.97 x 5 = 149.85 rounds up to 150. Zero seconds or more than 60 fall back to ten seconds,
    // which is truncated instead: 299.7 gives 299. Sixty seconds is still accepted, 25 x 60 =
    // 1500.
    const Case cases[] = {{29.97, 5.0, 150}, {25.0, 4.0, 100}, {29.97, 0.0, 299}, {29.97, 61.0, 299},
                          {25.0, 0.0, 250},  {25.0, 60.0, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s at " << c.rate);
        media.frameRate = c.rate;
        shell.stillSeconds = c.seconds;
        EXPECT_EQ(RKGetDefaultStillFrames(), c.frames);
    }
    media.frameRate = 29.97;
    shell.panZoomSeconds = 5.0;
    // The same 149.85 frames that give a still 150 give 149 here, so the two defaults must not
    // share one rounding.
    EXPECT_EQ(RKGetDefaultPanZoomFrames(), 149); // truncated first
    EXPECT_EQ(RKClampStillFrames(10.5), 11);
    // The longest still is 60 seconds, truncated: 29.97 x 60 = 1798.2 gives 1798.
    EXPECT_EQ(RKGetMaxStillFrames(), 1798);
    media.frameRate = 25.0;
    EXPECT_EQ(RKGetMaxStillFrames(), 1500);
}

TEST_F(coreClipTiming, SplittingAForwardClipKeepsSpeedAndNamesThePiece)
{
    _RKClip* clip = makeClip(0, 100);
    RKSetClipName(LMString::string("Beach").get(), clip);
    clip->chapterMarkers->addObject(LMMake<TestMarker>(10));
    clip->chapterMarkers->addObject(LMMake<TestMarker>(60));
    // The original keeps the part before the split and the returned piece gets the rest, with its
    // own ID and a numbered name.
    _RKClip* piece = RKSplitClip(clip, 40);
    EXPECT_EQ(clip->outPoint, 40);
    EXPECT_EQ(piece->inPoint, 40);
    EXPECT_EQ(piece->outPoint, 100);
    EXPECT_EQ(piece->name->utf8(), "Beach/1");
    EXPECT_NE(piece->uniqueID, clip->uniqueID);
    EXPECT_EQ(piece->shelfX, -1);
    // Fatal assertions, because the first marker of the piece is dereferenced below.
    ASSERT_EQ(clip->chapterMarkers->count(), 1u);
    ASSERT_EQ(piece->chapterMarkers->count(), 1u);
    // The marker moves to the piece with its location unchanged: it stays 60 and is not counted
    // again from the piece's start at 40.
    EXPECT_EQ(static_cast<TestMarker*>(piece->chapterMarkers->firstObject())->location, 60);
    DisposeClip(piece);
    DisposeClip(clip);

    _RKClip* fast = makeClip(0, 100, 1.0f);
    _RKClip* fastPiece = RKSplitClip(fast, 40);
    // The split position is a played frame: at double speed, frame 40 lies at media frame 80.
    EXPECT_EQ(fast->outPoint, 80);
    EXPECT_FLOAT_EQ(fastPiece->clipSpeed, 1.0f);
    DisposeClip(fastPiece);
    DisposeClip(fast);
}

TEST_F(coreClipTiming, SplittingAReversedClipGivesThePartThatPlaysFirst)
{
    _RKClip* clip = makeClip(0, 100, 0.0f, true);
    _RKClip* piece = RKSplitClip(clip, 40);
    EXPECT_EQ(clip->inPoint, 0);
    // Clip frame 40 of the reversed clip falls on media frame 100 - 1 - 40 = 59, which becomes the
    // border. The returned piece holds the high media frames, since reversed playback starts
    // there.
    EXPECT_EQ(clip->outPoint, 59);
    EXPECT_EQ(piece->inPoint, 59);
    EXPECT_EQ(piece->outPoint, 100);
    EXPECT_EQ(piece->reverseDirection, 1);
    DisposeClip(piece);
    DisposeClip(clip);
}

TEST_F(coreClipTiming, SplitRefusesRenderingClipsAndTransitions)
{
    ClipHolder rendering{makeClip(0, 100)};
    rendering.clip->runtimeState.flags |= kRKClipRendering;
    const RKException failure = failureOf([&] { RKSplitClip(rendering.clip, 10); });
    EXPECT_EQ(failure.failureMode, kRKBadArgumentFailure);
    EXPECT_STREQ(failure.errorMessage, "Can't do Edit operation on a rendering clip");
    ClipHolder transition{makeClip(0, 100)};
    transition.clip->kind = kRKTransitionClip;
    EXPECT_EQ(failureOf([&] { RKSplitClip(transition.clip, 10); }).failureMode, kRKBadArgumentFailure);
    // The chapter markers stay with a clip that a failure leaves unsplit.
    ClipHolder unsplit{makeClip(0, 100)};
    unsplit.clip->chapterMarkers->addObject(LMMake<TestMarker>(5));
    // Makes the timeline double fail a deep copy, so the split breaks off part way. The marker
    // count and out point below show that the original was not changed.
    timeline.failDeepCopies = 1;
    EXPECT_EQ(failureOf([&] { RKSplitClip(unsplit.clip, 10); }).failureMode, kRKAllocationFailure);
    EXPECT_EQ(unsplit.clip->chapterMarkers->count(), 1u);
    EXPECT_EQ(unsplit.clip->outPoint, 100);
}

TEST_F(coreClipTiming, NudgesGrowAndShrinkTheBlackClipBefore)
{
    RKSetProjectOpen(1);
    _RKProject* project = RKGetProject();
    _RKClip* first = appendClip(&project->timelineClips, 30);
    _RKClip* second = appendClip(&project->timelineClips, 20);

    // Right with no black clip before: one of length delta is made.
    EXPECT_EQ(RKNudgeClip(4, second, false, true), 0);
    auto* black = static_cast<_RKClip*>(second->prev);
    ASSERT_NE(black, first);
    EXPECT_TRUE(RKIsBlackClip(black));
    EXPECT_EQ(black->outPoint, 4);
    EXPECT_EQ(RKGetUndoStepKind(), 6);
    EXPECT_EQ(timeline.playHead, 4);
    // Kept to show that the opposite nudge below joins the same undo step and adds no level.
    const int16_t level = RKGetUndoLevel();

    // The run of nudges is one undo step; back left by the same delta the
    // black clip goes away.
    EXPECT_EQ(RKNudgeClip(-4, second, false, true), 0);
    EXPECT_EQ(second->prev, first);
    EXPECT_EQ(RKGetUndoLevel(), level);
    EXPECT_EQ(RKGetClipListDuration(project->timelineClips), 50);

    // Left with nothing black before: refused, and the step it recorded withdrawn.
    RKClearUndoStack();
    EXPECT_EQ(RKNudgeClip(-1, first, false, false), 1);
    EXPECT_EQ(RKGetUndoLevel(), 0);
    // With the stack empty again the step kind reads 3, not the 6 that an accepted nudge leaves.
    EXPECT_EQ(RKGetUndoStepKind(), 3);

    // A refused nudge after an unchanged step gives that step its label back.
    RKRecordUndoStep(7);
    EXPECT_EQ(RKNudgeClip(-1, first, false, false), 1);
    EXPECT_EQ(RKGetUndoLevel(), 1);
    EXPECT_EQ(RKGetUndoStepKind(), 7);

    // Clips tied to a transition do not move, and black clips themselves never.
    second->kind = kRKTransitionClip;
    second->framesTakenBefore = 3;
    // The answer is 0 although nothing moves and no black clip appears, so 0 does not prove that
    // the timeline changed.
    EXPECT_EQ(RKNudgeClip(5, second, true, false), 0);
    EXPECT_EQ(second->prev, first);
    EXPECT_EQ(RKNudgeClip(1, nullptr, true, false), 1);

    _RKSelection selection{};
    EXPECT_EQ(RKNudgeSelectedClip(1, &selection, true), 1);
    EXPECT_EQ(RKNudgeSelectedClip(1, nullptr, true), 1);
}

// A nudge left never leaves the black clip before the clip with media but no
// played frame: it stops at the last length that still plays one, or, when
// that is the length it had, does nothing and records no undo step.
TEST_F(coreClipTiming, NudgesLeftKeepAFrameInTheBlackClip)
{
    struct Case {
        const char* what;
        float speed;
        int64_t in;
        int64_t out;
        bool inShelf;
        int32_t delta;
        int16_t answer;
        int64_t length; // of the black clip afterwards; 0 when it went away
    };
    // The delta counts media frames of the black clip, and what remains must still round to a
    // played frame. Ten frames at double speed less 9 would leave 1, which plays 0.5 and rounds to
    // 0, so it stops at 2. At five times, 2 frames play 0.4 and 3 play 0.6, so it stops at 3. At
    // half speed one media frame plays two. In the timeline a nudge by the whole length removes
    // the clip; in the shelf one frame stays.
    const Case cases[] = {
        {"twice as fast, shrinks to one played frame", 1.0f, 0, 4, false, -2, 0, 2},
        {"twice as fast, one played frame left already", 1.0f, 0, 2, false, -1, 1, 2},
        {"twice as fast, stops before the last media frame", 1.0f, 0, 10, false, -9, 0, 2},
        {"twice as fast, the whole length takes it away", 1.0f, 0, 10, false, -10, 0, 0},
        {"five times as fast", 4.0f, 0, 10, false, -8, 0, 3},
        {"a piece of a split black clip", 1.0f, 5, 8, false, -2, 0, 2},
        {"half speed keeps its one media frame", -1.0f, 0, 3, false, -2, 0, 1},
        {"normal speed, the whole length takes it away", 0.0f, 0, 1, false, -1, 0, 0},
        {"in the shelf, nudged by its whole length", 0.0f, 0, 3, true, -3, 0, 1},
        {"in the shelf, one frame left already", 0.0f, 0, 1, true, -1, 1, 1},
    };
    RKSetProjectOpen(1);
    _RKProject* project = RKGetProject();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _RKClip** list = c.inShelf ? &project->shelfClips : &project->timelineClips;
        appendClip(list, 30);
        _RKClip* black = appendClip(list, 0);
        black->kind = kRKBlackClip;
        black->inPoint = c.in;
        black->outPoint = c.out;
        black->clipSpeed = c.speed;
        _RKClip* clip = appendClip(list, 20);
        RKClearUndoStack();
        // Puts a labelled step under the nudge, so a refusal can be seen to leave both the level
        // and the label 7 alone.
        RKRecordUndoStep(7);
        const int16_t level = RKGetUndoLevel();
        timeline.playHead = 100;

        EXPECT_EQ(RKNudgeClip(c.delta, clip, false, true), c.answer);
        auto* before = static_cast<_RKClip*>(clip->prev);
        // When the black clip has gone, the clip before is the ordinary one of 30 frames, so the
        // length must count as 0 and not be measured.
        const int64_t length = RKIsBlackClip(before) ? before->outPoint - before->inPoint : 0;
        EXPECT_EQ(length, c.length);
        if (length > 0) {
            EXPECT_GE(RKGetClipPlaybackDuration(before), 1);
        }
        // The play head moves by the change actually made, not by the delta asked for: a nudge of
        // -9 that shortens 10 frames to 2 moves it from 100 to 92.
        EXPECT_EQ(timeline.playHead, 100 + (length - (c.out - c.in)));
        // A refused nudge leaves the step below it as it stood.
        if (c.answer != 0) {
            EXPECT_EQ(RKGetUndoLevel(), level);
        }
        EXPECT_EQ(RKGetUndoStepKind(), c.answer == 0 ? 6 : 7);
        // Empties the list in the project, so the next row starts without clips from this one.
        RKDisposeClipList(list);
    }
}

} // namespace
