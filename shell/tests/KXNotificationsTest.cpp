/*
 * Checks which notifications KXNotifications posts, in what order and with what content, by
 * recording everything that reaches the default centre. While the neighbour double reports a
 * running capture, adding a clip to a list starts a timer that goes on posting item changes for
 * that clip; when the capture ends, one last post follows and tracking stops. The tests drive the
 * timer by running the current run loop for fractions of a second and then count the posts. The
 * tracked clip is state of the whole process, so the fixture ends any tracking after each test.
 */
#include "shell/KXNotifications.h"
#include "shell/tests/ShellTestSupport.h"

#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/foundation/LMValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One notification taken apart. The record pointer is only compared with addresses, not followed,
// so it may point at a plain int standing in for a clip.
struct Posted {
    std::string name;
    LMRef<LMObject> object; // kept: the centre may release it after posting
    std::string key;        // the user-information key, empty for none
    const void* record;     // the pointer under it
};

// Three list heads of a current project, a record outside them, and every
// notification posted on the default centre.
class KXNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A list is known by the address of its head pointer, not by its contents: all heads here
        // are null. mTrashList is left out and so plays a list that has no key.
        neighbours.heads = {&mClipList, &mShelfList, &mMusicTrack};
        // The fixture's address identifies the observer when TearDown removes it. The block holds
        // the same pointer, so the registration must not outlast the fixture.
        LMNotificationCenter::defaultCenter().addObserver(
            this,
            [this](LMNotification* n) {
                Posted p{n->name(), n->object(), {}, nullptr};
                if (LMDictionary* info = n->userInfo()) {
                    // A notification without user information, or with neither key, keeps the
                    // empty key and null pointer set above.
                    for (const char* key : {"RKListAddedItemKey", "RKListChangedItemKey"})
                        if (auto* value = info->objectForKeyOfClass<LMValue>(key)) {
                            p.key = key;
                            p.record = value->pointerValue();
                        }
                }
                posted.push_back(p);
            },
            "");
    }
    void TearDown() override
    {
        // Ends tracking before the observer and the clip go away; a timer left running would post
        // this test's clip address into the next test.
        KXNotifications::finalUpdateCapturedClip();
        LMNotificationCenter::defaultCenter().removeObserver(this);
    }
    void runFor(double seconds)
    {
        // Timers fire only while their run loop runs, so waiting here means running the loop
        // rather than sleeping.
        LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(seconds).get());
    }
    size_t countNamed(std::string_view name, size_t from = 0) const
    {
        size_t n = 0;
        // Each comparison adds 0 or 1; a start index past the earlier posts restricts the count to
        // what came after a given moment.
        for (size_t i = from; i < posted.size(); ++i)
            n += posted[i].name == name;
        return n;
    }

    ShellTest::NeighbourDouble neighbours;
    std::vector<Posted> posted;
    void* mClipList = nullptr;
    void* mShelfList = nullptr;
    void* mMusicTrack = nullptr;
    void* mTrashList = nullptr;
    int mClip = 0;
};

TEST_F(KXNotificationsTest, ListKeysAndPlainPosts)
{
    EXPECT_EQ(KXNotifications::listKeyForList(&mClipList), KXNotifications::RKClipListKey());
    EXPECT_EQ(KXNotifications::listKeyForList(&mShelfList), KXNotifications::RKShelfListKey());
    EXPECT_EQ(KXNotifications::listKeyForList(&mMusicTrack), KXNotifications::RKMusicTrackKey());
    EXPECT_EQ(KXNotifications::listKeyForList(&mTrashList), nullptr);
    EXPECT_EQ(KXNotifications::listKeyForList(nullptr), nullptr);

    // A list without a key posts nothing but the selection change.
    KXNotifications::notifyListChanged(&mTrashList);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, "RKSelectionChangedNotification");

    posted.clear();
    KXNotifications::notifyListChanged(&mShelfList);
    // The list change comes first and the selection change second.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].name, "RKListChangedNotification");
    EXPECT_EQ(posted[0].object.get(), KXNotifications::RKShelfListKey());
    EXPECT_EQ(posted[0].key, "");
    EXPECT_EQ(posted[1].name, "RKSelectionChangedNotification");

    posted.clear();
    // A null item or a list without a key posts nothing here, not even the selection change that
    // notifyListChanged sends for the same list.
    KXNotifications::notifyListChangedItemChanged(&mClipList, nullptr);
    KXNotifications::notifyListChangedItemChanged(&mTrashList, &mClip);
    EXPECT_TRUE(posted.empty());
    // These two calls take only the clip; each names its list itself, as the posted objects show.
    KXNotifications::notifyRKClipChangedInTimeline(&mClip);
    KXNotifications::notifyRKClipChangedInShelf(&mClip);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].object.get(), KXNotifications::RKClipListKey());
    EXPECT_EQ(posted[0].key, "RKListChangedItemKey");
    EXPECT_EQ(posted[0].record, &mClip);
    EXPECT_EQ(posted[1].object.get(), KXNotifications::RKShelfListKey());

    posted.clear();
    LMRef<LMString> sender = LMString::string("sender");
    KXNotifications::notifyFrameSelectionChanged(sender.get());
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, "KXFrameSelectionChangedNotification");
    EXPECT_EQ(posted[0].object.get(), sender.get());
}

TEST_F(KXNotificationsTest, AddingWhileNotCapturingStartsNoTimer)
{
    KXNotifications::notifyListChanged(&mClipList, &mClip);
    // With an item given, the call posts the list change alone; the selection change belongs to
    // the form without an item.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].key, "RKListAddedItemKey");
    EXPECT_EQ(posted[0].record, &mClip);
    EXPECT_FALSE(KXNotifications::isTrackingCapturedClip());
    // Running the loop would give a wrongly started timer its chance to post.
    runFor(0.15);
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(KXNotificationsTest, CaptureSequenceEndsWithExactlyOneFinalNotification)
{
    neighbours.capturing = true;
    KXNotifications::notifyListChanged(&mClipList, &mClip);
    // While capturing, the clip is announced first and the list change follows.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].name, "KXCapturedClip");
    // The announcement's object is a number holding the clip's address, so it has to be turned
    // back into an integer of pointer size for the comparison.
    auto* address = LMCast<LMNumber>(posted[0].object.get());
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(static_cast<uintptr_t>(address->integerValue()), reinterpret_cast<uintptr_t>(&mClip));
    EXPECT_EQ(posted[1].name, "RKListChangedNotification");
    EXPECT_EQ(posted[1].key, "RKListAddedItemKey");
    EXPECT_TRUE(KXNotifications::isTrackingCapturedClip());

    runFor(0.45);
    // The first two posts came from the call itself; the rest are ticks. Only a lower bound is
    // checked, because the exact number depends on timing.
    size_t ticks = posted.size() - 2;
    EXPECT_GE(ticks, 2u);
    for (size_t i = 2; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].object.get(), KXNotifications::RKClipListKey());
        EXPECT_EQ(posted[i].key, "RKListChangedItemKey");
        EXPECT_EQ(posted[i].record, &mClip);
    }

    // Nobody tells the timer that capturing ended; it finds out at a later tick, posts once more
    // and stops. The same 0.45 seconds gave at least two ticks before, so a count of exactly 1
    // shows that it stopped.
    neighbours.capturing = false;
    size_t atEnd = posted.size();
    runFor(0.45);
    EXPECT_EQ(countNamed("RKListChangedNotification", atEnd), 1u);
    EXPECT_FALSE(KXNotifications::isTrackingCapturedClip());
}

TEST_F(KXNotificationsTest, CapturedClipKeepsFlowingInAModalPanel)
{
    neighbours.capturing = true;
    KXNotifications::notifyListChanged(&mClipList, &mClip);
    size_t before = posted.size();
    // A run loop serves only the timers added for the mode it runs in, so a timer added for the
    // default mode alone would stand still here.
    LMRunLoop::currentRunLoop().runMode(LMModalPanelRunLoopMode, LMDate::dateWithTimeIntervalSinceNow(0.35).get());
    EXPECT_GE(countNamed("RKListChangedNotification", before), 2u);
}

TEST_F(KXNotificationsTest, RemovingTheTrackedClipStopsAtOnce)
{
    neighbours.capturing = true;
    int otherClip = 0;
    KXNotifications::notifyListChanged(&mMusicTrack, &mClip);
    // Removing some other clip must leave the tracking alone.
    KXNotifications::removeCapturedClipIfNecessary(&otherClip);
    EXPECT_TRUE(KXNotifications::isTrackingCapturedClip());
    size_t before = posted.size();
    KXNotifications::removeCapturedClipIfNecessary(&mClip);
    EXPECT_FALSE(KXNotifications::isTrackingCapturedClip());
    runFor(0.25);
    // Removal stops without a last post, unlike finalUpdateCapturedClip.
    EXPECT_EQ(posted.size(), before);
}

TEST_F(KXNotificationsTest, FinalUpdateWhileCapturingPostsOnceMore)
{
    neighbours.capturing = true;
    KXNotifications::notifyListChanged(&mShelfList, &mClip);
    // A second clip replaces the first; the running timer is kept.
    int secondClip = 0;
    KXNotifications::notifyListChanged(&mClipList, &secondClip);
    size_t before = posted.size();
    KXNotifications::finalUpdateCapturedClip();
    // No loop has run since the count was taken, so this post comes from the call itself, and it
    // names both the list and the clip of the second addition.
    ASSERT_EQ(posted.size(), before + 1);
    EXPECT_EQ(posted.back().object.get(), KXNotifications::RKClipListKey());
    EXPECT_EQ(posted.back().record, &secondClip);
    EXPECT_FALSE(KXNotifications::isTrackingCapturedClip());
    runFor(0.25);
    EXPECT_EQ(posted.size(), before + 1);
    // Without a timer nothing happens.
    KXNotifications::finalUpdateCapturedClip();
    EXPECT_EQ(posted.size(), before + 1);
}

} // namespace
