// The application's launch and termination, as the delegate and observers see them.
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/runloop/LMPerform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes into the same vector as the test's observers, so one comparison checks the order across
// delegate calls and notifications. The vector must outlive the delegate, which holds a reference
// to it.
class RecordingDelegate final : public LMApplicationDelegate {
public:
    explicit RecordingDelegate(std::vector<std::string>& events) : mEvents(events) {}
    void applicationDidFinishLaunching() override {
        mEvents.push_back("delegate launched");
        // Quit on a later pass, as a user would.
        LMPerformAfterDelay([] { LMApplicationTerminate(3); }, 0);
    }
    void applicationWillTerminate() override { mEvents.push_back("delegate terminating"); }

private:
    std::vector<std::string>& mEvents;
};

TEST(LMApplication, LaunchesRunsAndTerminates) {
    std::vector<std::string> events;
    RecordingDelegate delegate(events);
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    // The vector's address serves as the observer's identity for both registrations, so one
    // removeObserver call takes both out.
    center.addObserver(&events, [&](LMNotification* n) { events.push_back(n->name()); }, LMApplicationDidFinishLaunchingNotification);
    center.addObserver(&events, [&](LMNotification* n) { events.push_back(n->name()); }, LMApplicationWillTerminateNotification);
    int argc = 1;
    char name[] = "torvel_loom_tests";
    char* argv[] = {name, nullptr};
    // Blocks until the delegate's delayed call terminates the application; the 3 given there comes
    // back as the result.
    EXPECT_EQ(LMApplicationMain(argc, argv, &delegate), 3);
    // The observers refer to this frame's vector, so they must be gone before the test returns.
    center.removeObserver(&events);
    EXPECT_EQ(events, (std::vector<std::string>{"delegate launched", "LMApplicationDidFinishLaunchingNotification",
                                                "delegate terminating", "LMApplicationWillTerminateNotification"}));
    EXPECT_TRUE(LMApplication::isMainThread());
}

} // namespace
