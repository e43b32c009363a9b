/*
 * Builds, compares, prints and changes text-keyed maps. Both ways of storing a caller's value
 * refuse nil, which lets description call each value without a check.
 */
#include "platform/loom/foundation/LMDictionary.h"

#include "platform/loom/foundation/LMException.h"

LMRef<LMDictionary> LMDictionary::dictionaryWithObjects(
    std::initializer_list<std::pair<std::string_view, LMRef<LMObject>>> entries) {
    Storage storage;
    for (const auto& [key, value] : entries) {
        if (!value)
            LMException::raise(LMInvalidArgumentException, "dictionary value for key %s is nil", std::string(key));
        // When a key is given twice, the later value wins.
        storage.insert_or_assign(std::string(key), value);
    }
    return LMMake<LMDictionary>(std::move(storage));
}

LMObject* LMDictionary::objectForKey(std::string_view key) const {
    auto it = mEntries.find(key);
    return it == mEntries.end() ? nullptr : it->second.get();
}

std::vector<std::string> LMDictionary::allKeys() const {
    std::vector<std::string> keys;
    keys.reserve(mEntries.size());
    for (const auto& entry : mEntries)
        keys.push_back(entry.first);
    return keys;
}

LMRef<LMMutableDictionary> LMDictionary::mutableCopy() const {
    // The new dictionary gets its own map, so adding or removing keys there leaves this one
    // unchanged.
    return LMMake<LMMutableDictionary>(mEntries);
}

std::string LMDictionary::description() const {
    std::string text = "{";
    for (const auto& [key, value] : mEntries)
        text += key + " = " + value->description() + "; ";
    // Drops the space after the last entry: a single entry ends as "{key = value;}", and an empty
    // dictionary gives "{}".
    if (!mEntries.empty())
        text.pop_back();
    return text + "}";
}

bool LMDictionary::isEqual(const LMObject* other) const {
    auto* dict = dynamic_cast<const LMDictionary*>(other);
    if (!dict || dict->mEntries.size() != mEntries.size())
        return false;
    // Both maps are sorted by key, so equal dictionaries match pair by pair. The size check above
    // keeps b from running past its end.
    for (auto a = mEntries.begin(), b = dict->mEntries.begin(); a != mEntries.end(); ++a, ++b)
        if (a->first != b->first || !LMIsEqual(a->second.get(), b->second.get()))
            return false;
    return true;
}

void LMMutableDictionary::setObject(LMRef<LMObject> value, std::string_view key) {
    if (!value)
        LMException::raise(LMInvalidArgumentException, "dictionary value for key %s is nil", std::string(key));
    mEntries.insert_or_assign(std::string(key), std::move(value));
}

void LMMutableDictionary::addEntriesFromDictionary(const LMDictionary* other) {
    if (!other)
        return;
    // On a shared key the value from other replaces the present one.
    for (const auto& [key, value] : other->entries())
        mEntries.insert_or_assign(key, value);
}
