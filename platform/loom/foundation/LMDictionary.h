#pragma once
// Dictionaries keyed by text, as the framework's property lists, user
// information and preferences use them. LMDictionary is read-only once made;
// LMMutableDictionary adds the changes. Keys are kept in sorted order, which
// also makes written property lists stable.

#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class LMMutableDictionary;

class LMDictionary : public LMObject {
public:
    using Storage = std::map<std::string, LMRef<LMObject>, std::less<>>;

    LMDictionary() = default;
    explicit LMDictionary(Storage entries) : mEntries(std::move(entries)) {}

    static LMRef<LMDictionary> dictionary() { return LMMake<LMDictionary>(); }
    // Raises LMInvalidArgumentException for a nil value.
    static LMRef<LMDictionary> dictionaryWithObjects(
        std::initializer_list<std::pair<std::string_view, LMRef<LMObject>>> entries);

    // Nil when the key is absent.
    LMObject* objectForKey(std::string_view key) const;
    LMObject* objectForKey(const LMString* key) const { return key ? objectForKey(key->utf8()) : nullptr; }
    // The value when it is of class T, else nil.
    template <class T>
    T* objectForKeyOfClass(std::string_view key) const { return LMCast<T>(objectForKey(key)); }

    size_t count() const noexcept { return mEntries.size(); }
    std::vector<std::string> allKeys() const;
    const Storage& entries() const noexcept { return mEntries; }
    LMRef<LMMutableDictionary> mutableCopy() const;

    std::string description() const override;
    bool isEqual(const LMObject* other) const override;
    size_t hash() const override { return mEntries.size(); }

protected:
    Storage mEntries;
};

class LMMutableDictionary : public LMDictionary {
public:
    using LMDictionary::LMDictionary;
    static LMRef<LMMutableDictionary> dictionary() { return LMMake<LMMutableDictionary>(); }

    // Raises LMInvalidArgumentException for a nil value.
    void setObject(LMRef<LMObject> value, std::string_view key);
    void removeObjectForKey(std::string_view key) {
        if (auto it = mEntries.find(key); it != mEntries.end())
            mEntries.erase(it);
    }
    void removeAllObjects() { mEntries.clear(); }
    void addEntriesFromDictionary(const LMDictionary* other);
};
