/*
 * Prepares an exception's name, reason and user information, joining the first two into one
 * message.
 */
#include "platform/loom/foundation/LMException.h"

LMException::LMException(std::string_view name, LMRef<LMString> reason, LMRef<LMDictionary> userInfo)
    : mName(name), mReason(reason ? std::move(reason) : LMString::string()), mUserInfo(std::move(userInfo)) {
    // Needs mReason set, hence the empty string for nil above.
    mWhat = mName + ": " + mReason->utf8();
}

LMException::LMException(std::string_view name, std::string_view reason, LMRef<LMDictionary> userInfo)
    : LMException(name, LMString::string(reason), std::move(userInfo)) {}
