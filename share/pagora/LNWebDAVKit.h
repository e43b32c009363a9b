#pragma once
// The online service's kit over the WebDAV client: the member account is the
// member name and password the client holds (the preferences and keychain
// behind them), the storage session is the member's collection under the
// storage service's address. Transactions run on a thread of their own and
// end with the client's time-outs.
#include <functional>

#include "share/pagora/LNKit.h"
#include "share/webdav/DAVAccess.h"

namespace torvel::share {

class LNWebDAVKit : public LNKit {
public:
    // openURL shows the service's sign-up and upgrade pages in the browser;
    // their addresses are the settings "LumenetSignUpURL" and
    // "LumenetUpgradeURL" (https defaults).
    LNWebDAVKit(DAVAccess& client, std::function<bool(const std::string&)> openURL);

    std::shared_ptr<LNMemberAccount> accountFromPreferencesWithApplicationID(const std::string& appID) override;
    void signUpNewMember() override;
    std::shared_ptr<LNVaultboxSession> vaultboxSessionWithAccount(const std::shared_ptr<LNMemberAccount>& account) override;

    // The member's collection: the storage address, then the member name
    // as one path segment, ending in "/".
    static std::string memberCollectionURL(DAVAccess& client, const std::string& memberName);

private:
    DAVAccess& mClient;
    std::function<bool(const std::string&)> mOpenURL;
};

}  // namespace torvel::share
