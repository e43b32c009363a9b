#pragma once
// Where the WebDAV client finds a member name and password it was not given:
// the member name under "LumenetMember" in the global preferences, the
// password in the keychain under the service "Lumenet" for that member.
#include <string>

#include "platform/net/Keychain.h"

namespace torvel::share {

class DAVCredentialSources {
public:
    virtual ~DAVCredentialSources() = default;
    // Empty when the preference is not set.
    virtual std::string memberNameFromPreferences();
    virtual net::KeychainStatus passwordFromKeychain(const std::string& memberName, std::string& password);
};

}  // namespace torvel::share
