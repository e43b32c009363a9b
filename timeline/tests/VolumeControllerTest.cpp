// The clip volume controls and pop-up over the timeline view without a
// window: one selected 300-frame clip whose envelope runs from 0.2 to 0.8.
#include "timeline/KXCellRepository.h"
#include "timeline/KXMarkerCell.h"
#include "timeline/KXMarkerOverlay.h"
#include "timeline/KXVolumeController.h"
#include "timeline/tests/TimelineViewFixture.h"

#include "core/RKUndo.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using timelinetest::TimelineView;

// The controller is wired to the base class's view, so a test can drive either end: slider and
// field calls go down to the clip's markers, and marker drags reported to the view come back to
// the field. With no marker selected the slider stands for the loudest one, here 0.8, and the
// other keeps its proportion to it.
class VolumeControllerTest : public TimelineView {
protected:
    void SetUp() override
    {
        TimelineView::SetUp();
        mClip = appendClip(&RKGetProject()->timelineClips, 0, 300);
        listChanged();
        mCell = KXCellRepository::sharedRepository()->cellForRKClip(mClip);
        // Whatever the cell started with is emptied first, so that indices 0 and 1 are exactly the
        // two markers below.
        mCell->volumeMarkers()->removeAllObjects();
        mCell->volumeMarkers()->addObject(LMMake<KXMarker>(50, 0.2f, 0));
        mCell->volumeMarkers()->addObject(LMMake<KXMarker>(150, 0.8f, 0));
        mClip->selected = 1;
        mController = LMMake<KXVolumeController>();
        mController->makeControlsInView(container.get(), LMMakePoint(0, 0));
        // The view gets a plain pointer while mController holds the reference, so TearDown
        // withdraws it before letting the controller go.
        view->setVolumeController(mController.get());
    }
    void TearDown() override
    {
        view->setVolumeController(nullptr);
        mController->closeVolumeWindow();
        mController = nullptr;
        RKClearUndoStack();
        TimelineView::TearDown();
    }
    float volume(size_t i) const { return KXMarkerAt(mCell->volumeMarkers(), i)->volume(); }
    // The value goes into the field first, because the handler is passed nothing but the field and
    // has to take the number from there.
    void typePercent(float percent)
    {
        mController->volumeTextField()->setFloatValue(percent);
        mController->volumeTextFieldChanged(mController->volumeTextField());
    }

    _RKClip* mClip = nullptr;
    KXCommonVideoClipCell* mCell = nullptr;
    LMRef<KXVolumeController> mController;
};

TEST_F(VolumeControllerTest, ASliderGestureScalesTheEnvelopeWithoutCompoundingAndShowsItMeanwhile)
{
    mController->simulateMouseDownInSlider();
    EXPECT_TRUE(KXPreferences::shouldEditVolumeLevels()) << "the envelopes show while the slider is held";
    // The press found the envelopes hidden and turned them on, and this flag remembers that the
    // release has to hide them again. The second gesture below starts with them shown, so its
    // release leaves them alone.
    EXPECT_TRUE(mController->turnOffVolumeLevelsOnMouseUp());
    // The level at the press is 0.8, so 0.4 halves both markers: 0.2 becomes 0.1 and 0.8 becomes
    // 0.4. The release at 0.8 is again measured against the levels at the press, a factor of one,
    // and brings back 0.2 and 0.8.
    mController->simulateDragInSliderWithNewValue(0.4f);
    EXPECT_NEAR(volume(0), 0.1f, 1e-6);
    EXPECT_NEAR(volume(1), 0.4f, 1e-6);
    EXPECT_FLOAT_EQ(mController->volumeTextField()->floatValue(), 40.0f);
    EXPECT_TRUE(mController->sliderChangedAfterWindowOpened());
    mController->simulateMouseUpInSliderWithNewValue(0.8f);
    EXPECT_FLOAT_EQ(volume(0), 0.2f);
    EXPECT_FLOAT_EQ(volume(1), 0.8f);
    EXPECT_FALSE(KXPreferences::shouldEditVolumeLevels()) << "hidden again at release";
    EXPECT_FALSE(KXMarkerCell::overlayOf(mCell)->sequenceStarted());
    // Shown before the press, the envelopes stay shown.
    KXPreferences::setEditVolumeLevels(true);
    mController->simulateMouseDownInSlider();
    mController->simulateMouseUpInSliderWithNewValue(0.8f);
    EXPECT_TRUE(KXPreferences::shouldEditVolumeLevels());
}

// The clip leaves the timeline (an undo, a closed project) while the slider
// is held: its overlay's sequence ends with it, its envelope untouched, and
// the release reaches only the clips still there.
TEST_F(VolumeControllerTest, AClipThatLeavesTheTracksEndsItsSliderGesture)
{
    KXMarkerOverlay* overlay = KXMarkerCell::overlayOf(mCell);
    // The test's own reference keeps the cell alive after its clip has left the list, since the
    // overlay pointer and volume() are both used again then.
    const LMRef<KXCommonVideoClipCell> keep(mCell);
    mController->simulateMouseDownInSlider();
    ASSERT_TRUE(overlay->sequenceStarted());
    mController->simulateDragInSliderWithNewValue(0.4f);
    // The list head is set aside, not freed, so the clip record stays valid and can be put back
    // before TearDown.
    _RKClip* clips = RKGetProject()->timelineClips;
    RKGetProject()->timelineClips = nullptr;
    listChanged();
    EXPECT_FALSE(overlay->sequenceStarted());
    EXPECT_EQ(overlay->markerArrayBeforeSequence(), nullptr);
    // Ending the sequence does not roll the drag back: the marker keeps the 0.4 it had when the
    // clip left, not the 0.8 from before the press.
    EXPECT_NEAR(volume(1), 0.4f, 1e-6);
    mController->simulateMouseUpInSliderWithNewValue(0.8f);
    EXPECT_NEAR(volume(1), 0.4f, 1e-6) << "the release reached a clip no longer on the timeline";
    RKGetProject()->timelineClips = clips;
    listChanged();
}

// Everything selected and drawn down: a transition between the clips is a
// clip too and goes down with them, its record holding the level.
TEST_F(VolumeControllerTest, ASelectedTransitionFollowsTheSlider)
{
    _RKClip* transition = appendKind(kRKTransitionClip, 30);
    _RKClip* after = appendKind(kRKFileClip, 100);
    listChanged();
    transition->selected = 1;
    after->selected = 1;
    mController->simulateMouseDownInSlider();
    mController->simulateDragInSliderWithNewValue(0.7f);
    mController->simulateMouseUpInSliderWithNewValue(0.5f);
    // A clip record counts its volume in 256ths, so the released 0.5 is stored as 128; the 0.7 of
    // the drag would have left about 179.
    EXPECT_EQ(transition->volume, 128) << "the transition kept its own level";
    EXPECT_EQ(after->volume, 128);
    EXPECT_EQ(mClip->volume, 128);
}

TEST_F(VolumeControllerTest, TheSliderSnapsToUnityWithinFourPixels)
{
    // 110 points for 0 to 1.5: four pixels are 0.0545.
    struct Case {
        float moved, kept;
    };
    // A distance of 0.05 is 0.05 x 110 / 1.5 = 3.7 points and snaps from either side, while 0.06
    // is 4.4 points and stays.
    for (const Case& c : {Case{1.05f, 1.0f}, Case{0.95f, 1.0f}, Case{1.06f, 1.06f}, Case{0.5f, 0.5f}}) {
        mController->simulateDragInSliderWithNewValue(c.moved);
        EXPECT_FLOAT_EQ(mController->volumeSlider()->floatValue(), c.kept) << c.moved;
        // The marker has to follow the snapped value, not the one the mouse gave: 1.05 must arrive
        // in the envelope as 1.0.
        EXPECT_NEAR(volume(1), c.kept, 1e-6) << c.moved;
    }
}

TEST_F(VolumeControllerTest, WithAMarkerSelectedOnlyItChanges)
{
    // A selected marker narrows the gesture to itself, so 0.2 goes straight to 0.5 and the louder
    // 0.8 is not scaled with it.
    KXMarkerAt(mCell->volumeMarkers(), 0)->setIsSelected(true);
    mController->simulateMouseDownInSlider();
    mController->simulateMouseUpInSliderWithNewValue(0.5f);
    EXPECT_FLOAT_EQ(volume(0), 0.5f);
    EXPECT_FLOAT_EQ(volume(1), 0.8f);
    EXPECT_FLOAT_EQ(view->volumeOfSelection(), 0.5f);
    // Drawn 100 points to the unit, a level a point from the neighbour's
    // snaps to it, and the slider and the field jump there.
    KXMarkerOverlay* overlay = KXMarkerCell::overlayOf(mCell);
    overlay->setFrame(LMMakeRect(0, 0, 300, 150));
    overlay->setCoordinateSpace(LMMakeRect(0, 0, 300, 1.5f));
    mController->simulateMouseDownInSlider();
    // 0.795 lies 0.005 x 100 = 0.5 points below the neighbour's 0.8. The snapped level travels
    // back from the overlay to the controls.
    mController->simulateMouseUpInSliderWithNewValue(0.795f);
    EXPECT_FLOAT_EQ(volume(0), 0.8f);
    EXPECT_FLOAT_EQ(mController->volumeSlider()->floatValue(), 0.8f);
    EXPECT_FLOAT_EQ(mController->volumeTextField()->floatValue(), 80.0f);
}

TEST_F(VolumeControllerTest, ATypedPercentageIsClampedAndSetsTheEnvelopeInOneUndoStep)
{
    // The typed and shown numbers are percentages; the loudest level is a fraction, so 150 goes
    // with 1.5.
    struct Case {
        float typed, shown, loudest;
    };
    for (const Case& c : {Case{200, 150, 1.5f}, Case{-5, 0, 0.0f}, Case{60, 60, 0.6f}}) {
        SCOPED_TRACE(c.typed);
        // The markers are loaded afresh because the case clamped to 0 flattens both to silence,
        // and no later factor could recover their ratio of 1 to 4.
        mCell->volumeMarkers()->removeAllObjects();
        mCell->volumeMarkers()->addObject(LMMake<KXMarker>(50, 0.2f, 0));
        mCell->volumeMarkers()->addObject(LMMake<KXMarker>(150, 0.8f, 0));
        RKClearUndoStack();
        typePercent(c.typed);
        EXPECT_FLOAT_EQ(mController->volumeTextField()->floatValue(), c.shown);
        EXPECT_FLOAT_EQ(mController->volumeSlider()->floatValue(), c.loudest);
        EXPECT_NEAR(volume(1), c.loudest, 1e-6);
        // For 200, clamped to 150, the factor is 1.5 / 0.8 = 1.875, which takes 0.2 to 0.375, a
        // quarter of 1.5.
        EXPECT_NEAR(volume(0), c.loudest / 4.0f, 1e-6) << "the shape is kept";
        EXPECT_EQ(RKGetUndoLevel(), 1);
        EXPECT_EQ(RKGetUndoStepKind(), KXMarkerOverlay::kVolumeUndoKind);
    }
}

TEST_F(VolumeControllerTest, PlaybackResumesTwoSecondsEarlierButNeverBeforeTheStart)
{
    // Two seconds at 29.97 are 59.94 frames, so frame 61 resumes at 1 and frame 60 at 0, while
    // frame 30 would go negative and is held at 0. The INT32_MAX case needs arithmetic finer than
    // a float, which cannot tell frames 50 apart at that size.
    struct Case {
        int32_t frame;
        double rate;
        int32_t resumed;
    };
    for (const Case& c : {Case{30, 29.97, 0}, Case{100, 25.0, 50}, Case{60, 29.97, 0}, Case{61, 29.97, 1},
                          Case{0, 25.0, 0}, Case{INT32_MAX, 25.0, INT32_MAX - 50}})
        EXPECT_EQ(KXVolumeController::resumeFrame(c.frame, c.rate), c.resumed) << c.frame << " at " << c.rate;
}

TEST_F(VolumeControllerTest, TheCarriedPressMapsThePointerOntoTheTrack)
{
    // A track from 6 to 104 (98 high) over 0 to 1.5.
    EXPECT_FLOAT_EQ(KXVolumeController::sliderValueAt(6.0f, 6.0f, 98.0f, 0.0f, 1.5f), 0.0f);
    // (55 - 6) / 98 is half the track, and half of 1.5 is 0.75. Pointers beyond either end are
    // held to the limits.
    EXPECT_FLOAT_EQ(KXVolumeController::sliderValueAt(55.0f, 6.0f, 98.0f, 0.0f, 1.5f), 0.75f);
    EXPECT_FLOAT_EQ(KXVolumeController::sliderValueAt(300.0f, 6.0f, 98.0f, 0.0f, 1.5f), 1.5f);
    EXPECT_FLOAT_EQ(KXVolumeController::sliderValueAt(-300.0f, 6.0f, 98.0f, 0.0f, 1.5f), 0.0f);
    // A track without height gives the minimum instead of a division by zero.
    EXPECT_FLOAT_EQ(KXVolumeController::sliderValueAt(50.0f, 6.0f, 0.0f, 0.0f, 1.5f), 0.0f) << "no track";
}

TEST_F(VolumeControllerTest, ThePopUpFadesSlowlyUntouchedAndQuicklyAfterAMove)
{
    mController->mouseExited(nullptr);
    EXPECT_DOUBLE_EQ(mController->fadeOutTimerDuration(), KXVolumeController::kSlowFadeSeconds);
    mController->mouseEntered(nullptr);
    EXPECT_EQ(mController->fadeOutTimer(), nullptr) << "coming back stops the fade";
    EXPECT_FLOAT_EQ(mController->volumeWindow()->alphaValue(), 1.0f);
    // The drag marks the pop-up as used, and the next exit chooses the shorter fade on that
    // account.
    mController->simulateDragInSliderWithNewValue(0.5f);
    mController->mouseExited(nullptr);
    EXPECT_DOUBLE_EQ(mController->fadeOutTimerDuration(), KXVolumeController::kQuickFadeSeconds);
    // A fade that has run its length orders the pop-up out.
    mController->setFadeOutTimerWithStartTime(mController->fadeOutTimer(), 0.0, 0.75);
    // With a start time of 0.0 the 0.75 seconds are long over, so a single service call finishes
    // the fade and drops the timer.
    mController->serviceFadeOutTimer(nullptr);
    EXPECT_FALSE(mController->isVolumeWindowOpen());
    EXPECT_EQ(mController->fadeOutTimer(), nullptr);
}

TEST_F(VolumeControllerTest, RejectedTextPutsOneHundredInTheFieldOnly)
{
    // The controller answers true for its own field and false for a foreign one, whose text it
    // does not handle.
    EXPECT_TRUE(mController->controlDidFailToFormatString(mController->volumeTextField(), nullptr, nullptr));
    EXPECT_FLOAT_EQ(mController->volumeTextField()->floatValue(), 100.0f);
    auto other = LMMake<LMTextField>(LMMakeRect(0, 0, 10, 10));
    EXPECT_FALSE(mController->controlDidFailToFormatString(other.get(), nullptr, nullptr));
}

TEST_F(VolumeControllerTest, ADraggedMarkerShowsItsLevelButARampStartDoesNot)
{
    auto level = LMMake<KXMarker>(80, 0.7f, 0);
    view->markerOverlayDidDragMarker(level.get(), nullptr);
    EXPECT_FLOAT_EQ(mController->volumeTextField()->floatValue(), 70.0f);
    // A ramp start is ignored by the field, which still shows 70 from the marker before and not
    // 30.
    auto ramp = LMMake<KXMarker>(60, 0.3f, kKXMarkerRampStart);
    view->markerOverlayDidDragMarker(ramp.get(), nullptr);
    EXPECT_FLOAT_EQ(mController->volumeTextField()->floatValue(), 70.0f);
}

TEST_F(VolumeControllerTest, ClearTakesSelectedMarkersBeforeTheClip)
{
    // The clip is selected too, from SetUp, so both could be cleared; the marker has to win.
    KXMarkerAt(mCell->volumeMarkers(), 1)->setIsSelected(true);
    EXPECT_TRUE(view->areDeleteableMarkersSelected());
    view->clear(nullptr);
    EXPECT_EQ(mCell->volumeMarkers()->count(), 1u);
    EXPECT_NE(RKGetProject()->timelineClips, nullptr) << "the clip stays";
}

} // namespace
