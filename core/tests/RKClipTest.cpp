/*
 * Covers the life of a clip and the arithmetic on it: creation defaults, in and out points, media
 * time, speed, copying, effect descriptions, disposal, lists and the clip queue. The fixture keeps
 * the clips and file records it has to dispose of, so a test that disposes of a clip itself must
 * leave it out of that collection. Expected numbers follow from the frame rate of the media double
 * and the frame counts given to the records. The timeline and effects doubles log the clips they
 * are told about, which is how disposal and cancelled renders are observed.
 */
#include "CoreServiceDoubles.h"
#include "core/RKClipCopies.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipTiming.h"
#include "platform/flint/FLMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using coretest::failureOf;
using coretest::TestMarker;

class coreClip : public coretest::CoreTest {
protected:
    std::vector<_RKClip*> made;
    std::vector<_RKClipFileRef*> files;

    // Makes a clip without an identifier, so its uniqueID is 0 until a test sets one, and leaves
    // its disposal to TearDown.
    _RKClip* make(RKClipKind kind = kRKFileClip)
    {
        _RKClip* clip = RKCreateClip(1, false);
        clip->kind = kind;
        made.push_back(clip);
        return clip;
    }

    // Sets the pointer directly instead of binding a real file; the record stays the property of
    // the fixture, not of the clip.
    _RKClipFileRef* fileOf(_RKClip* clip, int64_t frames)
    {
        _RKClipFileRef* file = RKNewClipFileRef();
        file->frameCount = frames;
        files.push_back(file);
        clip->clipFileRef = file;
        return file;
    }

    void TearDown() override
    {
        // Clips go first because they still point to the records disposed of after them.
        for (_RKClip* clip : made)
            DisposeClip(clip);
        for (_RKClipFileRef* file : files)
            RKDisposeClipFileRef(file);
        CoreTest::TearDown();
    }
};

TEST_F(coreClip, NewClipDefaults)
{
    // The fades agree with one and a half seconds cut to whole frames: 29.97 * 1.5 = 44.955 gives
    // 44, and 25 * 1.5 = 37.5 gives 37.
    const struct {
        double rate;
        int64_t fade;
    } cases[] = {{29.97, 44}, {25.0, 37}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // The rate has to be set before the clip is made, since the fade lengths are worked out at
        // creation.
        media.frameRate = c.rate;
        // The counter holds the last identifier given out, so the new clip gets 41 + 1 = 42.
        RKGetProject()->lastClipUniqueID = 41;
        _RKClip* clip = RKCreateClip(6, true);
        made.push_back(clip);
        EXPECT_EQ(clip->itemType, kRKVideoClipItem);
        EXPECT_EQ(clip->kind, kRKFileClip);
        EXPECT_EQ(clip->mediaFormat, 6);
        EXPECT_EQ(clip->volume, 256);
        EXPECT_EQ(clip->runtimeState.fadeInFrames, c.fade);
        EXPECT_EQ(clip->runtimeState.fadeOutFrames, c.fade);
        EXPECT_EQ(clip->mediaDuration, -1);
        EXPECT_EQ(clip->mediaTimeScale, -1);
        EXPECT_EQ(clip->uniqueID, 42u);
        EXPECT_EQ(clip->effectHandle, nullptr);
        EXPECT_EQ(clip->color.red + clip->color.green + clip->color.blue, 0);
        // The list checks are assertions because the count below goes through the pointer.
        ASSERT_NE(clip->volumeMarkers, nullptr);
        ASSERT_NE(clip->chapterMarkers, nullptr);
        ASSERT_NE(clip->disposalWatchers, nullptr);
        EXPECT_EQ(clip->volumeMarkers->count(), 0u);
        EXPECT_GT(clip->creationTime, 0.0);
    }
    EXPECT_EQ(make()->uniqueID, 0u) << "made without an identifier";
}

TEST_F(coreClip, PointsAndDurations)
{
    _RKClip* clip = make();
    RKSetClipInPoint(clip, 100);
    RKSetClipOutPoint(clip, 250);
    EXPECT_EQ(RKGetClipDuration(clip), 150);
    // Moves the out point from 250 to 200, so the length is 200 - 100 = 100. The in point then
    // moves to 110 the same way.
    RKOffsetClipOutPoint(clip, -50);
    EXPECT_EQ(RKGetClipDuration(clip), 100);
    RKOffsetClipInPoint(clip, 10);
    EXPECT_EQ(RKGetClipInPoint(clip), 110);
    EXPECT_EQ(RKGetMinimumClipLength(), 2);

    // One negative point voids the whole call: the out point stays at 200 although 300 would have
    // been valid.
    RKChangeClipInOutPoints(clip, -1, 300);
    EXPECT_EQ(RKGetClipInPoint(clip), 110);
    EXPECT_EQ(RKGetClipOutPoint(clip), 200);
    RKChangeClipInOutPoints(clip, 20, 300);
    EXPECT_EQ(RKGetClipInPoint(clip), 20);
    EXPECT_EQ(RKGetClipOutPoint(clip), 300);
    // A negative point or a null clip is ignored without a failure.
    RKChangeClipInPoint(clip, -5);
    RKChangeClipOutPoint(nullptr, 5);
    EXPECT_EQ(RKGetClipInPoint(clip), 20);
}

TEST_F(coreClip, MediaFramesRoundInSinglePrecision)
{
    const struct {
        int64_t duration, timeScale, frames;
    } cases[] = {{10000, 2997, 100}, {299700, 2997, 2997}, {0, 2997, -1}, {3000, -1, -1}, {3000, 0, -1}};
    _RKClip* clip = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        clip->mediaDuration = c.duration;
        clip->mediaTimeScale = c.timeScale;
        EXPECT_EQ(RKGetClipMediaFrames(clip), c.frames);
    }
    EXPECT_EQ(RKGetClipMediaFrames(nullptr), -1);
    EXPECT_EQ(RKGetClipMediaDuration(nullptr), -1);
}

TEST_F(coreClip, MediaTimeComesFromTheFileFrameCount)
{
    _RKClip* clip = make();
    EXPECT_EQ(RKUpdateClipMediaTime(clip), 0) << "a clip without a file";
    _RKClipFileRef* file = fileOf(clip, 300);
    // At time scale 2997 a frame is 100 units long, so 300 frames make 30000. The clip had no
    // duration of its own; asking for it derives it from the file.
    EXPECT_EQ(RKGetClipMediaDuration(clip), 30000);
    EXPECT_EQ(RKGetClipMediaTimeScale(clip), 2997);
    // Changes the file record and the clip's duration together.
    RKSetClipMediaFrameCount(clip, 600);
    EXPECT_EQ(file->frameCount, 600);
    EXPECT_EQ(clip->mediaDuration, 60000);
    // Changes the clip's duration only: 10 frames become 1000 units while the file keeps its 600
    // frames.
    RKSetClipMediaLengthFrames(clip, 10);
    EXPECT_EQ(clip->mediaDuration, 1000);
    EXPECT_EQ(file->frameCount, 600);
    // The out point comes from the 600 frames of the file, not from the 10-frame duration set just
    // before.
    RKSetClipToWholeMedia(clip);
    EXPECT_EQ(clip->inPoint, 0);
    EXPECT_EQ(clip->outPoint, 600);
}

TEST_F(coreClip, LengthsAndRoomByKind)
{
    // A colour clip is of the black kind with this flag set; there is no separate kind for it.
    _RKClip* color = make(kRKBlackClip);
    color->clipFlags |= kRKClipIsFullColorClip;
    _RKClip* title = make(kRKTitleClip);
    _RKClip* still = make(kRKStillClip);
    _RKClip* file = make();
    fileOf(file, 300);
    file->inPoint = 20;
    file->outPoint = 280;

    // Clips without running media get a fixed limit of 108000 frames, and half of it, 54000, as
    // room on either side. Titles have no room, and a file clip is bound by its file: 300 - 280 =
    // 20 frames after the out point.
    EXPECT_EQ(RKGetClipMaxLength(color), 108000);
    EXPECT_EQ(RKGetClipMaxLength(still), 108000);
    EXPECT_EQ(RKGetClipMaxLength(file), 300);
    EXPECT_EQ(RKGetClipFramesBeforeIn(title), 0);
    EXPECT_EQ(RKGetClipFramesAfterOut(title), 0);
    EXPECT_EQ(RKGetClipFramesBeforeIn(color), 54000);
    EXPECT_EQ(RKGetClipFramesAfterOut(still), 54000);
    EXPECT_EQ(RKGetClipFramesBeforeIn(file), 20);
    EXPECT_EQ(RKGetClipFramesAfterOut(file), 20);
    EXPECT_TRUE(RKClipHasTrimRoom(file));

    // Both points now lie outside the file's 0..300. The room on each side is reported as 0 rather
    // than as -20 or -2.
    file->outPoint = 320;
    file->inPoint = -2;
    EXPECT_EQ(RKGetClipFramesAfterOut(file), 0);
    EXPECT_EQ(RKGetClipFramesBeforeIn(file), 0);
    EXPECT_FALSE(RKClipHasTrimRoom(file));
    RKClampClipToMedia(file);
    EXPECT_EQ(file->outPoint, 300);
    EXPECT_EQ(file->inPoint, 0);
    // True with no spare frame at either end, so the answer depends on the points lying within the
    // media and not on frames being left over.
    EXPECT_TRUE(RKClipHasTrimRoom(file));
}

TEST_F(coreClip, BlackAndColourClips)
{
    _RKClip* black = RKCreateBlackClip(120);
    made.push_back(black);
    EXPECT_EQ(black->kind, kRKBlackClip);
    EXPECT_EQ(black->outPoint, 120);
    EXPECT_EQ(RKGetClipName(black)->utf8(), "kInterfaceBlack");
    EXPECT_TRUE(RKIsBlackClip(black));
    EXPECT_TRUE(RKClipIsBlack(black));
    EXPECT_FALSE(RKIsColorClip(black));

    RKMakeColorClip(black);
    EXPECT_TRUE(RKIsColorClip(black));
    EXPECT_FALSE(RKIsBlackClip(black));
    EXPECT_TRUE(RKClipHasColorFlag(black));
    EXPECT_EQ(RKGetClipName(black)->utf8(), "kInterfaceColor");
    // Converting a clip that is already a colour clip is refused, as is a null clip.
    EXPECT_EQ(failureOf([&] { RKMakeColorClip(black); }).failureMode, kRKBadArgumentFailure);
    EXPECT_EQ(failureOf([] { RKMakeColorClip(nullptr); }).failureMode, kRKBadArgumentFailure);
    EXPECT_FALSE(RKIsBlackClip(nullptr));
    EXPECT_FALSE(RKIsColorClip(nullptr));
}

TEST_F(coreClip, SpeedFactorIsTheInverseOfTheRateRule)
{
    _RKClip* clip = make();
    // From normal speed upwards the stored value is rate - 1, so 3.5 gives 2.5. Below it the value
    // is 1 - 1 / rate, so 0.25 gives 1 - 4 = -3. Reading the factor back must undo both branches.
    const struct {
        double rate;
        float speed;
    } cases[] = {{1.0, 0.0f}, {2.0, 1.0f}, {3.5, 2.5f}, {0.5, -1.0f}, {0.25, -3.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        RKSetClipSpeedFactor(clip, c.rate);
        EXPECT_FLOAT_EQ(clip->clipSpeed, c.speed);
        EXPECT_FLOAT_EQ(RKGetClipSpeedFactor(clip), static_cast<float>(c.rate));
    }
}

TEST_F(coreClip, CopyIsDeepAndDeselectsItsMarkers)
{
    _RKClip* clip = make();
    RKSetClipName(LMString::string("Beach").get(), clip);
    clip->volumeMarkers->addObject(LMMake<TestMarker>(10, true));
    clip->volumeMarkers->addObject(LMMake<TestMarker>(20, true));
    clip->chapterMarkers->addObject(LMMake<TestMarker>(5));
    clip->disposalWatchers->addObject(LMMake<TestMarker>(0));
    clip->uniqueID = 7;
    clip->recordDate = 1234;
    clip->selected = 1;

    // A copy keeps the identifier, unlike RKDuplicateClip, which hands out new ones.
    _RKClip* copy = RKCopyClip(clip);
    made.push_back(copy);
    EXPECT_EQ(copy->uniqueID, 7u);
    EXPECT_EQ(copy->recordDate, 1234u);
    EXPECT_NE(copy->name, clip->name);
    EXPECT_EQ(copy->name->utf8(), "Beach");
    ASSERT_EQ(copy->volumeMarkers->count(), 2u);
    EXPECT_NE(copy->volumeMarkers, clip->volumeMarkers);
    for (const auto& marker : *copy->volumeMarkers)
        EXPECT_FALSE(static_cast<TestMarker*>(marker.get())->selected);
    // Deselecting happens on the copied markers alone; had the two lists shared their markers, the
    // original would have lost its selection.
    EXPECT_TRUE(static_cast<TestMarker*>(clip->volumeMarkers->firstObject())->selected);
    EXPECT_EQ(copy->chapterMarkers->count(), 1u);
    // Watchers stay with the original, so disposing of the copy does not notify them.
    EXPECT_EQ(copy->disposalWatchers->count(), 0u);
    EXPECT_EQ(copy->next, nullptr);
    EXPECT_EQ(copy->clipCell, nullptr);
}

// Clips given one effect description share it, copies (undo steps) too; it
// outlives every clip but the last, in whichever order they go.
TEST_F(coreClip, AnEffectDescriptionLivesAsLongAsAClipHoldsIt)
{
    // Each round starts one clip later: first, second, copy, then second, copy, first, then copy,
    // first, second. Every clip is thus once the first to go and once the last holder.
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        Handle description = NewHandleClear(16);
        _RKClip* first = RKCreateClip(1, false);
        _RKClip* second = RKCreateClip(1, false);
        RKSetClipEffectDescription(first, description);
        RKSetClipEffectDescription(second, description);
        _RKClip* copy = RKCopyClip(first);
        EXPECT_EQ(copy->effectHandle, description);
        EXPECT_EQ(RKCountEffectDescriptionHolders(description), 3);

        std::vector<_RKClip*> clips = {first, second, copy};
        std::rotate(clips.begin(), clips.begin() + order, clips.end());
        // Brings the holders from 3 to 2, and taking the effect off the next clip brings them to
        // 1.
        DisposeClip(clips[0]);
        RKSetClipEffectDescription(clips[1], nullptr); // the effect taken off
        EXPECT_EQ(RKCountEffectDescriptionHolders(description), 1);
        EXPECT_EQ(GetHandleSize(description), 16) << "the last holder still reads it";
        // This clip gave up the description above, so disposing of it must not count down a second
        // time; the last holder goes with the next line.
        DisposeClip(clips[1]);
        DisposeClip(clips[2]);
        EXPECT_EQ(RKCountEffectDescriptionHolders(description), 0);
    }
    // A new description in place of the old frees the old one (the leak
    // checker sees it otherwise); a handle set directly is left alone.
    _RKClip* clip = make();
    RKSetClipEffectDescription(clip, NewHandleClear(4));
    RKSetClipEffectDescription(clip, NewHandleClear(4));
    _RKClip* other = make();
    Handle foreign = NewHandleClear(4);
    // Set past RKSetClipEffectDescription, so no clip counts as its holder, and disposing of the
    // copy leaves the handle to the test.
    other->effectHandle = foreign;
    DisposeClip(RKCopyClip(other));
    // Taken off before the fixture disposes of the clip, because the test frees the handle itself.
    other->effectHandle = nullptr;
    EXPECT_EQ(GetHandleSize(foreign), 4);
    DisposeHandle(foreign);
}

TEST_F(coreClip, CopyTakesTheKeptPiecesAlong)
{
    _RKClip* clip = make();
    appendClip(&clip->replacedClips, 30);
    appendClip(&clip->replacedClips, 40);
    _RKClip* copy = RKCopyClip(clip);
    made.push_back(copy);
    ASSERT_EQ(RKCountListItems(copy->replacedClips), 2u);
    EXPECT_NE(copy->replacedClips, clip->replacedClips);
    // The pieces keep their order: the second one is still the clip of 40 frames.
    EXPECT_EQ(static_cast<_RKClip*>(copy->replacedClips->next)->outPoint, 40);
}

TEST_F(coreClip, DuplicateRenumbersTheWholeTree)
{
    _RKClip* clip = make();
    clip->uniqueID = 5;
    _RKClip* piece = appendClip(&clip->replacedClips, 10);
    piece->uniqueID = 6;
    // Numbering goes on from 100, the clip before its pieces: 101 for the copy and 102 for its
    // piece. The originals keep 5 and 6.
    RKGetProject()->lastClipUniqueID = 100;
    _RKClip* copy = RKDuplicateClip(clip);
    made.push_back(copy);
    EXPECT_EQ(copy->uniqueID, 101u);
    EXPECT_EQ(copy->replacedClips->uniqueID, 102u);
    EXPECT_EQ(clip->uniqueID, 5u);
    EXPECT_EQ(piece->uniqueID, 6u);
}

TEST_F(coreClip, CompactingTakesOutTheUnusedFrames)
{
    _RKClip* clip = make();
    _RKClipFileRef* file = fileOf(clip, 400);
    clip->inPoint = 200;
    clip->outPoint = 300;
    // Only frames 200..300 count as used. The 200 frames before them drop out, so the points move
    // from 200..300 to 0..100, and the clip still plays the same pictures.
    file->usedRuns = RKNewFrameRun(200, 300);
    appendClip(&clip->filteredClips, 10);
    clip->kind = kRKTitleClip;

    RKCompactClipMedia(clip, false, nullptr);
    EXPECT_EQ(clip->inPoint, 0);
    EXPECT_EQ(clip->outPoint, 100);
    // The unused runs serve the compacting alone and are gone afterwards; the used runs remain and
    // are freed by the test below.
    EXPECT_EQ(file->unusedRuns, nullptr);
    EXPECT_EQ(clip->filteredClips, nullptr);
    EXPECT_EQ(clip->kind, kRKFileClip) << "a filtered clip becomes a plain clip";
    RKDisposeFrameRunList(&file->usedRuns);
}

TEST_F(coreClip, DisposeTellsTheWatchersFirst)
{
    _RKClip* clip = RKCreateClip(1, false);
    clip->disposalWatchers->addObject(LMMake<TestMarker>(0));
    clip->disposalWatchers->addObject(LMMake<TestMarker>(1));
    DisposeClip(clip);
    // One entry for each of the two watchers. The clip is already disposed of, so its address is
    // compared but not followed.
    EXPECT_EQ(timeline.disposedClips, (std::vector<const _RKClip*>{clip, clip}));

    const RKException failure = failureOf([] { DisposeClip(nullptr); });
    EXPECT_EQ(failure.failureMode, kRKOSStatusFailure);
    EXPECT_STREQ(failure.errorMessage, "trying to dispose of a null clip in DisposeClip");
    EXPECT_STREQ(failureOf([] { RKDisposeClipList(nullptr); }).errorMessage,
                 "trying to dispose of a null cliplist in RKDisposeClipList");
}

TEST_F(coreClip, FindByNameToleratesMissingNames)
{
    _RKClip* list = nullptr;
    _RKClip* unnamed = appendClip(&list, 10);
    _RKClip* beach = appendClip(&list, 10);
    RKSetClipName(LMString::string("Beach").get(), beach);

    EXPECT_EQ(RKFindClipByName(list, LMString::string("Beach").get()), beach);
    // Names are compared with case, so beach does not find Beach.
    EXPECT_EQ(RKFindClipByName(list, LMString::string("beach").get()), nullptr);
    EXPECT_EQ(RKFindClipByName(list, nullptr), unnamed) << "two missing names are equal";
    // Removing a clip only unlinks it; whoever removed it still has to dispose of it.
    RKRemoveClipFromList(&list, unnamed);
    DisposeClip(unnamed);
    EXPECT_EQ(RKFindClipByName(list, nullptr), nullptr) << "one missing name is a difference";
    EXPECT_EQ(RKFindClipByUniqueID(list, beach->uniqueID), beach);
    EXPECT_EQ(RKFindClipByUniqueID(nullptr, 1), nullptr);
    // An item that is not a video clip makes the search fail instead of being passed over. The
    // type is put back before the list is disposed of.
    beach->itemType = static_cast<RKItemType>(0);
    EXPECT_EQ(failureOf([&] { RKFindClipByName(list, nullptr); }).failureMode, kRKBadArgumentFailure);
    beach->itemType = kRKVideoClipItem;
    RKDisposeClipList(&list);
    EXPECT_EQ(list, nullptr);
}

TEST_F(coreClip, RemoveFromListOnlyWhenThere)
{
    _RKClip* list = nullptr;
    _RKClip* member = appendClip(&list, 10);
    _RKClip* stranger = make();
    // A clip that is not in the list leaves the list as it was, without a failure.
    RKRemoveClipFromList(&list, stranger);
    EXPECT_EQ(list, member);
    RKRemoveClipFromList(&list, member);
    EXPECT_EQ(list, nullptr);
    // Unlinked and no longer disposed of with a list, so the fixture takes it over.
    made.push_back(member);
}

TEST_F(coreClip, ClosingListsCancelTheRendersOfTheirClips)
{
    _RKClip* list = nullptr;
    _RKClip* rendering = appendClip(&list, 10);
    rendering->runtimeState.flags |= kRKClipRendering;
    _RKClip* renderingStill = appendClip(&list, 10);
    renderingStill->runtimeState.flags |= kRKClipRendering;
    // A still carries the rendering flag here too, yet its render is not cancelled; only the file
    // clip shows up in the log.
    renderingStill->kind = kRKStillClip;
    appendClip(&list, 10);
    RKDisposeClipListAndRenders(&list);
    EXPECT_EQ(effects.cancelledClips, (std::vector<const _RKClip*>{rendering}));
    EXPECT_EQ(list, nullptr);
}

TEST_F(coreClip, PlayedLengthsAndPositions)
{
    _RKClip* list = nullptr;
    _RKClip* first = appendClip(&list, 30);
    _RKClip* second = appendClip(&list, 40);
    second->clipSpeed = 1.0f; // twice as fast: 20 played frames
    _RKClip* stranger = make();

    const struct {
        int32_t frame;
        _RKClip* clip;
        int32_t offset;
    } cases[] = {{0, first, 0}, {29, first, 29}, {30, second, 0}, {49, second, 19}, {50, nullptr, -1}};
    // Lookup counts played frames: the first clip covers 0..29 and the second, halved from 40 to
    // 20, covers 30..49. Frame 50 is past the end and gives no clip and an offset of -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // 99 shows that the offset is written even when no clip is found.
        int32_t offset = 99;
        EXPECT_EQ(RKFindClipAtFrame(list, c.frame, &offset), c.clip);
        EXPECT_EQ(offset, c.offset);
    }
    EXPECT_EQ(RKGetClipListDuration(list), 50);
    EXPECT_EQ(RKGetClipStartFrame(list, second, 0), 30);
    // An offset equal to the played length is still accepted and gives the frame just after the
    // clip, 30 + 20 = 50; 21 is refused with -1.
    EXPECT_EQ(RKGetClipStartFrame(list, second, 20), 50);
    EXPECT_EQ(RKGetClipStartFrame(list, second, 21), -1);
    EXPECT_EQ(RKGetClipStartFrame(list, stranger, 0), -1);
    // Here the offset is neither limited nor scaled by the speed: 30 + 40 = 70, although the
    // second clip plays for only 20 frames.
    EXPECT_EQ(RKGetFramePositionInList(list, second, 40, false), 70);
    RKDisposeClipList(&list);
}

TEST(coreClipQueue, RingOfFiveHundredPointerSizedSlots)
{
    RKClipQueue* queue = RKNewClipQueue();
    // An empty queue answers 0 instead of failing, so a pushed 0 could not be told from it.
    EXPECT_EQ(RKClipQueuePop(queue), 0u);
    // Addresses above 4 GiB survive the trip.
    const uintptr_t base = static_cast<uintptr_t>(0x7f0000000000ull);
    for (uintptr_t i = 1; i <= 500; ++i)
        RKClipQueuePush(queue, base + i);
    // All 500 slots can be filled; one more push is refused and does not overwrite the oldest
    // entry, as the pops below show.
    EXPECT_EQ(coretest::failureOf([&] { RKClipQueuePush(queue, 1); }).failureMode, kRKBadArgumentFailure);
    for (uintptr_t i = 1; i <= 500; ++i)
        EXPECT_EQ(RKClipQueuePop(queue), base + i);
    EXPECT_EQ(RKClipQueuePop(queue), 0u);

    RKClipQueuePush(queue, 5);
    EXPECT_EQ(queue->head, 0);
    EXPECT_EQ(RKClipQueuePop(queue), 5u);
    EXPECT_EQ(queue->empty, 1);
    // Once emptied, the queue begins again at its first slot: 6 lands in slot 0, not in the one
    // after 5.
    RKClipQueuePush(queue, 6);
    EXPECT_EQ(queue->slots[0], 6u);
    RKDisposeClipQueue(&queue);
    EXPECT_EQ(queue, nullptr);
}

} // namespace
