// The interface state the core keeps: the port text-state stack, camera
// mode, the split command's menu item, title settings and the title update.
#include "EditTestSupport.h"

#include "core/RKCoreState.h"
#include "core/RKInterfaceState.h"
#include "core/RKUndo.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkText.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using edittest::EditTest;

// The caller owns the returned world, a 32-bit deep offscreen port of 10 by 10 pixels, and it is
// disposed when the owner goes out of scope. A failed creation is reported, but the test goes on.
UniqueGWorld newWorld()
{
    const Rect bounds{0, 0, 10, 10};
    GWorldPtr made = nullptr;
    EXPECT_EQ(NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0), noErr);
    return UniqueGWorld(made);
}

TEST(corePortTextState, SixteenPushesKeepFifteenEntriesAndThePopsComeBackDown)
{
    UniqueGWorld world = newWorld();
    SetGWorld(world.get(), nullptr);
    // Push n saves font n, size n + 100 and red n, so one number tells which push a pop gave back.
    // For example, push 14 has font 14 and size 114.
    for (int16_t push = 1; push <= 16; ++push) {
        TextFont(push);
        TextSize(static_cast<int16_t>(push + 100));
        const RGBColor colour{static_cast<uint16_t>(push), 0, 0};
        RGBForeColor(&colour);
        RKPushPortTextState();
    }
    // The mode is changed after the last push. Each pop must bring back srcOr, the mode the port
    // had while the pushes were made.
    TextMode(srcCopy);
    // Pop 1 gives push 14's state, pops 2 to 14 pushes 13 to 1, pops 15
    // and 16 push 1's again.
    const int16_t expected[] = {14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 1};
    for (int16_t pop = 0; pop < 16; ++pop) {
        SCOPED_TRACE(pop + 1);
        // A font that no push used makes a pop that does nothing visible. Without it, the last
        // pops, which expect font 1 repeatedly, would pass even if they restored nothing.
        TextFont(999);
        RKPopPortTextState();
        EXPECT_EQ(GetPortTextFont(world.get()), expected[pop]);
        EXPECT_EQ(GetPortTextSize(world.get()), expected[pop] + 100);
        EXPECT_EQ(GetPortTextMode(world.get()), srcOr);
        RGBColor colour{};
        GetForeColor(&colour);
        EXPECT_EQ(colour.red, expected[pop]);
    }
    // The world is disposed at the end of the scope, so it must stop being the current port first.
    SetGWorld(nullptr, nullptr);
}

TEST(corePortTextState, APopForAnotherPortRestoresNothingButStillGoesDown)
{
    UniqueGWorld first = newWorld();
    UniqueGWorld second = newWorld();
    SetGWorld(first.get(), nullptr);
    TextFont(3);
    RKPushPortTextState();
    TextFont(4);
    RKPushPortTextState();
    SetGWorld(second.get(), nullptr);
    TextFont(9);
    // The top entry, font 4, was pushed for the first port, so the second port keeps font 9. The
    // entry is used up all the same, and the next pop on the first port therefore gives 3 and not
    // 4.
    RKPopPortTextState();
    EXPECT_EQ(GetPortTextFont(second.get()), 9);
    SetGWorld(first.get(), nullptr);
    RKPopPortTextState();
    EXPECT_EQ(GetPortTextFont(first.get()), 3);
    SetGWorld(nullptr, nullptr);
}

class coreInterfaceState : public EditTest {
protected:
    LMRef<LMString> menuItem = LMString::string("menu item");

    // Camera mode outlives a single test, so it is switched off here. Leaving the mode reaches the
    // capture double, as the camera mode test shows, and so this comes before the base class tears
    // down.
    void TearDown() override
    {
        RKSetCameraMode(0);
        EditTest::TearDown();
    }

    // The clip goes into the project's audio list, and callers keep the returned pointer only to
    // look at it. The out point also becomes the 32-bit trimmed end, so it has to fit in int32_t.
    _RKAudioClip* addAudio(int32_t start, int64_t in, int64_t out, bool selected)
    {
        _RKAudioClip* clip = RKCreateAudioClip();
        clip->startFrame = start;
        clip->inPoint = in;
        clip->outPoint = out;
        clip->trimmedEndFrame = static_cast<int32_t>(out);
        clip->selected = selected ? 1 : 0;
        RKAddAudioClipToList(&project->audioClips, clip);
        return clip;
    }
};

TEST_F(coreInterfaceState, CameraModeChangesOnlyWhenAskedForTheOtherMode)
{
    audio.recording = true;
    RKSetCameraMode(1);
    EXPECT_EQ(RKIsCameraMode(), 1);
    EXPECT_TRUE(RKWindowIsInCameraMode());
    EXPECT_FALSE(audio.recording);
    // Recording is switched on again to tell a real mode change from a repeated request: entering
    // the mode stopped it above, while asking for mode 1 a second time must leave it running.
    audio.recording = true;
    RKSetCameraMode(1);
    EXPECT_TRUE(audio.recording);
    audio.recording = false;
    // The arrow keys move no audio while the window shows the camera.
    _RKAudioClip* clip = addAudio(20, 0, 40, true);
    EXPECT_FALSE(RKMoveAudioClip(5, RKGetCurrentSelection()));
    EXPECT_EQ(clip->startFrame, 20);

    struct Case {
        bool deck;
        int32_t state;
        int stops;
    };
    // Leaving camera mode stops the deck in one case only: a deck is present and its state is 3.
    // States 6, 2 and 7 are left alone, and so is state 3 when there is no deck.
    const Case cases[] = {{true, 3, 1}, {true, 6, 0}, {true, 2, 0}, {true, 7, 0}, {false, 3, 0}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.state);
        // Each round has to enter the mode first, since a request for mode 0 while already in mode
        // 0 would change nothing and the counts would not move.
        RKSetCameraMode(1);
        capture.hasDeck = each.deck;
        capture.deckState = each.state;
        capture.deckStops = 0;
        // The idle count runs on over the rounds, so it is compared with its value before the
        // change. Leaving the mode adds exactly one step, with or without a deck.
        const int idle = capture.idleSteps;
        RKSetCameraMode(0);
        EXPECT_EQ(RKIsCameraMode(), 0);
        EXPECT_EQ(capture.deckStops, each.stops);
        EXPECT_EQ(capture.idleSteps, idle + 1);
    }
    RKToggleCameraMode();
    EXPECT_EQ(RKIsCameraMode(), 1);
    RKToggleCameraMode();
    EXPECT_EQ(RKIsCameraMode(), 0);

    // For the three modes tested, the step is one minus the mode: 2 gives -1, 1 gives 0 and 0
    // gives 1.
    RKSetDisplayMode(2);
    EXPECT_EQ(RKGetDisplayMode(), 2);
    EXPECT_EQ(RKGetDisplayModeStep(), -1);
    RKSetDisplayMode(1);
    EXPECT_EQ(RKGetDisplayModeStep(), 0);
    RKSetDisplayMode(0);
    EXPECT_EQ(RKGetDisplayModeStep(), 1);
}

TEST_F(coreInterfaceState, TheSplitMenuItemNamesWhatWouldBeSplit)
{
    struct Case {
        const char* what;
        bool audioSelection;
        int selectedAudio; // of the two audio clips under the play head
        int32_t playHead;
        bool videoClips;
        const char* title;
        bool enabled;
    };
    // The audio clips start at frame 10, so play head 50 hits them and 9 misses them. A miss falls
    // back to the video title, enabled because frame 9 is inside A; without video the audio title
    // stays but is disabled. A covers frames 0 to 99 and B starts at 100, so 99 and 100 are the
    // edges where a video split is refused, while 98 is accepted.
    const Case cases[] = {
        {"two audio clips", true, 2, 50, true, "kInterfaceSplitSelectedAudioClipsAtPlayhead", true},
        {"one audio clip", true, 1, 50, true, "kInterfaceSplitSelectedAudioClipAtPlayhead", true},
        {"no audio clip under the play head", true, 2, 9, true, "kInterfaceSplitVideoClipAtPlayhead", true},
        {"audio and no video", true, 2, 9, false, "kInterfaceSplitSelectedAudioClipAtPlayhead", false},
        {"a clip's first frame", false, 0, 100, true, "kInterfaceSplitVideoClipAtPlayhead", false},
        {"a clip's last frame", false, 0, 99, true, "kInterfaceSplitVideoClipAtPlayhead", false},
        {"inside a clip", false, 0, 98, true, "kInterfaceSplitVideoClipAtPlayhead", true},
        {"only audio, none selected", false, 0, 50, false, "kInterfaceSplitSelectedAudioClipAtPlayhead", false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        if (each.videoClips) {
            add(&project->timelineClips, "A", 0, 100);
            add(&project->timelineClips, "B", 0, 100);
        }
        // Of the two clips, the first selectedAudio ones are marked: a count of 1 selects clip 0
        // only, and 0 selects neither.
        for (int i = 0; i < 2; ++i)
            addAudio(10, 0, 100, i < each.selectedAudio);
        project->playHead = each.playHead;
        _RKSelection selection{};
        selection.selType = each.audioSelection ? kRKAudioSelection : kRKNothingSelected;
        EXPECT_EQ(RKUpdateSplitMenuTitle(&selection, menuItem.get()), each.enabled);
        EXPECT_EQ(editShell.menuTitle, each.title);
        // Both lists are emptied after each case. Clips left over would lie under the next case's
        // play head or add to its selected audio.
        RKDisposeAudioClipLIst(&project->audioClips);
        RKDisposeClipList(&project->timelineClips);
    }
}

TEST_F(coreInterfaceState, SplittingARangeNeedsWholeClipsAtItsEnds)
{
    EXPECT_FALSE(RKCanSplitAtSelection(nullptr));
    add(&project->timelineClips, "A", 0, 100);
    _RKClip* transition = addTransition(&project->timelineClips, "X", 0, 10, 10);
    add(&project->timelineClips, "B", 0, 100);
    _RKSelection selection{};
    // A zeroed selection, with no frame range set, is accepted, unlike the null pointer above.
    EXPECT_TRUE(RKCanSplitAtSelection(&selection));
    RKSetFrameSelection(&project->selection.frameSel, 10, 150);
    RKSetFrameSelection(&selection.frameSel, 10, 150);
    EXPECT_TRUE(RKCanSplitAtSelection(&selection));
    // Only the end of the range moves, from 150 to 110, and that is enough for the split to be
    // refused.
    RKSetFrameSelection(&selection.frameSel, 10, 110);
    EXPECT_FALSE(RKCanSplitAtSelection(&selection));
    RKSetFrameSelection(&selection.frameSel, 10, 130);
    // The clip after the transition is B. Once it is marked as rendering, the range from 10 to 130
    // is refused.
    static_cast<_RKClip*>(transition->next)->runtimeState.flags |= kRKClipRendering;
    EXPECT_FALSE(RKCanSplitAtSelection(&selection));
}

TEST_F(coreInterfaceState, TitleSettingsAreCopiedWithTheirOwnTexts)
{
    _RKPluginTitleInfo* source = newTitleSettings();
    source->fontID = 21;
    source->dir = 3;
    // A quarter has an exact float value, so the copy can be compared with plain equality.
    source->hangTime = 0.25f;
    std::strcpy(source->font, "Helvetica");
    source->pairCount = 3;
    source->pairs = editEffects.RKNewTitlePairs(3, 0);
    for (int16_t i = 0; i < 3; ++i)
        editEffects.RKSetTitlePairStrings(&source->pairs[i], ("Title " + std::to_string(i)).c_str(), nullptr);
    // The length counts the ten characters without the terminator. The copied block must still be
    // 11 bytes long, because it is read as a C string below.
    source->blockLength = 10;
    source->block = edittest::EditEffects::copyText("0123456789");

    _RKPluginTitleInfo* destination = newTitleSettings();
    // The destination starts with a pair array of its own, so the copy has to replace one pair by
    // three and not just fill an empty record.
    destination->pairCount = 1;
    destination->pairs = editEffects.RKNewTitlePairs(1, 0);
    RKCopyTitleSettings(destination, source);
    EXPECT_EQ(destination->pairCount, 3);
    ASSERT_NE(destination->pairs, source->pairs);
    EXPECT_STREQ(destination->pairs[2].title, "Title 2");
    EXPECT_NE(destination->pairs[2].title, source->pairs[2].title);
    EXPECT_EQ(destination->pairs[2].subTitle, nullptr);
    ASSERT_NE(destination->block, source->block);
    EXPECT_EQ(GetPtrSize(destination->block), 11);
    EXPECT_STREQ(destination->block, "0123456789");
    EXPECT_EQ(destination->fontID, 21);
    EXPECT_EQ(destination->dir, 3);
    EXPECT_EQ(destination->hangTime, 0.25f);
    EXPECT_STREQ(destination->font, "Helvetica");
    // Copying a record onto itself must keep its texts. A copy that freed the destination's texts
    // before reading the source would lose them here.
    RKCopyTitleSettings(destination, destination);
    EXPECT_STREQ(destination->pairs[0].title, "Title 0");
    // The texts of each record are freed separately, which works only because the copy duplicated
    // them. A shared pointer would be freed twice.
    editEffects.disposeTitleTexts(*source);
    editEffects.disposeTitleTexts(*destination);
    EXPECT_EQ(coretest::failureOf([&] { RKCopyTitleSettings(nullptr, source); }).failureMode,
              kRKBadArgumentFailure);
}

TEST_F(coreInterfaceState, AClickedTitleLoadsItsStyleAndSettings)
{
    edittest::TestPlugin* styles = plugin(kRKPluginKindTitle);
    edittest::TestPlugin* other = plugin(kRKPluginKindTitle);
    styles->selected = 1;
    // The second style is linked behind the first, so styles stays the head of the list. The cast
    // is needed because the list functions work on the common base item.
    RKAppendListItem(reinterpret_cast<_RKListBaseItem**>(&styles), other);
    editEffects.titleStyles = styles;
    EXPECT_EQ(RKGetSelectedTitle(), edittest::asPlugin(styles));

    _RKClip* title = addKind(&project->timelineClips, "T", kRKTitleClip, 50);
    auto* effect = new edittest::TestEffect;
    // The clip uses the style that is not selected at this point. Selecting the title of the clip
    // must therefore move the selection and also load the clip's settings as the current ones.
    effect->plugin = other;
    effect->title = newTitleSettings();
    effect->title->overBlack = 1;
    effect->title->fontSizeScale = 0.75f;
    title->effect = edittest::asEffect(effect);
    RKSelectTitleOfClip(title);
    EXPECT_EQ(RKGetSelectedTitle(), edittest::asPlugin(other));
    EXPECT_EQ(editEffects.current.fontSizeScale, 0.75f);

    RKUpdateTitlesOverBlackCheckbox(title);
    EXPECT_EQ(editEffects.overBlackStates, std::vector<bool>{true});
    // With a second clip in the timeline, the same call sends no further checkbox state, so the
    // count stays at one.
    add(&project->timelineClips, "A", 0, 10);
    RKUpdateTitlesOverBlackCheckbox(title);
    EXPECT_EQ(editEffects.overBlackStates.size(), 1u);

    // The direction is written in two places, the current settings of the effects and the
    // interface state record. The two must agree.
    RKSetEffectDirection(2);
    EXPECT_EQ(editEffects.current.dir, 2);
    EXPECT_EQ(RKGetInterfaceStateRecord()->titleSettings.dir, 2);

    // The value 0.5 goes to one setting through selector 1 and to another through selector 0. The
    // mouse is released between the calls, and the preview modes must come out as 1 and then 2, so
    // the order of these lines matters. Selector 2 is refused.
    editShell.sliderValue = 0.5f;
    RKTitleSliderChanged(1, 0, 0, nullptr);
    editShell.mouseUp = true;
    RKTitleSliderChanged(0, 0, 0, nullptr);
    EXPECT_EQ(editEffects.current.hangTime, 0.5f);
    EXPECT_EQ(editEffects.current.fontSizeScale, 0.5f);
    EXPECT_EQ(editEffects.previewModes, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(editEffects.blackPreviews, 1);
    EXPECT_EQ(coretest::failureOf([] { RKTitleSliderChanged(2, 0, 0, nullptr); }).failureMode,
              kRKBadArgumentFailure);

    // A clip without settings of its own shows the interface state's.
    RKGetInterfaceStateRecord()->titleSettings.speed = 0.125f;
    RKSelectTitleOfClip(nullptr);
    EXPECT_EQ(editEffects.current.speed, 0.125f);
}

TEST_F(coreInterfaceState, UpdatingATitlePutsANewTitleInTheOldOnesPlace)
{
    edittest::TestPlugin* style = plugin(kRKPluginKindTitle);
    style->selected = 1;
    editEffects.titleStyles = style;
    add(&project->timelineClips, "A", 0, 100);
    _RKClip* old = addKind(&project->timelineClips, "T", kRKTitleClip, 50, true);
    old->shelfX = 4;
    old->shelfY = 2;
    add(&project->timelineClips, "B", 0, 100);
    _RKClip* made = RKCreateClip(1, true);
    RKSetClipName(LMString::string("N").get(), made);
    made->kind = kRKTitleClip;
    made->outPoint = 60;
    made->selected = 1;
    // The effects double hands out this clip as the newly made title. It ends at 60 where the old
    // one ended at 50, so the timeline text shows which of the two is in the list.
    editEffects.appliedTitle = made;

    RKUpdateTitleClip();
    EXPECT_EQ(timelineText(), "A0-100 N0-60* B0-100");
    // The index is the zero-based place of the old title, between A at 0 and B at 2. The new clip
    // also takes over the old one's shelf position, 4 and 2, which was never set on it here.
    EXPECT_EQ(editEffects.appliedIndexes, std::vector<int32_t>{1});
    EXPECT_EQ(made->shelfX, 4);
    EXPECT_EQ(made->shelfY, 2);
    EXPECT_EQ(RKGetUndoStepKind(), 19);
    RKUndoLastEdit();
    EXPECT_EQ(timelineText(), "A0-100 T0-50* B0-100");

    // A plug-in that makes no title leaves the list as it was.
    RKClearUndoStack();
    // The level is noted before the failing call. An equal level afterwards shows that the failure
    // leaves no undo step behind for an edit that did not happen.
    const int16_t level = RKGetUndoLevel();
    EXPECT_EQ(coretest::failureOf([] { RKUpdateTitleClip(); }).failureMode, kRKProgrammerFailure);
    EXPECT_EQ(timelineText(), "A0-100 T0-50* B0-100");
    EXPECT_EQ(RKGetUndoLevel(), level);
}

} // namespace
