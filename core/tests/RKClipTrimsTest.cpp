// Trims at either end, kept pieces put back, filters undone, selected clips
// deleted into the trash.
#include "EditTestSupport.h"

#include "core/RKClipTrims.h"
#include "core/RKCoreState.h"

#include <gtest/gtest.h>

namespace {

using edittest::EditTest;

// Small clip lists are built in project->timelineClips, passed to the trim, restore, revert and
// delete calls, and then compared as text. In that text a clip is its name, its in point, a dash
// and its out point, with a star after a selected clip, so F0-10* is clip F, media frames 0 to 10,
// selected. Clips taken off a list without going to the trash belong to the test, which has to
// dispose of them.
class coreClipTrims : public EditTest {};

// A row with result 0 repeats in and out as inAfter and outAfter, because a refused trim must
// leave both points alone.
struct TrimCase {
    const char* what;
    RKClipKind kind;
    bool colour;
    bool reversed;
    // 0 is normal speed, 1 plays two media frames for each played one, and -1 plays each media
    // frame twice.
    float speed;
    int64_t in;
    int64_t out;
    int64_t fileFrames; // 0: no file
    bool atStart;
    // Counted in played frames, not media frames. At the start a positive number shortens the
    // clip, at the end it lengthens it.
    int32_t frames;
    int16_t result;
    int64_t inAfter;
    int64_t outAfter;
};

// At double speed 10 played frames move the in point by 20. A reversed clip plays from its out
// point, so growing its start by 20 moves out from 100 to 120, and growing it by 30 from 180 would
// pass the 200 frames of media and is refused. Two played frames must remain: cutting 98 from
// 10-110 gives 108-110, cutting 99 is refused. At half speed 0-5 plays 10 frames, so cutting 9
// stops at 4-5, one media frame shown twice. Black clips have no media limit, only the longest
// length of 108000.
const TrimCase kTrimCases[] = {
    {"start grows to the media's start", kRKFileClip, false, false, 0, 10, 110, 200, true, -20, 1, 0, 110},
    {"start of a clip at its media's start", kRKFileClip, false, false, 0, 0, 110, 200, true, -5, 0, 0, 110},
    {"start shortened to two frames", kRKFileClip, false, false, 0, 10, 110, 200, true, 98, 1, 108, 110},
    {"start shortened to one frame", kRKFileClip, false, false, 0, 10, 110, 200, true, 99, 0, 10, 110},
    {"colour clip grows at its end", kRKBlackClip, true, false, 0, 0, 50, 0, true, -30, 1, 0, 80},
    {"black clip grows at its end", kRKBlackClip, false, false, 0, 0, 50, 0, true, -30, 1, 0, 80},
    {"reversed start moves the out point", kRKFileClip, false, true, 0, 0, 100, 200, true, -20, 1, 0, 120},
    {"reversed start past the media", kRKFileClip, false, true, 0, 50, 180, 200, true, -30, 0, 50, 180},
    {"start at double speed", kRKFileClip, false, false, 1.0f, 0, 100, 200, true, 10, 1, 20, 100},
    {"end within the media", kRKFileClip, false, false, 0, 0, 100, 120, false, 20, 1, 0, 120},
    {"end past the media", kRKFileClip, false, false, 0, 50, 100, 120, false, 30, 0, 50, 100},
    {"end of a clip without its file", kRKFileClip, false, false, 0, 0, 100, 0, false, 10, 0, 0, 100},
    {"end shortened to one frame", kRKFileClip, false, false, 0, 0, 100, 120, false, -99, 0, 0, 100},
    {"generated end up to the longest clip", kRKBlackClip, true, false, 0, 0, 107990, 0, false, 10, 1, 0, 108000},
    {"generated end past the longest clip", kRKBlackClip, true, false, 0, 0, 107990, 0, false, 11, 0, 0, 107990},
    {"reversed end moves the in point", kRKFileClip, false, true, 0, 10, 100, 200, false, 5, 1, 5, 100},
    {"reversed end past the media's start", kRKFileClip, false, true, 0, 10, 100, 200, false, 20, 0, 10, 100},
    {"end at half speed through its start", kRKFileClip, false, false, -1.0f, 3, 8, 200, false, -11, 0, 3, 8},
    {"start at half speed through its end", kRKFileClip, false, false, -1.0f, 0, 5, 200, true, 10, 0, 0, 5},
    {"start at half speed to two played frames", kRKFileClip, false, false, -1.0f, 0, 5, 200, true, 9, 1, 4, 5},
};

TEST_F(coreClipTrims, TrimsMoveOneEndByPlayedFramesOrRefuse)
{
    for (const TrimCase& each : kTrimCases) {
        SCOPED_TRACE(each.what);
        _RKClip* clip = add(&project->timelineClips, "A", each.in, each.out, each.fileFrames);
        clip->kind = each.kind;
        if (each.colour)
            clip->clipFlags |= kRKClipIsFullColorClip;
        clip->reverseDirection = each.reversed ? 1 : 0;
        clip->clipSpeed = each.speed;
        // Both calls report 1 for a trim and 0 for a refusal, so one table can serve both ends.
        const int16_t result = each.atStart ? RKTrimClipLeft(clip, each.frames) : RKTrimClipRight(clip, each.frames);
        EXPECT_EQ(result, each.result);
        EXPECT_EQ(clip->inPoint, each.inAfter);
        EXPECT_EQ(clip->outPoint, each.outAfter);
        // The clip has to leave the list before it is disposed of, or the list would keep a
        // pointer to freed memory for the next row.
        RKRemoveClipFromList(&project->timelineClips, clip);
        DisposeClip(clip);
    }
    // A null clip is a failure of its own kind and is not reported as a refused trim with result
    // 0.
    EXPECT_EQ(coretest::failureOf([] { RKTrimClipLeft(nullptr, 1); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(coretest::failureOf([] { RKTrimClipRight(nullptr, 1); }).failureMode, kRKBadArgumentFailure);
}

TEST_F(coreClipTrims, TrimmingTheStartTwiceStopsAtTheMediaStart)
{
    _RKClip* clip = add(&project->timelineClips, "A", 10, 110, 200);
    // Twenty frames are asked for but only ten exist before the in point, so the trim stops at 0
    // and still counts as done. With nothing left to give, the next call returns 0.
    EXPECT_EQ(RKTrimClipLeft(clip, -20), 1);
    EXPECT_EQ(clip->inPoint, 0);
    EXPECT_EQ(RKTrimClipLeft(clip, -5), 0);
    EXPECT_EQ(timelineText(), "A0-110");
}

TEST_F(coreClipTrims, ATitleOverTheMiddleOfAClipJoinsTheThreeParts)
{
    // All three parts share this one file. Pieces join only when they use the same file and their
    // frames follow on: 0-100, 100-130 and 130-200 make 0-200.
    _RKClipFileRef* media = file(300);
    _RKClip* before = add(&project->timelineClips, "B", 0, 100);
    before->clipFileRef = media;
    before->clipFlags |= kRKClipEatenByFilter;
    _RKClip* title = addKind(&project->timelineClips, "T", kRKTitleClip, 30);
    // The kept piece hangs on the title's replacedClips and holds the 30 frames of media that the
    // title stands in for.
    keep(title, "P", 100, 130, media);
    _RKClip* after = add(&project->timelineClips, "C", 130, 200);
    after->clipFileRef = media;
    after->clipFlags |= kRKClipEatenByFilter;

    // Removing the title puts P back and closes both seams. The clip in front survives the join,
    // with its flag cleared, and the title is only unlinked, so the test disposes of it below.
    RKRemoveReplacingClip(&project->timelineClips, title, false);
    EXPECT_EQ(timelineText(), "B0-200");
    EXPECT_EQ(title->replacedClips, nullptr);
    EXPECT_EQ(before->clipFlags & kRKClipEatenByFilter, 0u);
    DisposeClip(title);
}

TEST_F(coreClipTrims, KeptPiecesJoinTheNeighboursTheyContinueOrComeBackInOrder)
{
    struct Case {
        const char* what;
        bool otherFile;
        bool repairing;
        const char* expected;
    };
    // P ends B's media and Q begins C's. With the same file, B0-90 and P90-100 become B0-100, and
    // Q0-10 and C10-100 become C0-100. With another file nothing can join, so both pieces come
    // back as clips of their own, P before Q and both in front of the transition. With the repair
    // flag set such pieces are dropped, which leaves the neighbours shortened.
    const Case cases[] = {
        {"pieces continue both neighbours", false, false, "B0-100 X0-20 C0-100"},
        {"pieces of another file come back in order", true, false, "B0-90 P90-100 Q0-10 X0-20 C10-100"},
        {"repairing drops what joins nothing", true, true, "B0-90 X0-20 C10-100"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        _RKClipFileRef* first = file(100);
        _RKClipFileRef* second = file(100);
        _RKClipFileRef* other = file(100);
        add(&project->timelineClips, "B", 0, 90)->clipFileRef = first;
        // Ten frames from each neighbour give the transition its length of 20, which matches the
        // pieces P and Q kept below.
        _RKClip* transition = addTransition(&project->timelineClips, "X", kRKPluginKindTransitionBetween, 10, 10);
        keep(transition, "P", 90, 100, each.otherFile ? other : first);
        keep(transition, "Q", 0, 10, each.otherFile ? other : second);
        add(&project->timelineClips, "C", 10, 100)->clipFileRef = second;
        // The flag is not passed to the restoring call but set beforehand, so it is cleared
        // straight afterwards to keep it from leaking into the next row or test.
        RKSetProjectRepairFlag(each.repairing ? 1 : 0);
        RKRestoreReplacedClips(&project->timelineClips, transition, true, true);
        RKSetProjectRepairFlag(0);
        EXPECT_EQ(timelineText(), each.expected);
        // The kept list must be empty whether the pieces were joined, inserted or dropped.
        // Otherwise a second restore could bring the same frames back twice.
        EXPECT_EQ(transition->replacedClips, nullptr);
        EXPECT_NE(transition->runtimeState.flags & kRKClipPiecesRestored, 0u);
        RKDisposeClipList(&project->timelineClips);
    }
}

TEST_F(coreClipTrims, RevertingAFilterPutsTheUnfilteredClipInItsPlace)
{
    add(&project->timelineClips, "A", 0, 10);
    _RKClip* filtered = add(&project->timelineClips, "F", 0, 10, 0, true);
    add(&project->timelineClips, "C", 0, 10);
    _RKClip* original = RKCreateClip(1, true);
    RKSetClipName(LMString::string("U").get(), original);
    original->outPoint = 10;
    // The unfiltered clip is not on the timeline. It hangs on the filtered clip's own list until
    // the filter is undone.
    RKAppendClip(&filtered->filteredClips, original);

    // The original takes F's place between A and C and ends up selected as F was. With true as the
    // last argument the filtered clip goes to the trash.
    EXPECT_EQ(RKRevertFilterClip(&project->timelineClips, filtered, true), original);
    EXPECT_EQ(timelineText(), "A0-10 U0-10* C0-10");
    EXPECT_EQ(describe(project->videoTrashClips), "F0-10*");

    _RKClip* plain = project->timelineClips;
    // A has no unfiltered clip to return, so the result is null, yet A still leaves the timeline.
    // With false it does not go to the trash, and the test has to dispose of it.
    EXPECT_EQ(RKRevertFilterClip(&project->timelineClips, plain, false), nullptr);
    EXPECT_EQ(timelineText(), "U0-10* C0-10");
    DisposeClip(plain);
}

TEST_F(coreClipTrims, DeletingAClipTakesTheTransitionThatUsesItFirst)
{
    _RKClipFileRef* media = file(100);
    _RKClip* transition = addTransition(&project->timelineClips, "X", 0, 0, 15);
    // The transition covers C's first 15 frames, which is why C starts at 15 below and uses the
    // same file as the kept piece.
    keep(transition, "P", 0, 15, media);
    add(&project->timelineClips, "C", 15, 100, 0, true)->clipFileRef = media;
    add(&project->timelineClips, "D", 0, 50);

    RKDeleteSelectedClips(&project->timelineClips);
    EXPECT_EQ(timelineText(), "D0-50");
    // X went first and gave its 15 frames back, so C reached the trash as 0-100 and not as 15-100.
    // The order in the trash shows the order of the two removals.
    EXPECT_EQ(describe(project->videoTrashClips), "X0-15 C0-100*");
    EXPECT_EQ(coretest::failureOf([] { RKDeleteSelectedClips(nullptr); }).failureMode, kRKBadArgumentFailure);
    // A null list pointer and a pointer to an empty list are both bad arguments.
    _RKClip* empty = nullptr;
    EXPECT_EQ(coretest::failureOf([&] { RKDeleteSelectedClips(&empty); }).failureMode, kRKBadArgumentFailure);
}

TEST_F(coreClipTrims, DeletingAFilteredClipLeavesItsUnfilteredClipWithItsAttributes)
{
    _RKClip* filtered = add(&project->timelineClips, "F", 0, 10, 0, true);
    filtered->volume = 100;
    filtered->shelfX = 3;
    _RKClip* original = RKCreateClip(1, true);
    original->outPoint = 10;
    RKAppendClip(&filtered->filteredClips, original);
    RKDeleteSelectedClips(&project->timelineClips);
    // The clip on the timeline and the one in the trash read the same as text, so only the pointer
    // proves that the original is the one that stayed. It was given no name here and carries F's,
    // along with F's volume and shelf column.
    ASSERT_EQ(project->timelineClips, original);
    EXPECT_EQ(original->volume, 100);
    EXPECT_EQ(original->shelfX, 3);
    EXPECT_EQ(timelineText(), "F0-10*");
    EXPECT_EQ(describe(project->videoTrashClips), "F0-10*");
}

} // namespace
