/*
 * Keeps one bundle per folder in a registry and serves its information, resources, strings and
 * code. String lookups go from pathForResource, which picks the localized file, to tableLocked,
 * which parses it once and caches it in mTables. The registry lock guards the set of bundles,
 * while a bundle's own mLock guards its tables and code handle. Neither mutex is recursive, so a
 * method here calls others that take the same lock before it takes that lock itself.
 */
#include "platform/loom/foundation/LMBundle.h"

#include "platform/loom/foundation/LMException.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Holds the references that keep registered bundles alive, so the plain pointers handed out stay
// valid; no code here removes an entry.
struct BundleRegistry {
    std::mutex lock;
    std::map<std::string, LMRef<LMBundle>, std::less<>> byPath;
};

BundleRegistry& bundleRegistry() {
    static BundleRegistry registry;
    return registry;
}

// Accepts a single file name only: a slash or a dot folder could lead out of the resource folder,
// and an embedded NUL would cut the name short in a C file call.
bool isPlainResourceName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The user's languages, most wanted first, each also without its region.
std::vector<std::string> preferredLocalizations() {
    std::vector<std::string> names;
    // Strips the encoding and modifier, then adds the name with and without its region:
    // "de_AT.UTF-8" gives "de_AT" and "de". "C" and "POSIX" add nothing.
    auto addLocale = [&](std::string value) {
        value = value.substr(0, value.find_first_of(".@"));
        if (value.empty() || value == "C" || value == "POSIX")
            return;
        names.push_back(value);
        if (auto underscore = value.find('_'); underscore != std::string::npos)
            names.push_back(value.substr(0, underscore));
    };
    if (const char* language = std::getenv("LANGUAGE"); language && *language) {
        std::string list = language;
        for (size_t start = 0; start <= list.size();) {
            size_t end = list.find(':', start);
            addLocale(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    // Only the first of these that is set and not empty counts, so LC_ALL=C adds no language even
    // when LANG names one.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(variable); value && *value) {
            addLocale(value);
            break;
        }
    }
    names.push_back("en");
    names.push_back("Base");
    return names;
}

// The main bundle is found relative to the running program, so an
// installed tree can be moved as a whole: <program folder>/../share/torvel
// when installed; in a build tree the resources are staged into
// <build>/share/torvel, which the program (and each test program, a few
// folders further down) finds by looking in the folders above its own.
// TORVEL_SOURCE_DIR, when set, names a source tree whose resources serve.
fs::path mainBundleLocation() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    std::vector<fs::path> candidates;
    if (!error) {
        // Tests sit at most four folders below the build tree's top.
        fs::path folder = program.parent_path();
        // Candidates are added nearest first: /opt/app/bin/run gives /opt/app/share/torvel, the
        // installed layout, then /opt/share/torvel. The comparison with the parent ends the climb
        // at the root, which is its own parent.
        for (int level = 0; level < 5 && folder.has_parent_path() && folder != folder.parent_path(); ++level) {
            candidates.push_back(folder.parent_path() / "share" / "torvel");
            folder = folder.parent_path();
        }
    }
    if (const char* source = std::getenv("TORVEL_SOURCE_DIR"); source && *source)
        candidates.push_back(fs::path(source) / "platform" / "loom" / "resources");
    for (const auto& candidate : candidates)
        if (fs::is_regular_file(candidate / "Info.plist", error))
            return fs::weakly_canonical(candidate, error);
    return error ? fs::current_path() : program.parent_path();
}

} // namespace

// An unreadable Info.plist does not stop construction: the failure goes to standard error and
// mInfo keeps its default value.
LMBundle::LMBundle(fs::path path) : mPath(std::move(path)) {
    std::error_code error;
    mResourcePath = fs::is_directory(mPath / "Resources", error) ? mPath / "Resources" : mPath;
    const fs::path info = mPath / "Info.plist";
    if (fs::exists(info, error)) {
        try {
            LMPropertyList list = LMPropertyList::readFile(info);
            if (list.type() == LMPropertyList::Type::Dictionary)
                mInfo = std::move(list);
            else
                std::fprintf(stderr, "Torvel: %s is not a dictionary; the bundle has no information\n", info.c_str());
        } catch (const LMException& e) {
            std::fprintf(stderr, "Torvel: bundle information %s cannot be read: %s\n", info.c_str(), e.what());
        }
    }
}

// The code of a loaded bundle stays loaded: functions taken from it may be
// called until the process ends.
LMBundle::~LMBundle() = default;

LMBundle* LMBundle::mainBundle() {
    static LMBundle* main = bundleWithPath(mainBundleLocation());
    return main;
}

LMBundle* LMBundle::bundleWithPath(const fs::path& path) {
    std::error_code error;
    if (path.empty() || !fs::is_directory(path, error))
        return nullptr;
    // The canonical form lets different spellings of one folder, such as "a/../b" and "b", share a
    // registry key and so one bundle.
    fs::path canonical = fs::weakly_canonical(path, error);
    if (error)
        canonical = path;
    BundleRegistry& registry = bundleRegistry();
    std::lock_guard guard(registry.lock);
    auto it = registry.byPath.find(canonical.string());
    // Made under the lock, so two threads asking for the same new folder cannot create two
    // bundles. The constructor must therefore not call back into the registry.
    if (it == registry.byPath.end())
        it = registry.byPath.emplace(canonical.string(), LMMake<LMBundle>(canonical)).first;
    return it->second.get();
}

LMBundle* LMBundle::bundleWithIdentifier(std::string_view identifier) {
    // Registers the main bundle so that the search includes it. This must precede the lock,
    // because bundleWithPath takes the same mutex.
    mainBundle();
    BundleRegistry& registry = bundleRegistry();
    std::lock_guard guard(registry.lock);
    for (const auto& [path, bundle] : registry.byPath)
        if (!identifier.empty() && bundle->bundleIdentifier() == identifier)
            return bundle.get();
    return nullptr;
}

std::string LMBundle::bundleIdentifier() const {
    const LMPropertyList* identifier = mInfo.find("LCBundleIdentifier");
    return identifier && identifier->type() == LMPropertyList::Type::String ? identifier->asString() : std::string();
}

LMRef<LMObject> LMBundle::objectForInfoDictionaryKey(std::string_view key) const {
    const LMPropertyList* value = mInfo.find(key);
    return value ? value->toObject() : nullptr;
}

std::optional<fs::path> LMBundle::pathForResource(std::string_view name, std::string_view type) const {
    std::string file(name);
    if (!type.empty())
        file += "." + std::string(type);
    // Both need the check: an empty name with type "plist" would pass as ".plist", and type may
    // itself hold a slash.
    if (!isPlainResourceName(name) || !isPlainResourceName(file))
        return std::nullopt;
    std::error_code error;
    for (const auto& language : preferredLocalizations()) {
        fs::path candidate = mResourcePath / (language + ".lproj") / file;
        if (fs::is_regular_file(candidate, error))
            return candidate;
    }
    fs::path candidate = mResourcePath / file;
    if (fs::is_regular_file(candidate, error))
        return candidate;
    return std::nullopt;
}

// Call with mLock held. On a hit path is ignored, so a table already read does not follow a later
// change of language. Nothing is stored when reading or the type check raises. The returned
// pointer survives later insertions, since map nodes do not move.
const LMPropertyList::Dictionary* LMBundle::tableLocked(const std::string& key, const fs::path& path) const {
    if (auto it = mTables.find(key); it != mTables.end())
        return &it->second.asDictionary();
    LMPropertyList list = LMPropertyList::readFile(path);
    if (list.type() != LMPropertyList::Type::Dictionary)
        LMException::raise(LMPropertyListException, "%s is not a dictionary", path.string());
    return &mTables.emplace(key, std::move(list)).first->second.asDictionary();
}

LMRef<LMString> LMBundle::localizedStringForKey(std::string_view key, std::string_view value,
                                                std::string_view table) const {
    const std::string tableName = table.empty() ? std::string("Localizable") : std::string(table);
    std::optional<fs::path> path = pathForResource(tableName, "strings");
    if (path) {
        std::lock_guard guard(mLock);
        // The prefix keeps strings tables apart from the enumeration tables and string lists
        // cached in the same map.
        const std::string cacheKey = "strings:" + tableName;
        const LMPropertyList::Dictionary* entries = nullptr;
        try {
            entries = tableLocked(cacheKey, *path);
        } catch (const LMException& e) {
            // Reported once; the table then answers as an empty one.
            std::fprintf(stderr, "Torvel: strings table %s cannot be read: %s\n", path->c_str(), e.what());
            mTables.emplace(cacheKey, LMPropertyList());
        }
        if (entries) {
            if (auto it = entries->find(key); it != entries->end() && it->second.type() == LMPropertyList::Type::String)
                return LMString::string(it->second.asString());
        }
    }
    return LMString::string(value.empty() ? key : value);
}

LMRef<LMString> LMBundle::stringFromEnumeration(std::string_view name, uint32_t index, std::string_view resource,
                                                std::string_view type) const {
    const std::string cacheKey = "enumeration:" + std::string(resource) + "." + std::string(type);
    std::optional<fs::path> path = pathForResource(resource, type);
    std::lock_guard guard(mLock);
    const LMPropertyList::Dictionary* entries = nullptr;
    if (auto it = mTables.find(cacheKey); it != mTables.end()) {
        entries = &it->second.asDictionary();
    } else {
        // A missing file and an unreadable one both leave through the catch below, so callers see
        // a single exception name.
        try {
            if (!path)
                throw LMException(LMGenericException, "no such resource");
            entries = tableLocked(cacheKey, *path);
        } catch (const LMException&) {
            // Not kept: the next request tries again.
            LMException::raise(LMGenericException, "can't load %s.%s: %@", std::string(resource), std::string(type),
                               path ? LMString::string(path->string()) : nullptr);
        }
    }
    auto it = entries->find(name);
    if (it == entries->end() || it->second.type() != LMPropertyList::Type::Array)
        return nullptr;
    const auto& items = it->second.asArray();
    if (index >= items.size() || items[index].type() != LMPropertyList::Type::String)
        return nullptr;
    return LMString::string(items[index].asString());
}

// An index of 1 reads items[0]; 0 or less returns early, before the subtraction could wrap around
// as size_t. A StringLists.plist that is not a dictionary raises from tableLocked instead of
// giving the empty string.
std::string LMBundle::indexedString(int16_t listID, int16_t index) const {
    if (index < 1)
        return {};
    std::optional<fs::path> path = pathForResource("StringLists", "plist");
    if (!path)
        return {};
    std::lock_guard guard(mLock);
    const LMPropertyList::Dictionary* lists = tableLocked("stringLists", *path);
    auto it = lists->find(std::to_string(listID));
    if (it == lists->end() || it->second.type() != LMPropertyList::Type::Array)
        return {};
    const auto& items = it->second.asArray();
    size_t position = static_cast<size_t>(index - 1);
    if (position >= items.size() || items[position].type() != LMPropertyList::Type::String)
        return {};
    return items[position].asString();
}

void LMBundle::load() {
    std::lock_guard guard(mLock);
    if (mCode)
        return;
    const LMPropertyList* executable = mInfo.find("LCBundleExecutable");
    if (!executable || executable->type() != LMPropertyList::Type::String || executable->asString().empty())
        LMException::raise(LMGenericException, "bundle %s has no code", mPath.string());
    fs::path relative(executable->asString());
    // Compares whole path components, so "../x.so" is refused while "a..b.so" passes.
    for (const auto& part : relative)
        if (part == "..")
            LMException::raise(LMGenericException, "bundle %s names code outside itself", mPath.string());
    // Joining an absolute path to mPath would discard mPath and load from elsewhere.
    if (relative.is_absolute())
        LMException::raise(LMGenericException, "bundle %s names code outside itself", mPath.string());
    const fs::path file = mPath / relative;
    // Clears any older error, so the reason read below belongs to this dlopen.
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        LMException::raise(LMGenericException, "can't load the code of %s: %s", file.string(), reason ? reason : "unknown");
    }
    mCode = handle;
}

bool LMBundle::isLoaded() const {
    std::lock_guard guard(mLock);
    return mCode != nullptr;
}

LMBundle* LMBundle::systemFramework(std::string_view name) {
    if (name != "System.framework")
        return nullptr;
    // No folder and no information list: its code is the process's own C library.
    static LMBundle* const system = [] {
        // Not entered in the registry, so bundleWithIdentifier does not find it. Once mCode is
        // set, load() returns before it looks for an executable entry.
        auto* bundle = new LMBundle(fs::path("/System.framework"));
        bundle->mCode = dlopen(nullptr, RTLD_NOW);
        return bundle;
    }();
    return system;
}

void* LMBundle::functionPointerForName(std::string_view name) {
    const LMPropertyList* executable = mInfo.find("LCBundleExecutable");
    // Lets the system bundle through, which has no executable entry but counts as loaded. Other
    // bundles without the entry get nil here rather than the exception from load().
    if (!executable && !isLoaded())
        return nullptr;
    load();
    // Taken only after load() has released mLock; holding it across that call would deadlock. The
    // string copy gives dlsym the terminating NUL that a string_view may lack.
    std::lock_guard guard(mLock);
    return dlsym(mCode, std::string(name).c_str());
}
