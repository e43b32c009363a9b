/*
 * Looks up and stores user preferences through in-memory copies of property-list files, one copy
 * per domain. A lookup walks the search list and loads a domain's file when it is first needed; a
 * setter changes the copy, notes the key as changed and then calls the change handler. Nothing
 * reaches the disk until synchronize, which reads each changed file again under a lock file,
 * applies the noted changes and writes the result. One mutex guards the copies, the suites, the
 * registered values and the handler, and the methods ending in "Locked" expect their caller to
 * hold it.
 */
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/flint/FLNumberLocale.h"

#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <sys/file.h>
#include <strings.h>
#include <system_error>
#include <unistd.h>

struct LMUserDefaults::Domain {
    LMPropertyList::Dictionary values;
    // The keys this process changed since the domain was last written: a
    // value, or none for a removal. Only these are applied to the file as
    // another program may have left it.
    std::map<std::string, std::optional<LMPropertyList>, std::less<>> changes;
    // The whole domain was replaced (setPersistentDomain).
    bool replaced = false;
    // While false, the next domainLocked call fills values from the file; synchronize resets it
    // for domains without changes.
    bool loaded = false;
    bool dirty() const { return replaced || !changes.empty(); }
};

namespace {

// Picks the first usable of an absolute XDG_CONFIG_HOME, a non-empty HOME and the password
// database's home folder; the last two get "/.config" added. With HOME=/home/u and
// XDG_CONFIG_HOME=conf the result is /home/u/.config.
std::filesystem::path userConfigRoot() {
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (passwd* entry = getpwuid(getuid()))
            home = entry->pw_dir;
    }
    if (!home || !*home)
        LMException::raise(LMGenericException, "no home folder for the user's defaults");
    return std::filesystem::path(home) / ".config";
}

// A domain name becomes part of a file name in pathForDomain, so a "/" would lead into another
// folder and a NUL would cut the path short when it is passed as a C string.
void requireDomainName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        LMException::raise(LMInvalidArgumentException, "\"%s\" is not a defaults domain name", std::string(name));
}

// Skips leading spaces and tabs only and keeps whatever follows the number, since the parsers that
// take the result stop at the first character they can't use: "  42px" gives "42px", which strtoll
// reads as 42. Blank text gives an empty view, read as 0.
std::string_view leadingNumberText(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    return text.substr(start);
}

// The sidecar lock of a domain file ("<file>.lock"), held while the file
// is read again, merged and replaced, so that two programs writing one
// domain take turns.
class DomainFileLock {
public:
    // Waits without limit for the lock. The file's folder must already exist, because open creates
    // the lock file but no folders. Locking a separate file keeps the lock valid when moveAside
    // unlinks the domain file itself.
    explicit DomainFileLock(const std::filesystem::path& file) {
        std::filesystem::path lockPath = file;
        lockPath += ".lock";
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would
        // hold the lock for as long as that program kept it open.
        mFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (mFd < 0)
            LMException::raise(LMGenericException, "can't open %s: %s", lockPath.string(), std::strerror(errno));
        while (::flock(mFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // The destructor doesn't run when a constructor throws, so the descriptor is
                // closed here; errno is saved first because close may change it.
                const int saved = errno;
                ::close(mFd);
                LMException::raise(LMGenericException, "can't lock %s: %s", lockPath.string(), std::strerror(saved));
            }
        }
    }
    // Closing the descriptor gives up the lock. The lock file stays on disk for the next writer.
    ~DomainFileLock() { ::close(mFd); }
    DomainFileLock(const DomainFileLock&) = delete;
    DomainFileLock& operator=(const DomainFileLock&) = delete;

private:
    int mFd = -1;
};

// Moves an unreadable file aside under a name no earlier copy has
// (".unreadable", then ".unreadable-2", ...); the path it went to, or
// empty when it could not be moved.
std::filesystem::path moveAside(const std::filesystem::path& path) {
    // For "editor.plist" the names tried are "editor.plist.unreadable", then
    // "editor.plist.unreadable-2", up to "-100". If they are all taken the file stays where it is.
    for (int n = 1; n <= 100; ++n) {
        std::filesystem::path aside = path;
        aside += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
        // link() refuses an existing name, so no earlier copy is replaced.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            ::unlink(path.c_str());
            return aside;
        }
        // Only a name already in use is worth another try; any other failure would meet the next
        // name too.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Reads a domain's file into values (empty when there is none). A file
// that cannot be read is moved aside when the domain is the program's own,
// so that it starts afresh and loses nothing; a shared domain's file
// belongs to other programs too and stays where it is. False when the file
// is still there unread: it must not be written over.
bool readDomainFile(const std::filesystem::path& path, bool owned, LMPropertyList::Dictionary* values) {
    values->clear();
    std::error_code error;
    // A file that doesn't exist leaves error clear, so the answer is true with empty values. If
    // the check itself fails the answer is false, since a file may be there that can't be seen.
    if (!std::filesystem::exists(path, error))
        return !error;
    try {
        LMPropertyList list = LMPropertyList::readFile(path);
        if (list.type() != LMPropertyList::Type::Dictionary)
            LMException::raise(LMPropertyListException, "the top level is not a dictionary");
        *values = std::move(list.asDictionary());
        return true;
    } catch (const LMException& e) {
        const std::filesystem::path aside = owned ? moveAside(path) : std::filesystem::path();
        std::fprintf(stderr, "Torvel: defaults file %s cannot be read (%s); %s\n", path.c_str(), e.what(),
                     aside.empty() ? "it is kept as it is and not written over"
                                   : ("it is kept as " + aside.string()).c_str());
        // Once the file is moved aside its place is free, so the caller may go on with empty
        // values and write a new file.
        return !aside.empty();
    }
}

} // namespace

// Built on the first call and shared from then on; a bundle without an identifier uses the domain
// "Torvel".
LMUserDefaults& LMUserDefaults::standardUserDefaults() {
    static LMUserDefaults defaults([] {
        std::string identifier = LMBundle::mainBundle()->bundleIdentifier();
        return identifier.empty() ? std::string("Torvel") : identifier;
    }());
    return defaults;
}

LMUserDefaults::LMUserDefaults(std::string applicationDomain)
    : mApplicationDomain(std::move(applicationDomain)), mConfigRoot(userConfigRoot()) {
    requireDomainName(mApplicationDomain);
}

LMUserDefaults::~LMUserDefaults() = default;

std::filesystem::path LMUserDefaults::pathForDomain(std::string_view domain) const {
    requireDomainName(domain);
    std::filesystem::path folder = mConfigRoot / (domain == mApplicationDomain ? "Torvel" : "preferences");
    return folder / (std::string(domain) + ".plist");
}

// Returns the named domain, creating its record and reading its file when needed. The caller must
// hold mLock. Records are held by pointer and are not removed from mDomains, so the reference
// outlasts later insertions, but synchronize may empty the values behind it.
LMUserDefaults::Domain& LMUserDefaults::domainLocked(std::string_view name) {
    auto it = mDomains.find(name);
    if (it == mDomains.end())
        it = mDomains.emplace(std::string(name), std::make_unique<Domain>()).first;
    Domain& domain = *it->second;
    if (domain.loaded)
        return domain;
    domain.loaded = true;
    LMPropertyList::Dictionary values;
    readDomainFile(pathForDomain(name), name == mApplicationDomain, &values);
    // Changes not yet written stay visible over what the file holds.
    for (auto& [key, change] : domain.changes) {
        if (change)
            values.insert_or_assign(key, *change);
        else
            values.erase(key);
    }
    if (!domain.replaced)
        domain.values = std::move(values);
    return domain;
}

// Merges into what was registered before: registering {a: 1, b: 2} and then {b: 3} leaves a as 1
// and b as 3. The conversion comes before the lock and the merge, so a dictionary that can't be
// converted changes nothing.
void LMUserDefaults::registerDefaults(const LMDictionary* defaults) {
    if (!defaults)
        return;
    LMPropertyList values = LMPropertyList::fromObject(defaults);
    std::lock_guard guard(mLock);
    for (auto& [key, value] : values.asDictionary())
        mRegistered.insert_or_assign(key, std::move(value));
}

// Suites are searched in the order they were added; adding one again keeps its first place.
void LMUserDefaults::addSuiteNamed(std::string_view suite) {
    requireDomainName(suite);
    std::lock_guard guard(mLock);
    if (std::find(mSuites.begin(), mSuites.end(), suite) == mSuites.end())
        mSuites.emplace_back(suite);
}

// Takes the suite out of the search only. Its record stays in mDomains, so changes not yet written
// are still saved by synchronize.
void LMUserDefaults::removeSuiteNamed(std::string_view suite) {
    std::lock_guard guard(mLock);
    std::erase(mSuites, std::string(suite));
}

// The first domain holding the key wins, whatever the type of its value: a number in the
// application's domain hides a text under the same key in a suite, and stringForKey then gives
// nil. The pointer leads into the stored values, so it may be used only while mLock is held.
const LMPropertyList* LMUserDefaults::findLocked(std::string_view key) {
    std::vector<std::string> order;
    order.push_back(mApplicationDomain);
    order.insert(order.end(), mSuites.begin(), mSuites.end());
    order.emplace_back(LMGlobalDomain);
    for (const auto& name : order) {
        const Domain& domain = domainLocked(name);
        if (auto it = domain.values.find(key); it != domain.values.end())
            return &it->second;
    }
    auto it = mRegistered.find(key);
    return it == mRegistered.end() ? nullptr : &it->second;
}

// Converts the value while the lock is still held, because another thread could change or drop the
// stored one right after.
LMRef<LMObject> LMUserDefaults::objectForKey(std::string_view key) {
    std::lock_guard guard(mLock);
    const LMPropertyList* value = findLocked(key);
    return value ? value->toObject() : nullptr;
}

LMRef<LMString> LMUserDefaults::stringForKey(std::string_view key) {
    LMRef<LMObject> value = objectForKey(key);
    return LMRef<LMString>(LMCast<LMString>(value));
}

LMRef<LMArray> LMUserDefaults::arrayForKey(std::string_view key) {
    LMRef<LMObject> value = objectForKey(key);
    return LMRef<LMArray>(LMCast<LMArray>(value));
}

LMRef<LMDictionary> LMUserDefaults::dictionaryForKey(std::string_view key) {
    LMRef<LMObject> value = objectForKey(key);
    return LMRef<LMDictionary>(LMCast<LMDictionary>(value));
}

// Text is read as a decimal integer up to the first character that doesn't fit: "12.9" gives 12
// and "abc" gives 0. Text beyond the 64-bit range gives the nearest limit, as strtoll does.
int64_t LMUserDefaults::integerForKey(std::string_view key) {
    LMRef<LMObject> value = objectForKey(key);
    if (auto* number = LMCast<LMNumber>(value))
        return number->integerValue();
    if (auto* text = LMCast<LMString>(value)) {
        std::string digits(leadingNumberText(text->utf8()));
        return std::strtoll(digits.c_str(), nullptr, 10);
    }
    return 0;
}

double LMUserDefaults::doubleForKey(std::string_view key) {
    LMRef<LMObject> value = objectForKey(key);
    if (auto* number = LMCast<LMNumber>(value))
        return number->doubleValue();
    if (auto* text = LMCast<LMString>(value)) {
        std::string digits(leadingNumberText(text->utf8()));
        double result = 0;
        // Stored texts are written with "." whatever the user's locale.
        FLCNumberScope cNumbers;
        // Text that doesn't start with a number fails to match and falls through to 0, while
        // "2.5pt" gives 2.5.
        if (std::sscanf(digits.c_str(), "%lf", &result) == 1)
            return result;
    }
    return 0;
}

// The words are compared without regard to case and must be the whole text: "yes" and "True" are
// true, "yes please" is false. Other text counts by its leading integer, so "2 items" is true and
// "0" is false.
bool LMUserDefaults::boolForKey(std::string_view key) {
    LMRef<LMObject> value = objectForKey(key);
    if (auto* number = LMCast<LMNumber>(value))
        return number->boolValue();
    if (auto* text = LMCast<LMString>(value)) {
        const std::string& t = text->utf8();
        return strcasecmp(t.c_str(), "YES") == 0 || strcasecmp(t.c_str(), "true") == 0 ||
               std::strtoll(std::string(leadingNumberText(t)).c_str(), nullptr, 10) != 0;
    }
    return false;
}

void LMUserDefaults::setObject(const LMObject* value, std::string_view key) {
    setObjectInDomain(value, key, mApplicationDomain);
}

void LMUserDefaults::setInteger(int64_t value, std::string_view key) {
    setObject(LMNumber::numberWithInteger(value).get(), key);
}

void LMUserDefaults::setDouble(double value, std::string_view key) {
    setObject(LMNumber::numberWithDouble(value).get(), key);
}

void LMUserDefaults::setBool(bool value, std::string_view key) {
    setObject(LMNumber::numberWithBool(value).get(), key);
}

// Answers with this domain's own values, including changes not yet written; suites and registered
// defaults are not mixed in.
LMRef<LMDictionary> LMUserDefaults::persistentDomainForName(std::string_view domain) {
    requireDomainName(domain);
    std::lock_guard guard(mLock);
    return LMRef<LMDictionary>(LMCast<LMDictionary>(LMPropertyList(domainLocked(domain).values).toObject()));
}

// Replaces the domain in memory and marks it so that synchronize writes these values without
// merging the file's keys. Keys that other programs added to that file are therefore lost, unlike
// with setObjectInDomain.
void LMUserDefaults::setPersistentDomain(const LMDictionary* values, std::string_view domain) {
    requireDomainName(domain);
    LMPropertyList list = values ? LMPropertyList::fromObject(values) : LMPropertyList();
    {
        std::lock_guard guard(mLock);
        Domain& d = domainLocked(domain);
        d.values = std::move(list.asDictionary());
        d.replaced = true;
        // Earlier single-key changes are superseded by the new values.
        d.changes.clear();
    }
    tellChanged();
}

// Deletes no file: the domain is marked as replaced and synchronize writes it like any other
// change.
void LMUserDefaults::removePersistentDomainForName(std::string_view domain) {
    setPersistentDomain(nullptr, domain);
}

LMRef<LMObject> LMUserDefaults::objectForKeyInDomain(std::string_view key, std::string_view domain) {
    requireDomainName(domain);
    std::lock_guard guard(mLock);
    const Domain& d = domainLocked(domain);
    auto it = d.values.find(key);
    return it == d.values.end() ? nullptr : it->second.toObject();
}

void LMUserDefaults::setObjectInDomain(const LMObject* value, std::string_view key, std::string_view domain) {
    requireDomainName(domain);
    // Convert first: a value that cannot be stored changes nothing.
    std::optional<LMPropertyList> converted;
    if (value)
        converted = LMPropertyList::fromObject(value);
    {
        std::lock_guard guard(mLock);
        Domain& d = domainLocked(domain);
        if (converted) {
            d.values.insert_or_assign(std::string(key), *converted);
        } else if (auto it = d.values.find(key); it != d.values.end()) {
            d.values.erase(it);
        }
        // A removal is noted even when the key isn't in memory, since another program may have
        // added it to the file by the time synchronize merges. The value is moved only here, after
        // values took its copy.
        d.changes.insert_or_assign(std::string(key), std::move(converted));
    }
    tellChanged();
}

void LMUserDefaults::setChangeHandler(std::function<void()> handler) {
    std::lock_guard guard(mLock);
    mChangeHandler = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
}

// Copies the handler under the lock and calls it after release. The mutex is not recursive, so a
// handler that called synchronize or a getter would otherwise lock up; the shared copy also keeps
// the handler alive if another thread replaces it during the call.
void LMUserDefaults::tellChanged() {
    std::shared_ptr<const std::function<void()>> handler;
    {
        std::lock_guard guard(mLock);
        handler = mChangeHandler;
    }
    if (handler)
        (*handler)();
}

// Handles the domains one by one, and an LMException in one is reported without stopping the
// others. Each file lock ends with its pass through the loop, so two are not held at once. mLock
// is held throughout, so other threads' lookups wait while a file lock is awaited.
bool LMUserDefaults::synchronize() {
    std::lock_guard guard(mLock);
    bool ok = true;
    for (auto& [name, domain] : mDomains) {
        if (!domain->dirty()) {
            // Not changed here: read again on next use.
            domain->loaded = false;
            domain->values.clear();
            continue;
        }
        const std::filesystem::path path = pathForDomain(name);
        try {
            std::error_code error;
            // This must come before the lock, whose file is created in the same folder.
            std::filesystem::create_directories(path.parent_path(), error);
            if (error)
                LMException::raise(LMGenericException, "can't create %s: %s", path.parent_path().string(), error.message());
            // Under the lock, the file as other programs left it, with this
            // program's changes applied: their changes to other keys stay.
            DomainFileLock lock(path);
            LMPropertyList::Dictionary merged;
            if (!readDomainFile(path, name == mApplicationDomain, &merged))
                LMException::raise(LMGenericException, "its file %s cannot be read and is kept as it is", path.string());
            if (domain->replaced) {
                merged = domain->values;
            } else {
                // If the file now holds {a: 1, b: 2, c: 3} and this process set a to 5 and removed
                // b, the result is {a: 5, c: 3}; c survives even if it was added after this
                // process last read the file.
                for (const auto& [key, change] : domain->changes) {
                    if (change)
                        merged.insert_or_assign(key, *change);
                    else
                        merged.erase(key);
                }
            }
            LMPropertyList(merged).writeFile(path);
            // Reached only when the write didn't raise. After a failure the changes and the
            // replaced mark are still set, so the next call tries again.
            domain->values = std::move(merged);
            domain->changes.clear();
            domain->replaced = false;
            domain->loaded = true;
        } catch (const LMException& e) {
            std::fprintf(stderr, "Torvel: defaults domain %s not saved: %s\n", name.c_str(), e.what());
            ok = false;
        }
    }
    return ok;
}
