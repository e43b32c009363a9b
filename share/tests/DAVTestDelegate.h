/*
 * Both delegate callbacks append to one list under a mutex and then signal a condition variable,
 * on which a test thread can wait for the outcome of a request. Progress entries share the list
 * but do not count as completions. Nothing is ever removed, so the counts a test waits for are
 * totals over the delegate's whole life.
 */
#pragma once
// Records what a WebDAV client tells its delegate, and waits for completions;
// credential sources that find nothing.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "share/webdav/DAVAccess.h"

namespace torvel::share {

// Credential sources that never reach the machine's preferences or keyring.
class DAVNoCredentialSources : public DAVCredentialSources {
public:
    std::string memberNameFromPreferences() override { return {}; }
    net::KeychainStatus passwordFromKeychain(const std::string&, std::string&) override {
        return net::KeychainStatus::NotFound;
    }
};

class DAVTestDelegate : public DAVAccessDelegate {
public:
    void DAVAccessDidComplete(DAVAccess&, const DAVNotification& n) override { add(n); }
    void DAVAccessDidProgress(DAVAccess&, const DAVNotification& n) override { add(n); }

    // Waits until `count` completions have arrived; false after the time-out.
    bool waitForCompletions(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> hold(mLock);
        // The condition is tested before sleeping and again after each wake-up, with the lock
        // held, so completions that came before the call count too and progress signals do not end
        // the wait early.
        return mChanged.wait_for(hold, timeout, [&] { return completionsLocked() >= count; });
    }
    std::vector<DAVNotification> notifications() {
        std::lock_guard<std::mutex> hold(mLock);
        return mNotifications;
    }
    // Returns a copy in order of arrival, so the caller can read it without the lock while further
    // notifications come in.
    std::vector<DAVNotification> completions() {
        std::lock_guard<std::mutex> hold(mLock);
        std::vector<DAVNotification> out;
        for (const auto& n : mNotifications)
            if (n.notificationType == DAVNotificationType::Completion) out.push_back(n);
        return out;
    }
    std::size_t completionCount() {
        std::lock_guard<std::mutex> hold(mLock);
        return completionsLocked();
    }

private:
    void add(const DAVNotification& n) {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mNotifications.push_back(n);
        }
        // Signalled after the inner block has released the lock, so a woken waiter can take it at
        // once.
        mChanged.notify_all();
    }
    // The caller must already hold mLock; locking it again here would be an error, as std::mutex
    // is not recursive.
    std::size_t completionsLocked() const {
        std::size_t c = 0;
        for (const auto& n : mNotifications) c += n.notificationType == DAVNotificationType::Completion;
        return c;
    }
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<DAVNotification> mNotifications;
};

}  // namespace torvel::share
