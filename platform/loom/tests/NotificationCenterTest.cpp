// The notification centre: order, filtering, removal, user information.
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LMNotificationCenter, DeliversInRegistrationOrderAndFiltersByObject) {
    // The centre is a local object, so registrations do not leak between tests. An observer is
    // identified by its address alone; the ints are never read.
    LMNotificationCenter center;
    auto listA = LMString::string("RKClipListKey");
    auto listB = LMString::string("RKClipListKey"); // equal text, another object
    std::vector<std::string> calls;
    int o1, o2, o3, o4;
    center.addObserver(&o1, [&](LMNotification*) { calls.push_back("any-object"); }, "RKListChangedNotification");
    // The filter compares object identity, not value: listB has the same text and still does not
    // reach this observer.
    center.addObserver(&o2, [&](LMNotification*) { calls.push_back("only-A"); }, "RKListChangedNotification", listA.get());
    // An empty name stands for every name.
    center.addObserver(&o3, [&](LMNotification* n) { calls.push_back("every-name:" + n->name()); }, "");
    center.addObserver(&o4, [&](LMNotification*) { calls.push_back("other-name"); }, "RKSelectionChangedNotification");

    center.postNotificationName("RKListChangedNotification", listA);
    EXPECT_EQ(calls, (std::vector<std::string>{"any-object", "only-A", "every-name:RKListChangedNotification"}));
    calls.clear();
    center.postNotificationName("RKListChangedNotification", listB);
    EXPECT_EQ(calls, (std::vector<std::string>{"any-object", "every-name:RKListChangedNotification"}));
}

TEST(LMNotificationCenter, CarriesUserInfoAndObject) {
    LMNotificationCenter center;
    int observer;
    // Keeps a reference to the notification, so that it can be examined after the post has
    // returned.
    LMRef<LMNotification> seen;
    center.addObserver(&observer, [&](LMNotification* n) { seen = n; }, "KXImportProgressNotification");
    auto key = LMString::string("list");
    center.postNotificationName("KXImportProgressNotification", key,
                                LMDictionary::dictionaryWithObjects({{"RKListAddedItemKey", LMNumber::numberWithInteger(7)}}));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->object(), key.get());
    EXPECT_EQ(seen->userInfo()->objectForKeyOfClass<LMNumber>("RKListAddedItemKey")->intValue(), 7);
}

TEST(LMNotificationCenter, RemovalStopsDeliveryEvenDuringAPost) {
    LMNotificationCenter center;
    struct Counter {
        int count = 0;
        // Registered below as a member function; the same address is then both the object it is
        // called on and the key for its removal.
        void note(LMNotification*) { ++count; }
    } first, second, third;
    // The first observer removes the second in the middle of the post.
    center.addObserver(&first, [&](LMNotification*) {
        ++first.count;
        // Takes effect within the running post: second was registered for "N" and is next in line,
        // yet its count stays 0.
        center.removeObserver(&second);
    }, "N");
    center.addObserver(&second, &Counter::note, "N");
    center.addObserver(&third, &Counter::note, "N");
    center.addObserver(&third, &Counter::note, "M");
    center.postNotificationName("N");
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(second.count, 0);
    EXPECT_EQ(third.count, 1);

    // Removal by name leaves the observer's other registrations alone: the next "N" passes third
    // by, and "M" raises its count from 1 to 2.
    center.removeObserver(&third, "N");
    center.postNotificationName("N");
    center.postNotificationName("M");
    EXPECT_EQ(third.count, 2);
    // Without a name, everything registered for the observer goes, here the remaining "M".
    center.removeObserver(&third);
    center.postNotificationName("M");
    EXPECT_EQ(third.count, 2);
}

TEST(LMNotificationCenter, ObserverAddedDuringAPostWaitsForTheNextOne) {
    LMNotificationCenter center;
    int a, b;
    int late = 0;
    center.addObserver(&a, [&](LMNotification*) {
        // Registers b while the post is running; late stays 0 until another post comes.
        center.addObserver(&b, [&](LMNotification*) { ++late; }, "N");
    }, "N");
    center.postNotificationName("N");
    EXPECT_EQ(late, 0);
    // Without this, the second post would run the first handler again and register b a second
    // time.
    center.removeObserver(&a);
    center.postNotificationName("N");
    EXPECT_EQ(late, 1);
    // A null handler is refused when it is registered, not when a post would call it.
    EXPECT_THROW(center.addObserver(&a, nullptr, "N"), LMException);
}

} // namespace
