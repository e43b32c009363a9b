#pragma once
// Bundles: a folder with an information property list ("Info.plist"), its
// resources (in "Resources" when the folder has one, else beside
// Info.plist; localized ones in "<language>.lproj" folders) and optionally
// code, a shared object named by the "LCBundleExecutable" entry.
//
// The main bundle is the application's own, found relative to the running
// program: installed, it is <program folder>/../share/torvel; in a build the
// resources are staged into <build>/share/torvel (a source tree's
// platform/loom/resources also serves through TORVEL_SOURCE_DIR).

#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class LMBundle : public LMObject {
public:
    // Bundles live for the whole process; the same folder gives the same bundle.
    static LMBundle* mainBundle();
    // Nil when the path is not a folder.
    static LMBundle* bundleWithPath(const std::filesystem::path& path);
    // Among the bundles made so far; nil when none has the identifier.
    static LMBundle* bundleWithIdentifier(std::string_view identifier);
    // The host's frameworks that functions are looked up in by name:
    // "System.framework" is the process's C library. Nil for other names.
    static LMBundle* systemFramework(std::string_view name);

    const std::filesystem::path& bundlePath() const noexcept { return mPath; }
    const std::filesystem::path& resourcePath() const noexcept { return mResourcePath; }
    // "LCBundleIdentifier" of the information list; empty when absent.
    std::string bundleIdentifier() const;
    // An empty dictionary when the bundle has no readable Info.plist.
    const LMPropertyList& infoDictionary() const noexcept { return mInfo; }
    // Nil when absent.
    LMRef<LMObject> objectForInfoDictionaryKey(std::string_view key) const;

    // The file "<name>.<type>" (just name when type is empty) in the
    // resources, preferring the user's language, then English, then
    // unlocalized; nothing when absent or when the name would leave the bundle.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type) const;

    // The text of key in the strings table ("Localizable" when table is
    // empty), a "<table>.strings" property-list dictionary. When the table
    // lacks the key: value when it is not empty, else the key itself.
    LMRef<LMString> localizedStringForKey(std::string_view key, std::string_view value, std::string_view table = {}) const;

    // Entry index of the array under name in the resource file (a
    // property-list dictionary of string arrays, e.g. "EnumeratedStrings"
    // "plist"); nil when the name has no array or the index is at or past
    // its end. A missing or unreadable resource raises LMGenericException
    // "can't load <resource>.<type>: <path>"; a resource read once is kept.
    LMRef<LMString> stringFromEnumeration(std::string_view name, uint32_t index, std::string_view resource,
                                          std::string_view type) const;

    // Entry index (from 1) of string list listID, kept in the resource
    // "StringLists.plist" (list numbers as keys, arrays of strings as
    // values); the empty string when the list or the entry is missing.
    std::string indexedString(int16_t listID, int16_t index) const;

    // Loads the bundle's code (once; it stays loaded for the life of the
    // process), local to the bundle so its symbols do not mix with others'.
    // Raises LMGenericException with the loader's reason when it fails.
    void load();
    bool isLoaded() const;
    // The address of an exported function, loading the code first; nil
    // when the bundle has no code or no such function.
    void* functionPointerForName(std::string_view name);

    explicit LMBundle(std::filesystem::path path);
    ~LMBundle() override;

private:
    // A property-list dictionary resource, read once and kept.
    const LMPropertyList::Dictionary* tableLocked(const std::string& key, const std::filesystem::path& path) const;

    std::filesystem::path mPath;
    std::filesystem::path mResourcePath;
    LMPropertyList mInfo;
    mutable std::mutex mLock;
    mutable std::map<std::string, LMPropertyList, std::less<>> mTables;
    // dlopen handle, never closed (see the destructor).
    void* mCode = nullptr;
};
