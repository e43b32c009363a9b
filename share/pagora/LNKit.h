#pragma once
// What the web-page destination relies on of the online service's kit: the
// member account set up in the preferences, its services, the storage
// session and the kit's transactions, which finish on their own.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torvel::share {

// Status codes of validateCredentials and validateAccess.
enum : int32_t {
    kLNSuccess = 1,
    kLNUnknownError = 100,  // passed by the destination when no storage session opens
    kLNBadCredentials = 101,
    kLNNotEnoughSpace = 102,
    kLNNetworkError = 103,
};

inline constexpr std::string_view kLNVaultboxService = "Vaultbox";
inline constexpr std::string_view kLNEmailService = "Email";

class LNTransaction {
public:
    virtual ~LNTransaction() = default;
    virtual bool isFinished() = 0;
    virtual bool isSuccessful() = 0;
    // For servicesAvailableForAccount: the service names.
    virtual std::vector<std::string> result() = 0;
};

class LNMemberAccount {
public:
    virtual ~LNMemberAccount() = default;
    virtual int32_t validateCredentials() = 0;
    virtual std::shared_ptr<LNTransaction> servicesAvailableForAccount() = 0;
    virtual void upgradeAccount() = 0;
};

class LNVaultboxSession {
public:
    virtual ~LNVaultboxSession() = default;
    virtual int32_t validateAccess() = 0;
    virtual bool resourceExistsAtPath(const std::string& path) = 0;
    virtual std::shared_ptr<LNTransaction> deleteResourceAtPath(const std::string& path) = 0;
};

class LNKit {
public:
    virtual ~LNKit() = default;
    // Null when no member account is set up.
    virtual std::shared_ptr<LNMemberAccount> accountFromPreferencesWithApplicationID(const std::string& appID) = 0;
    virtual void signUpNewMember() = 0;
    // Null when no session can be opened.
    virtual std::shared_ptr<LNVaultboxSession> vaultboxSessionWithAccount(const std::shared_ptr<LNMemberAccount>& account) = 0;
};

}  // namespace torvel::share
