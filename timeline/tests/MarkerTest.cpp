// Volume markers: the envelope law, the rules that keep an array well formed
// and the stored forms.
#include "timeline/KXMarker.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/views/LMPasteboard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// One marker as plain values, in the order the KXMarker constructor takes them. Because flags
// defaults to 0, {10, 0.5f} is enough for a marker without flags.
struct Spec {
    int32_t location;
    float volume;
    uint32_t flags = 0;
};

// Keeps the order of the specs and does not sort, so a test can pass unsorted or equal locations
// on purpose. The markers are new objects on every call, which lets tests tell them apart by
// pointer.
LMRef<LMMutableArray> markers(std::initializer_list<Spec> specs)
{
    auto array = LMMutableArray::array();
    for (const Spec& spec : specs)
        array->addObject(LMMake<KXMarker>(spec.location, spec.volume, spec.flags));
    return array;
}

// Flattens an array into pairs so that one comparison covers order, locations and volumes
// together. Flags are left out, so a test that cares about them has to check them separately. The
// array must not be null.
std::vector<std::pair<int32_t, float>> points(const LMArray* array)
{
    std::vector<std::pair<int32_t, float>> result;
    for (size_t i = 0; i < array->count(); ++i)
        result.emplace_back(KXMarkerAt(array, i)->location(), KXMarkerAt(array, i)->volume());
    return result;
}

using Points = std::vector<std::pair<int32_t, float>>;

TEST(timelineMarker, VolumeAtLocationFollowsTheEnvelope)
{
    auto two = markers({{10, 0.5f}, {20, 1.0f}});
    struct Case {
        int32_t location;
        float expected;
    };
    // Before the first marker and after the last one the nearest volume holds; between them it is
    // linear. Location 15 is halfway from 10 to 20, so 0.5 + 0.5 * 0.5 = 0.75. These values are
    // exact in binary, which is why EXPECT_EQ will do.
    for (Case c : {Case{0, 0.5f}, Case{-5, 0.5f}, Case{10, 0.5f}, Case{15, 0.75f}, Case{20, 1.0f}, Case{30, 1.0f}}) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(KXMarker::volumeAtLocation(c.location, two.get(), 0.3f), c.expected);
    }
    // The default volume answers only when there is no marker at all, be it an empty array or a
    // null one. A single marker already sets the volume everywhere, as location 99 shows next.
    EXPECT_EQ(KXMarker::volumeAtLocation(5, LMMutableArray::array().get(), 0.3f), 0.3f);
    EXPECT_EQ(KXMarker::volumeAtLocation(5, nullptr, 0.3f), 0.3f);
    EXPECT_EQ(KXMarker::volumeAtLocation(99, markers({{4, 0.7f}}).get(), 0.3f), 0.7f);
    // Equal locations: the first pair that holds the location answers.
    auto equal = markers({{10, 0.5f}, {20, 1.0f}, {20, 0.2f}, {30, 1.0f}});
    EXPECT_EQ(KXMarker::volumeAtLocation(20, equal.get(), 0.3f), 1.0f);
    // Past the doubled location the ramp starts from the second marker at 20, whose volume is 0.2:
    // halfway to 30 gives 0.2 + 0.8 * 0.5 = 0.6. The step from 1.0 down to 0.2 therefore takes no
    // length.
    EXPECT_FLOAT_EQ(KXMarker::volumeAtLocation(25, equal.get(), 0.3f), 0.6f);
}

TEST(timelineMarker, SortedInsertionAndStableSort)
{
    auto array = markers({{10, 1}, {20, 0.5f}, {30, 1}});
    auto added = LMMake<KXMarker>(20, 0.9f, 0u);
    KXMarker::addMarkerToSortedArray(added.get(), array.get());
    // A marker with an equal location goes in behind the one already there, so it lands at index
    // 2, after the old marker at 20 and before the one at 30.
    EXPECT_EQ(array->objectAtIndex(2), added.get());
    auto unsorted = markers({{30, 0.1f}, {10, 0.2f}, {30, 0.3f}, {10, 0.4f}});
    EXPECT_FALSE(KXMarker::isMarkerArraySorted(unsorted.get()));
    KXMarker::sortMarkerArray(unsorted.get());
    // Equal locations must keep their earlier order, 0.2 before 0.4 and 0.1 before 0.3. An
    // unstable sort could swap such a pair and turn a volume step round.
    EXPECT_EQ(points(unsorted.get()), (Points{{10, 0.2f}, {10, 0.4f}, {30, 0.1f}, {30, 0.3f}}));
    EXPECT_TRUE(KXMarker::isMarkerArraySorted(unsorted.get()));
    EXPECT_TRUE(KXMarker::isMarkerArraySorted(nullptr));
}

TEST(timelineMarker, RedundantMarkersAndEndPoints)
{
    struct Case {
        std::vector<float> volumes;
        std::vector<float> kept;
    };
    // A marker is dropped only when both neighbours have its volume, since the envelope is the
    // same without it. In the last case the 0.5 at 20 goes, while those at 10 and 30 stay as the
    // corners of the ramps.
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f}},
        {{0.5f, 1.0f, 0.5f}, {0.5f, 1.0f, 0.5f}},
        {{0.5f, 0.5f}, {0.5f, 0.5f}},
        {{0.2f, 0.5f, 0.5f, 0.5f, 0.9f}, {0.2f, 0.5f, 0.5f, 0.9f}},
    };
    for (const Case& c : cases) {
        auto array = LMMutableArray::array();
        for (size_t i = 0; i < c.volumes.size(); ++i)
            array->addObject(LMMake<KXMarker>(static_cast<int32_t>(i) * 10, c.volumes[i], kKXMarkerProtected));
        // The markers carry kKXMarkerProtected, and the redundant ones still go, so that flag does
        // not keep a marker from this clean-up.
        KXMarker::removeRedundantMarkersFromArray(array.get());
        std::vector<float> kept;
        for (const auto& [location, volume] : points(array.get()))
            kept.push_back(volume);
        EXPECT_EQ(kept, c.kept);
    }

    auto ends = markers({{10, 0.3f}, {50, 0.8f}});
    KXMarker::addEndPointMarkersToArray(ends.get(), 1.0f, 0, 100);
    // The end points take the volume of the nearest marker, 0.3 and 0.8, and not the 1.0 passed
    // in. This leaves the envelope unchanged.
    EXPECT_EQ(points(ends.get()), (Points{{0, 0.3f}, {10, 0.3f}, {50, 0.8f}, {100, 0.8f}}));
    EXPECT_EQ(KXMarkerAt(ends.get(), 0)->flags(), kKXMarkerHidden);
    EXPECT_EQ(KXMarkerAt(ends.get(), 3)->flags(), kKXMarkerHidden);
    auto noBegin = markers({{10, 0.3f}, {50, 0.8f}});
    // A marker already stands at the beginning, 10, so only the end point at 100 is added.
    KXMarker::addEndPointMarkersToArray(noBegin.get(), 1.0f, 10, 100);
    EXPECT_EQ(points(noBegin.get()), (Points{{10, 0.3f}, {50, 0.8f}, {100, 0.8f}}));
    auto empty = LMMutableArray::array();
    // With no marker to take a volume from, both end points get the volume passed in.
    KXMarker::addEndPointMarkersToArray(empty.get(), 0.6f, 5, 9);
    EXPECT_EQ(points(empty.get()), (Points{{5, 0.6f}, {9, 0.6f}}));

    // The copy for drawing gets the end points; the clip's own array does not.
    auto own = markers({{10, 0.3f}});
    auto copy = KXMarker::adjustClipMarkers(own.get(), 0, 40, 1.0f);
    EXPECT_EQ(own->count(), 1u);
    EXPECT_EQ(points(copy.get()), (Points{{0, 0.3f}, {10, 0.3f}, {40, 0.3f}}));
    // The markers themselves are copied, not just the array, so changing one in the drawing copy
    // cannot reach the clip.
    EXPECT_NE(copy->objectAtIndex(1), own->objectAtIndex(0));

    auto plain = markers({{10, 0.3f}, {20, 0.4f}});
    // An end marker counts as missing only when the last marker starts a ramp. Here it does not,
    // so the array stays at two. The ramp below gets its end at 50 with the volume passed in, 1.0,
    // not the 0.4 of the marker before it.
    KXMarker::addMissingEndMarkerToArray(plain.get(), 50, 1.0f);
    EXPECT_EQ(plain->count(), 2u);
    auto ramp = markers({{10, 0.3f}, {20, 0.4f, kKXMarkerRampStart}});
    KXMarker::addMissingEndMarkerToArray(ramp.get(), 50, 1.0f);
    EXPECT_EQ(points(ramp.get()).back(), std::make_pair(50, 1.0f));
}

TEST(timelineMarker, ScalingLocationsAndSelection)
{
    auto array = markers({{0, 1.0f}, {10, 0.4f}});
    // Scaling holds the result between 0 and 1.5: 1.0 * 2 is cut to 1.5, while 0.4 * 2 = 0.8
    // passes. A negative factor ends at 0.
    KXMarker::scaleVolumeOfMarkerArray(array.get(), 2.0f);
    EXPECT_EQ(points(array.get()), (Points{{0, 1.5f}, {10, 0.8f}}));
    KXMarker::scaleVolumeOfMarkerArray(array.get(), -1.0f);
    EXPECT_EQ(points(array.get()), (Points{{0, 0.0f}, {10, 0.0f}}));

    KXMarker marker;
    KXMarker previous(10, 1, 0), next(12, 1, 0), sameAsPrevious(10, 1, 0);
    // The wanted location 5 is pushed up to one past the previous marker, 11, which is also the
    // last place before the next one at 12.
    marker.setLocation(5, 0, &previous, &next);
    EXPECT_EQ(marker.location(), 11);
    // Both neighbours stand at 10, so no place lies between them. The next marker wins and the
    // result is 10 - 1 = 9.
    marker.setLocation(5, 0, &previous, &sameAsPrevious);
    EXPECT_EQ(marker.location(), 9);
    // The second argument is a lower limit and outranks the neighbours: the 9 of the call before
    // is raised to 10.
    marker.setLocation(5, 10, &previous, &sameAsPrevious);
    EXPECT_EQ(marker.location(), 10);
    // Neighbours at the ends of the range (a damaged stored file) saturate.
    KXMarker atMax(INT32_MAX, 1, 0), atMin(INT32_MIN, 1, 0);
    marker.setLocation(5, 0, &atMax, nullptr);
    EXPECT_EQ(marker.location(), INT32_MAX);
    // The lower limit is INT32_MIN here so that it cannot lift the result and hide the saturation.
    // A plain INT32_MIN - 1 would overflow a signed integer.
    marker.setLocation(5, INT32_MIN, nullptr, &atMin);
    EXPECT_EQ(marker.location(), INT32_MIN);

    auto selected = markers({{0, 1, kKXMarkerSelected | kKXMarkerRampStart}, {5, 1, kKXMarkerSelected}});
    // The marker at index 0 is selected too but starts a ramp, so the search passes over it and
    // answers the one at index 1.
    EXPECT_EQ(KXMarker::firstSelectedMarkerInArray(selected.get()), selected->objectAtIndex(1));
    EXPECT_TRUE(KXMarker::areDeleteableMarkersSelectedInArray(selected.get()));
    // Both markers lose their selection. With true as the second argument the ramp start is hidden
    // as well, while the plain marker ends with no flags.
    KXMarker::deselectMarkersInArray(selected.get(), true);
    EXPECT_EQ(KXMarkerAt(selected.get(), 0)->flags(), kKXMarkerRampStart | kKXMarkerHidden);
    EXPECT_EQ(KXMarkerAt(selected.get(), 1)->flags(), 0u);
    EXPECT_FALSE(KXMarker::areDeleteableMarkersSelectedInArray(
        markers({{0, 1, kKXMarkerSelected | kKXMarkerProtected}}).get()));
}

TEST(timelineMarker, PropertyListReadsClampedAndRefusesOtherObjects)
{
    // The flags include a bit above the low sixteen, so storing them in a narrower number would
    // fail the comparison.
    auto plist = KXMarker(7, 0.25f, 0x10013u).objectAsPropertyList();
    auto back = KXMarker::markerWithPropertyList(plist.get());
    EXPECT_TRUE(back->isIdentical(KXMarker(7, 0.25f, 0x10013u).copy().get()));

    auto loud = LMMutableDictionary::dictionary();
    loud->setObject(LMNumber::numberWithFloat(2.0f), "volume");
    EXPECT_EQ(KXMarker::markerWithPropertyList(loud.get())->volume(), 1.5f);
    EXPECT_EQ(KXMarker::markerWithPropertyList(loud.get())->location(), 0);
    // Reading caps only the upper side: 2.0 became 1.5, but -1.0 comes back as it is, unlike
    // scaling, which stops at 0.
    loud->setObject(LMNumber::numberWithFloat(-1.0f), "volume");
    EXPECT_EQ(KXMarker::markerWithPropertyList(loud.get())->volume(), -1.0f);
    // No volume entry reads as 0 (the fields start at zero).
    EXPECT_EQ(KXMarker::markerWithPropertyList(LMDictionary::dictionary().get())->volume(), 0.0f);
    // Written out instead of EXPECT_THROW because the name and the reason are checked too. A
    // result of 0 from rfind with position 0 means that the reason starts with this text.
    try {
        KXMarker::markerWithPropertyList(LMArray::array().get());
        FAIL() << "an array was read as a marker";
    } catch (const LMException& e) {
        EXPECT_EQ(e.name(), LMGenericException);
        EXPECT_EQ(e.reason()->utf8().rfind("can't init KXMarker; bad object:", 0), 0u);
    }
    EXPECT_THROW(KXMarker::markerWithPropertyList(nullptr), LMException);
    EXPECT_EQ(KXMarker(3, 0.5f, 8).description(),
              "Marker:\n\tlocation = 3\n\tvolume = 0.500000\n\tflags = 8\n");
}

TEST(timelineMarker, PasteboardCarriesExactlyOneTypedMarker)
{
    LMRef<LMPasteboard> pasteboard = LMPasteboard::pasteboardWithUniqueName();
    EXPECT_EQ(KXMarker::markerFromPasteboard(pasteboard.get()), nullptr);
    KXMarker original(-12, 0.75f, kKXMarkerLocationLocked | kKXMarkerRampStart);
    ASSERT_TRUE(original.writeToPasteboard(pasteboard.get()));
    auto read = KXMarker::markerFromPasteboard(pasteboard.get());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isIdentical(&original));

    // Anything but one whole record answers nil: short, long, another tag,
    // or a general archive put there under the marker's type.
    const std::vector<uint8_t> good = original.archivedData()->vector();
    // An empty record, one that lacks its last byte, and two full copies that are spoilt below:
    // one gets an extra byte, the other a different first byte.
    std::vector<std::vector<uint8_t>> bad = {{}, {good.begin(), good.end() - 1}, good, good};
    bad[2].push_back(0);
    bad[3][0] = 'X';
    for (const std::vector<uint8_t>& bytes : bad) {
        pasteboard->declareTypes({KXMarkerPboardType}, nullptr);
        pasteboard->setData(LMMake<LMData>(bytes).get(), KXMarkerPboardType);
        EXPECT_EQ(KXMarker::markerFromPasteboard(pasteboard.get()), nullptr) << bytes.size() << " bytes";
    }
    pasteboard->declareTypes({KXMarkerPboardType}, nullptr);
    pasteboard->setPropertyList(original.objectAsPropertyList().get(), KXMarkerPboardType);
    EXPECT_EQ(KXMarker::markerFromPasteboard(pasteboard.get()), nullptr);
}

} // namespace
