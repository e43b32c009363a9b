/*
 * These tests drive the clip queue, clip equality, list comparison and copying, attribute copying,
 * kind names and the questions a clip asks about its neighbours. Clips are built by hand, one
 * group of calls is run on them, and both the results and the refusals are checked, the latter
 * through failureOf, which hands back the RKException a call raised. Lists belong to the test that
 * made them and are disposed before it ends. The neighbour test swaps in its own effects services
 * and has to put the fixture's back.
 */
#include "CoreServiceDoubles.h"

#include "core/RKClipCopies.h"

#include <gtest/gtest.h>

namespace {

using coretest::CoreTest;
using coretest::failureOf;
using coretest::TestMarker;

class coreClipCopies : public CoreTest {};

TEST_F(coreClipCopies, QueueHoldsFiveHundredAndRefusesTheNext)
{
    RKClipQueue* queue = RKNewClipQueue();
    for (uintptr_t value = 1; value <= 500; ++value)
        RKClipQueuePush(queue, value);
    // The queue is full at 500 entries, so the 501st push raises a failure. The pops below then
    // show that the refused push disturbed nothing already queued.
    const RKException full = failureOf([&] { RKClipQueuePush(queue, 501); });
    EXPECT_EQ(full.failureMode, kRKBadArgumentFailure);
    for (uintptr_t value = 1; value <= 500; ++value)
        ASSERT_EQ(RKClipQueuePop(queue), value);
    // An empty queue pops 0 instead of failing. A queued 0 could not be told from that, which is
    // why the values above start at 1.
    EXPECT_EQ(RKClipQueuePop(queue), 0u);

    // After it empties, the next entry goes to slot 0 again.
    RKClipQueuePush(queue, 7);
    EXPECT_EQ(RKClipQueuePop(queue), 7u);
    EXPECT_EQ(queue->empty, 1);
    RKClipQueuePush(queue, 8);
    EXPECT_EQ(queue->head, 0);
    EXPECT_EQ(queue->slots[0], 8u);
    RKDisposeClipQueue(&queue);
    EXPECT_EQ(queue, nullptr);
}

TEST_F(coreClipCopies, EqualityIgnoresIdentityAndSelectionButNotLetterCase)
{
    _RKClip* a = RKCreateClip(1, true);
    RKSetClipName(LMString::string("Beach").get(), a);
    a->outPoint = 40;
    _RKClip* b = RKCopyClip(a);
    // These three fields now differ between the clips, and equality still has to hold. A copy
    // keeps its own identity, selection and thumbnail without counting as a changed clip.
    b->uniqueID = a->uniqueID + 5;
    b->selected = 1;
    b->thumb = 9;
    EXPECT_TRUE(RKClipsEqual(a, b));
    RKSetClipName(LMString::string("beach").get(), b);
    EXPECT_FALSE(RKClipsEqual(a, b));
    RKSetClipName(LMString::string("Beach").get(), b);
    b->volumeMarkers->addObject(LMMake<TestMarker>(3));
    EXPECT_FALSE(RKClipsEqual(a, b));
    // The two arguments are treated differently: a null second clip merely compares unequal, while
    // a null first clip raises a failure, even when both are null.
    EXPECT_FALSE(RKClipsEqual(a, nullptr));
    EXPECT_EQ(failureOf([] { RKClipsEqual(nullptr, nullptr); }).failureMode, kRKBadArgumentFailure);
    DisposeClip(a);
    DisposeClip(b);
}

TEST_F(coreClipCopies, ListComparisonAndCopies)
{
    _RKClip* three = nullptr;
    _RKClip* four = nullptr;
    _RKClip* third = nullptr;
    // The lists match for their first three clips, and only the fourth sets them apart. The clip
    // at index 1 is selected in both, and third ends up as the last clip of the shorter list.
    for (int i = 0; i < 4; ++i) {
        if (i < 3)
            third = appendClip(&three, 10, i == 1);
        appendClip(&four, 10, i == 1);
    }
    EXPECT_FALSE(RKCompareClipLists(three, four));
    EXPECT_TRUE(RKCompareClipLists(nullptr, nullptr));
    EXPECT_FALSE(RKCompareClipLists(three, nullptr));
    // Only a base item stands behind this pointer, so the comparison has to check the item type
    // before it reads a clip field.
    _RKListBaseItem bad{};
    bad.itemType = static_cast<RKItemType>(40);
    EXPECT_EQ(failureOf([&] { RKCompareClipLists(reinterpret_cast<_RKClip*>(&bad), three); }).failureMode,
              kRKBadArgumentFailure);

    _RKClip* copies = nullptr;
    // The copy functions return the bytes copied, not the number of clips. One of the four clips
    // is selected, so the answer is one clip's worth.
    EXPECT_EQ(RKCopySelectedClipsInto(four, &copies), kRKClipCopyBytes);
    EXPECT_EQ(RKCountClips(copies, false), 1);
    EXPECT_EQ(copies->selected, 1);
    RKDisposeClipList(&copies);

    // From a clip after the "to" clip: copies run to the end of the list.
    _RKClip* second = static_cast<_RKClip*>(three->next);
    // The range starts at the second clip and three lies before it, so the end is never met: the
    // second and third clips are copied, two in all. The second is selected but its copy is not,
    // unlike in RKCopySelectedClipsInto, and the lists still compare equal.
    EXPECT_EQ(RKCopyClipRangeInto(three, &copies, second, three), 2 * kRKClipCopyBytes);
    EXPECT_EQ(copies->selected, 0);
    EXPECT_TRUE(RKCompareClipLists(copies, second));
    RKDisposeClipList(&copies);
    // The start clip belongs to the other list, so it cannot be found in three and the call is
    // refused.
    EXPECT_EQ(failureOf([&] { RKCopyClipRangeInto(three, &copies, four, third); }).failureMode,
              kRKBadArgumentFailure);

    RKCopyClipListInto(three, &copies);
    EXPECT_TRUE(RKCompareClipLists(three, copies));
    // Moving keeps the order and empties the source.
    RKMoveListItemsAfter(reinterpret_cast<_RKListBaseItem**>(&copies), reinterpret_cast<_RKListBaseItem**>(&four),
                         four);
    EXPECT_EQ(copies, nullptr);
    // Four clips plus the three moved in make seven. Those three now belong to this list, and
    // disposing it is what frees them.
    EXPECT_EQ(RKCountClips(four, false), 7);
    four->replacedClips = nullptr;
    // This clip hangs below the first one rather than in the list. The count goes from 7 to 8 only
    // when nested clips are asked for.
    appendClip(&four->filteredClips, 3);
    EXPECT_EQ(RKCountClips(four, true), 8);
    RKDisposeClipList(&three);
    RKDisposeClipList(&four);
}

TEST_F(coreClipCopies, AttributesCarryLengthsOnlyBetweenBlackClipsAndStills)
{
    _RKClip* black = RKCreateClip(1, true);
    black->kind = kRKBlackClip;
    black->outPoint = 120;
    black->volume = 100;
    _RKClip* still = RKCreateClip(1, true);
    still->kind = kRKStillClip;
    still->outPoint = 30;
    RKCopyClipAttributes(black, still);
    EXPECT_EQ(still->outPoint, 120);
    EXPECT_EQ(still->volume, 100);

    // A full colour clip has the black kind too, but its flag keeps its length from being carried
    // over. The still stays at 120 and does not take the 50.
    _RKClip* colour = RKCreateClip(1, true);
    colour->kind = kRKBlackClip;
    colour->clipFlags = kRKClipIsFullColorClip;
    colour->outPoint = 50;
    RKCopyClipAttributes(colour, still);
    EXPECT_EQ(still->outPoint, 120);
    DisposeClip(black);
    DisposeClip(still);
    DisposeClip(colour);
}

TEST_F(coreClipCopies, KindNamesComeFromTheStringLists)
{
    _RKClip* clip = RKCreateClip(1, true);
    unsigned char name[256];
    ASSERT_TRUE(RKGetClipKindName(clip, name));
    // The name is a Pascal string: byte 0 holds the length and the text starts at byte 1.
    const std::string plain(reinterpret_cast<char*>(name + 1), name[0]);
    effects.filteredClips.push_back(clip);
    ASSERT_TRUE(RKGetClipKindName(clip, name));
    const std::string filtered(reinterpret_cast<char*>(name + 1), name[0]);
    EXPECT_FALSE(plain.empty());
    EXPECT_NE(plain, filtered);
    DisposeClip(clip);
}

} // namespace

namespace {

// Effect records are the effects engine's: here the address of a flag byte
// stands for a record, the byte telling what it holds.
enum : uint8_t { kHasPlugin = 1, kHasTitle = 2, kOverBlack = 4 };

class NeighbourEffects : public coretest::TestEffects {
public:
    bool needsClipAfter = true;
    bool needsClipBefore = true;
    _PluginRec* RKGetEffectPlugin(RKEffectRecord* effect) override
    {
        return (*flags(effect) & kHasPlugin) ? reinterpret_cast<_PluginRec*>(effect) : nullptr;
    }
    _RKPluginTitleInfo* RKGetEffectTitleSettings(RKEffectRecord* effect) override
    {
        return (*flags(effect) & kHasTitle) ? reinterpret_cast<_RKPluginTitleInfo*>(effect) : nullptr;
    }
    bool RKTitleSettingsAreOverBlack(const _RKPluginTitleInfo* settings) override
    {
        return *reinterpret_cast<const uint8_t*>(settings) & kOverBlack;
    }
    // The clip passed in is ignored; the answer is whatever the test last put in the public
    // switch.
    bool RKTransitionNeedsClipAfter(_RKClip*) override { return needsClipAfter; }
    bool RKTransitionNeedsClipBefore(_RKClip*) override { return needsClipBefore; }

private:
    static const uint8_t* flags(RKEffectRecord* effect) { return reinterpret_cast<const uint8_t*>(effect); }
};

TEST_F(coreClipCopies, NeighbourTestsReadTransitionsAndTitles)
{
    NeighbourEffects neighbours;
    RKInstallEffectsServices(&neighbours);
    uint8_t transitionFlags = kHasPlugin;
    uint8_t titleFlags = kHasTitle | kOverBlack;
    _RKClip* list = nullptr;
    _RKClip* before = appendClip(&list, 10);
    _RKClip* clip = appendClip(&list, 10);
    _RKClip* after = appendClip(&list, 10);
    before->kind = kRKTransitionClip;
    before->effect = reinterpret_cast<RKEffectRecord*>(&transitionFlags);
    after->kind = kRKTitleClip;
    after->effect = reinterpret_cast<RKEffectRecord*>(&titleFlags);

    // The odd starting value shows that the call really writes the sides. Only the transition
    // before the clip counts here, as the item after it is a title.
    uint32_t sides = 99;
    EXPECT_TRUE(RKGetClipTransitionSides(clip, &sides));
    EXPECT_EQ(sides, kRKTransitionBeforeUsesClip);
    neighbours.needsClipAfter = false;
    EXPECT_FALSE(RKGetClipTransitionSides(clip, nullptr));
    // The transition no longer needs this clip, yet it still makes the neighbour dependent. The
    // title over black cannot be the cause, as the check after before becomes a file clip shows.
    EXPECT_TRUE(RKHasDependentNeighbour(clip));
    EXPECT_TRUE(RKIsTitleOverBlack(after));
    EXPECT_FALSE(RKClipIsInterlaced(after));
    EXPECT_FALSE(RKClipHasOwnFrames(after));
    EXPECT_TRUE(RKClipHasOwnFrames(clip));
    // A title laid over video depends on its neighbour; one over black does not.
    before->kind = kRKFileClip;
    EXPECT_FALSE(RKHasDependentNeighbour(clip));
    // The clip's effect points at this very byte, so changing it here turns the title into one
    // over video without touching the clip.
    titleFlags = kHasTitle;
    EXPECT_TRUE(RKHasDependentNeighbour(clip));
    clip->clipFlags |= kRKClipNonInterlaced;
    EXPECT_FALSE(RKClipIsInterlaced(clip));

    // The records are not the clips' own: they leave before the list is freed.
    before->effect = nullptr;
    after->effect = nullptr;
    RKDisposeClipList(&list);
    // The double is a local of this test, so the fixture's services must be back in place before
    // it goes out of scope.
    RKInstallEffectsServices(&effects);
}

} // namespace
