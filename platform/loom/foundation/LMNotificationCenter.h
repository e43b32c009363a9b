#pragma once
// Notification centre: observers register for a name (or every name) and
// optionally for one object; posting calls every matching observer at once,
// on the posting thread, in the order they registered. Observers are not
// retained: an observer removes itself before it goes away.

#include "platform/loom/foundation/LMNotification.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

class LMNotificationCenter {
public:
    using Action = std::function<void(LMNotification*)>;

    LMNotificationCenter();
    ~LMNotificationCenter();
    LMNotificationCenter(const LMNotificationCenter&) = delete;
    LMNotificationCenter& operator=(const LMNotificationCenter&) = delete;

    // The process-wide centre.
    static LMNotificationCenter& defaultCenter();

    // observer: identifies the registration for removeObserver (not retained,
    // never called through). name: empty for every name. object: only
    // notifications about this object (compared by identity); nil for any.
    void addObserver(const void* observer, Action action, std::string_view name, const LMObject* object = nullptr);
    // The same with a member function of the observer.
    template <class T>
    void addObserver(T* observer, void (T::*method)(LMNotification*), std::string_view name,
                     const LMObject* object = nullptr) {
        addObserver(static_cast<const void*>(observer), [observer, method](LMNotification* n) { (observer->*method)(n); },
                    name, object);
    }

    // Every registration of the observer.
    void removeObserver(const void* observer);
    // The observer's registrations that match the name (empty: any) and the
    // object (nil: any).
    void removeObserver(const void* observer, std::string_view name, const LMObject* object = nullptr);

    void postNotification(LMNotification* notification);
    void postNotificationName(std::string_view name, LMRef<LMObject> object = nullptr,
                              LMRef<LMDictionary> userInfo = nullptr);

private:
    struct Registration;
    std::mutex mLock;
    std::vector<std::shared_ptr<Registration>> mRegistrations;
};
