/*
 * Looks up numbered strings in property lists held by bundles, and fills slider labels and caller
 * buffers from them. A lookup by identifier asks the cache first and goes through the bundle only
 * when nothing is kept, after which the parsed list is stored for later calls.
 * CopyStringFromEnumeration narrows that lookup to one fixed file, and AddSlider calls it for its
 * three labels. The cache is shared between threads under its lock, and its entries are not
 * replaced or removed, so plain pointers into it can be handed out. GetStringFromResource stands
 * apart and reads the main bundle's indexed strings without the cache.
 */
#include "support/EnumeratedStrings.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/foundation/LMString.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr char sEnumeratedStringsName[] = "EnumeratedStrings";
constexpr char sEnumeratedStringsType[] = "plist";
constexpr std::size_t kLabelBytes = 128;
constexpr std::size_t kResourceStringBytes = 256;

// Kept for the life of the process: the keys are handed out as plain
// pointers.
const LMString* permanentString(const char* text) {
    return LMString::string(text).detach();
}

// The parsed files by bundle identifier, file name and file type run
// together. The lock keeps two threads from filling it at once.
struct EnumerationCache {
    std::mutex lock;
    std::map<std::string, LMRef<LMObject>> lists;
};

// A local static is built on first use, once even with several threads, so a lookup made during
// static initialization still finds a constructed cache.
EnumerationCache& enumerationCache() {
    static EnumerationCache cache;
    return cache;
}

// The early lookup by identifier and the store after parsing must both build the key here, or a
// kept list would not be found again.
std::string cacheKey(const std::string& identifier, const LMString* fileName, const LMString* fileType) {
    return identifier + fileName->utf8() + fileType->utf8();
}

// The list may be null, as listOfBundle answers null for a file it cannot find or parse; this
// relies on LMCast passing null through.
LMString* elementOf(const LMObject* list, const LMString* key, std::uint32_t index) {
    auto* dictionary = LMCast<LMDictionary>(list);
    if (!dictionary)
        return nullptr;
    auto* array = LMCast<LMArray>(dictionary->objectForKey(key->utf8()));
    if (!array || index >= array->count())
        return nullptr;
    return LMCast<LMString>(array->objectAtIndex(index));
}

// The lock covers only the search. The pointer stays good after it is released because an entry,
// once added, keeps its list.
LMObject* cachedList(const std::string& keyText) {
    EnumerationCache& cache = enumerationCache();
    std::lock_guard guard(cache.lock);
    auto found = cache.lists.find(keyText);
    return found == cache.lists.end() ? nullptr : found->second.get();
}

// The file is read and parsed without holding the lock, so a slow read does not hold up lookups of
// other lists.
LMObject* listOfBundle(const LMBundle& bundle, const LMString* fileName, const LMString* fileType) {
    const std::string keyText = cacheKey(bundle.bundleIdentifier(), fileName, fileType);
    if (LMObject* list = cachedList(keyText))
        return list;
    auto path = bundle.pathForResource(fileName->utf8(), fileType->utf8());
    if (!path)
        return nullptr;
    LMRef<LMObject> list = CreatePropertyListFromFile(*path);
    if (!list)
        return nullptr;
    EnumerationCache& cache = enumerationCache();
    std::lock_guard guard(cache.lock);
    // Another thread may have read it meanwhile: the first one read stays.
    auto [entry, added] = cache.lists.emplace(keyText, std::move(list));
    // The answer comes from the map and not from the local reference, which may have been moved
    // into the map or have lost to another thread's list.
    return entry->second.get();
}

} // namespace

const LMString* const gProgrammerNameKey = permanentString("programmerName");
const LMString* const gMenuNameKey = permanentString("menuName");
const LMString* const gSliderLabelKey = permanentString("sliderLabel");
const LMString* const gMinMaxLabelKey = permanentString("minMaxLabel");
const LMString* const gProgressStringKey = permanentString("progressString");
const LMString* const gGroupNameKey = permanentString("groupName");

LMRef<LMObject> CreatePropertyListFromFile(const std::filesystem::path& file) {
    try {
        return LMPropertyList::readFile(file).toObject();
    } catch (const LMException&) {
        return nullptr;
    }
}

LMString* StringFromEnumeration(const LMString* key, std::uint32_t index, const LMBundle* bundle,
                                const LMString* fileName, const LMString* fileType) {
    if (!key || !bundle || !fileName || !fileType)
        return nullptr;
    return elementOf(listOfBundle(*bundle, fileName, fileType), key, index);
}

LMString* StringFromEnumeration(const LMString* key, std::uint32_t index, const LMString* bundleIdentifier,
                                const LMString* fileName, const LMString* fileType) {
    if (!key || !bundleIdentifier || bundleIdentifier->empty() || !fileName || !fileType)
        return nullptr;
    // A file read before answers without looking for its bundle again.
    if (LMObject* list = cachedList(cacheKey(bundleIdentifier->utf8(), fileName, fileType)))
        return elementOf(list, key, index);
    // An unknown identifier gives a null bundle, which the other overload turns into a null
    // answer.
    const LMBundle* bundle = LMBundle::bundleWithIdentifier(bundleIdentifier->utf8());
    return StringFromEnumeration(key, index, bundle, fileName, fileType);
}

bool CopyStringFromEnumeration(char* buffer, const LMString* key, std::uint32_t index,
                               const LMString* bundleIdentifier) {
    // Made once for all calls, since permanentString gives up its reference and a string made per
    // call would pile up.
    static const LMString* const fileName = permanentString(sEnumeratedStringsName);
    static const LMString* const fileType = permanentString(sEnumeratedStringsType);
    if (!buffer)
        return false;
    const LMString* text = StringFromEnumeration(key, index, bundleIdentifier, fileName, fileType);
    if (!text || text->empty())
        return false;
    const std::string& bytes = text->utf8();
    // The terminator counts: 127 bytes of text fit and 128 do not. Longer text is refused whole
    // instead of being cut.
    if (bytes.size() + 1 > kLabelBytes)
        return false;
    std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
    return true;
}

bool AddSlider(_PluginParams* params, std::int16_t slider, float value, const LMString* bundleIdentifier) {
    if (!params || slider < 0 || slider > 2)
        return false;
    // The results of the first two copies are dropped, so a missing label does not keep the others
    // from being filled. Slider 1 takes label 1 and the minimum and maximum strings 2 and 3.
    _RKPluginFilterSliderInfo& info = params->sliders[slider];
    info.value = value;
    const auto n = static_cast<std::uint32_t>(slider);
    CopyStringFromEnumeration(info.label, gSliderLabelKey, n, bundleIdentifier);
    CopyStringFromEnumeration(info.minLabel, gMinMaxLabelKey, 2 * n, bundleIdentifier);
    return CopyStringFromEnumeration(info.maxLabel, gMinMaxLabelKey, 2 * n + 1, bundleIdentifier);
}

void GetStringFromResource(std::int16_t resID, std::int16_t index, char* buffer) {
    if (!buffer)
        return;
    // Terminated before anything can fail, so the early return below leaves an empty string.
    buffer[0] = '\0';
    const LMBundle* bundle = LMBundle::mainBundle();
    if (!bundle)
        return;
    const std::string text = bundle->indexedString(resID, index);
    // One byte is held back for the terminator: a text of 300 bytes keeps 255, and the zero goes
    // to buffer[255].
    const std::size_t length = text.size() < kResourceStringBytes - 1 ? text.size() : kResourceStringBytes - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}
