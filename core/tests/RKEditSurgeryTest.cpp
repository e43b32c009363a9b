// Copying and deleting ranges of played frames, inserting and filling with
// copies, and the clip-list checks.
#include "EditTestSupport.h"

#include "core/RKClipTiming.h"
#include "core/RKEditSurgery.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using edittest::EditTest;

// Range edits are run on short lists and the result is read as text: a star marks a selected clip,
// a tilde a reversed one, and "/1" is part of the name of a piece split off, so A/120-100 is clip
// A/1 from 20 to 100. Ranges count played frames, while in and out points count media frames. The
// two differ on clips at another speed, which is why many tests check played lengths as well.
class coreEditSurgery : public EditTest {
protected:
    // Builds a selection apart from the project's own. Both ends are included, so 10 to 19 is ten
    // frames, and the fields start out as zero before the setter runs.
    _RKFrameSelection range(int32_t start, int32_t end)
    {
        _RKFrameSelection made{};
        RKSetFrameSelection(&made, start, end);
        return made;
    }
};

TEST_F(coreEditSurgery, DeletingARangeTrimsSplitsOrRemovesTheClipsItCovers)
{
    struct Case {
        const char* what;
        bool reversed;
        int32_t start;
        int32_t end;
        const char* expected;
    };
    // A range inside a clip splits it, and one that touches an end only trims. On a reversed clip
    // the played order runs down the media: played frames 10 to 19 are media 80 to 90, so A/1
    // keeps 90-100 and plays first, followed by A with 0-80. Frames 95 to 104 take five from A's
    // end and five from B's start.
    const Case cases[] = {
        {"inside a forward clip", false, 10, 19, "A0-10 A/120-100 B0-50"},
        {"inside a reversed clip", true, 10, 19, "A/190-100~ A0-80~ B0-50"},
        {"the head of a clip", false, 0, 9, "A10-100 B0-50"},
        {"the head of a reversed clip", true, 0, 9, "A0-90~ B0-50"},
        {"the tail of a clip", false, 90, 99, "A0-90 B0-50"},
        {"a whole clip", false, 0, 99, "B0-50"},
        {"across two clips", false, 95, 104, "A0-95 B5-50"},
        {"everything", false, 0, 149, ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        add(&project->timelineClips, "A", 0, 100, 200)->reverseDirection = each.reversed ? 1 : 0;
        add(&project->timelineClips, "B", 0, 50, 200);
        _RKFrameSelection deleted = range(each.start, each.end);
        RKDeleteFrameRange(&deleted, &project->timelineClips, false, false);
        EXPECT_EQ(timelineText(), each.expected);
        RKDisposeClipList(&project->timelineClips);
    }
}

// A clip has to keep at least one whole media frame. At half speed a single played frame is only
// half of one.
TEST_F(coreEditSurgery, AtHalfSpeedARangeNeverLeavesAClipWithoutFrames)
{
    struct Case {
        const char* what;
        int32_t start;
        int32_t end;
        const char* expected;
    };
    // A is 10 media frames played as 20; B follows.
    const Case cases[] = {
        {"all but the last played frame", 0, 18, "B0-50"},
        {"all but the first played frame, half a media frame", 1, 19, "B0-50"},
        {"from the second played frame into B", 1, 24, "B5-50"},
        {"the middle", 4, 15, "A0-2 A/18-10 B0-50"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        add(&project->timelineClips, "A", 0, 10, 200)->clipSpeed = -1.0f;
        add(&project->timelineClips, "B", 0, 50, 200);
        _RKFrameSelection deleted = range(each.start, each.end);
        RKDeleteFrameRange(&deleted, &project->timelineClips, false, false);
        EXPECT_EQ(timelineText(), each.expected);
        RKDisposeClipList(&project->timelineClips);
    }
}

TEST_F(coreEditSurgery, ARangeEndingInsideAReversedClipDropsItsFirstPlayedFrames)
{
    add(&project->timelineClips, "A", 0, 100, 200);
    add(&project->timelineClips, "B", 0, 20, 200);
    add(&project->timelineClips, "C", 0, 50, 200)->reverseDirection = 1;
    // B plays 100 to 119, so the range covers it whole and C's first five played frames. C is
    // reversed, so those are its last five of media, and its out point drops from 50 to 45.
    _RKFrameSelection deleted = range(100, 124);
    RKDeleteFrameRange(&deleted, &project->timelineClips, false, false);
    EXPECT_EQ(timelineText(), "A0-100 C0-45~");
}

TEST_F(coreEditSurgery, BorderingTransitionsGoWithTheRangeOnlyWhenAsked)
{
    for (bool withTransitions : {false, true}) {
        SCOPED_TRACE(withTransitions);
        add(&project->timelineClips, "A", 0, 100, 200);
        addTransition(&project->timelineClips, "X", 0, 0, 15);
        add(&project->timelineClips, "B", 0, 50, 200);
        // X plays 100 to 114, so the range starts on the first frame after it and touches none of
        // its frames.
        _RKFrameSelection deleted = range(115, 124);
        // The last argument decides whether a transition at the range's edge goes too. B loses the
        // same ten frames either way.
        RKDeleteFrameRange(&deleted, &project->timelineClips, false, withTransitions);
        EXPECT_EQ(timelineText(), withTransitions ? "A0-100 B10-50" : "A0-100 X0-15 B10-50");
        RKDisposeClipList(&project->timelineClips);
    }
}

TEST_F(coreEditSurgery, CopiedRangesAreTrimmedToTheRange)
{
    struct Case {
        const char* what;
        bool reversed;
        int32_t start;
        int32_t end;
        const char* expected;
    };
    // A starts at media frame 100, so played frames 5 to 14 are 105-115 forward. Reversed, they
    // are counted down from 200 and give 185-195. A range that runs past the last clip is cut at
    // the list's end: 140 is B's frame 40, and B ends at 50.
    const Case cases[] = {
        {"inside one clip", false, 5, 14, "A105-115"},
        {"inside one reversed clip", true, 5, 14, "A185-195~"},
        {"across two clips", false, 90, 109, "A190-200 B0-10"},
        {"past the list's end", false, 140, 400, "B40-50"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        add(&project->timelineClips, "A", 100, 200, 300)->reverseDirection = each.reversed ? 1 : 0;
        add(&project->timelineClips, "B", 0, 50, 300);
        _RKFrameSelection copied = range(each.start, each.end);
        _RKClip* copies = nullptr;
        RKCopyFrameRangeInto(&copied, &project->timelineClips, &copies);
        EXPECT_EQ(describe(copies), each.expected);
        // Copying must leave the source list as it was. Only the copies are trimmed.
        EXPECT_EQ(timelineText(), std::string(each.reversed ? "A100-200~" : "A100-200") + " B0-50");
        RKDisposeClipList(&copies);
        RKDisposeClipList(&project->timelineClips);
    }
    // The timeline is empty by now. A range that meets no clip fails and does not hand back an
    // empty copy.
    _RKFrameSelection outside = range(500, 600);
    _RKClip* copies = nullptr;
    EXPECT_EQ(coretest::failureOf([&] { RKCopyFrameRangeInto(&outside, &project->timelineClips, &copies); })
                  .failureMode,
              kRKBadArgumentFailure);
}

TEST_F(coreEditSurgery, AtTwiceTheSpeedACopiedRangeKeepsAPlayedFrameInEveryCopy)
{
    struct Case {
        const char* what;
        int64_t fastLength;
        bool fastFirst;
        bool reversed;
        int32_t start;
        int32_t end;
        const char* expected;
    };
    // F plays its media at twice the speed; N is at normal speed.
    const Case cases[] = {
        {"into the fast clip's first played frame", 40, false, false, 5, 10, "N5-10 F0-2"},
        {"one played frame of the fast clip", 40, false, false, 12, 12, "F4-6"},
        {"the first played frame of a reversed fast clip", 40, true, true, 0, 0, "F38-40~"},
        {"from the last played frame of a short fast clip", 3, true, false, 1, 5, "F1-3 N0-4"},
        {"a longer range keeps its media", 40, false, false, 10, 19, "F0-19"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // N goes in front of F or behind it, so a range can enter the fast clip from a neighbour
        // or leave it for one.
        if (!each.fastFirst)
            add(&project->timelineClips, "N", 0, 10, 300);
        _RKClip* fast = add(&project->timelineClips, "F", 0, each.fastLength, 300);
        fast->clipSpeed = 1.0f;
        fast->reverseDirection = each.reversed ? 1 : 0;
        if (each.fastFirst)
            add(&project->timelineClips, "N", 0, 10, 300);
        _RKFrameSelection copied = range(each.start, each.end);
        _RKClip* copies = nullptr;
        RKCopyFrameRangeInto(&copied, &project->timelineClips, &copies);
        EXPECT_EQ(describe(copies), each.expected);
        // The text shows media points only. A copy could have media frames and still play none, so
        // the played length is checked too.
        for (_RKClip* copy = copies; copy != nullptr; copy = static_cast<_RKClip*>(copy->next))
            EXPECT_GE(RKGetClipPlaybackDuration(copy), 1) << copy->inPoint << "-" << copy->outPoint;
        RKDisposeClipList(&copies);
        RKDisposeClipList(&project->timelineClips);
    }
}

// A cut is a copy of the range followed by its delete: at any speed the
// copies play exactly the selected frames, the timeline loses exactly those,
// and no clip is left that plays none.
TEST_F(coreEditSurgery, AtAnotherSpeedACutMovesExactlyTheSelectedFrames)
{
    struct Case {
        const char* what;
        float speed;
        bool reversed;
        int32_t start;
        int32_t end;
    };
    // A plays 10, B 7 media frames at the speed, C 10.
    const Case cases[] = {
        {"the last three played frames of a doubled clip", 1.0f, false, 11, 13},
        {"its first two", 1.0f, false, 10, 11},
        {"its middle two", 1.0f, false, 11, 12},
        {"its middle two, reversed", 1.0f, true, 11, 12},
        {"its last three, reversed", 1.0f, true, 11, 13},
        {"from A into it", 1.0f, false, 8, 11},
        {"from it into C", 1.0f, false, 12, 15},
        {"from it into C, reversed", 1.0f, true, 12, 15},
        {"three played frames of a tripled clip", 2.0f, false, 10, 12},
        {"the middle of a tripled clip", 2.0f, false, 11, 11},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        add(&project->timelineClips, "A", 0, 10, 100);
        _RKClip* b = add(&project->timelineClips, "B", 0, 7, 100);
        b->clipSpeed = each.speed;
        b->reverseDirection = each.reversed ? 1 : 0;
        add(&project->timelineClips, "C", 0, 10, 100);
        // Taken before the cut, because the delete below changes the list it is measured on.
        const int32_t before = RKGetClipListDuration(project->timelineClips);
        const int32_t selected = each.end - each.start + 1;
        _RKFrameSelection cut = range(each.start, each.end);
        _RKClip* copies = nullptr;
        // The copy has to come first: after the delete the selected frames are no longer on the
        // timeline.
        RKCopyFrameRangeInto(&cut, &project->timelineClips, &copies);
        RKDeleteFrameRange(&cut, &project->timelineClips, false, false);
        // Lengths are compared here instead of in and out points, as the rule is about played
        // frames: what the copies gain must be just what the timeline loses, with no frame lost or
        // doubled by rounding.
        EXPECT_EQ(RKGetClipListDuration(copies), selected) << describe(copies);
        EXPECT_EQ(RKGetClipListDuration(project->timelineClips), before - selected) << timelineText();
        for (_RKClip* list : {copies, project->timelineClips})
            for (_RKClip* clip = list; clip != nullptr; clip = static_cast<_RKClip*>(clip->next))
                EXPECT_GE(RKGetClipPlaybackDuration(clip), 1) << describe(list);
        RKDisposeClipList(&copies);
        RKDisposeClipList(&project->timelineClips);
    }
}

TEST_F(coreEditSurgery, FillingCountsThePlayedFramesOfCopiesAtAnotherSpeed)
{
    _RKClip* source = nullptr;
    add(&source, "S", 0, 40, 100)->clipSpeed = 1.0f; // plays 20
    add(&source, "T", 0, 3, 100)->clipSpeed = 1.0f;  // plays 2
    // One round of the source plays 22 frames. A budget of 25 needs three frames of a second
    // round, 21 cuts T to one played frame, 20 is S alone, and 19 cuts S itself.
    for (int32_t budget : {25, 21, 20, 19}) {
        SCOPED_TRACE(budget);
        // The budget is in played frames. Counting media frames would stop too early, as S has 40
        // of them but plays only 20.
        RKFillWithClipCopies(source, true, budget, nullptr, false, -1);
        EXPECT_EQ(RKGetClipListDuration(project->timelineClips), budget) << timelineText();
        for (_RKClip* clip = project->timelineClips; clip != nullptr; clip = static_cast<_RKClip*>(clip->next))
            EXPECT_GE(RKGetClipPlaybackDuration(clip), 1) << timelineText();
        RKDisposeClipList(&project->timelineClips);
    }
    RKDisposeClipList(&source);
}

TEST_F(coreEditSurgery, FillingCopiesTheSourceUntilTheBudgetAndCutsTheLastCopy)
{
    _RKClip* source = nullptr;
    add(&source, "S", 0, 40, 100);
    add(&project->timelineClips, "A", 0, 10, 100);
    // The budget covers the copies only, not the ten frames of A they are put behind: two whole
    // copies of 40 and one cut to 20 make 100.
    RKFillWithClipCopies(source, true, 100, project->timelineClips, false, -1);
    EXPECT_EQ(timelineText(), "A0-10 S0-40* S0-40* S0-20*");
    RKDisposeClipList(&project->timelineClips);

    // With repeating off, one round is made even though it falls short of the budget. The fifth
    // argument makes the copy silent, volume 0.
    RKFillWithClipCopies(source, false, 100, nullptr, true, -1);
    EXPECT_EQ(timelineText(), "S0-40*");
    EXPECT_EQ(project->timelineClips->volume, 0);
    RKDisposeClipList(&project->timelineClips);

    // A source without frames is not copied for ever.
    source->outPoint = 0;
    // The source is still copied once. After that the filling must stop, since copies of no frames
    // would never bring it nearer to 100.
    RKFillWithClipCopies(source, true, 100, nullptr, false, -1);
    EXPECT_EQ(timelineText(), "S0-0*");
    RKDisposeClipList(&source);
}

TEST_F(coreEditSurgery, CopiesGoAfterTheAnchorAndTakeShelfCells)
{
    _RKClip* source = nullptr;
    add(&source, "S", 0, 40, 100);
    add(&source, "T", 0, 30, 100);
    _RKClip* anchor = add(&project->shelfClips, "A", 0, 10);
    add(&project->shelfClips, "B", 0, 10);
    // The copies keep the source's order behind the anchor and push B back. All of them get the
    // volume given, 64.
    RKInsertClipCopiesAfter(source, &project->shelfClips, anchor, 64);
    EXPECT_EQ(describe(project->shelfClips), "A0-10 S0-40* T0-30* B0-10");
    _RKClip* copy = static_cast<_RKClip*>(anchor->next);
    EXPECT_EQ(copy->shelfX, editTimeline.freeCellX);
    EXPECT_EQ(copy->shelfY, editTimeline.freeCellY);
    EXPECT_EQ(copy->volume, 64);
    // A copy needs an identifier of its own, because the list check refuses two clips with the
    // same one.
    EXPECT_NE(copy->uniqueID, source->uniqueID);
    EXPECT_EQ(editShell.addedItems.size(), 2u);

    anchor->shelfX = 2;
    anchor->shelfY = 1;
    // Now the anchor has the cell 2,1, so the first copy goes to the next column, 3, and whatever
    // is in the way has to move.
    RKInsertClipCopiesAfter(source, &project->shelfClips, anchor, -1);
    EXPECT_EQ(static_cast<_RKClip*>(anchor->next)->shelfX, 3);
    // The count covers both insertions, as nothing clears the record between them. It is asserted
    // because the next line reads entry 1, which must hold the anchor's cell.
    ASSERT_EQ(editTimeline.displacedAt.size(), 3u);
    EXPECT_EQ(editTimeline.displacedAt[1], std::make_pair(int16_t{2}, int16_t{1}));
    RKDisposeClipList(&source);

    // Null as the anchor stands for the head of the list.
    EXPECT_TRUE(RKCanInsertAfterClip(nullptr));
    EXPECT_TRUE(RKCanInsertAfterClip(anchor));
    _RKClip* transition = addTransition(&project->timelineClips, "X", 0, 0, 10);
    add(&project->timelineClips, "C", 0, 10);
    // X takes ten frames from the clip after it, so nothing may come between X and C. Behind C
    // there is no such tie.
    EXPECT_FALSE(RKCanInsertAfterClip(transition));
    EXPECT_TRUE(RKCanInsertAfterClip(static_cast<_RKClip*>(transition->next)));
    // Now X takes frames only from the clip in front, so the forbidden place is the one before it.
    transition->framesTakenAfter = 0;
    transition->framesTakenBefore = 5;
    _RKClip* first = add(&project->timelineClips, "D", 0, 10);
    // add puts D at the end, but it is needed right in front of X. Taking it out and inserting it
    // after null makes it the head: D, X, C.
    RKRemoveClipFromList(&project->timelineClips, first);
    RKInsertListItemAfter(&project->timelineClips, first, nullptr);
    EXPECT_FALSE(RKCanInsertAfterClip(first));
}

TEST_F(coreEditSurgery, ValidationNamesTheFirstFault)
{
    struct Case {
        const char* what;
        // Breaks one thing in the second clip of a valid pair. The first clip can be reached
        // through prev, which the row with equal identifiers uses.
        void (*spoil)(_RKClip* second);
        const char* message;
        int32_t line;
    };
    // Each row breaks a single rule so that the message can be tied to it. The values lie just
    // outside a limit, such as volume 257, or plainly beyond the 30-frame clip or its 300-frame
    // file, such as thumb 40 and out point 500.
    const Case cases[] = {
        {"no file", [](_RKClip* c) { c->clipFileRef = nullptr; }, "Clip clipFile is NULL.", 297},
        {"in after out", [](_RKClip* c) { c->inPoint = 50, c->outPoint = 40; }, "Clip in point greater than out point.",
         176},
        {"negative in", [](_RKClip* c) { c->inPoint = -1; }, "Clip in point has gone negative.", 178},
        {"longer than its file", [](_RKClip* c) { c->outPoint = 500; }, "Clip is longer than the file it uses.", 183},
        {"too loud", [](_RKClip* c) { c->volume = 257; }, "Clip maxVolume out of range.", 187},
        {"thumb past the end", [](_RKClip* c) { c->thumb = 40; }, "Thumb offset is greater than clip length.", 191},
        {"negative thumb", [](_RKClip* c) { c->thumb = -1; }, "Thumb offset is negative.", 193},
        {"too fast", [](_RKClip* c) { c->clipSpeed = 4.5f; }, "Clip frame speed is > max.", 197},
        {"too slow", [](_RKClip* c) { c->clipSpeed = -4.5f; }, "Clip frame speed is < min.", 199},
        {"same identifier", [](_RKClip* c) { c->uniqueID = static_cast<_RKClip*>(c->prev)->uniqueID; },
         "Duplicate uniqueIDs in clip list!", 147},
        {"broken back link", [](_RKClip* c) { c->prev = nullptr; },
         "Next clip's previous pointer doesn't point to the current clip!", 280},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        add(&project->timelineClips, "A", 0, 30, 300);
        _RKClip* second = add(&project->timelineClips, "B", 0, 30, 300);
        // The unspoiled list has to pass first, otherwise a fault in the setup could be taken for
        // the one the row makes.
        RKValidateClipList(project->timelineClips);
        // Kept because one row sets prev to null. It is put back below so that the list is whole
        // again when it is disposed of.
        _RKClip* previous = static_cast<_RKClip*>(second->prev);
        each.spoil(second);
        const RKException failure = coretest::failureOf([&] { RKValidateClipList(project->timelineClips); });
        // The message, number, module and file text are all compared exactly, so changing any of
        // them in the check breaks this test.
        EXPECT_STREQ(failure.errorMessage, each.message);
        EXPECT_EQ(failure.lineNumber, each.line);
        EXPECT_STREQ(failure.moduleName, "UNKNOWN MODULE");
        EXPECT_STREQ(failure.fileName, "LegacySources/Sources/AppSources/RKEdit");
        EXPECT_EQ(failure.failureMode, kRKBadArgumentFailure);
        second->prev = previous;
        RKDisposeClipList(&project->timelineClips);
    }
}

TEST_F(coreEditSurgery, LinkChecksFindLoopsThatMissTheHead)
{
    _RKClip* a = add(&project->timelineClips, "A", 0, 30);
    _RKClip* b = add(&project->timelineClips, "B", 0, 30);
    _RKClip* c = add(&project->timelineClips, "C", 0, 30);
    // B has a clip in front of it, so the check must not start there: it would skip A without
    // saying so.
    EXPECT_STREQ(coretest::failureOf([&] { RKValidateListLinks(b); }).errorMessage,
                 "Given clip list is not at the head of the list!");
    // The loop runs from B to C and back and never returns to A. A check that only compared each
    // clip with the head would go round for ever.
    c->next = b;
    EXPECT_STREQ(coretest::failureOf([&] { RKValidateListLinks(a); }).errorMessage, "Circular clip list!");
    // The loop must be opened again before the list is walked or disposed of.
    c->next = nullptr;
    RKValidateListLinks(a);
    // An empty list is valid, but a null file is not.
    RKValidateClipList(nullptr);
    EXPECT_STREQ(coretest::failureOf([] { RKValidateClipFile(nullptr); }).errorMessage, "Clip clipFile is NULL.");
}

TEST_F(coreEditSurgery, AudioClipsSharingAFileAreCountedAndCroppedToTheirPoints)
{
    _RKAudioClip* a = RKCreateAudioClip();
    _RKAudioClip* b = RKCreateAudioClip();
    _RKAudioClip* c = RKCreateAudioClip();
    _RKClipFileRef* shared = file(500);
    // Gives the shared record a real file reference, since the root folder is always there.
    // Without it the test stops, as the counts below rest on that file.
    ASSERT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>("/"), &shared->fileRef, nullptr), noErr);
    a->clipFile = shared;
    b->clipFile = shared;
    for (_RKAudioClip* clip : {a, b, c})
        RKAddAudioClipToList(&project->audioClips, clip);
    // The count includes the clip asked about: A and B share the file, which makes 2. C was given
    // no file here and counts 0, as does a null clip.
    EXPECT_EQ(RKCountAudioClipsUsingFile(a), 2);
    EXPECT_EQ(RKCountAudioClipsUsingFile(c), 0);
    EXPECT_EQ(RKCountAudioClipsUsingFile(nullptr), 0);

    b->selected = 1;
    // The in and out points are set inside the clip, and cropping has to copy them to the trimmed
    // start and end.
    b->inPoint = 30;
    b->outPoint = 90;
    RKCropAudioClipList(project->audioClips);
    EXPECT_EQ(b->trimmedStartFrame, 30);
    EXPECT_EQ(b->trimmedEndFrame, 90);
    // The length in seconds is worked out anew from the cropped points: 90 - 30 = 60 frames at
    // 29.97 a second, about 2.002 seconds.
    EXPECT_NEAR(b->durationSeconds, 60 / 29.97, 1e-9);
}

} // namespace
