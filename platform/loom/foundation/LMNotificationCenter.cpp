/*
 * Keeps a list of registrations and delivers each posted notification to the matching ones before
 * the post returns. Adding, removing and matching happen under mLock, while the actions run after
 * it is released, from a local list of shared pointers. Removal both drops a registration from the
 * list and clears its flag, which is how a post that has already built its local list learns of
 * it. The registered observer and object pointers serve only as identities here.
 */
#include "platform/loom/foundation/LMNotificationCenter.h"

#include "platform/loom/foundation/LMException.h"

#include <algorithm>
#include <atomic>

// Shared between the centre's list and the local list of a post, so the action outlives its own
// removal while it is still running.
struct LMNotificationCenter::Registration {
    const void* observer;
    Action action;
    std::string name;
    const LMObject* object;
    // Cleared on removal, so a post already under way skips the observer.
    std::atomic<bool> active{true};
};

std::string LMNotification::description() const {
    return "<LMNotification " + mName + " object " + (mObject ? mObject->description() : "(null)") + " userInfo " +
           (mUserInfo ? mUserInfo->description() : "(null)") + ">";
}

LMNotificationCenter::LMNotificationCenter() = default;
LMNotificationCenter::~LMNotificationCenter() = default;

LMNotificationCenter& LMNotificationCenter::defaultCenter() {
    static LMNotificationCenter center;
    return center;
}

void LMNotificationCenter::addObserver(const void* observer, Action action, std::string_view name,
                                       const LMObject* object) {
    if (!observer || !action)
        throw LMException(LMInvalidArgumentException, "a notification observer needs an observer and an action");
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    registration->action = std::move(action);
    registration->name = std::string(name);
    registration->object = object;
    // The registration is complete before the lock is taken, so the lock covers just the append,
    // whose position sets the delivery order.
    std::lock_guard guard(mLock);
    mRegistrations.push_back(std::move(registration));
}

void LMNotificationCenter::removeObserver(const void* observer) {
    std::lock_guard guard(mLock);
    std::erase_if(mRegistrations, [observer](const std::shared_ptr<Registration>& r) {
        if (r->observer != observer)
            return false;
        r->active = false;
        return true;
    });
}

void LMNotificationCenter::removeObserver(const void* observer, std::string_view name, const LMObject* object) {
    std::lock_guard guard(mLock);
    std::erase_if(mRegistrations, [&](const std::shared_ptr<Registration>& r) {
        // An empty name or a null object widens the match. Removing "A" with no object takes the
        // observer's "A" registrations for whatever object, but leaves one made for every name, as
        // its stored empty name differs from "A".
        if (r->observer != observer || (!name.empty() && r->name != name) || (object && r->object != object))
            return false;
        r->active = false;
        return true;
    });
}

void LMNotificationCenter::postNotification(LMNotification* notification) {
    if (!notification)
        throw LMException(LMInvalidArgumentException, "posting a nil notification");
    // Keep the notification alive through observers that drop their references.
    LMRef<LMNotification> keep(notification);
    // An observer added while the actions run is not in this list and first hears the next post.
    std::vector<std::shared_ptr<Registration>> matching;
    {
        std::lock_guard guard(mLock);
        for (const auto& r : mRegistrations)
            if ((r->name.empty() || r->name == notification->name()) && (!r->object || r->object == notification->object()))
                matching.push_back(r);
    }
    // Observers run unlocked: they may post, add and remove observers.
    for (const auto& r : matching)
        if (r->active)
            r->action(notification);
}

void LMNotificationCenter::postNotificationName(std::string_view name, LMRef<LMObject> object,
                                                LMRef<LMDictionary> userInfo) {
    auto notification = LMMake<LMNotification>(name, std::move(object), std::move(userInfo));
    postNotification(notification.get());
}
