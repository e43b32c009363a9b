#pragma once
// What a posted notification carries: its name, the object it is about
// (nil for none) and a user-information dictionary (nil for none).

#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMObject.h"

#include <string>
#include <string_view>

class LMNotification : public LMObject {
public:
    LMNotification(std::string_view name, LMRef<LMObject> object, LMRef<LMDictionary> userInfo)
        : mName(name), mObject(std::move(object)), mUserInfo(std::move(userInfo)) {}

    const std::string& name() const noexcept { return mName; }
    LMObject* object() const noexcept { return mObject.get(); }
    LMDictionary* userInfo() const noexcept { return mUserInfo.get(); }

    std::string description() const override;

private:
    std::string mName;
    LMRef<LMObject> mObject;
    LMRef<LMDictionary> mUserInfo;
};
