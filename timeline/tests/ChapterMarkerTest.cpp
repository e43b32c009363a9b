// Chapter markers: titles, ordering, stored form, and the markers of clips
// kept through trims, splits and the move to absolute frames and back.
#include "CoreFixture.h"

#include "timeline/KXChapterMarker.h"
#include "timeline/KXChapterMarkerController.h"
#include "timeline/KXChapterReference.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Makes a new marker on every call, so two calls with the same arguments give equal but distinct
// objects.
LMRef<KXChapterMarker> chapter(int32_t location, const std::string& title = "")
{
    return KXChapterMarker::chapterMarkerAtLocation(location, LMString::string(title).get());
}

// Keeps the order of the array, so a comparison checks sorting as well as content. A null array
// gives an empty result.
std::vector<int32_t> locations(const LMArray* markers)
{
    std::vector<int32_t> result;
    for (size_t i = 0; markers && i < markers->count(); ++i)
        result.push_back(KXChapterMarkerAt(markers, i)->location());
    return result;
}

// Derives the title from the first location, such as m50 for 50, so a marker can still be
// recognised after its location has been converted.
void fill(LMMutableArray* markers, std::initializer_list<int32_t> at)
{
    for (int32_t location : at)
        markers->addObject(chapter(location, "m" + std::to_string(location)));
}

TEST(timelineChapterMarker, SortedAdditionAnswersTheIndex)
{
    auto array = LMMutableArray::array();
    // 50 goes into the empty array at index 0, then 10 goes in front of it, again at index 0.
    EXPECT_EQ(KXChapterMarker::addMarkerToSortedArray(chapter(50).get(), array.get()), 0u);
    EXPECT_EQ(KXChapterMarker::addMarkerToSortedArray(chapter(10).get(), array.get()), 0u);
    EXPECT_EQ(locations(array.get()), (std::vector<int32_t>{10, 50}));
    auto equal = array->mutableCopy();
    // A marker equal to the last one goes behind it: 50 into {10, 50} gives index 2. The copy
    // keeps the original array as it was for the next check.
    EXPECT_EQ(KXChapterMarker::addMarkerToSortedArray(chapter(50).get(), equal.get()), 2u);
    auto later = array->mutableCopy();
    EXPECT_EQ(KXChapterMarker::addMarkerToSortedArray(chapter(60).get(), later.get()), 2u);
    // For an equal marker in the middle the test leaves open on which side it lands, so 0 and 1
    // both pass; what counts is that the array stays sorted.
    const size_t index = KXChapterMarker::addMarkerToSortedArray(chapter(10).get(), equal.get());
    EXPECT_LE(index, 1u);
    EXPECT_EQ(locations(equal.get()), (std::vector<int32_t>{10, 10, 50, 50}));
}

TEST(timelineChapterMarker, TitlesAreUniqueIgnoringCaseAndCutAtCharacters)
{
    auto array = LMMutableArray::array();
    array->addObject(chapter(0, "clip"));
    array->addObject(chapter(5, "CLIP 2"));
    // "clip" takes the bare prefix and "CLIP 2" takes the first number, as case is ignored, so 3
    // is the first free one. The result keeps the case of the prefix asked for.
    EXPECT_EQ(KXChapterMarker::createUniqueTitleForMarkerWithPrefix(LMString::string("Clip").get(), array.get())->utf8(),
              "Clip 3");
    array->removeObjectAtIndex(1);
    // With "CLIP 2" gone its number is free again, so numbers are not counted on from the highest
    // one used.
    EXPECT_EQ(KXChapterMarker::createUniqueTitleForMarkerWithPrefix(LMString::string("Clip").get(), array.get())->utf8(),
              "Clip 2");
    EXPECT_EQ(KXChapterMarker::createUniqueTitleForMarkerWithPrefix(LMString::string("Fin").get(), array.get())->utf8(),
              "Fin");
    EXPECT_EQ(KXChapterMarker::findChapterMarkerWithTitle(LMString::string("Émile").get(), array.get()), nullptr);
    array->addObject(chapter(9, "émile"));
    // The case is folded for letters beyond ASCII too, so "ÉMILE" finds "émile".
    EXPECT_EQ(KXChapterMarker::findChapterMarkerWithTitle(LMString::string("ÉMILE").get(), array.get()),
              array->lastObject());

    const std::string ascii(40, 'a');
    EXPECT_EQ(chapter(0, ascii)->title()->utf8(), std::string(30, 'a'));
    // Each "é" takes two bytes in UTF-8, so 20 of them make 40 bytes and a limit of 30 bytes
    // leaves at most 15 characters.
    std::string accented;
    for (int i = 0; i < 20; ++i)
        accented += "é";
    // 29 bytes of ASCII followed by characters of three bytes: a plain cut at 30 bytes would leave
    // one byte of the first of them and make the string invalid.
    std::string mixed = "abcdefghijklmnopqrstuvwxyz012" + std::string("日本");
    for (const std::string& text : {accented, mixed}) {
        SCOPED_TRACE(text);
        const std::string stored = chapter(0, text)->title()->utf8();
        EXPECT_LE(stored.size(), 30u);
        EXPECT_FALSE(stored.empty());
        EXPECT_TRUE(LMString::isValidUTF8(stored));
        // The stored title must be the beginning of the given text, so nothing may be put in place
        // of a character that does not fit.
        EXPECT_EQ(text.compare(0, stored.size(), stored), 0);
    }
    KXChapterMarker none;
    // Null stays null and is not turned into an empty string, so readers of a title must allow for
    // both.
    none.setTitle(nullptr);
    EXPECT_EQ(none.title(), nullptr);
}

TEST(timelineChapterMarker, PropertyListForm)
{
    auto plist = LMMutableDictionary::dictionary();
    plist->setObject(LMNumber::numberWithInt(120), "location");
    auto marker = KXChapterMarker::markerWithPropertyList(plist.get());
    EXPECT_EQ(marker->location(), 120);
    // A record without a title reads as an empty string, unlike a title set to null.
    EXPECT_EQ(marker->title()->utf8(), "");
    auto back = KXChapterMarker::markerWithPropertyList(chapter(7, "Seven")->objectAsPropertyList().get());
    // Writing and reading give an equal marker. This comparison heeds the case of the title,
    // unlike the search by title above.
    EXPECT_TRUE(back->isIdentical(chapter(7, "Seven").get()));
    EXPECT_FALSE(back->isIdentical(chapter(7, "seven").get()));
    try {
        KXChapterMarker::markerWithPropertyList(LMArray::array().get());
        FAIL() << "an array was read as a chapter marker";
    } catch (const LMException& e) {
        // Finding the text at position 0 makes this a test for the beginning of the message; the
        // part after the colon is left open.
        EXPECT_EQ(e.reason()->utf8().rfind("can't init KXChapterMarker; bad object:", 0), 0u);
    }
    EXPECT_EQ(chapter(3, "T")->description(), "Chapter Marker:\n\tlocation = 3\n\ttitle = T\n");
}

TEST(timelineChapterMarker, TrimsAndSplitsKeepWhatStaysInTheClip)
{
    // A marker stays when inPoint <= location < outPoint, and inAdjust is then subtracted. In the
    // first case 10 lies before 30 and goes, while 100 stays and becomes 70.
    struct Case {
        std::vector<int32_t> before;
        int64_t inPoint, outPoint, inAdjust;
        std::vector<int32_t> after;
    };
    const Case cases[] = {
        {{10, 100}, 30, 300, 30, {70}},           // 30 frames off the start
        {{10}, 0, 300, -20, {30}},                // the start extended by 20
        {{199, 200, 250}, 0, 200, 0, {199}},      // 300 frames shortened to 200
        {{100}, 100, 300, 100, {0}},              // the second part of a split at 100
    };
    for (const Case& c : cases) {
        auto source = LMMutableArray::array();
        for (int32_t location : c.before)
            source->addObject(chapter(location));
        auto output = LMMutableArray::array();
        KXChapterMarkerController::adjustChapterMarkers(source.get(), output.get(), c.inPoint, c.outPoint, c.inAdjust);
        EXPECT_EQ(locations(output.get()), c.after);
        EXPECT_EQ(locations(source.get()), c.before); // the source is never changed
    }
    auto source = LMMutableArray::array();
    fill(source.get(), {99, 100, 150});
    auto first = LMMutableArray::array();
    auto second = LMMutableArray::array();
    // The marker on the split frame belongs to the second part. The locations are not shifted
    // here, so 100 and 150 stay; the last case above shows the shift to 0 as a separate step.
    KXChapterMarkerController::splitChapterMarkers(source.get(), 100, first.get(), second.get());
    EXPECT_EQ(locations(first.get()), (std::vector<int32_t>{99}));
    EXPECT_EQ(locations(second.get()), (std::vector<int32_t>{100, 150}));
    // The second part gets a marker of its own, so moving or renaming it later does not change the
    // source.
    EXPECT_NE(second->firstObject(), source->objectAtIndex(1));
}

class timelineChapterLists : public timelinetest::CoreFixture {};

TEST_F(timelineChapterLists, ExtractAndApplyGiveBackEveryMarkerAtFastAndSlowSpeeds)
{
    // The address of the project's list head, since appending to an empty list has to change the
    // head itself.
    _RKClip** list = &RKGetProject()->timelineClips;
    _RKClip* normal = appendClip(list, 0, 100);         // plays 100
    _RKClip* fast = appendClip(list, 0, 201, 1.0f);     // rate 2: plays 100
    _RKClip* slow = appendClip(list, 0, 50, -1.0f);     // rate 0.5: plays 100
    _RKClip* odd = appendClip(list, 0, 90, -0.5f);      // rate 2/3: plays 135
    _RKClip* faster = appendClip(list, 10, 310, 2.0f);  // rate 3: plays 100
    fill(normal->chapterMarkers, {99, 0, 50});          // not in order
    fill(fast->chapterMarkers, {101, 103, 199, 200, 1});
    fill(slow->chapterMarkers, {0, 1, 49});
    fill(odd->chapterMarkers, {1, 2, 89});
    fill(faster->chapterMarkers, {2, 4, 299});
    // Location and title of every marker for each clip, sorted, because the order within a clip is
    // not promised to survive the way there and back.
    std::vector<std::vector<std::pair<int32_t, std::string>>> before;
    for (_RKClip* clip = *list; clip; clip = static_cast<_RKClip*>(clip->next)) {
        std::vector<std::pair<int32_t, std::string>> each;
        for (size_t i = 0; i < clip->chapterMarkers->count(); ++i)
            each.emplace_back(KXChapterMarkerAt(clip->chapterMarkers, i)->location(),
                              KXChapterMarkerAt(clip->chapterMarkers, i)->title()->utf8());
        std::sort(each.begin(), each.end());
        before.push_back(each);
    }

    // The clips start at 0, 100, 200, 300 and 435. Halves go to the even frame: in the fast clip
    // 101 plays at 50.5 and gives 150, while 103 plays at 51.5 and gives 152. In the last clip 2
    // and 4 both land on 436.
    LMRef<LMMutableArray> absolute = KXChapterMarkerController::extractChapterMarkersFromClipList(*list);
    // Where the movie shows them: the slow clip's 49 plays at 98 after 200;
    // the fast clip's last media frames play on its last frame, not the next
    // clip's first.
    EXPECT_EQ(locations(absolute.get()),
              (std::vector<int32_t>{0, 50, 99, 100, 150, 152, 199, 199, 200, 202, 298, 302, 303, 434, 436, 436,
                                    534}));
    // Extracting moves the markers out, so the clips are empty until they are applied again;
    // dropping the result in between would lose them.
    for (_RKClip* clip = *list; clip; clip = static_cast<_RKClip*>(clip->next))
        EXPECT_EQ(clip->chapterMarkers->count(), 0u);

    // The frame alone cannot tell the two markers at 436 apart, yet 2 and 4 must both come back
    // exactly, as must 199 and 200 of the fast clip.
    KXChapterMarkerController::applyChapterMarkers(absolute.get(), *list);
    size_t index = 0;
    for (_RKClip* clip = *list; clip; clip = static_cast<_RKClip*>(clip->next), ++index) {
        SCOPED_TRACE(index);
        std::vector<std::pair<int32_t, std::string>> each;
        for (size_t i = 0; i < clip->chapterMarkers->count(); ++i)
            each.emplace_back(KXChapterMarkerAt(clip->chapterMarkers, i)->location(),
                              KXChapterMarkerAt(clip->chapterMarkers, i)->title()->utf8());
        std::sort(each.begin(), each.end());
        // The titles are compared along with the locations, so two markers that changed places
        // would show.
        EXPECT_EQ(each, before[index]);
    }
}

TEST_F(timelineChapterLists, ApplyPlacesByFrameAndConvertsBackLikeAMarkerAddedThere)
{
    _RKClip** list = &RKGetProject()->timelineClips;
    _RKClip* fast = appendClip(list, 0, 100, 1.0f); // plays 50
    _RKClip* slow = appendClip(list, 0, 25, -1.0f); // plays 50
    auto markers = LMMutableArray::array();
    fill(markers.get(), {0, 25, 49, 50, 51, 99, 100});
    // The fast clip covers frames 0 to 49 and the slow one 50 to 99. Frame 49 becomes media frame
    // 98, frame 51 is one frame into the slow clip, and frame 100 lies past both, so its marker is
    // dropped.
    KXChapterMarkerController::applyChapterMarkers(markers.get(), *list);
    EXPECT_EQ(locations(fast->chapterMarkers), (std::vector<int32_t>{0, 50, 98}));
    EXPECT_EQ(locations(slow->chapterMarkers), (std::vector<int32_t>{0, 1, 25})); // ceil(0.5), ceil(24.5)

    // A damaged marker before the list's start is dropped alone: the sorted
    // extract puts it first, where it must not take every other marker along.
    RKDisposeClipList(list);
    _RKClip* only = appendClip(list, 0, 100);
    auto damaged = LMMutableArray::array();
    fill(damaged.get(), {10, -1, 20});
    // -1 lies in no clip and is left out, while 10 and 20 on either side of it in the array are
    // still placed.
    KXChapterMarkerController::applyChapterMarkers(damaged.get(), *list);
    EXPECT_EQ(locations(only->chapterMarkers), (std::vector<int32_t>{10, 20}));
    _RKClip* next = appendClip(list, 0, 100);
    // Joins the 10 and 20 already in the clip. It is extracted as -5 and sorted to the front, and
    // the marker at 30 of the next clip travels as 130 and must return as 30.
    fill(only->chapterMarkers, {-5});
    fill(next->chapterMarkers, {30});
    LMRef<LMMutableArray> absolute = KXChapterMarkerController::extractChapterMarkersFromClipList(*list);
    KXChapterMarkerController::applyChapterMarkers(absolute.get(), *list);
    EXPECT_EQ(locations(only->chapterMarkers), (std::vector<int32_t>{10, 20}));
    EXPECT_EQ(locations(next->chapterMarkers), (std::vector<int32_t>{30}));
    // An empty clip list gives null and not an empty array, so callers have to check.
    EXPECT_EQ(KXChapterMarkerController::extractChapterMarkersFromClipList(nullptr), nullptr);
}

TEST_F(timelineChapterLists, BadMarkersOfSlowedClipsAreRemoved)
{
    _RKClip** list = &RKGetProject()->timelineClips;
    _RKClip* slow = appendClip(list, 0, 100, -1.0f);
    _RKClip* normal = appendClip(list, 0, 100);
    fill(slow->chapterMarkers, {100, 101, 5});
    fill(normal->chapterMarkers, {150});
    // The slow clip has 100 media frames: a marker at 100 still passes, 101 goes, and the order of
    // the rest is kept. The clip at normal speed is not touched, even with a marker at 150.
    KXChapterMarkerController::removeBadChapterMarkers();
    EXPECT_EQ(locations(slow->chapterMarkers), (std::vector<int32_t>{100, 5}));
    EXPECT_EQ(locations(normal->chapterMarkers), (std::vector<int32_t>{150}));
}

} // namespace

namespace {

// Like the helper for markers, but reads the frame in the whole movie. Null and an empty array
// give the same result.
std::vector<int32_t> globals(const LMArray* references)
{
    std::vector<int32_t> result;
    for (size_t i = 0; references && i < references->count(); ++i)
        result.push_back(KXChapterReferenceAt(references, i)->globalLocation());
    return result;
}

} // namespace

TEST_F(timelineChapterLists, ReferencesPlaceMarkersInTheWholeMovieSortedWithoutShelfClips)
{
    _RKProject* project = RKGetProject();
    _RKClip** list = &project->timelineClips;
    appendClip(list, 0, 300);                            // plays 300
    _RKClip* fast = appendClip(list, 0, 400, 1.0f);      // rate 2, starts at played frame 300
    _RKClip* normal = appendClip(list, 0, 200);          // starts at 500
    fill(fast->chapterMarkers, {100});
    fill(normal->chapterMarkers, {100, 0});
    // The first played frame is 1000 + 50 = 1050, so a marker at 10 belongs at 1060, beyond the
    // end of the video clips.
    _RKAudioClip* audio = appendAudioClip(1000, 50, 400, 0, 2000);
    fill(audio->chapterMarkers, {10});
    _RKClip* shelf = appendClip(&project->shelfClips, 0, 100);
    fill(shelf->chapterMarkers, {5});

    LMRef<LMMutableArray> all = KXChapterReference::createChapterReferenceArrayForProject();
    // The fast clip's marker at 100 plays 50 frames in: 350 (400 at normal
    // speed); the audio clip's at 10 from its first played frame: 1060.
    EXPECT_EQ(globals(all.get()), (std::vector<int32_t>{350, 500, 600, 1060}));
    EXPECT_EQ(KXChapterReferenceAt(all.get(), 0)->ownerClip(), fast);
    EXPECT_EQ(KXChapterReferenceAt(all.get(), 3)->ownerClip(), audio);
    // The reference holds the clip's own marker, not a copy.
    KXChapterMarker* marker = KXChapterMarkerAt(normal->chapterMarkers, 1);
    // Index 1 in the clip is its marker at 0, which plays at 500 and is therefore second in the
    // sorted references.
    EXPECT_EQ(KXChapterReference::indexOfChapter(marker, all.get()), 1u);
    EXPECT_EQ(KXChapterReference::indexOfChapter(KXChapterMarkerAt(shelf->chapterMarkers, 0), all.get()), LMNotFound);
    EXPECT_EQ(KXChapterReference::indexOfChapter(nullptr, all.get()), LMNotFound);
    EXPECT_EQ(globals(KXChapterReference::createChapterReferenceArrayForClipList(nullptr).get()),
              std::vector<int32_t>{});
}

TEST(timelineChapterReference, TheNearestWithinTheToleranceLaterWinsTiesAnExactMatchEnds)
{
    // The references have no owner clip, as the search looks at their frames alone.
    auto references = LMMutableArray::array();
    for (int32_t at : {100, 110, 110})
        references->addObject(LMMake<KXChapterReference>(at, chapter(at).get(), nullptr));
    struct Case {
        int32_t location, tolerance;
        int found; // the index, -1 for none
    };
    // For 105 with tolerance 5, the 100 and both 110s are 5 away and each equal one replaces the
    // last, giving index 2. For 110 the first exact match ends the search at index 1.
    const Case cases[] = {
        {105, 5, 2},   // equal distance: the last of them
        {100, 10, 0},  // exact: found at once
        {110, 0, 1},   // exact: the first of two at one frame
        {104, 3, -1},  // the tolerance is inclusive, 4 is beyond it
        {103, 3, 0},
        {100, -1, -1}, // a negative tolerance finds nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location * 100 + c.tolerance);
        // Preset to a value outside the array, so the 0 expected after a failed search has to be
        // written by the search.
        uint32_t index = 99;
        KXChapterReference* found =
            KXChapterReference::findChapterReferenceInArray(references.get(), c.location, c.tolerance, &index);
        if (c.found < 0) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(index, 0u);
        } else {
            // Compares the objects, since the two references at 110 could not be told apart by
            // frame.
            EXPECT_EQ(found, references->objectAtIndex(c.found));
            EXPECT_EQ(index, static_cast<uint32_t>(c.found));
        }
    }
}
