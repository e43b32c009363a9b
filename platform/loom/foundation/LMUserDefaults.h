#pragma once
// User defaults: values looked up through the application's domain, the
// suites added to it, the host's global domain and the registered defaults,
// in that order. Each persistent domain is an XML property list: the
// application's in $XDG_CONFIG_HOME/Torvel/, shared domains (a suite's, the
// global one) in $XDG_CONFIG_HOME/preferences/, named "<domain>.plist".

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The domain shared by every application of the user.
inline constexpr std::string_view LMGlobalDomain = "LMGlobalDomain";

class LMUserDefaults {
public:
    // The application's defaults; its domain is the main bundle's identifier.
    static LMUserDefaults& standardUserDefaults();

    // Defaults for the named application domain, stored under
    // $XDG_CONFIG_HOME (or ~/.config) as it is when this is made. Raises
    // LMInvalidArgumentException for a domain name that is not a plain
    // file name.
    explicit LMUserDefaults(std::string applicationDomain);
    ~LMUserDefaults();
    LMUserDefaults(const LMUserDefaults&) = delete;
    LMUserDefaults& operator=(const LMUserDefaults&) = delete;

    const std::string& applicationDomain() const noexcept { return mApplicationDomain; }

    // Values answered when no persistent domain has the key; never stored.
    // Raises LMPropertyListException for values that are not property lists.
    void registerDefaults(const LMDictionary* defaults);
    // Searches the suite's shared domain after the application's.
    void addSuiteNamed(std::string_view suite);
    void removeSuiteNamed(std::string_view suite);

    // Nil when no domain in the search list has the key.
    LMRef<LMObject> objectForKey(std::string_view key);
    // Nil unless the value is of that kind.
    LMRef<LMString> stringForKey(std::string_view key);
    LMRef<LMArray> arrayForKey(std::string_view key);
    LMRef<LMDictionary> dictionaryForKey(std::string_view key);
    // Numbers, and text that starts with a number; 0 otherwise.
    int64_t integerForKey(std::string_view key);
    double doubleForKey(std::string_view key);
    float floatForKey(std::string_view key) { return static_cast<float>(doubleForKey(key)); }
    // Non-zero numbers, and the texts "YES", "true" and numbers; false otherwise.
    bool boolForKey(std::string_view key);

    // Changes the application's domain; nil removes the key.
    void setObject(const LMObject* value, std::string_view key);
    void setInteger(int64_t value, std::string_view key);
    void setDouble(double value, std::string_view key);
    void setFloat(float value, std::string_view key) { setDouble(value, key); }
    void setBool(bool value, std::string_view key);
    void removeObjectForKey(std::string_view key) { setObject(nullptr, key); }

    // A persistent domain by name (the application's, a suite's, the
    // global one), read or written as a whole or one key at a time.
    LMRef<LMDictionary> persistentDomainForName(std::string_view domain);
    void setPersistentDomain(const LMDictionary* values, std::string_view domain);
    void removePersistentDomainForName(std::string_view domain);
    LMRef<LMObject> objectForKeyInDomain(std::string_view key, std::string_view domain);
    void setObjectInDomain(const LMObject* value, std::string_view key, std::string_view domain);

    // Writes every changed domain and reads the others again, so changes
    // that another program made to a shared domain show. A changed domain is
    // written under its sidecar lock ("<file>.lock"): the file is read again
    // and only the keys this program set or removed are changed in it, so
    // two programs writing one domain both keep their changes. A file that
    // cannot be read is moved aside (".unreadable", never over an earlier
    // copy) when it is the application's own domain; a shared domain's file
    // stays as it is and is never written over. False when a domain could
    // not be written; the reason goes to standard error and the changes
    // stay in memory to be written on the next call.
    bool synchronize();

    // Told after each change to a persistent domain, on the changing thread
    // and outside the defaults' lock; the running application uses it to
    // write the changes soon after (one write for a burst of changes).
    // Null tells nobody.
    void setChangeHandler(std::function<void()> handler);

    // Where a persistent domain is stored.
    std::filesystem::path pathForDomain(std::string_view domain) const;

private:
    struct Domain;
    Domain& domainLocked(std::string_view name);
    const LMPropertyList* findLocked(std::string_view key);

    std::mutex mLock;
    std::string mApplicationDomain;
    std::filesystem::path mConfigRoot;
    std::vector<std::string> mSuites;
    LMPropertyList::Dictionary mRegistered;
    std::map<std::string, std::unique_ptr<Domain>, std::less<>> mDomains;
    std::shared_ptr<const std::function<void()>> mChangeHandler;

    void tellChanged();
};
