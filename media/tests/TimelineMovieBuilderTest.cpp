// The timeline movie builder on the movie model: snapshots and their
// searches, incremental updates read back frame by frame, the mend of a
// failed insertion, the black track, the audio side, file references and
// the copy without audio clips; seeded random edits with invariants.
#include "media/KXMovieBuilder.h"
#include "media/KXMovieHelpers.h"
#include "media/tests/TimelineFixture.h"
#include "media/tests/TimelineMovieDoubles.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "platform/flint/FLMemory.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>

namespace {

using namespace timelinetest;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

// ---- Snapshots and their searches ------------------------------------------

TEST_F(TimelineBuilder, SnapshotSearchesBracketTheChangedWindow)
{
    // Clips of 10 frames each (in 2, out 12), so the sums further down can be read off as
    // multiples of ten.
    _RKClip* a = Append();
    _RKClip* b = Append();
    _RKClip* c = Append();
    auto snapshots = LMMutableArray::array();
    for (_RKClip* clip : {a, b, c})
        snapshots->addObject(KXVideoClipInfo::initWithVideoClip(clip, list));
    // [A B C] against [A X B C]: an empty window of old snapshots, X found
    // from both ends.
    _RKClip* x = NewClip();
    // From the front A matches and B meets X, which gives index 1. From the end C and B match and
    // A meets X, which gives index 0. A front index above the end index means that no old snapshot
    // has to go and X is a pure insertion.
    RKInsertListItemAfter(&list, x, a);
    EXPECT_EQ(KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesFrontOfList(snapshots.get(), list), 1u);
    EXPECT_EQ(KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesEndOfList(snapshots.get(), list), 0u);
    EXPECT_EQ(KXVideoClipInfo::findVideoClipInListThatMismatchesFrontOfArray(list, snapshots.get()), x);
    EXPECT_EQ(KXVideoClipInfo::findVideoClipInListThatMismatchesEndOfArray(list, snapshots.get()), x);
    EXPECT_FALSE(KXVideoClipInfo::doesArrayExactlyMatchClipList(snapshots.get(), list));
    // [A B C D] against [A C B D]: the window 1 to 2 and the clips C to B.
    RKRemoveListItem(&list, x);
    // X has left the list by now, so the list is A B C D again and D's snapshot brings the array
    // level with it before the move.
    _RKClip* d = Append();
    snapshots->addObject(KXVideoClipInfo::initWithVideoClip(d, list));
    Move(c, 1);
    // From the front B's snapshot meets clip C at index 1; from the end C's snapshot meets clip B
    // at index 2. The same two positions seen in the list give the clips C and B.
    EXPECT_EQ(KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesFrontOfList(snapshots.get(), list), 1u);
    EXPECT_EQ(KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesEndOfList(snapshots.get(), list), 2u);
    EXPECT_EQ(KXVideoClipInfo::findVideoClipInListThatMismatchesFrontOfArray(list, snapshots.get()), c);
    EXPECT_EQ(KXVideoClipInfo::findVideoClipInListThatMismatchesEndOfArray(list, snapshots.get()), b);
    // A range is a start index and a length: C's snapshot still lies at index 2 although the clip
    // now stands second in the list. X has no snapshot and gives the empty range.
    EXPECT_EQ(KXVideoClipInfo::findRangeOfVideoObjectsInArray(snapshots.get(), c), (KXRange{2, 1}));
    EXPECT_EQ(KXVideoClipInfo::findRangeOfVideoObjectsInArray(snapshots.get(), b), (KXRange{1, 1}));
    EXPECT_EQ(KXVideoClipInfo::findRangeOfVideoObjectsInArray(snapshots.get(), x), (KXRange{}));
    // Sums: before a snapshot, all of them for one not in the array, and a
    // range running past the end cut there.
    EXPECT_EQ(KXVideoClipInfo::getStartFrameOfClipInfo(KXVideoClipInfoAt(snapshots.get(), 2), snapshots.get()), 20);
    // A new snapshot of X is not an element of the array, so the sum runs over all four: 40.
    EXPECT_EQ(KXVideoClipInfo::getStartFrameOfClipInfo(KXVideoClipInfo::initWithVideoClip(x, nullptr).get(),
                                                       snapshots.get()),
              40);
    // Asks for ten snapshots from index 2 where two are left, which gives 2 * 10 = 20 frames.
    EXPECT_EQ(KXVideoClipInfo::getDurationFramesOfClipsInArray(snapshots.get(), KXRange{2, 10}), 20);
    // X was unlinked above, so the fixture's destructor, which frees the list, would not reach it.
    Remove(x);
}

// The edge cases an update meets with an empty timeline or a first build: null and empty count as
// the same, and one side being empty is a mismatch at the first element.
TEST_F(TimelineBuilder, ExactMatchOfEmptyAndMissingListsAndArrays)
{
    auto none = LMMutableArray::array();
    EXPECT_TRUE(KXVideoClipInfo::doesArrayExactlyMatchClipList(none.get(), nullptr));
    EXPECT_TRUE(KXVideoClipInfo::doesArrayExactlyMatchClipList(nullptr, nullptr));
    _RKClip* a = Append();
    EXPECT_FALSE(KXVideoClipInfo::doesArrayExactlyMatchClipList(none.get(), list));
    none->addObject(KXVideoClipInfo::initWithVideoClip(a, list));
    EXPECT_FALSE(KXVideoClipInfo::doesArrayExactlyMatchClipList(none.get(), nullptr));
    EXPECT_EQ(KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesFrontOfList(none.get(), nullptr), 0u);
    EXPECT_EQ(KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesEndOfList(none.get(), nullptr), 0u);
    // Here the list holds exactly the clip of the snapshot, so there is no mismatch and the search
    // answers kKXNotFound, not an index past the end.
    EXPECT_EQ(KXVideoClipInfo::findIndexOfVideoObjectInArrayThatMismatchesFrontOfList(none.get(), list), kKXNotFound);
    // Without an array the first clip already mismatches. The list has one clip, so the search
    // from the end gives the same one.
    EXPECT_EQ(KXVideoClipInfo::findVideoClipInListThatMismatchesFrontOfArray(list, nullptr), a);
    EXPECT_EQ(KXVideoClipInfo::findVideoClipInListThatMismatchesEndOfArray(list, nullptr), a);
    // Snapshots are left over but there is no clip to name, so the answer is null.
    EXPECT_EQ(KXVideoClipInfo::findVideoClipInListThatMismatchesFrontOfArray(nullptr, none.get()), nullptr);
}

TEST_F(TimelineBuilder, WhatBreaksAVideoSnapshotsMatch)
{
    _RKClip* clip = Append();
    SetMarkers(clip, Markers({{0, 1.0f}, {5, 0.5f}}));
    // One edit to a clip and whether an earlier snapshot must still match after it. A name is not
    // part of the match, because it changes nothing in the movie.
    struct Change {
        const char* what;
        void (*apply)(_RKClip*);
        bool stillMatches;
    };
    // The changes pile up on one clip. "marker" has to stand before "marker count", which removes
    // the second marker that "marker" edits.
    const Change changes[] = {
        {"name", [](_RKClip* c) { RKSetClipName(LMString::string("other").get(), c); }, true},
        {"in point", [](_RKClip* c) { c->inPoint += 1; }, false},
        {"out point", [](_RKClip* c) { c->outPoint -= 1; }, false},
        {"speed", [](_RKClip* c) { RKSetClipSpeedFactor(c, 2.0); }, false},
        {"reverse", [](_RKClip* c) { c->reverseDirection = 1; }, false},
        {"volume", [](_RKClip* c) { c->volume = 128; }, false},
        {"colour", [](_RKClip* c) { c->color.green = 9; }, false},
        {"effect", [](_RKClip* c) { c->effectHandle = reinterpret_cast<Handle>(c); }, false},
        {"marker", [](_RKClip* c) { static_cast<ArchivedMarker*>(c->volumeMarkers->objectAtIndex(1))->volume = 0.25f; },
         false},
        {"marker count", [](_RKClip* c) { c->volumeMarkers->removeLastObject(); }, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Taken anew in each round, after the earlier changes, so a mismatch can come only from
        // the change under test.
        LMRef<KXVideoClipInfo> info = KXVideoClipInfo::initWithVideoClip(clip, list);
        LMRef<KXVideoClipInfo> copy = info->copy();
        EXPECT_TRUE(KXVideoClipInfoMatchesClip(copy.get(), clip));
        // The marker change edits the marker object in place. A snapshot, or a copy of one, that
        // shared this object with the clip would change along with it and go on matching.
        change.apply(clip);
        EXPECT_EQ(KXVideoClipInfoMatchesClip(info.get(), clip), change.stillMatches);
        EXPECT_EQ(KXVideoClipInfoMatchesClip(copy.get(), clip), change.stillMatches);
        // The search through the list must agree with the direct comparison: it returns the clip
        // as long as it matches and something else once it doesn't.
        EXPECT_EQ(info->findMatchingVideoClipInList(list) == clip, change.stillMatches);
    }
    clip->effectHandle = nullptr;
    EXPECT_FALSE(KXVideoClipInfoMatchesClip(nullptr, clip));
    EXPECT_FALSE(KXVideoClipInfoMatchesClip(KXVideoClipInfo::initWithVideoClip(clip, list).get(), nullptr));
    // The state left by the whole table: the name is "other", and one of the two markers has been
    // removed.
    const std::string text = KXVideoClipInfo::initWithVideoClip(clip, list)->description();
    // rfind with position 0 can match only at the start, so this checks the beginning of the text.
    EXPECT_EQ(text.rfind("KXVideoClipInfo:\n     mClipName           = other\n", 0), 0u) << text;
    EXPECT_NE(text.find("     volume marker count = 1\n"), std::string::npos) << text;
}

// ---- Video updates ---------------------------------------------------------

TEST_F(TimelineBuilder, RebuildThenAppendInsertsOnlyTheNewClip)
{
    // Each clip lasts 10 frames but starts at a different in point, so a clip put in with
    // another's range would show wrong frame numbers.
    for (int i = 0; i < 4; ++i)
        Append(i, 10 + i);
    builder->rebuildWithVideoList(list, nullptr);
    EXPECT_EQ(builder->videoClipInfoArray()->count(), 4u);
    ExpectMovieShowsList();
    EXPECT_EQ(scope.neighbours.progress, 4.0); // one step per clip of a rebuild
    // Update returns the texts the shell was shown, one for each clip read from its own movie. No
    // text means the update took nothing from the clips.
    EXPECT_TRUE(Update().empty()); // unchanged: nothing to do
    _RKClip* last = Append(5, 9);
    EXPECT_EQ(Update(), std::vector<std::string>{RKGetClipName(last)->utf8()});
    ExpectMovieShowsList();
}

// A moved clip's frames are already in the timeline movie, so an update can copy them from there.
// The empty text list proves that no clip was read, and the frame check proves that the right
// stretch was copied.
TEST_F(TimelineBuilder, MovesCopyStretchesInsteadOfReadingClipsAgain)
{
    for (int i = 0; i < 6; ++i)
        Append(i, 8 + i);
    Update();
    // Clip 2 goes to index 3, so it changes places with its right neighbour.
    Move(At(2), 3); // swap neighbours
    EXPECT_TRUE(Update().empty());
    ExpectMovieShowsList();
    // Moving one end clip shifts the other five by one place each, so they have to be recognised
    // as one unchanged run.
    Move(At(0), 5); // front to back
    EXPECT_TRUE(Update().empty());
    ExpectMovieShowsList();
    Move(At(5), 0); // and back again, a run travelling as one
    EXPECT_TRUE(Update().empty());
    ExpectMovieShowsList();
}

TEST_F(TimelineBuilder, ChangedClipsAreDeletedAndInsertedInPlace)
{
    for (int i = 0; i < 5; ++i)
        Append();
    Update();
    // The third clip created, hence "C3" in the update below.
    _RKClip* middle = At(2);
    middle->inPoint = 0;
    // The clip grows from 10 to 20 frames, so the two clips after it have to start 10 frames later
    // without being read again.
    middle->outPoint = 20;
    EXPECT_EQ(Update(), std::vector<std::string>{"C3"});
    ExpectMovieShowsList();
    // Renaming alone doesn't touch the movie. The new name appears in the text of the next real
    // insertion, two steps down.
    RKSetClipName(LMString::string("Renamed").get(), middle);
    EXPECT_TRUE(Update().empty());
    middle->volume = 100;
    SetMarkers(middle, Markers({{0, 0.5f}}));
    EXPECT_EQ(Update(), std::vector<std::string>{"Renamed"});
    ExpectMovieShowsList();
    Remove(At(0));
    // Four clips are left after the first removal, so index 3 is the last of them. The update must
    // cope with gaps at both ends at once.
    Remove(At(3));
    EXPECT_TRUE(Update().empty());
    ExpectMovieShowsList();
}

TEST_F(TimelineBuilder, AFailedInsertionLeavesNoSnapshotAndIsTriedAgain)
{
    for (int i = 0; i < 4; ++i)
        Append();
    // The clip's movie cannot be opened.
    _RKClip* broken = At(1);
    auto* cell = static_cast<movietest::TestCell*>(broken->clipCell);
    // Holds a reference, so the movie survives being taken out of the cell and can be put back
    // later.
    LMRef<KXKSMovie> held = cell->movie;
    cell->movie = nullptr;
    Update();
    // Three of the four clips went in. The broken one has no snapshot, which is what makes the
    // next update try it again.
    EXPECT_EQ(builder->videoClipInfoArray()->count(), 3u);
    EXPECT_FALSE(builder->doesMovieExactlyMatchVideoList(list));
    // The stretches of the other clips lie where the snapshots say, so an
    // edit after the broken clip lands at the right place.
    EXPECT_EQ(VideoFrames(), 30);
    // Cut from 10 frames to 4 (in 2, out 6). The broken clip is still in the list before it, so a
    // start worked out from the list instead of the snapshots would be 10 frames too late.
    At(3)->outPoint = 6;
    Update();
    // The third clip follows the first directly at frame 10 and the fourth follows at 20, each
    // showing its in point, 2.
    EXPECT_EQ(NumberShownAt(movie(), 10), numbers[At(2)] * 10000 + 2);
    EXPECT_EQ(NumberShownAt(movie(), 20), numbers[At(3)] * 10000 + 2);
    // 10 + 10 + 4 frames.
    EXPECT_EQ(VideoFrames(), 24);
    // Once the movie opens, the next update puts the clip in.
    cell->movie = held;
    // Only the clip that was missing is read; the three others keep their place or are moved
    // without being read.
    EXPECT_EQ(Update(), std::vector<std::string>{"C2"});
    ExpectMovieShowsList();
}

// Unlike a clip that fails to open, a transition without its render keeps its time and its
// snapshot, so the clips after it lie where they will stay once the render exists.
TEST_F(TimelineBuilder, AnUnrenderedTransitionKeepsItsPlaceInBlackUntilItsRender)
{
    // Built clip by clip, as the program does: the transition is the last
    // clip when it goes in, and the clip after it goes in later.
    Append();
    // Two clips of 10 frames, so the transition starts at frame 20.
    Append();
    Update();
    _RKClip* transition = Append(0, 20);
    // The kind is what sets this clip apart from the broken one in the test before: both have a
    // cell without a movie.
    transition->kind = kRKTransitionClip;
    auto* cell = static_cast<movietest::TestCell*>(transition->clipCell);
    LMRef<KXKSMovie> rendered = cell->movie;
    cell->movie = nullptr;
    Update();
    // 10 + 10 + 20 frames, although the transition has nothing to show yet.
    EXPECT_EQ(VideoFrames(), 40);
    _RKClip* after = Append();
    Update();
    // The match holds here even though frames 20 to 39 are black, since the snapshot was kept.
    EXPECT_TRUE(builder->doesMovieExactlyMatchVideoList(list));
    EXPECT_EQ(VideoFrames(), 50);
    // The frames on either side show that the black stretch is neither too long nor too short:
    // frame 19 is the last of the second clip (2 + 9 = 11) and frame 40 the first of the clip
    // after.
    EXPECT_EQ(NumberShownAt(movie(), 19), numbers[At(1)] * 10000 + 11);
    // -1 means that no numbered picture is shown: checked at the first, a middle and the last
    // frame of the stretch.
    for (int64_t frame : {20, 30, 39})
        EXPECT_EQ(NumberShownAt(movie(), frame), -1) << "frame " << frame;
    EXPECT_EQ(NumberShownAt(movie(), 40), numbers[after] * 10000 + 2);
    // Its render takes the black frames' place.
    cell->movie = rendered;
    // The transition is the only clip read, and since the render has the same length nothing
    // behind it moves.
    EXPECT_EQ(Update(), std::vector<std::string>{RKGetClipName(transition)->utf8()});
    ExpectMovieShowsList();
}

TEST_F(TimelineBuilder, AnEmptyTimelineEmptiesTheBuilderAndReaddsTheAudio)
{
    for (int i = 0; i < 3; ++i)
        Append();
    Update();
    Movie before = movie();
    // Takes out the head each time; list then points to the next clip and is null in the end.
    while (list)
        Remove(list);
    Update();
    EXPECT_EQ(builder->videoClipInfoArray()->count(), 0u);
    // An emptied timeline gets a new movie and not the old one with its tracks deleted. The old
    // handle is only compared, not used.
    EXPECT_NE(movie(), before);
    EXPECT_EQ(GetMovieTrackCount(movie()), 0);
    EXPECT_TRUE(builder->doesMovieExactlyMatchVideoList(nullptr));
}

// Each step makes one small edit, updates once and compares the whole movie with the list frame by
// frame, so a failure points at the single operation that caused it.
TEST_F(TimelineBuilder, SeededRandomEditsKeepTheMovieInStepWithTheList)
{
    const char* seedText = std::getenv("TORVEL_SEED");
    // The seed is random unless TORVEL_SEED sets it, and the trace below prints it, so a failing
    // run can be repeated exactly.
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    const char* stepsText = std::getenv("TORVEL_EDIT_STEPS");
    const int steps = stepsText ? std::atoi(stepsText) : 60;
    SCOPED_TRACE(testing::Message() << "TORVEL_SEED=" << seed);
    std::mt19937 random(seed);
    // Gives 0 to n - 1. n must be above zero, because the remainder by zero is undefined; the
    // guards on count below see to that.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int i = 0; i < 5; ++i)
        Append(pick(10), 10 + pick(15));
    Update();
    for (int step = 0; step < steps; ++step) {
        const int count = static_cast<int>(RKCountListItems(list));
        const int op = pick(6);
        SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
        // Below two clips the step is always an insertion, so the other operations have a clip to
        // pick and removing one can't empty the timeline.
        if (op == 0 || count < 2) {
            _RKClip* clip = NewClip(pick(10), 10 + pick(15));
            // count + 1 positions, as a clip may also go in behind the last one.
            RKInsertListItemAt(&list, clip, static_cast<int16_t>(pick(count + 1)));
        } else if (op == 1) {
            Remove(At(pick(count)));
        } else if (op == 2) {
            Move(At(pick(count)), pick(count));
        } else if (op == 3) {
            _RKClip* clip = At(pick(count));
            clip->inPoint = pick(10);
            // In points reach 9 and lengths 1 to 19, so the out point is at most 28 and stays
            // inside the 30 frames of a numbered movie.
            clip->outPoint = clip->inPoint + 1 + pick(19);
        } else if (op == 4) {
            // Several edits before one update.
            Move(At(pick(count)), pick(count));
            // count is still right here, since the move before it changes the order and not the
            // number of clips.
            Remove(At(pick(count)));
            Append(pick(5), 5 + pick(5));
        } else {
            // A rename must leave the movie as it is; the comparison below runs all the same.
            RKSetClipName(LMString::stringWithFormat("step %d", step).get(), At(pick(count)));
        }
        Update();
        // A fatal failure inside the helper only leaves the helper. This wrapper ends the test
        // too, so later steps don't run on a movie that is already wrong.
        ASSERT_NO_FATAL_FAILURE(ExpectMovieShowsList());
        ASSERT_EQ(builder->videoClipInfoArray()->count(), RKCountListItems(list));
    }
}

// The movie as its tracks play it, in a form that an update, a rebuild
// and the clips put end to end must agree on whatever order their media
// hold the samples in: each track's kind, layer, volume, size and offset,
// then its timeline cut where samples change, each piece as its start,
// length, the sample's bytes and where in the sample it starts (empty
// stretches as pieces of no sample). Tracks sorted by that text.
std::vector<std::string> PlayedSegments(Movie movie)
{
    std::vector<std::string> tracks;
    const TimeScale movieScale = GetMovieTimeScale(movie);
    for (long t = 1; t <= GetMovieTrackCount(movie); ++t) {
        Track track = GetMovieIndTrack(movie, t);
        Media media = GetTrackMedia(track);
        OSType type = 0;
        GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        Fixed width = 0, height = 0;
        GetTrackDimensions(track, &width, &height);
        // The header of a track's text. Tracks that differ only in volume or layer still compare
        // as different.
        std::string text = testing::PrintToString(std::vector<long>{static_cast<long>(type), GetTrackLayer(track),
                                                                    GetTrackVolume(track), width, height,
                                                                    static_cast<long>(GetTrackOffset(track))});
        const TimeScale mediaScale = GetMediaTimeScale(media);
        // Pieces are placed in movie time: the walk starts at the track's offset and moves on by
        // the length of each edit.
        TimeValue start = GetTrackOffset(track);
        for (long e = 1; e <= GetTrackEditCount(track); ++e) {
            TimeValue duration = 0, mediaTime = 0;
            Fixed rate = 0;
            // EXPECT and not ASSERT, because this function returns a value.
            EXPECT_EQ(GetTrackEdit(track, e, &duration, &mediaTime, &rate), noErr);
            const TimeValue end = start + duration;
            // A media time of -1 marks an empty edit: it is written as one piece and the sample
            // loop below is skipped for it.
            if (mediaTime == -1)
                text += " [" + std::to_string(start) + "+" + std::to_string(duration) + " empty]";
            // One pass for each sample the edit plays. Two edits over one sample, or one over
            // several, are cut at the samples' bounds, so the order in which samples lie in the
            // media doesn't show.
            for (TimeValue at = start; mediaTime != -1 && at < end;) {
                const TimeValue played = TrackTimeToMediaTime(at, track);
                Handle bytes = NewHandle(0);
                long size = 0;
                TimeValue sampleTime = 0, sampleDuration = 0;
                // Returns the sample that covers the played time, with its own start and length,
                // which may lie before the point where the edit enters it.
                EXPECT_EQ(GetMediaSample(media, bytes, 0, &size, played, &sampleTime, &sampleDuration, nullptr,
                                         nullptr, 1, nullptr, nullptr),
                          noErr);
                // The track time at which the sample's end plays, at least
                // a unit on so the walk always moves.
                const int64_t left = int64_t{sampleTime} + sampleDuration - played;
                // Turns the media units left in the sample into movie units at the edit's rate,
                // rounded up. With both scales at 3000, 101 units left at normal speed give 101;
                // at rate 2.0 they give 50.5, so 51. The products are far above 32 bits, hence the
                // 64-bit arithmetic.
                const int64_t step = std::max<int64_t>(
                    1, (left * movieScale * 0x10000 + int64_t{mediaScale} * rate - 1) / (int64_t{mediaScale} * rate));
                // The last piece of an edit ends with the edit, even if its sample runs on.
                const TimeValue next = static_cast<TimeValue>(std::min<int64_t>(end, at + step));
                // The sample's bytes are written as a hash to keep the text short. It is compared
                // only within one run, so its value need not be the same elsewhere.
                text += " [" + std::to_string(at) + "+" + std::to_string(next - at) + " " +
                        std::to_string(std::hash<std::string_view>{}(std::string_view(*bytes, static_cast<size_t>(size)))) +
                        "@" + std::to_string(played - sampleTime) + "/" + std::to_string(rate) + "]";
                DisposeHandle(bytes);
                at = next;
            }
            start = end;
        }
        tracks.push_back(text);
    }
    // Tracks may have been created in a different order in two movies that play alike, so their
    // order is taken out of the comparison.
    std::sort(tracks.begin(), tracks.end());
    return tracks;
}

// Equal played segments; else the first piece where they part.
testing::AssertionResult SameSegments(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a == b)
        return testing::AssertionSuccess();
    if (a.size() != b.size())
        return testing::AssertionFailure() << a.size() << " tracks against " << b.size();
    for (size_t t = 0; t < a.size(); ++t) {
        size_t at = 0;
        // Counts the characters both texts share; at is then the first position where they part,
        // or the end of the shorter one.
        while (at < a[t].size() && at < b[t].size() && a[t][at] == b[t][at])
            ++at;
        if (at < a[t].size() || at < b[t].size()) {
            // Goes back to the bracket that opens the piece, so the message shows whole pieces
            // from the same place in both. A difference in the header has no bracket before it and
            // prints from the start. The position is inside the common part, so it is valid for
            // both texts.
            const size_t from = a[t].rfind('[', at) == std::string::npos ? 0 : a[t].rfind('[', at);
            return testing::AssertionFailure() << "track " << t << " parts at\n  " << a[t].substr(from, 200)
                                               << "\n  " << b[t].substr(from, 200);
        }
    }
    // With equal counts and unequal vectors the loop has already returned; this line only gives
    // the function a result on every path.
    return testing::AssertionFailure();
}

// Seeded random edits of a longer list, several at a time (runs moved,
// stretches deleted, trims and volumes changed): after every update the
// movie plays, track by track and piece by piece, what the same list's
// clips put end to end play, and what a full rebuild of the list plays.
// The update's shortcuts (snapshots found by identity, runs deleted and
// copied whole, starts carried forward) must never show here.
TEST_F(TimelineBuilder, SeededRandomEditsPlayTheSameSegmentsAsTheClipsEndToEnd)
{
    const char* seedText = std::getenv("TORVEL_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    const char* stepsText = std::getenv("TORVEL_EDIT_STEPS");
    const int steps = stepsText ? std::atoi(stepsText) : 40;
    SCOPED_TRACE(testing::Message() << "TORVEL_SEED=" << seed);
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Clips of 2 to 25 frames; there are 24 of them so that runs of several clips have room to
    // move.
    for (int i = 0; i < 24; ++i)
        Append(pick(10), 11 + pick(15));
    builder->rebuildWithVideoList(list, nullptr);
    // Compares the updated movie with two references: the clips joined without the builder, and a
    // new builder's full rebuild. A mistake shared by update and rebuild is caught by the first. A
    // failure leaves only the lambda, so callers wrap it.
    auto expectSameSegments = [&] {
        const std::vector<std::string> played = PlayedSegments(movie());
        LMRef<KXKSMovie> endToEnd = KXKSMovie::createMovieForRKClipList(list);
        ASSERT_TRUE(SameSegments(played, PlayedSegments(endToEnd->KSMovie()))) << "clips end to end";
        LMRef<KXMovieBuilder> fresh = KXMovieBuilder::movieBuilderWithName(LMString::string("Fresh").get());
        fresh->rebuildWithVideoList(list, nullptr);
        ASSERT_TRUE(SameSegments(played, PlayedSegments(fresh->movie()->KSMovie()))) << "full rebuild";
    };
    ASSERT_NO_FATAL_FAILURE(expectSameSegments());
    for (int step = 0; step < steps; ++step) {
        // One to three edits go into a single update, so changes at several places have to be
        // sorted out together.
        const int edits = 1 + pick(3);
        for (int k = 0; k < edits; ++k) {
            const int count = static_cast<int>(RKCountListItems(list));
            const int op = pick(8);
            SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
            // With fewer than four clips the edit is an insertion. The run lengths below rely on
            // this: count - 1 and count - 2 must stay above zero.
            if (op == 0 || count < 4) {
                RKInsertListItemAt(&list, NewClip(pick(10), 11 + pick(15)), static_cast<int16_t>(pick(count + 1)));
            } else if (op == 1) {
                Remove(At(pick(count)));
            } else if (op == 2) {
                Move(At(pick(count)), pick(count));
            } else if (op == 3) {
                // A run of clips moved together, as a drag of a selection does.
                const int length = 1 + pick(std::min(6, count - 1));
                // With 10 clips and a run of 3, from lies between 0 and 7, so the run always fits.
                const int from = pick(count - length + 1);
                // The clips are collected before the first is removed, because each removal shifts
                // the indexes behind it.
                std::vector<_RKClip*> run;
                for (int i = 0; i < length; ++i)
                    run.push_back(At(from + i));
                for (_RKClip* clip : run)
                    RKRemoveListItem(&list, clip);
                // count - length clips are left at this point, so positions 0 to count - length
                // are valid, the last being the end. Counting up while inserting keeps the run in
                // its order.
                int to = pick(count - length + 1);
                for (_RKClip* clip : run)
                    RKInsertListItemAt(&list, clip, static_cast<int16_t>(to++));
            } else if (op == 4) {
                // At most count - 2 clips go, so at least two are left.
                const int length = 1 + pick(std::min(5, count - 2));
                const int from = pick(count - length + 1);
                // The same index each time: after a removal the next clip of the run has moved
                // into its place.
                for (int i = 0; i < length; ++i)
                    Remove(At(from));
            } else if (op == 5) {
                _RKClip* clip = At(pick(count));
                clip->inPoint = pick(10);
                clip->outPoint = clip->inPoint + 1 + pick(19);
            } else if (op == 6) {
                // One of 0, 64, 128, 192 and 256, so a pick may also repeat the volume the clip
                // already has and change nothing.
                At(pick(count))->volume = static_cast<int16_t>(64 * pick(5));
            } else {
                // Two clips far apart change places.
                _RKClip* a = At(pick(count));
                _RKClip* b = At(pick(count));
                if (a != b) {
                    // Both indexes are read before either clip moves. With a at 1 and b at 4, a
                    // goes to 4, which pushes b to 3, and b then goes to 1: the clips between them
                    // end up where they were.
                    const int ia = RKGetListItemIndex(list, a);
                    const int ib = RKGetListItemIndex(list, b);
                    Move(a, ib);
                    Move(b, ia);
                }
            }
        }
        SCOPED_TRACE(testing::Message() << "step " << step);
        Update();
        // Checks the snapshots first, so a failure tells whether the bookkeeping or the movie
        // itself went wrong.
        ASSERT_TRUE(builder->doesMovieExactlyMatchVideoList(list));
        ASSERT_NO_FATAL_FAILURE(expectSameSegments());
    }
}

// Random edits of both lists: after each update the movie is the one a full
// rebuild of the same lists gives (video frames, where each audio clip's
// sound lies and where its volume track starts). The volume track's closing
// ramp depends on the movie's length when the clip went in, so its end is
// not compared, nor the black filler that such a ramp may lengthen.
TEST_F(TimelineBuilderWithAudio, SeededRandomEditsOfBothListsMatchAFullRebuild)
{
    const char* seedText = std::getenv("TORVEL_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    const char* stepsText = std::getenv("TORVEL_EDIT_STEPS");
    const int steps = stepsText ? std::atoi(stepsText) : 25;
    SCOPED_TRACE(testing::Message() << "TORVEL_SEED=" << seed);
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // AddAudio numbers clips by the length of the audio vector, which repeats once a clip has been
    // erased. Each clip therefore gets a number from this counter instead.
    uint32_t nextAudioID = 5000;
    auto addAudio = [&] {
        // In points 0 to 39, starts -5 to 54 and lengths 0 to 49: this brings in clips that begin
        // before the movie and clips of no length.
        const int64_t in = pick(40);
        AddAudio(pick(2) ? "a.aiff" : "b.aiff", pick(60) - 5, in, in + pick(50))->uniqueID = nextAudioID++;
    };
    // Where each audio clip's sound and volume tracks lie, in list order.
    auto audioLayout = [&](KXMovieBuilder* b) {
        // One row for each audio clip, matched through its snapshot and not by track ID, since two
        // builders may number their tracks differently. A clip without a snapshot leaves an empty
        // row.
        std::vector<std::vector<int64_t>> layout;
        for (_RKAudioClip* clip = audioList; clip; clip = static_cast<_RKAudioClip*>(clip->next)) {
            std::vector<int64_t> row;
            for (size_t i = 0; i < b->audioClipInfoArray()->count(); ++i)
                if (KXAudioClipInfo* info = KXAudioClipInfoAt(b->audioClipInfoArray(), i);
                    KXAudioClipInfoMatchesClip(info, clip))
                {
                    Track sound = GetMovieTrack(b->movie()->KSMovie(), info->soundTrackID());
                    Track volume = GetMovieTrack(b->movie()->KSMovie(), info->tweenTrackID());
                    row.push_back(sound ? GetTrackOffset(sound) : -1);
                    row.push_back(sound ? GetTrackDuration(sound) : -1);
                    // Only the start of the volume track is recorded; its end is left out of the
                    // comparison.
                    row.push_back(volume ? GetTrackOffset(volume) : -1);
                }
            layout.push_back(row);
        }
        // The number of tracks without the black one, so a sound or volume track left behind by a
        // removed clip is noticed.
        layout.push_back({GetMovieTrackCount(b->movie()->KSMovie()) - (b->blackTrackID() ? 1 : 0)});
        return layout;
    };
    for (int i = 0; i < 4; ++i)
        Append(pick(10), 10 + pick(15));
    addAudio();
    Update(audioList);
    for (int step = 0; step < steps; ++step) {
        const int count = static_cast<int>(RKCountListItems(list));
        const int op = pick(7);
        SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
        if (op == 0 || count < 2) {
            RKInsertListItemAt(&list, NewClip(pick(10), 10 + pick(15)), static_cast<int16_t>(pick(count + 1)));
        } else if (op == 1) {
            Remove(At(pick(count)));
        } else if (op == 2) {
            Move(At(pick(count)), pick(count));
            _RKClip* clip = At(pick(count));
            clip->outPoint = clip->inPoint + 1 + pick(19);
        } else if (op == 3 || audio.empty()) {
            addAudio();
        } else if (op == 4) {
            _RKAudioClip* clip = audio[pick(static_cast<int>(audio.size()))];
            // From -5 to 64, so a clip can move across the movie's start in either direction.
            clip->startFrame = pick(70) - 5;
        } else if (op == 5) {
            _RKAudioClip* clip = audio[pick(static_cast<int>(audio.size()))];
            clip->inPoint = pick(40);
            clip->outPoint = clip->inPoint + pick(50);
        } else {
            const size_t k = static_cast<size_t>(pick(static_cast<int>(audio.size())));
            // The clip is unlinked, freed and then erased from the vector. Without the last step
            // TearDown would free it a second time.
            RKRemoveListItem(&audioList, audio[k]);
            movietest::FreeAudioClip(audio[k]);
            audio.erase(audio.begin() + static_cast<long>(k));
        }
        Update(audioList);
        ASSERT_NO_FATAL_FAILURE(ExpectMovieShowsList());
        LMRef<KXMovieBuilder> fresh = KXMovieBuilder::movieBuilderWithName(LMString::string("Fresh").get());
        // The comparison runs after each step, so the updated builder carries its history along
        // while the new one sees just the final lists.
        fresh->rebuildWithVideoList(list, audioList);
        ASSERT_EQ(audioLayout(builder.get()), audioLayout(fresh.get()));
    }
}

// An audio clip whose sound lies wholly before the movie's start has empty
// tracks; deleting a video clip (which drops the movie's empty tracks) keeps
// them, as a full rebuild of the same lists has them.
TEST_F(TimelineBuilderWithAudio, AudioClipWhollyBeforeTheStartKeepsItsTracksWhenVideoGoes)
{
    Append(0, 20);
    _RKClip* second = Append(0, 20);
    // The sound would run from frame -30 to -20, so nothing of it can be heard, but the clip still
    // has its snapshot and tracks.
    _RKAudioClip* early = AddAudio("a.aiff", -30, 0, 10);
    Update(audioList);
    ASSERT_EQ(builder->audioClipInfoArray()->count(), 1u);
    KXAudioClipInfo* info = KXAudioClipInfoAt(builder->audioClipInfoArray(), 0);
    ASSERT_TRUE(KXAudioClipInfoMatchesClip(info, early));
    ASSERT_NE(TrackWithID(info->soundTrackID()), nullptr);
    // Counted before the deletion; the same number afterwards means that no audio track was
    // dropped and none was added.
    const long tracks = GetMovieTrackCount(builder->movie()->KSMovie());
    Remove(second);
    Update(audioList);
    ASSERT_EQ(builder->audioClipInfoArray()->count(), 1u);
    // Fetched again after the update, because the earlier pointer belongs to the snapshot array as
    // it was before.
    info = KXAudioClipInfoAt(builder->audioClipInfoArray(), 0);
    ASSERT_NE(TrackWithID(info->soundTrackID()), nullptr);
    ASSERT_NE(TrackWithID(info->tweenTrackID()), nullptr);
    EXPECT_EQ(GetMovieTrackCount(builder->movie()->KSMovie()), tracks);
    ExpectMovieShowsList();
}

// ---- Black track and audio --------------------------------------------------

TEST_F(TimelineBuilderWithAudio, BlackTrackCoversTheAudioPastTheVideo)
{
    // The movie has 100 units a frame, so these 10 frames end at 1000. The music runs on to frame
    // 30, which is 3000.
    Append(0, 10);
    _RKAudioClip* music = AddAudio("a.aiff", 0, 0, 30);
    Update(audioList);
    ASSERT_NE(builder->blackTrackID(), 0);
    Track black = TrackWithID(builder->blackTrackID());
    ASSERT_NE(black, nullptr);
    // Lower layer numbers are drawn in front, so the highest one puts the black behind the clips'
    // pictures.
    EXPECT_EQ(GetTrackLayer(black), 32767);
    EXPECT_EQ(GetTrackOffset(black), 1000);
    // The duration of a track counts from the movie's start, so it is the end of the track: the
    // black itself lasts from 1000 to 3000.
    EXPECT_EQ(GetTrackDuration(black), 3000);
    ExpectMovieShowsList();
    // Longer video: the black track moves to the new end.
    Append(0, 5);
    Update(audioList);
    // Looked up again by ID, since the update may have put a new track in the old one's place.
    black = TrackWithID(builder->blackTrackID());
    ASSERT_NE(black, nullptr);
    // 10 + 5 frames of video end at 1500; the end at 3000 is still set by the music.
    EXPECT_EQ(GetTrackOffset(black), 1500);
    EXPECT_EQ(GetTrackDuration(black), 3000);
    // Audio shorter than the video: no black track.
    music->outPoint = 12;
    // The music now ends at frame 12 and the video at 15, so there is nothing left to cover and
    // the ID goes back to 0.
    Update(audioList);
    EXPECT_EQ(builder->blackTrackID(), 0);
    ExpectMovieShowsList();
}

TEST_F(TimelineBuilderWithAudio, EachAudioClipHasItsOwnSoundAndVolumeTracks)
{
    for (int i = 0; i < 3; ++i)
        Append(0, 20);
    // Sound lies from start + in to start + out: 5 + 2 = 7 and 5 + 30 = 35, which gives 700 and
    // 3500 below. The voice clip gives 40 and 50 in the same way.
    _RKAudioClip* music = AddAudio("a.aiff", 5, 2, 30);
    _RKAudioClip* voice = AddAudio("b.aiff", 40, 0, 10, kRKVoiceTrack);
    // In and out points are equal, so there is no sound to place.
    _RKAudioClip* empty = AddAudio("a.aiff", 0, 4, 4);
    // -10 + 2 = -8 to -10 + 20 = 10: the eight frames before the movie's start are cut and 0 to
    // 1000 are left.
    _RKAudioClip* early = AddAudio("b.aiff", -10, 2, 20);
    Update(audioList);
    // The empty clip gets nothing, and again nothing at the next update.
    ASSERT_EQ(builder->audioClipInfoArray()->count(), 3u);
    Update(audioList);
    ASSERT_EQ(builder->audioClipInfoArray()->count(), 3u);
    (void)empty;
    struct Expect {
        _RKAudioClip* clip;
        TimeValue offset, duration;
        uint8_t bar;
    };
    // The clip that starts before the movie is cut at time 0.
    for (const Expect& e : {Expect{music, 700, 3500, 0}, Expect{voice, 4000, 5000, 1}, Expect{early, 0, 1000, 0}}) {
        SCOPED_TRACE(e.offset);
        KXAudioClipInfo* info = nullptr;
        // Searches by match, so the test doesn't depend on the order in which the snapshots are
        // kept.
        for (size_t i = 0; i < builder->audioClipInfoArray()->count(); ++i)
            if (KXAudioClipInfoMatchesClip(KXAudioClipInfoAt(builder->audioClipInfoArray(), i), e.clip))
                info = KXAudioClipInfoAt(builder->audioClipInfoArray(), i);
        ASSERT_NE(info, nullptr);
        Track sound = TrackWithID(info->soundTrackID());
        Track volume = TrackWithID(info->tweenTrackID());
        ASSERT_NE(sound, nullptr);
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(GetTrackOffset(sound), e.offset);
        EXPECT_EQ(GetTrackDuration(sound), e.duration);
        Handle tag = NewHandle(0);
        ASSERT_EQ(GetUserData(GetTrackUserData(sound), tag, kKXAudioBarUserDataType, 1), noErr);
        // One byte of user data on the sound track tells which audio track the clip came from: 0
        // for music, 1 for voice.
        EXPECT_EQ(static_cast<uint8_t>(**tag), e.bar);
        DisposeHandle(tag);
        // The sound track refers to its volume track as a source, which is how the volume changes
        // reach the sound. Without the reference the second track would have no effect.
        EXPECT_EQ(GetTrackReference(sound, FourCC("ssrc"), 1), volume);
    }
    ExpectMovieShowsList();
    // New volume markers on one clip re-create exactly its two tracks.
    std::vector<std::pair<int32_t, int32_t>> before;
    // Both IDs of each clip are kept as a pair, so a clip counts as untouched only if neither of
    // its tracks was replaced.
    for (size_t i = 0; i < 3; ++i) {
        KXAudioClipInfo* info = KXAudioClipInfoAt(builder->audioClipInfoArray(), i);
        before.emplace_back(info->soundTrackID(), info->tweenTrackID());
    }
    SetMarkers(voice, Markers({{0, 1.0f}, {5, 0.25f}}));
    Update(audioList);
    int kept = 0;
    for (size_t i = 0; i < 3; ++i) {
        KXAudioClipInfo* info = KXAudioClipInfoAt(builder->audioClipInfoArray(), i);
        // Adds 1 for each pair that was there before. Three clips with one re-created leave 2.
        kept += std::count(before.begin(), before.end(), std::make_pair(info->soundTrackID(), info->tweenTrackID()));
    }
    EXPECT_EQ(kept, 2);
    // Moving a clip to the other audio track alone changes nothing.
    const int32_t soundID = KXAudioClipInfoAt(builder->audioClipInfoArray(), 0)->soundTrackID();
    // The audio track is not part of the snapshot's match, so the first clip keeps its sound track
    // and its ID.
    music->track = kRKVoiceTrack;
    Update(audioList);
    EXPECT_EQ(KXAudioClipInfoAt(builder->audioClipInfoArray(), 0)->soundTrackID(), soundID);
    // Video edits leave the audio where it was.
    Move(At(0), 2);
    // Two edits in one update, and the video gets 20 frames shorter. The music still has to begin
    // at 700.
    Remove(At(1));
    Update(audioList);
    ExpectMovieShowsList();
    KXAudioClipInfo* info = KXAudioClipInfoAt(builder->audioClipInfoArray(), 0);
    EXPECT_EQ(GetTrackOffset(TrackWithID(info->soundTrackID())), 700);
}

TEST_F(TimelineBuilderWithAudio, AudioSnapshotsMatchByEveryRecordedField)
{
    _RKAudioClip* clip = AddAudio("a.aiff", 3, 1, 9);
    // 4 and 5 belong to no real tracks. That does no harm, as the match compares the snapshot with
    // the clip alone.
    LMRef<KXAudioClipInfo> info = KXAudioClipInfo::initWithAudioClip(clip, audioList, 4, 5);
    EXPECT_TRUE(KXAudioClipInfoMatchesClip(info.get(), clip));
    clip->track = kRKVoiceTrack;
    EXPECT_TRUE(KXAudioClipInfoMatchesClip(info.get(), clip));
    clip->trimmedEndFrame -= 1;
    EXPECT_FALSE(KXAudioClipInfoMatchesClip(info.get(), clip));
    // The search over a range uses the same match, so a clip that has changed is not found.
    EXPECT_EQ(KXAudioClipInfo::findAudioClipInfoInArray(LMArray::arrayWithObjects({info}).get(), KXRange{0, 1}, clip),
              nullptr);
    // Undone before the next change, so the mismatch below can come only from the start frame.
    clip->trimmedEndFrame += 1;
    clip->startFrame += 1;
    EXPECT_FALSE(KXAudioClipInfoMatchesClip(info.get(), clip));
}

TEST_F(TimelineBuilderWithAudio, ReferencesToDeletedFilesPointAtNothing)
{
    Append(0, 10);
    AddAudio("a.aiff", 0, 0, 20);
    AddAudio("b.aiff", 0, 0, 20, kRKVoiceTrack);
    Update(audioList);
    // Collects the file paths that the movie's media refer to. Tracks and data references are both
    // numbered from 1.
    auto referencedPaths = [&] {
        std::vector<std::string> paths;
        for (long i = 1; i <= GetMovieTrackCount(movie()); ++i) {
            Media media = GetTrackMedia(GetMovieIndTrack(movie(), i));
            short count = 0;
            GetMediaDataRefCount(media, &count);
            for (short r = 1; r <= count; ++r) {
                Handle ref = nullptr;
                OSType type = 0;
                // References of another kind are skipped. The path's length is bounded by the
                // handle's size, in case the text has no closing zero.
                if (GetMediaDataRef(media, r, &ref, &type, nullptr) == noErr && type == rAliasType)
                    paths.emplace_back(*ref, strnlen(*ref, GetHandleSize(ref)));
                // GetMediaDataRef hands out a handle that the caller has to dispose of, also when
                // its type was not wanted.
                if (ref)
                    DisposeHandle(ref);
            }
        }
        return paths;
    };
    const std::string a = fixtures + "/a.aiff", b = fixtures + "/b.aiff";
    auto has = [&](const std::string& path) {
        const auto paths = referencedPaths();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    // Both files must be referenced at first, or the checks after the removal would pass for
    // nothing.
    ASSERT_TRUE(has(a));
    ASSERT_TRUE(has(b));
    std::string upper = a;
    // The last six characters are "a.aiff", so this changes the file's own letter and gives
    // "A.aiff" in the same folder.
    upper.replace(upper.size() - 6, 1, "A");
    builder->removeReferencesToFilesInArray(LMArray::arrayWithObjects({LMString::string(upper), LMString::string("")}).get());
    // A path that differs in case, and an empty one, remove nothing: paths are compared exactly.
    EXPECT_TRUE(has(a));
    builder->removeReferenceToFile(LMString::string(a).get());
    EXPECT_FALSE(has(a));
    // Only the named file loses its reference; the other clip keeps its sound.
    EXPECT_TRUE(has(b));
}

TEST_F(TimelineBuilderWithAudio, CopyWithoutAudioClipsHoldsTheVideoClipTracksOnly)
{
    // A builder that has not been updated yet gives a copy without tracks, not a null one.
    EXPECT_EQ(GetMovieTrackCount(builder->copyOfMovieWithoutAudioClips()->KSMovie()), 0);
    Append(0, 10);
    Append(3, 8);
    AddAudio("a.aiff", 0, 0, 40);
    Update(audioList);
    // Makes sure there is a black track to leave out. Audio to frame 40 over 15 frames of video
    // brings one about.
    ASSERT_NE(builder->blackTrackID(), 0);
    LMRef<KXKSMovie> copy = builder->copyOfMovieWithoutAudioClips();
    // Equal counts mean that the black, sound and volume tracks all stayed behind.
    EXPECT_EQ(static_cast<size_t>(GetMovieTrackCount(copy->KSMovie())),
              builder->arrayOfTrackIDsCreatedByVideoClips()->count());
    // 10 + 5 = 15 frames of video, compared one by one with the builder's own movie.
    for (int64_t t = 0; t < 15; ++t)
        EXPECT_EQ(NumberShownAt(copy->KSMovie(), t), NumberShownAt(movie(), t));
    // The copy ends with the video at 1500 and not with the audio at 4000.
    EXPECT_EQ(GetMovieDuration(copy->KSMovie()), 1500);
    const std::string text = builder->description();
    // Checked up to the movie's address, which differs from run to run.
    EXPECT_EQ(text.rfind("\nMovie builder:\n     mName             = Timeline\n     mMovie\t\t\t   = 0x", 0), 0u) << text;
    EXPECT_NE(text.find("     Video array count = 2\n     Audio count       = 1\n"), std::string::npos) << text;
}

} // namespace
