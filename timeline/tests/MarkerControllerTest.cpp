// Volume markers kept right while clips are trimmed, cropped, split, sped up
// and given fades.
#include "CoreFixture.h"

#include "timeline/KXMarker.h"
#include "timeline/KXMarkerController.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXTimelineCoreServices.h"

#include "core/RKServiceRegistry.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using Marks = std::vector<std::tuple<int32_t, float, uint32_t>>;

// Replaces the whole contents of the array in place, so one clip or array can serve several cases
// in a row. Markers go in exactly in the order given; nothing here sorts them.
void fill(LMMutableArray* array, const Marks& marks)
{
    array->removeAllObjects();
    for (const auto& [location, volume, flags] : marks)
        array->addObject(LMMake<KXMarker>(location, volume, flags));
}

// Flattens the markers to plain tuples so that a whole array can be compared with ==. That
// comparison is exact for the volume too, so a changed order of float operations in an
// interpolation can fail a test by its last bit.
Marks marksOf(const LMArray* array)
{
    Marks result;
    for (size_t i = 0; i < array->count(); ++i) {
        const KXMarker* m = KXMarkerAt(array, i);
        result.emplace_back(m->location(), m->volume(), m->flags());
    }
    return result;
}

// The expected arrays use the hidden form for ramp starts that the controller adds or rewrites
// itself, the plain form for those put in by the test.
constexpr uint32_t kRamp = kKXMarkerRampStart;
constexpr uint32_t kHiddenRamp = kKXMarkerRampStart | kKXMarkerHidden;

class timelineMarkerController : public timelinetest::CoreFixture {};

TEST_F(timelineMarkerController, InAndOutPointsOfVideoClips)
{
    _RKClip* clip = appendClip(&RKGetProject()->timelineClips, 0, 200);
    struct Case {
        Marks before;
        int64_t newIn, newOut;
        Marks after;
        int16_t volume;
    };
    // Levels come from the line between the two markers. In the first case 40 of 100 frames from
    // 1.0 to 0.5 gives 0.8, and the marker at 100 moves to 60. In the third, frame 60 lies halfway
    // from 40 to 80, so the end marker gets 0.6. The last column is the clip volume, where 256
    // stands for 1.0: 0.8 x 256 = 204.8 is cut to 204.
    const Case cases[] = {
        // In point 40 later: the ramp start is cut, a hidden one holds 0.8 at 0.
        {{{0, 1.0f, kRamp}, {100, 0.5f, 0}}, 40, 200, {{0, 0.8f, kHiddenRamp}, {60, 0.5f, 0}}, 204},
        // 120 later: everything is cut, the level is the last marker's.
        {{{0, 1.0f, kRamp}, {100, 0.5f, 0}}, 120, 200, {}, 128},
        // Length 60: the marker at 80 goes, an end closes the ramp.
        {{{0, 1.0f, 0}, {40, 1.0f, kRamp}, {80, 0.2f, 0}}, 0, 60,
         {{0, 1.0f, 0}, {40, 1.0f, kHiddenRamp}, {60, 0.6f, 0}}, 256},
        // Unchanged points change nothing, selections included.
        {{{10, 0.5f, kKXMarkerSelected}}, 0, 200, {{10, 0.5f, kKXMarkerSelected}}, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newIn * 1000 + c.newOut);
        clip->inPoint = 0;
        clip->outPoint = 200;
        clip->volume = 256;
        fill(clip->volumeMarkers, c.before);
        // Each adjustment reads the new point from the clip and gets the old one as its argument,
        // so the field must be set before the call. The out point is still 200 while the in point
        // is handled.
        clip->inPoint = c.newIn;
        KXMarkerController::adjustVolumeMarkersForNewInPoint(clip, 0);
        clip->outPoint = c.newOut;
        KXMarkerController::adjustVolumeMarkersForNewOutPoint(clip, 200);
        const Marks after = marksOf(clip->volumeMarkers);
        // Stops this test before the loop below could index past the shorter array.
        ASSERT_EQ(after.size(), c.after.size());
        for (size_t i = 0; i < after.size(); ++i) {
            // Locations and flags must match exactly; the interpolated volumes get the few-ulp
            // tolerance of EXPECT_FLOAT_EQ.
            EXPECT_EQ(std::get<0>(after[i]), std::get<0>(c.after[i]));
            EXPECT_FLOAT_EQ(std::get<1>(after[i]), std::get<1>(c.after[i]));
            EXPECT_EQ(std::get<2>(after[i]), std::get<2>(c.after[i]));
        }
        EXPECT_EQ(clip->volume, c.volume);
    }
}

TEST_F(timelineMarkerController, AudioRangesCropsAndSplits)
{
    // Both markers outside the new range: a ramp between the interpolated ends.
    _RKAudioClip* clip = appendAudioClip(0, 50, 150, 0, 300);
    // The line rises 0.8 over 200 frames: 0.2 + 0.8 x 50 / 200 = 0.4 at frame 50, and 0.8 at frame
    // 150.
    fill(clip->volumeMarkers, {{0, 0.2f, 0}, {200, 1.0f, 0}});
    KXMarkerController::adjustVolumeMarkersForInOutPointsOfAudioClip(clip);
    EXPECT_EQ(marksOf(clip->volumeMarkers), (Marks{{0, 0.4f, kHiddenRamp}, {150, 0.8f, 0}}));

    // Equal ends leave the array empty and the level in the clip volume.
    fill(clip->volumeMarkers, {{0, 0.5f, 0}, {200, 0.5f, 0}});
    KXMarkerController::adjustVolumeMarkersForInOutPointsOfAudioClip(clip);
    EXPECT_TRUE(marksOf(clip->volumeMarkers).empty());
    EXPECT_EQ(clip->volume, 128);

    // A crop moves the origin to the new trimmed start.
    _RKAudioClip* cropped = appendAudioClip(0, 0, 100, 0, 100);
    fill(cropped->volumeMarkers, {{10, 1.0f, kKXMarkerSelected}, {90, 0.5f, 0}});
    cropped->trimmedStartFrame = 5;
    cropped->trimmedEndFrame = 100;
    KXMarkerController::cropVolumeMarkersForAudioClip(cropped, 0);
    // Locations drop by the 5 trimmed frames, 10 to 5 and 90 to 85. The level before the first
    // marker is held by a new hidden start, and the selected flag is gone from the marker that had
    // it.
    EXPECT_EQ(marksOf(cropped->volumeMarkers), (Marks{{0, 1.0f, kHiddenRamp}, {5, 1.0f, 0}, {85, 0.5f, 0}}));

    // A split: each half keeps its own part, closed by start and end markers.
    _RKAudioClip* first = appendAudioClip(0, 0, 50, 0, 50);
    _RKAudioClip* second = appendAudioClip(0, 50, 100, 50, 100);
    // Only the first half is given markers; the second half's come out of the split. The cut at 50
    // falls midway on the ramp, so both halves get 0.5 there, and the marker at 100 becomes 50 in
    // the second.
    fill(first->volumeMarkers, {{0, 0.0f, kRamp}, {100, 1.0f, 0}});
    KXMarkerController::splitVolumeMarkers(first, second);
    EXPECT_EQ(marksOf(first->volumeMarkers), (Marks{{0, 0.0f, kHiddenRamp}, {50, 0.5f, 0}}));
    EXPECT_EQ(marksOf(second->volumeMarkers), (Marks{{0, 0.5f, kHiddenRamp}, {50, 1.0f, 0}}));
}

TEST_F(timelineMarkerController, FadeEnvelopes)
{
    struct Case {
        int32_t length, fadeIn, fadeOut;
        bool in, out;
        std::vector<int32_t> locations;
    };
    // Fades of 80 and 60 overlap in 100 frames: they would meet at 80 and 40, and the turn lands
    // halfway, at 60 and 61. Fades of no length still give their pairs of markers. A fade in
    // longer than the clip ends at the clip's end, and with 10 frames it leaves no markers for the
    // fade out.
    const Case cases[] = {
        {100, 80, 60, true, true, {0, 60, 61, 100}},
        {100, 0, 0, true, true, {0, 0, 100, 100}},
        {100, 30, 20, true, true, {0, 30, 80, 100}},
        {10, 30, 5, true, true, {0, 10}},
        {100, 30, 20, false, true, {80, 100}},
        {100, 130, 20, true, false, {0, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " " << c.fadeIn << " " << c.fadeOut);
        auto markers = LMMutableArray::array();
        // This marker must vanish in every case, even at 5 when only the fade out from 80 is on.
        fill(markers.get(), {{5, 0.3f, 0}});
        KXMarkerController::adjustMarkerArrayForFades(markers.get(), c.in, c.out, c.fadeIn, c.fadeOut, 0, c.length,
                                                      0.9f);
        std::vector<int32_t> locations;
        for (const auto& [location, volume, flags] : marksOf(markers.get()))
            locations.push_back(location);
        EXPECT_EQ(locations, c.locations);
    }
    auto markers = LMMutableArray::array();
    KXMarkerController::adjustMarkerArrayForFades(markers.get(), true, true, 80, 60, 0, 100, 0.9f);
    EXPECT_EQ(marksOf(markers.get()),
              (Marks{{0, 0.0f, kHiddenRamp}, {60, 0.9f, 0}, {61, 0.9f, kHiddenRamp}, {100, 0.0f, 0}}));
    fill(markers.get(), {{5, 0.3f, 0}});
    // With both fades off the array is left as it was, not emptied.
    KXMarkerController::adjustMarkerArrayForFades(markers.get(), false, false, 80, 60, 0, 100, 0.9f);
    EXPECT_EQ(marksOf(markers.get()), (Marks{{5, 0.3f, 0}}));
}

TEST_F(timelineMarkerController, SpeedMapsLocationsWithTiesToEven)
{
    _RKClip* clip = appendClip(&RKGetProject()->timelineClips, 0, 400);
    struct Case {
        float speed;
        std::vector<int32_t> after;
    };
    // Speed 1 halves the locations, -1 doubles them and 0 keeps them. The odd values make ties:
    // 50.5 goes down to 50 and 51.5 up to 52, which neither cutting nor rounding halves up would
    // give.
    for (const Case& c : {Case{1.0f, {50, 52, 0}}, Case{-1.0f, {202, 206, 0}}, Case{0.0f, {101, 103, 0}}}) {
        SCOPED_TRACE(c.speed);
        clip->clipSpeed = c.speed;
        auto markers = LMMutableArray::array();
        fill(markers.get(), {{101, 1, 0}, {103, 1, 0}, {0, 1, 0}});
        KXMarkerController::adjustClipMarkersForSpeed(markers.get(), clip);
        std::vector<int32_t> locations;
        for (const auto& [location, volume, flags] : marksOf(markers.get()))
            locations.push_back(location);
        EXPECT_EQ(locations, c.after);
    }
}

TEST_F(timelineMarkerController, StartingAndEndingVolumes)
{
    _RKClip** list = &RKGetProject()->timelineClips;
    _RKClip* first = appendClip(list, 0, 100);
    _RKClip* second = appendClip(list, 0, 100);
    fill(first->volumeMarkers, {{3, 0.5f, 0}, {40, 0.25f, 0}});
    // 192 / 256 = 0.75, a level different from both markers, so the result shows which source was
    // read.
    first->volume = 192;
    EXPECT_EQ(KXMarkerController::startingVolumeOfRKClip(first), 0.75f);  // first marker not at 0
    EXPECT_EQ(KXMarkerController::endingVolumeOfRKClip(first), 0.25f);    // last marker wherever it lies
    fill(first->volumeMarkers, {{0, 0.5f, 0}});
    EXPECT_EQ(KXMarkerController::startingVolumeOfRKClip(first), 0.5f);
    EXPECT_EQ(KXMarkerController::endingVolumeOfClipBeforeRKClip(second), 0.5f);
    EXPECT_EQ(KXMarkerController::startingVolumeOfClipAfterRKClip(first), 1.0f);
    // A clip without a neighbour on that side, or a null clip, gives KXNoVolume instead of a
    // level.
    EXPECT_EQ(KXMarkerController::endingVolumeOfClipBeforeRKClip(first), KXNoVolume);
    EXPECT_EQ(KXMarkerController::startingVolumeOfClipAfterRKClip(second), KXNoVolume);
    EXPECT_EQ(KXMarkerController::startingVolumeOfClipAfterRKClip(nullptr), KXNoVolume);

    second->runtimeState.flags |= kRKClipRendering;
    EXPECT_EQ(KXMarkerController::startingVolumeOfRKClip(second), KXNoVolume);
    // The rendering flag is still set here, so the clip kind is what brings the level back.
    second->kind = kRKPanZoomClip;
    EXPECT_EQ(KXMarkerController::startingVolumeOfRKClip(second), 1.0f);
    second->kind = kRKBlackClip;
    // Cleared so that the missing level below comes from the black clip itself and not from the
    // rendering flag.
    second->runtimeState.flags = 0;
    EXPECT_EQ(KXMarkerController::endingVolumeOfRKClip(second), KXNoVolume);
    second->clipFlags |= kRKClipIsFullColorClip;
    EXPECT_EQ(KXMarkerController::endingVolumeOfRKClip(second), 1.0f);
}

} // namespace

namespace {

// The core's own trims reach the markers through the installed services.
class timelineCoreServices : public timelinetest::CoreFixture {};

TEST_F(timelineCoreServices, TheCoresTrimsMoveVolumeAndChapterMarkers)
{
    KXTimelineCoreServices services;
    RKInstallTimelineServices(&services);
    _RKClip* clip = appendClip(&RKGetProject()->timelineClips, 0, 200);
    fill(clip->volumeMarkers, {{0, 1.0f, kRamp}, {100, 0.5f, 0}});
    clip->chapterMarkers->addObject(KXChapterMarker::chapterMarkerAtLocation(10, nullptr));
    clip->chapterMarkers->addObject(KXChapterMarker::chapterMarkerAtLocation(100, nullptr));
    RKChangeClipInPoint(clip, 40);
    // The services object is a local, so it is uninstalled before the checks; the ASSERT below may
    // leave the function early, and the core would keep a dangling pointer.
    RKInstallTimelineServices(nullptr);
    EXPECT_EQ(marksOf(clip->volumeMarkers), (Marks{{0, 0.8f, kHiddenRamp}, {60, 0.5f, 0}}));
    EXPECT_EQ(clip->volume, 204);
    // The chapter marker at 10 lies before the new in point 40 and is dropped; the one at 100
    // moves to 60, in step with the volume marker.
    ASSERT_EQ(clip->chapterMarkers->count(), 1u);
    EXPECT_EQ(KXChapterMarkerAt(clip->chapterMarkers, 0)->location(), 60);
}

} // namespace
