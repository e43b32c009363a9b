// Split at the play head, crop to the range, reverse and the speed steps.
#include "EditTestSupport.h"

#include "core/RKClipTiming.h"
#include "core/RKEditCommands.h"
#include "core/RKSelection.h"
#include "core/RKUndo.h"

#include <gtest/gtest.h>

namespace {

using edittest::EditTest;

class coreClipEditCommands : public EditTest {};

TEST_F(coreClipEditCommands, SplitCutsTheClipUnderThePlayHead)
{
    // The expected text gives each clip as name, in point and out point, with ~ for reversed and *
    // for selected. The second part of a split is named A/1, so "A/140-100*" reads as A/1 from 40
    // to 100, selected.
    struct Case {
        const char* what;
        bool reversed;
        int32_t playHead;
        const char* expected;
        bool splits;
    };
    // Forward, play head 40 cuts at media frame 40. Reversed, the ten frames played before the
    // play head are the last ten of the media, so the first part is 90-100 and the rest 0-90. In
    // the third case 150 is the end of the timeline (100 + 50), where no clip lies under the play
    // head.
    const Case cases[] = {
        {"a forward clip", false, 40, "A0-40* A/140-100* B0-50", true},
        {"a reversed clip: its first played frames come first", true, 10, "A/190-100~* A0-90~* B0-50", true},
        {"past the end", false, 150, "A0-100* B0-50", false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        add(&project->timelineClips, "A", 0, 100, 200, true)->reverseDirection = each.reversed ? 1 : 0;
        add(&project->timelineClips, "B", 0, 50, 200);
        setPlayHead(each.playHead);
        _RKClip* made = RKSplitClipAtPlayhead();
        EXPECT_EQ(made != nullptr, each.splits);
        EXPECT_EQ(timelineText(), each.expected);
        // The step kind is 10 in the last case too, where nothing was cut.
        EXPECT_EQ(RKGetUndoStepKind(), 10);
        if (each.splits) {
            // A split takes the markers out and applies them again; equal counts show that no
            // extraction was left without its application.
            EXPECT_EQ(editTimeline.markerApplications, editTimeline.markerExtractions);
            RKUndoLastEdit();
            EXPECT_EQ(describe(project->timelineClips), each.reversed ? "A0-100~* B0-50" : "A0-100* B0-50");
        }
        // Each case starts from an empty history and an empty timeline, so neither steps nor clips
        // of one case reach the next.
        RKClearUndoStack();
        RKDisposeClipList(&project->timelineClips);
    }
}

TEST_F(coreClipEditCommands, ASplitThatWouldLeaveAPartWithoutFramesDoesNothing)
{
    // Ten media frames played as twenty: played frame 1 maps to media frame 0.
    add(&project->timelineClips, "A", 0, 10, 200)->clipSpeed = -1.0f;
    setPlayHead(1);
    EXPECT_EQ(RKSplitClipAtPlayhead(), nullptr);
    EXPECT_EQ(timelineText(), "A0-10");
    // Played frame 5 maps to media frame 2, since 5 / 2 rounds down. The parts hold two and eight
    // media frames, so both have something to play and the cut goes ahead.
    setPlayHead(5);
    EXPECT_NE(RKSplitClipAtPlayhead(), nullptr);
    EXPECT_EQ(timelineText(), "A0-2 A/12-10");

    // Three media frames played as two: the part after played frame 1 holds
    // one media frame, which at double speed plays none.
    RKDisposeClipList(&project->timelineClips);
    add(&project->timelineClips, "B", 0, 3, 200)->clipSpeed = 1.0f;
    setPlayHead(1);
    EXPECT_EQ(RKSplitClipAtPlayhead(), nullptr);
    EXPECT_EQ(timelineText(), "B0-3");
}

TEST_F(coreClipEditCommands, SplittingSelectedAudioLeavesTheVideoWhole)
{
    add(&project->timelineClips, "A", 0, 100, 200);
    _RKAudioClip* sound = RKCreateAudioClip();
    sound->startFrame = 10;
    sound->outPoint = 80;
    sound->trimmedEndFrame = 80;
    sound->selected = 1;
    RKAddAudioClipToList(&project->audioClips, sound);
    // The sound starts at timeline frame 10, so play head 50 is frame 40 of the sound. It should
    // end up as 0-40 and 40-80.
    setPlayHead(50);
    // The return value speaks only of a video clip. It is null here although the audio was cut, so
    // a caller cannot take null to mean that nothing changed.
    EXPECT_EQ(RKSplitClipAtPlayhead(), nullptr);
    EXPECT_EQ(timelineText(), "A0-100");
    ASSERT_EQ(RKCountListItems(project->audioClips), 2u);
    EXPECT_EQ(sound->outPoint, 40);
    EXPECT_EQ(static_cast<_RKAudioClip*>(sound->next)->inPoint, 40);
    EXPECT_EQ(RKGetUndoStepKind(), 10);
    RKUndoLastEdit();
    EXPECT_EQ(RKCountListItems(project->audioClips), 1u);
}

TEST_F(coreClipEditCommands, ASplitThatFailsLeavesTheClipWhole)
{
    add(&project->timelineClips, "A", 0, 100, 200);
    setPlayHead(40);
    // The marker step of the split now fails. The caller sees a null result and no exception, the
    // clip is whole again and no undo step is left behind.
    editTimeline.failMarkerApplication = true;
    const int16_t level = RKGetUndoLevel();
    EXPECT_EQ(RKSplitClipAtPlayhead(), nullptr);
    EXPECT_EQ(timelineText(), "A0-100");
    EXPECT_EQ(RKGetUndoLevel(), level);
}

TEST_F(coreClipEditCommands, SplitLeavesBlackAndRenderingClipsAlone)
{
    _RKClip* black = RKCreateBlackClip(50);
    RKAppendClip(&project->timelineClips, black);
    _RKClip* rendering = add(&project->timelineClips, "R", 0, 50, 100);
    rendering->runtimeState.flags |= kRKClipRendering;
    // Frame 10 falls in the black clip, which covers 0 to 49, and frame 60 in the rendering clip
    // after it. The single alert below belongs to the second; the black clip is passed over
    // without a message.
    setPlayHead(10);
    EXPECT_EQ(RKSplitClipAtPlayhead(), nullptr);
    setPlayHead(60);
    EXPECT_EQ(RKSplitClipAtPlayhead(), nullptr);
    EXPECT_EQ(editShell.alertKeys, std::vector<std::string>{"kAlertCantOperateOnRenderingClips"});
    EXPECT_EQ(timelineText(), "kInterfaceBlack0-50 R0-50");
}

TEST_F(coreClipEditCommands, CropKeepsAPlayedFrameOfAFastClipAtTheRangeEnd)
{
    struct Case {
        const char* what;
        bool reversed;
        int32_t end;
        const char* expected;
    };
    // B plays its 40 media frames at twice the speed, as 20.
    const Case cases[] = {
        {"ending on its first played frame", false, 100, "A90-100 B0-2"},
        {"ending on the first played frame of it reversed", true, 100, "A90-100 B38-40~"},
        // Five played frames (B0-9 would play four).
        {"ending further in", false, 104, "A90-100 B0-10"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        add(&project->timelineClips, "A", 0, 100, 200);
        _RKClip* fast = add(&project->timelineClips, "B", 0, 40, 200);
        fast->clipSpeed = 1.0f;
        fast->reverseDirection = each.reversed ? 1 : 0;
        RKSetFrameSelection(&project->selection.frameSel, 90, each.end);
        RKCropToSelection();
        EXPECT_EQ(timelineText(), each.expected);
        // The pointer taken before the crop is still used here: cropping trims this clip in place
        // and does not put a new one in the list.
        EXPECT_GE(RKGetClipPlaybackDuration(fast), 1);
        RKClearUndoStack();
        RKDisposeClipList(&project->timelineClips);
    }
}

TEST_F(coreClipEditCommands, CropTrimsTheClipsAtTheRangeEnds)
{
    struct Case {
        const char* what;
        bool reversed;
        int32_t start;
        int32_t end;
        const char* expected;
        int32_t playHead;
    };
    // Range ends are inclusive and out points are not, so 20 to 79 gives 20-80. Reversed, played
    // frames 10 to 29 are media frames 70 to 90. A range inside one clip leaves the next clip B
    // whole. The play head moves back by the start of the range, 50 - 20 = 30 and 50 - 10 = 40,
    // and stops at 0 when the range starts after it.
    const Case cases[] = {
        {"inside one clip", false, 20, 79, "A20-80 B0-50", 30},
        {"inside one reversed clip", true, 10, 29, "A70-90~ B0-50", 40},
        {"across two clips", false, 90, 109, "A90-100 B0-10", 0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        add(&project->timelineClips, "A", 0, 100, 200)->reverseDirection = each.reversed ? 1 : 0;
        add(&project->timelineClips, "B", 0, 50, 200);
        setPlayHead(50);
        RKSetFrameSelection(&project->selection.frameSel, each.start, each.end);
        RKCropToSelection();
        EXPECT_EQ(timelineText(), each.expected);
        EXPECT_EQ(project->playHead, each.playHead);
        // The selection named frames of the old timeline, which no longer stand for the same
        // pictures, so a crop clears it.
        EXPECT_FALSE(project->selection.frameSel.isValid);
        EXPECT_EQ(RKGetUndoStepKind(), 11);
        RKUndoLastEdit();
        EXPECT_EQ(describe(project->timelineClips), each.reversed ? "A0-100~ B0-50" : "A0-100 B0-50");
        RKClearUndoStack();
        RKDisposeClipList(&project->timelineClips);
    }

    add(&project->timelineClips, "A", 0, 100, 200);
    // A range whose start lies after its end selects nothing to keep: the command beeps and leaves
    // the timeline alone.
    RKSetFrameSelection(&project->selection.frameSel, 30, 20);
    RKCropToSelection();
    EXPECT_EQ(editShell.beeps, std::vector<int16_t>{3});
    EXPECT_EQ(timelineText(), "A0-100");
}

TEST_F(coreClipEditCommands, ReverseTurnsARunRoundAndEachClipWithIt)
{
    add(&project->timelineClips, "A", 0, 100, 200, true);
    _RKClip* black = RKCreateBlackClip(50);
    black->selected = 1;
    RKAppendClip(&project->timelineClips, black);
    _RKClip* last = add(&project->timelineClips, "C", 10, 60, 200, true);
    // The clip begins by asking for a forward render. Once reversed, that request must be gone and
    // the single field mark set, which the flag check below reads from the head of the list, where
    // C now stands.
    last->clipFlags |= kRKClipNeedsFwdRerender;
    add(&project->timelineClips, "D", 0, 20);
    RKReverseSelectedClips();
    // The three selected clips swap order and A and C change direction. The black clip moves with
    // the run but is not marked reversed, and the unselected D keeps its place.
    EXPECT_EQ(timelineText(), "C10-60~* kInterfaceBlack0-50* A0-100~* D0-20");
    EXPECT_EQ(project->timelineClips->clipFlags & (kRKClipNeedsFwdRerender | kRKClipSingleFieldRendered),
              kRKClipSingleFieldRendered);
    EXPECT_EQ(RKGetUndoStepKind(), 29);
    RKUndoLastEdit();
    EXPECT_EQ(timelineText(), "A0-100* kInterfaceBlack0-50* C10-60* D0-20");
    RKRedoLastEdit();
    EXPECT_EQ(timelineText(), "C10-60~* kInterfaceBlack0-50* A0-100~* D0-20");

    // One clip turns in place; back to forward it asks for a forward render.
    RKSelectNothing();
    // The clip is taken from the list again, not through the pointers made above, because undo and
    // redo have exchanged the clips of the run since then. The head is C, at this point reversed.
    _RKClip* one = project->timelineClips;
    one->selected = 1;
    RKReverseSelectedClips();
    EXPECT_EQ(one->reverseDirection, 0);
    EXPECT_EQ(one->clipFlags & kRKClipNeedsFwdRerender, kRKClipNeedsFwdRerender);

    RKSelectNothing();
    RKReverseSelectedClips();
    EXPECT_EQ(editShell.beeps, std::vector<int16_t>{3});
}

// Reversing a run remakes each copy's thumbnail as it goes in: running out
// of memory at any of them leaves the run as it was, with no step and no
// copy left over.
TEST_F(coreClipEditCommands, AReverseThatFailsPartWayLeavesTheRunAsItWas)
{
    add(&project->timelineClips, "A", 0, 100, 200, true);
    add(&project->timelineClips, "B", 10, 60, 200, true);
    add(&project->timelineClips, "C", 5, 25, 200, true);
    const std::string before = timelineText();
    const int16_t level = RKGetUndoLevel();
    // The run has three clips and so three thumbnails; the values let none, one or two succeed
    // before the failure. Setting -1 afterwards switches the failing off, so that only the command
    // itself is hit.
    for (int failAt : {0, 1, 2}) {
        SCOPED_TRACE("thumbnail " + std::to_string(failAt));
        editShell.failAfterCalls = failAt;
        EXPECT_THROW(RKReverseSelectedClips(), RKException);
        editShell.failAfterCalls = -1;
        EXPECT_EQ(timelineText(), before);
        EXPECT_EQ(RKGetUndoLevel(), level);
    }
}

TEST_F(coreClipEditCommands, ReversingNextToATransitionAsksFirst)
{
    add(&project->timelineClips, "A", 0, 100, 200, true);
    addTransition(&project->timelineClips, "X", kRKPluginKindTransitionBetween, 10, 10);
    add(&project->timelineClips, "B", 0, 100, 200);
    // Reversing A would break the transition beside it, so the user is asked first. With the
    // answer 0, nothing changes and no undo step is recorded.
    editShell.reRenderAnswer = 0;
    const int16_t level = RKGetUndoLevel();
    RKReverseSelectedClips();
    EXPECT_EQ(timelineText(), "A0-100* X0-20 B0-100");
    EXPECT_EQ(RKGetUndoLevel(), level);

    editShell.reRenderAnswer = 1;
    RKReverseSelectedClips();
    EXPECT_EQ(timelineText(), "A0-100~* X0-20 B0-100");
    ASSERT_NE(project->timelineClips->next, nullptr);
    const auto* transition = static_cast<_RKClip*>(project->timelineClips->next);
    // The transition stays in place, but the frames it was rendered from have changed. It is
    // marked as having its pieces restored, and a render is started to make it anew.
    EXPECT_NE(transition->runtimeState.flags & kRKClipPiecesRestored, 0u);
    EXPECT_EQ(editEffects.renderStarts, 1);
    EXPECT_EQ(editEffects.rerenders, 1);
    // Two questions in all, one for each command; the refusal is not remembered.
    EXPECT_EQ(editShell.reRenderQuestions, 2);
}

// With a transition broken on each side, the run's end moves past the
// transition at its end onto a filtered clip, whose pieces are put back
// too: it gives way to its unfiltered clip, leaves the lists and is freed,
// not lost (the leak checker sees it otherwise); undo gives the run back.
TEST_F(coreClipEditCommands, ReversingFreesAFilteredClipItPutsBack)
{
    // The selected run is F and X, between transition T on its left and B on its right. F carries
    // U in its filteredClips. After the command the run reads X, U: its order is turned, and U
    // stands where F would have been.
    add(&project->timelineClips, "A", 0, 100, 200);
    addTransition(&project->timelineClips, "T", kRKPluginKindTransitionBetween, 10, 10);
    _RKClip* filtered = add(&project->timelineClips, "F", 0, 20, 200, true);
    add(&filtered->filteredClips, "U", 0, 20, 200);
    addTransition(&project->timelineClips, "X", kRKPluginKindTransitionBetween, 10, 10, true);
    add(&project->timelineClips, "B", 0, 100, 200);
    editShell.reRenderAnswer = 1;
    const std::string before = timelineText();
    RKReverseSelectedClips();
    EXPECT_EQ(timelineText(), "A0-100 T0-20 X0-20~* U0-20~* B0-100");
    // The filtered clip must not be parked in the trash list either, or it would still be held
    // there after leaving the timeline.
    EXPECT_EQ(project->videoTrashClips, nullptr);
    RKUndoLastEdit();
    EXPECT_EQ(timelineText(), before);
}

// A clip sped up until it plays no frame would stay in the list where no
// frame of the timeline reaches it: the step leaves such a clip alone.
TEST_F(coreClipEditCommands, SpeedingUpNeverLeavesAClipWithoutFrames)
{
    _RKClip* shortClip = add(&project->timelineClips, "A", 0, 2, 200, true);
    _RKClip* longClip = add(&project->timelineClips, "B", 0, 100, 200, true);
    // Four steps of 1 take the long clip from 0 to 4. The short clip has two media frames and
    // stops at speed 2, where it still plays one. Each clip is decided by itself, so the short one
    // staying behind does not hold back the other.
    for (int step = 0; step < 4; ++step)
        RKSpeedUpSelectedClips();
    EXPECT_EQ(shortClip->clipSpeed, 2.0f);
    EXPECT_EQ(RKGetClipPlaybackDuration(shortClip), 1);
    EXPECT_EQ(longClip->clipSpeed, 4.0f);
}

TEST_F(coreClipEditCommands, SpeedStepsStopAtTheirLimits)
{
    struct Case {
        float before;
        bool faster;
        float after;
    };
    // The limit is tested before the step and the result is not clamped: 3.5 is still below 4, so
    // it takes the whole step to 4.5, while 4.0 stays put. Slowing down mirrors this on the
    // negative side.
    const Case cases[] = {{0.0f, true, 1.0f},  {3.5f, true, 4.5f},   {4.0f, true, 4.0f},
                          {0.0f, false, -1.0f}, {-3.5f, false, -4.5f}, {-4.0f, false, -4.0f}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.before);
        _RKClip* clip = add(&project->timelineClips, "A", 0, 100, 200, true);
        clip->clipSpeed = each.before;
        clip->clipFlags |= kRKClipSingleFieldRendered;
        if (each.faster)
            RKSpeedUpSelectedClips();
        else
            RKSlowDownSelectedClips();
        EXPECT_EQ(clip->clipSpeed, each.after);
        // A change of speed makes the rendered frames out of date, so the mark is dropped. At the
        // limit nothing changed and the mark must survive, or the clip would be rendered again for
        // no gain.
        EXPECT_EQ((clip->clipFlags & kRKClipSingleFieldRendered) == 0, each.after != each.before);
        EXPECT_EQ(RKGetUndoStepKind(), 30);
        RKClearUndoStack();
        RKDisposeClipList(&project->timelineClips);
    }
    RKSpeedUpSelectedClips();
    EXPECT_EQ(editShell.beeps, std::vector<int16_t>{3});
}

} // namespace
