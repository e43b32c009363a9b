// The timeline view's own keys, its part in a drop and its trimming
// cursors, over the core without a window.
#include "timeline/tests/TimelineViewFixture.h"

#include "timeline/KXAudioClipTrackCell.h"
#include "timeline/KXMarkerCell.h"
#include "timeline/KXTimelineClipCellServices.h"
#include "timeline/KXTimelineAudioTrack.h"
#include "timeline/KXTimelineVolumeControls.h"

#include "core/RKAudioClip.h"
#include "core/RKAudioServices.h"
#include "core/RKClipFileRef.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKClipTiming.h"
#include "core/RKSelection.h"
#include "core/RKProjectFile.h"
#include "core/RKEditCommands.h"
#include "core/RKException.h"
#include "core/RKUndo.h"
#include "platform/loom/views/LMMenu.h"
#include "shell/KXAppController.h"
#include "shell/KXClipCellServices.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXMenuValidator.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMCursor.h"

#include <array>
#include <cstdlib>
#include <random>

namespace {

using namespace timelinetest;

// Black clips as the media layer makes them, frames counted in 100 units,
// and the timeline movie's rebuilds counted.
class NudgeMedia : public ViewAspectMedia {
public:
    _RKClip* KXCreateSpecialClip(uint8_t kind) override
    {
        _RKClip* clip = RKCreateClip(1, false);
        clip->kind = static_cast<RKClipKind>(kind);
        return clip;
    }
    int32_t KXGetTimeUnitsPerFrame() override { return 100; }
    int32_t KXGetVideoTimescale() override { return 2500; }
};

class QuietShell : public KXShellServices {
public:
    void redisplayMovieView() override {}
    void displayMovieView(bool) override {}
    void resetScrubberSelection() override {}
    void KXTrashUpdateSize(uint8_t, uint8_t) override {}
    // Paste over deletes the frames it covers (their sound is not kept).
    uint8_t KXPrefsShouldExtractAudioInPasteOver() override { return 0; }
};

class QuietAudio : public RKAudioServices {
public:
    bool RKIsMicrophoneRecording() override { return false; }
    void RKStopMicrophoneRecording() override {}
};

class TimelineCommands : public TimelineView {
protected:
    void SetUp() override
    {
        TimelineView::SetUp();
        RKInstallMediaLayerServices(&nudgeMedia);
        RKInstallShellServices(&quietShell);
        RKInstallAudioServices(&audio);
        first = appendKind(kRKFileClip, 30);
        second = appendKind(kRKFileClip, 20);
        listChanged();
    }

    void press(char16_t key, uint32_t flags, bool repeat = false, LMEventType type = LMKeyDown)
    {
        std::string text;
        if (key < 0x80) {
            text += static_cast<char>(key);
        } else {
            text += static_cast<char>(0xE0 | (key >> 12));
            text += static_cast<char>(0x80 | ((key >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (key & 0x3F));
        }
        LMRef<LMString> chars = LMString::string(text);
        LMRef<LMEvent> event = LMEvent::keyEventWithType(type, LMZeroPoint, flags, 0, nullptr, chars.get(), chars.get(),
                                                         repeat, 0);
        if (type == LMKeyDown)
            view->keyDown(event.get());
        else
            view->keyUp(event.get());
    }

    // The black clip the nudges left before the second clip; 0 for none.
    int64_t gapBeforeSecond() const
    {
        auto* before = static_cast<_RKClip*>(second->prev);
        return before && RKIsBlackClip(before) ? before->outPoint - before->inPoint : 0;
    }

    void TearDown() override
    {
        RKInstallAudioServices(nullptr);
        TimelineView::TearDown();
    }

    NudgeMedia nudgeMedia;
    QuietShell quietShell;
    QuietAudio audio;
    _RKClip* first = nullptr;
    _RKClip* second = nullptr;
};

TEST_F(TimelineCommands, ControlArrowsNudgeTheSelectedClipAndTheMovieIsBuiltOnRelease)
{
    RKSelectListItem(second);
    struct Case {
        char16_t key;
        uint32_t flags;
        int64_t gap;
    };
    // Without Control the arrow is passed on; Shift makes a step ten frames.
    for (const Case& c : {Case{LMRightArrowFunctionKey, 0, 0}, Case{LMRightArrowFunctionKey, LMControlKeyMask, 1},
                          Case{LMRightArrowFunctionKey, LMControlKeyMask | LMShiftKeyMask, 11},
                          Case{LMLeftArrowFunctionKey, LMControlKeyMask, 10},
                          Case{LMLeftArrowFunctionKey, LMCommandKeyMask, 10}}) {
        press(c.key, c.flags);
        EXPECT_EQ(gapBeforeSecond(), c.gap) << int(c.key) << " " << c.flags;
    }
    press(LMLeftArrowFunctionKey, 0, false, LMKeyUp);
    EXPECT_EQ(nudgeMedia.rebuilds, 0) << "the last press moved nothing";

    // A held key nudges on every repeat; the movie is built once, on release.
    nudgeMedia.rebuilds = 0;
    press(LMLeftArrowFunctionKey, LMControlKeyMask);
    for (int i = 0; i < 4; ++i)
        press(LMLeftArrowFunctionKey, LMControlKeyMask, true);
    EXPECT_EQ(gapBeforeSecond(), 5);
    EXPECT_EQ(nudgeMedia.rebuilds, 0);
    press(LMLeftArrowFunctionKey, LMControlKeyMask, false, LMKeyUp);
    press(LMLeftArrowFunctionKey, LMControlKeyMask, false, LMKeyUp);
    EXPECT_EQ(nudgeMedia.rebuilds, 1);
    EXPECT_EQ(RKGetClipListDuration(RKGetProject()->timelineClips), 55);

    // With a frame range selected the nudge is not done.
    RKGetProject()->selection.frameSel.isValid = 1;
    RKGetProject()->selection.frameSel.startFrame = 2;
    RKGetProject()->selection.frameSel.endFrame = 8;
    press(LMRightArrowFunctionKey, LMControlKeyMask);
    EXPECT_EQ(gapBeforeSecond(), 5);
    EXPECT_FALSE(view->timelineChangedByKeyDown());
    RKGetProject()->selection.frameSel.isValid = 0;

    // Undo takes the whole run of nudges back.
    RKUndoLastEdit();
    listChanged();
    EXPECT_EQ(RKCountListItems(RKGetProject()->timelineClips), 2u);
    EXPECT_EQ(RKGetClipListDuration(RKGetProject()->timelineClips), 50);
    EXPECT_EQ(view->videoTrack()->numberOfCells(), 2u);
}

TEST_F(TimelineCommands, DeleteClearsTheSelectionAndIsSwallowedWithoutOne)
{
    press(LMDeleteCharacter, 0);
    EXPECT_EQ(RKCountListItems(RKGetProject()->timelineClips), 2u);
    RKSelectListItem(first);
    view->setMode(KXTimelineMode, false);
    press(LMDeleteCharacter, 0);
    ASSERT_EQ(RKCountListItems(RKGetProject()->timelineClips), 1u);
    EXPECT_EQ(RKGetProject()->timelineClips, second);
    EXPECT_EQ(view->videoTrack()->numberOfCells(), 1u);
    RKUndoLastEdit();
    listChanged();
    EXPECT_EQ(RKCountListItems(RKGetProject()->timelineClips), 2u);
    EXPECT_EQ(view->videoTrack()->numberOfCells(), 2u);
}

// What the clip-volume controls beside the tracks were last told.
struct ShownVolumeControls : KXTimelineVolumeControls {
    void setControlVolume(float v) override { volume = v; }
    void setControlsHidden(bool h) override { hidden = h; }
    void setControlsEnabled(bool e) override { enabled = e; }
    float volume = -1.0f;
    bool hidden = false;
    bool enabled = true;
};

TEST_F(TimelineCommands, VolumeControlsFollowTheModeTheSelectionAndTheMarkers)
{
    ShownVolumeControls controls;
    view->awakeFromLayout();
    view->setVolumeControls(&controls);
    EXPECT_TRUE(controls.hidden) << "the clip viewer shows no volume controls";
    EXPECT_FALSE(controls.enabled);
    EXPECT_TRUE(slider->isHidden());
    view->setMode(KXTimelineMode, false);
    EXPECT_FALSE(controls.hidden);
    EXPECT_FALSE(slider->isHidden());
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_FALSE(controls.enabled) << "nothing selected";
    EXPECT_EQ(controls.volume, 1.0f) << "nothing with a volume selected shows 1.0";

    // The first clip selected alone, as each kind: the selection notice
    // brings the controls up to date.
    struct Case {
        RKClipKind kind;
        uint8_t flags;
        bool enabled;
    };
    for (const Case& c : {Case{kRKFileClip, 0, true}, Case{kRKStillClip, 0, false}, Case{kRKBlackClip, 0, false},
                          Case{kRKPanZoomClip, 0, false}, Case{kRKFileClip, kRKClipRendering, false}}) {
        first->kind = c.kind;
        first->runtimeState.flags = c.flags;
        RKDeselectAllListItems(reinterpret_cast<_RKListBaseItem*>(RKGetProject()->timelineClips));
        RKSelectListItem(first);
        KXNotifySelectionChanged();
        EXPECT_EQ(controls.enabled, c.enabled) << int(c.kind) << " " << int(c.flags);
    }
    first->kind = kRKFileClip;
    first->runtimeState.flags = 0;

    // An audio clip selected with only a still in the timeline.
    RKDeselectAllListItems(reinterpret_cast<_RKListBaseItem*>(RKGetProject()->timelineClips));
    RKSelectListItem(appendAudioClip(0, 0, 40, 0, 40));
    KXNotifySelectionChanged();
    EXPECT_TRUE(controls.enabled);

    // A selected marker of the second clip: its volume shows; a dragged
    // ramp start leaves the shown value alone.
    auto* cell = KXMarkerCell::clipCellOf(view->videoTrack()->cellAtIndex(1));
    LMMutableArray* markers = KXMarkerCell::markerArrayFromCell(cell);
    ASSERT_NE(markers, nullptr);
    auto marker = LMMake<KXMarker>(5, 0.3f, kKXMarkerSelected);
    auto ramp = LMMake<KXMarker>(3, 0.9f, kKXMarkerRampStart);
    markers->addObject(ramp);
    markers->addObject(marker);
    view->markerOverlayDidChangeSelection(nullptr);
    EXPECT_EQ(view->firstSelectedMarker(), marker.get());
    EXPECT_FLOAT_EQ(controls.volume, 0.3f);
    EXPECT_TRUE(controls.enabled);
    view->markerOverlayDidDragMarker(ramp.get(), nullptr);
    EXPECT_FLOAT_EQ(controls.volume, 0.3f);
    marker->setVolume(0.7f);
    view->markerOverlayDidDragMarker(marker.get(), nullptr);
    EXPECT_FLOAT_EQ(controls.volume, 0.7f);
    view->setVolumeControls(nullptr);
}

TEST_F(TimelineCommands, DeleteTakesASelectedVolumeMarkerBeforeAnyClip)
{
    view->setMode(KXTimelineMode, false);
    RKSelectListItem(first);
    auto* cell = KXMarkerCell::clipCellOf(view->videoTrack()->cellAtIndex(1));
    LMMutableArray* markers = KXMarkerCell::markerArrayFromCell(cell);
    ASSERT_NE(markers, nullptr);
    KXMarkerCell::overlayOf(cell)->setMarkers(markers); // as drawing the cell does
    markers->addObject(LMMake<KXMarker>(5, 0.5f, 0));
    markers->addObject(LMMake<KXMarker>(8, 0.3f, kKXMarkerSelected));
    const size_t before = markers->count();
    EXPECT_TRUE(view->areDeleteableMarkersSelected());
    press(LMDeleteCharacter, 0);
    EXPECT_EQ(markers->count(), before - 1) << "the selected marker goes";
    EXPECT_EQ(RKCountListItems(RKGetProject()->timelineClips), 2u) << "and no clip";
    EXPECT_EQ(view->firstSelectedMarker(), nullptr);
    press(LMDeleteCharacter, 0);
    EXPECT_EQ(RKCountListItems(RKGetProject()->timelineClips), 1u) << "the next press takes the clip";
    RKUndoLastEdit();
    listChanged();
    ASSERT_EQ(RKCountListItems(RKGetProject()->timelineClips), 2u);

    // With only a marker selected the key is not swallowed: the marker goes.
    RKDeselectAllListItems(reinterpret_cast<_RKListBaseItem*>(RKGetProject()->timelineClips));
    cell = KXMarkerCell::clipCellOf(view->videoTrack()->cellAtIndex(0));
    markers = KXMarkerCell::markerArrayFromCell(cell);
    ASSERT_NE(markers, nullptr);
    KXMarkerCell::overlayOf(cell)->setMarkers(markers);
    markers->addObject(LMMake<KXMarker>(4, 0.6f, kKXMarkerSelected));
    const size_t left = markers->count();
    press(LMDeleteCharacter, 0);
    EXPECT_EQ(markers->count(), left - 1);
    EXPECT_EQ(RKCountListItems(RKGetProject()->timelineClips), 2u);
}

TEST_F(TimelineCommands, ADropGivesBackTheZoomOfTheMomentTheDragEntered)
{
    view->setMode(KXTimelineMode, false);
    view->setZoom(3.0f, false, nullptr);
    view->draggingEntered(nullptr);
    EXPECT_EQ(view->zoomWhenDragEntered(), 3.0f);
    view->setZoom(1.0f, false, nullptr);
    view->draggingExited(nullptr);
    // An exit keeps the saved zoom; the drop gives it back and forgets it.
    EXPECT_EQ(view->zoomWhenDragEntered(), 3.0f);
    view->concludeDragOperation(nullptr);
    EXPECT_FLOAT_EQ(view->zoom(), 3.0f);
    EXPECT_EQ(view->zoomWhenDragEntered(), 0.0f);
    view->setZoom(2.0f, false, nullptr);
    view->concludeDragOperation(nullptr);
    EXPECT_FLOAT_EQ(view->zoom(), 2.0f);
}

TEST_F(TimelineCommands, TrimmingZonesAndCursorDirections)
{
    // A long clip, a narrow one and a transition.
    first->outPoint = 600;
    second->outPoint = 15;
    _RKClip* transition = appendKind(kRKTransitionClip, 10);
    listChanged();
    view->setMode(KXTimelineMode, false);
    KXTimelineVideoTrack* track = view->videoTrack();
    LMCursor* leftOne = KXTimelineView::trimmingCursor(true, false);
    LMCursor* leftBoth = KXTimelineView::trimmingCursor(true, true);
    LMCursor* rightBoth = KXTimelineView::trimmingCursor(false, true);
    EXPECT_EQ(leftBoth->hotSpot().x, 7.0f);
    EXPECT_NE(leftBoth->image(), nullptr) << "the cursor images are resources";

    for (size_t index : {0u, 1u}) {
        DynamicTrackCell* cell = track->cellAtIndex(index);
        const LMRect r = track->cellPresentRect(cell);
        const float w = std::min(5.0f, (r.size.width - 2.0f) / 3.0f);
        if (index == 1)
            EXPECT_NEAR(w, (r.size.width - 2.0f) / 3.0f, 1e-4) << "a narrow clip's zones are a third of it";
        const float y = LMMidY(r);
        SCOPED_TRACE(index);
        EXPECT_EQ(view->cursorForCell(cell, track, LMMakePoint(r.origin.x + 1.0f + 0.01f, y)), leftOne);
        EXPECT_EQ(view->cursorForCell(cell, track, LMMakePoint(r.origin.x + 1.0f + w - 0.01f, y)), leftOne);
        EXPECT_EQ(view->cursorForCell(cell, track, LMMakePoint(r.origin.x + 1.0f + w + 0.01f, y)), nullptr);
        EXPECT_EQ(view->cursorForCell(cell, track, LMMakePoint(LMMaxX(r) - 1.0f - 0.01f, y)), rightBoth)
            << "a clip without a media file can always grow at its end";
        EXPECT_EQ(view->cursorForCell(cell, track, LMMakePoint(LMMaxX(r) - 1.0f - w - 0.01f, y)), nullptr);
    }
    DynamicTrackCell* transitionCell = track->cellAtIndex(2);
    const LMRect t = track->cellPresentRect(transitionCell);
    EXPECT_EQ(view->cursorForCell(transitionCell, track, LMMakePoint(t.origin.x + 1.5f, LMMidY(t))), nullptr);
    (void)transition;

    // Trimmed a little, a clip can move both ways; a still image always.
    first->inPoint = 5;
    EXPECT_EQ(KXTimelineView::trimmingCursorForLeftSideOfVideoClip(first), leftBoth);
    first->inPoint = 0;
    first->kind = kRKStillClip;
    EXPECT_EQ(KXTimelineView::trimmingCursorForLeftSideOfVideoClip(first), leftBoth);
    first->kind = kRKFileClip;

    // A reversed clip with media swaps the tests.
    _RKClipFileRef* ref = RKNewClipFileRef();
    RKSetClipFileFrameCount(ref, 600);
    first->clipFileRef = ref;
    first->reverseDirection = 1;
    first->inPoint = 100;
    EXPECT_EQ(KXTimelineView::trimmingCursorForLeftSideOfVideoClip(first), leftOne);
    EXPECT_EQ(KXTimelineView::trimmingCursorForRightSideOfVideoClip(first), rightBoth);
    first->inPoint = 0;
    first->outPoint = 500;
    EXPECT_EQ(KXTimelineView::trimmingCursorForLeftSideOfVideoClip(first), leftBoth);
    EXPECT_EQ(KXTimelineView::trimmingCursorForRightSideOfVideoClip(first), KXTimelineView::trimmingCursor(false, false));
    first->reverseDirection = 0;
    EXPECT_EQ(KXTimelineView::trimmingCursorForRightSideOfVideoClip(first), rightBoth);
    first->outPoint = 600;
    EXPECT_EQ(KXTimelineView::trimmingCursorForRightSideOfVideoClip(first), KXTimelineView::trimmingCursor(false, false));
    first->clipFileRef = nullptr;
    RKDisposeClipFileRef(ref);

    // Audio edges: one way at the ends of the usable span.
    _RKAudioClip audio{};
    audio.inPoint = audio.trimmedStartFrame = 0;
    audio.outPoint = 40;
    audio.trimmedEndFrame = 90;
    EXPECT_EQ(KXTimelineView::trimmingCursorForLeftSideOfAudioClip(&audio), leftOne);
    EXPECT_EQ(KXTimelineView::trimmingCursorForRightSideOfAudioClip(&audio), rightBoth);
    EXPECT_EQ(KXTimelineView::trimmingCursorForLeftSideOfVideoClip(nullptr), LMCursor::arrowCursor());

    // Black clips, clips still rendering and the clip viewer give none.
    const LMRect r = track->cellPresentRect(track->cellAtIndex(0));
    const LMPoint edge = LMMakePoint(r.origin.x + 2.0f, LMMidY(r));
    first->runtimeState.flags |= kRKClipRendering;
    EXPECT_EQ(view->cursorForCell(track->cellAtIndex(0), track, edge), nullptr);
    first->runtimeState.flags &= ~kRKClipRendering;
    view->kxMouseMoved(edge);
    EXPECT_EQ(LMCursor::currentCursor(), leftOne);
    view->setMode(KXClipViewerMode, false);
    view->kxMouseMoved(edge);
    EXPECT_EQ(LMCursor::currentCursor(), LMCursor::arrowCursor());
}

} // namespace

// The program's modes for the validation: nothing busy, the project window
// in front, the monitor playing when asked.
class PlainMenus : public KXMenuServices {
public:
    PlainMenus() { KXInstallMenuServices(this); }
    ~PlainMenus() override { KXInstallMenuServices(nullptr); }
    bool coreIsBusy() override { return false; }
    bool projectWindowDisabledByModalDialogOrSheet() override { return false; }
    bool monitorIsPlaying() override { return playing; }
    bool isInCameraMode() override { return false; }
    bool projectWindowIsMain() override { return true; }
    bool isProjectOpen() override { return true; }
    uint8_t timelineMode() override { return KXTimelineView::instance()->mode(); }
    bool playing = false;
};

TEST_F(TimelineCommands, TheViewEnablesItsOwnItemsByItsRules)
{
    PlainMenus menus;
    RKSetProjectOpen(1);
    _RKClip* shelfClip = appendClip(&RKGetProject()->shelfClips, 0, 10);
    _RKClip* gap = appendKind(kRKBlackClip, 5);
    listChanged();
    auto item = LMMake<LMMenuItem>("", nullptr, "");
    auto enabled = [&](int32_t tag) {
        item->setTag(tag);
        return view->validateMenuItem(item.get());
    };
    auto selectOnly = [&](_RKClip* clip) {
        RKDeselectAllListItems(reinterpret_cast<_RKListBaseItem*>(RKGetProject()->timelineClips));
        RKDeselectAllListItems(reinterpret_cast<_RKListBaseItem*>(RKGetProject()->shelfClips));
        if (clip)
            RKSelectListItem(clip);
    };
    struct Case {
        const char* what;
        _RKClip* selected;
        uint8_t mode;
        bool playing;
        bool clear, notOnShelf, extent, timeline;
    };
    for (const Case& c : {
             Case{"nothing, clip viewer", nullptr, KXClipViewerMode, false, false, true, false, false},
             Case{"nothing, timeline", nullptr, KXTimelineMode, false, false, true, false, true},
             Case{"a clip", first, KXTimelineMode, false, true, true, true, true},
             Case{"a shelf clip", shelfClip, KXClipViewerMode, false, true, false, false, false},
             Case{"a gap only", gap, KXTimelineMode, false, false, true, false, true},
             Case{"a clip while playing", first, KXTimelineMode, true, false, true, true, true},
         }) {
        selectOnly(c.selected);
        view->setMode(c.mode, false);
        menus.playing = c.playing;
        EXPECT_EQ(enabled(313), c.clear) << c.what;
        EXPECT_EQ(enabled(705), c.notOnShelf) << c.what;
        EXPECT_EQ(enabled(715), c.extent) << c.what;
        EXPECT_EQ(enabled(720), c.timeline) << c.what;
    }
    menus.playing = false;

    // A selected volume marker enables clear with no clip selected.
    selectOnly(nullptr);
    auto* cell = KXMarkerCell::clipCellOf(view->videoTrack()->cellAtIndex(0));
    LMMutableArray* markers = KXMarkerCell::markerArrayFromCell(cell);
    ASSERT_NE(markers, nullptr);
    KXMarkerCell::overlayOf(cell)->setMarkers(markers);
    markers->addObject(LMMake<KXMarker>(8, 0.3f, kKXMarkerSelected));
    EXPECT_TRUE(enabled(313));
    RKSetProjectOpen(0);
}

TEST_F(TimelineCommands, SelectAllTakesTheAudioClipsOrTheTimelineWithoutItsGaps)
{
    _RKClip* gap = appendKind(kRKBlackClip, 5);
    appendKind(kRKFileClip, 10);
    _RKClip* shelfClip = appendClip(&RKGetProject()->shelfClips, 0, 10);
    _RKAudioClip* song = appendAudioClip(0, 0, 40, 0, 40);
    _RKAudioClip* voice = appendAudioClip(50, 0, 10, 0, 10);
    listChanged();
    view->setMode(KXTimelineMode, false);
    auto* timeline = reinterpret_cast<_RKListBaseItem*>(RKGetProject()->timelineClips);

    // An audio clip selected: every audio clip, the video left alone.
    RKSelectListItem(song);
    view->selectAll(nullptr);
    EXPECT_TRUE(voice->selected);
    EXPECT_EQ(RKCountSelectedListItems(timeline), 0u);

    // A shelf clip selected: nothing in the timeline.
    RKDeselectAllListItems(reinterpret_cast<_RKListBaseItem*>(RKGetProject()->audioClips));
    RKSelectListItem(shelfClip);
    view->selectAll(nullptr);
    EXPECT_EQ(RKCountSelectedListItems(timeline), 0u);

    // Otherwise the timeline's clips; its gaps only in the clip viewer.
    RKDeselectListItem(shelfClip);
    view->selectAll(nullptr);
    EXPECT_EQ(RKCountSelectedListItems(timeline), 3u);
    EXPECT_FALSE(gap->selected);
    view->setMode(KXClipViewerMode, false);
    view->selectAll(nullptr);
    EXPECT_EQ(RKCountSelectedListItems(timeline), 4u);
}

TEST_F(TimelineCommands, SplitLockAndAudioMovesGoThroughTheView)
{
    // Undo puts back copies of the records: the list is looked up anew.
    auto timeline = [] { return reinterpret_cast<_RKListBaseItem*>(RKGetProject()->timelineClips); };
    // Split at frame 12 of the first clip, undone in one step.
    RKSelectListItem(first);
    KXPlayHeadMgr::setPlayHead(12, nullptr);
    view->splitClip(nullptr);
    ASSERT_EQ(RKCountListItems(timeline()), 3u);
    EXPECT_EQ(first->outPoint - first->inPoint, 12);
    EXPECT_EQ(RKGetClipListDuration(RKGetProject()->timelineClips), 50);
    RKUndoLastEdit();
    listChanged();
    EXPECT_EQ(RKCountListItems(timeline()), 2u);

    // The lock ties the selected audio clip to the clip at its place, and
    // the second press frees it.
    RKDeselectAllListItems(timeline());
    _RKAudioClip* song = appendAudioClip(35, 0, 10, 0, 10);
    RKSelectListItem(song);
    KXPlayHeadMgr::setPlayHead(35, nullptr);
    view->lockAudio(nullptr);
    EXPECT_EQ(song->pushPins[0].clipUniqueID, reinterpret_cast<_RKClip*>(timeline()->next)->uniqueID);
    view->lockAudio(nullptr);
    EXPECT_EQ(song->pushPins[0].clipUniqueID, 0u);

    // The arrow keys' move: the clip and the play head by as much; any
    // other key moves nothing.
    // (With the play head on one of its crop ends the core moves that end.)
    KXPlayHeadMgr::setPlayHead(40, nullptr);
    view->moveAudioClip(LMRightArrowFunctionKey, 3);
    EXPECT_EQ(song->startFrame, 38);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 43);
    view->moveAudioClip(LMLeftArrowFunctionKey, 5);
    EXPECT_EQ(song->startFrame, 33);
    view->moveAudioClip(u'x', 5);
    EXPECT_EQ(song->startFrame, 33);
    EXPECT_EQ(view->getSelectedAudioCells()->count(), 1u);
}

TEST_F(TimelineCommands, UpAndDownArrowsZoomTheSelectedWaveformsWithinTheirLimits)
{
    _RKAudioClip* song = appendAudioClip(5, 0, 40, 0, 40);
    _RKAudioClip* other = appendAudioClip(50, 0, 20, 0, 20);
    view->voiceTrack()->updateContents();
    view->musicTrack()->updateContents();
    auto levelOf = [this](_RKAudioClip* clip) {
        for (KXTimelineAudioTrack* track : {view->voiceTrack(), view->musicTrack()})
            for (size_t i = 0; i < track->numberOfCells(); ++i)
                if (auto* cell = dynamic_cast<KXAudioClipTrackCell*>(track->cellAtIndex(i));
                    cell && cell->audioClip() == clip)
                    return cell->verticalZoomLevel();
        ADD_FAILURE() << "no cell for the clip";
        return -100;
    };
    // With no audio cell selected the arrows only redraw.
    press(LMUpArrowFunctionKey, 0);
    EXPECT_EQ(levelOf(song), 0);
    EXPECT_EQ(levelOf(other), 0);

    RKSelectListItem(song);
    ASSERT_EQ(view->getSelectedAudioCells()->count(), 1u);
    struct Case {
        char16_t key;
        int presses;
        int32_t level;
    };
    // Eleven raises reach 11 and stay there; lowering stops at -2.
    for (const Case& c : {Case{LMUpArrowFunctionKey, 3, 3}, Case{LMUpArrowFunctionKey, 8, 11},
                          Case{LMUpArrowFunctionKey, 4, 11}, Case{LMDownArrowFunctionKey, 1, 10},
                          Case{LMDownArrowFunctionKey, 12, -2}, Case{LMDownArrowFunctionKey, 3, -2},
                          Case{LMUpArrowFunctionKey, 2, 0}}) {
        for (int i = 0; i < c.presses; ++i)
            press(c.key, 0, i > 0);
        EXPECT_EQ(levelOf(song), c.level) << int(c.key) << " x" << c.presses;
    }
    EXPECT_EQ(levelOf(other), 0) << "an unselected waveform keeps its height";
    press(LMUpArrowFunctionKey, 0);
    EXPECT_EQ(levelOf(song), 1);
    EXPECT_EQ(RKCountListItems(reinterpret_cast<_RKListBaseItem*>(RKGetProject()->audioClips)), 2u)
        << "the keys change no clip";
}

// A seeded run of the view's commands (select, split, copy and paste,
// delete, cut, paste over, nudge, a move by drag, audio extraction, undo,
// redo) over clips with gaps between them, with the list's invariants
// after each step:
// the length each edit answers for, clips that neither overlap nor leave
// a hole, no empty clip, no two gaps in a row, the cells in step with
// the list, and undo and redo giving back the states they left.
TEST_F(TimelineCommands, SeededRandomCommandsKeepTheListSoundAndUndoRestoresIt)
{
    const char* seedText = std::getenv("TORVEL_SEED");
    const uint32_t seed = seedText ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 5050u;
    std::mt19937 random(seed);
    SCOPED_TRACE("TORVEL_SEED=" + std::to_string(seed));
    // The program's paste, undo and redo, over a main window at rest.
    // The clip pasteboard writes the clips' cells.
    IdleMainWindow mainWindow;
    KXTimelineClipCellServices cells;
    KXInstallMainWindowServices(&mainWindow);
    KXInstallClipCellServices(&cells);
    struct Uninstall {
        ~Uninstall()
        {
            KXInstallMainWindowServices(nullptr);
            KXInstallClipCellServices(nullptr);
        }
    } uninstall;
    KXAppController controller;
    RKClearUndoStack();
    for (int i = 0; i < 4; ++i) {
        appendKind(kRKFileClip, 10 + random() % 40);
        if (i < 3 && random() % 2)
            appendKind(kRKBlackClip, 1 + random() % 8);
    }
    view->setMode(KXTimelineMode, false);
    listChanged();

    auto timeline = [] { return reinterpret_cast<_RKListBaseItem*>(RKGetProject()->timelineClips); };
    using Signature = std::vector<std::array<int64_t, 3>>;
    auto signature = [&] {
        Signature sig;
        for (_RKListBaseItem* item = timeline(); item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            sig.push_back({RKIsBlackClip(clip) ? 1 : 0, clip->inPoint, clip->outPoint});
        }
        return sig;
    };
    auto describe = [](const Signature& sig) {
        std::string text;
        for (const auto& [black, in, out] : sig)
            text += (black ? "-" : "#") + std::to_string(out - in) + " ";
        return text;
    };
    // Frames of the clips that are not gaps.
    auto content = [&](bool selectedOnly) {
        int64_t frames = 0;
        for (_RKListBaseItem* item = timeline(); item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            if (!RKIsBlackClip(clip) && (!selectedOnly || item->selected))
                frames += RKGetClipPlaybackDuration(clip);
        }
        return frames;
    };
    auto contentClips = [&] {
        std::vector<_RKClip*> clips;
        for (_RKListBaseItem* item = timeline(); item; item = item->next)
            if (!RKIsBlackClip(static_cast<_RKClip*>(item)))
                clips.push_back(static_cast<_RKClip*>(item));
        return clips;
    };
    auto expectSound = [&] {
        _RKListBaseItem* previous = nullptr;
        int64_t start = 0;
        for (_RKListBaseItem* item = timeline(); item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            ASSERT_EQ(item->prev, previous);
            ASSERT_GE(RKGetClipPlaybackDuration(clip), 1) << "an empty clip";
            EXPECT_EQ(RKGetClipStartFrame(RKGetProject()->timelineClips, clip, 0), start) << "a hole or an overlap";
            if (previous)
                EXPECT_FALSE(RKIsBlackClip(static_cast<_RKClip*>(previous)) && RKIsBlackClip(clip))
                    << "two gaps in a row";
            start += RKGetClipPlaybackDuration(clip);
            previous = item;
        }
        EXPECT_EQ(RKGetClipListDuration(RKGetProject()->timelineClips), start);
        // The cells follow the list, left to right, none over the next.
        KXTimelineVideoTrack* track = view->videoTrack();
        ASSERT_EQ(track->numberOfCells(), RKCountListItems(timeline()));
        size_t index = 0;
        for (_RKListBaseItem* item = timeline(); item; item = item->next, ++index) {
            DynamicTrackCell* cell = track->cellAtIndex(index);
            EXPECT_EQ(cell->rkClip(), static_cast<_RKClip*>(item));
            if (index > 0)
            {
                // Each cell's rectangle is the integral one around its
                // place: neighbours may share their edge's pixel.
                const LMRect left = track->cellTargetRect(track->cellAtIndex(index - 1));
                const LMRect right = track->cellTargetRect(cell);
                EXPECT_LE(LMMaxX(left), right.origin.x + 1.0f) << "cells " << index - 1 << " and " << index << " overlap";
                EXPECT_LE(left.origin.x, right.origin.x);
            }
        }
    };

    // The states an undo and a redo should give back.
    std::vector<Signature> undone;
    std::vector<Signature> redone;
    // An edit's end: a new step keeps the state before it for undo.
    auto recordEdit = [&](const Signature& before, int16_t levelBefore, bool isNudge) {
        const Signature after = signature();
        if (RKGetUndoLevel() > levelBefore) {
            EXPECT_EQ(RKGetUndoLevel(), levelBefore + 1);
            undone.push_back(before);
            redone.clear();
        } else if (after != before) {
            // The top step already holds this state (an earlier step
            // changed nothing: it takes the new edit's name), or the
            // edit is a nudge that joins the nudges' step on top.
            const bool held = !undone.empty() && undone.back() == before;
            EXPECT_TRUE(held || isNudge) << "an edit with no undo step: " << describe(before) << "-> "
                                                      << describe(after) << " at level " << levelBefore;
            if (held)
                redone.clear();
        }
    };

    for (int step = 0; step < 160; ++step) {
        const Signature before = signature();
        const int64_t total = RKGetClipListDuration(RKGetProject()->timelineClips);
        const int64_t frames = content(false);
        const size_t count = RKCountListItems(timeline());
        const int16_t level = RKGetUndoLevel();
        const std::vector<_RKClip*> clips = contentClips();
        // The stack holds 25 steps: the run stays below that, so that every
        // edit is seen to add one.
        const int what = undone.size() >= 20 ? 5 : static_cast<int>(random() % 12);
        SCOPED_TRACE(std::to_string(step) + " (" + std::to_string(what) + "): " + describe(before));
        switch (what) {
        case 0: // select one clip, or all of them
            RKDeselectAllListItems(timeline());
            if (random() % 4 == 0)
                view->selectAll(nullptr);
            else if (!clips.empty())
                RKSelectListItem(clips[random() % clips.size()]);
            EXPECT_EQ(signature(), before);
            break;
        case 1: { // split at a random frame
            if (total == 0)
                break;
            const auto at = static_cast<int32_t>(random() % total);
            KXPlayHeadMgr::setPlayHead(at, nullptr);
            int32_t offset = -1;
            _RKClip* under = RKFindClipAtFrame(RKGetProject()->timelineClips, at, &offset);
            const bool splits = !RKGetCurrentSelection() || !RKSelectionHasFrameRange();
            const bool expected = splits && under && !RKIsBlackClip(under) && offset > 0;
            view->splitClip(nullptr);
            listChanged();
            EXPECT_EQ(RKCountListItems(timeline()), count + (expected ? 1 : 0));
            EXPECT_EQ(RKGetClipListDuration(RKGetProject()->timelineClips), total);
            recordEdit(before, level, false);
            break;
        }
        case 2: { // copy the selection and paste it at a random place
            if (!RKGetCurrentSelection() || content(true) == 0)
                break;
            const int64_t copied = content(true);
            RKCopySelection();
            KXPlayHeadMgr::setPlayHead(static_cast<int32_t>(random() % (total + 1)), nullptr);
            view->paste(nullptr);
            listChanged();
            EXPECT_EQ(content(false), frames + copied) << "the pasted clips' frames";
            EXPECT_GT(RKCountListItems(timeline()), count);
            recordEdit(before, level, false);
            break;
        }
        case 3: { // delete the selection
            const int64_t selected = content(true);
            press(LMDeleteCharacter, 0);
            listChanged();
            EXPECT_EQ(content(false), frames - selected);
            recordEdit(before, level, false);
            break;
        }
        case 4: { // a Control-arrow nudge, and its release
            const bool right = random() % 2;
            const uint32_t flags = LMControlKeyMask | (random() % 3 == 0 ? LMShiftKeyMask : 0);
            press(right ? LMRightArrowFunctionKey : LMLeftArrowFunctionKey, flags);
            press(right ? LMRightArrowFunctionKey : LMLeftArrowFunctionKey, flags, false, LMKeyUp);
            listChanged();
            EXPECT_EQ(content(false), frames) << "a nudge moves, it neither makes nor takes frames";
            recordEdit(before, level, true);
            break;
        }
        case 5:
        case 6: // undo
            if (RKGetUndoStepKind() == kRKNothingToUndo || undone.empty())
                break;
            controller.undo(nullptr);
            listChanged();
            EXPECT_EQ(describe(signature()), describe(undone.back())) << "undo gives back the state before";
            EXPECT_EQ(signature(), undone.back());
            redone.push_back(before);
            undone.pop_back();
            break;
        case 8: { // cut the selection
            const int64_t selected = content(true);
            const bool anything = RKGetCurrentSelection() && RKIsSelectionValid(RKGetCurrentSelection());
            controller.cut(nullptr);
            listChanged();
            EXPECT_EQ(content(false), frames - (anything ? selected : 0));
            recordEdit(before, level, false);
            break;
        }
        case 9: { // copy the selection and paste it over the frames at a random place
            if (!RKGetCurrentSelection() || content(true) == 0)
                break;
            RKCopySelection();
            KXPlayHeadMgr::setPlayHead(static_cast<int32_t>(random() % (total + 1)), nullptr);
            controller.pasteOverAtCliphead(nullptr);
            listChanged();
            recordEdit(before, level, false);
            break;
        }
        case 10: { // a clip dragged along the track, with or without the modifier
            if (clips.empty())
                break;
            _RKClip* clip = clips[random() % clips.size()];
            const auto frameCount = static_cast<int32_t>(random() % 15) - 7;
            const bool modifier = random() % 3 == 0;
            KXTimelineVideoTrack* track = view->videoTrack();
            track->startDragging();
            track->moveClips(frameCount, clip, clip, modifier);
            track->doneDragging();
            listChanged();
            if (!modifier)
                EXPECT_EQ(content(false), frames) << "a move without the modifier overwrites nothing";
            recordEdit(before, level, false);
            break;
        }
        case 11: // the selected clips' sound taken out onto the audio track
            // (The fixture's clips have no media: the extraction stops at
            // the sound file it cannot write, with the pictures in place.)
            try {
                controller.extractAudio(nullptr);
            } catch (const RKException&) {
            }
            listChanged();
            EXPECT_EQ(signature(), before) << "the pictures stay";
            recordEdit(before, level, false);
            break;
        default: // redo
            if (RKGetRedoStepKind() == kRKNothingToRedo || redone.empty())
                break;
            controller.redo(nullptr);
            listChanged();
            EXPECT_EQ(signature(), redone.back()) << "redo gives back the state undone";
            undone.push_back(before);
            redone.pop_back();
            break;
        }
        expectSound();
        if (HasFailure())
            break;
    }
    RKClearUndoStack();
}
